#include "virtual_device.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "cache.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccd_util.h"
#include "config.h"
#include "esc_core.h"
#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "rudiz_ias_client.h"
#include "rudiz_shared_credential_util.h"
#include "vpl_fs.h"
#include "vpl_plat.h"
#include "vpl_trace.h"
#include "vplex_random.h"

namespace {

const char kDeviceCredentialItem[] = "device_credential";
const size_t kHardwareInfoLimit = 256;

std::mutex s_coreMutex;
bool s_coreStarted = false;
std::atomic<uint64_t> s_localDeviceId{0};
// The core may refer to the loaded blobs until it has unloaded them.
std::string s_clearCreds;
std::string s_secretCreds;

typedef int (*PathBuilder)(int, char*);

std::string storagePath(PathBuilder build)
{
    char buf[1024];
    int n = build((int)sizeof(buf), buf);
    if (n < 0 || n >= (int)sizeof(buf)) {
        return std::string();
    }
    return buf;
}

// The credentials are the device's secrets: their folder is the owner's
// alone (the files themselves are written 0600).
void ensureDeviceDir()
{
    std::string dir = storagePath(CCDStorage_GetDeviceDir);
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir.empty()) {
        return;
    }
    (void)Util_CreatePathEx(dir.c_str(), 0, 0);
    (void)VPLDir_Create(dir.c_str(), 0700);
}

int writeFile(PathBuilder build, const std::string& bytes, bool logSuccess)
{
    ensureDeviceDir();
    std::string path = storagePath(build);
    int rv = path.empty() ? CCD_ERROR_PARAMETER : Util_WriteFile(path.c_str(), bytes.data(), bytes.size());
    if (rv != 0) {
        LOG_ERROR("Failed to write to \"%s\"", path.c_str());
        return rv;
    }
    if (logSuccess) {
        LOG_INFO("Successfully wrote \"%s\"", path.c_str());
    }
    return 0;
}

int writeDeviceIdFile(uint64_t deviceId)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; i++) {
        bytes[i] = (char)(uint8_t)(deviceId >> (56 - 8 * i));
    }
    return writeFile(CCDStorage_GetDeviceIdPath, bytes, true);
}

// The whole file; a negative code when it cannot be read.
int readFile(PathBuilder build, std::string& out)
{
    std::string path = storagePath(build);
    if (path.empty()) {
        return CCD_ERROR_PARAMETER;
    }
    void* buf = nullptr;
    int n = Util_ReadFile(path.c_str(), &buf, 0);
    if (n < 0) {
        return n;
    }
    out.assign(static_cast<const char*>(buf), (size_t)n);
    free(buf);
    return n;
}

std::string engineNamespace()
{
    std::string ns;
    if (Cache_GetNamespace(ns) != 0 || ns.empty()) {
        ns = QUERY_DEFAULT_NAMESPACE;
    }
    return ns;
}

void postCredentialsChange(ccd::DeviceCredChangeType_t type)
{
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    ccd::EventDeviceCredentialsChange* change = event->mutable_device_credentials_change();
    change->set_change_type(type);
    change->set_path(storagePath(CCDStorage_GetDeviceDir));
    EventManagerPb_AddEvent(event);
}

void copyErrorMessage(const rudiz::ias::AbstractResponseType& header, std::string& errorMessage)
{
    if (header.has_errormessage()) {
        errorMessage = header.errormessage();
        LOG_ERROR("QUERY_IAS() returned error message: %s", errorMessage.c_str());
    }
}

} // namespace

