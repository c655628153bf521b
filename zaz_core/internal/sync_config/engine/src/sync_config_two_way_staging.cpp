// Two-way sync on the archive storage device: removing staged uploads once
// they were taken over (after a delay), and staged files nobody will take
// over any more.
#include <google/protobuf/io/coded_stream.h>

#include "ccd_error.h"
#include "file_utils_safe.h"
#include "log.h"
#include "protobuf_file_reader.h"
#include "sync_config_impl.h"
#include "sync_config_two_way_files.h"
#include "vcs_ops.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

namespace {

bool isMetadataName(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "meta") == 0;
}

// A relative path read from a staged metadata file: every component a plain
// name, or it is not used.
bool isPlainRelPath(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (!Util_IsSafePathComponent(path.substr(start, end - start))) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

} // namespace

bool SyncConfigTwoWayImpl::deleteStagedFile(const std::string& path) {
    int rc = VPLFile_Delete(path.c_str());
    if (rc != 0 && rc != VPL_ERR_NOENT) {
        LOG_ERROR("[%p]: Fail to delete file %s: %d", this, path.c_str(), rc);
        return false;
    }
    std::string meta = path + ".meta";
    rc = VPLFile_Delete(meta.c_str());
    if (rc != 0 && rc != VPL_ERR_NOENT) {
        LOG_ERROR("[%p]: Fail to delete metafile %s: %d", this, meta.c_str(), rc);
        return false;
    }
    return true;
}

void SyncConfigTwoWayImpl::archiveStorageStagingAreaCleanup(uint64_t& nextWake) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    const std::string& dir = accessInfo.stagingLocalDir;
    const uint64_t delay = SyncConfig_Timings().stagingDelay;
    while (true) {
        AsdStagingAreaCleanupRow row;
        if (localDb.asdStagingAreaCleanUp_get(row) != 0) {
            break;
        }
        uint64_t now = VPLTime_GetWallClockTime();
        if (now < row.cleanup_time) {
            uint64_t wait = row.cleanup_time - now;
            nextWake = VPLTime_GetMonotonicTime() + wait;
            LOG_DEBUG("[%p]: Now %llu. Next cleanup time @ %llu", this, (unsigned long long)now,
                      (unsigned long long)row.cleanup_time);
            break;
        }
        // The URL came from the cloud: only a plain name inside the staging
        // folder is ever deleted.
        std::string name = lastUrlSegment(row.access_url);
        std::string path = dir + "/" + name;
        if (dir.empty() || !Util_IsSafePathComponent(name) || !Util_IsContainedPath(dir, path)) {
            LOG_ERROR("[%p]: staged name of cleanup row %llu is not a plain file name; nothing deleted", this,
                      (unsigned long long)row.row_id);
        } else {
            LOG_INFO("Removing staging area file %s", path.c_str());
            if (!deleteStagedFile(path)) {
                uint64_t when = now + delay;
                LOG_ERROR("Reschedule file %s for deletion @ %llu", path.c_str(), (unsigned long long)when);
                int rc = localDb.asdStagingAreaCleanUp_add(row.access_url, name, when);
                if (rc != 0) {
                    LOG_CRITICAL("[%p]: asdStagingAreaCleanUp_add(%s) failed: %d", this, name.c_str(), rc);
                    handleDbFailure();
                    break;
                }
            }
        }
        int rc = localDb.asdStagingAreaCleanUp_remove(row.row_id);
        if (rc != 0) {
            LOG_CRITICAL("[%p]: asdStagingAreaCleanUp_remove(%llu) failed: %d", this, (unsigned long long)row.row_id,
                         rc);
            handleDbFailure();
            break;
        }
    }
    // Each orphan check costs cloud requests: the folder is looked through
    // at most once per staging delay, not on every wake.
    uint64_t mono = VPLTime_GetMonotonicTime();
    if (lastOrphanPass != VPLTIME_INVALID && mono - lastOrphanPass < delay) {
        return;
    }
    lastOrphanPass = mono;
    removeOrphanedStagedFiles();
}

void SyncConfigTwoWayImpl::removeOrphanedStagedFiles() {
    const std::string& dir = accessInfo.stagingLocalDir;
    VPLFS_dir__t handle = nullptr;
    if (dir.empty() || VPLFS_Opendir(dir.c_str(), &handle) != 0) {
        return;
    }
    VPLFS_dirent__t entry;
    while (VPLFS_Readdir(&handle, &entry) == 0) {
        std::string name = entry.filename;
        std::string path = dir + "/" + name;
        VPLFS_stat__t st;
        if (entry.type != VPLFS_TYPE_FILE || VPLFS_Stat(path.c_str(), &st) != 0 || st.type != VPLFS_TYPE_FILE ||
            isMetadataName(name)) {
            continue;
        }
        AsdStagingAreaCleanupRow queued;
        if (localDb.asdStagingAreaCleanUp_getRow(name, queued) == 0) {
            continue;
        }
        if (!isStagingFileOrphaned(path)) {
            continue;
        }
        LOG_INFO("[%p]:Removing orphaned staging area file %s", this, path.c_str());
        if (deleteStagedFile(path)) {
            continue;
        }
        uint64_t when = VPLTime_GetWallClockTime() + SyncConfig_Timings().stagingDelay;
        LOG_ERROR("[%p]: Reschedule file %s for deletion @ %llu", this, path.c_str(), (unsigned long long)when);
        int rc = localDb.asdStagingAreaCleanUp_add(accessInfo.stagingUrlPrefix + name, name, when);
        if (rc != 0) {
            LOG_CRITICAL("[%p]: asdStagingAreaCleanUp_add(%s) failed: %d", this, name.c_str(), rc);
            handleDbFailure();
            break;
        }
    }
    VPLFS_Closedir(&handle);
}

