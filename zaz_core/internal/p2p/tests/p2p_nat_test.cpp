// Hole punching between two devices behind their own source-NAT routers,
// in network namespaces the test makes itself (NatTopology: root, iproute2
// and nftables needed; skipped with the reason otherwise), with the
// rendezvous listener in the public namespace between the routers. Each
// device connects to it, it reports the address it sees (the router's
// translation), then both punch towards each other from their relayed port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "manual_clock.h"
#include "nat_topology.h"
#include "p2p.h"
#include "vpl_error.h"

namespace p2p_nat_test {
namespace {

constexpr uint16_t kRendezvousPort = 16956;

sockaddr_in Address(const char* ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool listening = false;
    sockaddr_in seenA{}; // the rendezvous' view of each device
    sockaddr_in seenB{};
    int seen = 0;
    int results[2] = {1, 1};
    int sockets[2] = {-1, -1};
    int calls[2] = {0, 0};
};

template <class Pred>
bool Await(Shared& sh, Pred pred)
{
    std::unique_lock<std::mutex> lock(sh.mutex);
    return sh.changed.wait_for(lock, std::chrono::seconds(120), pred);
}

struct Done {
    Shared* sh;
    int side;
};

void OnDone(int result, VPLSocket_t socket, void* opaque)
{
    Done* d = static_cast<Done*>(opaque);
    std::lock_guard<std::mutex> lock(d->sh->mutex);
    d->sh->calls[d->side]++;
    d->sh->results[d->side] = result;
    d->sh->sockets[d->side] = socket;
    d->sh->changed.notify_all();
}

// A device: its connection to the rendezvous (address reuse, a port of its
// own), then one punching attempt towards the other device as seen there.
void Device(Shared& sh, int side)
{
    ASSERT_TRUE(Await(sh, [&] { return sh.listening; }));
    int proxy = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(proxy, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(proxy, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    sockaddr_in local = Address("0.0.0.0", 0);
    ASSERT_EQ(0, bind(proxy, (sockaddr*)&local, sizeof(local)));
    sockaddr_in rendezvous = Address(side == 0 ? zaz::test::NatTopology::kPublicAddress : zaz::test::NatTopology::kPublicAddressB, kRendezvousPort);
    ASSERT_EQ(0, connect(proxy, (sockaddr*)&rendezvous, sizeof(rendezvous)));
    ASSERT_TRUE(Await(sh, [&] { return sh.seen == 2; }));
    sockaddr_in peer;
    {
        std::lock_guard<std::mutex> lock(sh.mutex);
        peer = side == 0 ? sh.seenB : sh.seenA;
    }
    VPLNet_addr__t target{VPL_PF_INET, peer.sin_addr.s_addr, peer.sin_port};
    Done done{&sh, side};
    uint32_t handle = 0;
    ASSERT_EQ(0, p2p_connect(&handle, proxy, &target, sizeof(target), &done, OnDone));
    ASSERT_TRUE(Await(sh, [&] { return sh.calls[side] > 0; }));
    close(proxy);
}

TEST(P2pBehindNat, OneAttemptAcrossTwoTranslators)
{
    const std::string missing = zaz::test::NatTopology::Missing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const struct {
        const char* name;
        const char* masquerade;
        bool punches;
    } cases[] = {
        {"translators keep the port", "masquerade", true},
        {"translators pick a new port per connection", "masquerade fully-random", false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::test::NatTopology net("zazp2p", t.masquerade);
        if (!net.Ready()) {
            GTEST_SKIP() << "network namespaces could not be made here";
        }
        // The worker's one wait for its first event runs on the manual clock:
        // it moves only once nothing has happened for a while of real time,
        // which is far more than a SYN's resend after a drop takes.
        zaz::faults::ManualClock clock;
        clock.AutoAdvance(5 * 1000 * 1000);
        Shared sh;
        std::thread rendezvous = net.In(zaz::test::NatTopology::kPublic, [&] {
            int l = socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in any = Address("0.0.0.0", kRendezvousPort);
            ASSERT_EQ(0, bind(l, (sockaddr*)&any, sizeof(any)));
            ASSERT_EQ(0, listen(l, 4));
            {
                std::lock_guard<std::mutex> lock(sh.mutex);
                sh.listening = true;
                sh.changed.notify_all();
            }
            int accepted[2];
            for (int i = 0; i < 2; i++) {
                sockaddr_in from{};
                socklen_t len = sizeof(from);
                accepted[i] = accept(l, (sockaddr*)&from, &len);
                ASSERT_GE(accepted[i], 0);
                std::lock_guard<std::mutex> lock(sh.mutex);
                char ip[32];
                inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
                (std::string(ip) == zaz::test::NatTopology::kRouterAOutside ? sh.seenA : sh.seenB) = from;
                sh.seen++;
                sh.changed.notify_all();
            }
            Await(sh, [&] { return sh.calls[0] > 0 && sh.calls[1] > 0; });
            close(accepted[0]);
            close(accepted[1]);
            close(l);
        });
        std::thread a = net.In(zaz::test::NatTopology::kDeviceA, [&] { Device(sh, 0); });
        std::thread b = net.In(zaz::test::NatTopology::kDeviceB, [&] { Device(sh, 1); });
        a.join();
        b.join();
        rendezvous.join();

        std::lock_guard<std::mutex> lock(sh.mutex);
        EXPECT_EQ(1, sh.calls[0]);
        EXPECT_EQ(1, sh.calls[1]);
        if (t.punches) {
            ASSERT_EQ(0, sh.results[0]);
            ASSERT_EQ(0, sh.results[1]);
            // The two sockets are the two ends of one connection.
            ASSERT_EQ(1, send(sh.sockets[0], "n", 1, MSG_NOSIGNAL));
            pollfd p = {sh.sockets[1], POLLIN, 0};
            ASSERT_EQ(1, poll(&p, 1, 30000));
            char got = 0;
            EXPECT_EQ(1, recv(sh.sockets[1], &got, 1, 0));
            EXPECT_EQ('n', got);
        } else {
            // Each side's attempt meets a port nobody opened: no event
            // comes, and the relayed link would stay.
            EXPECT_EQ(VPL_ERR_TIMEOUT, sh.results[0]);
            EXPECT_EQ(VPL_ERR_TIMEOUT, sh.results[1]);
        }
        for (int s : sh.sockets) {
            if (s >= 0) {
                close(s);
            }
        }
    }
}

} // namespace
} // namespace p2p_nat_test
