// Files of the storage service that live on the user's own devices, reached
// through the tunnel: the file-URL operation for "orvo-ts://" access URLs
// (the synced folder's archive storage device) and the archive fetches from
// the user's media server; plus the cache look-ups that find those devices.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "ccd_types.pb.h"
#include "vcs_archive_access.h"
#include "vcs_file_url.h"

class HttpStream;

// A transfer asked of an operation that already made one.
#define VCS_FILEURL_ERR_USED (-9097)

// Sends the stream's request through the tunnel to the device of its device
// id and writes that device's raw answer into it; 0 when the exchange
// completed, whatever its status. The engine's is ForwardToServerCcd.
typedef int (*VcsTunnelForward)(HttpStream* stream);

// A device of the user's that serves files through the tunnel.
struct VcsTunnelTarget {
    uint64_t userId = 0;
    uint64_t deviceId = 0;  // the archive storage device or media server
    uint64_t datasetId = 0; // the dataset whose files it serves
    bool online = false;
    bool supportsVirtualSync = false; // media servers only
};

// Connection state of a device as the device state cache reports it (2 is
// online).
typedef std::function<int(uint64_t deviceId)> VcsDeviceStateFn;

// ---- look-ups over a signed-in user's cached records

// The first synced-folder dataset listing an archive storage device, and its
// first such device: 0, or CCD_ERROR_NO_ARCHIVE_DATASET.
int VcsFileUrl_FindQuilletArchiveStorage(uint64_t userId, const ccd::CachedUserDetails& details,
                                         const VcsDeviceStateFn& stateOf, VcsTunnelTarget& out);
// The media metadata dataset and the first media-server storage node that is
// a linked device: CCD_ERROR_DATASET_MISSING, CCD_ERROR_NO_ARCHIVE_DATASET,
// or 0 (virtual sync only from protocol version 5; online read only then).
int VcsFileUrl_FindMediaServerArchiveStorage(uint64_t userId, const ccd::CachedUserDetails& details,
                                             const VcsDeviceStateFn& stateOf, VcsTunnelTarget& out);

// The same over the engine cache (read lock held only while reading) and the
// device state cache; CCD_ERROR_NOT_SIGNED_IN with nobody signed in, or the
// lock's code. All outputs are cleared first.
int GetQuilletArchiveStorage(uint64_t* userId, uint64_t* archiveStorageDeviceId, uint64_t* datasetId, bool* online);
int GetMediaServerArchiveStorage(uint64_t* userId, uint64_t* mediaServerDeviceId, uint64_t* datasetId,
                                 bool* supportsVirtualSync, bool* online);

// ---- the tunnel file-URL operation

// The factory of VCSFileUrlAccessBasicImpl for "orvo-ts://" URLs: the
// operation goes to the archive storage device when it is online
// (CCD_ERROR_ARCHIVE_OFFLINE otherwise).
VCSFileUrlOperation* CreateVCSFileUrlOperation_TsImpl(const VcsAccessInfo& accessInfo, bool printLog, int& errCode);
// The operation itself for a known target; localDeviceId is sent as the
// request's original device. Null with errCode only when out of memory.
VCSFileUrlOperation* VcsFileUrl_NewTsOperation(const VcsAccessInfo& accessInfo, bool printLog,
                                               const VcsTunnelTarget& target, uint64_t localDeviceId,
                                               VcsTunnelForward forward, int& errCode);
// The request path of a tunnel access URL: "orvo-ts://" and the first three
// segments removed ("orvo-ts://a/b/c/d/e.jpg" gives "/d/e.jpg").
std::string VcsFileUrl_TsRequestPath(const std::string& accessUrl);

// ---- archive fetches from the media server (the sync engine's
// VCSArchiveAccess; a second GetFile fails with VCS_FILEURL_ERR_USED)

// Fetches from the media server found in the engine cache.
class VCSArchiveAccessCcdMediaMetadataImpl : public VCSArchiveAccess {
public:
    VCSArchiveOperation* createOperation(int& errCode) override;
    void destroyOperation(VCSArchiveOperation* operation) override;
};

// The fetch itself for a known media server.
VCSArchiveOperation* VcsFileUrl_NewArchiveOperation(const VcsTunnelTarget& target, VcsTunnelForward forward,
                                                    int& errCode);
