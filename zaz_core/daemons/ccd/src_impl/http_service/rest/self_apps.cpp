// POST /self/v1/apps signs the engine in for an application (with a user
// name and password or pairing token, or by taking over a session another
// engine of the family holds) and hands the application the credential texts
// for later requests; DELETE /self/v1/apps/<appId> signs the device out
// completely. Passwords, tokens and credential texts never go to the log.
#include <cinttypes>
#include <map>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "cache.h"
#include "cache_credentials.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "cache_sync_configs.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "esc_core.h"
#include "handler_iot.h"
#include "log.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"
#include "rudiz_ias_service_types.pb.h"
#include "virtual_device.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

namespace {

const char kIotDatasetName[] = "IoT Files";

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// A string member; absent, null or of another type reads as missing.
bool Text(const JSON_Node& body, const char* name, std::string& value)
{
    return JSON_getString(&body, name, value) == 0;
}

} // namespace

int Handler_iot::handle_self_apps()
{
    std::string method = hs->GetMethod();
    if (method == "POST") {
        return handle_self_apps_POST();
    }
    if (method == "DELETE") {
        return handle_self_apps_DELETE();
    }
    LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, method.c_str());
    replyMethodNotAllowed(hs, "POST, DELETE");
    return 0;
}

int Handler_iot::handle_self_apps_POST()
{
    auto fail = [&](int status, int code, const std::string& detail) {
        HttpSvc_Utils_SetCompleteResponse(hs, status, formErrorBodyJson(code, detail), HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    };
    std::map<std::string, std::string> query;
    VPLHttp_SplitQueryString(uri, query);
    auto sso = query.find("singleSignOn");
    bool singleSignOn = sso != query.end() && sso->second == "true";

    // The body is held in memory: a login needs a few hundred bytes.
    std::string lengthText;
    if (hs->GetReqHeader(HTTPSVC_HDR_CONTENT_LENGTH, lengthText) == 0 &&
        (lengthText.size() > 12 || strtoull(lengthText.c_str(), nullptr, 10) > kRestMaxJsonBody)) {
        return fail(400, CCD_ERROR_REST_CONTENT_LENGTH_EXCEEDED, "Request body too large.");
    }
    // Read by its length: a NUL inside it is a byte of the body like any
    // other, which the JSON reader refuses inside a string.
    std::string text;
    if (HttpStream_Helper::GetReqBody(hs, text) != 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    JSON_Node body;
    if (JSON_Parse(text, body) != 0 || body.type != JSON_OBJECT) {
        return fail(400, CCD_ERROR_REST_INVALID_JSON, "Request body is invalid JSON.");
    }
    std::string appId;
    if (!Text(body, "appId", appId)) {
        return fail(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'appId' missing in request JSON.");
    }
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    std::string sessionToken;
    int rv = Text(body, "sessionToken", sessionToken) ? loginWithSession(body, userId, deviceId)
                                                      : loginWithCredentials(body, singleSignOn, userId);
    if (rv != 0) {
        return 0; // answered
    }
    return answerLogin(userId, deviceId, appId);
}

int Handler_iot::loginWithSession(const JSON_Node& body, uint64_t& userId, uint64_t& deviceId)
{
    std::string value;
    if (!Text(body, "deviceId", value)) {
        HttpSvc_Utils_SetCompleteResponse(
            hs, 400,
            formErrorBodyJson(CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'deviceId' missing in request JSON."),
            HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    }
    std::string token;
    (void)Text(body, "sessionToken", token);
    rudiz::ias::DeviceSessionInfoBlob blob;
    if (decodeSessionToken(token, blob, userId, deviceId) != 0) {
        return -1;
    }
    int rv = Cache_LoginWithSession(blob);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Fail to login with session in login request. HttpStream[%p]: %d", (void*)this,
                  (void*)hs, rv);
        HttpSvc_Utils_SetCompleteResponse(hs, 500, formErrorBodyJson(CCD_ERROR_REST_INTERNAL, "Failed to login."),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    }
    return 0;
}

int Handler_iot::loginWithCredentials(const JSON_Node& body, bool singleSignOn, uint64_t& userId)
{
    auto missing = [&](const std::string& detail) {
        HttpSvc_Utils_SetCompleteResponse(hs, 400, formErrorBodyJson(CCD_ERROR_REST_INVALID_PARAMETERS, detail),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    };
    std::string userName, deviceName, deviceClass, password, pairingToken, hardwareInfo, partnerId;
    const std::pair<const char*, std::string*> kNamed[] = {
        {"username", &userName}, {"deviceName", &deviceName}, {"deviceClass", &deviceClass}};
    for (const auto& m : kNamed) {
        if (!Text(body, m.first, *m.second)) {
            return missing(std::string("Parameter '") + m.first +
                           "' missing in request JSON for login without sessionToken.");
        }
    }
    if (Text(body, "password", password)) {
        if (!Text(body, "partnerId", partnerId)) {
            return missing("Parameter 'partnerId' missing in request JSON for login without sessionToken.");
        }
    } else {
        if (!Text(body, "provisioningToken", pairingToken)) {
            return missing("Either 'password' or 'provisioningToken' is required for login without sessionToken.");
        }
        if (!Text(body, "deviceHardwareInfo", hardwareInfo)) {
            return missing("Parameter 'hwInfo' missing in request JSON for login with pairing token.");
        }
        if (!Text(body, "partnerId", partnerId)) {
            return missing("Parameter 'partnerId' missing for login with pairing token.");
        }
    }
    std::string appId;
    (void)Text(body, "appId", appId);
    std::string errorText;
    int rv = Cache_Login(userName.c_str(), password.c_str(), pairingToken.c_str(), hardwareInfo.c_str(),
                         partnerId.c_str(), appId.c_str(), singleSignOn ? 1 : 0, &userId, &errorText);
    if (rv == CCD_ERROR_OTHER_USER_SIGNED_IN && !password.empty()) {
        // The same user again, as after an application that stopped before
        // it read the answer: with the right password it gets the current
        // credential instead of being locked out.
        // The device link below is made again (a link that exists is no
        // failure), since the earlier sign-in may have ended before it.
        int same = Cache_CheckSignedInUserPassword(userName.c_str(), password.c_str(), &userId, &errorText);
        if (same == 0) {
            LOG_INFO("Handler_iot[%p]: User %" PRIu64 " is signed in already; answering with its credential",
                     (void*)this, userId);
        }
        if (same != CCD_ERROR_OTHER_USER_SIGNED_IN) {
            rv = same;
        }
    }
    if (rv < 0) {
        HttpSvc_Utils_SetCompleteResponse(hs, 500,
                                          formErrorBodyJson(rv, errorText.empty() ? "Failed to login." : errorText),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    }
    ccd::UserSession session;
    rv = Cache_GetSessionByUser(userId, session);
    if (rv != 0) {
        LOG_ERROR("Could not get session for user:%" PRIu64, userId);
        undoLogin(userId);
        HttpSvc_Utils_SetCompleteResponse(hs, 500, formErrorBodyJson(CCD_ERROR_REST_INTERNAL, "Failed to login."),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    }
    rudiz::vsDirectory::LinkDeviceOutput linked;
    rv = Query_LinkDevice(userId, session, deviceName, deviceClass, false, false, &linked);
    if (rv == 0) {
        LOG_INFO("CacheMonitor_MarkLinkedDevicesDirty");
        CacheItemMask mask;
        mask.items[2] = true;
        CacheMonitor_MarkDirty(userId, mask);
        if (singleSignOn) {
            // The family's other applications learn that this device is
            // linked, and no longer being unlinked.
            std::string nameSpace;
            rv = Cache_GetNamespace(nameSpace);
            if (rv == 0) {
                WriteCredentialItem(nameSpace.c_str(), "is_device_linked", "1");
                DeleteCredentialItem(nameSpace.c_str(), "is_device_unlinking");
            } else {
                LOG_WARN("Handler_iot[%p]: No namespace for the shared link items: %d", (void*)this, rv);
            }
        }
    } else if (rv != -32233) {
        LOG_ERROR("Could not link device for user:%" PRIu64 ": %d", userId, rv);
        undoLogin(userId);
        HttpSvc_Utils_SetCompleteResponse(hs, 500, formErrorBodyJson(CCD_ERROR_REST_INTERNAL, "Failed to link device."),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    }
    return 0;
}

void Handler_iot::undoLogin(uint64_t userId)
{
    int rv = Cache_Logout(-1, userId, false, ccd::LOGOUT_REASON_USER_LOGOUT);
    if (rv != 0) {
        LOG_WARN("Handler_iot[%p]: Undoing the sign-in of user %" PRIu64 " failed: %d", (void*)this, userId, rv);
    }
    rv = Cache_RemoveUser(userId);
    if (rv != 0) {
        LOG_WARN("Handler_iot[%p]: Removing user %" PRIu64 " failed: %d", (void*)this, userId, rv);
    }
}

int Handler_iot::answerLogin(uint64_t userId, uint64_t deviceId, const std::string& appId)
{
    auto fail = [&](const std::string& detail, bool undo) {
        if (undo) {
            undoLogin(userId);
        }
        HttpSvc_Utils_SetCompleteResponse(hs, 500, formErrorBodyJson(CCD_ERROR_REST_INTERNAL, detail),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    };
    // From here on any failure signs the user out again: a user signed in
    // without the credential the application needs could neither be signed
    // out through this interface nor signed in anew.
    std::string yub;
    int rv = Cache_GetYubCredential(yub);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to read YUB credential from cache rv %d", (void*)this, rv);
        return fail("Failed to read YUB credential from cache.", true);
    }
    if (deviceId == 0) {
        rv = ESCore_GetDeviceGuid(&deviceId);
        if (rv != 0) {
            LOG_ERROR("ESCore_GetDeviceGuid:%d", rv);
            return fail("Failed to get deviceID.", true);
        }
    }
    uint64_t datasetId = 0;
    if (GetIoTDatasetByUserId(userId, datasetId) != 0) {
        ccd::ListOwnedDatasetsOutput owned;
        rv = Cache_ListOwnedDatasets(userId, owned, false);
        if (rv != 0) {
            LOG_ERROR("Failed to retrieve datasets from infra:%d", rv);
            return fail("Infra retrieve datasets.", true);
        }
        datasetId = 0;
        for (const auto& d : owned.dataset_details()) {
            if (d.datasetname() == kIotDatasetName) {
                datasetId = d.datasetid();
                break;
            }
        }
        if (datasetId == 0) {
            LOG_ERROR("!!!! Unexpected error: No IOT dataset found !!!!");
            return fail("No dataset.", true);
        }
    }
    std::string vql;
    rv = Cache_GetVqlCredential(vql);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to read VQL credential from cache rv %d", (void*)this, rv);
        return fail("Failed to read VQL credential from cache.", true);
    }
    std::string clusterId;
    rv = Cache_GetClusterId(clusterId);
    if (rv != 0) {
        LOG_WARN("Handler_iot[%p]: Failed to read cluster ID from cache rv %d", (void*)this, rv);
        clusterId = "null";
    }
    std::string common = ",\"userId\":" + Quoted(std::to_string(userId)) +
                         ",\"datasetId\":" + Quoted(std::to_string(datasetId)) +
                         ",\"deviceId\":" + Quoted(std::to_string(deviceId)) + ",\"appId\":" + Quoted(appId);
    std::string reply = "{\"yubCredentialHeader\":" + Quoted(yub) + common + ",\"vqlCredentialHeader\":" + Quoted(vql) +
                        ",\"clusterId\":" + Quoted(clusterId) + "}";
    HttpSvc_Utils_SetCompleteResponse(hs, 200, reply, HTTPSVC_CONTENT_TYPE_JSON);
    // The application has its credential: the sign-in is no longer undone
    // by a start that follows.
    rv = Cache_EndPendingSignIn(userId);
    if (rv != 0) {
        LOG_WARN("Handler_iot[%p]: The sign-in stays pending: %d", (void*)this, rv);
    }
    std::string logged = "{" + common.substr(1) + ",\"clusterId\":" + Quoted(clusterId) + "}";
    LOG_INFO("POST /self/v1/apps complete. Resp body: %s", logged.c_str());
    return 0;
}

int Handler_iot::handle_self_apps_DELETE()
{
    if (uriSegments.size() < 4) {
        LOG_ERROR("Handler_iot[%p]: Invalid URI:%s", (void*)this, uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
        return 0;
    }
    if (validateYubCredential() != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to validate YubCredential", (void*)this);
        HttpSvc_Utils_SetCompleteResponse(
            hs, 401, formErrorBodyJson(CCD_ERROR_REST_INVALID_TOKEN, "Invalid App Ticket."), HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    const std::string& appIdText = uriSegments[3];
    bool hex = !appIdText.empty() && appIdText.size() <= 16;
    for (char c : appIdText) {
        hex = hex && isxdigit((unsigned char)c);
    }
    if (!hex) {
        LOG_ERROR("Handler_iot[%p]: Invalid appId %s", (void*)this, appIdText.c_str());
        HttpSvc_Utils_SetCompleteResponse(hs, 400,
                                          formErrorBodyJson(CCD_ERROR_REST_INVALID_APP_ID, "Invalid App ID in URI"),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    LOG_INFO("appId = %llu", (unsigned long long)strtoull(appIdText.c_str(), nullptr, 16));

    // Unlink this device from the signed-in user, which signs the user out
    // here as well; the device's credentials and the cache go in any case.
    int result = 0;
    uint64_t userId = GetCurrentUserId();
    if (userId != 0) {
        ccd::UserSession session;
        int rv = Cache_GetSessionByUser(userId, session);
        if (rv == 0) {
            rv = Cache_Logout_Unlink(userId, session, VirtualDevice_GetDeviceId());
            if (rv != 0) {
                LOG_ERROR("Handler_iot[%p]: Unlinking the device failed: %d", (void*)this, rv);
            }
        } else {
            int out = Cache_Logout(-1, userId, false, ccd::LOGOUT_REASON_USER_LOGOUT);
            if (out != 0) {
                rv = out;
            }
        }
        result = rv;
    } else {
        LOG_WARN("Handler_iot[%p]: Not signed in", (void*)this);
    }
    ESCore_UnloadCredentials();
    VirtualDevice_ClearCredentialFiles();
    int rv = Cache_Clear();
    if (rv != 0 && result == 0) {
        result = rv;
    }
    if (result != 0) {
        // The device is signed out locally, but the application must know
        // that the directory may still list it.
        return translateReturnCodeForErrorHttpResponse(__LINE__, result, "Failed to sign out.");
    }
    LOG_INFO("DELETE /self/v1/apps completed");
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    LOG_INFO("DELETE /self/v1/apps set response");
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
