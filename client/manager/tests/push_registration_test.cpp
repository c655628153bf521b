// The push-registration client against the stand-in service: which service a
// domain reaches, the wire form of each request and how answers are read.
#include "manager_settings.h"
#include "manager_test_support.h"
#include "push_services.h"
#include "trusted_services.h"

namespace push_registration_test {
namespace {

class PushRegistrationTest : public manager_test::ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        services_.start();
        ClientSettings::setForTesting(kPushProductionBaseUrl.key, fw::Value(server_.baseUrl()));
        ClientSettings::setForTesting(kPushProductionHost.key, fw::Value(std::string("www.orvo.com")));
        ClientSettings::setForTesting(kPushDevelopmentBaseUrl.key, fw::Value(std::string("https://127.0.0.2:1")));
        ClientSettings::setForTesting(kPushDevelopmentHost.key, fw::Value(std::string("dev.orvo.com")));
        manager()->startService(0, "title", "partner 7", "secret", false);
    }
    void TearDown() override
    {
        // The routes below use the server's threads: stop them first.
        server_.Stop();
        ManagerFixture::TearDown();
    }
    // The infrastructure domain the next push request looks up.
    void scriptDomain(const std::string& domain)
    {
        ccd::GetInfraHttpInfoOutput output;
        output.set_url_prefix("https://" + domain + "/ops/");
        ccdi_->script("CCDIGetInfraHttpInfo", 0, output);
    }

    client_testing::TrustedServices services_;
    familysvc::FamilyServices& server_ = services_.server;
    familysvc::PushServices push_{server_};
};

TEST_F(PushRegistrationTest, TheDomainChoosesTheServiceAndUnknownDomainsSendNothing)
{
    scriptDomain("WWW.Orvo.COM");
    fw::ErrorPtr error;
    EXPECT_EQ(manager()->obtainRegistrationIdWithToken("tok 1", "Photos", &error), "reg-1");
    EXPECT_FALSE(error);
    const auto calls = push_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/notifications/v1/registrations");
    EXPECT_EQ(calls[0].partnerId, "partner 7");
    EXPECT_EQ(calls[0].appName, "Photos");
    EXPECT_EQ(calls[0].contentType, "application/json");
    EXPECT_EQ(fw::JSON::parse(calls[0].body), fw::JSON::parse(R"({"Handle":"tok 1"})"));

    for (const char* domain : {"evil.example", ""}) {
        SCOPED_TRACE(domain);
        scriptDomain(domain);
        error = nullptr;
        EXPECT_FALSE(manager()->obtainRegistrationIdWithToken("tok", "Photos", &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -14001);
    }
    // A production address that is not https is refused as well.
    ClientSettings::setForTesting(kPushProductionBaseUrl.key,
                                  fw::Value("http://127.0.0.1:" + std::to_string(server_.port())));
    scriptDomain("www.orvo.com");
    EXPECT_EQ(manager()->deleteRegistrationId("reg-1", "Photos")->code(), -14001);
    EXPECT_EQ(push_.calls().size(), 1u);
}

TEST_F(PushRegistrationTest, OnlyTheOperationsOwnSuccessStatusCounts)
{
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::function<fw::ErrorPtr(VQCCDManager&)> call;
        int64_t code; // 0: no error
    };
    const auto obtain = [](VQCCDManager& m) {
        fw::ErrorPtr error;
        EXPECT_FALSE(m.obtainRegistrationIdWithToken("tok", "Photos", &error));
        return error;
    };
    const auto remove = [](VQCCDManager& m) { return m.deleteRegistrationId("reg/1", "Photos"); };
    const auto message = [](VQCCDManager& m) { return m.pushNotificationToTargetTags({"a", "b"}, "hi", "Photos"); };
    const Case cases[] = {
        {"obtain answered 200", 200, R"({"RegistrationId":"x"})", obtain, 200},
        {"obtain answered 201 without JSON", 201, "created", obtain, 0},
        {"delete of an unknown id", 404, "", remove, 404},
        {"delete answered 201", 201, "", remove, 201},
        {"delete", 200, "", remove, 0},
        {"message answered 204", 204, "", message, 204},
        {"message", 200, "", message, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        push_.ScriptReply(c.status, c.body);
        scriptDomain("www.orvo.com");
        const fw::ErrorPtr error = c.call(*manager());
        EXPECT_EQ(error ? error->code() : 0, c.code);
    }
    const auto calls = push_.calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(calls[2].method, "DELETE");
    EXPECT_EQ(calls[2].path, "/notifications/v1/registrations/reg/1");
    EXPECT_TRUE(calls[2].body.empty());
    EXPECT_EQ(fw::JSON::parse(calls[6].body), fw::JSON::parse(R"({"Tags":["a","b"],"Message":"hi"})"));
}

TEST_F(PushRegistrationTest, UpsertTagsTheUserThisDeviceAndTheApplication)
{
    scriptDomain("www.orvo.com");
    EXPECT_EQ(manager()->upsertRegistrationId("reg-9", "tok", "Photos")->code(), -14001);

    signIn(18446744073709551615ull);
    manager()->userAccount()->setUserName(std::string("ann@x.org"));
    auto local = std::make_shared<VQDevice>();
    local->setDeviceId(77);
    manager()->setLocalDevice(local);
    push_.ScriptReply(410, "");
    scriptDomain("www.orvo.com");
    EXPECT_EQ(manager()->upsertRegistrationId("reg-9", "tok", "Photos")->code(), 410);
    scriptDomain("www.orvo.com");
    EXPECT_FALSE(manager()->upsertRegistrationId("reg-9", "tok", "Photos"));

    const auto calls = push_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, "PUT");
    EXPECT_EQ(calls[1].path, "/notifications/v1/registrations/reg-9");
    EXPECT_EQ(fw::JSON::parse(calls[1].body),
              fw::JSON::parse(
                  R"({"Platform":"apns","Handle":"tok","Tags":["ann@x.org","18446744073709551615","77","Photos"]})"));
    // The members in this order, as the service reads them.
    const std::string& body = calls[1].body;
    EXPECT_LT(body.find("\"Platform\""), body.find("\"Handle\""));
    EXPECT_LT(body.find("\"Handle\""), body.find("\"Tags\""));
}

} // namespace
} // namespace push_registration_test
