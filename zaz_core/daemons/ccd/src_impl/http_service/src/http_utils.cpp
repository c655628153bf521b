// The response utilities, the caller's session check and the lookups of the
// signed-in user and this device that every handler shares.
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "file_utils_safe.h"
#include "http_svc.h"
#include "log.h"
#include "vplex_base64.h"
#include "virtual_device.h"
#include "vpl_http_uri.h"

bool HttpSvc_SecretEquals(const std::string& presented, const std::string& stored)
{
    if (stored.empty()) {
        return false;
    }
    // Every byte of the stored value is looked at whatever the presented
    // text holds, so the time taken tells nothing about how much matched.
    unsigned diff = presented.size() == stored.size() ? 0u : 1u;
    for (size_t i = 0; i < stored.size(); i++) {
        unsigned char p = i < presented.size() ? (unsigned char)presented[i] : 0;
        diff |= (unsigned)(p ^ (unsigned char)stored[i]);
    }
    return diff == 0;
}

std::string HttpSvc_UriForLog(const std::string& uri)
{
    std::string text = CCDLocalCredential_MaskSignature(uri);
    if (text.compare(0, 6, "/rexe/") != 0) {
        return text;
    }
    // The key of a remote execution: the fifth segment (rexe, execute,
    // device, application, key).
    size_t at = 0;
    for (int i = 0; i < 4 && at != std::string::npos; i++) {
        at = text.find('/', at + 1);
    }
    if (at == std::string::npos) {
        return text;
    }
    size_t end = text.find_first_of("/?", at + 1);
    return text.substr(0, at + 1) + "*" + (end == std::string::npos ? std::string() : text.substr(end));
}

bool HttpSvc_PathNamesSafe(const std::string& names)
{
    size_t start = 0;
    for (;;) {
        const size_t end = names.find('/', start);
        if (!Util_IsSafePathComponent(names.substr(start, end == std::string::npos ? std::string::npos : end - start))) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool HttpSvc_StatusHasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

bool HttpSvc_ParseDecimalU64(const std::string& text, uint64_t& out)
{
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    uint64_t value = 0;
    auto result = std::from_chars(text.data(), end, value, 10);
    if (result.ec != std::errc() || result.ptr != end) {
        return false;
    }
    out = value;
    return true;
}

bool HttpSvc_ParseLeadingDecimalU64(const std::string& text, uint64_t& out)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        digits++;
    }
    return digits != 0 && HttpSvc_ParseDecimalU64(text.substr(0, digits), out);
}

int HttpSvc_Utils_AddStdRespHeaders(HttpStream* hs)
{
    HttpStream_Helper::AddStandardHeaders(hs);
    return 0;
}

int HttpSvc_Utils_SetCompleteResponseNoBody(HttpStream* hs, int status)
{
    HttpStream_Helper::SendResponse(hs, status);
    return 0;
}

int HttpSvc_Utils_SetCompleteResponse(HttpStream* hs, int status, const std::string& body,
                                      const std::string& contentType)
{
    HttpStream_Helper::SendResponse(hs, status, body, contentType);
    return 0;
}

int HttpSvc_Utils_SetCompleteResponseAndClose(HttpStream* hs, int status, const std::string& body,
                                              const std::string& contentType)
{
    HttpStream_Helper::SendResponseAndClose(hs, status, body, contentType);
    return 0;
}

