// The full-size image and the local file of one photo, whatever its origin:
// the camera roll, a file the download queue already holds, the PC's
// screen-sized rendition, the PC's full file or the backup stream's copies.
#include <cmath>
#include <utility>

#include "app_log.h"
#include "fw_ui_application.h"
#include "photo_manager_internal.h"
#include "shell_functions.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"

using photo_manager::checkedFileName;
using photo_manager::downloadedFileImage;
using photo_manager::downloadedPath;
using photo_manager::imageObject;
using photo_manager::mpoObject;
using photo_manager::queueDownload;
using photo_manager::thumbnailRequest;

namespace {

constexpr int32_t kHighPriority = 4;
constexpr const char* kRenditionFormat = "JPG";

VQLCacheManager::Object heldImage(std::shared_ptr<fw::ui::Image> image)
{
    if (!image) {
        return std::monostate{};
    }
    return image;
}

// The PC's screen-sized rendition of the photo, kept in the download cache
// as "cache-" + object id; none without an object id that makes a plain
// file name. Without a remote URL the request carries none, and the
// download queue answers nothing.
std::optional<VQDownloadRequestItem> renditionRequest(const VQLPhotoPtr& photo)
{
    std::optional<std::string> cacheId = VQLPhotoHandler::getCacheObjectId(photo->objectID());
    if (!cacheId) {
        return std::nullopt;
    }
    VQDownloadRequestItem item;
    item.objectId = *cacheId;
    // The name carries the photo's format. The format comes from the
    // catalogue, which may hold another account's text: the name is checked
    // like every other. A photo whose format is unknown, or no plain
    // extension, is named by the format the request asks the PC for, so
    // that whoever takes the file by its name (a cast receiver, another
    // application) knows it for the JPEG it is.
    const std::optional<std::string> format = photo->fileFormat();
    if (format && !format->empty()) {
        item.fileName = checkedFileName(*cacheId + "." + *format, *cacheId);
    }
    if (!item.fileName || *item.fileName == *cacheId) {
        item.fileName = checkedFileName(*cacheId + "." + kRenditionFormat, *cacheId);
    }
    if (!item.fileName) {
        return std::nullopt;
    }
    if (std::optional<fw::URL> remote = photo->remoteURL()) {
        const int64_t side = VQLPhotoManager::fullScreenRenditionSide();
        std::optional<fw::URL> url = AppViews::engineManager()->readPhotoURL(*remote, kRenditionFormat, side, side);
        if (url) {
            item.url = url->absoluteString();
        }
    }
    item.offline = false;
    item.contentSize = 0;
    item.priority = kHighPriority;
    return item;
}

// The name of a camera-roll photo's shared copy: "title.format" when that is
// one plain file name, else the object id with the checked extension.
std::optional<std::string> shareFileName(const VQLPhotoPtr& photo)
{
    return checkedFileName(photo->title().value_or("") + "." + photo->fileFormat().value_or(""),
                           photo->objectID().value_or(""));
}

} // namespace

int64_t VQLPhotoManager::fullScreenRenditionSide()
{
    const fw::ui::Screen& screen = fw::ui::Screen::main();
    return static_cast<int64_t>(std::trunc(screen.scale() * screen.bounds().size.height));
}

void VQLPhotoManager::getImageByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const ImageRequestCallback& block)
{
    if (!photo) {
        return;
    }
    if (!VQLPhotoHandler::isLocalAssetUrl(photo)) {
        getFullSizeImageWithPhoto(photo, requestCode, block);
        return;
    }
    std::weak_ptr<VQLPhotoManager> weak = weak_from_this();
    getAssetByPhoto(photo, [weak, photo, requestCode, block](const fw::assets::AssetPtr& asset) {
        if (asset) {
            if (block) {
                block(photo, requestCode,
                      imageObject(fullSizeImageForAssetRepresentation(asset->defaultRepresentation())));
            }
            return;
        }
        std::shared_ptr<VQLPhotoManager> self = weak.lock();
        if (!self) {
            return;
        }
        // The picture was deleted from the library: the catalogue's rows of
        // it are stale.
        VQLLOG("asset of %@ gone", photo->objectID().value_or(""));
        if (photo->sourceType() == VQLSourceTypeCameraRoll) {
            self->removeLocalAssetFromDB(photo);
        } else {
            self->removeAssetURLDataFromDB(photo);
        }
        self->getFullSizeImageWithPhoto(photo, requestCode, block);
    });
}

void VQLPhotoManager::getFullSizeImageWithPhoto(const VQLPhotoPtr& photo, int32_t requestCode,
                                                const ImageRequestCallback& block)
{
    if (!photo) {
        return;
    }
    if (std::shared_ptr<fw::ui::Image> held = checkFromDownloadCacheWithPhoto(photo)) {
        if (block) {
            block(photo, requestCode, heldImage(std::move(held)));
        }
        return;
    }
    if (VQLGetCloudPCConnectionStatus() == 2) {
        getFullScreenSizeImageFromCloudPC(photo, block, requestCode);
        return;
    }
    getVistrelLowResolutionImage(
        photo,
        [photo, block](int32_t code, std::shared_ptr<fw::ui::Image> image) {
            if (block) {
                block(photo, code, heldImage(std::move(image)));
            }
        },
        requestCode);
}

