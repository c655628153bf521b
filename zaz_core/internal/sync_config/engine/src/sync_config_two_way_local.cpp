// Two-way sync: the full local scan, which rebuilds the upload change log
// from the local tree and the history, and the local operations both scans
// carry out at once (history rows of cloud entries, local folders, local
// deletions that spare local changes, queued cloud deletions of a tree).
#include <deque>
#include <unordered_set>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

namespace {

// Pause and stop are checked at the start of a folder once this many
// entries have been counted since the last check.
constexpr uint32_t kItemsBetweenStopChecks = 250;

// Upload actions besides UPLOAD_ACTION_DELETE: a replacement deletes the
// entry in the cloud and creates it again as the other kind.
constexpr int64_t kUploadCreate = 1;
constexpr int64_t kUploadUpdate = 2;
constexpr int64_t kUploadReplace = 4;

std::optional<uint64_t> optionalOf(bool exists, uint64_t value) {
    return exists ? std::optional<uint64_t>(value) : std::nullopt;
}

} // namespace

// ---- the full local scan ------------------------------------------------------------

void SyncConfigTwoWayImpl::PerformFullLocalScan() {
    // Every folder is listed below this checked listing of the root, so no
    // decision comes from a folder that only stood at the root's path.
    VPLFS_dir__t root = nullptr;
    if (!openLocalRoot(root)) {
        MutexAutoLock lock(&mutex);
        uploadScanError = true;
        return;
    }
    LOG_INFO("%p: Begin full local scan; clearing uploadChangeLog", this);
    // A scan the local database cuts short, or whose decisions a failed
    // commit lost, is made again once errors are retried.
    const uint32_t failedBefore = dbFailures;
    int rc = localDb.uploadChangeLog_clear();
    if (rc != 0) {
        LOG_CRITICAL("%p: uploadChangeLog_clear() failed: %d", this, rc);
        handleDbFailure();
        VPLFS_Closedir(&root);
        setLocalScanError();
        return;
    }
    {
        MutexAutoLock lock(&mutex);
        uploadRows = 0;
        updateUploadsRemaining();
    }
    std::vector<RelPath> queue{RelPath()};
    uint32_t counter = 0;
    for (size_t next = 0; next < queue.size(); next++) {
        RelPath dir = queue[next];
        if (!scanLocalDirectory(root, dir, queue, counter)) {
            break;
        }
    }
    VPLFS_Closedir(&root);
    commitDbTransactionOrLog(0, true);
    if (dbFailures != failedBefore) {
        setLocalScanError();
    }
}

