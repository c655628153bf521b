// The proxy and peer-to-peer helpers against the in-process rendezvous
// stand-in on loopback: a connect helper on one device and, fed by the
// stand-in's wake-up, an accept helper on the other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EndPoint.h"
#include "PrxP2PHelpers.h"
#include "TestLocalInfo.h"
#include "manual_clock.h"
#include "pxd_mint.h"
#include "pxd_server.h"
#include "vpl_connect_to.h"
#include "vpl_syscall.h"

// Named, so the file shares a batch of its program with others.
namespace prx_p2p_helper_test {
namespace {

using pxd_stand_in::BlobContents;
using pxd_stand_in::MintBlob;
using pxd_stand_in::RendezvousServer;
using Ts2::TestLocalInfo;
using Ts2::Link::AcceptHelper;
using Ts2::Link::ConnectHelper;
using Ts2::Link::PrxP2PAcceptHelper;
using Ts2::Link::PrxP2PConnHelper;

constexpr uint64_t kUser = 7;
const std::string kCluster = "pxd-c1.example.test";
const std::string kServerKeyB = "server-key-7";
const std::string kCcdKey = "device login session key";

struct Handed {
    int socket;
    int routeType;
    std::string key;
};

// Static storage: helper and client threads report here.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Handed> connected;
    std::vector<Handed> accepted;
    std::vector<std::string> wakeUps;
    bool listenerReady = false;
} g_rep;

void OnConnected(VPLSocket_t socket, int routeType, std::string* key, ConnectHelper*, void*)
{
    std::lock_guard<std::mutex> lock(g_rep.mutex);
    g_rep.connected.push_back({socket, routeType, key != nullptr ? *key : ""});
    delete key;
    g_rep.changed.notify_all();
}

void OnAccepted(VPLSocket_t socket, int routeType, uint64_t, uint64_t, uint32_t, std::string* key, AcceptHelper*, void*)
{
    std::lock_guard<std::mutex> lock(g_rep.mutex);
    g_rep.accepted.push_back({socket, routeType, key != nullptr ? *key : ""});
    delete key;
    g_rep.changed.notify_all();
}

void ListenerReady(pxd_cb_data_t*)
{
    std::lock_guard<std::mutex> lock(g_rep.mutex);
    g_rep.listenerReady = true;
    g_rep.changed.notify_all();
}

void Nothing(pxd_cb_data_t*) {}

// The listener's client table: the accept helper's members receive the
// requests it takes.
const pxd_callbacks_t kListenerCallbacks = {
    Nothing,
    ListenerReady,
    PrxP2PAcceptHelper::ConnectDone,
    PrxP2PAcceptHelper::LookupDone,
    PrxP2PAcceptHelper::IncomingRequest,
    PrxP2PAcceptHelper::IncomingLogin,
    PrxP2PAcceptHelper::RejectCcdCreds,
    Nothing,
};

bool Finished(const std::vector<Handed>& calls)
{
    return !calls.empty() && calls.back().socket == -1 && calls.back().routeType == 0;
}

// A guard against a hang, not a measurement.
template <class Pred>
bool Await(Pred pred)
{
    std::unique_lock<std::mutex> lock(g_rep.mutex);
    return g_rep.changed.wait_for(lock, std::chrono::seconds(60), pred);
}

std::string PxdBlob(uint64_t device, const std::string& instance, const std::string& key)
{
    return pxd_stand_in::MintRendezvousLogin(kUser, device, instance, key);
}

std::string CcdBlob(uint64_t serverDevice = 300)
{
    BlobContents c;
    c.clientUserId = kUser;
    c.clientDeviceId = 200;
    c.clientInstance = "2000";
    c.serverUserId = kUser;
    c.serverDeviceId = serverDevice;
    c.serverInstance = "3000";
    c.sessionKey = kCcdKey;
    return MintBlob(c, kServerKeyB);
}

void ExpectCarries(int from, int to)
{
    ASSERT_EQ(1, send(from, "r", 1, MSG_NOSIGNAL));
    pollfd p = {to, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 30000));
    char got = 0;
    EXPECT_EQ(1, recv(to, &got, 1, 0));
    EXPECT_EQ('r', got);
}

