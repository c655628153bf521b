/*
 * Checks the value type's lenient and strict readers, base64 and UTF-8 handling, an atomic holder,
 * and the JSON reader and writer. Table-driven tests run one loop over their rows and attach the
 * row's text or name to a failure, so the bad row can be told apart. The JSON tests look at two
 * results together: the optional return and the error filled through a pointer. The input length
 * cap is state shared by the whole process, so the test that lowers it also sets it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fw_foundation.h"

namespace {

using fw::Array;
using fw::Dictionary;
using fw::ErrorPtr;
using fw::JSON;
using fw::Value;

TEST(ValueTest, LeadingIntegerAndLenientReaders)
{
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        {" 42abc", 42},
        {"-7", -7},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {"- 3", 0},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
    };
    // The free function and the string value's reader must agree on each row. " 42abc" gives 42
    // because the leading blank is skipped and reading stops at the "a"; "- 3" gives 0 because a
    // sign must touch its digits. Digits past the 64-bit range clamp to the nearer end instead of
    // wrapping.
    for (const Case& c : cases) {
        EXPECT_EQ(fw::leadingInteger(c.text), c.expected) << c.text;
        EXPECT_EQ(Value(c.text).longLongValue(), c.expected) << c.text;
    }

    // A uint64 beyond the signed range saturates and never turns negative.
    Value max(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(max.intValue(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(max.longLongValue(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(max.unsignedLongLongValue(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(max.stringValue(), "18446744073709551615");
    // The strict reader gives none where the lenient one above clamps, so a caller can tell an
    // out-of-range number from a real maximum.
    EXPECT_FALSE(max.asInt64());
    EXPECT_EQ(Value(int64_t(-1)).asUInt64(), std::nullopt);
    EXPECT_EQ(Value("12.5kg").doubleValue(), 12.5);
    EXPECT_EQ(Value(1.5).stringValue(), "1.5");
    EXPECT_EQ(Value(true).stringValue(), "1");
    // Doubles clamp as well: 3.9e12 is far above 2^31-1, and a bare C++ cast of such a value to a
    // 32-bit integer would be undefined.
    EXPECT_EQ(Value(3.9e12).intValue(), std::numeric_limits<int32_t>::max());
    // Blanks, a sign and leading zeros are passed over before the deciding character, here the 1.
    // "000" further down holds nothing but zeros and so is false.
    EXPECT_TRUE(Value(" +0012").boolValue());
    EXPECT_TRUE(Value("yes").boolValue());
    EXPECT_FALSE(Value("no").boolValue());
    EXPECT_FALSE(Value("000").boolValue());
    EXPECT_TRUE(Value(int64_t(-1)).boolValue());
    EXPECT_EQ(Value(Array{}).stringValue(), "");
}

TEST(ValueTest, TypedReadersObjectsAndEquality)
{
    struct Device {
        int id;
    };
    struct Other {};
    auto device = std::make_shared<Device>(Device{7});
    Value v = Value::object(device);
    // Shared pointers compare by address, so the very same object must come back, not an equal
    // copy. Asking for an unrelated type gives null.
    EXPECT_EQ(v.asObject<Device>(), device);
    EXPECT_EQ(v.asObject<Other>(), nullptr);
    EXPECT_FALSE(v.asString());
    EXPECT_EQ(Value("x").asBool(), std::nullopt);
    // Integers compare by number whatever their signedness, but an integer never equals a double
    // here, even when both are 5.
    EXPECT_EQ(Value(uint64_t(5)), Value(int64_t(5)));
    EXPECT_NE(Value(5), Value(5.0));
    // Objects compare by identity: both devices have id 7, yet they are two allocations and so
    // unequal.
    EXPECT_NE(v, Value::object(std::make_shared<Device>(Device{7})));
}

TEST(ValueTest, Base64Utf8AndUtf16Length)
{
    struct Case {
        const char* text;
        // No value means the text must be refused, which differs from an empty string: empty text
        // is valid and decodes to zero bytes.
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"AP8=", std::string("\0\xff", 2)},
        {"YQ=", std::nullopt},   // length
        {"Y===", std::nullopt},  // too much padding
        {"YQ==YQ==", std::nullopt},
        {"Y Q==", std::nullopt}, // blank
        {"YW=j", std::nullopt},  // padding inside
    };
    for (const Case& c : cases) {
        auto d = fw::Data::fromBase64(c.text);
        // Stops the test on a mismatch, so the dereference of c.bytes below is reached only when
        // it holds a value.
        ASSERT_EQ(d.has_value(), c.bytes.has_value()) << c.text;
        if (d) {
            EXPECT_EQ(d->bytes(), *c.bytes) << c.text;
            // Accepted texts must encode back to themselves, padding included.
            EXPECT_EQ(d->base64EncodedString(), c.text);
        }
    }
    EXPECT_EQ(fw::Data(std::string("\xC3\xA9")).utf8(), "\xC3\xA9");
    EXPECT_EQ(fw::Data(std::string("\xC3")).utf8(), std::nullopt);
    EXPECT_EQ(fw::Data(std::string("\xED\xA0\x80")).utf8(), std::nullopt); // a surrogate
    // Lengths count UTF-16 units, not bytes. C3 A9 is two bytes but one unit; F0 9F 98 80 is
    // U+1F600, above U+FFFF, and takes a surrogate pair, so two.
    EXPECT_EQ(fw::utf16Length("abc"), 3u);
    EXPECT_EQ(fw::utf16Length("\xC3\xA9"), 1u);
    EXPECT_EQ(fw::utf16Length("\xF0\x9F\x98\x80"), 2u);
}

// Long texts are checked a word of ASCII at a time: a bad or cut sequence is
// found wherever it falls, inside the first word, across a word's end, or
// after several words.
TEST(ValueTest, Utf8CheckFindsFaultsAnywhereInALongText)
{
    // Sixteen bytes, so whatever is appended starts exactly on an eight-byte boundary. In the row
    // that begins with "abcdefg", C3 falls at offset 7 and A9 at offset 8, on either side of the
    // first boundary.
    const std::string words = "IMG_100123.jpeg/"; // two words of ASCII
    struct Case {
        // A std::string keeps its length, so the row with a NUL in the middle is checked over all
        // 17 bytes and not just the first 8.
        std::string text;
        bool valid;
    } cases[] = {
        {words, true},
        {words + "\xC3\xA9", true},
        {"abcdefg\xC3\xA9" + words, true}, // a sequence across the first word's end
        {"abc\x80" + words, false},        // inside the first word
        {words + "\xC3", false},            // cut after the words
        {words + "x\xED\xA0\x80", false},   // a surrogate after the words
        {words + words + "abcdefg\xFF", false},
        {words + "\xFF" "1234567", false}, // the first byte of a word
        {std::string("abcdefgh\0ijklmnop", 17), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.valid, fw::isValidUtf8(c.text));
    }
}

TEST(ValueTest, AtomicReadsByCopy)
{
    fw::Atomic<std::shared_ptr<const std::string>> a;
    EXPECT_EQ(a.get(), nullptr);
    auto first = std::make_shared<const std::string>("one");
    a.set(first);
    // This copy shares ownership of "one", so replacing the stored pointer on the next line cannot
    // free the text under the reader.
    auto read = a.get();
    a.set(std::make_shared<const std::string>("two"));
    EXPECT_EQ(*read, "one");
    // The exchange hands back the previous pointer, which is still "two" here, and leaves null
    // stored.
    EXPECT_EQ(*a.exchange(nullptr), "two");
}

TEST(JSONTest, IntegersStayExact)
{
    // 9007199254740993 is 2^53+1, the first positive integer a double cannot hold; passing through
    // one would turn it into 9007199254740992.
    const std::string text = "[18446744073709551615,-9223372036854775808,9007199254740993,1.5]";
    ErrorPtr error;
    auto v = JSON::parse(text, {}, &error);
    ASSERT_TRUE(v) << error->localizedFailureReason().value_or("");
    // Refers into v, so v must stay alive and unchanged while a is used.
    const Array& a = *v->asArray();
    EXPECT_EQ(a[0].asUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(a[1].asInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(a[2].asUInt64(), 9007199254740993ull);
    EXPECT_EQ(a[2].asInt64(), 9007199254740993ll);
    EXPECT_EQ(a[3].asDouble(), 1.5);
    EXPECT_EQ(JSON::write(*v), text);
}

TEST(JSONTest, RefusedTextsAreError3840)
{
    std::string deep(600, '[');
    deep += std::string(600, ']');
    // 2052 bytes with the brackets and quotes, above the cap of 1024 set below.
    std::string overCap = "[\"" + std::string(2048, 'a') + "\"]";
    struct Case {
        std::string name;
        // Rows with a NUL give their length explicitly, since a plain literal would end at the NUL
        // and hide the garbage behind it.
        std::string text;
        bool allowFragments;
        bool ok;
    } cases[] = {
        {"fragment", "\"x\"", false, false},
        {"fragment allowed", "\"x\"", true, true},
        {"number fragment allowed", " 12 ", true, true},
        {"truncated", "{\"a\":", false, false},
        {"invalid UTF-8 key", "{\"\xC3\x28\":1}", false, false},
        {"lone surrogate", "[\"\\ud800\"]", false, false},
        {"600 nested arrays", deep, false, false},
        {"trailing garbage", "{} x", false, false},
        {"garbage after a NUL", std::string("{}\0x", 4), false, false},
        {"fragment, NUL, garbage", std::string("4\n\0\xad" "51", 6), true, false},
        {"empty", "", false, false},
        {"over the cap", overCap, false, false},
        // Integers one past each 64-bit end, and far past: no rounded double
        // that a lenient reader would saturate to a valid-looking id.
        {"integer 2^64", "[18446744073709551616]", false, false},
        {"integer 2^64+1", "[18446744073709551617]", false, false},
        {"integer below -2^63", "[-9223372036854775809]", false, false},
        {"integer fragment of 30 digits", "123456789012345678901234567890", true, false},
        {"2^64 with a fraction", "[18446744073709551617.0]", false, true},
        {"2^64 with an exponent", "[1.8446744073709551617e19]", false, true},
        {"negative zero exponent", "[-1E2]", false, true},
    };
    // Must come before the loop, as the cap applies to each parse that follows.
    JSON::setMaxInputLength(1024);
    for (const Case& c : cases) {
        ErrorPtr error;
        auto v = JSON::parse(c.text, JSON::Options{c.allowFragments}, &error);
        EXPECT_EQ(v.has_value(), c.ok) << c.name;
        if (!c.ok) {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->domain(), fw::kFoundationErrorDomain) << c.name;
            EXPECT_EQ(error->code(), 3840) << c.name;
        } else {
            // A success must leave the error null, so callers may test either result.
            EXPECT_FALSE(error) << c.name;
        }
    }
    // The cap outlives this test, so the default goes back for whatever parses next in the
    // process.
    JSON::setMaxInputLength(JSON::kDefaultMaxInputLength);
    std::string nested511(511, '[');
    nested511 += std::string(511, ']');
    EXPECT_TRUE(JSON::parse(nested511));
}

TEST(JSONTest, OrderedWriterAndRefusedValues)
{
    // The ordered object writes keys as they were added, so "zeta" stays ahead of "alpha", unlike
    // the dictionary below. An empty Value is written as null.
    JSON::Object body;
    body.add("zeta", 1).add("alpha", "two").add("mid", JSON::Object().add("y", true).add("x", Value()));
    EXPECT_EQ(JSON::write(body), R"({"zeta":1,"alpha":"two","mid":{"y":true,"x":null}})");
    // A dictionary is written in key order.
    EXPECT_EQ(JSON::write(Value(Dictionary{{"b", 1}, {"a", 2}})), R"({"a":2,"b":1})");
    EXPECT_EQ(JSON::write(Value(Dictionary{{"a", Array{1, 2}}}), JSON::Style::pretty),
              "{\n  \"a\": [\n    1,\n    2\n  ]\n}");

    // Each refused value sits inside an array or dictionary, so the writer has to notice it while
    // descending, in keys as well as values.
    struct Case {
        const char* name;
        Value value;
    } refused[] = {
        {"data", Value(Array{fw::Data(std::string("x"))})},
        {"date", Value(Array{fw::Date(1)})},
        {"url", Value(Array{*fw::URL::fromString("http://h/")})},
        {"object", Value(Array{Value::object(std::make_shared<int>(1))})},
        {"NaN", Value(Array{std::nan("")})},
        {"infinity", Value(Dictionary{{"a", HUGE_VAL}})},
        {"invalid UTF-8", Value(Array{"\xFF"})},
        {"invalid UTF-8 key", Value(Dictionary{{"\xFF", 1}})},
    };
    for (const Case& c : refused) {
        ErrorPtr error;
        EXPECT_FALSE(JSON::write(c.value, JSON::Style::compact, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), 3840) << c.name;
    }
    ErrorPtr error;
    EXPECT_FALSE(JSON::write(JSON::Object().add("n", std::nan("")), JSON::Style::compact, &error));
    EXPECT_TRUE(error);
}

TEST(JSONTest, TypedFormRoundTripsAndEscapesDollarKeys)
{
    Dictionary d;
    d["data"] = fw::Data(std::string("\0\x01\xff", 3));
    // A quarter is exact in binary, so the equality check after the round trip does not hang on
    // rounding.
    d["date"] = fw::Date(1400000000.25);
    d["url"] = *fw::URL::fromString("https://example.com/a%20b?q=1");
    d["$data"] = "user text";
    d["$$x"] = 1;
    d["id"] = std::numeric_limits<uint64_t>::max();
    d["list"] = Array{fw::Data(std::string("a")), Dictionary{{"$url", "not a url marker"}}};
    auto text = JSON::writeTyped(Value(d));
    ASSERT_TRUE(text);
    // A user key that starts with a dollar gains one more: "$data" becomes "$$data" and "$$x"
    // becomes "$$$x". Reading takes one off again; without this, user text under "$data" could be
    // taken for a data marker.
    EXPECT_NE(text->find("\"$$data\":\"user text\""), std::string::npos) << *text;
    EXPECT_NE(text->find("\"$$$x\":1"), std::string::npos) << *text;
    auto back = JSON::parseTyped(*text);
    ASSERT_TRUE(back);
    // Covers the nested list too, where "$url" is a user key and must not come back as a URL.
    EXPECT_EQ(*back, Value(d));

    // A marker with a payload of the wrong kind stays a plain dictionary.
    auto odd = JSON::parseTyped(R"({"a":{"$data":"!!"},"b":{"$date":"x"}})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->find("a")->find("$data")->asString(), "!!");
    // A wrapped object has no typed form either, so the write is refused.
    EXPECT_FALSE(JSON::writeTyped(Value(Array{Value::object(std::make_shared<int>(1))})));
}

} // namespace
