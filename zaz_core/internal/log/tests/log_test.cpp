#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "log_internal.h"
#include "faults.h"
#include "manual_clock.h"
#include "test_support.h"
#include "vpl_fs.h"
#include "vpl_plat.h"
#include "vpl_th.h"
#include "vpl_trace.h"

namespace {

using zaz::test::ReadFile;
using zaz::test::TempDir;
using zaz::test::WriteFile;

// The clock of the running test: time moves only when the test says.
zaz::faults::ManualClock* g_clock = nullptr;

void SetNow(VPLTime__t wall)
{
    g_clock->SetWall(wall);
}

void AddTime(VPLTime__t span)
{
    g_clock->Advance(span);
}

VPLTime__t utc(int year, int month, int day, int hour, int min, int sec, int usec)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return (VPLTime__t)timegm(&t) * 1000000u + (VPLTime__t)usec;
}

std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    VPLFS_dir__t d = nullptr;
    if (VPLFS_Opendir(dir.c_str(), &d) != 0) {
        return names;
    }
    VPLFS_dirent__t e;
    while (VPLFS_Readdir(&d, &e) == 0) {
        if (e.type == VPLFS_TYPE_FILE) {
            names.push_back(e.filename);
        }
    }
    VPLFS_Closedir(&d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A log file as it stands once the lines waiting in memory are written.
std::string ReadLog(const std::string& path)
{
    LOG_FlushForTest();
    return ReadFile(path);
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Every test starts from a logger that LOGInit has not touched, on a clock the
// test sets, in UTC, with standard output captured in a file.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        LOG_ResetForTest();
        clock_ = std::make_unique<zaz::faults::ManualClock>(utc(2026, 3, 4, 5, 6, 7, 123456));
        g_clock = clock_.get();
        fflush(stdout);
        stdoutPath_ = tmp_.file("stdout.txt");
        int fd = open(stdoutPath_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        savedStdout_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }

    void TearDown() override
    {
        LOG_ResetForTest();
        g_clock = nullptr;
        clock_.reset();
        fflush(stdout);
        dup2(savedStdout_, STDOUT_FILENO);
        close(savedStdout_);
        // The test framework's own failure messages went to the captured
        // output too; show them without the log lines.
        if (HasFailure()) {
            static const std::regex logLine("^\\d{2}:\\d{2}:\\d{2}\\.\\d{6}.*");
            for (const std::string& line : splitLines(ReadFile(stdoutPath_))) {
                if (!std::regex_match(line, logLine)) {
                    printf("%s\n", line.c_str());
                }
            }
        }
    }

    std::string Stdout()
    {
        LOG_FlushForTest();
        return ReadFile(stdoutPath_);
    }
    std::string Root() const { return tmp_.path(); }
    std::string LogDir(const std::string& app) const { return tmp_.path() + "/logs/" + app; }
    std::string CurrentLog(const std::string& app) const
    {
        LOG_FlushForTest();
        auto names = listDir(LogDir(app));
        return names.empty() ? std::string() : ReadLog(LogDir(app) + "/" + names.back());
    }

    TempDir tmp_;
    std::string stdoutPath_;
    int savedStdout_ = -1;
    std::unique_ptr<zaz::faults::ManualClock> clock_;
};

TEST_F(LogTest, LineFormatAndLevelTags)
{
    LOGInit("/opt/bin/app", Root().c_str());
    for (int l = 0; l < LOG_NUM_LEVELS; l++) {
        LOGEnableLevel(l, true);
    }
    const char* tags[] = {" TRACE ", " DBG   ", " INFO  ", "!!WRN!!", "##ERR##", "##CRITICAL##", " ALWAYS"};
    std::string tid = std::to_string(VPLThread_GetOSThreadId());
    for (int l = 0; l < LOG_NUM_LEVELS; l++) {
        LOGWrite(l, "src/dir/log_source.cpp", 40 + l, "DoWork", "value %d", l);
    }
    std::string log = CurrentLog("app");
    for (int l = 0; l < LOG_NUM_LEVELS; l++) {
        std::string expected = std::string("05:06:07.123456") + tags[l] + "|" + tid +
                               "|log_source.cpp:" + std::to_string(40 + l) + ":DoWork| value " + std::to_string(l) +
                               "\n";
        EXPECT_TRUE(contains(log, expected)) << expected << "\nin\n" << log;
    }

    struct Case {
        const char* file;
        const char* function;
        const char* message;
        const char* expectedTail;
    };
    const Case cases[] = {
        {"c:\\src\\win.cpp", "F", "back", "|win.cpp:1:F| back\n"},
        {"src\\mixed/dir\\last.cpp", "F", "mixed", "|last.cpp:1:F| mixed\n"},
        {"/only/dir/", "F", "no name", "|:1:F| no name\n"},
        {"/top.cpp", "F", "at root", "|top.cpp:1:F| at root\n"},
        {nullptr, nullptr, "nulls", "|*:1:<n/a>| nulls\n"},
        {"a.cpp", "F", "ends with newline\n", "|a.cpp:1:F| ends with newline\n"},
    };
    for (const Case& c : cases) {
        LOGWrite(LOG_LEVEL_INFO, c.file, 1, c.function, "%s", c.message);
    }
    log = CurrentLog("app");
    for (const Case& c : cases) {
        EXPECT_TRUE(contains(log, c.expectedTail)) << c.expectedTail;
    }
    EXPECT_FALSE(contains(log, "ends with newline\n\n"));

    // A line longer than the stack buffer is written whole.
    std::string longMsg(300, 'L');
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 2, "F", "%s", longMsg.c_str());
    EXPECT_TRUE(contains(CurrentLog("app"), "|a.cpp:2:F| " + longMsg + "\n"));
    EXPECT_TRUE(contains(Stdout(), "|a.cpp:2:F| " + longMsg + "\n"));
}

