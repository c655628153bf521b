// The backup stream (its download folder read and cleaned here, the rest
// handed to the command layer and the local service), the documents
// forwarders, the sync trigger and the photo rendition URL.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "client_log.h"
#include "file_utils_safe.h"
#include "fw_date.h"
#include "fw_notification.h"
#include "inside_folder.h"
#include "vistrel_photo_date.h"
#include "vq_ccd_manager.h"
#include "vq_media_records.h"
#include "vq_utility.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdlh_commander.h"
#include "yub_docs_commander.h"
#include "yub_vql_commander.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVistrelAlbumName = "Vistrel";
// The command layer's dataset type of the backup stream.
constexpr int32_t kVistrelDatasetType = 2;

// The names in a folder, in name order (none for what cannot be listed).
std::vector<std::string> entryNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<VQPhoto> downloadedPhoto(const fs::path& file, uint64_t index, uint64_t count)
{
    auto photo = std::make_shared<VQPhoto>();
    const std::string path = file.string();
    photo->id = path;
    photo->title = file.filename().string();
    photo->index = index;
    photo->albumName = kVistrelAlbumName;
    photo->albumTotalCount = count;
    photo->albumTotalSize = 0;
    photo->dateTime = vistrelPhotoDateTime(path);
    photo->dateTimeUpdate = 0;
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    photo->fileSize = error ? 0 : static_cast<uint64_t>(size);
    const std::string extension = file.extension().string();
    photo->fileFormat = extension.empty() ? extension : extension.substr(1);
    photo->thumbnailUrl = path;
    photo->url = path;
    return photo;
}

// `path`, with "." and ".." folded as text (links not followed), strictly
// below `folder`; its parent, resolved, inside the folder; its name plain.
bool liesInsideFolder(const std::string& folder, const std::optional<std::string>& path)
{
    if (!path || folder.empty() || !fs::path(*path).is_absolute()) {
        return false;
    }
    const fs::path normal = fs::path(*path).lexically_normal();
    const fs::path root = fs::path(folder).lexically_normal();
    const std::string name = normal.filename().string();
    return normal != root && Util_IsPathUnderFolder(normal.string(), root.string()) && Util_IsSafePathComponent(name) &&
           Util_IsContainedPath(folder, normal.parent_path().string());
}

} // namespace

int32_t VQCCDManager::readVistrelPhotosByIndex(PhotoList& photos)
{
    return ccdiCommander_->queryVistrelObjects(photos);
}

int32_t VQCCDManager::readVistrelPhotos(PhotoList& photos)
{
    const std::string folder = ccdiCommander_->getVistrelDownloadPath();
    if (folder.empty()) {
        return 0;
    }
    PhotoList found;
    for (const std::string& album : entryNames(folder)) {
        if (album.front() == '.') {
            continue;
        }
        const fs::path albumPath = fs::path(folder) / album;
        const std::vector<std::string> names = entryNames(albumPath);
        for (size_t i = 0; i < names.size(); ++i) {
            found.push_back(downloadedPhoto(albumPath / names[i], i, names.size()));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return *a->title < *b->title; });
    photos.insert(photos.end(), found.begin(), found.end());
    return 0;
}

int32_t VQCCDManager::deleteVistrelItem(const VQPhoto* photo)
{
    if (photo == nullptr || photo->albumName != kVistrelAlbumName) {
        return kErrorMissingArgument;
    }
    const std::string folder = ccdiCommander_->getVistrelDownloadPath();
    if (!liesInsideFolder(folder, photo->url) ||
        (photo->thumbnailUrl && !liesInsideFolder(folder, photo->thumbnailUrl))) {
        YUBLOG("Refused: the record's files do not lie inside the download folder.");
        return kErrorMissingArgument;
    }
    // A failed removal (the file gone already) is not reported.
    removeInsideFolder(folder, fs::path(*photo->url).lexically_normal().string());
    if (photo->thumbnailUrl && *photo->thumbnailUrl != *photo->url) {
        removeInsideFolder(folder, fs::path(*photo->thumbnailUrl).lexically_normal().string());
    }
    return 0;
}

int32_t VQCCDManager::deleteVistrelItemByTitle(const std::string& title, const std::string& componentId)
{
    return ccdlhCommander_->deleteVistrelItemByTitle(title, componentId);
}

std::string VQCCDManager::getVistrelUploadPath()
{
    return ccdiCommander_->getVistrelUploadPath();
}

int32_t VQCCDManager::triggerVistrelUpload()
{
    return ccdiCommander_->triggerVistrelUpload();
}

int32_t VQCCDManager::sendFileToVistrel(const std::string& path)
{
    return ccdiCommander_->sendFileToVistrel(path);
}

int32_t VQCCDManager::vistrelHoldsSentFile(const std::string& path, uint64_t size, bool& held)
{
    return ccdiCommander_->vistrelHoldsSentFile(path, size, held);
}

int32_t VQCCDManager::clearCrUploadFolder()
{
    return ccdiCommander_->clearCrUploadFolder();
}

int32_t VQCCDManager::refreshVistrel()
{
    const double now = fw::Date::now().timeIntervalSince1970();
    fw::NotificationCenter::defaultCenter()->postNotificationName(
        VQNotificationPelnaRefreshComplete, nullptr,
        fw::Dictionary{{"datasetId", fw::Value(static_cast<unsigned long long>(ccdiCommander_->vistrelDatasetId()))},
                       {"datasetType", fw::Value(kVistrelDatasetType)},
                       {"RefreshTime", fw::Value(now)}});
    return 0;
}

int32_t VQCCDManager::syncPelna()
{
    ccdiCommander_->syncOnce();
    return 0;
}

int32_t VQCCDManager::refreshDocs()
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationDocsRefresh, nullptr);
    return 0;
}

int32_t VQCCDManager::readConflictDocs(std::vector<std::shared_ptr<VQDocument>>& revisions, const VQDocument& document)
{
    return docsCommander_->readConflictDocs(revisions, document);
}

int32_t VQCCDManager::moveDocument(const VQDocument& document, const std::string& newName)
{
    return docsCommander_->moveDocument(document, newName);
}

int32_t VQCCDManager::deleteDocument(const VQDocument& document)
{
    return docsCommander_->deleteDocument(document);
}

fw::ErrorPtr VQCCDManager::updateUserAttributeFieldsWithEmail(const std::optional<std::string>& email,
                                                              const std::optional<std::string>& firstName,
                                                              const std::optional<std::string>& lastName,
                                                              const std::optional<int64_t>& privilegeBits,
                                                              const std::optional<std::string>& oldPassword,
                                                              const std::optional<std::string>& newPassword)
{
    return vqlCommander_->updateUserAttributeFieldsWithEmail(email, firstName, lastName, privilegeBits, oldPassword,
                                                             newPassword);
}

std::optional<fw::URL> VQCCDManager::readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                                  int64_t height)
{
    return fw::URL::fromString(url.absoluteString() + "?fmt=" + VQUtility::urlEncodedQueryValue(format) +
                               "&height=" + std::to_string(height) + "&width=" + std::to_string(width));
}
