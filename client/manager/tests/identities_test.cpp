// The engine's HTTP identities copied into the two clients, the credential
// cache and the web addresses derived from the infrastructure address.
#include "manager_test_support.h"
#include "yub_ccdlh_commander.h"

namespace identities_test {
namespace {

using manager_test::ManagerFixture;

class IdentitiesTest : public ManagerFixture {
protected:
    void scriptLocal(int32_t code, std::optional<std::string> ticket, std::optional<std::string> handle,
                     std::optional<std::string> credential = std::nullopt)
    {
        ccd::GetLocalHttpInfoOutput output;
        if (ticket) {
            output.set_service_ticket(*ticket);
        }
        if (handle) {
            output.set_session_handle(*handle);
        }
        if (credential) {
            output.set_yub_credential(*credential);
        }
        ccdi_->script("CCDIGetLocalHttpInfo", code, output);
    }
    void scriptInfra(int32_t code, const std::string& url, const std::string& ticket = "it",
                     const std::string& handle = "ih")
    {
        ccd::GetInfraHttpInfoOutput output;
        output.set_url_prefix(url);
        output.set_service_ticket(ticket);
        output.set_session_handle(handle);
        ccdi_->script("CCDIGetInfraHttpInfo", code, output);
    }
    YUBCCDLHCommander::Headers headers() { return *manager()->getCCDLHCommander()->httpHeaders(); }
};

TEST_F(IdentitiesTest, HeadersAreBuiltWholeFromTheLocalInfo)
{
    const uint64_t big = (uint64_t(1) << 63) + 1;
    signIn(big);
    scriptLocal(0, std::nullopt, std::nullopt);
    scriptInfra(0, "https://infra.example:443");
    ASSERT_EQ(manager()->updateHttpInfo(), 0);
    EXPECT_EQ(headers(), (YUBCCDLHCommander::Headers{{"x-vq-userId", "9223372036854775809"},
                                                     {"x-vq-serviceTicket", ""},
                                                     {"x-vq-sessionHandle", ""}}));
    EXPECT_EQ(ops_->infraURL()->absoluteString(), "https://infra.example:443");
    EXPECT_EQ(ops_->serviceTicket(), "it");
    EXPECT_EQ(ops_->sessionHandle(), "ih");
    // The infrastructure query is for the signed-in user; the local one
    // asks for no credential.
    EXPECT_EQ(ccdi_->inputs<ccd::GetInfraHttpInfoInput>("CCDIGetInfraHttpInfo").back().user_id(), big);
    EXPECT_FALSE(ccdi_->inputs<ccd::GetLocalHttpInfoInput>("CCDIGetLocalHttpInfo").back().get_yub_credential());

    // A failed infrastructure query still succeeds and clears the three.
    scriptLocal(0, "t", "h");
    scriptInfra(-9000, "");
    ASSERT_EQ(manager()->updateHttpInfo(), 0);
    EXPECT_EQ(headers().at("x-vq-serviceTicket"), "t");
    EXPECT_FALSE(ops_->infraURL());
    EXPECT_FALSE(ops_->serviceTicket());
}

TEST_F(IdentitiesTest, FailedLocalQueryEmptiesTheHeadersAndKeepsTheRest)
{
    signIn(5);
    scriptLocal(0, "t", "h");
    scriptInfra(0, "https://infra.example");
    ASSERT_EQ(manager()->updateHttpInfo(), 0);
    manager()->setYubCredential("cached");

    scriptLocal(-14200, "t2", "h2");
    EXPECT_EQ(manager()->updateHttpInfo(), -14200);
    EXPECT_TRUE(headers().empty());
    EXPECT_EQ(ops_->serviceTicket(), "it");
    EXPECT_EQ(manager()->yubCredential(), "cached");
    EXPECT_EQ(ccdi_->count("CCDIGetInfraHttpInfo"), 1u);
}

TEST_F(IdentitiesTest, CredentialIsFetchedOnceAndAgainAfterAnUpdate)
{
    // Before a sign-in the engine is not asked at all.
    scriptLocal(0, std::nullopt, std::nullopt, "cred-none");
    EXPECT_FALSE(manager()->yubCredential());
    EXPECT_EQ(ccdi_->count("CCDIGetLocalHttpInfo"), 0u);
    rewire();
    signIn(42);
    scriptLocal(-1, std::nullopt, std::nullopt);
    EXPECT_FALSE(manager()->yubCredential());
    scriptLocal(0, std::nullopt, std::nullopt, "cred-A");
    EXPECT_EQ(manager()->yubCredential(), "cred-A");
    EXPECT_EQ(manager()->yubCredential(), "cred-A");
    EXPECT_EQ(ccdi_->count("CCDIGetLocalHttpInfo"), 2u);
    EXPECT_TRUE(ccdi_->inputs<ccd::GetLocalHttpInfoInput>("CCDIGetLocalHttpInfo").back().get_yub_credential());

    scriptLocal(0, "t", "h");
    ASSERT_EQ(manager()->updateHttpInfo(), 0);
    scriptLocal(0, std::nullopt, std::nullopt, "cred-B");
    EXPECT_EQ(manager()->yubCredential(), "cred-B");
    // The credential never reaches the log.
    EXPECT_EQ(manager_test::clientLogText().find("cred-"), std::string::npos);
}

// The credential of a session that ended is never given out again: neither
// the one cached before the sign-out, nor one the engine answered while the
// user data was being cleared.
TEST_F(IdentitiesTest, ASignedOutSessionsCredentialIsNeverGivenOutAgain)
{
    struct Case {
        const char* name;
        bool clearWhileFetching;
    };
    const Case cases[] = {{"cleared after the fetch", false}, {"cleared while the engine answers", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewire();
        signIn(42);
        scriptLocal(0, std::nullopt, std::nullopt, "cred-A");
        scriptLocal(0, std::nullopt, std::nullopt, "cred-B");
        if (c.clearWhileFetching) {
            const auto m = manager();
            // The next user signs in while the engine still answers for the
            // session that the clear ended.
            ccdi_->during("CCDIGetLocalHttpInfo", [this, m] {
                m->clearUserData();
                signIn(43);
            });
        } else {
            ASSERT_EQ(manager()->yubCredential(), "cred-A");
            ASSERT_EQ(manager()->signOut(), 0);
            manager()->clearUserData();
        }
        signIn(43);
        EXPECT_EQ(manager()->yubCredential(), "cred-B");
        EXPECT_EQ(manager()->yubCredential(), "cred-B");
        EXPECT_EQ(ccdi_->count("CCDIGetLocalHttpInfo"), 2u);
    }
}

TEST_F(IdentitiesTest, WebAddressesFollowTheInfrastructureAddress)
{
    ClientSettings::setForTesting("productionWebAddress", fw::Value("https://www.family.example"));
    struct Case {
        const char* infra;
        const char* forgot;
        const char* upload;
    };
    const Case cases[] = {
        {"https://www.:443", "https://www.family.example/ops/forgotpassword",
         "https://www.family.example/ops/json/logUpload"},
        {"https://www.:8443", "https://www.:8443/ops/forgotpassword", "https://www.:8443/ops/json/logUpload"},
        {"https://ops.family.example", "https://ops.family.example/ops/forgotpassword",
         "https://ops.family.example/ops/json/logUpload"},
    };
    // Stopped engine: none, and the engine is not asked.
    EXPECT_FALSE(manager()->getForgotPasswordUrlString());
    EXPECT_FALSE(manager()->getLogUploadUrlString());
    EXPECT_EQ(ccdi_->count("CCDIGetInfraHttpInfo"), 0u);

    ASSERT_EQ(manager()->startCCD(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.infra);
        scriptInfra(0, c.infra);
        EXPECT_EQ(manager()->getForgotPasswordUrlString(), c.forgot);
        scriptInfra(0, c.infra);
        EXPECT_EQ(manager()->getLogUploadUrlString(), c.upload);
    }
    scriptInfra(-1, "https://ops.family.example");
    EXPECT_FALSE(manager()->getForgotPasswordUrlString());

    scriptInfra(0, "https://ops.family.example:8443/base");
    EXPECT_EQ(manager()->getInfraDomain(), "ops.family.example");
    EXPECT_EQ(ccdi_->inputs<ccd::GetInfraHttpInfoInput>("CCDIGetInfraHttpInfo").back().has_user_id(), false);
    scriptInfra(-1, "");
    EXPECT_FALSE(manager()->getInfraDomain());
}

TEST_F(IdentitiesTest, VideoAddressComesFromTheOperationsAnswer)
{
    struct Case {
        std::optional<std::string> answer;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {R"({"videoUrl":"https://v.example/1"})", "https://v.example/1"},
        {R"({"other":1})", std::nullopt},
        {"not json", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("<none>"));
        scriptInfra(0, "https://ops.family.example");
        ops_->videoLinkAnswer = c.answer;
        EXPECT_EQ(manager()->getVideoUrlString(), c.url);
        EXPECT_EQ(ops_->infraURL()->absoluteString(), "https://ops.family.example");
    }
}

} // namespace
} // namespace identities_test