bool SyncConfigTwoWayImpl::scanLocalDirectory(VPLFS_dir__t root, const RelPath& dir, std::vector<RelPath>& queue,
                                              uint32_t& counter) {
    if (counter < kItemsBetweenStopChecks) {
        counter++;
    } else {
        if (checkForPauseStop() != 0) {
            return false;
        }
        counter = 0;
    }
    AbsPath absDir = getAbsPath(localRoot, dir);
    LOG_DEBUG("%p: Scanning %llu:%s (%s)", this, (unsigned long long)dataset.id, dir.str().c_str(),
              absDir.str().c_str());
    VPLFS_dir__t handle = nullptr;
    int rc = openScanFolder(root, dir, handle);
    if (rc != 0) {
        logUnlistedFolder(absDir, rc);
        return true;
    }
    // The folder's rows are read once and serve every entry and the
    // vanished-row pass.
    SyncHistoryFolder history;
    if (!readFolderHistory(dir, history)) {
        VPLFS_Closedir(&handle);
        return false;
    }
    auto queueUpload = [&](const std::string& name, bool isDir, int64_t action, const SyncHistoryTreeRow* row) {
        beginDbTransactionOrLog();
        addUploadChange(dir.str(), name, isDir, action,
                        row ? optionalOf(row->comp_id_exists, row->comp_id) : std::nullopt,
                        row ? optionalOf(row->revision_exists, row->revision) : std::nullopt,
                        row ? row->hash_value : std::string(),
                        row ? optionalOf(row->file_size_exists, row->file_size) : std::optional<uint64_t>(0));
        commitDbTransactionOrLog(0, false);
    };

    std::unordered_set<std::string> seen;
    VPLFS_dirent__t entry;
    while ((rc = VPLFS_Readdir(&handle, &entry)) == 0) {
        std::string name = entry.filename;
        if (!isSyncableEntryName(name)) {
            continue;
        }
        RelPath child = getChild(dir, name);
        AbsPath absChild = getAbsPath(localRoot, child);
        int kind = 0;
        if (!syncableEntryKind(handle, entry, absChild, kind)) {
            continue;
        }
        bool isDir = kind == VPLFS_TYPE_DIR;
        counter++;
        seen.insert(caseFoldIfNeeded(name));
        if (isDir) {
            queue.push_back(child);
        }

        const SyncHistoryTreeRow* known = history.find(name);
        if (known == nullptr) {
            LOG_INFO("%p: Decision UploadCreate (%s,%s), %d", this, dir.str().c_str(), name.c_str(), isDir);
            queueUpload(name, isDir, kUploadCreate, nullptr);
            continue;
        }
        const SyncHistoryTreeRow& row = *known;
        if (!row.is_dir && isDir) {
            if (!row.revision_exists) {
                LOG_INFO("%p: Conflict; file on VCS, dir on local (%s,%s), skip upload", this, dir.str().c_str(),
                         name.c_str());
            } else if (!row.comp_id_exists) {
                // Nothing of it is known in the cloud: the folder is new there.
                LOG_WARN("%p: LocalDB entry(%s,%s) has no compId.  Recovering.", this, dir.str().c_str(),
                         name.c_str());
                queueUpload(name, true, kUploadCreate, nullptr);
            } else {
                LOG_INFO("%p: Decision UploadDelete/UploadCreate file changed to dir (%s,%s),%d,%d", this,
                         dir.str().c_str(), name.c_str(), row.is_dir, row.comp_id_exists);
                queueUpload(name, row.is_dir, kUploadReplace, &row);
            }
        } else if (row.is_dir && !isDir) {
            if (!row.comp_id_exists) {
                LOG_WARN("%p: LocalDB entry(%s,%s) has no compId.  Recovering.", this, dir.str().c_str(),
                         name.c_str());
                queueUpload(name, false, kUploadCreate, nullptr);
                continue;
            }
            LOG_INFO("%p: Decision UploadDelete/UploadCreate dir changed to file (%s,%s),%d,%d", this,
                     dir.str().c_str(), name.c_str(), row.is_dir, row.comp_id_exists);
            // What lay inside the old folder is deleted first; the folder's
            // own delete is part of the replacement queued last.
            addDirDeleteToUploadChangeLog(row);
            queueUpload(name, row.is_dir, kUploadReplace, &row);
        } else if (isDir) {
            if (!row.comp_id_exists) {
                LOG_WARN("%p: LocalDB entry(%s,%s) has no compId.  Recovering.", this, dir.str().c_str(),
                         name.c_str());
                beginDbTransactionOrLog();
                addUploadChange(dir.str(), name, true, kUploadCreate, std::nullopt, std::nullopt,
                                row.hash_value, optionalOf(row.file_size_exists, row.file_size));
                commitDbTransactionOrLog(0, false);
            }
        } else {
            VPLFS_stat__t st;
            int rcStat = VPLFS_StatAt(handle, entry.filename, &st);
            if (rcStat != 0) {
                if (rcStat == VPL_ERR_NOENT) {
                    LOG_INFO("%p: File (%s) no longer exists", this, absChild.str().c_str());
                } else {
                    LOG_WARN("%p: VPLFS_Stat(%s) failed: %d", this, absChild.str().c_str(), rcStat);
                }
                continue;
            }
            uint64_t mtime = static_cast<uint64_t>(st.vpl_mtime);
            if (mtime != row.local_mtime) {
                LOG_INFO("%p: Decision UploadUpdate(%s):%llu!=%llu mTimeNanosec:%llu, mtimeSec:%llu", this,
                         absChild.str().c_str(), (unsigned long long)mtime, (unsigned long long)row.local_mtime,
                         (unsigned long long)mtime, (unsigned long long)(mtime / 1000000));
                beginDbTransactionOrLog();
                addUploadChange(dir.str(), name, false, kUploadUpdate, std::nullopt, std::nullopt,
                                row.hash_value, optionalOf(row.file_size_exists, row.file_size));
                commitDbTransactionOrLog(0, false);
            }
        }
    }
    VPLFS_Closedir(&handle);
    if (rc != VPL_ERR_MAX) {
        // A listing cut short says nothing about the entries not read.
        LOG_WARN("%p: VPLFS_Readdir(%s) failed: %d", this, absDir.str().c_str(), rc);
        setLocalScanError();
        return true;
    }

    bool rootChecked = false;
    for (const SyncHistoryTreeRow& child : history.rows()) {
        if (isRoot(child)) {
            continue;
        }
        if (seen.count(caseFoldIfNeeded(child.name)) != 0) {
            LOG_DEBUG("%p: %s still exists.", this, getRelPath(child).str().c_str());
            continue;
        }
        // A folder read as empty because the root went away (an unmounted
        // disk) must not become cloud deletions.
        if (!rootChecked) {
            if (!checkLocalRootPresent()) {
                MutexAutoLock lock(&mutex);
                uploadScanError = true;
                return false;
            }
            rootChecked = true;
        }
        LOG_DEBUG("%p: %s no longer exists.", this, getRelPath(child).str().c_str());
        if (child.is_dir) {
            addDirDeleteToUploadChangeLog(child);
        } else if (child.local_mtime_exists && child.revision_exists) {
            addFileDeleteToUploadChangeLog(child);
        }
    }
    return true;
}

