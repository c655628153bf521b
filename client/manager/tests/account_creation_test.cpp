// Account creation through the engine or the operations service, and the
// activation mail: the service's answers read as the user would expect.
#include "manager_test_support.h"

namespace account_creation_test {
namespace {

using manager_test::clientLogText;

class AccountCreationTest : public manager_test::ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        manager()->startService(0, "title", "orvo", "partner-secret", false);
    }
    void scriptReply(int32_t status, const std::string& body, int32_t code = 0)
    {
        ccd::InfraHttpRequestOutput output;
        output.set_response_code(status);
        output.set_response_data(body);
        ccdi_->script("CCDIInfraHttpRequest", code, output);
    }
    std::vector<ccd::InfraHttpRequestInput> requests()
    {
        return ccdi_->inputs<ccd::InfraHttpRequestInput>("CCDIInfraHttpRequest");
    }
    static fw::Dictionary form(const std::string& email = "ann@x.org")
    {
        return {{"countryCode", "IS"},    {"language", "EN"},         {"userEmail", email},
                {"userFirstName", "Ann"}, {"userLastName", "O'Neil"}, {"userPwd", "p&w=d+1 é"}};
    }
};

TEST_F(AccountCreationTest, OwnPartnerRegistersThroughTheServiceWithAnEncodedForm)
{
    struct Case {
        const char* what;
        std::string reply;
        int32_t result;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"password out of range",
         R"({"statusCode":5002,"actionErrors":["rangePwd"],"actionMessages":["Password length 6 to 16."]})", -106,
         "Password length 6 to 16."},
        {"invalid address", R"({"statusCode":5002,"actionErrors":["invalidEmail"]})", -107, std::nullopt},
        {"format error not named", R"({"statusCode":5002,"actionErrors":[],"actionMessages":[]})", 5002, std::nullopt},
        {"service error", R"({"statusCode":3001,"actionMessages":["busy"]})", 3001, "busy"},
        {"mail not confirmed", R"({"statusCode":0,"emailStatus":1})", -10001, std::nullopt},
        {"created", R"({"statusCode":0,"emailStatus":0})", 0, std::nullopt},
        {"no status code", R"({"emailStatus":0})", -1, std::nullopt},
        {"not JSON", "<html>502</html>", -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scriptReply(200, c.reply);
        std::optional<std::string> message = "stale";
        EXPECT_EQ(manager()->registerNewAcount(form(), &message), c.result);
        EXPECT_EQ(message, c.reply.find('{') == 0 ? c.message : std::optional<std::string>("stale"));
    }
    const auto sent = requests();
    ASSERT_EQ(sent.size(), std::size(cases));
    EXPECT_EQ(sent[0].path(), "json/registerAutoActivate");
    EXPECT_EQ(sent[0].method(), 2);
    EXPECT_FALSE(sent[0].has_user_id());
    EXPECT_EQ(sent[0].post_data(), "countryCode=IS&language=EN&userEmail=ann@x.org&userFirstName=Ann&"
                                   "userLastName=O'Neil&userPwd=p%26w%3Dd%2B1%20%C3%A9");
    EXPECT_EQ(ccdi_->count("CCDICreateUserAndAccount"), 0u);
    // The password never reaches the log.
    EXPECT_EQ(clientLogText().find("p&w=d"), std::string::npos);
    EXPECT_EQ(clientLogText().find("p%26w"), std::string::npos);
}

TEST_F(AccountCreationTest, AFailedRequestIsReturnedAndLeavesTheMessage)
{
    scriptReply(0, "", -14120);
    std::optional<std::string> message = "kept";
    EXPECT_EQ(manager()->registerNewAcount(form(), "orvo", &message), -14120);
    EXPECT_EQ(message, "kept");
}

TEST_F(AccountCreationTest, OtherPartnersRegisterThroughTheEngine)
{
    ccd::CreateUserAndAccountOutput output;
    output.set_errormessage("Email taken");
    ccdi_->script("CCDICreateUserAndAccount", -14202, output);
    std::optional<std::string> message;
    EXPECT_EQ(manager()->registerNewAcount(form(), "acme", &message), -14202);
    EXPECT_EQ(message, "Email taken");
    const auto inputs = ccdi_->inputs<ccd::CreateUserAndAccountInput>("CCDICreateUserAndAccount");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].username(), "ann@x.org");
    EXPECT_EQ(inputs[0].last_name(), "O'Neil");
    EXPECT_TRUE(requests().empty());
}

TEST_F(AccountCreationTest, AddressesOverThreeHundredTwentyUnitsSendNothing)
{
    // 319 ASCII units and one character of two UTF-16 units: 321.
    const std::string tooLong = std::string(319, 'a') + "\xF0\x9F\x98\x80";
    const std::string longest = std::string(320, 'a');
    std::optional<std::string> message;
    EXPECT_EQ(manager()->registerNewAcount(form(tooLong), &message), -14001);
    EXPECT_EQ(message, "User Email should not over 320 length");
    EXPECT_EQ(manager()->createAccountWithFirstName("A", "B", tooLong, "pw", "IS", "EN"), -14001);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(ccdi_->count("CCDICreateUserAndAccount"), 0u);

    EXPECT_EQ(manager()->createAccountWithFirstName("A", "B", longest, "pw", "TW", "zh"), 0);
    const auto inputs = ccdi_->inputs<ccd::CreateUserAndAccountInput>("CCDICreateUserAndAccount");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].language(), "zh_TW");
}

TEST_F(AccountCreationTest, ActivationMailIsSentOnlyWhenTheServiceSaysSo)
{
    const fw::Dictionary mail{{"userEmail", "ann+1@x.org"}};
    EXPECT_FALSE(manager()->sendActivationMail(mail));
    EXPECT_TRUE(requests().empty());

    ops_->setServiceTicket("T&1");
    ops_->setSessionHandle("H=2");
    struct Case {
        const char* what;
        int32_t status;
        std::string reply;
        int32_t code;
        bool sent;
    };
    const Case cases[] = {
        {"sent", 200, R"({"statusCode":0})", 0, true},
        {"server error", 500, R"({"statusCode":0})", 0, false},
        {"refused", 200, R"({"statusCode":7})", 0, false},
        {"no status code", 200, "{}", 0, false},
        {"no answer", 0, "", -14120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scriptReply(c.status, c.reply, c.code);
        EXPECT_EQ(manager()->sendActivationMail(mail), c.sent);
    }
    const auto sent = requests();
    ASSERT_EQ(sent.size(), std::size(cases));
    EXPECT_EQ(sent[0].path(), "json/resendconfirmemail");
    EXPECT_EQ(sent[0].post_data(), "serviceTicket=T%261&sessionHandle=H%3D2&userEmail=ann%2B1@x.org");
}

TEST(SignUpFormatErrors, NamedErrorsMapToTheirCodes)
{
    EXPECT_EQ(VQCCDManager::signUpDataFormatErrorParser(std::nullopt), -106);
    EXPECT_EQ(VQCCDManager::signUpDataFormatErrorParser("error.rangePwd"), -106);
    EXPECT_EQ(VQCCDManager::signUpDataFormatErrorParser("invalidEmail"), -107);
    EXPECT_EQ(VQCCDManager::signUpDataFormatErrorParser("tooShort"), 5002);
}

} // namespace
} // namespace account_creation_test
