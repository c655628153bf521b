#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cache_internal.h"
#include "cache_test_util.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "faults.h"
#include "file_utils.h"
#include "vpl_error.h"

namespace cache_test {
namespace {

using CacheFilesTest = CacheTest;
using zaz::faults::Faults;

std::string Le64(uint64_t v)
{
    std::string s;
    for (int i = 0; i < 8; i++) {
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    return s;
}

// A user's summary in wire form: user id (field 1, fixed64), user name
// (field 2) and account id (field 5), plus the "0" title id (field 8) of a
// first sign-in.
std::string SummaryBytes(uint64_t userId, const std::string& name)
{
    std::string s = "\x09" + Le64(userId);
    s += "\x12";
    if (name.size() < 128) {
        s.push_back(static_cast<char>(name.size()));
    } else {
        s.push_back(static_cast<char>(0x80 | (name.size() & 0x7f)));
        s.push_back(static_cast<char>(name.size() >> 7));
    }
    s += name;
    return s;
}

// Details holding only the session (field 6) with its handle (field 1).
const std::string kDetails = std::string("\x32\x09\x09", 3) + Le64(0x5e55);

TEST_F(CacheFilesTest, UserDataHasVersionSummaryLengthSummaryAndDetails)
{
    // A summary of exactly 300 bytes: 9 for the id, 3 for the name's tag
    // and length, 288 for the name.
    const uint64_t userId = 0x0123456789abcdefull;
    CachePlayer* p = SignIn(userId, "n");
    TakeEvents();
    ASSERT_EQ(0, Cache_LockWrite());
    p->cachedData.mutable_summary()->clear_account_id();
    p->cachedData.mutable_summary()->clear_app_id();
    p->cachedData.mutable_summary()->set_username(std::string(288, 'n'));
    ASSERT_EQ(0, writeCachedData(p, 1));
    Cache_Unlock();

    const std::string summary = SummaryBytes(userId, std::string(288, 'n'));
    ASSERT_EQ(300u, summary.size());
    const std::string expected = std::string("\x01\xac\x02", 3) + summary + kDetails;
    const std::string path = UserDataPath(userId);
    EXPECT_EQ(expected, zaz::test::ReadFile(path));
    EXPECT_EQ("/cc/cache/users/0123456789abcdef/userdata.bin", path.substr(root_.path().size()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    std::vector<ccd::CcdiEvent> events = TakeEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(path, events[0].user_credentials_change().path());

    // Read back: the summaries list it, and the slot loads it again.
    ASSERT_EQ(0, Cache_Lock());
    ASSERT_EQ(1, cache_getUserSummaries().summaries_size());
    EXPECT_EQ(userId, cache_getUserSummaries().summaries(0).user_id());
    Cache_Unlock();
    ASSERT_EQ(0, Cache_LockWrite());
    p->clearRecord();
    Cache_Unlock();
    ASSERT_EQ(0, Cache_ReadUserFromDisk(userId));
    ASSERT_EQ(0, Cache_Lock());
    CachePlayer* loaded = cache_getUserByUserId(userId);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(std::string(288, 'n'), loaded->username());
    EXPECT_EQ(0x5e55u, loaded->details().session().session_handle());
    Cache_Unlock();
}

TEST_F(CacheFilesTest, FirstStartWritesMainStateWithTheNamespace)
{
    // Version 1, then field 7 "orvo".
    EXPECT_EQ(std::string("\x01\x3a\x04orvo", 7), zaz::test::ReadFile(MainStatePath()));
    struct stat st;
    ASSERT_EQ(0, stat((root_.path() + "/cc/cache/users").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    ASSERT_EQ(0, Cache_LockWrite());
    cache_getMainState().set_logged_in_user(0x1122334455667788ull);
    ASSERT_EQ(0, cache_writeMainState(0));
    Cache_Unlock();
    EXPECT_EQ(std::string("\x01\x09", 2) + Le64(0x1122334455667788ull) + std::string("\x3a\x04orvo", 6),
              zaz::test::ReadFile(MainStatePath()));
}

TEST_F(CacheFilesTest, DamagedUserFilesAreRefusedWithTheirReason)
{
    const uint64_t other = 0x99;
    struct Case {
        const char* what;
        std::string bytes;
        int rv;
        const char* logLine;
    };
    const Case cases[] = {
        {"empty", "", CCD_ERROR_BAD_DATA, "Failed to read version from "},
        {"version 2", std::string("\x02\x00", 2), CCD_ERROR_BAD_CACHE_VERSION, "Unsupported version (2) read from "},
        {"truncated length", "\x01\x80", CCD_ERROR_BAD_DATA, "Failed to read summary size from "},
        {"length past the end", "\x01\x7f" + SummaryBytes(0, "x"), CCD_ERROR_BAD_DATA, "Failed to parse summary from "},
        {"summary without a name", "\x01\x09" + std::string("\x09", 1) + Le64(0), CCD_ERROR_BAD_DATA,
         "Failed to parse summary from "},
        {"another user's file", "\x01\x0c" + SummaryBytes(other, "x") + kDetails, CCD_ERROR_BAD_DATA,
         "Serialized userId 153 doesn't match filename \""},
        {"damaged details", "\x01\x0c" + SummaryBytes(0, "x") + "\x32\x7f", CCD_ERROR_BAD_DATA,
         "Failed to parse details from "},
    };
    uint64_t userId = 0x100;
    for (const Case& c : cases) {
        userId++;
        std::string bytes = c.bytes;
        // Cases that carry a summary name their own folder's user, unless
        // the case is about another user.
        size_t at = bytes.find(std::string("\x09", 1) + Le64(0));
        if (at != std::string::npos) {
            bytes.replace(at + 1, 8, Le64(userId));
        }
        std::string path = UserDataPath(userId);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(path, bytes));

        ccd::CachedUserSummary summary;
        ccd::CachedUserDetails details;
        EXPECT_EQ(c.rv, readCachedUserData(userId, &summary, &details)) << c.what;
        EXPECT_EQ(1u, Count(LogText(), std::string(c.logLine) + path)) << c.what;
        EXPECT_EQ(c.rv, Cache_ReadUserFromDisk(userId)) << c.what;
        ASSERT_EQ(0, Cache_Lock());
        EXPECT_EQ(nullptr, cache_getTheUser()) << c.what;
        Cache_Unlock();
    }
    // None of them counts as a cached user but the last, whose summary is
    // sound (the list reads no details); nothing was deleted.
    ASSERT_EQ(0, Cache_UpdateUserSummaries());
    ASSERT_EQ(0, Cache_Lock());
    ASSERT_EQ(1, cache_getUserSummaries().summaries_size());
    EXPECT_EQ(userId, cache_getUserSummaries().summaries(0).user_id());
    Cache_Unlock();
    EXPECT_TRUE(std::filesystem::exists(UserDataPath(userId)));
}

TEST_F(CacheFilesTest, DetailsMissingARequiredFieldReadWithAWarning)
{
    const uint64_t userId = 0x42;
    std::string path = UserDataPath(userId);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // No session: the details' one required field.
    ASSERT_TRUE(zaz::test::WriteFile(path, "\x01\x0c" + SummaryBytes(userId, "x") + "\xa0\x01\x01"));
    ccd::CachedUserSummary summary;
    ccd::CachedUserDetails details;
    EXPECT_EQ(0, readCachedUserData(userId, &summary, &details));
    EXPECT_EQ(1u, Count(LogText(), "Possible problem parsing details from " + path));
}

TEST_F(CacheFilesTest, NestingIsCappedAtSixtyFourLevels)
{
    const uint64_t userId = 0x43;
    std::string path = UserDataPath(userId);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Groups of an unknown field (99) nested depth deep inside the details.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; i++) {
            open += "\x9b\x06";
            close += "\x9c\x06";
        }
        return open + close;
    };
    for (int depth : {60, 70}) {
        ASSERT_TRUE(zaz::test::WriteFile(path, "\x01\x0c" + SummaryBytes(userId, "x") + kDetails + nested(depth)));
        ccd::CachedUserSummary summary;
        ccd::CachedUserDetails details;
        EXPECT_EQ(depth < 64 ? 0 : CCD_ERROR_BAD_DATA, readCachedUserData(userId, &summary, &details)) << depth;
    }
}

TEST_F(CacheFilesTest, FolderNamesThatAreNoUserIdAreSkipped)
{
    SignIn(0x77, "bea");
    for (const char* name : {"tmp", "0000000000000000", "77"}) {
        std::filesystem::create_directories(root_.path() + "/cc/cache/users/" + name);
    }
    ASSERT_EQ(0, Cache_UpdateUserSummaries());
    ASSERT_EQ(0, Cache_Lock());
    ASSERT_EQ(1, cache_getUserSummaries().summaries_size());
    EXPECT_EQ("bea", cache_getUserSummaries().summaries(0).username());
    Cache_Unlock();
    std::string log = LogText();
    EXPECT_LE(1u, Count(log, "Not a valid userId: \"tmp\"; skipping."));
    EXPECT_LE(1u, Count(log, "Not a valid userId: \"0000000000000000\"; skipping."));
}

// The two files the cache keeps, each written from one value a test picks:
// the user's name in userdata.bin, the hardware information in main.bin.
struct CacheFile {
    const char* name;
    std::string path;
    // Sets the value and writes the file; the caller holds the write lock.
    std::function<int(const std::string&)> writeWith;
    // The value the file on storage holds now ("" when it does not read).
    std::function<std::string()> readBack;
};

std::vector<CacheFile> CacheFiles(CachePlayer* p, const std::string& userDataPath, const std::string& mainStatePath)
{
    const uint64_t userId = p->user_id();
    return {
        {"userdata.bin", userDataPath,
         [p](const std::string& value) {
             p->cachedData.mutable_summary()->set_username(value);
             return writeCachedData(p, 0);
         },
         [userId] {
             ccd::CachedUserSummary summary;
             ccd::CachedUserDetails details;
             return readCachedUserData(userId, &summary, &details) == 0 ? summary.username() : std::string();
         }},
        {"main.bin", mainStatePath,
         [](const std::string& value) {
             cache_getMainState().set_hardware_info(value);
             return cache_writeMainState(0);
         },
         [] {
             EXPECT_EQ(0, Cache_LockWrite());
             cache_restoreMainState();
             std::string value = cache_getMainState().hardware_info();
             Cache_Unlock();
             return value;
         }},
    };
}

const std::string kOldValue = "old";
// Several short writes long, so a write can fail or stop halfway through.
const std::string kNewValue = std::string(3000, 'n') + "new";
constexpr size_t kShortWrite = 1000;

int WriteLocked(const CacheFile& file, const std::string& value)
{
    EXPECT_EQ(0, Cache_LockWrite());
    int rv = file.writeWith(value);
    Cache_Unlock();
    return rv;
}

TEST_F(CacheFilesTest, AFailedWriteKeepsTheOldFileReadable)
{
    CachePlayer* p = SignIn(0xabc, "old");
    struct Case {
        const char* call;
        int nth;
        int error;
        int rv;
    };
    // The temporary file is opened, written in pieces, synced, closed and
    // renamed over the old one: each of these failing stops the write.
    const Case cases[] = {
        {"open", 1, EACCES, UTIL_ERR_FOPEN},     {"write", 1, ENOSPC, CCD_ERROR_WRITE_FILE},
        {"write", 2, EIO, CCD_ERROR_WRITE_FILE}, {"fsync", 1, EIO, CCD_ERROR_WRITE_FILE},
        {"close", 1, EIO, CCD_ERROR_WRITE_FILE}, {"rename", 1, EIO, VPL_ERR_IO},
        {"rename", 1, EXDEV, VPL_ERR_XDEV},
    };
    for (const CacheFile& file : CacheFiles(p, UserDataPath(0xabc), MainStatePath())) {
        ASSERT_EQ(0, WriteLocked(file, kOldValue)) << file.name;
        const std::string old = zaz::test::ReadFile(file.path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(file.name) + ": " + c.call + " #" + std::to_string(c.nth));
            int rv;
            {
                Faults faults;
                faults.ShortWrites(kShortWrite);
                faults.FailNth(c.call, c.nth, c.error);
                rv = WriteLocked(file, kNewValue);
            }
            EXPECT_EQ(c.rv, rv);
            EXPECT_EQ(old, zaz::test::ReadFile(file.path));
            EXPECT_EQ(kOldValue, file.readBack());
        }
        // The file takes the next write as usual.
        ASSERT_EQ(0, WriteLocked(file, kNewValue)) << file.name;
        EXPECT_EQ(kNewValue, file.readBack()) << file.name;
    }

    // A record the reader would refuse is never written over a good one.
    const std::string old = zaz::test::ReadFile(UserDataPath(0xabc));
    ASSERT_EQ(0, Cache_LockWrite());
    p->cachedData.mutable_summary()->clear_username();
    EXPECT_EQ(CCD_ERROR_WRONG_STATE, writeCachedData(p, 0));
    Cache_Unlock();
    EXPECT_EQ(old, zaz::test::ReadFile(UserDataPath(0xabc)));
}

TEST_F(CacheFilesTest, ACrashAtEachWritePointLeavesTheOldFileOrTheNewWhole)
{
    CachePlayer* p = SignIn(0xdef, "old");
    for (const CacheFile& file : CacheFiles(p, UserDataPath(0xdef), MainStatePath())) {
        // One write of the new value, counted, shows every point a crash can
        // hit; the old value is then put back.
        std::map<std::string, int> points;
        {
            Faults faults;
            faults.ShortWrites(kShortWrite);
            ASSERT_EQ(0, WriteLocked(file, kNewValue)) << file.name;
            for (const char* call : {"write", "fsync", "close", "rename"}) {
                points[call] = faults.Calls(call);
            }
        }
        ASSERT_GT(points["write"], 1) << file.name;
        const std::string newBytes = zaz::test::ReadFile(file.path);
        ASSERT_EQ(0, WriteLocked(file, kOldValue)) << file.name;
        const std::string oldBytes = zaz::test::ReadFile(file.path);

        for (const auto& point : points) {
            const std::string& call = point.first;
            for (int nth = 1; nth <= point.second; nth++) {
                for (bool afterCall : {false, true}) {
                    SCOPED_TRACE(std::string(file.name) + ": " + call + " #" + std::to_string(nth) +
                                 (afterCall ? " after" : " before"));
                    int status = zaz::faults::RunInChild([&] {
                        Faults faults;
                        faults.ShortWrites(kShortWrite);
                        faults.CrashAt(call.c_str(), nth, afterCall);
                        WriteLocked(file, kNewValue);
                    });
                    EXPECT_EQ(zaz::faults::kCrashStatus, status);
                    // The rename is the one point where the new file takes
                    // the old one's place; the folder is synced after it.
                    const bool replaced =
                        (call == "rename" && afterCall) || (call == "fsync" && nth > 1) || (call == "close" && nth > 1);
                    const std::string left = zaz::test::ReadFile(file.path);
                    EXPECT_TRUE(left == (replaced ? newBytes : oldBytes));
                    EXPECT_EQ(replaced ? kNewValue : kOldValue, file.readBack());
                    // Whatever the crash left beside it, the next write goes through.
                    ASSERT_EQ(0, WriteLocked(file, kOldValue));
                    ASSERT_TRUE(zaz::test::ReadFile(file.path) == oldBytes);
                }
            }
        }
    }
}

} // namespace
} // namespace cache_test
