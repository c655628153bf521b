// Util_WriteFileAtomic under failing and interrupted system calls: whatever
// call fails, and wherever the process ends, the file holds its old content
// or the new one, whole, never a mix.
#include "file_utils.h"
#include "file_utils_safe.h"

#include "faults.h"
#include "test_support.h"
#include "vpl_error.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <filesystem>
#include <string>

namespace {

using zaz::faults::Faults;

const std::string kOld = "old content, which must survive every failure";
// Larger than one short write, so a failure can land in the middle of it.
const std::string kNew = std::string(5000, 'n') + "the end";

// Names in the folder other than the target: a failed write leaves no
// temporary file behind.
int OtherEntries(const zaz::test::TempDir& dir)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        n += e.path().filename() != "state" ? 1 : 0;
    }
    return n;
}

TEST(UtilAtomicWriteTest, EachFailingCallKeepsTheOldContent)
{
    // The calls in order: open the temporary file, write (in pieces of at
    // most 1000 bytes here), fsync, close, rename; then open, fsync and
    // close the folder.
    struct Case {
        const char* call;
        int nth;
        int error;
        int rc;
        const std::string& left;
    } cases[] = {
        {"open", 1, EACCES, UTIL_ERR_FOPEN, kOld},
        {"write", 1, EIO, UTIL_ERR_FWRITE, kOld},
        {"write", 3, ENOSPC, UTIL_ERR_FWRITE, kOld},
        {"fsync", 1, EIO, UTIL_ERR_FWRITE, kOld},
        {"close", 1, EIO, UTIL_ERR_FWRITE, kOld},
        {"rename", 1, EXDEV, VPL_ERR_XDEV, kOld},
        // Past the rename the new content is in place, but the caller hears
        // that it may not outlive a power cut.
        {"open", 2, EACCES, UTIL_ERR_FWRITE, kNew},
        {"fsync", 2, EIO, UTIL_ERR_FWRITE, kNew},
        // A file system that cannot sync a folder at all.
        {"fsync", 2, EINVAL, 0, kNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) + " errno " + std::to_string(c.error));
        zaz::test::TempDir dir;
        const std::string path = dir.file("state");
        ASSERT_TRUE(zaz::test::WriteFile(path, kOld));
        int rc;
        {
            Faults faults;
            faults.ShortWrites(1000);
            faults.FailNth(c.call, c.nth, c.error);
            rc = Util_WriteFileAtomic(path.c_str(), kNew.data(), kNew.size(), 0600);
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(zaz::test::ReadFile(path) == c.left);
        EXPECT_EQ(OtherEntries(dir), 0);
    }
}

TEST(UtilAtomicWriteTest, CrashAtEachWritePointLeavesOldOrNewWhole)
{
    struct Case {
        const char* call;
        int nth;
        bool afterCall;
        const std::string& left;
    } cases[] = {
        {"write", 1, false, kOld}, {"write", 1, true, kOld}, {"write", 5, true, kOld},   {"fsync", 1, false, kOld},
        {"fsync", 1, true, kOld},  {"close", 1, true, kOld}, {"rename", 1, false, kOld}, {"rename", 1, true, kNew},
        {"fsync", 2, false, kNew}, {"fsync", 2, true, kNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) + (c.afterCall ? " after" : " before"));
        zaz::test::TempDir dir;
        const std::string path = dir.file("state");
        ASSERT_TRUE(zaz::test::WriteFile(path, kOld));
        int status = zaz::faults::RunInChild([&] {
            Faults faults;
            faults.ShortWrites(1000);
            faults.CrashAt(c.call, c.nth, c.afterCall);
            Util_WriteFileAtomic(path.c_str(), kNew.data(), kNew.size(), 0600);
        });
        EXPECT_EQ(status, zaz::faults::kCrashStatus);
        EXPECT_TRUE(zaz::test::ReadFile(path) == c.left);
        // The next write still succeeds beside whatever the crash left.
        EXPECT_EQ(Util_WriteFileAtomic(path.c_str(), "again", 5, 0600), 0);
        EXPECT_EQ(zaz::test::ReadFile(path), "again");
    }
}

} // namespace
