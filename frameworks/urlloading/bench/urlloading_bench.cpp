// fw/urlloading curl: p50 and p99 of small loopback GETs through the blocking
// send beside one reused libcurl easy handle in the same process; then MB/s
// of a large body (1 GiB, ZAZ_BENCH_BIG_MIB to change) through a delegate
// connection beside `curl -o /dev/null` of the same URL, taking turns. The
// engine log is set up as the product has it, so the per-request line costs
// what it costs there.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "family_services.h"
#include "fw_dispatch.h"
#include "fw_urlloading.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reporting the full count tells libcurl that the piece was consumed; a smaller number would end
// the transfer with a write error.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Nearest-rank lookup on a sorted copy, so the caller's samples keep their order. With 10000
// samples, p 0.99 reads index 9900; with three, p 0.5 reads index 1, the median. The clamp keeps p
// = 1 on the last element. At least one sample is required.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

// Counts lengths and drops the data, so the large body is never gathered in memory on the
// receiving side.
struct Counter : fw::URLConnectionDelegate {
    std::atomic<uint64_t> bytes{0};
    fw::ErrorPtr error;
    void didReceiveData(fw::URLConnection&, const fw::Data& d) override { bytes += d.length(); }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr& e) override { error = e; }
};

} // namespace

int main()
{
    zaz_bench::ProductLog log("fw_urlloading_bench");
    FILE* report = log.report();

    familysvc::FamilyServices::Options options;
    options.tls = false;
    options.loggedBodyLimit = 0;
    familysvc::FamilyServices server(options);
    server.Handle("GET", "/small", [](const familysvc::Request&) {
        familysvc::Reply reply;
        reply.body = "ok";
        return reply;
    });
    const char* mib = getenv("ZAZ_BENCH_BIG_MIB");
    // The shift turns MiB into bytes: the default 1024 becomes 1073741824.
    const size_t bigSize = (size_t)(mib ? atol(mib) : 1024) << 20;
    const std::string big(bigSize, 'b');
    server.Handle("GET", "/big", [&big](const familysvc::Request&) {
        familysvc::Reply reply;
        reply.body = big;
        reply.pieceSize = 1 << 20;
        return reply;
    });
    if (!server.Start())
        return 1;
    const std::string small = server.baseUrl() + "/small";
    // Built once, so parsing the URL stays outside the timed small requests.
    const fw::URLRequest request(*fw::URL::fromString(small));

    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, small.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    // Any HTTP status passes here, since the blocking send gives no value only when the transfer
    // itself fails.
    auto viaSend = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++)
            zaz_bench::Require(fw::URLConnection::sendSynchronousRequest(request, nullptr, nullptr).has_value(),
                               "blocking send answered");
    };
    auto viaEasy = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++)
            zaz_bench::Require(curl_easy_perform(easy) == CURLE_OK, "easy handle answered");
    };
    zaz_bench::Options compareOptions;
    compareOptions.out = report;
    zaz_bench::Compare("fw/urlloading curl small GET", viaSend, viaEasy, compareOptions);

    constexpr int kLatencyRuns = 10000;
    std::vector<double> ours, reference;
    // One request of each kind per turn, so a slow spell of the machine falls on both sample sets.
    // t1 both ends the first measurement and starts the second.
    for (int i = 0; i < kLatencyRuns; i++) {
        auto t0 = Clock::now();
        viaSend(1);
        auto t1 = Clock::now();
        viaEasy(1);
        auto t2 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        reference.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    // Overhead compares the medians: 120 us against 100 us prints 20.0 %, and a negative figure
    // means the blocking send was quicker.
    fprintf(report, "fw/urlloading curl latency: ours p50 %.1f us p99 %.1f us, easy handle p50 %.1f us p99 %.1f us, "
           "p50 overhead %.1f %%\n",
           percentile(ours, 0.5), percentile(ours, 0.99), percentile(reference, 0.5), percentile(reference, 0.99),
           100.0 * (percentile(ours, 0.5) / percentile(reference, 0.5) - 1));
    curl_easy_cleanup(easy);

    const std::string bigUrl = server.baseUrl() + "/big";
    auto viaConnection = [&] {
        auto counter = std::make_shared<Counter>();
        // Passing false leaves the start to the explicit call below. With no loop scheduled,
        // start() picks this thread's run loop, so this same thread has to run it for the delegate
        // to be called.
        auto connection =
            fw::URLConnection::connectionWithRequest(fw::URLRequest(*fw::URL::fromString(bigUrl)), counter, false);
        connection->start();
        fw::RunLoop::currentRunLoop()->run();
        if (counter->error) {
            fprintf(stderr, "bench: delegate connection failed after %llu bytes: %lld %s\n",
                    (unsigned long long)counter->bytes.load(), (long long)counter->error->code(),
                    counter->error->localizedDescription().c_str());
        }
        zaz_bench::Require(counter->bytes.load() == bigSize, "delegate connection received the whole body");
    };
    // The single quotes keep the shell away from the braces and the URL. With the body sent to
    // /dev/null, the byte count is all that reaches the pipe.
    const std::string command = "curl -s -o /dev/null -w '%{size_download}' '" + bigUrl + "'";
    auto viaTool = [&] {
        FILE* out = popen(command.c_str(), "r");
        unsigned long long got = 0;
        zaz_bench::Require(out != nullptr && fscanf(out, "%llu", &got) == 1, "curl tool answered");
        // pclose waits for the tool to exit, so its timing spans process launch to exit as well as
        // the transfer.
        zaz_bench::Require(pclose(out) == 0 && got == bigSize, "curl tool fetched the whole body");
    };
    constexpr int kBigRounds = 3;
    std::vector<double> oursSeconds, curlSeconds, ratios;
    for (int r = 0; r < kBigRounds; r++) {
        auto timed = [](const auto& f) {
            auto t0 = Clock::now();
            f();
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        // Rounds 0 and 2 run the connection first, round 1 the tool, so neither side always goes
        // first.
        if (r % 2 == 0) {
            oursSeconds.push_back(timed(viaConnection));
            curlSeconds.push_back(timed(viaTool));
        } else {
            curlSeconds.push_back(timed(viaTool));
            oursSeconds.push_back(timed(viaConnection));
        }
        // Both sides move the same bytes, so inverse time is relative speed: 2.0 s for the tool
        // and 1.6 s for ours gives 1.25, and above 1 ours is faster.
        ratios.push_back(curlSeconds.back() / oursSeconds.back());
    }
    // Speeds use decimal megabytes although the size is printed in MiB: 1024 MiB counts as about
    // 1073.7 MB.
    const double mb = (double)bigSize / 1e6;
    // The ratio is the median of the per-round ratios, with their range in brackets, so it can
    // differ from the quotient of the two printed speeds.
    fprintf(report, "fw/urlloading curl %zu MiB: ours %.1f MB/s, curl tool %.1f MB/s, ratio %.2f (%.2f-%.2f)\n",
            bigSize >> 20, mb / percentile(oursSeconds, 0.5), mb / percentile(curlSeconds, 0.5),
            percentile(ratios, 0.5), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()));
    fflush(report);
    return 0;
}
