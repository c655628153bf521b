// The cloud-document request queue. One queue per process; its mutex guards
// every field and the database connection and is held by each public call
// for its whole run, so requests run strictly one after another. Lock order:
// the queue mutex, then the engine cache's read lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "clouddoc_db.h"
#include "clouddoc_mgr.h"
#include "docpondra_ticket.h"
#include "esc_core.h"
#include "file_utils.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_th.h"
#include "vplhttp2.h"

namespace {

// The handler thread does network and database work.
constexpr size_t kHandlerStack = 256 * 1024;
constexpr size_t kCopyBuffer = 32 * 1024;

const char* const kSelectForList =
    "SELECT id, uid, did, type, name, newname, mtime, fpath, tpath, compid, baserev, docname FROM request";
// One request of one user: another user's request reads as absent.
const std::string kSelectOneRequest = std::string(kSelectForList) + " WHERE id=:id AND uid=:uid";
const char* const kDeleteOneRequest = "DELETE FROM request WHERE id=:id";

struct Queue {
    std::recursive_mutex mutex;
    CloudDocDb db;
    bool enabled = false;
    bool busyReported = false;
    // A change of busyReported the engine has not been told of yet: it is
    // told once the queue's lock is released (see StateDelivery).
    bool statePending = false;
    // Keeps the tellings in the order of the changes; never taken under
    // the queue's lock.
    std::mutex deliverMutex;
    std::string root;
    std::string tmpdir;
    std::string dbpath;
    DocPondraTicket* active = nullptr;
    CloudDocMgr_CompletionCb completion = nullptr;
    CloudDocMgr_EngineStateCb engineState = nullptr;
    uint64_t user = 0;
    bool initialised = false;
    CloudDocMgr_TicketHandler handler = nullptr;
};

Queue& queue()
{
    static Queue* q = new Queue(); // lives as long as the process; handler threads may still end
    return *q;
}

std::string columnText(sqlite3_stmt* stmt, int col, bool* present = nullptr)
{
    bool has = sqlite3_column_type(stmt, col) == SQLITE_TEXT;
    if (present) {
        *present = has;
    }
    return has ? std::string((const char*)sqlite3_column_text(stmt, col), (size_t)sqlite3_column_bytes(stmt, col))
               : std::string();
}

bool columnInt(sqlite3_stmt* stmt, int col, uint64_t& out)
{
    if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) {
        out = 0;
        return false;
    }
    out = (uint64_t)sqlite3_column_int64(stmt, col);
    return true;
}

