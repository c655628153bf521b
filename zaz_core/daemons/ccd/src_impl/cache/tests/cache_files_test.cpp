#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "cache_internal.h"
#include "cache_test_util.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "vpl_error.h"

namespace cache_test {
namespace {

using CacheFilesTest = CacheTest;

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

TEST_F(CacheFilesTest, AFailedWriteKeepsTheOldFileReadable)
{
    const uint64_t userId = 0xabc;
    CachePlayer* p = SignIn(userId, "old");
    const std::string path = UserDataPath(userId);
    const std::string old = zaz::test::ReadFile(path);
    const std::string temp = std::filesystem::path(path).replace_filename("userdata.temp").string();

    struct Case {
        const char* what;
        int rv;
        std::function<void()> arm;
    };
    const Case cases[] = {
        // A full disk: the bytes cannot leave the stream's buffer.
        {"write", CCD_ERROR_WRITE_FILE, [&] { std::filesystem::create_symlink("/dev/full", temp); }},
        {"fsync", CCD_ERROR_WRITE_FILE, [&] { ArmFault(FaultCall::Fsync, "userdata.temp"); }},
        {"close", CCD_ERROR_WRITE_FILE, [&] { ArmFault(FaultCall::Close, "userdata.temp"); }},
        {"rename", VPL_ERR_IO, [&] { ArmFault(FaultCall::Rename, "userdata.temp"); }},
        {"no name", CCD_ERROR_WRONG_STATE, [&] { p->cachedData.mutable_summary()->clear_username(); }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(temp);
        ASSERT_EQ(0, Cache_LockWrite());
        p->cachedData.mutable_summary()->set_username("new");
        c.arm();
        EXPECT_EQ(c.rv, writeCachedData(p, 0)) << c.what;
        DisarmFaults();
        Cache_Unlock();
        EXPECT_EQ(old, zaz::test::ReadFile(path)) << c.what;
        ccd::CachedUserSummary summary;
        EXPECT_EQ(0, readCachedUserData(userId, &summary, nullptr)) << c.what;
        EXPECT_EQ("old", summary.username()) << c.what;
    }

    // The main state likewise.
    const std::string oldMain = zaz::test::ReadFile(MainStatePath());
    ASSERT_EQ(0, Cache_LockWrite());
    cache_getMainState().set_hardware_info("hw");
    ArmFault(FaultCall::Fsync, "main.temp");
    EXPECT_EQ(CCD_ERROR_WRITE_FILE, cache_writeMainState(0));
    DisarmFaults();
    Cache_Unlock();
    EXPECT_EQ(oldMain, zaz::test::ReadFile(MainStatePath()));
}

} // namespace
} // namespace cache_test
