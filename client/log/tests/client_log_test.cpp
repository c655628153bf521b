#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_log.h"
#include "faults.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "test_support.h"

namespace {

using zaz::faults::ManualClock;
using zaz::test::ReadFile;

constexpr VPLTime__t kSecond = 1000000;
// 2026-12-17 10:59:59 UTC.
constexpr VPLTime__t k1059 = ManualClock::kDefaultWall + (10 * 3600 + 59 * 60 + 59) * kSecond;

struct Logger {
    static constexpr const char* kLogClass = "Cls";
    static int fn(const char* text)
    {
        YUBLOG("%s", text);
        return __LINE__ - 1;
    }
};

int freeFunction()
{
    YUBLOG("free %d", 7);
    return __LINE__ - 1;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class ClientLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        client_log::resetForTesting();
    }
    void TearDown() override { client_log::resetForTesting(); }

    std::string dir() const { return client_log::logDirectory(); }

    fw::testing::TempAppRoot root_;
    ManualClock clock_{k1059};
};

TEST_F(ClientLogTest, LinesGoToTheHoursFilePrivately)
{
    int line = Logger::fn("first");
    clock_.Advance(kSecond); // 11:00:00
    int second = Logger::fn("second");
    int third = freeFunction();

    EXPECT_EQ(modeOf(dir()), 0700u);
    const std::string ten = dir() + "/2026-12-17-10.log";
    const std::string eleven = dir() + "/2026-12-17-11.log";
    EXPECT_EQ(modeOf(ten), 0600u);
    EXPECT_EQ(modeOf(eleven), 0600u);
    EXPECT_EQ(ReadFile(ten), "2026-12-17-10:59:59 -[Cls fn] [Line " + std::to_string(line) + "]:first\n");
    EXPECT_EQ(ReadFile(eleven), "2026-12-17-11:00:00 -[Cls fn] [Line " + std::to_string(second) +
                                    "]:second\n2026-12-17-11:00:00 -[ freeFunction] [Line " + std::to_string(third) +
                                    "]:free 7\n");
}

