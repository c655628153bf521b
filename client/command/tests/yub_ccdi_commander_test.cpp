#include "yub_ccdi_commander.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "command_test_support.h"
#include "fw_file.h"

namespace yub_ccdi_commander_test {
namespace {

using command_test::clientLogText;
using command_test::CommanderTest;
using command_test::LoopTasks;
using command_test::occurrences;

TEST_F(CommanderTest, ServiceTypeGivesAppIdAndAppType)
{
    struct Case {
        int32_t type;
        const char* appId;
        int32_t appType;
    };
    const Case cases[] = {
        {0, "0000000604000004:3.10.1", 0}, {1, "6254532821138854:3.10.1", 1}, {2, "0000000604000003:3.10.1", 2},
        {3, "0000000604000002:3.10.1", 3}, {4, "0000000604000005:3.10.1", 0}, {5, "0000000604000006:3.10.1", 0},
        {6, "LAUNCHTITLE:3.10.1", 0},      {7, "LAUNCHTITLE:3.10.1", 0},      {-1, "LAUNCHTITLE:3.10.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        commander_->updateServiceType(3); // something else before, to see both replaced
        commander_->updateServiceType(c.type);
        EXPECT_EQ(commander_->serviceType(), c.type);
        EXPECT_EQ(commander_->appId(), std::optional<std::string>(c.appId));
        EXPECT_EQ(commander_->appType(), c.appType);
    }
}

TEST_F(CommanderTest, AccountLineNeverCarriesThePassword)
{
    auto account = std::make_shared<VQCCDAccount>();
    account->setUserId(42);
    account->setUserName(std::string("alice"));
    account->setPassword(std::string("alice-password"));
    commander_->updateAccount(account);
    const std::string log = clientLogText();
    EXPECT_NE(log.find("]:updateAccount: "), std::string::npos);
    EXPECT_NE(log.find("alice"), std::string::npos);
    EXPECT_EQ(log.find("alice-password"), std::string::npos);
}

// Before any account, and once the account is gone, the commands that name
// the current user still go out, with user id 0 present: the engine answers
// for nobody rather than the commander reading an account it has not got.
TEST_F(CommanderTest, CommandsWithoutAnAccountSendUserIdZero)
{
    for (const bool hadAccount : {false, true}) {
        SCOPED_TRACE(hadAccount ? "account removed" : "no account yet");
        ccdi_ = std::make_shared<RecordingCcdi>();
        commander_ = std::make_shared<YUBCCDICommander>(port(), view_);
        if (hadAccount) {
            auto account = std::make_shared<VQCCDAccount>();
            account->setUserId(42);
            commander_->updateAccount(account);
            commander_->updateAccount(nullptr);
        }
        commander_->setCameraUploadEnabled(false);
        commander_->syncOnce();
        fw::Dictionary info;
        commander_->getLocalHttpInfo(info, false);

        const auto settings = ccdi_->inputs<ccd::UpdateSyncSettingsInput>("CCDIUpdateSyncSettings");
        const auto syncs = ccdi_->inputs<ccd::SyncOnceInput>("CCDISyncOnce");
        const auto http = ccdi_->inputs<ccd::GetLocalHttpInfoInput>("CCDIGetLocalHttpInfo");
        ASSERT_EQ(settings.size(), 1u);
        ASSERT_EQ(syncs.size(), 1u);
        ASSERT_EQ(http.size(), 1u);
        EXPECT_TRUE(settings[0].has_user_id());
        EXPECT_EQ(settings[0].user_id(), 0u);
        EXPECT_TRUE(syncs[0].has_user_id());
        EXPECT_EQ(syncs[0].user_id(), 0u);
        EXPECT_TRUE(http[0].has_user_id());
        EXPECT_EQ(http[0].user_id(), 0u);
    }
}

TEST_F(CommanderTest, FileDeletingCountsOverlappingDeletions)
{
    commander_->setIsFileDeleting(false); // never below none
    commander_->setIsFileDeleting(true);
    commander_->setIsFileDeleting(true);
    commander_->setIsFileDeleting(false);
    EXPECT_TRUE(commander_->isFileDeleting());
    commander_->setIsFileDeleting(false);
    EXPECT_FALSE(commander_->isFileDeleting());
    commander_->setIsFileDeleting(false);
    commander_->setIsFileDeleting(true);
    EXPECT_TRUE(commander_->isFileDeleting());
}

TEST_F(CommanderTest, StartEventQueueHoldsExactlyOneQueue)
{
    enum class Before { kNothing, kQueueHeld, kQueueDroppedByEngine, kEngineNotRunning };
    struct Case {
        const char* what;
        Before before;
        int32_t code;
        size_t destroys;
        int tasks;
    };
    const Case cases[] = {
        {"fresh", Before::kNothing, 0, 0, 1},
        {"while held", Before::kQueueHeld, 0, 1, 2},
        {"after the engine deleted the queue", Before::kQueueDroppedByEngine, 0, 1, 2},
        {"before the engine runs", Before::kEngineNotRunning, -14163, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        uint64_t old = 0;
        if (c.before == Before::kQueueHeld || c.before == Before::kQueueDroppedByEngine) {
            ASSERT_EQ(commander_->startEventQueue(), 0);
            old = commander_->eventQueueHandle();
            if (c.before == Before::kQueueDroppedByEngine) {
                ccdi_->dropQueue(old);
            }
        } else if (c.before == Before::kEngineNotRunning) {
            ccdi_->stopEventManager();
        }
        EXPECT_EQ(commander_->startEventQueue(), c.code);
        EXPECT_EQ(ccdi_->count("CCDIEventsDestroyQueue"), c.destroys);
        const uint64_t handle = commander_->eventQueueHandle();
        if (c.code == 0) {
            EXPECT_NE(handle, 0u);
            EXPECT_NE(handle, old);
            EXPECT_EQ(ccdi_->liveQueues(), std::vector<uint64_t>{handle});
            EXPECT_EQ(commander_->stopEventQueue(), 0); // ends its loop
        } else {
            EXPECT_EQ(handle, 0u);
        }
        tasks_->waitForTotal(c.tasks);
        if (c.code == 0) {
            std::lock_guard<std::mutex> guard(tasks_->mutex);
            EXPECT_EQ(tasks_->perHandle[handle], 1);
        }
        std::lock_guard<std::mutex> guard(tasks_->mutex);
        EXPECT_EQ(tasks_->total, c.tasks);
        if (c.destroys == 1) {
            EXPECT_EQ(ccdi_->inputs<ccd::EventsDestroyQueueInput>("CCDIEventsDestroyQueue").at(0).queue_handle(), old);
        }
        ccdi_ = std::make_shared<RecordingCcdi>();
        tasks_ = std::make_shared<LoopTasks>();
    }
}

TEST_F(CommanderTest, StopForgetsTheHandleOnlyWhenTheQueueIsGone)
{
    // Nothing held: the engine is asked about handle 0 and says no such queue.
    EXPECT_EQ(commander_->stopEventQueue(), -14162);
    EXPECT_EQ(commander_->eventQueueHandle(), 0u);
    EXPECT_TRUE(ccdi_->inputs<ccd::EventsDestroyQueueInput>("CCDIEventsDestroyQueue").at(0).has_queue_handle());

    ASSERT_EQ(commander_->startEventQueue(), 0);
    const uint64_t handle = commander_->eventQueueHandle();
    ccdi_->script("CCDIEventsDestroyQueue", -14163);
    EXPECT_EQ(commander_->stopEventQueue(), -14163);
    EXPECT_EQ(commander_->eventQueueHandle(), handle);
    // A start now ends with the stop's code and creates nothing.
    ccdi_->script("CCDIEventsDestroyQueue", -14163);
    EXPECT_EQ(commander_->startEventQueue(), -14163);
    EXPECT_EQ(ccdi_->count("CCDIEventsCreateQueue"), 1u);
    EXPECT_EQ(commander_->stopEventQueue(), 0);
    EXPECT_EQ(commander_->eventQueueHandle(), 0u);
    tasks_->waitForTotal(1);
}

TEST_F(CommanderTest, StopStartCyclesFromFourThreadsKeepOneQueue)
{
    constexpr int kThreads = 4;
    constexpr int kCyclesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([commander = commander_] {
            for (int i = 0; i < kCyclesEach; ++i) {
                commander->stopEventQueue();
                EXPECT_EQ(commander->startEventQueue(), 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ccdi_->count("CCDIEventsCreateQueue"), static_cast<size_t>(kThreads * kCyclesEach));
    EXPECT_EQ(ccdi_->liveQueues(), std::vector<uint64_t>{commander_->eventQueueHandle()});
    EXPECT_EQ(commander_->stopEventQueue(), 0); // ends the last loop
    tasks_->waitForTotal(kThreads * kCyclesEach);
    std::lock_guard<std::mutex> guard(tasks_->mutex);
    EXPECT_EQ(tasks_->perHandle.size(), static_cast<size_t>(kThreads * kCyclesEach)); // distinct handles
    for (const auto& [handle, count] : tasks_->perHandle) {
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(count, 1) << handle;
    }
}

TEST_F(CommanderTest, StartCallsTheEngineInOrder)
{
    ccdi_->script("CCDGetTitleId", 0, std::string("0"));
    EXPECT_EQ(commander_->startWithServiceType(1, "", "partner"), 0);
    EXPECT_EQ(ccdi_->calls(),
              (std::vector<std::string>{"LOGInit", "CCDWaitForExit", "ccdStartOrStop", "CCDGetTitleId"}));
    const std::string documents = VQFilePathManager::getDocumentDirectory();
    EXPECT_EQ(ccdi_->inputs<EngineLogInitInput>("LOGInit").at(0),
              (EngineLogInitInput{"VQCCDICommander", documents}));
    EXPECT_EQ(ccdi_->inputs<EngineStartInput>("ccdStartOrStop").at(0),
              (EngineStartInput{"ccd", documents, std::nullopt, "", "partner", 0}));
    EXPECT_EQ(commander_->appType(), 1);
    EXPECT_NE(clientLogText().find("]:ANSInstanceId = 0\n"), std::string::npos);
}

TEST_F(CommanderTest, FailedStartReturnsTheEngineCode)
{
    ccdi_->script("ccdStartOrStop", -9099);
    EXPECT_EQ(commander_->startWithServiceType(1, "t", "p"), -9099);
    EXPECT_EQ(ccdi_->count("CCDGetTitleId"), 1u);
    EXPECT_NE(clientLogText().find("]:CCDStart Failed! Error code : -9099\n"), std::string::npos);
}

TEST_F(CommanderTest, PathThatIsNotUtf8FailsWithoutAStart)
{
    const std::string odd = root_.path() + "/caf\xe9";
    ASSERT_TRUE(std::filesystem::create_directories(odd));
    fw::FileManager::setApplicationRootForTesting(odd);
    VQFilePathManager::resetForTesting();
    EXPECT_EQ(commander_->startWithServiceType(1, "t", "p"), -14101);
    EXPECT_EQ(ccdi_->count("ccdStartOrStop"), 0u);
    fw::FileManager::setApplicationRootForTesting("");
}

TEST_F(CommanderTest, StopWithoutQueueStillShutsTheEngineDown)
{
    commander_->stop();
    EXPECT_EQ(ccdi_->calls(),
              (std::vector<std::string>{"CCDIEventsDestroyQueue", "CCDShutdown", "CCDWaitForExit"}));
    EXPECT_FALSE(commander_->isStopping());
}

TEST_F(CommanderTest, LogSwitchesNeverSilenceErrors)
{
    commander_->disableCCDLog();
    std::vector<bool> levels(7, true);
    for (const EngineLogLevelInput& in : ccdi_->inputs<EngineLogLevelInput>("LOGEnableLevel")) {
        levels.at(static_cast<size_t>(in.level)) = in.enable;
    }
    EXPECT_EQ(levels, (std::vector<bool>{false, false, false, false, true, true, false}));
    EXPECT_EQ(ccdi_->count("LOGStopSpecialLogs"), 1u);
    EXPECT_EQ(ccdi_->count("LOGStartSpecialLog"), 0u);

    commander_->enableCCDLog();
    for (const EngineLogLevelInput& in : ccdi_->inputs<EngineLogLevelInput>("LOGEnableLevel")) {
        levels.at(static_cast<size_t>(in.level)) = in.enable;
    }
    EXPECT_EQ(levels, std::vector<bool>(7, true));
    EXPECT_EQ(ccdi_->inputs<EngineSpecialLogInput>("LOGStartSpecialLog").at(0),
              (EngineSpecialLogInput{"VQCCDICommander", 1024 * 1024}));
    const auto calls = ccdi_->calls();
    EXPECT_EQ(calls.back(), "LOGStartSpecialLog");
    EXPECT_EQ(calls.at(calls.size() - 2), "LOGStopSpecialLogs");
}

class InUseTest : public CommanderTest {
protected:
    void SetUp() override
    {
        CommanderTest::SetUp();
        commander_->setPelnaDatasetId(10);
        commander_->setDocsDatasetId(11);
        commander_->setVistrelDatasetId(12);
        commander_->setRfDatasetId(13);
        commander_->setIotFilesDatasetId(14);
    }
    void setServiceType(int32_t type) { commander_->setServiceType(type); }
};

TEST_F(InUseTest, DatasetsInUseFollowTheServiceType)
{
    struct Case {
        int32_t serviceType;
        std::set<uint64_t> inUse;
    };
    const Case cases[] = {
        {0, {11}}, {1, {10, 12}}, {2, {10}}, {3, {10}}, {4, {13}}, {5, {13}}, {6, {}}, {7, {13}}, {8, {}}, {-1, {}},
    };
    for (const Case& c : cases) {
        setServiceType(c.serviceType);
        for (uint64_t id = 10; id <= 14; ++id) {
            EXPECT_EQ(commander_->isDatasetInUsed(id), c.inUse.count(id) == 1)
                << "service type " << c.serviceType << ", dataset " << id;
        }
    }
    // Before the listing every id is 0, and 0 then matches.
    commander_->setDocsDatasetId(0);
    setServiceType(0);
    EXPECT_TRUE(commander_->isDatasetInUsed(0));
}

TEST_F(InUseTest, DatasetTypesAndIds)
{
    const std::pair<uint64_t, int32_t> byId[] = {{10, 0}, {11, 1}, {12, 2}, {13, 3}, {14, 4}, {99, 3}};
    for (const auto& [id, type] : byId) {
        EXPECT_EQ(commander_->getDatasetTypeById(id), type) << id;
    }
    const std::pair<int32_t, uint64_t> byType[] = {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 0}, {-1, 0}};
    for (const auto& [type, id] : byType) {
        EXPECT_EQ(commander_->getDatasetIdByType(type), id) << type;
    }
    commander_->setDocsDatasetId(10); // two holding one id: the first in order wins
    EXPECT_EQ(commander_->getDatasetTypeById(10), 0);
}

TEST_F(InUseTest, MediaServerDevice)
{
    setServiceType(1);
    EXPECT_FALSE(commander_->isDeviceInUsed(0));
    EXPECT_FALSE(commander_->isDeviceInUsed(5)); // no media server
    auto server = std::make_shared<VQDevice>();
    server->setDeviceId(5);
    view_.setMediaServer(server);
    EXPECT_TRUE(commander_->isDeviceInUsed(5));
    setServiceType(4);
    EXPECT_FALSE(commander_->isDeviceInUsed(5)); // remote-file products ignore the media server
    const std::string log = clientLogText();
    EXPECT_EQ(occurrences(log, "]:media server deviceId:0, event device Id:5\n"), 1u);
    EXPECT_EQ(occurrences(log, "]:media server deviceId:5, event device Id:5\n"), 1u);
    EXPECT_EQ(occurrences(log, "event device Id:0"), 0u);
}

TEST_F(InUseTest, RemoteDevicesStopAtTheFirstMatch)
{
    EngineManagerView::DeviceList devices;
    for (uint64_t id : {21, 22, 23}) {
        devices.push_back(std::make_shared<VQDevice>());
        devices.back()->setDeviceId(id);
    }
    view_.setRemoteDevices(devices);
    setServiceType(7);
    EXPECT_TRUE(commander_->isDeviceInUsed(22));
    const std::string log = clientLogText();
    EXPECT_EQ(occurrences(log, "]:check remote device id:21, event device Id:22\n"), 1u);
    EXPECT_EQ(occurrences(log, "]:check remote device id:22, event device Id:22\n"), 1u);
    EXPECT_EQ(occurrences(log, "check remote device id:23"), 0u);
    EXPECT_EQ(occurrences(log, "]:found device!\n"), 1u);
    setServiceType(6);
    EXPECT_FALSE(commander_->isDeviceInUsed(22));
}

// The event loop must not wait for the manager, which holds its instance
// lock across engine calls.
TEST_F(InUseTest, AnswersWhileTheManagerHoldsItsInstanceLock)
{
    auto server = std::make_shared<VQDevice>();
    server->setDeviceId(5);
    view_.setMediaServer(server);
    setServiceType(1);
    struct Holder {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool release = false;
    };
    auto holder = std::make_shared<Holder>();
    std::thread manager([holder, &lock = view_.instanceLock()] {
        std::lock_guard<std::recursive_mutex> held(lock);
        std::unique_lock<std::mutex> guard(holder->mutex);
        holder->holding = true;
        holder->changed.notify_all();
        holder->changed.wait(guard, [&] { return holder->release; });
    });
    {
        std::unique_lock<std::mutex> guard(holder->mutex);
        holder->changed.wait(guard, [&] { return holder->holding; });
    }
    EXPECT_TRUE(commander_->isDeviceInUsed(5));
    {
        std::lock_guard<std::mutex> guard(holder->mutex);
        holder->release = true;
        holder->changed.notify_all();
    }
    manager.join();
}

} // namespace
} // namespace yub_ccdi_commander_test
