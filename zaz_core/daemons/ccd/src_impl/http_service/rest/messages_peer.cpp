// The REST resources that reach other devices: cloud messages, the
// provisioning token for a device about to join the account, requests passed
// through to another device's engine, and the application messages sent to
// and streamed from the user's devices.
#include <cstring>
#include <string>

#include "EventManagerPb.h"
#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "ans_connection.h"
#include "cache_credentials.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "handler_iot.h"
#include "http_service.h"
#include "log.h"
#include "rest_json.h"
#include "vplex_base64.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr size_t kAppMessageBytes = 16;
const char kInvalidPeerDeviceId[] = "Invalid Device ID in URI.";
// Codes of the identity service that the token request answers with 401.
constexpr int kIasLoginRejected = -9607;
constexpr int kIasPasswordRequired = -30444;

std::string Base64(const std::string& bytes)
{
    size_t size = (bytes.size() + 2) / 3 * 4 + 1;
    std::string out(size, '\0');
    VPL_EncodeBase64(bytes.data(), bytes.size(), out.data(), &size, false, false);
    out.resize(size > 0 ? size - 1 : 0);
    return out;
}

// A stream line: an application message with its source device, or an
// endpoint message; any other event gives none.
bool MessageLine(const ccd::CcdiEvent& event, std::string& line)
{
    nlohmann::ordered_json json;
    if (event.has_app_message()) {
        json["srcDeviceId"] = std::to_string(event.app_message().src_device_id());
        json["data"] = Base64(event.app_message().data());
    } else if (event.has_endpoint_message()) {
        json["data"] = Base64(event.endpoint_message().data());
    } else {
        return false;
    }
    line = json.dump() + "\r\n";
    return true;
}

} // namespace

