// The engine's answer to the tunnel's questions about the local engine (see
// LocalInfo.h): one object per signed-in user, created when the user's
// modules start and handed to the tunnel. Also points the infrastructure
// services at the user's cluster and back.
#pragma once

#include <string>

#include "LocalInfo.h"
#include "LocalInfoReceivers.h"
#include "vpl_th.h"

namespace Ts2 {

class LocalInfo_Ccd : public LocalInfo {
public:
    LocalInfo_Ccd(uint64_t userId, uint64_t deviceId, uint32_t instanceId);
    ~LocalInfo_Ccd() override;
    LocalInfo_Ccd(const LocalInfo_Ccd&) = delete;
    LocalInfo_Ccd& operator=(const LocalInfo_Ccd&) = delete;

    uint64_t GetUserId() override;
    uint64_t GetDeviceId() override;
    uint32_t GetInstanceId() override;
    int GetServerTcpDinAddrPort(uint64_t userId, uint64_t deviceId, uint32_t instanceId, VPLNet_addr_t& addr,
                                uint16_t& port, int& source) override;
    int GetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId,
                              std::string& key, std::string& encryptedKey) override;
    int GetCcdServerKey(std::string& key) override;
    int GetPxdCredential(std::string& key, std::string& encryptedKey) override;
    int ResetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId) override;
    int ResetCcdServerKey() override;
    int ResetPxdCredential() override;
    const std::string& GetPxdHostName() override;
    const std::string& GetAnsHostName() override;
    int GetPelnaMode() override;
    int GetDinIdleTimeoutSec() override;
    int GetDexIdleTimeoutSec() override;
    int GetP2pIdleTimeoutSec() override;
    int GetPrxIdleTimeoutSec() override;
    void SetAnsNotificationCallback(LocalInfo_AnsCallback callback, void* context) override;
    void AnsNotifyIncomingClient(const char* buffer, uint32_t length) override;
    int CreateEventQueue(uint64_t& handle) override;
    int GetEvents(uint64_t handle, uint32_t maxCount, int timeoutMs,
                  google::protobuf::RepeatedPtrField<ccd::CcdiEvent>* events) override;
    int DestroyEventQueue(uint64_t handle) override;
    int GetMaxSegmentSize() override;
    int GetMaxWindowSize() override;
    int GetMaxBufferSize() override;
    uint64_t GetRetransmitInterval() override;
    uint64_t GetMinRetransmitInterval() override;
    uint64_t GetMaxRetransmitRound() override;
    uint64_t GetEventsTimeout() override;
    int GetSendBufSize() override;
    int GetDevAidParam() override;
    int GetPktDropParam() override;
    int GetAttemptPrxP2PDelaySec() override;
    int GetUsePrxDelaySec() override;
    uint64_t GetTsOpenTimeout() override;
    uint64_t GetTsReadTimeout() override;
    uint64_t GetTsWriteTimeout() override;
    uint64_t GetTsCloseTimeout() override;
    uint64_t GetFinWaitTimeout() override;
    uint64_t GetPacketSendTimeout() override;
    int GetPlatformCode() override;
    int GetDeviceCcdProtocolVersion(uint64_t deviceId) override;
    bool HasDeviceCcdProtocolVersion(uint64_t deviceId) override;
    void RegisterNetworkConnectedCallback(void* instanceKey, LocalInfo_NetworkConnectedCallback callback) override;
    void UnregisterNetworkConnectedCallback(void* instanceKey) override;
    void ReportNetworkConnected() override;
    int GetTestNetworkEnv() override;
    void SetDeviceOnlineCallback(void* context, LocalInfo_DeviceOnlineCallback callback) override;
    void ReportDeviceOnline(uint64_t deviceId) override;
    void RequestLanDeviceRefresh(uint64_t userId, uint64_t deviceId, uint32_t instanceId) override;
    int GetTsAnalysisEnabled() override;
    int GetTsAnalysisDbCacheInterval() override;
    void SetStorageRoot(const char* storageRoot) override;
    const std::string& GetStorageRoot() override;
    void SetTitleId(uint64_t titleId) override;
    uint64_t GetTitleId() override;
    int GetAllowDinHeaderOnly() override;

private:
    // Credential query of that type, up to `attempts` times with a 3 s pause
    // after every failure.
    int credQuery(int type, bool reset, uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId,
                  int attempts, std::string* first, std::string* second);
    const std::string& hostName(std::string& cached, const char* prefix);
    // Caller holds mutex_.
    int fillClusterId();
    int tryGetServerTcpDinAddrPortFromCcd(uint64_t deviceId, bool onlyUseCache, VPLNet_addr_t& addr, uint16_t& port,
                                          int& source);

    // Constant after construction.
    const uint64_t userId_;
    const uint64_t deviceId_;
    const uint32_t instanceId_;
    // Guarded by mutex_.
    uint64_t clusterId_ = 0;
    std::string pxdHostName_;
    std::string ansHostName_;
    VPLMutex__t mutex_;
    LocalInfoReceivers receivers_;
    // Set before the tunnel starts, read afterwards.
    std::string storageRoot_;
    uint64_t titleId_ = 0;
};

} // namespace Ts2
