// The backup-stream download folders' limits (file count, bytes) and the
// local delete of one photo's downloaded copies.
#include <algorithm>
#include <cstring>

#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "photo_sync_down_engine.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

// The place of a name in the deletion order, read once per name rather than
// at every comparison of the sort.
struct VistrelNameKey {
    bool matched = false;
    int64_t counter = -1;
};

// One regular file of the tree: its name, the directory it was found in
// (an index into the walk's directories) and its size.
struct VistrelFileEntry {
    std::string name;
    uint32_t dir = 0;
    uint64_t size = 0;
    VistrelNameKey key;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool allDigits(const std::string& s, size_t from, size_t count)
{
    if (from + count > s.size()) {
        return false;
    }
    for (size_t i = from; i < from + count; i++) {
        if (!isDigit(s[i])) {
            return false;
        }
    }
    return true;
}

// "YYYYMMDD_hhmmss" then "." or "_<counter>.", an extension of 3 or 4
// characters without "."; the counter has at most 9 digits (-1 when none).
VistrelNameKey parseVistrelFileName(const std::string& name)
{
    VistrelNameKey key;
    if (name.size() < 19 || !allDigits(name, 0, 8) || name[8] != '_' || !allDigits(name, 9, 6)) {
        return key;
    }
    size_t dot = 15;
    int64_t counter = -1;
    if (name[15] == '_') {
        size_t end = 16;
        counter = 0;
        while (end < name.size() && isDigit(name[end])) {
            if (end - 16 == 9) {
                return key;
            }
            counter = counter * 10 + (name[end] - '0');
            end++;
        }
        if (end == 16) {
            return key;
        }
        dot = end;
    }
    if (dot >= name.size() || name[dot] != '.') {
        return key;
    }
    const size_t ext = name.size() - dot - 1;
    if ((ext != 3 && ext != 4) || name.find('.', dot + 1) != std::string::npos) {
        return key;
    }
    key.matched = true;
    key.counter = counter;
    return key;
}

bool comesFirst(const std::string& a, const VistrelNameKey& ka, const std::string& b, const VistrelNameKey& kb)
{
    if (ka.matched != kb.matched) {
        return ka.matched;
    }
    if (ka.matched && ka.counter != kb.counter && a.compare(0, 15, b, 0, 15) == 0) {
        return ka.counter > kb.counter;
    }
    return a > b;
}

bool fileSetEmpty(uint64_t maxFiles, uint64_t maxSize, uint32_t percentage, uint64_t field10)
{
    return maxFiles == 0 && maxSize == 0 && percentage == 0 && field10 == 0;
}

} // namespace

bool compareVistrelFileNames(const std::string& a, const std::string& b)
{
    return comesFirst(a, parseVistrelFileName(a), b, parseVistrelFileName(b));
}

