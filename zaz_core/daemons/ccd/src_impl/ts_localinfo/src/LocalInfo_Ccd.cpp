#include "LocalInfo_Ccd.h"

#include <climits>
#include <memory>
#include <new>

#include "EventManagerPb.h"
#include "LanDeviceInfoCache.h"
#include "cache.h"
#include "cache_credentials.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "config.h"
#include "esc_core.h"
#include "local_servers.h"
#include "log.h"
#include "query.h"

namespace Ts2 {

namespace {

enum {
    CRED_CCD_SERVER_KEY = 1,
    CRED_PXD = 2,
    CRED_CCD_TO_CCD = 3,
};

const int kCredAttempts = 2;
const VPLTime__t kCredRetryPause = 3000000; // 3 s

// Milliseconds of the configuration to engine microseconds: the signed
// product, as its 64-bit two's complement.
uint64_t MsToUs(int32_t ms)
{
    return (uint64_t)((int64_t)ms * 1000);
}

} // namespace

LocalInfo_Ccd::LocalInfo_Ccd(uint64_t userId, uint64_t deviceId, uint32_t instanceId)
    : userId_(userId), deviceId_(deviceId), instanceId_(instanceId)
{
    VPLMutex_Init(&mutex_);
}

LocalInfo_Ccd::~LocalInfo_Ccd()
{
    VPLMutex_Destroy(&mutex_);
}

uint64_t LocalInfo_Ccd::GetUserId()
{
    return userId_;
}

uint64_t LocalInfo_Ccd::GetDeviceId()
{
    return deviceId_;
}

uint32_t LocalInfo_Ccd::GetInstanceId()
{
    return instanceId_;
}

int LocalInfo_Ccd::credQuery(int type, bool reset, uint64_t serverUserId, uint64_t serverDeviceId,
                             uint32_t serverInstanceId, int attempts, std::string* first, std::string* second)
{
    TsCredQuery query;
    query.type = type;
    query.resetCred = reset;
    query.userId = userId_;
    if (type == CRED_CCD_TO_CCD) {
        query.serverUserId = serverUserId;
        query.serverDeviceId = serverDeviceId;
        query.serverInstanceId = serverInstanceId;
    }
    int rv = 0;
    for (int i = 0; i < attempts; i++) {
        query.result = 0;
        query.credential.clear();
        query.key.clear();
        Cache_TSCredQuery(&query);
        rv = query.result;
        if (rv == 0) {
            break;
        }
        // The identity service may be busy for a moment: wait before asking
        // again (and before giving up, so a caller's loop is paced too). A
        // reset is asked once and not paced.
        if (attempts > 1) {
            VPLThread_Sleep(kCredRetryPause);
        }
    }
    if (rv == 0) {
        if (first != nullptr) {
            *first = query.credential;
        }
        if (second != nullptr) {
            *second = query.key;
        }
    }
    return rv;
}

int LocalInfo_Ccd::GetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId,
                                         std::string& key, std::string& encryptedKey)
{
    return credQuery(CRED_CCD_TO_CCD, false, serverUserId, serverDeviceId, serverInstanceId, kCredAttempts, &key,
                     &encryptedKey);
}

int LocalInfo_Ccd::GetCcdServerKey(std::string& key)
{
    return credQuery(CRED_CCD_SERVER_KEY, false, 0, 0, 0, kCredAttempts, &key, nullptr);
}

int LocalInfo_Ccd::GetPxdCredential(std::string& key, std::string& encryptedKey)
{
    return credQuery(CRED_PXD, false, 0, 0, 0, kCredAttempts, &key, &encryptedKey);
}

int LocalInfo_Ccd::ResetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId)
{
    return credQuery(CRED_CCD_TO_CCD, true, serverUserId, serverDeviceId, serverInstanceId, 1, nullptr, nullptr);
}

int LocalInfo_Ccd::ResetCcdServerKey()
{
    return credQuery(CRED_CCD_SERVER_KEY, true, 0, 0, 0, 1, nullptr, nullptr);
}

int LocalInfo_Ccd::ResetPxdCredential()
{
    return credQuery(CRED_PXD, true, 0, 0, 0, 1, nullptr, nullptr);
}

