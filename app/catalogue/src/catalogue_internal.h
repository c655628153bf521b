// What the catalogue's source files share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "fw_db.h"

namespace catalogue_internal {

inline constexpr const char* kLogClass = "VQLCloudPhotoManager2";

// Notes the connection's file as damaged when its last error says so
// (SQLite's 11: a damaged file, 26: no database): whichever statement met
// the damage, the catalogue on that file rebuilds it at the next chance.
void noteDamage(fw::db::Database& db);
// The same for a file that would not open for either reason.
void noteDamage(const std::string& path);
// Whether a file is noted damaged (and not rebuilt yet).
bool isDamaged(const std::string& path);
// True once for a file noted damaged since the last call.
bool takeDamage(const std::string& path);

// "DB Error %d: %@" with the connection's last error, the damage noted.
inline void logDbError(fw::db::Database& db)
{
    VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
    noteDamage(db);
}

// A merge's write: false, with its "DB Error %d: %@" line, when the
// statement did not run or left an error right after.
inline bool write(fw::db::Database& db, const fw::db::Sql& sql, const std::vector<fw::Value>& values)
{
    if (db.executeUpdate(sql, values) && !db.hadError()) {
        return true;
    }
    logDbError(db);
    return false;
}

// A merge's read: none, with its "DB Error %d: %@" line, when it did not run.
inline std::unique_ptr<fw::db::ResultSet> read(fw::db::Database& db, const fw::db::Sql& sql,
                                               const std::vector<fw::Value>& values = {})
{
    auto rs = db.executeQuery(sql, values);
    if (!rs) {
        logDbError(db);
    }
    return rs;
}

// True when the rows of a read all came (logged when they did not).
inline bool readToEnd(fw::db::Database& db)
{
    if (!db.hadError()) {
        return true;
    }
    logDbError(db);
    return false;
}

// False, with its "DB Error %d: %@" line, when an id list could not be
// filled.
inline bool filled(const fw::db::IdList& list, fw::db::Database& db)
{
    if (list.isValid()) {
        return true;
    }
    logDbError(db);
    return false;
}

// The texts of a read's first column, NULLs left out, added to `out` (a set
// or a vector); false (logged) when the read failed.
template <typename Texts>
bool readTexts(fw::db::Database& db, const fw::db::Sql& sql, Texts* out)
{
    auto rs = read(db, sql);
    if (!rs) {
        return false;
    }
    while (rs->next()) {
        if (auto text = rs->stringForColumnIndex(0)) {
            out->insert(out->end(), std::move(*text));
        }
    }
    return readToEnd(db);
}

inline fw::Value textOrNull(const std::optional<std::string>& text)
{
    return text ? fw::Value(*text) : fw::Value();
}

inline fw::Value numberOrNull(const std::optional<uint64_t>& number)
{
    return number ? fw::Value(*number) : fw::Value();
}

} // namespace catalogue_internal
