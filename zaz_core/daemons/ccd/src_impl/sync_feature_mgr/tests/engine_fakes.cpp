// The engine services the sync feature manager reads, answered in place: a
// signed-in user whose session the test can change, and the media agent's
// catalogue updates recorded.
#include "sync_feature_mgr_test.h"

#include "cache.h"
#include "cache_credentials.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "mca.h"
#include "sync_feature_mgr_internal.h"
#include "vcs_file_url.h"
#include "vcs_fileurl_ts.h"
#include "virtual_device.h"

namespace sync_feature_mgr_test {
EngineState& Engine()
{
    static EngineState state;
    return state;
}
} // namespace sync_feature_mgr_test

using sync_feature_mgr_test::Engine;

bool Cache_ThreadHasLock(void)
{
    return false;
}

int Cache_GetSessionForVsdsCommon(const uint64_t* userId, int, VsdsSessionInfo& out)
{
    if (userId == nullptr || *userId != Engine().userId) {
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    out.sessionHandle = Engine().sessionHandle;
    out.serviceTicket = Engine().serviceTicket;
    return 0;
}

int Cache_GetDeviceInfo(uint64_t, std::string& deviceName)
{
    deviceName = "this device";
    return 0;
}

int CCDIGetInfraHttpInfo(const ccd::GetInfraHttpInfoInput&, ccd::GetInfraHttpInfoOutput* response)
{
    response->set_url_prefix(Engine().urlPrefix);
    return 0;
}

uint64_t VirtualDevice_GetDeviceId(void)
{
    return 77;
}

int MCAUpdateMetadataDB(int catalogType)
{
    std::lock_guard<std::mutex> lock(Engine().mutex);
    Engine().catalogUpdates.push_back(catalogType);
    return 0;
}

int GetQuilletArchiveStorage(uint64_t*, uint64_t*, uint64_t*, bool*)
{
    return CCD_ERROR_NOT_SIGNED_IN;
}

int GetMediaServerArchiveStorage(uint64_t* userId, uint64_t* deviceId, uint64_t* datasetId, bool* found, bool* online)
{
    *userId = Engine().userId;
    *deviceId = 88;
    *datasetId = Engine().archiveDataset;
    *found = true;
    *online = true;
    return 0;
}

namespace {
// Access objects that are never asked for an operation here: the recorded
// configurations transfer nothing.
class NoArchiveAccess final : public VCSArchiveAccess {
public:
    VCSArchiveOperation* createOperation(int& errCode) override { return errCode = -1, nullptr; }
    void destroyOperation(VCSArchiveOperation*) override {}
};
class NoFileUrlAccess final : public VCSFileUrlAccess {
public:
    VCSFileUrlOperation* createOperation(const VcsAccessInfo&, bool, int& errCode) override
    {
        return errCode = -1, nullptr;
    }
    void destroyOperation(VCSFileUrlOperation*) override {}
};
} // namespace

SyncFeatureMgrSharedAccess SyncFeatureMgr_NewSharedAccess()
{
    SyncFeatureMgrSharedAccess access;
    access.archive = std::make_unique<NoArchiveAccess>();
    access.fileUrl = std::make_unique<NoFileUrlAccess>();
    return access;
}
