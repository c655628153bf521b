// The backup-stream item table and the shared-files table of the photo
// download store, their queries with local HTTP URLs, and the engine's copy.
#include <algorithm>
#include <iterator>
#include <tuple>
#include <unordered_map>

#include "ccd_error.h"
#include "file_utils_safe.h"
#include "log.h"
#include "log_url.h"
#include "photo_sync_down_jobs.h"
#include "photo_sync_down_slots.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"

using namespace photo_sync_down;

namespace {

// The columns a caller's filter, search or sort text may name.
const DbQueryColumns kVistrelColumns = {"name",       "comp_id", "rev",        "orig_comp_id", "origin_dev",
                                        "identifier", "title",   "album_name", "file_type",    "file_size",
                                        "date_time",  "lpath",   "previewurl"};
const DbQueryColumns kSharedFilesColumns = {
    "comp_id", "name",         "dataset_id",  "feature",       "b_thumb_downloaded", "recipient_list", "revision",
    "size",    "last_changed", "create_date", "update_device", "opaque_metadata",    "rel_thumb_path"};

#define SD_VISTREL_ITEM_COLUMNS                                                                                        \
    "SELECT comp_id, orig_comp_id, origin_dev, identifier, title, album_name, file_size, date_time, file_type, name, " \
    "lpath FROM vistrel"

#define SD_VISTREL_ROW_COLUMNS                                                                                         \
    "SELECT comp_id, name, rev, orig_comp_id, origin_dev, identifier, title, album_name, file_type, file_size, "       \
    "date_time, lpath, previewurl FROM vistrel"

// Column types of a row of SD_VISTREL_ITEM_COLUMNS, in order.
const int kItemColumnTypes[] = {SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT, SQLITE_TEXT,
                                SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT};

VistrelItemRow readVistrelRow(sqlite3_stmt* s)
{
    VistrelItemRow row;
    row.compId = PhotoJobDb_ColumnU64(s, 0);
    row.name = PhotoJobDb_ColumnText(s, 1);
    row.rev = PhotoJobDb_ColumnU64(s, 2);
    row.origCompId = PhotoJobDb_ColumnU64(s, 3);
    row.originDev = PhotoJobDb_ColumnU64(s, 4);
    row.identifier = PhotoJobDb_ColumnText(s, 5);
    row.title = PhotoJobDb_ColumnText(s, 6);
    row.albumName = PhotoJobDb_ColumnText(s, 7);
    row.fileType = PhotoJobDb_ColumnU64(s, 8);
    row.fileSize = PhotoJobDb_ColumnU64(s, 9);
    row.takenTime = PhotoJobDb_ColumnU64(s, 10);
    row.lpath = PhotoJobDb_ColumnText(s, 11);
    row.previewurl = PhotoJobDb_ColumnText(s, 12);
    return row;
}

std::string text(sqlite3_stmt* s, int col)
{
    const unsigned char* t = sqlite3_column_text(s, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, col)))
             : std::string();
}

uint64_t u64(sqlite3_stmt* s, int col)
{
    return static_cast<uint64_t>(sqlite3_column_int64(s, col));
}

// Reads a row of SD_VISTREL_ITEM_COLUMNS into item, with its URL; -9007 on a
// column of another type.
int readItem(sqlite3_stmt* s, const std::string& prefix, VistrelItem& item)
{
    for (int i = 0; i < static_cast<int>(std::size(kItemColumnTypes)); i++) {
        if (sqlite3_column_type(s, i) != kItemColumnTypes[i]) {
            LOG_ERROR("Bad column type index:%d", i);
            return VPL_ERR_INVALID;
        }
    }
    item = VistrelItem();
    const uint64_t compId = u64(s, 0);
    const uint64_t origCompId = u64(s, 1);
    item.compId = std::to_string(compId);
    item.origCompId = std::to_string(origCompId);
    item.originDevice = u64(s, 2);
    item.identifier = text(s, 3);
    item.title = text(s, 4);
    item.albumName = text(s, 5);
    item.fileSize = u64(s, 6);
    item.dateTime = u64(s, 7);
    item.fileType = u64(s, 8);
    item.name = text(s, 9);
    LOG_DEBUG("name: %s", item.name.c_str());
    item.lpath = text(s, 10);
    // The title travels percent-encoded: a "?", "#", "&" or blank in it must
    // not end the path or add parameters.
    const char* type = item.fileType == 0 ? "0" : item.fileType == 1 ? "1" : "2";
    item.url = prefix + "/vistrel/file/" + VPLHttp_EncodeUri(item.title, nullptr) +
               "?compId=" + std::to_string(item.fileType == 1 ? origCompId : compId) + "&type=" + type;
    if (item.fileType == 0) {
        item.fullResUrl = item.url;
    } else if (item.fileType == 1) {
        item.lowResUrl = item.url;
    } else {
        item.thumbUrl = item.url;
    }
    return 0;
}