// ---- queued cloud deletions --------------------------------------------------------

std::vector<SyncHistoryTreeRow> SyncConfigTwoWayImpl::walkHistoryTree(
    const SyncHistoryTreeRow& top, const std::function<bool(const SyncHistoryTreeRow&)>& onFile) {
    std::deque<SyncHistoryTreeRow> queue{top};
    std::vector<SyncHistoryTreeRow> listed;
    while (!queue.empty()) {
        SyncHistoryTreeRow dir = std::move(queue.front());
        queue.pop_front();
        RelPath rel = getRelPath(dir);
        std::vector<SyncHistoryTreeRow> children;
        int rc = localDb.syncHistoryTree_getChildren(rel.str(), children);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_CRITICAL("%p: syncHistoryTree_get(%s) failed: %d", this, rel.str().c_str(), rc);
            handleDbFailure();
            continue;
        }
        bool allFilesGone = true;
        for (SyncHistoryTreeRow& child : children) {
            if (isRoot(child)) {
                continue;
            }
            if (child.is_dir) {
                queue.push_back(std::move(child));
            } else if (!onFile(child)) {
                allFilesGone = false;
                dropAncestorRows(getRelPath(child), listed);
            }
        }
        if (allFilesGone) {
            listed.push_back(std::move(dir));
        }
    }
    return listed;
}

void SyncConfigTwoWayImpl::addDirDeleteToUploadChangeLog(const SyncHistoryTreeRow& dir) {
    if (!dir.is_dir || dir.name.empty()) {
        LOG_ERROR("%p: Not a folder below the root: (%s,%s)", this, dir.parent_path.c_str(), dir.name.c_str());
        return;
    }
    std::vector<SyncHistoryTreeRow> dirs = walkHistoryTree(dir, [&](const SyncHistoryTreeRow& file) {
        if (file.local_mtime_exists && file.revision_exists) {
            addFileDeleteToUploadChangeLog(file);
        } else {
            LOG_INFO("%p: revision/local_mtime does not exist for (%s,%s).Cannot upload delete for file that has "
                     "never uploaded or downloaded.",
                     this, file.parent_path.c_str(), file.name.c_str());
        }
        return true;
    });
    // Deepest first: the walk lists parents before their children.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        LOG_INFO("%p: Decision UploadDelete dir (%s,%s),compId(%d,%llu)", this, it->parent_path.c_str(),
                 it->name.c_str(), it->comp_id_exists, (unsigned long long)it->comp_id);
        beginDbTransactionOrLog();
        addUploadChange(it->parent_path, it->name, true, UPLOAD_ACTION_DELETE,
                        optionalOf(it->comp_id_exists, it->comp_id), std::nullopt, it->hash_value,
                        optionalOf(it->file_size_exists, it->file_size));
        commitDbTransactionOrLog(0, false);
    }
}

