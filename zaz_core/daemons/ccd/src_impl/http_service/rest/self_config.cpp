// For an application that keeps the engine running on the device's behalf:
// whether the engine stays connected or wakes up at an interval, a stream of
// the engine's device and dataset events, and the device's status.
#include <cctype>
#include <climits>
#include <string>

#include "DeviceStateCache.h"
#include "HttpStream.h"
#include "cache_power.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "handler_iot.h"
#include "log.h"
#include "rest_json.h"

namespace HttpSvc {
namespace Ccd {

namespace {

const char kInvalidAppTicket[] = "Invalid App Ticket.";

// A query value as a signed 32-bit number: blanks skipped, an optional sign,
// the digits up to the first other character; no number reads as 0, and a
// value past the range as its nearest end.
int LeadingInt32(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isspace((unsigned char)text[i])) {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < text.size() && isdigit((unsigned char)text[i]); i++) {
        value = value * 10 + (text[i] - '0');
        if (value > (int64_t)INT_MAX + 1) {
            value = (int64_t)INT_MAX + 1;
        }
    }
    value = negative ? -value : value;
    return (int)std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value));
}

const char* ChangeTypeText(int type)
{
    switch (type) {
    case ccd::DEVICE_INFO_CHANGE_TYPE_ADDED:
        return "LINKED";
    case ccd::DEVICE_INFO_CHANGE_TYPE_REMOVED:
        return "UNLINKED";
    case ccd::DEVICE_INFO_CHANGE_TYPE_UPDATED:
        return "UPDATED";
    default:
        return "UNKNOWN";
    }
}

// The notification line of an event: its first member among device
// information, device connection and dataset content; none for others.
bool NotificationLine(const ccd::CcdiEvent& event, std::string& line)
{
    if (event.has_dataset_content_change() && !event.has_device_info_change() &&
        !event.has_device_connection_change()) {
        // The commonest line, and nothing in it needs escaping: written
        // directly rather than through a JSON document per event.
        line = R"({"datasetContentChanges":{"datasetId":")";
        line += std::to_string(event.dataset_content_change().dataset_id());
        line += "\"}}\r\n";
        return true;
    }
    nlohmann::ordered_json json;
    if (event.has_device_info_change()) {
        const ccd::EventDeviceInfoChange& e = event.device_info_change();
        nlohmann::ordered_json& change = json["deviceInfoChange"];
        change["deviceId"] = std::to_string(e.device_id());
        change["deviceName"] = e.device_name();
        change["deviceInfoChangeType"] = ChangeTypeText(e.change_type());
    } else if (event.has_device_connection_change()) {
        const ccd::EventDeviceConnectionChange& e = event.device_connection_change();
        nlohmann::ordered_json& change = json["deviceStatusChange"];
        change["deviceId"] = std::to_string(e.device_id());
        // An update in progress says nothing of the state.
        change["deviceConnStatus"] = e.status().updating() ? "UNKNOWN" : RestConnStateText(e.status().state(), "");
    } else if (event.has_dataset_content_change()) {
        json["datasetContentChanges"]["datasetId"] = std::to_string(event.dataset_content_change().dataset_id());
    } else {
        return false;
    }
    line = JsonText(json) + "\r\n";
    return true;
}

} // namespace

int Handler_iot::handle_self_config()
{
    if (!credentialOr401(kInvalidAppTicket)) {
        return 0;
    }
    const std::string method = hs->GetMethod();
    if (method == "GET") {
        return handle_self_config_GET();
    }
    if (method == "PUT") {
        return handle_self_config_PUT();
    }
    LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, method.c_str());
    replyMethodNotAllowed(hs, "GET, PUT");
    return 0;
}

