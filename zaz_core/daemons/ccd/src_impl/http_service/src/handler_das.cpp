// The "das" handler: the client layer's key-value stores, endpoints, tunnel
// sessions, tunnel data and event reports, relayed to the data-access server
// of the signed-in user's cluster over HTTPS with the headers that name this
// device, the application and the user's session.
#include "handler_das.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "ccd_util.h"
#include "config.h"
#include "file_utils.h"
#include "log.h"
#include "vpl_http_uri.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr int kDasInvalidUri = -19201;
constexpr int kDasUnsupportedApi = -19202;
constexpr int kDasInvalidUserId = -19203;
constexpr int kDasInvalidServiceId = -19204;
constexpr int kDasBadRequest = -19205;
constexpr int kDasInternal = -19299;
constexpr int kDasUnknown = -19199;

const char* DasCodeText(int code)
{
    switch (code) {
    case kDasInvalidUri:
        return "Invalid URI";
    case kDasUnsupportedApi:
        return "Unsupported API";
    case kDasInvalidUserId:
        return "Invalid user ID";
    case kDasInvalidServiceId:
        return "Invalid service ID";
    case CCD_ERROR_NOT_SIGNED_IN:
        return "CCD not signed in";
    case kDasInternal:
        return "Internal Error";
    default:
        return nullptr;
    }
}

// Whether a path segment could reach another path of the server than the
// one it names: "." and ".." (also escaped), an escaped "/" or "\", a bad
// escape, or a control byte once decoded.
bool UnsafeSegment(const std::string& segment)
{
    std::string decoded;
    if (VPLHttp_DecodeUri(segment, decoded) != 0) {
        return true;
    }
    if (decoded == "." || decoded == "..") {
        return true;
    }
    for (unsigned char c : decoded) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') {
            return true;
        }
    }
    return false;
}

