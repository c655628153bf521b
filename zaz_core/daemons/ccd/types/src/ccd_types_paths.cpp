// Folder paths of the cache record: collapsing the home directory and the
// upload and download folder rules.
#include "ccd_types_util.h"

#include <climits>

const char CCDT_VISTREL_PATH_MARKER[] = "[VISTREL]";

namespace {

constexpr int kMaxUploadDirs = 6;

bool isInsideOrEqual(const std::string& path, const std::string& dir)
{
    if (dir.empty() || path.compare(0, dir.size(), dir) != 0) {
        return false;
    }
    // A plain prefix would take "/home/u2" for a path below "/home/u".
    if (path.size() == dir.size() || dir.back() == '/') {
        return true;
    }
    return path[dir.size()] == '/';
}

// The slot of an entry as the callers see it. An index read from a damaged
// cache file may not fit an int; cutting it down could name a real slot (2^32
// + 2 would become 2), so it is reported as a number that holds no slot.
int slotOf(const ccd::VistrelDir& dir)
{
    return dir.index() <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(dir.index()) : INT_MAX;
}

int findUploadDir(const ccd::CachedUserDetails& details, const std::string& path, const std::string& homeDir)
{
    for (int i = 0; i < details.camera_upload_dirs_size(); i++) {
        if (CcdTypes_ExpandPath(details.camera_upload_dirs(i).path(), homeDir) == path) {
            return i;
        }
    }
    return -1;
}

google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>*
downloadList(ccd::CachedUserDetails* details, int kind)
{
    switch (kind) {
    case CCDT_DOWNLOAD_DIR_FULL_RES:
        return details->mutable_camera_download_full_res_dirs();
    case CCDT_DOWNLOAD_DIR_LOW_RES:
        return details->mutable_camera_download_low_res_dirs();
    case CCDT_DOWNLOAD_DIR_THUMB:
        return details->mutable_camera_download_thumb_dirs();
    default:
        return nullptr;
    }
}

const google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>*
downloadList(const ccd::CachedUserDetails& details, int kind)
{
    switch (kind) {
    case CCDT_DOWNLOAD_DIR_FULL_RES:
        return &details.camera_download_full_res_dirs();
    case CCDT_DOWNLOAD_DIR_LOW_RES:
        return &details.camera_download_low_res_dirs();
    case CCDT_DOWNLOAD_DIR_THUMB:
        return &details.camera_download_thumb_dirs();
    default:
        return nullptr;
    }
}

bool sameValues(const ccd::CameraRollDownloadDirSpecInternal& stored, const ccd::CameraRollDownloadDirSpec& request)
{
    return stored.max_size() == request.max_bytes() && stored.max_files() == request.max_files() &&
           stored.preserve_free_disk_percentage() == request.preserve_free_disk_percentage() &&
           stored.preserve_free_disk_size() == request.preserve_free_disk_size() &&
           stored.dir_flag() == request.apply_remote_deletions();
}

} // namespace

std::string CcdTypes_CollapsePath(const std::string& path, const std::string& homeDir)
{
    if (!isInsideOrEqual(path, homeDir)) {
        return path;
    }
    return CCDT_VISTREL_PATH_MARKER + path.substr(homeDir.size());
}

std::string CcdTypes_ExpandPath(const std::string& stored, const std::string& homeDir)
{
    const std::string marker(CCDT_VISTREL_PATH_MARKER);
    if (stored.compare(0, marker.size(), marker) != 0) {
        return stored;
    }
    return homeDir + stored.substr(marker.size());
}

int CcdTypes_AddCameraUploadDir(ccd::CachedUserDetails* details, const std::string& path, const std::string& homeDir,
                                int* indexOut)
{
    if (indexOut != nullptr) {
        *indexOut = -1;
    }
    if (details == nullptr || path.empty()) {
        return CCDT_ERR_PARAMETER;
    }
    int existing = findUploadDir(*details, path, homeDir);
    if (existing >= 0) {
        if (indexOut != nullptr) {
            *indexOut = slotOf(details->camera_upload_dirs(existing));
        }
        return CCDT_ERR_ALREADY_PRESENT;
    }
    bool used[kMaxUploadDirs] = {};
    for (const ccd::VistrelDir& dir : details->camera_upload_dirs()) {
        // An entry with an index of 6 or more is kept but holds no slot.
        if (dir.index() < static_cast<uint64_t>(kMaxUploadDirs)) {
            used[dir.index()] = true;
        }
    }
    int slot = 0;
    while (slot < kMaxUploadDirs && used[slot]) {
        slot++;
    }
    if (slot == kMaxUploadDirs) {
        return CCDT_ERR_LIMIT_REACHED;
    }
    ccd::VistrelDir* dir = details->add_camera_upload_dirs();
    dir->set_path(CcdTypes_CollapsePath(path, homeDir));
    dir->set_index(static_cast<uint64_t>(slot));
    dir->set_never_init(true);
    if (indexOut != nullptr) {
        *indexOut = slot;
    }
    return 0;
}

