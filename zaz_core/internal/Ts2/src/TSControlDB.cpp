#include "TSControlDB.h"

#include <sys/stat.h>

#include <cinttypes>

#include "ccd_error.h"
#include "db_utils.h"
#include "log.h"
#include "vpl_fs.h"

namespace Ts2 {

namespace {

const char kCreateAnalysis[] =
    "CREATE TABLE IF NOT EXISTS TsAnalysis_Data (user_id INTEGER,device_id INTEGER,instance_id INTEGER,"
    "application_id INTEGER,currentClock INTEGER,ts2DinTotalSize INTEGER,ts2P2PTotalSize INTEGER,"
    "ts2PRXTotalSize INTEGER,ts2DinTotalCost INTEGER,ts2P2PTotalCost INTEGER,ts2PRXTotalCost INTEGER,"
    "ts2DINAttempts INTEGER,ts2P2PAttempts INTEGER,ts2PRXAttempts INTEGER,ts2DINConnections INTEGER,"
    "ts2P2PConnections INTEGER,ts2PRXConnections INTEGER,"
    "PRIMARY KEY(user_id, device_id, instance_id, application_id, currentClock));";
const char kCreateUpnp[] =
    "CREATE TABLE IF NOT EXISTS TsUPnPIGD_Data (user_id INTEGER,device_id INTEGER,instance_id INTEGER,"
    "application_id INTEGER,protocol TEXT,port INTEGER,ip_addr TEXT,"
    "PRIMARY KEY(user_id, device_id, instance_id, application_id));";
const char kCheckLayout[] = "SELECT application_id FROM TsAnalysis_Data";
const char kDropAnalysis[] = "DROP TABLE TsAnalysis_Data;";
const char kInsert[] =
    "INSERT OR REPLACE INTO TsAnalysis_Data(user_id,device_id,instance_id,currentClock,ts2DinTotalSize,"
    "ts2P2PTotalSize,ts2PRXTotalSize,ts2DinTotalCost,ts2P2PTotalCost,ts2PRXTotalCost,ts2DINAttempts,"
    "ts2P2PAttempts,ts2PRXAttempts,ts2DINConnections,ts2P2PConnections,ts2PRXConnections,application_id) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char kDelete[] = "DELETE FROM TsAnalysis_Data WHERE user_id = ? AND device_id = ? AND instance_id = ? AND "
                       "currentClock < ? AND application_id = ?";
// Oldest first: the bucketing of the statistics query depends on it.
const char kSelect[] =
    "SELECT currentClock, ts2DinTotalSize, ts2P2PTotalSize, ts2PRXTotalSize, ts2DinTotalCost, ts2P2PTotalCost, "
    "ts2PRXTotalCost,ts2DINAttempts, ts2P2PAttempts, ts2PRXAttempts,ts2DINConnections, ts2P2PConnections, "
    "ts2PRXConnections FROM TsAnalysis_Data WHERE user_id=? AND device_id=? AND instance_id=? AND currentClock<? "
    "AND application_id=? ORDER BY currentClock";

int SqlError(int rc)
{
    return -(16900 + rc);
}

// The twelve counters of a record in column order: bytes, cost, attempts
// and connections, each over DIN, P2P and PRX.
uint64_t* Counter(TSAnalysisRecord& record, int i)
{
    uint64_t* groups[4] = {record.bytes, record.timeUs, record.attempts, record.connections};
    return &groups[i / 3][i % 3];
}

// One statement: prepare, bind the values as 64-bit integers, step until
// done (each row to the reader), finalize.
template <typename RowFn>
int RunStatement(sqlite3* db, const char* fn, const char* sql, std::initializer_list<uint64_t> values, RowFn&& onRow)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    int result = 0;
    if (rc != SQLITE_OK) {
        LOG_ERROR("%s: Failed to prepare SQL stmt: %d, %s, %s", fn, rc, sqlite3_errmsg(db), sql);
        return SqlError(rc);
    }
    int index = 1;
    for (uint64_t value : values) {
        rc = sqlite3_bind_int64(stmt, index++, (sqlite3_int64)value);
        if (rc != SQLITE_OK) {
            LOG_ERROR("%s: Failed to bind value in prepared stmt: %d, %s", fn, rc, sqlite3_errmsg(db));
            result = SqlError(rc);
            break;
        }
    }
    while (result == 0) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            LOG_ERROR("%s: Failed to execute prepared stmt: %d, %s", fn, rc, sqlite3_errmsg(db));
            result = SqlError(rc);
            break;
        }
        result = onRow(stmt);
    }
    rc = sqlite3_finalize(stmt);
    if (rc != SQLITE_OK && result == 0) {
        LOG_ERROR("%s: Failed finalizing statement:%d, %s", fn, rc, sqlite3_errmsg(db));
        result = SqlError(rc);
    }
    return result;
}

int NoRows(sqlite3_stmt*)
{
    return 0;
}

} // namespace

TSControlDB::~TSControlDB()
{
    closeDB();
}

void TSControlDB::closeDB()
{
    if (db_ == nullptr) {
        return;
    }
    int rc = sqlite3_close_v2(db_);
    if (rc != SQLITE_OK) {
        LOG_ERROR("Error closing db:%d", rc);
    }
    db_ = nullptr;
    path_.clear();
}