// Binds a statement's parameters in order and stops at the first failure;
// the statement is not run then. (A later binding that succeeded would
// clear the connection's message of the failure before it is logged.)
class Binder {
public:
    explicit Binder(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Binder& int64(uint64_t v) { return next() ? keep(sqlite3_bind_int64(stmt_, index_, (sqlite3_int64)v)) : *this; }
    Binder& integer(int v) { return next() ? keep(sqlite3_bind_int(stmt_, index_, v)) : *this; }
    // A null text binds NULL.
    Binder& text(const char* t)
    {
        if (!next()) {
            return *this;
        }
        return keep(t ? sqlite3_bind_text(stmt_, index_, t, -1, SQLITE_STATIC) : sqlite3_bind_null(stmt_, index_));
    }
    // 0 binds NULL.
    Binder& optional(uint64_t v) { return v != 0 ? int64(v) : null(); }
    Binder& null() { return next() ? keep(sqlite3_bind_null(stmt_, index_)) : *this; }
    // SQLITE_OK or the first failure's code.
    int rc() const { return rc_; }

private:
    // Moves to the next parameter; false once a binding has failed.
    bool next()
    {
        index_++;
        return rc_ == SQLITE_OK;
    }
    Binder& keep(int rc)
    {
        rc_ = rc;
        return *this;
    }

    sqlite3_stmt* stmt_;
    int index_ = 0;
    int rc_ = SQLITE_OK;
};

// One step of a statement that returns no row; 0 or the code negated.
int stepDone(Queue& q, sqlite3_stmt* stmt)
{
    int rc = sqlite3_step(stmt);
    int rv = rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : q.db.failure("Failed to execute prepared stmt", rc);
    sqlite3_reset(stmt);
    return rv;
}

// stepDone for a statement whose binding gave bindRc; a failed binding is
// reported, and the statement is not run.
int stepBound(Queue& q, sqlite3_stmt* stmt, int bindRc)
{
    if (bindRc != SQLITE_OK) {
        int rv = q.db.failure("Failed to bind value in prepared stmt", bindRc);
        sqlite3_reset(stmt);
        return rv;
    }
    return stepDone(q, stmt);
}

int writeAll(int fd, const char* data, size_t size, const std::string& path)
{
    ssize_t written = write(fd, data, size);
    if (written < 0) {
        LOG_ERROR("Failed to write to file %s", path.c_str());
        return VPL_ERR_IO;
    }
    if ((size_t)written != size) {
        LOG_ERROR("Number of bytes written (%ld) is different from request (%ld)", (long)written, (long)size);
        return VPL_ERR_IO;
    }
    return 0;
}

int copyFile(const std::string& from, const std::string& to)
{
    LOG_INFO("Copying file from %s to %s", from.c_str(), to.c_str());
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        int rv = -errno;
        LOG_ERROR("Failed to open file %s for read:%d", from.c_str(), rv);
        return VPL_ERR_IO;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        int rv = -errno;
        LOG_ERROR("Failed to open file %s for write:%d", to.c_str(), rv);
        close(in);
        return VPL_ERR_IO;
    }
    std::string buffer(kCopyBuffer, '\0');
    int rv = 0;
    for (;;) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0) {
            LOG_ERROR("Failed to read from doc file %s", from.c_str());
            rv = VPL_ERR_IO;
            break;
        }
        if (got == 0) {
            break;
        }
        rv = writeAll(out, buffer.data(), (size_t)got, to);
        if (rv != 0) {
            break;
        }
    }
    close(in);
    close(out);
    return rv;
}

int dumpThumb(const std::string& to, const void* data, uint32_t size)
{
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        LOG_ERROR("Failed to open %s to save thumb", to.c_str());
        return VPL_ERR_IO;
    }
    ssize_t written = write(out, data, size);
    int rv = 0;
    if (written != (ssize_t)size) {
        LOG_ERROR("Number of bytes written (%ld) is different from request (%u)", (long)written, size);
        rv = VPL_ERR_IO;
    }
    close(out);
    return rv;
}

void deleteStored(Queue& q, const std::string& stored)
{
    if (!stored.empty()) {
        std::string path = CloudDoc_RerootTmpPath(q.root, stored);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            LOG_WARN("Failed to delete tmpfile %s: %d", path.c_str(), -errno);
        }
    }
}

// The root and its temporary folder hold the user's documents and their
// previews: owner only. 0 or -errno of the first folder that cannot be made.
int makeFolders(Queue& q)
{
    std::string root = q.root;
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    Util_CreatePathEx(root.c_str(), 0, 1); // the engine's storage root above
    for (const std::string& dir : {q.root, q.tmpdir}) {
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            int rv = -errno;
            LOG_ERROR("Failed to create directory %s", dir.c_str());
            return rv;
        }
    }
    return 0;
}

// The temporary folder and the database lie under the root; the folders are
// made here, and a failure shows at their first use. logLevel: the level of
// the lines that name the three paths.
void placeUnderRoot(Queue& q, int logLevel)
{
    q.tmpdir = q.root + "tmp/";
    q.dbpath = q.root + "db";
    makeFolders(q);
    LOG_AT_LEVEL(logLevel, "rootdir=%s", q.root.c_str());
    LOG_AT_LEVEL(logLevel, "tmpdir=%s", q.tmpdir.c_str());
    LOG_AT_LEVEL(logLevel, "dbpath=%s", q.dbpath.c_str());
}

int openDb(Queue& q)
{
    return q.db.open(q.dbpath);
}

// Records a change of the busy state (the caller holds the queue's lock).
void reportState(Queue& q, bool busy)
{
    if (busy == q.busyReported) {
        return;
    }
    q.busyReported = busy;
    q.statePending = true;
}