// A line's time is the local time the C library gives for its instant, on
// either side of an hour and of a change to or from summer time (zones given
// by rule and by file, one of them moving by half an hour), with the clock
// stepping forwards and back; a change of the zone shows in the lines of the
// next second.
TEST_F(LogTest, LineTimeIsTheLocalTimeAcrossHoursSummerTimeAndZoneChanges)
{
    LOGInit("app", nullptr); // standard output only: every line at once
    struct Row {
        const char* tz;
        VPLTime__t change; // a change to or from summer time
    };
    const Row rows[] = {
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 3, 8, 7, 0, 0, 0)},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 11, 1, 6, 0, 0, 0)},
        {"Europe/Berlin", utc(2026, 3, 29, 1, 0, 0, 0)},
        {"Europe/Berlin", utc(2026, 10, 25, 1, 0, 0, 0)},
        {"Australia/Lord_Howe", utc(2026, 4, 4, 15, 0, 0, 0)},
        {"Australia/Lord_Howe", utc(2026, 10, 3, 15, 30, 0, 0)},
    };
    const long long second = 1000000;
    const long long offsets[] = {
        -3600 * second - 1, -3600 * second, -second - 1,      -1, 0, 1, second - 1, second, 3600 * second - 1,
        3600 * second,      -2 * second,    7200 * second + 1};
    auto expected = [](VPLTime__t wall) {
        time_t secs = (time_t)(wall / 1000000u);
        struct tm local;
        localtime_r(&secs, &local);
        char text[32];
        snprintf(text, sizeof(text), "%02d:%02d:%02d.%06u", local.tm_hour, local.tm_min, local.tm_sec,
                 (unsigned)(wall % 1000000u));
        return std::string(text);
    };
    auto isDst = [](VPLTime__t wall) {
        time_t secs = (time_t)(wall / 1000000u);
        struct tm local;
        localtime_r(&secs, &local);
        return local.tm_isdst > 0;
    };
    std::vector<std::string> want;
    int n = 0;
    for (const Row& r : rows) {
        setenv("TZ", r.tz, 1);
        tzset();
        EXPECT_NE(isDst(r.change - 1), isDst(r.change)) << r.tz << ": no change of summer time there";
        for (long long off : offsets) {
            const VPLTime__t wall = (VPLTime__t)((long long)r.change + off);
            SetNow(wall);
            LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "instant %d", n++);
            want.push_back(expected(wall) + " INFO  |");
        }
    }
    // The zone changes within a second: from the next one on, lines are in
    // the new zone.
    setenv("TZ", "UTC", 1);
    tzset();
    SetNow(utc(2026, 3, 4, 5, 6, 7, 0));
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "instant %d", n++);
    want.push_back("05:06:07.000000 INFO  |");
    setenv("TZ", "UTC-2", 1);
    tzset();
    AddTime(1000000);
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "instant %d", n++);
    want.push_back("07:06:08.000000 INFO  |");

    std::vector<std::string> got;
    for (const std::string& line : splitLines(Stdout())) {
        if (contains(line, "| instant ")) {
            got.push_back(line.substr(0, line.find('|') + 1));
        }
    }
    EXPECT_EQ(got, want);
}

TEST_F(LogTest, DisabledAndOutOfRangeLevelsWriteNothingAndInitialiseNothing)
{
    LOGWrite(LOG_LEVEL_DEBUG, "a.cpp", 1, "F", "debug line");
    LOGWrite(7, "a.cpp", 1, "F", "level seven");
    LOGWrite(-1, "a.cpp", 1, "F", "level minus one");
    EXPECT_EQ(Stdout(), "");

    // Nothing was initialised, so this LOGInit takes effect.
    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "after init");
    EXPECT_TRUE(contains(CurrentLog("app"), "after init"));
    EXPECT_FALSE(contains(Stdout(), "called more than once"));

    LOGEnableLevel(LOG_LEVEL_INFO, false);
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "info off");
    LOGEnableLevel(LOG_LEVEL_DEBUG, true);
    LOGWrite(LOG_LEVEL_DEBUG, "a.cpp", 1, "F", "debug on");
    LOGEnableLevel(9, true); // ignored
    std::string log = CurrentLog("app");
    EXPECT_FALSE(contains(log, "info off"));
    EXPECT_TRUE(contains(log, "debug on"));
}

TEST_F(LogTest, LineBeforeInitUsesDefaultsAndLaterInitChangesNothing)
{
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "first line");
    std::string out = Stdout();
    size_t note = out.find("NOTE: Please call LOGInit() before other any log functions to avoid race conditions!");
    size_t first = out.find("first line");
    ASSERT_NE(note, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(note, first);

    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "second line");
    EXPECT_TRUE(contains(Stdout(), "LOGInit() was called more than once; ignoring new values"));
    EXPECT_TRUE(contains(Stdout(), "second line"));
    struct stat st;
    EXPECT_NE(stat((Root() + "/logs").c_str(), &st), 0) << "no log root was taken";
}

