// The cast controller's casts of one photo or video: the route by target
// and source, the file or URL the target fetches, its content type and
// orientation.
#include <cstdio>

#include "app_log.h"
#include "file_utils_safe.h"
#include "fw_file.h"
#include "fw_imageio.h"
#include "fw_queue.h"
#include "shell_functions.h"
#include "vql_cast_manager.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"

namespace {

constexpr const char* kDefaultContentType = "image/jpeg";

std::string castFolder()
{
    return fw::FileManager::temporaryDirectory() + "/" + VQLCastManager::kCastFolder;
}

// The content type of the URL's extension; none when it gives none.
std::optional<std::string> contentTypeOf(const std::optional<fw::URL>& url)
{
    if (!url) {
        return std::nullopt;
    }
    return VQPlayToManager::checkMimeTypeFromFilenameExtension(url->pathExtension());
}

std::optional<fw::URL> urlOf(const std::optional<std::string>& text)
{
    return text ? fw::URL::fromString(*text) : std::nullopt;
}

std::optional<std::string> pathOf(const std::optional<fw::URL>& url)
{
    return url && url->isFileURL() ? std::optional<std::string>(url->path()) : std::nullopt;
}

// The image orientation (0 up ... 7) the file's picture is stored with; 0
// for a file that is no picture.
int32_t imageOrientationOfFile(const std::optional<std::string>& path)
{
    if (!path) {
        return 0;
    }
    auto source = fw::imageio::ImageSource::fromURL(fw::URL::fileURL(*path));
    if (!source || source->count() == 0) {
        return 0;
    }
    fw::Dictionary properties = source->propertiesAtIndex(0);
    auto entry = properties.find("Orientation");
    const int32_t exif = entry == properties.end() ? 1 : int32_t(entry->second.asInt64().value_or(1));
    return VQLPhotoHandler::getUIimageOrientationFromExifOrientation(exif);
}

// The bytes of the asset in pieces of at most a mebibyte, each written at
// once, so a large video is never held whole. False when a piece reads short
// or a write fails.
bool copyInChunks(const fw::assets::Representation& representation, const std::string& path)
{
    if (!fw::writeFileAtomically(path, fw::Data(), 0600)) {
        return false;
    }
    std::shared_ptr<fw::FileHandle> out = fw::FileHandle::forWriting(path);
    if (!out) {
        return false;
    }
    const uint64_t size = representation.size();
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(size, VQLCastManager::kCopyChunkBytes)));
    for (uint64_t offset = 0; offset < size;) {
        const size_t want = size_t(std::min<uint64_t>(size - offset, buffer.size()));
        fw::ErrorPtr error;
        const size_t got = representation.getBytes(buffer.data(), offset, want, &error);
        if (got == 0) {
            return false;
        }
        if (!out->write(fw::Data(buffer.data(), got))) {
            return false;
        }
        offset += got;
    }
    return out->close();
}

// A photo read (it is decoded whole anyway), drawn upright and re-encoded:
// PNG for the extension "PNG", else JPEG.
bool writeUpright(const fw::assets::Representation& representation, const std::string& path)
{
    const uint64_t size = representation.size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (uint64_t offset = 0; offset < size;) {
        const size_t piece = size_t(std::min<uint64_t>(size - offset, VQLCastManager::kCopyChunkBytes));
        const size_t got = representation.getBytes(bytes.data() + offset, offset, piece);
        if (got == 0) {
            return false;
        }
        offset += got;
    }
    std::optional<fw::ui::Image> image = fw::ui::Image::fromData(fw::Data(bytes.data(), bytes.size()));
    if (!image) {
        return false;
    }
    fw::ui::Size own{double(image->pixelWidth()), double(image->pixelHeight())};
    std::optional<fw::ui::Image> upright = VQLPhotoHandler::scaleAndRotateImage(*image, own, image->imageOrientation());
    if (!upright) {
        return false;
    }
    const bool png = fw::path::pathExtension(path) == "PNG";
    fw::Data encoded = png ? upright->pngRepresentation() : upright->jpegRepresentation(1.0);
    return !encoded.empty() && fw::writeFileAtomically(path, encoded, 0600);
}

