// One-way upload: the sync root on the cloud storage, and the initial server
// scan that records what the cloud folders already hold before anything is
// uploaded.
#include <unordered_set>

#include "ccd_error.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vcs_ops.h"
#include "vpl_trace.h"

// Shared by both directions: the cloud folder's comp id of the sync root,
// read once from the cloud and kept in the root's history row.
int SyncConfigImpl::fetchRootCompId(uint64_t& compId) {
    // Zeroed first because 0 stands for "no id" here and in workerLoop, which looks the root up
    // again on a later pass as long as its rootCompId is 0.
    compId = 0;
    SyncHistoryTreeRow root;
    int rc = localDb.syncHistoryTree_get("", "", root);
    // Only a row that really carries an id answers from the database. A missing row, a row without
    // an id and a failed read all fall through to the cloud query, so a read error here costs one
    // request and does not end the call.
    if (rc == 0 && root.comp_id_exists) {
        compId = root.comp_id;
        return 0;
    }
    LOG_INFO("%p: localDb get root failed:%d, may be first traverse, getting compId", this, rc);
    ServerPath serverPath = getServerPath(RelPath());
    rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_get_comp_id(session, request, dataset, serverPath.str(), vcsDebugLog, compId);
    });
    if (rc != 0) {
        return rc;
    }
    if (compId == 0) {
        // An answer without the id names no folder: nothing may be filed
        // under it.
        LOG_ERROR("%p: vcs_get_comp_id(%s) answered no comp id", this, serverPath.str().c_str());
        return VPL_ERR_BAD_RESPONSE;
    }
    // Keeps the id in the root's row, so the next call returns above without a cloud request.
    rc = setRootCompId(compId);
    if (rc != 0) {
        LOG_ERROR("%p: Setting root compId failed:%d", this, rc);
    }
    return rc;
}

// The id itself is dropped: callers need the result code and the side effect that the root's
// history row now holds the id. scanLocalDirectory calls this before it reads that row, and takes
// from it the comp id to list the root with.
int SyncConfigOneWayUpImpl::GetRootCompId() {
    uint64_t compId = 0;
    return fetchRootCompId(compId);
}

int SyncConfigOneWayUpImpl::createSyncConfigRootOnVcs(uint64_t& compId) { return createRootFolderOnVcs(compId); }

// Shared by the upload directions.
int SyncConfigImpl::createRootFolderOnVcs(uint64_t& compId) {
    compId = 0;
    const std::string& path = serverRoot.str();
    LOG_INFO("%p: ACTION VCS root create:%s", this, path.c_str());
    // The empty path asks for the comp id of the dataset's top folder, which is the parent of the
    // first level made below.
    uint64_t parent = 0;
    int rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_get_comp_id(session, request, dataset, "", vcsDebugLog, parent);
    });
    if (rc != 0) {
        LOG_WARN("%p: vcs_get_comp_id failed:%d", this, rc);
        return rc;
    }
    // Every level is posted: making a folder that exists answers its comp id.
    for (size_t end = 0; !path.empty() && end != std::string::npos;) {
        // Cuts one level further each round. For "a/b/c" the search starts at 1 and gives "a",
        // then "a/b", then finds no slash and takes the whole path, which ends the loop. Starting
        // at 1 also steps over a leading slash, so no empty prefix is posted. With an empty path
        // the loop does not run and the dataset's top folder becomes the sync root.
        end = path.find('/', end + 1);
        std::string prefix = path.substr(0, end);
        LOG_INFO("%p: ACTION    VCS root create mkdir:%s", this, prefix.c_str());
        VcsMakeDirResponse made;
        rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
            return vcs_make_dir(session, request, dataset, prefix, parent, 1, 1, accessInfo.deviceId, vcsDebugLog,
                                made);
        });
        // The id answered here is the parent for the next level, so a success without an id has to
        // stop the chain.
        if (rc == 0 && made.compId == 0) {
            LOG_ERROR("%p: vcs_make_dir %s answered no comp id", this, prefix.c_str());
            rc = VPL_ERR_BAD_RESPONSE;
        }
        if (rc != 0) {
            LOG_WARN("%p: vcs_make_dir %s,%llu returned %d", this, prefix.c_str(), (unsigned long long)parent, rc);
            return rc;
        }
        LOG_INFO("%p: ACTION    VCS root create mkdir done:%s", this, prefix.c_str());
        parent = made.compId;
    }
    LOG_INFO("%p: ACTION VCS root create done:%s", this, path.c_str());
    compId = parent;
    rc = setRootCompId(compId);
    if (rc != 0) {
        LOG_ERROR("%p: Setting root compId failed:%d", this, rc);
    }
    return rc;
}

