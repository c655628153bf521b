// Route managers on their own: when they dial, which route they use, how
// they drop and replace links, and what becomes of queued packets. Links
// between two managers are made over loopback as the helpers hand them over.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "DeliveryPass.h"
#include "ccd_error.h"
#include "faults.h"
#include "network_test_util.h"

namespace route_manager_test {
namespace {

using namespace network_test;
using Ts2::Network::RouteManager;
using Ts2::Network::STAT_ATTEMPTS;
using Ts2::Network::STAT_BYTES;
namespace L = Ts2::Link;

struct Peers {
    explicit Peers(Ts2::TestLocalInfo::Settings settings = {}, bool connectingAcceptOnly = false)
    {
        a.SetSettings(settings);
        b.SetSettings(settings);
        a.AddDevice(kDeviceB, 5);
        b.AddDevice(kDeviceA, 5);
        connecting = std::make_unique<RouteManager>(kUser, kDeviceB, kInstanceB, &Received::Handler, &atA, &a,
                                                    connectingAcceptOnly);
        accepting = std::make_unique<RouteManager>(kUser, kDeviceA, kInstanceA, &Received::Handler, &atB, &b, true);
        EXPECT_EQ(0, connecting->Start());
        EXPECT_EQ(0, accepting->Start());
    }
    ~Peers()
    {
        for (RouteManager* m : {connecting.get(), accepting.get()}) {
            m->Stop();
        }
        for (RouteManager* m : {connecting.get(), accepting.get()}) {
            EXPECT_EQ(0, m->WaitStopped());
        }
    }
    RecordingLocalInfo a{kUser, kDeviceA, kInstanceA};
    RecordingLocalInfo b{kUser, kDeviceB, kInstanceB};
    Received atA;
    Received atB;
    std::unique_ptr<RouteManager> connecting;
    std::unique_ptr<RouteManager> accepting;
};

// A listening socket that never accepts: a direct attempt to it connects
// and then waits for a login answer that never comes.
struct SilentPeer {
    int fd = -1;
    uint16_t port = 0;
    SilentPeer()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(0, bind(fd, (sockaddr*)&addr, sizeof(addr)));
        EXPECT_EQ(0, listen(fd, 4));
        EXPECT_EQ(0, getsockname(fd, (sockaddr*)&addr, &len));
        port = ntohs(addr.sin_port);
    }
    ~SilentPeer() { close(fd); }
};

TEST(RouteManager, WhenItDials)
{
    struct Case {
        const char* name;
        bool enqueue;
        bool silentDirectPeer; // else no direct address is known
        int pelnaMode;
        bool expectDirect;
        // 0: no relayed attempt; 1: at once; 2: after the 4 s delay
        int relayed;
    } cases[] = {
        {"nothing to send", false, true, 0, false, 0},
        {"first packet, direct peer silent", true, true, 0, true, 2},
        {"first packet, no direct address", true, false, 0, true, 1},
        {"pelnaMode 1: no direct attempt", true, true, 1, false, 1},
        {"pelnaMode 4 and 8: no relayed attempt", true, true, 12, true, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::faults::ManualClock clock;
        StrayWaitsEnd strays(clock);
        SilentPeer silent;
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = t.pelnaMode;
        settings.attemptPrxP2PDelaySec = 4;
        Peers p(settings);
        p.a.SetCcdToCcdCredential(kSessionKey, CcdBlob());
        if (t.silentDirectPeer) {
            p.a.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), silent.port, Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
        }
        // Relayed attempts end early: no rendezvous credentials.
        p.a.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS);
        if (t.enqueue) {
            ASSERT_EQ(0, p.connecting->Enqueue(MakePacket(1, 1), 600 * kSecond));
            ASSERT_TRUE(WaitFor([&] { return !p.a.DelayRead().empty() || !p.a.Prx().empty(); }));
        }
        Quiet();
        EXPECT_EQ(t.expectDirect, !p.a.Din().empty());
        EXPECT_EQ(t.relayed == 1, !p.a.Prx().empty());
        if (t.relayed == 2) {
            ASSERT_TRUE(StepUntil(
                clock, [&] { return !p.a.Prx().empty(); }, 9));
            const VPLTime__t waited = p.a.Prx()[0] - p.a.DelayRead()[0];
            // The delay, not the direct helper's own 10 s end.
            EXPECT_GE(waited, 4 * kSecond);
            EXPECT_LT(waited, 10 * kSecond);
        } else if (t.relayed == 0) {
            clock.Advance(5 * kSecond);
            Quiet();
            EXPECT_TRUE(p.a.Prx().empty());
        }
        if (!t.enqueue) {
            clock.Advance(30 * kSecond);
            Quiet();
            EXPECT_TRUE(p.a.Din().empty());
        }
        EXPECT_EQ(t.expectDirect ? 1u : 0u, Stat(*p.connecting, L::ROUTE_TYPE_DIN, STAT_ATTEMPTS) > 0 ? 1u : 0u);
    }
}

