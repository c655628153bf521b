// The data-access relay and the resources that reach other devices, through
// a real engine's local service: the relay against data-access routes of the
// stand-in, peer messages against the notification server the signed-in
// engine connects to, and passed-through device requests on the in-process
// tunnel.
#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ans_credentials.h"
#include "ans_test_server.h"
#include "cache.h"
#include "family_services.h"
#include "local_service_fixture.h"
#include "session_token.h"
#include "tunnel_fake.h"
#include "virtual_device.h"

namespace http_das_peer_test {
namespace {

using http_test::Answer;
using http_test::Client;
using http_test::Request;

const std::string kDomain = familysvc::InfraServices::kDefaultDomain;

// What the data-access routes of the stand-in received, and how they answer.
struct DasRoutes {
    std::mutex mutex;
    std::vector<familysvc::Request> received;
    familysvc::Reply reply;

    std::vector<familysvc::Request> Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
};

using http_test::LogCapture;
using http_test::Stream;

std::string Sha1Hex(const std::string& text)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char*)text.data(), text.size(), digest);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA_DIGEST_LENGTH; i++) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

// The host a request was sent to, without its port.
std::string HostOf(const familysvc::Request& r)
{
    std::string host = r.header("host");
    return host.substr(0, host.find(':'));
}

int ErrCode(const Answer& a)
{
    nlohmann::json body = nlohmann::json::parse(a.body, nullptr, false);
    return body.is_object() && body.contains("errCode") ? body["errCode"].get<int>() : 0;
}

class DasPeerTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        tunnel_fake::Reset();
        BeginStandIn();
        if (HasFatalFailure()) {
            return;
        }
        ans_ = std::make_unique<zaz::test::AnsTestServer>();
        ASSERT_EQ(0, ans_->Start());
        ansCredentials_ = std::make_unique<familysvc::AnsCredentials>(standIn_->identity, *ans_);
        das_ = std::make_shared<DasRoutes>();
        std::weak_ptr<DasRoutes> weak = das_;
        for (const char* method : {"GET", "PUT", "POST", "DELETE"}) {
            standIn_->server.HandlePrefix(method, "/das/cloud/", [weak](const familysvc::Request& r) {
                std::shared_ptr<DasRoutes> routes = weak.lock();
                if (routes == nullptr) {
                    familysvc::Reply gone;
                    gone.status = 503;
                    return gone;
                }
                std::lock_guard<std::mutex> lock(routes->mutex);
                routes->received.push_back(r);
                return routes->reply;
            });
        }
        fw::security::Keychain_Configure({dir_.path() + "/keychain", "SEED1", "com.example.photos"});
        // The notification server of alice's cluster is this one.
        ASSERT_TRUE(standIn_->WriteEngineConfig(appData() + "/conf", caFile(),
                                                ans_->Address() + ":" + std::to_string(ans_->TcpPort())));
        standIn_->identity.FailAlways("GetCloudInfo", 0);
        StartEngine();
    }

    void TearDown() override
    {
        // The notification credentials answer on the test's stand-in, which
        // the fixture's end takes away.
        StopEngine();
        ansCredentials_.reset();
        if (ans_) {
            ans_->Stop();
        }
        LocalServiceTest::TearDown();
        tunnel_fake::Reset();
    }

    // Signs alice in; her open-platform credential header line.
    std::string SignIn()
    {
        Answer in = PostApps(AliceBody());
        EXPECT_EQ(200, in.status) << in.body;
        nlohmann::json reply = nlohmann::json::parse(in.body, nullptr, false);
        if (!reply.is_object() || !reply.contains("yubCredentialHeader")) {
            return "";
        }
        return "X-yub-credential: " + reply["yubCredentialHeader"].get<std::string>() + "\r\n";
    }

    void DasReply(int status, const std::string& body, bool chunked)
    {
        std::lock_guard<std::mutex> lock(das_->mutex);
        das_->reply = familysvc::Reply();
        das_->reply.status = status;
        das_->reply.body = body;
        das_->reply.contentType = "application/json";
        das_->reply.chunked = chunked;
    }

    std::unique_ptr<zaz::test::AnsTestServer> ans_;
    std::unique_ptr<familysvc::AnsCredentials> ansCredentials_;
    std::shared_ptr<DasRoutes> das_;
};

