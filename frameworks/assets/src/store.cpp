#include "store.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "file_utils_safe.h"
#include "media.h"
#include "fw_ui_application.h"
#include "vpl_time.h"

namespace fw::assets::detail {

namespace {

constexpr const char* kLibraryGroupFolder = ".library";
constexpr const char* kLibraryGroupName = "Library";
constexpr int kIndexVersion = 1;

std::shared_ptr<Store>& currentStore()
{
    static std::shared_ptr<Store> store;
    return store;
}

std::mutex& currentMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A name from the folder is used only as found there, and only when it is
// one plain component of readable text.
bool usableName(const char* name)
{
    // Most names are plain printable ASCII: those need no closer look.
    bool plain = true;
    for (const char* c = name; *c != '\0' && plain; ++c) {
        plain = *c > 0x20 && *c < 0x7F && *c != '/' && *c != '\\';
    }
    if (plain && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
        return true;
    }
    const std::string n(name);
    return Util_IsSafePathComponent(n) && Util_IsValidUtf8(n);
}

std::string newId()
{
    std::optional<UUID> uuid = UUID::random();
    return uuid ? uuid->UUIDString() : std::string();
}

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return text;
}

URL assetURL(const std::string& id, const std::string& name)
{
    const std::string ext = percentEncode(upper(path::pathExtension(name)), CharacterSet::urlQueryComponent());
    return *URL::fromString("assets-library://asset/asset." + ext + "?id=" + id + "&ext=" + ext);
}

URL groupURL(const std::string& id)
{
    return *URL::fromString("assets-library://group/?id=" + id);
}

// What a scan keeps of a file's status.
struct FileStatus {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    uint64_t mtime_ns = 0;
    int32_t type = VPLFS_TYPE_OTHER;
    bool isSymLink = false;

    // False when the status cannot be read.
    bool read(VPLFS_dir__t dir, const char* name)
    {
        VPLFS_stat__t st;
        if (VPLFS_StatAt(dir, name, &st) != VPL_OK) {
            return false;
        }
        *this = FileStatus{st.device, st.inode, st.size, st.mtime_ns, st.type, st.isSymLink != 0};
        return true;
    }
};

struct FoundFile {
    std::string name;
    FileStatus st;
    bool statted = false;
};

// A deque, so that a file's place stays put while the listing goes on.
using FoundFiles = std::deque<FoundFile>;

struct FoundFolder {
    std::string path; // "" for the folder itself
    VPLFS_stat__t st;
    FoundFiles files;
    bool readable = false;
};

// Jobs for the scan thread and a few helpers, added while the folder is
// still being listed, so a large library costs about one listing of its
// largest folder.
class ScanWork {
public:
    void add(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_one();
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // Runs jobs until none is left and no more can come.
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                // No time-out: the scan thread closes the work once it has
                // listed the folder, whatever happens.
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !jobs_.empty() || closed_; });
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool closed_ = false;
};

// One status for each file of the list.
void statFiles(VPLFS_dir__t dir, const std::vector<FoundFile*>& files)
{
    for (FoundFile* file : files) {
        if (!file->statted) {
            file->statted = file->st.read(dir, file->name.c_str());
        }
    }
}

// A file that went away or is no longer a regular file is dropped.
void dropNonFiles(FoundFiles& files)
{
    std::erase_if(files, [](const FoundFile& file) {
        return !file.statted || file.st.isSymLink || file.st.type != VPLFS_TYPE_FILE;
    });
}