TEST(RouteManager, PacketsTakeTheBestLinkAndWorseLinksGo)
{
    struct Case {
        const char* name;
        bool acceptOnly;
        bool relayedKept;
    } cases[] = {
        {"connecting manager drops the relayed link", false, false},
        {"accept-only manager keeps both", true, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::faults::ManualClock clock;
        StrayWaitsEnd strays(clock);
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 13; // the test makes every link
        Peers p(settings, t.acceptOnly);
        LinkEnds relayed;
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_PRX, &relayed));
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket(1, 1, kDeviceB, kInstanceB), 600 * kSecond));
        ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == 1; }));
        clock.Advance(10 * kSecond); // the next cycle of the connection thread
        if (t.relayedKept) {
            Quiet();
            EXPECT_TRUE(SocketOpen(relayed.connectingPort));
        } else {
            EXPECT_TRUE(WaitFor([&] { return !SocketOpen(relayed.connectingPort); }));
        }
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket(1, 2), 600 * kSecond));
        ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == 2; }));
        if (!t.acceptOnly) {
            EXPECT_GT(Stat(*p.connecting, L::ROUTE_TYPE_DIN, STAT_BYTES), 0u);
            EXPECT_EQ(0u, Stat(*p.connecting, L::ROUTE_TYPE_PRX, STAT_BYTES));
        }
    }
}

TEST(RouteManager, SecondSocketOfARouteTypeReplacesTheFirst)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 13;
    Peers p(settings);
    LinkEnds first;
    ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN, &first));
    LinkEnds second;
    ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN, &second));
    // Both ends replaced their old link, which was stopped and destroyed.
    EXPECT_TRUE(WaitFor([&] { return !SocketOpen(first.connectingPort) && !SocketOpen(first.acceptingPort); }));
    EXPECT_TRUE(SocketOpen(second.connectingPort));
    ASSERT_EQ(0, p.connecting->Enqueue(MakePacket(1, 1), 600 * kSecond));
    EXPECT_TRUE(WaitFor([&] { return p.atB.Count() == 1; }));
}

std::atomic<int> g_relayHookCalls{0};

void CountRelayHook()
{
    g_relayHookCalls++;
}

// The server side's port check runs once per relayed route that came in,
// not for routes this side dialled nor for direct ones.
TEST(RouteManager, IncomingRelayedRouteCallsTheServerSideHook)
{
    g_relayHookCalls = 0;
    Ts2::Network::SetIncomingRelayHook(&CountRelayHook);
    {
        Peers p;
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
        EXPECT_EQ(0, g_relayHookCalls.load());
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_PRX));
        EXPECT_EQ(1, g_relayHookCalls.load());
    }
    Ts2::Network::SetIncomingRelayHook(nullptr);
}

// What the route-up observer saw, and whether the reporting manager's lock
// was free meanwhile (another thread could take it).
struct RouteUps {
    std::mutex lock;
    std::vector<std::pair<uint64_t, int>> seen;
    std::map<uint64_t, RouteManager*> managers; // by the peer each one reaches
    bool locksFree = true;
};
RouteUps* g_routeUps = nullptr;