int LocalInfo_Ccd::fillClusterId()
{
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Failed to obtain lock");
        return rv;
    }
    CachePlayer* user = cache_getUserByUserId(userId_);
    if (user == nullptr) {
        LOG_ERROR("User is no longer logged in");
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    clusterId_ = (uint64_t)user->cluster_id();
    return 0;
}

const std::string& LocalInfo_Ccd::hostName(std::string& cached, const char* prefix)
{
    MutexAutoLock lock(&mutex_);
    if (!cached.empty()) {
        return cached;
    }
    if (clusterId_ == 0) {
        fillClusterId();
        if (clusterId_ == 0) {
            // Not the member: a caller may still read what it got when
            // another thread builds the name.
            static const std::string kNone;
            return kNone;
        }
    }
    cached = std::string(prefix) + std::to_string(clusterId_) + "." + ccdConfig.infraDomain;
    return cached;
}

const std::string& LocalInfo_Ccd::GetPxdHostName()
{
    return hostName(pxdHostName_, "pxd-c");
}

const std::string& LocalInfo_Ccd::GetAnsHostName()
{
    return hostName(ansHostName_, "ans-c");
}

int LocalInfo_Ccd::tryGetServerTcpDinAddrPortFromCcd(uint64_t deviceId, bool onlyUseCache, VPLNet_addr_t& addr,
                                                     uint16_t& port, int& source)
{
    port = 0;
    LanDeviceInfoCache& lan = LanDeviceInfoCache::GetInstance();
    struct LanTable {
        int (LanDeviceInfoCache::*lookup)(uint64_t, ccd::LanDeviceInfo&);
        const char* suffix;
        int source;
    };
    const LanTable tables[] = {
        {&LanDeviceInfoCache::getReportedLanDevice, "", LOCALINFO_SOURCE_REPORTED_LAN},
        {&LanDeviceInfoCache::getDiscoveredLanDevice, "(mDNS)", LOCALINFO_SOURCE_MDNS},
    };
    for (const LanTable& t : tables) {
        ccd::LanDeviceInfo info;
        if ((lan.*t.lookup)(deviceId, info) != 0) {
            continue;
        }
        LOG_INFO("Device %llu found in LanDeviceInfoCache%s", (unsigned long long)deviceId, t.suffix);
        if (info.route_info().has_ipv4_address() && info.route_info().tunnel_port() != 0) {
            LOG_INFO("Found all needed info in LanDeviceInfoCache%s", t.suffix);
            addr = VPLNet_ResolveAddr(info.route_info().ipv4_address().c_str());
            port = (uint16_t)info.route_info().tunnel_port();
            source = t.source;
            return 0;
        }
        LOG_INFO("Not all needed info were found in LanDeviceInfoCache%s", t.suffix);
    }

    ccd::ListUserStorageInput request;
    ccd::ListUserStorageOutput response;
    request.set_user_id(userId_);
    request.set_only_use_cache(onlyUseCache);
    int rv = CCDIListUserStorage(request, &response);
    if (rv != 0) {
        LOG_ERROR("CCDIListUserStorage failed: err %d", rv);
        return rv;
    }
    for (const rudiz::vsDirectory::UserStorage& node : response.storage()) {
        if (node.storageclusterid() != deviceId) {
            continue;
        }
        for (const rudiz::vsDirectory::StorageAccess& access : node.storageaccess()) {
            bool internal = access.routetype() == rudiz::vsDirectory::DIRECT_INTERNAL;
            if (!internal && access.routetype() != rudiz::vsDirectory::DIRECT_EXTERNAL) {
                continue;
            }
            bool matched = false;
            for (const auto& p : access.ports()) {
                if (p.porttype() == rudiz::vsDirectory::PORT_PELNA) {
                    addr = VPLNet_ResolveAddr(access.server().c_str());
                    port = (uint16_t)p.port();
                    source = LOCALINFO_SOURCE_DIRECTORY;
                    matched = true;
                }
            }
            // An internal route is the best there is; an external one may
            // still be replaced by a later internal one.
            if (matched && internal) {
                return port != 0 ? 0 : CCD_ERROR_NOT_FOUND;
            }
        }
        break;
    }
    return port != 0 ? 0 : CCD_ERROR_NOT_FOUND;
}