// The names of an open folder's regular files (links, folders, other kinds
// and hidden names left out), with a status each; an entry whose kind the
// listing does not tell is looked at at once. The statuses are work for
// `work` in pieces, as the names come; without `work` they are read here.
// With `subfolder`, each folder one level down is handed to it.
int listFolder(VPLFS_dir__t dir, FoundFiles& files, ScanWork* work,
               const std::function<void(const std::string&)>& subfolder)
{
    constexpr size_t kPiece = 1024;
    std::vector<FoundFile*> piece;
    VPLFS_dirent__t entry;
    int rc;
    while ((rc = VPLFS_Readdir(&dir, &entry)) == VPL_OK) {
        const char* name = entry.filename;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !usableName(name)) {
            continue;
        }
        FoundFile file{name, {}, false};
        int32_t type = entry.type;
        if (type == VPLFS_TYPE_OTHER) {
            // A link, a special file, or a file system that keeps no kinds.
            if (!file.st.read(dir, name) || file.st.isSymLink) {
                continue;
            }
            file.statted = true;
            type = file.st.type;
        }
        const bool hidden = name[0] == '.';
        if (type == VPLFS_TYPE_DIR) {
            if (subfolder && (!hidden || strcmp(name, kLibraryGroupFolder) == 0)) {
                subfolder(name);
            }
            continue;
        }
        if (hidden || type != VPLFS_TYPE_FILE) {
            continue;
        }
        files.push_back(std::move(file));
        piece.push_back(&files.back());
        if (work != nullptr && piece.size() == kPiece) {
            work->add([dir, piece = std::move(piece)] { statFiles(dir, piece); });
            piece.clear();
        }
    }
    statFiles(dir, piece);
    return rc == VPL_ERR_MAX ? VPL_OK : rc;
}

// The folder's own files and its albums (each opened inside the folder,
// never through a link), listed with a status for every file; `helpers`
// more workers share the work.
int readFolder(VPLFS_dir__t root, FoundFolder& own, std::deque<FoundFolder>& albums, size_t helpers)
{
    ScanWork work;
    dispatch::Group group;
    for (size_t h = 0; h < helpers; ++h) {
        dispatch::async(group, dispatch::globalQueue(), [&work] { work.run(); });
    }
    const int rc = listFolder(root, own.files, &work, [&](const std::string& name) {
        albums.emplace_back();
        FoundFolder* album = &albums.back();
        album->path = name;
        work.add([root, album] {
            VPLFS_dir__t dir = nullptr;
            if (VPLFS_OpendirAt(root, album->path.c_str(), &dir) != VPL_OK) {
                return;
            }
            album->readable =
                VPLFS_DirStat(dir, &album->st) == VPL_OK && listFolder(dir, album->files, nullptr, nullptr) == VPL_OK;
            VPLFS_Closedir(&dir);
        });
    });
    work.close();
    work.run();
    group.wait(dispatch::Deadline::forever());
    dropNonFiles(own.files);
    for (FoundFolder& album : albums) {
        dropNonFiles(album.files);
    }
    std::erase_if(albums, [](const FoundFolder& album) { return !album.readable; });
    std::sort(albums.begin(), albums.end(),
              [](const FoundFolder& a, const FoundFolder& b) { return a.path < b.path; });
    return rc;
}

// The cores this process may run on: helpers beyond them only wait for one.
size_t usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
    return size_t(std::max(1, count > 0 ? count : int(std::thread::hardware_concurrency())));
}

// True when the folders hold what the last view saw, each folder listing
// the same files in the same order: the common rescan, which then takes no
// record and allocates nothing.
bool unchangedSince(const Snapshot& before, const std::vector<FoundFolder>& folders)
{
    if (folders.size() != before.groups.size()) {
        return false;
    }
    for (size_t g = 0; g < folders.size(); ++g) {
        const GroupRecord& old = *before.groups[g];
        const FoundFolder& now = folders[g];
        if (old.path != now.path || old.device != now.st.device || old.inode != now.st.inode ||
            old.listed.size() != now.files.size()) {
            return false;
        }
        for (size_t i = 0; i < now.files.size(); ++i) {
            const AssetRecord& r = *old.listed[i];
            const FoundFile& f = now.files[i];
            if (r.name != f.name || !r.sameFile(f.st.device, f.st.inode, f.st.size, f.st.mtime_ns)) {
                return false;
            }
        }
    }
    return true;
}

ErrorPtr unavailable(const std::string& reason)
{
    Dictionary info;
    info[kLocalizedDescriptionKey] = std::string("The photo library is unavailable.");
    info[kLocalizedFailureReasonErrorKey] = reason;
    info[kLocalizedRecoverySuggestionErrorKey] = std::string("Check that the photo library folder can be read.");
    return Error::make(kErrorDomain, kErrorUnavailable, std::move(info));
}

bool libraryOrder(const std::shared_ptr<const AssetRecord>& a, const std::shared_ptr<const AssetRecord>& b)
{
    if (a->date != b->date) {
        return a->date < b->date;
    }
    return a->name < b->name;
}

} // namespace