void RecordRouteUp(uint64_t deviceId, int routeType)
{
    RouteManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_routeUps->lock);
        g_routeUps->seen.emplace_back(deviceId, routeType);
        manager = g_routeUps->managers[deviceId];
    }
    // Under the manager's lock this thread would wait for ever.
    std::thread other([&] { manager->snapshotStatistics(false); });
    other.join();
}

// Every link that comes up, dialled or accepted, is reported once with the
// device it reaches and its route type, outside the manager's locks; a
// socket refused after Stop is not.
TEST(RouteManager, EveryLinkThatComesUpIsReportedToTheObserver)
{
    RouteUps ups;
    g_routeUps = &ups;
    Ts2::Network::SetRouteUpObserver(&RecordRouteUp);
    {
        Peers p;
        ups.managers = {{kDeviceB, p.connecting.get()}, {kDeviceA, p.accepting.get()}};
        for (int routeType : {L::ROUTE_TYPE_DIN, L::ROUTE_TYPE_PRX}) {
            ASSERT_EQ(0, Link(*p.connecting, *p.accepting, routeType));
        }
        auto taken = [&] {
            std::lock_guard<std::mutex> guard(ups.lock);
            std::multiset<std::pair<uint64_t, int>> seen(ups.seen.begin(), ups.seen.end());
            ups.seen.clear();
            return seen;
        };
        const std::multiset<std::pair<uint64_t, int>> want = {{kDeviceA, L::ROUTE_TYPE_DIN},
                                                              {kDeviceB, L::ROUTE_TYPE_DIN},
                                                              {kDeviceA, L::ROUTE_TYPE_PRX},
                                                              {kDeviceB, L::ROUTE_TYPE_PRX}};
        EXPECT_EQ(want, taken());
        p.connecting->Stop();
        TcpPair pair;
        EXPECT_NE(0, p.connecting->AddConnectedSocket(pair.a, L::ROUTE_TYPE_DIN, new std::string(kSessionKey), 0));
        close(pair.b);
        EXPECT_TRUE(taken().empty());
    }
    Ts2::Network::SetRouteUpObserver(nullptr);
    g_routeUps = nullptr;
}

TEST(RouteManager, LoneRelayedLinkIsHeldBack)
{
    struct Case {
        const char* name;
        bool directComes;
    } cases[] = {
        {"held until the link is 5 s old", false},
        {"a direct link ends the hold", true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::faults::ManualClock clock;
        StrayWaitsEnd strays(clock);
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 13;
        settings.usePrxDelaySec = 5;
        Peers p(settings);
        const VPLTime__t linked = clock.Monotonic();
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_PRX));
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket(1, 1), 600 * kSecond));
        Quiet();
        EXPECT_EQ(0u, p.atB.Count());
        if (t.directComes) {
            ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
            EXPECT_TRUE(WaitFor([&] { return p.atB.Count() == 1; }));
            EXPECT_LT(clock.Monotonic() - linked, 5 * kSecond);
        } else {
            ASSERT_TRUE(StepUntil(
                clock, [&] { return p.atB.Count() == 1; }, 8));
            EXPECT_GE(clock.Monotonic() - linked, 5 * kSecond);
        }
    }
}

TEST(RouteManager, QueuedPackets)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 13; // never a route
    DestroyedCount() = 0;
    {
        Peers p(settings);
        // A packet whose deadline passes without a route is dropped.
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedAck>(1, 1), 1 * kSecond));
        ASSERT_TRUE(StepUntil(
            clock, [] { return DestroyedCount() == 1; }, 12));

        // Only the DATA packets of the cancelled tunnel go.
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedData>(1, 10), 600 * kSecond));
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedData>(2, 11), 600 * kSecond));
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedAck>(1, 12), 600 * kSecond));
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedSyn>(1, 13), 600 * kSecond));
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedData>(1, 14), 600 * kSecond));
        EXPECT_EQ(0, p.connecting->CancelDataPackets(1));
        EXPECT_EQ(3, DestroyedCount());
    }
    // The three left were destroyed with the manager.
    EXPECT_EQ(6, DestroyedCount());
}

