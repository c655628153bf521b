/*
 * Checks bundle lookup, .strings parsing and file operations mostly against real files under a
 * temporary application root. The two fixtures hold that root as a member, so each of their tests
 * starts from its own tree. The bundle tests write language tables first, then set the preferred
 * languages and ask for strings. The file tests drive FileManager and FileHandle through success
 * and refusal, and read the errno value out of the returned error. Where a failure is hard to
 * cause for real, a fault object makes a chosen system call fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "faults.h"
#include "fw_foundation.h"
#include "fw_testing.h"
#include "test_support.h"

namespace {

using fw::Bundle;
using fw::ErrorPtr;
using fw::FileManager;
using zaz::test::ReadFile;
using zaz::test::WriteFile;

// The language tables disagree with each other: a key holding "wrong" sits in a table that must
// lose, so a bad search order shows up as a wrong string and not just a missing one.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdir makes one level only, so the bundle directory has to exist already. It comes from
        // app, which is constructed before SetUp runs.
        std::string b = app.bundlePath();
        for (const char* lang : {"zh-TW", "zh", "en", "Base", "fr"}) {
            mkdir((b + "/" + lang + ".lproj").c_str(), 0700);
        }
        // The doubled backslash puts the escape itself into the file, so the parser has to turn it
        // into the three UTF-8 bytes the test expects.
        WriteFile(b + "/zh-TW.lproj/T.strings", "\"only.tw\" = \"\\u81fa\";\n");
        WriteFile(b + "/zh.lproj/T.strings", "/* Chinese */\n\"only.zh\" = \"中\";\n\"only.tw\" = \"wrong\";\n");
        // Covers both comment styles, escaped quotes and the upper-case \U escape. The two halves
        // D83D and DE00 form a surrogate pair, which must be joined into one four-byte UTF-8
        // character.
        WriteFile(b + "/en.lproj/T.strings",
                  "// English\n\"greeting\" = \"Hello, \\\"you\\\"\\n\";  /* trailing */\n"
                  "\"only.zh\" = \"wrong\";\n\"pair\" = \"\\UD83D\\UDE00\";\n");
        WriteFile(b + "/Base.lproj/T.strings", "\"base\" = \"from Base\";");
        // The first pair lacks its semicolon. That makes the whole table fail, so even "Bonjour"
        // is not usable.
        WriteFile(b + "/fr.lproj/T.strings", "\"greeting\" = \"Bonjour\" \"missing semicolon\"");
        WriteFile(b + "/ccd.conf.tmpl", "conf");
    }
    // The preferred languages are set through a static call and outlive the fixture. Without this
    // reset the next test would inherit them.
    void TearDown() override { fw::Locale::setPreferredLanguagesForTesting({}); }

    fw::testing::TempAppRoot app;
};

// With zh-TW preferred, the search runs zh-TW, zh, en, Base. For example "only.zh" is not in
// zh-TW, is found in zh, and so the "wrong" entry in en is not reached. A key found nowhere comes
// back as itself.
TEST_F(BundleTest, StringsTablesFallBackByLanguage)
{
    fw::Locale::setPreferredLanguagesForTesting({"zh-TW"});
    auto bundle = Bundle::mainBundle();
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"only.tw", "\xE8\x87\xBA"}, {"only.zh", "中"}, {"greeting", "Hello, \"you\"\n"},
        {"pair", "\xF0\x9F\x98\x80"}, {"base", "from Base"}, {"missing", "missing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bundle->localizedString(c.key, "T"), c.expected) << c.key;
    }
    // An unparsable table counts as empty: its keys come from the next
    // language, or are the keys themselves.
    fw::Locale::setPreferredLanguagesForTesting({"fr"});
    // A separate bundle object is asked after the language change, so the answer does not rest on
    // tables the first one has already read.
    auto fresh = Bundle::bundleWithPath(app.bundlePath());
    EXPECT_EQ(fresh->localizedString("greeting", "T"), "Hello, \"you\"\n");
    EXPECT_EQ(fresh->localizedString("x", "Missing"), "x");
}

