// The service access, pairing, wake-up, unlink and shared-file calls of a
// signed-in user against the family-services stand-in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceStateCache.h"
#include "ans_connection.h"
#include "cache.h"
#include "cache_player.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "http_service.h"
#include "local_servers.h"
#include "photo_sync.h"
#include "query.h"
#include "rudiz_vsds_client.h"
#include "shared_files.h"
#include "signed_in_engine.h"
#include "vpl_connect_to.h"

namespace {

using namespace shared_files_test;
using familysvc::IdentityDirectory;
using familysvc::OpsCall;

std::mutex s_mutex;
std::vector<std::string> s_fakeCalls;
int s_fakeResult = 0;

void Record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_fakeCalls.push_back(call);
}

std::vector<std::string> FakeCalls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_fakeCalls;
}

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize((size_t)n);
    return out;
}

// A loopback port on which nothing listens.
int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

class CcdiInfraTest : public SignedInEngine {
protected:
    void SetUp() override
    {
        SignedInEngine::SetUp();
        std::lock_guard<std::mutex> lock(s_mutex);
        s_fakeCalls.clear();
        s_fakeResult = 0;
    }

    std::string Ticket(const char* service) const { return Base64(IdentityDirectory::Ticket(secret_, service)); }

    void SetSessionHandle(uint64_t handle)
    {
        ASSERT_EQ(0, Cache_LockWrite());
        cache_getMutableSession(*cache_getUserByUserId(kAlice)).set_session_handle(handle);
        Cache_Unlock();
    }
};

