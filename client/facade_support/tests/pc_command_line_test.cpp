/*
 * Runs a table of patterns and values through PcCommandLine::format and checks both the result
 * code and the output line. Accepted cases pin down the exact quoting; refused ones must give -1
 * and leave the output alone.
 */
#include <gtest/gtest.h>

#include "pc_command_line.h"

namespace pc_command_line_test {
namespace {

using Values = std::vector<PcCommandLine::Value>;

struct Case {
    const char* name;
    const char* pattern;
    Values values;
    int result;
    // Null for refused cases, so it may be read only after checking the result.
    const char* line; // when the result is 0
};

TEST(PcCommandLine, FillsQuotesOrRefuses)
{
    const std::vector<Case> cases = {
        {"plain values, byte for byte", "--command metadata_edit --mediatype %@ --objectid %@ --orientation %li --type %@",
         {std::string("Photo"), std::string("4711"), int64_t{-90}, std::string("jpg")}, 0,
         "--command metadata_edit --mediatype Photo --objectid 4711 --orientation -90 --type jpg"},
        {"blank", "--command create_virtual_album --folder_name %@ --destination %@ --mediatype Photo",
         {std::string("My Album"), std::string("My Album")}, 0,
         "--command create_virtual_album --folder_name \"My Album\" --destination \"My Album\" --mediatype Photo"},
        {"inner quote", "--folder_name %@", {std::string("a\"b")}, 0, "--folder_name \"a\\\"b\""},
        {"backslashes before inner and closing quote", "--folder_name %@", {std::string("a\\\"b c\\")}, 0,
         "--folder_name \"a\\\\\\\"b c\\\\\""},
        {"backslashes elsewhere unchanged", "--destination %@", {std::string("C:\\Photos\\2026")}, 0,
         "--destination C:\\Photos\\2026"},
        {"tab is quoted", "--folder_name %@", {std::string("a\tb")}, 0, "--folder_name \"a\tb\""},
        {"empty keeps its place", "--objectid %@ --mediatype Photo", {std::string()}, 0,
         "--objectid \"\" --mediatype Photo"},
        {"option injection", "--command delete --mediatype %@ --objectid %@",
         {std::string("Photo"), std::string("--command delete_folder")}, -1, nullptr},
        {"newline", "--folder_name %@", {std::string("x\ny")}, -1, nullptr},
        {"NUL", "--folder_name %@", {std::string("x\0y", 3)}, -1, nullptr},
        {"carriage return", "--folder_name %@", {std::string("x\r")}, -1, nullptr},
        {"too few values", "--objectid %@ --destination %@", {std::string("1")}, -1, nullptr},
        {"too many values", "--objectid %@", {std::string("1"), std::string("2")}, -1, nullptr},
        {"text for a number", "--orientation %li", {std::string("90")}, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker no case produces, so a partly written line in a refused case shows up.
        std::string line = "untouched";
        EXPECT_EQ(PcCommandLine::format(c.pattern, c.values, line), c.result);
        // The conditional keeps std::string from being built from a null pointer.
        EXPECT_EQ(line, c.result == 0 ? std::string(c.line) : std::string("untouched"));
    }
}

} // namespace
} // namespace pc_command_line_test