std::string HttpSvc_ErrorBodyJson(int code, const char* text, const std::string& detail)
{
    std::string errStr = text != nullptr ? text : "";
    if (!detail.empty()) {
        errStr += errStr.empty() ? detail : " - " + detail;
    }
    nlohmann::ordered_json body;
    body["errCode"] = -(int64_t)code;
    if (!errStr.empty()) {
        body["errStr"] = errStr;
    }
    // A detail may carry a client's bytes that are no UTF-8: replaced, never
    // a failure.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int HttpSvc_Utils_SetDeviceIdHeader(HttpStream* hs)
{
    hs->SetReqHeader(HTTPSVC_HDR_DEVICE_ID, std::to_string(HttpSvc_Utils_GetLocalDeviceId()));
    return 0;
}

uint64_t GetCurrentUserId(void)
{
    CacheAutoLock lock;
    if (lock.LockForRead() < 0) {
        LOG_ERROR("Failed to obtain cache lock");
        return 0;
    }
    CachePlayer* user = cache_getTheUser();
    if (user == nullptr) {
        return 0;
    }
    return user->user_id();
}

uint64_t HttpSvc_Utils_GetLocalDeviceId(void)
{
    return VirtualDevice_GetDeviceId();
}

namespace {

void AnswerErrMsg(HttpStream* hs, int status, const std::string& sentences)
{
    // The sentences are fixed texts of this file: nothing from the request.
    HttpSvc_Utils_SetCompleteResponse(hs, status, "{\"errMsg\":\"" + sentences + "\"}", HTTPSVC_CONTENT_TYPE_JSON);
}

} // namespace

int CheckReqHeaders(HttpStream* hs)
{
    struct Wanted {
        const char* name;
        const char* logLine;
        const char* sentence;
    };
    static const Wanted kWanted[] = {
        {HTTPSVC_HDR_USER_ID, "Failed to find x-vq-userId: err %d", "Failed to find x-vq-userId.  "},
        {HTTPSVC_HDR_SESSION_HANDLE, "Failed to find x-vq-sessionHandle missing: err %d",
         "Failed to find x-vq-sessionHandle.  "},
        {HTTPSVC_HDR_SERVICE_TICKET, "Failed to find x-vq-serviceTicket: err %d",
         "Failed to find x-vq-serviceTicket.  "},
    };
    std::string values[3];
    std::string missing;
    for (int i = 0; i < 3; i++) {
        int rv = hs->GetReqHeader(kWanted[i].name, values[i]);
        if (rv != 0) {
            LOG_ERROR(kWanted[i].logLine, rv);
            missing += kWanted[i].sentence;
        }
    }
    if (!missing.empty()) {
        AnswerErrMsg(hs, 400, missing);
        return -1;
    }
    const std::string& ticketText = values[2];
    std::vector<char> ticket((ticketText.size() + 3) / 4 * 3 + 1);
    size_t ticketLen = ticket.size();
    VPL_DecodeBase64(ticketText.data(), ticketText.size(), ticket.data(), &ticketLen);
    ticketLen = ticketLen < ticket.size() ? ticketLen : ticket.size();

    uint64_t userId = strtoull(values[0].c_str(), nullptr, 10);
    if (userId != hs->GetUserId()) {
        LOG_ERROR("Invalid UserID");
        AnswerErrMsg(hs, 401, "Invalid userId.  ");
        return -1;
    }
    VsdsSessionInfo session;
    int rv = Cache_GetSessionForVsdsCommon(&userId, 0, session);
    if (rv != 0) {
        LOG_ERROR("Cache_GetSessionForVsdsByUser failed: err %d", rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return rv;
    }
    std::string wrong;
    uint64_t handle = (uint64_t)strtoll(values[1].c_str(), nullptr, 10);
    if (values[1].size() > 0 && values[1][0] != '-') {
        handle = strtoull(values[1].c_str(), nullptr, 10);
    }
    if (handle != session.sessionHandle) {
        LOG_ERROR("Invalid SessionHandle");
        wrong += "Invalid sessionHandle.  ";
    }
    // The whole ticket and nothing more: a ticket with bytes after the
    // session's would otherwise pass.
    if (!HttpSvc_SecretEquals(std::string(ticket.data(), ticketLen), session.serviceTicket)) {
        LOG_ERROR("Invalid ServiceTicket");
        wrong += "Invalid serviceTicket.  ";
    }
    if (!wrong.empty()) {
        AnswerErrMsg(hs, 401, wrong);
        return -1;
    }
    return 0;
}

bool HttpSvc_ObjTypeRequest(HttpStream* hs, const void* handler, const char* name, bool maskUri,
                            std::vector<std::string>& segments)
{
    if (CheckReqHeaders(hs) != 0) {
        return false;
    }
    const std::string uri = hs->GetUri();
    VPLHttp_SplitUri(uri, segments);
    if (segments.size() < 2) {
        LOG_ERROR("%s[%p]: Unexpected URI: uri %s", name, handler,
                  maskUri ? HttpSvc_UriForLog(uri).c_str() : uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    return true;
}

bool HttpSvc_TunnelTargetDevice(HttpStream* hs, const void* handler, const char* name, bool formOk,
                                bool (*parse)(const std::string&, uint64_t&), const std::vector<std::string>& segments,
                                uint64_t& deviceId)
{
    const std::string uri = hs->GetUri();
    if (!formOk) {
        LOG_ERROR("%s[%p]: Unexpected URI: %s", name, handler, HttpSvc_UriForLog(uri).c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    deviceId = 0;
    if (!parse(segments[2], deviceId) || deviceId == 0) {
        LOG_ERROR("%s[%p]: Failed to parse deviceId from URI: %s", name, handler, HttpSvc_UriForLog(uri).c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    hs->SetDeviceId(deviceId);
    return true;
}

void HttpSvc_NoObjTypeHandler(HttpStream* hs, const void* handler, const char* name, const std::string& objType)
{
    LOG_ERROR("%s[%p]: No handler: objtype %s", name, handler, objType.c_str());
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
}