TEST_F(BundleTest, InfoResourcesAndTablesReadOnce)
{
    auto bundle = Bundle::mainBundle();
    EXPECT_EQ(bundle->bundlePath(), app.bundlePath());
    EXPECT_EQ(bundle->bundleIdentifier(), "com.orvo.photos.tests");
    EXPECT_EQ(bundle->infoValue("CFBundleShortVersionString")->asString(), "1.0");
    EXPECT_FALSE(bundle->infoValue("CFBundleDisplayName"));
    EXPECT_EQ(bundle->pathForResource("ccd.conf", "tmpl"), app.bundlePath() + "/ccd.conf.tmpl");
    // A resource name must be a single path component. A slash, an empty name or ".." yields
    // nothing, even where the joined path might lead back to a real file.
    for (const char* name : {"../Bundle/ccd.conf", "", "..", "a/b"}) {
        EXPECT_FALSE(bundle->pathForResource(name, "tmpl")) << name;
    }
    EXPECT_FALSE(bundle->pathForResource("absent", "txt"));
    EXPECT_FALSE(Bundle::bundleWithPath(app.file("none")));

    EXPECT_EQ(bundle->localizedString("base", "T"), "from Base");
    // The table was read by the lookup just above. Changing the file now must not show, since a
    // bundle object keeps the tables it has loaded.
    WriteFile(app.bundlePath() + "/Base.lproj/T.strings", "\"base\" = \"changed\";");
    EXPECT_EQ(bundle->localizedString("base", "T"), "from Base");
}

TEST(StringsTableTest, BrokenTexts)
{
    const char* broken[] = {"\"a\" = \"b\"", "\"a\" = b;", "\"a\" \"b\";", "/* open", "\"a\" = \"\\u12\";",
                            "\"a\" = \"\\UD800\";", "\"a\" = \"\xFF\";", "\"a = \"b\";"};
    for (const char* text : broken) {
        EXPECT_FALSE(fw::parseStringsTable(text)) << text;
    }
    // A leading UTF-8 byte order mark is skipped, and no spaces are needed around the equals sign.
    EXPECT_EQ(fw::parseStringsTable("\xEF\xBB\xBF\"k\"=\"v\";")->at("k"), "v");
    // Text with no pairs parses successfully to an empty table, which is a different result from
    // the failures above.
    EXPECT_TRUE(fw::parseStringsTable("  // nothing\n")->empty());
}

class FileManagerTest : public ::testing::Test {
protected:
    fw::testing::TempAppRoot app;
    // Members are initialised in declaration order, so the temporary root is in place before the
    // manager is fetched.
    std::shared_ptr<FileManager> fm = FileManager::defaultManager();
};

TEST_F(FileManagerTest, ApplicationFolders)
{
    EXPECT_EQ(FileManager::applicationRoot(), app.path());
    EXPECT_EQ(FileManager::documentsDirectory(), app.path() + "/Documents");
    EXPECT_EQ(FileManager::cachesDirectory(), app.path() + "/Library/Caches");
    EXPECT_EQ(FileManager::preferencesDirectory(), app.path() + "/Library/Preferences");
    EXPECT_EQ(FileManager::temporaryDirectory(), app.path() + "/tmp");

    auto a = fm->createTemporaryDirectory("SW_UPDATE.");
    auto b = fm->createTemporaryDirectory("SW_UPDATE.");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(fw::path::deletingLastPathComponent(*a), FileManager::temporaryDirectory());
    // The prefix has 10 characters and the generated suffix 6, so the last component is 16 long.
    // The suffix is what keeps two directories with the same prefix apart.
    EXPECT_EQ(fw::path::lastPathComponent(*a).size(), std::string("SW_UPDATE.").size() + 6);
    for (const std::string& dir : {*a, FileManager::temporaryDirectory()}) {
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        // st_mode also carries the file type, so the mask keeps just the permission bits.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    ErrorPtr error;
    // A prefix that contains a path is refused with EINVAL, so it cannot place the directory
    // outside the given parent.
    EXPECT_FALSE(fm->createTemporaryDirectory("../x", FileManager::temporaryDirectory(), &error));
    EXPECT_EQ(error->code(), EINVAL);
}

TEST_F(FileManagerTest, CreateListMoveReplaceAttributes)
{
    std::string d = app.file("Documents/orvo/Caches");
    ErrorPtr error;
    // Without intermediates the missing parent, Documents/orvo, makes this fail with ENOENT.
    EXPECT_FALSE(fm->createDirectory(d, false, 0700, &error));
    EXPECT_EQ(error->domain(), fw::kPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOENT);
    ASSERT_TRUE(fm->createDirectory(d, true));
    EXPECT_TRUE(fm->createDirectory(d, true)); // present is fine with intermediates
    EXPECT_FALSE(fm->createDirectory(d, false));
    bool isDir = false;
    EXPECT_TRUE(fm->fileExists(d, &isDir));
    EXPECT_TRUE(isDir);

    ASSERT_TRUE(WriteFile(d + "/b", "bee"));
    ASSERT_TRUE(WriteFile(d + "/a", "a"));
    // The files were made in the order b, a. The expected list is sorted by name.
    EXPECT_EQ(fm->contentsOfDirectory(d), (std::vector<std::string>{"a", "b"}));
    // A move does not overwrite: an existing destination gives EEXIST and keeps its content.
    // Overwriting is the job of replaceItem.
    EXPECT_FALSE(fm->moveItem(d + "/a", d + "/b", &error));
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(ReadFile(d + "/b"), "bee");
    EXPECT_TRUE(fm->moveItem(d + "/a", d + "/c"));
    // The destination comes first and the source second. By now c holds the "a" moved there, so b
    // ends up with "a" and c is gone.
    EXPECT_TRUE(fm->replaceItem(d + "/b", d + "/c"));
    EXPECT_EQ(ReadFile(d + "/b"), "a");
    EXPECT_FALSE(fm->fileExists(d + "/c"));

    auto attrs = fm->attributesOfItem(d + "/b");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->size, 1u);
    EXPECT_EQ(attrs->type, fw::FileType::regular);
    ASSERT_EQ(symlink((d + "/b").c_str(), (d + "/link").c_str()), 0);
    // Attributes describe the link itself, while fileExists follows it to the regular file. That
    // call also has to clear isDir, which is still true from the directory check.
    EXPECT_EQ(fm->attributesOfItem(d + "/link")->type, fw::FileType::symbolicLink);
    EXPECT_TRUE(fm->fileExists(d + "/link", &isDir));
    EXPECT_FALSE(isDir);
    // value_or(0) turns a failed query into 0, which then fails the comparison.
    EXPECT_GT(fm->freeSpaceOfFileSystem(d).value_or(0), 0u);
    EXPECT_TRUE(fm->setExcludedFromBackup(d));
    EXPECT_TRUE(fm->isExcludedFromBackup(d));
    EXPECT_FALSE(fm->setExcludedFromBackup(d + "/none"));
}

