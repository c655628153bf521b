// Client log lines written to the hour's file, from one thread and from
// four, beside spdlog's basic file sink flushing every line (so both sides
// hand each line to the system before the call returns).
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client_log.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_lines.h"

namespace {

struct Bench {
    static constexpr const char* kLogClass = "Bench";
    static void line(int64_t i) { YUBLOG("value %d of %s", static_cast<int>(i), "something"); }
};

} // namespace

int main()
{
    char tmpl[] = "/tmp/client_log_benchXXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("ZAZ_APP_ROOT", (root + "/ours").c_str(), 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(root + "/spdlog/bench.log", true);
    auto ref = std::make_shared<spdlog::logger>("bench", sink);
    ref->set_pattern("%Y-%m-%d-%H:%M:%S %v");
    ref->set_level(spdlog::level::info);
    ref->flush_on(spdlog::level::info);

    // The same lines reach both files before anything is timed.
    for (int i = 0; i < 100; i++) {
        YUBLOG("check %d of %s", i, "something");
        ref->info("-[Bench main] [Line {}]:check {} of {}", __LINE__, i, "something");
    }
    zaz_bench::Require(zaz_bench::CountLines(root + "/ours", "]:check ") == 100 &&
                           zaz_bench::CountLines(root + "/spdlog", "]:check ") == 100,
                       "100 lines in each file");

    zaz_bench::Options o;
    o.unit = "lines";
    auto row = [&](const char* path, int threads) {
        zaz_bench::Compare(
            path, [&](int64_t n) { zaz_bench::OnThreads(threads, n, [](int64_t i) { Bench::line(i); }); },
            [&](int64_t n) {
                zaz_bench::OnThreads(threads, n, [&](int64_t i) {
                    ref->info("-[Bench line] [Line {}]:value {} of {}", __LINE__, i, "something");
                });
            },
            o);
    };
    row("client_log/spdlog, 1 thread", 1);
    row("client_log/spdlog, 4 threads", 4);
    client_log::resetForTesting();
    std::filesystem::remove_all(root);
    return 0;
}
