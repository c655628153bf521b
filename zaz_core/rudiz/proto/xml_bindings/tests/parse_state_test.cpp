#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rudiz_vs_directory_service_types.xml.h"
#include "xml_binding_test_util.h"

namespace {

using namespace rudiz::vsDirectory;
using xmltest::AnyParseState;
using xmltest::feed;
using xmltest::soap;

std::string addReply(const std::string& inner)
{
    return soap("<AddDataSetOutput><error><errorCode>0</errorCode></error>" + inner + "</AddDataSetOutput>");
}

TEST(ProtoXmlParseState, OuterElementAtAnyDepthAndOnlyTheFirst)
{
    AddDataSetOutput out;
    ParseStateAddDataSetOutput st("AddDataSetOutput", &out);
    std::string text = "<a><b><c><AddDataSetOutput><error><errorCode>0</errorCode></error><datasetId>42</datasetId>"
                       "</AddDataSetOutput></c></b></a>"
                       "<AddDataSetOutput><datasetId>9</datasetId></AddDataSetOutput>";
    EXPECT_EQ(feed(st, text), "");
    EXPECT_EQ(out.datasetid(), 42u);
}

TEST(ProtoXmlParseState, UnknownElementsNestedThousandsDeepAreSkipped)
{
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<u>";
    deep += "<datasetId>7</datasetId>";
    for (int i = 0; i < 5000; ++i)
        deep += "</u>";
    AddDataSetOutput out;
    EXPECT_EQ(xmltest::parse<ParseStateAddDataSetOutput>("AddDataSetOutput", &out,
                                                         addReply(deep + "<datasetId>42</datasetId>")),
              "");
    EXPECT_EQ(out.datasetid(), 42u);
}

TEST(ProtoXmlParseState, ReplyMustBeWholeAndClosed)
{
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {soap("<Other/>"), "Missing element AddDataSetOutput"},
        {soap("<ns2:AddDataSetOutput><error><errorCode>0</errorCode></error><datasetId>1</datasetId>"
              "</ns2:AddDataSetOutput>"),
         "Missing element AddDataSetOutput"},
        {"<AddDataSetOutput><error><errorCode>0</errorCode></error><datasetId>1</datasetId>",
         "Response ended before element AddDataSetOutput closed"},
        {"", "Missing element AddDataSetOutput"},
        {soap("<AddDataSetOutput><error><errorCode>0</errorCode></error><datasetId>1</datasetId>"),
         "Element AddDataSetOutput ended by </S:Body>"},
        // End tags that do not close the element open last would move values
        // between fields.
        {addReply("<datasetId>59</error>"), "Element datasetId ended by </error>"},
        {soap("<AddDataSetOutput><error><errorCode>0</errorDetail><errorDetail>x</errorCode></error>"
              "<datasetId>1</datasetId></AddDataSetOutput>"),
         "Element errorCode ended by </errorDetail>"},
        {addReply("<u><datasetId>1</u></datasetId>"), "Element datasetId ended by </u>"},
        {"</S:Body>" + addReply("<datasetId>1</datasetId>"), "End tag </S:Body> without its element"},
        {addReply("<" + std::string(600, 'x') + "/>"), "Response not taken whole: refused by the XML reader"},
        // A NUL would cut the name short, so that the damaged tag passed for
        // an empty reply.
        {soap(std::string("<AddDataSetOutput\0junk/>", 24)), "Response not taken whole: refused by the XML reader"},
    };
    for (const auto& c : cases) {
        AddDataSetOutput out;
        EXPECT_EQ(xmltest::parse<ParseStateAddDataSetOutput>("AddDataSetOutput", &out, c.text), c.error)
            << c.text.substr(0, 80);
    }
}

TEST(ProtoXmlParseState, FirstErrorStands)
{
    AddDataSetOutput out;
    EXPECT_EQ(xmltest::parse<ParseStateAddDataSetOutput>(
                  "AddDataSetOutput", &out,
                  soap("<AddDataSetOutput><error><errorCode>x</errorCode><errorCode>y</errorCode></error>"
                       "<datasetId>z</datasetId></AddDataSetOutput>")),
              "Invalid int32 value: x");
    // The failing field keeps the fallback with its has-bit; nothing later is read.
    EXPECT_TRUE(out.error().has_errorcode());
    EXPECT_FALSE(out.has_datasetid());
}

