// One-way upload: the metadata of finished uploads posted in one request per
// batch, the accepted files recorded in the history tree (and, for a virtual
// upload, queued for the deferred content upload), every row settled.
#include "ccd_error.h"
#include "log.h"
#include "sync_config_upload_transfer.h"
#include "vcs_ops.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace {

// The batch request takes no time before one second after 1970; such a file
// is posted as of that second (its own time stays in the history tree).
constexpr uint64_t kEarliestPostedTime = 1000000;
constexpr uint64_t kRevisionProblemRetry = 60ull * 1000 * 1000;

// Every row of the batch settled alike: re-queued (isError) or removed.
void settleWholeBatch(SyncConfigOneWayUpImpl& config, const UploadBatch& batch, bool isError, bool& endNow) {
    for (const UploadFileResult& entry : batch.entries) {
        if (!isError) {
            const UploadChangeLogRow& row = entry.row;
            LOG_ERROR("%p: ACTION UP Batch Drop, Abandoning(%s,%s),%llu,%d,%llu,row_id:%llu -- Attempted %llu times",
                      &config, row.parent_path.c_str(), row.name.c_str(), (unsigned long long)row.comp_id,
                      row.revision_exists, (unsigned long long)row.revision, (unsigned long long)row.row_id,
                      (unsigned long long)row.upload_err_count);
        }
        bool end = false;
        config.handleChangeLogResult(isError, entry.row, end);
        endNow = endNow || end;
    }
}

VcsBatchEntry requestEntry(const SyncConfigOneWayUpImpl& config, const UploadFileResult& entry) {
    VcsBatchEntry out;
    out.folderCompId = entry.parentCompId;
    out.folderPath = "/" + config.getServerPath(getParentRelPath(getRelPath(entry.row))).str();
    out.name = entry.row.name;
    out.size = entry.fileSize;
    out.updateDevice = config.session.deviceId;
    out.hasAccessUrl = !entry.isVirtual;
    out.accessUrl = entry.isVirtual ? std::string() : entry.accessUrl;
    out.lastChanged = std::max(entry.localMtime, kEarliestPostedTime);
    out.createDate = std::max(entry.localCtime, kEarliestPostedTime);
    out.uploadRevision = entry.uploadRevision;
    out.hasCompId = entry.compIdExists;
    out.compId = entry.compIdExists ? entry.compId : 0;
    return out;
}

// One accepted file: into the history tree, and for a virtual upload into the
// deferred jobs. False when the database failed.
bool recordAccepted(SyncConfigOneWayUpImpl& config, const UploadFileResult& entry, const VcsBatchPostFile& file,
                    uint64_t folderCompId) {
    SyncHistoryTreeRow history;
    history.parent_path = entry.row.parent_path;
    history.name = entry.row.name;
    history.is_dir = false;
    history.comp_id = file.compId;
    history.comp_id_exists = true;
    history.revision = file.revisionList[0].revision;
    history.revision_exists = true;
    history.local_mtime = entry.localMtime; // the file's own time, which the next scan compares
    history.local_mtime_exists = true;
    LOG_INFO("%p: ACTION UP post_filemetadata done:%s (compId:%llu, lastChangedNano:%llu, createDateNano:%llu, "
             "parentFolderCompId:%llu)",
             &config, getAbsPath(config.localRoot, getRelPath(entry.row)).str().c_str(),
             (unsigned long long)file.compId, (unsigned long long)file.lastChangedNanoSecs,
             (unsigned long long)file.createDateNanoSecs, (unsigned long long)folderCompId);
    bool ok = true;
    config.beginDbTransactionOrLog();
    int rc = config.localDb.syncHistoryTree_add(history);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_add:%d", &config, rc);
        config.handleDbFailure();
        ok = false;
    }
    config.commitDbTransactionOrLog(file.revisionList[0].size, false);
    if (!virtualUpload(config.type)) {
        return ok;
    }
    config.beginDbTransactionOrLog();
    rc = config.localDb.deferredUploadJobSet_add(entry.row.parent_path, entry.row.name, folderCompId, file.compId,
                                                 history.revision, entry.localMtime);
    if (rc != 0) {
        LOG_CRITICAL("%p: deferredUploadJobSet_add:%d", &config, rc);
        config.handleDbFailure();
        ok = false;
    }
    config.commitDbTransactionOrLog(0, false);
    return ok;
}

} // namespace