// The path of a component name after its type prefix ("photos/", "lowres/",
// "thumbnail/").
std::string pathAfterPrefix(const std::string& name)
{
    size_t slash = name.find('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string sharedFileUrl(const std::string& prefix, uint64_t feature, uint64_t compId, int type)
{
    return prefix + "/share/file?feature=" + std::to_string(feature) + "&compId=" + std::to_string(compId) +
           "&type=" + std::to_string(type);
}

// Reads a row of SD_SHARED_FILES_SELECT; -1 at the first column of a wrong
// type, the fields before it kept.
int sharedFiles_readRow(sqlite3_stmt* s, SharedFilesItem& item)
{
    item = SharedFilesItem();
    struct Column {
        int type;
        bool optional;
    };
    static const Column kColumns[] = {{SQLITE_INTEGER, false}, {SQLITE_TEXT, false},    {SQLITE_INTEGER, false},
                                      {SQLITE_INTEGER, false}, {SQLITE_INTEGER, false}, {SQLITE_TEXT, false},
                                      {SQLITE_INTEGER, false}, {SQLITE_INTEGER, false}, {SQLITE_INTEGER, true},
                                      {SQLITE_INTEGER, true},  {SQLITE_INTEGER, true},  {SQLITE_TEXT, true},
                                      {SQLITE_TEXT, true}};
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); i++) {
        const int type = sqlite3_column_type(s, i);
        if (type == SQLITE_NULL && kColumns[i].optional) {
            continue;
        }
        if (type != kColumns[i].type) {
            LOG_ERROR("Bad column type %d.  Expected type %d at index:%d", type, kColumns[i].type, i);
            return -1;
        }
        switch (i) {
        case 0:
            item.compId = u64(s, i);
            break;
        case 1:
            item.name = text(s, i);
            break;
        case 2:
            item.datasetId = u64(s, i);
            break;
        case 3:
            item.feature = u64(s, i);
            break;
        case 4:
            item.thumbDownloaded = sqlite3_column_int64(s, i) != 0;
            break;
        case 5:
            item.recipientList = text(s, i);
            break;
        case 6:
            item.revision = u64(s, i);
            break;
        case 7:
            item.size = u64(s, i);
            break;
        case 8:
            item.hasLastChanged = true, item.lastChanged = u64(s, i);
            break;
        case 9:
            item.hasCreateDate = true, item.createDate = u64(s, i);
            break;
        case 10:
            item.hasUpdateDevice = true, item.updateDevice = u64(s, i);
            break;
        case 11:
            item.hasRelThumbPath = true, item.relThumbPath = text(s, i);
            break;
        default:
            item.hasOpaqueMetadata = true, item.opaqueMetadata = text(s, i);
            break;
        }
    }
    return 0;
}

// A caller's filter and sort texts as a condition and an order over columns;
// VPL_ERR_INVALID for anything else.
int parseTexts(const std::string& filter, const std::string& order, const DbQueryColumns& columns,
               DbCondition& condition, DbOrder& sort)
{
    if (DbQueryText_ParseCondition(filter, columns, condition) != 0 ||
        DbQueryText_ParseOrder(order, columns, sort.sql) != 0) {
        LOG_ERROR("Refused query text (filter %zu bytes, order %zu bytes)", filter.size(), order.size());
        return VPL_ERR_INVALID;
    }
    return 0;
}

std::string composeTail(const DbCondition& condition, bool hasWhere)
{
    std::string sql;
    if (!condition.sql.empty()) {
        sql += hasWhere ? " AND (" : " WHERE (";
        sql += condition.sql + ")";
    }
    return sql;
}

std::string orderClause(const DbOrder& order)
{
    return order.sql.empty() ? std::string() : " ORDER BY " + order.sql;
}