void SyncConfigTwoWayImpl::addFileDeleteToUploadChangeLog(const SyncHistoryTreeRow& file) {
    if (file.is_dir || !file.revision_exists || !file.local_mtime_exists) {
        LOG_ERROR("%p: Not a synced file: (%s,%s)", this, file.parent_path.c_str(), file.name.c_str());
        return;
    }
    LOG_INFO("%p: Decision UploadDelete(%s,%s),compid(%d,%llu),rev(%d,%llu)", this, file.parent_path.c_str(),
             file.name.c_str(), file.comp_id_exists, (unsigned long long)file.comp_id, file.revision_exists,
             (unsigned long long)file.revision);
    beginDbTransactionOrLog();
    addUploadChange(file.parent_path, file.name, false, UPLOAD_ACTION_DELETE,
                    optionalOf(file.comp_id_exists, file.comp_id), optionalOf(true, file.revision), file.hash_value,
                    optionalOf(file.file_size_exists, file.file_size));
    commitDbTransactionOrLog(0, false);
}

// ---- cloud entries recorded and made locally ------------------------------------------

namespace {

// The history row of a listed cloud entry, as last seen at version.
SyncHistoryTreeRow cloudEntryRow(const std::string& parentPath, const std::string& name, bool isDir, uint64_t compId,
                                 uint64_t version) {
    SyncHistoryTreeRow row;
    row.parent_path = parentPath;
    row.name = name;
    row.is_dir = isDir;
    row.comp_id = compId;
    row.comp_id_exists = true;
    row.last_seen_in_version = version;
    row.last_seen_in_version_exists = true;
    return row;
}

// Writes the row; a failure is logged and raises dbFailed.
void addCloudEntryRow(SyncConfigTwoWayImpl* config, const SyncHistoryTreeRow& row, bool& dbFailed) {
    config->beginDbTransactionOrLog();
    int rc = config->localDb.syncHistoryTree_add(row);
    config->commitDbTransactionOrLog(0, false);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_add(%s, %s) failed: %d", config, row.parent_path.c_str(), row.name.c_str(),
                     rc);
        config->handleDbFailure();
        dbFailed = true;
    }
}

} // namespace

void SyncConfigTwoWayImpl::addFileSyncHistoryTree(const std::string& parentPath, const VcsFileEntry& file,
                                                  uint64_t version, bool& dbFailed) {
    SyncHistoryTreeRow row = cloudEntryRow(parentPath, file.name, false, file.compId, version);
    row.is_on_vqr = !file.latestRevision.noVQR;
    row.hash_value = file.clientGeneratedHash;
    row.file_size = file.latestRevision.size;
    row.file_size_exists = true;
    addCloudEntryRow(this, row, dbFailed);
}

bool SyncConfigTwoWayImpl::localMakeDir(const std::string& parentPath, const VcsDirEntry& dir, uint64_t version,
                                        bool& dbFailed) {
    SyncHistoryTreeRow row = cloudEntryRow(parentPath, dir.name, true, dir.compId, version);
    addCloudEntryRow(this, row, dbFailed);
    if (dbFailed) {
        return false;
    }
    RelPath rel = getRelPath(row);
    std::string local;
    if (!localPathOf(rel, local)) {
        LOG_WARN("%p: Not making %s: it would lie outside the local root", this, rel.str().c_str());
        return true;
    }
    LOG_INFO("%p: ACTION DOWN mkdir %s compId(%llu)", this, local.c_str(), (unsigned long long)dir.compId);
    int rc = Util_CreatePathEx(local.c_str(), 1, 0);
    if (rc != 0) {
        LOG_WARN("%p: Util_CreateDir(%s) failed: %d", this, local.c_str(), rc);
        return true;
    }
    reportDownloadHistory(false, rel, true, false);
    return true;
}

// ---- local deletions ------------------------------------------------------------------

