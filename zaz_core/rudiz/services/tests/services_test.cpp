#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "family_services.h"
#include "rudiz_ias_client.h"
#include "rudiz_nus_client.h"
#include "rudiz_vsds_client.h"
#include "test_support.h"

namespace {

using familysvc::FamilyServices;
using familysvc::InfraServices;
using familysvc::Reply;
using familysvc::Request;

const uint64_t kTimeout = 30000000;

Reply body(const std::string& text, int status = 200)
{
    Reply r;
    r.status = status;
    r.body = text;
    return r;
}

class ServicesTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        server_ = new FamilyServices();
        infra_ = new InfraServices(*server_);
        caFile_ = tmp_->file("ca.pem");
        ASSERT_TRUE(server_->authority().writeCaFile(caFile_));
        ASSERT_TRUE(server_->Start());
    }
    static void TearDownTestSuite()
    {
        delete infra_;
        delete server_;
        delete tmp_;
    }
    void SetUp() override
    {
        VPLHttp2_SetCaFile(caFile_.c_str());
        VPLHttp2_SetAllowCredentialsOverHttp(false);
        VPLSoap_SetServiceDomain(InfraServices::kDefaultDomain);
        VPLSoap_SetHttpDebug(false);
        infra_->ClearReplies();
        snprintf(host_, sizeof(host_), "127.0.0.1");
        ASSERT_EQ(VPLIas_CreateProxy(host_, (uint16_t)server_->port(), &ias_), 0);
        ASSERT_EQ(VPLNus_CreateProxy(host_, (uint16_t)server_->port(), &nus_), 0);
        ASSERT_EQ(VPLVsDirectory_CreateProxy(host_, (uint16_t)server_->port(), &vsds_), 0);
        before_ = server_->requestCount();
    }
    void TearDown() override
    {
        VPLIas_DestroyProxy(ias_);
        VPLNus_DestroyProxy(nus_);
        VPLVsDirectory_DestroyProxy(vsds_);
    }

    Request lastRequest() const { return server_->requests().back(); }
    size_t sent() const { return server_->requestCount() - before_; }

    static rudiz::ias::LoginRequestType loginRequest()
    {
        rudiz::ias::LoginRequestType req;
        req.mutable_header()->set_version("2.0");
        req.mutable_header()->set_messageid("m1");
        req.set_username("alice");
        req.set_namespace_("acer");
        req.set_password("hunter2");
        return req;
    }

    static FamilyServices* server_;
    static InfraServices* infra_;
    static zaz::test::TempDir* tmp_;
    static std::string caFile_;
    char host_[64];
    VPLSoapProxy* ias_ = nullptr;
    VPLSoapProxy* nus_ = nullptr;
    VPLSoapProxy* vsds_ = nullptr;
    size_t before_ = 0;
};

FamilyServices* ServicesTest::server_ = nullptr;
InfraServices* ServicesTest::infra_ = nullptr;
zaz::test::TempDir* ServicesTest::tmp_ = nullptr;
std::string ServicesTest::caFile_;

