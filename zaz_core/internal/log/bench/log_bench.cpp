// Cost of one log line: a level that is switched off (one table lookup, no
// formatting) and one that is written to the log file. The logger's copy of
// each line on standard output goes to /dev/null so that the terminal does
// not dominate the figure; the results are printed on the original output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "log.h"

namespace {

std::string g_root;

void setUpLogger()
{
    if (!g_root.empty()) {
        return;
    }
    char tmpl[] = "/tmp/zaz_log_benchXXXXXX";
    g_root = mkdtemp(tmpl);
    // Default limits: files switch at 1 MiB and at most four are kept, so a
    // long run stays small on disk; the switches are part of the cost.
    LOGInit("bench", g_root.c_str());
    atexit([] { std::filesystem::remove_all(g_root); });
}

} // namespace

static void BM_LogLineDisabled(benchmark::State& state)
{
    setUpLogger();
    LOGEnableLevel(LOG_LEVEL_DEBUG, false);
    int i = 0;
    for (auto _ : state) {
        LOG_DEBUG("value %d of %s", i++, "something");
    }
}
BENCHMARK(BM_LogLineDisabled);

static void BM_LogLineEnabled(benchmark::State& state)
{
    setUpLogger();
    int i = 0;
    for (auto _ : state) {
        LOG_INFO("value %d of %s", i++, "something");
    }
}
BENCHMARK(BM_LogLineEnabled);

static void BM_LogLineEnabledLong(benchmark::State& state)
{
    setUpLogger();
    std::string text(400, 'x');
    for (auto _ : state) {
        LOG_INFO("%s", text.c_str());
    }
}
BENCHMARK(BM_LogLineEnabledLong);

int main(int argc, char** argv)
{
    fflush(stdout);
    int results = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    __gnu_cxx::stdio_filebuf<char> buf(results, std::ios::out);
    std::ostream out(&buf);

    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(isatty(results) ? benchmark::ConsoleReporter::OO_Defaults
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    out.flush();
    return 0;
}
