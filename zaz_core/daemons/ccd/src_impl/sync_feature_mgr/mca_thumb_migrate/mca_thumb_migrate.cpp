// Moving the media thumbnail folders to a new thumbnail directory without
// downloading them again: the synced folders are copied with their sync
// state databases, the engine switches to the new directory, the thumbnail
// configurations restart there and the old folders are deleted. The state
// lives in the user's cache record, so the work resumes after a stop or a
// crash from the phase recorded.
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "SyncFeatureMgr.h"
#include "cache.h"
#include "cache_player.h"
#include "cache_sync_configs.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "sync_config.h"
#include "sync_config_db.h"
#include "sync_feature_mgr_internal.h"
#include "vpl_fs.h"
#include "vpl_th.h"

namespace {

const char* const kMediaMetadataDataset = "Media MetaData VCS";
constexpr int kAborted = -14163;
constexpr size_t kThreadStack = 16 * 1024;
constexpr uint64_t kCommitEvery = 500;
constexpr uint64_t kCommitBytes = 20000000;
constexpr size_t kCopyBlock = 64 * 1024;

bool isThumbnailFolder(const MediaMetadataSyncDir& d)
{
    return d.feature == ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL ||
           d.feature == ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL ||
           d.feature == ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL;
}

// The destination database's batched transaction.
struct DbBatch {
    SyncConfigDb& db;
    bool open = false;
    uint64_t ops = 0;
    uint64_t bytes = 0;