TEST_F(CcdiInfraTest, InfraHttpInfo)
{
    struct Case {
        const char* what;
        bool withUser;
        uint64_t userId;
        int service;
        bool secure;
        int result;
        const char* prefix;
        const char* ticket; // service name of the ticket; null: none
    };
    const Case cases[] = {
        {"central host without a user", false, 0, 1, true, 0, "https://www.orvo.com:443", nullptr},
        {"plain http without a user", false, 0, 2, false, 0, "http://www.orvo.com:80", nullptr},
        {"storage without a user", false, 0, 4, true, 0, "https://www.orvo.com:443", nullptr},
        {"operations on the user's cluster", true, kAlice, 1, true, 0, "https://www-c7.orvo.com:443", "OPS"},
        {"global stays central with a user", true, kAlice, 2, true, 0, "https://www.orvo.com:443", "OPS"},
        {"regional", true, kAlice, 3, true, 0, "https://www-c7.orvo.com:443", "OPS"},
        {"storage takes its own ticket", true, kAlice, 4, true, 0, "https://www-c7.orvo.com:443", "Virtual Storage"},
        {"credentials only with https", true, kAlice, 4, false, 0, "https://www-c7.orvo.com:443", "Virtual Storage"},
        {"regional needs a user", false, 0, 3, true, CCD_ERROR_PARAMETER, "", nullptr},
        {"user not signed in", true, 43, 1, true, CCD_ERROR_NOT_SIGNED_IN, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ccd::GetInfraHttpInfoInput in;
        if (c.withUser) {
            in.set_user_id(c.userId);
        }
        in.set_service(static_cast<ccd::InfraHttpService_t>(c.service));
        in.set_secure(c.secure);
        ccd::GetInfraHttpInfoOutput out;
        EXPECT_EQ(c.result, CCDIGetInfraHttpInfo(in, &out));
        EXPECT_EQ(out.url_prefix(), c.prefix);
        EXPECT_EQ(out.has_service_ticket(), c.ticket != nullptr);
        if (c.ticket != nullptr) {
            EXPECT_EQ(out.service_ticket(), Ticket(c.ticket));
            EXPECT_EQ(out.session_handle(), std::to_string(sessionHandle_));
        }
    }

    // A handle with the top bit set is written as a negative number.
    SetSessionHandle(0x8000000000000001ull);
    ccd::GetInfraHttpInfoInput in;
    in.set_user_id(kAlice);
    in.set_service(ccd::INFRA_HTTP_SERVICE_DEFAULT);
    ccd::GetInfraHttpInfoOutput out;
    ASSERT_EQ(0, CCDIGetInfraHttpInfo(in, &out));
    EXPECT_EQ(out.session_handle(), "-9223372036854775807");
}

TEST_F(CcdiInfraTest, LocalHttpInfoFollowsTheLocalService)
{
    ccd::GetLocalHttpInfoInput in;
    in.set_user_id(kAlice);
    in.set_service(ccd::LOCAL_HTTP_SERVICE_CCD);
    ccd::GetLocalHttpInfoOutput out;
    EXPECT_EQ(CCD_ERROR_NO_LOCAL_PORT, CCDIGetLocalHttpInfo(in, &out));
    EXPECT_EQ(out.url_prefix(), "");
    EXPECT_TRUE(out.IsInitialized());

    LocalServers* servers = LocalServers_Get();
    HttpService_Construct(&servers->httpService, htonl(INADDR_LOOPBACK), 0);
    ASSERT_EQ(0, HttpService_Start(servers->httpService));
    ccd::GetLocalHttpInfoOutput running;
    EXPECT_EQ(0, CCDIGetLocalHttpInfo(in, &running));
    EXPECT_EQ(running.url_prefix(), "http://127.0.0.1:" + std::to_string(HttpService_GetPort(servers)));
    EXPECT_EQ(running.service_ticket(), Ticket("Virtual Storage"));
    EXPECT_EQ(running.session_handle(), std::to_string(sessionHandle_));
    HttpService_Stop(&servers->httpService);
}

TEST_F(CcdiInfraTest, InfraHttpRequest)
{
    Services& s = TheServices();
    // The services live as long as the program: the error answer a former
    // run of this case scripted must not answer this run's first requests.
    s.ops.Reset();
    s.plainOps.Reset();
    familysvc::Reply notFound;
    notFound.status = 404;
    notFound.body = "gone";
    const std::string closed = std::to_string(ClosedPort());

    struct Case {
        const char* what;
        std::function<void(ccd::InfraHttpRequestInput&)> build;
        std::function<void()> before;
        int result;
        int code;
        familysvc::OpsServices* server; // where the request lands; null: nowhere
        const char* host;
        const char* ticket; // service name of the ticket sent; null: no credentials
    };
    const Case cases[] = {
        {"without a user over plain http: no credentials",
         [](auto& in) {
             in.set_service(ccd::INFRA_HTTP_SERVICE_GLOBAL);
             in.set_secure(false);
             in.set_path("json/ping?x=1");
         },
         nullptr, 0, 200, &s.plainOps, "www.orvo.com", nullptr},
        {"a user's request goes over https even when asked for http",
         [](auto& in) {
             in.set_user_id(kAlice);
             in.set_service(ccd::INFRA_HTTP_SERVICE_DEFAULT);
             in.set_secure(false);
             in.set_method(ccd::INFRA_HTTP_REQUEST_METHOD_POST);
             in.set_path("json/store");
             in.set_post_data("a=1&b=2");
         },
         nullptr, 0, 200, &s.ops, "www-c7.orvo.com", "OPS"},
        {"an HTTP error is an answer",
         [](auto& in) {
             in.set_service(ccd::INFRA_HTTP_SERVICE_GLOBAL);
             in.set_path("json/missing");
         },
         [&] { s.ops.SetReply(notFound); }, 0, 404, &s.ops, "www.orvo.com", nullptr},
        {"privileged with a user",
         [](auto& in) {
             in.set_user_id(kAlice);
             in.set_service(ccd::INFRA_HTTP_SERVICE_DEFAULT);
             in.set_privileged_operation(true);
         },
         nullptr, CCD_ERROR_NOT_ALLOWED, 0, nullptr, nullptr, nullptr},
        {"privileged without a user",
         [](auto& in) {
             in.set_service(ccd::INFRA_HTTP_SERVICE_GLOBAL);
             in.set_privileged_operation(true);
         },
         nullptr, CCD_ERROR_NOT_ALLOWED, 0, nullptr, nullptr, nullptr},
        {"storage service",
         [](auto& in) {
             in.set_user_id(kAlice);
             in.set_service(ccd::INFRA_HTTP_SERVICE_VCS);
         },
         nullptr, CCD_ERROR_PARAMETER, 0, nullptr, nullptr, nullptr},
        {"path out of /ops/", [](auto& in) { in.set_path("../vcs/x"); }, nullptr, CCD_ERROR_PARAMETER, 0, nullptr,
         nullptr, nullptr},
        {"user not signed in", [](auto& in) { in.set_user_id(43); }, nullptr, CCD_ERROR_NOT_SIGNED_IN, 0, nullptr,
         nullptr, nullptr},
        {"no ticket to send", [](auto& in) { in.set_user_id(kAlice); },
         [] {
             ASSERT_EQ(0, Cache_LockWrite());
             cache_getMutableSession(*cache_getUserByUserId(kAlice)).clear_ops_ticket();
             Cache_Unlock();
         },
         CCD_ERROR_PARAMETER, 0, nullptr, nullptr, nullptr},
        // Last: it sends the central host's plain port nowhere.
        {"refused connection",
         [](auto& in) {
             in.set_service(ccd::INFRA_HTTP_SERVICE_GLOBAL);
             in.set_secure(false);
             in.set_path("json/x");
         },
         [&] { VPLNet_SetConnectTo(("www.orvo.com:80=127.0.0.1:" + closed).c_str()); }, -1, CCD_ERROR_HTTP_REQUEST,
         nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) {
            c.before();
        }
        const size_t tls = s.ops.calls().size();
        const size_t plain = s.plainOps.calls().size();
        ccd::InfraHttpRequestInput in;
        in.set_service(ccd::INFRA_HTTP_SERVICE_DEFAULT);
        in.set_path("p");
        c.build(in);
        ccd::InfraHttpRequestOutput out;
        int rv = CCDIInfraHttpRequest(in, &out);
        if (c.result == -1) {
            EXPECT_LT(rv, 0);
        } else {
            EXPECT_EQ(c.result, rv);
        }
        EXPECT_EQ(c.code, out.response_code());
        EXPECT_EQ(s.ops.calls().size() + s.plainOps.calls().size(), tls + plain + (c.server != nullptr ? 1u : 0u));
        if (c.server == nullptr) {
            continue;
        }
        OpsCall call = c.server->calls().back();
        EXPECT_EQ(call.target, in.path());
        EXPECT_EQ(call.method, in.method() == ccd::INFRA_HTTP_REQUEST_METHOD_POST ? "POST" : "GET");
        EXPECT_EQ(call.body, in.method() == ccd::INFRA_HTTP_REQUEST_METHOD_POST ? in.post_data() : "");
        EXPECT_EQ(call.host.rfind(c.host, 0), 0u) << call.host;
        EXPECT_EQ(out.response_data(), c.code == 404 ? "gone" : "{\"path\":\"" + in.path() + "\"}");
        std::map<std::string, std::string> headers = {{"request_locale", "en_us"},
                                                      {"Content-Type", "application/x-www-form-urlencoded"}};
        if (c.ticket != nullptr) {
            headers["sessionHandle"] = std::to_string(sessionHandle_);
            headers["serviceTicket"] = Ticket(c.ticket);
        }
        EXPECT_EQ(call.headers, headers);
    }
}

TEST_F(CcdiInfraTest, PairingToken)
{
    IdentityDirectory& identity = TheServices().standIn.identity;
    const size_t before = identity.calls("CreateAcceptedPairingToken").size();
    ccd::CreateAcceptedPairingTokenInput in;
    in.set_user_id(43);
    in.set_hardware_info("hw-of-the-camera");
    ccd::CreateAcceptedPairingTokenOutput out;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDICreateAcceptedPairingToken(in, &out));
    EXPECT_TRUE(out.has_pairing_token());
    EXPECT_EQ(out.pairing_token(), "");
    EXPECT_EQ(identity.calls("CreateAcceptedPairingToken").size(), before);

    in.set_user_id(kAlice);
    ASSERT_EQ(0, CCDICreateAcceptedPairingToken(in, &out));
    EXPECT_FALSE(out.pairing_token().empty());
    ASSERT_EQ(identity.calls("CreateAcceptedPairingToken").size(), before + 1);
    EXPECT_TRUE(identity.calls("CreateAcceptedPairingToken").back().sessionOk);
    // The token signs a device in without the password.
    rudiz::ias::LoginResponseType login;
    EXPECT_EQ(0, Query_Login(&login, "alice", nullptr, out.pairing_token().c_str(), nullptr, nullptr, nullptr));
}