int VirtualDevice_StartSecurityCore(void)
{
    std::lock_guard<std::mutex> lock(s_coreMutex);
    if (s_coreStarted) {
        return 0;
    }
    if (ccdConfig.esMasterKeyFile[0] == '\0' || ccdConfig.esConfigRecordFile[0] == '\0') {
        LOG_ERROR("The security core needs esMasterKeyFile and esConfigRecordFile in the engine configuration");
        return CCD_ERROR_PARAMETER;
    }
    int rv = ESCore_LoadMasterSecretKeyFile(ccdConfig.esMasterKeyFile);
    if (rv != 0) {
        LOG_ERROR("Cannot read the master key file \"%s\": %d", ccdConfig.esMasterKeyFile, rv);
        return rv;
    }
    uint8_t record[ESCORE_CONFIG_RECORD_SIZE];
    uint32_t length = 0;
    rv = ESCore_LoadConfigRecordFile(ccdConfig.esConfigRecordFile, record, sizeof(record), &length);
    if (rv != 0) {
        LOG_ERROR("Cannot read the configuration record \"%s\": %d", ccdConfig.esConfigRecordFile, rv);
        return rv;
    }
    rv = ESCore_Init(record, length);
    if (rv == ESCORE_ERR_ALREADY_STARTED) {
        rv = 0;
    }
    if (rv != 0) {
        LOG_ERROR("ESCore_Init failed with error code %d", rv);
        return rv;
    }
    s_coreStarted = true;
    return 0;
}

int CreateHardwareinfo(std::string& hwInfo)
{
    const char* osUserId = CCDGetOsUserId();
    if (osUserId == nullptr) {
        VPLStack_Trace(__FILE__, __func__, __LINE__, "no OS user id");
    }
    char* hwUuid = nullptr;
    int rv = VPL_GetHwUuid(&hwUuid);
    if (rv != 0 || hwUuid == nullptr) {
        LOG_ERROR("%s failed: %d", "VPL_GetHwUuid", rv);
        return rv != 0 ? rv : CCD_ERROR_INTERNAL;
    }
    std::string info;
    rv = VirtualDevice_FormatHardwareinfo(osUserId, ccdConfig.testInstanceNum, hwUuid, info);
    VPL_ReleaseHwUuid(hwUuid);
    if (rv != 0) {
        return rv;
    }
    // The text identifies the machine: only its length goes to the log.
    LOG_INFO("hw info: %zu bytes", info.size());
    hwInfo = info;
    return 0;
}

int VirtualDevice_FormatHardwareinfo(const std::string& osUserId, int testInstanceNum, const std::string& hwUuid,
                                     std::string& out)
{
    std::string info =
        "V1_" VIRTUAL_DEVICE_PLATFORM_TAG "#" + osUserId + "#" + std::to_string(testInstanceNum) + "@" + hwUuid;
    if (info.size() >= kHardwareInfoLimit) {
        // Too long for the service: the two variable parts go as digests.
        std::string userHash;
        std::string hwHash;
        int rv = Util_CalcHash(osUserId.c_str(), userHash);
        if (rv == 0) {
            rv = Util_CalcHash(hwUuid.c_str(), hwHash);
        }
        if (rv != 0) {
            return rv;
        }
        info = "V2_" VIRTUAL_DEVICE_PLATFORM_TAG "#" + userHash + "#" + std::to_string(testInstanceNum) + "@" + hwHash;
    }
    out = info;
    return 0;
}

