// The user's devices and this device's own record: the linked-device list and
// unlinking, a device's name and push token at the directory service, the
// local hardware information and the signed-in user's credential header.
#include <cinttypes>
#include <string>

#include "rest_json.h"

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "cache.h"
#include "cache_credentials.h"
#include "cache_monitor.h"
#include "cache_user.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "esc_core.h"
#include "handler_iot.h"
#include "log.h"
#include "query.h"

namespace HttpSvc {
namespace Ccd {

namespace {

const char kInvalidDeviceId[] = "Invalid device ID in URI.";

// Updates one device's record at the directory service for the signed-in
// user; only the texts that are not empty are sent.
int UpdateDeviceInfo(uint64_t deviceId, const std::string& deviceName, const std::string& osVersion,
                     const std::string& protocolVersion, const std::string& modelNumber, const std::string& buildInfo,
                     const std::string& applicationId, const std::string& registrationToken)
{
    if (!registrationToken.empty() && applicationId.empty()) {
        return CCD_ERROR_REST_INVALID_APP_ID;
    }
    uint64_t userId = 0;
    uint32_t activationId = 0;
    int rv = RestSignedInUser(userId, activationId);
    if (rv == CCD_ERROR_NOT_SIGNED_IN) {
        return rv;
    }
    if (rv != 0) {
        return -1;
    }
    ccd::UserSession session;
    rv = Cache_GetSessionByActivationId(activationId, session);
    if (rv != 0) {
        LOG_ERROR("Could not get session for user:%" PRIu64 " activationId:%u", userId, activationId);
        return -1;
    }
    rv = Query_UpdateDeviceInfoWithId(userId, deviceId, session, deviceName, osVersion, protocolVersion, modelNumber,
                                      buildInfo, applicationId, registrationToken);
    if (rv != 0) {
        LOG_ERROR("Query_UpdateDeviceInfo(user=%" PRIu64 ") failed: %d", userId, rv);
        return rv;
    }
    LOG_DEBUG("CacheMonitor_MarkLinkedDevicesDirty");
    CacheItemMask mask;
    mask.items[CACHE_ITEM_LINKED_DEVICES] = true;
    CacheMonitor_MarkDirty(userId, mask);
    return 0;
}

} // namespace

const char* RestConnStateText(int state, const char* otherwise)
{
    switch (state) {
    case ccd::DEVICE_CONNECTION_STATE_OFFLINE:
        return "OFFLINE";
    case ccd::DEVICE_CONNECTION_STATE_ONLINE:
        return "ONLINE";
    case ccd::DEVICE_CONNECTION_STATE_STANDBY:
        return "STANDBY";
    default:
        return otherwise;
    }
}

int RestSignedInUser(uint64_t& userId, uint32_t& activationId)
{
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv != 0) {
        LOG_ERROR("autoLock.LockForRead():%d", rv);
        return rv;
    }
    CachePlayer* user = cache_getTheUser();
    if (user == nullptr) {
        LOG_ERROR("Not user signed in");
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    userId = user->user_id();
    activationId = user->activationId;
    return 0;
}

bool Handler_iot::deviceIdInUri(uint64_t& deviceId, const char* detail)
{
    // 0, like an empty segment, names no device: passed on, it would select
    // this device or the user's default.
    const std::string& text = uriSegments[3];
    if (!HttpSvc_ParseDecimalU64(text, deviceId) || deviceId == 0) {
        LOG_ERROR("Handler_iot[%p]: Invalid deviceId %s", (void*)this, text.c_str());
        replyError(400, CCD_ERROR_REST_INVALID_DEVICE_ID, detail);
        return false;
    }
    return true;
}

int Handler_iot::handle_cloud_devices()
{
    uint64_t userId = 0;
    uint32_t activationId = 0;
    int rv = RestSignedInUser(userId, activationId);
    if (rv == CCD_ERROR_NOT_SIGNED_IN) {
        return rv;
    }
    if (rv != 0) {
        return replyError(500, CCD_ERROR_REST_REMOTE_UNREACHABLE, "LockForRead " + std::to_string(rv));
    }
    const std::string method = hs->GetMethod();
    if (method == "GET") {
        CacheItemMask mask;
        mask.items[CACHE_ITEM_LINKED_DEVICES] = true;
        mask.items[CACHE_ITEM_STORAGE_NODES] = true;
        (void)CacheMonitor_UpdateIfNeeded(activationId, mask);
        ccd::ListLinkedDevicesInput request;
        request.set_user_id(userId);
        request.set_only_use_cache(true);
        ccd::ListLinkedDevicesOutput devices;
        rv = CCDIListLinkedDevices(request, &devices);
        if (rv != 0) {
            LOG_ERROR("Handle_iot[%p]: CCDIListLinkedDevices failed: err %d", (void*)this, rv);
            return replyError(500, CCD_ERROR_REST_REMOTE_UNREACHABLE, "CCDIListLinkedDevices " + std::to_string(rv));
        }
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        int index = 0;
        for (const ccd::LinkedDeviceInfo& d : devices.linked_devices()) {
            LOG_DEBUG("device[%d]: name(%s) id(%" PRIu64 ")", index++, d.device_name().c_str(), d.device_id());
            nlohmann::ordered_json item;
            item["deviceId"] = std::to_string(d.device_id());
            item["deviceName"] = d.device_name();
            item["deviceClass"] = d.device_class();
            item["deviceConnStatus"] = RestConnStateText(d.connection_status().state(), "UNKNOWN");
            item["deviceLanConnStatus"] = RestConnStateText(d.lan_connection_status().state(), "UNKNOWN");
            list.push_back(std::move(item));
        }
        nlohmann::ordered_json reply;
        reply["deviceList"] = std::move(list);
        HttpSvc_Utils_SetCompleteResponse(hs, 200, JsonText(reply), HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    if (method == "DELETE") {
        if (uriSegments.size() < 4) {
            return replyInvalidUri();
        }
        uint64_t deviceId = 0;
        if (!deviceIdInUri(deviceId, kInvalidDeviceId)) {
            return 0;
        }
        LOG_DEBUG("deviceId = %" PRIu64, deviceId);
        ccd::UnlinkDeviceInput request;
        request.set_user_id(userId);
        request.set_device_id(deviceId);
        rv = CCDIUnlinkDevice(request);
        if (rv < 0) {
            LOG_ERROR("Handle_iot[%p]: CCDIUnlinkDevice failed: err %d", (void*)this, rv);
            return replyError(500, CCD_ERROR_REST_REMOTE_UNREACHABLE, "CCDIUnlinkDevice " + std::to_string(rv));
        }
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
        return rv;
    }
    LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, method.c_str());
    replyMethodNotAllowed(hs, "GET, DELETE");
    return 0;
}

int Handler_iot::handle_cloud_deviceinfo()
{
    if (hs->GetMethod() != "PUT") {
        LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, hs->GetMethod().c_str());
        replyMethodNotAllowed(hs, "PUT");
        return 0;
    }
    if (uriSegments.size() < 4) {
        return replyInvalidUri();
    }
    uint64_t deviceId = 0;
    if (!deviceIdInUri(deviceId, kInvalidDeviceId)) {
        return 0;
    }
    return updateDeviceInfoFromBody(deviceId);
}

int Handler_iot::updateDeviceInfoFromBody(uint64_t deviceId)
{
    JSON_Node body;
    if (!readJsonBody(body)) {
        return 0;
    }
    // Absent or not a string: empty, and so not sent.
    std::string name;
    std::string token;
    (void)JSON_getString(&body, "deviceName", name);
    (void)JSON_getString(&body, "registrationToken", token);
    std::string appId = CCDGetTitleId();
    if (appId == "0") {
        appId.clear();
    }
    int rv = UpdateDeviceInfo(deviceId, name, "", "", "", "", appId, token);
    if (rv != 0) {
        LOG_ERROR("Fail to update DeviceInfo: %d", rv);
        return replyError(500, CCD_ERROR_REST_REMOTE_UNREACHABLE, "Fail to update device info " + std::to_string(rv));
    }
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

int Handler_iot::handle_self_deviceinfo()
{
    const std::string method = hs->GetMethod();
    if (method != "GET" && !credentialOr401("YubCredential")) {
        return 0;
    }
    if (method == "GET") {
        std::string hardwareInfo;
        bool stored = false;
        int rv = Cache_CheckAndCreateHardwareinfo(hardwareInfo, stored);
        if (rv < 0) {
            LOG_ERROR("Failed to check hardware information: %d", rv);
        }
        if (!stored) {
            rv = Cache_SetHardwareInfo(hardwareInfo.c_str());
            if (rv != 0) {
                LOG_WARN("Handler_iot[%p]: Storing the hardware information failed: %d", (void*)this, rv);
            }
        }
        HttpSvc_Utils_SetCompleteResponse(hs, 200, hardwareInfo, "text/plain");
        // The text identifies the device: only its length goes to the log.
        LOG_INFO("GET /self/v1/deviceinfo complete. Resp body: %zu bytes", hardwareInfo.size());
        return 0;
    }
    if (method == "PUT") {
        uint64_t deviceId = 0;
        int rv = ESCore_GetDeviceGuid(&deviceId);
        if (rv != 0) {
            LOG_ERROR("ESCore_GetDeviceGuid:%d", rv);
            return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to get deviceID.");
        }
        return updateDeviceInfoFromBody(deviceId);
    }
    LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, method.c_str());
    replyMethodNotAllowed(hs, "GET, PUT");
    return 0;
}

int Handler_iot::handle_self_userinfo()
{
    if (!credentialOr401("YubCredential")) {
        return 0;
    }
    if (hs->GetMethod() != "GET") {
        LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, hs->GetMethod().c_str());
        replyMethodNotAllowed(hs, "GET");
        return 0;
    }
    std::string vql;
    int rv = Cache_GetVqlCredential(vql);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to read VQL credential from cache rv %d", (void*)this, rv);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to read VQL credential from cache.");
    }
    std::string clusterId;
    rv = Cache_GetClusterId(clusterId);
    if (rv != 0) {
        LOG_WARN("Handler_iot[%p]: Failed to read cluster ID from cache rv %d", (void*)this, rv);
        clusterId = "null";
    }
    nlohmann::ordered_json reply;
    reply["vqlCredentialHeader"] = vql;
    reply["clusterId"] = clusterId;
    HttpSvc_Utils_SetCompleteResponse(hs, 200, JsonText(reply), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
