/*
 * Checks the trace layer from outside: which levels are on, how assertions end the process, and
 * what reaches a log sink or the built-in printer. Most sink checks follow one path: a trace call
 * or report reaches recordingSink, which stores it in g_sinkLines, and takeSinkLines hands over
 * what gathered since the last call. Installing a sink lasts for the life of the process, so the
 * tests that call VPLTrace_Init wrap their body in VPLTEST_IN_FRESH_PROCESS. Within such a body
 * order matters: install the sink, drain it, act, then take the lines.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "vpl_internal.h"
#include "vpl_plat.h"
#include "vpl_test_util.h"
#include "vpl_th.h"
#include "vpl_trace.h"

namespace {

// One sink call with its strings copied, so a line can still be compared after the call that
// produced it has returned.
struct SinkLine {
    int level;
    std::string file;
    int line;
    std::string function;
    int grp;
    int subgrp;
    std::string text;
};

// Guards g_sinkLines, since a sink may be called from whichever thread logs.
std::mutex g_sinkMutex;
std::vector<SinkLine> g_sinkLines;

void recordingSink(int level, const char* file, int line, const char* function, int /*newline*/, int grp, int subgrp,
                   const char* fmt, va_list ap)
{
    // Text beyond 1023 characters is cut off here. That is enough for the short messages checked
    // through this sink; the long-text check uses the default printer instead.
    char buf[1024];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    std::lock_guard<std::mutex> l(g_sinkMutex);
    // Null file and function become empty strings, because building a std::string from a null
    // pointer is undefined.
    g_sinkLines.push_back({level, file ? file : "", line, function ? function : "", grp, subgrp, buf});
}

std::vector<SinkLine> takeSinkLines()
{
    std::lock_guard<std::mutex> l(g_sinkMutex);
    std::vector<SinkLine> out;
    // The swap empties the shared list under the lock, so a line is returned once. Calls that
    // ignore the result use this to throw away lines left by the setup.
    out.swap(g_sinkLines);
    return out;
}

TEST(VPLTraceTest, FixedConfigurationPrintsLevelsUpToInformation)
{
    struct Case {
        int level;
        int on;
    };
    // The cut lies between 3 and 4. Values below 0 count as on and values as high as 9 as off, so
    // out-of-range levels get an answer too.
    const Case cases[] = {{-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {9, 0}};
    for (int grp = 0; grp <= 3; grp++) {
        // 0 and 31 are the ends of the valid subgroup range and 17 is one from the middle; the
        // answer must not depend on them.
        for (int sub : {0, 17, 31}) {
            for (const Case& c : cases) {
                EXPECT_EQ(VPLTrace_On(c.level, grp, sub), c.on)
                    << "level " << c.level << " group " << grp << "/" << sub;
            }
        }
    }
}

TEST(VPLTraceDeathTest, BadGroupOrSubgroupIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each pair breaks one limit by one step: group 4 is just past 3, subgroup 32 just past 31,
    // and -1 lies just below both ranges.
    const std::pair<int, int> bad[] = {{4, 0}, {0, 32}, {-1, 0}, {0, -1}};
    for (auto [grp, sub] : bad) {
        // EXPECT_DEATH matches only what the child writes to stderr, so the child first points
        // stdout there to have the printed message seen as well.
        EXPECT_DEATH(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                VPLTrace_On(3, grp, sub);
            },
            "Bad group/subgroup: " + std::to_string(grp) + "/" + std::to_string(sub));
    }
}

// The first case has a function name and gives "file:function:line:"; the second passes null and
// that part vanishes, giving "file.cpp:3:". In the first pattern "(.|\n)*" allows further lines
// between the message and the closing backtrace note.
TEST(VPLTraceDeathTest, AssertionPrintsPlaceMessageAndEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            VPLStack_Trace("dir/file.cpp", "DoIt", 12, "value was %d", 5);
        },
        "ASSERTION FAILED: dir/file.cpp:DoIt:12:\nvalue was 5\n(.|\n)*\\(Backtrace support disabled.\\)");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            VPLStack_Trace("file.cpp", nullptr, 3, "x");
        },
        "ASSERTION FAILED: file.cpp:3:\nx\n");
}