int VirtualDevice_Register(const std::string& userName, const char* password, const char* pairingToken,
                           const char* namespaceName, std::string& hwInfo, std::string& errorMessage)
{
    rudiz::ias::RegisterVirtualDeviceRequestType request;
    Query_InitIasAbstractRequest(*request.mutable_header());
    request.set_username(userName);
    request.set_namespace_(namespaceName != nullptr ? namespaceName : QUERY_DEFAULT_NAMESPACE);
    if (password != nullptr) {
        request.set_password(password);
    } else if (pairingToken != nullptr) {
        request.set_pairingtoken(pairingToken);
    }
    if (hwInfo.empty()) {
        bool usedStored = false;
        int rv = Cache_CheckAndCreateHardwareinfo(hwInfo, usedStored);
        if (rv != 0) {
            LOG_ERROR("Failed to create hardware information");
            return rv;
        }
    }
    request.set_hardwareinfo(hwInfo);
    request.set_devicename(VIRTUAL_DEVICE_PLATFORM_TAG + std::to_string(VPLRandom_Next32()));

    rudiz::ias::RegisterVirtualDeviceResponseType registered;
    int rv = Query_Ias("VPLIas_RegisterVirtualDevice", VPLIas_RegisterVirtualDevice, request, registered);
    if (rv != 0) {
        copyErrorMessage(registered.header(), errorMessage);
        return rv;
    }
    uint64_t deviceId = registered.header().deviceid();
    rv = writeDeviceIdFile(deviceId);
    if (rv != 0) {
        return rv;
    }

    rudiz::ias::RenewVirtualDeviceCredentialsRequestType renew;
    Query_InitIasAbstractRequest(*renew.mutable_header());
    renew.mutable_header()->set_deviceid(deviceId);
    renew.set_renewaltoken(registered.renewaltoken());
    rudiz::ias::RenewVirtualDeviceCredentialsResponseType creds;
    rv = Query_Ias("VPLIas_RenewVirtualDeviceCredentials", VPLIas_RenewVirtualDeviceCredentials, renew, creds);
    if (rv != 0) {
        copyErrorMessage(creds.header(), errorMessage);
        return rv;
    }
    rv = writeFile(CCDStorage_GetDevCredClearPath, creds.cleardevicecredentials(), true);
    if (rv == 0) {
        rv = writeFile(CCDStorage_GetDevCredSecretPath, creds.secretdevicecredentials(), true);
    }
    if (rv == 0) {
        rv = writeFile(CCDStorage_GetRenewalTokenPath, creds.renewaltoken(), false);
    }
    if (rv != 0) {
        return rv;
    }
    std::string oldToken = storagePath(CCDStorage_GetRenewTokenPath);
    (void)VPLFile_Delete(oldToken.c_str());

    rudiz::sharedCredential::DeviceCredential shared;
    shared.set_device_id(deviceId);
    shared.set_device_creds_clear(creds.cleardevicecredentials());
    shared.set_device_creds_secret(creds.secretdevicecredentials());
    shared.set_renewal_token(creds.renewaltoken());
    rv = WriteDeviceCredential(engineNamespace().c_str(), shared);
    if (rv != 0) {
        LOG_ERROR("Failed to write device credential to shared location: %d", rv);
        return rv;
    }
    postCredentialsChange(ccd::DEVICE_CRED_CHANGE_TYPE_UPDATED);
    return 0;
}

int VirtualDevice_LoadCredentials(void)
{
    int rv = VirtualDevice_StartSecurityCore();
    if (rv != 0) {
        return rv;
    }
    if (!VirtualDevice_CredentialFilesExist()) {
        LOG_INFO("No device credentials yet");
        return CCD_ERROR_NO_DEVICE_CREDENTIALS;
    }
    // Only a refusal by the core or a malformed device id means the
    // credentials are unusable; a read that fails (memory, I/O) may pass,
    // and clearing then would erase the device's identity for good.
    bool unusable = false;
    std::string idBytes;
    std::string clear;
    std::string secret;
    rv = readFile(CCDStorage_GetDeviceIdPath, idBytes);
    if (rv < 0) {
        LOG_ERROR("Failed to read from deviceId: %d", rv);
        return rv;
    }
    if (idBytes.size() != 8) {
        LOG_ERROR("Failed to read from deviceId: %d", CCD_ERROR_BAD_DATA);
        rv = CCD_ERROR_BAD_DATA;
        unusable = true;
    }
    uint64_t deviceId = 0;
    if (!unusable) {
        for (unsigned char c : idBytes) {
            deviceId = (deviceId << 8) | c;
        }
        rv = readFile(CCDStorage_GetDevCredClearPath, clear);
        if (rv < 0) {
            LOG_ERROR("Failed to read dev_cred_clear: %d", rv);
            return rv;
        }
        LOG_INFO("Read %d bytes from dev_cred_clear", rv);
        rv = readFile(CCDStorage_GetDevCredSecretPath, secret);
        if (rv < 0) {
            LOG_ERROR("Failed to read dev_cred_secret: %d", rv);
            return rv;
        }
        LOG_INFO("Read %d bytes from dev_cred_secret", rv);
        LOG_INFO("Using downloaded credentials");
        {
            std::lock_guard<std::mutex> lock(s_coreMutex);
            if (ESCore_AreCredentialsLoaded()) {
                ESCore_UnloadCredentials();
            }
            rv =
                ESCore_LoadCredentials(secret.data(), (uint32_t)secret.size(), clear.data(), (uint32_t)clear.size(), 0);
            if (rv >= 0) {
                s_secretCreds.swap(secret);
                s_clearCreds.swap(clear);
            }
        }
        if (rv < 0) {
            LOG_ERROR("Failed to load existing device credentials: %d", rv);
            unusable = true;
        }
    }
    if (unusable) {
        VirtualDevice_ClearCredentials(true);
        return rv;
    }
    s_localDeviceId.store(deviceId);
    DeviceStateCache_SetLocalDeviceId(deviceId);
    LOG_INFO("ESCore started; device credentials loaded successfully for %016" PRIx64 " (%" PRIu64 ")", deviceId,
             deviceId);
    return rv;
}

