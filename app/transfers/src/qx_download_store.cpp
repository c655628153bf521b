// The download store (Download.sqlite, table ZDOWNLOAD), rows to items, the
// stored form of URLs and the names of the local files.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "app_log.h"
#include "fw_crypto.h"
#include "fw_file.h"
#include "qx_download_manager.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vq_file_path_manager.h"

namespace {

using fw::db::Sql;

// The columns an item is made of, read by their place.
const Sql kItemColumns = "SELECT Z_PK, ZCONTENTSIZE, ZOFFLINE, ZPRIORITY, ZSTATUS, ZFILEPATH, ZOBJECTID, ZURL FROM ZDOWNLOAD";
enum : int { kColPk, kColContentSize, kColOffline, kColPriority, kColStatus, kColFilePath, kColObjectId, kColUrl };

std::string hex(const fw::Data& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes.bytes()) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0f]);
    }
    return out;
}

} // namespace

std::string QXDownloadManager::documentDir()
{
    return VQFilePathManager::getCachesDirectory();
}

std::string QXDownloadManager::cachePath()
{
    return fw::path::appendingPathComponent(documentDir(), "cache");
}

std::string QXDownloadManager::offlinePath()
{
    return fw::path::appendingPathComponent(documentDir(), "offline");
}

std::string QXDownloadManager::folderFor(bool offline)
{
    return offline ? offlinePath() : cachePath();
}

void QXDownloadManager::ensureFolder(bool offline)
{
    const std::string folder = folderFor(offline);
    auto files = fw::FileManager::defaultManager();
    bool isDirectory = false;
    // One look when the folder is there; making it walks every parent.
    if (!files->fileExists(folder, &isDirectory) || !isDirectory) {
        files->createDirectory(folder, true);
    }
}

std::string QXDownloadManager::modifyURL(const fw::URL& url)
{
    const std::string& text = url.absoluteString();
    if (url.host() != "127.0.0.1") {
        return text;
    }
    const size_t authority = text.find("://");
    const size_t rest = text.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 3);
    return rest == std::string::npos ? std::string("/") : text.substr(rest);
}

std::optional<std::string> QXDownloadManager::modifyURLWithString(const std::optional<std::string>& text)
{
    if (!text || text->find("http") == std::string::npos) {
        return text;
    }
    std::optional<fw::URL> url = fw::URL::fromString(*text);
    return url ? modifyURL(*url) : *text;
}

std::string QXDownloadManager::generateLocalFileNameForURL(const fw::URL& url)
{
    std::string name = url.lastPathComponent();
    if (std::optional<std::string> query = url.query()) {
        size_t start = 0;
        while (start <= query->size()) {
            size_t end = query->find('&', start);
            if (end == std::string::npos) {
                end = query->size();
            }
            const std::string part = query->substr(start, end - start);
            const size_t eq = part.find('=');
            if (eq != std::string::npos && part.substr(0, eq) == "path") {
                const size_t valueEnd = part.find('=', eq + 1);
                name = fw::path::lastPathComponent(part.substr(eq + 1, valueEnd == std::string::npos ? std::string::npos
                                                                                                : valueEnd - eq - 1));
            }
            start = end + 1;
        }
    }
    if (fw::path::pathExtension(name).empty()) {
        const std::string parent = fw::path::lastPathComponent(fw::path::deletingLastPathComponent(url.absoluteString()));
        name = parent + "." + name;
    }
    return name;
}

bool QXDownloadManager::isAcceptableFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
    });
}

std::string QXDownloadManager::checkFileNameLength(const std::string& name)
{
    if (isAcceptableFileName(name) && name.size() <= kNameLimitBytes) {
        return name;
    }
    // The same name always gives the same replacement, so the bulk row, its
    // item and every later request name one file.
    const std::string digest = hex(fw::crypto::sha1(name));
    const std::string extension = fw::path::pathExtension(name);
    if (!extension.empty() && isAcceptableFileName(extension) && digest.size() + 1 + extension.size() <= kNameLimitBytes) {
        return digest + "." + extension;
    }
    return digest;
}

std::string QXDownloadManager::objectKey(const std::string& objectId)
{
    return hex(fw::crypto::sha1(objectId));
}