    int begin()
    {
        if (open) {
            return 0;
        }
        int rc = db.beginTransaction();
        if (rc != 0) {
            LOG_ERROR("beginTransaction:%d", rc);
            return rc;
        }
        open = true;
        return 0;
    }
    int commitCheck(uint64_t addBytes, bool force)
    {
        if (!open) {
            return 0;
        }
        ++ops;
        bytes += addBytes;
        if (!force && ops < kCommitEvery && bytes < kCommitBytes) {
            return 0;
        }
        int rc = db.commitTransaction();
        if (rc != 0) {
            LOG_ERROR("commitTransaction:%d - %d", rc, (int)ops);
            int rb = db.rollbackTransaction();
            if (rb != 0) {
                LOG_ERROR("rollbackTransaction:%d", rb);
                return rc;
            }
        }
        open = false;
        ops = 0;
        bytes = 0;
        return rc;
    }
};

// Copies the file at from to to, created with permission 0600 or cut and
// written over, through buffer (kCopyBlock bytes). Nothing is synced here:
// the move writes all its copies out at once before it switches. On a
// failure the destination is removed, so no part of a copy is left to pass
// for the file.
int copyFile(const std::string& from, const std::string& to, char* buffer)
{
    VPLFile_handle_t in = VPLFile_Open(from.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
    if (!VPLFile_IsValidHandle(in)) {
        LOG_ERROR("Failed to open %s for read", from.c_str());
        return in;
    }
    VPLFile_handle_t out = VPLFile_Open(
        to.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, 0600);
    if (!VPLFile_IsValidHandle(out)) {
        LOG_ERROR("Failed to open %s for write:%d", to.c_str(), out);
        VPLFile_Close(in);
        return CCD_ERROR_OPEN_FOR_WRITE;
    }
    int rv = 0;
    for (;;) {
        ssize_t got = VPLFile_Read(in, buffer, kCopyBlock);
        if (got == VPL_ERR_INTR) {
            continue;
        }
        if (got <= 0) {
            rv = static_cast<int>(got);
            break;
        }
        for (ssize_t done = 0; rv == 0 && done < got;) {
            ssize_t put = VPLFile_Write(out, buffer + done, static_cast<size_t>(got - done));
            if (put == VPL_ERR_INTR) {
                continue;
            }
            if (put <= 0) {
                LOG_ERROR("Failed to make copy of %s->%s:%ld", from.c_str(), to.c_str(), (long)put);
                rv = put < 0 ? static_cast<int>(put) : CCD_ERROR_WRITE_FILE;
            } else {
                done += put;
            }
        }
        if (rv != 0) {
            break;
        }
    }
    VPLFile_Close(in);
    int rc = VPLFile_Close(out);
    if (rv == 0 && rc != VPL_OK) {
        rv = rc;
    }
    if (rv != 0) {
        VPLFile_Delete(to.c_str());
    }
    return rv;
}

class McaMigrateThumb {
public:
    McaMigrateThumb()
    {
        int rc = VPLMutex_Init(&mutex_);
        if (rc != 0) {
            LOG_ERROR("VPLMutex_Init failed: %d", rc);
        }
        rc = VPLSem_Init(&exitSem_, 1, 0);
        if (rc != 0) {
            LOG_ERROR("VPLSem_Init:%d", rc);
        }
    }
    ~McaMigrateThumb()
    {
        if (threadRunning_) {
            stop();
        }
        VPLSem_Destroy(&exitSem_);
        VPLMutex_Destroy(&mutex_);
    }

    int resume(uint32_t activationId);
    int stop();

private:
    static void* threadMain(void* arg);
    void run();
    int copyFilesPhase();
    // Adds dstDir to written once anything may have been written there.
    int copyFolder(const std::string& srcDir, const std::string& dstDir, SyncDbFamily family,
                   std::vector<std::string>& written);
    int copyTree(SyncConfigDb& src, SyncConfigDb& dst, DbBatch& batch, const std::string& srcDir,
                 const std::string& dstDir, char* buffer);
    void restartSyncConfigs();
    int deleteFilesPhase();
    // The thumbnail folders of the media metadata dataset, in table order.
    template <typename Each>
    int forEachFolder(Each each);

    VPLMutex__t mutex_;
    std::atomic<bool> threadRunning_{false};
    VPLSem__t exitSem_;
    std::atomic<bool> run_{false};
    // Counts the threads started: a thread that ends after a stop and a new
    // resume leaves the new thread's flags alone.
    std::atomic<uint64_t> generation_{0};
    ccd::MediaMetadataThumbMigrateInternal record_;
    uint64_t userId_ = 0;
    uint64_t datasetId_ = 0;
    uint32_t activationId_ = 0;
};

McaMigrateThumb& McaThumbMigrate_Get()
{
    static McaMigrateThumb object;
    return object;
}

int McaMigrateThumb::resume(uint32_t activationId)
{
    {
        CacheAutoLock cacheLock;
        int rc = cacheLock.LockForRead();
        if (rc != 0) {
            LOG_ERROR("Failed to obtain lock");
            return rc;
        }
        const CachePlayer* user = cache_getUserByActivationId(activationId);
        if (user == nullptr) {
            LOG_ERROR("No user for activationId:%u", activationId);
            return -1;
        }
        if (!user->details().has_thumb_migrate()) {
            return 0;
        }
        MutexAutoLock lock(&mutex_);
        if (threadRunning_) {
            LOG_ERROR("Thread already running");
            return -1;
        }
        if (run_) {
            LOG_ERROR("Already running");
            return -1;
        }
        record_ = user->details().thumb_migrate();
        userId_ = user->user_id();
        activationId_ = activationId;
        const auto* dataset = Util_FindDatasetByNameAndType(user->details().datasets(), kMediaMetadataDataset,
                                                            rudiz::vsDirectory::USER_CONTENT_METADATA);
        if (dataset == nullptr) {
            LOG_ERROR("Cannot get mediaMetadataDataset for user:%llu", (unsigned long long)userId_);
            return CCD_ERROR_DATASET_MISSING;
        }
        datasetId_ = dataset->datasetid();
        threadRunning_ = true;
        run_ = true;
        generation_++;
    }
    int rc = VPLSem_Destroy(&exitSem_);
    if (rc != 0) {
        LOG_ERROR("VPLSem_Destroy:%d", rc);
    }
    rc = VPLSem_Init(&exitSem_, 1, 0);
    if (rc != 0) {
        LOG_ERROR("VPLSem_Init:%d", rc);
    }
    rc = Util_SpawnThread(&McaMigrateThumb::threadMain, this, kThreadStack, 0, nullptr);
    if (rc != 0) {
        LOG_ERROR("Util_SpawnThread failed: %d", rc);
        // No thread exists: a later stop must not wait for one.
        MutexAutoLock lock(&mutex_);
        threadRunning_ = false;
        run_ = false;
        return rc;
    }
    return 0;
}

int McaMigrateThumb::stop()
{
    if (Cache_ThreadHasLock()) {
        LOG_CRITICAL("!Cache_ThreadHasLock()");
        abort();
    }
    run_ = false;
    // A thread waiting for the feature manager's lock (which the caller may
    // hold) gives up rather than keep this stop waiting.
    SyncFeatureMgr_WakeLockWaiters();
    MutexAutoLock lock(&mutex_);
    if (!threadRunning_) {
        return 0;
    }
    LOG_INFO("Ongoing migrate exiting.");
    int rc = VPLSem_Wait(&exitSem_);
    if (rc != 0) {
        LOG_ERROR("VPLSem_Wait:%d", rc);
        return rc;
    }
    LOG_INFO("Ongoing migrate exited.");
    threadRunning_ = false;
    return 0;
}

void* McaMigrateThumb::threadMain(void* arg)
{
    static_cast<McaMigrateThumb*>(arg)->run();
    return nullptr;
}

void McaMigrateThumb::run()
{
    const uint64_t generation = generation_;
    LOG_INFO("Migrate thumbDir: thread starting");
    if (record_.delete_phase()) {
        LOG_INFO("Migrate thumbDir: Copy phase already completed.");
    } else {
        copyFilesPhase();
    }
    if (!run_) {
        LOG_INFO("Migrate thumbDir: thread stopped");
    } else if (record_.delete_phase()) {
        deleteFilesPhase();
    } else {
        LOG_WARN("Migrate thumbDir: Not performing delete phase");
    }
    LOG_INFO("Migrate thread exiting");
    // The flags go last: a resume re-creates the semaphore only once no
    // thread is recorded. Posted before taking the mutex, which a stop holds
    // while it waits for this post; the stop then clears the flags itself
    // and a resume may already have started the next thread, whose flags
    // these are.
    int rc = VPLSem_Post(&exitSem_);
    if (rc != 0) {
        LOG_ERROR("VPLSem_Post:%d", rc);
    }
    MutexAutoLock lock(&mutex_);
    if (generation_ == generation) {
        run_ = false;
        threadRunning_ = false;
    }
}

template <typename Each>
int McaMigrateThumb::forEachFolder(Each each)
{
    const MediaMetadataSyncDir* dirs = nullptr;
    int count = 0;
    Cache_GetMediaMetadataSyncDirs(&dirs, &count);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const MediaMetadataSyncDir& d = dirs[i];
        if (!isThumbnailFolder(d)) {
            continue;
        }
        if (d.syncType != SYNC_TYPE_ONE_WAY_DOWNLOAD) {
            LOG_ERROR("Migration only applies for thumbnail download, skipping (syncFeature:%d, type:%d)",
                      (int)d.feature, (int)d.syncType);
            continue;
        }
        if (!run_) {
            LOG_INFO("Migrate thumbDir: aborted early");
            return kAborted;
        }
        std::string rel = d.suffix;
        while (!rel.empty() && rel.front() == '/') {
            rel.erase(0, 1);
        }
        int rc = each(rel, getSyncDbFamily(d.syncType));
        if (rc != 0) {
            result = rc;
        }
        if (rc == kAborted) {
            return rc;
        }
    }
    return result;
}

int McaMigrateThumb::copyFilesPhase()
{
    const std::string src = record_.src_dir();
    const std::string dst = record_.dst_dir();
    std::vector<std::string> written;
    int result = forEachFolder([&](const std::string& rel, SyncDbFamily family) {
        int rc = copyFolder(src + "/" + rel, dst + "/" + rel, family, written);
        if (rc == 0 && !run_) {
            LOG_INFO("Migrate thumbDir: aborted early");
            rc = kAborted;
        }
        return rc;
    });
    if (result != 0) {
        LOG_ERROR("Phase migration copy failed(%s->%s):%d  Skipping to next phase anyways", src.c_str(), dst.c_str(),
                  result);
    }

    // The switch makes the engine read the copies and their rows as synced:
    // they are written out first, all at once (one sync of each file system
    // written to), those an earlier, interrupted copy left as well, even
    // when this one stopped before it wrote anything. Where that fails the
    // engine stays on the old directory and the next resume copies again,
    // as after a crash before this point.
    written.insert(written.begin(), dst);
    for (const std::string& dir : written) {
        if (VPLFile_CheckAccess(dir.c_str(), VPLFILE_CHECKACCESS_EXISTS) != 0) {
            continue; // nothing was ever copied there
        }
        int rc = Util_SyncFileSystemOf(dir.c_str());
        if (rc != 0) {
            LOG_ERROR("Migrate thumbDir: copies in %s not written out:%d, not switching", dir.c_str(), rc);
            return rc;
        }
    }

    LOG_INFO("Migrate thumbDir: SWITCH %s->%s", src.c_str(), dst.c_str());
    int rc = Cache_SetThumbnailMigrateDeletePhase(activationId_);
    if (rc != 0) {
        LOG_ERROR("Cache_SetThumbnailMigrateDeletePhase(%d):%d", (int)activationId_, rc);
    }
    restartSyncConfigs();
    {
        CacheAutoLock cacheLock;
        const CachePlayer* user = cacheLock.LockForRead() == 0 ? cache_getUserByActivationId(activationId_) : nullptr;
        if (user == nullptr) {
            LOG_INFO("Migrate thumbDir: User not logged in (%llu,%llu,%d)", (unsigned long long)userId_,
                     (unsigned long long)datasetId_, (int)activationId_);
        } else {
            record_ = user->details().thumb_migrate();
        }
    }
    LOG_INFO("Migrate thumbDir: SWITCH complete, will DELETE src:%s->%s", src.c_str(), dst.c_str());
    return result;
}

void McaMigrateThumb::restartSyncConfigs()
{
    LOG_INFO("Migrate thumbDir: Restarting SyncConfigs.");
    // A stop may come while another holder has the lock: the restart is then
    // left to the next start of the user's modules, which registers the
    // configurations on the new directory.
    int rc = SyncFeatureMgr_LockWhile(run_);
    if (rc != 0) {
        LOG_WARN("SyncFeatureMgr_Lock failed: %d", rc);
        return;
    }
    struct Thumb {
        ccd::SyncFeature_t feature;
        const char* name;
        bool warnOnly;
    };
    static const Thumb kThumbs[] = {
        {ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, "photo_thumb", true},
        {ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL, "music_thumb", false},
        {ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL, "video_thumb", false},
    };
    for (const Thumb& t : kThumbs) {
        rc = SyncFeatureMgr_Remove(userId_, datasetId_, t.feature);
        if (rc != CCD_ERROR_NOT_FOUND) {
            if (t.warnOnly) {
                LOG_WARN("Unexpected sync_config: SyncFeatureRemove(%llu,%llu,%s):%d", (unsigned long long)userId_,
                         (unsigned long long)datasetId_, t.name, rc);
            } else {
                LOG_ERROR("Unexpected sync_config: SyncFeatureRemove(%llu,%llu,%s):%d", (unsigned long long)userId_,
                          (unsigned long long)datasetId_, t.name, rc);
            }
        }
    }
    cache_registerSyncConfigs(userId_);
    SyncFeatureMgr_Unlock();
}

int McaMigrateThumb::copyFolder(const std::string& srcDir, const std::string& dstDir, SyncDbFamily family,
                                std::vector<std::string>& written)
{
    LOG_INFO("Migrate thumbDir: COPY %s->%s", srcDir.c_str(), dstDir.c_str());
    const std::string srcDbDir = srcDir + "/.sync_temp";
    const std::string dstDbDir = dstDir + "/.sync_temp";
    SyncConfigDb src(srcDbDir, family, userId_, datasetId_, "1", false);
    SyncConfigDb dst(dstDbDir, family, userId_, datasetId_, "1", false);
    int rc = src.openDb();
    if (rc != 0) {
        LOG_ERROR("srcDb.openDb(%s):%d", srcDbDir.c_str(), rc);
        return rc;
    }
    rc = dst.openDb();
    if (rc != 0) {
        LOG_ERROR("dstDb.openDb(%s):%d", dstDbDir.c_str(), rc);
        src.closeDb();
        return rc;
    }
    written.push_back(dstDir);
    DbBatch batch{dst};
    int result = 0;
    AdminRow admin;
    rc = src.admin_get(admin);
    if (rc != 0) {
        LOG_ERROR("srcDb.admin_get(%s):%d", srcDbDir.c_str(), rc);
    } else if (admin.user_id_exists || admin.dataset_id_exists || admin.sync_config_id_exists ||
               admin.last_opened_timestamp_exists) {
        // The device id is informational; the copy keeps the source's.
        rc = batch.begin();
        if (rc == 0) {
            rc = dst.admin_set(admin.device_id, admin.user_id, admin.dataset_id, admin.sync_config_id,
                               admin.last_opened_timestamp);
            if (rc != 0) {
                LOG_ERROR("dstDb.admin_set(%s):%d", dstDbDir.c_str(), rc);
            }
        }
        result = rc;
    }
    if (result == 0) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
        result = buffer ? copyTree(src, dst, batch, srcDir, dstDir, buffer.get()) : CCD_ERROR_NOMEM;
    }
    batch.commitCheck(0, true);
    dst.closeDb();
    src.closeDb();
    return result;
}

