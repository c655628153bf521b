// The dispatcher and the REST frame in memory: which request reaches what,
// the error bodies, and the application login's refusals that come before
// any sign-in is tried. A user is seated in the cache's slot with a stored
// open-platform credential; nothing signs in.
#include <gtest/gtest.h>

#include <string>

#include "EventManagerPb.h"
#include "cache.h"
#include "cache_credentials.h"
#include "cache_internal.h"
#include "ccd_storage.h"
#include "handler_iot.h"
#include "http_svc.h"
#include "http_dispatched.h"
#include "test_support.h"

namespace {

using http_test::Answer;
using http_test::Dispatched;
using http_test::ErrBody;
using http_test::Request;

const std::string kYub = "yub-0123456789abcdef";

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CCDStorage_Init(root_.path().c_str());
        ASSERT_EQ(0, EventManagerPb_Init());
        ASSERT_EQ(0, Cache_Init("orvo", false));
        ASSERT_EQ(0, Cache_LockWrite());
        CachePlayer& slot = ActivePlayerList[0];
        slot.initSummary(kUserId, "alice", "account-alice");
        slot.playerIndex = 0;
        slot.activationId = 7;
        Cache_Unlock();
        ASSERT_EQ(0, Cache_SetYubCredential(kYub));
    }

    void TearDown() override
    {
        Cache_Quit();
        EventManagerPb_Quit();
    }

    static constexpr uint64_t kUserId = 42;
    zaz::test::TempDir root_;
};