int VistrelDown_RemoveOldPhotosOverLimits(const std::string& folder, uint64_t maxFiles, uint64_t maxSize,
                                          uint32_t preserveFreeDiskPercentage, uint64_t preserveFreeDiskSize,
                                          const std::function<bool(const std::string& path)>& isDownload)
{
    if (fileSetEmpty(maxFiles, maxSize, preserveFreeDiskPercentage, preserveFreeDiskSize)) {
        return 0;
    }
    VPLFS_stat__t st;
    int rv = VPLFS_Stat(folder.c_str(), &st);
    if (rv != 0) {
        LOG_WARN("Vistrel directory %s, %d does not exist. Count as success.", folder.c_str(), rv);
        return 0;
    }
    if (st.type == VPLFS_TYPE_FILE) {
        LOG_WARN("Vistrel directory %s, %d is a file. Count as success.", folder.c_str(), 0);
        return 0;
    }

    int result = 0;
    std::vector<VistrelFileEntry> entries;
    uint64_t total = 0;
    // Every directory of the walk once, and the prefix its entries' paths
    // begin with (the directory joined with "" as Util_AppendToPath joins).
    std::vector<std::string> dirs;
    std::vector<std::string> prefixes;
    auto prefixOf = [](const std::string& dir) {
        std::string prefix = Util_RemoveTrailingSlashes(dir);
        if (!prefix.empty()) {
            prefix += '/';
        }
        return prefix;
    };
    std::vector<uint32_t> stack{0};
    dirs.push_back(folder);
    prefixes.push_back(prefixOf(folder));
    std::string path;
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        VPLFS_dir__t handle = nullptr;
        rv = VPLFS_Opendir(dirs[index].c_str(), &handle);
        if (rv != 0) {
            LOG_ERROR("Error(%d) opening %s", rv, dirs[index].c_str());
            result = rv;
            continue;
        }
        VPLFS_dirent__t entry;
        while (VPLFS_Readdir(&handle, &entry) == 0) {
            const char* name = entry.filename;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
                continue;
            }
            // Looked up in the open directory: the same entry as the joined
            // path names, without walking that path once per file.
            VPLFS_stat__t es;
            rv = VPLFS_StatAt(handle, name, &es);
            if (rv != 0) {
                LOG_ERROR("Error(%d) using stat on (%s,%s), type:%d", rv, dirs[index].c_str(), name, entry.type);
                result = rv;
            } else if (es.type == VPLFS_TYPE_DIR) {
                path.assign(prefixes[index]).append(name);
                stack.push_back((uint32_t)dirs.size());
                prefixes.push_back(prefixOf(path));
                dirs.push_back(path);
            } else if (es.type == VPLFS_TYPE_FILE) {
                VistrelFileEntry& e = entries.emplace_back();
                e.name = name;
                e.dir = index;
                e.size = (uint64_t)es.size;
                e.key = parseVistrelFileName(e.name);
                total += e.size;
            } else {
                path.assign(prefixes[index]).append(name);
                LOG_ERROR("Strange file type %s: %d", path.c_str(), es.type);
            }
        }
        VPLFS_Closedir(&handle);
    }
    // Stable: of two files with the same name, the one found first stays
    // longer.
    std::stable_sort(entries.begin(), entries.end(), [](const VistrelFileEntry& a, const VistrelFileEntry& b) {
        return comesFirst(a.name, a.key, b.name, b.key);
    });

    // Deletes from the end of the order; a file that is not a download
    // stays and keeps counting.
    uint64_t count = entries.size();
    auto next = entries.rbegin();
    auto deleteNext = [&](const std::function<void(const std::string&, const VistrelFileEntry&)>& logLine) {
        for (; next != entries.rend(); ++next) {
            path.assign(prefixes[next->dir]).append(next->name);
            if (!isDownload(path)) {
                continue;
            }
            logLine(path, *next);
            int del = VPLFile_Delete(path.c_str());
            if (del != 0) {
                LOG_ERROR("Delete of %s failed:%d. Continuing.", path.c_str(), del);
                result = del;
            }
            count--;
            total -= next->size;
            ++next;
            return true;
        }
        return false;
    };
    if (maxFiles != 0) {
        while (count > maxFiles && deleteNext([&](const std::string& path, const VistrelFileEntry&) {
            LOG_INFO("Deleting %s: over file threshold:%d > %llu", path.c_str(), (int)count,
                     (unsigned long long)maxFiles);
        })) {
        }
    }
    if (maxSize != 0) {
        while (total > maxSize && deleteNext([&](const std::string& path, const VistrelFileEntry& e) {
            LOG_INFO("Deleting %s, sizeBytes:%llu: over bytes threshold:%llu > %llu", path.c_str(),
                     (unsigned long long)e.size, (unsigned long long)(total - e.size), (unsigned long long)maxSize);
        })) {
        }
    }
    return result;
}

int SyncDown::getVistrelDownloadDir(int fileType, VistrelDownloadDir& out)
{
    out = VistrelDownloadDir();
    const uint64_t user = UserId();
    if (user == 0) {
        return CCD_ERROR_NO_USER;
    }
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Failed to obtain lock");
        return rv;
    }
    CachePlayer* player = cache_getUserByUserId(user);
    if (player == nullptr) {
        LOG_ERROR("No user found");
        return CCD_ERROR_NO_USER;
    }
    google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal> dirs;
    switch (fileType) {
    case 0:
        player->get_camera_download_full_res_dirs(&dirs);
        break;
    case 1:
        player->get_camera_download_low_res_dirs(&dirs);
        break;
    case 2:
        player->get_camera_download_thumb_dirs(&dirs);
        break;
    default:
        LOG_ERROR("Unrecognized case:%d", fileType);
        return CCD_ERROR_NOT_FOUND;
    }
    if (dirs.empty() || dirs.Get(0).dir().empty()) {
        return CCD_ERROR_NOT_FOUND;
    }
    const ccd::CameraRollDownloadDirSpecInternal& first = dirs.Get(0);
    out.dir = first.dir();
    out.followDeletes = first.dir_flag();
    out.maxFiles = first.max_files();
    out.maxSize = first.max_size();
    out.preserveFreeDiskPercentage = first.preserve_free_disk_percentage();
    out.preserveFreeDiskSize = first.preserve_free_disk_size();
    return 0;
}