std::string QXDownloadManager::localFileName(const std::string& objectId, const std::string& name)
{
    const std::string checked = checkFileNameLength(name);
    if (isNameOfObject(checked, objectId)) {
        return checked; // already this object's name
    }
    const std::string key = objectKey(objectId);
    const std::string extension = fw::path::pathExtension(checked);
    const std::string stem = extension.empty() ? checked : checked.substr(0, checked.size() - extension.size() - 1);
    const std::string dotted = extension.empty() ? std::string() : "." + extension;
    // The name a person gave the photo stays in front, for whoever sees
    // the file; the key makes it this object's alone.
    std::string unique = stem + "-" + key + dotted;
    if (unique.size() <= kNameLimitBytes) {
        return unique;
    }
    unique = key + dotted;
    return unique.size() <= kNameLimitBytes ? unique : key;
}

bool QXDownloadManager::isNameOfObject(const std::string& name, const std::string& objectId)
{
    // A key is a SHA-1 in lower-case hex, the whole stem or after a "-":
    // the id of a stem of another shape (any name an older version gave)
    // is not hashed at all.
    constexpr size_t kKeyDigits = 40;
    const std::string extension = fw::path::pathExtension(name);
    const std::string_view stem =
        std::string_view(name).substr(0, extension.empty() ? name.size() : name.size() - extension.size() - 1);
    if (stem.size() < kKeyDigits || (stem.size() > kKeyDigits && stem[stem.size() - kKeyDigits - 1] != '-') ||
        !std::all_of(stem.end() - kKeyDigits, stem.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return false;
    }
    return stem.substr(stem.size() - kKeyDigits) == objectKey(objectId);
}

std::string QXDownloadManager::getUUID()
{
    std::optional<fw::UUID> uuid = fw::UUID::random();
    return uuid ? uuid->UUIDString() : std::string();
}

uint64_t QXDownloadManager::getTotalOfflineFileSize()
{
    auto files = fw::FileManager::defaultManager();
    uint64_t total = 0;
    std::vector<std::string> pending{offlinePath()};
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        std::optional<std::vector<std::string>> names = files->contentsOfDirectory(folder);
        if (!names) {
            continue;
        }
        for (const std::string& name : *names) {
            const std::string path = fw::path::appendingPathComponent(folder, name);
            std::optional<fw::FileAttributes> attributes = files->attributesOfItem(path); // a link as a link
            if (!attributes) {
                continue;
            }
            total += attributes->size;
            if (attributes->type == fw::FileType::directory) {
                pending.push_back(path);
            }
        }
    }
    return total;
}

void QXDownloadManager::upgradeDBForPhoto()
{
    // Only ids with a "," change, each in one update of its own rows: a
    // pass over every row with an unindexed update per row took minutes on
    // a large store, and ran again at every start while nothing matched.
    // The version is set once a pass ends without a database error.
    bool passed = false;
    databaseQueue_->inTransaction([&](fw::db::Database& db, bool* rollback) {
        if (db.userVersion() == 1) {
            return;
        }
        std::vector<std::string> ids;
        auto rows = db.executeQuery("SELECT DISTINCT ZOBJECTID FROM ZDOWNLOAD WHERE ZOBJECTID NOT LIKE 'cache-%' AND "
                                    "ZOBJECTID NOT LIKE 'thumbnail-%' AND instr(ZOBJECTID, ',') > 0");
        if (!rows) {
            VQLLOG("upgrade failed: %d %@", db.lastErrorCode(), db.lastErrorMessage());
            *rollback = true;
            return;
        }
        while (rows->next()) {
            ids.push_back(rows->stringForColumn("ZOBJECTID").value_or(""));
        }
        for (const std::string& old : ids) {
            const std::string fresh = old.substr(0, old.find(','));
            if (!db.executeUpdate("UPDATE ZDOWNLOAD SET ZOBJECTID=? WHERE ZOBJECTID=?", {fresh, old})) {
                VQLLOG("upgrade failed: %d %@", db.lastErrorCode(), db.lastErrorMessage());
                *rollback = true;
                return;
            }
        }
        passed = true;
    });
    if (passed) {
        updateUserVersion();
    }
}

void QXDownloadManager::updateUserVersion()
{
    databaseQueue_->inDatabase([](fw::db::Database& db) { db.setUserVersion(1); });
}

