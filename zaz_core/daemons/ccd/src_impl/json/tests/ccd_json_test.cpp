#include <gtest/gtest.h>

#include <string>

#include "ccd_json.h"

namespace {

const int64_t kUntouched = 4242;

// Each row parses a body and reads one member as a number and as a string.
TEST(CcdJson, MemberReadersTable)
{
    struct Case {
        const char* body;
        const char* name;
        int intRc;
        int64_t intValue; // kUntouched when the reader must not write
        int stringRc;
        std::string stringValue; // what the string reader leaves in its output
    };
    const Case cases[] = {
        // 2^53 + 1 does not fit a double; it must come out exactly.
        {R"({"datasetId":9007199254740993})", "datasetId", 0, 9007199254740993ll, -2, "untouched"},
        // 2^64 - 1: all bits set.
        {R"({"id":18446744073709551615})", "id", 0, -1, -2, "untouched"},
        {R"({"id":9223372036854775808})", "id", 0, INT64_MIN, -2, "untouched"},
        {R"({"id":-5})", "id", 0, -5, -2, "untouched"},
        // Past 2^64 - 1 saturates; a leading minus then wraps to 1.
        {R"({"id":123456789012345678901234})", "id", 0, -1, -2, "untouched"},
        {R"({"id":-18446744073709551615})", "id", 0, 1, -2, "untouched"},
        // Fraction and exponent ignored: the digits before them count.
        {R"({"id":12.9})", "id", 0, 12, -2, "untouched"},
        {R"({"id":-12.9})", "id", 0, -12, -2, "untouched"},
        {R"({"id":3e2})", "id", 0, 3, -2, "untouched"},
        {R"({"id":18446744073709551615.5})", "id", 0, -1, -2, "untouched"},
        // Names without regard to case; the first of duplicates.
        {R"({"DatasetId":7})", "datasetId", 0, 7, -2, "untouched"},
        {R"({"a":1,"A":2})", "a", 0, 1, -2, "untouched"},
        // Another type leaves the output as it was.
        {R"({"id":"123"})", "id", -2, kUntouched, 0, "123"},
        {R"({"id":null})", "id", -2, kUntouched, -2, "untouched"},
        {R"({"id":true})", "id", -2, kUntouched, -2, "untouched"},
        {R"({"id":{"id":1}})", "id", -2, kUntouched, -2, "untouched"},
        {R"({"id":[1]})", "id", -2, kUntouched, -2, "untouched"},
        {R"({"s":"a\u0000b\"c"})", "s", -2, kUntouched, 0, std::string("a\0b\"c", 5)},
        // Absent members, and roots that are not objects.
        {R"({"ids":1})", "id", -1, kUntouched, -1, "untouched"},
        {R"({})", "id", -1, kUntouched, -1, "untouched"},
        {R"([{"id":1}])", "id", -1, kUntouched, -1, "untouched"},
        {R"("id")", "id", -1, kUntouched, -1, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        JSON_Node root;
        ASSERT_EQ(JSON_Parse(c.body, root), 0);
        int64_t i = kUntouched;
        EXPECT_EQ(JSON_getInt64(&root, c.name, i), c.intRc);
        EXPECT_EQ(i, c.intValue);
        std::string s = "untouched";
        EXPECT_EQ(JSON_getString(&root, c.name, s), c.stringRc);
        EXPECT_EQ(s, c.stringValue);
    }
}

TEST(CcdJson, NullNodeAndTypeMismatchAreLogged)
{
    int64_t i = kUntouched;
    testing::internal::CaptureStdout();
    EXPECT_EQ(JSON_getInt64(nullptr, "id", i), -1);
    JSON_Node root;
    ASSERT_EQ(JSON_Parse(R"({"id":"x"})", root), 0);
    EXPECT_EQ(JSON_getInt64(&root, "id", i), -2);
    std::string s;
    EXPECT_EQ(JSON_getString(&root, "name", s), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(i, kUntouched);
    EXPECT_NE(log.find("Node is null"), std::string::npos) << log;
    EXPECT_NE(log.find("\"id\" has wrong type value: expected 3, got 4"), std::string::npos) << log;
    // The lookup and the typed reader both report a missing member.
    size_t first = log.find("Can't find \"name\"");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("Can't find \"name\"", first + 1), std::string::npos) << log;
}

TEST(CcdJson, TreeKeepsDocumentOrderTypesAndValues)
{
    JSON_Node root;
    ASSERT_EQ(JSON_Parse(R"( {"z":[false,true,null,1.5,"s",[],{}],"a":{"k":-0}} )", root), 0);
    ASSERT_EQ(root.type, JSON_OBJECT);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, "z");
    EXPECT_EQ(root.children[1].name, "a");
    const JSON_Node& list = root.children[0];
    ASSERT_EQ(list.type, JSON_ARRAY);
    const int types[] = {JSON_FALSE, JSON_TRUE, JSON_NULL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT};
    ASSERT_EQ(list.children.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(list.children[i].type, types[i]) << i;
        EXPECT_EQ(list.children[i].name, "") << i;
    }
    EXPECT_EQ(list.children[3].valueDouble, 1.5);
    EXPECT_EQ(list.children[3].valueInt64, 1);
    const JSON_Node* member = nullptr;
    ASSERT_EQ(JSON_getJSONObject(&root, "A", member), 0);
    EXPECT_EQ(member, &root.children[1]);
}

// A byte that is not UTF-8 inside a string is read as U+FFFD; the rest of
// the text is read as usual.
TEST(CcdJson, ABadByteInAStringIsReplacedNotRefused)
{
    JSON_Node root;
    ASSERT_EQ(JSON_Parse("{\"name\":\"caf\xE9\",\"id\":18446744073709551615}", root), 0);
    std::string name;
    ASSERT_EQ(JSON_getString(&root, "name", name), 0);
    EXPECT_EQ(name, "caf\xEF\xBF\xBD");
    int64_t id = 0;
    ASSERT_EQ(JSON_getInt64(&root, "id", id), 0);
    EXPECT_EQ((uint64_t)id, 18446744073709551615ULL);
}

TEST(CcdJson, MalformedAndTooDeepTextsAreRefused)
{
    const std::string refused[] = {
        "",
        "{",
        R"({"a":1} x)",
        R"({"a":1,})",
        R"({'a':1})",
        "[1e999]",
        std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']'),
        std::string(100000, '['),
        std::string("{\"a\":1}\0{}", 10),
        std::string("{\"a\":\"x\0y\"}", 11),
    };
    for (const std::string& text : refused) {
        JSON_Node root;
        root.type = JSON_OBJECT;
        EXPECT_EQ(JSON_Parse(text, root), -1) << text.substr(0, 40);
        EXPECT_EQ(root.type, JSON_NULL);
        EXPECT_TRUE(root.children.empty());
    }
    JSON_Node deepest;
    EXPECT_EQ(JSON_Parse(std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']'), deepest), 0);
}

} // namespace