std::shared_ptr<fw::ui::Image> VQLPhotoManager::checkFromDownloadCacheWithPhoto(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return nullptr;
    }
    // The cheapest copy first.
    const std::optional<std::string> compId = photo->compId();
    const std::optional<std::string> objectId = photo->objectID();
    const std::optional<std::string> ids[] = {
        compId ? std::optional<std::string>("low-" + *compId) : std::nullopt,
        VQLPhotoHandler::getCacheObjectId(objectId),
        compId ? std::optional<std::string>("full-" + *compId) : std::nullopt,
    };
    for (const std::optional<std::string>& id : ids) {
        if (std::optional<std::string> path = downloadedPath(id)) {
            return downloadedFileImage(fw::URL::fileURL(*path));
        }
    }
    return nullptr;
}

void VQLPhotoManager::getFullScreenSizeImageFromCloudPC(const VQLPhotoPtr& photo, const ImageRequestCallback& block,
                                                        int32_t requestCode)
{
    if (!photo) {
        return;
    }
    std::weak_ptr<VQLPhotoManager> weak = weak_from_this();
    queueDownload(renditionRequest(photo), [weak, photo, block, requestCode](std::optional<fw::URL> file) {
        if (file) {
            if (!block) {
                return;
            }
            if (photo->isMPO()) {
                photo->setLocalURL(file);
                block(photo, requestCode, mpoObject(file->path()));
                return;
            }
            block(photo, requestCode, heldImage(downloadedFileImage(file)));
            return;
        }
        // The rendition failed: the backup stream's copy, when there is one.
        if (std::shared_ptr<VQLPhotoManager> self = weak.lock()) {
            self->getVistrelLowResolutionImage(
                photo,
                [photo, block](int32_t code, std::shared_ptr<fw::ui::Image> image) {
                    if (block) {
                        block(photo, code, heldImage(std::move(image)));
                    }
                },
                requestCode);
        }
    });
}

void VQLPhotoManager::getFullScreenSizeUrl(const VQLPhotoPtr& photo, const FileRequestCallback& block,
                                           int32_t requestCode)
{
    if (!photo) {
        return;
    }
    DownloadCompletion answer;
    if (block) {
        answer = [photo, block, requestCode](std::optional<fw::URL> file) {
            block(photo, requestCode, std::move(file));
        };
    }
    queueDownload(renditionRequest(photo), std::move(answer));
}

void VQLPhotoManager::getThumbnailUrlByPhoto(const VQLPhotoPtr& photo, const FileCallback& block)
{
    if (!photo) {
        return;
    }
    DownloadCompletion answer;
    if (block) {
        answer = [photo, block](std::optional<fw::URL> file) { block(photo, std::move(file)); };
    }
    queueDownload(thumbnailRequest(photo->thumbnailURL(), photo->thumbnailObjectID()), std::move(answer));
}

void VQLPhotoManager::getUrlByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const FileRequestCallback& block)
{
    // Every request answers, a file or none: a caller may wait for it.
    if (!photo) {
        if (block) {
            block(photo, requestCode, std::nullopt);
        }
        return;
    }
    auto answer = [requestCode, block](const VQLPhotoPtr& answered, std::optional<fw::URL> file) {
        if (block) {
            block(answered, requestCode, std::move(file));
        }
    };
    if (VQLPhotoHandler::isLocalAssetUrl(photo)) {
        getNSDataByPhoto(photo, [photo, answer](std::optional<fw::Data> data) {
            std::optional<std::string> path;
            if (data) {
                // The title may be another device's text: it names the copy
                // only as one plain file name, and the copy lives in the
                // private share folder, replacing one of the same name.
                std::optional<std::string> name = shareFileName(photo);
                path = name ? VQLPhotoHandler::saveTmpImageFile(*data, name, false) : std::nullopt;
            }
            answer(photo, path ? std::optional<fw::URL>(fw::URL::fileURL(*path)) : std::nullopt);
        });
        return;
    }
    const int32_t source = photo->sourceType();
    const bool streamOrShared =
        source == VQLSourceTypeVistrel || source == VQLSourceTypeSWM || source == VQLSourceTypeSBM;
    if (!streamOrShared && VQLPhotoHandler::checkCloudPCStatus()) {
        getPhotoUrlFromCloudPC(photo, requestCode, block);
        return;
    }
    // A cloud photo that was also backed up carries the backup stream's
    // URLs.
    getVistrelFullResolutionUrl(photo, answer);
}

void VQLPhotoManager::getPhotoUrlFromCloudPC(const VQLPhotoPtr& photo, int32_t requestCode,
                                             const FileRequestCallback& block)
{
    std::optional<std::string> objectId = photo ? photo->objectID() : std::nullopt;
    if (!objectId) {
        if (block) {
            block(photo, requestCode, std::nullopt);
        }
        return;
    }
    VQDownloadRequestItem item;
    if (std::optional<fw::URL> remote = photo->remoteURL()) {
        item.url = remote->absoluteString();
    }
    item.objectId = *objectId;
    // The download queue names the file from the URL itself.
    item.offline = true;
    item.contentSize = 0;
    item.priority = kHighPriority;
    DownloadCompletion answer;
    if (block) {
        answer = [photo, block, requestCode](std::optional<fw::URL> file) {
            block(photo, requestCode, std::move(file));
        };
    }
    queueDownload(item, std::move(answer));
}