int LocalInfo_Ccd::GetServerTcpDinAddrPort(uint64_t, uint64_t deviceId, uint32_t, VPLNet_addr_t& addr, uint16_t& port,
                                           int& source)
{
    int rv = tryGetServerTcpDinAddrPortFromCcd(deviceId, true, addr, port, source);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_INFO("Failed to find TcpDin addr:port of device %llu in Cache", (unsigned long long)deviceId);
        rv = tryGetServerTcpDinAddrPortFromCcd(deviceId, false, addr, port, source);
    }
    return rv;
}

int LocalInfo_Ccd::GetPelnaMode()
{
    return ccdConfig.pelnaMode;
}

int LocalInfo_Ccd::GetDinIdleTimeoutSec()
{
    return ccdConfig.dinConnIdleTimeout;
}

int LocalInfo_Ccd::GetDexIdleTimeoutSec()
{
    return ccdConfig.dexConnIdleTimeout;
}

int LocalInfo_Ccd::GetP2pIdleTimeoutSec()
{
    return ccdConfig.p2pConnIdleTimeout;
}

int LocalInfo_Ccd::GetPrxIdleTimeoutSec()
{
    return ccdConfig.prxConnIdleTimeout;
}

void LocalInfo_Ccd::SetAnsNotificationCallback(LocalInfo_AnsCallback callback, void* context)
{
    receivers_.SetAnsCallback(callback, context);
}

void LocalInfo_Ccd::AnsNotifyIncomingClient(const char* buffer, uint32_t length)
{
    receivers_.NotifyIncomingClient(buffer, length);
}

int LocalInfo_Ccd::CreateEventQueue(uint64_t& handle)
{
    return EventManagerPb_CreateQueue(&handle);
}

int LocalInfo_Ccd::GetEvents(uint64_t handle, uint32_t maxCount, int timeoutMs,
                             google::protobuf::RepeatedPtrField<ccd::CcdiEvent>* events)
{
    const int count = maxCount > (uint32_t)INT_MAX ? INT_MAX : (int)maxCount;
    return EventManagerPb_GetEvents(handle, count, timeoutMs, events);
}

int LocalInfo_Ccd::DestroyEventQueue(uint64_t handle)
{
    return EventManagerPb_DestroyQueue(handle);
}

int LocalInfo_Ccd::GetMaxSegmentSize()
{
    return ccdConfig.ts2MaxSegmentSize;
}

int LocalInfo_Ccd::GetMaxWindowSize()
{
    return ccdConfig.ts2MaxWindowSize;
}

int LocalInfo_Ccd::GetMaxBufferSize()
{
    return ccdConfig.ts2MaxBufferSize;
}

uint64_t LocalInfo_Ccd::GetRetransmitInterval()
{
    return MsToUs(ccdConfig.ts2RetransmitIntervalMs);
}

uint64_t LocalInfo_Ccd::GetMinRetransmitInterval()
{
    return MsToUs(ccdConfig.ts2MinRetransmitIntervalMs);
}

uint64_t LocalInfo_Ccd::GetMaxRetransmitRound()
{
    return (uint64_t)(int64_t)ccdConfig.ts2MaxRetransmitRound;
}

uint64_t LocalInfo_Ccd::GetEventsTimeout()
{
    return MsToUs(ccdConfig.ts2EventsTimeoutMs);
}

int LocalInfo_Ccd::GetSendBufSize()
{
    return ccdConfig.ts2SendBufSize;
}

int LocalInfo_Ccd::GetDevAidParam()
{
    return ccdConfig.ts2DevAidParam;
}

int LocalInfo_Ccd::GetPktDropParam()
{
    return ccdConfig.ts2PktDropParam;
}

int LocalInfo_Ccd::GetAttemptPrxP2PDelaySec()
{
    return ccdConfig.ts2AttemptPrxP2PDelaySec;
}

int LocalInfo_Ccd::GetUsePrxDelaySec()
{
    return ccdConfig.ts2UsePrxDelaySec;
}

uint64_t LocalInfo_Ccd::GetTsOpenTimeout()
{
    return MsToUs(ccdConfig.ts2TsOpenTimeoutMs);
}

uint64_t LocalInfo_Ccd::GetTsReadTimeout()
{
    return MsToUs(ccdConfig.ts2TsReadTimeoutMs);
}

uint64_t LocalInfo_Ccd::GetTsWriteTimeout()
{
    return MsToUs(ccdConfig.ts2TsWriteTimeoutMs);
}

