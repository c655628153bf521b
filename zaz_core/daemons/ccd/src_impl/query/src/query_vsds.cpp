#include <inttypes.h>
#include <stdlib.h>

#include <string>

#include "ccd_error.h"
#include "esc_core.h"
#include "log.h"
#include "query.h"
#include "rudiz_vsds_client.h"
#include "vpl_plat.h"

namespace {

// Every directory request names its caller the same way: the session, the
// user and the device the request is about.
template <class Input>
void fillCaller(Input& in, const ccd::UserSession& session, uint64_t userId, uint64_t deviceId)
{
    rudiz::vsDirectory::SessionInfo& out = *in.mutable_session();
    out.set_sessionhandle(session.session_handle());
    out.set_serviceticket(session.vs_ticket());
    in.set_userid(userId);
    in.set_deviceid(deviceId);
}

// This device's own id, which the requests about "this device" carry.
int localDeviceId(uint64_t& guid)
{
    int rv = ESCore_GetDeviceGuid(&guid);
    if (rv != 0) {
        LOG_ERROR("ESCore_GetDeviceGuid:%d", rv);
    }
    return rv;
}

// "Linux <release>", or nothing when the platform cannot tell.
bool osVersion(std::string& out)
{
    char* text = nullptr;
    if (VPL_GetOSVersion(&text) != 0 || text == nullptr) {
        return false;
    }
    out = text;
    VPL_ReleaseOSVersion(text);
    return !out.empty();
}

// "<manufacturer>:<model>", or nothing when either is missing.
bool modelNumber(std::string& out)
{
    char* maker = nullptr;
    char* model = nullptr;
    bool ok = VPL_GetDeviceInfo(&maker, &model) == 0 && maker != nullptr && model != nullptr;
    if (ok) {
        out = std::string(maker) + ":" + model;
    }
    VPL_ReleaseDeviceInfo(maker, model);
    return ok;
}

// An application id goes out only when it reads as a non-zero hexadecimal
// number ("0", an empty text and non-hexadecimal texts stay out).
bool sendApplicationId(const std::string& applicationId)
{
    return strtoull(applicationId.c_str(), nullptr, 16) != 0;
}

} // namespace

int Query_LinkDevice(uint64_t userId, const ccd::UserSession& session, const std::string& deviceName,
                     const std::string& deviceClass, bool isOrvo, bool hasCamera,
                     rudiz::vsDirectory::LinkDeviceOutput* out)
{
    uint64_t guid = 0;
    int rv = localDeviceId(guid);
    if (rv != 0) {
        return rv;
    }
    if (out == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    rudiz::vsDirectory::LinkDeviceInput in;
    fillCaller(in, session, userId, guid);
    in.set_deviceclass(deviceClass);
    if (!deviceName.empty()) {
        in.set_devicename(deviceName);
    }
    in.set_isorvo(isOrvo);
    in.set_hascamera(hasCamera);
    std::string text;
    if (osVersion(text)) {
        in.set_osversion(text);
    }
    in.set_protocolversion("5");
    if (modelNumber(text)) {
        in.set_modelnumber(text);
    }
    in.set_buildinfo(CCD_SDK_VERSION);
    LOG_INFO("Linking Device: %s, %" PRIu64 " with user:%" PRIu64, deviceClass.c_str(), guid, userId);
    return Query_Vsds("VPLVsDirectory_LinkDevice", VPLVsDirectory_LinkDevice, in, *out);
}

int Query_UnlinkDevice(uint64_t userId, const ccd::UserSession& session, uint64_t deviceId,
                       rudiz::vsDirectory::UnlinkDeviceOutput* out)
{
    if (out == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    rudiz::vsDirectory::UnlinkDeviceInput in;
    fillCaller(in, session, userId, deviceId);
    LOG_INFO("Unlinking Device: %" PRIu64 " with user:%" PRIu64, deviceId, userId);
    return Query_Vsds("VPLVsDirectory_UnlinkDevice", VPLVsDirectory_UnlinkDevice, in, *out);
}

int Query_SetDeviceName(uint64_t userId, const ccd::UserSession& session, const std::string& deviceName,
                        rudiz::vsDirectory::SetDeviceNameOutput* out)
{
    uint64_t guid = 0;
    int rv = localDeviceId(guid);
    if (rv != 0) {
        return rv;
    }
    if (out == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    rudiz::vsDirectory::SetDeviceNameInput in;
    fillCaller(in, session, userId, guid);
    in.set_devicename(deviceName);
    LOG_INFO("Setting device name: %" PRIu64 " with user:%" PRIu64 " DeviceName:%s", guid, userId, deviceName.c_str());
    return Query_Vsds("VPLVsDirectory_SetDeviceName", VPLVsDirectory_SetDeviceName, in, *out);
}

int Query_UpdateDeviceInfo(uint64_t userId, const ccd::UserSession& session, const std::string& deviceName,
                           const std::string& osVersion, const std::string& protocolVersion,
                           const std::string& modelNumber, const std::string& buildInfo,
                           const std::string& applicationId)
{
    uint64_t guid = 0;
    int rv = localDeviceId(guid);
    if (rv != 0) {
        return rv;
    }
    return Query_UpdateDeviceInfoWithId(userId, guid, session, deviceName, osVersion, protocolVersion, modelNumber,
                                        buildInfo, applicationId, "");
}

int Query_UpdateDeviceInfoWithId(uint64_t userId, uint64_t deviceId, const ccd::UserSession& session,
                                 const std::string& deviceName, const std::string& osVersion,
                                 const std::string& protocolVersion, const std::string& modelNumber,
                                 const std::string& buildInfo, const std::string& applicationId,
                                 const std::string& registrationToken)
{
    rudiz::vsDirectory::UpdateDeviceInfoInput in;
    fillCaller(in, session, userId, deviceId);
    if (!deviceName.empty()) {
        in.set_devicename(deviceName);
    }
    if (!osVersion.empty()) {
        in.set_osversion(osVersion);
    }
    if (!protocolVersion.empty()) {
        in.set_protocolversion(protocolVersion);
    }
    if (!modelNumber.empty()) {
        in.set_modelnumber(modelNumber);
    }
    if (!buildInfo.empty()) {
        in.set_buildinfo(buildInfo);
    }
    if (sendApplicationId(applicationId)) {
        in.set_applicationid(applicationId);
    }
    if (!registrationToken.empty()) {
        in.set_registrationtoken(registrationToken);
        in.set_version("10.0");
    }
    rudiz::vsDirectory::UpdateDeviceInfoOutput out;
    return Query_Vsds("VPLVsDirectory_UpdateDeviceInfo", VPLVsDirectory_UpdateDeviceInfo, in, out);
}

int Query_GetCloudInfo(uint64_t userId, const ccd::UserSession& session, uint64_t deviceId,
                       const std::string& applicationId, const std::string& version,
                       rudiz::vsDirectory::GetCloudInfoOutput* out)
{
    if (out == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    rudiz::vsDirectory::GetCloudInfoInput in;
    fillCaller(in, session, userId, deviceId);
    in.set_version(version);
    if (sendApplicationId(applicationId)) {
        in.set_applicationid(applicationId);
    }
    return Query_Vsds("VPLVsDirectory_GetCloudInfo", VPLVsDirectory_GetCloudInfo, in, *out);
}
