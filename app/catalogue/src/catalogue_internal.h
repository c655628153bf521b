// What the catalogue's source files share.
#pragma once

#include <string>

#include "app_log.h"
#include "fw_db.h"

namespace catalogue_internal {

inline constexpr const char* kLogClass = "VQLCloudPhotoManager2";

// "DB Error %d: %@" with the connection's last error.
inline void logDbError(fw::db::Database& db)
{
    VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
}

} // namespace catalogue_internal