TEST(RouteManager, CancelWaitsForTheSendInProgress)
{
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 13;
    DestroyedCount() = 0;
    GatedData::Reset();
    Peers p(settings);
    ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
    // Nothing is queued before it, so its own thread sends it.
    std::thread gated([&] { EXPECT_EQ(0, p.connecting->Enqueue(MakePacket<GatedData>(1, 1), 600 * kSecond)); });
    ASSERT_TRUE(GatedData::WaitEntered());
    ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedData>(1, 2), 600 * kSecond));
    ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedData>(2, 3), 600 * kSecond));
    std::atomic<bool> cancelled{false};
    std::thread cancel([&] {
        p.connecting->CancelDataPackets(1);
        cancelled = true;
    });
    Quiet();
    EXPECT_FALSE(cancelled.load());
    GatedData::Open();
    cancel.join();
    gated.join();
    // The packet in flight went out; of the queued ones only tunnel 2's.
    ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == 2; }));
    Quiet();
    ASSERT_EQ(2u, p.atB.Count());
    EXPECT_EQ(1u, p.atB.Packets()[0].second);
    EXPECT_EQ(3u, p.atB.Packets()[1].second);
}

// A packet that notes the thread that sealed it for the wire.
template <class P>
struct SealedOn : P {
    static std::mutex mutex;
    static std::vector<std::thread::id> threads;
    int serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                  uint8_t* buf, size_t bufSize) const override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        return P::serialize(signMode, encMode, signKey, encKey, buf, bufSize);
    }
};
template <class P>
std::mutex SealedOn<P>::mutex;
template <class P>
std::vector<std::thread::id> SealedOn<P>::threads;

TEST(RouteManager, PacketsGoOutOnTheEnqueuingThreadOnlyWhenNothingIsAheadOfThem)
{
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 13;
    GatedData::Reset();
    SealedOn<Ts2::PacketAck>::threads.clear();
    SealedOn<TrackedData>::threads.clear();
    Peers p(settings);
    ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
    const std::thread::id self = std::this_thread::get_id();
    auto sealers = [] {
        std::lock_guard<std::mutex> lock(SealedOn<Ts2::PacketAck>::mutex);
        return SealedOn<Ts2::PacketAck>::threads;
    };

    // A DATA packet still being sealed (by the thread that queued it, as
    // nothing was ahead of it): the ACK behind it is sealed meanwhile on its
    // own thread, and waits for its turn at the link: it never passes it.
    std::thread gated([&] { EXPECT_EQ(0, p.connecting->Enqueue(MakePacket<GatedData>(1, 1), 600 * kSecond)); });
    ASSERT_TRUE(GatedData::WaitEntered());
    ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<SealedOn<Ts2::PacketAck>>(1, 2), 600 * kSecond));
    ASSERT_EQ(1u, sealers().size());
    EXPECT_EQ(self, sealers()[0]);
    Quiet();
    EXPECT_EQ(0u, p.atB.Count());
    GatedData::Open();
    gated.join();
    ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == 2; }));
    ASSERT_EQ(1u, sealers().size());

    // Nothing queued: an ACK, and a DATA packet alike, is on its way when
    // Enqueue returns, sealed and written here.
    ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<SealedOn<Ts2::PacketAck>>(1, 3), 600 * kSecond));
    ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == 3; }));
    ASSERT_EQ(2u, sealers().size());
    EXPECT_EQ(self, sealers()[1]);
    ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<SealedOn<TrackedData>>(1, 4), 600 * kSecond));
    ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == 4; }));
    {
        std::lock_guard<std::mutex> lock(SealedOn<TrackedData>::mutex);
        ASSERT_EQ(1u, SealedOn<TrackedData>::threads.size());
        EXPECT_EQ(self, SealedOn<TrackedData>::threads[0]);
    }
    const auto got = p.atB.Packets();
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(i + 1, got[i].second);
    }
}

