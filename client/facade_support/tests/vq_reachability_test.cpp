#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "fw_dispatch.h"
#include "fw_sysconfig_testing.h"
#include "fw_testing.h"
#include "vq_reachability.h"

namespace vq_reachability_test {
namespace {

using fw::testing::FakeNetworkSource;
using namespace fw::sysconfig;

constexpr uint32_t R = kReachabilityFlagsReachable;
constexpr uint32_t c = kReachabilityFlagsConnectionRequired;
constexpr uint32_t D = kReachabilityFlagsConnectionOnDemand;
constexpr uint32_t i = kReachabilityFlagsInterventionRequired;
constexpr uint32_t C = kReachabilityFlagsConnectionOnTraffic;
constexpr uint32_t W = kReachabilityFlagsIsWWAN;
constexpr uint32_t d = kReachabilityFlagsIsDirect;

sockaddr_in address(const char* text)
{
    return FakeNetworkSource::socketAddress(text);
}

// A thread running its own run loop until the object is destroyed.
class LoopThread {
public:
    LoopThread()
    {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            loop_ = fw::RunLoop::currentRunLoop();
            keepRunning_ = loop_->addSource();
            id_ = std::this_thread::get_id();
            ready.set_value();
            loop_->run();
        });
        ready.get_future().wait();
    }
    ~LoopThread()
    {
        loop_->performBlock([this] { keepRunning_.reset(); });
        thread_.join();
    }
    // Runs f on the loop's thread and waits for it (and for every block
    // queued before it).
    void run(const std::function<void()>& f)
    {
        std::promise<void> done;
        loop_->performBlock([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Queues f on the loop's thread.
    void post(std::function<void()> f) { loop_->performBlock(std::move(f)); }
    std::thread::id id() const { return id_; }

private:
    std::thread thread_;
    std::shared_ptr<fw::RunLoop> loop_;
    std::shared_ptr<fw::RunLoop::Source> keepRunning_;
    std::thread::id id_;
};

TEST(VQReachabilityTest, StatusRulesOverRawFlags)
{
    struct Case {
        uint32_t flags;
        bool localWiFi;
        int status;
    };
    const Case cases[] = {
        {R | c, false, 0},     {R | D | i | c, false, 0}, {R | D | i, false, 1}, {R | W | c, false, 2},
        {R | C | c, false, 1}, {0, false, 0},             {W, false, 0},         {R, true, 0},
        {R | d, true, 1},      {R | d | W, true, 1},
    };
    FakeNetworkSource fake;
    auto internet = VQReachability::reachabilityForInternetConnection();
    auto local = VQReachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(internet && local);
    for (const Case& k : cases) {
        fake.setFlags(k.flags);
        VQReachability& r = k.localWiFi ? *local : *internet;
        const int status = r.currentReachabilityStatus();
        EXPECT_EQ(status, k.status) << std::hex << k.flags << (k.localWiFi ? " local" : "");
        const bool wifi = r.isWifiReachability();
        const bool mobile = r.is3GNetworkReachability();
        EXPECT_FALSE(wifi && mobile);
        EXPECT_EQ(r.isNetworkReachability(), wifi || mobile);
        EXPECT_EQ(r.connectionRequired(), (k.flags & c) != 0);
    }
    fake.setFlags(std::nullopt);
    fake.setUnreadable(true);
    EXPECT_EQ(internet->currentReachabilityStatus(), 0);
    EXPECT_FALSE(internet->connectionRequired());
}

TEST(VQReachabilityTest, StatusFromInterfaces)
{
    FakeNetworkSource fake;
    auto internet = VQReachability::reachabilityForInternetConnection();

    fake.setInterfaces({FakeNetworkSource::interface("lo", "127.0.0.1", 8)});
    EXPECT_EQ(internet->currentReachabilityStatus(), 0);
    fake.setInterfaces({FakeNetworkSource::interface("eth0", "192.168.7.2", 24)});
    EXPECT_EQ(internet->currentReachabilityStatus(), 1);
    fake.setInterfaces({FakeNetworkSource::interface("wwan0", "10.20.0.3", 16, true)});
    EXPECT_EQ(internet->currentReachabilityStatus(), 2);

    fake.setInterfaces({FakeNetworkSource::interface("wlan0", "192.168.7.2", 24, false, true)});
    EXPECT_EQ(VQReachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), 1);
    auto peer = VQReachability::reachabilityWithAddress(address("192.168.7.40"));
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->isWifiReachability());

    auto unknown = VQReachability::reachabilityWithHostName("bad host!");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->currentReachabilityStatus(), 0);
    EXPECT_FALSE(VQReachability::reachabilityForServer(""));
}

