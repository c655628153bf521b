// The local service of a real engine started on a temporary root, against
// the family-services stand-in over HTTPS: the per-launch local credential,
// the application's sign-in and sign-out (from another process: curl), the
// session token, a sign-in whose later step fails, and the stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "cache.h"
#include "cache_credentials.h"
#include "ccd_core.h"
#include "ccd_local_credential.h"
#include "ccd_storage.h"
#include "esc_core.h"
#include "faults.h"
#include "family_services.h"
#include "fw_security.h"
#include "http_service.h"
#include "http_svc.h"
#include "http_test_client.h"
#include "identity_stand_in.h"
#include "local_service_fixture.h"
#include "tunnel_fake.h"
#include "local_servers.h"
#include "rudiz_shared_credential_util.h"
#include "session_token.h"
#include "test_support.h"
#include "virtual_device.h"
#include "vpl_shared_object.h"
#include "vpl_connect_to.h"

namespace {

using http_test::Answer;
using http_test::Client;
using http_test::ErrBody;
using http_test::Request;

mode_t Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_mode & 0777;
}

TEST_F(LocalServiceTest, EveryRequestNeedsTheLocalCredentialAndAnAppSignsInAndOutThroughIt)
{
    EXPECT_EQ(std::to_string(port_), zaz::test::ReadFile(appData() + "/cc/iotp"));
    EXPECT_EQ(64u, local_.size());
    EXPECT_EQ(0600u, Mode(appData() + "/cc/iotp"));
    EXPECT_EQ(0600u, Mode(appData() + "/cc/iotk"));
    EXPECT_EQ(0700u, Mode(appData() + "/cc"));

    // Without the credential nothing runs, not even a sign-in.
    const std::vector<std::string> refused = {"", "X-zaz-local: \r\n", "X-zaz-local: " + local_ + "0\r\n",
                                              "X-zaz-local: " + local_.substr(0, 63) + "\r\n",
                                              "X-zaz-local: " + std::string(64, '0') + "\r\n"};
    for (const std::string& header : refused) {
        SCOPED_TRACE(header);
        Client c(port_);
        ASSERT_TRUE(c.Send(Request("POST", "/self/v1/apps", header, AliceBody())));
        Answer a = c.Next();
        EXPECT_EQ(401, a.status);
        EXPECT_EQ("", a.body);
        EXPECT_TRUE(c.ClosedByService());
    }
    EXPECT_EQ(0u, GetCurrentUserId());

    std::string local = "X-zaz-local: " + local_;
    Answer in = Curl("POST", "/self/v1/apps?singleSignOn=false", {local}, AliceBody());
    ASSERT_EQ(200, in.status) << in.body;
    nlohmann::json reply = nlohmann::json::parse(in.body);
    std::vector<std::string> names;
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        names.push_back(it.key());
    }
    uint64_t guid = 0;
    ASSERT_EQ(0, ESCore_GetDeviceGuid(&guid));
    std::string storedYub;
    ASSERT_EQ(0, Cache_GetYubCredential(storedYub));
    EXPECT_FALSE(storedYub.empty());
    EXPECT_EQ(storedYub, reply["yubCredentialHeader"]);
    EXPECT_EQ("42", reply["userId"]);
    EXPECT_EQ(std::to_string(IotDatasetId()), reply["datasetId"]);
    EXPECT_EQ(std::to_string(guid), reply["deviceId"]);
    EXPECT_EQ("0a1B", reply["appId"]);
    std::string storedVql;
    ASSERT_EQ(0, Cache_GetVqlCredential(storedVql));
    EXPECT_FALSE(storedVql.empty());
    EXPECT_EQ(storedVql, reply["vqlCredentialHeader"]);
    EXPECT_EQ("7", reply["clusterId"]);
    EXPECT_EQ(kAlice, GetCurrentUserId());
    ASSERT_EQ(1u, standIn_->identity.devices(kAlice).size());
    EXPECT_EQ("desk", standIn_->identity.devices(kAlice)[0].deviceName);

    // The reply's credential opens the credential-checked resources; nothing
    // else does.
    std::string yub = reply["yubCredentialHeader"];
    struct Case {
        std::string credential;
        int status;
    };
    for (const Case& c : {Case{yub, 200}, Case{yub + "x", 401}, Case{"", 401}}) {
        SCOPED_TRACE(c.credential);
        Answer a =
            Exchange(Request("GET", "/cloud/v1/devices", Local() + "X-yub-credential: " + c.credential + "\r\n"));
        EXPECT_EQ(c.status, a.status);
    }

    // The session headers of the older handlers: the whole ticket, nothing
    // more, nothing less.
    VsdsSessionInfo session;
    ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
    const std::string ticket = session.serviceTicket;
    struct TicketCase {
        std::string ticket;
        int result;
    };
    for (const TicketCase& c :
         {TicketCase{ticket, 0}, TicketCase{ticket + "x", -1}, TicketCase{ticket.substr(0, ticket.size() - 3), -1}}) {
        InStringStream reqIn(
            Request("GET", "/rf/x",
                    "X-vq-userId: 42\r\nX-vq-sessionHandle: " + std::to_string((int64_t)session.sessionHandle) +
                        "\r\nX-vq-serviceTicket: " + familysvc::Base64(c.ticket) + "\r\n"));
        OutStringStream out;
        HttpStringStream hs(&reqIn, &out);
        hs.SetUserId(kAlice);
        EXPECT_EQ(c.result, CheckReqHeaders(&hs));
        if (c.result != 0) {
            EXPECT_NE(std::string::npos, out.GetOutput().find("Invalid serviceTicket.  "));
        }
    }

    Answer out = Curl("DELETE", "/self/v1/apps/0a1B", {local, "X-yub-credential: " + yub});
    EXPECT_EQ(200, out.status) << out.body;
    EXPECT_EQ(0u, GetCurrentUserId());
    EXPECT_FALSE(VirtualDevice_CredentialFilesExist());
    EXPECT_TRUE(standIn_->identity.devices(kAlice).empty());
}

