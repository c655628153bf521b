// Signing users in to the engine and out of it. Passwords, access tokens and
// pairing tokens never reach a log line: each stands there as kYUBLogMask.
#include <string>

#include "client_log.h"
#include "command_text.h"
#include "fw_security.h"
#include "yub_ccdi_commander.h"

namespace {

bool isEmpty(const std::optional<std::string>& text)
{
    return !text || text->empty();
}

std::string describeAccount(const std::shared_ptr<VQCCDAccount>& account)
{
    return account ? account->describe() : "(null)";
}

// Sends the login and wipes the secrets of the input afterwards.
int32_t login(EnginePort& port, ccd::LoginInput& input, ccd::LoginOutput* output)
{
    const int32_t code = port.CCDILogin(input, output);
    fw::security::WipeSecret(*input.mutable_password());
    fw::security::WipeSecret(*input.mutable_pairing_token());
    return code;
}

// The closing lines of a sign-in, as lines of `function`; a success gives
// the account the signed-in user's id.
int32_t signedIn(const char* function, int32_t code, const ccd::LoginOutput& output, VQCCDAccount& account)
{
    const char* const logClass = YUBCCDICommander::kLogClass;
    if (code != 0) {
        ::client_log::write(logClass, function, __LINE__, "Error: CCDLogin: %li", static_cast<long>(code));
        return code;
    }
    ::client_log::write(logClass, function, __LINE__, "Signin success! LoginResponse: %llu",
                        command_text::ull(output.user_id()));
    if (output.has_user_id()) {
        account.setUserId(output.user_id());
    }
    return code;
}

} // namespace

int32_t YUBCCDICommander::signinForAccount(const std::shared_ptr<VQCCDAccount>& account, bool agreement,
                                           std::optional<std::string>* errorMessage)
{
    const std::optional<std::string> userName = account ? account->userName() : std::nullopt;
    YUBLOG("signinForAccount: %s  withAgreement: %i;", userName.value_or("(null)").c_str(), agreement ? 1 : 0);
    std::optional<std::string> password = account ? account->password() : std::nullopt;
    if (isEmpty(userName) || isEmpty(password)) {
        YUBLOG("Error: the user name and password are required.");
        return kErrorParameter;
    }
    ccd::LoginInput input;
    input.set_eula_agreed(agreement);
    input.set_user_name(*userName);
    input.set_password(*password);
    fw::security::WipeSecret(*password);
    ccd::LoginOutput output;
    const int32_t code = login(*port_, input, &output);
    if (errorMessage != nullptr) {
        *errorMessage = output.has_error_message() ? command_text::fromEngine(output.error_message()) : std::nullopt;
        if (*errorMessage) {
            YUBLOG("loginResponse.error_message = %s", (*errorMessage)->c_str());
        }
    }
    return signedIn(__func__, code, output, *account);
}

int32_t YUBCCDICommander::signinForUserAccount(const std::shared_ptr<VQCCDAccount>& account,
                                               const std::optional<std::string>& pairingToken)
{
    YUBLOG("userAccount = %s", describeAccount(account).c_str());
    YUBLOG("AndPairingToken = %s", kYUBLogMask);
    const std::optional<std::string> userName = account ? account->userName() : std::nullopt;
    if (isEmpty(userName) || isEmpty(pairingToken)) {
        YUBLOG("Error: the user name and password are required.");
        return kErrorParameter;
    }
    ccd::LoginInput input;
    input.set_user_name(*userName);
    input.set_pairing_token(*pairingToken);
    YUBLOG("set_user_name = %s", userName->c_str());
    YUBLOG("set_pairing_token = %s", kYUBLogMask);
    ccd::LoginOutput output;
    const int32_t code = login(*port_, input, &output);
    YUBLOG("LoginResponse = %llu", command_text::ull(output.user_id()));
    return signedIn(__func__, code, output, *account);
}

fw::Dictionary YUBCCDICommander::externalLoginRequestWithAccessToken(const std::string& accessToken,
                                                                     const std::string& country,
                                                                     const std::string& provider, int32_t* code)
{
    YUBLOG("signinExternalForToken: %s country: %s provider: %s", kYUBLogMask, country.c_str(), provider.c_str());
    ccd::ExternalLoginInput input;
    input.set_country(country);
    input.set_provider_name(provider);
    input.set_partner_namespace(view_.partnerId());
    ccd::ExternalCredentialAttribute* attribute = input.add_provider_credential_attributes();
    attribute->set_attribute_name("accessToken");
    attribute->set_attribute_value(accessToken);
    ccd::ExternalLoginOutput output;
    const int32_t result = port_->CCDIExternalLogin(input, &output);
    fw::security::WipeSecret(*attribute->mutable_attribute_value());
    YUBLOG("CCDIExternalLogin = %li", static_cast<long>(result));
    if (code != nullptr) {
        *code = result;
    }
    if (result != 0) {
        YUBLOG("ExternalLoginOutput have some problem !!");
    }
    fw::Dictionary answer;
    if (output.has_username()) {
        command_text::put(answer, "username", output.username());
    }
    if (output.has_pairing_token()) {
        command_text::put(answer, "pairingtoken", output.pairing_token());
        fw::security::WipeSecret(*output.mutable_pairing_token());
    }
    if (output.has_error_message()) {
        command_text::put(answer, "errormessage", output.error_message());
    }
    YUBLOG("externalLoginResponse Dictionary = %s", yubMaskedDescription(answer).c_str());
    return answer;
}

int32_t YUBCCDICommander::signoutForUser(uint64_t userId)
{
    YUBLOG("signoutForUser: %llu", command_text::ull(userId));
    ccd::LogoutInput input;
    if (userId != 0) {
        input.set_user_id(userId);
    }
    EngineNone none;
    const int32_t code = port_->CCDILogout(input, &none);
    if (code != 0) {
        YUBLOG("Error! Fail to logout. Error code: %li", static_cast<long>(code));
    } else {
        YUBLOG("Signout success!");
    }
    return code;
}
