// The tunnel's local information for tests: the ids given at construction,
// every tuning value settable (the engine's defaults until set), the
// credentials the test gives, a set of the user's devices, and an in-memory
// event queue. Registered receivers are called through the interface's own
// report operations, so a test plays the engine's part. Waits run on the
// platform clock, so a manual clock drives them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "LocalInfo.h"
#include "LocalInfoOperations.h"
#include "LocalInfoReceivers.h"
#include "ccd_error.h"
#include "vpl_th.h"

namespace Ts2 {

class TestLocalInfo : public LocalInfo {
public:
    // The values the configuration getters answer; the defaults are the
    // engine's. Idle time-outs in seconds, the others as the getters return.
    struct Settings {
        int pelnaMode = 0;
        int dinIdleTimeoutSec = 300;
        int dexIdleTimeoutSec = 300;
        int p2pIdleTimeoutSec = 300;
        int prxIdleTimeoutSec = 300;
        int maxSegmentSize = 16384;
        int maxWindowSize = 131072;
        int maxBufferSize = 8388608;
        uint64_t retransmitInterval = 1000000;
        uint64_t minRetransmitInterval = 100000;
        uint64_t maxRetransmitRound = 8;
        uint64_t eventsTimeout = (uint64_t)(int64_t)-1000000;
        int sendBufSize = 0;
        int devAidParam = 0;
        int pktDropParam = 30;
        int attemptPrxP2PDelaySec = 4;
        int usePrxDelaySec = 0;
        uint64_t tsOpenTimeout = 30000000;
        uint64_t tsReadTimeout = 30000000;
        uint64_t tsWriteTimeout = 30000000;
        uint64_t tsCloseTimeout = 30000000;
        uint64_t finWaitTimeout = 4000000;
        uint64_t packetSendTimeout = 18000000;
        int platformCode = 0x301;
        int testNetworkEnv = 0;
        int tsAnalysisEnabled = 1;
        int tsAnalysisDbCacheInterval = 1200;
        int allowDinHeaderOnly = 1;
    };

    TestLocalInfo(uint64_t userId, uint64_t deviceId, uint32_t instanceId);
    ~TestLocalInfo() override;
    TestLocalInfo(const TestLocalInfo&) = delete;
    TestLocalInfo& operator=(const TestLocalInfo&) = delete;

    // ---- what the test sets -------------------------------------------
    // Replaces every tuning value at once (safe while tunnel threads read).
    void SetSettings(const Settings& settings);
    Settings GetSettings();
    // The answer of GetServerTcpDinAddrPort: result, and on 0 the address
    // (network order), port and source.
    void SetDinAddrPort(int result, VPLNet_addr_t addr, uint16_t port, int source);
    // The credentials the getters answer (result 0), or the error they return.
    void SetCcdToCcdCredential(const std::string& key, const std::string& encryptedKey, int result = 0);
    void SetCcdServerKey(const std::string& key, int result = 0);
    void SetPxdCredential(const std::string& key, const std::string& encryptedKey, int result = 0);
    // How often each reset was called: CcdToCcd, CcdServerKey, Pxd.
    int ResetCount(int which);
    // A device of the user with that protocol version (0 or more); others
    // answer -1, the local device 5.
    void AddDevice(uint64_t deviceId, int protocolVersion);
    void RemoveDevice(uint64_t deviceId);
    void SetHostNames(const std::string& pxd, const std::string& ans);
    // Appends a copy of the event to every queue and wakes their readers.
    void PostEvent(const ccd::CcdiEvent& event);
    // The peers RequestLanDeviceRefresh was called for.
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> LanRefreshRequests();
    // Whether receivers are registered.
    bool HasAnsCallback();
    bool HasDeviceOnlineCallback();
    size_t NetworkConnectedCallbackCount();

    enum { RESET_CCD_TO_CCD = 0, RESET_CCD_SERVER_KEY = 1, RESET_PXD = 2 };

    // ---- the interface ---------------------------------------------------
    TS2_LOCAL_INFO_OPERATIONS

private:
    struct Credential {
        std::string key;
        std::string encryptedKey;
        int result = 0;
    };
    int credential(const Credential& c, std::string& key, std::string* encryptedKey);

    const uint64_t userId_;
    const uint64_t deviceId_;
    const uint32_t instanceId_;
    // Recursive: a receiver may call the interface again on its thread.
    VPLMutex__t mutex_;
    VPLCond__t eventsChanged_;
    Settings settings_;
    int dinResult_ = CCD_ERROR_NOT_FOUND;
    VPLNet_addr_t dinAddr_ = 0;
    uint16_t dinPort_ = 0;
    int dinSource_ = 0;
    Credential ccdToCcd_;
    Credential ccdServerKey_;
    Credential pxd_;
    int resets_[3] = {0, 0, 0};
    std::map<uint64_t, int> devices_;
    std::string pxdHostName_;
    std::string ansHostName_;
    LocalInfoReceivers receivers_;
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> lanRefreshes_;
    uint64_t nextQueue_ = 1;
    std::map<uint64_t, std::deque<ccd::CcdiEvent>> queues_;
    std::string storageRoot_;
    uint64_t titleId_ = 0;
};

} // namespace Ts2