TEST_F(ServicesTest, SignInQueryDirectoryAndCheckForUpdates)
{
    rudiz::ias::LoginResponseType login;
    ASSERT_EQ(VPLIas_Login(ias_, kTimeout, loginRequest(), login), 0);
    EXPECT_EQ(login.sessionhandle(), 1001u);
    EXPECT_EQ(login.sessionsecret(), "session-secret");
    EXPECT_EQ(login.userid(), 42u);
    Request r = lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/ias/services/IdentityAuthenticationSOAP");
    EXPECT_EQ(r.header("SOAPAction"), "\"urn:ias.wsapi.orvo.com/Login\"");
    EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope", 0), 0u);
    EXPECT_NE(r.body.find("<Login xmlns=\"urn:ias.wsapi.orvo.com\">"), std::string::npos);
    EXPECT_NE(r.body.find("<Username>alice</Username>"), std::string::npos);
    EXPECT_NE(r.body.find("</Login></S:Body></S:Envelope>"), std::string::npos);

    rudiz::vsDirectory::ListUserStorageInput storageIn;
    storageIn.set_userid(42);
    infra_->SetReply("ListUserStorage",
                     body(InfraServices::VsdsOutput("ListUserStorage", 0,
                                                    "<storageAssignments><storageClusterId>3</storageClusterId>"
                                                    "<usageLimit>100</usageLimit></storageAssignments>")));
    rudiz::vsDirectory::ListUserStorageOutput storage;
    ASSERT_EQ(VPLVsDirectory_ListUserStorage(vsds_, kTimeout, storageIn, storage), 0);
    ASSERT_EQ(storage.storageassignments_size(), 1);
    EXPECT_EQ(storage.storageassignments(0).storageclusterid(), 3u);
    r = lastRequest();
    EXPECT_EQ(r.path, "/vsds/services/VirtualStorageDirectoryServicesSOAP");
    EXPECT_EQ(r.header("SOAPAction"), "\"urn:vsds.wsapi.orvo.com/ListUserStorage\"");
    EXPECT_NE(r.body.find("<ListUserStorageInput xmlns=\"urn:vsds.wsapi.orvo.com\">"), std::string::npos);

    rudiz::nus::GetSystemUpdateRequestType updateIn;
    rudiz::nus::GetSystemUpdateResponseType update;
    ASSERT_EQ(VPLNus_GetSystemUpdate(nus_, kTimeout, updateIn, update), 0);
    EXPECT_EQ(update.base().errorcode(), 0);
    EXPECT_EQ(lastRequest().path, "/nus/services/NetUpdateSOAP");
    EXPECT_EQ(lastRequest().header("SOAPAction"), "\"urn:nus.wsapi.orvo.com/GetSystemUpdate\"");
}

// Every operation reaches its service with its own action and element, and
// takes the default success answer.
TEST_F(ServicesTest, EveryOperationEndToEnd)
{
    using namespace rudiz;
    struct Case {
        const char* operation;
        const char* element;
        const char* path;
        std::function<int(ServicesTest*)> call;
    } cases[] = {
#define IAS_CASE(Op)                                                                                                   \
    {                                                                                                                  \
#Op, "<" #Op " xmlns=\"urn:ias.wsapi.orvo.com\"", "/ias/services/IdentityAuthenticationSOAP", \
     [](ServicesTest* t) {                                                                    \
         ias::Op##RequestType in;                                                             \
         ias::Op##ResponseType out;                                                           \
         return VPLIas_##Op(t->ias_, kTimeout, in, out);                                      \
     }                        \
    }
#define VSDS_CASE(Op)                                                                                                  \
    {                                                                                                                  \
#Op, "<" #Op "Input xmlns=\"urn:vsds.wsapi.orvo.com\"", "/vsds/services/VirtualStorageDirectoryServicesSOAP", \
     [](ServicesTest* t) {                                                                              \
         vsDirectory::Op##Input in;                                                                     \
         vsDirectory::Op##Output out;                                                                   \
         return VPLVsDirectory_##Op(t->vsds_, kTimeout, in, out);                                       \
     }        \
    }
        IAS_CASE(ExternalLogin),
        IAS_CASE(CreateAcceptedPairingToken),
        IAS_CASE(GetSessionKey),
        IAS_CASE(Login),
        IAS_CASE(Logout),
        IAS_CASE(RegisterVirtualDevice),
        IAS_CASE(RenewVirtualDeviceCredentials),
        IAS_CASE(GetServerKey),
        IAS_CASE(CreateUserAndAccount),
        {"GetSystemUpdate", "<GetSystemUpdate xmlns=\"urn:nus.wsapi.orvo.com\"", "/nus/services/NetUpdateSOAP",
         [](ServicesTest* t) {
             nus::GetSystemUpdateRequestType in;
             nus::GetSystemUpdateResponseType out;
             return VPLNus_GetSystemUpdate(t->nus_, kTimeout, in, out);
         }},
        VSDS_CASE(AddDataSet),
        VSDS_CASE(DeleteDataSet),
        VSDS_CASE(LinkDevice),
        VSDS_CASE(UnlinkDevice),
        VSDS_CASE(SetDeviceName),
        VSDS_CASE(ListUserStorage),
        VSDS_CASE(UpdateDeviceInfo),
        VSDS_CASE(GetCloudInfo),
#undef IAS_CASE
#undef VSDS_CASE
    };
    for (const auto& c : cases) {
        size_t n = server_->requestCount();
        EXPECT_EQ(c.call(this), 0) << c.operation;
        ASSERT_EQ(server_->requestCount(), n + 1) << c.operation;
        Request r = lastRequest();
        EXPECT_EQ(r.path, c.path) << c.operation;
        std::string action = r.header("SOAPAction");
        EXPECT_EQ(action.substr(action.rfind('/') + 1), std::string(c.operation) + "\"");
        EXPECT_NE(r.body.find(c.element), std::string::npos) << c.operation;
    }
}