// A statement of one call: prepared from composed text, finalized on every
// path.
class ComposedStatement {
public:
    ComposedStatement(sqlite3* db, const std::string& sql) : db_(db)
    {
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            status_ = mapSqliteErrorCode(rc);
            LOG_ERROR("Failed to prepare SQL stmt: %d, %s", status_, sqlite3_errmsg(db));
        }
    }
    ~ComposedStatement()
    {
        int rc = sqlite3_finalize(stmt_);
        if (isSqliteError(rc)) {
            LOG_ERROR("sqlite3_finalize:%d", rc);
        }
    }
    ComposedStatement(const ComposedStatement&) = delete;
    ComposedStatement& operator=(const ComposedStatement&) = delete;

    int status() const { return status_; }
    sqlite3_stmt* get() const { return stmt_; }
    int bind(int first, const std::vector<DbQueryValue>& values)
    {
        int rc = DbQueryText_Bind(stmt_, first, values);
        if (rc != SQLITE_OK) {
            LOG_ERROR("Failed to bind value in prepared stmt: %d, %s", mapSqliteErrorCode(rc), sqlite3_errmsg(db_));
            return mapSqliteErrorCode(rc);
        }
        return 0;
    }
    // SQLITE_ROW, SQLITE_DONE or the negated failure (logged).
    int step()
    {
        int rc = sqlite3_step(stmt_);
        if (isSqliteError(rc)) {
            LOG_ERROR("Failed to execute prepared stmt: %d, %s", mapSqliteErrorCode(rc), sqlite3_errmsg(db_));
            return mapSqliteErrorCode(rc);
        }
        return rc;
    }
    // Every row through read (0 go on, anything else stops with it).
    int rows(const PhotoJobDb::RowFn& read)
    {
        for (;;) {
            int rc = step();
            if (rc != SQLITE_ROW) {
                return rc < 0 ? rc : 0;
            }
            rc = read(stmt_);
            if (rc != 0) {
                return rc;
            }
        }
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int status_ = 0;
};

} // namespace

int SyncDownJobs::urlPrefix(std::string& prefix) const
{
    int rv = urlPrefix_ ? urlPrefix_(prefix) : CCD_ERROR_NO_LOCAL_PORT;
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Query_GetUrlPrefix", rv);
    }
    return rv;
}

int SyncDownJobs::runComposed(const std::string& sql, const DbCondition& condition, const RowFn& read)
{
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    ComposedStatement stmt(handle(), sql);
    rv = stmt.status();
    if (rv == 0) {
        rv = stmt.bind(1, condition.values);
    }
    return rv != 0 ? rv : stmt.rows(read);
}

// ---- backup-stream items ----------------------------------------------------

int SyncDownJobs::addVistrelItem(const VistrelItemRow& r, uint64_t& rowId)
{
    int rv =
        write(kAddVistrelItem, {Param::U64(r.compId), Param::Text(r.name), Param::U64(r.rev), Param::U64(r.origCompId),
                                Param::U64(r.originDev), Param::Text(r.identifier), Param::Text(r.title),
                                Param::Text(r.albumName), Param::U64(r.fileType), Param::U64(r.fileSize),
                                Param::U64(r.takenTime), Param::Text(r.lpath), Param::Text(r.previewurl)});
    if (rv == 0) {
        rowId = lastInsertId();
    }
    return rv;
}

int SyncDownJobs::AddVistrelItem(const VistrelItemRow& row, uint64_t& rowId, bool& addedBySyncUp)
{
    addedBySyncUp = false;
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    VistrelItemRow stored;
    rv = readFirst(kFindVistrelItemByName, {Param::Text(row.name)}, [&](sqlite3_stmt* s) {
        stored = readVistrelRow(s);
        return 0;
    });
    if (rv == 0 && !stored.identifier.empty()) {
        LOG_WARN("name: %s compId:%llu is already added by SyncUp.", stored.name.c_str(),
                 static_cast<unsigned long long>(row.compId));
        addedBySyncUp = true;
        return 0;
    }
    if (rv == 0) {
        LOG_WARN("Item: %s is already in Vistrel DB. It will be replaced.", row.name.c_str());
    }
    rv = beginTransaction();
    if (rv != 0) {
        return rv;
    }
    rv = addVistrelItem(row, rowId);
    if (rv == 0) {
        rv = commitTransaction();
    }
    if (rv != 0) {
        rollbackTransaction();
    }
    return rv;
}