TEST(RouteManager, ALinkReplacedWhileAPacketIsSealedForItLivesUntilTheSenderLetsGo)
{
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 13;
    GatedData::Reset();
    Peers p(settings);
    LinkEnds first;
    ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN, &first));
    std::thread gated([&] { EXPECT_EQ(0, p.connecting->Enqueue(MakePacket<GatedData>(1, 1), 600 * kSecond)); });
    ASSERT_TRUE(GatedData::WaitEntered());
    // A second direct link replaces the one the packet is being sealed for:
    // the old one is stopped (replaced, or lost when the peer replaced its
    // end), but freed only once its sender has left it; the seal that goes
    // on below reads its keys (the address checker reports a link freed
    // under it).
    std::thread replace([&] { EXPECT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN)); });
    EXPECT_TRUE(WaitFor([&] { return !SocketOpen(first.connectingPort); }));
    Quiet();
    GatedData::Open();
    gated.join();
    replace.join();
    // The stopped link did not take it: it goes again on the new one.
    ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == 1; }));
    EXPECT_EQ(1u, p.atB.Packets()[0].second);
}

// Full-sized DATA packets whose bytes say which tunnel and which packet they
// are.
struct PatternData : Ts2::PacketData {
    static constexpr uint32_t kSize = 16 * 1024;
    PatternData() : PatternData(new uint8_t[kSize]) {}
    explicit PatternData(uint8_t* bytes) : Ts2::PacketData(std::unique_ptr<uint8_t[]>(bytes), kSize), bytes_(bytes) {}
    static uint8_t ByteOf(uint32_t vtId, uint64_t seq, size_t i) { return (uint8_t)(vtId * 31 + seq * 7 + i); }
    static PatternData* Make(uint32_t vtId, uint64_t seq)
    {
        auto* p = MakePacket<PatternData>(vtId, seq);
        for (size_t i = 0; i < kSize; i++) {
            p->bytes_[i] = ByteOf(vtId, seq, i);
        }
        return p;
    }
    uint8_t* const bytes_;
};

TEST(RouteManager, ManyTunnelsSendingAtOnceArriveWholeAndInOrderPerTunnel)
{
    // Eight writers at once, each its own tunnel: more than the socket takes
    // at a time, so some packets go at once and some after the queue.
    constexpr uint32_t kWriters = 8;
    constexpr uint64_t kPackets = 150;
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 13;
    Peers p(settings);
    ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
    std::vector<std::thread> writers;
    for (uint32_t t = 1; t <= kWriters; t++) {
        writers.emplace_back([&, t] {
            for (uint64_t i = 0; i < kPackets; i++) {
                EXPECT_EQ(0, p.connecting->Enqueue(PatternData::Make(t, i), 600 * kSecond));
            }
        });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == kWriters * kPackets; }));
    std::map<uint32_t, uint64_t> next;
    std::lock_guard<std::mutex> lock(p.atB.mutex);
    for (const Received::Data& d : p.atB.data) {
        ASSERT_GE(d.vtId, 1u);
        ASSERT_LE(d.vtId, kWriters);
        ASSERT_EQ(next[d.vtId], d.seq) << "tunnel " << d.vtId;
        next[d.vtId]++;
        ASSERT_EQ(PatternData::kSize, d.bytes.size());
        for (size_t i = 0; i < d.bytes.size(); i++) {
            ASSERT_EQ(PatternData::ByteOf(d.vtId, d.seq, i), d.bytes[i]) << "tunnel " << d.vtId << " packet " << d.seq;
        }
    }
    for (uint32_t t = 1; t <= kWriters; t++) {
        EXPECT_EQ(kPackets, next[t]);
    }
}