int CcdTypes_RemoveCameraUploadDir(ccd::CachedUserDetails* details, const std::string& path, const std::string& homeDir,
                                   int* indexOut)
{
    if (indexOut != nullptr) {
        *indexOut = -1;
    }
    if (details == nullptr) {
        return CCDT_ERR_PARAMETER;
    }
    int i = findUploadDir(*details, path, homeDir);
    if (i < 0) {
        return CCDT_ERR_FOLDER_NOT_FOUND;
    }
    if (indexOut != nullptr) {
        *indexOut = slotOf(details->camera_upload_dirs(i));
    }
    auto* dirs = details->mutable_camera_upload_dirs();
    dirs->SwapElements(i, dirs->size() - 1);
    dirs->RemoveLast();
    return 0;
}

int CcdTypes_ClearCameraUploadNeverInit(ccd::CachedUserDetails* details, const std::string& path,
                                        const std::string& homeDir)
{
    if (details == nullptr) {
        return CCDT_ERR_PARAMETER;
    }
    int i = findUploadDir(*details, path, homeDir);
    if (i < 0) {
        return CCDT_ERR_FOLDER_NOT_FOUND;
    }
    details->mutable_camera_upload_dirs(i)->clear_never_init();
    return 0;
}

int CcdTypes_GetCameraUploadDir(const ccd::CachedUserDetails& details, const std::string& path,
                                const std::string& homeDir, int* indexOut, bool* neverInitOut)
{
    if (indexOut != nullptr) {
        *indexOut = -1;
    }
    if (neverInitOut != nullptr) {
        *neverInitOut = false;
    }
    int i = findUploadDir(details, path, homeDir);
    if (i < 0) {
        return CCDT_ERR_FOLDER_NOT_FOUND;
    }
    if (indexOut != nullptr) {
        *indexOut = slotOf(details.camera_upload_dirs(i));
    }
    if (neverInitOut != nullptr) {
        *neverInitOut = details.camera_upload_dirs(i).never_init();
    }
    return 0;
}

int CcdTypes_SetCameraDownloadDir(ccd::CachedUserDetails* details, int kind,
                                  const ccd::CameraRollDownloadDirSpec& request, const std::string& homeDir,
                                  bool* changed)
{
    if (changed != nullptr) {
        *changed = false;
    }
    auto* list = details != nullptr ? downloadList(details, kind) : nullptr;
    if (list == nullptr || request.preserve_free_disk_percentage() > 100) {
        return CCDT_ERR_PARAMETER;
    }
    if (!list->empty()) {
        const ccd::CameraRollDownloadDirSpecInternal& current = list->Get(0);
        if (CcdTypes_ExpandPath(current.dir(), homeDir) != request.dir()) {
            return CCDT_ERR_LIMIT_REACHED;
        }
        if (sameValues(current, request)) {
            return 0;
        }
    }
    list->Clear();
    details->set_download_dirs_flag(false);
    ccd::CameraRollDownloadDirSpecInternal* entry = list->Add();
    entry->set_dir(CcdTypes_CollapsePath(request.dir(), homeDir));
    entry->set_max_size(request.max_bytes());
    entry->set_max_files(request.max_files());
    entry->set_preserve_free_disk_percentage(request.preserve_free_disk_percentage());
    entry->set_preserve_free_disk_size(request.preserve_free_disk_size());
    entry->set_dir_flag(request.apply_remote_deletions());
    if (changed != nullptr) {
        *changed = true;
    }
    return 0;
}

int CcdTypes_RemoveCameraDownloadDir(ccd::CachedUserDetails* details, int kind, const std::string& path,
                                     const std::string& homeDir)
{
    auto* list = details != nullptr ? downloadList(details, kind) : nullptr;
    if (list == nullptr) {
        return CCDT_ERR_PARAMETER;
    }
    if (list->empty() || CcdTypes_ExpandPath(list->Get(0).dir(), homeDir) != path) {
        return CCDT_ERR_FOLDER_NOT_FOUND;
    }
    list->Clear();
    return 0;
}

int CcdTypes_GetCameraDownloadDirs(const ccd::CachedUserDetails& details, int kind, const std::string& homeDir,
                                   google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpec>* out)
{
    const auto* list = downloadList(details, kind);
    if (list == nullptr || out == nullptr) {
        return CCDT_ERR_PARAMETER;
    }
    for (const ccd::CameraRollDownloadDirSpecInternal& stored : *list) {
        ccd::CameraRollDownloadDirSpec* spec = out->Add();
        spec->set_dir(CcdTypes_ExpandPath(stored.dir(), homeDir));
        if (stored.has_max_size()) {
            spec->set_max_bytes(stored.max_size());
        }
        if (stored.has_max_files()) {
            spec->set_max_files(stored.max_files());
        }
        if (stored.has_preserve_free_disk_percentage()) {
            spec->set_preserve_free_disk_percentage(stored.preserve_free_disk_percentage());
        }
        if (stored.has_preserve_free_disk_size()) {
            spec->set_preserve_free_disk_size(stored.preserve_free_disk_size());
        }
        if (stored.has_dir_flag()) {
            spec->set_apply_remote_deletions(stored.dir_flag());
        }
    }
    return 0;
}