bool operator==(const IndexEntry& a, const IndexEntry& b)
{
    return a.path == b.path && a.size == b.size && a.mtimeNs == b.mtimeNs && a.id == b.id;
}

bool Index::operator==(const Index& other) const
{
    return assets == other.assets && groups == other.groups;
}

// ---- index file ---------------------------------------------------------------

namespace {

Array indexEntries(const std::map<IndexKey, IndexEntry>& entries, bool withFile)
{
    Array out;
    out.reserve(entries.size());
    for (const auto& [key, e] : entries) {
        Dictionary d;
        d["device"] = Value(key.first);
        d["inode"] = Value(key.second);
        d["path"] = Value(e.path);
        d["id"] = Value(e.id);
        if (withFile) {
            d["size"] = Value(e.size);
            d["mtime"] = Value(e.mtimeNs);
        }
        out.emplace_back(std::move(d));
    }
    return out;
}

bool readEntries(const Value* list, std::map<IndexKey, IndexEntry>& out)
{
    if (list == nullptr || list->asArray() == nullptr) {
        return false;
    }
    for (const Value& v : *list->asArray()) {
        const Value* device = v.find("device");
        const Value* inode = v.find("inode");
        const Value* p = v.find("path");
        const Value* id = v.find("id");
        if (device == nullptr || inode == nullptr || p == nullptr || id == nullptr || !device->asUInt64() ||
            !inode->asUInt64() || !p->asString() || !id->asString() || !UUID::fromString(*id->asString())) {
            continue;
        }
        IndexEntry e;
        e.path = *p->asString();
        e.id = *id->asString();
        if (const Value* size = v.find("size")) {
            e.size = size->asUInt64().value_or(0);
        }
        if (const Value* mtime = v.find("mtime")) {
            e.mtimeNs = mtime->asUInt64().value_or(0);
        }
        out[{*device->asUInt64(), *inode->asUInt64()}] = std::move(e);
    }
    return true;
}

} // namespace

std::optional<Index> readIndex(const std::string& path)
{
    // An index of a few hundred thousand files stays well below this.
    constexpr size_t kMaxIndexBytes = size_t(256) << 20;
    std::optional<Data> data = readFile(path, kMaxIndexBytes);
    if (!data) {
        return std::nullopt;
    }
    std::optional<Value> root = JSON::parse(*data);
    if (!root || root->find("version") == nullptr || root->find("version")->asInt64() != kIndexVersion) {
        if (!data->empty()) {
            SystemLog("The photo library index %s does not read; asset ids start anew", path.c_str());
        }
        return std::nullopt;
    }
    Index index;
    readEntries(root->find("assets"), index.assets);
    readEntries(root->find("groups"), index.groups);
    return index;
}

bool writeIndex(const std::string& path, const Index& index, ErrorPtr* error)
{
    Dictionary root;
    root["version"] = Value(kIndexVersion);
    root["assets"] = Value(indexEntries(index.assets, true));
    root["groups"] = Value(indexEntries(index.groups, false));
    std::optional<std::string> text = JSON::write(Value(std::move(root)), JSON::Style::compact, error);
    if (!text) {
        return false;
    }
    return writeFileAtomically(path, Data(std::move(*text)), 0600, error);
}

// ---- files ------------------------------------------------------------------------

int openRecordFile(const std::string& folder, const AssetRecord& record, ErrorPtr* error)
{
    const std::string full = folder + "/" + record.path;
    // Non-blocking, so a pipe swapped in under the name cannot hold the
    // caller; a link in its place is refused.
    const int fd = VPLFile_Open(full.c_str(), VPLFILE_OPENFLAG_READONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) {
        setError(error, Error::posix(fd == VPL_ERR_NOENT ? ENOENT : EIO, full));
        return -1;
    }
    VPLFS_stat__t st;
    if (VPLFS_FStat(fd, &st) != VPL_OK || st.type != VPLFS_TYPE_FILE || st.device != record.device ||
        st.inode != record.inode) {
        VPLFile_Close(fd);
        // Another file now has the name: the asset's own file is gone.
        setError(error, Error::posix(ENOENT, full));
        return -1;
    }
    return fd;
}

