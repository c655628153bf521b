/*
 * Tests how stored queue policies, auto sync and the connected PC decide which download queues a
 * resume or a power mode change touches. A test writes policies through the manager, sets the fake
 * engine's state, triggers a resume, notification or completion, and then reads how many
 * operations each queue holds. Policies live in the shared user defaults and rows in the store, so
 * both outlast a single resume and a test must reset what it does not want carried over. Work on
 * the main thread runs when the test drains it or advances its clock.
 */
#include "download_test_support.h"

#include "family_services.h"
#include "fw_user_defaults.h"

namespace download_test {
namespace {

// Tests here count waiting operations, so a test that needs real traffic has to get its queue
// opened first, as the last two do.
class DownloadPolicyTest : public DownloadFixture {
protected:
    // One stored, unfinished row per queue; every queue suspended, so what a
    // resume queues stays there to be counted.
    void SetUp() override
    {
        DownloadFixture::SetUp();
        for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
            manager()->getOperationQ(p)->setSuspended(true);
            const std::string id = "row" + std::to_string(p);
            manager()->saveDataURL("/none?id=" + id, id, 3, 0, id + ".jpg", false, p);
        }
    }
    // Always low, normal, high, the order that the expected vectors use. Running and waiting
    // operations both count.
    std::vector<size_t> queued()
    {
        std::vector<size_t> out;
        for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
            out.push_back(manager()->getOperationQ(p)->operationCount());
        }
        return out;
    }
    // Of the states used, just 2 satisfies policy 2; with 1, 3 or no device at all that queue
    // stays empty.
    std::shared_ptr<const VQDevice> pc(int32_t state)
    {
        auto device = std::make_shared<VQDevice>();
        device->setConnectionState(state);
        return device;
    }
};

// Policy 3 resumes whatever the PC and auto sync say, policy 1 does not resume, and policy 2 needs
// a PC in state 2 and auto sync together. So {2, 3, 1} with both gives {1, 1, 0}, and without
// either one {0, 1, 0}. A policy never written follows auto sync alone, and unknown values such as
// 7 or -1 resume nothing.
TEST_F(DownloadPolicyTest, EachQueueResumesItsStoredRowsOnlyAsItsPolicySays)
{
    struct Case {
        const char* name;
        std::optional<std::array<int32_t, 3>> policies; // low, normal, high; none: never written
        std::shared_ptr<const VQDevice> server;
        bool autoSync;
        std::vector<size_t> queued; // low, normal, high
    };
    const Case cases[] = {
        {"never written, no auto sync", std::nullopt, nullptr, false, {0, 0, 0}},
        {"never written, auto sync", std::nullopt, nullptr, true, {1, 1, 1}},
        {"start-up, no PC", std::array<int32_t, 3>{2, 3, 1}, nullptr, true, {0, 1, 0}},
        {"start-up, PC offline", std::array<int32_t, 3>{2, 3, 1}, pc(1), true, {0, 1, 0}},
        {"start-up, PC standby", std::array<int32_t, 3>{2, 3, 1}, pc(3), true, {0, 1, 0}},
        {"start-up, PC online, no sync", std::array<int32_t, 3>{2, 3, 1}, pc(2), false, {0, 1, 0}},
        {"start-up, PC online, sync", std::array<int32_t, 3>{2, 3, 1}, pc(2), true, {1, 1, 0}},
        {"unknown policy", std::array<int32_t, 3>{7, -1, 1}, pc(2), true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = fw::UserDefaults::standardUserDefaults();
        // Without this a policy written by an earlier case or run would make "never written"
        // untrue.
        for (const char* key : {kQXLowQueuePolicyKey, kQXNormalQueuePolicyKey, kQXHighQueuePolicyKey}) {
            defaults->removeObjectForKey(key);
        }
        if (c.policies) {
            manager()->setDownloadPriorityQueue(kQXPriorityLow, (*c.policies)[0]);
            manager()->setDownloadPriorityQueue(kQXPriorityNormal, (*c.policies)[1]);
            manager()->setDownloadPriorityQueue(kQXPriorityHigh, (*c.policies)[2]);
        }
        engine_->setMediaServer(c.server);
        engine_->setAutoSyncEnabled(c.autoSync);
        manager()->resumeDownload();
        EXPECT_EQ(queued(), c.queued);
        // Cancelled without clean, the stored rows stay for the next case to resume. Waiting for
        // empty queues keeps this case's operations out of the next count.
        for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
            manager()->cancelAllDownloadsWithoutClean(p);
            ASSERT_TRUE(main_.drainUntil([&] { return manager()->getOperationQ(p)->operationCount() == 0; }));
        }
    }
    // The unknown policy is kept as written, not replaced by a default.
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->integerForKey(kQXLowQueuePolicyKey), 7);
}