namespace {

// Writes the device id and each credential file handed over (a null one is
// left as it is on disk), then loads what is now there.
int storeAndLoadCredentials(uint64_t deviceId, const std::string* renewalToken, const std::string* clear,
                            const std::string* secret)
{
    int rv = writeDeviceIdFile(deviceId);
    const std::pair<PathBuilder, const std::string*> files[] = {
        {CCDStorage_GetRenewalTokenPath, renewalToken},
        {CCDStorage_GetDevCredClearPath, clear},
        {CCDStorage_GetDevCredSecretPath, secret},
    };
    for (const auto& [build, contents] : files) {
        if (rv == 0 && contents != nullptr) {
            rv = writeFile(build, *contents, true);
        }
    }
    if (rv != 0) {
        return rv;
    }
    rv = VirtualDevice_LoadCredentials();
    if (rv < 0) {
        LOG_ERROR("%s failed: %d", "VirtualDevice_LoadCredentials", rv);
        return rv;
    }
    return 0;
}

} // namespace

int VirtualDevice_LoadCredentials(const rudiz::ias::RenewVirtualDeviceCredentialsResponseType& creds)
{
    return storeAndLoadCredentials(creds.header().deviceid(),
                                   creds.has_renewaltoken() ? &creds.renewaltoken() : nullptr,
                                   creds.has_cleardevicecredentials() ? &creds.cleardevicecredentials() : nullptr,
                                   creds.has_secretdevicecredentials() ? &creds.secretdevicecredentials() : nullptr);
}

int VirtualDevice_LoadSharedCredentials(const rudiz::sharedCredential::DeviceCredential& credential)
{
    if (!credential.has_device_id()) {
        return 0;
    }
    LOG_INFO("Shared device credentials found, writing to file");
    return storeAndLoadCredentials(credential.device_id(), &credential.renewal_token(),
                                   &credential.device_creds_clear(), &credential.device_creds_secret());
}

void VirtualDevice_UnloadCredentials(void)
{
    std::lock_guard<std::mutex> lock(s_coreMutex);
    if (!ESCore_AreCredentialsLoaded()) {
        return;
    }
    LOG_INFO("Device credentials loaded, unloading");
    s_localDeviceId.store(0);
    ESCore_UnloadCredentials();
    s_clearCreds.clear();
    s_secretCreds.clear();
}

uint64_t VirtualDevice_GetDeviceId(void)
{
    return s_localDeviceId.load();
}

bool VirtualDevice_CredentialFilesExist(void)
{
    for (PathBuilder build :
         {CCDStorage_GetDeviceIdPath, CCDStorage_GetDevCredClearPath, CCDStorage_GetDevCredSecretPath}) {
        std::string path = storagePath(build);
        if (path.empty() || VPLFile_CheckAccess(path.c_str(), VPLFILE_CHECKACCESS_READ) != 0) {
            return false;
        }
    }
    return true;
}

void VirtualDevice_ClearCredentialFiles(void)
{
    for (PathBuilder build :
         {CCDStorage_GetDeviceIdPath, CCDStorage_GetDevCredClearPath, CCDStorage_GetDevCredSecretPath,
          CCDStorage_GetRenewTokenPath, CCDStorage_GetRenewalTokenPath}) {
        std::string path = storagePath(build);
        if (!path.empty()) {
            (void)VPLFile_Delete(path.c_str());
        }
    }
}

void VirtualDevice_ClearCredentials(bool notify)
{
    VirtualDevice_ClearCredentialFiles();
    (void)DeleteCredentialItem(engineNamespace().c_str(), kDeviceCredentialItem);
    if (notify) {
        postCredentialsChange(ccd::DEVICE_CRED_CHANGE_TYPE_DELETED);
    }
}
