// Sign-in through the local-service stand-in and the recording engine:
// checks, the service's answers, the device link and its failures, and
// what a successful sign-in leaves behind.
#include <filesystem>

#include "fw_notification.h"
#include "local_service_fake.h"
#include "manager_test_support.h"
#include "yub_ccdi_notifications.h"
#include "yub_ccdlh_commander.h"

namespace sign_in_test {
namespace {

using manager_test::ManagerFixture;

familysvc::Reply reply(int status, std::string body)
{
    familysvc::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "application/json";
    return r;
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

class SignInTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        pointAtService();
        fw::ui::Device::currentDevice().setNameForTesting("Anna's phone");
        manager()->startService(1, "title-1", "partner-1", "partner-password", false);
    }
    void TearDown() override
    {
        fw::ui::Device::currentDevice().setNameForTesting(std::nullopt);
        ManagerFixture::TearDown();
    }
    // The manager's local-service client reaches the stand-in.
    void pointAtService(const std::optional<std::string>& port = std::nullopt)
    {
        const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", port.value_or(std::to_string(service_.port()))));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", service_.credential()));
        manager()->getCCDLHCommander()->setIotPort(std::nullopt);
    }
    size_t loginRequests() const
    {
        size_t count = 0;
        for (const auto& request : service_.requests()) {
            count += request.path == "/self/v1/apps" ? 1 : 0;
        }
        return count;
    }
    std::optional<fw::Dictionary> lastLoginBody() const
    {
        const auto requests = service_.requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->path == "/self/v1/apps") {
                const auto parsed = fw::JSON::parse(it->body);
                if (parsed && parsed->asDictionary()) {
                    return *parsed->asDictionary();
                }
            }
        }
        return std::nullopt;
    }

    localsvc::LocalServiceFake service_;
};

TEST_F(SignInTest, ChecksBeforeAnyRequest)
{
    std::optional<std::string> message;
    // A name of 320 UTF-16 units (640 bytes) is sent; 321 units are not.
    const std::string longest = repeated("\xC3\xA9", 320);
    service_.Script("POST", "/self/v1/apps", reply(200, R"({"userId": 42})"));
    EXPECT_EQ(manager()->signinWithName(longest, std::string("pw"), true, &message), 0);
    EXPECT_EQ(lastLoginBody()->at("username").asString(), longest);
    // As the engine's login event would.
    EXPECT_TRUE(manager()->takeManualLogin(42));

    message.reset();
    EXPECT_EQ(manager()->signinWithName(longest + "\xC3\xA9", std::string("pw"), true, &message), -14001);
    EXPECT_EQ(message, "User name should not over 320 length");
    EXPECT_EQ(manager()->signinWithName(std::string("anna"), std::string(), true, &message), -14001);
    EXPECT_EQ(message, "User name and password are required for signin");
    EXPECT_EQ(loginRequests(), 1u);

    manager()->userAccount()->setPassword(std::nullopt);
    EXPECT_EQ(manager()->signinAccountWithAgreement(true, &message), -14001);
    EXPECT_EQ(message, "Error: the user name and password are required.");

    manager()->stopCCD();
    message.reset();
    const auto before = manager()->userAccount()->userName();
    EXPECT_EQ(manager()->signinWithName(std::string("bob"), std::string("pw"), true, &message), -201);
    EXPECT_EQ(manager()->signinWithUserName(std::string("bob"), std::string("token")), -201);
    EXPECT_EQ(manager()->userAccount()->userName(), before);
    EXPECT_FALSE(message);
    EXPECT_FALSE(manager()->isManualLogin());
    EXPECT_EQ(loginRequests(), 1u);
}

TEST_F(SignInTest, ServiceAnswersBecomeCodesAndMessages)
{
    struct Case {
        const char* name;
        std::optional<familysvc::Reply> answer; // none: nobody listens
        int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {"engine code", reply(400, R"({"errCode": 32262, "errStr": "Too many devices"})"), -32262, "Too many devices"},
        {"code as text", reply(400, R"({"errCode": "32262"})"), 400, R"({"errCode": "32262"})"},
        {"not JSON", reply(500, "Internal trouble"), 500, "Internal trouble"},
        {"no answer", std::nullopt, -9601, "Http engine is unreachable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer) {
            service_.Script("POST", "/self/v1/apps", *c.answer);
            pointAtService();
        } else {
            pointAtService("1"); // a port nobody listens on
        }
        std::optional<std::string> message;
        EXPECT_EQ(manager()->signinWithName(std::string("anna"), std::string("pw"), true, &message), c.code);
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(manager()->isManualLogin());
        EXPECT_EQ(ccdi_->count("CCDILinkDevice"), 0u);
    }
}

