// What the photo sync's job databases share: one SQLite file below the
// store's directory, opened on first use by any operation; a fixed array of
// statement slots, each prepared once from its fixed text and reset after
// every use; one recursive mutex held through each public operation;
// stepwise schema migrations, each in its own transaction; and the
// temporary files kept in the directory's "tmp/".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "vpl_th.h"

// The slots every store begins its statement table with, in this order.
enum PhotoJobDbSlot {
    kPhotoJobDbSlotAdmin = 0, // "SELECT value FROM <admin> WHERE id=:id"
    kPhotoJobDbSlotBegin,     // "BEGIN IMMEDIATE"
    kPhotoJobDbSlotCommit,    // "COMMIT"
    kPhotoJobDbSlotRollback,  // "ROLLBACK"
    kPhotoJobDbFirstOwnSlot
};

// A store's fixed layout: its creation script (run on every open), the
// schema version it writes, and its statements by slot.
struct PhotoJobDbSchema {
    const char* script;
    uint64_t version;
    const char* const* statements; // statementCount texts, by slot
    int statementCount;
    int slotCount; // at least statementCount
};

class PhotoJobDb {
public:
    // One parameter, bound by position. Texts are bound without a copy.
    class Param {
    public:
        static Param U64(uint64_t v) { return Param(static_cast<int64_t>(v), nullptr, false); }
        static Param Int(int v) { return Param(v, nullptr, true); }
        static Param Text(const std::string& v) { return Param(0, &v, false); }
        // NULL unless present.
        static Param OptU64(bool present, uint64_t v) { return present ? U64(v) : Param(0, nullptr, false, true); }
        static Param OptText(bool present, const std::string& v)
        {
            return present ? Text(v) : Param(0, nullptr, false, true);
        }
        int bindTo(sqlite3_stmt* stmt, int pos) const;

    private:
        Param(int64_t n, const std::string* t, bool i32, bool null = false)
            : number_(n), text_(t), int32_(i32), null_(null)
        {
        }
        int64_t number_;
        const std::string* text_;
        bool int32_;
        bool null_;
    };
    // Reads the current row; a visit's answer: 0 go on, 1 stop with
    // success, anything else stop with that result.
    using RowFn = std::function<int(sqlite3_stmt*)>;

    PhotoJobDb(const std::string& directory, const PhotoJobDbSchema& schema);
    virtual ~PhotoJobDb();
    PhotoJobDb(const PhotoJobDb&) = delete;
    PhotoJobDb& operator=(const PhotoJobDb&) = delete;

    // Gathers the writes of the operations this thread runs while it lives
    // into one transaction (one sync to the disk for all of them), begun at
    // the first write: an operation's own transaction becomes part of it and
    // the files an operation deletes once its rows are gone go after the
    // batch's commit. The store is held for the batch's life, so other
    // threads' operations wait and never see it half done; it must not span
    // a wait for anything else. A write or read that fails fails the whole
    // batch: nothing of it is stored.
    class Batch {
    public:
        explicit Batch(PhotoJobDb& db);
        // Rolls back whatever commit did not take.
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // 0 when every write of the batch is stored (also when there was
        // none); otherwise the first failure, with every write rolled back.
        int commit();
        bool failed() const { return db_.batchFailure_ != 0; }

    private:
        PhotoJobDb& db_;
        bool ended_ = false;
    };

    const std::string& directory() const { return directory_; }
    const std::string& dbPath() const { return dbPath_; }
    // The absolute path of a stored temporary file name: the directory
    // followed by the name from its last "tmp/" on.
    std::string tmpFilePath(const std::string& stored) const;

protected:
    // Holds the store's mutex for a public operation.
    class Lock {
    public:
        explicit Lock(PhotoJobDb& db) : lock_(&db.mutex_) {}

    private:
        MutexAutoLock lock_;
    };

    // Both need the mutex held. openDB returns at once while open; any
    // failure closes again, so the next operation tries the whole open.
    int openDB();
    int closeDB();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    // openDB, and when the file is damaged (not a database, or corrupt)
    // deletes it with its -wal and -shm files and opens a new one.
    int openRecreatingDamaged();

