/*
 * Drives the settings table through real files: a fixture writes a text into a temporary folder,
 * loads it, and compares what the lookups give back. The table is process-wide, so the fixture
 * initialises it before its tests and quits it afterwards, and no setting carries over from one
 * test to the next. Two tests also capture standard output, because cut lines and hidden values
 * show only in the log. The last test works without the fixture, since it needs the table
 * uninitialised.
 */
#include "conf_reader.h"

#include "log.h"
#include "test_support.h"
#include "vpl_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class ConfTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a table that
    // was not initialised.
    void SetUp() override { ASSERT_EQ(0, CONFInit()); }
    void TearDown() override { CONFQuit(); }

    int load(const std::string& name, const std::string& content)
    {
        const std::string path = tmp.file(name);
        if (!zaz::test::WriteFile(path, content)) {
            // Differs from the -1 and -2 of the reader, so a failed write of the test's own file
            // is not mistaken for a load error.
            return -100;
        }
        return CONFLoad(path.c_str());
    }

    // The value, or "<rc>" when the lookup fails.
    std::string get(const char* name)
    {
        CONFVariable_t v;
        // The non-zero fill makes an entry that was not copied out whole show up as stray 'U'
        // characters instead of passing as an empty value.
        memset(&v, 0x55, sizeof(v));
        int rc = CONFGetVariable(&v, name);
        if (rc != 0) {
            return "<" + std::to_string(rc) + ">";
        }
        return v.value;
    }

    zaz::test::TempDir tmp;
};

TEST_F(ConfTest, LinesNamesAndValues)
{
    // A name runs up to the first blank, not up to the equals sign: "x=1" is therefore a setting
    // called "x=1" with an empty value, and "noequals" is one too. The one-character line "x" sets
    // nothing. A value ends at its first blank, so "1 2" gives "1".
    ASSERT_EQ(0, load("common.conf", "Foo = Bar\n"
                                     "// commented = out\n"
                                     "x\n"
                                     "\n"
                                     "x=1\n"
                                     "two = 1 2\n"
                                     "noequals\n"
                                     "tabs\t=\tTabbed\n"
                                     "crlf = yes\r\n"
                                     "\r\n"
                                     "last = nonewline"));
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"FOO", "Bar"}, {"foo", "Bar"},   {"commented", "<-3>"}, {"//", "<-3>"},  {"x", "<-3>"},         {"x=1", ""},
        {"two", "1"},   {"noequals", ""}, {"tabs", "Tabbed"},    {"crlf", "yes"}, {"last", "nonewline"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, get(c.name)) << c.name;
    }

    CONFVariable_t v;
    ASSERT_EQ(0, CONFGetVariable(&v, "Foo"));
    // The name comes back in the stored lower-case form, not as the lookup spelled it.
    EXPECT_STREQ("foo", v.name);
    // The entry comes out whole, zero-filled after the texts.
    for (size_t i = strlen(v.value); i < sizeof(v.value); ++i) {
        ASSERT_EQ(0, v.value[i]) << i;
    }
}

TEST_F(ConfTest, LaterValuesReplaceEarlierOnes)
{
    // Covers both ways of overriding: b and B are one setting within a single file, and A in the
    // second file replaces a from the first. The setting that the second file does not mention
    // survives.
    ASSERT_EQ(0, load("common.conf", "a = 1\nkeep = k\nb = first\nB = second\n"));
    ASSERT_EQ(0, load("ccd.conf", "A = 2\n"));
    EXPECT_EQ("2", get("a"));
    EXPECT_EQ("second", get("b"));
    EXPECT_EQ("k", get("keep"));
}

TEST_F(ConfTest, TableGrowsPastItsFirstCapacity)
{
    std::string text;
    // Names go in from 40 down to 1, so a lookup cannot rely on insertion order. "name1" is also a
    // prefix of "name10" to "name19", which catches a comparison that stops early.
    for (int i = 40; i > 0; --i) {
        text += "name" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
    }
    ASSERT_EQ(0, load("many.conf", text));
    for (int i = 1; i <= 40; ++i) {
        EXPECT_EQ("v" + std::to_string(i), get(("NAME" + std::to_string(i)).c_str())) << i;
    }
}