class PrxP2PHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            g_rep.connected.clear();
            g_rep.accepted.clear();
            g_rep.wakeUps.clear();
            g_rep.listenerReady = false;
        }
        RendezvousServer::Options options;
        options.cluster = kCluster;
        options.address = "127.0.0.2";
        options.wakeUp = [](uint64_t, uint64_t, const std::string& message) {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            g_rep.wakeUps.push_back(message);
            g_rep.changed.notify_all();
        };
        server_ = std::make_unique<RendezvousServer>(options);
        ASSERT_EQ(0, server_->Start());
        std::string entry = kCluster + ":16956=127.0.0.2:" + std::to_string(server_->Port());
        ASSERT_EQ(0, VPLNet_SetConnectTo(entry.c_str()));

        a_.SetHostNames(kCluster, "");
        a_.SetPxdCredential("rendezvous key of 2000", PxdBlob(200, "2000", "rendezvous key of 2000"));
        a_.SetCcdToCcdCredential(kCcdKey, CcdBlob());
        b_.SetCcdServerKey(kServerKeyB);
        b_.AddDevice(200, 5);

        // Device B listens through its own rendezvous client.
        const std::string bKey = "rendezvous key of 3000";
        bBlob_ = PxdBlob(300, "3000", bKey);
        bKey_ = bKey;
        bId_ = pxd_id_t{"", kUser, 300, "3000"};
        bCred_ = pxd_cred_t{&bId_, (const uint8_t*)bBlob_.data(), (int)bBlob_.size(), (const uint8_t*)bKey_.data(),
                            (int)bKey_.size()};
        pxd_open_t open{kCluster.c_str(), &bCred_, 1, &kListenerCallbacks, 0};
        pxd_error_t error{};
        listener_ = pxd_open(&open, &error);
        ASSERT_NE(nullptr, listener_);
        ASSERT_TRUE(Await([] { return g_rep.listenerReady; }));
    }

    void TearDown() override
    {
        pxd_close(&listener_, 1, nullptr);
        server_.reset();
        VPLNet_SetConnectTo(nullptr);
    }

    // Hands the first wake-up to a new accept helper.
    std::unique_ptr<PrxP2PAcceptHelper> AcceptFirstWakeUp()
    {
        if (!Await([] { return !g_rep.wakeUps.empty(); })) {
            return nullptr;
        }
        std::string message;
        {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            message = g_rep.wakeUps.front();
        }
        auto helper = std::make_unique<PrxP2PAcceptHelper>(OnAccepted, nullptr, listener_, message.data(),
                                                           (int)message.size(), &b_);
        EXPECT_EQ(0, helper->Accept());
        return helper;
    }

    TestLocalInfo a_{kUser, 200, 2000};
    TestLocalInfo b_{kUser, 300, 3000};
    std::unique_ptr<RendezvousServer> server_;
    pxd_client_t* listener_ = nullptr;
    std::string bBlob_;
    std::string bKey_;
    pxd_id_t bId_{};
    pxd_cred_t bCred_{};
};

