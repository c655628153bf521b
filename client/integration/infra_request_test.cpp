// An infrastructure request through the real engine reaches the operations
// service with the signed-in user's credentials and comes back whole.
#include "engine_fixture.h"

namespace infra_request_test {
namespace {

using InfraRequestTest = EngineFixture;

TEST_F(InfraRequestTest, ARegistrationIsPostedWithTheUsersTicketsAndAnswered)
{
    startEngine();
    ASSERT_EQ(signInAlice(), 0);
    familysvc::Reply reply;
    reply.status = 201;
    reply.body = R"({"ok":true})";
    reply.contentType = "application/json";
    ops_->SetReply(reply);

    int32_t status = 0;
    std::optional<std::string> response;
    const std::string body = "name=bob&password=SECRET";
    ASSERT_EQ(commander_->sendInfraHttpRequest("json/registerAutoActivate", 2, body, &status, &response, kAliceUserId),
              0);
    EXPECT_EQ(status, 201);
    EXPECT_EQ(response, R"({"ok":true})");

    const auto calls = ops_->calls();
    ASSERT_FALSE(calls.empty());
    const familysvc::OpsCall& call = calls.back();
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.target, "json/registerAutoActivate");
    EXPECT_EQ(call.body, body);
    EXPECT_TRUE(call.headers.count("sessionHandle"));
    EXPECT_TRUE(call.headers.count("serviceTicket"));
    EXPECT_NE(call.headers.at("Content-Type").find("application/x-www-form-urlencoded"), std::string::npos);
}

} // namespace
} // namespace infra_request_test