std::optional<Data> readRecordFile(const std::string& folder, const AssetRecord& record, uint64_t limit,
                                   ErrorPtr* error)
{
    const int fd = openRecordFile(folder, record, error);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<Data> out = readOpenFile(fd, limit);
    if (!out) {
        setError(error, Error::posix(EFBIG, folder + "/" + record.path));
    }
    VPLFile_Close(fd);
    return out;
}

// ---- the scanner ------------------------------------------------------------------

std::shared_ptr<Store> Store::current()
{
    const std::string folder = PhotoLibrary::folderPath();
    std::shared_ptr<Store> made;
    {
        std::lock_guard<std::mutex> lock(currentMutex());
        std::shared_ptr<Store>& store = currentStore();
        if (store && store->folder() == folder) {
            return store;
        }
        store = std::make_shared<Store>(folder);
        made = store;
    }
    made->startWatching();
    return made;
}

void Store::resetForTesting()
{
    std::shared_ptr<Store> old;
    {
        std::lock_guard<std::mutex> lock(currentMutex());
        old.swap(currentStore());
    }
    if (old) {
        // Objects of the old one may outlive the reset (a block still being
        // delivered): they keep their views, but nothing rescans any more.
        old->stopWatching();
    }
}

void Store::stopWatching()
{
    VPLFS_DirWatch_t watch = nullptr;
    ObserverToken observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        retired_ = true;
        std::swap(watch, watch_);
        std::swap(observer, activeObserver_);
    }
    if (watch != nullptr) {
        VPLFS_StopDirWatch(watch);
    }
    if (center_ && observer) {
        center_->removeObserver(observer);
    }
}

Store::Store(std::string folder)
    : folder_(std::move(folder)),
      indexPath_(FileManager::preferencesDirectory() + "/photo-library-index.json"),
      queue_(dispatch::createSerial("fw.assets.scan")),
      thumbnails_(FileManager::preferencesDirectory() + "/photo-library-thumbnails")
{
}

Store::~Store()
{
    stopWatching();
}

void Store::addLibrary(const std::shared_ptr<PhotoLibrary>& library)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(libraries_, [](const std::weak_ptr<PhotoLibrary>& w) { return w.expired(); });
    libraries_.push_back(library);
}

void Store::startWatching()
{
    std::weak_ptr<Store> weak = weak_from_this();
    center_ = NotificationCenter::defaultCenter();
    const ObserverToken observer = center_->addObserverForName(
        ui::ApplicationDidBecomeActiveNotification, nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) {
                self->queue().async([self] { self->rescanNow(nullptr); });
            }
        });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        activeObserver_ = observer;
    }
    FileManager::defaultManager()->createDirectory(folder_, true, 0700);
    VPLFS_DirWatch_t watch = nullptr;
    const int rc = VPLFS_StartDirWatch(
        folder_.c_str(), [](void* context, int, const char*) { static_cast<Store*>(context)->folderChanged(); },
        this, &watch);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watch_ = rc == VPL_OK ? watch : nullptr;
    }
    if (rc != VPL_OK) {
        SystemLog("The photo library folder is not watched (%d); it is rescanned on activation and on demand", rc);
    }
}

void Store::folderChanged()
{
    // Every change pushes the rescan back, so a copy of many files ends in
    // one rescan once it is over.
    const VPLTime__t until = VPLTime_GetMonotonicTime() + VPLTime__t(kQuietSeconds * 1e6);
    std::lock_guard<std::mutex> lock(mutex_);
    quietUntil_ = until;
    if (quietTimerArmed_ || retired_) {
        return;
    }
    quietTimerArmed_ = true;
    std::weak_ptr<Store> weak = weak_from_this();
    dispatch::after(kQuietSeconds, dispatch::mainQueue(), [weak] {
        if (auto self = weak.lock()) {
            self->quietCheck();
        }
    });
}

void Store::quietCheck()
{
    const VPLTime__t now = VPLTime_GetMonotonicTime();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (retired_) {
            return;
        }
        if (now < quietUntil_) {
            std::weak_ptr<Store> weak = weak_from_this();
            dispatch::after(double(quietUntil_ - now) / 1e6, dispatch::mainQueue(), [weak] {
                if (auto self = weak.lock()) {
                    self->quietCheck();
                }
            });
            return;
        }
        quietTimerArmed_ = false;
    }
    std::shared_ptr<Store> self = shared_from_this();
    queue_.async([self] { self->rescanNow(nullptr); });
}

