#include "shared_files.h"

#include <sstream>

#include "cache.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "cached_user.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "esc_core.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "vcs_data_path.h"
#include "vcs_share.h"
#include "vcs_v1.h"
#include "vpl_fs.h"
#include "vplhttp2.h"

namespace {

typedef unsigned long long ull;

// Every storage request of this module logs its exchange.
const int kDebug = 1;

// The user id of an activation, read under a read hold of its own.
int userIdOf(uint32_t activationId, uint64_t& userId)
{
    return readCachedUser(activationId, [&userId](const CachePlayer& user) { userId = user.user_id(); });
}

uint64_t findDataset(const CachePlayer& user, const char* name, int type)
{
    const rudiz::vsDirectory::DatasetDetail* d = Util_FindDatasetByNameAndType(
        user.details().datasets(), name, static_cast<rudiz::vsDirectory::DatasetType>(type));
    return d == nullptr ? 0 : d->datasetid();
}

} // namespace

int getVcsSessionInfo(uint32_t activationId, bool wantSbm, bool wantSwm, VcsSession& session, uint64_t& sbmDatasetId,
                      uint64_t& swmDatasetId)
{
    session.clear();
    sbmDatasetId = 0;
    swmDatasetId = 0;
    uint64_t userId = 0;
    int rv = userIdOf(activationId, userId);
    if (rv != 0) {
        return rv;
    }
    // The datasets may have changed at the directory service since they
    // were cached (another device made "Shared by Me", say); the refresh
    // runs with no hold.
    CacheItemMask datasets;
    datasets.items[0] = true;
    rv = CacheMonitor_UpdateIfNeeded(activationId, datasets);
    if (rv != 0) {
        LOG_WARN("CacheMonitor_UpdateDatasetsIfNeeded(%llu):%d, Continuing", (ull)userId, rv);
    }

    CacheAutoLock lock;
    rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Cannot obtain lock:%d", rv);
        return rv;
    }
    CachePlayer* user = cache_getUserByActivationId(activationId);
    if (user == nullptr) {
        LOG_ERROR("activationId %u no longer valid", activationId);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    uint64_t deviceId = 0;
    rv = ESCore_GetDeviceGuid(&deviceId);
    if (rv != 0) {
        LOG_ERROR("ESCore_GetDeviceGuid:%d", rv);
        return rv;
    }
    VsdsSessionInfo vsds;
    rv = Cache_GetSessionForVsdsByUser(user->user_id(), vsds);
    if (rv != 0) {
        LOG_ERROR("Cache_GetSessionForVsdsByUser(%llu):%d", (ull)user->user_id(), rv);
        return rv;
    }
    // The storage service of the user's cluster, always over https: the
    // session travels in the request headers.
    std::ostringstream prefix;
    rv = Query_GetUrlPrefix(prefix, ccd::INFRA_HTTP_SERVICE_VCS, true, &user->cachedData.summary());
    if (rv != 0) {
        LOG_ERROR("CCDIGetInfraHttpInfo(%llu) failed: %d", (ull)user->user_id(), rv);
        return rv;
    }
    session.userId = user->user_id();
    session.deviceId = deviceId;
    session.sessionHandle = static_cast<int64_t>(vsds.sessionHandle);
    session.serviceTicket = vsds.serviceTicket;
    session.urlPrefix = prefix.str();

    if (wantSbm) {
        sbmDatasetId = findDataset(*user, SHARED_FILES_SBM_NAME, SHARED_FILES_SBM_TYPE);
        if (sbmDatasetId == 0) {
            LOG_ERROR("Dataset \"%s\" not found for user %llu", SHARED_FILES_SBM_NAME, (ull)session.userId);
            rv = CCD_ERROR_DATASET_MISSING;
        }
    }
    if (wantSwm) {
        swmDatasetId = findDataset(*user, SHARED_FILES_SWM_NAME, SHARED_FILES_SWM_TYPE);
        if (swmDatasetId == 0) {
            LOG_ERROR("Dataset \"%s\" not found for user %llu", SHARED_FILES_SWM_NAME, (ull)session.userId);
            rv = CCD_ERROR_DATASET_MISSING;
        }
    }
    return rv;
}