TEST_F(LogTest, SwitchesFileAtOneMebibyte)
{
    LOGInit("app", Root().c_str());
    std::string chunk(1000, 'x');
    int lines = 0;
    while (listDir(LogDir("app")).size() < 2 && lines < 3000) {
        AddTime(1); // distinct file names
        LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "%s", chunk.c_str());
        lines++;
    }
    auto names = listDir(LogDir("app"));
    ASSERT_EQ(names.size(), 2u);
    struct stat st;
    ASSERT_EQ(stat((LogDir("app") + "/" + names[0]).c_str(), &st), 0);
    EXPECT_GE(st.st_size, 1048576);
    EXPECT_LT(st.st_size, 1048576 + 2048);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(contains(ReadLog(LogDir("app") + "/" + names[0]), "Time to switch to new log file ("));
    EXPECT_TRUE(contains(ReadLog(LogDir("app") + "/" + names[1]), "Now writing to log file \""));
}

TEST_F(LogTest, SwitchesFileWhenTheDayChanges)
{
    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "day one");
    SetNow(utc(2026, 3, 4, 23, 59, 59, 999999));
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "late on day one");
    AddTime(43); // past midnight
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "day two");
    auto names = listDir(LogDir("app"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "app.20260304_050607_123456.log");
    EXPECT_EQ(names[1], "app.20260305_000000_000042.log");
    std::string first = ReadLog(LogDir("app") + "/" + names[0]);
    EXPECT_TRUE(contains(first, "late on day one"));
    EXPECT_FALSE(contains(first, "day two"));
    EXPECT_TRUE(contains(ReadLog(LogDir("app") + "/" + names[1]), "00:00:00.000042 INFO  |"));
}

