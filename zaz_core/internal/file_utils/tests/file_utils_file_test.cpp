/*
 * Exercises folder creation, whole-file reading and writing, base64 encoding and recursive removal
 * against real files in temporary folders. The small helpers at the top look at the disk directly,
 * so results are judged by what is left there as well as by return codes. Some tests make system
 * calls fail, through injected write faults or a replaced unlink, to show what survives a failure.
 * Buffers handed out by the read and encode functions belong to the caller and are released with
 * free.
 */
#include "file_utils.h"
#include "file_utils_safe.h"

#include "faults.h"
#include "test_support.h"
#include "vpl_syscall.h"
#include "vpl_error.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Uses stat, which follows links, so a link to a folder also counts as a folder. A missing path
// gives false.
bool isDir(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, so a link counts as present even when its target is gone. That lets the removal
// tests notice a leftover link.
bool exists(const std::string& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Keeps just the nine permission bits; a failed stat gives -1, which can't equal a real mode.
int modeOf(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The iterator yields names in no fixed order. The callers compare with a single expected name, so
// order doesn't matter there; a test expecting several names would have to sort first.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(UtilFileTest, CreatePathEx)
{
    zaz::test::TempDir tmp;
    const std::string p = tmp.path() + "/a/b/c";
    // With 0 as the second argument the last component is left out: a and b are made, c is not.
    // With 1, below, c is made too.
    ASSERT_EQ(0, Util_CreatePathEx(p.c_str(), 0, 1));
    EXPECT_TRUE(isDir(tmp.path() + "/a/b"));
    EXPECT_FALSE(exists(p));
    ASSERT_EQ(0, Util_CreatePathEx(p.c_str(), 1, 1));
    EXPECT_TRUE(isDir(p));
    // Repeating the call on a path that already exists is a success, not an error.
    EXPECT_EQ(0, Util_CreatePathEx(p.c_str(), 1, 1));

    // A file in the way is reported, not skipped.
    ASSERT_TRUE(zaz::test::WriteFile(tmp.path() + "/f", "x"));
    const std::string blocked = tmp.path() + "/f/g/h";
    EXPECT_EQ(VPL_ERR_NOTDIR, Util_CreatePathEx(blocked.c_str(), 1, 1));
}

TEST(UtilFileTest, ReadFile)
{
    zaz::test::TempDir tmp;
    const std::string empty = tmp.file("empty");
    ASSERT_TRUE(zaz::test::WriteFile(empty, ""));
    // A non-null junk value shows whether the call sets the pointer. An empty file must still
    // yield a real buffer, since the result goes to free.
    void* buf = reinterpret_cast<void*>(1);
    EXPECT_EQ(0, Util_ReadFile(empty.c_str(), &buf, 1));
    ASSERT_NE(nullptr, buf);
    free(buf);

    const std::string data = tmp.file("data");
    // The explicit length keeps the zero byte and what follows it; building the string from the
    // literal alone would stop after "ab".
    ASSERT_TRUE(zaz::test::WriteFile(data, std::string("ab\0cd", 5)));
    EXPECT_EQ(5, Util_ReadFile(data.c_str(), &buf, 0));
    ASSERT_NE(nullptr, buf);
    EXPECT_EQ(0, memcmp(buf, "ab\0cd", 5));
    free(buf);

    // Starting from junk again, the null seen afterwards can only come from the call clearing the
    // pointer on failure.
    buf = reinterpret_cast<void*>(1);
    EXPECT_EQ(VPL_ERR_NOENT, Util_ReadFile(tmp.file("missing").c_str(), &buf, 1));
    EXPECT_EQ(nullptr, buf);

    EXPECT_EQ(UTIL_ERR_INVALID, Util_ReadFile(nullptr, &buf, 0));
    EXPECT_EQ(UTIL_ERR_INVALID, Util_ReadFile(data.c_str(), nullptr, 0));
    buf = reinterpret_cast<void*>(1);
    // The third argument is checked as well: a negative value is refused, and so is 0x7FFFFFFF,
    // which added to the 5 bytes of the file would no longer fit in an int.
    EXPECT_EQ(UTIL_ERR_TOO_BIG, Util_ReadFile(data.c_str(), &buf, -1));
    EXPECT_EQ(nullptr, buf);
    EXPECT_EQ(UTIL_ERR_TOO_BIG, Util_ReadFile(data.c_str(), &buf, 0x7FFFFFFF));
    // A directory cannot be read as a file.
    EXPECT_EQ(UTIL_ERR_FREAD, Util_ReadFile(tmp.path().c_str(), &buf, 0));
    EXPECT_EQ(nullptr, buf);
}

TEST(UtilFileTest, WriteFileReplacesWholeAndCreatesParents)
{
    zaz::test::TempDir tmp;
    const std::string p = tmp.path() + "/x/y/state";
    // Null data is accepted when the size is 0 and gives an empty file; with size 1, at the end of
    // this test, it is refused. The missing folders x and y are created on the way.
    ASSERT_EQ(0, Util_WriteFile(p.c_str(), nullptr, 0));
    EXPECT_EQ(0600, modeOf(p));
    EXPECT_EQ("", zaz::test::ReadFile(p));

    ASSERT_EQ(0, Util_WriteFile(p.c_str(), "a long first content", 20));
    // The second content is shorter on purpose. Writing 5 bytes over the first 20 without
    // replacing the file would leave "shortg first content".
    ASSERT_EQ(0, Util_WriteFile(p.c_str(), "short", 5));
    EXPECT_EQ("short", zaz::test::ReadFile(p));
    EXPECT_EQ(std::vector<std::string>{"state"}, entries(tmp.path() + "/x/y"));

    EXPECT_EQ(UTIL_ERR_INVALID, Util_WriteFile(nullptr, "x", 1));
    EXPECT_EQ(UTIL_ERR_INVALID, Util_WriteFile(p.c_str(), nullptr, 1));
}

TEST(UtilFileTest, WriteFileFailureKeepsOldTarget)
{
    zaz::test::TempDir tmp;
    // A directory at the path: the rename fails, the directory and its
    // content stay, and no temporary file is left behind.
    const std::string p = tmp.path() + "/d";
    // The 0 leaves out the last component, so this creates the folder d but not keep, which is
    // then written as a file.
    ASSERT_EQ(0, Util_CreatePathEx((p + "/keep").c_str(), 0, 1));
    ASSERT_TRUE(zaz::test::WriteFile(p + "/keep", "old"));
    // Any negative code will do here; what matters is the state of the disk checked below.
    EXPECT_LT(Util_WriteFile(p.c_str(), "new", 3), 0);
    EXPECT_EQ("old", zaz::test::ReadFile(p + "/keep"));
    EXPECT_EQ(std::vector<std::string>{"d"}, entries(tmp.path()));
}

TEST(UtilFileTest, WriteCutShortKeepsTheOldContent)
{
    // The disk takes 16 bytes, then refuses the rest: the old content must
    // survive whole, and no temporary file may stay behind.
    zaz::test::TempDir tmp;
    const std::string p = tmp.file("state");
    const std::string old = "the complete old state, forty bytes long";
    ASSERT_TRUE(zaz::test::WriteFile(p, old));

    const std::string next(100, 'n');
    int rc;
    {
        // The faults object lives only inside this block, so the checks below read the disk after
        // it is gone.
        zaz::faults::Faults faults;
        faults.ShortWrites(16);
        // Of the 100 bytes the first write takes 16, and the second fails with 84 still to go.
        faults.FailNth("write", 2, EFBIG);
        rc = Util_WriteFile(p.c_str(), next.data(), next.size());
    }

    EXPECT_EQ(UTIL_ERR_FWRITE, rc);
    EXPECT_EQ(old, zaz::test::ReadFile(p));
    EXPECT_EQ(std::vector<std::string>{"state"}, entries(tmp.path()));
}

TEST(UtilFileTest, AtomicWriteUsesCallerMode)
{
    zaz::test::TempDir tmp;
    const std::string p = tmp.file("conf");
    // The umask is fixed so that the result doesn't depend on the environment: 0644 has no bits in
    // common with 022 and passes unchanged, while a mask of 077 could cut it to 0600. It belongs
    // to the whole process and must be restored; the checks in between are EXPECTs, which don't
    // return early and skip that.
    const mode_t old = umask(022);
    EXPECT_EQ(0, Util_WriteFileAtomic(p.c_str(), "abc", 3, 0644));
    EXPECT_EQ(0644, modeOf(p));
    // The replacement takes the mode of this call, not the 0644 of the file it replaces.
    EXPECT_EQ(0, Util_WriteFileAtomic(p.c_str(), "defg", 4, 0600));
    EXPECT_EQ(0600, modeOf(p));
    umask(old);
    EXPECT_EQ("defg", zaz::test::ReadFile(p));
    // Unlike Util_WriteFile, this function doesn't create missing parent folders. A path ending in
    // a slash names no file and is refused as invalid.
    EXPECT_EQ(UTIL_ERR_FOPEN, Util_WriteFileAtomic((tmp.path() + "/missing/f").c_str(), "x", 1, 0600));
    EXPECT_EQ(UTIL_ERR_INVALID, Util_WriteFileAtomic((tmp.path() + "/").c_str(), "x", 1, 0600));

    // Large content goes through the write loop whole.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Because 31 is odd, the pattern runs through all 256 byte values before repeating, zero
    // included. The 17 extra bytes make the size odd, so the content can't divide evenly into
    // power-of-two blocks.
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31);
    }
    EXPECT_EQ(0, Util_WriteFileAtomic(p.c_str(), big.data(), big.size(), 0600));
    EXPECT_EQ(big, zaz::test::ReadFile(p));
    EXPECT_EQ(std::vector<std::string>{"conf"}, entries(tmp.path()));
}

TEST(UtilFileTest, EncodeBase64)
{
    // The newlines flag ends a line after 76 characters, and a shorter last line gets no line end,
    // as "ab" shows. The urlSafe flag swaps + and / for - and _ but keeps the = padding. For the
    // byte 0xFB the first six bits are 111110, or 62, which is + in one alphabet and - in the
    // other.
    struct Case {
        std::string src;
        int newlines;
        int urlSafe;
        std::string text;
    } cases[] = {
        {"abc", 0, 0, "YWJj"},
        {"\xFB", 0, 0, "+w=="},
        {"\xFB", 0, 1, "-w=="},
        {"\xFF\xFF\xFE", 0, 0, "///+"},
        {"\xFF\xFF\xFE", 0, 1, "___-"},
        {"", 0, 0, ""},
        {"ab", 1, 0, "YWI="},
        // 57 bytes fill one line exactly; the line end follows even at the end.
        {std::string(57, 'a'), 1, 0,
         [] {
             // 57 bytes are 19 groups of "aaa", each encoded as "YWFh", which makes 76 characters
             // before the line end.
             std::string s;
             for (int i = 0; i < 19; ++i)
                 s += "YWFh";
             return s + "\n";
         }()},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        // A junk start value proves that the length is written even when it is 0.
        size_t len = 12345;
        ASSERT_EQ(0, Util_EncodeBase64(c.src.data(), c.src.size(), &out, &len, c.newlines, c.urlSafe));
        ASSERT_NE(nullptr, out);
        // Building the string without a length relies on the terminating zero, which the reported
        // length doesn't count.
        EXPECT_EQ(c.text, std::string(out)) << c.src.size();
        EXPECT_EQ(c.text.size(), len);
        free(out);
    }
    EXPECT_EQ(UTIL_ERR_INVALID, Util_EncodeBase64("a", 1, nullptr, nullptr, 0, 0));
    char* out = nullptr;
    // The length pointer is optional, while the text pointer is not.
    EXPECT_EQ(0, Util_EncodeBase64("a", 1, &out, nullptr, 0, 0));
    EXPECT_STREQ("YQ==", out);
    free(out);
}

TEST(UtilFileTest, EncodeBase64OfAFile)
{
    zaz::test::TempDir tmp;
    std::string bytes;
    // Covers each byte value once, so zero bytes and bytes above 127 pass through both the read
    // and the encoding.
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("bin"), bytes));
    void* buf = nullptr;
    const int size = Util_ReadFile(tmp.file("bin").c_str(), &buf, 0);
    ASSERT_EQ(256, size);
    char* text = nullptr;
    size_t len = 0;
    ASSERT_EQ(0, Util_EncodeBase64(buf, static_cast<size_t>(size), &text, &len, 1, 0));
    free(buf);
    // 256 bytes: four full lines of 57 bytes with their line ends, then 28
    // bytes as 40 characters without one.
    ASSERT_EQ(4u * 77 + 40, len);
    const std::string s(text, len);
    free(text);
    // The first line holds bytes 0 to 56; its last group, "Njc4", is bytes 54 to 56, the
    // characters 678.
    EXPECT_EQ("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n", s.substr(0, 77));
    EXPECT_EQ(std::string::npos, s.substr(4 * 77).find('\n'));
    // 28 bytes are nine groups of three and one byte over, so the text ends in padding.
    EXPECT_EQ('=', s.back());
}

