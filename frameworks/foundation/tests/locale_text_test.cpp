/*
 * Checks region and language names, date formatting, time zone names, collation keys and text
 * matching, mostly by running tables of input and expected text. Much of this depends on
 * process-wide state: the environment variables LC_ALL, LANG and TZ, and a locale override set
 * through Locale::setCurrentForTesting(). ScopedEnv confines a change of the variables to a block,
 * so it has to be built before the current locale or local zone is asked for. The override has no
 * such guard, and the tests that use it end with a closing call of their own.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fw_date.h"
#include "fw_text.h"
#include "fw_testing.h"
#include "fw_text.h"

namespace {

using fw::Date;
using fw::DateFormatter;
using fw::DateStyle;
using fw::Locale;
using fw::TimeZone;

// Sets environment variables for one test and puts them back.
class ScopedEnv {
public:
    // Applies the pairs in order. A null value means the variable is to be unset, which is not the
    // same as setting it to an empty text. List a name once only: the destructor restores in the
    // same order, so a second entry for TZ would put back the value that the first entry had set.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = getenv(name);
            // The old text is copied before the next line changes the variable, because setenv()
            // and unsetenv() may invalidate the pointer getenv() returned.
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            value ? setenv(name, value, 1) : unsetenv(name);
        }
        // The C library keeps its own parsed copy of TZ, and localtime_r() need not look at the
        // variable again, so the copy is refreshed after the change.
        tzset();
    }
    ~ScopedEnv()
    {
        for (const auto& [name, old] : saved_) {
            old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str());
        }
        // Without this second refresh the C library would go on using the zone of the finished
        // test.
        tzset();
    }

private:
    // An empty optional records that the variable did not exist, so that the destructor unsets it
    // instead of leaving it behind with an empty value.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// 2015-06-01 00:00:00 UTC.
constexpr double kJune1st2015 = 1433116800;

TEST(Locale, CurrentRegionAndTheNamesICUHas)
{
    {
        // LC_ALL outranks LANG, so it is unset here; a value inherited from the machine would
        // otherwise decide the result. The next block sets both and expects LC_ALL to win.
        ScopedEnv env({{"LC_ALL", nullptr}, {"LANG", "zh_TW.UTF-8"}});
        const Locale taiwan = Locale::current();
        EXPECT_EQ(taiwan.identifier(), "zh_TW");
        EXPECT_EQ(taiwan.regionCode(), "TW");
        struct Case {
            const char* code;
            std::optional<std::string> name;
        };
        const Case regions[] = {
            {"TW", "台灣"},
            {"US", "美國"},
            {"CP", "克里派頓島"},
            // No name of their own: unknown, retired and split, unassigned.
            {"ZZ", std::nullopt},
            {"AN", std::nullopt},
            {"CS", std::nullopt},
            {"QX", std::nullopt},
            {"", std::nullopt},
        };
        for (const Case& c : regions) {
            EXPECT_EQ(taiwan.displayNameForRegion(c.code), c.name) << c.code;
        }
        EXPECT_EQ(taiwan.displayNameForLanguage("en"), "英文");
        EXPECT_EQ(taiwan.displayNameForLanguage("xx"), std::nullopt);
        // The language look-ups of the client layer keep their own rule.
        EXPECT_EQ(Locale::currentLanguageCode(), "zh-TW");
    }
    {
        ScopedEnv env({{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_TW.UTF-8"}});
        EXPECT_EQ(Locale::current().identifier(), "en_US");
        EXPECT_EQ(Locale::current().displayNameForRegion("DE"), "Germany");
    }
    for (const char* unset : {"", "C", "POSIX"}) {
        ScopedEnv env({{"LC_ALL", nullptr}, {"LANG", unset}});
        EXPECT_EQ(Locale::current().identifier(), "en_US") << unset;
    }
    EXPECT_EQ(Locale("zh_Hant_TW").regionCode(), "TW");
    EXPECT_EQ(Locale("en").regionCode(), std::nullopt);
    // No scope undoes this call, so the test has to make the closing call below itself, before
    // later tests ask for the current locale.
    Locale::setCurrentForTesting("de_DE");
    EXPECT_EQ(Locale::current().displayNameForRegion("DE"), "Deutschland");
    Locale::setCurrentForTesting("");
}

TEST(DateFormatter, LocaleFormsAndFixedStampsOverICU)
{
    // TZ has to be in place before the table is built, since one of its rows takes
    // TimeZone::local().
    ScopedEnv env({{"TZ", "Asia/Taipei"}});
    const Date afternoon(kJune1st2015 + 14 * 3600 + 5 * 60);                   // 14:05 UTC
    // Taking off 8 * 3600 gives midnight in Taipei, and 3723.456 s is 3600 + 2 * 60 + 3.456, hence
    // 01:02:03. The A field counts milliseconds since that midnight, so its row expects 3723456.
    const Date earlyLocal(kJune1st2015 - 8 * 3600 + 3723.456);                 // 01:02:03.456 in Taipei
    struct Case {
        DateFormatter formatter;
        Date date;
        const char* expected;
    };
    const Case cases[] = {
        {DateFormatter::withDateStyle(DateStyle::kLong, DateStyle::kNone, Locale("en_US"), TimeZone::utc()), afternoon,
         "June 1, 2015"},
        {DateFormatter::withDateStyle(DateStyle::kLong, DateStyle::kNone, Locale("zh_TW"), TimeZone::utc()), afternoon,
         "2015年6月1日"},
        {DateFormatter("yyyy/MM/dd a hh:mm", TimeZone::utc(), Locale("en_US")), afternoon, "2015/06/01 PM 02:05"},
        {DateFormatter("yyyy/MM/dd a hh:mm:ss", TimeZone::utc(), Locale("zh_TW")), afternoon, "2015/06/01 下午 02:05:00"},
        {DateFormatter("yyyyMMdd_HHmmss_A", TimeZone::local(), Locale::posix()), earlyLocal, "20150601_010203_3723456"},
        {DateFormatter("yyyyMMddHHmm", TimeZone::fixed(8 * 3600), Locale::posix()), afternoon, "201506012205"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.formatter.toString(c.date), c.expected);
        // Each form reads back what it wrote.
        const auto back = c.formatter.fromString(c.expected);
        // Stops the test here on failure, because the next line dereferences the result.
        ASSERT_TRUE(back) << c.expected;
        // Texts are compared, not dates: a form such as "June 1, 2015" drops the time of day, so
        // reading it back cannot restore 14:05.
        EXPECT_EQ(c.formatter.toString(*back), c.expected);
    }

    // Strict reading: out-of-range fields and trailing text are refused.
    const DateFormatter exif("yyyy:MM:dd HH:mm:ss", TimeZone::utc(), Locale::posix());
    EXPECT_EQ(exif.fromString("2013:13:45 25:61:61"), std::nullopt);
    // Every field is within its usual range here, but 2015 is not a leap year, so the day has to
    // be checked against its month and year.
    EXPECT_EQ(exif.fromString("2015:02:29 00:00:00"), std::nullopt);
    EXPECT_EQ(exif.fromString("2015:06:01 00:00:00 and more"), std::nullopt);
    // The same pattern accepts a proper stamp, which shows that the refusals above come from the
    // texts and not from the formatter.
    EXPECT_EQ(exif.fromString("2015:06:01 00:00:00"), Date(kJune1st2015));

    // The fixed patterns keep their own reader.
    EXPECT_EQ(DateFormatter("yyyy-MM-dd-HH:mm:ss", TimeZone::utc()).toString(afternoon), "2015-06-01-14:05:00");
}

TEST(DateFormatter, OneLocaleFormatterSharedByEightThreadsGivesEveryTextRight)
{
    const DateFormatter shared("yyyy/MM/dd a hh:mm:ss", TimeZone::utc(), Locale("en_US"));
    // The threads only count mismatches, and the single check after the joins reports them, 8 *
    // 200 = 1600 at the worst.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Neighbouring threads start 20 seconds apart, as 200 % 60 is 20, so they mostly
                // work on different texts at the same moment. A result mixed up between threads
                // then shows as a wrong second.
                const int seconds = (t * 200 + i) % 60;
                const Date date(kJune1st2015 + 14 * 3600 + seconds);
                const std::string expected = "2015/06/01 PM 02:00:" + std::string(seconds < 10 ? "0" : "") +
                                             std::to_string(seconds);
                if (shared.toString(date) != expected || shared.fromString(expected) != date) {
                    ++wrong;
                }
            }
        });
    }
    // The joins come before the counter is read and before the formatter, which the threads use by
    // reference, goes out of scope.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TimeZone, Abbreviations)
{
    ScopedEnv env({{"TZ", "Europe/Berlin"}});
    EXPECT_EQ(TimeZone::local().abbreviation(Date(kJune1st2015)), "CEST");
    // 150 days before June 1st is January 2nd, when Berlin is on standard time. The abbreviation
    // thus depends on the date passed in and not on the day the test runs.
    EXPECT_EQ(TimeZone::local().abbreviation(Date(kJune1st2015 - 150 * 86400)), "CET");
    EXPECT_EQ(TimeZone::utc().abbreviation(Date()), "GMT");
    EXPECT_EQ(TimeZone::fixed(8 * 3600).abbreviation(Date()), "GMT+8");
    EXPECT_EQ(TimeZone::fixed(-(3 * 3600 + 30 * 60)).abbreviation(Date()), "GMT-3:30");
}

TEST(TimeZone, ShortGenericNamesByLocaleFollowTheZoneTheEnvironmentSets)
{
    struct Case {
        const char* tz;
        Locale locale;
        const char* name;
    };
    // In turn, so each row also shows the zone is read afresh.
    const std::vector<Case> cases = {
        {"Asia/Shanghai", Locale::system(), "CN"},
        {"Asia/Taipei", Locale::system(), "TW"},
        {"Europe/Berlin", Locale::system(), "DE"},
        {"Asia/Shanghai", Locale("en_US"), "China Time"},
        {"America/New_York", Locale("en_US"), "ET"},
        {"Europe/Berlin", Locale("de_DE"), "MEZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " in " + c.locale.identifier());
        // Built inside the loop, so TZ is put back before the next row. The Locale objects in the
        // table already exist by now, so the name cannot come from a zone captured when they were
        // made.
        ScopedEnv env({{"TZ", c.tz}});
        EXPECT_EQ(c.locale.timeZoneShortName(), c.name);
        EXPECT_EQ(c.locale.timeZoneShortName(TimeZone::local()), c.name);
    }
    ScopedEnv env({{"TZ", "Asia/Shanghai"}});
    // A fixed zone has no region: it has the same offset as Shanghai, yet it is named by that
    // offset and not "CN".
    EXPECT_EQ(Locale::system().timeZoneShortName(TimeZone::fixed(8 * 3600)), "GMT+8");
}

// Names sorted by their keys follow the current locale's collation with
// case ignored, not the bytes: accents and other scripts fold as the user's
// language folds them, and a locale that places a letter elsewhere (Swedish
// "ä" after "z") moves it.
TEST(TextSearch, SortKeysOrderAsTheCurrentLocaleCollates)
{
    struct Case {
        const char* locale;
        std::vector<std::string> names, sorted;
    };
    // In the first row the base letters decide: "äa" counts as aa, then come alpha, Alps and "Äz"
    // as az, all before b. Cyrillic follows Latin.
    const Case cases[] = {
        {"en_US", {"Äz", "b", "äa", "Б", "а", "Alps", "alpha"},
         {"äa", "alpha", "Alps", "Äz", "b", "а", "Б"}},
        {"de_DE", {"Zoo", "äa", "b"}, {"äa", "b", "Zoo"}},
        {"sv_SE", {"Zoo", "äa", "b"}, {"b", "Zoo", "äa"}},
        {"", {"beta", "Alpha", "été"}, {"Alpha", "beta", "été"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        fw::Locale::setCurrentForTesting(c.locale);
        std::vector<std::pair<std::string, std::string>> keyed;
        for (const std::string& name : c.names) {
            // The key is made under the locale set above. Keys from different locales cannot be
            // compared with each other, so each case builds its own.
            keyed.emplace_back(fw::localizedCaseInsensitiveSortKey(name), name);
        }
        // Pairs compare by key first, as plain bytes; the name only breaks a tie between equal
        // keys.
        std::sort(keyed.begin(), keyed.end());
        std::vector<std::string> order;
        for (const auto& [key, name] : keyed) {
            order.push_back(name);
        }
        EXPECT_EQ(order, c.sorted);
    }
    // Case alone makes no difference.
    fw::Locale::setCurrentForTesting("en_US");
    EXPECT_EQ(fw::localizedCaseInsensitiveSortKey("Beach"), fw::localizedCaseInsensitiveSortKey("bEACH"));
    fw::Locale::setCurrentForTesting("");
}

TEST(TextSearch, FoldedContainsAndBoundedWholeRegexMatches)
{
    EXPECT_TRUE(fw::foldedContains("Émile Zola", "emile"));
    EXPECT_TRUE(fw::foldedContains("Émile Zola", "ZOLA"));
    EXPECT_FALSE(fw::foldedContains("Émile Zola", "emilie"));
    EXPECT_FALSE(fw::foldedContains("Émile Zola", ""));
    EXPECT_FALSE(fw::foldedContains("", "a"));

    const char* email = "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,63}";
    struct Case {
        std::string text;
        std::string pattern;
        std::optional<bool> expected;
        bool logged;
    };
    const Case cases[] = {
        {"a@b.co", email, true, false},
        {"a@b.co x", email, false, false},
        {"a@b", email, false, false},
        {"a", "(", std::nullopt, true},
        // Catastrophic backtracking: stopped by the time limit, no match.
        {std::string(100000, 'a'), "(a+)+b", false, true},
    };
    for (const Case& c : cases) {
        // The cut keeps the trace readable for the text of 100000 characters.
        SCOPED_TRACE(c.text.substr(0, 20) + " ~ " + c.pattern);
        // A fresh capture for each case, so the count below covers this one call.
        fw::testing::ConsoleCapture console;
        EXPECT_EQ(fw::matchesWholeRegex(c.text, c.pattern), c.expected);
        EXPECT_EQ(console.lines().size(), c.logged ? 1u : 0u);
    }
}

} // namespace