namespace {

// The files of one download folder, as a pass over many rows sees them. The
// first few complete rows are looked at by their paths; past those the
// folder's names are read once, so a row whose file is gone (a cleared cache
// takes every file at once) costs no look of its own, and the files that are
// there are looked at from the open folder instead of along the whole path.
class FolderFiles {
public:
    explicit FolderFiles(const std::string& path) : path_(path) {}
    ~FolderFiles()
    {
        if (dir_ != nullptr) {
            VPLFS_Closedir(&dir_);
        }
    }
    FolderFiles(const FolderFiles&) = delete;
    FolderFiles& operator=(const FolderFiles&) = delete;

    const std::string& path() const { return path_; }

    // The size of the named file (a link's target's), none when it is not
    // there. The name is a checked one: never a path of its own.
    std::optional<int64_t> sizeOf(const std::string& name, const std::string& fullPath)
    {
        if (state_ == State::direct && ++looks_ > kDirectLooks) {
            readNames();
        }
        if (state_ == State::missing) {
            return std::nullopt;
        }
        if (state_ == State::listed) {
            if (names_.count(name) == 0) {
                return std::nullopt;
            }
            VPLFS_stat__t st;
            if (VPLFS_StatAt(dir_, name.c_str(), &st) != VPL_OK) {
                return std::nullopt;
            }
            return st.size;
        }
        std::optional<fw::FileAttributes> attributes = fw::FileManager::defaultManager()->attributesOfItem(fullPath);
        return attributes ? std::optional<int64_t>(static_cast<int64_t>(attributes->size)) : std::nullopt;
    }

private:
    static constexpr int kDirectLooks = 8;
    // direct: by path, until the names are read; byPath: by path for good
    // (the names could not be read).
    enum class State { direct, byPath, listed, missing };

    void readNames()
    {
        const int rc = VPLFS_Opendir(path_.c_str(), &dir_);
        if (rc == VPL_ERR_NOENT || rc == VPL_ERR_NOTDIR) {
            state_ = State::missing;
            return;
        }
        if (rc != VPL_OK) {
            dir_ = nullptr;
            state_ = State::byPath; // an unreadable folder is looked at by path, as before
            return;
        }
        VPLFS_dirent__t entry;
        int next;
        while ((next = VPLFS_Readdir(&dir_, &entry)) == VPL_OK) {
            names_.emplace(entry.filename);
        }
        if (next != VPL_ERR_MAX) {
            names_.clear();
            VPLFS_Closedir(&dir_);
            dir_ = nullptr;
            state_ = State::byPath;
            return;
        }
        state_ = State::listed;
    }

    std::string path_;
    State state_ = State::direct;
    int looks_ = 0;
    VPLFS_dir__t dir_ = nullptr;
    std::unordered_set<std::string> names_;
};

VQDownloadItem itemFromRow(const fw::db::ResultSet& row, FolderFiles& cache, FolderFiles& offline)
{
    VQDownloadItem item;
    item.primaryKey = row.int64ForColumnIndex(kColPk);
    item.contentSize = row.int64ForColumnIndex(kColContentSize);
    item.offline = row.boolForColumnIndex(kColOffline);
    item.priority = row.intForColumnIndex(kColPriority);
    item.status = row.intForColumnIndex(kColStatus);
    // The stored name is checked again: a row is input like any other.
    const std::string name = QXDownloadManager::checkFileNameLength(row.stringForColumnIndex(kColFilePath).value_or(""));
    item.objectId = row.stringForColumnIndex(kColObjectId).value_or("");
    item.url = row.stringForColumnIndex(kColUrl).value_or("");
    FolderFiles& folder = item.offline ? offline : cache;
    item.filePath = folder.path() + "/" + name;
    item.progress = 0;
    if (item.status == 1) {
        std::optional<int64_t> size = folder.sizeOf(name, *item.filePath);
        // A file of another size is not this row's download (another
        // object's bytes under the same name, or a cut file).
        if (!size || (item.contentSize > 0 && *size != item.contentSize)) {
            item.status = -1;
        }
    }
    return item;
}

} // namespace

std::vector<VQDownloadItem> QXDownloadManager::queryDownloadItems(Column column, const fw::Value& value)
{
    Sql sql = [column]() -> Sql {
        switch (column) {
        case Column::objectId:
            return kItemColumns + " WHERE ZOBJECTID = ? ORDER BY Z_PK";
        case Column::status:
            return kItemColumns + " WHERE ZSTATUS = ? ORDER BY Z_PK";
        case Column::offline:
            return kItemColumns + " WHERE ZOFFLINE = ? ORDER BY Z_PK";
        case Column::priority:
            break;
        }
        return kItemColumns + " WHERE ZPRIORITY = ? ORDER BY Z_PK";
    }();
    std::vector<VQDownloadItem> items;
    FolderFiles cache(cachePath());
    FolderFiles offline(offlinePath());
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        if (auto rows = db.executeQuery(sql, {value})) {
            while (rows->next()) {
                items.push_back(itemFromRow(*rows, cache, offline));
            }
        }
    });
    return items;
}

