#include <gtest/gtest.h>

#include "catalogue_literal.h"

namespace catalogue_literal_test {
namespace {

TEST(CatalogueLiteralTest, TextBecomesOneQuotedLiteralOrNothing)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::optional<std::string> literal;
    };
    const Case cases[] = {
        {"a'b", "'a''b'"},
        {"') OR 1=1 --", "''') OR 1=1 --'"},
        {"", "''"},
        {"\"album\"", "'\"album\"'"},
        {"\xc3\xa9", "'\xc3\xa9'"},          // é
        {"\xe6\x97\xa5\xe6\x9c\xac", "'\xe6\x97\xa5\xe6\x9c\xac'"}, // CJK text
        {"x\0y"s, std::nullopt},
        {"line\nbreak", std::nullopt},
        {"del\x7f", std::nullopt},
        {"c1\xc2\x85", std::nullopt},          // U+0085, a control character
        {"\xc2\xa0", "'\xc2\xa0'"},          // U+00A0 is not one
        {"\xe9t\xe9", std::nullopt},          // Latin-1, not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(catalogueTextLiteral(c.text), c.literal);
    }
}

TEST(CatalogueLiteralTest, NumbersAreDecimal)
{
    EXPECT_EQ(catalogueNumber(0), "0");
    EXPECT_EQ(catalogueNumber(UINT64_MAX), "18446744073709551615");
}

} // namespace
} // namespace catalogue_literal_test
