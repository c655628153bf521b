// Bytes into the test peer's "sink" through an extension-server connection
// (a local client's write requests of 128 KiB, each answered), beside the
// same bytes through TS_Write directly (in calls of 1 MiB, and in calls of
// the requests' 128 KiB, which shows what the server itself adds) and iperf3
// over plain TCP on loopback. First one GiB through the extension server,
// checked at the sink.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TestLocalInfo.h"
#include "TsExtClient.h"
#include "log.h"
#include "ts_ext_server.h"
#include "ts_external.h"
#include "ts_peer.h"
#include "ts_peer_pair.h"
#include "upnp_test_gateway.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace {

constexpr uint64_t kUser = 9;
constexpr uint64_t kEngine = 500;
constexpr uint64_t kPeer = 600;
constexpr size_t kOp = 1 << 20;      // bytes of one operation
constexpr size_t kRequest = 1 << 17; // one write request's data

TSS_ServiceCounters g_counters;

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
    Ts2::TestLocalInfo engine(kUser, kEngine, 0);
    Ts2::TestLocalInfo peer(kUser, kPeer, 0);
    Ts2::TestLocalInfo::Settings settings;
    settings.tsAnalysisEnabled = 0;
    engine.SetSettings(settings);
    peer.SetSettings(settings);
    TsPeer_Introduce(engine, peer, "bench-server-key", "a session key between the engine and its peer");

    // The peer's port mapper finds no gateway: nothing asks the network
    // this runs on for one.
    zaz::test::UpnpDiscoveryRedirect noGateway("");
    std::string message;
    zaz_bench::Require(TSS_Init(&peer, TSS_StandardServices(&g_counters), message) == 0, "peer starts");
    engine.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), (uint16_t)TSS_GetListenPort(), Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
    zaz_bench::Require(TS_Init(kUser, kEngine, 0, nullptr, 0, 0, 0, 0, &engine, message) == 0,
                       "engine's tunnel service starts");
    zaz_bench::Require(TSExtServer_Init(message) == 0, "extension server starts");
    uint16_t port = 0;
    zaz_bench::Require(TSExtGetPort(port) == 0, "extension server port");

    TsExtClient client;
    zaz_bench::Require(client.Connect(port) == 0 && client.Open(kUser, kPeer, "sink") == 0, "client opens the sink");
    const std::string request(kRequest, 'Z');
    uint64_t sent = 0;
    auto ext = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            for (size_t done = 0; done < kOp; done += kRequest) {
                zaz_bench::Require(client.Write(request) == 0, "write request");
            }
        }
        sent += (uint64_t)n * kOp;
        WaitSunk(sent);
    };

    const auto start = std::chrono::steady_clock::now();
    ext(1024);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    zaz_bench::Require(g_counters.sunk.load() == (uint64_t)1024 * kOp, "one GiB reached the sink");
    printf("1 GiB through the extension server to the sink: %.2f s, %.3g MB/s\n", seconds,
           1024.0 * kOp / seconds / 1e6);

    TsOpenParams p;
    p.userId = kUser;
    p.deviceId = kPeer;
    p.serviceName = "sink";
    p.ownerMask = 1;
    TSIOHandle_t sink = 0;
    zaz_bench::Require(TS_Open(&p, sink, message) == 0, "tunnel opens");
    const std::string chunk(kOp, 'Z');
    // n operations of TS_Write calls of one size each.
    auto directIn = [&](size_t call) {
        return [&, call](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                for (size_t done = 0; done < kOp; done += call) {
                    std::string err;
                    zaz_bench::Require(TS_Write(sink, chunk.data(), call, err) == 0, "TS_Write");
                }
            }
            sent += (uint64_t)n * kOp;
            WaitSunk(sent);
        };
    };
    auto direct = directIn(kOp);
    auto directRequests = directIn(kRequest);
    zaz_bench::Iperf3 iperf3(ZAZ_IPERF3, kOp);
    auto reference = [&](int64_t n) {
        zaz_bench::Require(iperf3.Send((uint64_t)n * kOp) == (uint64_t)n * kOp, "iperf3 transfer");
    };
    zaz_bench::Options o;
    o.rounds = 5;
    o.roundSeconds = 0.5;
    o.unit = "B";
    o.unitsPerOp = (double)kOp;
    zaz_bench::Compare("tunnel extension server to a peer vs TS_Write directly", ext, direct, o);
    zaz_bench::Compare("tunnel extension server to a peer vs TS_Write in 128 KiB calls", ext, directRequests, o);
    zaz_bench::Compare("tunnel extension server to a peer vs iperf3", ext, reference, o);

    TS_Close(&sink, message);
    zaz_bench::Require(client.Close() == 0, "client closes");
    TSExtServer_Stop();
    TS_Shutdown();
    TSS_Shutdown();
    return 0;
}
