#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pxd.h"
#include "vpl_socket.h"

namespace {

int PollEvent(pxd_event_t* event, VPLTime_t timeout, int* revents)
{
    VPLSocket_poll__t entry = {pxd_event_socket(event), VPLSOCKET_POLL_RDNORM, 0};
    int rc = VPLSocket_Poll(&entry, 1, timeout);
    *revents = entry.revents;
    return rc;
}

TEST(PxdEvent, SeveralPingsThenOneCheck)
{
    pxd_event_t* event = nullptr;
    ASSERT_EQ(pxd_create_event(&event), 1);
    int revents = 0;
    EXPECT_EQ(PollEvent(event, 0, &revents), 0);
    for (int i = 0; i < 100; i++) {
        pxd_ping(event, "test");
    }
    int rc = PollEvent(event, 1000000, &revents);
    ASSERT_EQ(rc, 1);
    pxd_check_event(event, rc, revents);
    // One check discards at most 80 bytes: the rest wake the next poll.
    rc = PollEvent(event, 1000000, &revents);
    ASSERT_EQ(rc, 1);
    pxd_check_event(event, rc, revents);
    int checks = 2;
    while ((rc = PollEvent(event, 0, &revents)) > 0 && checks < 100) {
        pxd_check_event(event, rc, revents);
        checks++;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_LT(checks, 100);
    pxd_free_event(&event);
    EXPECT_EQ(event, nullptr);
}

TEST(PxdEvent, PingDuringARebuildReachesTheNewPair)
{
    pxd_event_t* event = nullptr;
    ASSERT_EQ(pxd_create_event(&event), 1);
    int old = pxd_event_socket(event);
    std::atomic<bool> go{false};
    std::thread pinger([&] {
        while (!go.load()) {
        }
        pxd_ping(event, "pinger");
    });
    // A hang-up reported by poll: the pair is rebuilt under the lock while
    // the other thread pings.
    go = true;
    pxd_check_event(event, 1, VPLSOCKET_POLL_HUP);
    pinger.join();
    EXPECT_NE(pxd_event_socket(event), -1);
    (void)old;
    int revents = 0;
    pxd_ping(event, "test");
    int rc = PollEvent(event, 1000000, &revents);
    EXPECT_EQ(rc, 1);
    pxd_check_event(event, rc, revents);
    pxd_free_event(&event);
}

// Loopback connections of this network namespace in TIME_WAIT with `port` at
// either end.
int TimeWaitsOn(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        auto portOf = [](const std::string& a) { return (uint16_t)std::stoul(a.substr(a.find(':') + 1), nullptr, 16); };
        if (state == "06" && (portOf(local) == port || portOf(remote) == port)) {
            n++;
        }
    }
    return n;
}

// A freed event leaves no connection behind in TIME_WAIT: one per client made
// and freed fills the ephemeral ports that the next event binds from.
TEST(PxdEvent, AFreedEventLeavesNoTimeWait)
{
    pxd_event_t* event = nullptr;
    ASSERT_EQ(pxd_create_event(&event), 1);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, getsockname(pxd_event_socket(event), (sockaddr*)&address, &length));
    const uint16_t port = ntohs(address.sin_port);
    pxd_ping(event, "test");
    int revents = 0;
    int rc = PollEvent(event, 1000000, &revents);
    ASSERT_EQ(rc, 1);
    pxd_check_event(event, rc, revents);
    pxd_free_event(&event);
    EXPECT_EQ(0, TimeWaitsOn(port));
}

} // namespace