// The route switches: both sides hand the relayed socket over first (unless
// the proxy route is off), then at most a peer-to-peer socket, then the
// finished call, exactly once each.
TEST_F(PrxP2PHelpers, RelayedLinkThenUpgrade)
{
    struct Case {
        const char* name;
        int pelnaMode;
        bool connectSideHandsPrx;
        bool p2pAttempted;
    } cases[] = {
        {"default", 0, true, true},
        {"no peer-to-peer", 4, true, false},
        {"no proxy route", 8, false, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            g_rep.connected.clear();
            g_rep.accepted.clear();
            g_rep.wakeUps.clear();
        }
        TestLocalInfo::Settings settings = a_.GetSettings();
        settings.pelnaMode = t.pelnaMode;
        a_.SetSettings(settings);

        PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
        ASSERT_EQ(0, connect.Connect());
        std::unique_ptr<PrxP2PAcceptHelper> acceptHelper = AcceptFirstWakeUp();
        ASSERT_NE(nullptr, acceptHelper);
        ASSERT_TRUE(Await([] { return Finished(g_rep.connected) && Finished(g_rep.accepted); }));
        EXPECT_EQ(0, connect.WaitDone());
        EXPECT_EQ(0, acceptHelper->WaitDone());
        EXPECT_EQ(t.p2pAttempted, connect.IsP2PAttempted());

        std::lock_guard<std::mutex> lock(g_rep.mutex);
        const std::vector<Handed>& c = g_rep.connected;
        const std::vector<Handed>& a = g_rep.accepted;
        // The accept side always hands the relayed socket over first.
        ASSERT_GE(a.size(), 2u);
        EXPECT_EQ(Ts2::Link::ROUTE_TYPE_PRX, a[0].routeType);
        EXPECT_EQ(kCcdKey, a[0].key);
        size_t next = 0;
        if (t.connectSideHandsPrx) {
            ASSERT_GE(c.size(), 2u);
            EXPECT_EQ(Ts2::Link::ROUTE_TYPE_PRX, c[0].routeType);
            EXPECT_EQ(kCcdKey, c[0].key);
            ExpectCarries(c[0].socket, a[0].socket);
            next = 1;
        } else {
            // The relayed socket was only lent to the hole punching: the
            // connect side closed it, and the relay passes the end on.
            pollfd p = {a[0].socket, POLLIN, 0};
            ASSERT_EQ(1, poll(&p, 1, 30000));
            char byte;
            EXPECT_EQ(0, recv(a[0].socket, &byte, 1, 0));
        }
        // Whatever the hole punching gave on this host, at most one
        // peer-to-peer socket comes, before the finished call.
        EXPECT_LE(c.size(), next + 2);
        for (size_t i = next; i + 1 < c.size(); i++) {
            EXPECT_EQ(Ts2::Link::ROUTE_TYPE_P2P, c[i].routeType);
        }
        for (size_t i = 1; i + 1 < a.size(); i++) {
            EXPECT_EQ(Ts2::Link::ROUTE_TYPE_P2P, a[i].routeType);
        }
        for (const std::vector<Handed>* side : {&c, &a}) {
            for (const Handed& h : *side) {
                if (h.socket >= 0) {
                    close(h.socket);
                }
            }
        }
    }
}