TEST_F(CcdiInfraTest, RemoteWakeupNeedsThisDeviceConnected)
{
    ASSERT_EQ(0, DeviceStateCache_Init());
    ccd::RemoteWakeupInput in;
    in.set_user_id(kAlice);
    in.set_device_id(0x1234);
    EXPECT_EQ(CCD_ERROR_NOT_CONNECTED, CCDIRemoteWakeup(in));
    EXPECT_FALSE(ANSConn_IsActive());

    // Connected: the request goes to the notification connection, whose
    // refusal (it was never started here) comes back as it is.
    DeviceStateCache_UpdateLocalDeviceState(2);
    EXPECT_EQ(CCD_ERROR_NOT_CONNECTED, CCDIRemoteWakeup(in));

    in.set_user_id(43);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDIRemoteWakeup(in));
    DeviceStateCache_Shutdown();
}

TEST_F(CcdiInfraTest, UnlinkDevice)
{
    IdentityDirectory& identity = TheServices().standIn.identity;
    // Another device of alice's, linked at the directory.
    const uint64_t other = 0x600000def;
    rudiz::vsDirectory::LinkDeviceInput link;
    link.mutable_session()->set_sessionhandle(sessionHandle_);
    link.mutable_session()->set_serviceticket(IdentityDirectory::Ticket(secret_, "Virtual Storage"));
    link.set_userid(kAlice);
    link.set_deviceid(other);
    link.set_deviceclass("DefaultIOS");
    rudiz::vsDirectory::LinkDeviceOutput linked;
    ASSERT_EQ(0, Query_Vsds("VPLVsDirectory_LinkDevice", VPLVsDirectory_LinkDevice, link, linked));

    ccd::UnlinkDeviceInput in;
    in.set_user_id(kAlice);
    in.set_device_id(other);
    ASSERT_EQ(0, CCDIUnlinkDevice(in));
    for (const familysvc::LinkedDevice& d : identity.devices(kAlice)) {
        EXPECT_NE(d.deviceId, other);
    }
    EXPECT_EQ(MonitorCalls(), std::vector<std::string>{"MarkDirty(42,001000)"});
    EXPECT_TRUE(FakeCalls().empty());

    // Gone already: the directory's refusal, nothing marked.
    EXPECT_NE(0, CCDIUnlinkDevice(in));
    EXPECT_EQ(MonitorCalls().size(), 1u);

    in.set_user_id(43);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDIUnlinkDevice(in));
}

