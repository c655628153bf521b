// Two-way sync: the remote scan. Each queued cloud folder is listed page by
// page; files to fetch are queued, new folders made at once, sub-folders
// with a newer version queued for their own listing, and what a complete,
// unchanging listing no longer holds is deleted locally, sparing local
// changes.
#include "ccd_error.h"
#include "file_utils_safe.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

namespace {

// Listing answers that mean the folder is gone; the listing counts as empty.
bool expectedListingFailure(int rc) { return rc == -35352 || rc == -35324 || rc == -35316; }

} // namespace

void SyncConfigTwoWayImpl::ScanRemoteChangesAndApplyDeletes() {
    // What a folder's listing decides (a download, a history row, its
    // sub-folders to list, its version) is kept in the state database: a
    // failure of it loses some of that, and the dataset's new version must
    // not count as seen. The folder stays queued and the scan is made again
    // once errors are retried.
    const uint32_t failedBefore = dbFailures;
    while (true) {
        NeedDownloadScanRow queued;
        int rc = localDb.needDownloadScan_get(queued);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            break;
        }
        if (rc != 0) {
            LOG_CRITICAL("%p: needDownloadScan_get() failed: %d", this, rc);
            handleDbFailure();
            break;
        }
        if (!scanRemoteDirectory(queued) || dbFailures != failedBefore) {
            break;
        }
        beginDbTransactionOrLog();
        rc = localDb.needDownloadScan_remove(queued.row_id);
        commitDbTransactionOrLog(0, false);
        if (rc != 0) {
            LOG_CRITICAL("%p: needDownloadScan_remove(%llu) failed: %d", this, (unsigned long long)queued.row_id, rc);
            handleDbFailure();
            break;
        }
    }
    commitDbTransactionOrLog(0, true);
    if (dbFailures != failedBefore) {
        setDownloadScanErrorAndRetryLater();
    }
}

