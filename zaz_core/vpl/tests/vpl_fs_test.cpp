/*
 * Runs the VPL stat, file and directory functions on real files in a temporary directory and
 * checks return codes together with the filled outputs. Most tests first build a small tree,
 * partly with plain system calls, so that the expected sizes, inodes and link targets come from a
 * source other than the function under test. Handles are followed from open through use to close,
 * and several tests go on to use the closed handle to fix the code it gives. One helper looks up
 * the descriptor behind an open listing, which lets a test make its close fail.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "test_support.h"
#include "vpl_fs.h"

namespace {

using zaz::test::TempDir;
using zaz::test::WriteFile;

TEST(VPLFSStatTest, TypesSizesAndLinks)
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.file("ten"), "0123456789"));
    ASSERT_EQ(symlink(dir.file("ten").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
    // A link's own size is the length of its target path, which varies with the temporary
    // directory, so it is read here instead of being written as a number.
    struct stat danglingOwn;
    ASSERT_EQ(lstat(dir.file("dangling").c_str(), &danglingOwn), 0);

    VPLFS_stat__t st;
    EXPECT_EQ(VPLFS_Stat(dir.file("missing").c_str(), &st), VPL_ERR_NOENT);
    EXPECT_EQ(VPLFS_Stat(dir.path().c_str(), nullptr), VPL_ERR_INVALID);

    ASSERT_EQ(VPLFS_Stat(dir.file("ten").c_str(), &st), 0);
    EXPECT_EQ(st.type, VPLFS_TYPE_FILE);
    EXPECT_EQ(st.size, 10);
    EXPECT_EQ(st.isSymLink, 0);
    EXPECT_EQ(st.isHidden, 0);

    ASSERT_EQ(VPLFS_Stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.type, VPLFS_TYPE_DIR);

    // Type and size come from different ends of the link: the type is OTHER because the entry is a
    // link, while size 10 is that of the target "0123456789".
    ASSERT_EQ(VPLFS_Stat(dir.file("link").c_str(), &st), 0);
    EXPECT_EQ(st.type, VPLFS_TYPE_OTHER);
    EXPECT_EQ(st.isSymLink, 1);
    EXPECT_EQ(st.size, 10);

    // With no target to follow, the call still succeeds and the size falls back to the link's own.
    ASSERT_EQ(VPLFS_Stat(dir.file("dangling").c_str(), &st), 0);
    EXPECT_EQ(st.isSymLink, 1);
    EXPECT_EQ(st.size, (int64_t)danglingOwn.st_size);
}

// An entry examined in its open directory reads as its full path does.
TEST(VPLFSStatTest, AnEntryOfAnOpenDirectoryReadsAsItsPath)
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.file("ten"), "0123456789"));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.file("ten").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
    VPLFS_dir__t d = nullptr;
    ASSERT_EQ(VPLFS_Opendir(dir.path().c_str(), &d), 0);
    // "missing" is in the list so that the error codes of the two calls are compared as well, not
    // just the fields.
    for (const char* name : {"ten", "sub", "link", "dangling", "missing"}) {
        SCOPED_TRACE(name);
        VPLFS_stat__t byPath;
        VPLFS_stat__t inDir;
        const int rv = VPLFS_Stat(dir.file(name).c_str(), &byPath);
        ASSERT_EQ(VPLFS_StatAt(d, name, &inDir), rv);
        // After a failure neither struct need be filled, so comparing their fields would mean
        // nothing.
        if (rv != 0)
            continue;
        EXPECT_EQ(inDir.type, byPath.type);
        EXPECT_EQ(inDir.size, byPath.size);
        EXPECT_EQ(inDir.isSymLink, byPath.isSymLink);
        EXPECT_EQ(inDir.mtime_ns, byPath.mtime_ns);
    }
    EXPECT_EQ(VPLFS_StatAt(nullptr, "ten", nullptr), VPL_ERR_INVALID);
    VPLFS_Closedir(&d);
}

// A folder opened from an open parent is the parent's own, even after the
// parent's path was given to another folder; links and files are refused.
TEST(VPLFSStatTest, AFolderOpenedFromItsParentIsThatParentsOwn)
{
    TempDir dir;
    const std::string top = dir.file("top");
    ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(top + "/sub/in", "x"));
    ASSERT_TRUE(WriteFile(top + "/file", "x"));
    ASSERT_EQ(symlink((top + "/sub").c_str(), (top + "/link").c_str()), 0);
    // Device and inode stay with a folder when it is renamed within a file system, so they are
    // recorded before the move and identify the original afterwards.
    struct stat topOwn;
    struct stat subOwn;
    ASSERT_EQ(stat(top.c_str(), &topOwn), 0);
    ASSERT_EQ(stat((top + "/sub").c_str(), &subOwn), 0);

    VPLFS_dir__t parent = nullptr;
    ASSERT_EQ(VPLFS_Opendir(top.c_str(), &parent), 0);
    // The path now names an empty stand-in.
    ASSERT_EQ(rename(top.c_str(), dir.file("away").c_str()), 0);
    ASSERT_EQ(mkdir(top.c_str(), 0700), 0);

    VPLFS_stat__t st;
    ASSERT_EQ(VPLFS_DirStat(parent, &st), 0);
    EXPECT_EQ(st.type, VPLFS_TYPE_DIR);
    EXPECT_EQ(st.device, (uint64_t)topOwn.st_dev);
    EXPECT_EQ(st.inode, (uint64_t)topOwn.st_ino);
    VPLFS_stat__t byPath;
    ASSERT_EQ(VPLFS_Stat(top.c_str(), &byPath), 0);
    // Shows that the path really leads to a different folder now; without this, the checks on
    // parent would also pass for a handle that looked its path up again.
    EXPECT_NE(byPath.inode, st.inode);

    VPLFS_dir__t sub = nullptr;
    ASSERT_EQ(VPLFS_OpendirAt(parent, "sub", &sub), 0);
    ASSERT_EQ(VPLFS_DirStat(sub, &st), 0);
    EXPECT_EQ(st.inode, (uint64_t)subOwn.st_ino);
    std::set<std::string> names;
    VPLFS_dirent__t entry;
    // Readdir returns 0 for each entry, so any other code ends the loop, be it the end of the
    // listing or an error. The check for "in" then tells whether the original sub was listed.
    while (VPLFS_Readdir(&sub, &entry) == 0) {
        names.insert(entry.filename);
    }
    EXPECT_EQ(names.count("in"), 1u);
    VPLFS_Closedir(&sub);

    // "." lists the parent itself, from its start.
    VPLFS_dir__t self = nullptr;
    ASSERT_EQ(VPLFS_OpendirAt(parent, ".", &self), 0);
    ASSERT_EQ(VPLFS_DirStat(self, &st), 0);
    EXPECT_EQ(st.inode, (uint64_t)topOwn.st_ino);
    VPLFS_Closedir(&self);

    struct Refused {
        const char* name;
        int rv;
    };
    // The link holds the absolute path of top/sub, which no longer exists since the new top is
    // empty. Following it would give VPL_ERR_NOENT, so VPL_ERR_NOTDIR shows that the link itself
    // was refused.
    for (const Refused& r : {Refused{"link", VPL_ERR_NOTDIR}, Refused{"file", VPL_ERR_NOTDIR},
                             Refused{"missing", VPL_ERR_NOENT}, Refused{"", VPL_ERR_INVALID}}) {
        SCOPED_TRACE(r.name);
        // Starts as a non-null address that is not a listing, so finding nullptr afterwards proves
        // that the failed call cleared the output.
        VPLFS_dir__t d = reinterpret_cast<VPLFS_dir__t>(&names);
        EXPECT_EQ(VPLFS_OpendirAt(parent, r.name, &d), r.rv);
        EXPECT_EQ(d, nullptr);
    }
    VPLFS_dir__t d = nullptr;
    EXPECT_EQ(VPLFS_OpendirAt(nullptr, "sub", &d), VPL_ERR_INVALID);
    EXPECT_EQ(VPLFS_DirStat(nullptr, &st), VPL_ERR_INVALID);
    VPLFS_Closedir(&parent);
}

TEST(VPLFSStatTest, TimesInSecondsAndMicroseconds)
{
    TempDir dir;
    std::string f = dir.file("f");
    ASSERT_TRUE(WriteFile(f, "x"));
    VPLFS_stat__t st;
    // SetTime takes microseconds: 1000000000 seconds times 1000000 is 10^15, which needs the
    // 64-bit ull factor. The one call sets both the access and the modification time.
    ASSERT_EQ(VPLFile_SetTime(f.c_str(), 1000000000ull * 1000000u), 0);
    ASSERT_EQ(VPLFS_Stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.mtime, 1000000000);
    EXPECT_EQ(st.vpl_mtime, 1000000000000000ull);
    EXPECT_EQ(st.vpl_atime, 1000000000000000ull);

    // The fraction of a second is dropped.
    ASSERT_EQ(VPLFile_SetTime(f.c_str(), 1500000), 0);
    // 1500000 microseconds are 1.5 seconds, so mtime reads 1 and vpl_mtime, though counted in
    // microseconds, reads 1000000.
    ASSERT_EQ(VPLFS_Stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.mtime, 1);
    EXPECT_EQ(st.atime, 1);
    EXPECT_EQ(st.vpl_mtime, 1000000u);

    VPLFile_handle_t h = VPLFile_Open(f.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
    ASSERT_TRUE(VPLFile_IsValidHandle(h));
    // Asking through the open handle must give the same size and rounded time as asking through
    // the path.
    ASSERT_EQ(VPLFS_FStat(h, &st), 0);
    EXPECT_EQ(st.size, 1);
    EXPECT_EQ(st.vpl_mtime, 1000000u);
    VPLFile_Close(h);
    EXPECT_EQ(VPLFS_FStat(-1, &st), VPL_ERR_INVALID);
}

TEST(VPLFileTest, ReadWritePositionalSeekTruncate)
{
    TempDir dir;
    std::string f = dir.file("data");
    VPLFile_handle_t h =
        VPLFile_Open(f.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_READWRITE | VPLFILE_OPENFLAG_TRUNCATE, 0600);
    ASSERT_GE(h, 0);
    EXPECT_EQ(VPLFile_Write(h, "hello", 5), 5);
    EXPECT_EQ(VPLFile_Seek(h, 0, VPLFILE_SEEK_END), 5);
    // Writes one byte at offset 0 over the "h", so "hello" becomes "Jello" with its length
    // unchanged.
    EXPECT_EQ(VPLFile_WriteAt(h, "J", 1, 0), 1);
    EXPECT_EQ(VPLFile_Seek(h, 0, VPLFILE_SEEK_CUR), 5); // positional writes leave the position
    char buf[8] = {};
    EXPECT_EQ(VPLFile_ReadAt(h, buf, 5, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "Jello");
    EXPECT_EQ(VPLFile_Seek(h, 1, VPLFILE_SEEK_SET), 1);
    // From position 1 only "ello" is left of the five bytes, so a request for 8 returns 4. The
    // next read starts at the end and returns 0, which is not an error.
    EXPECT_EQ(VPLFile_Read(h, buf, 8), 4);
    EXPECT_EQ(VPLFile_Read(h, buf, 8), 0);
    EXPECT_EQ(VPLFile_TruncateAt(h, 2), 0);
    EXPECT_EQ(VPLFile_Sync(h), 0);
    // The handle's position was 5 before the cut to 2 bytes; seeking from the end gives 2 and so
    // shows the new length.
    EXPECT_EQ(VPLFile_Seek(h, 0, VPLFILE_SEEK_END), 2);
    EXPECT_EQ(VPLFile_Close(h), 0);

    // A closed handle: the code, sign-extended for the 64-bit seek.
    EXPECT_EQ(VPLFile_Seek(h, 0, VPLFILE_SEEK_END), (VPLFile_offset_t)VPL_ERR_BADF);
    EXPECT_EQ(VPLFile_Read(h, buf, 1), VPL_ERR_BADF);
    // Validity is judged by the handle's number and not by whether it is open: the closed handle
    // still counts as valid, -1 does not. A 1 here therefore does not promise that a read will
    // work.
    EXPECT_EQ(VPLFile_IsValidHandle(h), 1);
    EXPECT_EQ(VPLFile_IsValidHandle(-1), 0);
    EXPECT_EQ(VPLFile_Open(dir.file("none").c_str(), VPLFILE_OPENFLAG_READONLY, 0), VPL_ERR_NOENT);
}

TEST(VPLFileTest, AnOpenFileIsLinkedUntilItsLastNameGoes)
{
    TempDir dir;
    std::string f = dir.file("data");
    VPLFile_handle_t h = VPLFile_Open(f.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
    ASSERT_GE(h, 0);
    EXPECT_EQ(VPLFile_IsLinked(h), 1);
    ASSERT_EQ(::link(f.c_str(), dir.file("second").c_str()), 0);
    ASSERT_EQ(VPLFile_Delete(f.c_str()), 0);
    EXPECT_EQ(VPLFile_IsLinked(h), 1); // still named "second"
    // Creates a new file under the old name. It is not the file behind h, which by now is
    // reachable only as "second".
    ASSERT_TRUE(WriteFile(f, "other"));
    ASSERT_EQ(VPLFile_Rename(f.c_str(), dir.file("second").c_str()), 0); // another file over its last name
    // The rename took "second" away from the file behind h, so it has no name left, although it
    // stays open and usable until the close.
    EXPECT_EQ(VPLFile_IsLinked(h), 0);
    EXPECT_EQ(VPLFile_Close(h), 0);
    EXPECT_EQ(VPLFile_IsLinked(h), VPL_ERR_BADF);
    EXPECT_EQ(VPLFile_IsLinked(-1), VPL_ERR_INVALID);
}

TEST(VPLFSTest, FreeSpaceOfTheFileSystemThatHoldsAPath)
{
    TempDir dir;
    // Starting from 0 makes the check below prove that the call wrote a value.
    uint64_t free = 0;
    ASSERT_EQ(VPLFS_GetFreeSpace(dir.path().c_str(), &free), VPL_OK);
    EXPECT_GT(free, 0u);
    EXPECT_EQ(VPLFS_GetFreeSpace(dir.file("missing").c_str(), &free), VPL_ERR_NOENT);
    EXPECT_EQ(VPLFS_GetFreeSpace(dir.path().c_str(), nullptr), VPL_ERR_INVALID);
}

TEST(VPLFileTest, AccessRenameDeleteAndAttributes)
{
    TempDir dir;
    std::string a = dir.file("a");
    std::string b = dir.file("b");
    ASSERT_TRUE(WriteFile(a, "1"));
    ASSERT_TRUE(WriteFile(b, "22"));
    EXPECT_EQ(VPLFile_CheckAccess(a.c_str(), VPLFILE_CHECKACCESS_EXISTS), 0);
    EXPECT_EQ(VPLFile_CheckAccess(dir.file("x").c_str(), VPLFILE_CHECKACCESS_EXISTS), VPL_ERR_NOENT);
    EXPECT_EQ(VPLFile_Rename(a.c_str(), b.c_str()), 0); // replaces b
    EXPECT_EQ(zaz::test::ReadFile(b), "1");
    EXPECT_EQ(VPLFile_Delete(b.c_str()), 0);
    EXPECT_EQ(VPLFile_Delete(b.c_str()), VPL_ERR_NOENT);
    EXPECT_EQ(VPLFile_SetAttribute(dir.path().c_str(), 2, 15), 0);
    // 16 is the lowest bit not contained in 15 (8 + 4 + 2 + 1), while the 2 accepted above is
    // contained in it.
    EXPECT_EQ(VPLFile_SetAttribute(dir.path().c_str(), 16, 15), VPL_ERR_INVALID);
}

TEST(VPLFSDirTest, ListingEndsWithMaxAndClosedHandleIsBadf)
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.file("file1"), "x"));
    ASSERT_EQ(VPLDir_Create(dir.file("sub").c_str(), 0755), 0);
    // The target is relative and so resolves within the link's own directory. The listing still
    // has to give the link as OTHER, not as the file it leads to.
    ASSERT_EQ(symlink("file1", dir.file("link").c_str()), 0);

    VPLFS_dir__t d = nullptr;
    ASSERT_EQ(VPLFS_Opendir(dir.path().c_str(), &d), 0);
    // A set, because the system promises no order for directory entries.
    std::set<std::pair<std::string, int>> seen;
    VPLFS_dirent__t e;
    // Declared outside the loop so that the code that ended it can be checked: VPL_ERR_MAX marks
    // the normal end of a listing.
    int rv;
    while ((rv = VPLFS_Readdir(&d, &e)) == 0) {
        seen.insert({e.filename, e.type});
    }
    EXPECT_EQ(rv, VPL_ERR_MAX);
    std::set<std::pair<std::string, int>> expected = {
        {".", VPLFS_TYPE_DIR},   {"..", VPLFS_TYPE_DIR},     {"file1", VPLFS_TYPE_FILE},
        {"sub", VPLFS_TYPE_DIR}, {"link", VPLFS_TYPE_OTHER},
    };
    EXPECT_EQ(seen, expected);

    EXPECT_EQ(VPLFS_Closedir(&d), 0);
    EXPECT_EQ(d, nullptr);
    // Two kinds of null are told apart: the address of a handle that is null, as after a close,
    // gives VPL_ERR_BADF, while a null address gives VPL_ERR_INVALID.
    EXPECT_EQ(VPLFS_Readdir(&d, &e), VPL_ERR_BADF);
    EXPECT_EQ(VPLFS_Closedir(&d), VPL_ERR_BADF);
    EXPECT_EQ(VPLFS_Closedir(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLFS_Readdir(nullptr, &e), VPL_ERR_INVALID);
    EXPECT_EQ(VPLFS_Opendir(dir.path().c_str(), nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLFS_Opendir(dir.file("none").c_str(), &d), VPL_ERR_NOENT);
    EXPECT_EQ(d, nullptr);
}

// The descriptor the process holds open on the given directory, or -1.
int descriptorOpenOn(const std::string& path)
{
    char want[PATH_MAX];
    // The links under /proc/self/fd show resolved paths, so the wanted path has to be resolved
    // too, or a symbolic link in the temporary path would prevent a match.
    if (realpath(path.c_str(), want) == nullptr) {
        return -1;
    }
    // Starts after standard input, output and error, and looks no further than descriptor 1023.
    for (int fd = 3; fd < 1024; fd++) {
        char link[64];
        char target[PATH_MAX];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        // readlink does not terminate its result, so one byte is kept back for the terminator
        // written below.
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        if (n > 0) {
            target[n] = '\0';
            if (std::string(target) == want) {
                return fd;
            }
        }
    }
    return -1;
}

TEST(VPLFSDirTest, FailedCloseStillReleasesTheListing)
{
    TempDir dir;
    VPLFS_dir__t d = nullptr;
    ASSERT_EQ(VPLFS_Opendir(dir.path().c_str(), &d), 0);
    // Has to run while the listing is open, and returns the lowest descriptor on that directory. A
    // second one open on it could be taken for the listing's.
    int fd = descriptorOpenOn(dir.path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0); // closing the listing's descriptor now fails
    // Nothing may open a descriptor between the two closes: the system gives out the lowest free
    // number, so the listing's close could then succeed on an unrelated file.
    EXPECT_EQ(VPLFS_Closedir(&d), VPL_ERR_BADF);
    // The listing is gone either way: a second close must not free it again.
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(VPLFS_Closedir(&d), VPL_ERR_BADF);
}

TEST(VPLFSDirTest, CreateAndRemoveDirectories)
{
    TempDir dir;
    std::string sub = dir.file("sub");
    EXPECT_EQ(VPLDir_Create(sub.c_str(), 0755), 0);
    EXPECT_EQ(VPLDir_Create(sub.c_str(), 0755), VPL_ERR_EXIST);
    ASSERT_TRUE(WriteFile(sub + "/f", "x"));
    // A folder with a file in it must be refused and left intact, since the file is deleted by its
    // path further down and only then does the removal succeed.
    EXPECT_EQ(VPLFS_Rmdir(sub.c_str()), VPL_ERR_NOTEMPTY);
    EXPECT_EQ(VPLFS_Rmdir("."), VPL_ERR_INVALID);
    EXPECT_EQ(VPLFS_Rmdir(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLFile_Delete((sub + "/f").c_str()), 0);
    EXPECT_EQ(VPLFS_Rmdir(sub.c_str()), 0);
    // Reuses the path just removed, which also shows that the folder is really gone; otherwise
    // this would meet an existing one.
    EXPECT_EQ(VPLFS_Mkdir(sub.c_str()), 0);
    EXPECT_EQ(VPLDir_Delete(sub.c_str()), 0);
    EXPECT_EQ(VPLDir_Delete(sub.c_str()), VPL_ERR_NOENT);
}

} // namespace