TEST_F(LocalServiceTest, ASignInAgainForTheSignedInUserGetsItsCredentialWithTheRightPasswordOnly)
{
    // As after an application that stopped before it read its answer.
    Answer first = PostApps(AliceBody());
    ASSERT_EQ(200, first.status) << first.body;
    std::string yub = nlohmann::json::parse(first.body)["yubCredentialHeader"];

    Answer again = PostApps(AliceBody());
    ASSERT_EQ(200, again.status) << again.body;
    EXPECT_EQ(yub, nlohmann::json::parse(again.body)["yubCredentialHeader"]);
    EXPECT_EQ("42", nlohmann::json::parse(again.body)["userId"]);

    std::string wrong = AliceBody();
    wrong.replace(wrong.find("alice-password"), 14, "wrong-password");
    Answer refused = PostApps(wrong);
    EXPECT_EQ(500, refused.status);
    EXPECT_EQ(std::string::npos, refused.body.find(yub));
    std::string other = AliceBody();
    other.replace(other.find("\"alice\""), 7, "\"carol\"");
    Answer otherUser = PostApps(other);
    EXPECT_EQ(500, otherUser.status);
    EXPECT_NE(std::string::npos, otherUser.body.find("14117")) << otherUser.body;
    EXPECT_EQ(kAlice, GetCurrentUserId());
}