// Attempts that end early: the finished call comes exactly once, nothing is
// handed over where the attempt failed, and a refused credential is dropped.
TEST_F(PrxP2PHelpers, EarlyEnds)
{
    enum class Kind { PxdRejected, CcdRejected, NotAuthorised, ForceClosedWhileServerSilent, RequestNotCopied };
    struct Case {
        const char* name;
        Kind kind;
    } cases[] = {
        {"rendezvous credentials rejected", Kind::PxdRejected},
        {"device login blob for another device", Kind::CcdRejected},
        {"accepted peer not authorised", Kind::NotAuthorised},
        {"ForceClose while the rendezvous service is silent", Kind::ForceClosedWhileServerSilent},
        {"the wake-up could not be copied", Kind::RequestNotCopied},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            g_rep.connected.clear();
            g_rep.accepted.clear();
            g_rep.wakeUps.clear();
        }
        switch (t.kind) {
        case Kind::PxdRejected: {
            server_->reject = true;
            const int resetsBefore = a_.ResetCount(2);
            PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
            ASSERT_EQ(0, connect.Connect());
            ASSERT_TRUE(Await([] { return Finished(g_rep.connected); }));
            EXPECT_EQ(0, connect.WaitDone());
            server_->reject = false;
            EXPECT_EQ(resetsBefore + 1, a_.ResetCount(2));
            EXPECT_FALSE(connect.IsP2PAttempted());
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            EXPECT_EQ(1u, g_rep.connected.size());
            break;
        }
        case Kind::CcdRejected: {
            a_.SetCcdToCcdCredential(kCcdKey, CcdBlob(400));
            const int resetsBefore = a_.ResetCount(0);
            PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
            ASSERT_EQ(0, connect.Connect());
            std::unique_ptr<PrxP2PAcceptHelper> acceptHelper = AcceptFirstWakeUp();
            ASSERT_NE(nullptr, acceptHelper);
            ASSERT_TRUE(Await([] { return Finished(g_rep.connected); }));
            EXPECT_EQ(0, connect.WaitDone());
            EXPECT_EQ(resetsBefore + 1, a_.ResetCount(0));
            // Whatever the accept side still waits for, ForceClose ends it.
            acceptHelper->ForceClose();
            ASSERT_TRUE(Await([] { return Finished(g_rep.accepted); }));
            EXPECT_EQ(0, acceptHelper->WaitDone());
            a_.SetCcdToCcdCredential(kCcdKey, CcdBlob());
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            EXPECT_EQ(1u, g_rep.connected.size());
            EXPECT_EQ(1u, g_rep.accepted.size());
            break;
        }
        case Kind::NotAuthorised: {
            b_.RemoveDevice(200);
            PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
            ASSERT_EQ(0, connect.Connect());
            std::unique_ptr<PrxP2PAcceptHelper> acceptHelper = AcceptFirstWakeUp();
            ASSERT_NE(nullptr, acceptHelper);
            ASSERT_TRUE(Await([] { return Finished(g_rep.accepted) && Finished(g_rep.connected); }));
            EXPECT_EQ(0, acceptHelper->WaitDone());
            EXPECT_EQ(0, connect.WaitDone());
            b_.AddDevice(200, 5);
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            EXPECT_EQ(1u, g_rep.accepted.size()); // nothing but the finished call
            for (const Handed& h : g_rep.connected) {
                if (h.socket >= 0) {
                    close(h.socket);
                }
            }
            break;
        }
        case Kind::ForceClosedWhileServerSilent: {
            server_->silent = true;
            PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
            ASSERT_EQ(0, connect.Connect());
            connect.ForceClose();
            ASSERT_TRUE(Await([] { return Finished(g_rep.connected); }));
            EXPECT_EQ(0, connect.WaitDone());
            connect.ForceClose(); // a second one only warns
            server_->silent = false;
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            EXPECT_EQ(1u, g_rep.connected.size());
            break;
        }
        case Kind::RequestNotCopied: {
            PrxP2PAcceptHelper acceptHelper(OnAccepted, nullptr, listener_, nullptr, 0, &b_);
            EXPECT_EQ(-14601, acceptHelper.Accept());
            EXPECT_EQ(0, acceptHelper.WaitDone());
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            EXPECT_TRUE(g_rep.accepted.empty()); // nothing started, nothing to reap
            break;
        }
        }
    }
}