// The log file a switch at this wall-clock time opens (the tests run in UTC).
std::string LogFileAt(VPLTime__t wall)
{
    time_t secs = (time_t)(wall / 1000000u);
    struct tm t;
    gmtime_r(&secs, &t);
    char name[64];
    snprintf(name, sizeof(name), "app.%04d%02d%02d_%02d%02d%02d_%06d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, (int)(wall % 1000000u));
    return name;
}

TEST_F(LogTest, NewDaysFileThatCannotBeOpenedLeavesLinesOnStandardOutputUntilTheNextSwitch)
{
    const VPLTime__t day = 24ull * 3600 * 1000000;
    const int errors[] = {EACCES, EMFILE, ENOSPC, EROFS};
    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "first day");
    for (int error : errors) {
        SCOPED_TRACE(error);
        const std::string tag = std::to_string(error);
        const std::string closed = LogDir("app") + "/" + listDir(LogDir("app")).back();
        {
            zaz::faults::Faults faults;
            faults.FailNth("open", 1, error);
            AddTime(day);
            LOGWrite(LOG_LEVEL_INFO, "a.cpp", 2, "F", "unopened day %d", error);
            EXPECT_EQ(faults.Calls("open"), 1);
        }
        // The old file was closed and the new one never came: the line and
        // the failure reached standard output only.
        const std::string unopened = LogFileAt(g_clock->Wall());
        EXPECT_FALSE(VPLFile_CheckAccess((LogDir("app") + "/" + unopened).c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0);
        EXPECT_TRUE(contains(ReadFile(closed), "closing this log."));
        EXPECT_FALSE(contains(ReadFile(closed), "unopened day"));
        const std::string out = Stdout();
        EXPECT_TRUE(contains(out, "unopened day " + tag));
        EXPECT_TRUE(contains(out, "##ERR##|") &&
                    contains(out, "Failed to open log file \"" + LogDir("app") + "/" + unopened + "\""));
        // The same day does not try again; the next one does, and succeeds.
        LOGWrite(LOG_LEVEL_INFO, "a.cpp", 3, "F", "same day %d", error);
        EXPECT_FALSE(VPLFile_CheckAccess((LogDir("app") + "/" + unopened).c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0);
        AddTime(day);
        LOGWrite(LOG_LEVEL_INFO, "a.cpp", 4, "F", "next day %d", error);
        EXPECT_TRUE(contains(ReadLog(LogDir("app") + "/" + LogFileAt(g_clock->Wall())), "next day " + tag));
    }
}

// Old log files of the application, oldest first, each of the given size.
void makeOldLogs(const std::string& dir, int count, off_t size)
{
    LOG_CreateParentDirs((dir + "/x").c_str());
    for (int i = 0; i < count; i++) {
        char name[64];
        snprintf(name, sizeof(name), "/app.2020010%d_000000_000000.log", i + 1);
        std::string path = dir + name;
        ASSERT_TRUE(WriteFile(path, ""));
        ASSERT_EQ(truncate(path.c_str(), size), 0); // sparse: cheap to make large
    }
}

TEST_F(LogTest, PurgeKeepsCountAndTotal)
{
    struct Case {
        const char* what;
        int oldFiles;
        off_t size;
        uint64_t maxTotal; // 0: leave the default
        size_t remaining;  // log files of the application after the first switch
    };
    const Case cases[] = {
        {"small files, default limits: only the single oldest goes", 5, 100, 0, 5},
        {"more than 4 MiB in total: down to 4 files", 5, 2 * 1048576, 0, 4},
        {"limit set explicitly: down to the kept count", 9, 100, 5 * 1048576, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        std::string dir = root.path() + "/logs/app";
        makeOldLogs(dir, c.oldFiles, c.size);
        ASSERT_TRUE(WriteFile(dir + "/other.log", "not ours"));
        LOG_ResetForTest();
        LOGInit("app", root.path().c_str());
        if (c.maxTotal) {
            // Starting the logger already switched once with the defaults;
            // the limit applies from the next switch, on the next day.
            LOGSetMaxTotalLogSize(c.maxTotal);
            AddTime(24ull * 3600 * 1000000);
        }
        LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "line");
        SetNow(utc(2026, 3, 4, 5, 6, 7, 123456));
        auto names = listDir(dir);
        EXPECT_EQ(names.size(), c.remaining + 1) << "other.log stays";
        EXPECT_TRUE(std::find(names.begin(), names.end(), "other.log") != names.end());
        // The newest files are the ones kept.
        EXPECT_TRUE(std::find(names.begin(), names.end(), "app.20260304_050607_123456.log") != names.end());
        EXPECT_TRUE(std::find(names.begin(), names.end(), "app.20200101_000000_000000.log") == names.end());
        std::string log = ReadLog(dir + "/app.20260304_050607_123456.log");
        EXPECT_TRUE(contains(log, "Purging old logs \"" + dir + "\""));
        EXPECT_TRUE(contains(log, "Delete \"" + dir + "/app.20200101_000000_000000.log\": 0"));
    }
}

TEST_F(LogTest, PurgeNeverDeletesTheFileJustOpened)
{
    // Old logs named after a later time than the clock now shows (the clock
    // was set back): the new file sorts as the oldest.
    std::string dir = LogDir("app");
    LOG_CreateParentDirs((dir + "/x").c_str());
    for (int i = 1; i <= 5; i++) {
        ASSERT_TRUE(WriteFile(dir + "/app.2030010" + std::to_string(i) + "_000000_000000.log", "old\n"));
    }
    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "kept line");
    auto names = listDir(dir);
    EXPECT_EQ(names.size(), 5u) << "one old file went";
    EXPECT_EQ(names.front(), "app.20260304_050607_123456.log");
    EXPECT_TRUE(contains(ReadLog(dir + "/" + names.front()), "kept line"));
    EXPECT_TRUE(std::find(names.begin(), names.end(), "app.20300101_000000_000000.log") == names.end());
}

TEST_F(LogTest, ReportRaisedWhileSwitchingFilesIsWrittenWithoutDeadlock)
{
    // Opening the next day's log file fails with an error number the
    // platform table does not know; the platform's report of that comes back
    // into the logger while it holds its lock exclusively for the switch.
    const VPLTime__t day = 24ull * 3600 * 1000000;
    std::string blocked = LogDir("app") + "/app.20260305_050607_123456.log";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(10); // a deadlock ends the child by signal
            LOGInit("app", Root().c_str());
            LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "day one");
            zaz::faults::Faults faults;
            faults.FailNth("open", 1, EISDIR);
            AddTime(day);
            LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "while blocked");
            std::string out = Stdout();
            bool ok = contains(out, "Converting unknown error code " + std::to_string(EISDIR) + " to VPL_ERR_FAIL.") &&
                      contains(out, "Failed to open log file \"" + blocked + "\"") && contains(out, "while blocked");
            // The lock is still sound: another thread writes, and the next
            // day's switch opens a file.
            std::thread other([] { LOGWrite(LOG_LEVEL_INFO, "a.cpp", 2, "F", "from another thread"); });
            other.join();
            AddTime(day);
            LOGWrite(LOG_LEVEL_INFO, "a.cpp", 3, "F", "day three");
            ok = ok && contains(Stdout(), "from another thread") && contains(CurrentLog("app"), "day three");
            fprintf(stderr, "checks %s\n", ok ? "held" : "failed");
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "checks held");
}

TEST_F(LogTest, MaxTotalSizeSetsLimitAndKeptFiles)
{
    struct Case {
        uint64_t value;
        uint64_t maxTotal;
        int maxFiles;
        bool flag;
    };
    uint64_t total;
    int files;
    bool flag;
    LOGSetMaxTotalLogSize(10485760); // before LOGInit: no effect
    LOG_GetLimitsForTest(&total, &files, &flag);
    EXPECT_EQ(total, 4194304u);
    EXPECT_FALSE(flag);

    LOGInit("app", Root().c_str());
    LOGSetMaxTotalLogSize(0);
    LOG_GetLimitsForTest(&total, &files, &flag);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(files, 3);
    EXPECT_FALSE(flag) << "0 leaves the flag as it was";

    const Case cases[] = {
        {1000, 4194304, 4, true},
        {10485760, 10485760, 10, true},
        {0, 0, 3, true},
    };
    for (const Case& c : cases) {
        LOGSetMaxTotalLogSize(c.value);
        LOG_GetLimitsForTest(&total, &files, &flag);
        EXPECT_EQ(total, c.maxTotal) << c.value;
        EXPECT_EQ(files, c.maxFiles) << c.value;
        EXPECT_EQ(flag, c.flag) << c.value;
    }
}