// Finds the cloud folder that a queued change belongs in, from the history row of its parent path.
// workerLoop passes an empty change row, whose parent path is the root, to get the root's id and
// have the root made if it has none.
int SyncConfigImpl::getParentCompId(const UploadChangeLogRow& row, uint64_t& compId) {
    compId = 0;
    RelPath parent(row.parent_path);
    SyncHistoryTreeRow entry;
    int rc = localDb_syncHistoryTree_getByRelPath(parent, entry);
    if (rc == 0 && entry.comp_id_exists) {
        compId = entry.comp_id;
        return 0;
    }
    // A missing row, or a row without an id, is a normal outcome handled below; only other codes
    // count as a database failure.
    if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_CRITICAL("%p: syncHistoryTree_getEntry(%s) failed: %d", this, parent.str().c_str(), rc);
        handleDbFailure();
        return rc;
    }
    // Only the root is made on demand. A deeper parent without an id is reported as
    // CCD_ERROR_SYNC_NO_PARENT, since nothing here creates intermediate folders of the tree.
    if (!parent.str().empty()) {
        LOG_WARN("%p: Parent dir (%s) doesn't have a comp_id!", this, parent.str().c_str());
        return CCD_ERROR_SYNC_NO_PARENT;
    }
    rc = createRootFolderOnVcs(compId);
    if (rc < 0) {
        LOG_WARN("%p: createSyncConfigRootOnVcs failed: %d", this, rc);
    }
    return rc;
}

