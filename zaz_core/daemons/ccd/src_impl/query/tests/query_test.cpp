#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "esc_core.h"
#include "esc_testgen.h"
#include "family_services.h"
#include "http_service.h"
#include "identity_directory.h"
#include "identity_stand_in.h"
#include "local_servers.h"
#include "log.h"
#include "query.h"
#include "rudiz_soap_call.h"
#include "rudiz_vsds_client.h"
#include "test_support.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_plat.h"
#include "vplhttp2.h"

namespace {

using familysvc::FamilyServices;
using familysvc::IdentityDirectory;
using familysvc::IdentityStandIn;
using familysvc::InfraServices;
using familysvc::ServiceCall;

const char* const kDomain = InfraServices::kDefaultDomain;
const uint32_t kDeviceNumber = 0xabc;
const uint64_t kDeviceGuid = (6ull << 32) | kDeviceNumber;

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize((size_t)n);
    return out;
}

// The attribute names of a session-key request, in the order sent.
std::vector<std::string> AttributeNames(const std::string& body)
{
    std::vector<std::string> out;
    std::regex name("<AttributeName>([^<]*)</AttributeName>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), name); it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

// The engine's queries against the stand-in's identity and directory
// services: HTTPS on loopback, the service hosts sent there by the
// connect-to setting and checked against the stand-in's certificate, and a
// device whose credentials the security core has loaded.
class QueryTest : public ::testing::Test {
protected:
    // The security core starts once per process: one stand-in, with its
    // master key, serves every test of the process.
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        LOGInit("query_test", tmp_->path().c_str());
        int rv = VPL_Init();
        ASSERT_TRUE(rv == 0 || rv == VPL_ERR_IS_INIT) << rv;
        standIn_ = new IdentityStandIn();
        server_ = &standIn_->server;
        identity_ = &standIn_->identity;
        // A repeated run of the suite gets a stand-in of its own under the
        // first run's master key, which the security core keeps.
        bool first = identity_->UseTheProcessMasterKey();
        ASSERT_TRUE(standIn_->Start(tmp_->file("ca.pem")));

        // The device's credentials, minted as the stand-in mints them.
        if (first) {
            ASSERT_EQ(0, ESCore_SetMasterSecretKey(identity_->masterKey()));
            std::vector<uint8_t> record = identity_->configRecord();
            ASSERT_EQ(0, ESCore_Init(record.data(), (uint32_t)record.size()));
        }
        esctest::CredentialOptions options;
        options.deviceName = "VP00000abc";
        esctest::Credentials creds = esctest::MakeCredentials(identity_->masterKey(), options);
        ASSERT_GE(ESCore_LoadCredentials(creds.secret.data(), (uint32_t)creds.secret.size(), creds.clear.data(),
                                         (uint32_t)creds.clear.size(), 0),
                  0);
    }

    static void TearDownTestSuite()
    {
        ESCore_UnloadCredentials();
        delete standIn_;
        delete tmp_;
    }

    void SetUp() override
    {
        ASSERT_EQ(0, CCDConfig_Init(tmp_->path().c_str()));
        snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", kDomain);
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        std::string port = std::to_string(server_->port());
        ASSERT_EQ(0, VPLNet_SetConnectTo(
                         ("www.orvo.com:443=127.0.0.1:" + port + ",www-c7.orvo.com:443=127.0.0.1:" + port).c_str()));
        VPLSoap_SetServiceDomain(kDomain);
        ASSERT_EQ(0, Query_Init());
        before_ = identity_->calls().size();
    }

    void TearDown() override
    {
        EXPECT_EQ(0, Query_Quit());
        VPLNet_SetConnectTo(nullptr);
        VPLHttp2_SetCaFile(nullptr);
    }

    // Signs alice in and derives the session's tickets.
    ccd::UserSession SignIn()
    {
        rudiz::ias::LoginResponseType response;
        EXPECT_EQ(0, Query_Login(&response, "alice", "alice-password", nullptr, nullptr, nullptr, nullptr));
        ccd::UserSession session;
        session.set_session_handle(response.sessionhandle());
        session.set_session_secret(response.sessionsecret());
        EXPECT_EQ(0, Query_FillSessionServiceTickets(session));
        return session;
    }

    static zaz::test::TempDir* tmp_;
    static IdentityStandIn* standIn_;
    static FamilyServices* server_;
    static IdentityDirectory* identity_;
    size_t before_ = 0;
};

zaz::test::TempDir* QueryTest::tmp_;
IdentityStandIn* QueryTest::standIn_;
FamilyServices* QueryTest::server_;
IdentityDirectory* QueryTest::identity_;

TEST_F(QueryTest, EachQueryCarriesWhatTheServiceExpects)
{
    ccd::UserSession session = SignIn();
    std::string token;
    ASSERT_EQ(
        0, Query_CreateAcceptedPairingToken(session.session_handle(), session.ias_ticket(), 42, "hw", nullptr, token));
    ASSERT_FALSE(token.empty());
    std::string key;
    std::string blob;
    uint32_t instance = 0;
    const int eulaNo = 0;
    const int eulaYes = 1;
    rudiz::ias::LoginResponseType login;

    struct Case {
        const char* name;
        std::function<int()> call;
        const char* operation;
        int result;
        std::vector<std::string> sent;
        std::vector<std::string> notSent;
        std::function<void(const std::string& body)> check;
    };
    const Case cases[] = {
        {"password sign-in: default namespace, no module, no agreement flag",
         [&] { return Query_Login(&login, "alice", "alice-password", nullptr, nullptr, nullptr, nullptr); },
         "Login",
         0,
         {"<Username>alice</Username>", "<Password>alice-password</Password>", "<Namespace>orvo</Namespace>",
          "<DeviceId>" + std::to_string(kDeviceGuid) + "</DeviceId>", "<Version>2.0</Version>", "<MessageId>ccd-"},
         {"<PairingToken>", "<ModuleId>", "<VQEulaAgreed>"},
         nullptr},
        {"token sign-in: module 1A as 26, agreement false, own namespace",
         [&] { return Query_Login(&login, "alice", nullptr, token.c_str(), &eulaNo, "acme", "1A"); },
         "Login",
         0,
         {"<PairingToken>" + token + "</PairingToken>", "<ModuleId>26</ModuleId>", "<VQEulaAgreed>false</VQEulaAgreed>",
          "<Namespace>acme</Namespace>"},
         {"<Password>"},
         nullptr},
        {"both password and token are sent, agreement true",
         [&] { return Query_Login(&login, "alice", "alice-password", token.c_str(), &eulaYes, nullptr, nullptr); },
         "Login",
         0,
         {"<Password>alice-password</Password>", "<PairingToken>" + token + "</PairingToken>",
          "<VQEulaAgreed>true</VQEulaAgreed>"},
         {},
         nullptr},
        {"a wrong password is the service's invalid login",
         [&] { return Query_Login(&login, "alice", "wrong", nullptr, nullptr, nullptr, nullptr); },
         "Login",
         VPL_ERR_INVALID_LOGIN,
         {},
         {},
         nullptr},
        {"notification key: the three common attributes in order",
         [&] { return Query_GetAnsLoginBlob(session.session_handle(), session.ias_ticket(), key, blob, instance); },
         "GetSessionKey",
         0,
         {"<Type>ANS</Type>", "<ServiceId>IAS</ServiceId>", "<AttributeValue>0</AttributeValue>"},
         {"<EncryptedSessionKey>"},
         [&](const std::string& body) {
             EXPECT_EQ((std::vector<std::string>{"DeviceType", "TitleId", "CCDProtocolVersion"}), AttributeNames(body));
             EXPECT_EQ("0123456789abcdef0123", key);
             EXPECT_EQ("login-blob", blob);
             EXPECT_EQ(11u, instance);
         }},
        {"engine-to-engine key: the server's device and user first, unsigned decimal",
         [&] {
             return Query_GetCCDLoginBlob(session.session_handle(), session.ias_ticket(), 0xFFFFFFFFFFFFFFF0ull, 77,
                                          "login-blob", key, blob, instance);
         },
         "GetSessionKey",
         0,
         {"<Type>CCD</Type>", "<AttributeValue>77</AttributeValue>",
          "<AttributeValue>18446744073709551600</AttributeValue>",
          "<EncryptedSessionKey>" + Base64("login-blob") + "</EncryptedSessionKey>"},
         {},
         [&](const std::string& body) {
             EXPECT_EQ((std::vector<std::string>{"CCDServerDeviceId", "CCDServerUserId", "DeviceType", "TitleId",
                                                 "CCDProtocolVersion"}),
                       AttributeNames(body));
             EXPECT_LT(body.find("<AttributeValue>77</AttributeValue>"),
                       body.find("<AttributeValue>18446744073709551600</AttributeValue>"));
             EXPECT_EQ("CCD-key-42", key);
         }},
        {"server key",
         [&] { return Query_GetCCDServerKey(session.session_handle(), session.ias_ticket(), 42, key); },
         "GetServerKey",
         0,
         {"<UserId>42</UserId>"},
         {},
         [&](const std::string&) { EXPECT_EQ("server-key-42", key); }},
        {"link without a name: no deviceName element, protocol 5 and the engine's build",
         [&] {
             rudiz::vsDirectory::LinkDeviceOutput out;
             return Query_LinkDevice(42, session, "", "DefaultIOS", false, true, &out);
         },
         "LinkDevice",
         0,
         {"<deviceId>" + std::to_string(kDeviceGuid) + "</deviceId>", "<deviceClass>DefaultIOS</deviceClass>",
          "<protocolVersion>5</protocolVersion>", "<buildInfo>4.2.1:", "<hasCamera>true</hasCamera>",
          "<isOrvo>false</isOrvo>", "<osVersion>Linux ", "<modelNumber>",
          "<serviceTicket>" + Base64(session.vs_ticket()) + "</serviceTicket>"},
         {"<deviceName>"},
         [&](const std::string&) {
             ASSERT_EQ(1u, identity_->devices(42).size());
             EXPECT_EQ("", identity_->devices(42)[0].deviceName);
         }},
        {"device information: application id 0 is not sent, no token means no version",
         [&] { return Query_UpdateDeviceInfo(42, session, "", "os", "5", "m:n", "b", "0"); },
         "UpdateDeviceInfo",
         0,
         {"<osVersion>os</osVersion>", "<modelNumber>m:n</modelNumber>"},
         {"<applicationId>", "<version>", "<deviceName>", "<registrationToken>"},
         nullptr},
        {"device information with an application id and a registration token",
         [&] { return Query_UpdateDeviceInfoWithId(42, kDeviceGuid, session, "den", "", "", "", "", "1a2b", "tok"); },
         "UpdateDeviceInfo",
         0,
         {"<applicationId>1a2b</applicationId>", "<registrationToken>tok</registrationToken>",
          "<version>10.0</version>", "<deviceName>den</deviceName>"},
         {"<osVersion>"},
         [&](const std::string&) { EXPECT_EQ("den", identity_->devices(42)[0].deviceName); }},
        {"cloud information in version 7.0 without application id",
         [&] {
             rudiz::vsDirectory::GetCloudInfoOutput out;
             int rv = Query_GetCloudInfo(42, session, kDeviceGuid, "", "7.0", &out);
             EXPECT_EQ(1, out.devices_size());
             return rv;
         },
         "GetCloudInfo",
         0,
         {"<version>7.0</version>"},
         {"<applicationId>"},
         nullptr},
        {"a service error comes back as -30000 minus its code",
         [&] {
             rudiz::vsDirectory::GetCloudInfoOutput out;
             return Query_GetCloudInfo(42, session, kDeviceGuid, "", "9.9", &out);
         },
         "GetCloudInfo",
         -32202,
         {"<version>9.9</version>"},
         {},
         nullptr},
        {"sign-out never names the device",
         [&] { return Query_LogoutWithSession(session, ""); },
         "Logout",
         0,
         {"<ServiceId>IAS</ServiceId>", "<SessionHandle>"},
         {"<DeviceId>", "<ModuleId>"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = identity_->calls(c.operation).size();
        EXPECT_EQ(c.result, c.call());
        std::vector<ServiceCall> calls = identity_->calls(c.operation);
        ASSERT_EQ(before + 1, calls.size());
        const ServiceCall& sent = calls.back();
        // Every request proves the session with the ticket its service expects.
        EXPECT_TRUE(sent.sessionOk);
        EXPECT_EQ("www.orvo.com", sent.host);
        for (const std::string& s : c.sent) {
            EXPECT_NE(std::string::npos, sent.body.find(s)) << s << "\n" << sent.body;
        }
        for (const std::string& s : c.notSent) {
            EXPECT_EQ(std::string::npos, sent.body.find(s)) << s << "\n" << sent.body;
        }
        if (c.check) {
            c.check(sent.body);
        }
    }
    // After sign-out the session is gone for the service.
    std::string after;
    EXPECT_EQ(VPL_ERR_INVALID_LOGIN, Query_GetCCDServerKey(session.session_handle(), session.ias_ticket(), 42, after));
    EXPECT_FALSE(identity_->calls("GetServerKey").back().sessionOk);
}

TEST_F(QueryTest, SignInArgumentsAreCheckedBeforeAnythingIsSent)
{
    rudiz::ias::LoginResponseType response;
    EXPECT_EQ(CCD_ERROR_PARAMETER, Query_Login(&response, nullptr, "p", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(CCD_ERROR_PARAMETER, Query_Login(&response, "alice", nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(before_, identity_->calls().size());
}

TEST_F(QueryTest, SessionTicketsAreTheDigestsOfTheEncodedSecret)
{
    ccd::UserSession session;
    session.set_session_secret(std::string("\x00\xff secret \x01", 11));
    ASSERT_EQ(0, Query_FillSessionServiceTickets(session));
    const std::string text = Base64(session.session_secret());
    auto digest = [&](const std::string& service) {
        std::string input = text + service;
        unsigned char d[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
        return std::string(reinterpret_cast<const char*>(d), sizeof(d));
    };
    const std::pair<const char*, std::string> expected[] = {
        {"Virtual Storage", session.vs_ticket()},
        {"Virtual Storage", session.storage_ticket()},
        {"Community Services", session.community_ticket()},
        {"IAS", session.ias_ticket()},
        {"OPS", session.ops_ticket()},
        {"ECommerce", session.ecommerce_ticket()},
        {"App", session.app_ticket()},
        {"Key-Value Store", session.gks_ticket()},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.first);
        EXPECT_EQ(digest(e.first), e.second);
    }
    EXPECT_EQ(28u, Base64(session.vs_ticket()).size());
}

TEST_F(QueryTest, UrlPrefixes)
{
    ccd::CachedUserSummary user;
    user.set_user_id(42);
    user.set_username("alice");
    user.set_cluster_id(7);
    struct Case {
        int service;
        bool secure;
        bool withUser;
        int result;
        const char* prefix;
    };
    const Case cases[] = {
        {1, true, false, 0, "https://www.orvo.com:443"},   {1, true, true, 0, "https://www-c7.orvo.com:443"},
        {2, false, true, 0, "http://www.orvo.com:80"},     {2, true, false, 0, "https://www.orvo.com:443"},
        {3, true, true, 0, "https://www-c7.orvo.com:443"}, {3, true, false, CCD_ERROR_PARAMETER, ""},
        {4, false, false, 0, "http://www.orvo.com:80"},    {4, false, true, 0, "http://www-c7.orvo.com:80"},
        {0, true, true, CCD_ERROR_PARAMETER, ""},          {5, true, false, CCD_ERROR_PARAMETER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.service) + (c.secure ? " secure" : "") + (c.withUser ? " user" : ""));
        std::ostringstream out;
        EXPECT_EQ(c.result,
                  Query_GetUrlPrefix(out, (ccd::InfraHttpService_t)c.service, c.secure, c.withUser ? &user : nullptr));
        EXPECT_EQ(c.prefix, out.str());
    }

    // The local form follows the engine's own service.
    std::ostringstream stopped;
    EXPECT_EQ(CCD_ERROR_NO_LOCAL_PORT, Query_GetUrlPrefix(stopped, ccd::LOCAL_HTTP_SERVICE_CCD));
    EXPECT_EQ("", stopped.str());
    LocalServers* servers = LocalServers_Get();
    HttpService_Construct(&servers->httpService, htonl(INADDR_LOOPBACK), 0);
    ASSERT_EQ(0, HttpService_Start(servers->httpService));
    std::ostringstream running;
    EXPECT_EQ(0, Query_GetUrlPrefix(running, ccd::LOCAL_HTTP_SERVICE_CCD));
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(HttpService_GetPort(servers)), running.str());
    HttpService_Stop(&servers->httpService);
    std::ostringstream other;
    EXPECT_EQ(CCD_ERROR_PARAMETER, Query_GetUrlPrefix(other, (ccd::LocalHttpService_t)2));
}

TEST_F(QueryTest, DirectoryCallsAreSerialAndFollowTheHostSwitch)
{
    ccd::UserSession session = SignIn();
    rudiz::vsDirectory::LinkDeviceOutput linked;
    ASSERT_EQ(0, Query_LinkDevice(42, session, "den", "DefaultIOS", false, false, &linked));

    // The first call is held at the service until the second one arrives
    // there, or a while has passed: the second may only arrive after the
    // first was answered.
    familysvc::Gate secondArrived;
    identity_->BeforeNextAnswer("GetCloudInfo", [secondArrived] { (void)secondArrived.wait(500); });
    identity_->BeforeNextAnswer("SetDeviceName", [secondArrived] { secondArrived.open(); });
    // Counted before the first call starts: it may reach the service
    // before this thread looks again.
    const size_t before = server_->requestCount();
    std::thread first([&] {
        rudiz::vsDirectory::GetCloudInfoOutput out;
        EXPECT_EQ(0, Query_GetCloudInfo(42, session, kDeviceGuid, "", "10.0", &out));
    });
    const bool arrived = server_->waitForRequests(before + 1);
    if (!arrived) {
        first.join();
    }
    ASSERT_TRUE(arrived);
    std::thread second([&] {
        rudiz::vsDirectory::SetDeviceNameOutput out;
        EXPECT_EQ(0, Query_SetDeviceName(42, session, "attic", &out));
    });
    first.join();
    second.join();
    ServiceCall cloud = identity_->calls("GetCloudInfo").back();
    ServiceCall rename = identity_->calls("SetDeviceName").back();
    EXPECT_GT(rename.arrived, cloud.answered);
    EXPECT_EQ("attic", identity_->devices(42)[0].deviceName);

    // The user's activation moves the directory to the cluster host and back;
    // a name that cannot be held whole is refused and changes nothing.
    struct Step {
        std::string host;
        int result;
        const char* reached;
    };
    const Step steps[] = {
        {"www-c7.orvo.com", 0, "www-c7.orvo.com"},
        {std::string(256, 'h'), CCD_ERROR_PARAMETER, "www-c7.orvo.com"},
        {"www.orvo.com", 0, "www.orvo.com"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.host.substr(0, 20));
        EXPECT_EQ(s.result, Query_SetVsdsHostname(s.host.c_str()));
        rudiz::vsDirectory::SetDeviceNameOutput out;
        EXPECT_EQ(0, Query_SetDeviceName(42, session, "den", &out));
        EXPECT_EQ(s.reached, identity_->calls("SetDeviceName").back().host);
    }
}

TEST_F(QueryTest, WithoutProxiesTheLocksHandBackNothing)
{
    ASSERT_EQ(0, Query_Quit());
    VPLSoapProxy* proxy = Query_LockIasProxy();
    EXPECT_EQ(nullptr, proxy);
    Query_UnlockIasProxy(proxy);
    rudiz::ias::LoginResponseType response;
    EXPECT_EQ(VPL_ERR_INVALID, Query_Login(&response, "alice", "alice-password", nullptr, nullptr, nullptr, nullptr));
    // A second start in the process works on the same locks.
    ASSERT_EQ(0, Query_Init());
    EXPECT_EQ(0, Query_Login(&response, "alice", "alice-password", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(QueryTest, TheStandInKeepsAccountsDatasetsAndScriptedErrors)
{
    rudiz::ias::CreateUserAndAccountRequestType create;
    Query_InitIasAbstractRequest(*create.mutable_header());
    create.set_username("bob");
    create.set_password("bob-password");
    create.set_namespace_("orvo");
    create.set_registerregion("eu");
    rudiz::ias::ExternalLoginRequestType external;
    Query_InitIasAbstractRequest(*external.mutable_header());
    external.set_providername("partner");
    rudiz::ias::StrAttributeType* attribute = external.add_providercredentialattributes();
    attribute->set_attributename("user");
    attribute->set_attributevalue("bob");
    rudiz::ias::ExternalLoginResponseType externalOut;
    rudiz::ias::LoginResponseType login;
    ccd::UserSession session;
    uint64_t datasetId = 0;
    auto dataset = [&](const char* operation) {
        if (std::string(operation) == "AddDataSet") {
            rudiz::vsDirectory::AddDataSetInput in;
            in.mutable_session()->set_sessionhandle(session.session_handle());
            in.mutable_session()->set_serviceticket(session.vs_ticket());
            in.set_userid(login.userid());
            in.set_datasetname("Notes");
            in.set_datasettypeid(rudiz::vsDirectory::PIM_NOTES);
            rudiz::vsDirectory::AddDataSetOutput out;
            int rv = Query_Vsds("VPLVsDirectory_AddDataSet", VPLVsDirectory_AddDataSet, in, out);
            if (rv == 0) {
                datasetId = out.datasetid();
            }
            return rv;
        }
        rudiz::vsDirectory::DeleteDataSetInput in;
        in.mutable_session()->set_sessionhandle(session.session_handle());
        in.mutable_session()->set_serviceticket(session.vs_ticket());
        in.set_userid(login.userid());
        in.set_datasetid(datasetId);
        rudiz::vsDirectory::DeleteDataSetOutput out;
        return Query_Vsds("VPLVsDirectory_DeleteDataSet", VPLVsDirectory_DeleteDataSet, in, out);
    };
    struct Step {
        const char* name;
        std::function<int()> call;
        int result;
    };
    const Step steps[] = {
        {"a new account",
         [&] {
             rudiz::ias::CreateUserAndAccountResponseType out;
             return Query_CreateUserAndAccount(create, &out);
         },
         0},
        {"the same user name again",
         [&] {
             rudiz::ias::CreateUserAndAccountResponseType out;
             return Query_CreateUserAndAccount(create, &out);
         },
         -32283},
        {"an external sign-in hands out a pairing token", [&] { return Query_ExternalLogin(external, &externalOut); },
         0},
        {"which signs the user in",
         [&] {
             int rv =
                 Query_Login(&login, "bob", nullptr, externalOut.pairingtoken().c_str(), nullptr, nullptr, nullptr);
             session.set_session_handle(login.sessionhandle());
             session.set_session_secret(login.sessionsecret());
             EXPECT_EQ(0, Query_FillSessionServiceTickets(session));
             return rv;
         },
         0},
        {"a dataset", [&] { return dataset("AddDataSet"); }, 0},
        {"the same name and type again", [&] { return dataset("AddDataSet"); }, -32285},
        {"the user's storage",
         [&] {
             rudiz::vsDirectory::ListUserStorageInput in;
             in.mutable_session()->set_sessionhandle(session.session_handle());
             in.mutable_session()->set_serviceticket(session.vs_ticket());
             in.set_userid(login.userid());
             rudiz::vsDirectory::ListUserStorageOutput out;
             int rv = Query_Vsds("VPLVsDirectory_ListUserStorage", VPLVsDirectory_ListUserStorage, in, out);
             EXPECT_EQ(1, out.storageassignments_size());
             return rv;
         },
         0},
        {"the dataset goes", [&] { return dataset("DeleteDataSet"); }, 0},
        {"and is gone", [&] { return dataset("DeleteDataSet"); }, -32289},
        {"a scripted error",
         [&] {
             identity_->FailNext("GetServerKey", 2202);
             std::string key;
             return Query_GetCCDServerKey(session.session_handle(), session.ias_ticket(), login.userid(), key);
         },
         -32202},
        // The directory client maps every service code alike, 908 included.
        {"a scripted 908 from the directory",
         [&] {
             identity_->FailNext("LinkDevice", 908);
             rudiz::vsDirectory::LinkDeviceOutput out;
             return Query_LinkDevice(login.userid(), session, "", "DefaultIOS", false, false, &out);
         },
         -30908},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.result, step.call());
        EXPECT_TRUE(identity_->calls().back().sessionOk);
    }
    EXPECT_TRUE(identity_->datasets(login.userid()).empty());
    EXPECT_NE(0u, login.userid());
}

} // namespace