// Attempts that end when a wait of the helpers runs out, on the manual clock:
// each side makes the finished call alone and exactly once, and a side that
// owns its rendezvous client lets go of it.
TEST_F(PrxP2PHelpers, TimedEnds)
{
    constexpr VPLTime__t kSecond = 1000000;
    enum class Kind { AddressWithheld, LoginNeverArrives, WideAddress };
    struct Case {
        const char* name;
        Kind kind;
        VPLTime__t notBefore; // on the manual clock
    } cases[] = {
        {"the service never reports the external address", Kind::AddressWithheld, 10 * kSecond},
        {"the proxied login never arrives", Kind::LoginNeverArrives, 30 * kSecond},
        {"the caller's first address has 16 bytes", Kind::WideAddress, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            g_rep.connected.clear();
            g_rep.accepted.clear();
            g_rep.wakeUps.clear();
        }
        const int serverKeyResets = b_.ResetCount(1);
        server_->withholdAddresses = t.kind == Kind::AddressWithheld;
        server_->stallRelay = t.kind == Kind::LoginNeverArrives;
        server_->wideAddresses = t.kind == Kind::WideAddress;
        {
            zaz::faults::ManualClock clock;
            clock.AutoAdvance(200 * 1000);
            const VPLTime__t start = clock.Monotonic();
            PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
            ASSERT_EQ(0, connect.Connect());
            std::unique_ptr<PrxP2PAcceptHelper> acceptHelper;
            if (t.kind != Kind::AddressWithheld) {
                acceptHelper = AcceptFirstWakeUp();
                ASSERT_NE(nullptr, acceptHelper);
            }
            ASSERT_TRUE(Await([&] { return Finished(g_rep.connected) && (!acceptHelper || Finished(g_rep.accepted)); }));
            EXPECT_EQ(0, connect.WaitDone());
            if (acceptHelper) {
                EXPECT_EQ(0, acceptHelper->WaitDone());
            }
            EXPECT_GE(clock.Monotonic() - start, t.notBefore);
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            EXPECT_EQ(acceptHelper ? 1u : 0u, g_rep.accepted.size());
            if (t.kind != Kind::WideAddress) {
                EXPECT_EQ(1u, g_rep.connected.size());
            }
            // The accept side's client still answered the caller's login, so
            // the caller may hold a relayed socket: the refusing side let go
            // of its end.
            for (const Handed& h : g_rep.connected) {
                if (h.socket >= 0) {
                    EXPECT_EQ(Ts2::Link::ROUTE_TYPE_PRX, h.routeType);
                    pollfd p = {h.socket, POLLIN, 0};
                    EXPECT_EQ(1, poll(&p, 1, 30000));
                    char byte;
                    EXPECT_EQ(0, recv(h.socket, &byte, 1, 0));
                    close(h.socket);
                }
            }
        }
        server_->withholdAddresses = false;
        server_->stallRelay = false;
        server_->wideAddresses = false;
        // A refused key is dropped; only a login that never came drops the
        // server key.
        EXPECT_EQ(serverKeyResets + (t.kind == Kind::LoginNeverArrives ? 1 : 0), b_.ResetCount(1));
    }
}

// ForceClose while the two sides wait on each other through a relay that
// forwards nothing (the caller for its relayed connection, the accepting
// side for the proxied login), in either order: each side makes exactly one
// call, the finished one, and hands nothing over.
TEST_F(PrxP2PHelpers, ForceCloseWhileWaitingOnTheRelay)
{
    for (bool connectSideFirst : {true, false}) {
        SCOPED_TRACE(connectSideFirst ? "connect side first" : "accept side first");
        {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            g_rep.connected.clear();
            g_rep.accepted.clear();
            g_rep.wakeUps.clear();
        }
        server_->stallRelay = true;
        const int relaysBefore = server_->RelaysStarted();
        PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
        ASSERT_EQ(0, connect.Connect());
        std::unique_ptr<PrxP2PAcceptHelper> acceptHelper = AcceptFirstWakeUp();
        ASSERT_NE(nullptr, acceptHelper);
        // Both sides joined the relay: each now waits for the other.
        for (int i = 0; i < 6000 && server_->RelaysStarted() == relaysBefore; i++) {
            usleep(10 * 1000);
        }
        ASSERT_LT(relaysBefore, server_->RelaysStarted());
        if (connectSideFirst) {
            connect.ForceClose();
            acceptHelper->ForceClose();
        } else {
            acceptHelper->ForceClose();
            connect.ForceClose();
        }
        ASSERT_TRUE(Await([] { return Finished(g_rep.connected) && Finished(g_rep.accepted); }));
        EXPECT_EQ(0, connect.WaitDone());
        EXPECT_EQ(0, acceptHelper->WaitDone());
        server_->stallRelay = false;
        std::lock_guard<std::mutex> lock(g_rep.mutex);
        EXPECT_EQ(1u, g_rep.connected.size());
        EXPECT_EQ(1u, g_rep.accepted.size());
    }
}

