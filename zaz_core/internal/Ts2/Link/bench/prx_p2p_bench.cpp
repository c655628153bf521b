// Two devices on loopback, each beside the plain TCP a user would compare
// with, in the same run, the two taking turns:
// - 1 GiB through the relayed socket pair that the proxy helpers hand over
//   (spliced by the rendezvous stand-in), beside iperf3;
// - the time from a relayed socket to a hole-punched socket (one attempt of
//   the worker against a listening remote), beside a bare TCP connect;
// - 1 GiB through that hole-punched pair, beside iperf3.
// Before any timing, 8 MiB read must equal what was written. One line per
// path (testing/support/zaz_bench_compare.h).
//
//     ts2_prx_p2p_bench [MiB]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndPoint.h"
#include "PrxP2PHelpers.h"
#include "TestLocalInfo.h"
#include "log.h"
#include "p2p.h"
#include "pxd_mint.h"
#include "pxd_server.h"
#include "vpl_connect_to.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace {

using zaz_bench::Require;

constexpr uint64_t kUser = 7;
const std::string kCluster = "pxd-c1.example.test";
const std::string kServerKeyB = "server-key-7";
const std::string kCcdKey = "device login session key";
const size_t kWriteSize = 64 * 1024;

// What the helpers and the stand-in report, from their threads.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    int connectedPrx = -1;
    int acceptedPrx = -1;
    std::string wakeUp;
    bool listenerReady = false;
    int p2pSocket = -1;
    bool p2pDone = false;
} g_rep;

template <class Pred>
void Await(Pred pred, const char* what)
{
    std::unique_lock<std::mutex> lock(g_rep.mutex);
    Require(g_rep.changed.wait_for(lock, std::chrono::seconds(60), pred), what);
}

void OnConnected(VPLSocket_t socket, int routeType, std::string* key, Ts2::Link::ConnectHelper*, void*)
{
    delete key;
    std::lock_guard<std::mutex> lock(g_rep.mutex);
    if (routeType == Ts2::Link::ROUTE_TYPE_PRX) {
        g_rep.connectedPrx = socket;
    }
    g_rep.changed.notify_all();
}

void OnAccepted(VPLSocket_t socket, int routeType, uint64_t, uint64_t, uint32_t, std::string* key,
                Ts2::Link::AcceptHelper*, void*)
{
    delete key;
    std::lock_guard<std::mutex> lock(g_rep.mutex);
    if (routeType == Ts2::Link::ROUTE_TYPE_PRX) {
        g_rep.acceptedPrx = socket;
    }
    g_rep.changed.notify_all();
}

void ListenerReady(pxd_cb_data_t*)
{
    std::lock_guard<std::mutex> lock(g_rep.mutex);
    g_rep.listenerReady = true;
    g_rep.changed.notify_all();
}

void Nothing(pxd_cb_data_t*) {}

const pxd_callbacks_t kListenerCallbacks = {
    Nothing,
    ListenerReady,
    Ts2::Link::PrxP2PAcceptHelper::ConnectDone,
    Ts2::Link::PrxP2PAcceptHelper::LookupDone,
    Ts2::Link::PrxP2PAcceptHelper::IncomingRequest,
    Ts2::Link::PrxP2PAcceptHelper::IncomingLogin,
    Ts2::Link::PrxP2PAcceptHelper::RejectCcdCreds,
    Nothing,
};

void OnP2PDone(int result, VPLSocket_t socket, void*)
{
    std::lock_guard<std::mutex> lock(g_rep.mutex);
    g_rep.p2pSocket = result == 0 ? socket : -1;
    g_rep.p2pDone = true;
    g_rep.changed.notify_all();
}

std::string Blob(uint64_t device, const std::string& instance, const std::string& key, uint64_t serverDevice,
                 const std::string& blobKey)
{
    pxd_stand_in::BlobContents c;
    c.clientUserId = kUser;
    c.clientDeviceId = device;
    c.clientInstance = instance;
    c.serverUserId = serverDevice != 0 ? kUser : 0;
    c.serverDeviceId = serverDevice;
    c.serverInstance = serverDevice != 0 ? "3000" : "0";
    c.sessionKey = key;
    return pxd_stand_in::MintBlob(c, blobKey);
}

sockaddr_in Loopback(uint16_t port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = port;
    return a;
}