TEST_F(DasPeerTest, DataAccessRequestsAreCheckedAndRelayedWithTheDeviceAndSessionHeaders)
{
    const std::string me = "x-das-userId: 42\r\n";
    const std::string firstBoot = R"({"eventType":"firstBoot","partnerPassword":"partner-secret"})";
    struct Case {
        const char* name;
        std::string method, uri, headers, body;
        int status;
        int errCode;        // 0: none looked at
        const char* allow;  // the Allow header of a 405
        const char* errStr; // part of errStr, when not null
    };
    // Signed out first: only the reports that may come before sign-in go.
    const std::vector<Case> signedOut = {
        {"first-boot report", "POST", "/das/cloud/v3/eventReports", "", firstBoot, 200, 0, nullptr, nullptr},
        {"other report", "POST", "/das/cloud/v3/eventReports", "", R"({"eventType":"crash"})", 401, 14118, nullptr,
         "CCD not signed in"},
        {"store", "GET", "/das/cloud/v1/stores/42/s", me, "", 401, 14118, nullptr, nullptr},
    };
    const std::vector<Case> signedIn = {
        {"3 segments", "GET", "/das/cloud/v1", me, "", 404, 19201, nullptr, "Invalid URI - /das/cloud/v1"},
        {"x1", "GET", "/das/cloud/x1/stores", me, "", 404, 19201, nullptr, nullptr},
        {"v", "GET", "/das/cloud/v/stores", me, "", 404, 19201, nullptr, nullptr},
        {"v1a", "GET", "/das/cloud/v1a/stores", me, "", 404, 19201, nullptr, nullptr},
        {"other service", "GET", "/das/other/v1/stores", me, "", 404, 19201, nullptr, nullptr},
        {"Stores", "GET", "/das/cloud/v1/Stores", me, "", 404, 19201, nullptr, nullptr},
        {"dot dot", "GET", "/das/cloud/v1/stores/../../x", me, "", 404, 19201, nullptr, nullptr},
        {"escaped dot dot", "GET", "/das/cloud/v1/stores/%2e%2E/x", me, "", 404, 19201, nullptr, nullptr},
        {"escaped dot", "GET", "/das/cloud/v1/stores/%2e/x", me, "", 404, 19201, nullptr, nullptr},
        {"escaped slash", "GET", "/das/cloud/v1/stores/a%2f..%2fb", me, "", 404, 19201, nullptr, nullptr},
        {"control byte", "GET", "/das/cloud/v1/stores/a%0d%0aX:1", me, "", 404, 19201, nullptr, nullptr},
        {"second query", "GET", "/das/cloud/v1/stores/a?b=1?c", me, "", 404, 19201, nullptr, nullptr},
        {"DELETE stores", "DELETE", "/das/cloud/v1/stores/42", me, "", 405, 19202, "GET, PUT",
         "Unsupported API - Method not support"},
        {"GET eventReports", "GET", "/das/cloud/v3/eventReports", me, "", 405, 19202, "POST", nullptr},
        {"eventReports on v1", "POST", "/das/cloud/v1/eventReports", me, firstBoot, 405, 19202, nullptr,
         "Invalid API Version"},
        {"no user id", "GET", "/das/cloud/v1/stores/42", "", "", 401, 19203, nullptr, "Missing header x-das-userId"},
        {"leading zero", "GET", "/das/cloud/v1/stores/42", "x-das-userId: 042\r\n", "", 401, 19203, nullptr, nullptr},
        {"other user", "GET", "/das/cloud/v1/stores/42", "x-das-userId: 43\r\n", "", 401, 19203, nullptr, nullptr},
        {"report not JSON", "POST", "/das/cloud/v3/eventReports", me, "{not json", 400, 19205, nullptr,
         "Request body is invalid JSON."},
        {"first boot without partner password", "POST", "/das/cloud/v3/eventReports", me, R"({"eventType":"sysInfo"})",
         400, 19205, nullptr, "missing partnerPassword"},
        {"first-boot report", "POST", "/das/cloud/v3/eventReports", me, firstBoot, 200, 0, nullptr, nullptr},
    };
    DasReply(200, R"({"ok":1})", false);
    auto run = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            size_t before = das_->Received().size();
            // Nothing happens without the per-launch credential.
            {
                Client bare(port_);
                ASSERT_TRUE(bare.Send(Request(c.method, c.uri, c.headers, c.body)));
                EXPECT_EQ(401, bare.Next().status);
            }
            Client client(port_);
            ASSERT_TRUE(client.Send(Request(c.method, c.uri, Local() + c.headers, c.body)));
            Answer a = client.Next();
            EXPECT_EQ(c.status, a.status) << a.body;
            if (c.errCode != 0) {
                EXPECT_EQ(c.errCode, ErrCode(a)) << a.body;
                EXPECT_EQ("close", a.headers["Connection"]);
                EXPECT_TRUE(client.ClosedByService());
                EXPECT_EQ(before, das_->Received().size()) << "a refused request went out";
            }
            if (c.allow != nullptr) {
                EXPECT_EQ(c.allow, a.headers["Allow"]);
            }
            if (c.errStr != nullptr) {
                EXPECT_NE(std::string::npos, a.body.find(c.errStr)) << a.body;
            }
        }
    };
    run(signedOut);
    std::vector<familysvc::Request> reports = das_->Received();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("www." + kDomain, HostOf(reports[0]));
    EXPECT_EQ(firstBoot, reports[0].body);
    EXPECT_EQ("", reports[0].header("x-das-userId"));
    EXPECT_EQ("", reports[0].header("x-das-sessionHandle"));

    ASSERT_NE("", SignIn());
    run(signedIn);
    reports = das_->Received();
    ASSERT_EQ(2u, reports.size());
    const familysvc::Request& report = reports[1];
    // Signed in, a report goes to the user's cluster, still without the user's headers.
    EXPECT_EQ("www-c7." + kDomain, HostOf(report));
    for (const char* userHeader :
         {"x-das-userId", "x-das-deviceId", "x-das-appId", "x-das-sessionHandle", "x-das-serviceTicket"}) {
        EXPECT_EQ("", report.header(userHeader)) << userHeader;
    }
    EXPECT_EQ("ccd", report.header("x-das-requesterName"));
    EXPECT_EQ(Sha1Hex("ccd"), report.header("x-das-requestHash"));
    EXPECT_EQ(0u, report.header("x-das-messageId").find("ccd-"));
    EXPECT_EQ("", report.header("X-zaz-local"));
}