// Tells the engine the busy state, if it changed. The engine's callback
// takes locks of its own, so it never runs under the queue's lock.
void deliverState(Queue& q)
{
    std::lock_guard<std::mutex> order(q.deliverMutex);
    CloudDocMgr_EngineStateCb cb = nullptr;
    bool busy = false;
    {
        std::lock_guard<std::recursive_mutex> lock(q.mutex);
        if (!q.statePending) {
            return;
        }
        q.statePending = false;
        cb = q.engineState;
        busy = q.busyReported;
    }
    if (cb) {
        cb(busy ? 1 : 0);
    }
}

// Declared by an entry point before it takes the queue's lock, so that it
// runs once the lock is released: delivers what the call changed.
struct StateDelivery {
    Queue& q;
    ~StateDelivery() { deliverState(q); }
};

void resetTicketLocked(Queue& q, DocPondraTicket* ticket);

void* handlerThread(void* arg)
{
    DocPondraTicket* ticket = static_cast<DocPondraTicket*>(arg);
    CloudDocMgr_TicketHandler handler = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(queue().mutex);
        handler = queue().handler;
    }
    if (handler) {
        handler(ticket);
    } else {
        // Without a handler the request can only wait for one.
        CloudDocMgr_resetTicket(ticket);
    }
    return nullptr;
}

void activateNextTicket(Queue& q)
{
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    if (!q.initialised) {
        // A handler that finished after the release starts nothing.
        q.db.close();
        return;
    }
    if (openDb(q) != 0) {
        return;
    }
    DocPondraTicket* started = nullptr;
    if (q.enabled && !q.active) {
        sqlite3_stmt* stmt =
            q.db.statement("SELECT id, uid, did, type, name, newname, mtime, fpath, tpath, dloc, compid, baserev, "
                           "docname, conttype FROM request WHERE uid=:uid ORDER BY id LIMIT 1");
        if (stmt && sqlite3_bind_int64(stmt, 1, (sqlite3_int64)q.user) == SQLITE_OK) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                auto* t = new DocPondraTicket();
                t->id = (uint64_t)sqlite3_column_int64(stmt, 0);
                t->uid = (uint64_t)sqlite3_column_int64(stmt, 1);
                t->did = (uint64_t)sqlite3_column_int64(stmt, 2);
                t->type = sqlite3_column_int(stmt, 3);
                t->name = columnText(stmt, 4);
                t->newname = columnText(stmt, 5);
                columnInt(stmt, 6, t->mtime);
                bool has = false;
                std::string fpath = columnText(stmt, 7, &has);
                if (has) {
                    t->fpath = CloudDoc_RerootTmpPath(q.root, fpath);
                }
                std::string tpath = columnText(stmt, 8, &has);
                if (has) {
                    t->tpath = CloudDoc_RerootTmpPath(q.root, tpath);
                }
                t->dloc = columnText(stmt, 9);
                columnInt(stmt, 10, t->compid);
                t->hasBaserev = columnInt(stmt, 11, t->baserev);
                t->docname = columnText(stmt, 12);
                t->conttype = columnText(stmt, 13);
                q.active = t;
                started = t;
            } else if (rc != SQLITE_DONE) {
                q.db.failure("Failed to execute prepared stmt", rc);
            }
            sqlite3_reset(stmt);
        }
    }
    if (!started) {
        if (!q.active) {
            q.db.close();
            reportState(q, false);
        }
        return;
    }
    LOG_INFO("Placed ID %llu in work queue", (unsigned long long)started->id);
    started->inProgress = true;
    reportState(q, true);
    int rv = Util_SpawnThread(handlerThread, started, kHandlerStack, 0, nullptr);
    if (rv != 0) {
        // The request stays queued; waiting on a thread that never ran
        // would hold the queue for ever.
        LOG_ERROR("Failed to start the ticket handler: %d", rv);
        resetTicketLocked(q, started);
    }
}

// The JSON text into a malloc'd buffer.
int copyOut(const std::string& text, char** out)
{
    char* buf = (char*)malloc(text.size() + 1);
    if (!buf) {
        return CCD_ERROR_NOMEM;
    }
    memcpy(buf, text.c_str(), text.size() + 1);
    *out = buf;
    return 0;
}