TEST(UtilFileTest, RemoveRecursive)
{
    zaz::test::TempDir tmp;
    const std::string root = tmp.path() + "/tree";
    ASSERT_EQ(0, Util_CreatePathEx((root + "/a/b/c").c_str(), 1, 1));
    ASSERT_EQ(0, Util_CreatePathEx((root + "/d").c_str(), 1, 1));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/a/b/c/f1", "1"));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/a/f2", "2"));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/top", "3"));

    // A link to a folder outside the tree is removed as a link; what it
    // points at stays.
    const std::string outside = tmp.path() + "/outside";
    ASSERT_EQ(0, Util_CreatePathEx(outside.c_str(), 1, 1));
    ASSERT_TRUE(zaz::test::WriteFile(outside + "/precious", "p"));
    ASSERT_EQ(0, symlink(outside.c_str(), (root + "/d/link").c_str()));

    EXPECT_EQ(0, Util_rmRecursive(root, tmp.path() + "/spare"));
    EXPECT_FALSE(exists(root));
    EXPECT_EQ("p", zaz::test::ReadFile(outside + "/precious"));

    // Removing something that isn't there counts as success.
    EXPECT_EQ(0, Util_rmRecursive(tmp.path() + "/missing", ""));

    // A single file.
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("single"), "s"));
    EXPECT_EQ(0, Util_rmRecursive(tmp.file("single"), ""));
    EXPECT_FALSE(exists(tmp.file("single")));
}

