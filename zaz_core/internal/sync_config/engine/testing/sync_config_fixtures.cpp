#include "sync_config_fixtures.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "crash_runner.h"
#include "vpl_error.h"
#include "vpl_syscall.h"

namespace sync_config_test {

const std::string& Category() {
    static const std::string* category = new std::string("md");
    return *category;
}

std::vector<std::string> CrashHelperArgv(const std::string& baseUrl, const std::string& caFile,
                                         const std::string& root, const familysvc::StorageSession& session,
                                         uint64_t datasetId, int type, const std::string& category) {
    std::string ticket;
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
    CloseJoinDestroy(config, "the test configuration's close");
}

int JoinClosed(SyncConfig* config, const char* what) {
    struct Watch {
        std::mutex mutex;
        std::condition_variable ended;
        bool joined = false;
    };
    auto watch = std::make_shared<Watch>();
    std::thread watchdog([watch, config, what] {
        std::unique_lock<std::mutex> lock(watch->mutex);
        // Real time, not the platform clock: a test clock may stand still.
        if (watch->ended.wait_for(lock, std::chrono::minutes(5), [&] { return watch->joined; })) {
            return;
        }
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        fprintf(stderr, "%s: %s: the threads of configuration %p have not ended five minutes after the close; "
                "every thread of this program:\n",
                test != nullptr ? test->name() : "(no test)", what, static_cast<void*>(config));
        zaz::faults::DumpThreadStacks();
        fprintf(stderr, "%s: ended while joining configuration %p (%s)\n", test != nullptr ? test->name() : "",
                static_cast<void*>(config), what);
        std::abort();
    });
    int rc = config->Join();
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->joined = true;
    }
    watch->ended.notify_all();
    watchdog.join();
    return rc;
}

void CloseJoinDestroy(SyncConfig* config, const char* what, bool purge) {
    config->RequestClose();
    JoinClosed(config, what);
    DestroySyncConfig(config, purge);
}

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    for (int i = 0; i < limitMs; i++) {
        if (done()) {
            return true;
        }
        VPLThread_Sleep(1000);
    }
    return done();
}

bool SpinUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