TEST_F(FileManagerTest, RemoveItemNeverFollowsALinkOutOfTheTree)
{
    std::string outside = app.file("outside");
    ASSERT_TRUE(fm->createDirectory(outside + "/keep", true));
    ASSERT_TRUE(WriteFile(outside + "/keep/precious", "data"));
    std::string tree = app.file("tree");
    ASSERT_TRUE(fm->createDirectory(tree + "/sub/deeper", true));
    ASSERT_TRUE(WriteFile(tree + "/sub/deeper/f", "x"));
    // The link to a directory is the critical one: a recursive walk that entered it would delete
    // keep/precious. The link must be unlinked like a file.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/to_outside").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep/precious").c_str(), (tree + "/file_link").c_str()), 0);

    ASSERT_TRUE(fm->removeItem(tree));
    EXPECT_FALSE(fm->fileExists(tree));
    EXPECT_EQ(ReadFile(outside + "/keep/precious"), "data");

    // A link given itself is removed, not its target.
    ASSERT_EQ(symlink(outside.c_str(), app.file("direct").c_str()), 0);
    ASSERT_TRUE(fm->removeItem(app.file("direct")));
    EXPECT_EQ(ReadFile(outside + "/keep/precious"), "data");
}

TEST_F(FileManagerTest, RemoveItemStopsAtTheFirstFailure)
{
    std::string tree = app.file("tree");
    ASSERT_TRUE(fm->createDirectory(tree + "/a", true));
    ASSERT_TRUE(WriteFile(tree + "/a/1", "x"));
    ASSERT_TRUE(WriteFile(tree + "/b", "x"));
    ErrorPtr error;
    {
        // The block limits the injected failure to this one removal, so the later checks use
        // ordinary system calls.
        zaz::faults::Faults faults;
        faults.FailNth("unlink", 1, EACCES);
        EXPECT_FALSE(fm->removeItem(tree, &error));
        // One call proves that the walk gave up at once. The expected path tree/a/1 also means
        // that a is emptied before b is touched.
        EXPECT_EQ(faults.Calls("unlink"), 1);
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EACCES);
    EXPECT_EQ(error->userInfo().at(fw::kFilePathErrorKey).asString(), tree + "/a/1");
    EXPECT_TRUE(fm->fileExists(tree + "/b"));
    // Removing something that does not exist is an error here, not a quiet success.
    EXPECT_FALSE(fm->removeItem(app.file("missing"), &error));
    EXPECT_EQ(error->code(), ENOENT);
}