int SyncDownJobs::FindVistrelItem(const std::string& name, VistrelItemRow& row)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : readFirst(kFindVistrelItemByName, {Param::Text(name)}, [&](sqlite3_stmt* s) {
        row = readVistrelRow(s);
        return 0;
    });
}

int SyncDownJobs::findVistrelItem(uint64_t compId, VistrelItemRow& row)
{
    return readFirst(kFindVistrelItemByCompId, {Param::U64(compId)}, [&](sqlite3_stmt* s) {
        row = readVistrelRow(s);
        return 0;
    });
}

int SyncDownJobs::FindVistrelItemByCompId(uint64_t compId, VistrelItemRow& row)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : findVistrelItem(compId, row);
}

int SyncDownJobs::removeVistrelItem(uint64_t compId)
{
    return write(kRemoveVistrelItem, {Param::U64(compId)});
}

int SyncDownJobs::RemoveVistrelItem(uint64_t compId)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    VistrelItemRow row;
    rv = findVistrelItem(compId, row);
    if (rv == CCD_ERROR_NOT_FOUND) {
        return 0;
    }
    return rv != 0 ? rv : removeVistrelItem(compId);
}

int SyncDownJobs::updateLocalPath(const std::string& name, const std::string& lpath)
{
    LOG_DEBUG("name:%s localpath:%s", name.c_str(), lpath.c_str());
    return write(kUpdateLocalPath, {Param::Text(lpath), Param::Text(name)});
}

int SyncDownJobs::UpdateLocalPath(const std::string& name, const std::string& lpath)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : updateLocalPath(name, lpath);
}

int SyncDownJobs::ListVistrelLocalPaths(std::set<std::string>& paths)
{
    Lock lock(*this);
    return runComposed("SELECT lpath FROM vistrel WHERE lpath<>''", {}, [&](sqlite3_stmt* s) {
        paths.insert(text(s, 0));
        return 0;
    });
}

int SyncDownJobs::HasVistrelItemFrom(const std::string& identifier, uint64_t size, bool& found)
{
    found = false;
    DbCondition condition;
    condition.sql = "file_type=0 AND identifier=? AND file_size=?";
    condition.values = {identifier, (int64_t)size};
    Lock lock(*this);
    return runComposed("SELECT comp_id FROM vistrel WHERE " + condition.sql, condition, [&](sqlite3_stmt*) {
        found = true;
        return 0;
    });
}

int SyncDownJobs::FindVistrelPhotoRows(const std::string& title, uint64_t compId, std::vector<VistrelItemRow>& rows)
{
    DbCondition condition;
    if (compId != 0) {
        condition.sql = "file_type IN (0,1) AND (comp_id=? OR (file_type=1 AND orig_comp_id=?))";
        condition.values = {(int64_t)compId, (int64_t)compId};
    } else {
        condition.sql = "file_type IN (0,1) AND title=?";
        condition.values = {title};
    }
    Lock lock(*this);
    return runComposed(std::string(SD_VISTREL_ROW_COLUMNS) + composeTail(condition, false) + " ORDER BY rowid",
                       condition, [&](sqlite3_stmt* s) {
                           rows.push_back(readVistrelRow(s));
                           return 0;
                       });
}