int Handler_iot::replyError(int status, int code, const std::string& detail)
{
    HttpSvc_Utils_SetCompleteResponse(hs, status, formErrorBodyJson(code, detail), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_iot::replyInvalidUri()
{
    LOG_ERROR("Handler_iot[%p]: Invalid URI:%s", (void*)this, uri.c_str());
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
    return 0;
}

int Handler_iot::replyPostOnly()
{
    LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, hs->GetMethod().c_str());
    replyMethodNotAllowed(hs, "POST");
    return 0;
}

bool Handler_iot::readJsonBody(JSON_Node& body)
{
    std::string text;
    if (HttpStream_Helper::GetReqBody(hs, text) != 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    // The body itself stays out of the log: it may carry a password.
    if (JSON_Parse(text, body) != 0 || body.type != JSON_OBJECT) {
        LOG_ERROR("Handler_iot[%p]: Invalid JSON string (%zu bytes)", (void*)this, text.size());
        replyError(400, CCD_ERROR_REST_INVALID_JSON, "Request body is invalid JSON.");
        return false;
    }
    return true;
}

int Handler_iot::handle_cloud_messages()
{
    if (hs->GetMethod() != "POST") {
        return replyPostOnly();
    }
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

int Handler_iot::handle_cloud_provisioningToken()
{
    if (hs->GetMethod() != "POST") {
        return replyPostOnly();
    }
    JSON_Node body;
    if (!readJsonBody(body)) {
        return 0;
    }
    std::string hardwareInfo;
    if (JSON_getString(&body, "deviceHardwareInfo", hardwareInfo) != 0) {
        LOG_ERROR("Handler_iot[%p]: Parameter 'deviceHardwareInfo' missing", (void*)this);
        return replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'deviceHardwareInfo' missing");
    }
    std::string password;
    bool withPassword = JSON_getString(&body, "password", password) == 0 && !password.empty();
    std::string token;
    int rv = Cache_CreateAcceptedPairingToken(hardwareInfo, withPassword ? password.c_str() : nullptr, token);
    if (rv != 0) {
        LOG_ERROR("Cache_CreateAcceptedPairingToken error %d", rv);
        if (rv == kIasLoginRejected) {
            return replyError(401, rv, "Invalid login information");
        }
        if (rv == kIasPasswordRequired) {
            return replyError(401, rv, "Password Required");
        }
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to get pairingtoken");
    }
    LOG_INFO("Handler_iot[%p]: Accepted pairing token issued", (void*)this);
    nlohmann::ordered_json reply;
    reply["token"] = token;
    HttpSvc_Utils_SetCompleteResponse(hs, 200, JsonText(reply), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_iot::handle_peer_devices()
{
    if (uriSegments.size() < 5) {
        return replyInvalidUri();
    }
    uint64_t deviceId = 0;
    if (!deviceIdInUri(deviceId, kInvalidPeerDeviceId)) {
        return 0;
    }
    hs->SetDeviceId(deviceId);
    // The tunnel adapter removes every credential header of this device
    // before the request leaves it.
    return ForwardToServerCcd(hs);
}

int Handler_iot::handle_peer_messages()
{
    const std::string method = hs->GetMethod();
    if (method == "GET") {
        return handle_peer_messages_GET();
    }
    if (method == "POST") {
        return handle_peer_messages_POST();
    }
    LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, method.c_str());
    replyMethodNotAllowed(hs, "GET, POST");
    return 0;
}

int Handler_iot::handle_peer_messages_GET()
{
    if (uriSegments.size() != 3) {
        return replyInvalidUri();
    }
    return replyEventStream(&MessageLine, "app message");
}

int Handler_iot::replyEventStream(const HttpSvc_EventLine& lineOf, const char* what)
{
    uint64_t queue = 0;
    int rv = EventManagerPb_CreateQueue(&queue);
    if (rv != 0) {
        LOG_ERROR("Fail to create event queue, rv %d", rv);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to create event queue.");
    }
    HttpSvc_Utils_AddStdRespHeaders(hs);
    hs->SetRespHeader("Content-Type", HTTPSVC_CONTENT_TYPE_JSON);
    hs->SetStatusCode(200);
    int result = hs->FlushRespHeader() < 0 ? 0 : HttpSvc_StreamEvents(hs, queue, lineOf, this, what);
    EventManagerPb_DestroyQueue(queue);
    return result;
}

int Handler_iot::handle_peer_messages_POST()
{
    if (uriSegments.size() != 4) {
        return replyInvalidUri();
    }
    ccd::GetSystemStateInput request;
    request.set_get_users(true);
    ccd::GetSystemStateOutput state;
    if (CCDIGetSystemState(request, &state) != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to get system state", (void*)this);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Fail to get state");
    }
    uint64_t userId = state.users_size() > 0 ? state.users(0).user_id() : 0;
    if (userId == 0) {
        LOG_ERROR("Handler_iot[%p]: Not signed in", (void*)this);
        return replyError(401, CCD_ERROR_REST_INVALID_TOKEN, "User is not signed in");
    }
    uint64_t deviceId = 0;
    if (!deviceIdInUri(deviceId, kInvalidPeerDeviceId)) {
        return 0;
    }
    JSON_Node body;
    if (!readJsonBody(body)) {
        return 0;
    }
    std::string data;
    if (JSON_getString(&body, "data", data) != 0) {
        LOG_ERROR("Handler_iot[%p]: Parameter 'data' missing in JSON request to send app message.", (void*)this);
        return replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'data' missing in request JSON.");
    }
    std::string decoded((data.size() + 3) / 4 * 3 + 1, '\0');
    size_t decodedLen = decoded.size();
    VPL_DecodeBase64(data.data(), data.size(), decoded.data(), &decodedLen);
    if (decodedLen != kAppMessageBytes) {
        LOG_ERROR("Handler_iot[%p]: Parameter 'data' must be a %u-byte array.", (void*)this,
                  (unsigned)kAppMessageBytes);
        return replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'data' has unexpected size.");
    }
    int rv = ANSConn_SendAppMessage(userId, deviceId, (const uint8_t*)decoded.data());
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to send app message %d", (void*)this, rv);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Fail to send app message");
    }
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
