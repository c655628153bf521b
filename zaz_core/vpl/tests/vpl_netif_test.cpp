#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "vpl_error.h"
#include "vpl_netif.h"
#include "vpl_netif_internal.h"
#include "test_support.h"

namespace vpl_netif_test {
namespace {

using zaz::test::ThreadCount;

TEST(VplNetifTest, ClassifiesMobileAndWifiBySettings)
{
    struct Case {
        const char* name;
        bool wireless;
        const char* mobilePatterns;
        const char* wifiName;
        bool mobile;
        bool wifi;
    };
    const Case cases[] = {
        {"wwan0", false, nullptr, nullptr, true, false},
        {"eth0", false, nullptr, nullptr, false, false},
        {"wlan0", true, nullptr, nullptr, false, true},
        {"wlan0", true, nullptr, "wlp2s0", false, false},
        {"wlp2s0", false, nullptr, "wlp2s0", false, true},
        {"usb0", false, "wwan*,usb*", nullptr, true, false},
        {"rmnet1", false, "", nullptr, false, false},
    };
    for (const Case& c : cases) {
        VPLNet_Interface entry;
        entry.name = c.name;
        entry.wireless = c.wireless;
        vpl_netif_internal::Classify(entry, c.mobilePatterns, c.wifiName);
        EXPECT_EQ(entry.mobile, c.mobile) << c.name;
        EXPECT_EQ(entry.wifi, c.wifi) << c.name;
    }
}

TEST(VplNetifTest, ListsTheLoopbackInterfaceWithItsAddress)
{
    std::vector<VPLNet_Interface> list;
    ASSERT_EQ(VPLNet_GetInterfaces(list), VPL_OK);
    bool found = false;
    for (const auto& i : list) {
        if (i.loopback && i.address == htonl(INADDR_LOOPBACK)) {
            found = true;
            EXPECT_TRUE(i.up);
            EXPECT_EQ(i.netmask, htonl(0xff000000u));
        }
    }
    EXPECT_TRUE(found);
}

TEST(VplNetifTest, RouteWatchStartsAndStopsWithoutLeavingAThread)
{
    // One round first: a checker's runtime may start a helper thread of its
    // own with the process's first thread.
    ASSERT_EQ(VPLNet_StartRouteWatch([] {}), VPL_OK);
    VPLNet_StopRouteWatch();
    const size_t before = ThreadCount();
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(VPLNet_StartRouteWatch([] {}), VPL_OK) << "round " << i;
        EXPECT_EQ(VPLNet_StartRouteWatch([] {}), VPL_ERR_BUSY);
        VPLNet_StopRouteWatch();
    }
    VPLNet_StopRouteWatch(); // none running: nothing happens
    // (A thread an earlier test let go may end meanwhile.)
    EXPECT_TRUE(zaz::test::ThreadCountFallsTo(before)) << ThreadCount() << " threads, " << before << " before";
}

// The child: it ends with the watch running. The callback's state ends the
// child with status 7 if the program's end destroys it: the watch's thread
// may be inside the callback then, or read the watch's state after it.
void EndWithTheRouteWatchRunning()
{
    struct Witness {
        ~Witness() { _exit(7); }
    };
    auto witness = std::make_shared<Witness>();
    if (VPLNet_StartRouteWatch([witness] {}) != VPL_OK) {
        _exit(4);
    }
    witness.reset(); // the watch holds the last reference
    exit(0);
}

// A program may end with the watch running: its thread still uses the
// watch's state then, which the program's end leaves alone.
TEST(VplNetifDeathTest, AProgramMayEndWithTheRouteWatchRunning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWithTheRouteWatchRunning(), ::testing::ExitedWithCode(0), "");
}

TEST(VplNetifTest, HostNameAndFirstAddress)
{
    std::string host;
    ASSERT_EQ(VPL_GetHostName(host), VPL_OK);
    EXPECT_FALSE(host.empty());

    VPLNet_addr_t addr = 0;
    std::string error;
    ASSERT_EQ(VPLNet_ResolveFirstAddr("127.0.0.1", &addr, &error), VPL_OK);
    EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));

    EXPECT_LT(VPLNet_ResolveFirstAddr("", &addr, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_LT(VPLNet_ResolveFirstAddr(nullptr, &addr, nullptr), 0);
}

} // namespace
} // namespace vpl_netif_test
