// The engine's tunnel service against the test peer's server side over a
// direct link on loopback: bytes through TS_Write into the peer's "sink"
// beside iperf3 moving the same bytes over plain TCP, and the open (and
// close) of a tunnel beside a plain TCP connect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestLocalInfo.h"
#include "log.h"
#include "ts_external.h"
#include "ts_peer.h"
#include "ts_peer_pair.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace {

constexpr uint64_t kUser = 9;
constexpr uint64_t kEngine = 500;
constexpr uint32_t kEngineInstance = 5;
constexpr uint64_t kPeer = 600;
constexpr uint32_t kPeerInstance = 6;
constexpr size_t kOp = 1 << 20; // bytes of one operation
const std::string kServerKey = "bench-server-key";
const std::string kSessionKey = "a session key between the engine and its peer";

TSS_ServiceCounters g_counters;

TSIOHandle_t Open(const char* service)
{
    TsOpenParams p;
    p.userId = kUser;
    p.deviceId = kPeer;
    p.instanceId = kPeerInstance;
    p.serviceName = service;
    p.ownerMask = 1;
    TSIOHandle_t handle = 0;
    std::string message;
    zaz_bench::Require(TS_Open(&p, handle, message) == 0, "tunnel opens");
    return handle;
}

void WaitSunk(uint64_t total)
{
    while (g_counters.sunk.load() < total) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

int main()
{
    LOGEnableLevel(LOG_LEVEL_INFO, false);
    LOGEnableLevel(LOG_LEVEL_WARN, false);
    Ts2::TestLocalInfo engine(kUser, kEngine, kEngineInstance);
    Ts2::TestLocalInfo peer(kUser, kPeer, kPeerInstance);
    Ts2::TestLocalInfo::Settings settings;
    settings.tsAnalysisEnabled = 0;
    engine.SetSettings(settings);
    peer.SetSettings(settings);
    TsPeer_Introduce(engine, peer, kServerKey, kSessionKey);

    std::string message;
    zaz_bench::Require(TSS_Init(&peer, TSS_StandardServices(&g_counters), message) == 0, "peer starts");
    const uint16_t port = (uint16_t)TSS_GetListenPort();
    engine.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), port, Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
    zaz_bench::Require(TS_Init(kUser, kEngine, kEngineInstance, nullptr, 0, 0, 0, 0, &engine, message) == 0,
                       "engine's tunnel service starts");

    // Throughput: 1 MiB writes into the sink, counted by the peer.
    TSIOHandle_t sink = Open("sink");
    std::vector<char> chunk(kOp, 0x5A);
    uint64_t sent = 0;
    auto ours = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            std::string err;
            zaz_bench::Require(TS_Write(sink, chunk.data(), chunk.size(), err) == 0, "TS_Write");
        }
        sent += (uint64_t)n * kOp;
        WaitSunk(sent);
    };
    zaz_bench::Iperf3 iperf3(ZAZ_IPERF3, kOp);
    ours(1);
    zaz_bench::Require(g_counters.sunk.load() == kOp, "the tunnel moves the bytes");
    auto reference = [&](int64_t n) {
        zaz_bench::Require(iperf3.Send((uint64_t)n * kOp) == (uint64_t)n * kOp, "iperf3 transfer");
    };
    zaz_bench::Options o;
    o.rounds = 5;
    o.roundSeconds = 0.5;
    o.unit = "B";
    o.unitsPerOp = (double)kOp;
    zaz_bench::Compare("TS_Write to a peer over a direct link vs iperf3", ours, reference, o);
    TS_Close(&sink, message);

    // Open latency: a tunnel opened and closed over the live link, beside a
    // plain TCP connect and close on loopback.
    auto openClose = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            TSIOHandle_t h = Open("echo");
            std::string err;
            TS_Close(&h, err);
        }
    };
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    zaz_bench::Require(bind(listener, (sockaddr*)&addr, sizeof(addr)) == 0 && listen(listener, 128) == 0 &&
                           getsockname(listener, (sockaddr*)&addr, &len) == 0,
                       "loopback listener");
    auto connectClose = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            zaz_bench::Require(connect(fd, (sockaddr*)&addr, sizeof(addr)) == 0, "TCP connect");
            int in = accept(listener, nullptr, nullptr);
            close(in);
            close(fd);
        }
    };
    zaz_bench::Options l;
    l.rounds = 5;
    l.unit = "opens";
    zaz_bench::Compare("TS_Open and TS_Close vs a TCP connect", openClose, connectClose, l);
    close(listener);

    TS_Shutdown();
    TSS_Shutdown();
    return 0;
}