int SyncConfigTwoWayImpl::callCloudOnce(const std::function<int(VPLHttp2&)>& call) {
    VPLHttp2 request;
    if (addActiveRequest(&request) != 0) {
        return CCD_ERROR_SYNC_STOPPING;
    }
    VPLHttp2_CancelGroup::Scope closing(requestGroup.get());
    int rc = call(request);
    return removeActiveRequestAndCheckClose(&request) ? CCD_ERROR_SYNC_STOPPING : rc;
}

bool SyncConfigTwoWayImpl::isStagingFileOrphaned(const std::string& path) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    std::string metaPath = path + ".meta";
    bool known = false;
    uint64_t compId = 0;
    uint64_t revision = 0;
    std::string relPath;
    {
        ProtobufFileReader reader;
        if (reader.open(metaPath.c_str(), false) != 0) {
            LOG_ERROR("[%p]: Failed to open metadata file %s for read", this, metaPath.c_str());
            return false;
        }
        int rc;
        {
            google::protobuf::io::CodedInputStream in(reader.getInputStream());
            rc = readStagingMetadataFile(in, known, compId, revision, relPath);
        }
        reader.releaseResources();
        if (rc != 0) {
            LOG_ERROR("[%p]: Failed to read metadata file %s", this, metaPath.c_str());
            return false;
        }
    }
    if (!isPlainRelPath(relPath)) {
        LOG_ERROR("[%p]: Failed to read metadata file %s", this, metaPath.c_str());
        return false;
    }
    std::string serverPath = getServerPath(RelPath(relPath)).str();
    if (!known) {
        int rc = callCloudOnce([&](VPLHttp2& request) {
            return vcs_get_comp_id(session, request, dataset, serverPath, vcsDebugLog, compId);
        });
        if (rc != 0) {
            LOG_WARN("[%p]: Failed to GET compid %s, metaFile(%s)", this, relPath.c_str(), metaPath.c_str());
            return false;
        }
        revision = 1;
    }
    VcsFileMetadataResponse meta;
    int rc = callCloudOnce([&](VPLHttp2& request) {
        return vcs_get_file_metadata(session, request, dataset, serverPath, compId, vcsDebugLog, meta);
    });
    if (rc != 0) {
        LOG_ERROR("[%p]: Failed to GET filemetadata %s, metaFile(%s)", this, relPath.c_str(), metaPath.c_str());
        return false;
    }
    uint64_t highest = 0;
    for (const VcsRevision& r : meta.revisionList) {
        highest = std::max(highest, r.revision);
    }
    if (!meta.revisionList.empty() && highest > revision) {
        LOG_DEBUG("[%p]: Staging file revision %llu orphaned. Latest revision %llu", this,
                  (unsigned long long)revision, (unsigned long long)highest);
        return true;
    }
    VcsAccessInfo access;
    rc = callCloudOnce([&](VPLHttp2& request) {
        return vcs_access_info_for_file_get(session, request, dataset, serverPath, compId, revision, vcsDebugLog,
                                            access);
    });
    if (rc != 0) {
        LOG_ERROR("[%p]: Failed to GET accessinfo %s", this, relPath.c_str());
        return false;
    }
    std::string decoded;
    if (VPLHttp_DecodeUri(access.accessUrl, decoded) != 0) {
        LOG_ERROR("[%p]: Unexpected error in decoding accessUrlSaved %s", this, access.accessUrl.c_str());
        return false;
    }
    if (decoded.find(accessInfo.stagingUrlPrefix) == std::string::npos) {
        LOG_DEBUG("[%p]: Staging file (access_url %s) orphaned. Latest access_url (%s)", this, path.c_str(),
                  decoded.c_str());
        return true;
    }
    if (decoded.find('/') == std::string::npos || path.find('/') == std::string::npos) {
        return false;
    }
    if (lastUrlSegment(decoded) != lastUrlSegment(path)) {
        LOG_DEBUG("[%p]: Staging file (access_url %s) orphaned. Latest access_url (%s)", this, path.c_str(),
                  decoded.c_str());
        return true;
    }
    return false;
}
