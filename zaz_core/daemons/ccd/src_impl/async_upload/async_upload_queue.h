// The persistent queue behind the local HTTP service's asynchronous uploads:
// one row per request in an SQLite file, kept per user, so that queued
// uploads survive an engine restart; the end of an upload becomes an engine
// event. Every member is serialised by the queue's own mutex and may be
// called from any thread once init has returned.
#pragma once

#include <sqlite3.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "VcsTransaction.h"
#include "vpl_th.h"

// Row statuses. Queued, uploading and activated are pending: counted and
// picked by the worker.
enum {
    ASYNC_UPLOAD_QUEUED = 0,
    ASYNC_UPLOAD_UPLOADING = 1,
    ASYNC_UPLOAD_DONE = 2,
    ASYNC_UPLOAD_FAILED = 3,
    ASYNC_UPLOAD_CANCEL_REQUESTED = 4,
    ASYNC_UPLOAD_CANCELLED = 5,
    ASYNC_UPLOAD_ACTIVATED = 6,
};

// Results: 0, or a negative code; SQLite failures as the negated SQLite code.
// Before init: -1 from enqueue and dequeue, CCD_ERROR_NOT_RUNNING otherwise.
class async_upload_queue {
public:
    async_upload_queue();
    ~async_upload_queue();
    async_upload_queue(const async_upload_queue&) = delete;
    async_upload_queue& operator=(const async_upload_queue&) = delete;

    // The database is rootdir + "db" (rootdir ends with "/"); the folder is
    // made (0700) but the database opens only on first use.
    int init(const std::string& rootdir, uint64_t userId);
    int start(uint64_t userId);
    bool isStarted();

    // Queues a request; id receives its row id.
    int enqueue(uint64_t uid, uint64_t deviceid, uint64_t sent, uint64_t size, const std::string& requestContent,
                int status, uint64_t& id);
    // Removes the row of tr.id (0 also when there is none).
    int dequeue(const VcsTransaction& tr);
    // Reads the user's oldest pending row into tr and closes the database;
    // tr then shows status ASYNC_UPLOAD_ACTIVATED and sent 0 (the row is not
    // changed). 0 also when nothing is pending.
    int activateNextTransaction(VcsTransaction& tr);
    // The user's row with that id, if any.
    int queryTransaction(VcsTransaction& tr, uint64_t id, uint64_t uid, bool& found);
    // {"requestList":[{"id","datasetId","op","path","filepath"}...],
    // "numOfRequests":n} over the queue user's rows in id order.
    int getJsonTaskStatus(std::string& out);
    // Counts the user's pending rows into pendingCount().
    int refreshTransNum();
    int pendingCount();
    // Sets a row's status; statuses DONE and FAILED also post the
    // completion event for user uid.
    int updateUploadStatus(uint64_t id, int status, uint64_t uid);
    int updateSentSoFar(uint64_t id, uint64_t sent);
    // Removes every row of the queue's user.
    int deleteAllTrans();

private:
    enum Stmt {
        BEGIN,
        COMMIT,
        ROLLBACK,
        INSERT,
        SET_STATUS,
        SET_SENT,
        DELETE_ONE,
        NEXT_PENDING,
        ALL_OF_USER,
        COUNT_PENDING,
        DELETE_ALL_OF_USER,
        STMT_COUNT
    };

    // A bound value: an integer, or the text it points to.
    struct SqlValue {
        SqlValue(uint64_t n) : number(n) {}
        explicit SqlValue(const std::string& t) : text(&t) {}
        uint64_t number = 0;
        const std::string* text = nullptr;
    };
    // Returns whether to read on.
    using RowFn = std::function<bool(sqlite3_stmt*)>;

    int openDB();
    void closeDB();
    // With the mutex held: opens the database when closed, prepares the
    // slot's statement once, binds the values in order and steps through its
    // rows; the statement is reset on every path.
    int run(Stmt which, std::initializer_list<SqlValue> values, const RowFn& onRow = nullptr);
    int failure(const char* what, int rc);

    // Constant after init.
    bool initialised = false;
    std::string rootdir;
    std::string dbpath;
    // Guarded by mutex.
    VPLMutex__t mutex;
    bool started = false;
    uint64_t userId = 0;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmts[STMT_COUNT] = {};
    int pending = 0;
};
