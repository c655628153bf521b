// The tunnel service's entry points: states and refusals, the statistics
// query and its buckets, and a stop racing its callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TSControlDB.h"
#include "TestLocalInfo.h"
#include "ccd_error.h"
#include "file_utils.h"
#include "manual_clock.h"
#include "test_support.h"
#include "ts_external.h"

namespace service_test {
namespace {

const uint64_t kUser = 0xabc;
const uint64_t kDevice = 100;
const uint32_t kInstance = 2;
const uint64_t kPeer = 201;
const uint64_t kApp = 0x77;

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() : info_(kUser, kDevice, kInstance)
    {
        info_.AddDevice(kPeer, 5);
        info_.SetStorageRoot(dir_.path().c_str());
        info_.SetTitleId(kApp);
        Ts2::TestLocalInfo::Settings settings = info_.GetSettings();
        settings.tsOpenTimeout = 300000; // nobody answers these opens
        info_.SetSettings(settings);
    }
    ~ServiceTest() override { TS_Shutdown(); }
    int Init()
    {
        std::string message;
        return TS_Init(kUser, kDevice, kInstance, nullptr, 0, 0, 0, 0, &info_, message);
    }
    // Rows as the statistics writer leaves them, in the user's file.
    void StoreRows(std::initializer_list<uint64_t> clocks)
    {
        char folder[64];
        snprintf(folder, sizeof folder, "/cache/users/%016llx", (unsigned long long)kUser);
        std::string directory = dir_.path() + folder;
        ASSERT_EQ(0, Util_CreatePathEx(directory.c_str(), 1, 1));
        Ts2::TSControlDB db;
        ASSERT_EQ(0, db.createOrOpenTSDB(directory, kUser, Ts2::TSDB_KIND_ANALYSIS));
        for (uint64_t clock : clocks) {
            TSAnalysisRecord r;
            r.bytes[0] = clock + 1;
            r.connections[2] = 1;
            ASSERT_EQ(0, db.updateAnalysisData(kUser, kDevice, kInstance, kApp, clock, r));
        }
    }

    zaz::test::TempDir dir_;
    Ts2::TestLocalInfo info_;
};

// The query's outcome, owned by the test fixture's scope; the callback only
// runs while the query runs.
struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    std::list<TSAnalysisRecord> records;
    int calls = 0;
    uint64_t clock = 0;
    bool gateOpen = true;
};
Outcome* g_outcome = nullptr;

void Done(std::list<TSAnalysisRecord>&, uint64_t clock)
{
    std::unique_lock<std::mutex> guard(g_outcome->lock);
    g_outcome->changed.wait(guard, [] { return g_outcome->gateOpen; });
    g_outcome->calls++;
    g_outcome->clock = clock;
    g_outcome->changed.notify_all();
}

// A query over the stored rows whose callback waits until the test opens
// the outcome's gate.
void StartHeldQuery(Outcome& outcome, std::list<TSAnalysisRecord>& records, TSAnalysisRequest& request)
{
    outcome.gateOpen = false;
    g_outcome = &outcome;
    request.clock = 100;
    request.window = 50;
    request.records = &records;
    request.done = Done;
    request.pending = true;
    ASSERT_EQ(0, TS_GetAnalysisData(&request));
}

bool WaitNotPending(TSAnalysisRequest& request)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (request.pending && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !request.pending;
}

TEST_F(ServiceTest, StatesAndRefusals)
{
    std::string message = "stale";
    TsOpenParams params;
    params.userId = kUser;
    params.deviceId = kPeer;
    params.serviceName = "echo";
    params.ownerMask = 1;
    TSIOHandle_t handle = 0;
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, TS_Open(&params, handle, message));
    EXPECT_EQ("TS not initialized", message);

    ASSERT_EQ(0, Init());
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE,
              TS_Init(kUser, kDevice, kInstance, nullptr, 0, 0, 0, 0, &info_, message));
    EXPECT_EQ("TS already initialized", message);

    char buffer[4];
    size_t length = sizeof buffer;
    EXPECT_EQ(CCD_ERROR_TS_NO_HANDLE, TS_Read(12345, buffer, length, message));
    EXPECT_EQ("Handle not found", message);
    EXPECT_EQ(CCD_ERROR_TS_NO_HANDLE, TS_Write(12345, buffer, 1, message));
    const TSIOHandle_t unknown = 12345;
    EXPECT_EQ(CCD_ERROR_TS_NO_HANDLE, TS_Close(&unknown, message));

    TsOpenParams stranger = params;
    stranger.deviceId = 999;
    EXPECT_EQ(CCD_ERROR_TS_NOT_AUTHORIZED, TS_Open(&stranger, handle, message));
    EXPECT_EQ(0u, handle);

    int port = 1234;
    EXPECT_EQ(CCD_ERROR_TS_UNAVAILABLE, TS_GetSystemStateInfo(port)); // no server side here
    EXPECT_EQ(1234, port);

    TS_Shutdown();
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, TS_Read(12345, buffer, length, message));
    EXPECT_EQ("TS not initialized", message);
    ASSERT_EQ(0, Init()); // starts again after a stop
}

