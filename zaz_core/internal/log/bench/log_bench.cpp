// An enabled log line written to a file, from one thread and from four,
// beside spdlog's default file sink; and a line whose level is off. The
// logger's copy of each line on standard output goes to /dev/null so that a
// terminal does not dominate the figure; results go to the original output.
#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_lines.h"

int main()
{
    fflush(stdout);
    int results = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    FILE* out = fdopen(results, "w");

    char tmpl[] = "/tmp/zaz_log_benchXXXXXX";
    const std::string root = mkdtemp(tmpl);
    // Default limits: files switch at 1 MiB and at most four are kept, so a
    // long run stays small on disk; the switches are part of the cost.
    LOGInit("bench", (root + "/ours").c_str());
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(root + "/spdlog/bench.log", true);
    auto ref = std::make_shared<spdlog::logger>("bench", sink);
    ref->set_level(spdlog::level::info);

    // Same lines on both sides before anything is timed. Ours are checked
    // in a child process, which can end its logger with LOGShutdown; this
    // one keeps the buffering a running engine has.
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < 100; i++) {
            LOG_INFO("check %d of %s", i, "something");
        }
        LOGShutdown();
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    for (int i = 0; i < 100; i++) {
        ref->info("check {} of {}", i, "something");
    }
    ref->flush();
    zaz_bench::Require(zaz_bench::CountLines(root + "/ours", "| check ") == 100 &&
                           zaz_bench::CountLines(root + "/spdlog", "check ") == 100,
                       "100 lines in each file");
    std::filesystem::remove_all(root + "/ours");

    zaz_bench::Options o;
    o.unit = "lines";
    o.out = out;
    auto row = [&](const char* path, int threads) {
        zaz_bench::Compare(
            path,
            [&](int64_t n) {
                zaz_bench::OnThreads(threads, n, [](int64_t i) { LOG_INFO("value %d of %s", (int)i, "something"); });
            },
            [&](int64_t n) {
                zaz_bench::OnThreads(threads, n, [&](int64_t i) { ref->info("value {} of {}", i, "something"); });
            },
            o);
    };
    row("log line to a file, 1 thread", 1);
    row("log line to a file, 4 threads", 4);
    LOGEnableLevel(LOG_LEVEL_DEBUG, false);
    zaz_bench::Compare(
        "log line, level off",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                LOG_DEBUG("value %d of %s", (int)i, "something");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                ref->debug("value {} of {}", i, "something");
            }
        },
        o);
    LOGShutdown();
    std::filesystem::remove_all(root);
    return 0;
}