int SyncDownJobs::MapFullLowResInDatabase()
{
    Lock lock(*this);
    std::vector<std::string> names;
    int rv = runComposed("SELECT name FROM vistrel WHERE file_type=1 AND orig_comp_id=0", {}, [&](sqlite3_stmt* s) {
        if (sqlite3_column_type(s, 0) != SQLITE_TEXT) {
            LOG_ERROR("Bad column type index:%d", 0);
            return VPL_ERR_INVALID;
        }
        names.push_back(text(s, 0));
        LOG_DEBUG("name: %s", names.back().c_str());
        return 0;
    });
    if (rv != 0 || names.empty()) {
        return rv;
    }
    rv = beginTransaction();
    if (rv != 0) {
        return rv;
    }
    {
        ComposedStatement full(handle(), "SELECT comp_id FROM vistrel WHERE name=?");
        ComposedStatement update(handle(), "UPDATE vistrel SET orig_comp_id=? WHERE name=?");
        rv = full.status() != 0 ? full.status() : update.status();
        for (size_t i = 0; rv == 0 && i < names.size(); i++) {
            const std::string& low = names[i];
            const std::string fullName = "photos" + low.substr(std::min<size_t>(6, low.size()));
            sqlite3_reset(full.get());
            rv = full.bind(1, {fullName});
            int rc = rv == 0 ? full.step() : rv;
            if (rc == SQLITE_DONE) {
                LOG_ERROR("Mapping Failed. Can NOT find %s", fullName.c_str());
                continue;
            }
            if (rc != SQLITE_ROW) {
                rv = rc;
                break;
            }
            if (sqlite3_column_type(full.get(), 0) != SQLITE_INTEGER) {
                LOG_ERROR("Bad column type index:%d", 0);
                rv = VPL_ERR_INVALID;
                break;
            }
            sqlite3_reset(update.get());
            rv = update.bind(1, {static_cast<int64_t>(sqlite3_column_int64(full.get(), 0)), low});
            if (rv == 0) {
                rc = update.step();
                rv = rc < 0 ? rc : 0;
            }
        }
    }
    if (rv == 0) {
        rv = commitTransaction();
    }
    if (rv != 0) {
        rollbackTransaction();
    }
    return rv;
}

int SyncDownJobs::QueryVistrelItems(const DbCondition& condition, const DbOrder& order, std::vector<VistrelItem>& items)
{
    const std::string sql = SD_VISTREL_ITEM_COLUMNS + composeTail(condition, false) + orderClause(order);
    std::string prefix;
    int rv = urlPrefix(prefix);
    if (rv != 0) {
        return rv;
    }
    Lock lock(*this);
    LOG_DEBUG("SQL: %s", sql.c_str());
    return runComposed(sql, condition, [&](sqlite3_stmt* s) {
        VistrelItem item;
        int rc = readItem(s, prefix, item);
        if (rc == 0) {
            items.push_back(std::move(item));
        }
        return rc;
    });
}

int SyncDownJobs::QueryVistrelObjects(int filterType, const std::string& filter, const std::string& order,
                                      google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects)
{
    objects.Clear();
    if (filterType != 1 && filterType != 2) {
        LOG_ERROR("Unknown filter type: %d", filterType);
        return VPL_ERR_INVALID;
    }
    DbCondition condition;
    DbOrder sort;
    int rv = parseTexts(filter, order, kVistrelColumns, condition, sort);
    if (rv != 0) {
        return rv;
    }
    return filterType == 1 ? getVistrelItems(condition, sort, objects) : getVistrelAlbums(condition, sort, objects);
}

