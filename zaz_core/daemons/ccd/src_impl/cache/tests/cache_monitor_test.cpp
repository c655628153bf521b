// The monitor thread against the stand-in's directory: when passes run on the
// injected clock, what waiters get, the retries, invalid sessions, the local
// device's record, owned datasets and what a refresh tells the other modules.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <thread>

#include "cache_internal.h"
#include "ccd_error.h"
#include "engine_user_fixture.h"
#include "esc_core.h"
#include "query.h"
#include "vpl_plat.h"
#include "vpl_random.h"

namespace monitor_test {
namespace {

constexpr uint64_t kSecond = 1000000;

CacheItemMask Mask(std::initializer_list<CacheItem> items)
{
    CacheItemMask m;
    for (CacheItem i : items) {
        m.items[i] = true;
    }
    return m;
}

std::string Hex(uint64_t v)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%" PRIx64, v);
    return buf;
}

// The draws behind VPLRandom_Next32, so the first retry's jitter is known.
// The monitor draws on its own thread: the pair's half is counted atomically.
std::atomic<uint32_t> s_nextRandom{0};
std::atomic<uint32_t> s_draws{0};
int ScriptedDraw()
{
    uint32_t v = s_nextRandom.load();
    bool high = s_draws.fetch_add(1) % 2 == 0;
    return high ? (int)(v >> 16) : (int)(v & 0xffff);
}

class CacheMonitorTest : public EngineUserTest {
protected:
    void TearDown() override
    {
        EngineUserTest::TearDown();
        VPLRandom_SetDraw(nullptr);
    }

    // A caller asking for the items on a thread of its own.
    struct Request {
        std::thread thread;
        std::atomic<bool> done{false};
        int rv = 0;
        size_t callsWhenAnswered = 0;
    };
    void Ask(Request& r, const CacheItemMask& mask)
    {
        r.thread = std::thread([this, &r, mask] {
            r.rv = CacheMonitor_UpdateIfNeeded(kActivation, mask);
            r.callsWhenAnswered = CloudInfoCalls();
            r.done = true;
        });
    }

    void SetValid(const CacheItemMask& mask)
    {
        ASSERT_EQ(0, Cache_LockWrite());
        user_->validItems = mask;
        Cache_Unlock();
    }
};

TEST_F(CacheMonitorTest, MarksAreCoalescedIntoOnePassAtMostTenSecondsAfterTheFirst)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    StartMonitor();
    struct Case {
        const char* name;
        std::vector<double> marks; // seconds after the first
        double pass;               // seconds after the first mark
    };
    std::vector<double> burst;
    for (double t = 0; t < 9.9; t += 0.5) {
        burst.push_back(t);
    }
    const Case cases[] = {
        {"one mark", {0}, 3.0},
        {"a second mark 2 s later keeps the pass", {0, 2}, 3.0},
        {"a second mark 2.5 s later puts it 1 s after itself", {0, 2.5}, 3.5},
        {"a burst every 0.5 s ends at the 10 s limit", burst, 10.0},
    };
    size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.AutoAdvance(VPLTIME_INVALID);
        const uint64_t start = clock.Monotonic();
        for (double at : c.marks) {
            uint64_t target = start + (uint64_t)(at * kSecond);
            if (target > clock.Monotonic()) {
                AdvanceOnceMonitorWaits(target - clock.Monotonic());
            }
            CacheMonitor_MarkDirty(kAlice, Mask({CACHE_ITEM_DATASETS}));
        }
        AutoAdvanceWhileMonitorWaits();
        std::vector<uint64_t> arrivals = WaitForCloudInfoCalls(++calls);
        ASSERT_EQ(calls, arrivals.size());
        EXPECT_EQ((uint64_t)(c.pass * kSecond), arrivals.back() - start);
        // The pass ended before the next case marks again.
        ASSERT_EQ(0, CacheMonitor_UpdateIfNeeded(kActivation, Mask({})));
        calls = CloudInfoCalls();
    }
}