int SyncConfigOneWayUpImpl::initialServerScan(const NeedDownloadScanRow& dir, SyncHistoryFolder* after,
                                              bool* afterKnown, VPLFS_dir__t localFolder)
{
    // Stays false on every early return, which tells scanLocalDirectory to read the folder's rows
    // from the database itself.
    if (afterKnown != nullptr) {
        *afterKnown = false;
    }
    RelPath dirPath(dir.dir_path);
    ServerPath serverPath = getServerPath(dirPath);
    auto dbFailed = [&]() {
        handleDbFailure();
        return false;
    };

    // The folder's rows as they stood before its listing, read in one go:
    // only this thread writes them, so an entry whose name no earlier entry
    // of the listing wrote finds there the row its own look-up would read.
    // A case-insensitive database, a folder whose rows could not be read, or
    // a listing after a failed write (a rolled-back batch) looks every entry
    // up on its own.
    SyncHistoryFolder before;
    const bool snapshot = !localDb.isCaseInsensitive() && before.read(localDb, dirPath.str()) == 0;
    const uint32_t failuresBefore = dbFailures;
    std::unordered_set<std::string> written;
    auto readHistory = [&](const std::string& name, SyncHistoryTreeRow& row) {
        if (!snapshot || dbFailures != failuresBefore || written.count(name) != 0) {
            return localDb.syncHistoryTree_get(dirPath.str(), name, row);
        }
        const SyncHistoryTreeRow* known = before.find(name);
        // Answers with the same code as the database look-up, so the caller's three cases work
        // alike for both sources.
        if (known == nullptr) {
            row.clear();
            return CCD_ERROR_SYNC_DB_NOT_FOUND;
        }
        row = *known;
        return 0;
    };

    // Runs once for each page of the listing. Each accepted entry gets its own begin and commit,
    // and its row is stamped with the page's directory version; the removal pass after the listing
    // tells by that stamp which rows the cloud no longer holds.
    auto onPage = [&](const VcsGetDirResponse& listing) {
        int rc = 0;
        uint64_t version = listing.currentDirVersion;
        for (const VcsFileEntry& file : listing.files) {
            // Only names that can be local entries are recorded: no row, no
            // upload or deletion ever made from one.
            if (!acceptRemoteName(dirPath.str(), file.name)) {
                continue;
            }
            SyncHistoryTreeRow row;
            beginDbTransactionOrLog();
            rc = readHistory(file.name, row);
            // Marked even before the row is written, so a second entry of the same name reads the
            // database and sees what this one left there.
            if (snapshot) {
                written.insert(file.name);
            }
            bool added = false;
            if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                RelPath child = getChild(dirPath, file.name);
                uint64_t localMtime = 0;
                SyncHistoryTreeRow fresh;
                if (checkIfLocalFileMatches(getAbsPath(localRoot, child), file, localMtime, localFolder,
                                            file.name.c_str()) == 1) {
                    // A matching file is recorded with its local time, say 500; the local scan
                    // then compares 500 with 500 and queues nothing. In the other branch the row
                    // has no local time, which the scan reads as 0, so a local file with time 500
                    // is queued as an update, and a file absent locally is queued for deletion.
                    LOG_INFO("%p: Skipping upload for \"%s\". local file(time:%llu) matches VCS.", this,
                             child.str().c_str(), (unsigned long long)localMtime);
                    fillHistoryRowFromVcsEntry(file, dirPath, version, localMtime, fresh);
                    fresh.local_mtime_exists = true;
                } else {
                    fillHistoryRowFromVcsEntry(file, dirPath, version, 0, fresh);
                    fresh.local_mtime_exists = false;
                    // Set only for rows that are expected to lead to an upload or a deletion; a
                    // matching file leaves the status alone.
                    added = true;
                }
                fresh.is_on_vqr = false;
                rc = localDb.syncHistoryTree_add(fresh);
                if (rc != 0) {
                    LOG_CRITICAL("%p: syncHistoryTree_add(%s, %s) failed: %d", this, dirPath.str().c_str(),
                                 file.name.c_str(), rc);
                    return dbFailed();
                }
            } else if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_get(%s, %s) failed: %d", this, dirPath.str().c_str(),
                             file.name.c_str(), rc);
                return dbFailed();
            } else {
                // Needed for unchanged entries too: without the new stamp the removal pass below
                // would take the row for one that vanished from the cloud.
                rc = localDb.syncHistoryTree_updateLastSeenInVersion(dirPath.str(), file.name, version);
                if (rc != 0) {
                    LOG_CRITICAL("%p: syncHistoryTree_updateLastSeenInVersion(%s, %s) failed: %d", this,
                                 dirPath.str().c_str(), file.name.c_str(), rc);
                    return dbFailed();
                }
                // An absent id or revision counts as 0, so a row lacking either one differs from a
                // cloud entry that has it. A row with id 7 and revision 3 against a cloud entry
                // with id 7 and revision 4 is replaced; with equal pairs the row keeps its local
                // time and the file is not uploaded again.
                uint64_t hc = row.comp_id_exists ? row.comp_id : 0;
                uint64_t hr = row.revision_exists ? row.revision : 0;
                if (hc != file.compId || hr != file.latestRevision.revision) {
                    // Changed in the cloud: forget the local time so that the
                    // next scan uploads the local file again.
                    SyncHistoryTreeRow replaced;
                    fillHistoryRowFromVcsEntry(file, dirPath, version, 0, replaced);
                    replaced.local_mtime_exists = false;
                    replaced.is_on_vqr = false;
                    rc = localDb.syncHistoryTree_add(replaced);
                    if (rc != 0) {
                        LOG_CRITICAL("%p: syncHistoryTree_add(%s, %s) failed: %d", this, dirPath.str().c_str(),
                                     file.name.c_str(), rc);
                        return dbFailed();
                    }
                }
            }
            commitDbTransactionOrLog(0, false);
            if (added) {
                setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
            }
        }

        for (const VcsDirEntry& sub : listing.dirs) {
            if (!acceptRemoteName(dirPath.str(), sub.name)) {
                continue;
            }
            SyncHistoryTreeRow row;
            bool added = false;
            beginDbTransactionOrLog();
            // Folder names share the set with file names, so a file of the same name on a later
            // page is looked up in the database and not in the older snapshot.
            if (snapshot) {
                written.insert(sub.name);
            }
            if (recordCloudFolderEntry(dirPath, sub, version, added, row) != 0) {
                return dbFailed();
            }
            commitDbTransactionOrLog(0, false);
            if (added) {
                setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
            }
        }

        return true;
    };
    CloudListing read = readCloudFolder(serverPath, dir.comp_id, onPage);
    // Rows recorded from pages already read stay, but none is removed, because the listing did not
    // reach its end.
    if (read.rc != 0) {
        if (read.rc != CCD_ERROR_SYNC_STOPPING) {
            LOG_WARN("%p: vcs_read_folder(%s) failed: %d", this, serverPath.str().c_str(), read.rc);
        }
        return 0;
    }
    if (read.aborted) {
        return 0;
    }
    // Rows carry the version of the page they came from. If the first page said 10 and the last
    // 12, entries of the first page are stamped 10 and would look older than the final version, so
    // the removal pass must not run.
    if (read.version != read.firstVersion) {
        LOG_ERROR("Directory version changed during scan (%llu->%llu) for %s", (unsigned long long)read.firstVersion,
                  (unsigned long long)read.version, serverPath.str().c_str());
        return 1;
    }
    if (!read.complete) {
        return 1; // the unread entries are not known to be gone
    }
    uint64_t version = read.version;
    std::vector<SyncHistoryTreeRow> children;
    int rc = localDb.syncHistoryTree_getChildren(dirPath.str(), children);
    // Not found means the folder has no rows, which is a valid, empty result.
    const bool childrenRead = rc == 0 || rc == CCD_ERROR_SYNC_DB_NOT_FOUND;
    if (!childrenRead) {
        LOG_CRITICAL("%p: syncHistoryTree_getChildren:%d, %s", this, rc, dirPath.str().c_str());
        handleDbFailure();
    }
    // What is not removed here is what the folder holds afterwards, unless
    // a removal or a commit failed (a rolled-back batch brings rows back).
    const uint32_t failedBefore = dbFailures;
    std::vector<SyncHistoryTreeRow> kept;
    for (SyncHistoryTreeRow& child : children) {
        // With a final version of 12, a row stamped 12 stays, while one stamped 9 or never stamped
        // goes. The root's row is kept whatever its stamp. Removing a row touches only the
        // history: if the entry still exists locally, the scan finds no row for it and queues it
        // as a new upload.
        if (isRoot(child) || (child.last_seen_in_version_exists && child.last_seen_in_version >= version)) {
            kept.push_back(std::move(child));
            continue;
        }
        beginDbTransactionOrLog();
        if (child.is_dir) {
            recursiveRemoveDirFromLocalDb(child);
        } else {
            removeFileFromLocalDb(child);
        }
        commitDbTransactionOrLog(0, false);
    }
    // The rows are handed over only when they surely mirror the database; otherwise the caller
    // reads them again.
    if (after != nullptr && afterKnown != nullptr && childrenRead && dbFailures == failedBefore) {
        after->adopt(localDb, std::move(kept));
        *afterKnown = true;
    }
    return 1;
}

