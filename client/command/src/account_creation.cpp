// Creating a user and account at the identity service.
#include <string>

#include "client_log.h"
#include "command_text.h"
#include "fw_security.h"
#include "yub_ccdi_commander.h"

namespace {

// Chinese is sent with the script of the country's region.
std::string requestLanguage(const std::string& language, const std::optional<std::string>& country)
{
    if (language != "zh") {
        return language;
    }
    if (country && (*country == "SG" || *country == "CN" || *country == "MY")) {
        return "zh_CN";
    }
    return "zh_TW";
}

} // namespace

int32_t YUBCCDICommander::createUserAndAccountWithCounrtyCode(
    std::optional<std::string> country, std::optional<std::string> language, std::optional<std::string> email,
    std::optional<std::string> password, std::optional<std::string> firstName, std::optional<std::string> lastName,
    std::optional<std::string>* errorMessage)
{
    // Nothing is logged before the call: the input holds the password.
    ccd::CreateUserAndAccountInput input;
    input.set_partner_namespace(view_.partnerId());
    if (country) {
        input.set_register_region(*country);
        input.set_country(*country);
    }
    if (language) {
        input.set_language(requestLanguage(*language, country));
    }
    if (email) {
        input.set_primary_email_address(*email);
        input.set_username(*email);
    }
    if (password) {
        input.set_password(*password);
        fw::security::WipeSecret(*password);
    }
    if (firstName) {
        input.set_first_name(*firstName);
    }
    if (lastName) {
        input.set_last_name(*lastName);
    }
    ccd::CreateUserAndAccountOutput output;
    const int32_t code = port_->CCDICreateUserAndAccount(input, &output);
    if (input.has_password()) {
        fw::security::WipeSecret(*input.mutable_password());
    }
    if (errorMessage != nullptr) {
        *errorMessage = output.has_errormessage() ? command_text::fromEngine(output.errormessage()) : std::nullopt;
        if (*errorMessage) {
            YUBLOG("createUserAndAccountResponse.errormessage() = %s", (*errorMessage)->c_str());
        }
    }
    if (code != 0) {
        YUBLOG("Error: CCDICreateUserAndAccount: %li", static_cast<long>(code));
    } else {
        YUBLOG("CreateUserAndAccount success!");
    }
    return code;
}
