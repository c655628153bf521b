// The download engine's process-wide slot and the SyncDown_* functions the
// rest of the engine calls.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <sstream>

#include "ccd_error.h"
#include "ccd_storage.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_dispatchers.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_globals.h"
#include "query.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

// How long a start waits for the dispatcher of the engine stopped before
// it, which may be finishing a transfer on the same files.
constexpr int kPreviousDispatcherBoundSec = 60;

// The slot, and the count of dispatchers still running. Never destroyed: a
// dispatcher may still run while the process exits.
struct Globals {
    Globals() { VPLMutex_Init(&syncDownGlobalMutex); }
    VPLMutex__t syncDownGlobalMutex;
    // Guards engine for the functions that only read it.
    std::mutex slotMutex;
    std::shared_ptr<SyncDown> engine;
    PhotoSyncDispatchers dispatchers;
    std::mutex hookMutex;
    std::function<void(uint64_t)> cycleHook;
};

Globals& globals()
{
    static Globals* g = new Globals();
    return *g;
}

void setEngine(std::shared_ptr<SyncDown> e)
{
    std::lock_guard<std::mutex> lock(globals().slotMutex);
    globals().engine = std::move(e);
}

int localUrlPrefix(std::string& prefix)
{
    std::ostringstream out;
    int rv = Query_GetUrlPrefix(out, ccd::LOCAL_HTTP_SERVICE_CCD);
    if (rv == 0) {
        prefix = out.str();
    }
    return rv;
}

std::string userSyncDownDir(uint64_t userId)
{
    char dir[1024];
    int len = CCDStorage_GetUserSyncDownDir(userId, sizeof(dir), dir);
    if (len < 0 || len >= (int)sizeof(dir)) {
        return std::string();
    }
    return dir;
}

bool exists(const std::string& path)
{
    VPLFS_stat__t st;
    return VPLFS_Stat(path.c_str(), &st) == 0;
}

// Writes every committed row of the database into its main file, so that
// the file alone holds them. 0 or the SQLite result.
int checkpoint(const std::string& db)
{
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        int busy = 0;
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(handle, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr);
        if (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            busy = sqlite3_column_int(stmt, 0);
            rc = SQLITE_OK;
        } else if (rc == SQLITE_OK) {
            rc = sqlite3_errcode(handle);
        }
        sqlite3_finalize(stmt);
        if (rc == SQLITE_OK && busy != 0) {
            rc = SQLITE_BUSY;
        }
    }
    sqlite3_close(handle);
    return rc;
}

} // namespace

namespace syncdown {

GlobalLock::GlobalLock()
{
    VPLMutex_Lock(&globals().syncDownGlobalMutex);
}

GlobalLock::~GlobalLock()
{
    VPLMutex_Unlock(&globals().syncDownGlobalMutex);
}

std::shared_ptr<SyncDown> engine()
{
    std::lock_guard<std::mutex> lock(globals().slotMutex);
    return globals().engine;
}

// An engine whose dispatcher ended on its own takes no more notifications.
std::shared_ptr<SyncDown> runningEngine()
{
    std::shared_ptr<SyncDown> e = engine();
    if (e && e->Ended()) {
        return nullptr;
    }
    return e;
}

PhotoSyncDispatchers& dispatchers()
{
    return globals().dispatchers;
}

bool waitForDispatchers(int boundSec)
{
    return globals().dispatchers.WaitNone(boundSec);
}

std::mutex& hookMutex()
{
    return globals().hookMutex;
}

std::function<void(uint64_t)>& cycleHook()
{
    return globals().cycleHook;
}

SyncDownUrlPrefixFn urlPrefixSource()
{
    return localUrlPrefix;
}

} // namespace syncdown

using syncdown::engine;
using syncdown::GlobalLock;

std::shared_ptr<SyncDown> SyncDown_Instance(void)
{
    return engine();
}

void SyncDown_WaitForDispatchers(void)
{
    syncdown::waitForDispatchers(-1);
}

