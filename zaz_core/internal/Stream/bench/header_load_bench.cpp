// Loading a request header from a connection: through HttpSocketStream (a
// buffered SocketStream under a loader that takes one byte at a time) against
// the plain approach of one receive call per byte. Compare the two times.
#include <benchmark/benchmark.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpSocketStream.h"
#include "SocketStream.h"
#include "log.h"

namespace {

std::string Request()
{
    std::string r = "GET /photos/list?offset=0&count=100 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 12; i++) {
        r += "X-Header-" + std::to_string(i) + ": some value that a client would send\r\n";
    }
    return r + "\r\n";
}

struct Pair {
    int fds[2];
    Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~Pair()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

void QuietLog()
{
    for (int level = 0; level < LOG_NUM_LEVELS; level++) {
        LOGEnableLevel(level, false);
    }
}

void BM_HttpSocketStreamHeader(benchmark::State& state)
{
    QuietLog();
    const std::string req = Request();
    Pair p;
    SocketStream ss(p.fds[0]);
    for (auto _ : state) {
        send(p.fds[1], req.data(), req.size(), 0);
        HttpSocketStream hs(&ss);
        benchmark::DoNotOptimize(hs.GetMethod());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.size()));
}
BENCHMARK(BM_HttpSocketStreamHeader);

// Reference: a receive call for every byte until the empty line.
void BM_RecvPerByteHeader(benchmark::State& state)
{
    const std::string req = Request();
    Pair p;
    for (auto _ : state) {
        send(p.fds[1], req.data(), req.size(), 0);
        std::string got;
        char c;
        while (recv(p.fds[0], &c, 1, 0) == 1) {
            got.push_back(c);
            if (got.size() >= 4 && got.compare(got.size() - 4, 4, "\r\n\r\n") == 0) {
                break;
            }
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.size()));
}
BENCHMARK(BM_RecvPerByteHeader);

} // namespace
