// The scanner every library object of one folder shares: views of the folder
// (snapshots, immutable once made), the index that keeps asset ids across
// renames, the serial queue every scan and save runs on, and the folder
// watch.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw_assets.h"
#include "thumbnail_store.h"
#include "vpl_fs.h"

namespace fw::assets::detail {

// A file of the folder as a scan saw it.
struct AssetRecord {
    std::string path; // relative to the folder: "IMG_0001.JPG" or "Trip/a.jpg"
    std::string name; // the file's own name
    std::string groupPath;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    uint64_t mtimeNs = 0;
    std::string id;
    URL url = URL::fileURL("/");
    AssetType type = AssetType::other;
    Date date;
    double duration = 0;
    int orientation = 0; // image orientation 0-7
    ui::Size dimensions;

    bool sameFile(uint64_t otherDevice, uint64_t otherInode, int64_t otherSize, uint64_t otherMtimeNs) const
    {
        return otherDevice == device && otherInode == inode && uint64_t(otherSize) == size && otherMtimeNs == mtimeNs;
    }
};

using AssetList = std::vector<std::shared_ptr<const AssetRecord>>;

struct GroupRecord {
    std::string path; // "" for the folder itself
    std::string name;
    uint32_t type = kGroupAlbum;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string id;
    URL url = URL::fileURL("/");
    AssetList assets; // library order
    AssetList listed; // the order the folder listed them in
};

struct Snapshot {
    // Saved photos first, then the subfolders by name.
    std::vector<std::shared_ptr<const GroupRecord>> groups;
    std::unordered_map<std::string, std::shared_ptr<const AssetRecord>> assetsById;
    std::unordered_map<std::string, std::shared_ptr<const AssetRecord>> assetsByPath;
};

// Ids kept by what names a file whatever its path: device and inode.
struct IndexEntry {
    std::string path;
    uint64_t size = 0;
    uint64_t mtimeNs = 0;
    std::string id;
};
using IndexKey = std::pair<uint64_t, uint64_t>;
struct Index {
    std::map<IndexKey, IndexEntry> assets;
    std::map<IndexKey, IndexEntry> groups;
    bool operator==(const Index& other) const;
};
bool operator==(const IndexEntry& a, const IndexEntry& b);

// The index file: none when missing or unreadable (ids then start anew).
std::optional<Index> readIndex(const std::string& path);
bool writeIndex(const std::string& path, const Index& index, ErrorPtr* error);

// What differs between two views, as URLs.
struct Changes {
    std::vector<URL> updatedAssets;
    std::vector<URL> updatedGroups;
    std::vector<URL> insertedGroups;
    std::vector<URL> deletedGroups;
    bool empty() const
    {
        return updatedAssets.empty() && updatedGroups.empty() && insertedGroups.empty() && deletedGroups.empty();
    }
};
Changes compareSnapshots(const Snapshot& before, const Snapshot& after);

// Opens the record's file for reading: the file must still be the one the
// scan saw (same device and inode), else the error is set and -1 returned.
int openRecordFile(const std::string& folder, const AssetRecord& record, ErrorPtr* error);
// The whole file of the record, up to `limit` bytes.
std::optional<Data> readRecordFile(const std::string& folder, const AssetRecord& record, uint64_t limit,
                                   ErrorPtr* error);

class Store : public std::enable_shared_from_this<Store> {
public:
    // The scanner of the current folder setting, made on first use.
    static std::shared_ptr<Store> current();
    static void resetForTesting();

    explicit Store(std::string folder);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& folder() const { return folder_; }
    const dispatch::Queue& queue() const { return queue_; }
    // The thumbnails made once, on any thread.
    ThumbnailStore& thumbnails() { return thumbnails_; }

    // On the scan queue only.
    // The last view, scanning first when there is none yet.
    std::shared_ptr<const Snapshot> ensureSnapshot(ErrorPtr* error);
    // Scans, keeps the new view and announces what changed.
    std::shared_ptr<const Snapshot> rescanNow(ErrorPtr* error);
    // Writes a new saved photo of the bytes under a name of its own; the
    // file's relative path.
    std::optional<std::string> saveNewPhoto(const Data& bytes, const std::string& extension, ErrorPtr* error);

    void addLibrary(const std::shared_ptr<PhotoLibrary>& library);
    void startWatching();
    // No more rescans on changes or activation (the objects made from it
    // go on working); for a scanner a reset left behind.
    void stopWatching();
    // A change the watch saw: a rescan once the folder was quiet for
    // kQuietSeconds.
    void folderChanged();
    static constexpr double kQuietSeconds = 1.0;

private:
    std::shared_ptr<const Snapshot> scan(ErrorPtr* error);
    void announce(const Changes& changes);
    void quietCheck();

    const std::string folder_;
    const std::string indexPath_;
    const dispatch::Queue queue_;
    ThumbnailStore thumbnails_;

    // Scan-queue state.
    std::shared_ptr<const Snapshot> snapshot_;
    Index index_;
    bool indexLoaded_ = false;
    bool indexUnwritten_ = false;

    std::mutex mutex_;
    std::vector<std::weak_ptr<PhotoLibrary>> libraries_; // guarded by mutex_
    VPLTime__t quietUntil_ = 0;                          // guarded by mutex_
    bool quietTimerArmed_ = false;                       // guarded by mutex_
    bool retired_ = false;                               // guarded by mutex_
    VPLFS_DirWatch_t watch_ = nullptr;                   // guarded by mutex_
    ObserverToken activeObserver_;                       // guarded by mutex_
    std::shared_ptr<NotificationCenter> center_;
};

} // namespace fw::assets::detail