TEST_F(CcdiInfraTest, UnlinkingThisDeviceSignsTheUserOut)
{
    IdentityDirectory& identity = TheServices().standIn.identity;
    // This device, named or not: it is unlinked at the directory and the
    // user is signed out, even when the directory refuses (its refusal is
    // the result).
    struct Case {
        const char* what;
        bool named;
        bool linked;
    };
    const Case cases[] = {{"unnamed, linked", false, true}, {"named, not linked", true, false}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            // Alice signs in again for the next case.
            TearDown();
            SetUp();
        }
        first = false;
        if (c.linked) {
            rudiz::vsDirectory::LinkDeviceInput link;
            link.mutable_session()->set_sessionhandle(sessionHandle_);
            link.mutable_session()->set_serviceticket(IdentityDirectory::Ticket(secret_, "Virtual Storage"));
            link.set_userid(kAlice);
            link.set_deviceid(kDeviceGuid);
            link.set_deviceclass("DefaultIOS");
            rudiz::vsDirectory::LinkDeviceOutput linked;
            ASSERT_EQ(0, Query_Vsds("VPLVsDirectory_LinkDevice", VPLVsDirectory_LinkDevice, link, linked));
        }
        ccd::UnlinkDeviceInput self;
        self.set_user_id(kAlice);
        if (c.named) {
            self.set_device_id(kDeviceGuid);
        }
        const int rv = CCDIUnlinkDevice(self);
        if (c.linked) {
            EXPECT_EQ(0, rv);
        } else {
            EXPECT_NE(0, rv);
        }
        for (const familysvc::LinkedDevice& d : identity.devices(kAlice)) {
            EXPECT_NE(d.deviceId, kDeviceGuid);
        }
        ASSERT_EQ(0, Cache_LockWrite());
        EXPECT_EQ(cache_getUserByUserId(kAlice), nullptr);
        Cache_Unlock();
        EXPECT_TRUE(FakeCalls().empty());
    }
}

