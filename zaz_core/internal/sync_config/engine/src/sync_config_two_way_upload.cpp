// Two-way sync: the upload of one file (stability check, hash shortcut,
// staging metadata beside a file put on the archive storage device, content,
// metadata post) and the timestamp file.
#include <google/protobuf/io/coded_stream.h>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "protobuf_file_writer.h"
#include "sync_config_impl.h"
#include "sync_config_two_way_files.h"
#include "vcs_file_url.h"
#include "vcs_ops.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

namespace {

constexpr const char* kTunnelScheme = "orvo-ts://";

bool isPostConflict(int rc) {
    return rc == -35352 || rc == -35350 || rc == -35341 || rc == -35329 || rc == -35302 ||
           rc == CCD_ERROR_SYNC_NO_REVISION;
}

// Removes the local staging metadata file on every way out of its scope.
struct StagingFileGuard {
    SyncConfigTwoWayImpl* config;
    std::string path;
    ~StagingFileGuard() { config->removeStagingMetadataFile(path); }
};

} // namespace

bool SyncConfigTwoWayImpl::touchTempTimestampFile() {
    std::string path = getTouchTimestampPath().str();
    VPLFile_handle_t h = VPLFile_Open(
        path.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, 0600);
    if (!VPLFile_IsValidHandle(h)) {
        LOG_WARN("Failed to open %s: %d", path.c_str(), (int)h);
        return false;
    }
    char zero = 0;
    ssize_t n = VPLFile_Write(h, &zero, 1);
    VPLFile_Close(h);
    if (n != 1) {
        LOG_WARN("Failed to write to %s: %ld", path.c_str(), (long)n);
        return false;
    }
    return true;
}

void SyncConfigTwoWayImpl::removeStagingMetadataFile(const std::string& path) {
    int rc = VPLFile_Delete(path.c_str());
    if (rc != 0 && rc != VPL_ERR_NOENT) {
        LOG_ERROR("%p: VPLFile_Delete failed %d for %s", this, rc, path.c_str());
    }
}

