// Direct SQL on a job database's file, as another program would see it.
#pragma once

#include <string>

namespace photojobdb_test {

// Runs sql on the file (created when missing); false with the message on
// stderr when it fails.
bool Exec(const std::string& path, const std::string& sql);
// The rows of a query, one line each, columns joined by "|" (NULL as
// "NULL"); "error: ..." when it fails.
std::string Query(const std::string& path, const std::string& sql);
// The permission bits of a file, -1 when it is missing.
int FileMode(const std::string& path);

} // namespace photojobdb_test
