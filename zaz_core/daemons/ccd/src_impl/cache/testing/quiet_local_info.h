// The tunnel's local information answering nothing to every call: a test
// derives from it and overrides only the calls it records.
#pragma once

#include <stdint.h>

#include <string>

#include "LocalInfo.h"

class QuietLocalInfo : public Ts2::LocalInfo {
public:
    uint64_t GetUserId() override { return 0; }
    uint64_t GetDeviceId() override { return 0; }
    uint32_t GetInstanceId() override { return 0; }
    int GetServerTcpDinAddrPort(uint64_t, uint64_t, uint32_t, VPLNet_addr_t&, uint16_t&, int&) override { return 0; }
    int GetCcdToCcdCredential(uint64_t, uint64_t, uint32_t, std::string&, std::string&) override { return 0; }
    int GetCcdServerKey(std::string&) override { return 0; }
    int GetPxdCredential(std::string&, std::string&) override { return 0; }
    int ResetCcdToCcdCredential(uint64_t, uint64_t, uint32_t) override { return 0; }
    int ResetCcdServerKey() override { return 0; }
    int ResetPxdCredential() override { return 0; }
    const std::string& GetPxdHostName() override { return empty_; }
    const std::string& GetAnsHostName() override { return empty_; }
    int GetPelnaMode() override { return 0; }
    int GetDinIdleTimeoutSec() override { return 0; }
    int GetDexIdleTimeoutSec() override { return 0; }
    int GetP2pIdleTimeoutSec() override { return 0; }
    int GetPrxIdleTimeoutSec() override { return 0; }
    void SetAnsNotificationCallback(Ts2::LocalInfo_AnsCallback, void*) override {}
    void AnsNotifyIncomingClient(const char*, uint32_t) override {}
    int CreateEventQueue(uint64_t&) override { return 0; }
    int GetEvents(uint64_t, int, int, google::protobuf::RepeatedPtrField<ccd::CcdiEvent>*) override { return 0; }
    int DestroyEventQueue(uint64_t) override { return 0; }
    int GetMaxSegmentSize() override { return 0; }
    int GetMaxWindowSize() override { return 0; }
    int GetMaxBufferSize() override { return 0; }
    int64_t GetRetransmitInterval() override { return 0; }
    int64_t GetMinRetransmitInterval() override { return 0; }
    int64_t GetMaxRetransmitRound() override { return 0; }
    int64_t GetEventsTimeout() override { return 0; }
    int GetSendBufSize() override { return 0; }
    int GetDevAidParam() override { return 0; }
    int GetPktDropParam() override { return 0; }
    int GetAttemptPrxP2PDelaySec() override { return 0; }
    int GetUsePrxDelaySec() override { return 0; }
    int64_t GetTsOpenTimeout() override { return 0; }
    int64_t GetTsReadTimeout() override { return 0; }
    int64_t GetTsWriteTimeout() override { return 0; }
    int64_t GetTsCloseTimeout() override { return 0; }
    int64_t GetFinWaitTimeout() override { return 0; }
    int64_t GetPacketSendTimeout() override { return 0; }
    int GetPlatformCode() override { return 0; }
    int GetDeviceCcdProtocolVersion(uint64_t) override { return 0; }
    bool HasDeviceCcdProtocolVersion(uint64_t) override { return false; }
    void RegisterNetworkConnectedCallback(void*, Ts2::LocalInfo_NetworkConnectedCallback) override {}
    void UnregisterNetworkConnectedCallback(void*) override {}
    void ReportNetworkConnected() override {}
    int GetTestNetworkEnv() override { return 0; }
    void SetDeviceOnlineCallback(void*, Ts2::LocalInfo_DeviceOnlineCallback) override {}
    void ReportDeviceOnline(uint64_t) override {}
    void RequestLanDeviceRefresh(uint64_t, uint64_t, uint32_t) override {}
    int GetTsAnalysisEnabled() override { return 0; }
    int GetTsAnalysisDbCacheInterval() override { return 0; }
    void SetStorageRoot(const char*) override {}
    const std::string& GetStorageRoot() override { return empty_; }
    void SetTitleId(uint64_t) override {}
    uint64_t GetTitleId() override { return 0; }

private:
    std::string empty_;
};
