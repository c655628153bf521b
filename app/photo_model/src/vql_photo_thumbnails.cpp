#include "vql_photo_manager.h"

#include <utility>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_graphics.h"
#include "photo_manager_internal.h"
#include "vql_photo_handler.h"

using photo_manager::checkedFileName;
using photo_manager::downloadedFileImage;
using photo_manager::queueDownload;
using photo_manager::thumbnailRequest;

namespace photo_manager {

std::optional<VQDownloadRequestItem> thumbnailRequest(const std::optional<fw::URL>& url,
                                                      const std::optional<std::string>& objectId)
{
    std::optional<std::string> fileName = objectId ? checkedFileName(*objectId + ".JPG", *objectId) : std::nullopt;
    if (!fileName) {
        return std::nullopt;
    }
    VQDownloadRequestItem item;
    if (url) {
        item.url = url->absoluteString();
    }
    item.objectId = *objectId;
    item.fileName = fileName;
    item.offline = false;
    item.priority = 0;
    return item;
}

std::shared_ptr<fw::ui::Image> downloadedFileImage(const std::optional<fw::URL>& fileURL, std::optional<double> scale,
                                                   std::optional<int32_t> orientation)
{
    std::optional<fw::ui::Image> image = VQLPhotoManager::getImageFromURL(fileURL);
    if (!image) {
        return nullptr;
    }
    if (scale || orientation) {
        std::optional<fw::cg::Bitmap> bitmap = image->cgImage();
        if (!bitmap) {
            return nullptr;
        }
        image = fw::ui::Image::withBitmap(*bitmap, scale.value_or(image->scale()),
                                          orientation.value_or(image->imageOrientation()));
    }
    return std::make_shared<fw::ui::Image>(std::move(*image));
}

void queueDownload(const std::optional<VQDownloadRequestItem>& request, DownloadCompletion completion)
{
    if (request) {
        AppViews::downloadManager()->downloadURL(*request, std::move(completion));
    }
}

} // namespace photo_manager

namespace {

std::shared_ptr<fw::ui::Image> shared(std::optional<fw::ui::Image> image)
{
    return image ? std::make_shared<fw::ui::Image>(std::move(*image)) : nullptr;
}

} // namespace

void VQLPhotoManager::getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t requestCode,
                                          const RequestThumbnailBlock& block)
{
    getThumbnailByPhoto(photo, [block, requestCode](const VQLPhotoPtr& answered, std::shared_ptr<fw::ui::Image> image) {
        if (block) {
            block(answered, requestCode, std::move(image));
        }
    });
}

