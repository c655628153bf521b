/*
 * Drives the log end to end: statements go through VQLLOG, and the tests read the hour files back
 * from a temporary application root and compare their text, modes and order. A hand-moved clock
 * fixes the time stamp and the hour, so expected lines can be spelt out to the second. The small
 * functions ahead of the fixture each log one line and hand back its number. The writer is shared
 * by the whole process, so the fixture closes its file before and after each test. The crash cases
 * run the handler in a child process or on a second thread.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_log.h"
#include "faults.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "test_support.h"

namespace {

using zaz::faults::ManualClock;
using zaz::test::ReadFile;

// The clock counts in microseconds. The start time is 14 * 3600 + 59 * 60 + 59 = 53999 of these
// past midnight, so advancing by one kSecond moves the log from the "14" file to the "15" file.
constexpr VPLTime__t kSecond = 1000000;
// 2026-12-17 14:59:59 UTC.
constexpr VPLTime__t k1459 = ManualClock::kDefaultWall + (14 * 3600 + 59 * 60 + 59) * kSecond;

// Stands in for a class that logs: kLogClass is found by name inside VQLLOG and gives the
// "-[VQLScreen ...]" writer. Each method returns the line number of its own log statement,
// computed as __LINE__ - 1, so the statement has to stay directly above that expression and on one
// line.
struct Screen {
    static constexpr const char* kLogClass = "VQLScreen";
    static int method(const std::string& text)
    {
        VQLLOG("%@", text);
        return __LINE__ - 1;
    }
    static int composed(const std::string& name)
    {
        // The line feed in the format is kept as it is, while one inside `name` comes out as the
        // two characters "\n". The first test relies on this difference.
        VQLLOG("two lines\nof its own, device %s", name.c_str());
        return __LINE__ - 1;
    }
    static int scheduled()
    {
        int line = 0;
        // Inside the lambda __func__ is "operator()", so the writer's name is taken from the
        // pretty text instead and becomes "scheduled_block_invoke". `line` is captured by
        // reference, which holds because the block runs before this method returns.
        auto block = [&line] {
            VQLLOG("later %d", 3);
            line = __LINE__ - 1;
        };
        block();
        return line;
    }
};

// Outside a class that declares its own kLogClass, the writer is the whole signature, including
// "(anonymous namespace)".
int plainFunction(bool on)
{
    VQLLOG("on=%d", on ? 1 : 0);
    return __LINE__ - 1;
}

[[noreturn]] void throwWithoutUserInfo()
{
    throw fw::Exception("NSInternalInconsistencyException", "the list is out of step");
}

// The exception leaves a function that may not throw: the process ends
// through std::terminate with it in flight, as an uncaught one does.
void escapeUncaught(void (*raise)()) noexcept
{
    raise();
}

// Uses lstat, so a link is judged by itself and not by what it points to. If the call fails, the
// zeroed struct gives mode 0, which matches no expected mode.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// A closing line feed adds no empty last line: "a\nb\n" gives two entries.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// root_ and clock_ are built before SetUp runs and destroyed after TearDown. The file is therefore
// closed while its root still exists, and no test inherits a file opened under another root.
class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        app_log::resetForTesting();
    }
    void TearDown() override { app_log::resetForTesting(); }

    std::string dir() const { return app_log::logDirectory(); }
    std::string hourFile(const std::string& hour) const { return dir() + "/2026-12-17-" + hour + ".log"; }

    fw::testing::TempAppRoot root_;
    ManualClock clock_{k1459};
};

TEST_F(AppLogTest, LinesGoPrivatelyToTheFileOfTheirOwnHour)
{
    EXPECT_EQ(dir(), root_.file("tmp/aplogs"));
    int first = Screen::method("first\nsecond line\n");
    // The value imitates a second log entry and ends in an escape byte; both control bytes must
    // come out as text within one entry.
    int forged = Screen::composed("Den\n2099-01-01-00:00:00 -[Forged line] hello\x1b");
    clock_.Advance(kSecond); // 15:00:00
    int plain = plainFunction(true);
    int block = Screen::scheduled();

    EXPECT_EQ(modeOf(root_.file("tmp")), 0700u);
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_EQ(modeOf(hourFile("14")), 0600u);
    EXPECT_EQ(modeOf(hourFile("15")), 0600u);
    // The message's own line feeds are kept; a value's control bytes (a name
    // that came from outside) are escaped, so it never starts a line that
    // reads as another entry; one line feed after it all.
    EXPECT_EQ(ReadFile(hourFile("14")), "2026-12-17-14:59:59 -[VQLScreen method] [Line " + std::to_string(first) +
                                            "]:first\\nsecond line\\n\n"
                                            "2026-12-17-14:59:59 -[VQLScreen composed] [Line " +
                                            std::to_string(forged) +
                                            "]:two lines\nof its own, device Den\\n2099-01-01-00:00:00 -[Forged "
                                            "line] hello\\x1b\n");
    EXPECT_EQ(ReadFile(hourFile("15")),
              "2026-12-17-15:00:00 int (anonymous namespace)::plainFunction(bool) [Line " + std::to_string(plain) +
                  "]:on=1\n"
                  "2026-12-17-15:00:00 -[VQLScreen scheduled_block_invoke] [Line " +
                  std::to_string(block) + "]:later 3\n");
}

TEST_F(AppLogTest, WriterNames)
{
    struct Case {
        const char* logClass;
        const char* function;
        const char* pretty;
        const char* expected;
    };
    // Rows hold both compilers' spellings, so a single build checks both. For instance
    // "std::__cxx11::basic_string<char> >" first shrinks to "std::string >", then loses the blank
    // before ">", while "char *const *" becomes "char* const*".
    const Case cases[] = {
        {"VQLAppDelegate", "checkNetworkStatus", "void VQLAppDelegate::checkNetworkStatus()",
         "-[VQLAppDelegate checkNetworkStatus]"},
        {"", "VQLSetDebugFlag", "void VQLSetDebugFlag(bool)", "void VQLSetDebugFlag(bool)"},
        {"VQLEventReporter", "operator()",
         "auto VQLEventReporter::sendReport(const std::string &, std::optional<fw::Dictionary>)::(anonymous "
         "class)::operator()() const",
         "-[VQLEventReporter sendReport_block_invoke]"},
        // A block inside a block still carries the method that scheduled the first.
        {"VQLEventReporter", "operator()",
         "VQLEventReporter::sendReport(const std::string&, std::optional<int>)::<lambda()>::<lambda()>",
         "-[VQLEventReporter sendReport_block_invoke]"},
        {"", "operator()", "auto f(bool)::(anonymous class)::operator()(int) const", "f_block_invoke"},
        // A plain function reads the same whichever compiler built it (clang's
        // text, then g++'s).
        {"", "plain",
         "int (anonymous namespace)::plain(bool, const U &, U *, const std::string &, std::vector<int> &&, const "
         "char *const *)",
         "int (anonymous namespace)::plain(bool, const U&, U*, const std::string&, std::vector<int>&&, const char* "
         "const*)"},
        {"", "plain",
         "int {anonymous}::plain(bool, const U&, U*, const std::string&, std::vector<int>&&, const char* const*)",
         "int (anonymous namespace)::plain(bool, const U&, U*, const std::string&, std::vector<int>&&, const char* "
         "const*)"},
        {"", "m", "static void S::m(unsigned long long, std::map<int, std::string>, short)",
         "static void S::m(unsigned long long, std::map<int, std::string>, short)"},
        {"", "m", "static void S::m(long long unsigned int, std::map<int, std::__cxx11::basic_string<char> >, short int)",
         "static void S::m(unsigned long long, std::map<int, std::string>, short)"},
        {"", "tpl", "void tpl(T) [T = long]", "void tpl(T) [T = long]"},
        {"", "tpl", "void tpl(T) [with T = long int]", "void tpl(T) [T = long]"},
        {"", "f", "void n::f(int (*)(int), void (U::*)())", "void n::f(int (*)(int), void (U::*)())"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app_log::writerName(c.logClass, c.function, c.pretty), c.expected) << c.pretty;
    }
}

TEST_F(AppLogTest, ARemovedFolderIsMadeAgainAndALinkIsNeverFollowed)
{
    Screen::method("one");
    std::filesystem::remove_all(dir());
    app_log::writer().settleForTesting();
    Screen::method("two");
    // One line, not two: "one" went away with the removed folder, and "two" started a new file.
    EXPECT_EQ(linesOf(ReadFile(hourFile("14"))).size(), 1u);
    EXPECT_NE(ReadFile(hourFile("14")).find("]:two\n"), std::string::npos);
    EXPECT_EQ(modeOf(dir()), 0700u);

    // Someone plants a link as the next hour's file.
    const std::string target = root_.file("target");
    // The target has content of its own, so both appending and truncating through the link would
    // show.
    zaz::test::WriteFile(target, "mine\n");
    ASSERT_EQ(::symlink(target.c_str(), hourFile("15").c_str()), 0);
    // The link is in place before the hour turns, so the writer meets it when it first opens the
    // "15" file.
    clock_.Advance(kSecond);
    Screen::method("three");
    EXPECT_EQ(ReadFile(target), "mine\n");

    // Nor a link swapped in for the hour's open file.
    std::filesystem::remove(hourFile("15"));
    app_log::writer().settleForTesting();
    Screen::method("four");
    EXPECT_NE(ReadFile(hourFile("15")).find("]:four\n"), std::string::npos);
    std::filesystem::remove(hourFile("15"));
    ASSERT_EQ(::symlink(target.c_str(), hourFile("15").c_str()), 0);
    app_log::writer().settleForTesting();
    Screen::method("five");
    EXPECT_EQ(ReadFile(target), "mine\n");
}

TEST_F(AppLogTest, AFailedWriteLosesThatLineOnly)
{
    {
        // The fault covers the first write, which carries "lost"; the inner scope ends it before
        // the file is read back.
        zaz::faults::Faults faults;
        faults.FailNth("write", 1, ENOSPC);
        Screen::method("lost");
        Screen::method("kept");
    }
    const std::string text = ReadFile(hourFile("14"));
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("]:kept\n"), std::string::npos);
}

TEST_F(AppLogTest, EightThreadsWriteWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Screen::method("thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> lines = linesOf(ReadFile(hourFile("14")));
    // 8 * 10000 = 80000 lines, all in one file because the clock stands still.
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // Holds the line number expected next from each thread, so a gap, a repeat or a swap fails at
    // once.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int t = -1;
        int i = -1;
        const size_t at = line.find("]:thread ");
        ASSERT_NE(at, std::string::npos) << line;
        // sscanf counts just the two numbers and would return 2 even if " end" were cut off, hence
        // the separate check of the ending.
        ASSERT_EQ(std::sscanf(line.c_str() + at, "]:thread %d line %d end", &t, &i), 2) << line;
        ASSERT_TRUE(line.ends_with(" end")) << line;
        ASSERT_EQ(i, next[t]++) << line; // each thread's lines whole and in its order
    }
}

TEST_F(AppLogTest, AnUncaughtExceptionLeavesItsRecordAndTheProcessEnds)
{
    // The crash has to happen in a child, since it ends the process; the parent then reads the
    // file the child left. Death by a signal is reported as 128 plus its number.
    int status = zaz::faults::RunInChild([] {
        fw::setUncaughtExceptionHandler(VQUncaughtExceptionHandler);
        Screen::method("before");
        escapeUncaught(&throwWithoutUserInfo);
    });
    EXPECT_EQ(status, 128 + SIGABRT);

    const std::string text = ReadFile(hourFile("14"));
    const std::string rule(40, '=');
    const std::string head = "2026-12-17-14:59:59 void VQUncaughtExceptionHandler(const fw::UncaughtException&) "
                             "[Line ";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string record = text.substr(text.find("]:", at) + 2);
    // Stops at the call stack heading, because the frames differ from build to build.
    const std::string expectedStart = "\n" + rule + "\nUncaught Exception\n" + rule +
                                      "\nName: NSInternalInconsistencyException\nReason: the list is out of step\n"
                                      "User Info: (null)\nCall Stack Symbols: ";
    EXPECT_EQ(record.substr(0, expectedStart.size()), expectedStart) << record;
    // Two line feeds: the record ends with its own, and the writer adds the one that closes every
    // entry.
    EXPECT_TRUE(record.ends_with("\n\n")) << record;
}

TEST_F(AppLogTest, TheCrashRecordLandsWhileAnotherThreadHoldsTheWriter)
{
    Screen::method("open the hour's file");
    // The empty reason must print as "(null)", and the "password" entry checks that user info is
    // masked before it is written.
    fw::UncaughtException exception{"std::runtime_error",
                                    "",
                                    {{"key", fw::Value("value")}, {"password", fw::Value("hunter2")}},
                                    {"frame 0", "frame 1"}};
    {
        // A thread that crashed inside a write holds the lock for ever.
        auto held = app_log::writer().lockForTesting();
        // The handler runs on its own thread while this one keeps the lock. Were it to wait for
        // the lock without limit, join would not return and the test would hang.
        std::thread handler([&] { VQUncaughtExceptionHandler(exception); });
        handler.join();
    }
    const std::string text = ReadFile(hourFile("14"));
    EXPECT_NE(text.find("Name: std::runtime_error\nReason: (null)\nUser Info: "), std::string::npos) << text;
    EXPECT_NE(text.find("value"), std::string::npos) << text;
    EXPECT_NE(text.find("frame 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text; // logs are uploaded: no secret in them
}

} // namespace
