/*
 * Writes small documents into caller-supplied buffers and checks escaping, the order of closing
 * tags and the size accounting when the room runs out. Start comes first, then open, append and
 * close calls in document order. Finish closes whatever is still open and returns the text, or
 * null if it did not fit, and can report the size needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rudiz_xml.h"

namespace {

// Start takes raw memory, and the buffers here are all aligned to 8 for it.
struct Buffer {
    alignas(8) char data[4096];
};

// The number after the element name counts the name and value pairs that follow. Element names and
// values are escaped, the name in its closing tag too; AppendRaw copies its text as it is.
TEST(XmlWriter, EscapesTextNamesAndAttributes)
{
    Buffer b;
    VPLXmlWriter* w = VPLXmlWriter_Start(b.data, sizeof(b.data));
    VPLXmlWriter_AppendRaw(w, "<?raw&?>");
    VPLXmlWriter_OpenElement(w, "a<b", 2, "k", "v\"&'<>", "n", "plain");
    VPLXmlWriter_AppendText(w, "x\"&'<>y\n");
    const char* doc = VPLXmlWriter_Finish(w, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc, "<?raw&?><a&lt;b k=\"v&quot;&amp;&apos;&lt;&gt;\" n=\"plain\">x&quot;&amp;&apos;&lt;&gt;y\n"
                      "</a&lt;b>");
}

// CloseTag ends only the innermost open element: first leaf, then leaf2. Finish supplies the ends
// of mid and outer.
TEST(XmlWriter, PendingTagsCloseInnermostFirst)
{
    Buffer b;
    VPLXmlWriter* w = VPLXmlWriter_Start(b.data, sizeof(b.data));
    VPLXmlWriter_OpenElement(w, "outer", 0);
    VPLXmlWriter_OpenElement(w, "mid", 0);
    VPLXmlWriter_OpenElement(w, "leaf", 0);
    VPLXmlWriter_AppendText(w, "1");
    VPLXmlWriter_CloseTag(w);
    VPLXmlWriter_OpenElement(w, "leaf2", 0);
    VPLXmlWriter_CloseTag(w);
    const char* doc = VPLXmlWriter_Finish(w, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc, "<outer><mid><leaf>1</leaf><leaf2></leaf2></mid></outer>");

    // CloseTag with nothing pending does nothing.
    Buffer c;
    w = VPLXmlWriter_Start(c.data, sizeof(c.data));
    VPLXmlWriter_CloseTag(w);
    VPLXmlWriter_AppendText(w, "t");
    EXPECT_STREQ(VPLXmlWriter_Finish(w, nullptr), "t");
}

TEST(XmlWriter, CapacityLimits)
{
    // Capacity is the buffer less 12; the terminating zero must fit too.
    struct Case {
        size_t size;
        bool fits;
    } cases[] = {{12 + 14, false}, {12 + 15, true}, {11, false}, {0, false}};
    for (const auto& c : cases) {
        // Larger than any size in the table; the writer is told only c.size.
        alignas(8) char buf[64];
        VPLXmlWriter* w = VPLXmlWriter_Start(buf, c.size);
        VPLXmlWriter_OpenElement(w, "ab", 0); // "<ab>" + pending "</ab>"
        VPLXmlWriter_AppendText(w, "&");      // "&amp;"
        size_t needed = 0;
        const char* doc = VPLXmlWriter_Finish(w, &needed);
        // 4 + 5 + 5 characters and the zero make 15, so 12 + 14 is one byte short and 12 + 15 just
        // fits. The count is right even for sizes below 12, where nothing can be stored.
        EXPECT_EQ(needed, 4u + 5u + 5u + 1u) << c.size;
        EXPECT_EQ(doc != nullptr, c.fits) << c.size;
        if (doc) {
            EXPECT_STREQ(doc, "<ab>&amp;</ab>");
        }
    }
}

// Capacity is 40 and the text alone is 100. Later opens and closes must still be counted although
// they cannot be stored.
TEST(XmlWriter, OverflowNeverCorruptsPendingTags)
{
    // Text that outgrows the buffer while tags are pending must neither
    // overwrite them nor stop the process; finish reports the needed size.
    alignas(8) char buf[12 + 40];
    VPLXmlWriter* w = VPLXmlWriter_Start(buf, sizeof(buf));
    VPLXmlWriter_OpenElement(w, "a", 0);
    VPLXmlWriter_OpenElement(w, "b", 0);
    VPLXmlWriter_AppendText(w, std::string(100, 'x').c_str());
    VPLXmlWriter_CloseTag(w);
    VPLXmlWriter_OpenElement(w, "c", 0);
    VPLXmlWriter_CloseTag(w);
    size_t needed = 0;
    EXPECT_EQ(VPLXmlWriter_Finish(w, &needed), nullptr);
    // In order: <a>, <b>, the text, </b>, <c>, </c>, </a> and the terminating zero, 122 in all.
    EXPECT_EQ(needed, 3u + 3u + 100u + 4u + 3u + 4u + 4u + 1u);
}

TEST(XmlWriter, LargeBufferUsesTheWholeCounterRange)
{
    std::vector<uint64_t> big(100000 / 8);
    VPLXmlWriter* w = VPLXmlWriter_Start(big.data(), 100000);
    // 100000 - 12 is more than a 16-bit counter can hold, so capacity stops at 65535. The 60000
    // characters below would fail if the counters were treated as signed.
    EXPECT_EQ(w->capacity, 0xFFFF);
    VPLXmlWriter_AppendText(w, std::string(60000, 'q').c_str());
    const char* doc = VPLXmlWriter_Finish(w, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(std::string(doc).size(), 60000u);
}

} // namespace
