#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "manager_test_support.h"
#include "manual_clock.h"

namespace remote_files_test {
namespace {

using namespace manager_test;

constexpr VPLTime__t kSecond = 1000000;

// An engine whose wake-up request runs a hook before it answers 0 (the
// device comes online while the request is still on its way back).
class HookedEngine final : public EnginePort {
public:
    std::function<void()> onWake;
#define REMOTE_FILES_TEST_CALL(name, In, Out)                                                                          \
    int32_t name(const In&, Out*) override { return called(#name); }
    YUB_ENGINE_CALLS(REMOTE_FILES_TEST_CALL)
#undef REMOTE_FILES_TEST_CALL

private:
    int32_t called(std::string_view name)
    {
        if (name == "CCDIRemoteWakeup" && onWake) {
            onWake();
        }
        return 0;
    }
};

// One wake-up on its own thread; the test joins it before anything it
// touches goes away.
class Waker {
public:
    Waker(std::shared_ptr<VQCCDManager> manager, std::shared_ptr<VQDevice> device)
        : thread_([this, manager, device] {
              result_.store(manager->remoteWakeUpCloudPC(*device) ? 1 : 0);
          })
    {
    }
    ~Waker() { join(); }
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // -1 while waiting, then 0 or 1.
    int result() const { return result_.load(); }

private:
    std::atomic<int> result_{-1};
    std::thread thread_;
};

// Polls a condition with a generous real-time limit (the machine may be slow).
bool eventually(const std::function<bool()>& pred)
{
    for (int i = 0; i < 60000; ++i) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

class RemoteFilesTest : public ManagerFixture {};

TEST_F(RemoteFilesTest, WakeUpAnswersAtOnceForKnownStatesAndFailedRequests)
{
    struct Case {
        int32_t state;
        int32_t requestCode;
        bool result;
        size_t requests;
    };
    const Case cases[] = {{2, 0, true, 0}, {1, 0, false, 0}, {3, -14200, false, 1}};
    for (const Case& c : cases) {
        rewire();
        ccdi_->script("CCDIRemoteWakeup", c.requestCode);
        EXPECT_EQ(manager()->remoteWakeUpCloudPC(*device(5, "pc", c.state)), c.result) << c.state;
        EXPECT_EQ(ccdi_->count("CCDIRemoteWakeup"), c.requests) << c.state;
    }
}

TEST_F(RemoteFilesTest, WakeUpWaitsOnThePlatformClockForItsOwnDevice)
{
    zaz::faults::ManualClock clock;
    const auto m = manager();
    const size_t idle = clock.Waits();
    const VPLTime__t start = clock.Monotonic();

    // Online 10 s after the request.
    {
        Waker waker(m, device(5, "pc", 3));
        ASSERT_TRUE(eventually([&] { return clock.Waits() > idle; }));
        clock.Advance(10 * kSecond);
        EXPECT_EQ(waker.result(), -1);
        m->signalDeviceOnline(5);
        waker.join();
        EXPECT_EQ(waker.result(), 1);
        EXPECT_EQ(clock.Monotonic() - start, 10 * kSecond);
    }
    // Never online: false once 60 s have passed, not before.
    {
        Waker waker(m, device(5, "pc", 3));
        ASSERT_TRUE(eventually([&] { return clock.Waits() > idle; }));
        clock.Advance(59 * kSecond);
        m->signalDeviceOnline(6); // another device: a wake of the condition, not of this waiter
        clock.Advance(kSecond / 2);
        EXPECT_EQ(waker.result(), -1);
        clock.Advance(kSecond / 2);
        waker.join();
        EXPECT_EQ(waker.result(), 0);
    }
    EXPECT_EQ(loggedLines("remoteWakeUpCloudPC failed after 60 seconds"), 1u);
}

TEST_F(RemoteFilesTest, WakeUpsOfTwoDevicesWaitApart)
{
    zaz::faults::ManualClock clock;
    const auto m = manager();
    const size_t idle = clock.Waits();
    Waker five(m, device(5, "pc5", 3));
    Waker six(m, device(6, "pc6", 3));
    ASSERT_TRUE(eventually([&] { return clock.Waits() >= idle + 2; }));

    m->signalDeviceOnline(6);
    six.join();
    EXPECT_EQ(six.result(), 1);
    clock.Advance(30 * kSecond);
    EXPECT_EQ(five.result(), -1);

    m->signalDeviceOnline(5);
    five.join();
    EXPECT_EQ(five.result(), 1);
}

TEST_F(RemoteFilesTest, OnlineEventDuringTheWakeUpRequestIsNotLost)
{
    zaz::faults::ManualClock clock;
    auto hooked = std::make_shared<HookedEngine>();
    ccdi_ = std::make_shared<RecordingCcdi>(hooked);
    ccdi_->passThrough("CCDIRemoteWakeup");
    VQCCDManager::resetForTesting({ccdi_, ops_, docs_, vql_});
    const auto m = manager();
    hooked->onWake = [m] { m->signalDeviceOnline(5); };
    const VPLTime__t start = clock.Monotonic();

    EXPECT_TRUE(m->remoteWakeUpCloudPC(*device(5, "pc", 3)));
    EXPECT_EQ(clock.Monotonic(), start);
    hooked->onWake = nullptr;
}

TEST_F(RemoteFilesTest, DriveUrlsGoThroughTheLinkedDevice)
{
    const auto m = manager();
    auto pc = device(9, "pc", 2);
    pc->setRfDatasetId((uint64_t{1} << 63) + 3);
    m->setRemoteDevicesList(std::make_shared<const VQCCDManager::DeviceList>(VQCCDManager::DeviceList{device(8, "other"), pc}));

    EXPECT_EQ(m->getVQDeviceFromDriveId(9), pc);
    EXPECT_FALSE(m->getVQDeviceFromDriveId(10));
    // No port yet.
    EXPECT_FALSE(m->getRemoteURLWithDriveId("a", 9));

    const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", "4711"));
    ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", "cred-1"));
    const auto url = m->getRemoteURLWithDriveId("a/b/c d.jpg", 9);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "http://127.0.0.1:4711/rf/file/9223372036854775811/a%2Fb%2Fc%20d.jpg");

    EXPECT_FALSE(m->getRemoteURLWithDriveId("a", 10));
    EXPECT_EQ(loggedLines("targetDevice = nil"), 1u);
}

TEST_F(RemoteFilesTest, CloudFileUrlsAndRequestsForTheSignedInUser)
{
    const auto m = manager();
    ASSERT_EQ(m->startCCD(), 0);
    const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", "4711"));
    ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", "cred-1"));

    // Before the listing the dataset id is 0, and the URL carries it.
    EXPECT_EQ(m->getCloudFileURL(std::string("x"))->absoluteString(), "http://127.0.0.1:4711/cloud/v2/files/0/x");
    signIn(42);
    scriptDatasets({datasetDetail(12, "IoT Files")});
    m->updateDatasetsWithCache(true);
    ASSERT_EQ(m->iotFilesDatasetId(), 12u);
    EXPECT_FALSE(m->getCloudFileURL(std::nullopt));
    EXPECT_EQ(m->getCloudFileURL(std::string("f/x.txt"))->absoluteString(),
              "http://127.0.0.1:4711/cloud/v2/files/12/f%2Fx.txt");

    int32_t status = 0;
    std::optional<std::string> response;
    m->sendInfraHttpRequest("svc/a", 1, std::nullopt, &status, &response);
    m->sendInfraHttpRequest("svc/b", 2, std::string("{}"), &status, &response, 77);
    const auto inputs = ccdi_->inputs<ccd::InfraHttpRequestInput>("CCDIInfraHttpRequest");
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].user_id(), 42u);
    EXPECT_EQ(inputs[0].path(), "svc/a");
    EXPECT_EQ(inputs[1].user_id(), 77u);
    EXPECT_EQ(inputs[1].post_data(), "{}");
}

} // namespace
} // namespace remote_files_test