TEST_F(LogTest, SpecialLogStopsAtItsLimitAndRestartTruncates)
{
    LOGInit("app", Root().c_str());
    LOGStartSpecialLog("CCDStart.log", 2000);
    std::string special = Root() + "/logs/app/special_logs/CCDStart.log";
    struct stat st;
    ASSERT_EQ(stat(special.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(contains(CurrentLog("app"), "Now start writing to special log file \"" + special + "\""));
    EXPECT_EQ(ReadLog(special), "") << "the start notice does not go into the new log";

    std::string chunk(150, 's');
    for (int i = 0; i < 30; i++) {
        LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "n%02d %s", i, chunk.c_str());
    }
    std::string text = ReadLog(special);
    EXPECT_GE(text.size(), 2000u);
    EXPECT_LT(text.size(), 2000u + 250u) << "the line crossing the limit is the last one";
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(contains(text, "n00 "));
    EXPECT_FALSE(contains(text, "n29 "));
    EXPECT_TRUE(contains(CurrentLog("app"), "n29 "));

    LOGStartSpecialLog("CCDStart.log", 2000);
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "after restart");
    text = ReadLog(special);
    EXPECT_TRUE(contains(text, "after restart"));
    EXPECT_FALSE(contains(text, "n00 "));

    LOGStopSpecialLogs();
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "after stop");
    EXPECT_FALSE(contains(ReadLog(special), "after stop"));
}

TEST_F(LogTest, NoSpecialLogWithoutALogRoot)
{
    std::string app = "zaz_log_test_" + std::to_string(getpid());
    LOGInit(app.c_str(), nullptr);
    LOGStartSpecialLog("CCDLogin.log", 262144);
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "to stdout only");
    struct stat st;
    EXPECT_NE(stat(("/" + app).c_str(), &st), 0) << "nothing below the file-system root";
    EXPECT_TRUE(contains(Stdout(), "to stdout only"));
}

TEST_F(LogTest, WriteToFileOffLeavesOnlyStandardOutput)
{
    LOGInit("app", Root().c_str());
    LOGStartSpecialLog("s.log", 100000);
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "both");
    EXPECT_TRUE(LOGSetWriteToFile(false));
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "stdout only");
    EXPECT_FALSE(LOGSetWriteToFile(true));
    EXPECT_TRUE(contains(CurrentLog("app"), "both"));
    EXPECT_FALSE(contains(CurrentLog("app"), "stdout only"));
    EXPECT_FALSE(contains(ReadLog(Root() + "/logs/app/special_logs/s.log"), "stdout only"));
    EXPECT_TRUE(contains(Stdout(), "stdout only"));
}