int SyncDownJobs::getVistrelItems(const DbCondition& condition, const DbOrder& order,
                                  google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects)
{
    objects.Clear();
    const std::string sql = SD_VISTREL_ITEM_COLUMNS + composeTail(condition, false) + orderClause(order);
    std::string prefix;
    int rv = urlPrefix(prefix);
    if (rv != 0) {
        return rv;
    }
    // One photo per full-resolution row: two photos of one title (in two
    // albums) stay two. Its low-resolution row names it by orig_comp_id, its
    // thumbnail by the same path after the type prefix.
    std::vector<VistrelItem> rows;
    {
        Lock lock(*this);
        LOG_DEBUG("SQL: %s", sql.c_str());
        rv = runComposed(sql, condition, [&](sqlite3_stmt* s) {
            VistrelItem item;
            int rc = readItem(s, prefix, item);
            if (rc == 0) {
                rows.push_back(std::move(item));
            }
            return rc;
        });
    }
    if (rv != 0) {
        return rv;
    }
    struct Photo {
        VistrelItem full;
        std::string lowResUrl;
        std::string thumbUrl;
    };
    std::unordered_map<std::string, Photo> photos;       // by comp id
    std::unordered_map<std::string, std::string> byPath; // full-resolution path -> comp id
    for (const VistrelItem& row : rows) {
        if (row.fileType == 0) {
            photos[row.compId].full = row;
            byPath[pathAfterPrefix(row.name)] = row.compId;
        }
    }
    for (const VistrelItem& row : rows) {
        LOG_DEBUG("Items: %s, filetype:%llu", row.title.c_str(), static_cast<unsigned long long>(row.fileType));
        if (row.fileType == 1) {
            auto it = photos.find(row.origCompId);
            if (it != photos.end()) {
                it->second.lowResUrl = row.lowResUrl;
            }
        } else if (row.fileType != 0) {
            auto path = byPath.find(pathAfterPrefix(row.name));
            if (path != byPath.end()) {
                photos[path->second].thumbUrl = row.thumbUrl;
            } else {
                LOG_INFO("skip due to no full photo information. item: %s", row.title.c_str());
            }
        }
    }
    std::vector<const Photo*> ordered;
    for (const auto& [id, photo] : photos) {
        ordered.push_back(&photo);
    }
    std::sort(ordered.begin(), ordered.end(), [](const Photo* a, const Photo* b) {
        return std::forward_as_tuple(a->full.title, a->full.compId.size(), a->full.compId) <
               std::forward_as_tuple(b->full.title, b->full.compId.size(), b->full.compId);
    });
    for (const Photo* photo : ordered) {
        const VistrelItem& full = photo->full;
        LOG_INFO("add item: %s %s", full.title.c_str(), LOG_UrlForLog(full.fullResUrl).c_str());
        ccd::VistrelQueryObject* object = objects.Add();
        object->set_url(full.fullResUrl);
        if (!photo->lowResUrl.empty()) {
            object->set_low_resolution_url(photo->lowResUrl);
        }
        if (!photo->thumbUrl.empty()) {
            object->set_thumbnail_url(photo->thumbUrl);
        }
        ccd::VistrelContentDirectoryObject* item = object->mutable_item();
        item->set_comp_id(full.compId);
        ccd::VistrelItemFields* fields = item->mutable_item_fields();
        fields->set_identifier(full.identifier);
        fields->set_title(full.title);
        fields->set_album_name(full.albumName);
        fields->set_date_time(full.dateTime);
        fields->set_file_size(full.fileSize);
        fields->set_origin_device_id(full.originDevice);
    }
    return 0;
}

int SyncDownJobs::getVistrelAlbums(const DbCondition& condition, const DbOrder& order,
                                   google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects)
{
    objects.Clear();
    const std::string sql = "SELECT album_name, COUNT(comp_id), SUM(file_size) FROM vistrel WHERE file_type=0" +
                            composeTail(condition, true) + " GROUP BY album_name" + orderClause(order);
    Lock lock(*this);
    LOG_INFO("sql:%s", sql.c_str());
    return runComposed(sql, condition, [&](sqlite3_stmt* s) {
        ccd::VistrelAlbumFields* album = objects.Add()->mutable_album();
        static const int kTypes[] = {SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER};
        for (int i = 0; i < 3; i++) {
            if (sqlite3_column_type(s, i) != kTypes[i]) {
                LOG_ERROR("Bad column type index:%d", i);
                return VPL_ERR_INVALID;
            }
        }
        album->set_album_name(text(s, 0));
        album->set_item_count(static_cast<uint32_t>(sqlite3_column_int64(s, 1)));
        album->set_total_size(u64(s, 2));
        LOG_DEBUG("albumName: %s", album->album_name().c_str());
        LOG_DEBUG("itemCount:%u", album->item_count());
        return 0;
    });
}

// ---- shared files -----------------------------------------------------------

int SyncDownJobs::sharedFilesItemGet(uint64_t datasetId, uint64_t compId, SharedFilesItem& item)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    int read = 0;
    rv = readFirst(kSharedFilesItemGet, {Param::U64(compId), Param::U64(datasetId)}, [&](sqlite3_stmt* s) {
        read = sharedFiles_readRow(s, item);
        if (read != 0) {
            LOG_ERROR("sharedFiles_readRow:%d", read);
        }
        return 0;
    });
    if (rv == CCD_ERROR_NOT_FOUND) {
        return CCD_ERROR_NO_SHARED_FILE;
    }
    return rv != 0 ? rv : read;
}

int SyncDownJobs::sharedFilesItemAdd(const SharedFilesItem& i)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0
               ? rv
               : write(kSharedFilesItemAdd,
                       {Param::U64(i.compId), Param::Text(i.name), Param::U64(i.datasetId), Param::U64(i.feature),
                        Param::Int(i.thumbDownloaded ? 1 : 0), Param::Text(i.recipientList), Param::U64(i.revision),
                        Param::U64(i.size), Param::OptU64(i.hasLastChanged, i.lastChanged),
                        Param::OptU64(i.hasCreateDate, i.createDate), Param::OptU64(i.hasUpdateDevice, i.updateDevice),
                        Param::OptText(i.hasRelThumbPath, i.relThumbPath),
                        Param::OptText(i.hasOpaqueMetadata, i.opaqueMetadata)});
}

