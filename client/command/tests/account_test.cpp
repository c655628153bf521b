// Account creation, sign-in and sign-out, pairing tokens and service
// endpoints: the exact messages sent and what comes back, with no secret in
// the client log.
#include <optional>
#include <string>

#include "command_fixture.h"
#include "fw_url.h"

namespace account_test {
namespace {

using command_test::clientLogText;
using command_test::loggedLine;
using Text = std::optional<std::string>;

// Tests queue engine answers by call name with script() and read the recorded requests back with
// inputs(). One script entry serves one call. A call with nothing queued answers 0 with an empty
// output, and several tests rely on that.
class AccountTest : public command_test::CommandFixture {
protected:
    // Both texts are optional so that a test can tell a missing value (nullopt) from an empty one.
    std::shared_ptr<VQCCDAccount> account(Text name, Text password)
    {
        auto result = std::make_shared<VQCCDAccount>();
        result->setUserName(std::move(name));
        result->setPassword(std::move(password));
        return result;
    }
    // Requests are kept in call order, so index 0 is the first creation of the test. at() throws
    // if that call was never made, which fails the test instead of reading past the end.
    ccd::CreateUserAndAccountInput created(size_t index = 0)
    {
        return ccdi_->inputs<ccd::CreateUserAndAccountInput>("CCDICreateUserAndAccount").at(index);
    }
};

TEST_F(AccountTest, CreationWithOnlyEmailAndPasswordSendsTheirFieldsAndThePartner)
{
    view_.setPartnerId("partner-7");
    // The output is delivered together with the failing code, so this checks that the service's
    // message is picked up even when the creation fails.
    ccd::CreateUserAndAccountOutput answer;
    answer.set_errormessage("address taken");
    ccdi_->script("CCDICreateUserAndAccount", -14301, answer);
    Text message;
    // The arguments are country, language, email address, password, first name, last name and the
    // message out.
    EXPECT_EQ(commander_->createUserAndAccountWithCounrtyCode(std::nullopt, std::nullopt, "a@b.c", "pw-SECRET",
                                                              std::nullopt, std::nullopt, &message),
              -14301);
    const auto input = created();
    EXPECT_EQ(input.partner_namespace(), "partner-7");
    EXPECT_EQ(input.primary_email_address(), "a@b.c");
    // There is no separate argument for a user name: the email address is sent in both fields.
    EXPECT_EQ(input.username(), "a@b.c");
    EXPECT_EQ(input.password(), "pw-SECRET");
    // Values the caller left out must stay unset in the request. Comparing with "" would not show
    // this, because an unset text field also reads as empty.
    EXPECT_FALSE(input.has_register_region() || input.has_country() || input.has_language() || input.has_first_name() ||
                 input.has_last_name() || input.has_primary_phone() || input.email_address_size() > 0);
    EXPECT_EQ(message, Text("address taken"));
    // Nothing is logged before the call: the first line is the service's message.
    const std::string log = clientLogText();
    EXPECT_NE(log.substr(0, log.find('\n')).find("]:createUserAndAccountResponse.errormessage() = address taken"),
              std::string::npos)
        << log;
}

// Only the exact language "zh" is rewritten: to zh_CN for the countries SG, CN and MY, and to
// zh_TW for other countries or none. Both comparisons are case-sensitive.
TEST_F(AccountTest, ChineseIsSentWithTheScriptOfTheCountry)
{
    struct Case {
        Text country;
        Text language;
        Text sent;
    };
    // Traced: "SG" with "zh" gives zh_CN, but "sg" misses the country list and gives zh_TW. "ZH"
    // and "zh_CN" are not the plain "zh" and pass through unchanged. Without a language none is
    // sent, even for CN.
    const Case cases[] = {
        {"SG", "zh", "zh_CN"}, {"CN", "zh", "zh_CN"},    {"MY", "zh", "zh_CN"},
        {"sg", "zh", "zh_TW"}, {"US", "zh", "zh_TW"},    {std::nullopt, "zh", "zh_TW"},
        {"CN", "ZH", "ZH"},    {"US", "zh_CN", "zh_CN"}, {"CN", std::nullopt, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        commander_->createUserAndAccountWithCounrtyCode(c.country, c.language, "a@b.c", "pw", "Ann", "Lee", nullptr);
        // Each round makes exactly one creation call, so the case index is also the index of its
        // request.
        const auto input = created(i);
        SCOPED_TRACE(i);
        // The field is turned into an optional first, so that an unset language and an empty one
        // don't compare equal.
        EXPECT_EQ(input.has_language() ? Text(input.language()) : std::nullopt, c.sent);
        EXPECT_EQ(input.has_country() ? Text(input.country()) : std::nullopt, c.country);
        // The one country argument fills both the country and the registration region, exactly as
        // given: "sg" is not changed to upper case.
        EXPECT_EQ(input.has_register_region() ? Text(input.register_region()) : std::nullopt, c.country);
        EXPECT_EQ(input.first_name(), "Ann");
        EXPECT_EQ(input.last_name(), "Lee");
    }
}

TEST_F(AccountTest, CreationFailureWithoutMessageClearsTheOut)
{
    // Scripted without an output, so the engine fails and gives no message. The old text must then
    // be replaced by nullopt, or the caller would show the message of an earlier attempt.
    ccdi_->script("CCDICreateUserAndAccount", -14302);
    Text message = "old";
    EXPECT_EQ(commander_->createUserAndAccountWithCounrtyCode("CN", "en", "a@b.c", "pw", std::nullopt, std::nullopt,
                                                              &message),
              -14302);
    EXPECT_EQ(message, std::nullopt);
    // Queued again because the first entry is used up. This round passes a null message pointer,
    // which must be accepted.
    ccdi_->script("CCDICreateUserAndAccount", -14302);
    EXPECT_EQ(
        commander_->createUserAndAccountWithCounrtyCode("CN", "en", "a@b.c", "pw", std::nullopt, std::nullopt, nullptr),
        -14302);
    EXPECT_TRUE(loggedLine("Error: CCDICreateUserAndAccount: -14302"));
}

TEST_F(AccountTest, PasswordSignIn)
{
    // "called" tells whether the request should reach the engine at all. An engineUser of 0 means
    // that the scripted answer leaves its user id unset.
    struct Case {
        const char* name;
        Text user;
        Text password;
        bool agreement;
        int32_t engineCode;
        uint64_t engineUser;
        int32_t expected;
        bool called;
        uint64_t userIdAfter;
    };
    // An empty name or a missing password is refused with -14101 before the engine is asked. A
    // refused agreement is not an error here: it is passed on, and the engine's answer decides.
    const Case cases[] = {
        {"empty name", "", "pw", true, 0, 0, -14101, false, 5},
        {"missing password", "ann", std::nullopt, true, 0, 0, -14101, false, 5},
        {"not agreed", "ann", "pw", false, 0, 42, 0, true, 42},
        {"success", "ann", "pw", true, 0, 42, 0, true, 42},
        {"another user signed in", "ann", "pw", true, -14117, 0, -14117, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count grows over all cases, so a refused sign-in is recognised by an unchanged
        // number and not by zero.
        const size_t before = ccdi_->count("CCDILogin");
        ccd::LoginOutput answer;
        if (c.engineUser != 0) {
            answer.set_user_id(c.engineUser);
        }
        // Nothing is queued for a refused case, because the unused entry would be taken by the
        // next case that does reach the engine.
        if (c.called) {
            ccdi_->script("CCDILogin", c.engineCode, answer);
        }
        auto user = account(c.user, c.password);
        // The account starts with user 5. Only a successful sign-in replaces it, here with 42; a
        // refusal or the failure -14117 leaves 5 in place.
        user->setUserId(5);
        // The marker separates two outcomes: a local refusal doesn't write the message at all,
        // while a sign-in that reached the engine without a message resets it to nullopt.
        Text message = "untouched";
        EXPECT_EQ(commander_->signinForAccount(user, c.agreement, &message), c.expected);
        EXPECT_EQ(user->userId(), c.userIdAfter);
        EXPECT_EQ(user->password(), c.password); // the account keeps its password
        if (!c.called) {
            EXPECT_EQ(ccdi_->count("CCDILogin"), before);
            EXPECT_EQ(message, Text("untouched"));
            continue;
        }
        EXPECT_EQ(message, std::nullopt);
        const auto input = ccdi_->inputs<ccd::LoginInput>("CCDILogin").back();
        EXPECT_EQ(input.user_name(), *c.user);
        EXPECT_EQ(input.password(), *c.password);
        // The agreement must be present even when it is false, so that the engine sees an explicit
        // refusal and not an unset field.
        EXPECT_TRUE(input.has_eula_agreed());
        EXPECT_EQ(input.eula_agreed(), c.agreement);
        EXPECT_FALSE(input.has_pairing_token() || input.has_player_index() || input.has_skip_if_already_logged_in());
    }
    EXPECT_TRUE(loggedLine("Error: the user name and password are required."));
}

TEST_F(AccountTest, PairingSignInNeedsAToken)
{
    auto user = account("ann", std::nullopt);
    // An empty token and a missing one are refused alike. The call count is checked before the
    // valid sign-in below, as that one adds a call.
    EXPECT_EQ(commander_->signinForUserAccount(user, ""), -14101);
    EXPECT_EQ(commander_->signinForUserAccount(user, std::nullopt), -14101);
    EXPECT_EQ(ccdi_->count("CCDILogin"), 0u);

    ccd::LoginOutput answer;
    answer.set_user_id(42);
    ccdi_->script("CCDILogin", 0, answer);
    EXPECT_EQ(commander_->signinForUserAccount(user, "tok-SECRET"), 0);
    EXPECT_EQ(user->userId(), 42u);
    const auto input = ccdi_->inputs<ccd::LoginInput>("CCDILogin").at(0);
    EXPECT_EQ(input.pairing_token(), "tok-SECRET");
    // With a token, neither a password nor an agreement goes into the request; the account used
    // here has no password.
    EXPECT_FALSE(input.has_password() || input.has_eula_agreed());
}

// A failed external login reports through the code, and its dictionary holds the error message and
// nothing else.
TEST_F(AccountTest, FailedExternalLoginStillAnswersADictionary)
{
    view_.setPartnerId("partner-7");
    ccd::ExternalLoginOutput answer;
    answer.set_error_message("token expired");
    ccdi_->script("CCDIExternalLogin", -14305, answer);
    // Starts at 0, so the expected -14305 can only come from the call.
    int32_t code = 0;
    const fw::Dictionary result = commander_->externalLoginRequestWithAccessToken("acc-SECRET", "TW", "fb", &code);
    EXPECT_EQ(code, -14305);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.at("errormessage").stringValue(), "token expired");
    const auto input = ccdi_->inputs<ccd::ExternalLoginInput>("CCDIExternalLogin").at(0);
    // The access token has no field of its own: it travels as a name and value pair under
    // "accessToken". The size is asserted first because the next lines read entry 0.
    ASSERT_EQ(input.provider_credential_attributes_size(), 1);
    EXPECT_EQ(input.provider_credential_attributes(0).attribute_name(), "accessToken");
    EXPECT_EQ(input.provider_credential_attributes(0).attribute_value(), "acc-SECRET");
    EXPECT_EQ(input.country(), "TW");
    EXPECT_EQ(input.provider_name(), "fb");
    EXPECT_EQ(input.partner_namespace(), "partner-7");
    EXPECT_FALSE(input.has_hardware_info());
}

// User 0 stands for "no user given": the request then carries no user id, while 42 is sent as it
// is. The first call is not scripted and gets the default success.
TEST_F(AccountTest, SignOutOfUserZeroLeavesTheUserOut)
{
    EXPECT_EQ(commander_->signoutForUser(0), 0);
    ccdi_->script("CCDILogout", -14118);
    EXPECT_EQ(commander_->signoutForUser(42), -14118);
    const auto inputs = ccdi_->inputs<ccd::LogoutInput>("CCDILogout");
    EXPECT_FALSE(inputs.at(0).has_user_id());
    EXPECT_EQ(inputs.at(1).user_id(), 42u);
    EXPECT_FALSE(inputs.at(1).has_fail_if_not_signed_in() || inputs.at(1).has_player_index());
}

TEST_F(AccountTest, PairingTokens)
{
    ccd::CreateAcceptedPairingTokenOutput token;
    token.set_pairing_token("tok-SECRET");
    ccdi_->script("CCDICreateAcceptedPairingToken", 0, token);
    // Starts at 1, so that the 0 checked below proves a success writes the code too.
    int32_t code = 1;
    EXPECT_EQ(commander_->getPairingTokenOfIotDeviceWithHardwareInfo("hw-1", std::nullopt, 0, &code),
              Text("tok-SECRET"));
    EXPECT_EQ(code, 0);
    // A success without a token answers the empty text.
    EXPECT_EQ(commander_->getPairingTokenOfIotDeviceWithHardwareInfo("hw-2", "pw-SECRET", 42, nullptr), Text(""));
    ccdi_->script("CCDICreateAcceptedPairingToken", -14118);
    // A failure answers nullopt and a success without a token answers "", so callers can tell them
    // apart without the code.
    EXPECT_EQ(commander_->getPairingTokenOfIotDeviceWithHardwareInfo("hw-3", std::nullopt, 42, &code), std::nullopt);
    EXPECT_EQ(code, -14118);

    const auto inputs = ccdi_->inputs<ccd::CreateAcceptedPairingTokenInput>("CCDICreateAcceptedPairingToken");
    // Unlike signing out, this request sends user 0 explicitly.
    EXPECT_TRUE(inputs.at(0).has_user_id());
    EXPECT_EQ(inputs.at(0).user_id(), 0u);
    EXPECT_EQ(inputs.at(0).hardware_info(), "hw-1");
    EXPECT_FALSE(inputs.at(0).has_password());
    EXPECT_EQ(inputs.at(1).password(), "pw-SECRET");
}

// Each confidential value used here contains the word SECRET, so a single search of the log covers
// all of them. A new call that handles tokens or passwords belongs in this test, with values
// marked the same way.
TEST_F(AccountTest, NoSecretReachesTheLog)
{
    ccd::LoginOutput login;
    login.set_user_id(42);
    // The service's own message repeats the password. It must not reach the log in that form, even
    // though other service messages are logged.
    login.set_error_message("bad pw-SECRET?");
    // One entry for two sign-ins: the password sign-in takes it, and the token sign-in after it
    // gets the default answer.
    ccdi_->script("CCDILogin", 0, login);
    ccd::ExternalLoginOutput external;
    external.set_username("ann");
    external.set_pairing_token("tok-SECRET");
    ccdi_->script("CCDIExternalLogin", 0, external);
    ccd::CreateAcceptedPairingTokenOutput token;
    token.set_pairing_token("tok-SECRET");
    ccdi_->script("CCDICreateAcceptedPairingToken", 0, token);
    ccd::GetLocalHttpInfoOutput local;
    local.set_service_ticket("tok-SECRET");
    local.set_session_handle("tok-SECRET");
    local.set_yub_credential("acc-SECRET");
    ccdi_->script("CCDIGetLocalHttpInfo", 0, local);
    ccd::GetInfraHttpInfoOutput infra;
    infra.set_url_prefix("https://infra.example");
    infra.set_service_ticket("tok-SECRET");
    infra.set_session_handle("tok-SECRET");
    ccdi_->script("CCDIGetInfraHttpInfo", 0, infra);

    commander_->createUserAndAccountWithCounrtyCode("CN", "zh", "a@b.c", "pw-SECRET", std::nullopt, std::nullopt,
                                                    nullptr);
    auto user = account("ann", "pw-SECRET");
    commander_->signinForAccount(user, true, nullptr);
    commander_->signinForUserAccount(user, "tok-SECRET");
    const fw::Dictionary external_answer =
        commander_->externalLoginRequestWithAccessToken("acc-SECRET", "TW", "fb", nullptr);
    // The token is kept out of the log but must still reach the caller.
    EXPECT_EQ(external_answer.at("pairingtoken").stringValue(), "tok-SECRET");
    commander_->getPairingTokenOfIotDeviceWithHardwareInfo("hw", "pw-SECRET", 42, nullptr);
    fw::Dictionary info;
    commander_->getLocalHttpInfo(info, true);
    commander_->getInfraHttpInfo(info, 42);
    commander_->signoutForUser(42);

    const std::string log = clientLogText();
    // Proves that the log was really captured; on an empty log the search for SECRET would succeed
    // without testing anything.
    EXPECT_NE(log.find("signoutForUser: 42"), std::string::npos);
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST_F(AccountTest, InfraInfoReplacesTheDictionaryOnSuccessOnly)
{
    ccd::GetInfraHttpInfoOutput bare;
    bare.set_url_prefix("https://infra.example/api");
    ccdi_->script("CCDIGetInfraHttpInfo", 0, bare);
    // The foreign key checks that a success replaces the whole dictionary: the three entries
    // counted below are infraUrl, serviceTicket and sessionHandle, so "other" is gone.
    fw::Dictionary info{{"other", fw::Value(std::string("kept?"))}};
    EXPECT_EQ(commander_->getInfraHttpInfo(info, 0), 0);
    EXPECT_EQ(info.size(), 3u);
    EXPECT_EQ(info.at("infraUrl").asURL()->absoluteString(), "https://infra.example/api");
    // A ticket or handle the engine didn't send is stored as empty text, so both keys exist after
    // a success.
    EXPECT_EQ(info.at("serviceTicket").stringValue(), "");
    EXPECT_EQ(info.at("sessionHandle").stringValue(), "");

    ccd::GetInfraHttpInfoOutput noUrl;
    // The space makes this text no valid URL. Its key is then left out, which also removes the URL
    // of the first call, while the ticket is still stored and the call still answers 0.
    noUrl.set_url_prefix("https://infra example");
    noUrl.set_service_ticket("t");
    ccdi_->script("CCDIGetInfraHttpInfo", 0, noUrl);
    EXPECT_EQ(commander_->getInfraHttpInfo(info, 42), 0);
    EXPECT_EQ(info.count("infraUrl"), 0u);
    EXPECT_EQ(info.at("serviceTicket").stringValue(), "t");

    // A failure must leave the dictionary alone, so the ticket "t" of the previous success is
    // still there.
    ccdi_->script("CCDIGetInfraHttpInfo", -14118);
    EXPECT_EQ(commander_->getInfraHttpInfo(info, 42), -14118);
    EXPECT_EQ(info.at("serviceTicket").stringValue(), "t");

    const auto inputs = ccdi_->inputs<ccd::GetInfraHttpInfoInput>("CCDIGetInfraHttpInfo");
    // As with signing out, user 0 leaves the user id unset.
    EXPECT_FALSE(inputs.at(0).has_user_id());
    EXPECT_EQ(inputs.at(1).user_id(), 42u);
    EXPECT_EQ(inputs.at(1).service(), 1);
    EXPECT_TRUE(inputs.at(1).has_secure() && inputs.at(1).secure());
}

TEST_F(AccountTest, LocalInfoDropsAnEarlierCredentialAndSurvivesAFailure)
{
    // getLocalHttpInfo takes no user argument. The 42 expected in its request comes from this
    // sign-in, so it has to happen first.
    signIn(42);
    ccd::GetLocalHttpInfoOutput withCredential;
    withCredential.set_url_prefix("http://127.0.0.1:5000");
    withCredential.set_service_ticket("ticket");
    withCredential.set_session_handle("7");
    withCredential.set_yub_credential("cred");
    ccdi_->script("CCDIGetLocalHttpInfo", 0, withCredential);
    // The same answer without the credential. The three entries are used in the order they are
    // queued: with credential, without it, then the failure.
    ccd::GetLocalHttpInfoOutput plain = withCredential;
    plain.clear_yub_credential();
    ccdi_->script("CCDIGetLocalHttpInfo", 0, plain);
    ccdi_->script("CCDIGetLocalHttpInfo", -14159);

    fw::Dictionary info;
    EXPECT_EQ(commander_->getLocalHttpInfo(info, true), 0);
    EXPECT_EQ(info.at("YubCredential").stringValue(), "cred");
    EXPECT_EQ(commander_->getLocalHttpInfo(info, false), 0);
    // The credential of the first call must not survive a later success that brings none.
    EXPECT_EQ(info.count("YubCredential"), 0u);
    EXPECT_EQ(commander_->getLocalHttpInfo(info, false), -14159);
    EXPECT_EQ(info.at("localUrl").stringValue(), "http://127.0.0.1:5000");
    // After the failure, the URL, ticket and handle of the second call remain.
    EXPECT_EQ(info.size(), 3u);

    const auto inputs = ccdi_->inputs<ccd::GetLocalHttpInfoInput>("CCDIGetLocalHttpInfo");
    EXPECT_EQ(inputs.at(0).user_id(), 42u);
    EXPECT_TRUE(inputs.at(0).get_yub_credential());
    // The flag is sent even when it is false, so the engine gets a clear "no" and not an unset
    // field.
    EXPECT_TRUE(inputs.at(1).has_get_yub_credential());
    EXPECT_FALSE(inputs.at(1).get_yub_credential());
}

TEST_F(AccountTest, EngineTextThatIsNoUtf8LeavesItsKeyOut)
{
    ccd::GetLocalHttpInfoOutput answer;
    answer.set_url_prefix("http://127.0.0.1:1");
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this ticket can't be turned into text. Only
    // its key is dropped; the call succeeds and the URL is kept.
    answer.set_service_ticket(std::string("\xff\xfe", 2));
    ccdi_->script("CCDIGetLocalHttpInfo", 0, answer);
    fw::Dictionary info;
    EXPECT_EQ(commander_->getLocalHttpInfo(info, false), 0);
    EXPECT_EQ(info.count("serviceTicket"), 0u);
    EXPECT_EQ(info.count("localUrl"), 1u);
}

} // namespace
} // namespace account_test