void SyncConfigTwoWayImpl::ApplyUploadCreateOrUpdateToVqr(const UploadChangeLogRow& row, bool& retryLater,
                                                          bool& refused, bool& stop) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    RelPath relPath = getRelPath(row);
    std::string absPath;
    if (!localPathOf(relPath, absPath)) {
        LOG_ERROR("%p: %s leads outside the local root; upload dropped", this, relPath.str().c_str());
        return;
    }
    FilePost post;
    post.serverPath = getServerPathOfRow(row);
    SyncHistoryTreeRow history;
    int rc = localDb_syncHistoryTree_getByRelPath(relPath, history);
    if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_CRITICAL("%p: syncHistoryTree_getEntry(%s) failed: %d", this, relPath.str().c_str(), rc);
        handleDbFailure();
        return;
    }
    if (rc == 0) {
        post.compIdKnown = history.comp_id_exists;
        post.compId = history.comp_id_exists ? history.comp_id : 0;
        post.uploadRevision = history.revision_exists ? history.revision + 1 : 1;
    }
    uint64_t lastLocalMtime = rc == 0 && history.local_mtime_exists ? history.local_mtime : 0;

    VPLFS_stat__t st;
    rc = VPLFS_Stat(absPath.c_str(), &st);
    if (rc != 0) {
        if (rc == VPL_ERR_NOENT) {
            LOG_INFO("%p: File (%s) no longer exists", this, absPath.c_str());
        } else {
            LOG_WARN("%p: VPLFS_Stat(%s) failed: %d", this, absPath.c_str(), rc);
        }
        return;
    }
    post.mtime = static_cast<uint64_t>(st.vpl_mtime);
    post.ctime = static_cast<uint64_t>(st.vpl_ctime);
    post.size = static_cast<uint64_t>(st.size);

    // A file still being written is given a moment; a change during that
    // moment or the transfer is caught after the transfer.
    bool pause = false;
    std::string stampPath = getTouchTimestampPath().str();
    if (!touchTempTimestampFile()) {
        LOG_WARN("Failed to touch %s; sleep for 2 seconds", stampPath.c_str());
        pause = true;
    } else {
        VPLFS_stat__t stamp;
        rc = VPLFS_Stat(stampPath.c_str(), &stamp);
        if (rc != 0) {
            LOG_WARN("Failed to stat %s: %d, sleep for 2 seconds", stampPath.c_str(), rc);
            pause = true;
        } else {
            LOG_INFO("mtime for \"%s\"=%llu, curr_mtime=%llu", absPath.c_str(), (unsigned long long)post.mtime,
                     (unsigned long long)stamp.vpl_mtime);
            if (static_cast<uint64_t>(stamp.vpl_mtime) == post.mtime) {
                LOG_INFO("File to upload has changed too recently; sleep for 2 seconds");
                pause = true;
            }
        }
    }
    if (pause && checkForPauseStopHelper(true, SyncConfig_Timings().stabilitySleep, false, false) != 0) {
        stop = true;
        return;
    }

    LOG_INFO("%p: ACTION UP upload begin:%s mtimes(%llu,%llu),ctime(%llu),compId(%llu),revUp(%llu)", this,
             absPath.c_str(), (unsigned long long)lastLocalMtime, (unsigned long long)post.mtime,
             (unsigned long long)post.ctime, (unsigned long long)post.compId, (unsigned long long)post.uploadRevision);

    if (policy.file_compare_policy == 2 && st.type == VPLFS_TYPE_FILE &&
        compareHash(row.file_size, row.hash_value, post.size, absPath) == 0) {
        rc = localDb.syncHistoryTree_updateLocalTime(row.parent_path, row.name, post.mtime);
        if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_updateLocalTime:%d", this, rc);
            handleDbFailure();
        }
        LOG_INFO("%p: ACTION UP upload skipped due to hash match:%s, new mtime(%llu)", this, absPath.c_str(),
                 (unsigned long long)post.mtime);
        return;
    }

    if (type != SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE) {
        VcsAccessInfo access;
        rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
            return vcs_access_info_for_file_put(session, request, dataset, vcsDebugLog, access);
        });
        if (rc == CCD_ERROR_SYNC_STOPPING) {
            stop = true;
            return;
        }
        if (rc != 0) {
            if (isTransientError(rc)) {
                LOG_WARN("%p: vcs_access_info_for_file_put failed: %d", this, rc);
                retryLater = true;
            } else {
                LOG_ERROR("%p: vcs_access_info_for_file_put failed: %d", this, rc);
                setDownloadScanErrorAndRetryLater();
                refused = true;
            }
            return;
        }
        if (access.accessUrl.compare(0, strlen(kTunnelScheme), kTunnelScheme) == 0) {
            std::string remoteName = access.accessUrl + ".meta";
            std::vector<std::string> segments;
            VPLHttp_SplitUri(remoteName.substr(strlen(kTunnelScheme) - 1), segments);
            std::string name = segments.empty() ? "" : segments.back();
            if (!Util_IsSafePathComponent(name)) {
                LOG_ERROR("%p: access URL of %s ends in no plain file name", this, absPath.c_str());
                retryLater = true;
                return;
            }
            std::string metaPath = getSyncTempDir().str() + "/tmpQuillet/" + name;
            rc = Util_CreatePathEx(metaPath.c_str(), 0, 1);
            if (rc != 0) {
                LOG_ERROR("%p: Util_CreateParentDir(%s) failed: %d", this, metaPath.c_str(), rc);
                retryLater = true;
                return;
            }
            StagingFileGuard guard{this, metaPath};
            {
                ProtobufFileWriter writer;
                if (writer.open(metaPath.c_str(), 0600) != 0) {
                    LOG_ERROR("[%p]: Failed to open asd metadata file %s", this, metaPath.c_str());
                    retryLater = true;
                    return;
                }
                int wrc;
                {
                    google::protobuf::io::CodedOutputStream out(writer.getOutputStream());
                    wrc = post.compIdKnown
                              ? writeStagingMetadataFile(out, post.compId, post.uploadRevision, relPath.str())
                              : writeStagingMetadataFile(out, relPath.str());
                }
                if (wrc != 0) {
                    LOG_ERROR("[%p]: Failed to write asd metadata file %s", this, metaPath.c_str());
                }
                if (writer.releaseResources() != 0 || wrc != 0) {
                    retryLater = true;
                    return;
                }
            }
            VcsAccessInfo metaAccess = access;
            metaAccess.accessUrl = remoteName;
            rc = runFileUrlOperation(metaAccess, [&](VCSFileUrlOperation& op) { return op.PutFile(metaPath); });
            if (rc == CCD_ERROR_SYNC_STOPPING) {
                stop = true;
                return;
            }
            if (rc != 0) {
                LOG_WARN("%p: vcsFileUrlOperation->PutFile returned %d", this, rc);
                retryLater = true;
                return;
            }
        }
        bool withHash = policy.file_compare_policy == 2;
        rc = runFileUrlOperation(access, [&](VCSFileUrlOperation& op) {
            return withHash ? op.PutFile(absPath, post.hash) : op.PutFile(absPath);
        });
        if (rc == CCD_ERROR_SYNC_STOPPING) {
            stop = true;
            return;
        }
        if (rc != 0) {
            LOG_WARN("%p: vcsFileUrlOperation->PutFile returned %d, errorInc_out = true", this, rc);
            retryLater = true;
            return;
        }
        if (withHash) {
            LOG_INFO("Got Hash %s of file %s", post.hash.c_str(), absPath.c_str());
        }
        post.accessUrl = access.accessUrl;
        post.contentPut = true;
        VPLFS_stat__t after;
        rc = VPLFS_Stat(absPath.c_str(), &after);
        if (rc != 0) {
            if (rc == VPL_ERR_NOENT) {
                LOG_INFO("%p: File (%s) no longer exists", this, absPath.c_str());
            } else {
                LOG_WARN("%p: VPLFS_Stat(%s) failed: %d", this, absPath.c_str(), rc);
            }
            return;
        }
        if (static_cast<uint64_t>(after.vpl_mtime) != post.mtime || static_cast<uint64_t>(after.size) != post.size) {
            LOG_INFO("%p: %s file changed during upload. Upload safely abandoned. (%llu,%llu)->(%llu,%llu)", this,
                     absPath.c_str(), (unsigned long long)post.mtime, (unsigned long long)post.size,
                     (unsigned long long)after.vpl_mtime, (unsigned long long)after.size);
            return;
        }
    } else if (policy.file_compare_policy == 2) {
        LOG_INFO("No PutFile to remote, so start to compute local file's hash value.");
        uint64_t start = VPLTime_GetMonotonicTime();
        rc = computeMD5(absPath, post.hash);
        LOG_INFO("End of compute local file's hash value.");
        uint64_t end = VPLTime_GetMonotonicTime();
        LOG_INFO("Spent %lluusec to compute hash for: %s", (unsigned long long)(end > start ? end - start : 0),
                 absPath.c_str());
        if (rc != 0) {
            LOG_ERROR("computeMD5 errno:%d", rc);
            post.hash.clear();
        }
    }

    rc = getParentCompId(row, post.parentCompId);
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        stop = true;
        return;
    }
    if (rc != 0) {
        if (isTransientError(rc)) {
            LOG_WARN("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
            retryLater = true;
        } else {
            LOG_ERROR("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
            setDownloadScanErrorAndRetryLater();
            refused = true;
        }
        return;
    }

    rc = vcsPostFileMetadataAfterUpload(post, row);
    if (rc == -35303) {
        rc = conflictResolutionVcsFileDeletedDuringUpload(post, row);
        if (rc == 0) {
            LOG_INFO("%p: ACTION UP upload done:%s", this, absPath.c_str());
            return;
        }
    } else if (rc == 0 || isPostConflict(rc)) {
        if (rc != 0) {
            LOG_WARN("%p: vcs_post_file_metadata(%d) Conflict? parentCompId(%llu),postFileMetadata(%s),compId(%llu)",
                     this, rc, (unsigned long long)post.parentCompId, post.serverPath.str().c_str(),
                     (unsigned long long)post.compId);
        }
        return;
    }
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        stop = true;
    } else if (isTransientError(rc)) {
        LOG_WARN("%p: vcs_post_file_metadata(%d) parentCompId(%llu),postFileMetadata(%s),compId(%llu)", this, rc,
                 (unsigned long long)post.parentCompId, post.serverPath.str().c_str(),
                 (unsigned long long)post.compId);
        retryLater = true;
    } else {
        setDownloadScanErrorAndRetryLater();
        LOG_ERROR("%p: vcs_post_file_metadata(%d): parentCompId(%llu),postFileMetadata(%s),compId(%llu)", this, rc,
                  (unsigned long long)post.parentCompId, post.serverPath.str().c_str(),
                  (unsigned long long)post.compId);
        refused = true;
    }
}