TEST(ProtoXmlParseState, TypeWithoutHandlersIsReported)
{
    AddDataSetOutput out;
    AnyParseState st("AddDataSetOutput", &out);
    EXPECT_EQ(feed(st, "<AddDataSetOutput><whatever/></AddDataSetOutput>"),
              "No open handler registered for type rudiz.vsDirectory.AddDataSetOutput; did you use the correct "
              "ProtoXmlParseState subclass?");
}

TEST(ProtoXmlParseState, RegisteringTwiceChangesNothing)
{
    AddDataSetOutput out;
    AnyParseState st("AddDataSetOutput", &out, RegisterXmlHandlers);
    RegisterXmlHandlers(st.state());
    EXPECT_EQ(feed(st, addReply("<datasetId>5</datasetId>")), "");
    EXPECT_EQ(out.datasetid(), 5u);
}

TEST(ProtoXmlParseState, TextInManyPiecesIsJoined)
{
    // Split at every offset, and a name long enough to be flushed by the
    // reader in several pieces.
    const std::string name(1500, 'n');
    const std::string text = soap("<GetCloudInfoOutput><error><errorCode>0</errorCode><errorDetail>a&amp;b"
                                  "</errorDetail></error><datasets><datasetId>1</datasetId><datasetName>" +
                                  name + "</datasetName></datasets></GetCloudInfoOutput>");
    GetCloudInfoOutput whole;
    ASSERT_EQ(xmltest::parse<ParseStateGetCloudInfoOutput>("GetCloudInfoOutput", &whole, text), "");
    ASSERT_EQ(whole.datasets(0).datasetname(), name);
    EXPECT_EQ(whole.error().errordetail(), "a&b");
    for (size_t piece : {1u, 2u, 7u, 511u, 512u, 513u}) {
        GetCloudInfoOutput out;
        ASSERT_EQ(xmltest::parse<ParseStateGetCloudInfoOutput>("GetCloudInfoOutput", &out, text, piece), "");
        EXPECT_EQ(out.SerializePartialAsString(), whole.SerializePartialAsString()) << piece;
    }
}

TEST(ProtoXmlParseState, ElementTextIsCapped)
{
    AddDataSetOutput out;
    ParseStateAddDataSetOutput st("AddDataSetOutput", &out);
    std::string head = "<AddDataSetOutput><error><errorDetail>";
    ASSERT_EQ(VPLXmlReader_Parse(head.data(), head.size(), st.GetReader()), head.size());
    const std::string chunk(64 * 1024, 'a');
    for (int i = 0; i < 17; ++i)
        VPLXmlReader_Parse(chunk.data(), chunk.size(), st.GetReader());
    EXPECT_EQ(st.GetErrorDetail(), "Element text longer than 1048576 bytes");
}

TEST(ProtoXmlParseState, DamagedRepliesAreRefusedOrParsedNeverMisread)
{
    // Bytes flipped, dropped or repeated anywhere in a reply, fed in random
    // pieces: the parse fails or succeeds, never faults, and never succeeds
    // on a reply whose end tag is gone.
    const std::string good =
        soap("<GetCloudInfoOutput><error><errorCode>0</errorCode></error><devices><deviceId>1</deviceId>"
             "<deviceClass>c&amp;d</deviceClass><apps><applicationId>a</applicationId></apps></devices><datasets>"
             "<datasetId>2</datasetId><datasetName>n&#233;</datasetName><contentType>t</contentType>"
             "<lastUpdated>3</lastUpdated><datasetType>MEDIA</datasetType></datasets><storageAssignments>"
             "<storageClusterId>4</storageClusterId><usageLimit>5</usageLimit><accessTicket>dGlja2V0</accessTicket>"
             "<storageAccess><routeType>PROXY</routeType><ports><portType>PORT_HTTP</portType><port>80</port></ports>"
             "</storageAccess></storageAssignments></GetCloudInfoOutput>");
    const char kMarkup[] = "<>/&;\"'= ?#x\xC3\xA9";
    std::mt19937 rng(20261217);
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0:
                text[at] = kMarkup[rng() % (sizeof(kMarkup) - 1)];
                break;
            case 1:
                text.erase(at, 1 + rng() % 8);
                break;
            default:
                text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 40));
                break;
            }
            if (text.empty())
                text = "<";
        }
        GetCloudInfoOutput out;
        ParseStateGetCloudInfoOutput st("GetCloudInfoOutput", &out);
        std::string verdict = feed(st, text, 1 + rng() % 64);
        // Success needs the reply's own end tag.
        if (verdict.empty()) {
            EXPECT_NE(text.find("</GetCloudInfoOutput>"), std::string::npos) << text;
        }
    }
}