// The file system refuses to delete what lies in a folder named "locked", as
// a read-only folder would for anyone but the superuser.
int unlinkRefusingLocked(const char* path)
{
    // The slash on both sides matches what lies inside the folder, not the folder's own path.
    if (strstr(path, "/locked/") != nullptr) {
        errno = EACCES;
        return -1;
    }
    // Other paths go to the system's own unlink, so their files really disappear.
    return reinterpret_cast<VPLSyscall_unlink_t>(VPLSyscall_GetSystem("unlink"))(path);
}

TEST(UtilFileTest, RemoveRecursiveKeepsThePathToWhatCannotBeDeleted)
{
    zaz::test::TempDir tmp;
    const std::string root = tmp.path() + "/tree";
    ASSERT_EQ(0, Util_CreatePathEx((root + "/a/locked").c_str(), 1, 1));
    ASSERT_EQ(0, Util_CreatePathEx((root + "/b").c_str(), 1, 1));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/a/locked/f", "x"));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/a/g", "x"));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/b/h", "x"));
    ASSERT_EQ(0, VPLSyscall_Set("unlink", reinterpret_cast<VPLSyscall_fn_t>(&unlinkRefusingLocked)));

    const int rc = Util_rmRecursive(root, "");
    // Taken out right after the call, before any check, so the replacement can't stay active for
    // later tests in this process.
    VPLSyscall_Set("unlink", nullptr);
    // The last failure is the removal of the folder that still holds the file.
    EXPECT_EQ(VPL_ERR_NOTEMPTY, rc);
    EXPECT_TRUE(exists(root + "/a/locked/f"));
    // One refused file doesn't stop the walk: its neighbour g and the whole branch b still go.
    EXPECT_FALSE(exists(root + "/a/g"));
    EXPECT_FALSE(exists(root + "/b"));
}

