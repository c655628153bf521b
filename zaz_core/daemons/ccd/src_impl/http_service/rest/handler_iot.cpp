// The REST frame: routing by object, API version and resource; the
// credential check; the translation of engine codes into error replies.
#include "handler_iot.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "HttpStream.h"
#include "cache_credentials.h"
#include "cache_monitor.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

namespace {

const char* CodeText(int code)
{
    switch (code) {
    case CCD_ERROR_REST_INVALID_VERSION:
        return "Invalid version";
    case CCD_ERROR_REST_UNSUPPORTED_API:
        return "Unsupported API";
    case CCD_ERROR_REST_INVALID_TOKEN:
        return "Invalid token";
    case CCD_ERROR_REST_INVALID_DEVICE_ID:
        return "Invalid device ID";
    case CCD_ERROR_REST_INVALID_SERVICE_ID:
        return "Invalid service ID";
    case CCD_ERROR_REST_INVALID_IOSTREAM_ID:
        return "Invalid iostream ID";
    case CCD_ERROR_REST_INVALID_PARAMETERS:
        return "Invalid parameters";
    case CCD_ERROR_REST_INVALID_JSON:
        return "Invalid JSON";
    case CCD_ERROR_REST_INVALID_APP_ID:
        return "Invalid app ID";
    case CCD_ERROR_REST_MALFORMED_REQUEST:
        return "Malformed Req";
    case CCD_ERROR_REST_CONTENT_LENGTH_EXCEEDED:
        return "Content-Length exceeded";
    case CCD_ERROR_REST_INVALID_USER_SESSION:
        return "Invalid user session";
    case CCD_ERROR_REST_LOCAL_NETWORK:
        return "Local device network error";
    case CCD_ERROR_REST_REMOTE_UNREACHABLE:
        return "Remote device unreachable";
    case CCD_ERROR_REST_OUT_OF_MEMORY:
        return "Out of memory";
    case CCD_ERROR_REST_INTERNAL:
        return "Internal Error";
    default:
        return nullptr;
    }
}

} // namespace

Handler_iot::Handler_iot(HttpStream* hs) : Handler(hs)
{
    LOG_DEBUG("Handler_iot[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_iot::~Handler_iot()
{
    LOG_DEBUG("Handler_iot[%p]: Destroyed", (void*)this);
}

std::string Handler_iot::formErrorBodyJson(int code, const std::string& detail)
{
    const char* text = CodeText(code);
    if (text == nullptr && code != -19012) {
        LOG_WARN("Unrecognized Error(%d)", code);
    }
    return HttpSvc_ErrorBodyJson(code, text, detail);
}

void Handler_iot::replyMethodNotAllowed(HttpStream* hs, const std::string& allow)
{
    HttpSvc_Utils_AddStdRespHeaders(hs);
    hs->SetStatusCode(405);
    hs->SetRespHeader("Allow", allow);
    hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
    hs->FlushRespHeader();
}

int Handler_iot::_Run()
{
    LOG_DEBUG("Handler_iot[%p]: Run", (void*)this);
    uri = hs->GetUri();
    // Split first, then decode each segment: an encoded "/", "?" or NUL
    // stays inside its segment instead of moving the boundaries.
    std::vector<std::string> raw;
    VPLHttp_SplitUri(uri, raw);
    for (const std::string& segment : raw) {
        std::string decoded;
        if (VPLHttp_DecodeUri(segment, decoded) != 0 || decoded.find('\0') != std::string::npos) {
            LOG_ERROR("Handler_iot[%p]: Invalid URI:%s", (void*)this, uri.c_str());
            return translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_REST_MALFORMED_REQUEST,
                                                           "Invalid URI:" + uri);
        }
        uriSegments.push_back(decoded);
    }
    if (uriSegments.size() < 3) {
        LOG_ERROR("Handler_iot[%p]: Invalid URI:%s", (void*)this, uri.c_str());
        return translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_REST_MALFORMED_REQUEST,
                                                       "Invalid URI:" + uri);
    }
    std::string version = uriSegments[1].empty() ? "" : uriSegments[1].substr(1);
    bool numeric = version.size() <= 9;
    for (char c : version) {
        numeric = numeric && c >= '0' && c <= '9';
    }
    if (numeric) {
        apiVerNum = version.empty() ? 0 : std::stoi(version);
    } else {
        LOG_ERROR("Handler_iot[%p]: Invalid apiVerNumStr:%s", (void*)this, uriSegments[1].c_str());
    }
    static const std::pair<const char*, Resource> kObjects[] = {
        {"cloud", &Handler_iot::handle_cloud},
        {"self", &Handler_iot::handle_self},
        {"peer", &Handler_iot::handle_peer},
    };
    for (const auto& object : kObjects) {
        if (uriSegments[0] == object.first) {
            return (this->*object.second)();
        }
    }
    LOG_ERROR("Handler_iot[%p]: Unknown resource %s", (void*)this, uriSegments[0].c_str());
    return translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_REST_MALFORMED_REQUEST, "Invalid URI:" + uri);
}

int Handler_iot::handleCredentialed(const char* failureDetail,
                                    const std::vector<std::pair<const char*, Resource>>& table)
{
    if (!credentialOr401(failureDetail)) {
        return 0;
    }
    for (const auto& resource : table) {
        if (uriSegments[2] == resource.first) {
            return (this->*resource.second)();
        }
    }
    LOG_ERROR("Handler_iot[%p]: Unknown obj(%s)", (void*)this, uriSegments[2].c_str());
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
    return 0;
}