// Lines printed before a sink exists are held in a backlog, which VPLTrace_Init replays into the
// sink and empties. The replay is searched rather than counted, so other early lines do no harm.
// Later steps expect exact counts, and so take the lines after each action.
TEST(VPLTraceFreshTest, SinkGivenLaterReceivesEarlierLinesAndReports)
{
    VPLTEST_IN_FRESH_PROCESS({
        // An early trace line starts the trace on the default printer.
        VPLTrace_Print(VPLTRACE_LEVEL_WARN, "early/place.cpp", 5, "Early", 1, VPLTRACE_GRP_LIB, 2, "early %d", 1);
        VPLTrace_Print(VPLTRACE_LEVEL_FN1, "early/place.cpp", 6, "Early", 1, VPLTRACE_GRP_LIB, 2, "not wanted");
        EXPECT_GT(VPLTrace_BacklogSizeForTest(), 0u);

        VPLTrace_Init(&recordingSink);
        EXPECT_EQ(VPLTrace_BacklogSizeForTest(), 0u);
        auto lines = takeSinkLines();
        bool found = false;
        for (const SinkLine& l : lines) {
            // The FN1 line was under the threshold when it was printed, so it must not have been
            // kept for the replay.
            EXPECT_NE(l.text, "not wanted");
            if (l.text == "early 1") {
                found = true;
                EXPECT_EQ(l.level, VPLTRACE_LEVEL_WARN);
                EXPECT_EQ(l.file, "early/place.cpp");
                EXPECT_EQ(l.line, 5);
                EXPECT_EQ(l.function, "Early");
                EXPECT_EQ(l.grp, VPLTRACE_GRP_LIB);
                EXPECT_EQ(l.subgrp, 2);
            }
        }
        EXPECT_TRUE(found);

        // From now on every line goes to the sink, reports included.
        VPL_Report(VPL_REPORT_INFO, "r.cpp", 9, "report %s", "six");
        lines = takeSinkLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, VPLTRACE_LEVEL_INFO);
        EXPECT_EQ(lines[0].function, "<n/a>");
        EXPECT_EQ(lines[0].text, "report six");
        EXPECT_EQ(lines[0].file, "r.cpp");

        // Once a sink is in place, another one does not replace it.
        VPLTrace_Init(&recordingSink);
        lines = takeSinkLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, VPLTRACE_LEVEL_WARN);
        EXPECT_EQ(lines[0].text, "VPLTrace_Init was already called");
        VPLTrace_Init(&VPLTrace_vprintf);
        lines = takeSinkLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, VPLTRACE_LEVEL_ERROR);
        EXPECT_EQ(lines[0].text, "VPLTrace_Init was already called, and the logCallback is different!");
    });
}

// Report levels 1, 3 and 6 become trace levels 1, 2 and 3, so the numbers cannot be passed
// straight through. An unknown level such as 5 yields two lines in order: an error naming the
// level, then the report itself at VPLTRACE_LEVEL_ALL, so its text is not lost.
TEST(VPLTraceFreshTest, ReportLevelsMapToTraceLevels)
{
    VPLTEST_IN_FRESH_PROCESS({
        VPLTrace_Init(&recordingSink);
        takeSinkLines();
        struct Case {
            int report;
            int trace;
        };
        for (Case c : {Case{VPL_REPORT_ERROR, 1}, Case{VPL_REPORT_WARNING, 2}, Case{VPL_REPORT_INFO, 3}}) {
            VPL_Report(c.report, "f.cpp", 1, "m");
            // Taking the lines in each pass keeps the expected count at one.
            auto lines = takeSinkLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, c.trace);
            EXPECT_EQ(lines[0].grp, 0);
            EXPECT_EQ(lines[0].subgrp, 0);
        }
        VPL_Report(5, "f.cpp", 1, "odd");
        auto lines = takeSinkLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "Unexpected level 5");
        EXPECT_EQ(lines[0].level, VPLTRACE_LEVEL_ERROR);
        EXPECT_EQ(lines[0].function, "vplDebugCallback");
        EXPECT_EQ(lines[1].text, "odd");
        EXPECT_EQ(lines[1].level, VPLTRACE_LEVEL_ALL);
    });
}

