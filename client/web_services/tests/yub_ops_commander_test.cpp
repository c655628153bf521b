#include <gtest/gtest.h>

#include "client_log.h"
#include "family_services.h"
#include "fw_date.h"
#include "fw_testing.h"
#include "ops_services.h"
#include "trusted_services.h"
#include "web_services_test_support.h"
#include "yub_ops_commander.h"

namespace yub_ops_commander_test {
namespace {

familysvc::Reply reply(int status, std::string body, std::string type = "application/json")
{
    familysvc::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(type);
    return r;
}

class OpsCommanderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        services.start();
        commander.setInfraURL(fw::URL::fromString(services.server.baseUrl()));
        commander.setServiceTicket(std::string("TICKET-SECRET"));
        commander.setSessionHandle(std::string("HANDLE-SECRET"));
    }
    void TearDown() override
    {
        services.server.Stop();
        const std::string log = client_log::textForTesting();
        for (const char* secret : {"TICKET-SECRET", "HANDLE-SECRET", "PWD-SECRET"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
        fw::Locale::setPreferredLanguagesForTesting({});
        client_log::resetForTesting();
    }
    // Nothing listens there.
    static std::string closedBase() { return "https://127.0.0.1:" + std::to_string(web_services_test::freedPort()); }

    fw::testing::TempAppRoot root;
    client_testing::TrustedServices services;
    familysvc::OpsServices ops{services.server};
    YUBOPSCommander commander;
};

TEST_F(OpsCommanderTest, RequestAnswersBodiesAndErrorTextsAndSendsEncodedValues)
{
    ops.SetReplyFor("json/missing", reply(404, "{}"));
    ops.SetReplyFor("json/busy", reply(420, "{}"));
    ops.SetReplyFor("json/readdirectory", reply(200, R"({"entries":[]})"));
    const std::string offline = "Error:The Internet connection appears to be offline.";
    const struct {
        const char* path;
        const char* method;
        std::string answer;
    } cases[] = {
        {"/ops/json/readdirectory", "GET", R"({"entries":[]})"},
        {"/ops/json/missing", "GET", "Error:Unknown error"},
        {"/ops/json/busy", "GET", "Error:vssQueryError"},
        {"/ops/json/readdirectory", "POST", offline}, // refused: never sent
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commander.request(c.path, c.method, {{"name", "a b&c"}, {"page", "1"}}), c.answer) << c.path;
    }
    const auto calls = ops.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[0].target,
              "json/readdirectory?serviceTicket=TICKET-SECRET&sessionHandle=HANDLE-SECRET&name=a%20b%26c&page=1");
}

TEST_F(OpsCommanderTest, NothingIsSentWithoutCredentialsOrOverPlainHttp)
{
    const std::string offline = "Error:The Internet connection appears to be offline.";
    const struct {
        const char* label;
        std::function<void(YUBOPSCommander&)> change;
    } cases[] = {
        {"handle unset", [](YUBOPSCommander& c) { c.setSessionHandle(std::nullopt); }},
        {"ticket unset", [](YUBOPSCommander& c) { c.setServiceTicket(std::nullopt); }},
        {"after reset", [](YUBOPSCommander& c) { c.reset(); }},
        {"http", [this](YUBOPSCommander& c) {
             c.setInfraURL(fw::URL::fromString("http://127.0.0.1:" + std::to_string(services.server.port())));
         }},
    };
    for (const auto& c : cases) {
        YUBOPSCommander fresh;
        fresh.setInfraURL(commander.infraURL());
        fresh.setServiceTicket(commander.serviceTicket());
        fresh.setSessionHandle(commander.sessionHandle());
        c.change(fresh);
        EXPECT_EQ(fresh.request("/ops/json/readdirectory", "GET", {}), offline) << c.label;
        int32_t status = -1;
        EXPECT_EQ(fresh.sendOpsRequest("/ops/json/readdirectory", "GET", {}, &status, nullptr), std::nullopt)
            << c.label;
        EXPECT_EQ(status, -1) << c.label;
        EXPECT_EQ(fresh.registeNewAccount({{"userPwd", "PWD-SECRET"}}), -1) << c.label;
    }
    // The registration carries no ticket, so only its https address counts:
    // it went out in the two cases with an address, and nothing else did.
    EXPECT_EQ(ops.calls().size(), 2u);
    for (const auto& call : ops.calls()) {
        EXPECT_EQ(call.target.rfind("json/registerAutoActivate?", 0), 0u) << call.target;
    }
}

TEST_F(OpsCommanderTest, ATransportFailureIsAnErrorTextNeverABody)
{
    commander.setInfraURL(fw::URL::fromString(closedBase()));
    EXPECT_EQ(commander.request("/ops/json/readdirectory", "GET", {}),
              "Error:The Internet connection appears to be offline.");
    int32_t status = -1;
    fw::ErrorPtr error;
    EXPECT_EQ(commander.sendOpsRequest("/ops/json/readdirectory", "GET", {{"a", "1"}}, &status, &error),
              std::nullopt);
    EXPECT_EQ(status, 0);
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(commander.requestVideoLink(), std::nullopt);
    EXPECT_EQ(commander.registeNewAccount({{"userEmail", "a@b.test"}}), -1);
}