uint16_t LocalPort(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    return a.sin_port;
}

int Listener()
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback();
    Require(bind(l, (sockaddr*)&a, sizeof(a)) == 0 && listen(l, 16) == 0, "listener");
    return l;
}

// The helpers hand their sockets over non-blocking; the benchmark's threads
// block.
void Blocking(int s)
{
    Require(fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) == 0, "blocking socket");
}

// Moves the bytes from one socket to the other (a writer and a reader
// thread); the bytes read go to `seen` when given. Bytes per second.
double Move(int from, int to, uint64_t bytes, const std::string* pattern = nullptr, std::string* seen = nullptr)
{
    auto begin = std::chrono::steady_clock::now();
    std::thread writer([&] {
        std::vector<char> chunk(kWriteSize, 'p');
        for (uint64_t done = 0; done < bytes;) {
            const size_t n = (size_t)std::min<uint64_t>(kWriteSize, bytes - done);
            const char* p = pattern != nullptr ? pattern->data() + done : chunk.data();
            const ssize_t k = send(from, p, n, MSG_NOSIGNAL);
            Require(k > 0, "send");
            done += (uint64_t)k;
        }
    });
    std::vector<char> buf(kWriteSize * 2);
    for (uint64_t got = 0; got < bytes;) {
        const ssize_t k = recv(to, buf.data(), buf.size(), 0);
        Require(k > 0, "recv");
        if (seen != nullptr) {
            seen->append(buf.data(), (size_t)k);
        }
        got += (uint64_t)k;
    }
    writer.join();
    return (double)bytes / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double Iperf3Rate(zaz_bench::Iperf3& iperf3, uint64_t bytes)
{
    auto begin = std::chrono::steady_clock::now();
    Require(iperf3.Send(bytes) >= bytes, "iperf3 transfer");
    return (double)bytes / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// One hole-punching attempt from a fresh relayed-style socket (address
// reuse, a port of its own) to a listening remote: the worker's socket and
// the remote's accepted one.
std::pair<int, int> PunchOnce(int proxyListener, int remote)
{
    int proxy = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(proxy, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(proxy, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    sockaddr_in local = Loopback();
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    Require(bind(proxy, (sockaddr*)&local, sizeof(local)) == 0, "proxy bind");
    sockaddr_in to = Loopback(LocalPort(proxyListener));
    Require(connect(proxy, (sockaddr*)&to, sizeof(to)) == 0, "proxy connect");
    const int relayEnd = accept(proxyListener, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_rep.mutex);
        g_rep.p2pDone = false;
        g_rep.p2pSocket = -1;
    }
    VPLNet_addr__t target{VPL_PF_INET, htonl(INADDR_LOOPBACK), LocalPort(remote)};
    uint32_t handle = 0;
    Require(p2p_connect(&handle, proxy, &target, sizeof(target), nullptr, OnP2PDone) == 0, "p2p_connect");
    Await([] { return g_rep.p2pDone; }, "hole punching");
    const int mine = g_rep.p2pSocket;
    Require(mine >= 0, "hole punched");
    Blocking(mine);
    const int theirs = accept(remote, nullptr, nullptr);
    close(relayEnd);
    close(proxy);
    return {mine, theirs};
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t total = (argc > 1 ? (uint64_t)atoi(argv[1]) : 1024) << 20;
    const int rounds = 3;
    LOGEnableLevel(LOG_LEVEL_INFO, false);
    LOGEnableLevel(LOG_LEVEL_WARN, false);
    std::string pattern(8 << 20, '\0');
    for (size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = (char)(i * 2654435761u >> 13);
    }
    zaz_bench::Iperf3 iperf3(ZAZ_IPERF3, 1 << 20);

    // ---- the relayed pair ----
    pxd_stand_in::RendezvousServer::Options options;
    options.cluster = kCluster;
    options.address = "127.0.0.2";
    options.wakeUp = [](uint64_t, uint64_t, const std::string& message) {
        std::lock_guard<std::mutex> lock(g_rep.mutex);
        g_rep.wakeUp = message;
        g_rep.changed.notify_all();
    };
    pxd_stand_in::RendezvousServer server(options);
    Require(server.Start() == 0, "stand-in start");
    const std::string entry = kCluster + ":16956=127.0.0.2:" + std::to_string(server.Port());
    Require(VPLNet_SetConnectTo(entry.c_str()) == 0, "connect-to entry");

    Ts2::TestLocalInfo a(kUser, 200, 2000);
    Ts2::TestLocalInfo b(kUser, 300, 3000);
    Ts2::TestLocalInfo::Settings settings = a.GetSettings();
    settings.pelnaMode = 4; // the relayed route alone
    a.SetSettings(settings);
    b.SetSettings(settings);
    a.SetHostNames(kCluster, "");
    const std::string aPxdKey = "rendezvous key of 2000";
    a.SetPxdCredential(aPxdKey, Blob(200, "2000", aPxdKey, 0, pxd_stand_in::kRendezvousBlobKey));
    a.SetCcdToCcdCredential(kCcdKey, Blob(200, "2000", kCcdKey, 300, kServerKeyB));
    b.SetCcdServerKey(kServerKeyB);
    b.AddDevice(200, 5);

    const std::string bKey = "rendezvous key of 3000";
    const std::string bBlob = Blob(300, "3000", bKey, 0, pxd_stand_in::kRendezvousBlobKey);
    pxd_id_t bId{"", kUser, 300, "3000"};
    pxd_cred_t bCred{&bId, (const uint8_t*)bBlob.data(), (int)bBlob.size(), (const uint8_t*)bKey.data(),
                     (int)bKey.size()};
    pxd_open_t open{kCluster.c_str(), &bCred, 1, &kListenerCallbacks, 0};
    pxd_error_t error{};
    pxd_client_t* listener = pxd_open(&open, &error);
    Require(listener != nullptr, "listener client");
    Await([] { return g_rep.listenerReady; }, "listener ready");

    Ts2::Link::PrxP2PConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a);
    Require(connect.Connect() == 0, "connect helper");
    Await([] { return !g_rep.wakeUp.empty(); }, "wake-up");
    Ts2::Link::PrxP2PAcceptHelper acceptHelper(OnAccepted, nullptr, listener, g_rep.wakeUp.data(),
                                               (int)g_rep.wakeUp.size(), &b);
    Require(acceptHelper.Accept() == 0, "accept helper");
    Await([] { return g_rep.connectedPrx >= 0 && g_rep.acceptedPrx >= 0; }, "relayed pair");
    const int ca = g_rep.connectedPrx;
    const int cb = g_rep.acceptedPrx;
    Blocking(ca);
    Blocking(cb);
    {
        std::string seen;
        Move(ca, cb, pattern.size(), &pattern, &seen);
        Require(seen == pattern, "bytes through the relay");
    }
    zaz_bench::CompareRates(
        "relayed (PRX) socket pair through the stand-in vs iperf3", [&] { return Move(ca, cb, total); },
        [&] { return Iperf3Rate(iperf3, total); }, rounds, "B");
    close(ca);
    close(cb);
    connect.WaitDone();
    acceptHelper.WaitDone();
    pxd_close(&listener, 1, nullptr);
    server.Stop();

    // ---- the hole-punched pair ----
    const int proxyListener = Listener();
    const int remote = Listener();
    const int attempts = 50;
    zaz_bench::CompareRates(
        "relayed socket to hole-punched socket vs bare TCP connect",
        [&] {
            auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < attempts; i++) {
                auto pair = PunchOnce(proxyListener, remote);
                close(pair.first);
                close(pair.second);
            }
            return attempts / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        },
        [&] {
            auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < attempts; i++) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in to = Loopback(LocalPort(remote));
                Require(::connect(s, (sockaddr*)&to, sizeof(to)) == 0, "bare connect");
                close(accept(remote, nullptr, nullptr));
                close(s);
            }
            return attempts / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        },
        rounds, "conn");
    auto pair = PunchOnce(proxyListener, remote);
    {
        std::string seen;
        Move(pair.first, pair.second, pattern.size(), &pattern, &seen);
        Require(seen == pattern, "bytes through the hole-punched pair");
    }
    zaz_bench::CompareRates(
        "hole-punched (P2P) socket pair vs iperf3", [&] { return Move(pair.first, pair.second, total); },
        [&] { return Iperf3Rate(iperf3, total); }, rounds, "B");
    close(pair.first);
    close(pair.second);
    close(proxyListener);
    close(remote);
    VPLNet_SetConnectTo(nullptr);
    return 0;
}