std::shared_ptr<const Snapshot> Store::ensureSnapshot(ErrorPtr* error)
{
    if (snapshot_) {
        return snapshot_;
    }
    std::shared_ptr<const Snapshot> first = scan(error);
    if (first) {
        snapshot_ = first;
    }
    return first;
}

std::shared_ptr<const Snapshot> Store::rescanNow(ErrorPtr* error)
{
    std::shared_ptr<const Snapshot> before = snapshot_;
    std::shared_ptr<const Snapshot> after = scan(error);
    if (!after) {
        return nullptr;
    }
    snapshot_ = after;
    if (before && after != before) {
        announce(compareSnapshots(*before, *after));
    }
    return after;
}

void Store::announce(const Changes& changes)
{
    if (changes.empty()) {
        return;
    }
    Dictionary info;
    if (changes.updatedAssets.size() <= kMaxChangesWithUserInfo) {
        auto urls = [](const std::vector<URL>& list) {
            Array out;
            out.reserve(list.size());
            for (const URL& u : list) {
                out.emplace_back(u);
            }
            return Value(std::move(out));
        };
        info[UpdatedAssetsKey] = urls(changes.updatedAssets);
        info[UpdatedAssetGroupsKey] = urls(changes.updatedGroups);
        info[InsertedAssetGroupsKey] = urls(changes.insertedGroups);
        info[DeletedAssetGroupsKey] = urls(changes.deletedGroups);
    }
    std::vector<std::shared_ptr<PhotoLibrary>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& w : libraries_) {
            if (auto library = w.lock()) {
                live.push_back(std::move(library));
            }
        }
    }
    std::shared_ptr<NotificationCenter> center = NotificationCenter::defaultCenter();
    for (const auto& library : live) {
        center->postNotificationName(AssetsLibraryChangedNotification, library, info);
    }
}