int McaMigrateThumb::copyTree(SyncConfigDb& src, SyncConfigDb& dst, DbBatch& batch, const std::string& srcDir,
                              const std::string& dstDir, char* buffer)
{
    const std::string dbDir = srcDir + "/.sync_temp";
    auto add = [&](const SyncHistoryTreeRow& row, uint64_t bytes) {
        int rc = batch.begin();
        if (rc == 0) {
            rc = dst.syncHistoryTree_add(row);
        }
        batch.commitCheck(bytes, false);
        return rc;
    };
    // Folders are made once, when their row is met: the walk goes by
    // levels, so a folder's row comes before any file inside it.
    int rc = Util_CreatePathEx(dstDir.c_str(), 1, 1);
    if (rc != 0) {
        LOG_ERROR("Failed to create directory %s: %d", dstDir.c_str(), rc);
        return rc;
    }
    std::deque<std::string> queue{std::string()};
    while (!queue.empty()) {
        if (!run_) {
            LOG_ERROR("Migrate thumbDir: aborted early");
            return kAborted;
        }
        const std::string dir = queue.front();
        queue.pop_front();
        std::vector<SyncHistoryTreeRow> children;
        rc = src.syncHistoryTree_getChildren(dir, children);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_ERROR("syncHistoryTree_get(%s, %s) failed: %d", dbDir.c_str(), dir.c_str(), rc);
            continue;
        }
        for (SyncHistoryTreeRow& row : children) {
            row.last_seen_in_version = 0;
            row.version_scanned = 0;
            if (row.name.empty()) {
                // The root's own entry; the database never holds another kind.
                if (!row.parent_path.empty() || !row.is_dir) {
                    continue;
                }
                rc = add(row, 0);
                if (rc != 0) {
                    LOG_ERROR("dstDb.syncHistoryTree_add(%s), root, %d", dbDir.c_str(), rc);
                }
                continue;
            }
            const std::string rel = row.parent_path.empty() ? row.name : row.parent_path + "/" + row.name;
            if (row.is_dir) {
                // Without its folder none of its files can be copied, and a
                // row for it would say it is synced.
                rc = Util_CreatePathEx((dstDir + "/" + rel).c_str(), 1, 1);
                if (rc != 0) {
                    LOG_ERROR("Failed to create directory %s/%s: %d", dstDir.c_str(), rel.c_str(), rc);
                    continue;
                }
                rc = add(row, 0);
                if (rc != 0) {
                    LOG_ERROR("dstDb.syncHistoryTree_add(%s), %s, %d", dbDir.c_str(), rel.c_str(), rc);
                } else {
                    queue.push_back(rel);
                }
                continue;
            }
            const std::string from = srcDir + "/" + rel;
            const std::string to = dstDir + "/" + rel;
            rc = copyFile(from, to, buffer);
            if (rc != 0) {
                LOG_WARN("copyFile(%s->%s):%d", from.c_str(), to.c_str(), rc);
                // A row an interrupted earlier copy left for the file would
                // say a file is synced that is not there.
                if (batch.begin() == 0) {
                    dst.syncHistoryTree_remove(row.parent_path, row.name);
                    batch.commitCheck(0, false);
                }
                continue;
            }
            uint64_t size = 0;
            if (row.local_mtime_exists) {
                rc = VPLFile_SetTime(to.c_str(), row.local_mtime);
                if (rc != 0) {
                    LOG_ERROR("VPLFile_SetTime(%llu, %s):%d", (unsigned long long)row.local_mtime, to.c_str(), rc);
                }
                VPLFS_stat__t st;
                rc = VPLFS_Stat(to.c_str(), &st);
                if (rc != 0) {
                    LOG_ERROR("VPLFS_Stat(%s):%d", to.c_str(), rc);
                } else {
                    row.local_mtime = st.vpl_mtime;
                    size = static_cast<uint64_t>(st.size);
                }
            }
            rc = add(row, size);
            if (rc != 0) {
                LOG_ERROR("dstDb.syncHistoryTree_add(%s):%s, %d", dbDir.c_str(), rel.c_str(), rc);
            }
        }
    }
    return 0;
}