bool SyncConfigTwoWayImpl::scanRemoteDirectory(const NeedDownloadScanRow& queued) {
    // Nothing is made or deleted in a root that is not the configured one.
    if (!checkLocalRootPresent()) {
        setDownloadScanErrorAndRetryLater();
        return false;
    }
    const uint32_t failedBefore = dbFailures;
    RelPath dir(queued.dir_path);
    ServerPath serverPath = getServerPath(dir);
    bool firstPage = true;
    auto dbFailed = [&]() {
        handleDbFailure();
        return false;
    };
    auto queueDownload = [&](const VcsFileEntry& file) {
        const std::string& hash = file.clientGeneratedHash;
        int rc = localDb_downloadChangeLog_add_and_setSyncStatus(
            dir.str(), file.name, false, DOWNLOAD_ACTION_GET, file.compId, file.latestRevision.revision,
            file.lastChangedNanoSecs, !file.latestRevision.noVQR, hash, file.latestRevision.size);
        if (rc != 0) {
            LOG_CRITICAL("%p: downloadChangeLog_add(%s, %s) failed: %d", this, dir.str().c_str(), file.name.c_str(),
                         rc);
        }
        return rc;
    };
    auto conflictWithRemoteDir = [&](const RelPath& child) {
        setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
        bool proceed = false;
        conflictResolutionDuringCopyBack(child, false, AbsPath(), proceed);
    };

    auto onPage = [&](const VcsGetDirResponse& listing) {
        uint64_t version = listing.currentDirVersion;
        if (firstPage) {
            LOG_INFO("vcs_read_folder(%s), currentDirVersion(%llu)", serverPath.str().c_str(),
                     (unsigned long long)version);
            firstPage = false;
        }
        for (const VcsFileEntry& file : listing.files) {
            if (!acceptRemoteName(dir.str(), file.name)) {
                continue;
            }
            uint64_t c = file.compId;
            uint64_t r = file.latestRevision.revision;
            SyncHistoryTreeRow row;
            int rc = localDb.syncHistoryTree_get(dir.str(), file.name, row);
            bool dbFailure = false;
            if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                addFileSyncHistoryTree(dir.str(), file, version, dbFailure);
                if (dbFailure) {
                    return false;
                }
                LOG_INFO("%p: Decision DownloadFile (%s,%s),compId(%llu),rev(%llu),mtime(%llu),isOnVqr(%d)", this,
                         dir.str().c_str(), file.name.c_str(), (unsigned long long)c, (unsigned long long)r,
                         (unsigned long long)file.lastChangedNanoSecs, !file.latestRevision.noVQR);
                if (queueDownload(file) != 0) {
                    return dbFailed();
                }
                continue;
            }
            if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_get(%s, %s) failed: %d", this, dir.str().c_str(),
                             file.name.c_str(), rc);
                return dbFailed();
            }
            LOG_INFO("%p: syncHistoryTree_updateLastSeenInVersion(%s, %s)", this, dir.str().c_str(),
                     file.name.c_str());
            beginDbTransactionOrLog();
            rc = localDb.syncHistoryTree_updateLastSeenInVersion(dir.str(), file.name, version);
            commitDbTransactionOrLog(0, false);
            if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_updateLastSeenInVersion(%s, %s) failed: %d", this,
                             dir.str().c_str(), file.name.c_str(), rc);
                return dbFailed();
            }
            if (row.comp_id_exists && row.comp_id == c && row.revision_exists && row.revision == r) {
                continue;
            }
            if (row.is_dir) {
                LOG_INFO("%p: File to replace local directory (%s,%s), Removing known directory elements.", this,
                         dir.str().c_str(), file.name.c_str());
                deleteLocalDir(row);
                addFileSyncHistoryTree(dir.str(), file, version, dbFailure);
                if (dbFailure) {
                    return false;
                }
            }
            LOG_INFO("%p: Decision DownloadFile (%s,%s),compId(%llu,%llu),rev(%llu,%llu),mtime(%llu),isOnVqr(%d), "
                     "hashValue(%s), fileSize(%llu)",
                     this, dir.str().c_str(), file.name.c_str(), (unsigned long long)row.comp_id,
                     (unsigned long long)c, (unsigned long long)row.revision, (unsigned long long)r,
                     (unsigned long long)file.lastChangedNanoSecs, !file.latestRevision.noVQR,
                     file.clientGeneratedHash.c_str(), (unsigned long long)file.latestRevision.size);
            if (queueDownload(file) != 0) {
                return dbFailed();
            }
        }

        for (const VcsDirEntry& sub : listing.dirs) {
            if (!acceptRemoteName(dir.str(), sub.name)) {
                continue;
            }
            RelPath child = getChild(dir, sub.name);
            SyncHistoryTreeRow row;
            int rc = localDb.syncHistoryTree_get(dir.str(), sub.name, row);
            bool dbFailure = false;
            bool made = false;
            bool queueChild = false;
            if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
                made = localMakeDir(dir.str(), sub, version, dbFailure);
                if (dbFailure) {
                    return false;
                }
            } else if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_get(%s, %s) failed: %d", this, dir.str().c_str(), sub.name.c_str(),
                             rc);
                return dbFailed();
            } else {
                std::string local;
                VPLFS_stat__t st;
                int rcStat = localPathOf(child, local) ? VPLFS_Stat(local.c_str(), &st) : VPL_ERR_INVALID;
                bool localDir = rcStat == 0 && st.type == VPLFS_TYPE_DIR && !st.isSymLink;
                bool localFile = rcStat == 0 && st.type == VPLFS_TYPE_FILE && !st.isSymLink;
                beginDbTransactionOrLog();
                rc = localDb.syncHistoryTree_updateLastSeenInVersion(dir.str(), sub.name, version);
                commitDbTransactionOrLog(0, false);
                if (rc != 0) {
                    LOG_CRITICAL("%p: syncHistoryTree_updateLastSeenInVersion(%s, %s) failed: %d", this,
                                 dir.str().c_str(), sub.name.c_str(), rc);
                    return dbFailed();
                }
                uint64_t scanned = row.version_scanned_exists ? row.version_scanned : 0;
                if (row.comp_id_exists && row.comp_id == sub.compId && localDir) {
                    // In step.
                } else if (rcStat == VPL_ERR_NOENT) {
                    if (scanned < sub.version) {
                        LOG_INFO("%p: Local entry(%s) Possible conflict with remote dir. Blindly assume to be "
                                 "conflict.",
                                 this, child.str().c_str());
                        conflictWithRemoteDir(child);
                    } else {
                        LOG_INFO("%p: Local entry(%s) modified, not conflict", this, child.str().c_str());
                    }
                } else if (row.is_dir) {
                    if (localDir) {
                        beginDbTransactionOrLog();
                        rc = localDb.syncHistoryTree_updateCompId(dir.str(), sub.name, sub.compId, std::nullopt);
                        commitDbTransactionOrLog(0, false);
                        if (rc != 0) {
                            LOG_CRITICAL("%p: syncHistoryTree_updateCompId(%s) failed: %d", this, child.str().c_str(),
                                         rc);
                            return dbFailed();
                        }
                    } else if (localFile) {
                        LOG_INFO("%p: Local entry(%s) Conflict with remote dir.", this, child.str().c_str());
                        conflictWithRemoteDir(child);
                    } else {
                        LOG_ERROR("%p: Case not handled(%s):statResult:%d, fileType:%d", this, child.str().c_str(),
                                  rcStat, rcStat == 0 ? st.type : -1);
                    }
                } else if (localDir) {
                    made = localMakeDir(dir.str(), sub, version, dbFailure);
                } else if (localFile) {
                    LOG_INFO("%p: Directory to replace local file (%s), Removing known file.", this,
                             child.str().c_str());
                    if (deleteLocalFile(row) != 0) {
                        LOG_INFO("%p: Local file(%s) conflicts with remote dir", this, child.str().c_str());
                        conflictWithRemoteDir(child);
                    }
                    setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
                    made = localMakeDir(dir.str(), sub, version, dbFailure);
                } else {
                    LOG_ERROR("%p: Case not handled(%s):statResult:%d, fileType:%d", this, child.str().c_str(),
                              rcStat, rcStat == 0 ? st.type : -1);
                }
                if (dbFailure) {
                    return false;
                }
                if (scanned < sub.version) {
                    LOG_DEBUG("%p: Previous version_scanned=%llu, now=%llu; adding %s to needDownloadScan", this,
                              (unsigned long long)scanned, (unsigned long long)sub.version, child.str().c_str());
                    queueChild = true;
                }
            }
            if (queueChild || made) {
                beginDbTransactionOrLog();
                rc = localDb.needDownloadScan_add(child.str(), sub.compId);
                commitDbTransactionOrLog(0, false);
                if (rc != 0) {
                    LOG_CRITICAL("%p: needDownloadScan_add(%s) failed: %d", this, child.str().c_str(), rc);
                    return dbFailed();
                }
            }
        }
        return true;
    };

    CloudListing read = readCloudFolder(serverPath, queued.comp_id, onPage);
    int rc = read.rc;
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        return false;
    }
    if (rc != 0 && expectedListingFailure(rc)) {
        // The page as the failed call left it: empty, at version 0. On the
        // first page only the rows never seen in a listing go; a later page
        // is a listing that changed while it was read.
        LOG_INFO("%p: Expected failure for vcs_read_folder(%s): %d", this, serverPath.str().c_str(), rc);
        if (!firstPage) {
            return true;
        }
        read.firstVersion = 0;
        read.version = 0;
    } else if (rc != 0) {
        if (isTransientError(rc)) {
            LOG_WARN("%p: Transient error: vcs_read_folder(%s) failed: %d", this, serverPath.str().c_str(), rc);
        } else {
            LOG_ERROR("%p: Unexpected error: vcs_read_folder(%s) failed: %d", this, serverPath.str().c_str(), rc);
        }
        setDownloadScanErrorAndRetryLater();
        return false;
    }
    if (read.aborted || !read.complete) {
        return true;
    }
    uint64_t version = read.version;
    if (version != read.firstVersion) {
        LOG_INFO("%p: Version of %s changed while listing (%llu->%llu); deleting nothing", this,
                 serverPath.str().c_str(), (unsigned long long)read.firstVersion, (unsigned long long)version);
        return true;
    }

    // A listing whose record a failed write cut short, or rolled back in
    // part (rows not marked seen in it), tells nothing of what is gone.
    if (dbFailures != failedBefore) {
        return false;
    }
    std::vector<SyncHistoryTreeRow> children;
    rc = localDb.syncHistoryTree_getChildren(dir.str(), children);
    if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_CRITICAL("%p: syncHistoryTree_getChildren:%d, %s", this, rc, dir.str().c_str());
        handleDbFailure();
    }
    bool rootChecked = false;
    for (const SyncHistoryTreeRow& child : children) {
        if (isRoot(child) || (child.last_seen_in_version_exists && child.last_seen_in_version >= version)) {
            continue;
        }
        if (!rootChecked) {
            if (!checkLocalRootPresent()) {
                setDownloadScanErrorAndRetryLater();
                return false;
            }
            rootChecked = true;
        }
        setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
        if (child.is_dir) {
            deleteLocalDir(child);
        } else {
            deleteLocalFile(child);
        }
    }
    // Nor is a folder whose decisions were not all kept scanned at this
    // version.
    if (dbFailures != failedBefore) {
        return false;
    }
    beginDbTransactionOrLog();
    rc = localDb.syncHistoryTree_updateVersionScanned(getParentRelPath(dir).str(), getEntryName(dir.str()), version);
    commitDbTransactionOrLog(0, false);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_updateVersionScanned(%s) failed: %d", this, dir.str().c_str(), rc);
        handleDbFailure();
    }
    return true;
}
