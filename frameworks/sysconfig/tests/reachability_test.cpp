/*
 * Checks reachability targets against a fake network source: first the flags judged from given
 * interface lists, then raw flags, unreadable lists and names, and last the callbacks on a worker
 * thread's run loop. The fake is made before the targets in each test, because a target picks up
 * the current source once, at creation.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fw_dispatch.h"
#include "fw_sysconfig.h"
#include "fw_sysconfig_testing.h"

namespace reachability_test {
namespace {

using fw::testing::FakeNetworkSource;
using namespace fw::sysconfig;

constexpr uint32_t R = kReachabilityFlagsReachable;
constexpr uint32_t d = kReachabilityFlagsIsDirect;
constexpr uint32_t l = kReachabilityFlagsIsLocalAddress;
constexpr uint32_t W = kReachabilityFlagsIsWWAN;

sockaddr_in address(const char* text)
{
    return FakeNetworkSource::socketAddress(text);
}

VPLNet_Interface iface(const char* name, const char* addr, int prefix, bool mobile = false, bool wifi = false)
{
    return FakeNetworkSource::interface(name, addr, prefix, mobile, wifi);
}

TEST(ReachabilityTest, FlagsAreJudgedFromTheInterfaces)
{
    VPLNet_Interface down = iface("eth0", "192.168.1.5", 24);
    down.up = false;
    // A loopback named as Wi-Fi counts as a link to the internet, but only while it is up; the
    // last two cases differ in that alone.
    VPLNet_Interface loDown = iface("lo", "127.0.0.1", 8, false, true);
    loDown.up = false;
    struct Case {
        const char* what;
        std::vector<VPLNet_Interface> interfaces;
        const char* target;
        uint32_t flags;
    };
    const std::vector<Case> cases = {
        {"loopback only", {iface("lo", "127.0.0.1", 8)}, "0.0.0.0", 0},
        {"wired link", {iface("lo", "127.0.0.1", 8), iface("eth0", "192.168.1.5", 24)}, "0.0.0.0", R},
        {"link down", {down}, "0.0.0.0", 0},
        {"mobile only", {iface("wwan0", "10.1.2.3", 8, true)}, "0.0.0.0", R | W},
        {"mobile and wired", {iface("wwan0", "10.1.2.3", 8, true), iface("eth0", "192.168.1.5", 24)}, "0.0.0.0", R},
        {"local link over Wi-Fi", {iface("wlan0", "192.168.1.5", 24, false, true)}, "169.254.0.0", R | d},
        {"local link without Wi-Fi", {iface("eth0", "192.168.1.5", 24)}, "169.254.0.0", 0},
        {"subnet peer", {iface("wlan0", "192.168.1.5", 24, false, true)}, "192.168.1.9", R | d},
        {"own address", {iface("wlan0", "192.168.1.5", 24, false, true)}, "192.168.1.5", R | d | l},
        {"mobile subnet peer", {iface("wwan0", "10.1.2.3", 8, true)}, "10.9.9.9", R | d | W},
        {"outside every subnet", {iface("eth0", "192.168.1.5", 24)}, "8.8.8.8", R},
        {"outside, no link", {iface("lo", "127.0.0.1", 8)}, "8.8.8.8", 0},
        {"loopback named as Wi-Fi", {iface("lo", "127.0.0.1", 8, false, true)}, "0.0.0.0", R},
        {"loopback named as Wi-Fi, down", {loDown}, "0.0.0.0", 0},
    };
    FakeNetworkSource fake;
    for (const Case& c : cases) {
        fake.setInterfaces(c.interfaces);
        auto target = NetworkReachability::createWithAddress(address(c.target));
        ASSERT_TRUE(target);
        // A value no case expects, so a call that returned true without writing the flags would
        // show.
        uint32_t flags = 0xdead;
        ASSERT_TRUE(target->getFlags(&flags)) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
    }
}

TEST(ReachabilityTest, RawFlagsUnreadableListsAndNames)
{
    FakeNetworkSource fake;
    fake.setInterfaces({iface("eth0", "192.168.1.5", 24)});
    auto target = NetworkReachability::createWithAddress(address("0.0.0.0"));
    uint32_t flags = 0;

    fake.setFlags(R | kReachabilityFlagsConnectionRequired);
    ASSERT_TRUE(target->getFlags(&flags));
    EXPECT_EQ(flags, R | kReachabilityFlagsConnectionRequired);

    // Raw flags have to be cleared first: getFlags() answers with them before it ever reads the
    // interface list.
    fake.setFlags(std::nullopt);
    fake.setUnreadable(true);
    EXPECT_FALSE(target->getFlags(&flags));
    fake.setUnreadable(false);

    EXPECT_FALSE(NetworkReachability::createWithName(""));
    sockaddr_in wrongFamily = address("1.2.3.4");
    wrongFamily.sin_family = AF_INET6;
    EXPECT_FALSE(NetworkReachability::createWithAddress(wrongFamily));

    // The target is made even though the name cannot be resolved; the failure shows only in
    // getFlags(), as a successful answer of 0.
    auto unknown = NetworkReachability::createWithName("bad host!");
    ASSERT_TRUE(unknown);
    flags = 0xdead;
    ASSERT_TRUE(unknown->getFlags(&flags));
    EXPECT_EQ(flags, 0u);
    auto literal = NetworkReachability::createWithName("192.168.1.20");
    ASSERT_TRUE(literal->getFlags(&flags));
    EXPECT_EQ(flags, R | d);
}

// A worker thread that runs its own run loop until nothing is scheduled on it.
struct Worker {
    // Guards calls, which the worker's loop appends to while the test's thread reads it.
    std::mutex mutex;
    std::shared_ptr<fw::RunLoop> loop;
    std::vector<std::pair<uint32_t, std::thread::id>> calls;
    std::thread::id id;
};

TEST(ReachabilityTest, ChangesCallBackOnTheScheduledLoopOnlyWhenFlagsChange)
{
    FakeNetworkSource fake;
    fake.setInterfaces({iface("eth0", "192.168.1.5", 24)});
    auto target = NetworkReachability::createWithAddress(address("0.0.0.0"));
    auto worker = std::make_shared<Worker>();
    target->setCallback([worker](uint32_t flags) {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->calls.emplace_back(flags, std::this_thread::get_id());
    });
    std::atomic<bool> scheduled{false};
    std::thread thread([&, worker] {
        worker->id = std::this_thread::get_id();
        worker->loop = fw::RunLoop::currentRunLoop();
        EXPECT_TRUE(target->scheduleWithRunLoop(*worker->loop));
        // A second scheduling on the same loop is refused and leaves the first in place, so one
        // unscheduling is enough to end it.
        EXPECT_FALSE(target->scheduleWithRunLoop(*worker->loop));
        scheduled = true;
        worker->loop->run(); // until unscheduled
    });
    // The atomic flag is set after worker->id and worker->loop are written, so the test's thread
    // may read both once it sees true.
    while (!scheduled) {
        std::this_thread::yield();
    }
    auto callCount = [&] {
        std::lock_guard<std::mutex> lock(worker->mutex);
        return worker->calls.size();
    };

    // Flags are judged when the loop runs the change: wait for each.
    auto flush = [&worker] {
        std::promise<void> flushed;
        worker->loop->performBlock([&flushed] { flushed.set_value(); });
        flushed.get_future().wait();
    };
    fake.setInterfaces({iface("wwan0", "10.1.2.3", 8, true)});
    fake.change();
    flush();
    // An unchanged judgement calls nobody.
    fake.change();
    flush();
    fake.setInterfaces({});
    fake.change();
    flush();
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        // The wired link gave R at scheduling. The mobile link gives R | W, the first call; the
        // repeated change gives R | W again and is dropped; the empty list gives 0, the second
        // call.
        EXPECT_EQ(worker->calls.size(), 2u);
        if (worker->calls.size() == 2) {
            EXPECT_EQ(worker->calls[0].first, R | W);
            EXPECT_EQ(worker->calls[1].first, 0u);
            EXPECT_EQ(worker->calls[0].second, worker->id);
        }
    }

    EXPECT_TRUE(target->unscheduleFromRunLoop(*worker->loop));
    EXPECT_FALSE(target->unscheduleFromRunLoop(*worker->loop));
    // Joining before the last change means no delivery can still be running on the worker when the
    // calls are counted.
    thread.join(); // the loop ran out of sources
    // Would be judged R, different from the last 0, so the count stays at 2 only because the
    // target is no longer scheduled.
    fake.setInterfaces({iface("eth0", "192.168.1.5", 24)});
    fake.change();
    EXPECT_EQ(callCount(), 2u);
}

} // namespace
} // namespace reachability_test
