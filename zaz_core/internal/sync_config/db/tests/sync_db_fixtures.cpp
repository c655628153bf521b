/*
 * Builds database files in the layouts of schema versions 1 to 6 and reads or changes them past
 * SyncConfigDb. WriteLegacyFile puts together one SQL script, from which version tests pick
 * columns, tables and indexes, and hands it to Exec. Exec and Query open a connection of their own
 * per call and close it before returning, so they share no state with the object a test gets from
 * NewDb. DbPath and NewDb have to agree on the same four values, or the raw access goes to another
 * file than the object's.
 */
#include "sync_db_fixtures.h"

#include "db_utils.h"

namespace syncdb_test {

std::string DbPath(const std::string& dir)
{
    return dir + "/1-5-7-1.db";
}

// The caller owns the returned object and still has to open it; nothing touches the disk through
// this function's own code.
SyncConfigDb* NewDb(const std::string& dir, bool caseInsensitive)
{
    return new SyncConfigDb(dir, 1, 5, 7, "1", caseInsensitive);
}

bool Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (Util_OpenDbHandle(path, 1, 1, &db) != 0) {
        return false;
    }
    // sqlite3_exec runs the statements in turn and stops at the first that fails. Closing the
    // connection then rolls back a transaction left open, so a script between BEGIN and COMMIT
    // takes effect whole or not at all.
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

std::string Query(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (Util_OpenDbHandle(path, 1, 0, &db) != 0) {
        // A failed open gives the same empty string as a query without a row or one that does not
        // compile.
        return "";
    }
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is compiled, and it is stepped once; later statements and
    // rows are ignored.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // The text belongs to the statement and goes away with it, so it is copied before the
        // finalize. A stored text 'NULL' cannot be told from a real NULL.
        out = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    // Finalizing a null statement does nothing, so this also serves a failed prepare. It has to
    // precede the close, which refuses while a statement is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

void WriteLegacyFile(const std::string& path, int version, bool withRows)
{
    const bool v3 = version >= 3;
    const bool v4 = version >= 4;
    // Both fragments start with a comma so that they can follow a last column, and are empty below
    // version 4. The deferred upload table takes the shorter one, without hash and size.
    const std::string v4Common = v4 ? ",hash_value TEXT,file_size INTEGER,parent_path_ci TEXT,name_ci TEXT" : "";
    const std::string ci = v4 ? ",parent_path_ci TEXT,name_ci TEXT" : "";
    // Optional columns go in ahead of PRIMARY KEY and UNIQUE, because SQLite wants table
    // constraints after the columns. For version 4 the admin row becomes (1,4,77,2).
    std::string sql =
        "BEGIN;"
        "CREATE TABLE admin (row_id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,device_id INTEGER,"
        "user_id INTEGER,dataset_id INTEGER,sync_config_id TEXT,sync_type INTEGER,one_way_initial_scan INTEGER,"
        "last_opened_timestamp INTEGER" +
        std::string(v3 ? ",migrate_from_sync_type INTEGER" : "") +
        ");"
        "INSERT INTO admin (row_id,schema_version,device_id,sync_type) VALUES (1," +
        std::to_string(version) +
        ",77,2);"
        "CREATE TABLE need_download_scan (row_id INTEGER PRIMARY KEY AUTOINCREMENT,dir_path TEXT NOT NULL,"
        "comp_id INTEGER NOT NULL,err_count INTEGER NOT NULL);"
        "CREATE TABLE download_change_log (row_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_path TEXT NOT NULL,"
        "name TEXT NOT NULL,is_dir INTEGER NOT NULL,download_action INTEGER NOT NULL,comp_id INTEGER NOT NULL,"
        "revision INTEGER NOT NULL,client_reported_mtime INTEGER NOT NULL,download_err_count INTEGER NOT NULL,"
        "download_succeeded INTEGER NOT NULL,copyback_err_count INTEGER NOT NULL" +
        std::string(v3 ? ",archive_off_err_count INTEGER DEFAULT 0,is_on_vqr INTEGER DEFAULT 1 NOT NULL" : "") +
        v4Common +
        ");"
        "CREATE TABLE upload_change_log (row_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_path TEXT NOT NULL,"
        "name TEXT NOT NULL,is_dir INTEGER NOT NULL,upload_action INTEGER NOT NULL,comp_id INTEGER,"
        "revision INTEGER,upload_err_count INTEGER NOT NULL" +
        v4Common +
        ");"
        "CREATE TABLE sync_history_tree (parent_path TEXT NOT NULL,name TEXT NOT NULL,is_dir INTEGER NOT NULL,"
        "comp_id INTEGER,revision INTEGER,local_mtime INTEGER,last_seen_in_version INTEGER,"
        "version_scanned INTEGER" +
        std::string(v3 ? ",is_on_vqr INTEGER DEFAULT 1 NOT NULL" : "") + v4Common +
        ",PRIMARY KEY(parent_path,name));"
        "CREATE TABLE deferred_upload_job_set (row_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_path TEXT NOT NULL,"
        "name TEXT NOT NULL,last_synced_parent_comp_id INTEGER NOT NULL,last_synced_comp_id INTEGER,"
        "last_synced_revision_id INTEGER,local_mtime INTEGER NOT NULL,error_count INTEGER NOT NULL,"
        "next_error_retry_time INTEGER,error_reason INTEGER" +
        ci + ",UNIQUE(parent_path,name));";
    if (version != 1) {
        sql += "CREATE TABLE asd_staging_area_cleanup (row_id INTEGER PRIMARY KEY AUTOINCREMENT,"
               "access_url TEXT NOT NULL,filename TEXT NOT NULL,cleanup_time INTEGER NOT NULL);";
    }
    // These indexes need the columns that version 4 brings in, so this bound must not drop below
    // that one.
    if (version >= 5) {
        sql += "CREATE INDEX i_sync_history_tree_parent_path_ci_name_ci ON sync_history_tree "
               "(parent_path_ci, name_ci);"
               "CREATE INDEX i_deferred_upload_job_set_parent_path_ci_name_ci ON deferred_upload_job_set "
               "(parent_path_ci, name_ci);";
    }
    if (version > 5) {
        sql += "CREATE TABLE later_work (row_id INTEGER PRIMARY KEY,what TEXT);";
    }
    // The inserts name their columns, so the same text fits all six versions: from version 3
    // is_on_vqr falls to its default 1, from version 4 the folded names stay NULL. Component ids
    // 11 to 14 differ by table, which shows where a row came from. The cleanup table and
    // later_work stay empty.
    if (withRows) {
        sql += "INSERT INTO need_download_scan (dir_path,comp_id,err_count) VALUES ('Photos',11,0);"
               "INSERT INTO download_change_log (parent_path,name,is_dir,download_action,comp_id,revision,"
               "client_reported_mtime,download_err_count,download_succeeded,copyback_err_count) "
               "VALUES ('Photos','a.jpg',0,1,12,3,1000,0,0,0);"
               "INSERT INTO upload_change_log (parent_path,name,is_dir,upload_action,comp_id,upload_err_count) "
               "VALUES ('Photos','b.jpg',0,2,13,0);"
               "INSERT INTO sync_history_tree (parent_path,name,is_dir,comp_id,revision) "
               "VALUES ('Photos','c.jpg',0,14,4);"
               "INSERT INTO deferred_upload_job_set (parent_path,name,last_synced_parent_comp_id,local_mtime,"
               "error_count) VALUES ('Photos','d.jpg',10,2000,0);";
    }
    sql += "COMMIT;";
    Exec(path, sql);
}

} // namespace syncdb_test