// The copy's name: the photo's title when it is one plain name, else the
// representation's own file name; none when neither is.
std::optional<std::string> copyName(const VQLCastManager::PhotoPtr& photo,
                                    const fw::assets::Representation& representation)
{
    for (const std::optional<std::string>& name :
         {photo->title(), std::optional<std::string>(representation.filename())}) {
        if (name && Util_IsSafePathComponent(*name)) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

void VQLCastManager::playPhoto(const PhotoPtr& photo)
{
    if (!getCurrentDevice()) {
        return;
    }
    const int32_t start = streamPosition_ > 0 ? int32_t(streamPosition_) : -1;
    VQLLOG("start play, position=%i", start);
    playPhoto(photo, double(start));
}

void VQLCastManager::playPhoto(const PhotoPtr& photo, double position)
{
    if (!getCurrentDevice() || !photo) {
        return;
    }
    VQLLOG("play photo %@, position=%f", photo->objectID().value_or(std::string("(null)")), position);
    const int32_t type = photo->type();
    if (type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeVistrel) {
        setCastStatus(CastStatusPlayPhoto);
        setPlaybackStatus(PlaybackStatusStop);
        stopGetCastPlayVideoProgressTimer();
    } else {
        setCastStatus(CastStatusPlayVideo);
        setPlaybackStatus(PlaybackStatusPlaying);
        streamPosition_ = position;
        playToManager()->setVolume(double(AppViews::appShell()->systemVolume()));
    }
    castMedia(photo, position);
}

void VQLCastManager::castMedia(const PhotoPtr& photo)
{
    castMedia(photo, -1.0);
}

void VQLCastManager::castMedia(const PhotoPtr& photo, double position)
{
    if (!photo) {
        return;
    }
    // A copy made for the item cast before goes with it.
    forgetCastCopy();
    ++castGeneration_;
    nowPlayingPhoto_ = photo;
    VQLLOG("cast media %@", photo->objectID().value_or(std::string("(null)")));
    const int32_t type = photo->type();
    const int32_t source = photo->sourceType();
    if (VQPlayToManager::isCloudPC(playToManager()->selectedDevice())) {
        castThroughCloudPC(photo, position);
    } else if (type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeAssetsVideo ||
               VQLPhotoHandler::isLocalAssetUrl(photo)) {
        castFromLibrary(photo, position);
    } else if (source == VQLSourceTypeVistrel || source == VQLSourceTypeSWM || source == VQLSourceTypeSBM) {
        castDownloaded(photo, position);
    } else if (VQLGetCloudPCConnectionStatus() == 1) {
        castOfflineCloudItem(photo, position);
    } else {
        castCloudItem(photo, position);
    }
}

void VQLCastManager::castThroughCloudPC(const PhotoPtr& photo, double position)
{
    const bool video = photo->mediaType() == VQLMediaTypeVideo;
    const bool hr = playToManager()->castMediaWithObjectID(photo->objectID().value_or(std::string()),
                                                           video ? "Video" : "Photo", video, position);
    VQLLOG("cast to cloud pc hr=%d", int(hr));
}

void VQLCastManager::castLocalFile(const std::optional<std::string>& path, int32_t orientation, double position,
                                   uint64_t generation, const char* logLine)
{
    std::optional<fw::URL> url =
        urlOf(AppViews::engineManager()->getPublicUrlWithContentUrl(std::nullopt, path, std::nullopt));
    VQLLOG("public url=%@", url ? url->absoluteString() : std::string("(null)"));
    const std::string contentType = contentTypeOf(url).value_or(kDefaultContentType);
    onMain([url, contentType, orientation, position, generation, logLine](VQLCastManager& self) {
        // An answer for an item the user has moved on from is not cast.
        if (generation != self.castGeneration_) {
            VQLLOG("a later cast replaced this one");
            return;
        }
        const bool hr = self.playToManager()->castMediaURL(url, contentType, orientation, true, position);
        VQLLOG("%@ hr=%d", std::string(logLine), int(hr));
    });
}

void VQLCastManager::castFromLibrary(const PhotoPtr& photo, double position)
{
    std::optional<fw::URL> assetUrl = photo->assetUrl();
    if (!assetUrl && photo->asset()) {
        assetUrl = photo->asset()->url();
    }
    if (!assetUrl) {
        VQLLOG("no asset url for the cast");
        return;
    }
    const bool isPhoto = photo->type() == VQLPhotoTypeAssetsPhoto;
    const uint64_t generation = castGeneration_;
    std::weak_ptr<VQLCastManager> weak = weak_from_this();
    AppViews::assetsManager()->getAssetByURL(
        *assetUrl, [weak, photo, isPhoto, position, generation](fw::assets::AssetPtr asset) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!asset) {
                VQLLOG("the asset for the cast is gone");
                return;
            }
            const fw::assets::Representation representation = asset->defaultRepresentation();
            std::optional<std::string> name = copyName(photo, representation);
            auto files = fw::FileManager::defaultManager();
            const std::string folder = castFolder();
            if (!name || !files->createDirectory(folder, true, 0700)) {
                VQLLOG("no temporary copy for the cast");
                return;
            }
            const std::string path = folder + "/" + *name;
            files->removeItem(path);
            const bool written = isPhoto ? writeUpright(representation, path) : copyInChunks(representation, path);
            if (!written) {
                files->removeItem(path);
                VQLLOG("the temporary copy for the cast failed");
                return;
            }
            self->onMain([path, generation](VQLCastManager& main) {
                if (generation != main.castGeneration_) {
                    fw::FileManager::defaultManager()->removeItem(path);
                    return;
                }
                main.castCopyPath_ = path;
            });
            self->castLocalFile(path, 0, position, generation, "cast to");
        });
}

