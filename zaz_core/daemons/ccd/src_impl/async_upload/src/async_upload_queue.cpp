/*
 * Keeps upload requests as rows of an SQLite table and hands them out one at a time in id order.
 * Public calls check that init has run, take the mutex and pass a statement slot with its values
 * to run, which opens the database and prepares the statement when needed. Rows come back through
 * a callback that fills a transaction, a list item or a count. Listing takes the dataset and paths
 * out of the stored request text, and a finished upload is announced by an event once the lock is
 * released. init must come first, and handing out work also needs start.
 */
#include "async_upload_queue.h"

#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "EventManagerPb.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "db_utils.h"
#include "file_utils.h"
#include "log.h"
#include "vpl_fs.h"
#include "vpl_http_util.h"

namespace {

// Indexed by Stmt, so the entries must stay in the enum's order. SQLite numbers named parameters
// by first appearance and run binds by position: in the status update, :status is 1 and :id is 2.
const char* const kSql[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT INTO async_upload (uid,deviceid, sent, size, request_content, status, handle)VALUES (:uid, :deviceid, "
    ":sent, :size, :request_content, :status, :handle)",
    "UPDATE async_upload SET status=:status WHERE id=:id",
    "UPDATE async_upload SET sent=:sent WHERE id=:id",
    "DELETE FROM async_upload WHERE id=:id",
    "SELECT id, uid, deviceid, sent, size, request_content, status FROM async_upload WHERE uid=:uid AND "
    "(status=:status OR status=:status1 OR status=:status2)ORDER BY id LIMIT 1",
    "SELECT id, uid, deviceid, sent, size, request_content, status FROM async_upload WHERE uid=:uid ORDER BY id",
    "SELECT count(*) FROM async_upload WHERE uid=:uid AND (status=:status OR status=:status1 OR status=:status2)",
    // One queue serves one user; the table may hold other users' rows.
    "DELETE FROM async_upload WHERE uid=:uid",
};

// An INTEGER PRIMARY KEY is SQLite's own rowid, which is why enqueue can take the new id from
// sqlite3_last_insert_rowid.
const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS async_upload (id INTEGER PRIMARY KEY, uid INTEGER NOT NULL, deviceid INTEGER NOT "
    "NULL, sent INTEGER NOT NULL, size INTEGER NOT NULL, request_content TEXT NOT NULL, status INTEGER NOT NULL, "
    "handle INTEGER NOT NULL)";

// The statuses a worker still has to carry out.
const uint64_t kPending[3] = {ASYNC_UPLOAD_QUEUED, ASYNC_UPLOAD_UPLOADING, ASYNC_UPLOAD_ACTIVATED};

// SQLITE_ROW counts as success because run may stop on a row without stepping to the end.
bool sqlOk(int rc)
{
    return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Columns id, uid, deviceid, sent, size, request_content, status.
void readRow(sqlite3_stmt* stmt, VcsTransaction& tr)
{
    // Ids are stored as signed 64-bit integers. One such as 0x8000000000000011 is negative in the
    // table, and this cast restores it; bound values go through the same conversion, so
    // comparisons in SQL still match.
    tr.id = (uint64_t)sqlite3_column_int64(stmt, 0);
    tr.uid = (uint64_t)sqlite3_column_int64(stmt, 1);
    tr.deviceid = (uint64_t)sqlite3_column_int64(stmt, 2);
    tr.sent = (uint64_t)sqlite3_column_int64(stmt, 3);
    tr.size = (uint64_t)sqlite3_column_int64(stmt, 4);
    // The text is fetched before its byte count, so that the count is for the UTF-8 form. A NULL
    // column gives a count of 0 and so an empty string.
    const unsigned char* text = sqlite3_column_text(stmt, 5);
    tr.requestContent.assign(text ? (const char*)text : "", (size_t)sqlite3_column_bytes(stmt, 5));
    tr.status = sqlite3_column_int(stmt, 6);
}

// Resets the statement when the scope ends, on every path.
struct Reset {
    sqlite3_stmt* stmt;
    ~Reset()
    {
        if (stmt) {
            // A statement that has been stepped must be reset before it can be bound again, and
            // one left on a row would keep its read open. Clearing the bindings also frees the
            // copied text.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
};

// The request target's elements: "/" service "/" "file" "/" datasetId "/"
// path, separated by "/", "?" or " "; the text after separator number index
// (from 1) up to the next one: 3 is the dataset id, 4 the path.
// False when the request line has no target.
bool targetElement(const std::string& request, int index, std::string& out)
{
    size_t first = request.find(' ');
    if (first == std::string::npos)
        return false;
    size_t second = request.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    // The added space closes the last element. "POST /svc/file/7/a.jpg HTTP/1.1" gives
    // "/svc/file/7/a.jpg ", where index 3 is "7" and index 4 is "a.jpg", ended by that space.
    std::string target = request.substr(first + 1, second - first - 1) + " ";
    int seen = 0;
    size_t start = 0;
    for (size_t i = 0; i < target.size(); i++) {
        if (target[i] != '/' && target[i] != '?' && target[i] != ' ')
            continue;
        seen++;
        if (seen == index) {
            start = i + 1;
        } else if (seen == index + 1) {
            out = target.substr(start, i - start);
            return true;
        }
    }
    // A target with too few elements still succeeds, with an empty result: "/svc" has no element
    // 3. Callers must tell this apart from false.
    out.clear();
    return true;
}

// Gives "NA" both for a request without a target and for a path that cannot be decoded, so the row
// still gets its place in the list.
std::string parse_filepath(const std::string& request)
{
    std::string encoded, decoded;
    if (!targetElement(request, 4, encoded)) {
        LOG_ERROR("dst filepath not found!");
        return "NA";
    }
    if (VPLHttp_DecodeUri(encoded, decoded) != 0) {
        LOG_ERROR("failed to decode");
        return "NA";
    }
    return decoded;
}

uint64_t parse_datasetId(const std::string& request)
{
    std::string text;
    // strtoull alone would accept a sign, leading blanks or trailing letters; here "12ab" gives 0.
    // Digits beyond 64 bits saturate at the largest value.
    if (!targetElement(request, 3, text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return strtoull(text.c_str(), nullptr, 10);
}

// The value of the header line "X-vq-srcfile" (name in any case).
std::string parse_srcfile(const std::string& request)
{
    static const char kName[] = "X-vq-srcfile";
    const size_t nameLen = sizeof(kName) - 1;
    // The search starts after the first line break, so the request line itself is never taken for
    // a header.
    size_t line = request.find("\r\n");
    while (line != std::string::npos) {
        line += 2;
        size_t end = request.find("\r\n", line);
        std::string header = request.substr(line, end == std::string::npos ? std::string::npos : end - line);
        // The length test keeps header[nameLen] inside the text, and the colon test keeps a longer
        // name that begins the same way from matching.
        if (header.size() > nameLen && strncasecmp(header.c_str(), kName, nameLen) == 0 && header[nameLen] == ':') {
            size_t space = header.find(' ', nameLen + 1);
            return space == std::string::npos ? std::string() : header.substr(space + 1);
        }
        // A last line without a line break leaves npos here, which ends the loop.
        line = end;
    }
    LOG_ERROR("src filepath not found!");
    return "NA";
}

void postCompletionEvent(uint64_t id, int status, uint64_t uid)
{
    // The starting values stand for failure. ASYNC_UPLOAD_FAILED and unknown statuses keep both,
    // while a cancelled upload keeps the failed state and changes only the error code.
    ccd::AsyncUploadState_t state = ccd::ASYNC_UPLOAD_STATE_FAILED;
    int error = -1;
    switch (status) {
    case ASYNC_UPLOAD_QUEUED:
        state = ccd::ASYNC_UPLOAD_STATE_QUEUED;
        error = 0;
        break;
    case ASYNC_UPLOAD_UPLOADING:
    case ASYNC_UPLOAD_CANCEL_REQUESTED:
    case ASYNC_UPLOAD_ACTIVATED:
        state = ccd::ASYNC_UPLOAD_STATE_UPLOADING;
        error = 0;
        break;
    case ASYNC_UPLOAD_DONE:
        state = ccd::ASYNC_UPLOAD_STATE_SUCCEEDED;
        error = 0;
        break;
    case ASYNC_UPLOAD_CANCELLED:
        error = -16120;
        break;
    default:
        break;
    }
    auto* event = new ccd::CcdiEvent();
    ccd::EventAsyncUploadCompletion* c = event->mutable_async_upload_completion();
    c->set_transaction_id(id);
    c->set_user_id(uid);
    c->set_handle(id);
    c->set_upload_status((uint32_t)status);
    c->set_upload_state(state);
    c->set_error_code(error);
    EventManagerPb_AddEvent(event);
}

} // namespace

async_upload_queue::async_upload_queue() = default;

async_upload_queue::~async_upload_queue()
{
    // The mutex exists only after a successful init. No other thread may still be using the queue
    // here, since closeDB runs without the lock.
    if (!initialised)
        return;
    closeDB();
    VPLMutex_Destroy(&mutex);
}

int async_upload_queue::init(const std::string& root, uint64_t user)
{
    // A repeated call changes nothing, even when it names another folder or user.
    if (initialised) {
        LOG_INFO("Already initialized");
        return 0;
    }
    int rv = VPLMutex_Init(&mutex);
    if (rv != 0)
        return rv;
    rootdir = root;
    dbpath = root + "db";
    // The queue holds the user's local paths: a folder only the user reads.
    std::string dir = rootdir;
    // Drops trailing slashes but keeps a lone "/": "/a/q//" becomes "/a/q".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    (void)Util_CreatePathEx(dir.c_str(), 0, 1);
    rv = VPLDir_Create(dir.c_str(), 0700);
    // A folder that already exists is the normal case after a restart. Other failures are only
    // logged, and init still succeeds.
    if (rv != 0 && rv != VPL_ERR_EXIST)
        LOG_WARN("VPLDir_Create(%s):%d", dir.c_str(), rv);
    LOG_INFO("rootdir=%s", rootdir.c_str());
    LOG_INFO("dbpath=%s", dbpath.c_str());
    userId = user;
    // Set last, because the other methods test this flag before they touch the mutex.
    initialised = true;
    return 0;
}

int async_upload_queue::start(uint64_t user)
{
    if (!initialised)
        return CCD_ERROR_NOT_RUNNING;
    MutexAutoLock lock(&mutex);
    // The first start fixes the user; later calls return 0 and leave it as it is. Only
    // activateNextTransaction depends on started, so rows can be added and read before it.
    if (!started) {
        started = true;
        userId = user;
    }
    return 0;
}

bool async_upload_queue::isStarted()
{
    if (!initialised)
        return false;
    MutexAutoLock lock(&mutex);
    return started;
}

int async_upload_queue::openDB()
{
    // Called by run with the mutex held. Every failure leaves db null, so the next operation tries
    // to open it again.
    int rc = Util_OpenDbHandle(dbpath, 1, 1, &db);
    if (rc != 0) {
        LOG_ERROR("Util_OpenDbHandle(%s):%d", dbpath.c_str(), rc);
        db = nullptr;
        return rc > 0 ? -rc : rc;
    }
    // The queue names local files of the user: only the engine's user reads it.
    if (chmod(dbpath.c_str(), 0600) != 0) {
        LOG_WARN("chmod(%s): errno %d", dbpath.c_str(), errno);
    }
    char* err = nullptr;
    rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to create tables: %d, %s", rc, err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
        db = nullptr;
        // Negative like every other failure, so no caller takes it for a count.
        return -rc;
    }
    LOG_INFO("Opened DB");
    return 0;
}

void async_upload_queue::closeDB()
{
    // Statements go before the connection, since sqlite3_close refuses while any remain. Null
    // slots make run prepare them again after a reopen, and a second call does nothing.
    for (sqlite3_stmt*& s : stmts) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (db) {
        sqlite3_close(db);
        db = nullptr;
        LOG_INFO("Closed DB");
    }
}

int async_upload_queue::failure(const char* what, int rc)
{
    // The message belongs to the connection's latest call, so it is read before Reset touches the
    // statement. A full disk, SQLITE_FULL (13), is returned as -13.
    LOG_ERROR("%s: %d, %s", what, -rc, db ? sqlite3_errmsg(db) : "");
    return -rc;
}

int async_upload_queue::run(Stmt which, std::initializer_list<SqlValue> values, const RowFn& onRow)
{
    if (!db) {
        int rv = openDB();
        if (rv != 0)
            return rv;
    }
    if (!stmts[which]) {
        int rc = sqlite3_prepare_v2(db, kSql[which], -1, &stmts[which], nullptr);
        if (rc != SQLITE_OK) {
            stmts[which] = nullptr;
            return failure("Failed to prepare SQL stmt", rc);
        }
    }
    sqlite3_stmt* stmt = stmts[which];
    Reset reset{stmt};
    int index = 1;
    for (const SqlValue& v : values) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
        // caller's string.
        int rc = v.text ? sqlite3_bind_text(stmt, index, v.text->data(), (int)v.text->size(), SQLITE_TRANSIENT)
                        : sqlite3_bind_int64(stmt, index, (sqlite3_int64)v.number);
        if (rc != SQLITE_OK)
            return failure("Failed to bind value in prepared stmt", rc);
        index++;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Without a callback the first row ends the loop; with one, returning false does.
        if (!onRow || !onRow(stmt))
            break;
    }
    if (!sqlOk(rc))
        return failure("Failed to execute prepared stmt", rc);
    return 0;
}

int async_upload_queue::enqueue(uint64_t uid, uint64_t deviceid, uint64_t sent, uint64_t size,
                                const std::string& requestContent, int status, uint64_t& id)
{
    if (!initialised)
        return -1;
    MutexAutoLock lock(&mutex);
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, before any row
    // is written.
    int rv = run(BEGIN, {});
    if (rv == 0) {
        // The status goes into the handle column too.
        rv = run(INSERT, {uid, deviceid, sent, size, SqlValue(requestContent), (uint64_t)status, (uint64_t)status});
    }
    // Held in a local until the commit succeeds, so a failed call leaves the caller's id
    // unchanged.
    uint64_t newId = rv == 0 ? (uint64_t)sqlite3_last_insert_rowid(db) : 0;
    if (rv == 0)
        rv = run(COMMIT, {});
    if (rv != 0) {
        // Nothing of a failed insert or commit stays, nor an open transaction.
        if (db)
            (void)run(ROLLBACK, {});
        // The first error is returned; the rollback's own result is dropped, as it also fails when
        // BEGIN never opened a transaction.
        return rv;
    }
    Util_LogSensitiveString("Added async upload:\n", requestContent.c_str(), "", __FILE__, __LINE__, __func__);
    id = newId;
    return 0;
}

int async_upload_queue::dequeue(const VcsTransaction& tr)
{
    if (!initialised)
        return -1;
    MutexAutoLock lock(&mutex);
    int rv = run(DELETE_ONE, {tr.id});
    if (rv != 0)
        return rv;
    // The change count is for the DELETE just run, as the mutex keeps other calls off this
    // connection.
    if (sqlite3_changes(db) > 0)
        LOG_INFO("Removed transaction ID %llu", (unsigned long long)tr.id);
    else
        LOG_WARN("Ticket ID %llu not found in queue", (unsigned long long)tr.id);
    return 0;
}

int async_upload_queue::activateNextTransaction(VcsTransaction& tr)
{
    if (!initialised)
        return CCD_ERROR_NOT_RUNNING;
    MutexAutoLock lock(&mutex);
    int rv = 0;
    if (started) {
        // With row 3 done, 4 uploading and 5 queued, this picks 4, so an interrupted upload is
        // handed out again. The same row keeps coming back until its status changes or it is
        // dequeued.
        rv = run(NEXT_PENDING, {userId, kPending[0], kPending[1], kPending[2]}, [&tr](sqlite3_stmt* stmt) {
            readRow(stmt, tr);
            return false;
        });
        // Done after run has returned, because the statement must be reset before closeDB
        // finalizes it.
        closeDB();
    }
    LOG_INFO("Change request %llu status to querying.", (unsigned long long)tr.id);
    // Set even when no row was read. The id then keeps the caller's value, so a fresh record still
    // shows 0.
    tr.sent = 0;
    tr.status = ASYNC_UPLOAD_ACTIVATED;
    return rv;
}

int async_upload_queue::queryTransaction(VcsTransaction& tr, uint64_t id, uint64_t uid, bool& found)
{
    found = false;
    if (!initialised)
        return CCD_ERROR_NOT_RUNNING;
    MutexAutoLock lock(&mutex);
    // Filtering by user means that another user's id is reported as not found, with tr left
    // untouched.
    return run(ALL_OF_USER, {uid}, [&](sqlite3_stmt* stmt) {
        if ((uint64_t)sqlite3_column_int64(stmt, 0) != id)
            return true;
        readRow(stmt, tr);
        found = true;
        return false;
    });
}

int async_upload_queue::getJsonTaskStatus(std::string& out)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Before init the caller gets this code together with a valid body: an empty requestList and
    // numOfRequests 0.
    int rv = CCD_ERROR_NOT_RUNNING;
    if (initialised) {
        MutexAutoLock lock(&mutex);
        // One record serves all rows, as readRow overwrites every field used below.
        VcsTransaction row;
        rv = run(ALL_OF_USER, {userId}, [&](sqlite3_stmt* stmt) {
            readRow(stmt, row);
            nlohmann::ordered_json item;
            item["id"] = row.id;
            // The dataset the request uploads to, as the client named it.
            item["datasetId"] = parse_datasetId(row.requestContent);
            item["op"] = "upload";
            item["path"] = parse_filepath(row.requestContent);
            item["filepath"] = parse_srcfile(row.requestContent);
            list.push_back(std::move(item));
            return true;
        });
    }
    nlohmann::ordered_json body;
    // Counted before the list is moved into the body, which leaves list without its items.
    const size_t count = list.size();
    body["requestList"] = std::move(list);
    body["numOfRequests"] = count;
    // Paths are the user's own bytes: an invalid UTF-8 sequence is replaced
    // rather than failing the whole list.
    out = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return rv;
}

int async_upload_queue::refreshTransNum()
{
    if (!initialised)
        return CCD_ERROR_NOT_RUNNING;
    MutexAutoLock lock(&mutex);
    return run(COUNT_PENDING, {userId, kPending[0], kPending[1], kPending[2]}, [this](sqlite3_stmt* stmt) {
        // The only place where the count changes. Adding, finishing or deleting rows does not show
        // in pendingCount until the next refresh, and a failed query keeps the old value.
        pending = sqlite3_column_int(stmt, 0);
        return false;
    });
}

int async_upload_queue::pendingCount()
{
    if (!initialised)
        return 0;
    MutexAutoLock lock(&mutex);
    return pending;
}

int async_upload_queue::updateUploadStatus(uint64_t id, int status, uint64_t uid)
{
    if (!initialised)
        return CCD_ERROR_NOT_RUNNING;
    int rv;
    {
        MutexAutoLock lock(&mutex);
        // The values follow the SQL's order, status then id, not the method's. The result concerns
        // this update alone; the event below does not depend on it.
        rv = run(SET_STATUS, {(uint64_t)status, id});
    }
    // Posted outside the queue's lock: the event manager has locks of its own.
    if (status == ASYNC_UPLOAD_DONE || status == ASYNC_UPLOAD_FAILED)
        postCompletionEvent(id, status, uid);
    return rv;
}

int async_upload_queue::updateSentSoFar(uint64_t id, uint64_t sent)
{
    if (!initialised)
        return CCD_ERROR_NOT_RUNNING;
    MutexAutoLock lock(&mutex);
    // An id without a row also gives 0, since an UPDATE that matches nothing succeeds.
    return run(SET_SENT, {sent, id});
}

int async_upload_queue::deleteAllTrans()
{
    if (!initialised)
        return CCD_ERROR_NOT_RUNNING;
    MutexAutoLock lock(&mutex);
    // A single DELETE is its own transaction in SQLite, so the user's rows go together or not at
    // all, with no BEGIN needed.
    return run(DELETE_ALL_OF_USER, {userId});
}