TEST_F(DownloadPolicyTest, PowerModeOneCancelsOnlyQueuesWhosePolicyAllowsItAndKeepsTheirItemsAndFiles)
{
    manager()->setDownloadPriorityQueue(kQXPriorityLow, 2);
    manager()->setDownloadPriorityQueue(kQXPriorityNormal, 3);
    manager()->setDownloadPriorityQueue(kQXPriorityHigh, 1);
    auto queue = manager();
    // The low download runs (its request opens the suspended low queue) and
    // is held mid-way; the others wait in their suspended queues.
    const std::string source = pattern(1 << 20);
    familysvc::Gate gate;
    service_.ServeFile("/held", source, 64 * 1024, holdFirstAnswer(gate));
    for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
        ASSERT_TRUE(queue->downloadURL(serviceURL("/held"), "live" + std::to_string(p),
                                       "live" + std::to_string(p) + ".jpg", false, int64_t(source.size()), p,
                                       std::nullopt, std::nullopt));
    }
    // The id is "live" plus the priority as text, and the low priority is -4.
    auto low = queue->getOperationByObjectId("live-4", queue->getOperationQ(kQXPriorityLow));
    ASSERT_TRUE(low);
    // Some bytes must have arrived, so that the cancel meets a download with a partial file.
    ASSERT_TRUE(main_.drainUntil([&] { return low->getRangeStart() > 0; }));
    auto post = [](std::optional<int> mode) {
        fw::Dictionary info;
        if (mode) {
            info["powerMode"] = fw::Value(*mode);
        }
        fw::NotificationCenter::defaultCenter()->postNotificationName(kQXPowerModeChangeNotification, nullptr, info);
    };
    // Before the engine's set-up, and without a mode: nothing changes.
    engine_->setCCDSetupComplete(false);
    post(1);
    engine_->setCCDSetupComplete(true);
    post(std::nullopt);
    EXPECT_EQ(queued(), (std::vector<size_t>{1, 1, 1}));

    post(1);
    // The gate is still shut here, so the cancelled operation has to leave its queue without the
    // service finishing its answer.
    ASSERT_TRUE(main_.drainUntil([&] { return queue->getOperationQ(kQXPriorityLow)->operationCount() == 0; }));
    EXPECT_EQ(queued(), (std::vector<size_t>{0, 1, 1}));
    EXPECT_TRUE(queue->getVQDownloadItemByObjectId("live-4", kQXPriorityLow));
    EXPECT_TRUE(fw::FileManager::defaultManager()->fileExists(objectFile("live-4", "live-4.jpg")));
    EXPECT_EQ(rows("SELECT Z_PK FROM ZDOWNLOAD WHERE ZOBJECTID = 'live-4'").size(), 1u);
    gate.open();

    // Another mode resumes by policy: the normal queue's stored row joins.
    post(2);
    // Normal, with policy 3, holds its waiting download plus its stored row; low and high, with
    // policies 2 and 1, gain nothing.
    EXPECT_EQ(queued(), (std::vector<size_t>{0, 2, 1}));
}

TEST_F(DownloadPolicyTest, EachCompletionLeavingAQueueAtOneOperationResumesItThirtySecondsLaterOnTheMainThread)
{
    for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
        manager()->getOperationQ(p)->setSuspended(false);
    }
    manager()->cancelAllDownloads();
    service_.ServeFile("/a", "aaaa");
    service_.ServeFile("/b", "bbbb");
    Heard complete(QXNotificationOnComplete);
    // One at a time, so that each download makes a completion of its own and starts its own delay.
    for (const char* target : {"/a", "/b"}) {
        const size_t before = complete.count();
        ASSERT_TRUE(manager()->downloadURL(serviceURL(target), std::string(target + 1), std::nullopt, false, 0,
                                           kQXPriorityNormal, std::nullopt, std::nullopt));
        ASSERT_TRUE(main_.drainUntil([&] { return complete.count() == before + 1; }));
    }
    ASSERT_TRUE(main_.drainUntil([&] { return manager()->getOperationQ(kQXPriorityNormal)->operationCount() == 0; }));
    main_.drain();
    // Calls made while the downloads ran must not count towards the figures below.
    engine_->clear();
    main_.advance(29);
    EXPECT_EQ(engine_->count("isAutoSyncEnabled"), 0u);
    // This reaches second 30 for both completions, hence two questions and not one merged resume.
    main_.advance(1);
    // The normal policy was never written: each resume asks for auto sync.
    EXPECT_EQ(engine_->count("isAutoSyncEnabled"), 2u);
}

} // namespace
} // namespace download_test
