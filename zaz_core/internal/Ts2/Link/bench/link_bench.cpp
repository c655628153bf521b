// One pair of link end points on loopback moving 1 GiB as 16 KiB DATA
// packets under full protection, beside iperf3 moving the same bytes over a
// plain TCP connection on loopback in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndPoint.h"
#include "TestLocalInfo.h"
#include "log.h"
#include "zaz_bench_compare.h"

extern char** environ;

namespace {

// The iperf3 server, ended however the program ends.
pid_t s_server = 0;
void EndServer()
{
    if (s_server > 0) {
        kill(s_server, SIGTERM);
        waitpid(s_server, nullptr, 0);
        s_server = 0;
    }
}

const uint64_t kChunk = 16384;
const uint64_t kOp = 256ull << 20; // bytes per operation

struct Sink {
    std::mutex m;
    std::condition_variable cv;
    uint64_t bytes = 0;

    static void OnPacket(Ts2::Packet* p, void* ctx)
    {
        Sink* self = static_cast<Sink*>(ctx);
        uint64_t n = p->GetPktType() == Ts2::TS_PKT_DATA ? static_cast<Ts2::PacketData*>(p)->DataSize() : 0;
        delete p;
        std::lock_guard<std::mutex> lock(self->m);
        self->bytes += n;
        self->cv.notify_all();
    }
    void WaitFor(uint64_t total)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return bytes >= total; });
    }
};

void Pair(int& a, int& b)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(listener, (sockaddr*)&addr, sizeof(addr));
    listen(listener, 1);
    getsockname(listener, (sockaddr*)&addr, &len);
    a = socket(AF_INET, SOCK_STREAM, 0);
    connect(a, (sockaddr*)&addr, sizeof(addr));
    b = accept(listener, nullptr, nullptr);
    close(listener);
}

int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(s, (sockaddr*)&addr, sizeof(addr));
    getsockname(s, (sockaddr*)&addr, &len);
    close(s);
    return ntohs(addr.sin_port);
}

// Bytes iperf3 reports as sent (all of them once the test ended), or 0
// when it failed.
uint64_t Iperf3Client(int port, uint64_t bytes)
{
    std::string cmd = std::string(ZAZ_IPERF3) + " -J -c 127.0.0.1 -p " + std::to_string(port) + " -l 16K -n " +
                      std::to_string(bytes) + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) {
        return 0;
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    if (pclose(f) != 0) {
        return 0;
    }
    size_t at = out.find("\"sum_sent\"");
    at = at == std::string::npos ? at : out.find("\"bytes\":", at);
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 8));
}

} // namespace

int main()
{
    LOGEnableLevel(LOG_LEVEL_INFO, false);
    LOGEnableLevel(LOG_LEVEL_WARN, false);
    Ts2::TestLocalInfo infoA(1, 10, 1);
    Ts2::TestLocalInfo infoB(1, 20, 1);
    Sink sinkA;
    Sink sinkB;
    int fa = -1;
    int fb = -1;
    Pair(fa, fb);
    const std::string key = "0123456789ABCDEF-bench";
    Ts2::Link::EndPoint a(fa, 1, 20, 1, new std::string(key), false, &Sink::OnPacket, &sinkA, nullptr, nullptr,
                          Ts2::Link::ROUTE_TYPE_PRX, &infoA);
    Ts2::Link::EndPoint b(fb, 1, 10, 1, new std::string(key), true, &Sink::OnPacket, &sinkB, nullptr, nullptr,
                          Ts2::Link::ROUTE_TYPE_PRX, &infoB);
    int ra = 1;
    std::thread t([&] { ra = a.Start(); });
    const int rb = b.Start();
    t.join();
    zaz_bench::Require(ra == 0 && rb == 0 && a.GetSignMode() == 2 && a.GetEncMode() == 1, "negotiated (2,1)");

    std::vector<uint8_t> chunk(kChunk, 0x6B);
    Ts2::PacketData packet(chunk.data(), (uint32_t)kChunk);
    uint64_t sentTotal = 0;
    auto ours = [&](int64_t n) {
        const uint64_t bytes = (uint64_t)n * kOp;
        for (uint64_t done = 0; done < bytes; done += kChunk) {
            packet.seqNum = sentTotal + done;
            if (a.Send(packet) != 0) {
                zaz_bench::Require(false, "link send");
            }
        }
        sentTotal += bytes;
        sinkB.WaitFor(sentTotal);
    };

    // iperf3's server, ours to start and to end.
    const int port = FreePort();
    const std::string portText = std::to_string(port);
    const char* argv[] = {ZAZ_IPERF3, "-s", "-B", "127.0.0.1", "-p", portText.c_str(), nullptr};
    zaz_bench::Require(posix_spawn(&s_server, ZAZ_IPERF3, nullptr, nullptr, const_cast<char**>(argv), environ) == 0,
                       "iperf3 server start");
    atexit(EndServer);
    uint64_t check = 0;
    for (int i = 0; i < 50 && check == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        check = Iperf3Client(port, kOp);
    }
    const auto t0 = std::chrono::steady_clock::now();
    ours(1);
    fprintf(stderr, "warm-up: iperf3 %llu bytes, link %llu bytes in %.2f s\n", (unsigned long long)check,
            (unsigned long long)sinkB.bytes,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    zaz_bench::Require(check == kOp && sinkB.bytes == kOp, "both move the same bytes");
    auto reference = [&](int64_t n) {
        zaz_bench::Require(Iperf3Client(port, (uint64_t)n * kOp) == (uint64_t)n * kOp, "iperf3 transfer");
    };

    zaz_bench::Options o;
    o.rounds = 5;
    o.unit = "B";
    o.unitsPerOp = (double)kOp;
    zaz_bench::Compare("tunnel link 1 GiB (2,1) loopback vs iperf3", ours, reference, o);

    EndServer();
    a.Stop();
    b.Stop();
    a.WaitStopped();
    b.WaitStopped();
    return 0;
}