int SharedFiles_StoreFile(uint32_t activationId, const std::string& filePath, const std::string& opaqueMetadata,
                          const std::string& previewPath, uint64_t& compId, std::string& name)
{
    VcsSession session;
    uint64_t sbm = 0;
    uint64_t swm = 0;
    int rv = getVcsSessionInfo(activationId, true, false, session, sbm, swm);
    if (rv != 0) {
        LOG_ERROR("getVcsSessionInfo(%u,userId:%llu):%d", activationId, (ull)session.userId, rv);
        return rv;
    }
    LOG_INFO("StoreFile(%llu,file:%s,preview:%s,opaque_metadata_size:%lu)", (ull)session.userId, filePath.c_str(),
             previewPath.c_str(), (unsigned long)opaqueMetadata.size());

    VPLFS_stat__t fileStat;
    rv = VPLFS_Stat(filePath.c_str(), &fileStat);
    if (rv != 0) {
        LOG_ERROR("VPLFS_Stat(%s):%d", filePath.c_str(), rv);
        return rv;
    }
    VPLFS_stat__t previewStat;
    int previewRv = VPLFS_Stat(previewPath.c_str(), &previewStat);
    bool hasPreview = previewRv == 0;
    if (!hasPreview) {
        LOG_WARN("VPLFS_Stat(%s):%d, Continuing (%s) without preview", previewPath.c_str(), previewRv,
                 filePath.c_str());
    }

    VcsAccessInfo access;
    {
        VPLHttp2 http;
        rv = VcsV1_getAccessInfo(session, http, sbm, kDebug, access);
    }
    if (rv != 0) {
        LOG_ERROR("VcsV1_getAccessInfo:%d", rv);
        return rv;
    }
    {
        VPLHttp2 http;
        rv = vcs_s3_putFileHelper(access, http, nullptr, nullptr, filePath, true);
    }
    if (rv != 0) {
        LOG_ERROR("vcs_s3_putFileHelper(%s):%d", filePath.c_str(), rv);
        return rv;
    }
    VcsV1PostFileMetadataResponse posted;
    {
        VPLHttp2 http;
        rv = VcsV1_share_postFileMetadata(session, http, sbm, Util_GetFileName(filePath), fileStat.vpl_mtime,
                                          fileStat.vpl_ctime, (uint64_t)fileStat.size, 1, opaqueMetadata, 0,
                                          "unusedContentHash", session.deviceId, access.accessUrl, kDebug, posted);
    }
    if (rv != 0) {
        LOG_ERROR("VcsV1_postFileMetadata(%s):%d", filePath.c_str(), rv);
        return rv;
    }
    if (posted.numOfRevisions != posted.revisionList.size()) {
        LOG_WARN("Mismatch in numRevision(%llu) and vectorSize(%lu)", (ull)posted.numOfRevisions,
                 (unsigned long)posted.revisionList.size());
    }
    compId = posted.compId;
    name = posted.name;

    if (hasPreview) {
        // Without a revision in the answer there is nothing to attach the
        // preview to; the file itself is stored.
        if (posted.revisionList.empty()) {
            LOG_ERROR("VcsV1_putPreview(%s,%s): no revision in the answer", name.c_str(), previewPath.c_str());
            return CCD_ERROR_PARAMETER;
        }
        uint64_t revision = posted.revisionList.back().revision;
        VPLHttp2 http;
        rv = VcsV1_putPreview(session, http, sbm, name, compId, revision, previewPath, kDebug);
        if (rv != 0) {
            LOG_ERROR("VcsV1_putPreview(%s,%s,%s,%llu):%d", filePath.c_str(), name.c_str(), previewPath.c_str(),
                      (ull)revision, rv);
            return rv;
        }
    }
    LOG_INFO("SharedFile(userId:%llu,%s) preview(%d,%s) success.  (%llu,name:%s)", (ull)session.userId,
             filePath.c_str(), hasPreview ? 1 : 0, previewPath.c_str(), (ull)compId, name.c_str());
    return 0;
}

namespace {

// Changes who a file is shared with through the user's shared-by-me dataset.
// change(session, http, datasetId) sends the request; requestName and
// doneName name it in the log.
template <typename Change>
int changeSharing(uint32_t activationId, const std::string& name, uint64_t compId, const char* requestName,
                  const char* doneName, Change change)
{
    VcsSession session;
    uint64_t sbm = 0;
    uint64_t swm = 0;
    int rv = getVcsSessionInfo(activationId, true, false, session, sbm, swm);
    if (rv != 0) {
        LOG_ERROR("getVcsSessionInfo(%u,userId:%llu):%d", activationId, (ull)session.userId, rv);
        return rv;
    }
    VPLHttp2 http;
    rv = change(session, http, sbm);
    if (rv != 0) {
        LOG_ERROR("%s(userId:%llu,compId:%llu,file:%s):%d", requestName, (ull)session.userId, (ull)compId, name.c_str(),
                  rv);
        return rv;
    }
    LOG_INFO("%s(userId:%llu,compId:%llu,file:%s)", doneName, (ull)session.userId, (ull)compId, name.c_str());
    return 0;
}

} // namespace

int SharedFiles_ShareFile(uint32_t activationId, const std::string& name, uint64_t compId,
                          const std::vector<std::string>& recipients, bool sendMail)
{
    return changeSharing(activationId, name, compId, "VcsShare_share", "ShareFile",
                         [&](const VcsSession& session, VPLHttp2& http, uint64_t sbm) {
                             return VcsShare_share(session, http, sbm, name, compId, recipients, sendMail ? 1 : 0,
                                                   kDebug);
                         });
}

int SharedFiles_UnshareFile(uint32_t activationId, const std::string& name, uint64_t compId,
                            const std::vector<std::string>& recipients)
{
    return changeSharing(activationId, name, compId, "VcsShare_unshare", "UnshareFile",
                         [&](const VcsSession& session, VPLHttp2& http, uint64_t sbm) {
                             return VcsShare_unshare(session, http, sbm, name, compId, recipients, kDebug);
                         });
}

int SharedFiles_DeleteFile(uint32_t activationId, const std::string& name, uint64_t compId)
{
    VcsSession session;
    uint64_t sbm = 0;
    uint64_t swm = 0;
    int rv = getVcsSessionInfo(activationId, false, true, session, sbm, swm);
    if (rv != 0) {
        LOG_ERROR("getVcsSessionInfo(%u,userId:%llu):%d", activationId, (ull)session.userId, rv);
        return rv;
    }
    VPLHttp2 http;
    rv = VcsShare_deleteFileSharedWithMe(session, http, swm, name, compId, kDebug);
    if (rv != 0) {
        LOG_ERROR("VcsShare_deleteFileSharedWithMe(userId:%llu,compId:%llu,file:%s):%d", (ull)session.userId,
                  (ull)compId, name.c_str(), rv);
        return rv;
    }
    LOG_INFO("VcsShare_deleteFileSharedWithMe(userId:%llu,compId:%llu,file:%s)", (ull)session.userId, (ull)compId,
             name.c_str());
    return 0;
}