uint64_t LocalInfo_Ccd::GetTsCloseTimeout()
{
    return MsToUs(ccdConfig.ts2TsCloseTimeoutMs);
}

uint64_t LocalInfo_Ccd::GetFinWaitTimeout()
{
    return MsToUs(ccdConfig.ts2FinWaitTimeoutMs);
}

uint64_t LocalInfo_Ccd::GetPacketSendTimeout()
{
    return MsToUs(ccdConfig.ts2PacketSendTimeoutMs);
}

int LocalInfo_Ccd::GetPlatformCode()
{
    // The tunnel's end point treats 0x103 specially; this engine is not that.
    return 0x301;
}

int LocalInfo_Ccd::GetDeviceCcdProtocolVersion(uint64_t deviceId)
{
    return Cache_GetDeviceCcdProtocolVersion(userId_, true, deviceId);
}

bool LocalInfo_Ccd::HasDeviceCcdProtocolVersion(uint64_t deviceId)
{
    return GetDeviceCcdProtocolVersion(deviceId) >= 0;
}

void LocalInfo_Ccd::RegisterNetworkConnectedCallback(void* instanceKey, LocalInfo_NetworkConnectedCallback callback)
{
    receivers_.RegisterNetworkConnected(instanceKey, callback);
}

void LocalInfo_Ccd::UnregisterNetworkConnectedCallback(void* instanceKey)
{
    receivers_.UnregisterNetworkConnected(instanceKey);
}

void LocalInfo_Ccd::ReportNetworkConnected()
{
    receivers_.ReportNetworkConnected();
}

int LocalInfo_Ccd::GetTestNetworkEnv()
{
    return ccdConfig.ts2TestNetworkEnv;
}

void LocalInfo_Ccd::SetDeviceOnlineCallback(void* context, LocalInfo_DeviceOnlineCallback callback)
{
    receivers_.SetDeviceOnlineCallback(context, callback);
}

void LocalInfo_Ccd::ReportDeviceOnline(uint64_t deviceId)
{
    receivers_.ReportDeviceOnline(deviceId);
}

void LocalInfo_Ccd::RequestLanDeviceRefresh(uint64_t userId, uint64_t deviceId, uint32_t instanceId)
{
    std::string name = std::to_string(userId) + "_" + std::to_string(deviceId) + "_" + std::to_string(instanceId);
    mDNSSRequestNetworkUpdate(LanDeviceInfoCache::GetInstance(), name.c_str());
}

int LocalInfo_Ccd::GetTsAnalysisEnabled()
{
    return ccdConfig.enableTsAnalysis;
}

int LocalInfo_Ccd::GetTsAnalysisDbCacheInterval()
{
    return ccdConfig.TsAnalysisDBCacheInterval;
}

void LocalInfo_Ccd::SetStorageRoot(const char* storageRoot)
{
    storageRoot_ = storageRoot != nullptr ? storageRoot : "";
}

const std::string& LocalInfo_Ccd::GetStorageRoot()
{
    return storageRoot_;
}

void LocalInfo_Ccd::SetTitleId(uint64_t titleId)
{
    titleId_ = titleId;
}

uint64_t LocalInfo_Ccd::GetTitleId()
{
    return titleId_;
}

int LocalInfo_Ccd::GetAllowDinHeaderOnly()
{
    return ccdConfig.ts2AllowDinHeaderOnly;
}

} // namespace Ts2

int LocalServers_CreateLocalInfoObj(uint64_t userId, uint32_t instanceId)
{
    if (LocalServers_GetLocalInfo()) {
        LOG_INFO("LocalInfo obj already present");
        return 0;
    }
    uint64_t deviceId = 0;
    if (ESCore_GetDeviceGuid(&deviceId) != 0 || deviceId == 0) {
        LOG_ERROR("No deviceId assigned locally");
        return CCD_ERROR_NOT_RUNNING;
    }
    std::shared_ptr<Ts2::LocalInfo> info(new (std::nothrow) Ts2::LocalInfo_Ccd(userId, deviceId, instanceId));
    if (!info) {
        LOG_ERROR("No memory for LocalInfo_Ccd obj");
        return CCD_ERROR_NOMEM;
    }
    LocalServers_SetLocalInfo(std::move(info));
    return 0;
}