std::shared_ptr<const Snapshot> Store::scan(ErrorPtr* error)
{
    if (!indexLoaded_) {
        indexLoaded_ = true;
        if (std::optional<Index> stored = readIndex(indexPath_)) {
            index_ = std::move(*stored);
        }
    }
    VPLFS_stat__t rootStat;
    if (VPLFS_Stat(folder_.c_str(), &rootStat) != VPL_OK) {
        FileManager::defaultManager()->createDirectory(folder_, true, 0700);
    }
    if (VPLFS_Stat(folder_.c_str(), &rootStat) != VPL_OK || rootStat.isSymLink || rootStat.type != VPLFS_TYPE_DIR) {
        setError(error, unavailable("The folder " + folder_ + " is missing or no folder of its own."));
        return nullptr;
    }
    VPLFS_dir__t root = nullptr;
    if (VPLFS_Opendir(folder_.c_str(), &root) != VPL_OK) {
        setError(error, unavailable("The folder " + folder_ + " cannot be read."));
        return nullptr;
    }
    std::vector<FoundFolder> folders(1);
    folders[0].st = rootStat;
    VPLFS_DirStat(root, &folders[0].st);
    // Helpers only for a library large enough to be worth them.
    constexpr size_t kFilesPerHelper = 2048;
    const size_t lastSize = snapshot_ ? snapshot_->assetsByPath.size() : 0;
    const size_t helpers = std::min<size_t>({7, usableCores() - 1, lastSize / kFilesPerHelper});
    std::deque<FoundFolder> albums;
    const int rc = readFolder(root, folders[0], albums, helpers);
    VPLFS_Closedir(&root);
    if (rc != VPL_OK) {
        setError(error, unavailable("The folder " + folder_ + " cannot be read."));
        return nullptr;
    }
    for (FoundFolder& album : albums) {
        folders.push_back(std::move(album));
    }

    // What is unchanged keeps its record (no file is opened for it); when
    // nothing changed at all the last view stays as it is. A folder that did
    // not change lists its names in the same order as last time, so each is
    // first compared with the name at its place.
    const Snapshot* before = snapshot_.get();
    if (before != nullptr && unchangedSince(*before, folders)) {
        return snapshot_;
    }
    struct Slot {
        std::shared_ptr<const AssetRecord> kept;
        const FoundFile* fresh = nullptr;
    };
    std::vector<std::vector<Slot>> slots(folders.size());
    size_t keptCount = 0;
    bool anyFresh = false;
    for (size_t g = 0; g < folders.size(); ++g) {
        const AssetList* listed = nullptr;
        if (before != nullptr) {
            for (const auto& old : before->groups) {
                if (old->path == folders[g].path) {
                    listed = &old->listed;
                    break;
                }
            }
        }
        slots[g].reserve(folders[g].files.size());
        for (size_t i = 0; i < folders[g].files.size(); ++i) {
            const FoundFile& f = folders[g].files[i];
            Slot slot;
            if (listed != nullptr && i < listed->size() && (*listed)[i]->name == f.name &&
                (*listed)[i]->sameFile(f.st.device, f.st.inode, f.st.size, f.st.mtime_ns)) {
                slot.kept = (*listed)[i];
            } else if (before != nullptr) {
                auto it = before->assetsByPath.find(folders[g].path.empty() ? f.name : folders[g].path + "/" + f.name);
                if (it != before->assetsByPath.end() && it->second->sameFile(f.st.device, f.st.inode, f.st.size, f.st.mtime_ns)) {
                    slot.kept = it->second;
                }
            }
            if (slot.kept) {
                ++keptCount;
            } else {
                slot.fresh = &f;
                anyFresh = true;
            }
            slots[g].push_back(std::move(slot));
        }
    }
    if (before != nullptr && !anyFresh && keptCount == before->assetsByPath.size() &&
        folders.size() == before->groups.size()) {
        bool sameGroups = true;
        for (size_t g = 0; g < folders.size() && sameGroups; ++g) {
            const GroupRecord& old = *before->groups[g];
            sameGroups = old.path == folders[g].path && old.device == folders[g].st.device &&
                         old.inode == folders[g].st.inode;
        }
        if (sameGroups) {
            return snapshot_;
        }
    }

    Index index;
    std::unordered_set<std::string> usedIds;
    for (const auto& folderSlots : slots) {
        for (const Slot& slot : folderSlots) {
            if (slot.kept) {
                const AssetRecord& r = *slot.kept;
                index.assets[{r.device, r.inode}] = IndexEntry{r.path, r.size, r.mtimeNs, r.id};
                usedIds.insert(r.id);
            }
        }
    }
    // In listing order, so the next scan meets each name at its place.
    std::vector<AssetList> lists(folders.size());
    for (size_t g = 0; g < folders.size(); ++g) {
        for (const Slot& slot : slots[g]) {
            if (slot.kept) {
                lists[g].push_back(slot.kept);
                continue;
            }
            const FoundFile* f = slot.fresh;
            const IndexKey key{f->st.device, f->st.inode};
            if (index.assets.count(key) != 0) {
                continue; // a second name of one file (a hard link): one asset
            }
            auto r = std::make_shared<AssetRecord>();
            r->name = f->name;
            r->groupPath = folders[g].path;
            r->path = r->groupPath.empty() ? r->name : r->groupPath + "/" + r->name;
            r->device = f->st.device;
            r->inode = f->st.inode;
            r->size = uint64_t(f->st.size);
            r->mtimeNs = f->st.mtime_ns;
            // A file keeps its id while it stays the same file: changed in
            // place, or renamed with its content untouched. A number the
            // system handed on to a new file under another name gives a new
            // id.
            auto known = index_.assets.find(key);
            if (known != index_.assets.end() &&
                (known->second.path == r->path ||
                 (known->second.size == r->size && known->second.mtimeNs == r->mtimeNs)) &&
                usedIds.count(known->second.id) == 0) {
                r->id = known->second.id;
            } else {
                r->id = newId();
            }
            r->url = assetURL(r->id, r->name);
            r->date = Date(double(r->mtimeNs) / 1e9);
            const int fd = openRecordFile(folder_, *r, nullptr);
            if (fd < 0) {
                continue; // gone since it was listed
            }
            describeFile(*r, fd, folder_ + "/" + r->path);
            VPLFile_Close(fd);
            index.assets[key] = IndexEntry{r->path, r->size, r->mtimeNs, r->id};
            usedIds.insert(r->id);
            lists[g].push_back(std::move(r));
        }
    }

    auto snapshot = std::make_shared<Snapshot>();
    std::unordered_set<std::string> usedGroupIds;
    for (size_t g = 0; g < folders.size(); ++g) {
        auto group = std::make_shared<GroupRecord>();
        group->path = folders[g].path;
        group->device = folders[g].st.device;
        group->inode = folders[g].st.inode;
        if (g == 0) {
            group->type = kGroupSavedPhotos;
            group->name = kSavedPhotosGroupName;
        } else if (group->path == kLibraryGroupFolder) {
            group->type = kGroupLibrary;
            group->name = kLibraryGroupName;
        } else {
            group->type = kGroupAlbum;
            group->name = group->path;
        }
        const IndexKey key{group->device, group->inode};
        // A folder keeps its id under its own name, and renamed when it took
        // some of its files along; a new folder on a number the system handed
        // on from a removed one starts anew.
        auto known = index_.groups.find(key);
        bool same = known != index_.groups.end() && usedGroupIds.count(known->second.id) == 0 &&
                    known->second.path == group->path;
        if (known != index_.groups.end() && !same && usedGroupIds.count(known->second.id) == 0) {
            for (const auto& r : lists[g]) {
                auto was = index_.assets.find({r->device, r->inode});
                if (was != index_.assets.end() && was->second.id == r->id &&
                    path::deletingLastPathComponent(was->second.path) == known->second.path) {
                    same = true;
                    break;
                }
            }
        }
        group->id = same ? known->second.id : newId();
        usedGroupIds.insert(group->id);
        index.groups[key] = IndexEntry{group->path, 0, 0, group->id};
        group->url = groupURL(group->id);
        group->listed = lists[g];
        group->assets = std::move(lists[g]);
        std::sort(group->assets.begin(), group->assets.end(), libraryOrder);
        for (const auto& r : group->assets) {
            snapshot->assetsById[r->id] = r;
            snapshot->assetsByPath[r->path] = r;
        }
        snapshot->groups.push_back(std::move(group));
    }
    if (indexUnwritten_ || !(index == index_)) {
        // The thumbnails of a photo that is gone go with it.
        for (const auto& [key, entry] : index_.assets) {
            if (usedIds.count(entry.id) == 0) {
                thumbnails_.forget(entry.id);
            }
        }
        index_ = std::move(index);
        FileManager::defaultManager()->createDirectory(path::deletingLastPathComponent(indexPath_), true, 0700);
        ErrorPtr written;
        indexUnwritten_ = !writeIndex(indexPath_, index_, &written);
        if (indexUnwritten_) {
            // The ids hold for this process; the next scan writes again.
            SystemLog("The photo library index %s was not written: %s", indexPath_.c_str(),
                      written ? written->localizedDescription().c_str() : "");
        }
    }
    return snapshot;
}

