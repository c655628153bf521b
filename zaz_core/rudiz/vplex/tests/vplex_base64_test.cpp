#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vplex_base64.h"

namespace {

std::string encode(const std::string& in, bool newlines = false, bool urlSafe = false)
{
    size_t size = 0;
    VPL_EncodeBase64(in.data(), in.size(), nullptr, &size, newlines, urlSafe);
    std::vector<char> buf(size);
    size_t given = size;
    VPL_EncodeBase64(in.data(), in.size(), buf.data(), &given, newlines, urlSafe);
    EXPECT_EQ(given, size);
    return std::string(buf.data());
}

std::string decode(const std::string& in, size_t capacity = 1024, size_t* decodedLen = nullptr)
{
    std::vector<char> buf(capacity + 1, '#');
    size_t size = capacity;
    VPL_DecodeBase64(in.data(), in.size(), buf.data(), &size);
    if (decodedLen) {
        *decodedLen = size;
    }
    return std::string(buf.data(), std::min(size, capacity));
}

TEST(Base64Test, EncodesTheStandardVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    for (auto [plain, coded] : vectors) {
        EXPECT_EQ(encode(plain), coded) << plain;
        EXPECT_EQ(decode(coded), plain) << coded;
    }
    EXPECT_EQ(encode("\xFB\xFF"), "+/8=");
    EXPECT_EQ(encode("\xFB\xFF", false, true), "-_8=");
    EXPECT_EQ(decode("-_8="), "\xFB\xFF");
}

TEST(Base64Test, NeededSizeFormula)
{
    struct Case {
        size_t srcLen;
        bool newlines;
        size_t needed;
    };
    const Case cases[] = {
        {0, false, 1}, {1, false, 5},  {3, false, 5},  {4, false, 9},  {57, false, 77},  {0, true, 1},
        {3, true, 5},  {56, true, 78}, {57, true, 78}, {58, true, 82}, {114, true, 155},
    };
    for (const Case& c : cases) {
        std::string src(c.srcLen, 'q');
        size_t size = 0;
        VPL_EncodeBase64(src.data(), src.size(), nullptr, &size, c.newlines, false);
        EXPECT_EQ(size, c.needed) << c.srcLen << (c.newlines ? " with" : " without") << " line breaks";
        EXPECT_LE(encode(src, c.newlines).size() + 1, c.needed);
    }
}

TEST(Base64Test, LineBreakAfterEvery76Characters)
{
    std::string s57(57, '\x01');
    std::string out = encode(s57, true);
    ASSERT_EQ(out.size(), 77u);
    EXPECT_EQ(out.find('\n'), 76u);

    out = encode(s57 + "z", true);
    ASSERT_EQ(out.size(), 81u);
    EXPECT_EQ(out[76], '\n');
    EXPECT_EQ(out.substr(77), encode("z"));
    EXPECT_EQ(decode(out, 100), s57 + "z");
}

TEST(Base64Test, LinesBreakAfterEvery19GroupsAtEveryLength)
{
    std::string src;
    for (size_t n = 0; n <= 200; n++) {
        std::string plain = encode(src);
        std::string expected;
        for (size_t at = 0; at < plain.size(); at += 76) {
            expected += plain.substr(at, 76);
            if (at + 76 <= plain.size()) {
                expected += "\n";
            }
        }
        ASSERT_EQ(encode(src, true), expected) << n;
        src.push_back((char)(n * 37 + 11));
    }
}

TEST(Base64Test, DecoderGivesTheSameBytesWhateverInterruptsTheGroups)
{
    std::string src;
    for (int i = 0; i < 61; i++) {
        src.push_back((char)(i * 53 + 1));
    }
    const std::string text = encode(src);
    for (size_t at = 0; at <= text.size(); at++) {
        for (const char* foreign : {" ", "\r\n", "=", "*"}) {
            std::string t = text;
            t.insert(at, foreign);
            ASSERT_EQ(decode(t), src) << at << " " << foreign;
        }
    }
    // Room for only part of the bytes: that part is written, the full
    // length reported, nothing past the room touched.
    for (size_t room = 0; room <= src.size(); room++) {
        std::vector<char> buf(room + 4, '#');
        size_t size = room;
        VPL_DecodeBase64(text.data(), text.size(), buf.data(), &size);
        ASSERT_EQ(size, src.size());
        ASSERT_EQ(std::string(buf.data(), room), src.substr(0, room));
        ASSERT_EQ(std::string(buf.data() + room, 4), "####") << room;
    }
}

TEST(Base64Test, ShortBufferReceivesNothing)
{
    char buf[8];
    memset(buf, '#', sizeof(buf));
    size_t size = 4; // "abc" needs 5
    VPL_EncodeBase64("abc", 3, buf, &size, false, false);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buf, 8), "########");
}

TEST(Base64Test, DecoderSkipsForeignBytesAndReportsFullLength)
{
    EXPECT_EQ(decode("YW Jj\n"), "abc");
    EXPECT_EQ(decode("YWI="), "ab");
    EXPECT_EQ(decode("YWI"), "ab");
    EXPECT_EQ(decode("\x80Y\xffWJj"), "abc");
    size_t len = 99;
    EXPECT_EQ(decode("Y", 16, &len), "");
    EXPECT_EQ(len, 0u);

    // Only what fits is written; the size tells the full length.
    size_t full = 0;
    std::vector<char> buf(3, '#');
    full = 2;
    VPL_DecodeBase64("Zm9vYmFy", 8, buf.data(), &full);
    EXPECT_EQ(full, 6u);
    EXPECT_EQ(std::string(buf.data(), 3), "fo#");
}

TEST(Base64Test, RoundTripsEveryByteValue)
{
    std::string all;
    for (int i = 0; i < 256; i++) {
        all.push_back((char)i);
    }
    for (bool newlines : {false, true}) {
        for (bool urlSafe : {false, true}) {
            for (size_t n : {0ul, 1ul, 2ul, 55ul, 57ul, 58ul, 256ul}) {
                std::string part = all.substr(0, n);
                EXPECT_EQ(decode(encode(part, newlines, urlSafe), 512), part) << n;
            }
        }
    }
}

} // namespace

namespace {

TEST(Base64Test, DanglingCharacterIsReportedWithoutTheText)
{
    // Decoded texts include service tickets, so the warning names only the
    // length of a malformed text.
    const std::string ticket = "c2VjcmV0dGlja2V0X";
    testing::internal::CaptureStdout();
    size_t len = 0;
    decode(ticket, 64, &len);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(len, 12u);
    EXPECT_NE(printed.find("Invalid base64 encoding (srcLen=17)"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(ticket), std::string::npos) << printed;
}

} // namespace