TEST(ProtoXmlValueParsers, Numbers)
{
    struct Case {
        const char* text;
        int64_t i32; // expected int32 value, or the error marker
        int64_t i64;
        uint64_t u32;
        uint64_t u64;
        const char* errs; // which parsers record an error: "i" int32, "l" int64, "u" uint32, "q" uint64
    } cases[] = {
        {"42", 42, 42, 42, 42, ""},
        {" \t42", 42, 42, 42, 42, ""},
        {"+7", 7, 7, 7, 7, ""},
        {"12abc", 12, 12, 12, 12, ""},
        {"0x10", 0, 0, 0, 0, ""},
        {"-1", -1, -1, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, ""},
        {"2147483647", 2147483647, 2147483647, 2147483647, 2147483647, ""},
        {"2147483648", 2147483647, 2147483648, 2147483648u, 2147483648u, ""},
        {"-2147483648", -2147483648LL, -2147483648LL, 0x80000000u, 0xFFFFFFFF80000000ull, ""},
        {"-2147483649", -2147483648LL, -2147483649LL, 0x7FFFFFFFu, 0xFFFFFFFF7FFFFFFFull, "u"},
        {"4294967295", 2147483647, 4294967295LL, 4294967295u, 4294967295u, ""},
        {"4294967296", 2147483647, 4294967296LL, 4294967295u, 4294967296u, "u"},
        {"99999999999", 2147483647, 99999999999LL, 4294967295u, 99999999999ull, "u"},
        {"-99999999999", -2147483648LL, -99999999999LL, 0x80000000u, 18446743973709551617ull, "u"},
        {"9223372036854775808", 2147483647, INT64_MAX, 4294967295u, 9223372036854775808ull, "u"},
        {"-9223372036854775808", -2147483648LL, INT64_MIN, 0, 9223372036854775808ull, "u"},
        {"-9223372036854775809", -2147483648LL, INT64_MIN, 0, 0, "uq"},
        {"18446744073709551615", 2147483647, INT64_MAX, 4294967295u, UINT64_MAX, "u"},
        {"18446744073709551616", 2147483647, INT64_MAX, 4294967295u, UINT64_MAX, "uq"},
        {"", 0, 0, 0, 0, "iluq"},
        {"  ", 0, 0, 0, 0, "iluq"},
        {"-", 0, 0, 0, 0, "iluq"},
        {"abc", 0, 0, 0, 0, "iluq"},
    };
    // Each parser's value as 64 bits; the signed ones also keep their
    // fallback on error, which is checked too.
    struct Parser {
        char mark;
        const char* kind;
        bool fallbackChecked;
        uint64_t (*run)(const std::string&, ProtoXmlParseStateImpl*);
        uint64_t (*expected)(const Case&);
    } parsers[] = {
        {'i', "int32", true,
         [](const std::string& t, ProtoXmlParseStateImpl* s) {
             return static_cast<uint64_t>(ProtoXml_ParseInt32(t, s));
         },
         [](const Case& c) { return static_cast<uint64_t>(c.i32); }},
        {'l', "int64", true,
         [](const std::string& t, ProtoXmlParseStateImpl* s) {
             return static_cast<uint64_t>(ProtoXml_ParseInt64(t, s));
         },
         [](const Case& c) { return static_cast<uint64_t>(c.i64); }},
        {'u', "int32", false,
         [](const std::string& t, ProtoXmlParseStateImpl* s) {
             return static_cast<uint64_t>(ProtoXml_ParseUInt32(t, s));
         },
         [](const Case& c) { return c.u32; }},
        {'q', "int64", false,
         [](const std::string& t, ProtoXmlParseStateImpl* s) { return ProtoXml_ParseUInt64(t, s); },
         [](const Case& c) { return c.u64; }},
    };
    for (const auto& c : cases) {
        std::string errs;
        for (const auto& p : parsers) {
            AddDataSetOutput m;
            ProtoXmlParseStateImpl s("x", &m);
            uint64_t v = p.run(c.text, &s);
            bool failed = !s.errorText.empty();
            if (failed) {
                errs += p.mark;
                EXPECT_EQ(s.errorText, std::string("Invalid ") + p.kind + " value: " + c.text);
            }
            if (!failed || p.fallbackChecked) {
                EXPECT_EQ(v, p.expected(c)) << p.mark << " " << c.text;
            }
        }
        EXPECT_EQ(errs, c.errs) << c.text;
    }
}