std::map<std::string, SyncHistoryTreeRow> HistoryRows(SyncConfigDb& db) {
    std::map<std::string, SyncHistoryTreeRow> rows;
    std::vector<std::string> dirs{""};
    for (size_t i = 0; i < dirs.size(); i++) {
        std::vector<SyncHistoryTreeRow> children;
        db.syncHistoryTree_getChildren(dirs[i], children);
        for (const SyncHistoryTreeRow& c : children) {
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

int BlockingOperation::GetFile(const std::string&) {
    VPLSem_Post(&started);
    VPLSem_Wait(&cancelled);
    return VPL_ERR_CANCELED;
}

int BlockingOperation::Cancel() {
    VPLSem_Post(&cancelled);
    return 0;
}

// ---- listings that meet a fault ---------------------------------------------

namespace {

struct SwapState {
    std::mutex mutex;
    std::string root;
    std::string away;
    DIR* standIn = nullptr;
    int swaps = 0;
};
SwapState* gSwap = new SwapState;

DIR* swappingOpendir(const char* path) {
    auto real = reinterpret_cast<VPLSyscall_opendir_t>(VPLSyscall_GetSystem("opendir"));
    std::lock_guard<std::mutex> lock(gSwap->mutex);
    if (gSwap->standIn != nullptr || gSwap->root != path || rename(path, gSwap->away.c_str()) != 0) {
        return real(path);
    }
    mkdir(path, 0700);
    gSwap->standIn = real(path);
    gSwap->swaps++;
    return gSwap->standIn;
}

int swappingClosedir(DIR* dir) {
    auto real = reinterpret_cast<VPLSyscall_closedir_t>(VPLSyscall_GetSystem("closedir"));
    std::lock_guard<std::mutex> lock(gSwap->mutex);
    int rc = real(dir);
    if (dir != nullptr && dir == gSwap->standIn) {
        gSwap->standIn = nullptr;
        rmdir(gSwap->root.c_str());
        rename(gSwap->away.c_str(), gSwap->root.c_str());
    }
    return rc;
}

struct CutState {
    std::mutex mutex;
    dev_t device = 0;
    ino_t inode = 0;
    int entries = 0;
    std::map<DIR*, int> read;
    int cuts = 0;
};
CutState* gCut = new CutState;

struct dirent* cuttingReaddir(DIR* dir) {
    auto real = reinterpret_cast<VPLSyscall_readdir_t>(VPLSyscall_GetSystem("readdir"));
    struct stat st;
    if (fstat(dirfd(dir), &st) == 0) {
        std::lock_guard<std::mutex> lock(gCut->mutex);
        if (st.st_dev == gCut->device && st.st_ino == gCut->inode && gCut->read[dir]++ == gCut->entries) {
            gCut->cuts++;
            errno = EIO;
            return nullptr;
        }
    }
    return real(dir);
}

int cuttingClosedir(DIR* dir) {
    auto real = reinterpret_cast<VPLSyscall_closedir_t>(VPLSyscall_GetSystem("closedir"));
    {
        std::lock_guard<std::mutex> lock(gCut->mutex);
        gCut->read.erase(dir);
    }
    return real(dir);
}

std::atomic<ino_t> gOtherDeviceInode{0};
std::atomic<int> gOtherDeviceChecks{0};

int otherDeviceFstat(int fd, struct stat* st) {
    auto real = reinterpret_cast<VPLSyscall_fstat_t>(VPLSyscall_GetSystem("fstat"));
    int rc = real(fd, st);
    if (rc == 0 && S_ISDIR(st->st_mode) && st->st_ino == gOtherDeviceInode.load()) {
        st->st_dev += 1;
        gOtherDeviceChecks++;
    }
    return rc;
}

} // namespace

FolderOnAnotherDevice::FolderOnAnotherDevice(const std::string& folder) {
    struct stat st{};
    stat(folder.c_str(), &st);
    gOtherDeviceInode = st.st_ino;
    gOtherDeviceChecks = 0;
    VPLSyscall_Set("fstat", reinterpret_cast<VPLSyscall_fn_t>(&otherDeviceFstat));
}

int FolderOnAnotherDevice::met() const { return gOtherDeviceChecks.load(); }

FolderOnAnotherDevice::~FolderOnAnotherDevice() {
    VPLSyscall_Set("fstat", nullptr);
    gOtherDeviceInode = 0;
}

RootSwappedWhileListed::RootSwappedWhileListed(const std::string& root, const std::string& away) {
    {
        std::lock_guard<std::mutex> lock(gSwap->mutex);
        gSwap->root = root;
        gSwap->away = away;
        gSwap->swaps = 0;
    }
    VPLSyscall_Set("closedir", reinterpret_cast<VPLSyscall_fn_t>(&swappingClosedir));
    VPLSyscall_Set("opendir", reinterpret_cast<VPLSyscall_fn_t>(&swappingOpendir));
}

RootSwappedWhileListed::~RootSwappedWhileListed() {
    VPLSyscall_Set("opendir", nullptr);
    // A listing still open on the stand-in puts the root back when closed.
    VPLSyscall_Set("closedir", nullptr);
    std::lock_guard<std::mutex> lock(gSwap->mutex);
    if (gSwap->standIn != nullptr) {
        gSwap->standIn = nullptr;
        rmdir(gSwap->root.c_str());
        rename(gSwap->away.c_str(), gSwap->root.c_str());
    }
    gSwap->root.clear();
}

int RootSwappedWhileListed::met() const {
    std::lock_guard<std::mutex> lock(gSwap->mutex);
    return gSwap->swaps;
}

ListingCutShort::ListingCutShort(const std::string& folder, int entries) {
    struct stat st{};
    stat(folder.c_str(), &st); // a folder that is not there is never cut
    {
        std::lock_guard<std::mutex> lock(gCut->mutex);
        gCut->device = st.st_dev;
        gCut->inode = st.st_ino;
        gCut->entries = entries;
        gCut->read.clear();
        gCut->cuts = 0;
    }
    VPLSyscall_Set("closedir", reinterpret_cast<VPLSyscall_fn_t>(&cuttingClosedir));
    VPLSyscall_Set("readdir", reinterpret_cast<VPLSyscall_fn_t>(&cuttingReaddir));
}

ListingCutShort::~ListingCutShort() {
    VPLSyscall_Set("readdir", nullptr);
    VPLSyscall_Set("closedir", nullptr);
    std::lock_guard<std::mutex> lock(gCut->mutex);
    gCut->inode = 0;
    gCut->read.clear();
}

int ListingCutShort::met() const {
    std::lock_guard<std::mutex> lock(gCut->mutex);
    return gCut->cuts;
}

} // namespace sync_config_test