void VQLCastManager::castDownloaded(const PhotoPtr& photo, double position)
{
    std::weak_ptr<VQLCastManager> weak = weak_from_this();
    auto photos = AppViews::photoManager();
    const uint64_t generation = castGeneration_;
    photos->getVistrelFullResolutionUrl(
        photo, [weak, photos, position, generation](const PhotoPtr& photo, std::optional<fw::URL> file) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (file) {
                const int32_t stored = imageOrientationOfFile(pathOf(file));
                const int32_t orientation = photo->sourceType() == VQLSourceTypeVistrel
                                                ? VQLPhotoHandler::getOrientationForPlaytoByImageOrientation(stored)
                                                : stored;
                VQLLOG("orientation=%ld", long(orientation));
                self->castLocalFile(pathOf(file), orientation, position, generation, "cast to");
                return;
            }
            VQLLOG("get full screen url for cast");
            photos->getFullScreenSizeUrl(
                photo,
                [weak, photos, position, generation](const PhotoPtr& photo, int32_t, std::optional<fw::URL> rendition) {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    if (rendition) {
                        self->castLocalFile(pathOf(rendition), 0, position, generation, "cast to");
                        return;
                    }
                    VQLLOG("get thumbnail for cast");
                    photos->getThumbnailUrlByPhoto(
                        photo, [weak, position, generation](const PhotoPtr& photo, std::optional<fw::URL> thumbnail) {
                            auto self = weak.lock();
                            if (!self) {
                                return;
                            }
                            if (thumbnail) {
                                self->castLocalFile(pathOf(thumbnail), 0, position, generation, "cast to");
                                return;
                            }
                            VQLLOG("Error!!! Cannot get any image url for cast!!!!! photo = %@",
                                   photo ? photo->objectID().value_or(std::string("(null)")) : std::string("(null)"));
                        });
                },
                0);
        });
}

void VQLCastManager::castOfflineCloudItem(const PhotoPtr& photo, double position)
{
    std::weak_ptr<VQLCastManager> weak = weak_from_this();
    const uint64_t generation = castGeneration_;
    AppViews::photoManager()->getVistrelFullResolutionUrl(
        photo, [weak, position, generation](const PhotoPtr&, std::optional<fw::URL> file) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Without a file the public URL is none and the load is refused.
            const int32_t orientation =
                VQLPhotoHandler::getOrientationForPlaytoByImageOrientation(imageOrientationOfFile(pathOf(file)));
            VQLLOG("orientation=%ld", long(orientation));
            self->castLocalFile(pathOf(file), orientation, position, generation, "cast to");
        });
}

void VQLCastManager::castCloudItem(const PhotoPtr& photo, double position)
{
    auto engine = AppViews::engineManager();
    const std::optional<std::string> contentId =
        photo->type() == VQLPhotoTypeVistrel ? std::nullopt : photo->objectID();
    const std::optional<fw::URL> remote = photo->remoteURL();
    const std::optional<fw::URL> local = photo->localURL();
    std::optional<fw::URL> url = urlOf(engine->getPublicUrlWithContentUrl(
        remote ? std::optional<std::string>(remote->absoluteString()) : std::nullopt,
        local ? std::optional<std::string>(local->path()) : std::nullopt, contentId));
    VQLLOG("public url=%@", url ? url->absoluteString() : std::string("(null)"));
    std::optional<std::string> contentType = contentTypeOf(url);
    int32_t orientation = photo->getPlayToOrientation();
    VQLLOG("orientation=%ld", long(orientation));
    if (photo->type() == VQLPhotoTypeVistrel) {
        orientation = VQLPhotoHandler::mappingVistrelPhotoOrientation(imageOrientationOfFile(pathOf(local)), photo);
        VQLLOG("backup-stream orientation=%ld", long(orientation));
    }
    const std::optional<fw::URL> thumbnail = photo->thumbnailURL();
    std::optional<fw::URL> cover = urlOf(engine->getPublicUrlWithContentUrl(
        thumbnail ? std::optional<std::string>(thumbnail->absoluteString()) : std::nullopt,
        thumbnail ? std::optional<std::string>(thumbnail->path()) : std::nullopt, photo->thumbnailObjectID()));
    // A video slide is shown as its cover: the slideshow moves on by the
    // picture, not by the video's end.
    if (castStatus_ == CastStatusPlaySlideShow && contentType && contentType->find("video") != std::string::npos) {
        url = cover;
        contentType = kDefaultContentType;
    }
    VQLCastPlayTo::MediaTexts texts;
    texts.title = photo->title();
    texts.subtitle = photo->albumName();
    const bool hr = playToManager()->castMediaURL(url, contentType.value_or(std::string()), orientation, cover, texts,
                                                  true, position);
    VQLLOG("playToManager castMediaURL, hr=%d", int(hr));
}

void VQLCastManager::forgetCastCopy()
{
    if (castCopyPath_) {
        fw::FileManager::defaultManager()->removeItem(*castCopyPath_);
        castCopyPath_.reset();
    }
}
