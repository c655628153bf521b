// What the tunnel asks of the local engine: who the user and the device are,
// the servers and credentials to use, the tuning values, a peer's LAN
// address, the engine's event queues, and the reports of notification and
// network events. The tunnel calls only through this interface; the engine
// provides the one implementation. The order of the operations is fixed:
// the tunnel is built against it.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/repeated_field.h>

#include "ccdi_rpc.pb.h"
#include "vpl_net.h"

namespace Ts2 {

// Receiver of an incoming-client notification (payload, length, context).
typedef void (*LocalInfo_AnsCallback)(const char* buffer, uint32_t length, void* context);
// Receiver of a network-connected report; gets the key it was registered under.
typedef void (*LocalInfo_NetworkConnectedCallback)(void* instanceKey);
// Receiver of a device-online report (context, device id).
typedef void (*LocalInfo_DeviceOnlineCallback)(void* context, uint64_t deviceId);

// Where GetServerTcpDinAddrPort found the address.
enum LocalInfo_AddrSource {
    LOCALINFO_SOURCE_REPORTED_LAN = 0,
    LOCALINFO_SOURCE_DIRECTORY = 1,
    LOCALINFO_SOURCE_MDNS = 2,
};

class LocalInfo {
public:
    virtual ~LocalInfo() = default;

    virtual uint64_t GetUserId() = 0;
    virtual uint64_t GetDeviceId() = 0;
    virtual uint32_t GetInstanceId() = 0;
    // A direct LAN address and port of the peer; 0, or -14174 when none is known.
    virtual int GetServerTcpDinAddrPort(uint64_t userId, uint64_t deviceId, uint32_t instanceId, VPLNet_addr_t& addr,
                                        uint16_t& port, int& source) = 0;
    virtual int GetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId,
                                      std::string& key, std::string& encryptedKey) = 0;
    virtual int GetCcdServerKey(std::string& key) = 0;
    virtual int GetPxdCredential(std::string& key, std::string& encryptedKey) = 0;
    // The resets drop the cached credential so the next query fetches a new one.
    virtual int ResetCcdToCcdCredential(uint64_t serverUserId, uint64_t serverDeviceId, uint32_t serverInstanceId) = 0;
    virtual int ResetCcdServerKey() = 0;
    virtual int ResetPxdCredential() = 0;
    // Empty while the user's cluster is not known.
    virtual const std::string& GetPxdHostName() = 0;
    virtual const std::string& GetAnsHostName() = 0;
    virtual int GetPelnaMode() = 0;
    virtual int GetDinIdleTimeoutSec() = 0;
    virtual int GetDexIdleTimeoutSec() = 0;
    virtual int GetP2pIdleTimeoutSec() = 0;
    virtual int GetPrxIdleTimeoutSec() = 0;
    virtual void SetAnsNotificationCallback(LocalInfo_AnsCallback callback, void* context) = 0;
    virtual void AnsNotifyIncomingClient(const char* buffer, uint32_t length) = 0;
    virtual int CreateEventQueue(uint64_t& handle) = 0;
    // Waits up to timeoutMs (-1: for ever) for at most maxCount events;
    // -14162 when the queue does not exist (any more).
    virtual int GetEvents(uint64_t handle, uint32_t maxCount, int timeoutMs,
                          google::protobuf::RepeatedPtrField<ccd::CcdiEvent>* events) = 0;
    virtual int DestroyEventQueue(uint64_t handle) = 0;
    virtual int GetMaxSegmentSize() = 0;
    virtual int GetMaxWindowSize() = 0;
    virtual int GetMaxBufferSize() = 0;
    // Times in microseconds. The events time-out is the configured
    // milliseconds times 1000 as a signed product, returned as its 64-bit
    // two's complement (-1000000 by default).
    virtual uint64_t GetRetransmitInterval() = 0;
    virtual uint64_t GetMinRetransmitInterval() = 0;
    virtual uint64_t GetMaxRetransmitRound() = 0;
    virtual uint64_t GetEventsTimeout() = 0;
    virtual int GetSendBufSize() = 0;
    virtual int GetDevAidParam() = 0;
    virtual int GetPktDropParam() = 0;
    virtual int GetAttemptPrxP2PDelaySec() = 0;
    virtual int GetUsePrxDelaySec() = 0;
    virtual uint64_t GetTsOpenTimeout() = 0;
    virtual uint64_t GetTsReadTimeout() = 0;
    virtual uint64_t GetTsWriteTimeout() = 0;
    virtual uint64_t GetTsCloseTimeout() = 0;
    virtual uint64_t GetFinWaitTimeout() = 0;
    virtual uint64_t GetPacketSendTimeout() = 0;
    // The 16-bit kind of the local device (0x301 for this engine); a link
    // end point offers weaker protection on the local network for 0x103.
    virtual int GetPlatformCode() = 0;
    // The peer's protocol version; negative when it is not a linked device.
    virtual int GetDeviceCcdProtocolVersion(uint64_t deviceId) = 0;
    // Whether the device belongs to the signed-in user (its protocol version
    // is 0 or more): every tunnel to or from a device asks this first.
    virtual bool HasDeviceCcdProtocolVersion(uint64_t deviceId) = 0;
    virtual void RegisterNetworkConnectedCallback(void* instanceKey, LocalInfo_NetworkConnectedCallback callback) = 0;
    virtual void UnregisterNetworkConnectedCallback(void* instanceKey) = 0;
    virtual void ReportNetworkConnected() = 0;
    virtual int GetTestNetworkEnv() = 0;
    // Note the order: context first.
    virtual void SetDeviceOnlineCallback(void* context, LocalInfo_DeviceOnlineCallback callback) = 0;
    virtual void ReportDeviceOnline(uint64_t deviceId) = 0;
    virtual void RequestLanDeviceRefresh(uint64_t userId, uint64_t deviceId, uint32_t instanceId) = 0;
    virtual int GetTsAnalysisEnabled() = 0;
    virtual int GetTsAnalysisDbCacheInterval() = 0;
    virtual void SetStorageRoot(const char* storageRoot) = 0;
    virtual const std::string& GetStorageRoot() = 0;
    virtual void SetTitleId(uint64_t titleId) = 0;
    virtual uint64_t GetTitleId() = 0;
    // 1 (default) lets a link on the local network run with the header
    // alone signed and nothing encrypted when the peer's kind offers no
    // more; 0 refuses such a link like any other below full protection.
    virtual int GetAllowDinHeaderOnly() = 0;
};

} // namespace Ts2