TEST_F(LocalServiceTest, AStopEndsWhileASignInStillWaitsOnTheIdentityService)
{
    // The stand-in holds its answer to the sign-in until the test lets it go;
    // the hold owns what it touches, so the test may end before it does.
    struct Hold {
        familysvc::Gate gate;
        std::atomic<bool> arrived{false};
        std::atomic<bool> answered{false};
    };
    auto hold = std::make_shared<Hold>();
    standIn_->identity.BeforeNextAnswer("Login", [hold] {
        hold->arrived = true;
        (void)hold->gate.wait(120000);
        hold->answered = true;
    });
    auto answer = std::make_shared<Answer>();
    const std::string request = Request("POST", "/self/v1/apps", Local(), AliceBody());
    const uint16_t port = port_;
    std::thread app([answer, request, port] {
        Client c(port);
        (void)c.Send(request);
        *answer = c.Next();
    });
    // (A guard against a sign-in that never reaches the service.)
    for (int i = 0; i < 12000 && !hold->arrived; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!hold->arrived) {
        hold->gate.open();
        app.join();
        FAIL() << "the sign-in never reached the identity service";
    }
    StopEngine();
    // The stop cancelled the call (rather than waiting out its time-out)
    // while the identity service still held its answer (read before the
    // gate lets the held answer go on).
    const bool answeredBeforeTheGate = hold->answered;
    hold->gate.open();
    app.join();
    EXPECT_FALSE(answeredBeforeTheGate);
    // The application gets the cancelled sign-in's 500, unless the stop
    // closed its connection before the answer went out.
    if (answer->status != 0) {
        EXPECT_EQ(500, answer->status);
        EXPECT_NE(std::string::npos, answer->body.find("\"errCode\":9087")) << answer->body;
    }
    EXPECT_EQ(0u, GetCurrentUserId());
}

TEST_F(LocalServiceTest, NothingTheEngineMakesIsOpenToOthersUnderTheUsualUmask)
{
    StopEngine();
    mode_t old = umask(022);
    StartEngine();
    Answer in = PostApps(AliceBody());
    ASSERT_EQ(200, in.status) << in.body;
    StopEngine();
    umask(old);
    // What the test wrote itself (the root and the settings) is left out.
    const std::string conf = appData() + "/conf";
    int checked = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(appData())) {
        const std::string path = e.path().string();
        if (path == conf || path.compare(0, conf.size() + 1, conf + "/") == 0 || e.is_symlink()) {
            continue;
        }
        EXPECT_EQ(0u, Mode(path) & 077) << path;
        checked++;
    }
    EXPECT_GT(checked, 10);
}