int Handler_iot::handle_self_config_GET()
{
    int interval = Cache_GetRequestedBgModeIntervalSec();
    if (interval < 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to get requestedBgModeIntervalSec: err %d", (void*)this, interval);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Internal Error");
    }
    LOG_DEBUG("requestedBgModeIntervalSec %d", interval);
    nlohmann::ordered_json reply;
    reply["deviceId"] = std::to_string(HttpSvc_Utils_GetLocalDeviceId());
    reply["alwaysConnect"] = interval == 0;
    if (interval != 0) {
        reply["pollInterval"] = interval;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, JsonText(reply), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_iot::handle_self_config_PUT()
{
    std::string alwaysConnect;
    if (hs->GetQuery("alwaysConnect", alwaysConnect) != 0) {
        LOG_ERROR("Handler_iot[%p]: Required param alwaysConnect missing.", (void*)this);
        return replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'alwaysConnect' missing in query.");
    }
    const std::string titleId = CCDGetTitleId();
    if (alwaysConnect == "true") {
        int rv = Cache_SetForegroundMode(true, titleId, 0);
        if (rv != 0) {
            LOG_ERROR("Handler_iot[%p]: Failed to set foreground mode: err %d", (void*)this, rv);
            return replyError(500, CCD_ERROR_REST_INVALID_PARAMETERS, "Failed to set alwaysConnect=true.");
        }
    } else if (alwaysConnect == "false") {
        std::string text;
        if (hs->GetQuery("pollInterval", text) != 0) {
            LOG_ERROR("Handler_iot[%p]: Required param pollInterval missing.", (void*)this);
            return replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'pollInterval' missing in query.");
        }
        // A negative interval would be stored for good and read back as a
        // failure by every later GET: only positive ones are taken.
        int interval = LeadingInt32(text);
        if (interval <= 0) {
            LOG_ERROR("Handler_iot[%p]: Invalid pollInterval value.", (void*)this);
            return replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Invalid 'pollInterval' value in query.");
        }
        int rv = Cache_SetBackgroundModeInterval(interval);
        if (rv != 0) {
            LOG_ERROR("Handler_iot[%p]: Failed to set background mode interval: err %d", (void*)this, rv);
            return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to set poll interval.");
        }
        rv = Cache_SetForegroundMode(false, titleId, 0);
        if (rv != 0) {
            LOG_ERROR("Handler_iot[%p]: Failed to set background mode: err %d", (void*)this, rv);
            return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to set alwaysConnect=false.");
        }
    } else {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

int Handler_iot::handle_self_notifications()
{
    if (!credentialOr401(kInvalidAppTicket)) {
        return 0;
    }
    if (hs->GetMethod() != "GET") {
        LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, hs->GetMethod().c_str());
        replyMethodNotAllowed(hs, "GET");
        return 0;
    }
    return replyEventStream(&NotificationLine, "notification");
}

int Handler_iot::handle_self_status()
{
    if (!credentialOr401(kInvalidAppTicket)) {
        return 0;
    }
    ccd::GetSystemStateInput request;
    request.set_get_players(true);
    ccd::GetSystemStateOutput state;
    if (CCDIGetSystemState(request, &state) != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to get system state", (void*)this);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Fail to get state");
    }
    uint64_t userId = state.players().player_size() > 0 ? state.players().player(0).user_id() : 0;
    if (userId == 0) {
        LOG_ERROR("Handler_iot[%p]: Not signed in", (void*)this);
        return replyError(401, CCD_ERROR_REST_INVALID_TOKEN, "User is not signed in");
    }
    if (hs->GetMethod() != "GET") {
        LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, hs->GetMethod().c_str());
        replyMethodNotAllowed(hs, "GET");
        return 0;
    }
    nlohmann::ordered_json reply;
    reply["deviceId"] = std::to_string(HttpSvc_Utils_GetLocalDeviceId());
    reply["userId"] = std::to_string(GetCurrentUserId());
    // Only a connected device is online; standby is not.
    reply["deviceOnline"] = DeviceStateCache_GetLocalDeviceState() == ccd::DEVICE_CONNECTION_STATE_ONLINE;
    HttpSvc_Utils_SetCompleteResponse(hs, 200, JsonText(reply), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