void QXDownloadManager::forEachUnfinishedRow(std::optional<int32_t> priority, bool includeErrors,
                                             const std::function<bool(const VQDownloadItem&)>& visit)
{
    FolderFiles cache(cachePath());
    FolderFiles offline(offlinePath());
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        std::unique_ptr<fw::db::ResultSet> rows;
        if (priority) {
            rows = includeErrors ? db.executeQuery(kItemColumns + " WHERE ZSTATUS <> 1 AND ZPRIORITY = ? ORDER BY Z_PK",
                                                   {*priority})
                                 : db.executeQuery(kItemColumns + " WHERE ZSTATUS <> 1 AND ZSTATUS <> 5 AND "
                                                                  "ZPRIORITY = ? ORDER BY Z_PK",
                                                   {*priority});
        } else {
            rows = includeErrors
                       ? db.executeQuery(kItemColumns + " WHERE ZSTATUS <> 1 ORDER BY Z_PK")
                       : db.executeQuery(kItemColumns + " WHERE ZSTATUS <> 1 AND ZSTATUS <> 5 ORDER BY Z_PK");
        }
        // The rows after the one the visitor ends on are never read.
        while (rows && rows->next()) {
            if (!visit(itemFromRow(*rows, cache, offline))) {
                break;
            }
        }
    });
}

void QXDownloadManager::loadTables()
{
    std::vector<VQDownloadItem> rows[3]; // low, normal, high
    FolderFiles cache(cachePath());
    FolderFiles offline(offlinePath());
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        // Three comparisons a row; IN would look each row's priority up in
        // a table of its own.
        auto found =
            db.executeQuery(kItemColumns + " WHERE ZPRIORITY = ? OR ZPRIORITY = ? OR ZPRIORITY = ? ORDER BY Z_PK",
                            {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh});
        while (found && found->next()) {
            VQDownloadItem item = itemFromRow(*found, cache, offline);
            rows[item.priority == kQXPriorityLow      ? 0
                 : item.priority == kQXPriorityNormal ? 1
                                                      : 2]
                .push_back(std::move(item));
        }
    });
    // Each table's file index is sized once for its rows.
    Table loaded[3];
    for (int t = 0; t < 3; ++t) {
        loaded[t].reserveFiles(rows[t].size());
        for (VQDownloadItem& item : rows[t]) {
            loaded[t].put(std::move(item)); // the later row wins
        }
        rows[t] = {};
    }
    // Stores of older versions named files by title alone, so two objects
    // could share one file: only the object whose row claimed it last
    // (the last to write it) keeps it as complete. A claim is a holder
    // whose name is not its object's; a file with one holder, the common
    // case, is never looked at further. The files of two tables are found
    // by looking those of the smaller one up in the other.
    std::vector<std::string_view> shared;
    for (int t = 0; t < 3; ++t) {
        std::vector<const Table*> larger;
        for (int other = 0; other < 3; ++other) {
            const size_t mine = loaded[t].fileCount();
            const size_t theirs = loaded[other].fileCount();
            if (other != t && theirs > 0 && (mine < theirs || (mine == theirs && t < other))) {
                larger.push_back(&loaded[other]);
            }
        }
        loaded[t].forEachFile([&](std::string_view path, size_t holders) {
            if (holders > 1 ||
                std::any_of(larger.begin(), larger.end(), [&](const Table* other) { return other->holds(path); })) {
                shared.push_back(path);
            }
        });
    }
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    std::vector<std::pair<int, std::string>> lost;
    for (std::string_view path : shared) {
        std::vector<std::pair<int, const Table::Entry*>> held;
        for (int t = 0; t < 3; ++t) {
            loaded[t].forEachHolder(path, [&](const Table::Entry& entry) {
                held.emplace_back(t, &entry);
                return true;
            });
        }
        // In table order, each by object id, as the claims have always been
        // weighed.
        std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
        });
        const std::string name = fw::path::lastPathComponent(path);
        bool claimed = false;
        bool apart = false; // more than one object holds it
        int64_t lastKey = 0;
        std::string_view last;
        for (const auto& [t, entry] : held) {
            apart = apart || entry->first != held.front().second->first;
            if (isNameOfObject(name, entry->first)) {
                continue;
            }
            claimed = true;
            if (last.empty() || entry->second.primaryKey.value_or(0) > lastKey) {
                lastKey = entry->second.primaryKey.value_or(0);
                last = entry->first;
            }
        }
        if (!claimed || !apart) {
            continue;
        }
        for (const auto& [t, entry] : held) {
            if (entry->second.status == 1 && entry->first != last) {
                lost.emplace_back(t, entry->first);
            }
        }
    }
    for (const auto& [t, id] : lost) {
        loaded[t].update(id, [](VQDownloadItem& item) { item.status = -1; });
    }
    for (int t = 0; t < 3; ++t) {
        Table& into = table(t == 0 ? kQXPriorityLow : t == 1 ? kQXPriorityNormal : kQXPriorityHigh);
        std::lock_guard<std::mutex> lock(into.mutex);
        into.take(loaded[t]);
    }
}