TEST_F(CacheMonitorTest, FailedPassesAnswerWaitersAtOnceAndAreRetriedThreeTimes)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    VPLRandom_SetDraw(ScriptedDraw);
    identity().FailAlways("GetCloudInfo", 2101);
    struct Case {
        uint32_t random;
        int64_t jitterMs;
    };
    const Case cases[] = {{0, -2500}, {0x40000000, 0}, {0x7fffffff, 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jitterMs);
        s_nextRandom = c.random;
        s_draws = 0;
        RestartActivation();
        size_t before = CloudInfoCalls();
        Request r;
        Ask(r, Mask({CACHE_ITEM_LINKED_DEVICES}));
        std::vector<uint64_t> a = WaitForCloudInfoCalls(before + 4);
        r.thread.join();
        ASSERT_EQ(before + 4, a.size());
        EXPECT_EQ(-32101, r.rv);
        // Answered by the failed pass, not after the retries.
        EXPECT_EQ(before + 1, r.callsWhenAnswered);
        EXPECT_EQ((int64_t)(3 * kSecond) + c.jitterMs * 1000, (int64_t)(a[before + 1] - a[before]));
        EXPECT_EQ(6 * kSecond, a[before + 2] - a[before + 1]);
        EXPECT_EQ(12 * kSecond, a[before + 3] - a[before + 2]);

        // After the fourth failure nothing more is scheduled: the next pass
        // is the one a new mark asks for, 3 s after it (a mark moves neither
        // an earlier nor a later scheduled pass to that time).
        const uint64_t markedAt = clock.Monotonic();
        CacheMonitor_MarkDirty(kAlice, Mask({CACHE_ITEM_DATASETS}));
        a = WaitForCloudInfoCalls(before + 5);
        EXPECT_EQ(markedAt + 3 * kSecond, a[before + 4]);
    }
}

TEST_F(CacheMonitorTest, ARequestWaitsForAPassUnlessThePushConnectionVouchesForTheItems)
{
    StartMonitor();
    struct Case {
        bool pushUp;
        bool valid;
        bool pass;
    };
    const Case cases[] = {{true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "push " << c.pushUp << " valid " << c.valid);
        SetPushConnectionUp(c.pushUp);
        SetValid(c.valid ? Mask({CACHE_ITEM_LINKED_DEVICES}) : Mask({}));
        size_t before = CloudInfoCalls();
        EXPECT_EQ(0, CacheMonitor_UpdateIfNeeded(kActivation, Mask({CACHE_ITEM_LINKED_DEVICES})));
        EXPECT_EQ(before + (c.pass ? 1 : 0), CloudInfoCalls());
    }
    // A successful pass leaves the requested items valid.
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_TRUE(user_->validItems.items[CACHE_ITEM_LINKED_DEVICES]);
    Cache_Unlock();
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CacheMonitor_UpdateIfNeeded(kActivation + 1, Mask({})));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CacheMonitor_UpdateIfNeeded(1, kAlice + 1, Mask({})));
    EXPECT_EQ(0, CacheMonitor_UpdateIfNeeded(1, kAlice, Mask({})));
}

TEST_F(CacheMonitorTest, AnInvalidSessionSignsTheUserOutAndAnInvalidAppIdIsNotRetried)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    // A retry, were one scheduled, would come 0.5 s after the failure.
    VPLRandom_SetDraw(ScriptedDraw);
    s_nextRandom = 0;
    uint64_t handle = user_->details().session().session_handle();
    struct Case {
        int serviceError;
        int logoutReason;
    };
    const Case cases[] = {{2283, 3}, {2202, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serviceError);
        ResetFakeCalls();
        identity().FailAlways("GetCloudInfo", c.serviceError);
        RestartActivation();
        CacheMonitor_MarkDirty(kAlice, Mask({CACHE_ITEM_DATASETS}));
        // The thread ends by itself after signing the user out.
        JoinMonitor();
        EXPECT_EQ(std::vector<std::string>{"Cache_DeactivateUserForLogout(" + std::to_string(handle) + "," +
                                           std::to_string(c.logoutReason) + ")"},
                  FakeCalls({"Cache_DeactivateUserForLogout"}));
    }

    ResetFakeCalls();
    identity().FailAlways("GetCloudInfo", 2289);
    RestartActivation();
    size_t before = CloudInfoCalls();
    EXPECT_EQ(-32289, CacheMonitor_UpdateIfNeeded(kActivation, Mask({CACHE_ITEM_DATASETS})));
    const uint64_t markedAt = clock.Monotonic();
    CacheMonitor_MarkDirty(kAlice, Mask({CACHE_ITEM_DATASETS}));
    std::vector<uint64_t> a = WaitForCloudInfoCalls(before + 2);
    EXPECT_EQ(markedAt + 3 * kSecond, a[before + 1]);
    EXPECT_TRUE(FakeCalls({"Cache_DeactivateUserForLogout"}).empty());
}

