#include <gtest/gtest.h>

#include <string>

#include "rudiz_ias_service_types.xml.h"
#include "xml_binding_test_util.h"

namespace {

using namespace rudiz::ias;

const char* kHeader = "<Version>1</Version><MessageId>m</MessageId><TimeStamp>5</TimeStamp><ErrorCode>0</ErrorCode>";

std::string loginReply(const std::string& inner)
{
    return xmltest::soap("<LoginResponse>" + inner + "</LoginResponse>");
}

TEST(IasXml, LoginReplyTable)
{
    struct Case {
        std::string inner;
        std::string error;
    } cases[] = {
        {std::string(kHeader) + "<SessionHandle>1</SessionHandle><SessionSecret>c2Vj\ncmV0</SessionSecret>"
                                "<UserId>2</UserId>",
         ""},
        {"<SessionHandle>1</SessionHandle><SessionHandle>2</SessionHandle>",
         "Duplicate of non-repeated field SessionHandle"},
        {"<ErrorCode>abc</ErrorCode>", "Invalid int32 value: abc"},
        {"<ServiceStandbyMode>1</ServiceStandbyMode>", "Invalid boolean value: 1"},
        {"<TimeStamp></TimeStamp>", "Invalid int64 value: "},
        {"<Version>1</Version><Version>2</Version>", "Duplicate of non-repeated field Version"},
        {"<SessionSecret>c2VjcmV0X</SessionSecret>",
         "Invalid bytes value: Base64 text of length 9 ends with a single character"},
        // A signed number beyond its range reads as the nearest bound.
        {"<StorageClusterId>9223372036854775808</StorageClusterId>", ""},
    };
    for (const auto& c : cases) {
        LoginResponseType out;
        EXPECT_EQ(xmltest::parse<ParseStateLoginResponseType>("LoginResponse", &out, loginReply(c.inner)), c.error)
            << c.inner;
    }
}

TEST(IasXml, ReplyWithoutItsWholeElementFails)
{
    const std::string body = std::string(kHeader) + "<SessionHandle>1</SessionHandle>";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {xmltest::soap("<ns2:LoginResponse>" + body + "</ns2:LoginResponse>"), "Missing element LoginResponse"},
        {"<S:Body><LoginResponse>" + body, "Response ended before element LoginResponse closed"},
        {xmltest::soap("<LoginResponse>" + body), "Element LoginResponse ended by </S:Body>"},
    };
    for (const auto& c : cases) {
        LoginResponseType out;
        EXPECT_EQ(xmltest::parse<ParseStateLoginResponseType>("LoginResponse", &out, c.text), c.error) << c.text;
    }
}