// With false, a subfolder whose rows cannot be read is skipped and the rest is still removed; the
// call then returns 0 in every case, so there is no result to check.
void SyncConfigOneWayUpImpl::recursiveRemoveDirFromLocalDb(const SyncHistoryTreeRow& dir) {
    removeHistorySubtree(dir, false);
}

void SyncConfigOneWayUpImpl::removeFileFromLocalDb(const SyncHistoryTreeRow& file) {
    ASSERT_OR_DIE(!file.is_dir);
    int rc = localDb.syncHistoryTree_remove(file.parent_path, file.name);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_remove(%s,%s) failed: %d", this, file.parent_path.c_str(),
                     file.name.c_str(), rc);
        handleDbFailure();
    }
}

// Walks the tree breadth first, removing file rows as it meets them and collecting folders for a
// second pass. Failed removals are reported through handleDbFailure and do not change the result;
// a nonzero return comes only from a failed read with stopOnReadError, when file rows met so far
// are already removed but no folder row is. It opens no transaction itself; initialServerScan
// wraps the call in one.
int SyncConfigImpl::removeHistorySubtree(const SyncHistoryTreeRow& dir, bool stopOnReadError) {
    ASSERT_OR_DIE(dir.is_dir);
    // An empty name is the root's row, and starting there would wipe the whole history.
    ASSERT_OR_DIE(dir.name.size() > 0);
    std::vector<SyncHistoryTreeRow> listed{dir};
    // Goes by index because the body appends to the vector, which may move its elements. If folder
    // a holds file f and folder b, and b holds folder c, the list grows to a, b, c while f is
    // removed at once; the second pass then removes c, b, a.
    for (size_t next = 0; next < listed.size(); next++) {
        RelPath path = getRelPath(listed[next]);
        std::vector<SyncHistoryTreeRow> children;
        int rc = localDb.syncHistoryTree_getChildren(path.str(), children);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_CRITICAL("%p: syncHistoryTree_get(%s) failed: %d", this, path.str().c_str(), rc);
            handleDbFailure();
            if (stopOnReadError) {
                return rc;
            }
            continue;
        }
        for (const SyncHistoryTreeRow& child : children) {
            if (isRoot(child)) {
                continue;
            }
            if (child.is_dir) {
                listed.push_back(child);
                continue;
            }
            rc = localDb.syncHistoryTree_remove(child.parent_path, child.name);
            if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_remove(%s,%s) failed: %d", this, child.parent_path.c_str(),
                             child.name.c_str(), rc);
                handleDbFailure();
            }
        }
    }
    // Deepest first, the folder itself last.
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        ASSERT_OR_DIE(it->is_dir);
        int rc = localDb.syncHistoryTree_remove(it->parent_path, it->name);
        if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_remove(%s,%s) failed: %d", this, it->parent_path.c_str(),
                         it->name.c_str(), rc);
            handleDbFailure();
        }
    }
    return 0;
}

