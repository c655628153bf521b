// Waking a linked device, and requests to the infrastructure web service
// made through the engine.
#include <string_view>

#include "client_log.h"
#include "yub_ccdi_commander.h"

namespace {

// A path below the service's operations path: relative, no way up, no
// query, fragment or scheme of its own, no line breaks.
bool isOperationPath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos ||
        path.find_first_of("?#\r\n") != std::string_view::npos) {
        return false;
    }
    const size_t colon = path.find(':');
    return colon == std::string_view::npos || path.find('/') < colon;
}

} // namespace

int32_t YUBCCDICommander::remoteWakeup(uint64_t deviceId)
{
    YUBLOG("remoteWakeup");
    const std::shared_ptr<VQCCDAccount> account = view_.userAccount();
    ccd::RemoteWakeupInput input;
    input.set_user_id(account ? account->userId() : 0);
    input.set_device_id(deviceId);
    const int32_t code = port_->CCDIRemoteWakeup(input, nullptr);
    if (code == 0) {
        YUBLOG("End remoteWakeup --- PASS!");
    } else {
        YUBLOG("End remoteWakeup --- FAIL! Error Code: %li", static_cast<long>(code));
    }
    return code;
}

int32_t YUBCCDICommander::sendInfraHttpRequest(const std::string& path, int32_t method,
                                               const std::optional<std::string>& body, int32_t* status,
                                               std::optional<std::string>* response, uint64_t userId)
{
    if (!isOperationPath(path) || !ccd::InfraHttpRequestMethod_t_IsValid(method)) {
        YUBLOG("End sendInfraHttpRequest --- FAIL! Error Code: %li", static_cast<long>(kErrorParameter));
        return kErrorParameter;
    }
    const std::string bodyText = body ? std::to_string(body->size()) + " bytes" : std::string("(null)");
    YUBLOG("sendInfraHttpRequest: %s, %d, %s, %lli", path.c_str(), method, bodyText.c_str(),
           static_cast<long long>(userId));
    ccd::InfraHttpRequestInput input;
    input.set_service(ccd::INFRA_HTTP_SERVICE_DEFAULT);
    input.set_secure(true);
    input.set_privileged_operation(false);
    if (userId != 0) {
        input.set_user_id(userId);
    }
    input.set_path(path);
    input.set_method(static_cast<ccd::InfraHttpRequestMethod_t>(method));
    if (body) {
        input.set_post_data(*body);
    }
    ccd::InfraHttpRequestOutput output;
    const int32_t code = port_->CCDIInfraHttpRequest(input, &output);
    if (code != 0) {
        YUBLOG("End sendInfraHttpRequest --- FAIL! Error Code: %li", static_cast<long>(code));
        return code;
    }
    YUBLOG("End sendInfraHttpRequest --- PASS!");
    if (status != nullptr && output.has_response_code()) {
        *status = output.response_code();
    }
    if (response != nullptr && output.has_response_data()) {
        *response = output.response_data();
    }
    return 0;
}