TEST_F(ServicesTest, IdentityErrorsLeaveTheAnswerWithTheCaller)
{
    // The answer still carries every required element: the completeness check
    // comes before the verdict.
    infra_->SetReply(
        "Login", body(InfraServices::IasResponse(
                     "Login", 908, "<SessionHandle>0</SessionHandle><SessionSecret></SessionSecret><UserId>0</UserId>",
                     "bad password")));
    rudiz::ias::LoginResponseType login;
    EXPECT_EQ(VPLIas_Login(ias_, kTimeout, loginRequest(), login), VPL_ERR_INVALID_LOGIN);
    EXPECT_EQ(login.header().errorcode(), 908);
    EXPECT_EQ(login.header().errormessage(), "bad password");
}

TEST_F(ServicesTest, ServiceVerdictsMapToEngineCodes)
{
    using namespace rudiz;
    struct Case {
        const char* what;
        const char* operation;
        std::string answer;
        std::function<int(ServicesTest*)> call;
        int expected;
    } cases[] = {
        {"logout error 2", "Logout", InfraServices::IasResponse("Logout", 2, ""),
         [](ServicesTest* t) {
             ias::LogoutRequestType in;
             ias::LogoutResponseType out;
             return VPLIas_Logout(t->ias_, kTimeout, in, out);
         },
         -30002},
        {"identity code out of range", "GetServerKey", InfraServices::IasResponse("GetServerKey", 12000, ""),
         [](ServicesTest* t) {
             ias::GetServerKeyRequestType in;
             ias::GetServerKeyResponseType out;
             return VPLIas_GetServerKey(t->ias_, kTimeout, in, out);
         },
         VPL_ERR_BAD_RESPONSE},
        {"update bad login", "GetSystemUpdate",
         InfraServices::NusResponse("GetSystemUpdate", 908, "<UploadAuditData>0</UploadAuditData>"),
         [](ServicesTest* t) {
             nus::GetSystemUpdateRequestType in;
             nus::GetSystemUpdateResponseType out;
             out.set_contentprefixurl("untouched");
             int rv = VPLNus_GetSystemUpdate(t->nus_, kTimeout, in, out);
             EXPECT_EQ(out.contentprefixurl(), "untouched");
             EXPECT_FALSE(out.has_base());
             return rv;
         },
         VPL_ERR_INVALID_LOGIN},
        {"directory 908 is an ordinary code", "LinkDevice", InfraServices::VsdsOutput("LinkDevice", 908, "", "x"),
         [](ServicesTest* t) {
             vsDirectory::LinkDeviceInput in;
             vsDirectory::LinkDeviceOutput out;
             int rv = VPLVsDirectory_LinkDevice(t->vsds_, kTimeout, in, out);
             EXPECT_FALSE(out.has_error());
             return rv;
         },
         -30908},
        {"device info answer kept", "UpdateDeviceInfo", InfraServices::VsdsOutput("UpdateDeviceInfo", 5, "", "why"),
         [](ServicesTest* t) {
             vsDirectory::UpdateDeviceInfoInput in;
             vsDirectory::UpdateDeviceInfoOutput out;
             int rv = VPLVsDirectory_UpdateDeviceInfo(t->vsds_, kTimeout, in, out);
             EXPECT_EQ(out.error().errorcode(), 5);
             EXPECT_EQ(out.error().errordetail(), "why");
             return rv;
         },
         -30005},
        // Completeness is judged before the verdict: an error answer that
        // leaves out required elements is a bad answer.
        {"bad login without the required elements", "Login", InfraServices::IasResponse("Login", 908, ""),
         [](ServicesTest* t) {
             ias::LoginResponseType out;
             return VPLIas_Login(t->ias_, kTimeout, loginRequest(), out);
         },
         VPL_ERR_BAD_RESPONSE},
        {"directory code out of range", "DeleteDataSet", InfraServices::VsdsOutput("DeleteDataSet", 10000, ""),
         [](ServicesTest* t) {
             vsDirectory::DeleteDataSetInput in;
             vsDirectory::DeleteDataSetOutput out;
             return VPLVsDirectory_DeleteDataSet(t->vsds_, kTimeout, in, out);
         },
         VPL_ERR_BAD_RESPONSE},
    };
    for (const auto& c : cases) {
        infra_->SetReply(c.operation, body(c.answer));
        EXPECT_EQ(c.call(this), c.expected) << c.what;
    }
}