TEST_F(CacheMonitorTest, WithoutTheDeviceIdThePassFailsWithThatCode)
{
    StartMonitor();
    uint64_t id = 0;
    ESCore_UnloadCredentials();
    int expected = ESCore_GetDeviceGuid(&id);
    ASSERT_LT(expected, 0);
    EXPECT_EQ(expected, CacheMonitor_UpdateIfNeeded(kActivation, Mask({CACHE_ITEM_DATASETS})));
    EXPECT_EQ(0u, CloudInfoCalls());
    // The engine goes on: a retry is scheduled as for a directory failure.
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_NE(CACHE_TIME_NONE, user_->next);
    Cache_Unlock();
    LoadDeviceCredentials();
}

TEST_F(CacheMonitorTest, TheLocalDevicesRecordIsBroughtToProtocolVersionFive)
{
    char* os = nullptr;
    ASSERT_EQ(0, VPL_GetOSVersion(&os));
    char* maker = nullptr;
    char* model = nullptr;
    ASSERT_EQ(0, VPL_GetDeviceInfo(&maker, &model));
    familysvc::LinkedDevice device;
    device.deviceId = DeviceId();
    device.deviceClass = "Linux";
    device.deviceName = "laptop";
    device.osVersion = os;
    device.protocolVersion = "4";
    device.modelNumber = std::string(maker) + ":" + model;
    device.buildInfo = CCD_SDK_VERSION;
    VPL_ReleaseOSVersion(os);
    VPL_ReleaseDeviceInfo(maker, model);
    identity().PutDevice(kAlice, device);
    size_t updatesBefore = identity().calls("UpdateDeviceInfo").size();

    StartMonitor();
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(0, CacheMonitor_UpdateIfNeeded(kActivation, Mask({CACHE_ITEM_LINKED_DEVICES})));
    }
    std::vector<familysvc::ServiceCall> updates = identity().calls("UpdateDeviceInfo");
    ASSERT_EQ(updatesBefore + 1, updates.size());
    const std::string& body = updates.back().body;
    EXPECT_NE(std::string::npos, body.find("<protocolVersion>5</protocolVersion>")) << body;
    for (const char* unchanged : {"osVersion>", "modelNumber>", "buildInfo>", "deviceName>"}) {
        EXPECT_EQ(std::string::npos, body.find(unchanged)) << unchanged << " in " << body;
    }
    EXPECT_EQ("5", identity().devices(kAlice)[0].protocolVersion);
}

