#include <gtest/gtest.h>

#include <string>

#include "rudiz_nus_service_types.xml.h"
#include "xml_binding_test_util.h"

namespace {

using namespace rudiz::nus;

const char* kHeader = "<Version>1.0</Version><DeviceId>-1</DeviceId><MessageId>m1</MessageId><TimeStamp>99</TimeStamp>"
                      "<ErrorCode>0</ErrorCode>";

std::string reply(const std::string& inner)
{
    return xmltest::soap("<GetSystemUpdateResponse>" + inner + "</GetSystemUpdateResponse>");
}

std::string parseReply(const std::string& text, GetSystemUpdateResponseType* out)
{
    return xmltest::parse<ParseStateGetSystemUpdateResponseType>("GetSystemUpdateResponse", out, text);
}

TEST(NusXml, CompleteReplyFillsFlattenedHeaderAndEntries)
{
    GetSystemUpdateResponseType out;
    // Header elements may stand anywhere among the response's own.
    ASSERT_EQ(parseReply(reply("<ContentPrefixURL>http://c/</ContentPrefixURL><Version>1.0</Version>"
                               "<TitleVersion><TitleId>0001000F</TitleId><Version>7</Version>"
                               "<FsSize>-2</FsSize><AppGUID>g</AppGUID><TitleVersion><Version>8</Version>"
                               "</TitleVersion></TitleVersion>"
                               "<DeviceId>18446744073709551615</DeviceId><MessageId>m1</MessageId>"
                               "<TimeStamp>-9223372036854775808</TimeStamp><ErrorCode>-5</ErrorCode>"
                               "<ErrorMessage>bad &amp; worse</ErrorMessage>"
                               "<TitleVersion><TitleId>2</TitleId><Version>3</Version></TitleVersion>"
                               "<UploadAuditData>1</UploadAuditData><IsQA>true</IsQA>"
                               "<InfraDownload>false</InfraDownload><PcsPrefiURL>p</PcsPrefiURL>"),
                         &out),
              "");
    EXPECT_TRUE(out.IsInitialized());
    EXPECT_EQ(out.base().version(), "1.0");
    EXPECT_EQ(out.base().deviceid(), UINT64_MAX);
    EXPECT_EQ(out.base().timestamp(), 0x8000000000000000ull);
    EXPECT_EQ(out.base().errorcode(), -5);
    EXPECT_EQ(out.base().errormessage(), "bad & worse");
    ASSERT_EQ(out.titleversion_size(), 2);
    EXPECT_EQ(out.titleversion(0).titleid(), "0001000F");
    EXPECT_EQ(out.titleversion(0).version(), 7); // not overwritten by the nested entry
    EXPECT_EQ(out.titleversion(0).fssize(), -2);
    EXPECT_EQ(out.titleversion(1).version(), 3);
    EXPECT_TRUE(out.isqa());
    EXPECT_FALSE(out.infradownload());
    EXPECT_FALSE(out.has_isautoupdatedisabled());
    EXPECT_EQ(out.pcsprefiurl(), "p");
    EXPECT_EQ(out.contentprefixurl(), "http://c/");
}

TEST(NusXml, ReplyTable)
{
    struct Case {
        std::string inner;
        std::string error;
        bool initialized;
    } cases[] = {
        {std::string(kHeader) + "<UploadAuditData>0</UploadAuditData>", "", true},
        {kHeader, "", false},
        {std::string(kHeader) + "<ErrorCode>1</ErrorCode>", "Duplicate of non-repeated field ErrorCode", false},
        {std::string(kHeader) + "<IsQA>1</IsQA>", "Invalid boolean value: 1", false},
        {std::string(kHeader) + "<UploadAuditData>x</UploadAuditData>", "Invalid int32 value: x", false},
        {std::string(kHeader) + "<UploadAuditData>0</UploadAuditData><TitleVersion><TitleId>1</TitleId>"
                                "</TitleVersion>",
         "", false},
        {"<Unknown>u</Unknown><UploadAuditData>0</UploadAuditData>", "", false},
    };
    for (const auto& c : cases) {
        GetSystemUpdateResponseType out;
        EXPECT_EQ(parseReply(reply(c.inner), &out), c.error) << c.inner;
        if (c.error.empty()) {
            EXPECT_EQ(out.IsInitialized(), c.initialized) << c.inner;
        }
    }
}

TEST(NusXml, ReplyWithoutItsWholeElementFails)
{
    const std::string body = std::string(kHeader) + "<UploadAuditData>0</UploadAuditData>";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {xmltest::soap("<ns1:GetSystemUpdateResponse>" + body + "</ns1:GetSystemUpdateResponse>"),
         "Missing element GetSystemUpdateResponse"},
        {xmltest::soap(""), "Missing element GetSystemUpdateResponse"},
        {"<S:Body><GetSystemUpdateResponse>" + body, "Response ended before element GetSystemUpdateResponse closed"},
    };
    for (const auto& c : cases) {
        GetSystemUpdateResponseType out;
        EXPECT_EQ(parseReply(c.text, &out), c.error) << c.text;
    }
}