TEST_F(FrameTest, RoutesByObjectVersionAndResourceSplittingBeforeDecoding)
{
    const std::string cred = "X-yub-credential: " + kYub + "\r\n";
    struct Case {
        std::string method, uri, headers;
        int status;
        std::string body;
        std::string allow;
    };
    const Case cases[] = {
        // The dispatcher's own refusals, and a media URL without its device.
        {"GET", "/", "", 400, "", ""},
        {"GET", "//x", "", 400, "", ""},
        {"GET", "/rf?x=/", "", 400, "", ""},
        {"GET", "/?x", "", 400, "", ""},
        {"GET", "/nothing?x", "", 400, "", ""},
        // The service's name ends at the query too.
        {"GET", "/self?x", "", 400, ErrBody(19010, "Malformed Req - Invalid URI:/self?x"), ""},
        {"GET", "/RF/dir", "", 400, "", ""},
        {"GET", "/Cloud/v1/devices", cred, 400, "", ""},
        {"GET", "/mm/anything", "", 400, "", ""},
        {"GET", "/self/v1/apps/", cred, 400, "", ""},
        // Too few segments, also when an encoded "/" would have made three.
        {"GET", "/cloud/v1", cred, 400, ErrBody(19010, "Malformed Req - Invalid URI:/cloud/v1"), ""},
        {"GET", "/cloud/v1%2Fdevices", cred, 400, ErrBody(19010, "Malformed Req - Invalid URI:/cloud/v1%2Fdevices"),
         ""},
        // A decoded NUL is refused rather than cutting the segment.
        {"GET", "/self/v1/apps%00x", "", 400, ErrBody(19010, "Malformed Req - Invalid URI:/self/v1/apps%00x"), ""},
        {"GET", "/self/v1/apps%zz", "", 400, ErrBody(19010, "Malformed Req - Invalid URI:/self/v1/apps%zz"), ""},
        // An encoded "?" or "/" stays inside its segment.
        {"GET", "/self/v1/apps%3Fx", "", 404, "", ""},
        {"DELETE", "/self/v1/apps%2F0a1B", cred, 404, "", ""},
        {"GET", "/self/v1/a%70ps", "", 405, "", "POST, DELETE"},
        // cloud and peer check the credential before the resource.
        {"GET", "/cloud/v1/devices", "", 401, ErrBody(19003, "Invalid token - YubCredential"), ""},
        {"GET", "/cloud/v1/devices", "X-yub-credential: " + kYub + "0\r\n", 401,
         ErrBody(19003, "Invalid token - YubCredential"), ""},
        {"GET", "/cloud/v1/devices", "X-yub-credential: " + kYub.substr(0, kYub.size() - 1) + "\r\n", 401,
         ErrBody(19003, "Invalid token - YubCredential"), ""},
        {"GET", "/cloud/v1/nothing", "", 401, ErrBody(19003, "Invalid token - YubCredential"), ""},
        {"GET", "/cloud/v1/nothing", cred, 404, "", ""},
        {"POST", "/cloud/v1/devices", cred, 405, "", "GET, DELETE"},
        {"GET", "/peer/v1/messages", "", 401, ErrBody(19003, "Invalid token - Invalid App Ticket."), ""},
        // self: unknown resources without any credential; the version text
        // does not stop a request.
        {"GET", "/self/v1/nothing", "", 404, "", ""},
        {"DELETE", "/self/v0/config", cred, 405, "", "GET, PUT"},
        {"DELETE", "/self/vx/config", cred, 405, "", "GET, PUT"},
        {"DELETE", "/self/v9999999999/config", cred, 405, "", "GET, PUT"},
        {"DELETE", "/self//config", cred, 405, "", "GET, PUT"},
        // apps: methods, the application id and the credential.
        {"PUT", "/self/v1/apps", "", 405, "", "POST, DELETE"},
        {"DELETE", "/self/v1/apps", cred, 404, "", ""},
        {"DELETE", "/self/v1/apps/xyz", "", 401, ErrBody(19003, "Invalid token - Invalid App Ticket."), ""},
        {"DELETE", "/self/v1/apps/xyz", cred, 400, ErrBody(19009, "Invalid app ID - Invalid App ID in URI"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        Answer a = Dispatched(Request(c.method, c.uri, c.headers));
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.body, a.body);
        if (!c.allow.empty()) {
            EXPECT_EQ(c.allow, a.headers["Allow"]);
            EXPECT_EQ("0", a.headers["Content-Length"]);
        }
    }
}

TEST_F(FrameTest, ErrorBodiesCarryTheCodeItsTextAndTheEscapedDetail)
{
    struct Case {
        int code;
        std::string detail, body;
    };
    const Case cases[] = {
        {-19010, "Invalid URI:/cloud", ErrBody(19010, "Malformed Req - Invalid URI:/cloud")},
        {-19199, "", ErrBody(19199, "Internal Error")},
        {-9607, "Invalid login information", ErrBody(9607, "Invalid login information")},
        {-9607, "", "{\"errCode\":9607}"},
        {-19007, "a \"quoted\" \\ detail\n", ErrBody(19007, "Invalid parameters - a \\\"quoted\\\" \\\\ detail\\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.body, HttpSvc::Ccd::Handler_iot::formErrorBodyJson(c.code, c.detail));
    }
}

TEST_F(FrameTest, SecretsMatchOnlyWholeAndNeverWhenNoneIsStored)
{
    struct Case {
        std::string presented, stored;
        bool equal;
    };
    const Case cases[] = {
        {"abc", "abc", true},  {"abcd", "abc", false}, {"ab", "abc", false},
        {"abd", "abc", false}, {"", "", false},        {"x", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presented + "/" + c.stored);
        EXPECT_EQ(c.equal, HttpSvc_SecretEquals(c.presented, c.stored));
    }
}

TEST_F(FrameTest, ApplicationLoginRefusesBadBodiesBeforeSigningIn)
{
    const std::string creds = "\"appId\":\"a\",\"username\":\"u\",\"deviceName\":\"d\",\"deviceClass\":\"c\"";
    struct Case {
        std::string body;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"not json", 400, ErrBody(19008, "Invalid JSON - Request body is invalid JSON.")},
        {"[1]", 400, ErrBody(19008, "Invalid JSON - Request body is invalid JSON.")},
        {"{\"appId\":42}", 400, ErrBody(19007, "Invalid parameters - Parameter 'appId' missing in request JSON.")},
        {"{\"appId\":\"a\",\"username\":\"u\",\"deviceName\":\"d\"}", 400,
         ErrBody(19007, "Invalid parameters - Parameter 'deviceClass' missing in request JSON for login without "
                        "sessionToken.")},
        {"{\"appId\":\"a\",\"username\":[],\"deviceName\":\"d\",\"deviceClass\":\"c\"}", 400,
         ErrBody(19007, "Invalid parameters - Parameter 'username' missing in request JSON for login without "
                        "sessionToken.")},
        {"{" + creds + ",\"password\":\"p\"}", 400,
         ErrBody(19007, "Invalid parameters - Parameter 'partnerId' missing in request JSON for login without "
                        "sessionToken.")},
        {"{" + creds + "}", 400,
         ErrBody(19007, "Invalid parameters - Either 'password' or 'provisioningToken' is required for login without "
                        "sessionToken.")},
        {"{" + creds + ",\"provisioningToken\":\"t\",\"partnerId\":\"p\"}", 400,
         ErrBody(19007, "Invalid parameters - Parameter 'hwInfo' missing in request JSON for login with pairing "
                        "token.")},
        {"{\"appId\":\"a\",\"sessionToken\":\"x\"}", 400,
         ErrBody(19007, "Invalid parameters - Parameter 'deviceId' missing in request JSON.")},
        {"{\"appId\":\"" + std::string(70000, 'a') + "\"}", 400,
         ErrBody(19011, "Content-Length exceeded - Request body too large.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        Answer a = Dispatched(Request("POST", "/self/v1/apps", "", c.body));
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.reply, a.body);
    }
    // A body shorter than announced is not read as a request at all.
    Answer cut = Dispatched("POST /self/v1/apps HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\n{\"appId\":");
    EXPECT_EQ(400, cut.status);
    EXPECT_EQ("", cut.body);
}

} // namespace
