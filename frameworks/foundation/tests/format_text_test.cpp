/*
 * Checks the formatting, log escaping, substitution and token replacement functions, mostly
 * through tables that pair a result with its expected text. The formatting functions take their
 * format from code, while substitute takes text such as a translation with a list of values, and
 * so must cope with forms and counts that do not match.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fw_format.h"
#include "fw_testing.h"

namespace {

// %@ prints an object through its describe method, here reached through a shared pointer.
struct Account {
    std::string describe() const { return "<Account a@b.co>"; }
};

TEST(Format, PrintsEachSpecifierAsPrintfWould)
{
    const std::shared_ptr<Account> account = std::make_shared<Account>();
    const std::shared_ptr<Account> none;
    const Account* absent = nullptr;
    const char* nullText = nullptr;
    const fw::Value dictionary(fw::Dictionary{{"k", fw::Value(int64_t(1))}});
    struct Row {
        std::string got;
        std::string expected;
    };
    // 2.25 is exact in binary, so %.1f meets a tie and rounds to the even digit, 2.2. An empty
    // shared pointer, a null raw pointer, a null C string and an empty Value all print as (null).
    const Row rows[] = {
        {fw::format("%@ %s [Line %d]:%llu", std::string("-[VQLog write:]"), "write", 42,
                    std::numeric_limits<uint64_t>::max()),
         "-[VQLog write:] write [Line 42]:18446744073709551615"},
        {fw::format("%d %i %u %x", -7, std::numeric_limits<int32_t>::min(), 4000000000u, 255u),
         "-7 -2147483648 4000000000 ff"},
        {fw::format("%ld %lld %zd", std::numeric_limits<int64_t>::min(), int64_t(-1), ptrdiff_t(-2)),
         "-9223372036854775808 -1 -2"},
        {fw::format("%lu %zu %tu", uint64_t(1) << 63, size_t(3), size_t(4)), "9223372036854775808 3 4"},
        {fw::format("%f %.1f %g %5.2f|", 0.5, 2.25, 1e20, 3.14159), "0.500000 2.2 1e+20  3.14|"},
        {fw::format("%05d|%-4d|%4s|%-4@|%c%%", 42, 7, "ab", std::string("cd"), 'z'), "00042|7   |  ab|cd  |z%"},
        {fw::format("%@ %@ %@ %@", account, none, absent, fw::Value()), "<Account a@b.co> (null) (null) (null)"},
        {fw::format("%s|%@", nullText, dictionary), "(null)|{\n    k = 1;\n}"},
        {fw::format("no specifiers"), "no specifiers"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.expected);
    }
}

TEST(Format, ForALogEscapesControlBytesOfTheValuesOnly)
{
    const fw::Value dictionary(fw::Dictionary{{"k", fw::Value(int64_t(1))}});
    const char* nullText = nullptr;
    struct Row {
        std::string got;
        std::string expected;
    };
    // The line break in the format stays, while one inside a value becomes visible text, so a
    // value cannot start a log line of its own. The literal is split after \x07 because the d and
    // e of "del" would otherwise be read as hex digits. UTF-8 and backslashes pass unchanged.
    const Row rows[] = {
        {fw::formatForLog("line one\nname %s", "Den\r\n2099 -[Forged] x"), "line one\nname Den\\r\\n2099 -[Forged] x"},
        {fw::formatForLog("%@|%s|%c", std::string("tab\tbell\x07" "del\x7f"), nullText, 'z'),
         "tab\\tbell\\x07del\\x7f|(null)|z"},
        {fw::formatForLog("%@ %d", dictionary, -3), "{\\n    k = 1;\\n} -3"},
        {fw::formatForLog("%s", "caf\xc3\xa9 back\\slash"), "caf\xc3\xa9 back\\slash"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.expected);
    }
}

TEST(Substitute, InsertsOnlyTheGivenValuesAndCopiesEverythingElse)
{
    struct Case {
        const char* text;
        std::vector<fw::Value> values;
        const char* expected;
        bool logged;
    };
    // Numbered forms count from 1 and do not advance the running position: in "%lld of %1$lu, %zd"
    // the first two take value 1 and the last takes value 2. A form with no matching value, even
    // with an index too large for an integer, becomes empty text and logs one line.
    const Case cases[] = {
        {"%@ of %@", {fw::Value("3"), fw::Value("5")}, "3 of 5", false},
        {"%2$@/%1$@", {fw::Value("3"), fw::Value("5")}, "5/3", false},
        {"%d left", {fw::Value(int64_t(7))}, "7 left", false},
        {"%lld of %1$lu, %zd%%", {fw::Value(uint64_t(18446744073709551615ull)), fw::Value(int64_t(-2))},
         "18446744073709551615 of 18446744073709551615, -2%", false},
        // A translation's printf forms are text, never instructions.
        {"%s %n %x %5d %.3f %", {}, "%s %n %x %5d %.3f %", false},
        {"%@ %@", {fw::Value("a")}, "a ", true},
        {"%3$@", {fw::Value("a")}, "", true},
        {"%99999999999999999999$@", {fw::Value("a")}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Created anew for each case, so the line count belongs to that case alone.
        fw::testing::ConsoleCapture console;
        EXPECT_EQ(fw::substitute(c.text, c.values), c.expected);
        EXPECT_EQ(console.lines().size(), c.logged ? 1u : 0u);
    }
}

TEST(ReplacingOccurrences, ReplacesEveryTokenOnce)
{
    EXPECT_EQ(fw::replacingOccurrences("Updated %Date% (%Date%)", "%Date%", "2015/06/01"),
              "Updated 2015/06/01 (2015/06/01)");
    // The search goes on after the inserted text. Each of the 3 letters becomes 2, giving 6, and
    // the new ones are not replaced again.
    EXPECT_EQ(fw::replacingOccurrences("aaa", "a", "aa"), "aaaaaa");
    // An empty token matches nothing, so the text comes back unchanged.
    EXPECT_EQ(fw::replacingOccurrences("abc", "", "x"), "abc");
}

} // namespace
