// Statements keyed by a path: by (parent_path, name) exactly or folded, and
// the pending-state query of a path in a change log.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "sync_config_db_sql.h"

namespace syncdb {

// The two forms of a statement keyed by (parent_path, name): exact, and on
// the folded columns.
#define BY_KEY(head)                                                                                                   \
    {                                                                                                                  \
        head "parent_path=? AND name=?", head "parent_path_ci=? AND name_ci=?"                                         \
    }

// A statement keyed by (parent_path, name) in the form the configuration
// matches names in: the exact one with the key as given, or the folded one
// with the key folded. The key's two binds follow the given ones.
struct KeyedStatement {
    KeyedStatement(sqlite3* db, const char* op, const char* const (&forms)[2], bool folded,
                   const std::string& parentPath, const std::string& name, std::initializer_list<Bind> first);
    KeyedStatement(const KeyedStatement&) = delete;
    KeyedStatement& operator=(const KeyedStatement&) = delete;

    const std::string parent; // the key as bound
    const std::string entry;
    const std::vector<Bind> binds;
    Statement stmt;
};

// Entries below a path are those whose parent path starts with the path and
// "/": the texts from path + "/" up to, not including, path + "0" ('0'
// follows '/'), compared byte by byte. This matches names holding "_" or "%"
// and letter case exactly, which a LIKE pattern would not, and lets the
// (parent_path, name) indexes serve. In a case-insensitive configuration
// every part is folded and the folded columns are compared.
struct PendingStateQuery {
    // select: "SELECT <columns> FROM <table> ".
    PendingStateQuery(const char* select, const std::string& parentPath, const std::string& entryName, bool folded);
    PendingStateQuery(const PendingStateQuery&) = delete;
    PendingStateQuery& operator=(const PendingStateQuery&) = delete;

    std::string parent;
    std::string name;
    std::string fullPath;
    std::string below; // what every path below starts with; empty for the sync root
    std::string above; // the first text past them
    std::string sql;
    std::vector<Bind> binds; // point into the strings above
};

} // namespace syncdb
