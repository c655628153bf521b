// The engine's tunnel service against the test peer's server side on
// loopback, over a direct link and then relayed by the rendezvous stand-in:
// bytes through TS_Write into the peer's "sink" beside iperf3 moving the same
// bytes over plain TCP (one tunnel against one stream, eight tunnels against
// eight streams), each with the CPU both spend per MB, and the open (and
// close) of a tunnel beside a plain TCP connect. The rate at which one core
// seals and checks the link's DATA packets is printed beside the one-tunnel
// line: it bounds what one tunnel can move while one thread seals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestLocalInfo.h"
#include "TunnelBenchFigures.h"
#include "log.h"
#include "pxd.h"
#include "pxd_server.h"
#include "vpl_connect_to.h"
#include "ts_external.h"
#include "ts_peer.h"
#include "ts_peer_pair.h"
#include "upnp_test_gateway.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace {

constexpr uint64_t kUser = 9;
constexpr uint64_t kEngine = 500;
constexpr uint32_t kEngineInstance = 5;
constexpr uint64_t kPeer = 600;
constexpr uint32_t kPeerInstance = 6;
constexpr size_t kOp = 1 << 20; // bytes of one operation
constexpr int kTunnels = 8;
const std::string kServerKey = "bench-server-key";
const std::string kSessionKey = "a session key between the engine and its peer";
const std::string kCluster = "pxd-c1.bench.test";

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

// A device's login to the rendezvous service.
void GiveRendezvousLogin(Ts2::TestLocalInfo& device, const std::string& key)
{
    device.SetHostNames(kCluster, "");
    device.SetPxdCredential(key, pxd_stand_in::MintRendezvousLogin(device.GetUserId(), device.GetDeviceId(),
                                                                   std::to_string(device.GetInstanceId()), key));
}

zaz_bench::Options TransferOptions()
{
    // About 1 GiB a side over the rounds at the tunnel's usual rate.
    zaz_bench::Options o;
    o.rounds = 5;
    o.roundSeconds = 5;
    o.unit = "B";
    o.unitsPerOp = (double)kOp;
    return o;
}

