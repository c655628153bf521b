// Re-creating a configuration with another type of the same family: the
// state database remembers the type last used, and the variant's loop
// carries the migration out before its first pass.
#include <deque>

#include "ccd_error.h"
#include "file_utils.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vpl_fs.h"
#include "vpl_time.h"
#include "vpl_trace.h"

static int basicTypeOfFamily(SyncDbFamily family) {
    switch (family) {
    case SYNC_DB_FAMILY_UPLOAD:
        return SYNC_TYPE_ONE_WAY_UPLOAD;
    case SYNC_DB_FAMILY_DOWNLOAD:
        return SYNC_TYPE_ONE_WAY_DOWNLOAD;
    default:
        return SYNC_TYPE_TWO_WAY;
    }
}

// The admin row from localDb; a failure is logged and returned.
int SyncConfigImpl::readAdminRow(AdminRow& admin) {
    int rc = localDb.admin_get(admin);
    if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_CRITICAL("%p: admin row does not exist", this);
    } else if (rc != 0) {
        LOG_ERROR("%p:admin_get:%d", this, rc);
    }
    return rc;
}

int SyncConfigImpl::determineSyncTypeMigrateStatus(bool newDatabase) {
    int rc;
    if (newDatabase) {
        rc = localDb.admin_set(std::nullopt, userId, dataset.id, std::nullopt, VPLTime_GetMonotonicTime(),
                               static_cast<uint64_t>(type), std::nullopt);
        if (rc != 0) {
            LOG_ERROR("%p:admin_set:%d", this, rc);
            return rc;
        }
    } else {
        AdminRow admin;
        rc = readAdminRow(admin);
        if (rc != 0) {
            return rc;
        }
        if (!admin.sync_type_exists) {
            int previous = basicTypeOfFamily(getSyncDbFamily(type));
            LOG_INFO("%p:Previous sync_type version was %d", this, previous);
            rc = localDb.admin_set(std::nullopt, userId, dataset.id, std::nullopt, VPLTime_GetMonotonicTime(),
                                   static_cast<uint64_t>(previous), std::nullopt);
            if (rc != 0) {
                LOG_ERROR("%p:admin_set:%d", this, rc);
                return rc;
            }
        }
    }
    AdminRow admin;
    rc = readAdminRow(admin);
    if (rc != 0) {
        return rc;
    }
    if (!admin.sync_type_exists) {
        LOG_ERROR("%p:sync type should exist", this);
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
    int stored = static_cast<int>(admin.sync_type);
    if (stored == type) {
        return 0;
    }
    if (admin.sync_type > SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE || getSyncDbFamily(stored) != getSyncDbFamily(type)) {
        LOG_CRITICAL("%p:Cannot switch between sync families (%d,%d)", this, stored, type);
        return CCD_ERROR_SYNC_DB_FAMILY;
    }
    if (admin.migrate_from_sync_type_exists) {
        LOG_INFO("%p:Migrate from sync type currently alreadyexists(syncType:%d,migrateFrom:%d) currSyncType:%d, "
                 "Currently ok to overwrite",
                 this, stored, static_cast<int>(admin.migrate_from_sync_type), type);
    }
    rc = localDb.admin_set_sync_type(static_cast<uint64_t>(type), admin.sync_type);
    if (rc != 0) {
        LOG_ERROR("%p:admin_set_sync_type:%d", this, rc);
        return rc;
    }
    return 0;
}

void SyncConfigImpl::handleSyncTypeDownMigration() {
    AdminRow admin;
    if (readAdminRow(admin) != 0 || !admin.migrate_from_sync_type_exists) {
        return;
    }
    if (admin.migrate_from_sync_type == SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC &&
        type == SYNC_TYPE_ONE_WAY_DOWNLOAD) {
        migrateFrom_OneWayDownloadPureVirtualSync_to_OneWayDownload();
    } else if (admin.migrate_from_sync_type == SYNC_TYPE_ONE_WAY_DOWNLOAD &&
               type == SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC) {
        migrateFrom_OneWayDownload_to_OneWayDownloadPureVirtualSync();
    } else {
        LOG_ERROR("%p:Migrate syncType %d -> %d not supported", this, static_cast<int>(admin.migrate_from_sync_type),
                  static_cast<int>(admin.sync_type));
    }
}

void SyncConfigImpl::handleSyncTypeUpMigration() {
    AdminRow admin;
    if (readAdminRow(admin) != 0) {
        return;
    }
    if (admin.migrate_from_sync_type_exists &&
        (type == SYNC_TYPE_ONE_WAY_UPLOAD_PURE_VIRTUAL_SYNC || type == SYNC_TYPE_ONE_WAY_UPLOAD_HYBRID_VIRTUAL_SYNC)) {
        int rc = localDb.admin_set_sync_type(static_cast<uint64_t>(type), std::nullopt);
        if (rc != 0) {
            LOG_ERROR("%p:admin_set_sync_type(%d):%d", this, type, rc);
        }
    }
}

void SyncConfigImpl::migrateFrom_OneWayDownload_to_OneWayDownloadPureVirtualSync() {
    ASSERT_OR_DIE(type == SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC);
    VPLFS_dir__t dir;
    int rc = VPLFS_Opendir(localRoot.str().c_str(), &dir);
    if (rc == VPL_ERR_NOENT) {
        LOG_INFO("%p: Directory (%s) no longer exists", this, localRoot.str().c_str());
    } else if (rc != 0) {
        LOG_WARN("%p: VPLFS_Opendir(%s) failed: %d", this, localRoot.str().c_str(), rc);
        return;
    } else {
        bool failed = false;
        std::string toDelete = getToDeleteDir().str();
        VPLFS_dirent__t entry;
        while (VPLFS_Readdir(&dir, &entry) == 0) {
            std::string name = entry.filename;
            if (!isSyncableEntryName(name)) {
                continue;
            }
            if (name == SYNC_TEMP_DIR) {
                FAILED_ASSERT("std::string(dirEntry.filename)!=std::string(SYNC_TEMP_DIR)");
            }
            std::string path = localRoot.str() + "/" + name;
            rc = Util_rmRecursive(path, toDelete);
            if (rc != 0) {
                LOG_ERROR("%p:Util_rmRecursive(%s):%d", this, path.c_str(), rc);
                failed = true;
            }
            if (checkForPauseStop()) {
                VPLFS_Closedir(&dir);
                return;
            }
        }
        VPLFS_Closedir(&dir);
        if (failed) {
            return;
        }
    }
    rc = localDb.admin_set_sync_type(SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC, std::nullopt);
    if (rc != 0) {
        LOG_ERROR("%p:admin_set_sync_type(%d):%d", this, SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC, rc);
    }
}

void SyncConfigImpl::migrateFrom_OneWayDownloadPureVirtualSync_to_OneWayDownload() {
    ASSERT_OR_DIE(type == SYNC_TYPE_ONE_WAY_DOWNLOAD);
    std::deque<RelPath> dirs;
    dirs.push_back(RelPath());
    bool failed = false;
    bool walkEnded = false;
    bool stopped = false;
    while (!dirs.empty() && !walkEnded && !stopped) {
        RelPath dirPath = dirs.front();
        dirs.pop_front();
        std::vector<SyncHistoryTreeRow> children;
        int rc = localDb.syncHistoryTree_getChildren(dirPath.str(), children);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_CRITICAL("%p: syncHistoryTree_get(%s) failed: %d", this, dirPath.str().c_str(), rc);
            handleDbFailure();
            failed = true;
            walkEnded = true;
            break;
        }
        for (const SyncHistoryTreeRow& row : children) {
            if (isRoot(row)) {
                continue;
            }
            if (row.is_dir) {
                dirs.push_back(getRelPath(row));
            } else {
                queueMissingLocalCopy(row, failed);
            }
            if (checkForPauseStop()) {
                stopped = true;
                break;
            }
        }
    }
    if (!failed && !stopped) {
        int rc = beginDbTransaction();
        if (rc != 0) {
            LOG_ERROR("beginDbTransaction:%d", rc);
        }
        rc = localDb.admin_set_sync_type(SYNC_TYPE_ONE_WAY_DOWNLOAD, std::nullopt);
        if (rc != 0) {
            LOG_ERROR("%p:admin_set_sync_type(%d):%d", this, SYNC_TYPE_ONE_WAY_DOWNLOAD, rc);
        }
        rc = commitDbTransaction(0, false);
        if (rc != 0) {
            LOG_ERROR("commitDbTransaction:%d", rc);
        }
    }
    int rc = commitDbTransaction(0, true);
    if (rc != 0) {
        LOG_ERROR("commitDbTransaction:%d", rc);
    }
}