TEST_F(CacheMonitorTest, OwnedDatasetsTellWhichWereCreatedForThisDevice)
{
    std::vector<familysvc::CloudInfo> answers(2);
    answers[0].datasets = {{1, "mine", "d_" + Hex(DeviceId())},
                           {2, "one character", "d"},
                           {3, "another device's", "d_" + Hex(DeviceId() + 1)},
                           {4, "nobody's", ""},
                           {5, "not a number", "d_xyz"}};
    answers[1].datasets = {answers[0].datasets[2]};
    identity().ScriptCloudInfo(kAlice, answers);
    StartMonitor();

    ccd::ListOwnedDatasetsOutput out;
    ASSERT_EQ(0, Cache_ListOwnedDatasets(kAlice, out, false));
    ASSERT_EQ(5, out.dataset_details_size());
    std::vector<bool> createdHere(out.created_for_this_device().begin(), out.created_for_this_device().end());
    EXPECT_EQ((std::vector<bool>{true, false, false, false, false}), createdHere);
    EXPECT_EQ(3u, out.dataset_details(2).datasetid());

    // With the push connection up and the datasets valid the cache answers
    // alone; the directory's changed list arrives with the next request
    // without it.
    SetPushConnectionUp(true);
    ASSERT_EQ(0, Cache_ListOwnedDatasets(kAlice, out, false));
    EXPECT_EQ(5, out.dataset_details_size());
    SetPushConnectionUp(false);
    ASSERT_EQ(0, Cache_ListOwnedDatasets(kAlice, out, false));
    ASSERT_EQ(1, out.dataset_details_size());
    EXPECT_EQ(3u, out.dataset_details(0).datasetid());
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_ListOwnedDatasets(kAlice + 1, out, true));
}

TEST_F(CacheMonitorTest, SyncDownHearsOfItsDatasetsButNeverOfSuspendedOnes)
{
    ASSERT_EQ(0, Cache_LockWrite());
    auto add = [&](uint64_t id, const char* name, bool suspended) {
        rudiz::vsDirectory::DatasetDetail* d = user_->cachedData.mutable_details()->add_datasets()->mutable_details();
        d->set_datasetid(id);
        d->set_datasetname(name);
        d->set_contenttype("photo");
        d->set_lastupdated(1);
        if (suspended) {
            d->set_suspendedflag(true);
        }
    };
    add(10, "Vistrel", true);
    add(11, "Vistrel", false);
    add(12, "Shared by Me", false);
    add(13, "Shared with Me", false);
    add(14, "Notes", false);
    Cache_Unlock();
    struct Case {
        uint64_t dataset;
        int flag;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {0,
         0,
         {"SyncDown_NotifyDatasetContentChange(11,0)", "SyncDown_NotifyDatasetContentChange(12,0)",
          "SyncDown_NotifyDatasetContentChange(13,0)"}},
        {10, 1, {}},
        {12, 1, {"SyncDown_NotifyDatasetContentChange(12,1)"}},
        {14, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataset);
        ResetFakeCalls();
        Cache_NotifySyncDownModule(kAlice, c.dataset, c.flag);
        EXPECT_EQ(c.told, FakeCalls({"SyncDown_NotifyDatasetContentChange"}));
    }
}

TEST_F(CacheMonitorTest, ARefreshTellsTheModulesOfStorageNodesThatCameAndWent)
{
    std::vector<familysvc::CloudInfo> answers(3);
    answers[0].storageNodes = {{900, "nas"}};
    answers[1].storageNodes = {{900, "nas renamed"}};
    answers[2].storageNodes = {};
    identity().ScriptCloudInfo(kAlice, answers);
    StartMonitor();
    const std::vector<std::string> modules = {
        "SyncFeatureMgr_ReportDeviceAvailability", "LocalServers_OnVsdsRefresh", "LocalServers_OnVsdsRefreshDevices",
        "PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId", "cache_processUpdatedDatasetList"};
    const std::vector<std::string> expected[] = {
        {"LocalServers_OnVsdsRefreshDevices(900)", "SyncFeatureMgr_ReportDeviceAvailability(900)",
         "cache_processUpdatedDatasetList(42)"},
        {"LocalServers_OnVsdsRefreshDevices(900)", "SyncFeatureMgr_ReportDeviceAvailability(900)",
         "cache_processUpdatedDatasetList(42)"},
        {"LocalServers_OnVsdsRefresh(900)", "SyncFeatureMgr_ReportDeviceAvailability(900)",
         "PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId(900)", "cache_processUpdatedDatasetList(42)"},
    };
    for (const auto& e : expected) {
        ResetFakeCalls();
        ASSERT_EQ(0, CacheMonitor_UpdateIfNeeded(kActivation, Mask({CACHE_ITEM_STORAGE_NODES})));
        EXPECT_EQ(e, FakeCalls(modules));
    }
}

} // namespace
} // namespace monitor_test