// Throughput into the sink and the open latency over the link the engine's
// settings allow, beside iperf3 and a plain TCP connect.
void CompareRoute(const char* route, zaz_bench::Iperf3& iperf3)
{
    std::string message;
    TSIOHandle_t sink = Open("sink");
    std::vector<char> chunk(kOp, 0x5A);
    uint64_t sent = g_counters.sunk.load();
    Ts2::TransferCpu cpu(iperf3);
    auto ours = [&](int64_t n) {
        cpu.Ours((uint64_t)n * kOp, [&] {
            for (int64_t i = 0; i < n; i++) {
                std::string err;
                zaz_bench::Require(TS_Write(sink, chunk.data(), chunk.size(), err) == 0, "TS_Write");
            }
            sent += (uint64_t)n * kOp;
            WaitSunk(sent);
        });
    };
    const uint64_t before = g_counters.sunk.load();
    ours(1);
    zaz_bench::Require(g_counters.sunk.load() == before + kOp, "the tunnel moves the bytes");
    cpu.Reset();
    auto reference = [&](int64_t n) {
        cpu.Reference((uint64_t)n * kOp, [&] {
            zaz_bench::Require(iperf3.Send((uint64_t)n * kOp) == (uint64_t)n * kOp, "iperf3 transfer");
        });
    };
    const std::string path = std::string("TS_Write to a peer ") + route + " vs iperf3";
    const uint64_t start = g_counters.sunk.load();
    const double seal = Ts2::SealAndCheckRate();
    zaz_bench::Compare(path.c_str(), ours, reference, TransferOptions());
    printf("  %s: %.2f GiB through the tunnel\n", route, (double)(g_counters.sunk.load() - start) / (1 << 30));
    cpu.Print(route, seal);
    TS_Close(&sink, message);

    // Eight tunnels to the peer at once, each written by its own thread,
    // beside as many parallel iperf3 streams.
    std::vector<TSIOHandle_t> sinks;
    for (int t = 0; t < kTunnels; t++) {
        sinks.push_back(Open("sink"));
    }
    sent = g_counters.sunk.load();
    Ts2::TransferCpu cpu8(iperf3);
    auto oursEight = [&](int64_t n) {
        cpu8.Ours((uint64_t)n * kTunnels * kOp, [&] {
            std::vector<std::thread> writers;
            for (int t = 0; t < kTunnels; t++) {
                writers.emplace_back([&, t] {
                    for (int64_t i = 0; i < n; i++) {
                        std::string err;
                        zaz_bench::Require(TS_Write(sinks[t], chunk.data(), chunk.size(), err) == 0, "TS_Write");
                    }
                });
            }
            for (std::thread& w : writers) {
                w.join();
            }
            sent += (uint64_t)n * kTunnels * kOp;
            WaitSunk(sent);
        });
    };
    auto referenceEight = [&](int64_t n) {
        const uint64_t total = (uint64_t)n * kTunnels * kOp;
        // Parallel streams may each send a last block past the total.
        cpu8.Reference(total, [&] { zaz_bench::Require(iperf3.Send(total, kTunnels) >= total, "iperf3 transfer"); });
    };
    oursEight(1);
    cpu8.Reset();
    zaz_bench::Options o8 = TransferOptions();
    o8.unitsPerOp = (double)kOp * kTunnels;
    const std::string eightPath = std::string("eight TS_Write tunnels ") + route + " vs iperf3 -P 8";
    zaz_bench::Compare(eightPath.c_str(), oursEight, referenceEight, o8);
    cpu8.Print((std::string(route) + ", eight tunnels").c_str());
    for (TSIOHandle_t& h : sinks) {
        TS_Close(&h, message);
    }

    // Open latency: a tunnel opened and closed over the live link, beside a
    // plain TCP connect and close on loopback.
    // Where an open and close spends its time: each half on its own,
    // beside the connect (with its accept and close) it is compared with.
    struct Spent {
        double open = 0;
        double close = 0;
        double connect = 0;
        // CPU of the whole process (the engine and the peer both run in it):
        // unlike the times, the scheduling of a loaded machine barely moves it.
        double openCpu = 0;
        double connectCpu = 0;
        int64_t opens = 0;
        int64_t connects = 0;
    } spent;
    auto openClose = [&](int64_t n) {
        const double cpu = zaz_bench::Iperf3::OwnCpuSeconds();
        for (int64_t i = 0; i < n; i++) {
            const auto began = std::chrono::steady_clock::now();
            TSIOHandle_t h = Open("echo");
            const auto opened = std::chrono::steady_clock::now();
            std::string err;
            TS_Close(&h, err);
            spent.open += std::chrono::duration<double>(opened - began).count();
            spent.close += std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
            spent.opens++;
        }
        spent.openCpu += zaz_bench::Iperf3::OwnCpuSeconds() - cpu;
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
        const double cpu = zaz_bench::Iperf3::OwnCpuSeconds();
        const auto began = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < n; i++) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            zaz_bench::Require(connect(fd, (sockaddr*)&addr, sizeof(addr)) == 0, "TCP connect");
            int in = accept(listener, nullptr, nullptr);
            close(in);
            close(fd);
        }
        spent.connect += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        spent.connectCpu += zaz_bench::Iperf3::OwnCpuSeconds() - cpu;
        spent.connects += n;
    };
    // An open and close lasts about a hundred microseconds and the loaded
    // machine's scheduling spreads single rounds widely: more rounds keep
    // the median steady.
    zaz_bench::Options l;
    l.rounds = 21;
    l.unit = "opens";
    const std::string openPath = std::string("TS_Open and TS_Close ") + route + " vs a TCP connect";
    zaz_bench::Compare(openPath.c_str(), openClose, connectClose, l);
    if (spent.opens > 0 && spent.connects > 0) {
        printf("  %s: TS_Open %.0f us, TS_Close %.0f us on average; a TCP connect, accept and close %.0f us\n", route,
               spent.open * 1e6 / spent.opens, spent.close * 1e6 / spent.opens, spent.connect * 1e6 / spent.connects);
        printf("  %s: CPU %.0f us per open and close (engine and peer), %.0f us per TCP connect, accept and close\n",
               route, spent.openCpu * 1e6 / spent.opens, spent.connectCpu * 1e6 / spent.connects);
    }
    close(listener);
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

    // The rendezvous stand-in relays when direct links are off; its wake-ups
    // go straight to the peer's listener.
    pxd_stand_in::RendezvousServer::Options options;
    options.cluster = kCluster;
    options.address = "127.0.0.2";
    options.keepAliveSeconds = 5;
    options.wakeUp = [&peer](uint64_t, uint64_t, const std::string& wakeUp) {
        peer.AnsNotifyIncomingClient(wakeUp.data(), (uint32_t)wakeUp.size());
    };
    pxd_stand_in::RendezvousServer rendezvous(options);
    zaz_bench::Require(rendezvous.Start() == 0, "rendezvous stand-in starts");
    const std::string entry =
        kCluster + ":" + std::to_string(PXD_SERVER_PORT) + "=127.0.0.2:" + std::to_string(rendezvous.Port());
    zaz_bench::Require(VPLNet_SetConnectTo(entry.c_str()) == 0, "rendezvous address");
    GiveRendezvousLogin(engine, "the engine's rendezvous key");
    GiveRendezvousLogin(peer, "the peer's rendezvous key");

    // The peer's port mapper finds no gateway: nothing asks the network
    // this runs on for one.
    zaz::test::UpnpDiscoveryRedirect noGateway("");
    std::string message;
    zaz_bench::Require(TSS_Init(&peer, TSS_StandardServices(&g_counters), message) == 0, "peer starts");
    const uint16_t port = (uint16_t)TSS_GetListenPort();
    engine.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), port, Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
    zaz_bench::Iperf3 iperf3(ZAZ_IPERF3, kOp);

    zaz_bench::Require(TS_Init(kUser, kEngine, kEngineInstance, nullptr, 0, 0, 0, 0, &engine, message) == 0,
                       "engine's tunnel service starts");
    CompareRoute("over a direct link", iperf3);
    zaz_bench::Require(rendezvous.RelaysStarted() == 0, "the direct link carries the tunnel");
    TS_Shutdown();

    // Direct links off: the relay (the peer-to-peer attempt beside it fails
    // on loopback).
    settings.pelnaMode = 1;
    engine.SetSettings(settings);
    zaz_bench::Require(TS_Init(kUser, kEngine, kEngineInstance, nullptr, 0, 0, 0, 0, &engine, message) == 0,
                       "engine's tunnel service starts again");
    CompareRoute("through the relay", iperf3);
    zaz_bench::Require(rendezvous.RelaysStarted() >= 1, "the relay carries the tunnel");

    TS_Shutdown();
    TSS_Shutdown();
    VPLNet_SetConnectTo(nullptr);
    return 0;
}
