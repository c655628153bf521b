// A test configuration that drives the shared machinery, and the records a
// creation needs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage_services.h"
#include "sync_config_impl.h"
#include "test_support.h"
#include "vcs_file_url.h"

namespace sync_config_test {

constexpr uint64_t kUser = 5;
constexpr uint64_t kDataset = 7;

const std::string& Category();
SyncPolicy Policy();

// The command line of the crash helper's first sync of `root` against the
// stand-in at baseUrl (its CA in caFile), signed in as `session`; the sync
// type and category follow when a type is given (the helper's default: a
// one-way download of "dd").
std::vector<std::string> CrashHelperArgv(const std::string& baseUrl, const std::string& caFile,
                                         const std::string& root, const familysvc::StorageSession& session,
                                         uint64_t datasetId, int type = -1, const std::string& category = "");

// Records every event it is handed; the context of a creation.
struct EventLog {
    std::mutex mutex;
    std::vector<SyncConfigEvent> events;
    size_t Count();
};
void RecordEvent(const SyncConfigEvent& event);

// A download-family configuration (any type may be asked for) whose worker
// runs `body` after the first Resume, or, without one, the sync-type
// migration and then the shared waiting loop (no scans, no transfers).
class TestConfig : public SyncConfigOneWayDownImpl {
public:
    TestConfig(const std::string& localDir, int type, EventLog* log = nullptr,
               SyncConfigThreadPool* pool = nullptr, SyncPolicy policy = Policy());
    std::function<void(TestConfig*)> body;
    std::atomic<int> passes{0};
    void workerLoop() override;
};

// Joins the threads of a configuration that was asked to close. One that
// has not ended after five minutes of real time ends the test program here
// with a message naming the configuration and `what` closed it, and every
// thread's stack: a close that hangs then shows where, instead of holding the
// program until the runner's limit.
int JoinClosed(SyncConfig* config, const char* what);
// RequestClose, JoinClosed and DestroySyncConfig.
void CloseJoinDestroy(SyncConfig* config, const char* what, bool purge = false);

// init, or null with rc set (the object then deleted).
std::unique_ptr<TestConfig, void (*)(TestConfig*)> Start(TestConfig* config, int& rc, bool allowCreate = true);
void CloseAndDestroy(TestConfig* config);

// Polls until `done` holds (true) or the limit passed (false).
bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000);
// Waits for `done` for up to a minute: a first sync under the sanitizers is slow.
inline bool Eventually(const std::function<bool()>& done) { return WaitUntil(done, 60000); }
// Yields until `done` holds (true) or a minute of real time passed (false):
// for waits under a test clock, which a sleep would move.
bool SpinUntil(const std::function<bool()>& done);
// Every row of the history tree below the root, by relative path.
std::map<std::string, SyncHistoryTreeRow> HistoryRows(SyncConfigDb& db);
// The admin row still marks a sync-type migration (read through the
// light-query handle).
bool MigrationPending(TestConfig* config);

// A fault the platform's listings meet while one lives (one at a time per
// process); met() counts the times it showed.
class ListingFault {
public:
    ListingFault() = default;
    virtual ~ListingFault() = default;
    ListingFault(const ListingFault&) = delete;
    ListingFault& operator=(const ListingFault&) = delete;
    virtual int met() const = 0;
};

// Every listing of `root` opened by that path meets an empty folder standing
// there (the real one moved to `away`), and the real folder is back as soon
// as that listing is closed: a disk that drops out while it is listed and
// returns, an automount, a share that reconnects.
class RootSwappedWhileListed final : public ListingFault {
public:
    RootSwappedWhileListed(const std::string& root, const std::string& away);
    ~RootSwappedWhileListed() override;
    int met() const override; // listings that met the empty folder
};

// Every listing of the folder at `folder` (found by its identity, however it
// was opened) fails with EIO once `entries` entries were read.
class ListingCutShort final : public ListingFault {
public:
    ListingCutShort(const std::string& folder, int entries);
    ~ListingCutShort() override;
    int met() const override; // listings cut
};

// The folder at `folder` reads as lying on another device when examined
// through an open handle (a disk mounted below the root).
class FolderOnAnotherDevice final : public ListingFault {
public:
    explicit FolderOnAnotherDevice(const std::string& folder);
    ~FolderOnAnotherDevice() override;
    int met() const override; // times the folder was examined
};

// A transfer that blocks until it is cancelled.
class BlockingOperation : public VCSFileUrlOperation {
public:
    BlockingOperation();
    ~BlockingOperation() override;
    int GetFile(const std::string&) override;
    int PutFile(const std::string&) override { return -1; }
    int PutFile(const std::string&, std::string&) override { return -1; }
    int DeleteFile() override { return -1; }
    int Cancel() override;
    VPLSem__t started;
    VPLSem__t cancelled;
};

} // namespace sync_config_test