// One tunnel's packets, each followed by the next, are sealed by the
// manager's workers beside one another (the first held in its seal while
// the rest go on), and still written in the order they came, byte for byte;
// the last one, followed by nothing, is sealed by its own sender. A worker
// the system refuses leaves the sealing to the sender, which still returns.
TEST(RouteManager, FollowedPacketsSealedSideBySideArriveWholeAndInOrder)
{
    constexpr uint64_t kPackets = 400;
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no sealing worker can be made" : "sealing workers");
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 13;
        GatedData::Reset();
        SealedOn<TrackedData>::threads.clear();
        Peers p(settings);
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
        const bool workers = !refused && Ts2::Link::EndPoint_SideWorkers(3) > 0;
        std::unique_ptr<zaz::faults::Faults> faults;
        if (refused) {
            faults = std::make_unique<zaz::faults::Faults>();
            faults->FailNth("pthread_create", 1, EAGAIN, 1000);
        }
        const std::thread::id self = std::this_thread::get_id();
        std::thread gated;
        if (workers) {
            // Back before its seal, which a worker holds.
            ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<GatedData>(1, 0), 600 * kSecond, true));
            ASSERT_TRUE(GatedData::WaitEntered());
        } else {
            // The sender seals it itself: held, it holds its sender.
            gated = std::thread(
                [&] { EXPECT_EQ(0, p.connecting->Enqueue(MakePacket<GatedData>(1, 0), 600 * kSecond, true)); });
            ASSERT_TRUE(GatedData::WaitEntered());
        }
        for (uint64_t i = 1; i < kPackets; i++) {
            ASSERT_EQ(0, p.connecting->Enqueue(PatternData::Make(1, i), 600 * kSecond, true));
        }
        ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<SealedOn<TrackedData>>(1, kPackets), 600 * kSecond));
        Quiet();
        // Nothing passes the packet held in its seal.
        EXPECT_EQ(0u, p.atB.Count());
        GatedData::Open();
        if (gated.joinable()) {
            gated.join();
        }
        ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == kPackets + 1; }));
        faults.reset();
        {
            std::lock_guard<std::mutex> lock(p.atB.mutex);
            ASSERT_EQ(kPackets + 1, p.atB.data.size());
            uint64_t seq = 0;
            for (const Received::Data& d : p.atB.data) {
                ASSERT_EQ(seq, d.seq);
                if (seq >= 1 && seq < kPackets) {
                    ASSERT_EQ(PatternData::kSize, d.bytes.size());
                    for (size_t i = 0; i < d.bytes.size(); i++) {
                        ASSERT_EQ(PatternData::ByteOf(1, seq, i), d.bytes[i]) << "packet " << seq;
                    }
                }
                seq++;
            }
        }
        // (Sealed again by the packet thread when the socket was full.)
        std::lock_guard<std::mutex> lock(SealedOn<TrackedData>::mutex);
        ASSERT_LE(1u, SealedOn<TrackedData>::threads.size());
        EXPECT_EQ(self, SealedOn<TrackedData>::threads[0]);
    }
}