// Brings the history row of one cloud subfolder up to date. The caller opens and commits the
// transaction and must call handleDbFailure on a nonzero return, as this method only logs. For an
// existing entry, known holds the row as it stood before the updates made here, so its comp id can
// still be the old one.
int SyncConfigImpl::recordCloudFolderEntry(const RelPath& dir, const VcsDirEntry& sub, uint64_t version,
                                           bool& isNew, SyncHistoryTreeRow& known) {
    isNew = false;
    int rc = localDb.syncHistoryTree_get(dir.str(), sub.name, known);
    if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
        SyncHistoryTreeRow fresh;
        fresh.parent_path = dir.str();
        fresh.name = sub.name;
        fresh.is_dir = true;
        fresh.comp_id = sub.compId;
        fresh.comp_id_exists = true;
        fresh.last_seen_in_version = version;
        fresh.last_seen_in_version_exists = true;
        rc = localDb.syncHistoryTree_add(fresh);
        if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_add(%s, %s) failed: %d", this, dir.str().c_str(), sub.name.c_str(), rc);
            return rc;
        }
        isNew = true;
        return 0;
    }
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_get(%s, %s) failed: %d", this, dir.str().c_str(), sub.name.c_str(), rc);
        return rc;
    }
    // Stamped whether or not anything else changed, so that the folder counts as present in this
    // version of the listing.
    rc = localDb.syncHistoryTree_updateLastSeenInVersion(dir.str(), sub.name, version);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_updateLastSeenInVersion(%s, %s) failed: %d", this, dir.str().c_str(),
                     sub.name.c_str(), rc);
        return rc;
    }
    // Another id under the same name means a different cloud folder. The row must follow it,
    // because a later scan of this folder lists the cloud by the id stored here.
    if (!known.comp_id_exists || known.comp_id != sub.compId) {
        rc = localDb.syncHistoryTree_updateCompId(dir.str(), sub.name, sub.compId, std::nullopt);
        if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_updateCompId(%s) failed: %d", this, getChild(dir, sub.name).str().c_str(),
                         rc);
            return rc;
        }
    }
    return 0;
}