TEST_F(SignInTest, LinkFailuresSignTheRepliedUserOut)
{
    fw::testing::NotificationRecorder logout({VQNotificationUserLogout, VQNotificationUserLogin});
    const uint64_t big = (uint64_t(1) << 63) + 7;
    struct Case {
        const char* name;
        std::string answer;
        int32_t link;
        int32_t result;
        size_t unlinks;
        size_t logouts;
        int32_t logoutAnswer;
        // Up only while the engine's own logout event is still to come.
        bool manualLogout;
    };
    const Case cases[] = {
        {"no user id", R"({"other": 1})", 0, -14101, 0, 0, 0, false},
        {"negative user id", R"({"userId": -5})", 0, -14101, 0, 0, 0, false},
        {"user id text with a sign", R"({"userId": "+9223372036854775815"})", 0, -14101, 0, 0, 0, false},
        {"device limit, id as text", R"({"userId": "9223372036854775815"})", -32262, -32262, 1, 1, 0, true},
        {"device limit, logout refused", R"({"userId": "9223372036854775815"})", -32262, -32262, 1, 1, -14200, false},
        {"not a family device first", R"({"userId": 9223372036854775815})", -32239, -32239, 1, 1, 0, true},
        {"other link failure", R"({"userId": 9223372036854775815})", -32240, -32240, 0, 1, 0, true},
        {"other link failure, logout refused", R"({"userId": 9223372036854775815})", -32240, -32240, 0, 1, -14200,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewire();
        pointAtService();
        ASSERT_EQ(manager()->startCCD(), 0);
        logout.clear();
        service_.Script("POST", "/self/v1/apps", reply(200, c.answer));
        if (c.link != 0) {
            ccdi_->script("CCDILinkDevice", c.link);
        }
        if (c.logoutAnswer != 0) {
            ccdi_->script("CCDILogout", c.logoutAnswer);
        }
        EXPECT_EQ(manager()->signinWithName(std::string("anna"), std::string("pw-SECRET"), true, nullptr), c.result);
        EXPECT_FALSE(manager()->isManualLogin());
        EXPECT_EQ(manager()->isManualLogout(), c.manualLogout);
        EXPECT_EQ(ccdi_->count("CCDIUnlinkDevice"), c.unlinks);
        const auto logouts = ccdi_->inputs<ccd::LogoutInput>("CCDILogout");
        ASSERT_EQ(logouts.size(), c.logouts);
        for (const auto& input : logouts) {
            EXPECT_EQ(input.user_id(), big);
        }
        for (const auto& input : ccdi_->inputs<ccd::UnlinkDeviceInput>("CCDIUnlinkDevice")) {
            EXPECT_EQ(input.user_id(), big);
        }
        // A refused logout announces nothing.
        EXPECT_EQ(logout.count(VQNotificationUserLogout), c.logoutAnswer == 0 ? c.unlinks : 0u);
        if (c.unlinks > 0 && c.logoutAnswer == 0) {
            EXPECT_EQ(logout.entries(VQNotificationUserLogout)[0].notification.userInfo.at("userId").asUInt64(), big);
        }
        EXPECT_EQ(logout.count(VQNotificationUserLogin), 0u);
        EXPECT_FALSE(fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyAccountInfo"));
    }
}

TEST_F(SignInTest, SuccessRecordsTheAccountWithoutThePassword)
{
    fw::testing::NotificationRecorder login({VQNotificationUserLogin});
    EXPECT_TRUE(manager()->isAppFirstRun());
    manager()->userAccount()->setUserId(77);
    service_.Script("POST", "/self/v1/apps", reply(200, R"({"userId": 77})"));
    EXPECT_EQ(manager()->signinWithName(std::string("anna"), std::string("pw-SECRET"), true, nullptr), 0);

    const auto body = lastLoginBody();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, (fw::Dictionary{{"username", fw::Value("anna")},
                                     {"password", fw::Value("pw-SECRET")},
                                     {"partnerId", fw::Value("partner-1")},
                                     {"deviceName", fw::Value("Anna's phone")},
                                     {"deviceClass", fw::Value("Phone")},
                                     {"appId", fw::Value("title-1")}}));
    EXPECT_EQ(ccdi_->inputs<ccd::LinkDeviceInput>("CCDILinkDevice").at(0).user_id(), 77u);
    // The manual-login flag now waits for user 77's engine event only.
    EXPECT_FALSE(manager()->takeManualLogin(5));
    EXPECT_TRUE(manager()->takeManualLogin(77));
    ASSERT_EQ(login.count(VQNotificationUserLogin), 1u);
    EXPECT_EQ(login.entries()[0].notification.userInfo.at("userId").asUInt64(), 77u);
    EXPECT_FALSE(manager()->isAppFirstRun());
    EXPECT_TRUE(manager()->isAccountExists());

    reopenDefaults();
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->dictionaryForKey("VQUserDefaultKeyAccountInfo"),
              (fw::Dictionary{{"userId", fw::Value(77u)}, {"userName", fw::Value("anna")}}));
    EXPECT_TRUE(defaults->boolForKey("VQUserDefaultKeyAppWasLaunched"));
    EXPECT_EQ(defaults->objectForKey("VQUserDefaultKeyUsePassCode"), fw::Value(false));
    EXPECT_EQ(zaz::test::ReadFile(defaults->path()).find("SECRET"), std::string::npos);
    EXPECT_EQ(manager_test::clientLogText().find("SECRET"), std::string::npos);
}