void SyncDown::sweepLeftTemporaries()
{
    for (int fileType = 0; fileType <= 2; fileType++) {
        VistrelDownloadDir folder;
        if (getVistrelDownloadDir(fileType, folder) != 0) {
            continue;
        }
        std::vector<std::string> stack{folder.dir};
        while (!stack.empty() && !stopping()) {
            const std::string dir = stack.back();
            stack.pop_back();
            VPLFS_dir__t handle = nullptr;
            if (VPLFS_Opendir(dir.c_str(), &handle) != 0) {
                continue;
            }
            std::vector<std::string> left;
            VPLFS_dirent__t entry;
            while (VPLFS_Readdir(&handle, &entry) == 0) {
                const std::string name = entry.filename;
                if (name == "." || name == "..") {
                    continue;
                }
                // Links are never followed: only real folders are walked.
                if (entry.type == VPLFS_TYPE_DIR) {
                    stack.push_back(dir + "/" + name);
                } else if (entry.type == VPLFS_TYPE_FILE && Util_IsTemporaryBesideName(name)) {
                    left.push_back(dir + "/" + name);
                }
            }
            VPLFS_Closedir(&handle);
            for (const std::string& path : left) {
                LOG_INFO("Deleting temporary file %s an ended copy left", path.c_str());
                int rv = VPLFile_Delete(path.c_str());
                if (rv != 0 && rv != VPL_ERR_NOENT) {
                    LOG_WARN("Failed to delete %s: %d", path.c_str(), rv);
                }
            }
        }
    }
}

void SyncDown::enforceVistrelThresh(std::map<std::string, int>& touched)
{
    if (touched.empty() || !jobs_) {
        touched.clear();
        return;
    }
    struct Folder {
        const char* label;
        bool known;
        VistrelDownloadDir spec;
    };
    Folder folders[3] = {{"fullRes", false, {}}, {"lowRes", false, {}}, {"thumbnail", false, {}}};
    for (int type = 0; type < 3; type++) {
        folders[type].known = getVistrelDownloadDir(type, folders[type].spec) == 0;
    }
    // Only files the engine downloaded are ever deleted: a user's own files
    // in a download folder stay.
    std::set<std::string> downloads;
    int rv = jobs_->ListVistrelLocalPaths(downloads);
    if (rv != 0) {
        LOG_ERROR("Failed to list downloaded files: %d", rv);
        touched.clear();
        return;
    }
    auto isDownload = [&](const std::string& path) { return downloads.count(path) != 0; };
    for (auto it = touched.begin(); it != touched.end(); it = touched.erase(it)) {
        const std::string& entry = it->first;
        bool applied = false;
        for (const Folder& folder : folders) {
            const std::string& dir = folder.spec.dir;
            if (!folder.known || dir.size() >= entry.size() || entry.compare(0, dir.size(), dir) != 0 ||
                entry[dir.size()] != '/') {
                continue;
            }
            rv = VistrelDown_RemoveOldPhotosOverLimits(dir, folder.spec.maxFiles, folder.spec.maxSize,
                                                       folder.spec.preserveFreeDiskPercentage,
                                                       folder.spec.preserveFreeDiskSize, isDownload);
            if (rv != 0) {
                LOG_ERROR("Issues enforcing %s thresholds: %s, %d", folder.label, dir.c_str(), rv);
            }
            applied = true;
            break;
        }
        if (!applied) {
            LOG_ERROR("Vistrel Dir %s unrecognized as fullRes:%s,%s or lowRes:%s,%s or thumbnail:%s,%s", entry.c_str(),
                      folders[0].known ? "T" : "F", folders[0].spec.dir.c_str(), folders[1].known ? "T" : "F",
                      folders[1].spec.dir.c_str(), folders[2].known ? "T" : "F", folders[2].spec.dir.c_str());
        }
    }
}

int SyncDown::DeleteLocalPhoto(const std::string& title, uint64_t compId)
{
    if (!jobs_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    std::vector<VistrelItemRow> rows;
    int rv = jobs_->FindVistrelPhotoRows(title, compId, rows);
    if (rv != 0) {
        LOG_WARN("Failed to read items for deletion: %d", rv);
    }
    if (rows.empty()) {
        LOG_WARN("Failed to find items for deletion. Count as success.");
        return 0;
    }
    if (compId == 0) {
        // A title is no photo's identity: with more than one photo of it
        // the caller must name the one meant.
        std::set<uint64_t> photos;
        for (const VistrelItemRow& row : rows) {
            photos.insert(row.fileType == 1 && row.origCompId != 0 ? row.origCompId : row.compId);
        }
        if (photos.size() > 1) {
            LOG_ERROR("Title %s names %zu photos; refusing to delete by title", title.c_str(), photos.size());
            return CCD_ERROR_PARAMETER;
        }
    }
    for (const VistrelItemRow& row : rows) {
        LOG_INFO("Add Delete Item: name = %s, compId = %llu", row.name.c_str(), (unsigned long long)row.compId);
        uint64_t id = 0;
        rv = jobs_->AddDeleteJob(row.compId, row.name, VPLTime_GetWallClockTime(), id);
    }
    if (rv != 0) {
        return rv;
    }
    return NotifyDatasetContentChange(0, false);
}