TEST_F(DasPeerTest, RelayedAnswersKeepTheirBodyAndLengthOrComeInChunks)
{
    ASSERT_NE("", SignIn());
    const std::string me = "x-das-userId: 42\r\n";
    const std::string big(100000, 'd');
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool chunkedUpstream;
        std::string transferEncoding, length; // of the local answer
    } cases[] = {
        {"without length", 200, big, true, "chunked", ""},
        {"with length", 200, big, false, "", std::to_string(big.size())},
        {"404 with body", 404, R"({"errMsg":"no such store"})", false, "", "26"},
        {"empty without length", 200, "", true, "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DasReply(c.status, c.body, c.chunkedUpstream);
        Client client(port_);
        ASSERT_TRUE(client.Send(
            Request("GET", "/das/cloud/v1/stores/42/photos?k=a%20b", Local() + me + "x-das-timeToLiveSec: 60\r\n")));
        Answer a = client.Next();
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.body, a.body);
        EXPECT_EQ(c.transferEncoding, a.headers["Transfer-Encoding"]);
        EXPECT_EQ(c.length, a.headers["Content-Length"]);
        // The connection carries the next request.
        ASSERT_TRUE(client.Send(Request("GET", "/das/cloud/v1/stores/42", Local() + me)));
        EXPECT_EQ(c.status, client.Next().status);
    }
    // The URI as received, to the user's cluster, with the user's session.
    std::vector<familysvc::Request> got = das_->Received();
    ASSERT_FALSE(got.empty());
    VsdsSessionInfo session;
    ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
    const familysvc::Request& r = got[0];
    EXPECT_EQ("/das/cloud/v1/stores/42/photos?k=a%20b", r.target);
    EXPECT_EQ("www-c7." + kDomain, HostOf(r));
    EXPECT_EQ("42", r.header("x-das-userId"));
    EXPECT_EQ(std::to_string(VirtualDevice_GetDeviceId()), r.header("x-das-deviceId"));
    EXPECT_EQ(std::to_string((int64_t)session.sessionHandle), r.header("x-das-sessionHandle"));
    EXPECT_NE("", r.header("x-das-serviceTicket"));
    EXPECT_EQ("60", r.header("x-das-timeToLiveSec"));
    EXPECT_EQ("", r.header("X-zaz-local"));

    // A PUT body streams through; the answer comes back as JSON.
    DasReply(201, R"({"stored":true})", false);
    Answer put = Exchange(Request("PUT", "/das/cloud/v1/stores/42/s", Local() + me, "{\"v\":\"" + big + "\"}"));
    EXPECT_EQ(201, put.status);
    EXPECT_EQ(R"({"stored":true})", put.body);
    EXPECT_EQ("{\"v\":\"" + big + "\"}", das_->Received().back().body);
}