std::vector<VQDownloadItem> QXDownloadManager::queryDownloadItemsByObjectID(const std::string& objectId)
{
    return queryDownloadItems(Column::objectId, objectId);
}

std::vector<VQDownloadItem> QXDownloadManager::queryDownloadItemsByDownloadStatus(int32_t status)
{
    return queryDownloadItems(Column::status, status);
}

std::vector<VQDownloadItem> QXDownloadManager::queryDownloadItemsByOffline(bool offline)
{
    return queryDownloadItems(Column::offline, offline);
}

std::vector<VQDownloadItem> QXDownloadManager::queryDownloadItemsByPriority(int32_t priority)
{
    return queryDownloadItems(Column::priority, priority);
}

std::map<std::string, VQDownloadItem> QXDownloadManager::generateVQDownloadItemsByPriority(int32_t priority)
{
    std::map<std::string, VQDownloadItem> out;
    for (VQDownloadItem& item : queryDownloadItemsByPriority(priority)) {
        out[item.objectId] = std::move(item); // the later row wins
    }
    return out;
}

void QXDownloadManager::saveDataURL(const std::string& url, const std::string& objectId, int32_t status,
                                    int64_t contentSize, const std::string& fileName, bool offline, int32_t priority)
{
    const bool hasItem = getVQDownloadItemByObjectId(objectId, priority) != nullptr;
    std::optional<int64_t> primaryKey;
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        db.executeUpdate("INSERT INTO ZDOWNLOAD (ZOBJECTID, ZSTATUS, ZURL, ZOFFLINE, ZFILEPATH, ZPRIORITY, "
                         "ZCONTENTSIZE) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         {objectId, status, modifyURLWithString(url).value_or(url), offline, fileName, priority,
                          static_cast<long long>(contentSize)});
        if (!hasItem) {
            return;
        }
        if (auto rows = db.executeQuery("SELECT Z_PK FROM ZDOWNLOAD WHERE ZOBJECTID = ? ORDER BY Z_PK", {objectId})) {
            while (rows->next()) {
                primaryKey = rows->int64ForColumn("Z_PK");
            }
        }
    });
    if (primaryKey) {
        updateItem(priority, objectId, [&](VQDownloadItem& item) { item.primaryKey = primaryKey; });
    }
}

void QXDownloadManager::setStatusOfRows(const std::string& objectId, int32_t status, std::optional<int32_t> priority)
{
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        if (priority) {
            db.executeUpdate("UPDATE ZDOWNLOAD SET ZSTATUS = ? WHERE ZOBJECTID = ? AND ZPRIORITY = ?",
                             {status, objectId, *priority});
        } else {
            db.executeUpdate("UPDATE ZDOWNLOAD SET ZSTATUS = ? WHERE ZOBJECTID = ?", {status, objectId});
        }
    });
}

void QXDownloadManager::deleteRowsOf(const std::vector<std::string>& objectIds)
{
    if (objectIds.empty()) {
        return;
    }
    std::vector<fw::Value> values(objectIds.begin(), objectIds.end());
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        fw::db::IdList ids(db, values);
        if (ids.isValid()) {
            db.executeUpdate("DELETE FROM ZDOWNLOAD WHERE ZOBJECTID IN " + ids.sql());
        }
    });
}
