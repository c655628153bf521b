/*
 * Checks URL parsing and resolution, percent coding, path texts, dates in fixed patterns, the wall
 * clock and the language taken from the environment. Most tests run a table through one function,
 * and parsers answer text they refuse with an empty optional instead of a repaired value. The
 * clock test works through a ManualClock, while the language test changes LC_ALL and LANG for the
 * whole process and puts them back at its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw_foundation.h"
#include "manual_clock.h"

namespace {

using fw::CharacterSet;
using fw::URL;

TEST(URLTest, ComponentsOfAcceptedTexts)
{
    // The scheme is put in lower case and the rest is kept as written. path() decodes %2F to a
    // slash, which then looks like a separator; encodedPath() keeps the difference, and so does
    // absoluteString().
    auto u = URL::fromString("HTTP://127.0.0.1:8080/a%2Fb/c.tar.gz?x=1&y=%20#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "http");
    EXPECT_EQ(u->host(), "127.0.0.1");
    EXPECT_EQ(u->port(), 8080);
    EXPECT_EQ(u->path(), "/a/b/c.tar.gz");
    EXPECT_EQ(u->encodedPath(), "/a%2Fb/c.tar.gz");
    EXPECT_EQ(u->query(), "x=1&y=%20");
    EXPECT_EQ(u->fragment(), "frag");
    EXPECT_EQ(u->lastPathComponent(), "c.tar.gz");
    EXPECT_EQ(u->pathExtension(), "gz");
    EXPECT_EQ(u->absoluteString(), "http://127.0.0.1:8080/a%2Fb/c.tar.gz?x=1&y=%20#frag");
    EXPECT_FALSE(u->isFileURL());

    auto v6 = URL::fromString("https://user@[::1]/");
    ASSERT_TRUE(v6);
    // Neither the user name nor the square brackets belong to the host.
    EXPECT_EQ(v6->host(), "::1");
    // A port that is not written is reported as missing and not filled in from the scheme.
    EXPECT_EQ(v6->port(), std::nullopt);
    EXPECT_EQ(v6->path(), "/");

    // A path that begins with "//" keeps "/." in front, or it would read
    // back as a host.
    auto odd = URL::fromString("x:/.//h:1/p");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->host(), "");
    EXPECT_EQ(odd->absoluteString(), "x:/.//h:1/p");
    EXPECT_EQ(URL::fromString(odd->absoluteString()), odd);

    auto dir = URL::fromString("http://h/Music/Rock/");
    // path() drops the closing slash, so a folder's last component is its name and not an empty
    // text.
    EXPECT_EQ(dir->path(), "/Music/Rock");
    EXPECT_EQ(dir->lastPathComponent(), "Rock");
}

TEST(URLTest, RefusedTexts)
{
    // These cover a raw space, quote, brace or non-ASCII byte, broken percent escapes, a port that
    // is too large or not a number, misplaced brackets, a scheme that starts with a digit and a
    // second "#".
    const char* refused[] = {
        "a b", "%zz", "http://h/%2", "http://h/\xC3\xA9", "http://h/a\"b", "http://h:99999/", "http://h:8x/",
        "http://[::1/", "http://h/[x]", "1http://h/", "http://h/#a#b", "http://h/{}",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(URL::fromString(text)) << text;
    }
}

TEST(URLTest, ResolutionAgainstABase)
{
    // A relative path replaces what follows the last slash of "/b/c/d;p", so "../g" becomes
    // "/b/c/../g" and then "/b/g". Climbing above the root stops there, which gives "/g" for
    // "../../../g". "?y" and "#s" keep the whole path, and dots inside a query are left alone.
    auto base = URL::fromString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* ref;
        const char* expected;
    } cases[] = {
        {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},     {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},           {"//g", "http://g"},           {"?y", "http://a/b/c/d;p?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"../g", "http://a/b/g"},      {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},         {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"https://x/y", "https://x/y"},
    };
    for (const Case& c : cases) {
        auto u = URL::fromString(c.ref, base);
        ASSERT_TRUE(u) << c.ref;
        EXPECT_EQ(u->absoluteString(), c.expected) << c.ref;
    }
}

TEST(URLTest, FileURLsAndAppending)
{
    URL f = URL::fileURL("/tmp/a b/é.txt");
    EXPECT_TRUE(f.isFileURL());
    EXPECT_EQ(f.absoluteString(), "file:///tmp/a%20b/%C3%A9.txt");
    EXPECT_EQ(f.path(), "/tmp/a b/é.txt");
    URL g = URL::fromString("http://h/base")->appendingPathComponent("x/y?z");
    // The argument counts as a single component, so its slash and question mark are encoded; left
    // as they are, they would add a level and start a query.
    EXPECT_EQ(g.absoluteString(), "http://h/base/x%2Fy%3Fz");
    // "." goes away and ".." cancels the "b" before it, which leaves "/a/c".
    EXPECT_EQ(URL::fromString("http://h/a/./b/../c")->standardized().absoluteString(), "http://h/a/c");
}

TEST(PercentTest, EncodeBySetAndDecode)
{
    const std::string text = "a/b&c=d é?+";
    EXPECT_EQ(fw::percentEncode(text, CharacterSet::urlPathSegment()), "a%2Fb&c=d%20%C3%A9%3F+");
    EXPECT_EQ(fw::percentEncode(text, CharacterSet::urlPath()), "a/b&c=d%20%C3%A9%3F+");
    // A value inside a query must not contain a bare "&", "=" or "+", which would split it or
    // could be read as a space, so this set encodes them while urlQuery() keeps them.
    EXPECT_EQ(fw::percentEncode(text, CharacterSet::urlQueryComponent()), "a/b%26c%3Dd%20%C3%A9%3F%2B");
    EXPECT_EQ(fw::percentEncode(text, CharacterSet::urlQuery()), "a/b&c=d%20%C3%A9?+");
    // A set lists the characters that stay as they are. Taking "-" out therefore turns it into
    // %2D, and adding the space changes nothing for a text without one.
    EXPECT_EQ(fw::percentEncode("a-b", CharacterSet::urlQuery().removing("-").adding(" ")), "a%2Db");

    // Decoding fails as a whole for a cut or malformed escape, for %00, and for bytes that are not
    // valid UTF-8: %C3 alone is only the first half of a two-byte character.
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"%2", std::nullopt},        {"%", std::nullopt},     {"%00", std::nullopt},
        {"%C3%A9", "\xC3\xA9"},      {"%C3", std::nullopt},   {"%g0", std::nullopt},
        {"a%2fb%2F", "a/b/"},        {"plain", "plain"},      {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fw::percentDecode(c.text), c.decoded) << c.text;
    }
}

TEST(PathTest, PathTextHelpers)
{
    struct Case {
        const char* path;
        const char* standardized;
        const char* last;
        const char* extension;
        const char* parent;
    } cases[] = {
        {"Music/", "Music", "Music", "", ""},
        {"a//b/./c/", "a/b/c", "c", "", "a//b/."},
        {"/../x", "/x", "x", "", "/.."},
        {"/", "/", "/", "", "/"},
        {"/a/b/../../..", "/", "..", "", "/a/b/../.."},
        {"../a/./b.txt", "../a/b.txt", "b.txt", "txt", "../a/."},
        {"/dir/.hidden", "/dir/.hidden", ".hidden", "", "/dir"},
        {"/x.tar.gz", "/x.tar.gz", "x.tar.gz", "gz", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fw::path::standardizingPath(c.path), c.standardized) << c.path;
        EXPECT_EQ(fw::path::lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(fw::path::pathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(fw::path::deletingLastPathComponent(c.path), c.parent) << c.path;
    }
    // The two parts are joined by exactly one slash, even when both bring their own.
    EXPECT_EQ(fw::path::appendingPathComponent("/a/", "/b"), "/a/b");
    EXPECT_EQ(fw::path::appendingPathComponent("", "b"), "b");
    EXPECT_EQ(fw::path::appendingPathComponent("/", "b"), "/b");
    EXPECT_EQ(fw::path::deletingPathExtension("/a/b.txt"), "/a/b");
}

TEST(DateTest, FixedPatternsInAnExplicitZone)
{
    fw::DateFormatter compact("yyyyMMddHHmmss", fw::TimeZone::fixed(8 * 3600));
    // 2014-01-02 03:04:05 at UTC+8 is 2014-01-01 19:04:05 UTC.
    auto d = compact.fromString("20140102030405");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->timeIntervalSince1970(), 1388603045.0);
    EXPECT_EQ(compact.toString(*d), "20140102030405");

    // Length alone does not decide: several of these have the required 14 characters and fail on a
    // month of 13, February 30th, an hour of 24, a trailing letter or a minus sign.
    const char* refused[] = {"20141332250000", "2014010203040", "0", "201401020304050", "20140230000000",
                             "20140101240000", "2014010100000x", "-0140101000000"};
    for (const char* text : refused) {
        EXPECT_FALSE(compact.fromString(text)) << text;
    }
    EXPECT_TRUE(compact.fromString("20160229235959")); // a leap day

    fw::DateFormatter log("yyyy-MM-dd-HH:mm:ss", fw::TimeZone::utc());
    EXPECT_EQ(log.toString(fw::Date(0)), "1970-01-01-00:00:00");
    // Fractions round down, also before 1970: -1.5 becomes -2 and so 23:59:58. Cutting off the
    // fraction would give 23:59:59.
    EXPECT_EQ(log.toString(fw::Date(-1.5)), "1969-12-31-23:59:58");
    EXPECT_EQ(log.fromString("2026-12-17-00:00:00")->timeIntervalSince1970(), 1797465600.0);
    fw::DateFormatter quoted("yyyy'T'HH", fw::TimeZone::utc());
    EXPECT_EQ(quoted.toString(fw::Date(3600)), "1970T01");
    // No date to write for a value far outside any calendar.
    for (const double absurd : {1e300, -1e300, 1e19, -9.3e18}) {
        // These values lie outside the range of a 64-bit integer, about 9.22e18 either way.
        // Converting such a double is undefined, so the range has to be checked before the
        // conversion.
        EXPECT_EQ(log.toString(fw::Date(absurd)), "") << absurd;
    }
    fw::DateFormatter bad("yyyy-QQ", fw::TimeZone::utc());
    // An unsupported pattern does not fail the constructor. The formatter exists but reports
    // itself as invalid, and it reads nothing.
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.fromString("2014-01"));
}

TEST(DateTest, NowFollowsThePlatformWallClock)
{
    zaz::faults::ManualClock clock;
    EXPECT_EQ(fw::Date::now().timeIntervalSince1970(), 1797465600.0);
    // SetWall() takes microseconds, so the added 500000 is the half second expected below. The ull
    // suffix keeps the product in 64 bits.
    clock.SetWall(1400000000ull * 1000000u + 500000u);
    EXPECT_EQ(fw::Date::now().timeIntervalSince1970(), 1400000000.5);
}

TEST(LocaleTest, LanguageFromTheEnvironment)
{
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, "zh_TW.UTF-8", "zh-TW"}, {"de_DE@euro", "zh_TW.UTF-8", "de-DE"}, {nullptr, nullptr, "en"},
        {"C", nullptr, "en"},               {"", "POSIX", "en"},                    {nullptr, "fr", "fr"},
    };
    // Copied into strings before the loop changes the variables, since setenv() may invalidate
    // what getenv() returned.
    std::string savedAll = getenv("LC_ALL") ? getenv("LC_ALL") : "";
    std::string savedLang = getenv("LANG") ? getenv("LANG") : "";
    for (const Case& c : cases) {
        c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        // The encoding after "." and the modifier after "@" are dropped, and the underscore
        // becomes a hyphen: "de_DE@euro" gives "de-DE".
        EXPECT_EQ(fw::Locale::currentLanguageCode(), c.expected) << (c.lang ? c.lang : "-");
    }
    // The list outranks the environment: the last row left LANG at "fr", yet "ja" is expected. It
    // is set again below so that it does not reach later tests.
    fw::Locale::setPreferredLanguagesForTesting({"ja", "en"});
    EXPECT_EQ(fw::Locale::currentLanguageCode(), "ja");
    EXPECT_EQ(fw::Locale::preferredLanguages().size(), 2u);
    fw::Locale::setPreferredLanguagesForTesting({});
    savedAll.empty() ? unsetenv("LC_ALL") : setenv("LC_ALL", savedAll.c_str(), 1);
    savedLang.empty() ? unsetenv("LANG") : setenv("LANG", savedLang.c_str(), 1);
}

} // namespace
