#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryPass.h"
#include "EndPoint.h"
#include "InterruptibleSocket.h"
#include "LinkProtocol.h"
#include "SeenNegotiations.h"
#include "TestLocalInfo.h"
#include "ccd_error.h"
#include "esc_aes.h"
#include "link_test_util.h"
#include "manual_clock.h"
#include "test_support.h"
#include "vpl_error.h"
#include "vpl_syscall.h"

namespace {

using link_test::Connection;
namespace L = Ts2::Link;

const VPLTime__t kSec = 1000000;
const std::string kSessionKey = "0123456789ABCDEF-login-key";

// What one end point delivered: its packets and its exit. Outlives the end
// points that write to it.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::unique_ptr<Ts2::Packet>> packets;
    bool exited = false;
    // Runs on the delivering thread before a packet is kept (null: none).
    std::function<void(const Ts2::Packet&)> onArrival;

    static void OnPacket(Ts2::Packet* p, void* ctx)
    {
        Inbox* self = static_cast<Inbox*>(ctx);
        if (self->onArrival) {
            self->onArrival(*p);
        }
        std::lock_guard<std::mutex> lock(self->m);
        self->packets.emplace_back(p);
        self->cv.notify_all();
    }
    static void OnExit(L::EndPoint*, void* ctx)
    {
        Inbox* self = static_cast<Inbox*>(ctx);
        std::lock_guard<std::mutex> lock(self->m);
        self->exited = true;
        self->cv.notify_all();
    }
    bool WaitPackets(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return packets.size() >= n; });
    }
    bool WaitExit()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return exited; });
    }
    std::vector<uint64_t> Seqs()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<uint64_t> out;
        for (const auto& p : packets) {
            out.push_back(p->seqNum);
        }
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return packets.size();
    }
};

struct Side {
    const uint64_t device;
    // The device at the link's other end (instance 1, as ours).
    const uint64_t peer;
    Ts2::TestLocalInfo info;
    Inbox inbox;
    std::unique_ptr<L::EndPoint> end;

    explicit Side(uint64_t device, uint64_t peer = 0)
        : device(device), peer(peer != 0 ? peer : device ^ 0x30), info(1, device, 1)
    {
    }
    ~Side() { Finish(); }
    void Make(int fd, bool incoming, const std::string& key, int route)
    {
        end = std::make_unique<L::EndPoint>(fd, 1, peer, 1, new std::string(key), incoming, &Inbox::OnPacket, &inbox,
                                            &Inbox::OnExit, &inbox, route, &info);
    }
    // A packet as this side's tunnels address it to the peer.
    template <typename P>
    P& Stamp(P& packet) const
    {
        packet.srcDeviceId = device;
        packet.srcInstanceId = 1;
        packet.dstDeviceId = peer;
        packet.dstInstanceId = 1;
        return packet;
    }
    void Finish()
    {
        if (end) {
            end->Stop();
            EXPECT_EQ(0, end->WaitStopped());
            end.reset();
        }
    }
};

// Start on both ends at once, as the two devices do.
void StartBoth(Side& a, Side& b, int& ra, int& rb)
{
    std::thread t([&] { ra = a.end->Start(); });
    rb = b.end->Start();
    t.join();
}

// a connects and b accepts over the connection; both must negotiate.
void StartPair(Connection& c, Side& a, Side& b, const std::string& keyOfB = kSessionKey)
{
    a.Make(c.ours, false, kSessionKey, L::ROUTE_TYPE_PRX);
    b.Make(c.peer, true, keyOfB, L::ROUTE_TYPE_PRX);
    c.peer = -1; // b owns it
    int ra = 1;
    int rb = 1;
    StartBoth(a, b, ra, rb);
    ASSERT_EQ(0, ra);
    ASSERT_EQ(0, rb);
}

std::unique_ptr<Ts2::PacketData> Data(const std::string& text, uint64_t seq)
{
    auto p = std::make_unique<Ts2::PacketData>((const uint8_t*)text.data(), (uint32_t)text.size());
    p->seqNum = seq;
    return p;
}

// The far end played by the test with the link's own framing: it offers the
// modes it is told to and chooses keys like a connecting device does.
struct ScriptedPeer {
    int fd;
    InterruptibleSocket_SigByCmdSocket sock;
    std::string sessionKey;
    std::string signKey;
    std::string encKey;
    zaz::faults::ManualClock* clock = nullptr;
    std::atomic<bool> busy{false};

    ScriptedPeer(int fd, const std::string& key) : fd(fd), sock(fd), sessionKey(key) {}

    // The IV of the next body: a new one each time, as a device draws it,
    // unless a case sets it to say a request again.
    uint32_t ivNumber = NextIv();
    static uint32_t NextIv()
    {
        static std::atomic<uint32_t> next{1};
        return next++;
    }

    void Body(uint8_t sign, uint8_t enc, bool withKeys, uint8_t* body)
    {
        memset(body, 0, L::NEGOTIATE_SESSION_BODY_SIZE);
        body[0] = sign;
        body[1] = enc;
        body[2] = 64;
        for (int i = 0; i < 16; i++) {
            body[4 + i] = (uint8_t)(0xA0 + i);
        }
        memcpy(body + 4, &ivNumber, sizeof(ivNumber));
        ivNumber = NextIv();
        uint8_t material[64];
        for (int i = 0; i < 64; i++) {
            material[i] = (uint8_t)(i * 7 + 3);
        }
        if (withKeys) {
            signKey.assign((const char*)material, 20);
            encKey.assign((const char*)material + 20, 16);
        }
        aes_SwEncrypt((const uint8_t*)sessionKey.data(), body + 4, material, 64, body + 20);
    }
    int Request(uint8_t sign, uint8_t enc)
    {
        uint8_t body[L::NEGOTIATE_SESSION_BODY_SIZE];
        Body(sign, enc, true, body);
        return L::SendLcpNegotiateSessionRequest(sock, 0, body, VPLTIME_INVALID);
    }
    // Answers the connecting end's request; keys come from its key block.
    int Answer(uint8_t sign, uint8_t enc)
    {
        Frame f = Next();
        if (f.rv != 0 || f.code != L::LCP_CODE_NEGOTIATE_SESSION_REQUEST || f.data.size() != 84) {
            return -1;
        }
        uint8_t plain[64];
        aes_SwDecrypt((const uint8_t*)sessionKey.data(), (const uint8_t*)f.data.data() + 4,
                      (const uint8_t*)f.data.data() + 20, 64, plain);
        signKey.assign((const char*)plain, 20);
        encKey.assign((const char*)plain + 20, 16);
        uint8_t body[L::NEGOTIATE_SESSION_BODY_SIZE];
        Body(sign, enc, false, body);
        return L::SendLcpNegotiateSessionResponse(sock, 0, body, VPLTIME_INVALID);
    }