TEST(RouteManager, TurnsReadyTogetherGoOutInOneSendWholeAndInOrder)
{
    // The first packet held in its seal on a thread of its own; the ones
    // queued behind it, sealed at once, wait for its turn and then go in
    // runs, each run one send.
    constexpr uint64_t kBehind = 31;
    struct Case {
        const char* name;
        bool socketTakesNoneAtFirst; // the run's send finds the socket full
    } cases[] = {
        {"the socket takes each run", false},
        {"the socket takes nothing of the first run: the link keeps it", true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 13;
        GatedData::Reset();
        Peers p(settings);
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
        std::thread gated([&] { EXPECT_EQ(0, p.connecting->Enqueue(MakePacket<GatedData>(1, 0), 600 * kSecond)); });
        ASSERT_TRUE(GatedData::WaitEntered());
        for (uint64_t i = 1; i <= kBehind; i++) {
            ASSERT_EQ(0, p.connecting->Enqueue(PatternData::Make(1, i), 600 * kSecond));
        }
        Quiet();
        EXPECT_EQ(0u, p.atB.Count());
        zaz::faults::Faults faults;
        if (t.socketTakesNoneAtFirst) {
            faults.FailNth("send", 1, EAGAIN);
        }
        GatedData::Open();
        gated.join();
        ASSERT_TRUE(WaitFor([&] { return p.atB.Count() == kBehind + 1; }));
        // One send a run of at most 16 (one more for the refused send);
        // a send a packet would be 32.
        EXPECT_LE(faults.Calls("send"), t.socketTakesNoneAtFirst ? 4 : 3);
        std::lock_guard<std::mutex> lock(p.atB.mutex);
        ASSERT_EQ(kBehind + 1, p.atB.data.size());
        for (uint64_t seq = 0; seq <= kBehind; seq++) {
            const Received::Data& d = p.atB.data[seq];
            ASSERT_EQ(seq, d.seq);
            if (seq >= 1) {
                ASSERT_EQ(PatternData::kSize, d.bytes.size());
                for (size_t i = 0; i < d.bytes.size(); i++) {
                    ASSERT_EQ(PatternData::ByteOf(1, seq, i), d.bytes[i]) << "packet " << seq;
                }
            }
        }
    }
}

// While a receiving thread hands over several frames, what it sends (the
// ACKs of a burst of DATA) waits for the end of that pass and goes in one
// send, in order. A sender outside the pass that writes meanwhile takes them
// along in front of its own; the pass's thread cancelling a tunnel's DATA
// (as the handling of a FIN does) writes them rather than wait for itself.
TEST(RouteManager, PacketsSentDuringAHandOverPassGoTogetherAtItsEnd)
{
    constexpr uint64_t kAcks = 6;
    enum Meanwhile { kNothing, kAnotherSender, kCancelOnThePassThread };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
    } cases[] = {
        {"the pass ends", kNothing},
        {"another thread sends during the pass", kAnotherSender},
        {"the pass's thread cancels a tunnel's DATA", kCancelOnThePassThread},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 13;
        Peers p(settings);
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN));
        const int destroyedBefore = DestroyedCount().load();
        zaz::faults::Faults faults;
        L::DeliveryPass_Begin();
        for (uint64_t seq = 1; seq <= kAcks; seq++) {
            ASSERT_EQ(0, p.connecting->Enqueue(MakePacket(1, seq), 600 * kSecond));
        }
        std::vector<uint64_t> expected;
        for (uint64_t seq = 1; seq <= kAcks; seq++) {
            expected.push_back(seq);
        }
        if (t.meanwhile == kAnotherSender) {
            std::thread other([&] { EXPECT_EQ(0, p.connecting->Enqueue(MakePacket(2, kAcks + 1), 600 * kSecond)); });
            other.join();
            expected.push_back(kAcks + 1);
            EXPECT_TRUE(WaitFor([&] { return p.atB.Count() == kAcks + 1; }));
        } else if (t.meanwhile == kCancelOnThePassThread) {
            ASSERT_EQ(0, p.connecting->Enqueue(MakePacket<TrackedData>(1, kAcks + 1), 600 * kSecond));
            EXPECT_EQ(0, p.connecting->CancelDataPackets(1));
            EXPECT_EQ(destroyedBefore + 1, DestroyedCount().load());
            EXPECT_TRUE(WaitFor([&] { return p.atB.Count() == kAcks; }));
        }
        L::DeliveryPass_End();
        ASSERT_TRUE(WaitFor([&] { return p.atB.Count() >= expected.size(); }));
        Quiet();
        std::vector<uint64_t> got;
        for (const auto& packet : p.atB.Packets()) {
            got.push_back(packet.second);
        }
        EXPECT_EQ(expected, got);
        // A send a packet would be six or seven.
        EXPECT_EQ(1, faults.Calls("send"));
    }
}

TEST(RouteManager, LostLinks)
{
    struct Case {
        const char* name;
        bool cut; // else the peer ends the link with its notice
    } cases[] = {
        {"cut: redialled at once", true},
        {"peer's notice: redialled only when needed", false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::faults::ManualClock clock;
        StrayWaitsEnd strays(clock);
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 12; // direct attempts only; no address known
        Peers p(settings);
        LinkEnds ends;
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_DIN, &ends));
        if (t.cut) {
            shutdown(ends.acceptingFd, SHUT_RDWR);
            EXPECT_TRUE(WaitFor([&] { return !p.a.Din().empty(); }));
        } else {
            p.accepting->Stop();
            Quiet();
            clock.Advance(10 * kSecond); // a full cycle of the connection thread
            Quiet();
            EXPECT_TRUE(p.a.Din().empty());
            ASSERT_EQ(0, p.connecting->Enqueue(MakePacket(1, 1), 600 * kSecond));
            EXPECT_TRUE(WaitFor([&] { return !p.a.Din().empty(); }));
        }
    }
}