TEST_F(DasPeerTest, ARefusedRequestWithItsBodyUnreadEndsTheConnection)
{
    ASSERT_NE("", SignIn());
    Client client(port_);
    const std::string body = "GET /das/cloud/v1/stores/42 HTTP/1.1\r\nHost: x\r\n" + Local() + "\r\n";
    ASSERT_TRUE(client.Send(Request("POST", "/das/cloud/v1/tsData/42", Local() + "x-das-userId: 43\r\n", body)));
    Answer a = client.Next();
    EXPECT_EQ(401, a.status);
    // The body is never taken for a request of its own.
    EXPECT_EQ(0, client.Next().status);
    EXPECT_TRUE(das_->Received().empty());
}

TEST_F(DasPeerTest, AppMessagesAreSentAndRefusedAsTheirDataAndDeviceSay)
{
    {
        Answer out = Exchange(Request("POST", "/peer/v1/messages/77", Local(), R"({"data":"AAAA"})"));
        EXPECT_EQ(401, out.status);
    }
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    ASSERT_TRUE(ans_->WaitFor([&] { return ans_->Logins() >= 1; }, 60000));
    std::string sixteen;
    for (int i = 0; i < 16; i++) {
        sixteen += (char)(0xf0 + i);
    }
    const std::string b64 = familysvc::Base64(sixteen); // 24 characters
    ASSERT_EQ(24u, b64.size());
    struct Case {
        const char* name;
        std::string uri, data;
        int status, errCode;
    } cases[] = {
        {"24 characters", "/peer/v1/messages/77", b64, 200, 0},
        {"22 without padding", "/peer/v1/messages/78", b64.substr(0, 22), 200, 0},
        {"15 bytes", "/peer/v1/messages/77", familysvc::Base64(sixteen.substr(1)), 400, 19007},
        {"17 bytes", "/peer/v1/messages/77", familysvc::Base64(sixteen + "x"), 400, 19007},
        {"device 0", "/peer/v1/messages/0", b64, 400, 19004},
        {"device 12ab", "/peer/v1/messages/12ab", b64, 400, 19004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = Exchange(Request("POST", c.uri, Local() + yub, "{\"data\":\"" + c.data + "\"}"));
        EXPECT_EQ(c.status, a.status) << a.body;
        if (c.errCode != 0) {
            EXPECT_EQ(c.errCode, ErrCode(a)) << a.body;
        }
    }
    ASSERT_TRUE(ans_->WaitForPackets(6, 2, 60000));
    std::vector<uint64_t> targets;
    for (const zaz::test::AnsReceivedPacket& p : ans_->Received()) {
        if (p.type != 6) {
            continue;
        }
        // The 25-byte message ends the unicast: type 14, this device, the data.
        ASSERT_GE(p.body.size(), 25u + 8u);
        EXPECT_EQ(zaz::test::AnsAppMessage(VirtualDevice_GetDeviceId(), sixteen), p.body.substr(p.body.size() - 25));
        uint64_t target = 0;
        for (int i = 0; i < 8; i++) {
            target = (target << 8) | (uint8_t)p.body[i];
        }
        targets.push_back(target);
    }
    EXPECT_EQ((std::vector<uint64_t>{77, 78}), targets);
}

TEST_F(DasPeerTest, OpenStreamsReceiveTheMessagesThatArriveWhileOpenAndEndOnHangUpAndStop)
{
    LogCapture log(dir_.file("log.txt"));
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    ASSERT_TRUE(ans_->WaitFor([&] { return ans_->Logins() >= 1; }, 60000));
    const std::string open = Request("GET", "/peer/v1/messages", Local() + yub);
    Stream first(port_, open);
    Stream second(port_, open);
    // The header goes out once the stream's queue exists.
    ASSERT_TRUE(first.ReadUntil("\r\n\r\n"));
    ASSERT_TRUE(second.ReadUntil("\r\n\r\n"));
    EXPECT_EQ(0u, first.text.find("HTTP/1.1 200"));
    std::string bytes;
    for (int i = 0; i < 16; i++) {
        bytes += (char)i;
    }
    const uint64_t self = VirtualDevice_GetDeviceId();
    ASSERT_EQ(0, ans_->SendUnicast(kAlice, self, zaz::test::AnsAppMessage(1234, bytes)));
    const std::string appLine = R"({"srcDeviceId":"1234","data":"AAECAwQFBgcICQoLDA0ODw=="})"
                                "\r\n";
    EXPECT_TRUE(first.ReadUntil(appLine));
    EXPECT_TRUE(second.ReadUntil(appLine));

    // A stream opened later sees only what comes after it.
    Stream later(port_, open);
    ASSERT_TRUE(later.ReadUntil("\r\n\r\n"));
    ASSERT_EQ(0, ans_->SendUnicast(kAlice, self, zaz::test::AnsEndpointMessage("hi")));
    const std::string endpointLine = "{\"data\":\"aGk=\"}\r\n";
    EXPECT_TRUE(later.ReadUntil(endpointLine));
    EXPECT_TRUE(first.ReadUntil(endpointLine));
    EXPECT_EQ(std::string::npos, later.text.find("1234"));

    // A client that hangs up frees its stream without another message.
    later.Close();
    EXPECT_TRUE(log.WaitFor("Event stream ends: the client has gone"));

    // A stop ends the open streams.
    StopEngine();
    EXPECT_TRUE(first.ReadToClose());
    EXPECT_TRUE(second.ReadToClose());
}

TEST_F(DasPeerTest, AProvisioningTokenIsIssuedForTheHardwareAndTheFailuresSayWhy)
{
    LogCapture log(dir_.file("log.txt"));
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    const std::string uri = "/cloud/v1/provisioningToken";
    const std::string withPassword = R"({"deviceHardwareInfo":"V2_joining","password":"pairing-Secret-77"})";
    struct Case {
        const char* name;
        std::string method, body;
        int failCode; // what the identity service answers first (0: a token)
        int status, errCode;
    } cases[] = {
        {"no hardware info", "POST", R"({"password":"pairing-Secret-77"})", 0, 400, 19007},
        {"not JSON", "POST", "{pairing-Secret-77", 0, 400, 19008},
        {"GET", "GET", "", 0, 405, 0},
        {"rejected login data", "POST", withPassword, -9607, 401, 9607},
        {"password required", "POST", R"({"deviceHardwareInfo":"V2_joining","password":""})", 444, 401, 30444},
        {"issued", "POST", withPassword, 0, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failCode != 0) {
            standIn_->identity.FailNext("CreateAcceptedPairingToken", c.failCode);
        }
        Answer a = Exchange(Request(c.method, uri, Local() + yub, c.body));
        EXPECT_EQ(c.status, a.status) << a.body;
        if (c.errCode != 0) {
            EXPECT_EQ(c.errCode, ErrCode(a)) << a.body;
        }
        if (c.status == 405) {
            EXPECT_EQ("POST", a.headers["Allow"]);
        }
        if (c.status == 200) {
            nlohmann::json reply = nlohmann::json::parse(a.body, nullptr, false);
            ASSERT_TRUE(reply.is_object() && reply["token"].is_string()) << a.body;
            EXPECT_NE("", reply["token"].get<std::string>());
            EXPECT_EQ(std::string::npos, log.Text().find(reply["token"].get<std::string>()));
        }
    }
    // The password goes to the identity service when given, never when empty.
    std::vector<familysvc::ServiceCall> calls = standIn_->identity.calls("CreateAcceptedPairingToken");
    ASSERT_EQ(3u, calls.size());
    EXPECT_NE(std::string::npos, calls[0].body.find("<Password>pairing-Secret-77</Password>"));
    EXPECT_EQ(std::string::npos, calls[1].body.find("<Password"));
    // The log was read (the failures are in it), and the password is not.
    EXPECT_NE(std::string::npos, log.Text().find("Cache_CreateAcceptedPairingToken error -9607"));
    EXPECT_EQ(std::string::npos, log.Text().find("pairing-Secret-77"));
    // Cloud messages take any POST.
    EXPECT_EQ(200, Exchange(Request("POST", "/cloud/v1/messages", Local() + yub, "anything")).status);
}

TEST_F(DasPeerTest, DeviceRequestsReachTheOtherEngineWithoutThisDevicesCredentials)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    tunnel_fake::Answer answer;
    answer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    tunnel_fake::ScriptAnswer(answer);
    VsdsSessionInfo session;
    ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
    Answer a = Exchange(Request("GET", "/peer/v1/devices/555/rf/dir?x=1", Local() + yub + Session()));
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("ok", a.body);
    std::vector<tunnel_fake::Opened> opened = tunnel_fake::Tunnels();
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(555u, opened[0].params.deviceId);
    const std::string& sent = opened[0].written;
    EXPECT_EQ(0u, sent.find("GET /peer/v1/devices/555/rf/dir?x=1 HTTP/1.1\r\n")) << sent;
    for (const char* header : {"X-yub-credential", "X-zaz-local", "X-vq-sessionHandle", "X-vq-serviceTicket"}) {
        EXPECT_EQ(std::string::npos, sent.find(header)) << header << "\n" << sent;
    }
    // Device ids are decimal and never 0.
    for (const char* uri : {"/peer/v1/devices/0/rf/dir", "/peer/v1/devices/12ab/rf/dir"}) {
        EXPECT_EQ(19004, ErrCode(Exchange(Request("GET", uri, Local() + yub)))) << uri;
    }
    EXPECT_EQ(1u, tunnel_fake::Tunnels().size());
}

} // namespace
} // namespace http_das_peer_test