// ---- changes ----------------------------------------------------------------------

Changes compareSnapshots(const Snapshot& before, const Snapshot& after)
{
    Changes changes;
    for (const auto& [id, r] : after.assetsById) {
        auto old = before.assetsById.find(id);
        if (old == before.assetsById.end() || old->second != r) {
            changes.updatedAssets.push_back(r->url);
        }
    }
    for (const auto& [id, r] : before.assetsById) {
        if (after.assetsById.count(id) == 0) {
            changes.updatedAssets.push_back(r->url);
        }
    }
    std::unordered_map<std::string, const GroupRecord*> oldGroups;
    for (const auto& g : before.groups) {
        oldGroups[g->id] = g.get();
    }
    std::unordered_set<std::string> seen;
    for (const auto& g : after.groups) {
        seen.insert(g->id);
        auto old = oldGroups.find(g->id);
        if (old == oldGroups.end()) {
            changes.insertedGroups.push_back(g->url);
        } else if (old->second->assets != g->assets || old->second->name != g->name) {
            changes.updatedGroups.push_back(g->url);
        }
    }
    for (const auto& g : before.groups) {
        if (seen.count(g->id) == 0) {
            changes.deletedGroups.push_back(g->url);
        }
    }
    return changes;
}

} // namespace fw::assets::detail
