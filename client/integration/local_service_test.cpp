#include "client_log.h"
#include "engine_fixture.h"
#include "fw_json.h"
#include "vq_utility.h"
#include "yub_ccdlh_commander.h"

namespace local_service_test {
namespace {

TEST_F(EngineFixture, LocalServiceFollowsTheEngineAcrossARestart)
{
    startEngine();
    YUBCCDLHCommander local(view_, documents());
    ASSERT_TRUE(local.iotPort());
    const std::string oldPort = *local.iotPort();
    const std::string oldCredential = local.iotCredential().value_or("");
    EXPECT_EQ(local.activate(), nullptr);

    stopEngine();
    startEngine();
    local.setIotPort(std::nullopt);
    ASSERT_TRUE(local.iotCredential());
    EXPECT_NE(*local.iotCredential(), oldCredential);
    EXPECT_EQ(local.activate(), nullptr);

    // The old credential opens nothing on the new service.
    fw::URLRequest stale(*fw::URL::fromString("http://127.0.0.1:" + *local.iotPort() + "/self/v1/activate"), 30);
    stale.httpMethod = "POST";
    stale.setValueForHTTPHeaderField(oldCredential, kLocalCredentialHeader);
    fw::ErrorPtr status;
    std::optional<fw::Data> result;
    EXPECT_FALSE(VQUtility::sendURLRequest(stale, &result, &status));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->code(), 401);
    EXPECT_FALSE(result);
}

// The application login through the local service answers the signed-in
// user's credential, and that credential opens the user information with
// the data-access credential; no password or credential reaches the log.
TEST_F(EngineFixture, LoginWithBodyAnswersACredentialThatOpensTheUserInformation)
{
    startEngine();
    YUBCCDLHCommander local(view_, documents());
    fw::JSON::Object login;
    login.add("username", "alice").add("password", "alice-password").add("partnerId", view_.partnerId());
    login.add("deviceName", "test phone").add("deviceClass", "Phone").add("appId", view_.titleId());
    const auto body = VQUtility::createJSONStringWithJSONObject(login, nullptr);
    ASSERT_TRUE(body);
    std::optional<fw::Data> answer;
    const fw::ErrorPtr error = local.loginWithBody(*body, &answer);
    ASSERT_EQ(error, nullptr) << error->localizedDescription();
    ASSERT_TRUE(answer);
    const auto reply = fw::JSON::parse(*answer);
    ASSERT_TRUE(reply && reply->asDictionary());
    const fw::Dictionary& account = *reply->asDictionary();
    ASSERT_TRUE(account.count("yubCredentialHeader") && account.count("userId"));
    const std::string credential = account.at("yubCredentialHeader").stringValue();
    EXPECT_FALSE(credential.empty());
    EXPECT_EQ(account.at("userId").stringValue(), std::to_string(kAliceUserId));

    // Without the credential the user information stays closed.
    EXPECT_FALSE(local.getVqlInfo());
    view_.setYubCredential(credential);
    const auto info = local.getVqlInfo();
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->count("vqlCredentialHeader"));
    const std::string vql = info->at("vqlCredentialHeader").stringValue();
    EXPECT_FALSE(vql.empty());
    EXPECT_EQ(vql, account.at("vqlCredentialHeader").stringValue());

    const std::string log = client_log::textForTesting();
    for (const std::string& secret : {std::string("alice-password"), credential, vql}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

} // namespace
} // namespace local_service_test