void VQLPhotoManager::getThumbnailByPhoto(const VQLPhotoPtr& photo, const ThumbnailBlock& block)
{
    if (!photo) {
        return;
    }
    const std::optional<std::string> key = photo->thumbnailObjectID();
    std::shared_ptr<VQLCacheManager> cache = thumbnailCacheManager();
    if (std::shared_ptr<fw::ui::Image> hit = cache ? cache->getCache(key) : nullptr) {
        if (block) {
            block(photo, hit);
        }
        return;
    }
    // What was found is cached before the caller hears of it.
    auto answer = [cache, key, block](const VQLPhotoPtr& answered, std::shared_ptr<fw::ui::Image> image) {
        if (image && cache) {
            cache->addObject(image, key);
        }
        if (block) {
            block(answered, std::move(image));
        }
    };
    const int32_t source = photo->sourceType();
    if (source == VQLSourceTypeCameraRoll) {
        if (fw::assets::AssetPtr asset = photo->asset()) {
            answer(photo, shared(getAssetAspectRatioThumbnail(asset)));
            return;
        }
        getAssetByPhoto(photo, [photo, answer](fw::assets::AssetPtr asset) {
            answer(photo, asset ? shared(getAssetAspectRatioThumbnail(asset)) : nullptr);
        });
        return;
    }
    if (source == VQLSourceTypeVistrel) {
        std::weak_ptr<VQLPhotoManager> weak = weak_from_this();
        auto fromStream = [weak, answer](const VQLPhotoPtr& item) {
            if (std::shared_ptr<VQLPhotoManager> self = weak.lock()) {
                self->getVistrelThumbnailImage(item, answer);
            }
        };
        if (!VQLPhotoHandler::isLocalAssetUrl(photo)) {
            fromStream(photo);
            return;
        }
        getAssetByPhoto(photo, [weak, photo, answer, fromStream](fw::assets::AssetPtr asset) {
            if (asset) {
                answer(photo, shared(getAssetAspectRatioThumbnail(asset)));
                return;
            }
            // The picture is gone from this device: only the backup stream
            // still holds it.
            VQLLOG("asset of %@ gone, its link cleared", photo->objectID().value_or(""));
            if (std::shared_ptr<VQLPhotoManager> self = weak.lock()) {
                self->removeAssetURLDataFromDB(photo);
            }
            fromStream(photo);
        });
        return;
    }
    if (!block) {
        queueDownload(thumbnailRequest(photo->thumbnailURL(), key), nullptr);
        return;
    }
    queueDownload(thumbnailRequest(photo->thumbnailURL(), key), [photo, source, answer](std::optional<fw::URL> file) {
        std::optional<int32_t> orientation;
        if (source == VQLSourceTypeCloud) {
            orientation = photo->rotation();
        } else if (source == VQLSourceTypeSWM || source == VQLSourceTypeSBM) {
            orientation = VQLPhotoHandler::getCloudImageOrientation(photo->rotation());
        }
        answer(photo, downloadedFileImage(file, orientation ? std::optional<double>(1.0) : std::nullopt, orientation));
    });
}

void VQLPhotoManager::getThumbnailByAlbum(const VQLAlbumPtr& album, const AlbumThumbnailBlock& block)
{
    cachedThumbnailByAlbum(album, block);
}

void VQLPhotoManager::cachedThumbnailByPhoto(const VQLPhotoPtr& photo, const ThumbnailBlock& block)
{
    if (!photo) {
        return;
    }
    const int32_t type = photo->type();
    if (type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeAssetsVideo) {
        if (block) {
            block(photo, shared(getAssetThumbnail(photo)));
        }
        return;
    }
    std::shared_ptr<VQLCacheManager> cache;
    if (type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeCloudVideo) {
        cache = thumbnailCacheManager();
    } else if (type == VQLPhotoTypeVistrel) {
        cache = vistrelCacheManager();
    } else {
        return;
    }
    const std::optional<std::string> key = photo->thumbnailObjectID();
    if (std::shared_ptr<fw::ui::Image> hit = cache ? cache->getCache(key) : nullptr) {
        if (block) {
            block(photo, hit);
        }
        return;
    }
    fw::dispatch::globalQueue().async([photo, cache, key, block] {
        queueDownload(thumbnailRequest(photo->thumbnailURL(), key),
                      [photo, cache, key, block](std::optional<fw::URL> file) {
                          std::shared_ptr<fw::ui::Image> image = downloadedFileImage(file);
                          if (image && cache) {
                              cache->addObject(image, key);
                          }
                          if (block) {
                              block(photo, std::move(image));
                          }
                      });
    });
}

void VQLPhotoManager::cachedThumbnailByAlbum(const VQLAlbumPtr& album, const AlbumThumbnailBlock& completion)
{
    fw::dispatch::Queue queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!requestQueue_) {
            requestQueue_ = fw::dispatch::createSerial(fw::Bundle::mainBundle()->bundleIdentifier() + ".vql.request");
        }
        queue = *requestQueue_;
    }
    queue.async([album, completion] {
        if (!album) {
            return;
        }
        if (album->albumType == AlbumTypeALAssetsGroup || album->albumType == AlbumTypeALAssetsAll) {
            std::shared_ptr<fw::ui::Image> poster =
                album->alassetsGroup ? shared(album->alassetsGroup->posterImage()) : album->posterImage;
            if (completion) {
                completion(album, std::move(poster));
            }
            return;
        }
        DownloadCompletion answer;
        if (completion) {
            answer = [album, completion](std::optional<fw::URL> file) {
                // A cloud album's orientation was mapped when the catalogue
                // stored it.
                const int32_t orientation =
                    album->albumType == AlbumTypeCloud
                        ? album->albumThumbnailOrientation
                        : VQLPhotoHandler::getCloudImageOrientation(album->albumThumbnailOrientation);
                completion(album, downloadedFileImage(file, std::nullopt, orientation));
            };
        }
        queueDownload(thumbnailRequest(album->thumbnailURL, album->albumThumbnailObjectId), std::move(answer));
    });
}