// The account held the user from before (none after a sign-out, or the
// previous user): the sign-in's announcement and stored account name the
// user the engine signed in.
TEST_F(SignInTest, TheSignedInUserIsTheRepliedOneWhateverTheAccountHeldBefore)
{
    fw::testing::NotificationRecorder login({VQNotificationUserLogin});
    for (uint64_t before : {uint64_t(0), uint64_t(42)}) {
        SCOPED_TRACE(before);
        login.clear();
        manager()->clearUserData();
        manager()->userAccount()->setUserId(before);
        service_.Script("POST", "/self/v1/apps", reply(200, R"({"userId": 9007199254740993})"));
        ASSERT_EQ(manager()->signinWithName(std::string("bob"), std::string("pw"), true, nullptr), 0);
        ASSERT_EQ(login.count(VQNotificationUserLogin), 1u);
        EXPECT_EQ(login.entries()[0].notification.userInfo.at("userId").asUInt64(), 9007199254740993u);
        EXPECT_EQ(manager()->userAccount()->userId(), 9007199254740993u);
        fw::UserDefaults::resetForTesting(fw::UserDefaults::standardUserDefaults()->path());
        EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->dictionaryForKey("VQUserDefaultKeyAccountInfo"),
                  (fw::Dictionary{{"userId", fw::Value(static_cast<unsigned long long>(9007199254740993u))}, {"userName", fw::Value("bob")}}));
    }
}

TEST_F(SignInTest, PairingTokenSignInAsksTheHardwareFirst)
{
    service_.Script("GET", "/self/v1/deviceinfo", reply(503, "busy"));
    EXPECT_EQ(manager()->signinWithUserName(std::string("anna"), std::string("tok-1")), 503);
    EXPECT_EQ(loginRequests(), 0u);

    service_.Script("GET", "/self/v1/deviceinfo", reply(200, "hw-info-1"));
    service_.Script("POST", "/self/v1/apps", reply(200, R"({"userId": 5})"));
    EXPECT_EQ(manager()->signinWithUserName(std::string("anna"), std::string("tok-1")), 0);
    const auto body = lastLoginBody();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->at("provisioningToken").asString(), "tok-1");
    EXPECT_EQ(body->at("deviceHardwareInfo").asString(), "hw-info-1");
    EXPECT_EQ(body->count("password"), 0u);
}

} // namespace
} // namespace sign_in_test