// Transport and parse failures of one call, each scripted on the server.
TEST_F(ServicesTest, ScriptedFailuresTable)
{
    const std::string ok = InfraServices::IasResponse(
        "Login", 0, "<SessionHandle>1</SessionHandle><SessionSecret>c2Vj</SessionSecret><UserId>2</UserId>");
    Reply cut = body(ok);
    cut.pieceSize = 40;
    cut.cutAfter = 80;
    Reply slow = body(ok);
    slow.pieceSize = 7;
    struct Case {
        const char* what;
        Reply reply;
        int expected;
    } cases[] = {
        {"service unavailable", body("<html>busy</html>", 503), VPL_ERR_HTTP_SERVER_ERROR},
        {"server error fault", body(InfraServices::Fault("boom"), 500), VPL_ERR_HTTP_SERVER_ERROR},
        {"not found", body("no such page", 404), VPL_ERR_HTTP_STATUS},
        {"redirect", body("", 302), VPL_ERR_HTTP_STATUS},
        {"value not parsable", body(InfraServices::IasResponse("Login", 0, "<SessionHandle>x</SessionHandle>")),
         VPL_ERR_BAD_RESPONSE},
        {"required field missing", body(InfraServices::IasResponse("Login", 0, "<SessionHandle>1</SessionHandle>")),
         VPL_ERR_BAD_RESPONSE},
        {"other answer element", body(InfraServices::IasResponse("Logout", 0, "")), VPL_ERR_BAD_RESPONSE},
        {"cut-off body", cut, VPL_ERR_RESPONSE_TRUNCATED},
        {"answer the reader refuses", body(std::string("<?xml version=\"1.0\"?><S:Env\0elope>", 34)), VPL_ERR_CALLBACK},
        {"slow body", slow, 0},
    };
    for (const auto& c : cases) {
        infra_->SetReply("Login", c.reply);
        rudiz::ias::LoginResponseType login;
        EXPECT_EQ(VPLIas_Login(ias_, kTimeout, loginRequest(), login), c.expected) << c.what;
    }
}