// An object that the exit handlers destroy may still log, after the
// thread's own state is gone: the line is written, nothing else happens.
TEST_F(ClientLogTest, ALineLoggedWhileTheProcessEndsIsWritten)
{
    struct LogsAtExit {
        ~LogsAtExit() { freeFunction(); }
    };
    EXPECT_EXIT(
        {
            freeFunction(); // the thread's state exists from now on
            static LogsAtExit atExit;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string lines = ReadFile(dir() + "/2026-12-17-10.log");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

// Each case spoils the place of the first line, which is lost without the
// caller noticing; once mended, the next line is written.
struct Spoiler {
    const char* name;
    std::function<void(const std::string& dir, const std::string& outside)> spoil;
    std::function<void(const std::string& dir)> mend;
};

TEST_F(ClientLogTest, AFailedLineIsLostAndTheNextIsWritten)
{
    const std::string hourFile = "/2026-12-17-10.log";
    std::unique_ptr<zaz::faults::Faults> faults;
    const Spoiler cases[] = {
        {"a file in place of the folder",
         [](const std::string& d, const std::string&) { zaz::test::WriteFile(d, "x"); },
         [](const std::string& d) { std::filesystem::remove(d); }},
        {"the folder a link",
         [](const std::string& d, const std::string& outside) {
             std::filesystem::create_directory_symlink(outside, d);
         },
         [](const std::string& d) { std::filesystem::remove(d); }},
        {"the hour's file a link",
         [&](const std::string& d, const std::string& outside) {
             std::filesystem::create_directories(d);
             std::filesystem::create_symlink(outside + "/target", d + hourFile);
         },
         [&](const std::string& d) { std::filesystem::remove(d + hourFile); }},
        {"write failing",
         [&](const std::string&, const std::string&) {
             faults = std::make_unique<zaz::faults::Faults>();
             faults->FailNth("write", 1, EIO);
         },
         [&](const std::string&) {}},
    };
    for (const Spoiler& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::test::TempDir outside;
        zaz::test::WriteFile(outside.file("target"), "");
        std::filesystem::create_directories(fw::FileManager::temporaryDirectory());
        client_log::resetForTesting();
        c.spoil(dir(), outside.path());
        Logger::fn("lost");
        c.mend(dir());
        int line = Logger::fn("kept");
        faults.reset();

        EXPECT_EQ(ReadFile(outside.file("target")), "");
        EXPECT_EQ(zaz::test::ListFolder(outside.path()), std::vector<std::string>{"target"});
        EXPECT_EQ(ReadFile(dir() + hourFile),
                  "2026-12-17-10:59:59 -[Cls fn] [Line " + std::to_string(line) + "]:kept\n");
        client_log::resetForTesting();
        std::filesystem::remove_all(dir());
    }
}

// The open hour's file taken from its place: a removed one (or one a rename
// put another file over) is made again for the very next line, and so is one
// renamed in its folder once the system told the writer; one that has only
// been renamed away keeps the lines of its second, and the first line of the
// next second starts the file again at its path. The log's writer learns of
// the change from the system; a writer that could not start its watch asks
// the open file on every line instead, and must do as well.
struct Move {
    const char* name;
    std::function<void(const std::string& dir, const std::string& file)> move;
    bool atOnce;
    // The same for a writer told by the system.
    bool atOnceWatched;
    // Where the moved file is now ("" once it is gone).
    std::function<std::string(const std::string& dir, const std::string& file)> movedTo;
};

TEST_F(ClientLogTest, AnOpenFileTakenFromItsPlaceIsMadeAgain)
{
    const std::string hourFile = "/2026-12-17-10.log";
    auto gone = [](const std::string&, const std::string&) { return std::string(); };
    const Move cases[] = {
        {"removed", [](const std::string&, const std::string& f) { std::filesystem::remove(f); }, true, true, gone},
        {"its folder removed", [](const std::string& d, const std::string&) { std::filesystem::remove_all(d); }, true,
         true, gone},
        {"another file renamed over it",
         [](const std::string& d, const std::string& f) {
             zaz::test::WriteFile(d + "/other", "");
             std::filesystem::rename(d + "/other", f);
         },
         true, true, gone},
        {"renamed in its folder",
         [](const std::string&, const std::string& f) { std::filesystem::rename(f, f + ".old"); }, false, true,
         [](const std::string&, const std::string& f) { return f + ".old"; }},
        {"its folder renamed", [](const std::string& d, const std::string&) { std::filesystem::rename(d, d + ".old"); },
         false, false, [&](const std::string& d, const std::string&) { return d + ".old" + hourFile; }},
    };
    // A writer of the same folder whose watch could not start.
    std::unique_ptr<client_log::Writer> unwatched;
    {
        zaz::faults::Faults faults;
        faults.FailNth("pthread_create", 1, EAGAIN);
        unwatched = std::make_unique<client_log::Writer>("yub_sdk_logs");
        unwatched->writeLine("2026-12-17-10:59:00", "");
    }
    ASSERT_FALSE(unwatched->watchesForTesting());
    for (const bool watched : {true, false}) {
        for (const Move& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (watched ? ", told by the system" : ", asking the file"));
            clock_.SetWall(k1059 - 2 * kSecond); // 10:59:57
            client_log::resetForTesting();
            unwatched->close();
            auto log = [&](const char* text) {
                if (watched) {
                    return Logger::fn(text);
                }
                const std::string time = client_log::timeStamp();
                unwatched->writeLine(time, client_log::formatLine(time, "-[Cls fn]", 0, text));
                return 0;
            };
            const std::string file = dir() + hourFile;
            log("before");
            if (watched) {
                ASSERT_TRUE(client_log::watchesForTesting());
            }
            c.move(dir(), file);
            client_log::settleForTesting();
            const int same = log("same second");
            clock_.Advance(kSecond);
            const int next = log("next second");

            const std::string sameLine =
                "2026-12-17-10:59:57 -[Cls fn] [Line " + std::to_string(same) + "]:same second\n";
            const std::string nextLine =
                "2026-12-17-10:59:58 -[Cls fn] [Line " + std::to_string(next) + "]:next second\n";
            const bool atOnce = watched ? c.atOnceWatched : c.atOnce;
            EXPECT_EQ(ReadFile(file), (atOnce ? sameLine : "") + nextLine);
            const std::string moved = c.movedTo(dir(), file);
            if (!moved.empty()) {
                const std::string kept = ReadFile(moved);
                EXPECT_NE(kept.find("]:before\n" + (atOnce ? "" : sameLine)), std::string::npos) << kept;
                EXPECT_EQ(kept.find(atOnce ? "same second" : "next second"), std::string::npos) << kept;
            }
            client_log::resetForTesting();
            unwatched->close();
            std::filesystem::remove_all(dir());
            std::filesystem::remove_all(dir() + ".old");
        }
    }
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// A null text is printed as the C library prints it; read through a
// volatile so that no compiler sees the null at the call.
const char* volatile noText = nullptr;
const std::string longText(1000, 'y');

struct FormatCase {
    const char* format;
    int (*log)(); // logs the case, returns its line
    std::string expected;
};
#define FORMAT_CASE(format, ...)                                                                                       \
    FormatCase                                                                                                         \
    {                                                                                                                  \
        format,                                                                                                        \
            [] {                                                                                                       \
                YUBLOG(format, __VA_ARGS__);                                                                           \
                return __LINE__;                                                                                       \
            },                                                                                                         \
            printed(format, __VA_ARGS__)                                                                               \
    }

// A line's text is what printf makes of its format and values, whether the
// format holds only plain texts and whole numbers, other conversions from
// the first or after plain ones, or a value that no longer fits the room.
TEST_F(ClientLogTest, ALinesTextIsWhatPrintfMakesOfIt)
{
    const FormatCase cases[] = {
        FORMAT_CASE("no conversion, %s", "one text"),
        FORMAT_CASE("%d|%d|%d|%d", 0, -1, INT_MIN, INT_MAX),
        FORMAT_CASE("%i %u %u", -7, 0u, UINT_MAX),
        FORMAT_CASE("%li %ld %lu", LONG_MIN, LONG_MAX, ULONG_MAX),
        FORMAT_CASE("%lld %lli %llu", LLONG_MIN, LLONG_MAX, ULLONG_MAX),
        FORMAT_CASE("%zu %zd %zi", SIZE_MAX, static_cast<ssize_t>(-5), static_cast<ssize_t>(SSIZE_MAX)),
        FORMAT_CASE("%s and %s", static_cast<const char*>(noText), ""),
        FORMAT_CASE("100%% of %s%%", "it"),
        FORMAT_CASE("%5d|%-4s|%x", 42, "ab", 255u),
        FORMAT_CASE("%d then %x then %s then %lu", 1, 0xbeefu, "end", 9ul),
        FORMAT_CASE("%s %.*s %.1f %c", "a", 3, "abcdef", 1.25, 'z'),
        FORMAT_CASE("%llu %hd %zx", 12ull, static_cast<short>(-3), static_cast<size_t>(0xabc)),
        FORMAT_CASE("%s%llu", longText.c_str(), ULLONG_MAX),
        FORMAT_CASE("%s%s", longText.c_str(), longText.c_str()),
    };
    std::string expected;
    for (const FormatCase& c : cases) {
        const int line = c.log();
        expected += "2026-12-17-10:59:59 -[ operator()] [Line " + std::to_string(line) + "]:" + c.expected + "\n";
    }
    const std::string written = ReadFile(dir() + "/2026-12-17-10.log");
    EXPECT_EQ(written, expected);
}

// Lines of every length come out whole: the short ones a line is usually,
// those about as long as the room a line is put together in, and far longer.
TEST_F(ClientLogTest, TextsOfAnyLengthAreWrittenWhole)
{
    const std::string prefixOf = "2026-12-17-10:59:59 -[Cls fn] [Line ";
    std::string expected;
    for (size_t length : {0, 1, 200, 980, 985, 990, 991, 992, 995, 1000, 1023, 1024, 1025, 5000}) {
        SCOPED_TRACE(length);
        std::string text(length, 'x');
        for (size_t i = 0; i < length; ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        const int line = Logger::fn(text.c_str());
        expected += prefixOf + std::to_string(line) + "]:" + text + "\n";
    }
    EXPECT_EQ(ReadFile(dir() + "/2026-12-17-10.log"), expected);
}

TEST_F(ClientLogTest, ThreadsWriteWholeLines)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string text = "thread " + std::to_string(t) + std::string(40, 'a' + t);
            for (int i = 0; i < kLines; ++i) {
                Logger::fn(text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::istringstream in(ReadFile(dir() + "/2026-12-17-10.log"));
    std::string line;
    int counts[kThreads] = {};
    int total = 0;
    const std::string prefix = "2026-12-17-10:59:59 -[Cls fn] [Line ";
    while (std::getline(in, line)) {
        ++total;
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        size_t colon = line.find("]:thread ");
        ASSERT_NE(colon, std::string::npos) << line;
        int t = line[colon + 9] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(line.substr(colon + 10), std::string(40, 'a' + t)) << line;
        ++counts[t];
    }
    EXPECT_EQ(total, kThreads * kLines);
    for (int count : counts) {
        EXPECT_EQ(count, kLines);
    }
}

// A child forked while a writer's watch runs has the watch's kernel object
// but not its thread. The child's writer must still notice a removed file at
// its next line, and nothing the child does may take from the parent the
// news of the parent's own file.
TEST_F(ClientLogTest, AForkedChildNeitherMissesNorTakesTheNewsOfTheFile)
{
    client_log::Writer writer("forked_logs");
    const std::string time = "2026-12-17-10:59:00"; // every line in one second: only news makes a look
    const std::string file = writer.directory() + "/2026-12-17-10.log";
    auto inChild = [&](const std::function<bool()>& child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(child() ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    writer.writeLine(time, "parent\n");
    ASSERT_TRUE(writer.watchesForTesting());
    EXPECT_TRUE(inChild([&] {
        std::filesystem::remove(file);
        writer.writeLine(time, "child\n");
        return ReadFile(file) == "child\n";
    }));

    writer.close();
    std::filesystem::remove_all(writer.directory());
    writer.writeLine(time, "before\n");
    EXPECT_TRUE(inChild([&] {
        writer.close(); // the child lets its copy of the file go
        return true;
    }));
    writer.settleForTesting();
    writer.writeLine(time, "still\n");
    std::filesystem::remove(file);
    writer.settleForTesting();
    writer.writeLine(time, "after\n");
    EXPECT_EQ(ReadFile(file), "after\n");
}

TEST(MaskedDescription, HidesSecretValuesOnly)
{
    fw::Dictionary inner{{"accessToken", "tok"}, {"n", 5}};
    const std::string text = yubMaskedDescription({{"serviceTicket", "s"}, {"a", "b"}, {"nested", fw::Value(inner)}});
    EXPECT_EQ(text.find("= s;"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("serviceTicket = ") + kYUBLogMask), std::string::npos) << text;
    EXPECT_NE(text.find("a = b;"), std::string::npos) << text;
    EXPECT_NE(text.find("n = 5;"), std::string::npos) << text;
}

} // namespace