    struct Frame {
        int rv = 0;
        uint16_t protocol = 0;
        uint8_t code = 0;
        std::string data;
        VPLTime__t at = 0; // the clock when it arrived
    };
    // The next control frame (tunnel packets are not expected here); rv
    // -14603 once the end point closed the connection.
    Frame Next()
    {
        Frame f;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 60000);
        busy = true;
        if (clock != nullptr) {
            f.at = clock->Monotonic();
        }
        f.rv = L::RecvProtocol(sock, f.protocol, VPLTIME_INVALID);
        if (f.rv == 0) {
            uint8_t id = 0;
            f.rv =
                f.protocol == L::LINK_PROTOCOL_LCP ? L::RecvLcpPacket(sock, f.code, id, f.data, VPLTIME_INVALID) : -1;
        }
        busy = false;
        return f;
    }
    // For the clock: nothing left for the peer to read or do.
    bool Settled()
    {
        pollfd p{fd, POLLIN, 0};
        return !busy && ::poll(&p, 1, 0) == 0;
    }
};

TEST(LinkEndPoint, TwoEndsAgreeOnFullProtectionAndExchangePackets)
{
    Connection c;
    Side a(10, 20);
    Side b(20, 10);
    ASSERT_NO_FATAL_FAILURE(StartPair(c, a, b));
    EXPECT_EQ(2, a.end->GetSignMode());
    EXPECT_EQ(1, a.end->GetEncMode());
    EXPECT_EQ(2, b.end->GetSignMode());
    EXPECT_EQ(1, b.end->GetEncMode());
    EXPECT_TRUE(a.end->IsUsable());

    // The keys match: each side's packets pass the other's check.
    const std::string hello(5000, 'h');
    ASSERT_EQ(0, a.end->Send(a.Stamp(*Data(hello, 1))));
    ASSERT_EQ(0, b.end->Send(b.Stamp(*Data("world", 2))));
    ASSERT_TRUE(b.inbox.WaitPackets(1));
    ASSERT_TRUE(a.inbox.WaitPackets(1));
    const auto& gotB = static_cast<const Ts2::PacketData&>(*b.inbox.packets[0]);
    EXPECT_EQ(hello, std::string((const char*)gotB.Data(), gotB.DataSize()));
    const auto& gotA = static_cast<const Ts2::PacketData&>(*a.inbox.packets[0]);
    EXPECT_EQ("world", std::string((const char*)gotA.Data(), gotA.DataSize()));

    // One side stops: the other learns it from the notice and has ended
    // normally, without answering with a notice of its own.
    a.Finish();
    ASSERT_TRUE(b.inbox.WaitExit());
    EXPECT_TRUE(b.end->ClosedNormally());
    EXPECT_FALSE(b.end->IsUsable());
}