// Where the hole punching's connects go instead: a remote that never
// answers, so each attempt waits for its first event. The first such connect
// force-closes both helpers from inside p2p_connect, once both exist; the
// sockets of the attempts are tracked until they are closed.
struct Punches {
    std::mutex mutex;
    std::condition_variable changed;
    uint16_t silentPort = 0;
    PrxP2PConnHelper* connect = nullptr;
    PrxP2PAcceptHelper* accept = nullptr;
    bool forced = false;
    std::set<int> open;
} g_punches;

// The hole punching's connecting socket, as against the rendezvous
// client's: bound to a port of its own before it connects, with port reuse
// and no delay.
bool IsPunchSocket(int fd)
{
    int reuse = 0;
    int noDelay = 0;
    socklen_t len = sizeof(int);
    sockaddr_in local{};
    socklen_t localLen = sizeof(local);
    return getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &reuse, &len) == 0 && reuse == 1 &&
           getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len) == 0 && noDelay == 1 &&
           getsockname(fd, (sockaddr*)&local, &localLen) == 0 && local.sin_port != 0;
}

int PunchConnect(int fd, const sockaddr* addr, socklen_t len)
{
    if (!IsPunchSocket(fd)) {
        return connect(fd, addr, len);
    }
    std::unique_lock<std::mutex> lock(g_punches.mutex);
    g_punches.open.insert(fd);
    sockaddr_in silent{};
    silent.sin_family = AF_INET;
    silent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    silent.sin_port = g_punches.silentPort;
    const bool first = !g_punches.forced;
    g_punches.forced = true;
    if (first && g_punches.changed.wait_for(lock, std::chrono::seconds(30), [] {
            return g_punches.connect != nullptr && g_punches.accept != nullptr;
        })) {
        lock.unlock(); // the helpers' closes come through PunchClose
        g_punches.connect->ForceClose();
        g_punches.accept->ForceClose();
    }
    if (lock.owns_lock()) {
        lock.unlock();
    }
    return connect(fd, (const sockaddr*)&silent, sizeof(silent));
}

int PunchClose(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_punches.mutex);
        if (g_punches.open.erase(fd) != 0) {
            g_punches.changed.notify_all();
        }
    }
    return close(fd);
}

