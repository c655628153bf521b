/*
 * Checks the guards on names, paths and text against tables of good and bad input, and against
 * real folders where symbolic links or an interrupted copy matter. Each table is walked with
 * EXPECT and prints its case, so one failure neither hides the others nor leaves its input
 * unknown. Folder and link setup uses ASSERT, since the cases mean nothing without it. The tests
 * share no state: those that touch the disk make their own temporary folder.
 */
#include "file_utils.h"
#include "file_utils_safe.h"

#include "faults.h"

#include "test_support.h"
#include "vpl_error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(UtilSafeTest, PathComponent)
{
    struct Case {
        // A std::string built with an explicit length carries "a\0b" whole; a C string would end
        // at the NUL and test the valid name "a" instead.
        std::string name;
        bool ok;
    } cases[] = {
        {"photo.jpg", true},
        {"..hidden", true},
        {"a b", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},
        {"\x7f", false},
        {"tab\t", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ok, Util_IsSafePathComponent(c.name)) << c.name;
    }
}

TEST(UtilSafeTest, TemporaryBesideNames)
{
    for (const char* name : {".a.jpg.tmp-123-0", ".x.tmp-1-99", ".IMG 1.JPG.tmp-4194304-17"})
        EXPECT_TRUE(Util_IsTemporaryBesideName(name)) << name;
    // Each name breaks the accepted shape in one place: no leading dot, nothing between that dot
    // and ".tmp-", an empty or non-digit number, no second number, or no suffix at all.
    for (const char* name : {"a.jpg.tmp-123-0", "..tmp-1-2", ".a.jpg.tmp-12-", ".a.jpg.tmp--3", ".a.jpg.tmp-1x-3",
                             ".a.jpg.tmp-1-3x", ".a.jpg.tmp-1", ".a.jpg", ".hidden", "", "."})
        EXPECT_FALSE(Util_IsTemporaryBesideName(name)) << name;

    // What the atomic copy leaves when its process is ended before the rename.
    zaz::test::TempDir dir;
    const std::string source = dir.file("source.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(source, "photo"));
    // The crash ends its whole process, so the copy runs in a child. A copy that returns exits
    // with 0 or 3 instead, and the status check below then reports that the crash was not reached.
    const int status = zaz::faults::RunInChild([&] {
        zaz::faults::Faults faults;
        faults.CrashAt("rename", 1);
        _exit(Util_CopyFileAtomic(source, dir.file("copy.jpg"), 0600) == 0 ? 0 : 3);
    });
    ASSERT_EQ(zaz::faults::kCrashStatus, status);
    std::vector<std::string> left = zaz::test::ListFolder(dir.path());
    // With the source taken out, exactly one entry may remain, and it must have a temporary name:
    // this also shows that copy.jpg itself never appeared.
    left.erase(std::remove(left.begin(), left.end(), "source.jpg"), left.end());
    ASSERT_EQ(1u, left.size());
    EXPECT_TRUE(Util_IsTemporaryBesideName(left[0])) << left[0];
}

TEST(UtilSafeTest, PathUnderFolderAtSeparatorBoundary)
{
    // The folder counts as inside itself, and a match must end at a separator: "/a/bc" starts with
    // "/a/b" but goes on with "c", so it is outside. An empty folder holds nothing.
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/a/b/c", "/a/b/", true},
        {"/a", "/a/b", false},  {"/x", "/", true},        {"/", "/", true},         {"rel/x", "rel", true},
        {"relx", "rel", false}, {"/a/b", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.inside, Util_IsPathUnderFolder(c.path, c.folder)) << c.path << " in " << c.folder;
    }
}

TEST(UtilSafeTest, ContainmentFollowsLinksAndDots)
{
    zaz::test::TempDir tmp;
    const std::string root = tmp.path() + "/root";
    ASSERT_EQ(0, Util_CreatePathEx((root + "/sub").c_str(), 1, 1));
    // Shares the leading text "root" with the real root, so comparing prefixes alone would wrongly
    // accept a path in it.
    ASSERT_EQ(0, Util_CreatePathEx((tmp.path() + "/rootother").c_str(), 1, 1));
    // Leads to the parent of root: root/escape/x is really x beside root, though its text begins
    // with root.
    ASSERT_EQ(0, symlink(tmp.path().c_str(), (root + "/escape").c_str()));
    ASSERT_EQ(0, symlink((root + "/sub").c_str(), (root + "/alias").c_str()));

    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {root, true},
        {root + "/sub/new/file", true},
        {root + "/sub/../x", true},
        {root + "/alias/x", true},
        {root + "/../rootother/x", false},
        {root + "/sub/../../x", false},
        {root + "/escape", false},
        {root + "/escape/root/sub", true}, // comes back in through the link
        {root + "/escape/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.inside, Util_IsContainedPath(root, c.path)) << c.path;
    }
}

TEST(UtilSafeTest, JoinPathSafe)
{
    zaz::test::TempDir tmp;
    const std::string root = tmp.path() + "/root";
    ASSERT_EQ(0, Util_CreatePathEx(root.c_str(), 1, 1));
    ASSERT_EQ(0, symlink(tmp.path().c_str(), (root + "/up").c_str()));

    // One slash at either end is dropped, but an empty part in the middle is refused. "up/secret"
    // has harmless text and fails only because the link "up" leads out of root.
    struct Case {
        const char* rel;
        int rc;
        std::string out;
    } cases[] = {
        {"a.jpg", 0, root + "/a.jpg"},      {"/dir/a.jpg/", 0, root + "/dir/a.jpg"},
        {"..", VPL_ERR_INVALID, ""},        {"a/../../b", VPL_ERR_INVALID, ""},
        {"a//b", VPL_ERR_INVALID, ""},      {"a\\..\\b", VPL_ERR_INVALID, ""},
        {"./a", VPL_ERR_INVALID, ""},       {"", VPL_ERR_INVALID, ""},
        {"up/secret", VPL_ERR_INVALID, ""},
    };
    for (const auto& c : cases) {
        // A marker value, to show that a refused join leaves the caller's string as it was.
        std::string out = "unchanged";
        EXPECT_EQ(c.rc, Util_JoinPathSafe(root, c.rel, out)) << c.rel;
        EXPECT_EQ(c.rc == 0 ? c.out : "unchanged", out) << c.rel;
    }
}

TEST(UtilSafeTest, Utf8IsCheckedAndBadBytesAreReplacedOneByOne)
{
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string text;
        std::string replaced; // the same text when valid
    };
    // One replacement stands for each bad byte, not for each bad sequence: the two bytes left of a
    // cut three-byte character give two. The literal with \x80 is split because the "b" would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"ASCII", "a/b.txt", "a/b.txt"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"Latin-1", "caf\xE9", "caf" + R},
        {"overlong slash", "\xC0\xAF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"cut short at the end", "ok\xE2\x82", "ok" + R + R},
        {"NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // Validity needs no column of its own: a text is valid exactly when replacing changes
        // nothing in it.
        EXPECT_EQ(c.text == c.replaced, Util_IsValidUtf8(c.text)) << c.what;
        EXPECT_EQ(c.replaced, Util_ReplaceInvalidUtf8(c.text)) << c.what;
        EXPECT_TRUE(Util_IsValidUtf8(Util_ReplaceInvalidUtf8(c.text))) << c.what;
    }
}

} // namespace