TEST_F(LogTest, ConcurrentWritersNeverTearLines)
{
    LOGInit("app", Root().c_str());
    constexpr int kThreads = 8;
    constexpr int kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            std::string body(120 + t * 40, (char)('a' + t));
            for (int i = 0; i < kLines; i++) {
                LOGWrite(LOG_LEVEL_INFO, "w.cpp", t, "Writer", "T%d #%d %s", t, i, body.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::regex shape("^\\d{2}:\\d{2}:\\d{2}\\.\\d{6} INFO  \\|\\d+\\|w\\.cpp:(\\d):Writer\\| T(\\d) #(\\d+) ([a-z]+)$");
    std::map<int, int> perThread;
    for (const std::string& line : splitLines(CurrentLog("app"))) {
        if (!contains(line, "w.cpp:")) {
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[1]), t);
        EXPECT_EQ(m[4].str(), std::string(120 + t * 40, (char)('a' + t)));
        perThread[t]++;
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(perThread[t], kLines) << "thread " << t;
    }
}

// Well past several 1 MiB switches, with lines waiting in memory while the
// files change under them: every line of every thread lands whole, once, and
// after that thread's earlier lines (the files read in the order of their
// names, which carry the time they were opened); standard output holds the
// files' lines, the logger's own among them, in the same order.
TEST_F(LogTest, ConcurrentWritersAcrossSwitchesLoseNoLine)
{
    LOGInit("app", Root().c_str());
    LOGSetMaxTotalLogSize(64 * 1048576); // keep every file for counting
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            std::string body(200 + t * 20, (char)('a' + t));
            for (int i = 0; i < kLines; i++) {
                AddTime(1); // distinct file names
                LOGWrite(LOG_LEVEL_INFO, "w.cpp", t, "Writer", "T%d #%d %s", t, i, body.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    LOG_FlushForTest();
    auto names = listDir(LogDir("app"));
    ASSERT_GE(names.size(), 3u);
    std::regex shape("^\\d{2}:\\d{2}:\\d{2}\\.\\d{6} INFO  \\|\\d+\\|w\\.cpp:(\\d):Writer\\| T(\\d) #(\\d+) ([a-z]+)$");
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
    std::vector<int> last(kThreads, -1);
    std::string files;
    for (const std::string& name : names) {
        const std::string text = ReadFile(LogDir("app") + "/" + name);
        files += text;
        for (const std::string& line : splitLines(text)) {
            if (!contains(line, "w.cpp:")) {
                continue;
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, shape)) << name << ": " << line;
            int t = std::stoi(m[2]);
            ASSERT_EQ(m[4].str(), std::string(200 + t * 20, (char)('a' + t)));
            const int i = std::stoi(m[3]);
            ASSERT_GT(i, last[t]) << name << ": " << line;
            last[t] = i;
            seen[t][i]++;
        }
    }
    for (int t = 0; t < kThreads; t++) {
        for (int i = 0; i < kLines; i++) {
            ASSERT_EQ(seen[t][i], 1) << "thread " << t << " line " << i;
        }
    }
    EXPECT_TRUE(Stdout() == files) << "standard output and the files differ";
}

// A clock for one thread's reading to stop in until the test lets it go;
// every other reading returns at once.
class HeldClock {
public:
    explicit HeldClock(VPLTime__t wall) : wall_(wall)
    {
        record_.monotonic = [](void*) { return VPLTime_SystemClock()->monotonic(VPLTime_SystemClock()->self); };
        record_.wallClock = wallOf;
        record_.wait = [](void*, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx) {
            return VPLTime_SystemClock()->wait(VPLTime_SystemClock()->self, timeout, fn, ctx);
        };
        record_.self = this;
        VPLTime_SetClock(&record_);
    }
    ~HeldClock() { VPLTime_SetClock(nullptr); }
    void Set(VPLTime__t wall) { wall_ = wall; }
    // The next reading on `thread` returns the time of that moment, once
    // Release is called.
    void HoldNext(std::thread::id thread)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        holdThread_ = thread;
    }
    // Whether the held thread has read the clock, waiting at most `bound`.
    bool WaitHeld(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, bound, [this] { return held_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static VPLTime__t wallOf(void* self)
    {
        auto* c = static_cast<HeldClock*>(self);
        const VPLTime__t wall = c->wall_;
        std::unique_lock<std::mutex> guard(c->mutex_);
        if (std::this_thread::get_id() == c->holdThread_ && !c->held_) {
            c->held_ = true;
            c->changed_.notify_all();
            c->changed_.wait(guard, [c] { return c->released_; });
        }
        return wall;
    }

    std::atomic<VPLTime__t> wall_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id holdThread_;
    bool held_ = false;
    bool released_ = false;
    VPLTime_Clock__t record_;
};

// A line whose time was read just before midnight, and that reaches the file
// only after another thread has opened the next day's file, goes into that
// file: it opens no file for the day that has passed. The other thread's line
// did not wait for the first one's.
TEST_F(LogTest, LineReadBeforeMidnightAndWrittenAfterTheSwitchStaysInTheNewDaysFile)
{
    HeldClock clock(utc(2026, 3, 4, 12, 0, 0, 0));
    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "day one");
    clock.Set(utc(2026, 3, 4, 23, 59, 59, 999999));
    std::atomic<bool> ready{false};
    std::thread late([&] {
        clock.HoldNext(std::this_thread::get_id());
        ready = true;
        LOGWrite(LOG_LEVEL_INFO, "a.cpp", 2, "F", "late on day one");
    });
    // The bounds only keep a broken logger from hanging the test.
    const bool held = clock.WaitHeld(std::chrono::seconds(30));
    EXPECT_TRUE(held);
    clock.Set(utc(2026, 3, 5, 0, 0, 0, 1));
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread next([&] {
        LOGWrite(LOG_LEVEL_INFO, "a.cpp", 3, "F", "day two");
        std::lock_guard<std::mutex> guard(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(doneMutex);
        EXPECT_TRUE(doneChanged.wait_for(guard, std::chrono::seconds(30), [&] { return done; }))
            << "a line waited for another thread's reading of the clock";
    }
    clock.Release();
    late.join();
    next.join();
    auto names = listDir(LogDir("app"));
    ASSERT_EQ(names, std::vector<std::string>({"app.20260304_120000_000000.log", "app.20260305_000000_000001.log"}));
    const std::string first = ReadLog(LogDir("app") + "/" + names[0]);
    const std::string second = ReadLog(LogDir("app") + "/" + names[1]);
    EXPECT_TRUE(contains(first, "|a.cpp:1:F| day one\n"));
    EXPECT_FALSE(contains(first, "day two"));
    EXPECT_TRUE(contains(second, "00:00:00.000001 INFO  |"));
    EXPECT_TRUE(contains(second, "|a.cpp:3:F| day two\n"));
    EXPECT_TRUE(contains(second, "23:59:59.999999 INFO  |"));
    EXPECT_TRUE(contains(second, "|a.cpp:2:F| late on day one\n"));
}

// A process killed right after an error line leaves that line (and those
// before it) in the file; the lines its parent still holds are not written
// twice.
TEST_F(LogTest, ErrorLineSurvivesTheProcessBeingKilled)
{
    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "parent line");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LOGWrite(LOG_LEVEL_INFO, "c.cpp", 1, "F", "child info");
        LOGWrite(LOG_LEVEL_ERROR, "c.cpp", 2, "F", "child error");
        kill(getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto names = listDir(LogDir("app"));
    ASSERT_EQ(names.size(), 1u);
    std::string path = LogDir("app") + "/" + names[0];
    std::string written = ReadFile(path); // nothing flushed by this process
    EXPECT_TRUE(contains(written, "|c.cpp:1:F| child info\n"));
    EXPECT_TRUE(contains(written, "##ERR##|" + std::to_string(child) + "|c.cpp:2:F| child error\n")) << written;
    std::string all = ReadLog(path);
    EXPECT_EQ(all.find("parent line"), all.rfind("parent line"));
    EXPECT_TRUE(contains(all, "parent line"));
}

// Every test here runs on a clock that never moves by itself. The background
// writer keeps real time all the same: a line waiting in memory reaches the
// file without anyone flushing, the writer takes no part in the test clock's
// waits, and the program exits with its last lines written, whether the test
// clock is still installed at exit or already gone.
TEST_F(LogTest, BackgroundWriterKeepsRealTimeWhateverClockIsInstalled)
{
    struct Case {
        const char* what;
        bool clockGoneBeforeExit;
    };
    const Case cases[] = {
        {"test clock installed at exit", false},
        {"test clock put back before exit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        int status = zaz::faults::RunInChild([&] {
            alarm(60); // a hung exit ends the child by signal
            LOGInit("app", root.path().c_str());
            LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "waiting line");
            const std::string dir = root.path() + "/logs/app";
            // The writer has a second of real time to get to it; the bound
            // only keeps a broken writer from hanging the test.
            bool written = false;
            for (int i = 0; i < 3000 && !written; i++) {
                auto names = listDir(dir);
                written = !names.empty() && contains(ReadFile(dir + "/" + names.back()), "waiting line");
                if (!written) {
                    usleep(10000);
                }
            }
            const bool idleClock = clock_->Waits() == 0;
            LOGWrite(LOG_LEVEL_INFO, "a.cpp", 2, "F", "last line");
            if (c.clockGoneBeforeExit) {
                clock_.reset();
            }
            exit(!written ? 1 : !idleClock ? 2 : 0); // not _exit: the exit handlers write the rest
        });
        EXPECT_NE(status, 1) << "the waiting line was not written";
        EXPECT_NE(status, 2) << "the writer waits on the test clock";
        EXPECT_EQ(status, 0);
        auto names = listDir(root.path() + "/logs/app");
        ASSERT_EQ(names.size(), 1u);
        const std::string log = ReadFile(root.path() + "/logs/app/" + names[0]);
        EXPECT_TRUE(contains(log, "|a.cpp:1:F| waiting line\n"));
        EXPECT_TRUE(contains(log, "|a.cpp:2:F| last line\n")) << log;
    }
}

// A log file deleted under the logger is noticed within a second and a new
// one started, instead of writing on into a file nobody can read.
TEST_F(LogTest, DeletedLogFileIsReplaced)
{
    LOGInit("app", Root().c_str());
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "first");
    LOG_FlushForTest();
    auto names = listDir(LogDir("app"));
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(unlink((LogDir("app") + "/" + names[0]).c_str()), 0);
    AddTime(1000000);
    LOGWrite(LOG_LEVEL_INFO, "a.cpp", 1, "F", "after delete");
    EXPECT_TRUE(contains(CurrentLog("app"), "after delete"));
}

TEST_F(LogTest, TraceLevelsMapToLogLevels)
{
    LOGInit("app", Root().c_str());
    for (int l = 0; l < LOG_NUM_LEVELS; l++) {
        LOGEnableLevel(l, true);
    }
    struct Case {
        int trace;
        const char* tag;
    };
    const Case cases[] = {
        {-2, "##CRITICAL##"}, {-1, " ALWAYS"}, {0, "##CRITICAL##"}, {1, "##ERR##"}, {2, "!!WRN!!"},
        {3, " INFO  "},       {4, " DBG   "},  {5, " DBG   "},      {6, " TRACE "}, {8, "##CRITICAL##"},
    };
    auto send = [](int level, const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        LOG_VPLTraceCallback(level, "t.cpp", 3, "Tr", 1, 0, 0, fmt, ap);
        va_end(ap);
    };
    for (const Case& c : cases) {
        send(c.trace, "trace level %d", c.trace);
    }
    std::string log = CurrentLog("app");
    for (const Case& c : cases) {
        std::string expected = std::string(c.tag) + "|" + std::to_string(VPLThread_GetOSThreadId()) +
                               "|t.cpp:3:Tr| trace level " + std::to_string(c.trace) + "\n";
        EXPECT_TRUE(contains(log, expected)) << expected;
    }
}

void* idleWorker(void*)
{
    return nullptr;
}

TEST_F(LogTest, WorkerHelperLinesFollowTheDebugSwitch)
{
    LOGInit("app", Root().c_str());
    const std::string tail = ":Util_SpawnThread| Util_SpawnThread\n";
    for (bool debug : {false, true}) {
        LOGEnableLevel(LOG_LEVEL_DEBUG, debug);
        VPLDetachableThreadHandle_t h = VPLTHREAD_INVALID;
        ASSERT_EQ(Util_SpawnThread(&idleWorker, nullptr, 16 * 1024, 1, &h), 0);
        ASSERT_EQ(VPLDetachableThread_Join(&h), 0);
        EXPECT_EQ(contains(CurrentLog("app"), tail), debug) << (debug ? "debug on" : "debug off");
    }
    std::string log = CurrentLog("app");
    size_t at = log.find(tail);
    ASSERT_NE(at, std::string::npos);
    size_t start = log.rfind('\n', at) + 1;
    EXPECT_TRUE(std::regex_match(log.substr(start, at + tail.size() - start),
                                 std::regex("\\d{2}:\\d{2}:\\d{2}\\.\\d{6} DBG   \\|\\d+\\|vpl_thread\\.cpp:\\d+"
                                            ":Util_SpawnThread\\| Util_SpawnThread\n")))
        << log.substr(start, at + tail.size() - start);
    EXPECT_TRUE(contains(log, " INFO  |") && contains(log, "| Creating thread with stack size = 262144\n"));
}

// The message of a line is what vsnprintf makes of the format, byte for byte
// and with its count, whether the format takes the logger's quick way (plain
// conversions) or the C library's, and whatever room the buffer leaves.
#pragma GCC diagnostic push
// The formats come from the table below, as they would from a call site.
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Args>
void ExpectAsPrintf(const char* fmt, Args... args)
{
    SCOPED_TRACE(fmt);
    for (size_t cap : {0, 1, 2, 9, 300}) {
        SCOPED_TRACE(cap);
        char ours[300];
        char theirs[300];
        memset(ours, '#', sizeof(ours));
        memset(theirs, '#', sizeof(theirs));
        const int n = LOG_FormatForTest(cap == 0 ? nullptr : ours, cap, fmt, args...);
        const int m = snprintf(cap == 0 ? nullptr : theirs, cap, fmt, args...);
        EXPECT_EQ(m, n);
        EXPECT_EQ(std::string(theirs, sizeof(theirs)), std::string(ours, sizeof(ours)));
    }
}
#pragma GCC diagnostic pop

TEST(LogFormatTest, MessagesAreWhatPrintfMakesOfThem)
{
    const std::string uri = "/mm/000000000000001f/t/b2JqZWN0IDUz/YWxidW0=/jpg";
    const std::string longText(280, 'q');
    const char* none = nullptr;
    ExpectAsPrintf("no conversion at all");
    ExpectAsPrintf("");
    ExpectAsPrintf("100%% done, %%s stays");
    ExpectAsPrintf("Dispatcher: Dispatching HttpStream[%p]: %s %s", (void*)0x7ffd8224fd0ULL, "GET", uri.c_str());
    ExpectAsPrintf("Dispatcher: HttpStream[%p] outcome: status %d", (void*)nullptr, 200);
    ExpectAsPrintf("[%s] [%s] [%s]", "", none, longText.c_str());
    ExpectAsPrintf("%d %d %d %d %i", INT_MIN, -1, 0, INT_MAX, -42);
    ExpectAsPrintf("%u %u %x %X", 0u, UINT_MAX, 0xdeadbeefu, 0xabcdefu);
    ExpectAsPrintf("%ld %lu %lx %lX", LONG_MIN, ULONG_MAX, 0x1f2e3d4c5b6a7988UL, 0xfUL);
    ExpectAsPrintf("%lld %llu %llx", LLONG_MIN, ULLONG_MAX, 0x10ULL);
    ExpectAsPrintf("%zu %zd %zx", SIZE_MAX, (ssize_t)-5, (size_t)4096);
    ExpectAsPrintf("%" PRIu64 " %" PRId64 " %" PRIx64, UINT64_MAX, INT64_MIN, (uint64_t)0x2a);
    ExpectAsPrintf("[%c%c%c]", 'a', 0, 0xe9);
    // Flags, widths, precisions and the other conversions: the C library's.
    ExpectAsPrintf("%5d|%-4s|%.2s|%08x|%#x|%+d", 42, "ab", "abcdef", 0xbeefu, 255u, 7);
    ExpectAsPrintf("%.3f %e %hd %hhu %jd", 3.14159, 1e10, (short)-3, (unsigned char)200, (intmax_t)-9);
    ExpectAsPrintf("%*d|%-*.*s|", 6, 12, 8, 3, "abcdef");
    // Plain conversions first and then one that is not: the C library gets
    // every argument from the first, whatever the quick way had read.
    ExpectAsPrintf("%s, %d and %lu, then %5d and %.1f", "text", -3, 7UL, 42, 2.5);
    ExpectAsPrintf("%p %x %lc|%s", (void*)0x1234, 0xffu, (wint_t)'w', "end");
    ExpectAsPrintf("%zu %%%ls", (size_t)9, L"wide");
}

TEST(LogParentDirsTest, CreatesEachMissingDirectory)
{
    TempDir dir;
    std::string path = dir.path() + "/a/b/c/file.log";
    EXPECT_EQ(LOG_CreateParentDirs(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the last component is not created";
    EXPECT_EQ(LOG_CreateParentDirs(path.c_str()), 0) << "existing directories are fine";
    ASSERT_TRUE(WriteFile(dir.path() + "/plain", "x"));
    EXPECT_EQ(LOG_CreateParentDirs((dir.path() + "/plain/sub/f").c_str()), VPL_ERR_NOTDIR);
    EXPECT_EQ(LOG_CreateParentDirs(nullptr), -1);
}

TEST(LogTraceFreshTest, TraceLinesBeforeInitReachTheLogFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(
        {
            VPLTrace_Print(VPLTRACE_LEVEL_WARN, "early.cpp", 7, "Early", 1, VPLTRACE_GRP_VPL, 3, "traced early");
            LOGInit("app", dir.path().c_str());
            VPL_Report(VPL_REPORT_INFO, "rep.cpp", 8, "reported later");
            auto names = listDir(dir.path() + "/logs/app");
            std::string log = names.empty() ? "" : ReadLog(dir.path() + "/logs/app/" + names.back());
            bool ok = contains(log, "!!WRN!!|") && contains(log, "|early.cpp:7:Early| traced early\n") &&
                      contains(log, " INFO  |") && contains(log, "|rep.cpp:8:<n/a>| reported later\n");
            fflush(stdout);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