TEST_F(ServicesTest, NoServerListening)
{
    FamilyServices gone;
    ASSERT_TRUE(gone.Start());
    uint16_t port = (uint16_t)gone.port();
    gone.Stop();
    VPLSoapProxy* proxy = nullptr;
    ASSERT_EQ(VPLIas_CreateProxy(host_, port, &proxy), 0);
    rudiz::ias::LoginResponseType login;
    EXPECT_EQ(VPLIas_Login(proxy, kTimeout, loginRequest(), login), VPL_ERR_CONNREFUSED);
    EXPECT_FALSE(login.has_header());
    VPLIas_DestroyProxy(proxy);
}

TEST_F(ServicesTest, RequestTooLargeIsNotSent)
{
    rudiz::vsDirectory::SetDeviceNameInput in;
    in.set_devicename(std::string(20000, 'n'));
    rudiz::vsDirectory::SetDeviceNameOutput out;
    EXPECT_EQ(VPLVsDirectory_SetDeviceName(vsds_, kTimeout, in, out), VPL_ERR_SOAP_OVERFLOW);
    EXPECT_EQ(sent(), 0u);
}

TEST_F(ServicesTest, ProxyRecords)
{
    VPLSoapProxy* p = reinterpret_cast<VPLSoapProxy*>(0x1);
    EXPECT_EQ(VPLIas_CreateProxy(nullptr, 443, &p), VPL_ERR_INVALID);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(VPLNus_CreateProxy("h", 443, nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLSoapProxy_Destroy(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(ias_->protocol, VPLSOAP_PROTOCOL_HTTPS);
    EXPECT_STREQ(vsds_->pathWord, "vsds");
    EXPECT_STREQ(nus_->spare1, "");

    rudiz::ias::LoginResponseType login;
    EXPECT_EQ(VPLIas_Login(nullptr, kTimeout, loginRequest(), login), VPL_ERR_INVALID);
    rudiz::vsDirectory::UpdateDeviceInfoInput in;
    rudiz::vsDirectory::UpdateDeviceInfoOutput out;
    EXPECT_EQ(VPLVsDirectory_UpdateDeviceInfo(nullptr, kTimeout, in, out), VPL_ERR_INVALID);
    EXPECT_EQ(sent(), 0u);
}

TEST_F(ServicesTest, ServerNameIsReadAtEachCall)
{
    // The proxy keeps the owner's text: a name changed in place is used by
    // the next call.
    snprintf(host_, sizeof(host_), "localhost");
    rudiz::ias::LoginResponseType login;
    EXPECT_EQ(VPLIas_Login(ias_, kTimeout, loginRequest(), login), 0);
    EXPECT_EQ(lastRequest().header("Host"), "localhost:" + std::to_string(server_->port()));
}

TEST_F(ServicesTest, CredentialsTravelOnlyOverHttps)
{
    FamilyServices::Options plain;
    plain.tls = false;
    FamilyServices httpServer(plain);
    InfraServices httpInfra(httpServer);
    ASSERT_TRUE(httpServer.Start());
    VPLSoapProxy proxy;
    VPLSoapProxy_Init(&proxy, VPLSOAP_PROTOCOL_HTTP, "127.0.0.1", (uint16_t)httpServer.port(), "ias", "", "");
    for (bool allow : {false, true}) {
        VPLHttp2_SetAllowCredentialsOverHttp(allow);
        rudiz::ias::LoginResponseType login;
        EXPECT_EQ(VPLIas_Login(&proxy, kTimeout, loginRequest(), login), allow ? 0 : VPL_ERR_INVALID);
        EXPECT_EQ(httpServer.requestCount(), allow ? 1u : 0u);
    }
    VPLHttp2_SetAllowCredentialsOverHttp(false);
}

// What the engine log writes to standard output while `run` runs.
std::string captureLog(const std::string& logPath, const std::function<void()>& run)
{
    fflush(stdout);
    int fd = open(logPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    run();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return zaz::test::ReadFile(logPath);
}

TEST_F(ServicesTest, SoapTrafficLoggedOnlyWhenAskedAndMasked)
{
    std::string logPath = tmp_->file("stdout.txt");
    auto capture = [&](bool debug) {
        VPLSoap_SetHttpDebug(debug);
        return captureLog(logPath, [&] {
            rudiz::ias::LoginResponseType login;
            EXPECT_EQ(VPLIas_Login(ias_, kTimeout, loginRequest(), login), 0);
        });
    };
    std::string quiet = capture(false);
    EXPECT_EQ(quiet.find("HTTP send body"), std::string::npos);
    EXPECT_NE(quiet.find("SOAP timing: ias urn:ias.wsapi.orvo.com/Login: "), std::string::npos);
    std::string loud = capture(true);
    VPLSoap_SetHttpDebug(false);
    EXPECT_NE(loud.find("HTTP send body"), std::string::npos);
    EXPECT_NE(loud.find("<Password>*</Password>"), std::string::npos);
    EXPECT_NE(loud.find("HTTP receive body"), std::string::npos);
    EXPECT_NE(loud.find("connection timeout: 30"), std::string::npos); // 30000000 microseconds
    for (const std::string& log : {quiet, loud}) {
        EXPECT_EQ(log.find("hunter2"), std::string::npos);
        EXPECT_EQ(log.find("c2Vzc2lvbi1zZWNyZXQ="), std::string::npos);
    }
}

TEST_F(ServicesTest, ServiceErrorTextIsLoggedCut)
{
    // A server decides what its error text holds: the log keeps a bounded head of it.
    const std::string text = std::string(256, 'a') + "TAIL-NOT-LOGGED";
    infra_->SetReply("Login", body(InfraServices::IasResponse("Login", 2,
                                                              "<SessionHandle>0</SessionHandle><SessionSecret></"
                                                              "SessionSecret><UserId>0</UserId>",
                                                              text)));
    std::string log = captureLog(tmp_->file("stdout.txt"), [&] {
        rudiz::ias::LoginResponseType login;
        EXPECT_EQ(VPLIas_Login(ias_, kTimeout, loginRequest(), login), -30002);
        EXPECT_EQ(login.header().errormessage(), text);
    });
    EXPECT_NE(log.find("error 2: " + text.substr(0, 256)), std::string::npos);
    EXPECT_EQ(log.find("TAIL-NOT-LOGGED"), std::string::npos);
}

TEST_F(ServicesTest, AServiceErrorTextQuotingTheRequestsPasswordIsLoggedMasked)
{
    // The identity service refuses the password and names it, as it was sent
    // or in Base64; neither the answer's debug log nor the operation's error
    // line shows any form of it.
    for (const std::string& quoted : {std::string("hunter2"), std::string("aHVudGVyMg=="), std::string("aHVudGVyMg")}) {
        SCOPED_TRACE(quoted);
        const std::string text = "password " + quoted + " is too weak";
        infra_->SetReply("Login", body(InfraServices::IasResponse("Login", 2,
                                                                  "<SessionHandle>0</SessionHandle><SessionSecret></"
                                                                  "SessionSecret><UserId>0</UserId>",
                                                                  text)));
        VPLSoap_SetHttpDebug(true);
        std::string log = captureLog(tmp_->file("stdout.txt"), [&] {
            rudiz::ias::LoginResponseType login;
            EXPECT_EQ(VPLIas_Login(ias_, kTimeout, loginRequest(), login), -30002);
            // The caller still gets the service's own words.
            EXPECT_EQ(login.header().errormessage(), text);
        });
        VPLSoap_SetHttpDebug(false);
        EXPECT_NE(log.find("error 2: password * is too weak"), std::string::npos) << log;
        EXPECT_NE(log.find("HTTP receive body"), std::string::npos);
        for (const char* form : {"hunter2", "aHVudGVyMg"}) {
            EXPECT_EQ(log.find(form), std::string::npos) << log;
        }
    }
}

} // namespace