TEST_F(LocalServiceTest, SessionTokensSignInWhenWholeAndAreRefusedOtherwise)
{
    using nlohmann::json;
    // Each case alters a fresh session of alice (or its text).
    struct Case {
        const char* name;
        std::function<std::string(familysvc::SessionTokenParts&)> token;
        int status;
    };
    auto with = [](const char* half, const char* member, json value) {
        return [=](familysvc::SessionTokenParts& p) {
            json login = json::parse(p.loginJson);
            json device = json::parse(p.deviceJson);
            json& target = std::string(half) == "login" ? login : device;
            if (value.is_discarded()) {
                target.erase(member);
            } else {
                target[member] = value;
            }
            p.loginJson = login.dump();
            p.deviceJson = device.dump();
            return familysvc::SessionToken(p);
        };
    };
    const json kDrop = json(json::value_t::discarded);
    const Case cases[] = {
        {"whole", [](familysvc::SessionTokenParts& p) { return familysvc::SessionToken(p); }, 200},
        {"with line breaks",
         [](familysvc::SessionTokenParts& p) {
             std::string t = familysvc::SessionToken(p);
             for (size_t i = 60; i < t.size(); i += 61) {
                 t.insert(i, "\n");
             }
             return t;
         },
         200},
        {"without displayName", with("login", "displayName", kDrop), 200},
        {"cut in half",
         [](familysvc::SessionTokenParts& p) {
             std::string t = familysvc::SessionToken(p);
             return t.substr(0, t.size() / 2);
         },
         400},
        {"re-encoded URL-safe",
         [](familysvc::SessionTokenParts& p) {
             std::string t = familysvc::SessionToken(p);
             for (char& c : t) {
                 c = c == '+' ? '-' : c == '/' ? '_' : c;
             }
             return t.find_first_of("-_") == std::string::npos ? std::string("-_-_") : t;
         },
         400},
        {"empty", [](familysvc::SessionTokenParts&) { return std::string(); }, 400},
        {"junk", [](familysvc::SessionTokenParts&) { return std::string("!!!!****"); }, 400},
        {"an array", [](familysvc::SessionTokenParts&) { return familysvc::Base64("[1,2]"); }, 400},
        {"no login half",
         [](familysvc::SessionTokenParts& p) {
             return familysvc::Base64("{\"deviceCredentials\":" + p.deviceJson + "}");
         },
         400},
        {"userId as text", with("login", "userId", "42"), 400},
        {"sessionSecret as number", with("login", "sessionSecret", 5), 400},
        {"timestamp null", with("login", "timestamp", nullptr), 400},
        {"login as text",
         [](familysvc::SessionTokenParts& p) {
             return familysvc::Base64("{\"login\":\"x\",\"deviceCredentials\":" + p.deviceJson + "}");
         },
         400},
        {"no serialNumber", with("device", "serialNumber", kDrop), 400},
        {"deviceId as text", with("device", "deviceId", "7"), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        familysvc::SessionTokenParts parts;
        ASSERT_TRUE(standIn_->identity.MakeSession("alice", "alice-password", parts));
        json body = {{"appId", "0a1B"}, {"deviceId", "ignored"}, {"sessionToken", c.token(parts)}};
        Answer a = PostApps(body.dump());
        EXPECT_EQ(c.status, a.status) << a.body;
        if (c.status == 400) {
            EXPECT_EQ(ErrBody(19003, "Invalid token - sessionToken is invalid."), a.body);
            EXPECT_EQ(0u, GetCurrentUserId());
            continue;
        }
        json reply = json::parse(a.body, nullptr, false);
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ("42", reply["userId"]);
        EXPECT_EQ(std::to_string(parts.deviceId), reply["deviceId"]);
        EXPECT_EQ(kAlice, GetCurrentUserId());
        EXPECT_EQ(200, DeleteApps(reply["yubCredentialHeader"]).status);
        EXPECT_EQ(0u, GetCurrentUserId());
    }
}

TEST_F(LocalServiceTest, ASignInWhoseLaterStepFailsLeavesNobodySignedIn)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string reply;
    };
    const Case cases[] = {
        {"device link refused", [] { standIn_->identity.FailNext("LinkDevice", 2001); },
         ErrBody(19199, "Internal Error - Failed to link device.")},
        {"datasets not listed", [] { standIn_->identity.FailAlways("GetCloudInfo", 2101); },
         ErrBody(19199, "Internal Error - Infra retrieve datasets.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        Answer a = PostApps(AliceBody());
        standIn_->identity.FailAlways("GetCloudInfo", 0);
        EXPECT_EQ(500, a.status);
        EXPECT_EQ(c.reply, a.body);
        EXPECT_EQ(0u, GetCurrentUserId());
        // Nothing is left in the way of the next sign-in.
        Answer again = PostApps(AliceBody());
        ASSERT_EQ(200, again.status) << again.body;
        nlohmann::json reply = nlohmann::json::parse(again.body);
        EXPECT_EQ(200, DeleteApps(reply["yubCredentialHeader"]).status);
    }
}

TEST_F(LocalServiceTest, StopClosesIdleAndBusyConnectionsAndARestartServesWithANewCredential)
{
    Client idle(port_);
    Client busy(port_);
    Client served(port_);
    ASSERT_TRUE(idle.connected() && busy.connected() && served.connected());
    ASSERT_TRUE(busy.Send("GET /self/v1/sta"));
    ASSERT_TRUE(served.Send(Request("GET", "/mm/x", Local())));
    EXPECT_EQ(400, served.Next().status);

    StopEngine();
    // Each connection thread closes its own socket on the way out, and the
    // stop has joined them all.
    EXPECT_TRUE(idle.ClosedByService());
    EXPECT_TRUE(busy.ClosedByService());
    EXPECT_TRUE(served.ClosedByService());
    EXPECT_FALSE(std::filesystem::exists(appData() + "/cc/iotk"));

    std::string old = local_;
    StartEngine();
    EXPECT_NE(old, local_);
    EXPECT_EQ(401, Exchange(Request("GET", "/mm/x", "X-zaz-local: " + old + "\r\n")).status);
    EXPECT_EQ(400, Exchange(Request("GET", "/mm/x", Local())).status);
}

// The body is read by its length: a NUL ends nothing, so a valid sign-in
// with bytes after a NUL, or a NUL inside a string, is a bad body.
TEST_F(LocalServiceTest, ASignInBodyWithANulIsRefusedAsInvalidJson)
{
    const std::string nul(1, '\0');
    std::string inside = AliceBody();
    inside.insert(inside.find("alice\""), "al" + nul);
    for (const std::string& body : {AliceBody() + nul + "{}", inside}) {
        Answer a = PostApps(body);
        EXPECT_EQ(400, a.status);
        EXPECT_EQ(ErrBody(19008, "Invalid JSON - Request body is invalid JSON."), a.body);
        EXPECT_EQ(0u, GetCurrentUserId());
    }
}

// The PC's answer to the next request forwarded to it.
void ScriptPcAnswer()
{
    tunnel_fake::Answer answer;
    answer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    tunnel_fake::ScriptAnswer(answer);
}

// The path as the engine would sign it, with the signature appended.
std::string SignedElsewhere(std::string path)
{
    EXPECT_EQ(0, CCDLocalCredential_SignPath(path));
    return path;
}

// A signed URL opens, without the credential's header, only the one resource
// it names, only for reading, and only during the launch that signed it.
TEST_F(LocalServiceTest, ASignedUrlOpensItsOwnResourceForReadingDuringItsLaunch)
{
    const std::string path = "/mm/000000000000001f/c/YWJj/YWJj.mp4?x=1";
    std::string sig = path;
    ASSERT_EQ(0, CCDLocalCredential_SignPath(sig));
    ASSERT_EQ(path + "&zazsig=", sig.substr(0, path.size() + 8));
    const std::string hex = sig.substr(path.size() + 8);
    struct Case {
        const char* what;
        const char* method;
        std::string target;
        int status; // 200: let through to the media handler, which asks the PC
    };
    const Case cases[] = {
        {"signed GET", "GET", sig, 200},
        {"signed HEAD", "HEAD", sig, 200},
        {"POST", "POST", sig, 401},
        {"DELETE", "DELETE", sig, 401},
        {"another path", "GET", "/mm/000000000000001f/c/YWJk/YWJj.mp4?x=1&zazsig=" + hex, 401},
        {"another query", "GET", "/mm/000000000000001f/c/YWJj/YWJj.mp4?x=2&zazsig=" + hex, 401},
        {"the query dropped", "GET", "/mm/000000000000001f/c/YWJj/YWJj.mp4?zazsig=" + hex, 401},
        {"a parameter after it", "GET", sig + "&y=1", 401},
        {"the signature cut", "GET", sig.substr(0, sig.size() - 1), 401},
        {"unsigned", "GET", path, 401},
        // The engine signs media URLs only: a signature made for any other
        // route opens nothing.
        {"signed, another route", "GET", SignedElsewhere("/vistrel/v1/nothing?x=1"), 401},
        {"signed, a prefix sharing the start", "GET", SignedElsewhere("/mmx/000000000000001f/c/YWJj?x=1"), 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tunnel_fake::Reset();
        if (c.status == 200) {
            ScriptPcAnswer();
        }
        EXPECT_EQ(c.status, Exchange(Request(c.method, c.target, "")).status);
        // What is refused reaches no device.
        EXPECT_EQ(c.status == 200 ? 1u : 0u, tunnel_fake::Tunnels().size());
    }
    // The credential still opens everything, signed or not.
    ScriptPcAnswer();
    EXPECT_EQ(200, Exchange(Request("POST", sig, Local())).status);

    StopEngine();
    StartEngine();
    EXPECT_EQ(401, Exchange(Request("GET", sig, "")).status);
}

// A list's signer, keyed once, signs each path exactly as a single signing
// does, on its own or within its whole URL, so the service lets its URLs
// through, whatever the credential's length against the hash's block (a
// longer key is hashed first); without a credential it signs nothing and
// leaves the path as it was.
TEST(LocalCredentialSigner, SignsEachPathAsASingleSigningDoes)
{
    for (const std::string& credential :
         {std::string("launch-credential"), std::string(64, 'k'), std::string(65, 'k'), std::string(200, 'l')}) {
        SCOPED_TRACE(credential.size());
        CCDLocalCredential_Set(credential);
        CCDLocalCredential_Signer signer;
        ASSERT_TRUE(signer.ready());
        for (const std::string& path :
             {std::string("/mm/000000000000001f/c/YWJj/YWJj.mp4"), std::string("/mm/000000000000001f/t/YWJj/a.jpg?x=1"),
              std::string("/mm/000000000000001f/c/YWJk/YWJk.mp4"), "/" + std::string(300, 'p')}) {
            SCOPED_TRACE(path);
            std::string single = path;
            std::string listed = path;
            ASSERT_EQ(0, CCDLocalCredential_SignPath(single));
            ASSERT_EQ(0, signer.sign(listed));
            EXPECT_EQ(single, listed);
            EXPECT_TRUE(CCDLocalCredential_SignatureOk(credential, listed));
            EXPECT_FALSE(CCDLocalCredential_SignatureOk("another-credential", listed));
            // Signed inside its whole URL, the path gets the same signature.
            const std::string origin = "http://127.0.0.1:8080";
            std::string url = origin + path;
            ASSERT_EQ(0, signer.sign(url, origin.size()));
            EXPECT_EQ(origin + single, url);
        }
        std::string shortUrl = "http://h";
        EXPECT_EQ(CCD_ERROR_PARAMETER, signer.sign(shortUrl, shortUrl.size() + 1));
        EXPECT_EQ("http://h", shortUrl);
    }
    CCDLocalCredential_Clear();
    CCDLocalCredential_Signer none;
    EXPECT_FALSE(none.ready());
    std::string path = "/mm/000000000000001f/c/YWJj/YWJj.mp4";
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, none.sign(path));
    EXPECT_EQ("/mm/000000000000001f/c/YWJj/YWJj.mp4", path);
}

// The lines of a text at error level or above.
std::string ErrorLines(const std::string& text)
{
    std::string errors;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        if (line.find("##ERR##") != std::string::npos || line.find("##CRITICAL##") != std::string::npos) {
            errors += line;
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return errors;
}

// The stop waits for the user's monitor, which therefore never meets a cache
// that is going away. (Modules not built yet still log errors of their own.)
TEST_F(LocalServiceTest, ANormalStopLogsNoRefusedCacheLock)
{
    // The refresh hooks pass a device change on to the tunnel only for a
    // recorded user; a gone storage node always.
    auto told = [](const std::string& device) {
        std::vector<std::string> about;
        for (const std::string& call : tunnel_fake::Refreshes()) {
            if (call.find(device + ")") != std::string::npos) {
                about.push_back(call);
            }
        }
        return about;
    };
    EXPECT_EQ(0u, LocalServers_GetLocalDeviceIdForIot(0));
    LocalServers_OnVsdsRefreshDevices(LocalServers_Get(), 424242);
    LocalServers_OnVsdsRefresh(434343);
    EXPECT_EQ(std::vector<std::string>{"refresh(434343)"}, told("434343"));
    testing::internal::CaptureStdout();
    Answer in = PostApps(AliceBody());
    EXPECT_EQ(200, in.status) << in.body;
    EXPECT_EQ(kAlice, LocalServers_GetLocalDeviceIdForIot(0));
    EXPECT_TRUE(told("424242").empty());
    LocalServers_OnVsdsRefreshDevices(LocalServers_Get(), 424242);
    EXPECT_EQ(std::vector<std::string>{"devices(" + std::to_string(kAlice) + ",424242)"}, told("424242"));
    // The user's modules run (the monitor among them) when the engine stops.
    StopEngine();
    EXPECT_EQ(0u, LocalServers_GetLocalDeviceIdForIot(0));
    std::string errors = ErrorLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::string::npos, errors.find("Failed to obtain")) << errors;
}

// The shared item of the family's applications, "" when absent.
std::string SharedItem(const char* name)
{
    const char* text = nullptr;
    VPLSharedObject_GetString(VPLSharedObject_CredentialsGroup(), MakeCredentialKey("orvo", name).c_str(), &text);
    return text == nullptr ? "" : text;
}

TEST_F(LocalServiceTest, OnlyAnExactSingleSignOnTellsTheFamilyTheDeviceIsLinked)
{
    struct Case {
        std::string query;
        std::string linked, unlinking;
    };
    const Case cases[] = {
        {"?singleSignOn=true", "1", ""},
        {"?singleSignOn=TRUE", "", "1"},
        {"?singleSignOn=1", "", "1"},
        {"", "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_EQ(0, DeleteCredentialItem("orvo", "is_device_linked"));
        ASSERT_EQ(0, WriteCredentialItem("orvo", "is_device_unlinking", "1"));
        Answer in = Exchange(Request("POST", "/self/v1/apps" + c.query, Local(), AliceBody()));
        ASSERT_EQ(200, in.status) << in.body;
        EXPECT_EQ(c.linked, SharedItem("is_device_linked"));
        EXPECT_EQ(c.unlinking, SharedItem("is_device_unlinking"));
        EXPECT_EQ(200, DeleteApps(nlohmann::json::parse(in.body)["yubCredentialHeader"]).status);
    }
}

TEST_F(LocalServiceTest, ASignOutWhoseUnlinkIsRefusedSaysSoAndStillClearsTheDevice)
{
    Answer in = PostApps(AliceBody());
    ASSERT_EQ(200, in.status) << in.body;
    std::string yub = nlohmann::json::parse(in.body)["yubCredentialHeader"];
    standIn_->identity.FailNext("UnlinkDevice", 2001);
    Answer out = DeleteApps(yub);
    EXPECT_EQ(500, out.status);
    EXPECT_EQ(ErrBody(19199, "Internal Error - Failed to sign out."), out.body);
    EXPECT_EQ(0u, GetCurrentUserId());
    EXPECT_FALSE(VirtualDevice_CredentialFilesExist());
}

TEST_F(LocalServiceTest, FailedAcceptsDoNotEndTheService)
{
    // The accept thread waits in a real accept already; the connection that
    // ends that wait is served, then accepting fails a few times (no
    // descriptor left) and the service must still take the next one.
    zaz::faults::Faults faults;
    faults.FailNth("accept4", 1, EMFILE, 3);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(400, Exchange(Request("GET", "/mm/x", Local())).status);
    }
    EXPECT_GE(faults.Calls("accept4"), 4);
}

TEST_F(LocalServiceTest, AnAbortedAcceptOpensTheListenerAgainOnItsPort)
{
    // The accept already waiting serves the first connection and the next
    // accept is aborted; on a loaded machine the accept thread may not wait
    // yet, and then the aborted accept is the first connection's, which the
    // client sees closed and tries again, as a client would.
    zaz::faults::Faults faults;
    faults.FailNth("accept4", 1, ECONNABORTED);
    int status = 0;
    for (int attempt = 0; attempt < 3 && status == 0; attempt++) {
        status = Exchange(Request("GET", "/mm/x", Local())).status;
    }
    EXPECT_EQ(400, status);
    // The listener is open again once the next accept has begun (a safety
    // limit only).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (faults.Calls("accept4") < 2 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    ASSERT_GE(faults.Calls("accept4"), 2);
    EXPECT_GE(faults.Calls("listen"), 1);
    EXPECT_EQ(port_, HttpService_GetPort(LocalServers_Get()));
    EXPECT_EQ(400, Exchange(Request("GET", "/mm/x", Local())).status);
}

} // namespace