bool SyncDown_FormDoDCachePath(uint64_t datasetId, uint64_t compId, uint64_t fileType, const std::string& name,
                               std::string& relative)
{
    size_t slash = name.rfind('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!Util_IsSafePathComponent(last)) {
        return false;
    }
    relative = "tmp/DoDCache/" + std::to_string(datasetId) + "_" + std::to_string(compId) + "_" +
               std::to_string(fileType) + "_" + last;
    return true;
}

// The whole folder moves in one rename, after its rows were written into
// "db": the database arrives with all its files or not at all.
void SyncDown_MigrateLayout(const std::string& oldDir, const std::string& newDir)
{
    if (exists(newDir)) {
        LOG_INFO("db is up-to-date.");
        return;
    }
    if (!exists(oldDir)) {
        return;
    }
    if (Util_CreatePathEx(newDir.c_str(), 0, 1) != 0) {
        LOG_ERROR("upgrade DB: Failed to create directory for %s", newDir.c_str());
        return;
    }
    const std::string db = oldDir + "/db";
    if (exists(db)) {
        int rc = checkpoint(db);
        if (rc != SQLITE_OK) {
            LOG_ERROR("upgrade DB: Failed to checkpoint %s: %d", db.c_str(), rc);
            return;
        }
    }
    LOG_INFO("Move File From %s to %s.", oldDir.c_str(), newDir.c_str());
    int rv = VPLFile_Rename(oldDir.c_str(), newDir.c_str());
    if (rv != 0) {
        LOG_ERROR("VPLFile_Rename(%s->%s):%d", oldDir.c_str(), newDir.c_str(), rv);
    }
}

// ---- start and stop -------------------------------------------------------------

int SyncDown_Start(uint64_t userId)
{
    {
        GlobalLock lock;
        std::shared_ptr<SyncDown> current = engine();
        if (current && !current->Ended()) {
            LOG_ERROR("SyncDown obj already started");
            return CCD_ERROR_ALREADY_INIT;
        }
        setEngine(nullptr);
    }
    // The engine stopped before may still be finishing its step on the same
    // files: two never work on one database. Waited for without the global
    // lock, which stops and notifications need meanwhile.
    if (!syncdown::waitForDispatchers(kPreviousDispatcherBoundSec)) {
        LOG_ERROR("Previous SyncDown dispatcher still running");
        return CCD_ERROR_ALREADY_INIT;
    }

    GlobalLock lock;
    if (engine()) {
        LOG_ERROR("SyncDown obj already started");
        return CCD_ERROR_ALREADY_INIT;
    }
    const std::string dir = userSyncDownDir(userId);
    if (dir.empty()) {
        LOG_ERROR("Failed to start SyncDown: %d", CCD_ERROR_PARAMETER);
        return CCD_ERROR_PARAMETER;
    }
    std::string newDir = dir;
    while (newDir.size() > 1 && newDir.back() == '/') {
        newDir.pop_back();
    }
    SyncDown_MigrateLayout(std::string(CCDStorage_GetRoot()) + "/sd", newDir);

    // Callers reach the engine once it has started.
    auto created = std::make_shared<SyncDown>(dir);
    int rv = created->Start(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start SyncDown: %d", rv);
        return rv;
    }
    setEngine(created);
    return 0;
}

int SyncDown_Stop(bool logout)
{
    GlobalLock lock;
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        LOG_WARN("SyncDown never started");
        return CCD_ERROR_NOT_RUNNING;
    }
    setEngine(nullptr);
    return current->Stop(logout ? 1 : 0);
}



int SyncDown_QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& localPath,
                         ccd::FeatureSyncStateSummary& summary)
{
    GlobalLock lock;
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        LOG_WARN("SyncDown not available yet - ignore");
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = current->QueryStatus(userId, datasetId, localPath, summary);
    if (rv != 0) {
        LOG_ERROR("Failed to query status(%llu,%llu,%s):%d", (unsigned long long)userId,
                  (unsigned long long)datasetId, localPath.c_str(), rv);
    }
    return rv;
}

