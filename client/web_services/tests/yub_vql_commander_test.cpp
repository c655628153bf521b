#include <gtest/gtest.h>

#include "client_log.h"
#include "cloud_rest_services.h"
#include "fake_engine_manager_view.h"
#include "fw_json.h"
#include "fw_testing.h"
#include "trusted_services.h"
#include "vpl_connect_to.h"
#include "yub_vql_commander.h"

namespace yub_vql_commander_test {
namespace {

std::string headerOf(const familysvc::CloudRestCall& call, const std::string& name)
{
    const auto it = call.headers.find(name);
    return it != call.headers.end() ? it->second : "<none>";
}

// The cloud REST stand-in over TLS, reached as "api-c<cluster>.orvo.com"
// through the connect-to list.
class VqlCommanderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        services.start();
        const std::string to = "=127.0.0.1:" + std::to_string(services.server.port());
        ASSERT_EQ(VPLNet_SetConnectTo(("api-c7.orvo.com:443" + to + ",api-cedge-1.orvo.com:443" + to).c_str()), 0);
        view.setInfraDomain(std::string("www.orvo.com"));
        view.setVqlInfo(fw::Dictionary{{"clusterId", fw::Value("7")},
                                       {"vqlCredentialHeader", fw::Value("CRED-SECRET")}});
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserId(18446744073709551615ull);
        view.setUserAccount(account);
        view.setPartnerId("orvo");
    }
    void TearDown() override
    {
        services.server.Stop();
        VPLNet_SetConnectTo(nullptr);
        const std::string log = client_log::textForTesting();
        for (const char* secret : {"CRED-SECRET", "OLD-SECRET", "NEW-SECRET", "PARTNER-SECRET"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
        client_log::resetForTesting();
    }

    fw::testing::TempAppRoot root;
    client_testing::TrustedServices services;
    familysvc::CloudRestServices rest{services.server};
    FakeEngineManagerView view;
    YUBVQLCommander commander{view};
};

TEST(VqlCommander, ServiceDomainDropsOneLeadingWwwLabelOnly)
{
    const struct {
        const char* host;
        std::optional<std::string> domain;
    } cases[] = {
        {"www.Example.test", "Example.test"},
        {"WWW.example.test", "example.test"},
        {"cdnwww.example.test", "cdnwww.example.test"},
        {"example.test", "example.test"},
        {"www.www.example.test", "www.example.test"},
        {"www.", std::nullopt},
        {"evil.test/x?", std::nullopt},
        {"a@evil.test", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YUBVQLCommander::serviceDomainOfHost(c.host), c.domain) << c.host;
    }
    for (const char* good : {"7", "edge-1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}) {
        EXPECT_TRUE(YUBVQLCommander::isClusterId(good)) << good;
    }
    for (const char* bad : {"", "7.evil", "7/x", "7@x", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
        EXPECT_FALSE(YUBVQLCommander::isClusterId(bad)) << bad;
    }
}

TEST_F(VqlCommanderTest, PasswordChangeSendsOnlyThePasswordMemberToTheClusterHost)
{
    fw::ErrorPtr outcome = commander.updateUserAttributeFieldsWithEmail(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("OLD-SECRET"), std::string("NEW-SECRET"));
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->domain(), "VQCCDManager");
    EXPECT_EQ(outcome->code(), 200);
    // One password alone is no change; every other given field is sent.
    rest.SetStatuses({201});
    outcome = commander.updateUserAttributeFieldsWithEmail(std::string("a@b.test"), std::string("Zo\xC3\xAB"),
                                                           std::nullopt, int64_t{6}, std::string("OLD-SECRET"),
                                                           std::nullopt);
    EXPECT_EQ(outcome->code(), 201);

    const auto calls = rest.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/cloud/v1/users/18446744073709551615");
    EXPECT_EQ(calls[0].host, "api-c7.orvo.com");
    EXPECT_EQ(headerOf(calls[0], "x-yub-credential"), "CRED-SECRET");
    EXPECT_EQ(headerOf(calls[0], "x-yub-partnerid"), "<none>");
    const auto body = fw::JSON::parse(calls[0].body);
    ASSERT_TRUE(body && body->asDictionary());
    EXPECT_EQ(*body, fw::Value(fw::Dictionary{{"password", fw::Value(fw::Dictionary{
                                                                {"old", fw::Value("OLD-SECRET")},
                                                                {"new", fw::Value("NEW-SECRET")}})}}));
    const auto second = fw::JSON::parse(calls[1].body);
    ASSERT_TRUE(second && second->asDictionary());
    EXPECT_EQ(*second, fw::Value(fw::Dictionary{{"email", fw::Value("a@b.test")},
                                                {"firstName", fw::Value("Zo\xC3\xAB")},
                                                {"privilegeBits", fw::Value(int64_t{6})}}));
    EXPECT_NE(client_log::textForTesting().find("password {old = *; new = *}"), std::string::npos);
}

TEST_F(VqlCommanderTest, EventReportCarriesTheRecordUnchangedAndThePartnerHeaders)
{
    const std::string record = "{\n  \"remark\" : \"17\"\n}";
    view.setPartnerPassword(std::string("PARTNER-SECRET"));
    rest.SetStatuses({503});
    EXPECT_EQ(commander.sendEventReportWithParameters(record)->code(), 503);
    view.setPartnerPassword(std::nullopt);
    view.setVqlInfo(fw::Dictionary{{"clusterId", fw::Value("edge-1")}});
    view.setInfraDomain(std::string("orvo.com"));
    EXPECT_EQ(commander.sendEventReportWithParameters(record)->code(), 200);

    const auto calls = rest.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/cloud/v5/eventReports");
    EXPECT_EQ(calls[0].body, record);
    EXPECT_EQ(headerOf(calls[0], "x-yub-credential"), "CRED-SECRET");
    EXPECT_EQ(headerOf(calls[0], "x-yub-partnerid"), "orvo");
    EXPECT_EQ(headerOf(calls[0], "x-yub-partnerpassword"), "PARTNER-SECRET");
    EXPECT_EQ(calls[1].host, "api-cedge-1.orvo.com");
    EXPECT_EQ(headerOf(calls[1], "x-yub-credential"), "<none>");
    EXPECT_EQ(headerOf(calls[1], "x-yub-partnerpassword"), "<none>");
}

TEST_F(VqlCommanderTest, AHostOrClusterNotOfItsFormSendsNothing)
{
    const struct {
        std::optional<std::string> domain;
        std::optional<fw::Dictionary> info;
        const char* refused;
    } cases[] = {
        {std::string("www.orvo.com"), fw::Dictionary{{"clusterId", fw::Value("7.evil")}}, "cluster id"},
        {std::string("www.orvo.com"), fw::Dictionary{{"clusterId", fw::Value("")}}, "cluster id"},
        {std::string("www.orvo.com"), std::nullopt, "cluster id"},
        {std::string("orvo.com/x#"), fw::Dictionary{{"clusterId", fw::Value("7")}}, "service domain"},
        {std::nullopt, fw::Dictionary{{"clusterId", fw::Value("7")}}, "service domain"},
    };
    for (const auto& c : cases) {
        view.setInfraDomain(c.domain);
        view.setVqlInfo(c.info);
        for (const fw::ErrorPtr& outcome :
             {commander.sendEventReportWithParameters("{}"),
              commander.updateUserAttributeFieldsWithEmail(std::string("a@b.test"), std::nullopt, std::nullopt,
                                                           std::nullopt, std::nullopt, std::nullopt)}) {
            ASSERT_NE(outcome, nullptr) << c.refused;
            EXPECT_EQ(outcome->domain(), "VQCCDManager");
            EXPECT_EQ(outcome->code(), 0);
            EXPECT_NE(outcome->localizedDescription().find(c.refused), std::string::npos)
                << outcome->localizedDescription();
        }
    }
    EXPECT_TRUE(rest.calls().empty());
}

} // namespace
} // namespace yub_vql_commander_test