void processPostFileMetadataBatch(SyncConfigOneWayUpImpl& config, UploadBatch& batch, bool& endNow) {
    endNow = false;
    std::vector<VcsBatchEntry> entries;
    entries.reserve(batch.entries.size());
    for (const UploadFileResult& entry : batch.entries) {
        entries.push_back(requestEntry(config, entry));
    }
    VcsBatchPostFileMetadataResponse response;
    int rc = config.callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_batch_post_file_metadata(config.session, request, config.dataset, config.vcsDebugLog, entries,
                                            response);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        // Interrupted by a stop: the batch and its rows stay as they are.
        endNow = true;
        return;
    }
    if (rc != 0 && isTransientError(rc)) {
        LOG_WARN("%p: vcs_batch_post_file_metadata(%d), batchSize(%llu)", &config, rc,
                 (unsigned long long)batch.entries.size());
        settleWholeBatch(config, batch, true, endNow);
    } else if (rc != 0) {
        LOG_ERROR("%p: Permanent error vcs_batch_post_file_metadata(%d), batchSize(%llu)", &config, rc,
                  (unsigned long long)batch.entries.size());
        settleWholeBatch(config, batch, false, endNow);
    } else {
        uint64_t answered = 0;
        for (const VcsBatchPostFolder& folder : response.folders) {
            answered += folder.files.size();
        }
        if (answered != response.entriesReceived || answered != batch.entries.size()) {
            LOG_ERROR("%p:Response has inaccurate entries received, (%llu,%llu). Expected:%llu", &config,
                      (unsigned long long)answered, (unsigned long long)response.entriesReceived,
                      (unsigned long long)batch.entries.size());
            settleWholeBatch(config, batch, true, endNow);
        } else {
            // What the answer says lands in the database at once, all of it:
            // a file the cloud recorded must not be uploaded again.
            config.holdDbCommits(true);
            config.beginDbTransactionOrLog();
            bool clearLog = false;
            bool jobsAdded = false;
            size_t k = 0;
            for (const VcsBatchPostFolder& folder : response.folders) {
                for (const VcsBatchPostFile& file : folder.files) {
                    const UploadFileResult& entry = batch.entries[k];
                    std::string serverPath = config.getServerPathOfRow(entry.row).str();
                    bool isError = false;
                    if (file.errCode != 0 && isTransientError(file.errCode)) {
                        LOG_WARN("%p: vcs_post_file_metadata(%d) parentCompId(%llu),postFileMetadata(%s),compId(%llu)",
                                 &config, file.errCode, (unsigned long long)folder.folderCompId, serverPath.c_str(),
                                 (unsigned long long)file.compId);
                        isError = true;
                    } else if (file.errCode == 0 && file.revisionList.size() == 1 && file.numOfRevisions == 1) {
                        if (!recordAccepted(config, entry, file, folder.folderCompId)) {
                            endNow = true;
                        }
                        jobsAdded = jobsAdded || virtualUpload(config.type);
                    } else if (file.errCode == 0) {
                        LOG_ERROR("%p: Server Error numRevision not 1, Retry later:%s - compId:%llu, numRevision:%llu, "
                                  "revisionListSize:%llu, entryNum:%d",
                                  &config, file.name.c_str(), (unsigned long long)file.compId,
                                  (unsigned long long)file.numOfRevisions, (unsigned long long)file.revisionList.size(),
                                  (int)k);
                        isError = true;
                    } else if (file.errCode == -35302) {
                        config.setErrorRequiringVcsScan(kRevisionProblemRetry);
                        LOG_INFO("%p: Handling UploadRevision problem through re-scan. Clearing uploadChangeLog. "
                                 "vcs_post_file_metadata(%d): parentCompId(%llu),postFileMetadata(%s),compId(%llu),"
                                 "rev(%d,%llu)",
                                 &config, file.errCode, (unsigned long long)folder.folderCompId, serverPath.c_str(),
                                 (unsigned long long)file.compId, !file.revisionList.empty(),
                                 (unsigned long long)(file.revisionList.empty() ? 0 : file.revisionList[0].revision));
                        endNow = clearLog = true;
                    } else {
                        config.setErrorRequiringVcsScan(config.policy.error_retry_interval);
                        LOG_ERROR("%p: vcs_post_file_metadata(%d): parentCompId(%llu),postFileMetadata(%s),"
                                  "compId(%llu). Clearing uploadChangeLog.",
                                  &config, file.errCode, (unsigned long long)folder.folderCompId, serverPath.c_str(),
                                  (unsigned long long)file.compId);
                        endNow = clearLog = true;
                    }
                    bool end = false;
                    config.handleChangeLogResult(isError, entry.row, end);
                    endNow = endNow || end;
                    k++;
                }
            }
            if (clearLog) {
                config.beginDbTransactionOrLog();
                rc = config.localDb.uploadChangeLog_clear();
                if (rc < 0) {
                    LOG_CRITICAL("%p: uploadChangeLog_clear() failed: %d", &config, rc);
                    config.handleDbFailure();
                    endNow = true;
                }
                config.commitDbTransactionOrLog(0, false);
            }
            config.holdDbCommits(false);
            config.commitDbTransactionOrLog(0, true);
            if (jobsAdded) {
                // The deferred-upload thread reads the committed jobs next.
                MutexAutoLock lock(&config.mutex);
                config.newDeferredJobsPending = true;
                VPLCond_Broadcast(&config.cond);
            }
        }
    }
    batch.entries.clear();
    batch.lastBatchTime = VPLTime_GetMonotonicTime();
}