int SyncDown_QueryStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateSummary& summary)
{
    GlobalLock lock;
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        LOG_WARN("SyncDown not available yet - ignore");
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = current->QueryStatus(userId, (int)feature, summary);
    if (rv != 0) {
        LOG_ERROR("Failed to query status(%llu,%d):%d", (unsigned long long)userId, (int)feature, rv);
    }
    return rv;
}

// ---- forwarding functions (no global lock) ----------------------------------------

int SyncDown_QueryVistrelItems(ccd::Vistrel_DBFilterType_t filterType, const std::string& searchCondition,
                               const std::string& sortOrder,
                               google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects)
{
    objects.Clear();
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        LOG_WARN("SyncDown not available yet - ignore");
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->Jobs()->QueryVistrelObjects((int)filterType, searchCondition, sortOrder, objects);
}






int SyncDown_GetCacheFilePath(uint64_t userId, uint64_t datasetId, uint64_t compId, uint64_t fileType,
                              const std::string& name, std::string& path)
{
    path.clear();
    // Only the signed-in user's cache is served.
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    if (current->UserId() != userId) {
        LOG_ERROR("cachefile of user %llu refused", (unsigned long long)userId);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    std::string relative;
    if (!SyncDown_FormDoDCachePath(datasetId, compId, fileType, name, relative)) {
        return CCD_ERROR_PARAMETER;
    }
    const std::string candidate = userSyncDownDir(userId) + relative;
    LOG_INFO("cachefile path %s", candidate.c_str());
    if (!exists(candidate)) {
        LOG_INFO("cachefile path error!");
        return 0;
    }
    path = candidate;
    return 0;
}

int SyncDown_DownloadOnDemand(uint64_t datasetId, const std::string& name, uint64_t compId, uint64_t fileType,
                              HttpStream* stream, std::string& path)
{
    // Keys in the engine's table of transfers, apart from the job ids.
    static std::atomic<uint64_t> s_key{0};
    path.clear();
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    SyncDownJob job;
    job.id = (1ull << 63) | ++s_key;
    job.did = datasetId;
    job.cpath = name;
    job.cid = compId;
    job.dl_rev = 1;
    if (fileType > 2) {
        LOG_ERROR("file type:%llu is wrong.", (unsigned long long)fileType);
        return -1;
    }
    job.feature = fileType == 0 ? 50 : fileType == 1 ? 60 : 70;
    if (!SyncDown_FormDoDCachePath(datasetId, compId, fileType, name, job.dl_path)) {
        LOG_ERROR("Refused item name for the cache");
        return CCD_ERROR_PARAMETER;
    }
    if (stream == nullptr) {
        LOG_ERROR("httpStream should not be NULL!");
    }
    int rv = current->DownloadOnDemand(job, stream);
    path = job.lpath;
    return rv;
}

int SyncDown_AddVistrelItem(const VistrelItemRow& row, uint64_t& rowId, bool& addedBySyncUp)
{
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    LOG_INFO("Add data from SyncUp %s", row.lpath.c_str());
    return current->Jobs()->AddVistrelItem(row, rowId, addedBySyncUp);
}

int SyncDown_GetIndexSyncDownEnabled(bool& enabled)
{
    enabled = false;
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    enabled = current->GetIndexSyncDownEnabled();
    return 0;
}

int SyncDown_QueryVistrelItemsInternal(const DbCondition& condition, const DbOrder& order,
                                       std::vector<VistrelItem>& items)
{
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->Jobs()->QueryVistrelItems(condition, order, items);
}

int SyncDown_HasVistrelItemFrom(const std::string& identifier, uint64_t size, bool& found)
{
    found = false;
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->Jobs()->HasVistrelItemFrom(identifier, size, found);
}

int SyncDown_DeleteLocalPhoto(const std::string& title, uint64_t compId)
{
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->DeleteLocalPhoto(title, compId);
}