TEST(NusXml, UnknownElementMarksHeaderPresent)
{
    GetSystemUpdateResponseType out;
    ASSERT_EQ(parseReply(reply("<PcsPrefixURL>x</PcsPrefixURL>"), &out), "");
    EXPECT_TRUE(out.has_base());
    EXPECT_FALSE(out.base().has_version());
    EXPECT_FALSE(out.has_pcsprefiurl());
}

TEST(NusXml, RequestWriter)
{
    GetSystemUpdateRequestType req;
    req.mutable_base()->set_version("2.0");
    req.mutable_base()->set_messageid("id<&>");
    req.mutable_base()->set_deviceid(0x8000000000000000ull);
    req.mutable_base()->set_userid(7);
    req.set_runtimetypemask(3);
    req.set_group("a<b&c");
    EXPECT_EQ(xmltest::operationBody(xmltest::writeRequest("GetSystemUpdate", WriteXmlGetSystemUpdateRequestType, req),
                                     "GetSystemUpdate"),
              "<Version>2.0</Version><MessageId>id&lt;&amp;&gt;</MessageId>"
              "<DeviceId>-9223372036854775808</DeviceId><UserId>7</UserId>"
              "<RunTimeTypeMask>3</RunTimeTypeMask><Group>a&lt;b&amp;c</Group>");

    GetSystemUpdateRequestType entries;
    auto* tv = entries.add_titleversion();
    tv->set_titleid("T");
    tv->set_version(-1);
    tv->set_fssize(5);
    entries.add_titleversion()->set_appmessage("m");
    entries.set_attribute(4);
    entries.set_auditdata("d");
    EXPECT_EQ(
        xmltest::operationBody(xmltest::writeRequest("GetSystemUpdate", WriteXmlGetSystemUpdateRequestType, entries),
                               "GetSystemUpdate"),
        "<TitleVersion><TitleId>T</TitleId><Version>-1</Version><FsSize>5</FsSize></TitleVersion>"
        "<TitleVersion><AppMessage>m</AppMessage></TitleVersion><Attribute>4</Attribute>"
        "<AuditData>d</AuditData>");

    GetSystemUpdateRequestType emptyHeader;
    emptyHeader.mutable_base();
    EXPECT_EQ(xmltest::operationBody(
                  xmltest::writeRequest("GetSystemUpdate", WriteXmlGetSystemUpdateRequestType, emptyHeader),
                  "GetSystemUpdate"),
              "");
    EXPECT_EQ(xmltest::operationBody(xmltest::writeRequest("GetSystemUpdate", WriteXmlGetSystemUpdateRequestType,
                                                           GetSystemUpdateRequestType()),
                                     "GetSystemUpdate"),
              "");
}

} // namespace