// A thread that waits for a packet reads the link itself while the link's
// own thread sits idle: the packets it reads reach the owner on that
// thread, in order, and its read ends on its packet, at its deadline, when
// WakeReader is called or at Stop. After each the link's own thread reads
// again (the socket is back where it waits).
TEST(LinkEndPoint, AWaiterReadsTheIdleLinkItselfUntilItsWaitEnds)
{
    enum End { kItsPacket, kDeadline, kWoken, kStopped };
    struct Case {
        const char* name;
        End end;
    } cases[] = {{"its packet", kItsPacket}, {"its deadline", kDeadline}, {"woken", kWoken}, {"stop", kStopped}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn;
        Side a(10, 20);
        Side b(20, 10);
        ASSERT_NO_FATAL_FAILURE(StartPair(conn, a, b));
        std::mutex m;
        std::vector<std::pair<uint64_t, std::thread::id>> arrivals;
        a.inbox.onArrival = [&](const Ts2::Packet& p) {
            std::lock_guard<std::mutex> lock(m);
            arrivals.emplace_back(p.seqNum, std::this_thread::get_id());
        };
        struct Wait {
            Side* side;
            uint64_t seq;
            std::atomic<bool> attached{false};
            std::atomic<int> attaches{0};
        } wait{&a, c.end == kItsPacket ? 7u : 0u};
        auto met = [](void* ctx) {
            Wait* w = static_cast<Wait*>(ctx);
            if (w->seq == 0) {
                return false;
            }
            std::vector<uint64_t> seqs = w->side->inbox.Seqs();
            return std::find(seqs.begin(), seqs.end(), w->seq) != seqs.end();
        };
        auto attach = [](void* ctx, void (*wake)(void*), void*) {
            Wait* w = static_cast<Wait*>(ctx);
            w->attached = wake != nullptr;
            w->attaches++;
        };
        auto metAtOnce = [](void*) { return true; };
        auto noAttach = [](void*, void (*)(void*), void*) {};
        // The link's thread goes idle on the socket soon after the start.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int idle = 0;
        while (idle == 0 && std::chrono::steady_clock::now() < giveUp) {
            ASSERT_EQ(0, a.end->BeginWaitingRead());
            idle = a.end->ReadWhileWaiting(metAtOnce, noAttach, nullptr, VPLTime_GetMonotonicTime() + 60 * kSec);
            a.end->EndWaitingRead();
            std::this_thread::yield();
        }
        ASSERT_EQ(1, idle) << "the link's thread never sat idle";

        const VPLTime__t began = VPLTime_GetMonotonicTime();
        const VPLTime__t deadline = began + (c.end == kDeadline ? kSec / 20 : 60 * kSec);
        std::thread other([&] {
            while (!wait.attached && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            if (c.end == kItsPacket) {
                EXPECT_EQ(0, b.end->Send(b.Stamp(*Data("six", 6))));
                EXPECT_EQ(0, b.end->Send(b.Stamp(*Data("seven", 7))));
            } else if (c.end == kWoken) {
                a.end->WakeReader();
            } else if (c.end == kStopped) {
                a.end->Stop();
            }
        });
        ASSERT_EQ(0, a.end->BeginWaitingRead());
        EXPECT_EQ(1, a.end->ReadWhileWaiting(met, attach, &wait, deadline));
        a.end->EndWaitingRead();
        const VPLTime__t spent = VPLTime_GetMonotonicTime() - began;
        other.join();
        EXPECT_FALSE(wait.attached) << "still attached after the read";
        EXPECT_EQ(2, wait.attaches.load());
        EXPECT_LT(spent, 30 * kSec) << "the read outlasted what ended it";
        if (c.end == kDeadline) {
            EXPECT_GE(spent, kSec / 20);
        }
        if (c.end == kItsPacket) {
            std::lock_guard<std::mutex> lock(m);
            ASSERT_EQ(2u, arrivals.size());
            EXPECT_EQ(6u, arrivals[0].first);
            EXPECT_EQ(7u, arrivals[1].first);
            EXPECT_EQ(std::this_thread::get_id(), arrivals[0].second) << "not read by the waiter";
            EXPECT_EQ(std::this_thread::get_id(), arrivals[1].second) << "not read by the waiter";
        }
        if (c.end == kStopped) {
            EXPECT_EQ(0, a.end->WaitStopped());
            a.end.reset();
            continue;
        }
        // The link's own thread reads what comes next.
        const size_t before = a.inbox.Count();
        ASSERT_EQ(0, b.end->Send(b.Stamp(*Data("next", 8))));
        ASSERT_TRUE(a.inbox.WaitPackets(before + 1));
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(8u, arrivals.back().first);
        EXPECT_NE(std::this_thread::get_id(), arrivals.back().second);
        EXPECT_TRUE(a.end->IsUsable());
    }
}

TEST(LinkEndPoint, WeakOffersAreRefused)
{
    const struct Case {
        const char* what;
        bool weConnect;
        uint8_t peerSign;
        uint8_t peerEnc;
        int route;
        int allowHeaderOnly;
        int expected;
    } cases[] = {
        {"no protection offered to an accepting end", false, 0, 0, L::ROUTE_TYPE_PRX, 1, CCD_ERROR_TS_AUTH},
        {"no protection answered to a connecting end", true, 0, 0, L::ROUTE_TYPE_DEX, 1, CCD_ERROR_TS_AUTH},
        {"header only through the proxy", false, 1, 0, L::ROUTE_TYPE_PRX, 1, CCD_ERROR_TS_AUTH},
        {"header only on the local network", false, 1, 0, L::ROUTE_TYPE_DIN, 1, 0},
        {"header only on the local network, answered", true, 1, 0, L::ROUTE_TYPE_DIN, 1, 0},
        {"header only on the local network, not allowed", false, 1, 0, L::ROUTE_TYPE_DIN, 0, CCD_ERROR_TS_AUTH},
        {"signed body without encryption", false, 2, 0, L::ROUTE_TYPE_DIN, 1, CCD_ERROR_TS_AUTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        Side ours(10);
        Ts2::TestLocalInfo::Settings s;
        s.allowDinHeaderOnly = c.allowHeaderOnly;
        ours.info.SetSettings(s);
        ours.Make(conn.ours, !c.weConnect, kSessionKey, c.route);
        ScriptedPeer peer(conn.peer, kSessionKey);
        conn.peer = -1;
        int rv = 1;
        std::thread starter([&] { rv = ours.end->Start(); });
        const int peerRv = c.weConnect ? peer.Answer(c.peerSign, c.peerEnc) : peer.Request(c.peerSign, c.peerEnc);
        starter.join();
        EXPECT_EQ(0, peerRv);
        EXPECT_EQ(c.expected, rv);
        if (c.expected == 0) {
            EXPECT_EQ(1, ours.end->GetSignMode());
            EXPECT_EQ(0, ours.end->GetEncMode());
            if (!c.weConnect) {
                EXPECT_EQ(L::LCP_CODE_NEGOTIATE_SESSION_RESPONSE, peer.Next().code);
            }
            // Header-signed packets of the peer are taken.
            Ts2::PacketAck ack;
            ack.seqNum = 9;
            ack.srcDeviceId = ours.peer;
            ack.srcInstanceId = 1;
            ack.dstDeviceId = ours.device;
            ASSERT_EQ(0, L::SendTsPacket(peer.sock, ack, VPLTIME_INVALID, 1, 0, peer.signKey, ""));
            ASSERT_TRUE(ours.inbox.WaitPackets(1));
            EXPECT_EQ(9u, ours.inbox.packets[0]->seqNum);
        } else {
            // Refused: the link ends without an answer or a notice.
            ASSERT_TRUE(ours.inbox.WaitExit());
            EXPECT_FALSE(ours.end->IsUsable());
            ScriptedPeer::Frame f = peer.Next();
            EXPECT_EQ(CCD_ERROR_TS_CLOSED, f.rv) << "code " << int(f.code);
        }
    }
}

TEST(LinkEndPoint, KeysUnderAnotherSessionKeyEndTheLink)
{
    Connection c;
    Side a(10, 20);
    Side b(20, 10);
    ASSERT_NO_FATAL_FAILURE(StartPair(c, a, b, "FEDCBA9876543210-another-key"));
    // The link may already have ended on the first packet of the start.
    const int sent = a.end->Send(*Data("secret", 1));
    ASSERT_TRUE(sent == 0 || sent == CCD_ERROR_TS_CLOSED) << sent;
    ASSERT_TRUE(b.inbox.WaitExit());
    EXPECT_EQ(0u, b.inbox.Count());
    EXPECT_FALSE(b.end->ClosedNormally());
    // The sender's side sees the connection end as a failure too.
    ASSERT_TRUE(a.inbox.WaitExit());
    EXPECT_FALSE(a.end->ClosedNormally());
}

// Our accepting end takes the link the scripted peer opens with a request
// of full protection: Start's result (the request's own failure first).
int AcceptScripted(Side& ours, ScriptedPeer& peer)
{
    int started = 1;
    std::thread starter([&] { started = ours.end->Start(); });
    const int sent = peer.Request(2, 1);
    starter.join();
    return sent != 0 ? sent : started;
}

// Every tunnel packet names its source and destination; one that is
// authenticated but names another device than the link's peer (or another
// instance of it), or another destination than this device, is dropped and
// counted: another device of the user that knows a tunnel's ids must not
// write into it over its own link.
TEST(LinkEndPoint, APacketNotBetweenTheLinksTwoDevicesIsDroppedAndCounted)
{
    const struct Row {
        const char* what;
        uint64_t src;
        uint32_t srcInstance;
        uint64_t dst;
        bool taken;
    } rows[] = {
        {"from the peer to this device", 20, 1, 10, true},
        {"from another device of the user", 999, 1, 10, false},
        {"from another instance of the peer", 20, 2, 10, false},
        {"to another device", 20, 1, 30, false},
    };
    Connection c;
    Side ours(10, 20);
    ours.Make(c.ours, true, kSessionKey, L::ROUTE_TYPE_PRX);
    ScriptedPeer peer(c.peer, kSessionKey);
    c.peer = -1;
    ASSERT_EQ(0, AcceptScripted(ours, peer));
    ASSERT_EQ(L::LCP_CODE_NEGOTIATE_SESSION_RESPONSE, peer.Next().code);

    std::vector<uint64_t> expected;
    uint64_t refused = 0;
    uint64_t seq = 0;
    const std::string payload = "bytes";
    for (const Row& row : rows) {
        auto p = Data(payload, ++seq);
        p->srcDeviceId = row.src;
        p->srcInstanceId = row.srcInstance;
        p->dstDeviceId = row.dst;
        p->dstInstanceId = 1;
        ASSERT_EQ(0, L::SendTsPacket(peer.sock, *p, VPLTIME_INVALID, 2, 1, peer.signKey, peer.encKey)) << row.what;
        if (row.taken) {
            expected.push_back(seq);
        } else {
            refused++;
        }
    }
    // The link goes on: a last packet of the peer's arrives after them.
    auto last = Data(payload, 100);
    last->srcDeviceId = 20;
    last->srcInstanceId = 1;
    last->dstDeviceId = 10;
    ASSERT_EQ(0, L::SendTsPacket(peer.sock, *last, VPLTIME_INVALID, 2, 1, peer.signKey, peer.encKey));
    expected.push_back(100);
    ASSERT_TRUE(ours.inbox.WaitPackets(expected.size()));
    EXPECT_EQ(expected, ours.inbox.Seqs());
    EXPECT_EQ(refused, ours.end->ForeignPacketsDropped());
    EXPECT_TRUE(ours.end->IsUsable());
}

// A request is taken once: the same IV and key block from the same peer
// again, on a new link or after a restart that kept the memory in its file,
// are refused; another peer's, or the peer's next request, are not.
TEST(LinkEndPoint, ANegotiationSaidAgainIsRefused)
{
    const uint32_t recorded = ScriptedPeer::NextIv();
    const struct Row {
        const char* what;
        uint64_t peer;
        uint32_t iv; // 0: a new one
        int expected;
    } rows[] = {
        {"the first time", 20, recorded, 0},
        {"said again on a new link", 20, recorded, CCD_ERROR_TS_AUTH},
        {"the same bytes from another device", 21, recorded, 0},
        {"the peer's next request", 20, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Connection c;
        Side ours(10, row.peer);
        ours.Make(c.ours, true, kSessionKey, L::ROUTE_TYPE_PRX);
        ScriptedPeer peer(c.peer, kSessionKey);
        c.peer = -1;
        if (row.iv != 0) {
            peer.ivNumber = row.iv;
        }
        EXPECT_EQ(row.expected, AcceptScripted(ours, peer));
    }
}

TEST(LinkSeenNegotiations, TheFileKeepsThemAcrossARestartAndTheOldestAreForgotten)
{
    zaz::test::TempDir dir;
    const std::string path = dir.file("seen");
    uint8_t iv[16] = {1};
    uint8_t keys[64] = {2};
    {
        L::SeenNegotiations before(4);
        ASSERT_EQ(0, before.KeepIn(path));
        EXPECT_TRUE(before.Remember(7, 20, iv, keys));
        EXPECT_FALSE(before.Remember(7, 20, iv, keys));
        EXPECT_TRUE(before.Remember(8, 20, iv, keys)); // another user's device
    }
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    L::SeenNegotiations after(4);
    ASSERT_EQ(0, after.KeepIn(path));
    EXPECT_FALSE(after.Remember(7, 20, iv, keys));
    EXPECT_FALSE(after.Remember(8, 20, iv, keys));
    // Bounded: four newer requests push the first out.
    for (uint8_t i = 1; i <= 4; i++) {
        uint8_t other[16] = {0, i};
        EXPECT_TRUE(after.Remember(7, 20, other, keys));
    }
    EXPECT_TRUE(after.Remember(7, 20, iv, keys));
}

TEST(LinkEndPoint, ShortSessionKeyIsRefused)
{
    Connection c;
    Side ours(10);
    ours.Make(c.ours, false, "8 bytes!", L::ROUTE_TYPE_PRX);
    EXPECT_EQ(CCD_ERROR_TS_AUTH, ours.end->Start());
    EXPECT_FALSE(ours.end->IsUsable());
}

// The clock tests: the clock moves only when both ends have nothing left to
// do, straight to the end point's next deadline.
struct ClockedLink {
    zaz::faults::ManualClock clock{zaz::faults::ManualClock::kDefaultWall, 100 * kSec};
    Connection conn;
    Side ours{10};
    std::unique_ptr<ScriptedPeer> peer;

    ClockedLink(bool weConnect, int dinIdleSec)
    {
        Ts2::TestLocalInfo::Settings s;
        s.dinIdleTimeoutSec = dinIdleSec;
        ours.info.SetSettings(s);
        ours.Make(conn.ours, !weConnect, kSessionKey, L::ROUTE_TYPE_DIN);
        peer = std::make_unique<ScriptedPeer>(conn.peer, kSessionKey);
        conn.peer = -1;
        peer->clock = &clock;
    }
    void Run()
    {
        clock.AutoAdvance(50000, [this] { return peer->Settled(); });
    }
    ~ClockedLink()
    {
        clock.AutoAdvance(VPLTIME_INVALID);
        ours.Finish();
    }
};

TEST(LinkEndPoint, SilenceBringsEchoesThenTheEnd)
{
    ClockedLink l(true, 300);
    int started = 1;
    std::thread starter([&] { started = l.ours.end->Start(); });
    EXPECT_EQ(0, l.peer->Answer(2, 1));
    starter.join();
    ASSERT_EQ(0, started);
    const VPLTime__t t0 = l.clock.Monotonic();
    l.Run();
    ScriptedPeer::Frame e1 = l.peer->Next();
    ScriptedPeer::Frame e2 = l.peer->Next();
    ScriptedPeer::Frame end = l.peer->Next();
    EXPECT_EQ(L::LCP_CODE_ECHO_REQUEST, e1.code);
    EXPECT_EQ(t0 + 10 * kSec, e1.at);
    EXPECT_EQ(L::LCP_CODE_ECHO_REQUEST, e2.code);
    EXPECT_EQ(t0 + 15 * kSec, e2.at);
    EXPECT_EQ(CCD_ERROR_TS_CLOSED, end.rv) << "failed links send no notice";
    EXPECT_EQ(t0 + 20 * kSec, end.at);
    ASSERT_TRUE(l.ours.inbox.WaitExit());
    EXPECT_FALSE(l.ours.end->ClosedNormally());
}

TEST(LinkEndPoint, QuietNewLinkInAnOldProcessStaysUp)
{
    // The process is 100 s old; the peer has said nothing yet.
    ClockedLink l(false, 300);
    int started = 1;
    std::thread starter([&] { started = l.ours.end->Start(); });
    l.Run();
    ScriptedPeer::Frame f = l.peer->Next();
    starter.join();
    EXPECT_EQ(0, f.rv);
    EXPECT_EQ(L::LCP_CODE_ECHO_REQUEST, f.code) << "an echo, not the end of the link";
    EXPECT_EQ(VPL_ERR_TIMEOUT, started) << "no negotiation within 10 s";
    EXPECT_TRUE(l.ours.end->IsUsable());
}

TEST(LinkEndPoint, AnsweredEchoesDoNotKeepAnIdleLink)
{
    ClockedLink l(true, 30);
    int started = 1;
    std::thread starter([&] { started = l.ours.end->Start(); });
    EXPECT_EQ(0, l.peer->Answer(2, 1));
    starter.join();
    ASSERT_EQ(0, started);
    const VPLTime__t t0 = l.clock.Monotonic();
    l.Run();
    std::vector<VPLTime__t> echoes;
    ScriptedPeer::Frame f;
    for (;;) {
        f = l.peer->Next();
        if (f.rv != 0 || f.code != L::LCP_CODE_ECHO_REQUEST) {
            break;
        }
        echoes.push_back(f.at - t0);
        l.peer->busy = true;
        ASSERT_EQ(0, L::SendLcpEchoResponse(l.peer->sock, 0, f.data, VPLTIME_INVALID));
        l.peer->busy = false;
    }
    EXPECT_EQ((std::vector<VPLTime__t>{10 * kSec, 20 * kSec, 30 * kSec}), echoes);
    EXPECT_EQ(L::LCP_CODE_NOTIFY_SHUTDOWN, f.code);
    EXPECT_EQ(t0 + 40 * kSec, f.at);
    ASSERT_TRUE(l.ours.inbox.WaitExit());
    EXPECT_TRUE(l.ours.end->ClosedNormally());
}

TEST(LinkEndPoint, StopAndSendAroundTheLifecycle)
{
    zaz::faults::ManualClock clock;
    {
        // Stop while Start waits: Start returns 0, a second Stop only warns.
        Connection c;
        Side ours(10);
        ours.Make(c.ours, true, kSessionKey, L::ROUTE_TYPE_PRX);
        int started = 1;
        std::thread starter([&] { started = ours.end->Start(); });
        // Start's wait and the service thread's receive.
        while (clock.Waits() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(0, ours.end->Stop());
        starter.join();
        EXPECT_EQ(0, started);
        EXPECT_EQ(0, ours.end->Stop());
        EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, ours.end->Send(*Data("late", 1)));
        EXPECT_EQ(0, ours.end->WaitStopped());
    }
    {
        // A sender stuck on a peer that reads nothing: Stop neither waits
        // for it nor lets the clock run; WaitStopped waits until it left.
        Connection c;
        Side ours(10);
        ours.Make(c.ours, false, kSessionKey, L::ROUTE_TYPE_PRX);
        ScriptedPeer peer(c.peer, kSessionKey);
        c.peer = -1;
        int started = 1;
        std::thread starter([&] { started = ours.end->Start(); });
        ASSERT_EQ(0, peer.Answer(2, 1));
        starter.join();
        ASSERT_EQ(0, started);
        auto sent = std::make_shared<std::atomic<int>>(0);
        auto last = std::make_shared<std::atomic<int>>(1);
        std::vector<uint8_t> chunk(16384, 0x42);
        L::EndPoint* end = ours.end.get();
        std::thread sender([end, sent, last, &chunk] {
            Ts2::PacketData p(chunk.data(), (uint32_t)chunk.size());
            int rv;
            while ((rv = end->Send(p)) == 0) {
                (*sent)++;
            }
            *last = rv;
        });
        // Blocked: the sender's write waits on the clock beside the receive,
        // and no more packets leave.
        int seen = -1;
        int steady = 0;
        while (steady < 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            steady = (clock.Waits() >= 2 && *sent > 0 && *sent == seen) ? steady + 1 : 0;
            seen = *sent;
        }
        const VPLTime__t before = clock.Monotonic();
        EXPECT_EQ(0, ours.end->Stop());
        EXPECT_EQ(before, clock.Monotonic());
        EXPECT_EQ(0, ours.end->WaitStopped());
        // The sender's Send ended with the stop: cut off inside Send, or (on
        // a slow machine, between two sends) turned away by it. Its result
        // is stored after Send returns, so read it once the thread is done.
        sender.join();
        EXPECT_TRUE(last->load() == CCD_ERROR_TS_CLOSED || last->load() == CCD_ERROR_TS_WRONG_STATE) << last->load();
    }
}

// A hold a test opens: the thread that reaches it waits there until the
// test lets it go, and the test can wait until it is there.
struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    bool open = false;
    bool left = false;
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        left = true;
    }
    bool WaitReached()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return reached; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    bool Left()
    {
        std::lock_guard<std::mutex> lock(m);
        return left;
    }
};

const int kTunnels = 8;
const size_t kFull = 16384;

// The bytes of packet seq: they say its number, so that a packet handed
// over with another's payload, or twice, shows.
std::string FullPayload(uint64_t seq)
{
    std::string s(kFull, '\0');
    for (size_t i = 0; i < s.size(); i++) {
        s[i] = (char)(seq * 131 + i * 7);
    }
    return s;
}

// The scripted peer's DATA packet seq, sealed as a frame: full-sized, on
// tunnel seq % 8, from the peer (20) to our device (10).
std::vector<uint8_t> PeerFrame(ScriptedPeer& peer, uint64_t seq)
{
    const std::string bytes = FullPayload(seq);
    Ts2::PacketData p((const uint8_t*)bytes.data(), (uint32_t)bytes.size());
    p.seqNum = seq;
    p.srcVtId = p.dstVtId = (uint32_t)(seq % kTunnels) + 1;
    p.srcDeviceId = 20;
    p.srcInstanceId = 1;
    p.dstDeviceId = 10;
    p.dstInstanceId = 1;
    std::unique_ptr<uint8_t[]> frame;
    size_t length = 0;
    EXPECT_EQ(0, L::SealTsFrame(p, 2, 1, peer.signKey, peer.encKey, frame, length));
    return std::vector<uint8_t>(frame.get(), frame.get() + length);
}

// Our accepting end, the scripted peer and a hold on the delivery of
// packet 1: the peer sends packet 1 alone, and while our end hands it over
// (and so reads nothing) the peer sends the rest, which pile up in the
// socket; once the hold opens our end reads them many at a time and checks
// them beside each other.
struct PiledLink {
    Connection c;
    Side ours{10, 20};
    std::unique_ptr<ScriptedPeer> peer;
    Hold first;
    // Runs for every packet after packet 1 on the delivering thread (null:
    // nothing); set before Start.
    std::function<void(const Ts2::Packet&)> after;
    std::atomic<size_t> taken{0};
    std::thread sender;
    // The thread that handed packet 1 over: the one reading the link.
    std::atomic<std::thread::id> reader{};

    void Start()
    {
        ours.inbox.onArrival = [this](const Ts2::Packet& p) {
            if (p.seqNum == 1) {
                reader = std::this_thread::get_id();
                first.Pass();
            } else if (after) {
                after(p);
            }
        };
        ours.Make(c.ours, true, kSessionKey, L::ROUTE_TYPE_PRX);
        peer = std::make_unique<ScriptedPeer>(c.peer, kSessionKey);
        c.peer = -1;
        ASSERT_EQ(0, AcceptScripted(ours, *peer));
        ASSERT_EQ(L::LCP_CODE_NEGOTIATE_SESSION_RESPONSE, peer->Next().code);
        const std::vector<uint8_t> one = PeerFrame(*peer, 1);
        ASSERT_EQ((int)one.size(), L::SendUntilDone(peer->sock, one.data(), one.size(), VPLTIME_INVALID));
        ASSERT_TRUE(first.WaitReached());
    }
    // Sends the frames after packet 1 from a thread of its own (the socket
    // may fill before our end reads again), opening the hold once a few
    // windows' worth were taken.
    void SendRest(std::vector<std::vector<uint8_t>> frames)
    {
        sender = std::thread([this, frames = std::move(frames)] {
            for (const std::vector<uint8_t>& f : frames) {
                if (L::SendUntilDone(peer->sock, f.data(), f.size(), VPLTIME_INVALID) != (int)f.size()) {
                    break;
                }
                taken++;
            }
            taken = SIZE_MAX;
        });
        const size_t enough = std::min<size_t>(12, frames.size());
        while (taken.load() < enough) {
            std::this_thread::yield();
        }
        first.Open();
    }
    ~PiledLink()
    {
        first.Open();
        if (sender.joinable()) {
            ours.Finish();
            sender.join();
        }
    }
};

// Frames checked beside each other reach the link's owner whole and in the
// order they arrived, each once, whichever thread checked them: eight
// tunnels' full-sized DATA packets, many read at a time.
TEST(LinkEndPointChecks, FramesCheckedSideBySideArriveWholeAndInOrder)
{
    PiledLink link;
    ASSERT_NO_FATAL_FAILURE(link.Start());
    const uint64_t count = 400;
    std::vector<std::vector<uint8_t>> frames;
    for (uint64_t seq = 2; seq <= count; seq++) {
        frames.push_back(PeerFrame(*link.peer, seq));
    }
    link.SendRest(std::move(frames));
    ASSERT_TRUE(link.ours.inbox.WaitPackets(count));
    link.sender.join();
    std::vector<uint64_t> expected;
    for (uint64_t seq = 1; seq <= count; seq++) {
        expected.push_back(seq);
    }
    ASSERT_EQ(expected, link.ours.inbox.Seqs());
    std::lock_guard<std::mutex> lock(link.ours.inbox.m);
    for (const auto& p : link.ours.inbox.packets) {
        const auto& data = static_cast<const Ts2::PacketData&>(*p);
        EXPECT_EQ((uint32_t)(p->seqNum % kTunnels) + 1, p->dstVtId);
        ASSERT_EQ(FullPayload(p->seqNum), std::string((const char*)data.Data(), data.DataSize())) << p->seqNum;
    }
    EXPECT_TRUE(link.ours.end->IsUsable());
}

// A frame that fails its check ends the link at its place: every frame
// before it reaches the owner, none after it, however many were checked
// beside it, and the link ends as a failure.
TEST(LinkEndPointChecks, AFrameFailingItsCheckEndsTheLinkAtItsPlace)
{
    const struct Case {
        const char* what;
        uint64_t bad;
        bool badLength; // else a payload byte changed
    } cases[] = {
        {"the first of the piled frames fails its hash", 2, false},
        {"a frame among those checked side by side fails its hash", 40, false},
        {"a later frame fails its hash", 150, false},
        {"a frame announces a length beyond a segment", 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PiledLink link;
        ASSERT_NO_FATAL_FAILURE(link.Start());
        std::vector<std::vector<uint8_t>> frames;
        for (uint64_t seq = 2; seq <= 200; seq++) {
            frames.push_back(PeerFrame(*link.peer, seq));
            if (seq != c.bad) {
                continue;
            }
            std::vector<uint8_t>& f = frames.back();
            if (c.badLength) {
                uint8_t* len = f.data() + 2 + Ts2::TS_PKT_OFFSET_PKT_LEN;
                len[0] = 0x7F;
            } else {
                f[2 + Ts2::TS_PKT_HEADER_SIZE + 100] ^= 0x01;
            }
        }
        link.SendRest(std::move(frames));
        ASSERT_TRUE(link.ours.inbox.WaitExit());
        std::vector<uint64_t> expected;
        for (uint64_t seq = 1; seq < c.bad; seq++) {
            expected.push_back(seq);
        }
        EXPECT_EQ(expected, link.ours.inbox.Seqs());
        EXPECT_FALSE(link.ours.end->ClosedNormally());
        EXPECT_FALSE(link.ours.end->IsUsable());
        link.peer->sock.StopIo();
        link.sender.join();
    }
}

// A link stopped while its frames are being checked and handed over waits
// for all of that before WaitStopped returns: the owner's handler held
// mid-way is still running when the stop comes, nothing is handed over
// after the stop, and the end point goes once WaitStopped returned (the
// sanitizer sees any worker that would still touch it).
TEST(LinkEndPointChecks, AStopWhileFramesAreCheckedWaitsForTheChecks)
{
    PiledLink link;
    Hold middle;
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    link.after = [&](const Ts2::Packet& p) {
        if (p.seqNum == 30) {
            middle.Pass();
        } else if (stopped) {
            afterStop++;
        }
    };
    ASSERT_NO_FATAL_FAILURE(link.Start());
    std::vector<std::vector<uint8_t>> frames;
    for (uint64_t seq = 2; seq <= 200; seq++) {
        frames.push_back(PeerFrame(*link.peer, seq));
    }
    link.SendRest(std::move(frames));
    ASSERT_TRUE(middle.WaitReached());
    stopped = true;
    EXPECT_EQ(0, link.ours.end->Stop());
    std::thread waiter([&] { EXPECT_EQ(0, link.ours.end->WaitStopped()); });
    middle.Open();
    waiter.join();
    EXPECT_TRUE(middle.Left());
    EXPECT_EQ(0, afterStop.load());
    ASSERT_EQ(30u, link.ours.inbox.Count());
    link.ours.end.reset();
    link.peer->sock.StopIo();
    link.sender.join();
}

// What the owner's handling of each packet asked of the hand-over's pass,
// and when the pass's flush ran: "d<seq>:<what Defer said>", then "flush".
struct PassLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    static void Flush(void* self)
    {
        PassLog* log = static_cast<PassLog*>(self);
        std::lock_guard<std::mutex> lock(log->m);
        log->events.push_back("flush");
        log->cv.notify_all();
    }
    int Delivered(uint64_t seq)
    {
        const int deferred = L::DeliveryPass_Defer(&PassLog::Flush, this);
        std::lock_guard<std::mutex> lock(m);
        events.push_back("d" + std::to_string(seq) + ":" + std::to_string(deferred));
        return deferred;
    }
    size_t Flushes()
    {
        std::lock_guard<std::mutex> lock(m);
        return (size_t)std::count(events.begin(), events.end(), "flush");
    }
    bool WaitFlushes(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60),
                           [&] { return (size_t)std::count(events.begin(), events.end(), "flush") >= n; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }
};

// Frames already checked when the one before them is handed over go in one
// pass: what the owner sends for them may wait for its flush, which runs
// once, right after the last of them is handed over, and also when the link
// stops in the middle of the pass, right after the packet it stopped at. The
// first packet that opens a pass or that a checking worker hands over is held
// there until every frame read is checked and no more are read until the
// pass ends.
TEST(LinkEndPointChecks, FramesCheckedBeforeTheirTurnShareOnePassThatEndsWithTheLast)
{
    if (L::EndPoint_SideWorkers(4) == 0) {
        GTEST_SKIP() << "one core: no worker checks frames beside the reading thread";
    }
    const uint64_t last = 400;
    const struct Case {
        const char* what;
        bool stop; // the owner stops the link in the middle of the pass
    } cases[] = {
        {"the pass ends with the last frame checked", false},
        {"the link stops in the middle of the pass", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PassLog log;
        Hold hold;
        std::atomic<uint64_t> held{0};
        std::atomic<std::thread::id> holder{};
        std::atomic<uint64_t> stopAt{0};
        PiledLink link;
        // Whatever fails, the held thread goes on before the link finishes.
        struct OpenAtEnd {
            Hold& hold;
            ~OpenAtEnd() { hold.Open(); }
        } openHold{hold};
        link.after = [&](const Ts2::Packet& p) {
            const int deferred = log.Delivered(p.seqNum);
            const bool worker = std::this_thread::get_id() != link.reader.load();
            if ((deferred == 1 || worker) && held == 0 && p.seqNum + 10 < last) {
                held = p.seqNum;
                holder = std::this_thread::get_id();
                hold.Pass();
            }
            if (p.seqNum == stopAt) {
                link.ours.end->Stop();
            }
        };
        ASSERT_NO_FATAL_FAILURE(link.Start());
        std::vector<std::vector<uint8_t>> frames;
        for (uint64_t seq = 2; seq <= last; seq++) {
            frames.push_back(PeerFrame(*link.peer, seq));
        }
        link.SendRest(std::move(frames));
        ASSERT_TRUE(hold.WaitReached());
        // The reading thread reads no more once it is the one held or waits
        // for the hand-over.
        const bool readerHeld = holder.load() == link.reader.load();
        size_t behind = 0;
        bool readerWaits = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            behind = link.ours.end->FramesCheckedAheadForTest(readerWaits);
            if (behind > 0 && (readerHeld || readerWaits)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_LT(0u, behind);
        ASSERT_TRUE(readerHeld || readerWaits);
        const uint64_t end = c.stop ? held + (behind + 1) / 2 : held + behind;
        stopAt = c.stop ? end : 0;
        const size_t flushes = log.Flushes();
        hold.Open();
        ASSERT_TRUE(log.WaitFlushes(flushes + 1));
        if (c.stop) {
            ASSERT_TRUE(link.ours.inbox.WaitExit());
            EXPECT_EQ(end, link.ours.inbox.Count());
        } else {
            ASSERT_TRUE(link.ours.inbox.WaitPackets(last));
        }
        // From the held packet to the first flush after it. A worker's packet
        // may be held before a pass opened (the next one was not checked
        // yet): the pass then opens with the packet after it.
        std::vector<std::string> got = log.Events();
        const std::string heldEvent = "d" + std::to_string(held.load()) + ":";
        auto from = std::find_if(got.begin(), got.end(),
                                 [&](const std::string& e) { return e.compare(0, heldEvent.size(), heldEvent) == 0; });
        ASSERT_NE(got.end(), from);
        got.erase(got.begin(), from);
        auto flush = std::find(got.begin(), got.end(), "flush");
        ASSERT_NE(got.end(), flush);
        got.erase(flush + 1, got.end());
        const bool heldInPass = got[0] != heldEvent + "0";
        std::vector<std::string> expected{heldInPass ? got[0] : heldEvent + "0"};
        for (uint64_t seq = held + 1; seq <= end; seq++) {
            expected.push_back("d" + std::to_string(seq) + (seq == held + 1 && !heldInPass ? ":1" : ":2"));
        }
        expected.push_back("flush");
        EXPECT_EQ(expected, got);
        link.ours.Finish();
        link.peer->sock.StopIo();
        link.sender.join();
    }
}

// The sends on one socket that must not wait: the first takes only `room`
// bytes, every later one finds the socket full, until `room` is reset.
struct ScantSocket {
    static std::atomic<int> fd;
    static std::atomic<long> room;
    static ssize_t Send(int s, const void* buf, size_t len, int flags)
    {
        auto system = reinterpret_cast<VPLSyscall_send_t>(VPLSyscall_GetSystem("send"));
        if (s != fd.load() || (flags & MSG_DONTWAIT) == 0 || room.load() < 0) {
            return system(s, buf, len, flags);
        }
        const long n = room.exchange(0);
        if (n == 0) {
            errno = EAGAIN;
            return -1;
        }
        return system(s, buf, std::min(len, (size_t)n), flags);
    }
    explicit ScantSocket(int s)
    {
        fd = s;
        room = -1;
        VPLSyscall_Set("send", reinterpret_cast<VPLSyscall_fn_t>(&Send));
    }
    ~ScantSocket() { VPLSyscall_Set("send", nullptr); }
};
std::atomic<int> ScantSocket::fd{-1};
std::atomic<long> ScantSocket::room{-1};

// A frame the socket takes only part of stays the link's: nothing is
// written before its rest, whatever is sent next (a packet that must not
// wait, one that may, the rest on its own, the shutdown notice), so the
// peer reads every frame whole and in order.
TEST(LinkEndPoint, AFrameTheSocketTakesOnlyPartOfIsFinishedBeforeAnyOther)
{
    Connection c;
    const int fd = c.ours;
    Side a(10, 20);
    Side b(20, 10);
    ASSERT_NO_FATAL_FAILURE(StartPair(c, a, b));
    ScantSocket scant(fd);
    const std::string one(5000, '1');
    const std::string three(7000, '3');
    const std::string four(3000, '4');

    // 1 goes in part; 2 finds the rest of 1 still waiting and is not taken;
    // 3 may wait, so the rest of 1 goes first, then 3.
    ScantSocket::room = 1200;
    EXPECT_EQ(2, a.end->SendNoWait(a.Stamp(*Data(one, 1))));
    EXPECT_EQ(1, a.end->SendNoWait(a.Stamp(*Data("two", 2))));
    EXPECT_EQ(0, a.end->Send(a.Stamp(*Data(three, 3))));
    // 4 goes in part, and its rest on its own; 5 finds the socket full at
    // once and is kept whole, until the notice of the stop follows it.
    ScantSocket::room = 10;
    EXPECT_EQ(2, a.end->SendNoWait(a.Stamp(*Data(four, 4))));
    EXPECT_EQ(0, a.end->FinishUnsent());
    EXPECT_EQ(0, a.end->FinishUnsent());
    EXPECT_EQ(2, a.end->SendNoWait(a.Stamp(*Data("five", 5))));
    a.Finish();

    ASSERT_TRUE(b.inbox.WaitExit());
    EXPECT_TRUE(b.end->ClosedNormally());
    ASSERT_EQ((std::vector<uint64_t>{1, 3, 4, 5}), b.inbox.Seqs());
    const std::string expected[] = {one, three, four, "five"};
    for (size_t i = 0; i < 4; i++) {
        const auto& got = static_cast<const Ts2::PacketData&>(*b.inbox.packets[i]);
        EXPECT_EQ(expected[i], std::string((const char*)got.Data(), got.DataSize())) << i;
    }
}

// The buffers of written frames serve the next seals: frames that grow and
// shrink, some left in part by the socket (and one sealed while the rest of
// another waits, then not taken), reach the peer whole, in order and each
// with its own bytes.
TEST(LinkEndPoint, FramesOfChangingSizesSealedIntoKeptBuffersArriveWhole)
{
    Connection c;
    const int fd = c.ours;
    Side a(10, 20);
    Side b(20, 10);
    ASSERT_NO_FATAL_FAILURE(StartPair(c, a, b));
    ScantSocket scant(fd);
    struct Case {
        size_t size;
        long room; // what the socket takes at once: -1 all, 0 nothing
        int sent;  // SendNoWait's result: 0 whole, 2 in part, 1 not taken
        bool finish;
    };
    const Case cases[] = {
        {5000, -1, 0, true},  {9000, -1, 0, true}, {9000, 700, 2, false}, {9000, 0, 1, true},
        {16000, -1, 0, true}, {3, -1, 0, true},    {12000, 700, 2, true}, {16000, 700, 2, false},
        {4500, 0, 1, true},   {300, -1, 0, true},  {7000, 700, 2, true},  {16000, -1, 0, true},
    };
    std::vector<std::string> arrive;
    std::vector<uint64_t> seqs;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const std::string bytes(cases[i].size, (char)('a' + i));
        ScantSocket::room = cases[i].room;
        EXPECT_EQ(cases[i].sent, a.end->SendNoWait(a.Stamp(*Data(bytes, i + 1)))) << i;
        if (cases[i].sent != 1) {
            arrive.push_back(bytes);
            seqs.push_back(i + 1);
        }
        if (cases[i].finish) {
            ScantSocket::room = -1;
            EXPECT_EQ(0, a.end->FinishUnsent()) << i;
        }
    }
    ASSERT_TRUE(b.inbox.WaitPackets(arrive.size()));
    ASSERT_EQ(seqs, b.inbox.Seqs());
    for (size_t i = 0; i < arrive.size(); i++) {
        const auto& got = static_cast<const Ts2::PacketData&>(*b.inbox.packets[i]);
        EXPECT_EQ(arrive[i], std::string((const char*)got.Data(), got.DataSize())) << i;
    }
    a.Finish();
    ASSERT_TRUE(b.inbox.WaitExit());
    EXPECT_TRUE(b.end->ClosedNormally());
}

TEST(LinkEndPoint, FaultInjectionDropsAndDuplicates)
{
    struct Send {
        uint8_t type;
        uint64_t ack;
    };
    auto dataRun = [](int n) {
        std::vector<Send> v(n, Send{Ts2::TS_PKT_DATA, 0});
        return v;
    };
    auto range = [](uint64_t from, uint64_t to) {
        std::vector<uint64_t> v;
        for (uint64_t i = from; i <= to; i++) {
            v.push_back(i);
        }
        return v;
    };
    std::vector<Send> acks = dataRun(19);
    acks.push_back(Send{Ts2::TS_PKT_ACK, 5});
    acks.push_back(Send{Ts2::TS_PKT_ACK, 11});
    std::vector<uint64_t> dupAt20 = range(1, 20);
    dupAt20.push_back(20);
    dupAt20.push_back(21);
    std::vector<uint64_t> dupAck = range(1, 21);
    dupAck.push_back(21);
    const struct Case {
        const char* what;
        int aid;
        int dropParam;
        std::vector<Send> sends; // seqNum 1, 2, ...
        std::vector<uint64_t> received;
    } cases[] = {
        {"every third packet dropped", 1, 3, dataRun(6), {1, 2, 4, 5}},
        {"the packet after 19 sends sent twice", 2, 30, dataRun(21), dupAt20},
        {"an ACK below 11 is not sent twice, one of 11 is", 2, 30, acks, dupAck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        Side a(10, 20);
        Side b(20, 10);
        Ts2::TestLocalInfo::Settings s;
        s.devAidParam = c.aid;
        s.pktDropParam = c.dropParam;
        a.info.SetSettings(s);
        ASSERT_NO_FATAL_FAILURE(StartPair(conn, a, b));
        uint64_t seq = 0;
        for (const Send& send : c.sends) {
            seq++;
            if (send.type == Ts2::TS_PKT_DATA) {
                ASSERT_EQ(0, a.end->Send(a.Stamp(*Data("d", seq))));
            } else {
                Ts2::PacketAck ack;
                ack.seqNum = seq;
                ack.ackNum = send.ack;
                ASSERT_EQ(0, a.end->Send(a.Stamp(ack)));
            }
        }
        // A last packet with the aids off marks the end of what arrives.
        a.info.SetSettings(Ts2::TestLocalInfo::Settings());
        ASSERT_EQ(0, a.end->Send(a.Stamp(*Data("end", 1000))));
        std::vector<uint64_t> expected = c.received;
        expected.push_back(1000);
        ASSERT_TRUE(b.inbox.WaitPackets(expected.size()));
        EXPECT_EQ(expected, b.inbox.Seqs());
    }
}

} // namespace
