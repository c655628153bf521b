// Util_WriteFileAtomic, Util_WriteFileWhole and Util_CopyFileAtomic under
// failing and interrupted system calls: whatever call fails, and wherever the process ends, the file holds its old content
// or the new one, whole, never a mix.
#include "file_utils.h"
#include "file_utils_safe.h"

#include "faults.h"
#include "test_support.h"
#include "vpl_error.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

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
        int (*writer)(const char*, const void*, size_t, int) = Util_WriteFileAtomic;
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
        // The whole write without syncs: a failing fsync cannot touch it,
        // and every failure before the rename keeps the old content.
        {"write", 3, ENOSPC, UTIL_ERR_FWRITE, kOld, Util_WriteFileWhole},
        {"close", 1, EIO, UTIL_ERR_FWRITE, kOld, Util_WriteFileWhole},
        {"rename", 1, EXDEV, VPL_ERR_XDEV, kOld, Util_WriteFileWhole},
        {"fsync", 1, EIO, 0, kNew, Util_WriteFileWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) + " errno " + std::to_string(c.error) +
                     (c.writer == Util_WriteFileWhole ? " unsynced" : ""));
        zaz::test::TempDir dir;
        const std::string path = dir.file("state");
        ASSERT_TRUE(zaz::test::WriteFile(path, kOld));
        int rc;
        {
            Faults faults;
            faults.ShortWrites(1000);
            faults.FailNth(c.call, c.nth, c.error);
            rc = c.writer(path.c_str(), kNew.data(), kNew.size(), 0600);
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

TEST(UtilAtomicWriteTest, ANewFileNeverReplacesOneThatAppearedMeanwhile)
{
    zaz::test::TempDir dir;
    const std::string path = dir.file("state");
    // Whoever wrote the name first keeps it; the second writer hears so and
    // leaves nothing of its own behind.
    ASSERT_EQ(Util_WriteNewFileAtomic(path.c_str(), kNew.data(), kNew.size(), 0600), 0);
    EXPECT_EQ(Util_WriteNewFileAtomic(path.c_str(), kOld.data(), kOld.size(), 0600), VPL_ERR_EXIST);
    EXPECT_TRUE(zaz::test::ReadFile(path) == kNew);
    EXPECT_EQ(OtherEntries(dir), 0);
    // A full disk: no file under the name, no temporary one.
    const std::string other = dir.file("other");
    {
        Faults faults;
        faults.ShortWrites(1000);
        faults.FailNth("write", 2, ENOSPC);
        EXPECT_EQ(Util_WriteNewFileAtomic(other.c_str(), kNew.data(), kNew.size(), 0600), UTIL_ERR_FWRITE);
    }
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(OtherEntries(dir), 0);
}

// A source larger than one 64 KiB block, so the copy makes several writes.
std::string CopySource()
{
    std::string content(150000, '\0');
    for (size_t i = 0; i < content.size(); i++) {
        content[i] = static_cast<char>('a' + i % 23);
    }
    return content;
}

TEST(UtilAtomicCopyTest, FailingWritesKeepTheOldFileOrNone)
{
    const std::string content = CopySource();
    zaz::test::TempDir src;
    const std::string source = src.file("source");
    ASSERT_TRUE(zaz::test::WriteFile(source, content));
    int writes = 0;
    {
        zaz::test::TempDir dir;
        Faults faults;
        faults.ShortWrites(20000);
        ASSERT_EQ(Util_CopyFileAtomic(source, dir.file("state"), 0600), 0);
        EXPECT_EQ(zaz::test::ReadFile(dir.file("state")), content);
        writes = faults.Calls("write");
    }
    ASSERT_GE(writes, 8);
    for (bool existing : {true, false}) {
        for (int nth = 1; nth <= writes; nth++) {
            for (int error : {ENOSPC, EIO}) {
                SCOPED_TRACE("write #" + std::to_string(nth) + " errno " + std::to_string(error) +
                             (existing ? " over a file" : " new"));
                zaz::test::TempDir dir;
                const std::string path = dir.file("state");
                if (existing) {
                    ASSERT_TRUE(zaz::test::WriteFile(path, kOld));
                }
                int rc;
                {
                    Faults faults;
                    faults.ShortWrites(20000);
                    faults.FailNth("write", nth, error);
                    rc = Util_CopyFileAtomic(source, path, 0600);
                }
                EXPECT_EQ(rc, UTIL_ERR_FWRITE);
                EXPECT_EQ(std::filesystem::exists(path), existing);
                if (existing) {
                    EXPECT_TRUE(zaz::test::ReadFile(path) == kOld);
                }
                EXPECT_EQ(OtherEntries(dir), 0);
            }
        }
    }
}

TEST(UtilAtomicCopyTest, SmallCases)
{
    zaz::test::TempDir dir;
    const std::string empty = dir.file("empty");
    ASSERT_TRUE(zaz::test::WriteFile(empty, ""));
    const std::string target = dir.file("target");
    ASSERT_TRUE(zaz::test::WriteFile(target, kOld));
    // An empty source gives an empty destination, over an existing one.
    EXPECT_EQ(Util_CopyFileAtomic(empty, target, 0600), 0);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(zaz::test::ReadFile(target), "");
    // A missing source leaves the destination alone.
    ASSERT_TRUE(zaz::test::WriteFile(target, kOld));
    EXPECT_EQ(Util_CopyFileAtomic(dir.file("missing"), target, 0600), VPL_ERR_NOENT);
    EXPECT_TRUE(zaz::test::ReadFile(target) == kOld);
    EXPECT_EQ(Util_CopyFileAtomic(empty, dir.path() + "/", 0600), UTIL_ERR_INVALID);
}

TEST(UtilAtomicCopyTest, AProcessKilledAtAnyPointLeavesTheOldFileOrTheNewOneWhole)
{
    const std::string content = CopySource();
    zaz::test::TempDir tmp;
    const std::string source = tmp.file("source");
    ASSERT_TRUE(zaz::test::WriteFile(source, content));

    // One run counted shows the calls the copy makes.
    const char* const calls[] = {"write", "fsync", "rename"};
    int counts[3] = {0, 0, 0};
    {
        const std::string target = tmp.file("counted");
        ASSERT_TRUE(zaz::test::WriteFile(target, kOld));
        Faults faults;
        faults.ShortWrites(20000);
        ASSERT_EQ(Util_CopyFileAtomic(source, target, 0600), 0);
        for (int i = 0; i < 3; i++) {
            counts[i] = faults.Calls(calls[i]);
        }
    }
    ASSERT_GE(counts[0], 8);
    ASSERT_GE(counts[2], 1);

    bool sawOld = false;
    bool sawNew = false;
    for (int i = 0; i < 3; i++) {
        for (const zaz::faults::CrashPoint& point : zaz::faults::CrashPoints(calls[i], counts[i])) {
            SCOPED_TRACE(point.Name());
            zaz::test::TempDir dir;
            const std::string target = dir.file("photo.jpg");
            ASSERT_TRUE(zaz::test::WriteFile(target, kOld));
            int status = zaz::faults::RunInChild([&] {
                Faults faults;
                faults.ShortWrites(20000);
                faults.CrashAt(point);
                Util_CopyFileAtomic(source, target, 0600);
                _exit(2);
            });
            EXPECT_EQ(status, zaz::faults::kCrashStatus);
            const std::string left = zaz::test::ReadFile(target);
            EXPECT_TRUE(left == kOld || left == content) << left.size() << " bytes";
            sawOld |= left == kOld;
            sawNew |= left == content;
        }
    }
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

} // namespace