// The URI goes to the server as it came, so it must name exactly the path
// it seems to: no control byte or space anywhere, one "?" at most, and no
// segment that moves elsewhere.
bool UriSafeToRelay(const std::string& uri)
{
    for (unsigned char c : uri) {
        if (c <= 0x20 || c == 0x7f || c == '#') {
            return false;
        }
    }
    size_t query = uri.find('?');
    if (query != std::string::npos && uri.find('?', query + 1) != std::string::npos) {
        return false;
    }
    const std::string path = uri.substr(0, query);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start && UnsafeSegment(path.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool AllDigits(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

const std::map<std::string, Handler_das::Operation>& Handler_das::ServiceTable()
{
    static const std::map<std::string, Operation> table = {{"cloud", &Handler_das::handle_cloud}};
    return table;
}

const std::map<std::string, Handler_das::Operation>& Handler_das::ResourceTable()
{
    static const std::map<std::string, Operation> table = {
        {"tsData", &Handler_das::handle_cloud_tsData},
        {"endpoints", &Handler_das::handle_cloud_endpoints},
        {"tsSessions", &Handler_das::handle_cloud_tsSessions},
        {"stores", &Handler_das::handle_cloud_stores},
        {"eventReports", &Handler_das::handle_cloud_eventReports},
    };
    return table;
}

Handler_das::Handler_das(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_das[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_das::~Handler_das()
{
    LOG_INFO("Handler_das[%p]: Destroyed", (void*)this);
}

std::string Handler_das::formErrorBodyJson(int code, const std::string& detail)
{
    const char* text = DasCodeText(code);
    if (text == nullptr) {
        LOG_WARN("Unrecognized Error(%d)", code);
    }
    return HttpSvc_ErrorBodyJson(code, text, detail);
}

int Handler_das::translateReturnCodeForErrorHttpResponse(int line, int code, const std::string& detail)
{
    int status = 500;
    switch (code) {
    case 0:
        hs->FlushRespHeader();
        return 0;
    case kDasInvalidUri:
        status = 404;
        break;
    case kDasUnsupportedApi:
        status = 405;
        break;
    case kDasInvalidUserId:
    case kDasInvalidServiceId:
    case CCD_ERROR_NOT_SIGNED_IN:
        status = 401;
        break;
    case kDasBadRequest:
        status = 400;
        break;
    case kDasInternal:
        break;
    default:
        LOG_ERROR("line %d:Setting bad response (%d)", line, code);
        code = kDasUnknown;
        break;
    }
    HttpSvc_Utils_SetCompleteResponseAndClose(hs, status, formErrorBodyJson(code, detail), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_das::_Run()
{
    LOG_INFO("Handler_das[%p]: Run", (void*)this);
    uri = hs->GetUri();
    VPLHttp_SplitUri(uri, uriSegments);
    bool valid = uriSegments.size() >= 4 && uriSegments[2].size() >= 2 && uriSegments[2][0] == 'v' &&
                 uriSegments[2].size() <= 10 && AllDigits(uriSegments[2].substr(1)) &&
                 ServiceTable().count(uriSegments[1]) != 0 && UriSafeToRelay(uri);
    if (!valid) {
        LOG_ERROR("Handler_das[%p]: Invalid URI:%s", (void*)this, uri.c_str());
        return translateReturnCodeForErrorHttpResponse(__LINE__, kDasInvalidUri, uri);
    }
    apiVersion = atoi(uriSegments[2].c_str() + 1);
    return (this->*ServiceTable().at(uriSegments[1]))();
}

int Handler_das::handle_cloud()
{
    LOG_INFO("handle_cloud() called");
    requesterTimestamp.clear();
    userId.clear();
    deviceId.clear();
    appId.clear();
    sessionHandle.clear();
    serviceTicket.clear();
    timeToLive.clear();
    messageId.clear();
    clusterId.clear();
    bodyLength = 0;
    if (getReqInfo() != 1) {
        return 0;
    }
    auto it = ResourceTable().find(uriSegments[3]);
    if (it == ResourceTable().end()) {
        LOG_ERROR("Handler_das[%p]: Invalid URI:%s", (void*)this, uri.c_str());
        return translateReturnCodeForErrorHttpResponse(__LINE__, kDasInvalidUri, uri);
    }
    return (this->*(it->second))();
}

int Handler_das::dispatchMethod(const char* name, const char* allow, bool put, bool post)
{
    LOG_INFO("%s() called", name);
    const std::string method = hs->GetMethod();
    if (method == "GET" && !eventReports()) {
        return handle_get();
    }
    if (method == "PUT" && put) {
        return handle_put(bodyLength);
    }
    if (method == "POST" && post) {
        return eventReports() ? handle_eventReports_post() : handle_post(bodyLength);
    }
    LOG_ERROR("Handler_das[%p]: Invalid method %s", (void*)this, method.c_str());
    hs->SetRespHeader("Allow", allow);
    return translateReturnCodeForErrorHttpResponse(__LINE__, kDasUnsupportedApi, "Method not support");
}

int Handler_das::handle_cloud_tsData()
{
    return dispatchMethod("handle_cloud_tsData", "GET, POST", false, true);
}

int Handler_das::handle_cloud_endpoints()
{
    return dispatchMethod("handle_cloud_endpoints", "GET, PUT", true, false);
}

int Handler_das::handle_cloud_tsSessions()
{
    return dispatchMethod("handle_cloud_tsSessions", "GET, PUT", true, false);
}

int Handler_das::handle_cloud_stores()
{
    return dispatchMethod("handle_cloud_stores", "GET, PUT", true, false);
}

int Handler_das::handle_cloud_eventReports()
{
    return dispatchMethod("handle_cloud_eventReports", "POST", false, true);
}

bool Handler_das::eventReports() const
{
    return uriSegments.size() > 3 && uriSegments[3] == "eventReports";
}

int Handler_das::getReqInfo()
{
    userHeaders = true;
    if (eventReports()) {
        userHeaders = false;
        if (apiVersion != 3) {
            LOG_ERROR("Handler_das[%p]: Invalid API Version:%s", (void*)this, uriSegments[2].c_str());
            translateReturnCodeForErrorHttpResponse(__LINE__, kDasUnsupportedApi, "Invalid API Version");
            return 0;
        }
    }
    bool haveUserId = hs->GetReqHeader("x-das-userId", userId) == 0;
    if (haveUserId) {
        LOG_INFO("x-das-userId: %s", userId.c_str());
    } else if (userHeaders) {
        LOG_ERROR("Handler_das[%p]: Failed to get user ID", (void*)this);
        translateReturnCodeForErrorHttpResponse(__LINE__, kDasInvalidUserId, "Missing header x-das-userId");
        return 0;
    }
    {
        CacheAutoLock autoLock;
        int rv = autoLock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("autoLock.LockForRead():%d", rv);
            translateReturnCodeForErrorHttpResponse(__LINE__, kDasInternal, "Cache LockForRead " + std::to_string(rv));
            return 0;
        }
        CachePlayer* user = cache_getTheUser();
        if (user == nullptr) {
            if (userHeaders) {
                LOG_ERROR("CCD not signed in");
                translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_NOT_SIGNED_IN, "");
                return 0;
            }
        } else {
            if (std::to_string(user->user_id()) != userId) {
                LOG_ERROR("Handler_das[%p]: Request user ID does not match current user.", (void*)this);
                translateReturnCodeForErrorHttpResponse(__LINE__, kDasInvalidUserId,
                                                        "Request user ID does not match current user");
                return 0;
            }
            const ccd::UserSession& session = user->details().session();
            sessionHandle = std::to_string((int64_t)session.session_handle());
            const std::string& ticket = session.gks_ticket();
            char* encoded = nullptr;
            size_t encodedLen = 0;
            rv = Util_EncodeBase64(ticket.data(), ticket.size(), &encoded, &encodedLen, 0, 0);
            if (rv != 0) {
                LOG_ERROR("error %d when generating service ticket", rv);
                translateReturnCodeForErrorHttpResponse(__LINE__, kDasInternal, "Fail to generate service ticket");
                return 0;
            }
            serviceTicket.assign(encoded, encodedLen);
            free(encoded);
            if (serviceTicket.empty()) {
                LOG_ERROR("Handler_das[%p]: No service ticket", (void*)this);
                translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_NOT_SIGNED_IN, "");
                return 0;
            }
            clusterId = std::to_string((int64_t)user->cluster_id());
        }
    }
    if (requestHash.empty()) {
        int rv = Util_CalcHash(requesterName.data(), requesterName.size(), requestHash);
        if (rv != 0) {
            LOG_ERROR("CSL_ResultSha should never fail:%d", rv);
            requestHash.clear();
        }
    }
    const char* titleId = CCDGetTitleId();
    appId = std::to_string(strtoull(titleId != nullptr ? titleId : "0", nullptr, 16));
    deviceId = std::to_string(HttpSvc_Utils_GetLocalDeviceId());
    if (hs->GetReqHeader("x-das-timeToLiveSec", timeToLive) != 0) {
        timeToLive.clear();
    }
    std::string lengthText;
    uint64_t length = 0;
    if (hs->GetReqHeader(HTTPSVC_HDR_CONTENT_LENGTH, lengthText) == 0 && HttpSvc_ParseDecimalU64(lengthText, length)) {
        bodyLength = length;
    }
    requesterTimestamp = std::to_string(VPLTime_GetWallClockTime());
    messageId = Util_GenerateMessageId();
    LOG_INFO("x-das-appId: %s", appId.c_str());
    LOG_INFO("x-das-deviceId: %s", deviceId.c_str());
    LOG_INFO("x-das-timeToLiveSec: %s", timeToLive.c_str());
    LOG_INFO("x-das-requesterTimestamp: %s", requesterTimestamp.c_str());
    LOG_INFO("x-das-requestHash: %s", requestHash.c_str());
    return 1;
}

void Handler_das::setReqInto(VPLHttp2& request)
{
    const std::string domain = ccdConfig.infraDomain;
    const std::string host = clusterId.empty() ? "www." + domain : "www-c" + clusterId + "." + domain;
    const std::string url = "https://" + host + uri;
    request.SetUri(url);
    LOG_INFO("Request uri: %s", url.c_str());
    auto add = [&](const char* name, const std::string& value, bool secret) {
        if (value.empty()) {
            return;
        }
        request.AddRequestHeader(name, value);
        LOG_DEBUG("%s: %s", name, secret ? "*" : value.c_str());
    };
    add("x-das-requesterName", requesterName, false);
    add("x-das-requesterTimestamp", requesterTimestamp, false);
    add("x-das-requestHash", requestHash, false);
    if (userHeaders) {
        add("x-das-userId", userId, false);
        add("x-das-deviceId", deviceId, false);
        add("x-das-appId", appId, false);
        add("x-das-sessionHandle", sessionHandle, true);
        add("x-das-serviceTicket", serviceTicket, true);
    }
    add("x-das-messageId", messageId, false);
    add("x-das-timeToLiveSec", timeToLive, false);
    hs->SkipHeader();
    LOG_INFO("Sending request...");
}

int Handler_das::replyConnectFailure(const char* method, int rv)
{
    LOG_ERROR("HTTP %s(%s) failed: %d", method, uri.c_str(), rv);
    if (hs->RespHeaderSent()) {
        // Part of the answer went out: only the end of the connection tells
        // the client it is incomplete.
        return kReplyPartlySent;
    }
    return translateReturnCodeForErrorHttpResponse(__LINE__, kDasInternal,
                                                   "Fail to establish HTTP connection to DAS server");
}

int Handler_das::handle_get()
{
    headerPending = true;
    chunked = false;
    VPLHttp2 request;
    request.useOnce();
    setReqInto(request);
    request.SetReceiveGathering(kHttpSvcRelayGathering);
    int rv = request.Get(&recvCb, this, nullptr, nullptr);
    LOG_INFO("Request sent. Code: %d Err: %d", request.GetStatusCode(), rv);
    if (rv != 0) {
        return replyConnectFailure("Get", rv);
    }
    if (headerPending) {
        copyRespHeader(request);
        headerPending = false;
        if (!declaredLength && !HttpSvc_StatusHasNoBody(request.GetStatusCode())) {
            // No body came and none was announced: say so, or the client
            // would wait for the end of the connection.
            hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
        }
    }
    if (chunked) {
        static const char kLastChunk[] = "0\r\n\r\n";
        if (hs->Write(kLastChunk, sizeof(kLastChunk) - 1) < 0) {
            return kReplyPartlySent;
        }
    }
    hs->FlushRespHeader();
    return 0;
}

void Handler_das::copyRespHeader(VPLHttp2& request)
{
    LOG_INFO("status %d", request.GetStatusCode());
    declaredLength = HttpSvc_CopyRelayedHeader(hs, request);
}

int Handler_das::recvCb(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    Handler_das* self = static_cast<Handler_das*>(ctx);
    if (self->headerPending) {
        self->copyRespHeader(*http);
        self->headerPending = false;
        if (!self->declaredLength) {
            self->hs->SetRespHeader("Connection", "Keep-Alive");
            self->hs->SetRespHeader("Transfer-Encoding", "chunked");
            self->chunked = true;
            LOG_INFO("send chunked encoding(%d)", (int)count);
        }
    }
    int rv = HttpSvc_WriteRelayedBlock(self->hs, buf, count, self->chunked);
    if (rv < 0) {
        LOG_ERROR("Write():%d", rv);
    }
    return rv;
}

int Handler_das::sendCb(VPLHttp2* http, void* ctx, char* buf, uint32_t capacity)
{
    (void)http;
    Handler_das* self = static_cast<Handler_das*>(ctx);
    size_t total = 0;
    while (total < capacity) {
        ssize_t got = self->hs->Read(buf + total, capacity - total);
        if (got < 0) {
            LOG_ERROR("Read(%lu, %u/%lu):%ld", (unsigned long)capacity, (unsigned)total,
                      (unsigned long)self->bodyLength, (long)got);
            return (int)got;
        }
        if (got == 0) {
            LOG_DEBUG("hs->Read Completed: Total %d bytes", (int)total);
            break;
        }
        LOG_DEBUG("hs->Read: %d bytes", (int)got);
        total += (size_t)got;
    }
    return (int)total;
}

int Handler_das::answerCollected(VPLHttp2& request, const char* method, int rv, const std::string& response)
{
    LOG_INFO("Sent request. Code: %d Response: %zu bytes Err: %d", request.GetStatusCode(), response.size(), rv);
    if (rv != 0) {
        return replyConnectFailure(method, rv);
    }
    HttpSvc_Utils_SetCompleteResponse(hs, request.GetStatusCode(), response, HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_das::handle_put(uint64_t length)
{
    return forwardBody(true, length);
}

int Handler_das::handle_post(uint64_t length)
{
    return forwardBody(false, length);
}

int Handler_das::forwardBody(bool put, uint64_t length)
{
    VPLHttp2 request;
    request.useOnce();
    setReqInto(request);
    std::string response;
    int rv = put ? request.Put(&sendCb, this, length, nullptr, nullptr, response)
                 : request.Post(&sendCb, this, length, nullptr, nullptr, response);
    return answerCollected(request, put ? "Put" : "Post", rv, response);
}

int Handler_das::handle_eventReports_post()
{
    std::string body;
    if (HttpStream_Helper::GetReqBody(hs, body) != 0) {
        return translateReturnCodeForErrorHttpResponse(__LINE__, kDasBadRequest, "No Request body");
    }
    // The body is not logged: a report before sign-in carries a password.
    JSON_Node json;
    if (JSON_Parse(body, json) != 0 || json.type != JSON_OBJECT) {
        LOG_ERROR("Handler_das[%p]: Invalid JSON string (%zu bytes)", (void*)this, body.size());
        return translateReturnCodeForErrorHttpResponse(__LINE__, kDasBadRequest, "Request body is invalid JSON.");
    }
    std::string eventType;
    if (JSON_getString(&json, "eventType", eventType) != 0) {
        eventType.clear();
    }
    if (eventType == "firstBoot" || eventType == "sysInfo") {
        userHeaders = false;
        std::string password;
        if (JSON_getString(&json, "partnerPassword", password) != 0) {
            LOG_ERROR("Handler_das[%p]: Invalid JSON string (%zu bytes)", (void*)this, body.size());
            return translateReturnCodeForErrorHttpResponse(__LINE__, kDasBadRequest,
                                                           "Request body is missing partnerPassword");
        }
    } else {
        userHeaders = true;
        if (sessionHandle.empty()) {
            LOG_ERROR("CCD not signed in");
            return translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_NOT_SIGNED_IN, "");
        }
    }
    VPLHttp2 request;
    request.useOnce();
    setReqInto(request);
    std::string response;
    int rv = request.Post(body, response);
    return answerCollected(request, "Post", rv, response);
}

} // namespace Ccd
} // namespace HttpSvc