TEST_F(FileManagerTest, FileHandleReadsWritesAndReportsAFullDisk)
{
    std::string f = app.file("file");
    ASSERT_TRUE(WriteFile(f, "0123456789"));
    auto h = fw::FileHandle::forUpdating(f);
    ASSERT_TRUE(h);
    // Reads advance a shared offset: 4 bytes first, then the remaining 6 up to the end.
    EXPECT_EQ(h->readData(4)->bytes(), "0123");
    EXPECT_EQ(h->readDataToEndOfFile()->bytes(), "456789");
    EXPECT_EQ(h->seekToEndOfFile(), 10u);
    EXPECT_TRUE(h->write(fw::Data(std::string("ab"))));
    EXPECT_TRUE(h->seek(1));
    EXPECT_EQ(h->offsetInFile(), 1u);
    // The length counts from the start of the file and not from the offset, which is 1. The 12
    // bytes "0123456789ab" are cut to "012".
    EXPECT_TRUE(h->truncate(3));
    EXPECT_TRUE(h->synchronize());
    EXPECT_EQ(ReadFile(f), "012");

    ErrorPtr error;
    {
        zaz::faults::Faults faults;
        // With at most 2 bytes accepted per call, "ab" goes through and the second call hits the
        // full disk. A partly written buffer must be reported as a failure, not as a short
        // success.
        faults.FailNth("write", 2, ENOSPC);
        faults.ShortWrites(2);
        EXPECT_FALSE(h->write(fw::Data(std::string("abcdef")), &error));
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), fw::kPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOSPC);
    EXPECT_TRUE(h->close());
    EXPECT_FALSE(h->readData(1));

    // Only existing regular files, never through a link.
    ASSERT_EQ(symlink(f.c_str(), app.file("link").c_str()), 0);
    struct Case {
        std::string path;
        int errnum;
    } refused[] = {{app.file("link"), ELOOP}, {app.file("none"), ENOENT}, {app.path(), EISDIR}};
    for (const Case& c : refused) {
        // Cleared for each case, so an error left from the one before cannot satisfy the check.
        error.reset();
        EXPECT_FALSE(fw::FileHandle::forReading(c.path, &error)) << c.path;
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->code(), c.errnum) << c.path;
    }
}

TEST_F(FileManagerTest, FileHandleForCreatingStartsEmptyAndNeverFollowsALink)
{
    std::string made = app.file("made");
    auto h = fw::FileHandle::forCreating(made);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->write(fw::Data(std::string("abc"))));
    EXPECT_TRUE(h->seek(0));
    EXPECT_EQ(h->readDataToEndOfFile()->bytes(), "abc");
    EXPECT_TRUE(h->startWriteback(0, 3));
    EXPECT_TRUE(h->close());
    // A closed handle refuses the request and does not act on a stale descriptor.
    EXPECT_FALSE(h->startWriteback(0, 3));
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file starts over empty.
    ASSERT_TRUE(fw::FileHandle::forCreating(made));
    // The handle was dropped right away without a write, so opening alone must have emptied the
    // file.
    EXPECT_EQ(ReadFile(made), "");

    // A link is refused and what it points to stays as it was.
    std::string target = app.file("target");
    ASSERT_TRUE(WriteFile(target, "keep"));
    ASSERT_EQ(symlink(target.c_str(), app.file("link").c_str()), 0);
    ErrorPtr error;
    EXPECT_FALSE(fw::FileHandle::forCreating(app.file("link"), 0600, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ELOOP);
    EXPECT_EQ(ReadFile(target), "keep");
}

// The limit is inclusive for this 10-byte file: 10 reads it and 9 fails with EFBIG instead of
// returning the first 9 bytes. SIZE_MAX covers arithmetic such as limit + 1, which would wrap to
// 0.
TEST_F(FileManagerTest, ReadFileHoldsToItsLimit)
{
    std::string f = app.file("limited");
    ASSERT_TRUE(WriteFile(f, "0123456789"));
    struct Case {
        size_t limit;
        bool read;
    } cases[] = {{9, false}, {10, true}, {11, true}, {SIZE_MAX, true}};
    for (const Case& c : cases) {
        ErrorPtr error;
        auto data = fw::readFile(f, c.limit, &error);
        ASSERT_EQ(data.has_value(), c.read) << c.limit;
        if (c.read) {
            EXPECT_EQ(data->bytes(), "0123456789") << c.limit;
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), EFBIG);
        }
    }
}

} // namespace