// Returns at once and logs nothing, so the lines counted around a spawn do not come from the
// worker.
void* idleWorker(void*)
{
    return nullptr;
}

// The 16 KiB request is logged as 262144 bytes, which shows that small stack sizes are raised to
// 256 KiB. In the failing case the logged -9007 is VPL_ERR_INVALID, the same code the call
// returns, and no join follows.
TEST(VPLTraceFreshTest, WorkerHelperLogsThroughTheInstalledSink)
{
    VPLTEST_IN_FRESH_PROCESS({
        // Without a sink of its own the debug line is below the trace's
        // threshold: nothing is printed or kept.
        VPLDetachableThreadHandle_t h = VPLTHREAD_INVALID;
        ASSERT_EQ(Util_SpawnThread(&idleWorker, nullptr, 16 * 1024, 1, &h), 0);
        EXPECT_EQ(VPLDetachableThread_Join(&h), 0);
        EXPECT_EQ(VPLTrace_BacklogSizeForTest(), 0u);

        // With one (the logger, in the engine) the sink decides by level.
        VPLTrace_Init(&recordingSink);
        takeSinkLines();
        ASSERT_EQ(Util_SpawnThread(&idleWorker, nullptr, 16 * 1024, 1, &h), 0);
        EXPECT_EQ(VPLDetachableThread_Join(&h), 0);
        auto lines = takeSinkLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, VPLTRACE_LEVEL_FN1);
        EXPECT_EQ(lines[0].text, "Util_SpawnThread");
        EXPECT_EQ(lines[0].function, "Util_SpawnThread");
        EXPECT_NE(lines[0].file.find("vpl_thread.cpp"), std::string::npos);
        EXPECT_EQ(lines[1].level, VPLTRACE_LEVEL_INFO);
        EXPECT_EQ(lines[1].text, "Creating thread with stack size = 262144");

        // A stack size the attributes cannot hold fails with an error line.
        EXPECT_EQ(Util_SpawnThread(&idleWorker, nullptr, (size_t)INT32_MAX, 1, &h), VPL_ERR_INVALID);
        lines = takeSinkLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].level, VPLTRACE_LEVEL_ERROR);
        EXPECT_EQ(lines[1].text, "VPLThread_AttrSetStackSize returned -9007");
        EXPECT_EQ(lines[1].function, "Util_SpawnThread");
    });
}

// Standard output is swapped for a temporary file while two lines are printed. The flush before
// the swap keeps older buffered text out of the file, and the one before the restore gets the new
// text into it. The path "a/b\c.cpp" must shrink to "c.cpp", so both kinds of slash count as
// separators. The 2000-character text must come out whole, and a null place must print as "<n/a>".
TEST(VPLTraceFreshTest, DefaultPrinterLineShape)
{
    VPLTEST_IN_FRESH_PROCESS({
        VPLTrace_Init(nullptr);
        fflush(stdout);
        char path[] = "/tmp/vpltraceXXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        int saved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        VPLTrace_Print(VPLTRACE_LEVEL_INFO, "a/b\\c.cpp", 77, "Fn", 1, VPLTRACE_GRP_APP, 4, "hello %s", "there");
        std::string longText(2000, 'z');
        VPLTrace_Print(VPLTRACE_LEVEL_ERROR, nullptr, 0, nullptr, 1, VPLTRACE_GRP_BVS, 1, "%s", longText.c_str());
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::string out = zaz::test::ReadFile(path);
        unlink(path);
        close(fd);
        EXPECT_TRUE(std::regex_search(
            out, std::regex("^[0-9]{4}\\.[0-9]{6} INF App4,0x[0-9a-f]+\\|c\\.cpp:77:Fn\\| hello there\n")))
            << out;
        EXPECT_NE(out.find("##ERR##BVS1,"), std::string::npos);
        EXPECT_NE(out.find("<n/a>| " + longText + "\n"), std::string::npos);
    });
}

} // namespace