TEST_F(ConfTest, OverlongNamesAndValuesAreCutAndReported)
{
    // A field of 256 bytes holds 255 characters and the terminator, so 300 must be cut and 255
    // must fit exactly.
    const std::string longValue(300, 'v');
    const std::string longName(300, 'N');
    const std::string fits(255, 'w');
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, load("long.conf", "big = " + longValue + "\nok = " + fits + "\n" + longName + " = 1\n"));
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(longValue.substr(0, 255), get("big"));
    EXPECT_EQ(fits, get("ok"));
    // The cut name keeps its first 255 characters, and the " = 1" that followed it does not become
    // the value.
    EXPECT_EQ("", get(std::string(255, 'n').c_str()));
    // Logged as the load's own line, not a helper's.
    EXPECT_NE(std::string::npos, printed.find(":CONFLoad| Configuration exceeds buffer size: line of 306 bytes"));
    EXPECT_EQ(std::string::npos, printed.find("line of 261 bytes")); // "ok = " and 255 characters fit
    // 300 characters of name plus the 4 of " = 1"; the count leaves out the newline.
    EXPECT_NE(std::string::npos, printed.find("Configuration exceeds buffer size: line of 304 bytes"));
}

TEST_F(ConfTest, SecretValuesNeverReachTheLog)
{
    LOGEnableLevel(LOG_LEVEL_DEBUG, true);
    // A name containing one of these words, in either case, has its value replaced by a byte
    // count. Without blanks around the equals sign the count is 9, for "=" and 8 characters. The
    // overlong line must not leak its start through the length warning either: 12 + 8 + 300 gives
    // 320. The last case shows that an ordinary value is still printed.
    struct Case {
        std::string line;
        const char* secret; // must not be printed
        const char* shown;  // printed instead
    } cases[] = {
        {"masterKey = S3CRET-A", "S3CRET-A", "'masterKey',(8 bytes)"},
        {"ias_Ticket = S3CRET-B", "S3CRET-B", "'ias_Ticket',(8 bytes)"},
        {"userPassword = S3CRET-C", "S3CRET-C", "'userPassword',(8 bytes)"},
        {"renewalToken = S3CRET-D", "S3CRET-D", "'renewalToken',(8 bytes)"},
        {"sessionSecret = S3CRET-E", "S3CRET-E", "'sessionSecret',(8 bytes)"},
        {"key=S3CRET-F", "S3CRET-F", "'key',(9 bytes)"},
        {"deviceKey = S3CRET-G" + std::string(300, 'g'), "S3CRET-G", "line of 320 bytes"},
        {"debugLog = 1", "<none>", "'debugLog','1'"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, load("secret.conf", c.line + "\n"));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string::npos, printed.find(c.secret)) << printed;
        EXPECT_NE(std::string::npos, printed.find(c.shown)) << printed;
    }
    LOGEnableLevel(LOG_LEVEL_DEBUG, false);
}

TEST_F(ConfTest, MissingFileAndArgumentErrors)
{
    // Loaded first so that the failed loads below can be shown to leave existing settings alone.
    ASSERT_EQ(0, load("common.conf", "a = 1\n"));
    EXPECT_EQ(VPL_ERR_NOENT, CONFLoad(tmp.file("absent.conf").c_str()));
    EXPECT_EQ("1", get("a"));
    EXPECT_EQ(-1, CONFLoad(nullptr));
    CONFVariable_t v;
    EXPECT_EQ(-1, CONFGetVariable(nullptr, "a"));
    EXPECT_EQ(-1, CONFGetVariable(&v, nullptr));
    EXPECT_EQ(-3, CONFGetVariable(&v, "absent"));
    // A folder is not a readable configuration file.
    EXPECT_LT(CONFLoad(tmp.path().c_str()), 0);
    EXPECT_EQ("1", get("a"));
}

TEST(ConfLifecycleTest, CallsOutsideInitAndQuit)
{
    CONFVariable_t v;
    EXPECT_EQ(-2, CONFGetVariable(&v, "a"));
    // The missing initialisation is reported ahead of the missing file, which would otherwise give
    // the not-found code.
    EXPECT_EQ(-2, CONFLoad("/nonexistent"));
    EXPECT_EQ(-2, CONFQuit());
    ASSERT_EQ(0, CONFInit());
    // Initialising twice succeeds but is not counted: the single quit below ends the table, and a
    // second quit gets -2.
    EXPECT_EQ(0, CONFInit());
    EXPECT_EQ(-3, CONFGetVariable(&v, "a"));
    EXPECT_EQ(0, CONFQuit());
    EXPECT_EQ(-2, CONFGetVariable(&v, "a"));
    EXPECT_EQ(-2, CONFQuit());
}

} // namespace