int SyncConfigTwoWayImpl::deleteLocalFile(const SyncHistoryTreeRow& file) {
    RelPath rel = getRelPath(file);
    if (file.is_dir) {
        LOG_WARN("%p: Cannot Delete Local file (%s). It is a dir in DB. Conflict?", this, rel.str().c_str());
        return -1;
    }
    std::string local;
    if (!localPathOf(rel, local)) {
        LOG_WARN("%p: Not deleting %s: it would lie outside the local root", this, rel.str().c_str());
        return -1;
    }
    bool leftOnDisk = false;
    VPLFS_stat__t st;
    int rc = VPLFS_Stat(local.c_str(), &st);
    if (rc != 0 && rc != VPL_ERR_NOENT) {
        LOG_ERROR("%p: VPLFS_Stat:%d, %s", this, rc, local.c_str());
        return rc;
    }
    if (rc == 0) {
        if (!file.revision_exists || !file.local_mtime_exists) {
            LOG_WARN("%p: ACTION DOWN noDelete Pre-existing file found -- never downloaded, skipping:(%s) "
                     "compId(%llu),mtime(%d,%llu),rev(%d,%llu)",
                     this, local.c_str(), (unsigned long long)file.comp_id, file.local_mtime_exists,
                     (unsigned long long)file.local_mtime, file.revision_exists, (unsigned long long)file.revision);
            leftOnDisk = true;
        } else if (st.type != VPLFS_TYPE_FILE || st.isSymLink ||
                   static_cast<uint64_t>(st.vpl_mtime) != file.local_mtime) {
            LOG_INFO("%p: ACTION DOWN noDelete. File changed, will not delete %s: isDir:%d, type:%d, "
                     "mtime(%llu,%llu),compId(%llu),rev(%llu)",
                     this, local.c_str(), st.type == VPLFS_TYPE_DIR, st.type, (unsigned long long)st.vpl_mtime,
                     (unsigned long long)file.local_mtime, (unsigned long long)file.comp_id,
                     (unsigned long long)file.revision);
            return -1;
        } else {
            LOG_INFO("%p: ACTION DOWN delete file %s mtime(%llu,%llu),compId(%llu),rev(%llu)", this, local.c_str(),
                     (unsigned long long)st.vpl_mtime, (unsigned long long)file.local_mtime,
                     (unsigned long long)file.comp_id, (unsigned long long)file.revision);
            rc = VPLFile_Delete(local.c_str());
            if (rc != 0 && rc != VPL_ERR_NOENT) {
                LOG_WARN("%p: VPLFile_Delete, skipping:%d, %s", this, rc, local.c_str());
                return rc;
            }
        }
    }
    beginDbTransactionOrLog();
    rc = localDb.syncHistoryTree_remove(file.parent_path, file.name);
    commitDbTransactionOrLog(0, false);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_remove(%s,%s):%d", this, file.parent_path.c_str(), file.name.c_str(), rc);
        handleDbFailure();
        return rc;
    }
    // A file that was never ours stays where it is: nothing was deleted.
    if (!leftOnDisk) {
        reportDownloadHistory(true, rel, false, false);
    }
    return 0;
}

void SyncConfigTwoWayImpl::deleteLocalDir(const SyncHistoryTreeRow& directory) {
    if (!directory.is_dir || directory.name.empty()) {
        LOG_ERROR("%p: Not a folder below the root: (%s,%s)", this, directory.parent_path.c_str(),
                  directory.name.c_str());
        return;
    }
    std::vector<SyncHistoryTreeRow> dirs = walkHistoryTree(directory, [&](const SyncHistoryTreeRow& file) {
        int rc = deleteLocalFile(file);
        if (rc != 0) {
            LOG_WARN("%p: Cannot delete (%s,%s):%d.  No need to delete parent directories.", this,
                     file.parent_path.c_str(), file.name.c_str(), rc);
        }
        return rc == 0;
    });
    while (!dirs.empty()) {
        SyncHistoryTreeRow dir = std::move(dirs.back());
        dirs.pop_back();
        RelPath rel = getRelPath(dir);
        std::string local;
        int rc = localPathOf(rel, local) ? 0 : VPL_ERR_INVALID;
        if (rc == 0) {
            LOG_INFO("%p: ACTION DOWN Delete dir %s", this, local.c_str());
            rc = VPLFS_Rmdir(local.c_str());
        }
        if (rc != 0 && rc != VPL_ERR_NOENT) {
            LOG_WARN("%p: Could not remove %s:%d, not removing parents", this, local.c_str(), rc);
            dropAncestorRows(rel, dirs);
            continue;
        }
        beginDbTransactionOrLog();
        rc = localDb.syncHistoryTree_remove(dir.parent_path, dir.name);
        commitDbTransactionOrLog(0, false);
        if (rc != 0) {
            LOG_CRITICAL("%p: Should never happen: syncHistoryTree_remove(%s,%s):%d", this, dir.parent_path.c_str(),
                         dir.name.c_str(), rc);
            handleDbFailure();
            continue;
        }
        reportDownloadHistory(true, rel, true, false);
    }
}