TEST_F(ServiceTest, StatisticsQuerySumsRowsIntoBucketsAndDeletesBelowAClock)
{
    StoreRows({0, 10, 25, 31, 40});
    ASSERT_EQ(0, Init());
    Outcome outcome;
    g_outcome = &outcome;

    std::list<TSAnalysisRecord> records;
    TSAnalysisRequest request;
    request.clock = 40; // the row at 40 is not before it
    request.window = 10;
    request.records = &records;
    request.done = Done;
    request.pending = true;
    ASSERT_EQ(0, TS_GetAnalysisData(&request));
    ASSERT_TRUE(WaitNotPending(request));
    EXPECT_EQ(1, outcome.calls);
    EXPECT_EQ(40u, outcome.clock);
    ASSERT_EQ(3u, records.size());
    const uint64_t clocks[] = {0, 10, 25};
    const uint64_t bytes[] = {1, 11, 26 + 32};
    const uint64_t connections[] = {1, 1, 2};
    int i = 0;
    for (const TSAnalysisRecord& r : records) {
        EXPECT_EQ(clocks[i], r.startClock);
        EXPECT_EQ(bytes[i], r.bytes[0]);
        EXPECT_EQ(connections[i], r.connections[2]);
        EXPECT_EQ(kUser, r.userId);
        EXPECT_EQ(kDevice, r.deviceId);
        EXPECT_EQ(kInstance, r.instanceNum);
        EXPECT_EQ(kApp, r.applicationId);
        i++;
    }

    // Trimmed below 25: nothing before 25 is read any more.
    ASSERT_EQ(0, TS_DeleteAnalysisData(25));
    records.clear();
    request.pending = true;
    ASSERT_EQ(0, TS_GetAnalysisData(&request));
    ASSERT_TRUE(WaitNotPending(request));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(25u, records.front().startClock);

    // Nothing before the clock: no call, the flag still cleared.
    request.clock = 25;
    records.clear();
    request.pending = true;
    ASSERT_EQ(0, TS_GetAnalysisData(&request));
    ASSERT_TRUE(WaitNotPending(request));
    EXPECT_EQ(2, outcome.calls);
    EXPECT_TRUE(records.empty());

    // A window of 0 or below reads nothing.
    for (int64_t window : {0, -5}) {
        request.window = window;
        request.pending = true;
        EXPECT_EQ(CCD_ERROR_TS_UNAVAILABLE, TS_GetAnalysisData(&request));
        EXPECT_TRUE(request.pending);
    }
    g_outcome = nullptr;
}

TEST_F(ServiceTest, StopWaitsForARunningQuery)
{
    StoreRows({5});
    ASSERT_EQ(0, Init());
    Outcome outcome;
    std::list<TSAnalysisRecord> records;
    TSAnalysisRequest request;
    ASSERT_NO_FATAL_FAILURE(StartHeldQuery(outcome, records, request));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        TS_Shutdown();
        stopped = true;
    });
    // The query is inside its callback, holding the database: the stop
    // waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped);
    {
        std::lock_guard<std::mutex> guard(outcome.lock);
        outcome.gateOpen = true;
        outcome.changed.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(request.pending);
    EXPECT_EQ(1, outcome.calls);
    EXPECT_EQ(1u, records.size());
    g_outcome = nullptr;
}

// A query that outlives the stop's wait (its callback held) holds the stop
// only until the platform's clock passes the wait: the stop then ends, the
// service starts again, and the held query still ends as it would.
TEST_F(ServiceTest, AStopGivesUpOnAQueryThatOutlivesItsWaitOnThePlatformClock)
{
    StoreRows({5});
    auto clock = std::make_unique<zaz::faults::ManualClock>();
    ASSERT_EQ(0, Init());
    Outcome outcome;
    std::list<TSAnalysisRecord> records;
    TSAnalysisRequest request;
    ASSERT_NO_FATAL_FAILURE(StartHeldQuery(outcome, records, request));

    // The clock jumps to the earliest deadline whenever the engine waits on
    // nothing else: the stop's waits end only as the clock passes them.
    const VPLTime__t start = clock->Monotonic();
    clock->AutoAdvance(100 * 1000);
    std::thread stopper([] { TS_Shutdown(); });
    stopper.join();
    // It gave up on the held query once the platform's clock had passed its
    // whole wait.
    EXPECT_TRUE(request.pending);
    EXPECT_LE(start + 60ull * 1000 * 1000, clock->Monotonic());
    // The rest runs on the system's clock, as the service's next stop does.
    clock.reset();
    EXPECT_TRUE(request.pending);
    std::string message;
    TSIOHandle_t handle = 0;
    TsOpenParams params;
    params.userId = kUser;
    params.deviceId = kPeer;
    params.serviceName = "echo";
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, TS_Open(&params, handle, message));
    ASSERT_EQ(0, Init());

    {
        std::lock_guard<std::mutex> guard(outcome.lock);
        outcome.gateOpen = true;
        outcome.changed.notify_all();
    }
    ASSERT_TRUE(WaitNotPending(request));
    EXPECT_EQ(1, outcome.calls);
    EXPECT_EQ(1u, records.size());
    g_outcome = nullptr;
}

TEST_F(ServiceTest, OpensRacingAStopNeverSucceedOrCrash)
{
    ASSERT_EQ(0, Init());
    std::atomic<int> started{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> openers;
    for (int t = 0; t < 8; t++) {
        openers.emplace_back([&] {
            TsOpenParams params;
            params.userId = kUser;
            params.deviceId = kPeer;
            params.serviceName = "echo";
            params.ownerMask = 1;
            for (;;) {
                std::string message;
                TSIOHandle_t handle = 0;
                started++;
                int rv = TS_Open(&params, handle, message);
                if (rv == 0) {
                    opened++;
                }
                if (rv == CCD_ERROR_TS_WRONG_STATE) {
                    return;
                }
            }
        });
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (started < 16 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TS_Shutdown();
    for (std::thread& t : openers) {
        t.join();
    }
    EXPECT_EQ(0, opened); // no peer ever answered
    ASSERT_EQ(0, Init());
}

} // namespace
} // namespace service_test
