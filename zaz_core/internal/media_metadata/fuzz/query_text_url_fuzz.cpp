// Outside text as the catalogue's callers and the local HTTP service's media
// handler pass it: the first byte picks the reader, the rest is the text.
// Filter and sort texts must either be refused or give statement text that
// prepares over the table with one parameter per value; URLs must parse or
// be refused, with decoded ids within their limit and a collection that is
// one safe path component.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "db_query_text.h"
#include "file_utils_safe.h"
#include "media_metadata_utils.h"
#include "zaz_fuzz.h"

namespace {

const DbQueryColumns kColumns = {"object_id", "title", "date_time", "t.album_id_ref"};

sqlite3* Db()
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "CREATE TABLE t (object_id TEXT, title TEXT, date_time INTEGER, album_id_ref TEXT)", nullptr,
                     nullptr, nullptr);
        return d;
    }();
    return db;
}

// The statement prepares and takes exactly the values.
void RequirePrepares(const std::string& where, const std::string& order, size_t values)
{
    std::string sql = "SELECT object_id FROM t WHERE date_time<>?";
    if (!where.empty()) {
        sql += " AND " + where;
    }
    if (!order.empty()) {
        sql += " ORDER BY " + order;
    }
    sqlite3_stmt* st = nullptr;
    ZazFuzz_Require(sqlite3_prepare_v2(Db(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK);
    ZazFuzz_Require(static_cast<size_t>(sqlite3_bind_parameter_count(st)) == values + 1);
    sqlite3_finalize(st);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0:
    case 1: {
        DbQueryCondition cond;
        int rc = data[0] % 5 == 0 ? DbQueryText_ParseEqualities(text, kColumns, cond)
                                   : DbQueryText_ParseCondition(text, kColumns, cond);
        if (rc == 0) {
            ZazFuzz_Require(cond.values.size() <= kDbQueryTextMaxValues);
            RequirePrepares(cond.sql, "", cond.values.size());
        } else {
            ZazFuzz_Require(cond.sql.empty() && cond.values.empty());
        }
        break;
    }
    case 2: {
        std::string order;
        if (DbQueryText_ParseOrder(text, kColumns, order) == 0) {
            RequirePrepares("", order, 0);
        }
        break;
    }
    default: {
        uint64_t device = 0;
        std::string kind, object, collection, extension;
        int rc = MMParseUrl(text, device, kind, object, collection, extension, data[0] % 5 == 4 ? 1 : 0);
        if (rc == 0) {
            ZazFuzz_Require(device != 0);
            ZazFuzz_Require(object.size() <= kMMMaxDecodedIdBytes * 2);
            ZazFuzz_Require(collection.empty() || Util_IsSafePathComponent(collection));
        }
        std::string out;
        if (MMRemoveExtraInfoFromUrl(text, out) == 0) {
            ZazFuzz_Require(out.size() <= text.size());
        }
        (void)MMGetDeviceFromUrl(text, &device);
        break;
    }
    }
    return 0;
}
