// The engine's answer to the tunnel's questions about the local engine (see
// LocalInfo.h): one object per signed-in user, created when the user's
// modules start and handed to the tunnel. Also points the infrastructure
// services at the user's cluster and back.
#pragma once

#include <string>

#include "LocalInfo.h"
#include "LocalInfoOperations.h"
#include "LocalInfoReceivers.h"
#include "vpl_th.h"

namespace Ts2 {

class LocalInfo_Ccd : public LocalInfo {
public:
    LocalInfo_Ccd(uint64_t userId, uint64_t deviceId, uint32_t instanceId);
    ~LocalInfo_Ccd() override;
    LocalInfo_Ccd(const LocalInfo_Ccd&) = delete;
    LocalInfo_Ccd& operator=(const LocalInfo_Ccd&) = delete;

    TS2_LOCAL_INFO_OPERATIONS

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
