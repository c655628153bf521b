#include "sync_config_db_path.h"

#include "db_utils.h"

namespace syncdb {

namespace {

std::vector<Bind> withKey(std::initializer_list<Bind> first, const std::string& parent, const std::string& name)
{
    std::vector<Bind> all(first);
    all.push_back(Bind::Text(parent));
    all.push_back(Bind::Text(name));
    return all;
}

} // namespace

KeyedStatement::KeyedStatement(sqlite3* db, const char* op, const char* const (&forms)[2], bool folded,
                               const std::string& parentPath, const std::string& name,
                               std::initializer_list<Bind> first)
    : parent(folded ? Util_UTF8CaseFoldString(parentPath.c_str()) : parentPath),
      entry(folded ? Util_UTF8CaseFoldString(name.c_str()) : name), binds(withKey(first, parent, entry)),
      stmt(db, op, forms[folded ? 1 : 0], binds.data(), binds.size())
{
}

PendingStateQuery::PendingStateQuery(const char* select, const std::string& parentPath, const std::string& entryName,
                                     bool folded)
{
    if (folded) {
        Util_UTF8CaseFold(parentPath.c_str(), parent);
        Util_UTF8CaseFold(entryName.c_str(), name);
    } else {
        parent = parentPath;
        name = entryName;
    }
    const std::string parentColumn = folded ? "parent_path_ci" : "parent_path";
    const std::string nameColumn = folded ? "name_ci" : "name";
    const std::string order = " ORDER BY " + parentColumn + " ASC LIMIT 1";
    fullPath = parent.empty() ? name : parent + "/" + name;
    sql = select;
    if (parent.empty() && name.empty()) {
        // The sync root: every entry is below it.
        sql += "WHERE " + parentColumn + " IS NOT NULL" + order;
        return;
    }
    below = fullPath + "/";
    above = fullPath + "0";
    sql += "WHERE (" + parentColumn + "=? AND " + nameColumn + "=?) OR " + parentColumn + "=? OR (" + parentColumn +
           ">=? AND " + parentColumn + "<?)" + order;
    binds = {Bind::Text(parent), Bind::Text(name), Bind::Text(fullPath), Bind::Text(below), Bind::Text(above)};
}

} // namespace syncdb