int SyncDownJobs::sharedFilesUpdateThumbDownloaded(uint64_t compId, uint64_t feature, bool downloaded)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv
                   : write(kSharedFilesUpdateThumb,
                           {Param::Int(downloaded ? 1 : 0), Param::U64(compId), Param::U64(feature)});
}

int SyncDownJobs::sharedFilesEntryGetByCompId(uint64_t compId, uint64_t feature, uint64_t& revision, uint64_t& size,
                                              uint64_t& datasetId, std::string& name, bool& thumbDownloaded,
                                              std::string& relThumbPath)
{
    revision = size = datasetId = 0;
    name.clear();
    relThumbPath.clear();
    thumbDownloaded = false;
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    int read = 0;
    rv = readFirst(kSharedFilesGetByCompId, {Param::U64(compId), Param::U64(feature)}, [&](sqlite3_stmt* s) {
        SharedFilesItem item;
        read = sharedFiles_readRow(s, item);
        if (read != 0) {
            LOG_ERROR("sharedFiles_readRow:%d", read);
            return 0;
        }
        revision = item.revision;
        size = item.size;
        datasetId = item.datasetId;
        name = item.name;
        thumbDownloaded = item.thumbDownloaded;
        relThumbPath = item.relThumbPath;
        return 0;
    });
    if (rv == CCD_ERROR_NOT_FOUND) {
        return CCD_ERROR_NO_SHARED_FILE;
    }
    return rv != 0 ? rv : read;
}

int SyncDownJobs::sharedFilesEntryDelete(uint64_t compId, uint64_t datasetId)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : write(kSharedFilesDelete, {Param::U64(compId), Param::U64(datasetId)});
}

int SyncDownJobs::querySharedFilesItems(uint64_t feature, const std::string& search, const std::string& sort,
                                        google::protobuf::RepeatedPtrField<ccd::SharedFilesQueryObject>& objects)
{
    objects.Clear();
    DbCondition condition;
    DbOrder order;
    int rv = parseTexts(search, sort, kSharedFilesColumns, condition, order);
    if (rv != 0) {
        return rv;
    }
    std::string prefix;
    rv = urlPrefix(prefix);
    if (rv != 0) {
        return rv;
    }
    condition.values.insert(condition.values.begin(), static_cast<int64_t>(feature));
    const std::string sql = "SELECT comp_id, name, dataset_id, feature, b_thumb_downloaded, recipient_list, revision, "
                            "size, last_changed, create_date, update_device, rel_thumb_path, opaque_metadata FROM "
                            "shared_files WHERE feature=?" +
                            composeTail(condition, true) + orderClause(order);
    Lock lock(*this);
    LOG_INFO("sql:%s", sql.c_str());
    return runComposed(sql, condition, [&](sqlite3_stmt* s) {
        SharedFilesItem item;
        int rc = sharedFiles_readRow(s, item);
        if (rc != 0) {
            LOG_ERROR("sharedFiles_readRow:%d", rc);
            return rc;
        }
        ccd::SharedFilesQueryObject* object = objects.Add();
        object->set_comp_id(item.compId);
        object->set_revision(item.revision);
        object->set_name(item.name);
        object->set_content_url(sharedFileUrl(prefix, item.feature, item.compId, 0));
        if (item.thumbDownloaded) {
            object->set_preview_url(sharedFileUrl(prefix, item.feature, item.compId, 1));
        }
        if (item.hasOpaqueMetadata) {
            object->set_opaque_metadata(item.opaqueMetadata);
        }
        // Every comma splits; a comma at the very end adds nothing.
        size_t start = 0;
        while (start < item.recipientList.size()) {
            size_t comma = item.recipientList.find(',', start);
            if (comma == std::string::npos) {
                comma = item.recipientList.size();
            }
            object->add_recipients(item.recipientList.substr(start, comma - start));
            start = comma + 1;
        }
        return 0;
    });
}

int copyFile(const std::string& source, const std::string& destination)
{
    return Util_CopyFileAtomic(source, destination, 0600);
}