int Handler_iot::handle_cloud()
{
    LOG_DEBUG("handle_cloud() called");
    static const std::vector<std::pair<const char*, Resource>> kCloud = {
        {"devices", &Handler_iot::handle_cloud_devices},
        {"deviceinfo", &Handler_iot::handle_cloud_deviceinfo},
        {"filechanges", &Handler_iot::handle_cloud_filechanges},
        {"files", &Handler_iot::handle_cloud_files},
        {"filemetadata", &Handler_iot::handle_cloud_filemetadata},
        {"messages", &Handler_iot::handle_cloud_messages},
        {"provisioningToken", &Handler_iot::handle_cloud_provisioningToken},
    };
    return handleCredentialed("YubCredential", kCloud);
}

int Handler_iot::handle_peer()
{
    LOG_DEBUG("handle_peer() called");
    static const std::vector<std::pair<const char*, Resource>> kPeer = {
        {"devices", &Handler_iot::handle_peer_devices},
        {"messages", &Handler_iot::handle_peer_messages},
    };
    return handleCredentialed("Invalid App Ticket.", kPeer);
}

int Handler_iot::handle_self()
{
    LOG_DEBUG("handle_self() called");
    // Each resource here decides on the credential itself.
    static const std::pair<const char*, Resource> kSelf[] = {
        {"apps", &Handler_iot::handle_self_apps},
        {"activate", &Handler_iot::handle_self_activate},
        {"commands", &Handler_iot::handle_self_commands},
        {"config", &Handler_iot::handle_self_config},
        {"iostreams", &Handler_iot::handle_self_iostreams},
        {"iostrmchannels", &Handler_iot::handle_self_iostrmchannels},
        {"notifications", &Handler_iot::handle_self_notifications},
        {"status", &Handler_iot::handle_self_status},
        {"deviceinfo", &Handler_iot::handle_self_deviceinfo},
        {"userinfo", &Handler_iot::handle_self_userinfo},
    };
    for (const auto& resource : kSelf) {
        if (uriSegments[2] == resource.first) {
            return (this->*resource.second)();
        }
    }
    LOG_ERROR("Handler_iot[%p]: Unknown obj %s", (void*)this, uriSegments[2].c_str());
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
    return 0;
}

int Handler_iot::validateYubCredential()
{
    std::string presented;
    int rv = hs->GetReqHeader(HTTPSVC_HDR_YUB_CREDENTIAL, presented);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: YubCredential missing in header", (void*)this);
        return rv;
    }
    std::string stored;
    rv = Cache_GetYubCredential(stored);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to read credential from cache rv %d", (void*)this, rv);
        return rv;
    }
    if (!HttpSvc_SecretEquals(presented, stored)) {
        LOG_ERROR("Handler_iot[%p]: header yubCredential does not match saved", (void*)this);
        return CCD_ERROR_NOT_FOUND;
    }
    yubCredential_validated = true;
    return 0;
}

bool Handler_iot::credentialOr401(const char* detail)
{
    if (validateYubCredential() != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to validate YubCredential", (void*)this);
        HttpSvc_Utils_SetCompleteResponse(hs, 401, formErrorBodyJson(CCD_ERROR_REST_INVALID_TOKEN, detail),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return false;
    }
    return true;
}

int Handler_iot::translateReturnCodeForErrorHttpResponse(int line, int code, const std::string& detail)
{
    auto reply = [&](int status, int bodyCode) {
        HttpSvc_Utils_SetCompleteResponse(hs, status, formErrorBodyJson(bodyCode, detail), HTTPSVC_CONTENT_TYPE_JSON);
    };
    switch (code) {
    case 0:
        hs->FlushRespHeader();
        return 0;
    case CCD_ERROR_REST_LOCAL_NETWORK:
    case CCD_ERROR_REST_REMOTE_UNREACHABLE:
        LOG_ERROR("line %d:Status 500:%d", line, code);
        reply(500, code);
        return 0;
    case CCD_ERROR_REST_INVALID_USER_SESSION:
        LOG_ERROR("line %d:Status 401:%s, %d", line, uri.c_str(), code);
        reply(401, code);
        return 0;
    case CCD_ERROR_REST_CONTENT_LENGTH_EXCEEDED:
        LOG_ERROR("line %d:Status 404:%s, %d", line, uri.c_str(), code);
        reply(404, code);
        return 0;
    case CCD_ERROR_REST_MALFORMED_REQUEST:
    case CCD_ERROR_REST_INVALID_PARAMETERS:
        LOG_ERROR("line %d:Status 400:%s, %d", line, uri.c_str(), code);
        reply(400, code);
        return 0;
    case kReplyPartlySent:
        LOG_ERROR("line %d:Closing connection:%d", line, code);
        return code;
    case CCD_ERROR_INTERNAL:
        LOG_ERROR("line %d:Internal error, retry later(%d)", line, code);
        reply(500, CCD_ERROR_REST_INTERNAL);
        return 0;
    case -35352:
        LOG_ERROR("line %d:Status 404:%s, %d", line, uri.c_str(), code);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
        return 0;
    default:
        LOG_ERROR("line %d:Setting bad response (%d)", line, code);
        reply(500, CCD_ERROR_REST_INTERNAL);
        return 0;
    }
}

} // namespace Ccd
} // namespace HttpSvc