void SyncConfigImpl::queueMissingLocalCopy(const SyncHistoryTreeRow& row, bool& failed) {
    AbsPath absPath = getAbsPath(localRoot, getRelPath(row));
    VPLFS_stat__t st;
    if (row.local_mtime_exists && VPLFS_Stat(absPath.str().c_str(), &st) == 0 && st.vpl_mtime == row.local_mtime) {
        LOG_INFO("%p:Already exist(%s), no need to download", this, absPath.str().c_str());
        return;
    }
    int rc = beginDbTransaction();
    if (rc != 0) {
        LOG_ERROR("beginDbTransaction:%d", rc);
    }
    rc = localDb_downloadChangeLog_add_and_setSyncStatus(row.parent_path, row.name, false, DOWNLOAD_ACTION_GET,
                                                         row.comp_id, row.revision, row.local_mtime, row.is_on_vqr,
                                                         "", 0);
    if (rc != 0) {
        LOG_ERROR("%p: downloadEntry(%s,%s,compId:%llu,revisionId:%llu):%d", this, row.parent_path.c_str(),
                  row.name.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision, rc);
        failed = true;
        return;
    }
    rc = commitDbTransaction(0, false);
    if (rc != 0) {
        LOG_ERROR("commitDbTransaction:%d", rc);
    }
    LOG_INFO("%p: Decision syncTypeMigrate downloadEntry(%s,%s,compId:%llu,revisionId:%llu):%d", this,
             row.parent_path.c_str(), row.name.c_str(), (unsigned long long)row.comp_id,
             (unsigned long long)row.revision, 0);
}