int McaMigrateThumb::deleteFilesPhase()
{
    const std::string src = record_.src_dir();
    int failed = 0;
    int rc = forEachFolder([&](const std::string& rel, SyncDbFamily) {
        const std::string dir = src + "/" + rel;
        LOG_INFO("Migrate thumbDir: DELETE:%s", dir.c_str());
        int r = Util_rmRecursive(dir, src + "/to_delete");
        if (r != 0) {
            LOG_ERROR("Util_rm_dash_rf:%d, %s", r, dir.c_str());
            failed = r;
        }
        return 0;
    });
    if (rc == kAborted) {
        LOG_ERROR("Phase migration delete failed:%d", rc);
        return rc;
    }
    if (failed != 0) {
        // The record stays: the next resume deletes again.
        LOG_ERROR("Phase migration delete failed:%d", failed);
        return failed;
    }
    LOG_INFO("Migrate thumbDir: src DELETE complete");
    rc = Cache_ClearThumbnailMigrate(activationId_);
    if (rc != 0) {
        LOG_ERROR("Cache_ClearThumbnailMigrate(%d):%d", (int)activationId_, rc);
    }
    record_.Clear();
    return 0;
}

} // namespace

int McaThumbStopMigrate(void)
{
    return McaThumbMigrate_Get().stop();
}

int McaThumbResumeMigrate(uint64_t activationId)
{
    return McaThumbMigrate_Get().resume(static_cast<uint32_t>(activationId));
}