TEST_F(CcdiInfraTest, SharedFileCalls)
{
    const uint64_t sbm = 9007199254770001ULL;
    std::string file = root_.file("dune.jpg");
    zaz::test::WriteFile(file, "dune");

    // Without "Shared by Me", nothing is stored and the output stays empty.
    ccd::SharedFilesStoreFileInput store;
    store.set_user_id(kAlice);
    store.set_file_path(file);
    store.set_preview_path(root_.file("none.jpg"));
    ccd::SharedFilesStoreFileOutput stored;
    EXPECT_EQ(CCD_ERROR_DATASET_MISSING, CCDISharedFilesStoreFile(store, &stored));
    EXPECT_FALSE(stored.has_comp_id());

    CacheDataset(sbm, SHARED_FILES_SBM_NAME, SHARED_FILES_SBM_TYPE);
    ASSERT_EQ(0, CCDISharedFilesStoreFile(store, &stored));
    EXPECT_EQ(stored.name(), "dune.jpg");
    EXPECT_EQ(stored.comp_id(), TheServices().shared.files(sbm).at("dune.jpg").compId);

    // Without field 5 no mail is asked for; the user defaults to the
    // signed-in one.
    ccd::SharedFilesShareFileInput share;
    share.set_comp_id(stored.comp_id());
    share.set_name("dune.jpg");
    share.add_recipients("bob@example.com");
    share.add_recipients("ann@example.com");
    ASSERT_EQ(0, CCDISharedFilesShareFile(share));
    familysvc::SharedFile f = TheServices().shared.files(sbm).at("dune.jpg");
    EXPECT_FALSE(f.mailed);
    EXPECT_EQ(f.recipients, (std::vector<std::string>{"bob@example.com", "ann@example.com"}));

    ccd::SharedFilesUnshareFileInput unshare;
    unshare.set_user_id(kAlice);
    unshare.set_comp_id(stored.comp_id());
    unshare.set_name("dune.jpg");
    unshare.add_recipients("ann@example.com");
    ASSERT_EQ(0, CCDISharedFilesUnshareFile(unshare));
    EXPECT_EQ(TheServices().shared.files(sbm).at("dune.jpg").recipients, std::vector<std::string>{"bob@example.com"});

    ccd::SharedFilesDeleteSharedFileInput del;
    del.set_user_id(43);
    del.set_comp_id(1);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDISharedFilesDeleteSharedFile(del));

    // The listing comes from photo sync, with the request's texts as given.
    ccd::SharedFilesQueryInput query;
    query.set_user_id(kAlice);
    query.set_sync_feature(static_cast<ccd::SyncFeature_t>(81));
    query.set_search("name = 'x'");
    query.set_sort("name");
    ccd::SharedFilesQueryOutput listed;
    ASSERT_EQ(0, CCDISharedFilesQuery(query, &listed));
    ASSERT_EQ(listed.objects_size(), 1);
    EXPECT_EQ(listed.objects(0).name(), "row");
    s_fakeResult = -14141;
    EXPECT_EQ(-14141, CCDISharedFilesQuery(query, &listed));
    EXPECT_EQ(listed.objects_size(), 2); // rows appended before a failure stay
    // Another user's listing is refused before photo sync is asked: the
    // download engine serves only the signed-in user.
    ccd::SharedFilesQueryInput otherUser = query;
    otherUser.set_user_id(43);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDISharedFilesQuery(otherUser, &listed));
    EXPECT_EQ(FakeCalls(), (std::vector<std::string>{"SyncDown_QuerySharedFilesItems(81,name = 'x',name)",
                                                     "SyncDown_QuerySharedFilesItems(81,name = 'x',name)"}));
}

} // namespace

// ---- recording fake of photo sync's shared-files query ----------------------

int SyncDown_QuerySharedFilesItems(ccd::SyncFeature_t feature, const std::string& selection, const std::string& sort,
                                   google::protobuf::RepeatedPtrField<ccd::SharedFilesQueryObject>* objects)
{
    Record("SyncDown_QuerySharedFilesItems(" + std::to_string((int)feature) + "," + selection + "," + sort + ")");
    ccd::SharedFilesQueryObject* o = objects->Add();
    o->set_comp_id(1);
    o->set_name("row");
    return s_fakeResult;
}