TEST(RouteManager, NetworkConnectedReport)
{
    struct Case {
        const char* name;
        int testNetworkEnv;
        bool linkKept;
    } cases[] = {
        {"attempt at once, relayed link kept", 0, true},
        {"test network: every link purged first", 1, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::faults::ManualClock clock;
        StrayWaitsEnd strays(clock);
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 12;
        settings.testNetworkEnv = t.testNetworkEnv;
        Peers p(settings);
        LinkEnds ends;
        ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_PRX, &ends));
        Quiet();
        ASSERT_TRUE(p.a.Din().empty());
        p.a.ReportNetworkConnected();
        EXPECT_TRUE(WaitFor([&] { return !p.a.Din().empty(); }));
        if (t.linkKept) {
            Quiet();
            EXPECT_TRUE(SocketOpen(ends.connectingPort));
        } else {
            EXPECT_TRUE(WaitFor([&] { return !SocketOpen(ends.connectingPort); }));
        }
    }
}

TEST(RouteManager, UpgradeAttemptsBackOff)
{
    zaz::faults::ManualClock clock;
    StrayWaitsEnd strays(clock);
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 12;              // direct attempts only; no address known
    settings.prxIdleTimeoutSec = 1000000; // the relayed link outlives the test
    Peers p(settings);
    ASSERT_EQ(0, Link(*p.connecting, *p.accepting, L::ROUTE_TYPE_PRX));
    const VPLTime__t linked = clock.Monotonic();
    // The links answer each other's echoes while the clock jumps from one
    // deadline to the next, but only while the connecting manager's
    // connection thread is in its timed wait on the clock and the direct
    // helper of each attempt it began (it reads the relayed delay just
    // after) has asked for the address: a jump while that thread is
    // between its reading of the time and its wait would stretch the wait,
    // and one before the helper asks would date the attempt late.
    clock.AutoAdvance(20000, [&] {
        const std::thread::id conn = p.connecting->ConnCycleWaitThreadForTest();
        return conn != std::thread::id() && clock.Waiting(conn) && p.a.Din().size() == p.a.DelayRead().size();
    });
    ASSERT_TRUE(WaitFor([&] { return p.a.Din().size() >= 4; }, 120));
    clock.AutoAdvance(VPLTIME_INVALID);
    const std::vector<VPLTime__t> din = p.a.Din();
    // Each attempt waits for its own turn exactly: the first a minute after
    // the start, each next one twice as long after the one before.
    const VPLTime__t expected[] = {60, 120, 240, 480};
    VPLTime__t last = linked;
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i] * kSecond, din[i] - last);
        last = din[i];
    }
}

TEST(RouteManager, LifecycleRefusals)
{
    Ts2::TestLocalInfo a(kUser, kDeviceA, kInstanceA);
    Received r;
    RouteManager m(kUser, kDeviceB, kInstanceB, &Received::Handler, &r, &a, false);
    std::unique_ptr<Ts2::Packet> packet(MakePacket(1, 1));
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, m.Enqueue(packet.get(), kSecond)); // not started
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, m.WaitStopped());                  // not stopped
    ASSERT_EQ(0, m.Start());
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, m.Start());
    EXPECT_EQ(0, m.Stop());
    EXPECT_EQ(0, m.Stop());
    // A socket that arrives after Stop is closed, never made a link.
    TcpPair pair;
    EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE,
              m.AddConnectedSocket(pair.a, L::ROUTE_TYPE_DIN, new std::string(kSessionKey), 1));
    char byte;
    EXPECT_EQ(0, recv(pair.b, &byte, 1, 0)); // its peer sees the close
    close(pair.b);
    EXPECT_EQ(0, m.WaitStopped());
}

} // namespace
} // namespace route_manager_test