void VQLPhotoManager::getVistrelThumbnailImage(const VQLPhotoPtr& photo, const ThumbnailBlock& block)
{
    if (!photo || !block) {
        return;
    }
    const std::optional<std::string> text = photo->vistrelThumbnailURL();
    std::optional<VQDownloadRequestItem> request =
        text && !text->empty() ? vistrelCopyRequest(photo, VistrelCopy::Thumbnail) : std::nullopt;
    if (!request) {
        block(photo, nullptr);
        return;
    }
    // The backup stream's thumbnail, whatever the photo's source.
    std::optional<fw::URL> url = VQLPhotoHandler::getEncodingURL(text);
    request->url = url ? std::optional<std::string>(url->absoluteString()) : std::nullopt;
    queueDownload(request, [photo, block](std::optional<fw::URL> file) { block(photo, downloadedFileImage(file)); });
}

namespace {

DownloadCompletion fileAnswer(const VQLPhotoPtr& photo, const VQLPhotoManager::FileBlock& block)
{
    if (!block) {
        return nullptr;
    }
    return [photo, block](std::optional<fw::URL> file) { block(photo, std::move(file)); };
}

DownloadCompletion imageAnswer(const VQLPhotoManager::RequestImageBlock& block, int32_t requestCode)
{
    if (!block) {
        return nullptr;
    }
    return [block, requestCode](std::optional<fw::URL> file) { block(requestCode, downloadedFileImage(file)); };
}

} // namespace

void VQLPhotoManager::getVistrelThumbnailUrl(const VQLPhotoPtr& photo, const FileBlock& block)
{
    if (photo && block) {
        queueDownload(vistrelCopyRequest(photo, VistrelCopy::Thumbnail), fileAnswer(photo, block));
    }
}

void VQLPhotoManager::getVistrelLowResolutionImage(const VQLPhotoPtr& photo, const RequestImageBlock& block,
                                                   int32_t requestCode)
{
    if (photo) {
        queueDownload(vistrelCopyRequest(photo, VistrelCopy::LowResolution), imageAnswer(block, requestCode));
    }
}

void VQLPhotoManager::getVistrelLowResolutionUrl(const VQLPhotoPtr& photo, const FileBlock& block)
{
    if (photo) {
        queueDownload(vistrelCopyRequest(photo, VistrelCopy::LowResolution), fileAnswer(photo, block));
    }
}

void VQLPhotoManager::getVistrelFullResolutionImage(const VQLPhotoPtr& photo, const RequestImageBlock& block,
                                                    int32_t requestCode)
{
    if (photo) {
        queueDownload(vistrelCopyRequest(photo, VistrelCopy::FullResolution), imageAnswer(block, requestCode));
    }
}

void VQLPhotoManager::getVistrelFullResolutionUrl(const VQLPhotoPtr& photo, const FileBlock& block)
{
    if (!photo) {
        return;
    }
    if (photo->sourceType() == VQLSourceTypeSBM) {
        // A kept copy of the photo's own full file serves without a download.
        std::optional<std::string> id = photo->objectID();
        std::optional<fw::URL> held = id ? AppViews::downloadManager()->isFileDownloadedByObjectId(*id) : std::nullopt;
        photo->setLocalURL(held);
        if (held) {
            if (block) {
                block(photo, held);
            }
            return;
        }
    }
    queueDownload(vistrelCopyRequest(photo, VistrelCopy::FullResolution), fileAnswer(photo, block));
}