TEST(VQReachabilityTest, SharedZeroAddressObjectIsOneObject)
{
    auto a = VQReachability::sharedReachabilityWithZeroAddress();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, VQReachability::sharedReachabilityWithZeroAddress());
    auto b = VQReachability::reachabilityForInternetConnection();
    auto b2 = VQReachability::reachabilityForInternetConnection();
    EXPECT_NE(b, b2);
    EXPECT_NE(a, b);
}

TEST(VQReachabilityTest, NotifierPostsOnItsLoopThreadUntilStopped)
{
    FakeNetworkSource fake;
    fake.setInterfaces({FakeNetworkSource::interface("eth0", "192.168.7.2", 24)});
    fw::testing::NotificationRecorder recorder({kVQNetworkReachabilityChangedNotification});
    LoopThread worker;
    auto reach = VQReachability::reachabilityForInternetConnection();
    bool started = false;
    worker.run([&] { started = reach->startNotifier(); });
    ASSERT_TRUE(started);

    fake.setInterfaces({FakeNetworkSource::interface("wwan0", "10.20.0.3", 16, true)});
    fake.change();
    worker.run([] {});
    auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].notification.object, std::static_pointer_cast<void>(reach));
    EXPECT_TRUE(entries[0].notification.userInfo.empty());
    EXPECT_EQ(entries[0].thread, worker.id());
    EXPECT_EQ(reach->currentReachabilityStatus(), 2);

    // Stopped from another thread: the loop it was started on stops too.
    reach->stopNotifier();
    fake.setInterfaces({});
    fake.change();
    worker.run([] {});
    EXPECT_EQ(recorder.entries().size(), 1u);
}

TEST(VQReachabilityTest, ObjectDestroyedOnAnotherThreadWhileScheduledIsNeverCalledBack)
{
    FakeNetworkSource fake;
    fake.setInterfaces({FakeNetworkSource::interface("eth0", "192.168.7.2", 24)});
    fw::testing::NotificationRecorder recorder({kVQNetworkReachabilityChangedNotification});
    LoopThread worker;
    auto reach = VQReachability::reachabilityForInternetConnection();
    worker.run([&] { ASSERT_TRUE(reach->startNotifier()); });

    // The worker is held inside a block while a change is queued behind it
    // and the object goes away on this thread.
    std::promise<void> entered;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    worker.post([&entered, open] {
        entered.set_value();
        open.wait();
    });
    entered.get_future().wait();
    fake.setInterfaces({});
    fake.change();
    reach.reset();
    gate.set_value();
    fake.setInterfaces({FakeNetworkSource::interface("wwan0", "10.20.0.3", 16, true)});
    fake.change();
    worker.run([] {});
    EXPECT_EQ(recorder.entries().size(), 0u);
}

TEST(VQReachabilityTest, FlagLineHostnameAndAddressLookup)
{
    fw::testing::ConsoleCapture console;
    FakeNetworkSource fake;
    auto internet = VQReachability::reachabilityForInternetConnection();
    EXPECT_EQ(internet->networkStatusForFlags(R | W | c), 2);
    EXPECT_TRUE(console.contains("Reachability Flag Status: WR -c----- networkStatusForFlags"));
    EXPECT_EQ(internet->localWiFiStatusForFlags(R | d | kReachabilityFlagsIsLocalAddress), 1);
    EXPECT_TRUE(console.contains("Reachability Flag Status: -R -----ld localWiFiStatusForFlags"));

    auto name = internet->hostname();
    ASSERT_TRUE(name);
    EXPECT_GT(name->size(), 6u);
    EXPECT_EQ(name->substr(name->size() - 6), ".local");

    EXPECT_EQ(VQReachability::getIPAddressForHost("127.0.0.1"), "127.0.0.1");
    EXPECT_FALSE(VQReachability::getIPAddressForHost("bad host!"));
    EXPECT_TRUE(console.contains("resolv: "));
}

TEST(VQReachabilityTest, RealInterfaceListAndRouteWatch)
{
    // The loopback link is up on every machine: its own address is direct,
    // local and needs no mobile network.
    auto loopback = VQReachability::reachabilityWithAddress(address("127.0.0.1"));
    ASSERT_TRUE(loopback);
    EXPECT_TRUE(loopback->isWifiReachability());

    auto internet = VQReachability::reachabilityForInternetConnection();
    LoopThread worker;
    bool started = false;
    worker.run([&] { started = internet->startNotifier(); });
    EXPECT_TRUE(started);
    internet->stopNotifier();
    internet.reset();
}

} // namespace
} // namespace vq_reachability_test
