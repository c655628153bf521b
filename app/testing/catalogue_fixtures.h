// Photo catalogues as older versions of the application left them, as the
// statements that make one in an empty file.
#pragma once

#include <vector>

#include "fw_db.h"

namespace app_testing {

// Written before schema 3.0 (user version 0): "VQLPHOTO" with its first 15
// columns and one row ("o1", "old.jpg"), "VQLPHOTOALBUM" with 3 columns
// and one album ("c1").
std::vector<fw::db::Sql> catalogueV0();
// Of schema 3.0 (user version 30): "VQLPHOTO" with 21 columns and one row
// ("o1"), both share tables without "TITLE" and one shared-with-me row, and
// the backup-stream table "VQLVISTREL" of that schema.
std::vector<fw::db::Sql> catalogueV30();

} // namespace app_testing