TEST(ProtoXmlValueParsers, Booleans)
{
    struct Case {
        const char* text;
        bool value;
        bool ok;
    } cases[] = {{"true", true, true}, {"false", false, true}, {"TRUE", false, false}, {" true", false, false},
                 {"1", false, false},  {"0", false, false},    {"", false, false}};
    for (const auto& c : cases) {
        AddDataSetOutput m;
        ProtoXmlParseStateImpl s("x", &m);
        EXPECT_EQ(ProtoXml_ParseBool(c.text, &s), c.value) << c.text;
        EXPECT_EQ(s.errorText, c.ok ? std::string() : std::string("Invalid boolean value: ") + c.text);
    }
}

TEST(ProtoXmlValueParsers, Bytes)
{
    struct Case {
        const char* text;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"YWJj", "abc", true}, {"YW Jj\n", "abc", true},   {"YWI=", "ab", true},
        {"YWI", "ab", true},   {"-_8=", "\xFB\xFF", true}, {"+/8=", "\xFB\xFF", true},
        {"", "", true},        {"====", "", true},         {"Y", "", false},
        {"YWJjZ", "", false},  {"YWJj\nZ===", "", false},
    };
    for (const auto& c : cases) {
        AddDataSetOutput m;
        ProtoXmlParseStateImpl s("x", &m);
        std::string out = "junk";
        ProtoXml_ParseBytes(out, c.text, &s);
        EXPECT_EQ(s.errorText.empty(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
    // The error names the length, never the text (it may be a ticket).
    AddDataSetOutput m;
    ProtoXmlParseStateImpl s("x", &m);
    std::string out;
    ProtoXml_ParseBytes(out, "SECRETTICKETX", &s);
    EXPECT_EQ(s.errorText.find("SECRET"), std::string::npos);
    EXPECT_NE(s.errorText.find("13"), std::string::npos);
}

TEST(ProtoXmlValueParsers, EncodeBytesBreaksLinesEvery76Characters)
{
    struct Case {
        size_t n;
        size_t length;
        bool endsWithNewline;
    } cases[] = {{0, 0, false}, {1, 4, false}, {57, 77, true}, {58, 81, false}, {114, 154, true}};
    for (const auto& c : cases) {
        std::string bytes(c.n, '\xA5');
        std::string text;
        ProtoXml_EncodeBytes(text, bytes);
        EXPECT_EQ(text.size(), c.length) << c.n;
        EXPECT_EQ(!text.empty() && text.back() == '\n', c.endsWithNewline) << c.n;
        AddDataSetOutput m;
        ProtoXmlParseStateImpl s("x", &m);
        std::string back;
        ProtoXml_ParseBytes(back, text, &s);
        EXPECT_EQ(back, bytes);
    }
}

} // namespace