// A ForceClose that comes while the hole punching is being started (the
// helper does not hold its mutex there, so an attempt settled at once can
// call back) still stops that attempt: none is left waiting for its first
// event once the helpers are done.
TEST_F(PrxP2PHelpers, ForceCloseWhileTheHolePunchingStartsStopsIt)
{
    zaz::faults::ManualClock clock; // no attempt ends by its own time-out
    // A listener whose queue is full: connects to it stay in progress.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(silent, (sockaddr*)&any, sizeof(any)));
    ASSERT_EQ(0, listen(silent, 0));
    socklen_t anyLen = sizeof(any);
    ASSERT_EQ(0, getsockname(silent, (sockaddr*)&any, &anyLen));
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(filler, (sockaddr*)&any, sizeof(any)));
    {
        std::lock_guard<std::mutex> lock(g_punches.mutex);
        g_punches.silentPort = any.sin_port;
        g_punches.connect = nullptr;
        g_punches.accept = nullptr;
        g_punches.forced = false;
        g_punches.open.clear();
    }
    struct Unhook {
        ~Unhook()
        {
            VPLSyscall_Set("connect", nullptr);
            VPLSyscall_Set("close", nullptr);
        }
    } unhook;
    ASSERT_EQ(0, VPLSyscall_Set("connect", reinterpret_cast<VPLSyscall_fn_t>(&PunchConnect)));
    ASSERT_EQ(0, VPLSyscall_Set("close", reinterpret_cast<VPLSyscall_fn_t>(&PunchClose)));

    // The punch binds the relayed socket's own port for any address. The
    // kernel lets outgoing connections to different peers share a local
    // port, so a connection of another program running beside this one can
    // hold that port without port reuse: the bind fails and no attempt
    // starts. Such a round proves nothing either way and is run again.
    bool forced = false;
    for (int round = 0; round < 5 && !forced; round++) {
        SCOPED_TRACE(round);
        {
            std::lock_guard<std::mutex> lock(g_rep.mutex);
            g_rep.connected.clear();
            g_rep.accepted.clear();
            g_rep.wakeUps.clear();
        }
        {
            std::lock_guard<std::mutex> lock(g_punches.mutex);
            g_punches.connect = nullptr;
            g_punches.accept = nullptr;
            g_punches.forced = false;
            g_punches.open.clear();
        }
        PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
        {
            std::lock_guard<std::mutex> lock(g_punches.mutex);
            g_punches.connect = &connect;
        }
        ASSERT_EQ(0, connect.Connect());
        std::unique_ptr<PrxP2PAcceptHelper> acceptHelper = AcceptFirstWakeUp();
        ASSERT_NE(nullptr, acceptHelper);
        {
            std::lock_guard<std::mutex> lock(g_punches.mutex);
            g_punches.accept = acceptHelper.get();
            g_punches.changed.notify_all();
        }
        ASSERT_TRUE(Await([] { return Finished(g_rep.connected) && Finished(g_rep.accepted); }));
        EXPECT_EQ(0, connect.WaitDone());
        EXPECT_EQ(0, acceptHelper->WaitDone());
        {
            std::unique_lock<std::mutex> lock(g_punches.mutex);
            forced = g_punches.forced;
            EXPECT_TRUE(
                g_punches.changed.wait_for(lock, std::chrono::seconds(30), [] { return g_punches.open.empty(); }))
                << g_punches.open.size() << " attempt(s) still waiting";
            // The helpers are gone at the end of the round.
            g_punches.connect = nullptr;
            g_punches.accept = nullptr;
        }
        std::lock_guard<std::mutex> lock(g_rep.mutex);
        for (const std::vector<Handed>* side : {&g_rep.connected, &g_rep.accepted}) {
            for (const Handed& h : *side) {
                EXPECT_NE(Ts2::Link::ROUTE_TYPE_P2P, h.routeType);
                if (h.socket >= 0) {
                    close(h.socket);
                }
            }
        }
    }
    EXPECT_TRUE(forced) << "no round's hole punching reached its connect";
    close(filler);
    close(silent);
}

// A callback that comes after its helper stopped waiting closes the socket
// it brings: nobody else would.
TEST_F(PrxP2PHelpers, LateCallbackClosesItsSocket)
{
    using Callback = void (*)(pxd_cb_data_t*);
    const struct {
        const char* name;
        Callback callback;
    } cases[] = {
        {"connect side, relayed connection done", PrxP2PConnHelper::connectDone},
        {"accept side, proxied login", PrxP2PAcceptHelper::IncomingLogin},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        pxd_cb_data_t data{};
        data.op_opaque = 0x7fffff00; // no helper waits under this cookie
        data.result = PXD_RESULT_SUCCESSFUL;
        data.socket = pair[0];
        t.callback(&data);
        // The far end sees the end of the stream: the socket was closed.
        pollfd p = {pair[1], POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 30000));
        char byte;
        EXPECT_EQ(0, recv(pair[1], &byte, 1, 0));
        close(pair[1]);
    }
}

} // namespace
} // namespace prx_p2p_helper_test
