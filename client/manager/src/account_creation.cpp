// Creating a family account (through the engine, or through the operations
// service for the family's own partner) and sending its activation mail
// again.
#include "client_log.h"
#include "fw_json.h"
#include "fw_security.h"
#include "fw_url.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"
#include "yub_ops_commander.h"

namespace {

constexpr const char* kOwnPartner = "orvo";
constexpr const char* kRegisterPath = "json/registerAutoActivate";
constexpr const char* kActivationMailPath = "json/resendconfirmemail";
constexpr int32_t kMethodPost = 2;
constexpr size_t kMaxEmailLength = 320;
constexpr int32_t kStatusFormatError = 5002;
constexpr int32_t kErrorEmailNotConfirmed = -10001;

std::string encodedValue(const fw::Value& value)
{
    const std::string* text = value.stringPtr();
    return fw::percentEncode(text != nullptr ? *text : value.stringValue(), fw::CharacterSet::urlQueryComponent());
}

// "key=value&key=value..." over the entries in their order, each value
// encoded as a query component (numbers as decimal text); `form` may
// already hold entries.
void appendForm(std::string& form, const fw::Dictionary& parameters)
{
    for (const auto& [key, value] : parameters) {
        form += (form.empty() ? "" : "&") + key + "=" + encodedValue(value);
    }
}

std::string textOf(const fw::Dictionary& parameters, const char* key)
{
    const auto found = parameters.find(key);
    return found != parameters.end() ? found->second.stringValue() : std::string();
}

std::optional<std::string> optionalTextOf(const fw::Dictionary& parameters, const char* key)
{
    const auto found = parameters.find(key);
    return found != parameters.end() ? std::optional<std::string>(found->second.stringValue()) : std::nullopt;
}

// The first text of an array member; none when absent or empty.
std::optional<std::string> firstText(const fw::Value& reply, const char* key)
{
    const fw::Value* member = reply.find(key);
    const fw::Array* list = member != nullptr ? member->asArray() : nullptr;
    return list != nullptr && !list->empty() ? std::optional<std::string>(list->front().stringValue()) : std::nullopt;
}

} // namespace

int32_t VQCCDManager::createAccountWithFirstName(const std::string& firstName, const std::string& lastName,
                                                 const std::string& email, const std::string& password,
                                                 const std::string& countryCode, const std::string& language)
{
    if (fw::utf16Length(email) > kMaxEmailLength) {
        YUBLOG("User email should not over 320 length");
        return kErrorMissingArgument;
    }
    return ccdiCommander_->createUserAndAccountWithCounrtyCode(countryCode, language, email, password, firstName,
                                                               lastName, nullptr);
}

int32_t VQCCDManager::registerNewAcount(const fw::Dictionary& parameters, std::optional<std::string>* errorMessage)
{
    return registerNewAcount(parameters, partnerId(), errorMessage);
}

int32_t VQCCDManager::registerNewAcount(const fw::Dictionary& parameters, const std::string& partnerId,
                                        std::optional<std::string>* errorMessage)
{
    YUBLOG("Register: countryCode %s, language %s, userEmail %s, userFirstName %s, userLastName %s",
           textOf(parameters, "countryCode").c_str(), textOf(parameters, "language").c_str(),
           textOf(parameters, "userEmail").c_str(), textOf(parameters, "userFirstName").c_str(),
           textOf(parameters, "userLastName").c_str());
    if (fw::utf16Length(textOf(parameters, "userEmail")) > kMaxEmailLength) {
        if (errorMessage != nullptr) {
            *errorMessage = "User Email should not over 320 length";
        }
        return kErrorMissingArgument;
    }
    if (partnerId != kOwnPartner) {
        std::optional<std::string> engineMessage;
        const int32_t code = ccdiCommander_->createUserAndAccountWithCounrtyCode(
            optionalTextOf(parameters, "countryCode"), optionalTextOf(parameters, "language"),
            optionalTextOf(parameters, "userEmail"), optionalTextOf(parameters, "userPwd"),
            optionalTextOf(parameters, "userFirstName"), optionalTextOf(parameters, "userLastName"), &engineMessage);
        if (errorMessage != nullptr) {
            *errorMessage = std::move(engineMessage);
        }
        return code;
    }

    std::string form;
    appendForm(form, parameters);
    int32_t status = 0;
    std::optional<std::string> response;
    const int32_t sent = sendInfraHttpRequest(kRegisterPath, kMethodPost, form, &status, &response, 0);
    // The form holds the password.
    fw::security::WipeSecret(form);
    if (sent != 0) {
        return sent;
    }
    const auto reply = response ? fw::JSON::parse(*response) : std::nullopt;
    if (!reply || reply->asDictionary() == nullptr) {
        YUBLOG("Error! The registration reply is not a JSON object.");
        return -1;
    }
    YUBLOG("Registration reply: %s", response->c_str());
    if (errorMessage != nullptr) {
        *errorMessage = firstText(*reply, "actionMessages");
    }
    const fw::Value* statusCode = reply->find("statusCode");
    const auto code = statusCode != nullptr ? statusCode->asInt64() : std::nullopt;
    if (!code) {
        YUBLOG("Error! The registration reply has no status code.");
        return -1;
    }
    if (*code == kStatusFormatError) {
        const auto formatError = firstText(*reply, "actionErrors");
        return formatError ? signUpDataFormatErrorParser(*formatError) : kStatusFormatError;
    }
    if (*code != 0) {
        return static_cast<int32_t>(*code);
    }
    const fw::Value* emailStatus = reply->find("emailStatus");
    return emailStatus != nullptr && emailStatus->longLongValue() != 0 ? kErrorEmailNotConfirmed : 0;
}

int32_t VQCCDManager::signUpDataFormatErrorParser(const std::optional<std::string>& text)
{
    return YUBOPSCommander::signUpDataFormatErrorParser(text);
}

bool VQCCDManager::sendActivationMail(const fw::Dictionary& parameters)
{
    const auto ticket = opsCommander_->serviceTicket();
    const auto handle = opsCommander_->sessionHandle();
    if (!ticket || !handle) {
        YUBLOG("Invalid session handle or service ticket.");
        return false;
    }
    std::string form = "serviceTicket=" + encodedValue(*ticket) + "&sessionHandle=" + encodedValue(*handle);
    appendForm(form, parameters);
    int32_t status = 0;
    std::optional<std::string> response;
    if (sendInfraHttpRequest(kActivationMailPath, kMethodPost, form, &status, &response, 0) != 0) {
        return false;
    }
    // Sent only when the service says so: HTTP 200 and a status code 0.
    const auto reply = response ? fw::JSON::parse(*response) : std::nullopt;
    const fw::Value* statusCode = reply ? reply->find("statusCode") : nullptr;
    const bool sent = status == 200 && statusCode != nullptr && statusCode->asInt64() == 0;
    if (!sent) {
        YUBLOG("Error! The activation mail was not sent: HTTP %d", status);
    }
    return sent;
}