int SyncConfigTwoWayImpl::vcsPostFileMetadataAfterUpload(const FilePost& post, const UploadChangeLogRow& row) {
    VcsFileMetadataResponse resp;
    int rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_post_file_metadata(session, request, dataset, post.serverPath.str(), post.parentCompId,
                                      post.compIdKnown, post.compId, post.uploadRevision, post.mtime, post.ctime,
                                      post.size, "", post.hash, accessInfo.deviceId, post.contentPut, post.accessUrl,
                                      vcsDebugLog, resp);
    });
    if (rc != 0) {
        return rc;
    }
    if (resp.numOfRevisions == 0 || resp.revisionList.empty()) {
        LOG_ERROR("%p: fileMetadataResp has 0 revisions (%s, %llu,%llu, %lu)", this, resp.name.c_str(),
                  (unsigned long long)resp.compId, (unsigned long long)resp.numOfRevisions,
                  (unsigned long)resp.revisionList.size());
        return CCD_ERROR_SYNC_NO_REVISION;
    }
    if (resp.numOfRevisions != 1) {
        LOG_ERROR("%p: fileMetadataResp multiple revisions (%s, %llu,%llu, %lu), arbitrarily using 1st one", this,
                  resp.name.c_str(), (unsigned long long)resp.compId, (unsigned long long)resp.numOfRevisions,
                  (unsigned long)resp.revisionList.size());
    }
    SyncHistoryTreeRow entry;
    entry.parent_path = row.parent_path;
    entry.name = row.name;
    entry.comp_id = resp.compId;
    entry.comp_id_exists = true;
    entry.revision = resp.revisionList.front().revision;
    entry.revision_exists = true;
    // The time that was posted: the one the local file has.
    entry.local_mtime = post.mtime;
    entry.local_mtime_exists = true;
    entry.is_on_vqr = true;
    entry.hash_value = post.hash;
    entry.file_size = post.size;
    entry.file_size_exists = true;
    int result = localDb.syncHistoryTree_add(entry);
    if (result != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_add:%d", this, result);
        handleDbFailure();
    }
    LOG_INFO("%p: ACTION UP upload done:(%s,%s) (compId:%llu, rev:%llu, lastChangedNano:%llu, parentFolderCompId:%llu)",
             this, row.parent_path.c_str(), row.name.c_str(), (unsigned long long)entry.comp_id,
             (unsigned long long)entry.revision, (unsigned long long)post.mtime,
             (unsigned long long)post.parentCompId);
    reportUploadHistory(false, getRelPath(row), false, !post.compIdKnown);
    return result;
}

int SyncConfigTwoWayImpl::conflictResolutionVcsFileDeletedDuringUpload(const FilePost& post,
                                                                       const UploadChangeLogRow& row) {
    LOG_INFO("%p: ACTION RESOLVE CONFLICT fileChanged/fileDeleted AutoResolve to preserve data:\"%s\"", this,
             getAbsPath(localRoot, getRelPath(row)).str().c_str());
    FilePost again = post;
    again.compIdKnown = false;
    again.compId = 0;
    again.uploadRevision = 1;
    again.contentPut = true;
    return vcsPostFileMetadataAfterUpload(again, row);
}