TEST_F(OpsCommanderTest, SendOpsRequestHandsBackBodyAndStatusUnchanged)
{
    ops.SetReplyFor("json/delete", reply(500, R"({"why":"x"})"));
    int32_t status = 0;
    fw::ErrorPtr error;
    const auto body = commander.sendOpsRequest("/ops/json/delete", "GET", {{"path", "/a/b c"}}, &status, &error);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->utf8(), R"({"why":"x"})");
    EXPECT_EQ(status, 500);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(ops.calls().back().target,
              "json/delete?serviceTicket=TICKET-SECRET&sessionHandle=HANDLE-SECRET&path=%2Fa%2Fb%20c");
    EXPECT_EQ(commander.sendOpsRequest("", "GET", {}, nullptr, nullptr), std::nullopt);
}

TEST_F(OpsCommanderTest, VideoLinkLanguageAndAnswers)
{
    const struct {
        const char* language;
        const char* sent;
    } cases[] = {{"zh-Hant", "CHT"}, {"zh-Hans", "CHS"}, {"zh-Hant-TW", "Default"}, {"en", "Default"}};
    ops.SetReplyFor("json/getVideoUrl", reply(200, R"({"videoUrl":"https://v.test/1"})"));
    for (const auto& c : cases) {
        fw::Locale::setPreferredLanguagesForTesting({c.language});
        EXPECT_EQ(commander.requestVideoLink(), std::optional<std::string>(R"({"videoUrl":"https://v.test/1"})"));
        EXPECT_EQ(ops.calls().back().target,
                  std::string("json/getVideoUrl?OS=iOS&language=") + c.sent + "&VideoID=video1");
    }
    ops.SetReplyFor("json/getVideoUrl", reply(504, "{}"));
    EXPECT_EQ(commander.requestVideoLink(), std::optional<std::string>("Error:Connection timed out"));
}

TEST_F(OpsCommanderTest, RegistrationNeedsAnHttp200AnswerWithAStatusCode)
{
    const struct {
        int status;
        std::string body;
        const char* type;
        int32_t result;
    } cases[] = {
        {500, "{}", "application/json", -1},
        {500, R"({"statusCode":0})", "application/json", -1},
        {200, R"({"statusCode":0})", "application/json", 0},
        {200, R"({"statusCode":"0","emailStatus":"1"})", "application/json", -10001},
        {200, "{}", "application/json", -1},
        {200, R"({"statusCode":"none"})", "application/json", -1},
        {200, R"({"statusCode":5002,"actionErrors":["rangePwd and invalidEmail"]})", "application/json", -106},
        {200, R"({"statusCode":5002,"actionErrors":["invalidEmail"]})", "application/json", -107},
        {200, R"({"statusCode":5002,"actionErrors":[]})", "application/json", 5002},
        {200, R"({"statusCode":4001})", "application/json", 4001},
        {200, "<html><body>Service down</body></html>", "text/html", -1},
    };
    const YUBOPSCommander::Parameters fields{{"countryCode", "US"},      {"language", "en"},
                                             {"userEmail", "a+b@c.test"}, {"userFirstName", "Zo\xC3\xAB"},
                                             {"userLastName", "L"},       {"userPwd", "PWD-SECRET&x=1"},
                                             {"reenterUserPwd", "PWD-SECRET&x=1"}};
    for (const auto& c : cases) {
        ops.SetReplyFor("json/registerAutoActivate", reply(c.status, c.body, c.type));
        EXPECT_EQ(commander.registeNewAccount(fields), c.result) << c.status << " " << c.body;
    }
    const auto call = ops.calls().back();
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.target.find("serviceTicket"), std::string::npos);
    EXPECT_NE(call.target.find("&userPwd=PWD-SECRET%26x%3D1"), std::string::npos) << call.target;
    EXPECT_NE(call.target.find("&userEmail=a%2Bb%40c.test"), std::string::npos) << call.target;
}

TEST(OpsCommander, HideURLPasswordMasksEveryCredentialByKey)
{
    EXPECT_EQ(YUBOPSCommander::hideURLPassword(std::nullopt), std::nullopt);
    const struct {
        const char* url;
        const char* masked;
    } cases[] = {
        {"https://a.test/p?reenterUserPwd=a&userPwd=b&sessionHandle=c",
         "https://a.test/p?reenterUserPwd=*&userPwd=*&sessionHandle=*"},
        {"https://a.test/p?userPwd=b&serviceTicket=t&x=1", "https://a.test/p?userPwd=*&serviceTicket=*&x=1"},
        {"https://a.test/p?xuserPwd=keep&x=1", "https://a.test/p?xuserPwd=keep&x=1"},
        {"https://a.test/p?userpwd=keep", "https://a.test/p?userpwd=keep"},
        {"https://a.test/p", "https://a.test/p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YUBOPSCommander::hideURLPassword(fw::URL::fromString(c.url)), std::optional<std::string>(c.masked))
            << c.url;
    }
}

TEST(OpsCommander, SignUpFormatErrors)
{
    const struct {
        std::optional<std::string> text;
        int32_t code;
    } cases[] = {{std::nullopt, -106}, {"error.rangePwd invalidEmail", -106}, {"invalidEmail", -107},
                 {"RANGEPWD", 5002},   {"tooShort", 5002}};
    for (const auto& c : cases) {
        EXPECT_EQ(YUBOPSCommander::signUpDataFormatErrorParser(c.text), c.code) << c.text.value_or("<none>");
    }
}

} // namespace
} // namespace yub_ops_commander_test