int TSControlDB::openDB(const std::string& path)
{
    if (db_ != nullptr) {
        if (path_ == path) {
            return 0;
        }
        LOG_WARN("Db still open:%s.  Closing and opening %s instead.", path_.c_str(), path.c_str());
        closeDB();
    }
    int rc = Util_OpenDbHandle(path, 1, 1, &db_);
    if (rc != 0) {
        LOG_ERROR("Failed to create/open db at %s: %d", path.c_str(), rc);
        db_ = nullptr;
        return CCD_ERROR_TS_STATS_DB_OPEN;
    }
    // A file from an older start may carry the default modes.
    chmod(path.c_str(), 0600);
    path_ = path;
    return 0;
}

int TSControlDB::exec(const char* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int TSControlDB::createOrOpenTSDB(const std::string& directory, uint64_t userId, int kind)
{
    char name[32];
    snprintf(name, sizeof name, "/%" PRIx64, userId);
    std::string path = directory + name;
    if (kind == TSDB_KIND_ANALYSIS) {
        path += ".tsdasdb";
    } else if (kind == TSDB_KIND_UPNP_GATEWAY) {
        path += ".tsigddb";
    }

    VPLFS_stat__t st;
    const bool exists = VPLFS_Stat(path.c_str(), &st) == 0;
    bool replace = true;
    if (!exists) {
        LOG_INFO("Missing manifest file.  Starting replace for %s.", path.c_str());
    } else {
        int rc = openDB(path);
        if (rc != 0) {
            LOG_WARN("Opening manifest db %s, %d", path.c_str(), rc);
        } else if (kind != TSDB_KIND_ANALYSIS || exec(kCheckLayout) == SQLITE_OK) {
            replace = false;
        } else {
            LOG_WARN("db %s is old, drop it!", path.c_str());
            rc = exec(kDropAnalysis);
            if (rc != SQLITE_OK) {
                LOG_ERROR("DROP TABLE: %d(%d): %s", rc, sqlite3_errcode(db_), sqlite3_errmsg(db_));
            }
        }
    }
    if (replace) {
        LOG_INFO("Replacing corrupt/outdated TS DB file %s", path.c_str());
        closeDB();
        if (exists) {
            int rc = VPLFile_Delete(path.c_str());
            if (rc != 0) {
                LOG_WARN("Failure to unlink %s, %d", path.c_str(), rc);
            }
        }
        int rc = openDB(path);
        if (rc != 0) {
            LOG_ERROR("Opening DB %s, %d", path.c_str(), rc);
            closeDB();
            return rc;
        }
    }
    const char* create = kind == TSDB_KIND_ANALYSIS ? kCreateAnalysis
                         : kind == TSDB_KIND_UPNP_GATEWAY ? kCreateUpnp
                                                          : nullptr;
    if (create != nullptr) {
        int rc = exec(create);
        if (rc != SQLITE_OK) {
            LOG_ERROR("Failed to create tables: %d: %s", rc, sqlite3_errmsg(db_));
            LOG_ERROR("Init Tables for %s, %d", path.c_str(), CCD_ERROR_TS_STATS_DB_TABLES);
            return CCD_ERROR_TS_STATS_DB_TABLES;
        }
    }
    return 0;
}

int TSControlDB::updateAnalysisData(uint64_t userId, uint64_t deviceId, uint64_t instanceId, uint64_t applicationId,
                                    uint64_t clock, const TSAnalysisRecord& record)
{
    if (db_ == nullptr) {
        return CCD_ERROR_TS_STATS_DB_NOT_OPEN;
    }
    TSAnalysisRecord r = record;
    return RunStatement(db_, __func__, kInsert,
                        {userId, deviceId, instanceId, clock, *Counter(r, 0), *Counter(r, 1), *Counter(r, 2),
                         *Counter(r, 3), *Counter(r, 4), *Counter(r, 5), *Counter(r, 6), *Counter(r, 7),
                         *Counter(r, 8), *Counter(r, 9), *Counter(r, 10), *Counter(r, 11), applicationId},
                        NoRows);
}

int TSControlDB::deleteAnalysisDatabyClock(uint64_t userId, uint64_t deviceId, uint64_t instanceId,
                                           uint64_t applicationId, uint64_t clock)
{
    if (db_ == nullptr) {
        return CCD_ERROR_TS_STATS_DB_NOT_OPEN;
    }
    return RunStatement(db_, __func__, kDelete, {userId, deviceId, instanceId, clock, applicationId}, NoRows);
}

int TSControlDB::getAnalysisDatabyClock(uint64_t userId, uint64_t deviceId, uint64_t instanceId,
                                        uint64_t applicationId, uint64_t clock, std::list<TSAnalysisRecord>& records)
{
    if (db_ == nullptr) {
        return CCD_ERROR_TS_STATS_DB_NOT_OPEN;
    }
    return RunStatement(db_, __func__, kSelect, {userId, deviceId, instanceId, clock, applicationId},
                        [&](sqlite3_stmt* stmt) {
                            TSAnalysisRecord record;
                            for (int column = 0; column < 13; column++) {
                                if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) {
                                    LOG_ERROR("Bad column type index:%d", column);
                                    return CCD_ERROR_TS_STATS_DB_COLUMN;
                                }
                                uint64_t value = (uint64_t)sqlite3_column_int64(stmt, column);
                                if (column == 0) {
                                    record.startClock = value;
                                } else {
                                    *Counter(record, column - 1) = value;
                                }
                            }
                            record.userId = userId;
                            record.deviceId = deviceId;
                            record.instanceNum = instanceId;
                            record.applicationId = applicationId;
                            records.push_back(record);
                            return 0;
                        });
}

} // namespace Ts2
