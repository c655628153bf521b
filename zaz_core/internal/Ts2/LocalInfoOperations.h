// Every operation of LocalInfo, declared once for the classes that implement
// them all (the engine's, and the tests' stand-in for it), so that neither
// keeps a copy of the list: TS2_LOCAL_INFO_OPERATIONS in a public section of
// the class body. An operation added to the interface is added here too.
#pragma once

#include <cstdint>
#include <string>

#include "LocalInfo.h"

#define TS2_LOCAL_INFO_OPERATIONS                                                                                      \
    uint64_t GetUserId() override;                                                                                     \
    uint64_t GetDeviceId() override;                                                                                   \
    uint32_t GetInstanceId() override;                                                                                 \
    int GetServerTcpDinAddrPort(uint64_t userId, uint64_t deviceId, uint32_t instanceId, VPLNet_addr_t& addr,          \
                                uint16_t& port, int& source) override;                                                 \
    int GetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId,               \
                              std::string& key, std::string& encryptedKey) override;                                   \
    int GetCcdServerKey(std::string& key) override;                                                                    \
    int GetPxdCredential(std::string& key, std::string& encryptedKey) override;                                        \
    int ResetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId) override;   \
    int ResetCcdServerKey() override;                                                                                  \
    int ResetPxdCredential() override;                                                                                 \
    const std::string& GetPxdHostName() override;                                                                      \
    const std::string& GetAnsHostName() override;                                                                      \
    int GetPelnaMode() override;                                                                                       \
    int GetDinIdleTimeoutSec() override;                                                                               \
    int GetDexIdleTimeoutSec() override;                                                                               \
    int GetP2pIdleTimeoutSec() override;                                                                               \
    int GetPrxIdleTimeoutSec() override;                                                                               \
    void SetAnsNotificationCallback(LocalInfo_AnsCallback callback, void* context) override;                           \
    void AnsNotifyIncomingClient(const char* buffer, uint32_t length) override;                                        \
    int CreateEventQueue(uint64_t& handle) override;                                                                   \
    int GetEvents(uint64_t handle, uint32_t maxCount, int timeoutMs,                                                   \
                  google::protobuf::RepeatedPtrField<ccd::CcdiEvent>* events) override;                                \
    int DestroyEventQueue(uint64_t handle) override;                                                                   \
    int GetMaxSegmentSize() override;                                                                                  \
    int GetMaxWindowSize() override;                                                                                   \
    int GetMaxBufferSize() override;                                                                                   \
    uint64_t GetRetransmitInterval() override;                                                                         \
    uint64_t GetMinRetransmitInterval() override;                                                                      \
    uint64_t GetMaxRetransmitRound() override;                                                                         \
    uint64_t GetEventsTimeout() override;                                                                              \
    int GetSendBufSize() override;                                                                                     \
    int GetDevAidParam() override;                                                                                     \
    int GetPktDropParam() override;                                                                                    \
    int GetAttemptPrxP2PDelaySec() override;                                                                           \
    int GetUsePrxDelaySec() override;                                                                                  \
    uint64_t GetTsOpenTimeout() override;                                                                              \
    uint64_t GetTsReadTimeout() override;                                                                              \
    uint64_t GetTsWriteTimeout() override;                                                                             \
    uint64_t GetTsCloseTimeout() override;                                                                             \
    uint64_t GetFinWaitTimeout() override;                                                                             \
    uint64_t GetPacketSendTimeout() override;                                                                          \
    int GetPlatformCode() override;                                                                                    \
    int GetDeviceCcdProtocolVersion(uint64_t deviceId) override;                                                       \
    bool HasDeviceCcdProtocolVersion(uint64_t deviceId) override;                                                      \
    void RegisterNetworkConnectedCallback(void* instanceKey, LocalInfo_NetworkConnectedCallback callback) override;    \
    void UnregisterNetworkConnectedCallback(void* instanceKey) override;                                               \
    void ReportNetworkConnected() override;                                                                            \
    int GetTestNetworkEnv() override;                                                                                  \
    void SetDeviceOnlineCallback(void* context, LocalInfo_DeviceOnlineCallback callback) override;                     \
    void ReportDeviceOnline(uint64_t deviceId) override;                                                               \
    void RequestLanDeviceRefresh(uint64_t userId, uint64_t deviceId, uint32_t instanceId) override;                    \
    int GetTsAnalysisEnabled() override;                                                                               \
    int GetTsAnalysisDbCacheInterval() override;                                                                       \
    void SetStorageRoot(const char* storageRoot) override;                                                             \
    const std::string& GetStorageRoot() override;                                                                      \
    void SetTitleId(uint64_t titleId) override;                                                                        \
    uint64_t GetTitleId() override;                                                                                    \
    int GetAllowDinHeaderOnly() override;