TEST(IasXml, LoginReplyFieldsAndHeaderInAnyOrder)
{
    LoginResponseType out;
    ASSERT_EQ(xmltest::parse<ParseStateLoginResponseType>(
                  "LoginResponse", &out,
                  loginReply("<SessionHandle>-2</SessionHandle><Unknown><UserId>9</UserId></Unknown>"
                             "<SessionSecret>c2Vj\ncmV0</SessionSecret><UserId>2</UserId>" +
                             std::string(kHeader) + "<persistentCredentials>p</persistentCredentials>")),
              "");
    EXPECT_TRUE(out.IsInitialized());
    EXPECT_EQ(out.sessionhandle(), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(out.sessionsecret(), "secret");
    EXPECT_EQ(out.userid(), 2u);
    EXPECT_EQ(out.header().timestamp(), 5u);
    EXPECT_EQ(out.persistentcredentials(), "p");
}

TEST(IasXml, UnknownElementMarksHeaderPresent)
{
    LogoutResponseType out;
    ASSERT_EQ(xmltest::parse<ParseStateLogoutResponseType>(
                  "LogoutResponse", &out, xmltest::soap("<LogoutResponse><Other>1</Other></LogoutResponse>")),
              "");
    EXPECT_TRUE(out.has_header());
    EXPECT_FALSE(out.IsInitialized());
}

TEST(IasXml, UnsignedInstanceIdKeepsItsRange)
{
    struct Case {
        const char* text;
        uint32_t value;
        std::string error;
    } cases[] = {{"3000000000", 3000000000u, ""},
                 {"4294967295", 4294967295u, ""},
                 {"4294967296", 0, "Invalid int32 value: 4294967296"}};
    for (const auto& c : cases) {
        GetSessionKeyResponseType out;
        EXPECT_EQ(xmltest::parse<ParseStateGetSessionKeyResponseType>(
                      "GetSessionKeyResponse", &out,
                      xmltest::soap(std::string("<GetSessionKeyResponse>") + kHeader + "<InstanceId>" + c.text +
                                    "</InstanceId></GetSessionKeyResponse>")),
                  c.error);
        if (c.error.empty()) {
            EXPECT_EQ(out.instanceid(), c.value);
        }
    }
}

TEST(IasXml, DeviceSessionInfoBlobFillsBothCredentials)
{
    DeviceSessionInfoBlob blob;
    xmltest::AnyParseState st("blob", &blob, RegisterXmlHandlers);
    EXPECT_EQ(xmltest::feed(st, std::string("<blob><userCreds>") + kHeader +
                                    "<SessionHandle>1</SessionHandle><SessionSecret>AA==</SessionSecret>"
                                    "<UserId>3</UserId></userCreds><deviceCreds><Version>2</Version>"
                                    "<MessageId>d</MessageId><TimeStamp>6</TimeStamp><ErrorCode>0</ErrorCode>"
                                    "<IssueDate>4</IssueDate><SerialNumber>5</SerialNumber></deviceCreds></blob>"),
              "");
    EXPECT_TRUE(blob.IsInitialized());
    EXPECT_EQ(blob.usercreds().header().version(), "1");
    EXPECT_EQ(blob.devicecreds().header().version(), "2");
    EXPECT_EQ(blob.devicecreds().serialnumber(), 5u);

    DeviceSessionInfoBlob twice;
    xmltest::AnyParseState st2("blob", &twice, RegisterXmlHandlers);
    EXPECT_EQ(xmltest::feed(st2, "<blob><userCreds/><userCreds/></blob>"), "Duplicate of non-repeated field userCreds");
}

TEST(IasXml, RepeatedStringsAndEntriesAppend)
{
    CreateUserAndAccountRequestType req;
    xmltest::AnyParseState st("CreateUserAndAccount", &req, RegisterXmlHandlers);
    EXPECT_EQ(xmltest::feed(st, "<CreateUserAndAccount><EmailAddress>a</EmailAddress><Version>1</Version>"
                                "<EmailAddress>b</EmailAddress><UserAttributes><AttributeId>i</AttributeId>"
                                "<AttributeValue>v</AttributeValue></UserAttributes></CreateUserAndAccount>"),
              "");
    ASSERT_EQ(req.emailaddress_size(), 2);
    EXPECT_EQ(req.emailaddress(1), "b");
    EXPECT_EQ(req.header().version(), "1");
    ASSERT_EQ(req.userattributes_size(), 1);
    EXPECT_EQ(req.userattributes(0).attributevalue(), "v");
}

TEST(IasXml, RequestWriters)
{
    LoginRequestType login;
    login.mutable_header()->set_version("1");
    login.mutable_header()->set_messageid("m");
    login.mutable_header()->set_deviceid(0xFFFFFFFFFFFFFFFFull);
    login.mutable_header()->set_serviceticket(std::string(57, '\x01'));
    login.set_username("u&<");
    login.set_namespace_("ns");
    login.set_moduleid(3);
    login.set_vqeulaagreed(true);
    login.set_pairingtoken("pt");
    const std::string ticket = "AQEB" + std::string();
    std::string b64;
    for (int i = 0; i < 19; ++i)
        b64 += "AQEB";
    EXPECT_EQ(xmltest::operationBody(xmltest::writeRequest("Login", WriteXmlLoginRequestType, login), "Login"),
              "<Version>1</Version><MessageId>m</MessageId><DeviceId>-1</DeviceId><ServiceTicket>" + b64 +
                  "\n</ServiceTicket><Username>u&amp;&lt;</Username><Namespace>ns</Namespace>"
                  "<PairingToken>pt</PairingToken><VQEulaAgreed>true</VQEulaAgreed><ModuleId>3</ModuleId>");

    GetSessionKeyRequestType key;
    key.set_type("t");
    for (int i = 0; i < 3; ++i) {
        auto* a = key.add_keyattributes();
        a->set_attributename("n" + std::to_string(i));
        a->set_attributevalue("v");
    }
    key.set_encryptedsessionkey("");
    EXPECT_EQ(xmltest::operationBody(xmltest::writeRequest("GetSessionKey", WriteXmlGetSessionKeyRequestType, key),
                                     "GetSessionKey"),
              "<Type>t</Type><KeyAttributes><AttributeName>n0</AttributeName><AttributeValue>v</AttributeValue>"
              "</KeyAttributes><KeyAttributes><AttributeName>n1</AttributeName><AttributeValue>v</AttributeValue>"
              "</KeyAttributes><KeyAttributes><AttributeName>n2</AttributeName><AttributeValue>v</AttributeValue>"
              "</KeyAttributes><EncryptedSessionKey></EncryptedSessionKey>");

    CreateUserAndAccountRequestType create;
    create.add_emailaddress("a");
    create.add_emailaddress("b");
    create.set_username("u");
    create.set_skipidentconfirmation(false);
    EXPECT_EQ(xmltest::operationBody(
                  xmltest::writeRequest("CreateUserAndAccount", WriteXmlCreateUserAndAccountRequestType, create),
                  "CreateUserAndAccount"),
              "<EmailAddress>a</EmailAddress><EmailAddress>b</EmailAddress><Username>u</Username>"
              "<SkipIdentConfirmation>false</SkipIdentConfirmation>");

    EXPECT_EQ(xmltest::operationBody(xmltest::writeRequest("Logout", WriteXmlLogoutRequestType, LogoutRequestType()),
                                     "Logout"),
              "");
}

TEST(IasXml, EveryRequestWriterNamesItsElementsInSchemaOrder)
{
    // Every field set, so each element name and its place is checked.
    AbstractRequestType header;
    header.set_version("1");
    header.set_messageid("m");
    header.set_deviceid(2);
    header.set_region("r");
    header.set_country("c");
    header.set_language("l");
    header.set_sessionhandle(0xFFFFFFFFFFFFFFFEull);
    header.set_serviceticket("ab");
    header.set_serviceid("s");
    const std::string headerXml =
        "<Version>1</Version><MessageId>m</MessageId><DeviceId>2</DeviceId><Region>r</Region><Country>c</Country>"
        "<Language>l</Language><SessionHandle>-2</SessionHandle><ServiceTicket>YWI=</ServiceTicket>"
        "<ServiceId>s</ServiceId>";
    struct Case {
        const char* operation;
        std::string doc;
        std::string body;
    } cases[] = {
        {"CreateAcceptedPairingToken",
         [&] {
             CreateAcceptedPairingTokenRequestType r;
             *r.mutable_header() = header;
             r.set_userid(7);
             r.set_hardwareinfo("hw");
             r.set_password("p");
             return xmltest::writeRequest("CreateAcceptedPairingToken", WriteXmlCreateAcceptedPairingTokenRequestType,
                                          r);
         }(),
         headerXml + "<UserId>7</UserId><HardwareInfo>aHc=</HardwareInfo><Password>p</Password>"},
        {"RegisterVirtualDevice",
         [&] {
             RegisterVirtualDeviceRequestType r;
             *r.mutable_header() = header;
             r.set_username("u");
             r.set_password("p");
             r.set_hardwareinfo("hw");
             r.set_devicename("d");
             r.set_namespace_("n");
             r.set_weaktoken("w");
             r.set_pairingtoken("t");
             return xmltest::writeRequest("RegisterVirtualDevice", WriteXmlRegisterVirtualDeviceRequestType, r);
         }(),
         headerXml + "<Username>u</Username><Password>p</Password><HardwareInfo>aHc=</HardwareInfo>"
                     "<DeviceName>d</DeviceName><Namespace>n</Namespace><WeakToken>w</WeakToken>"
                     "<PairingToken>t</PairingToken>"},
        {"RenewVirtualDeviceCredentials",
         [&] {
             RenewVirtualDeviceCredentialsRequestType r;
             *r.mutable_header() = header;
             r.set_serialnumber(3);
             r.set_issuedate(4);
             r.set_renewaltoken("rt");
             return xmltest::writeRequest("RenewVirtualDeviceCredentials",
                                          WriteXmlRenewVirtualDeviceCredentialsRequestType, r);
         }(),
         headerXml + "<SerialNumber>3</SerialNumber><IssueDate>4</IssueDate><RenewalToken>cnQ=</RenewalToken>"},
        {"GetServerKey",
         [&] {
             GetServerKeyRequestType r;
             *r.mutable_header() = header;
             r.set_userid(0x8000000000000000ull);
             return xmltest::writeRequest("GetServerKey", WriteXmlGetServerKeyRequestType, r);
         }(),
         headerXml + "<UserId>-9223372036854775808</UserId>"},
        {"ExternalLogin",
         [&] {
             ExternalLoginRequestType r;
             r.set_hardwareinfo("hw");
             auto* a = r.add_providercredentialattributes();
             a->set_attributename("k");
             a->set_attributevalue("v&");
             r.set_providername("p");
             r.set_namespace_("n");
             return xmltest::writeRequest("ExternalLogin", WriteXmlExternalLoginRequestType, r);
         }(),
         "<HardwareInfo>aHc=</HardwareInfo><ProviderCredentialAttributes><AttributeName>k</AttributeName>"
         "<AttributeValue>v&amp;</AttributeValue></ProviderCredentialAttributes><ProviderName>p</ProviderName>"
         "<Namespace>n</Namespace>"},
        {"Logout",
         [&] {
             LogoutRequestType r;
             *r.mutable_header() = header;
             r.set_moduleid(5);
             return xmltest::writeRequest("Logout", WriteXmlLogoutRequestType, r);
         }(),
         headerXml + "<ModuleId>5</ModuleId>"},
        {"Login",
         [&] {
             LoginRequestType r;
             r.set_username("u");
             r.set_namespace_("n");
             r.set_password("p");
             r.set_weaktoken("w");
             r.set_pairingtoken("t");
             r.set_vqeulaagreed(false);
             r.set_moduleid(6);
             return xmltest::writeRequest("Login", WriteXmlLoginRequestType, r);
         }(),
         "<Username>u</Username><Namespace>n</Namespace><Password>p</Password><WeakToken>w</WeakToken>"
         "<PairingToken>t</PairingToken><VQEulaAgreed>false</VQEulaAgreed><ModuleId>6</ModuleId>"},
        {"CreateUserAndAccount",
         [&] {
             CreateUserAndAccountRequestType r;
             r.set_primaryemailaddress("e");
             r.add_emailaddress("e1");
             r.set_primaryphone("p");
             r.add_phone("p1");
             r.add_phone("p2");
             r.set_username("u");
             r.set_namespace_("n");
             r.set_password("pw");
             r.set_registerregion("rr");
             r.set_skipidentconfirmation(true);
             r.set_ipaddress("ip");
             auto* a = r.add_userattributes();
             a->set_attributeid("i");
             a->set_attributevalue("v");
             r.set_partnerpassword("pp");
             return xmltest::writeRequest("CreateUserAndAccount", WriteXmlCreateUserAndAccountRequestType, r);
         }(),
         "<PrimaryEmailAddress>e</PrimaryEmailAddress><EmailAddress>e1</EmailAddress><PrimaryPhone>p</PrimaryPhone>"
         "<Phone>p1</Phone><Phone>p2</Phone><Username>u</Username><Namespace>n</Namespace><Password>pw</Password>"
         "<RegisterRegion>rr</RegisterRegion><SkipIdentConfirmation>true</SkipIdentConfirmation>"
         "<IPAddress>ip</IPAddress><UserAttributes><AttributeId>i</AttributeId><AttributeValue>v</AttributeValue>"
         "</UserAttributes><PartnerPassword>pp</PartnerPassword>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmltest::operationBody(c.doc, c.operation), c.body) << c.operation;
}

TEST(IasXml, WrittenRequestReadsBack)
{
    RenewVirtualDeviceCredentialsRequestType req;
    req.mutable_header()->set_version("v\"'");
    req.mutable_header()->set_messageid("m");
    req.mutable_header()->set_sessionhandle(0x8000000000000001ull);
    req.set_serialnumber(0xFFFFFFFFFFFFFFFFull);
    req.set_issuedate(12);
    req.set_renewaltoken(std::string(200, '\xFE'));
    std::string doc =
        xmltest::writeRequest("RenewVirtualDeviceCredentials", WriteXmlRenewVirtualDeviceCredentialsRequestType, req);
    RenewVirtualDeviceCredentialsRequestType back;
    xmltest::AnyParseState st("RenewVirtualDeviceCredentials", &back, RegisterXmlHandlers);
    ASSERT_EQ(xmltest::feed(st, doc), "");
    EXPECT_EQ(back.SerializePartialAsString(), req.SerializePartialAsString());
}

} // namespace
