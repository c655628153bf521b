/*
 * Builds what the sync engine's tests share: a configuration that can run a test's own worker
 * body, an event recorder, the crash helper's command line, and probes of the engine's state
 * databases. Start hands a TestConfig to the engine and returns it in a pointer whose deleter
 * closes, joins and destroys it. Events reach an EventLog through the callback context, under the
 * log's mutex, so the log must outlive the configuration.
 */
#include "sync_config_fixtures.h"

#include <cstdio>

#include "vpl_error.h"

namespace sync_config_test {

// Allocated once and never freed, so the reference stays valid even while other statics are
// destroyed at exit.
const std::string& Category() {
    static const std::string* category = new std::string("md");
    return *category;
}

std::vector<std::string> CrashHelperArgv(const std::string& baseUrl, const std::string& caFile,
                                         const std::string& root, const familysvc::StorageSession& session,
                                         uint64_t datasetId, int type, const std::string& category) {
    std::string ticket;
    // Hex keeps arbitrary ticket bytes, zeros included, intact in an argument: 0x00 0x0a becomes
    // "000a". The unsigned type stops bytes above 0x7f from being sign-extended into more than two
    // digits.
    for (unsigned char c : session.serviceTicket) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", c);
        ticket += hex;
    }
    std::vector<std::string> argv = {DOWNLOAD_CRASH_HELPER_PATH,
                                     baseUrl,
                                     caFile,
                                     root,
                                     std::to_string(session.userId),
                                     std::to_string(session.sessionHandle),
                                     ticket,
                                     std::to_string(datasetId)};
    // A negative type leaves out both trailing arguments, and category is then ignored.
    if (type >= 0) {
        argv.push_back(std::to_string(type));
        argv.push_back(category);
    }
    return argv;
}

SyncPolicy Policy() {
    SyncPolicy p;
    p.max_error_count = 5;
    p.error_retry_interval = 60ull * 1000 * 1000;
    return p;
}

size_t EventLog::Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
}

void RecordEvent(const SyncConfigEvent& event) {
    EventLog* log = static_cast<EventLog*>(event.callbackContext);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->events.push_back(event);
}

static VcsDataset testDataset() { return VcsDataset{kDataset, Category()}; }

TestConfig::TestConfig(const std::string& localDir, int type, EventLog* log, SyncConfigThreadPool* pool,
                       SyncPolicy policy)
    : SyncConfigOneWayDownImpl(kUser, testDataset(), type, policy, localDir, "server/root", dataset_access_info(), pool,
                               false, log != nullptr ? RecordEvent : nullptr, log, false) {}

void TestConfig::workerLoop() {
    // A body replaces the migration and waiting loop entirely; either way a pending stop ends the
    // worker first.
    if (!body) {
        if (checkForPauseStop() != 0) {
            return;
        }
        handleSyncTypeDownMigration();
        SyncConfigImpl_WaitingLoop(this);
        return;
    }
    if (checkForPauseStop() != 0) {
        return;
    }
    body(this);
}

static void closeAndDestroy(TestConfig* config) { CloseAndDestroy(config); }

std::unique_ptr<TestConfig, void (*)(TestConfig*)> Start(TestConfig* config, int& rc, bool allowCreate) {
    SyncConfig* started = SyncConfigImpl_InitOrDelete(config, allowCreate, rc);
    return {static_cast<TestConfig*>(started), closeAndDestroy};
}

void CloseAndDestroy(TestConfig* config) {
    if (config == nullptr) {
        return;
    }
    // The worker must be told to close before it is joined, and have ended before its object is
    // destroyed.
    config->RequestClose();
    config->Join();
    DestroySyncConfig(config, false);
}

// limitMs counts sleeps, not elapsed time: 3 allows three sleeps and up to four calls of done, and
// 0 still checks once.
bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    for (int i = 0; i < limitMs; i++) {
        if (done()) {
            return true;
        }
        VPLThread_Sleep(1000);
    }
    return done();
}

std::map<std::string, SyncHistoryTreeRow> HistoryRows(SyncConfigDb& db) {
    std::map<std::string, SyncHistoryTreeRow> rows;
    std::vector<std::string> dirs{""};
    // Breadth-first walk by index, because push_back may reallocate dirs and invalidate iterators.
    for (size_t i = 0; i < dirs.size(); i++) {
        std::vector<SyncHistoryTreeRow> children;
        db.syncHistoryTree_getChildren(dirs[i], children);
        for (const SyncHistoryTreeRow& c : children) {
            // Queueing the root again would list it repeatedly.
            if (isRoot(c)) {
                continue;
            }
            rows[getRelPath(c).str()] = c;
            if (c.is_dir) {
                dirs.push_back(getRelPath(c).str());
            }
        }
    }
    return rows;
}

bool MigrationPending(TestConfig* config) {
    MutexAutoLock lock(&config->lightQueryMutex);
    AdminRow admin;
    // A row that cannot be read counts as still pending.
    return config->lightQueryDb.admin_get(admin) != 0 || admin.migrate_from_sync_type_exists;
}

BlockingOperation::BlockingOperation() {
    VPLSem_Init(&started, 1, 0);
    VPLSem_Init(&cancelled, 1, 0);
}

BlockingOperation::~BlockingOperation() {
    VPLSem_Destroy(&started);
    VPLSem_Destroy(&cancelled);
}

// Posts started, then blocks until Cancel posts; a Cancel arriving before the wait is not lost,
// since the semaphore holds it.
int BlockingOperation::GetFile(const std::string&) {
    VPLSem_Post(&started);
    VPLSem_Wait(&cancelled);
    return VPL_ERR_CANCELED;
}

int BlockingOperation::Cancel() {
    VPLSem_Post(&cancelled);
    return 0;
}

} // namespace sync_config_test
