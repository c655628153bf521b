// Hole punching between two devices behind their own source-NAT routers,
// in network namespaces the test makes itself (root, iproute2 and nftables
// needed; skipped with the reason otherwise):
//
//   device A 10.201.1.2 - router A (10.201.1.1 | 10.201.0.2)
//                       - rendezvous 10.201.0.1 / 10.201.9.1
//   device B 10.201.2.2 - router B (10.201.2.1 | 10.201.9.2)
//
// Each router translates what leaves by its outside port and drops
// unsolicited connections arriving there. Every address used is one the test
// assigned inside its own namespaces. Each device connects to the
// rendezvous listener, which reports the address it sees (the router's
// translation), then both punch towards each other from their relayed port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "manual_clock.h"
#include "p2p.h"
#include "vpl_error.h"

namespace p2p_nat_test {
namespace {

constexpr uint16_t kRendezvousPort = 16956;

bool Shell(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The five namespaces, removed again when the object goes.
class Topology {
public:
    // masquerade: the routers' translation ("masquerade" keeps a port where
    // it can, "masquerade fully-random" picks a new one per connection).
    explicit Topology(const std::string& masquerade) : prefix_("zazp2p" + std::to_string(getpid()))
    {
        std::string s = "set -e\n";
        for (const char* n : {"a", "ra", "w", "rb", "b"}) {
            s += "ip netns add " + prefix_ + n + "\nip -n " + prefix_ + n + " link set lo up\n";
        }
        // veth pairs: device-router, router-rendezvous (both sides).
        auto pair = [&](const std::string& x, const std::string& xName, const std::string& y, const std::string& yName) {
            const std::string tmp = prefix_ + "t" + std::to_string(links_++);
            s += "ip link add " + tmp + " netns " + prefix_ + x + " type veth peer name " + yName + " netns " + prefix_ +
                 y + "\n";
            s += "ip -n " + prefix_ + x + " link set " + tmp + " name " + xName + "\n";
        };
        pair("a", "eth0", "ra", "lan");
        pair("ra", "wan", "w", "wa");
        pair("rb", "wan", "w", "wb");
        pair("b", "eth0", "rb", "lan");
        auto addr = [&](const std::string& n, const std::string& dev, const std::string& cidr) {
            s += "ip -n " + prefix_ + n + " addr add " + cidr + " dev " + dev + "\nip -n " + prefix_ + n +
                 " link set " + dev + " up\n";
        };
        addr("a", "eth0", "10.201.1.2/24");
        addr("ra", "lan", "10.201.1.1/24");
        addr("ra", "wan", "10.201.0.2/24");
        addr("w", "wa", "10.201.0.1/24");
        addr("w", "wb", "10.201.9.1/24");
        addr("rb", "wan", "10.201.9.2/24");
        addr("rb", "lan", "10.201.2.1/24");
        addr("b", "eth0", "10.201.2.2/24");
        s += "ip -n " + prefix_ + "a route add default via 10.201.1.1\n";
        s += "ip -n " + prefix_ + "ra route add default via 10.201.0.1\n";
        s += "ip -n " + prefix_ + "rb route add default via 10.201.9.1\n";
        s += "ip -n " + prefix_ + "b route add default via 10.201.2.1\n";
        for (const char* n : {"ra", "w", "rb"}) {
            s += "ip netns exec " + prefix_ + n + " sysctl -qw net.ipv4.ip_forward=1\n";
        }
        const std::string rules = "table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
                                  "  oifname \"wan\" " +
                                  masquerade +
                                  "\n }\n}\ntable ip filter {\n chain in {\n"
                                  "  type filter hook input priority 0;\n  iifname \"wan\" ct state new drop\n }\n}\n";
        for (const char* n : {"ra", "rb"}) {
            s += "ip netns exec " + prefix_ + n + " nft -f - <<'EOF'\n" + rules + "EOF\n";
        }
        ready_ = Shell("sh -c '" + Escape(s) + "'");
    }
    ~Topology()
    {
        for (const char* n : {"a", "ra", "w", "rb", "b"}) {
            Shell("ip netns del " + prefix_ + n);
        }
    }
    bool Ready() const { return ready_; }

    // Runs fn on a thread inside the namespace (threads it starts stay there).
    std::thread In(const std::string& n, std::function<void()> fn)
    {
        const std::string path = "/run/netns/" + prefix_ + n;
        return std::thread([path, fn] {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) {
                close(fd);
            }
            ASSERT_TRUE(entered) << path;
            fn();
        });
    }

private:
    static std::string Escape(const std::string& s)
    {
        std::string out;
        for (char c : s) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out;
    }

    const std::string prefix_;
    int links_ = 0;
    bool ready_ = false;
};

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
    sockaddr_in rendezvous = Address(side == 0 ? "10.201.0.1" : "10.201.9.1", kRendezvousPort);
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
    if (geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    if (!Shell("command -v ip") || !Shell("command -v nft")) {
        GTEST_SKIP() << "iproute2 or nftables is not installed (scripts/bootstrap)";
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
        Topology net(t.masquerade);
        if (!net.Ready()) {
            GTEST_SKIP() << "network namespaces could not be made here";
        }
        // The worker's one wait for its first event runs on the manual clock:
        // it moves only once nothing has happened for a while of real time,
        // which is far more than a SYN's resend after a drop takes.
        zaz::faults::ManualClock clock;
        clock.AutoAdvance(5 * 1000 * 1000);
        Shared sh;
        std::thread rendezvous = net.In("w", [&] {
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
                (std::string(ip) == "10.201.0.2" ? sh.seenA : sh.seenB) = from;
                sh.seen++;
                sh.changed.notify_all();
            }
            Await(sh, [&] { return sh.calls[0] > 0 && sh.calls[1] > 0; });
            close(accepted[0]);
            close(accepted[1]);
            close(l);
        });
        std::thread a = net.In("a", [&] { Device(sh, 0); });
        std::thread b = net.In("b", [&] { Device(sh, 1); });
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