    // Runs the migration from version up to the store's own; called inside
    // openDB with the database open. 0, or the failure.
    virtual int migrate(uint64_t version) = 0;
    // One migration step: body runs inside BEGIN IMMEDIATE .. COMMIT, so a
    // step is either wholly there or not at all; a failure is rolled back
    // and logged with failLog ("...: %d, %s").
    int migrationStep(const char* failLog, const std::function<int(std::string& msg)>& body);
    // sqlite3_exec inside a step: 0, or the SQLite code with msg set.
    int exec(const char* sql, std::string& msg);

    // The statement disciplines: prepare on first use, bind by position,
    // step, reset on every path; failures logged and given negated.
    // A write: 0 or the failure.
    int write(int slot, std::initializer_list<Param> params);
    // An update by id: 0 when one row changed, -14174 for none, -14131 for
    // more than one.
    int updateOne(int slot, std::initializer_list<Param> params);
    // The first row through read; -14174 when there is none.
    int readFirst(int slot, std::initializer_list<Param> params, const RowFn& read);
    // Every row through visit (Algorithms of the visits).
    int visit(int slot, std::initializer_list<Param> params, const RowFn& visit);
    // One integer of the first row; -14174 when there is no row.
    int readValue(int slot, std::initializer_list<Param> params, int64_t& value);
    // The state of the jobs anySlot finds: 1 none, 2 some and none of them
    // in failedSlot, 3 some failed. The two statements take the same params.
    int jobState(int anySlot, int failedSlot, std::initializer_list<Param> params, int& state);
    // A whole count operation: locks, opens and reads two counts of the same
    // params; both 0 unless both statements succeed (a failure of the first
    // skips the second).
    int countJobs(int countSlot, int failedSlot, std::initializer_list<Param> params, uint32_t& count,
                  uint32_t& failed);
    // The slots of a status query: every job of a dataset, its failed jobs,
    // and the same below a path prefix (did, then the prefix).
    struct StatusSlots {
        int any;
        int failed;
        int anyBelow;
        int failedBelow;
        const char* belowName; // the prefix visit's name in the failure log
    };
    // A whole status operation: the state (1, 2 or 3) of the dataset's jobs
    // below path, a folder ("" for all); 3 when it fails.
    int queryState(const StatusSlots& slots, uint64_t did, const std::string& path, int& state);
    uint64_t lastInsertId() const { return static_cast<uint64_t>(sqlite3_last_insert_rowid(db_)); }

    int beginTransaction();
    int commitTransaction();
    // Its own failure is only logged.
    void rollbackTransaction();

    // Deletes a file; a missing one counts as deleted. 0 or the VPL code.
    static int deleteFile(const std::string& path);
    // Inside a batch: a file that no row may name any more goes once the
    // batch has committed (never when it rolls back).
    bool inBatch() const { return batch_ != nullptr; }
    void deleteFileOnceStored(const std::string& path);
    // Deletes the regular files directly in "tmp/" that are not in named
    // (absolute paths), left by a crash between a copy and its commit.
    void sweepTmp(const std::set<std::string>& named);
    // Deletes the regular files directly in dir whose name left says are
    // left over; what names them in the log.
    static void sweepFolder(const std::string& dir, const std::function<bool(const std::string& name)>& left,
                            const char* what);

    // Set by the owner: closeDB then deletes the database file.
    bool purgeOnClose_ = false;

private:
    class Statement;
    sqlite3_stmt* statement(int slot);
    int createDbFile();

    // Records the first failure of a running batch (nothing outside one).
    void failBatch(int rv);
    // Commits a sound batch's transaction, rolls back a failed one, and then
    // deletes the files waiting for a commit.
    void endBatch();

    // The running batch (held by this thread with the mutex), whether its
    // transaction was begun, its first failure (0 while sound) and the files
    // to delete once it has committed.
    Batch* batch_ = nullptr;
    bool batchBegun_ = false;
    int batchFailure_ = 0;
    std::vector<std::string> deleteAfterBatch_;

    const std::string directory_;
    const std::string dbPath_;
    const PhotoJobDbSchema schema_;
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> slots_;
    VPLMutex__t mutex_;
};

// Read helpers for rows: a NULL number reads as 0, a NULL text as "".
uint64_t PhotoJobDb_ColumnU64(sqlite3_stmt* stmt, int col);
std::string PhotoJobDb_ColumnText(sqlite3_stmt* stmt, int col);
