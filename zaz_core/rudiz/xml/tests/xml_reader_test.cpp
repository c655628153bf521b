/*
 * Feeds XML to the reader whole, cut in two or byte by byte, and checks the callbacks it makes,
 * the input it refuses and the complaints it logs. A Parser joins a buffer, a reader and a
 * Recorder; the reader hands the Recorder back to the static callbacks as their context pointer,
 * and they append one line per event. Expected lists start with an empty "text " because the
 * reader reports the text before each tag even when there is none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rudiz_xml.h"

namespace {

// Records every callback as one line, so two runs compare as vectors.
struct Recorder {
    std::vector<std::string> events;
    // Text pieces joined, to compare documents where only flush points differ.
    std::string joinedText;

    // names and values run in parallel, and names ends with a null pointer. A tag a with x=1 and
    // y=2 is recorded as "open a x=1 y=2".
    static void onOpen(const char* name, const char** names, const char** values, void* ctx)
    {
        auto* self = static_cast<Recorder*>(ctx);
        std::string e = std::string("open ") + name;
        for (int i = 0; names[i]; ++i)
            e += std::string(" ") + names[i] + "=" + values[i];
        self->events.push_back(e);
    }
    static void onClose(const char* name, void* ctx)
    {
        static_cast<Recorder*>(ctx)->events.push_back(std::string("close ") + name);
    }
    // One run of text can arrive in several calls, so joinedText adds the pieces up while events
    // keeps each call apart.
    static void onText(const char* text, void* ctx)
    {
        auto* self = static_cast<Recorder*>(ctx);
        self->events.push_back(std::string("text ") + text);
        self->joinedText += text;
    }
};

// The reader holds the addresses of rec and of the buffer's bytes, so a Parser is built in place
// and must not be copied while its reader is in use.
struct Parser {
    std::vector<char> buffer;
    VPLXmlReader reader;
    Recorder rec;
    explicit Parser(size_t size = 512) : buffer(size)
    {
        VPLXmlReader_Init(&reader, buffer.data(), buffer.size(), Recorder::onOpen, Recorder::onClose, Recorder::onText,
                          &rec);
    }
    // Parse returns how many bytes it took; a count below the piece's size means that the reader
    // refused it.
    bool feed(const std::string& piece)
    {
        return VPLXmlReader_Parse(piece.data(), piece.size(), &reader) == piece.size();
    }
};

// The check does not abort, so after a refusal the events recorded up to then are still returned.
std::vector<std::string> parseWhole(const std::string& doc, size_t bufferSize = 512)
{
    Parser p(bufferSize);
    EXPECT_TRUE(p.feed(doc));
    return p.rec.events;
}

// How the input is cut must not show in the callbacks, not even in where long text is flushed: the
// event lists are compared, not just the joined text.
TEST(XmlReader, EverySplitGivesTheSameCallbacks)
{
    // Longer than the default buffer of 512, so this text has to be flushed before its end is
    // seen.
    const std::string longText(700, 'x');
    // With the references after it in the sixth document this makes 495 + 5 + 9 + 4 = 513 bytes,
    // so the 512-byte limit falls among the references.
    std::string nearFlush(495, 'y');
    const std::vector<std::string> docs = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
        "xmlns:S=\"u\"><S:Body><Op><a>1</a></Op></S:Body></S:Envelope>",
        "<a x=\"1\" y='2'>t&amp;u &lt;b&gt; &quot;q&quot; &apos;</a>",
        "<r><br/><e k=\"&#233;&#x1F600;\">&#65;&#x42;&bogus;&#x110000;</e></r>",
        "<r>\n  <v>  spaced  </v>\n</r >",
        "<r>" + longText + "&amp;" + longText + "</r>",
        "<r>" + nearFlush + "&amp;&#x1F600;&lt;" + nearFlush + "</r>",
        "<r>" + std::string(490, 'z') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + std::string(30, 'z') + "</r>",
    };
    for (const auto& doc : docs) {
        const auto expected = parseWhole(doc);
        // Cuts run from 1 to size - 1, so neither piece is empty. A fresh Parser for each cut
        // keeps state from leaking into the next.
        for (size_t cut = 1; cut < doc.size(); ++cut) {
            Parser p;
            ASSERT_TRUE(p.feed(doc.substr(0, cut)));
            ASSERT_TRUE(p.feed(doc.substr(cut)));
            ASSERT_EQ(p.rec.events, expected) << "split at " << cut << " of " << doc.substr(0, 40);
        }
        // And one byte at a time.
        Parser p;
        for (char c : doc)
            ASSERT_TRUE(p.feed(std::string(1, c)));
        EXPECT_EQ(p.rec.events, expected);
    }
}

// The first piece ends inside the tag, after a complete attribute. The tag must still be reported
// once, with both attributes, when the second piece brings its end.
TEST(XmlReader, PiecesOfOneTagAndEntities)
{
    Parser p;
    ASSERT_TRUE(p.feed("<a x=\"1\""));
    ASSERT_TRUE(p.feed(" y='2'>t&amp;u</a>"));
    EXPECT_EQ(p.rec.events, (std::vector<std::string>{"text ", "open a x=1 y=2", "text t&u", "close a"}));
}

// Quotes and angle brackets made by entities are data and must not end a value or start a tag. In
// the second document the recorded attribute name is "2' z", with the space inside it.
TEST(XmlReader, DecodedQuotesAndLessThanAreNotMarkup)
{
    EXPECT_EQ(parseWhole("<a x=\"&quot;&apos;\">&lt;b&gt;</a>"),
              (std::vector<std::string>{"text ", "open a x=\"'", "text <b>", "close a"}));
    // y=&apos;2&apos; is not quoted: y is dropped, and what follows reads as
    // the next attribute's name up to its "=".
    EXPECT_EQ(parseWhole("<a y=&apos;2&apos; z=\"1\">t</a>"),
              (std::vector<std::string>{"text ", "open a 2' z=1", "text t", "close a"}));
}

// A bad or unknown reference becomes a single "?" and parsing goes on. Refused are zero, control
// characters other than tab, line feed and carriage return, surrogates, 0xFFFE and values above
// 0x10FFFF; 0xD7FF and 0xE000 are the valid neighbours of the surrogate range. Hex digits may be
// in either case, but entity names may not.
TEST(XmlReader, CharacterReferences)
{
    struct Case {
        const char* in;
        const char* text;
    } cases[] = {
        {"&#233;", "\xC3\xA9"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#x1f600;", "\xF0\x9F\x98\x80"},
        {"&#65;&#x7A;", "Az"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", "?"},
        {"&#1234567;", "?"},
        {"&#;", "?"},
        {"&#x;", "?"},
        {"&#xZZ;", "?"},
        {"&#12a;", "?"},
        {"&#0;", "?"},
        {"&#1;", "?"},
        {"&#x1F;", "?"},
        {"&#xD800;", "?"},
        {"&#xDFFF;", "?"},
        {"&#xFFFE;", "?"},
        {"&#9;&#10;&#13;", "\t\n\r"},
        {"&#xD7FF;&#xE000;", "\xED\x9F\xBF\xEE\x80\x80"},
        {"&bogus;", "?"},
        {"&AMP;", "?"},
        {"a&lt;&gt;&amp;&quot;&apos;b", "a<>&\"'b"},
    };
    for (const auto& c : cases) {
        auto events = parseWhole(std::string("<t>") + c.in + "</t>");
        // The four events are the empty text, the open tag, the decoded text and the close tag.
        // The assert also guards the index 2 below.
        ASSERT_EQ(events.size(), 4u) << c.in;
        EXPECT_EQ(events[2], std::string("text ") + c.text) << c.in;
    }
}

// A self-closing tag gives an open and a close, a tag without a name gives no tag event, and words
// after the name in a closing tag are ignored. In "</a junk>t" the final t is not reported, since
// no tag follows it to end the text.
TEST(XmlReader, TagForms)
{
    struct Case {
        std::string doc;
        std::vector<std::string> events;
    } cases[] = {
        {"<br/>", {"text ", "open br", "close br"}},
        {"<br />", {"text ", "open br", "close br"}},
        {"<a k=\"v\"/>", {"text ", "open a k=v", "close a"}},
        {"<>x<a>", {"text ", "text x", "open a"}},
        {"</a junk>t", {"text ", "close a"}},
        {"<p:a>x</p:a>", {"text ", "open p:a", "text x", "close p:a"}},
        {"<a k=v j=\"2\">", {"text ", "open a j=2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseWhole(c.doc), c.events) << c.doc;
}

TEST(XmlReader, LongTextArrivesInPiecesNotSplitInsideCharacters)
{
    std::string text;
    // The unit is 2 + 2 + 3 + 4 = 11 bytes, so the loop stops at 182 units, 2002 bytes. Character
    // lengths are mixed so that flush points would often fall inside one.
    while (text.size() < 2000)
        text += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    Parser p;
    ASSERT_TRUE(p.feed("<r>" + text + "</r>"));
    int pieces = 0;
    for (const auto& e : p.rec.events) {
        // rfind with position 0 tests for a prefix. Tag events and empty texts are skipped, so
        // only real pieces count.
        if (e.rfind("text ", 0) != 0 || e == "text ")
            continue;
        ++pieces;
        std::string piece = e.substr(5);
        // Every piece is whole UTF-8 sequences.
        for (size_t i = 0; i < piece.size();) {
            unsigned char lead = static_cast<unsigned char>(piece[i]);
            // The lead byte gives the sequence length. A continuation byte, 0x80 to 0xBF, gives 0,
            // which means that the piece began in the middle of a character.
            size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            ASSERT_NE(len, 0u) << "piece starts inside a character";
            ASSERT_LE(i + len, piece.size()) << "piece ends inside a character";
            i += len;
        }
    }
    // 2002 bytes cannot pass through a 512-byte buffer in fewer than four pieces.
    EXPECT_GE(pieces, 4);
    EXPECT_EQ(p.rec.joinedText, text);
}

// A tag or an entity has to fit the buffer whole, unlike text, which can be flushed in parts. The
// 600-byte name, attribute value and entity each exceed 512, and the failure is lasting.
TEST(XmlReader, TagLongerThanBufferIsRefusedAndStaysRefused)
{
    Parser p;
    ASSERT_TRUE(p.feed("<r>"));
    std::string tag = "<" + std::string(600, 'n') + ">";
    EXPECT_FALSE(p.feed(tag));
    EXPECT_TRUE(VPLXmlReader_HasFailed(&p.reader));
    // Bytes are missing now: later pieces are refused too.
    EXPECT_FALSE(p.feed("</r>"));

    Parser q;
    EXPECT_FALSE(q.feed("<a v=\"" + std::string(600, 'v') + "\">"));
    Parser e;
    EXPECT_FALSE(e.feed("<a>&" + std::string(600, 'e') + ";</a>"));
}

// The strings are built with explicit lengths, 5 and 10, because a plain literal would stop at the
// NUL. One document has it in a tag name and the other in text.
TEST(XmlReader, NulByteIsRefused)
{
    // Names and texts go out as C strings: a NUL would cut them short.
    for (const std::string& doc : {std::string("<a\0b>", 5), std::string("<a>x\0y</a>", 10)}) {
        Parser p;
        EXPECT_FALSE(p.feed(doc));
        EXPECT_TRUE(VPLXmlReader_HasFailed(&p.reader));
        EXPECT_FALSE(p.feed("<b/>"));
    }
}

// Of a0 to a12 the first ten are kept in order and a10 to a12 vanish. The tag, its child and its
// close are still reported, and the input counts as taken.
TEST(XmlReader, AttributesBeyondTenAreDroppedAndParsingGoesOn)
{
    std::string tag = "<m";
    for (int i = 0; i < 13; ++i)
        tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    tag += "><c>x</c></m>";
    Parser p;
    ASSERT_TRUE(p.feed(tag));
    std::string open = "open m";
    for (int i = 0; i < 10; ++i)
        open += " a" + std::to_string(i) + "=" + std::to_string(i);
    EXPECT_EQ(p.rec.events,
              (std::vector<std::string>{"text ", open, "text ", "open c", "text x", "close c", "text ", "close m"}));
}

TEST(XmlReader, ComplaintsAreLoggedWithTheirTexts)
{
    std::string manyAttrs = "<m";
    // Eleven attributes, one more than the reader keeps.
    for (int i = 0; i < 11; ++i)
        manyAttrs += " a" + std::to_string(i) + "='1'";
    manyAttrs += "/>";
    // Text that runs into the buffer's end inside a long, invalid UTF-8 sequence.
    const std::string midCharacter = "<t>" + std::string(480, 'x') + "\xE2" + std::string(30, '\x82') + "</t>";
    // In midCharacter the pieces before the closing tag add up to 3 + 480 + 1 + 30 = 514 bytes,
    // over the buffer's 512. 0xE2 announces a three-byte character but 30 continuation bytes
    // follow it.
    struct Case {
        std::string doc;
        size_t bufferSize;
        std::vector<std::string> lines;
    } cases[] = {
        {"<t>&bogus;</t>", 512, {"Unrecognized XML escape sequence: &bogus;"}},
        {"<t>&#x110000;</t>",
         512,
         {"utf32CodePointFromNCR returning VPL_ERR_INVALID;", "utf32CodePointFromNCR error: -9007",
          "Bad NCR escape sequence: &#x110000; (error -9007)"}},
        {"<>", 512, {"Error: tag with no name (<>)"}},
        {"<a k=v>", 512, {"Error: unquoted attribute value in tag a"}},
        {manyAttrs, 512, {"Too many attributes (>=10) on tag m"}},
        {"<" + std::string(600, 'n') + ">",
         512,
         {"Overflow error: it seems a tag or escape sequence was longer than reader->bufferSize(512)."}},
        {"", 15, {"Dangerously small buffer (15)"}},
        {midCharacter, 512, {"Needed to flush data in the middle of a UTF8 character; input may not be valid UTF8"}},
    };
    for (const auto& c : cases) {
        // Capture starts before the Parser is built, because the small-buffer complaint comes
        // while the reader is being set up, with an empty document.
        testing::internal::CaptureStdout();
        {
            Parser p(c.bufferSize);
            // The result is ignored: the overlong tag is refused, and only the log matters here.
            p.feed(c.doc);
        }
        // Reading the log also ends the capture, so failure messages from the checks below reach
        // the real output.
        const std::string log = testing::internal::GetCapturedStdout();
        // Lines are searched for as substrings, so whatever the logger puts around them does not
        // matter.
        for (const auto& line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// The declaration gets no special treatment: its name is "?xml", its attributes may use either
// quote, and the "?" before ">" closes it as a "/" would.
TEST(XmlReader, DeclarationReadsAsElementThatEndsItself)
{
    EXPECT_EQ(parseWhole("<?xml version=\"1.0\" encoding='UTF-8'?><S:Envelope><b/></S:Envelope>"),
              (std::vector<std::string>{"text ", "open ?xml version=1.0 encoding=UTF-8", "close ?xml", "text ",
                                        "open S:Envelope", "text ", "open b", "close b", "text ", "close S:Envelope"}));
}

} // namespace