std::string dumpJson(const nlohmann::ordered_json& j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

int CloudDocMgr_init(const std::string& root, CloudDocMgr_CompletionCb completion, CloudDocMgr_EngineStateCb state)
{
    Queue& q = queue();
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    if (q.initialised) {
        LOG_ERROR("Already initialized");
        return CCD_ERROR_ALREADY_INIT;
    }
    q.root = root;
    placeUnderRoot(q, LOG_LEVEL_INFO);
    q.completion = completion;
    q.engineState = state;
    q.enabled = false;
    q.busyReported = false;
    q.initialised = true;
    return 0;
}

int CloudDocMgr_release(void)
{
    Queue& q = queue();
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    if (!q.initialised) {
        return 0;
    }
    q.db.close();
    q.enabled = false;
    q.initialised = false;
    return 0;
}

int CloudDocMgr_setTicketHandler(CloudDocMgr_TicketHandler handler)
{
    std::lock_guard<std::recursive_mutex> lock(queue().mutex);
    queue().handler = handler;
    return 0;
}

int CloudDocMgr_startProcessing(uint64_t userId)
{
    Queue& q = queue();
    StateDelivery deliver{q};
    {
        std::lock_guard<std::recursive_mutex> lock(q.mutex);
        if (!q.initialised) {
            return CCD_ERROR_NOT_RUNNING;
        }
        placeUnderRoot(q, LOG_LEVEL_DEBUG);
        if (q.enabled) {
            return 0;
        }
        q.enabled = true;
        q.user = userId;
    }
    activateNextTicket(q);
    LOG_INFO("Queue processing enabled for uid %llu", (unsigned long long)userId);
    return 0;
}

int CloudDocMgr_stopProcessing(int purge)
{
    Queue& q = queue();
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    if (!q.initialised) {
        return CCD_ERROR_NOT_RUNNING;
    }
    q.enabled = false;
    if (purge) {
        if (openDb(q) == 0) {
            sqlite3_stmt* stmt = q.db.statement("DELETE FROM request");
            if (stmt) {
                stepDone(q, stmt);
            }
        }
        std::error_code ec;
        std::filesystem::directory_iterator it(q.tmpdir, ec);
        if (ec) {
            LOG_ERROR("Failed to open tmpdir %s: %d", q.tmpdir.c_str(), -ec.value());
        } else {
            for (const auto& entry : it) {
                std::string name = entry.path().filename().string();
                bool ours = (name.size() > 5 && name.compare(name.size() - 5, 5, "_file") == 0) ||
                            (name.size() > 6 && name.compare(name.size() - 6, 6, "_thumb") == 0);
                std::error_code fec;
                if (ours && entry.is_regular_file(fec) && !std::filesystem::remove(entry.path(), fec)) {
                    LOG_ERROR("Failed to delete tmpfile %s: %d", entry.path().c_str(), -fec.value());
                }
            }
        }
        LOG_INFO("Removed all requests");
    }
    q.db.close();
    LOG_INFO("Queue processing disabled");
    return 0;
}

int CloudDocMgr_enqueue(uint64_t userId, uint64_t datasetId, const char* dloc, int type, const char* docname,
                        const char* name, const char* newname, uint64_t mtime, const char* conttype, uint64_t compid,
                        uint64_t baserev, const char* thumbPath, const void* thumbData, uint32_t thumbSize,
                        uint64_t* requestId)
{
    Queue& q = queue();
    // Only these three can ever be reported back: the completion event
    // cannot carry any other type.
    if (type < CLOUDDOC_TYPE_UPLOAD || type > CLOUDDOC_TYPE_DELETE) {
        LOG_ERROR("Unknown request type %d", type);
        return CCD_ERROR_PARAMETER;
    }
    if (type == CLOUDDOC_TYPE_UPLOAD && thumbPath && thumbData) {
        return CCD_ERROR_PARAMETER;
    }
    if (type == CLOUDDOC_TYPE_UPLOAD && !name) {
        return CCD_ERROR_PARAMETER;
    }
    StateDelivery deliver{q};
    {
        std::lock_guard<std::recursive_mutex> lock(q.mutex);
        if (!q.initialised) {
            return CCD_ERROR_NOT_RUNNING;
        }
    }
    // The user is read from the cache before the queue is locked: the
    // connection's stop holds its own lock while it locks the queue, and a
    // cache reader may wait for the connection's lock.
    {
        CacheAutoLock cacheLock;
        int rv = cacheLock.LockForRead();
        if (rv != 0) {
            LOG_ERROR("Failed to obtain lock");
            return rv;
        }
        CachePlayer* user = cache_getUserByUserId(userId);
        if (!user) {
            LOG_ERROR("User %llu not signed in", (unsigned long long)userId);
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        if (!user->details().enable_clouddoc_sync()) {
            return CCD_ERROR_NOT_ALLOWED;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    if (!q.initialised) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = openDb(q);
    if (rv != 0) {
        return rv;
    }
    rv = q.db.begin();
    if (rv != 0) {
        return rv;
    }
    uint64_t id = 0;
    sqlite3_stmt* stmt = q.db.statement(
        "INSERT INTO request (uid, did, type, name, newname, mtime, dloc, compid, baserev, docname, conttype, retry) "
        "VALUES (:uid, :did, :type, :name, :newname, :mtime, :dloc, :compid, :baserev, :docname, :conttype, :retry)");
    if (!stmt) {
        rv = -sqlite3_errcode(q.db.handle());
    } else {
        int rc = Binder(stmt)
                     .int64(userId)
                     .int64(datasetId)
                     .integer(type)
                     .text(name)
                     .text(newname)
                     .optional(mtime)
                     .text(dloc)
                     .optional(compid)
                     .optional(baserev)
                     .text(docname)
                     .text(conttype)
                     .null()
                     .rc();
        rv = stepBound(q, stmt, rc);
        if (rv == 0) {
            id = (uint64_t)sqlite3_last_insert_rowid(q.db.handle());
        }
    }
    if (rv == 0 && type == CLOUDDOC_TYPE_UPLOAD) {
        std::string fstored = "tmp/" + std::to_string(id) + "_file";
        std::string tstored = "tmp/" + std::to_string(id) + "_thumb";
        rv = copyFile(name, q.root + fstored);
        bool thumb = thumbPath || thumbData;
        if (rv == 0 && thumbPath) {
            rv = copyFile(thumbPath, q.root + tstored);
        } else if (rv == 0 && thumbData) {
            rv = dumpThumb(q.root + tstored, thumbData, thumbSize);
        }
        if (rv == 0) {
            stmt = q.db.statement("UPDATE request SET fpath=:fpath, tpath=:tpath WHERE id=:id");
            if (!stmt) {
                rv = -sqlite3_errcode(q.db.handle());
            } else {
                int rc = Binder(stmt).text(fstored.c_str()).text(thumb ? tstored.c_str() : nullptr).int64(id).rc();
                rv = stepBound(q, stmt, rc);
            }
        }
    }
    if (rv == 0) {
        rv = q.db.commit();
    }
    if (rv != 0) {
        q.db.rollback();
        return rv;
    }
    LOG_INFO("Added request (%d,%s) as ID %llu", type, docname ? docname : "", (unsigned long long)id);
    if (requestId) {
        *requestId = id;
    }
    if (q.enabled) {
        activateNextTicket(q);
    }
    return 0;
}

int CloudDocMgr_getRequestListInJson(uint64_t userId, char** out)
{
    Queue& q = queue();
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    if (!q.initialised) {
        return CCD_ERROR_NOT_RUNNING;
    }
    uint64_t guid = 0;
    if (ESCore_GetDeviceGuid(&guid) != 0) {
        return CCD_ERROR_NOT_RUNNING;
    }
    if (!out) {
        return CCD_ERROR_PARAMETER;
    }
    int rv = openDb(q);
    if (rv != 0) {
        return rv;
    }
    std::string sql = std::string(kSelectForList) + " WHERE uid=:uid ORDER BY id";
    sqlite3_stmt* stmt = q.db.statement(sql.c_str());
    if (!stmt) {
        return -sqlite3_errcode(q.db.handle());
    }
    sqlite3_bind_int64(stmt, 1, (sqlite3_int64)userId);
    char guidText[17];
    snprintf(guidText, sizeof(guidText), "%016llX", (unsigned long long)guid);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        static const char* const kTypes[] = {"unknown", "upload", "rename", "delete"};
        int type = sqlite3_column_int(stmt, 3);
        uint64_t id = (uint64_t)sqlite3_column_int64(stmt, 0);
        nlohmann::ordered_json r;
        r["id"] = id;
        r["active"] = q.active && q.active->id == id;
        r["userId"] = (uint64_t)sqlite3_column_int64(stmt, 1);
        r["datasetId"] = (uint64_t)sqlite3_column_int64(stmt, 2);
        r["type"] = kTypes[type >= 1 && type <= 3 ? type : 0];
        bool hasDocname = false;
        std::string docname = columnText(stmt, 11, &hasDocname);
        r["name"] = hasDocname ? docname : std::string(guidText) + "/files/" + columnText(stmt, 4);
        bool hasNew = false;
        std::string newname = columnText(stmt, 5, &hasNew);
        if (hasNew) {
            r["newName"] = newname;
        }
        uint64_t value = 0;
        columnInt(stmt, 6, value);
        r["lastChanged"] = value;
        if (columnInt(stmt, 9, value)) {
            r["compId"] = value;
        }
        if (columnInt(stmt, 10, value)) {
            r["baseRev"] = value;
        }
        list.push_back(r);
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
        return q.db.failure("Failed to execute prepared stmt", rc);
    }
    size_t count = list.size();
    nlohmann::ordered_json top;
    top["requestList"] = list;
    top["numOfRequests"] = count;
    if (count == 0) {
        q.db.close();
    }
    return copyOut(dumpJson(top), out);
}

int CloudDocMgr_getRequestStatusInJson(uint64_t userId, uint64_t requestId, char** out)
{
    Queue& q = queue();
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    if (!q.initialised) {
        return CCD_ERROR_NOT_RUNNING;
    }
    if (!out) {
        return CCD_ERROR_PARAMETER;
    }
    int rv = openDb(q);
    if (rv != 0) {
        return rv;
    }
    sqlite3_stmt* stmt = q.db.statement(kSelectOneRequest.c_str());
    if (!stmt) {
        return -sqlite3_errcode(q.db.handle());
    }
    sqlite3_bind_int64(stmt, 1, (sqlite3_int64)requestId);
    sqlite3_bind_int64(stmt, 2, (sqlite3_int64)userId);
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    nlohmann::ordered_json j;
    if (rc == SQLITE_DONE) {
        j["errMsg"] = "requestId not found";
        rv = copyOut(dumpJson(j), out);
        return rv != 0 ? rv : CCD_ERROR_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return q.db.failure("Failed to execute prepared stmt", rc);
    }
    bool isActive = q.active && q.active->id == requestId;
    j["id"] = requestId;
    j["status"] = isActive ? "active" : "wait";
    j["totalSize"] = isActive ? (uint64_t)(q.active->xferTotal1 + q.active->xferTotal2) : (uint64_t)0;
    j["xferedSize"] = isActive ? (uint64_t)(q.active->xferDone1 + q.active->xferDone2) : (uint64_t)0;
    return copyOut(dumpJson(j), out);
}

int CloudDocMgr_cancelRequest(uint64_t userId, uint64_t requestId)
{
    Queue& q = queue();
    int type = 0;
    std::string name, newname;
    bool hasName = false, hasNew = false;
    uint64_t mtime = 0;
    CloudDocMgr_CompletionCb completion = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(q.mutex);
        if (!q.initialised) {
            return CCD_ERROR_NOT_RUNNING;
        }
        if (q.active && q.active->id == requestId && q.active->uid == userId) {
            std::lock_guard<std::mutex> ticketLock(q.active->mutex);
            if (q.active->connection && q.active->connection->Cancel() == 0) {
                LOG_INFO("HTTP cancelled!");
                q.active->connection = nullptr;
                return 0;
            }
            return -1;
        }
        int rv = openDb(q);
        if (rv != 0) {
            return rv;
        }
        sqlite3_stmt* stmt = q.db.statement(kSelectOneRequest.c_str());
        if (!stmt) {
            return -sqlite3_errcode(q.db.handle());
        }
        sqlite3_bind_int64(stmt, 1, (sqlite3_int64)requestId);
        sqlite3_bind_int64(stmt, 2, (sqlite3_int64)userId);
        int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW) {
            sqlite3_reset(stmt);
            if (rc != SQLITE_DONE) {
                return q.db.failure("Failed to execute prepared stmt", rc);
            }
            LOG_WARN("Request not found: %llu", (unsigned long long)requestId);
            return CCD_ERROR_NOT_FOUND;
        }
        type = sqlite3_column_int(stmt, 3);
        name = columnText(stmt, 4, &hasName);
        newname = columnText(stmt, 5, &hasNew);
        columnInt(stmt, 6, mtime);
        std::string fpath = columnText(stmt, 7);
        std::string tpath = columnText(stmt, 8);
        if (!hasName || name.empty()) {
            name = columnText(stmt, 11, &hasName);
        }
        sqlite3_reset(stmt);

        stmt = q.db.statement(kDeleteOneRequest);
        if (!stmt) {
            return -sqlite3_errcode(q.db.handle());
        }
        sqlite3_bind_int64(stmt, 1, (sqlite3_int64)requestId);
        rv = stepDone(q, stmt);
        if (rv != 0) {
            return rv;
        }
        if (sqlite3_changes(q.db.handle()) > 0) {
            LOG_INFO("Canceled request ID %llu", (unsigned long long)requestId);
        } else {
            LOG_WARN("Request ID %llu not found in queue", (unsigned long long)requestId);
            rv = -1;
        }
        for (const std::string& stored : {fpath, tpath}) {
            if (!stored.empty()) {
                LOG_INFO("Delete tmp file %s/%s", q.root.c_str(), stored.c_str());
                deleteStored(q, stored);
            }
        }
        if (rv != 0) {
            return rv;
        }
        completion = q.completion;
    }
    if (completion) {
        completion(type, hasName ? name.c_str() : nullptr, hasNew ? newname.c_str() : nullptr, mtime, 1, "", 0, 0);
    }
    return 0;
}

void CloudDocMgr_completeTicket(DocPondraTicket* ticket)
{
    Queue& q = queue();
    StateDelivery deliver{q};
    CloudDocMgr_CompletionCb completion = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(q.mutex);
        if (openDb(q) == 0) {
            sqlite3_stmt* stmt = q.db.statement(kDeleteOneRequest);
            if (stmt) {
                sqlite3_bind_int64(stmt, 1, (sqlite3_int64)ticket->id);
                if (stepDone(q, stmt) == 0 && sqlite3_changes(q.db.handle()) > 0) {
                    LOG_INFO("Removed request ID %llu", (unsigned long long)ticket->id);
                } else {
                    LOG_WARN("Ticket ID %llu not found in queue", (unsigned long long)ticket->id);
                }
            }
        }
        if (q.active == ticket) {
            q.active = nullptr;
        }
        for (const std::string* path : {&ticket->fpath, &ticket->tpath}) {
            if (!path->empty() && unlink(path->c_str()) != 0 && errno != ENOENT) {
                LOG_WARN("Failed to delete tmpfile %s: %d", path->c_str(), -errno);
            }
        }
        completion = q.completion;
    }
    if (completion) {
        bool vcs = ticket->dloc.find("VCS") != std::string::npos;
        // Renames and deletes keep no name of their own: the document's
        // name stands for it, so that their completions reach the
        // application too.
        const std::string& name = ticket->name.empty() ? ticket->docname : ticket->name;
        completion(ticket->type, name.empty() ? nullptr : name.c_str(),
                   ticket->newname.empty() ? nullptr : ticket->newname.c_str(), ticket->mtime, ticket->result,
                   vcs ? ticket->docname.c_str() : nullptr, vcs ? ticket->compid : 0, vcs ? ticket->baserev : 0);
    }
    delete ticket;
    activateNextTicket(q);
}

void CloudDocMgr_resetTicket(DocPondraTicket* ticket)
{
    Queue& q = queue();
    StateDelivery deliver{q};
    std::lock_guard<std::recursive_mutex> lock(q.mutex);
    resetTicketLocked(q, ticket);
}

namespace {

void resetTicketLocked(Queue& q, DocPondraTicket* ticket)
{
    if (q.active == ticket) {
        q.active = nullptr;
    }
    q.enabled = false;
    LOG_INFO("Disabling queue processing due to transient error");
    reportState(q, false);
    delete ticket;
}

} // namespace
