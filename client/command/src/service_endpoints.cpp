// Where and how the client reaches the infrastructure's web services and the
// engine's local HTTP service. Tickets, handles and credentials are masked in
// every logged dictionary.
#include <string>

#include "client_log.h"
#include "command_text.h"
#include "fw_url.h"
#include "yub_ccdi_commander.h"

namespace {

constexpr int32_t kInfraService = 1;
constexpr int32_t kLocalService = 1;

} // namespace

int32_t YUBCCDICommander::getInfraHttpInfo(fw::Dictionary& info, uint64_t userId)
{
    YUBLOG("getInfraHttpInfo: %s forUser: %llu", yubMaskedDescription(info).c_str(), command_text::ull(userId));
    ccd::GetInfraHttpInfoInput input;
    if (userId != 0) {
        input.set_user_id(userId);
    }
    input.set_service(static_cast<ccd::InfraHttpService_t>(kInfraService));
    input.set_secure(true);
    ccd::GetInfraHttpInfoOutput output;
    const int32_t code = port_->CCDIGetInfraHttpInfo(input, &output);
    if (code != 0) {
        YUBLOG("Error: GetInfraHttpInfo: %li", static_cast<long>(code));
        return code;
    }
    info.clear();
    if (auto prefix = command_text::fromEngine(output.url_prefix())) {
        if (auto url = fw::URL::fromString(*prefix)) {
            info["infraUrl"] = fw::Value(std::move(*url));
        }
    }
    command_text::put(info, "serviceTicket", output.service_ticket());
    command_text::put(info, "sessionHandle", output.session_handle());
    YUBLOG("Success: GetInfraHttpInfo");
    return code;
}

int32_t YUBCCDICommander::getLocalHttpInfo(fw::Dictionary& info, bool withCredential)
{
    YUBLOG("start getLocalHTTPInfo");
    ccd::GetLocalHttpInfoInput input;
    input.set_service(static_cast<ccd::LocalHttpService_t>(kLocalService));
    input.set_user_id(currentUserId());
    input.set_get_yub_credential(withCredential);
    ccd::GetLocalHttpInfoOutput output;
    const int32_t code = port_->CCDIGetLocalHttpInfo(input, &output);
    if (code != 0) {
        YUBLOG("End getLocalHTTPInfo -- FAIL! Error Code: %li", static_cast<long>(code));
        return code;
    }
    // An earlier user's values (the credential above all) must not survive.
    info.clear();
    if (output.has_service_ticket()) {
        command_text::put(info, "serviceTicket", output.service_ticket());
    }
    if (output.has_session_handle()) {
        command_text::put(info, "sessionHandle", output.session_handle());
    }
    if (output.has_url_prefix()) {
        command_text::put(info, "localUrl", output.url_prefix());
    }
    if (output.has_yub_credential()) {
        command_text::put(info, "YubCredential", output.yub_credential());
    }
    YUBLOG("End getLocalHTTPInfo --- PASS!");
    return code;
}