TEST(UtilFileTest, RemoveRecursiveKeepsThePathToAFolderThatCannotBeListed)
{
    // A folder nested beyond the platform's path-length limit cannot be
    // opened by its path, even by the superuser: everything else goes, the
    // folders leading to it stay.
    zaz::test::TempDir tmp;
    const std::string root = tmp.path() + "/tree";
    ASSERT_EQ(0, Util_CreatePathEx((root + "/other").c_str(), 1, 1));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/other/f", "x"));
    ASSERT_TRUE(zaz::test::WriteFile(root + "/g", "x"));
    const std::string seg(200, 'd');
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 24 levels of 200 characters plus a slash add up to 4824, beyond the 4096 that Linux allows
    // for a path. Working relative to an open folder passes just one short name per call, and
    // closing the parent after opening the child keeps a single descriptor in hand.
    for (int depth = 0; depth < 24; ++depth) {
        ASSERT_EQ(0, mkdirat(fd, seg.c_str(), 0755));
        int next = openat(fd, seg.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);

    // The entry that cannot be reached is skipped; the last failure is the
    // removal of the folder that still holds it.
    EXPECT_EQ(VPL_ERR_NOTEMPTY, Util_rmRecursive(root, ""));
    EXPECT_TRUE(isDir(root + "/" + seg));
    EXPECT_FALSE(exists(root + "/other"));
    EXPECT_FALSE(exists(root + "/g"));

    // Clean up from the inside, where paths are short again.
    fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    // The descriptors stay open this time, because a folder is removed through its parent: fds[0]
    // is root and fds[n] the folder n levels below it.
    std::vector<int> fds{fd};
    for (int depth = 0; depth < 24; ++depth) {
        fds.push_back(openat(fds.back(), seg.c_str(), O_RDONLY | O_DIRECTORY));
    }
    // Goes from the deepest level up, since only an empty folder can be removed. At depth 23 it
    // closes fds[24] and removes that folder by name through fds[23].
    for (int depth = 23; depth >= 0; --depth) {
        close(fds[depth + 1]);
        unlinkat(fds[depth], seg.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
}

} // namespace
