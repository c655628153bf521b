#include "vql_photo_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app_log.h"
#include "fw_imageio.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "photo_manager_internal.h"
#include "vql_jpeg_parser.h"
#include "vql_photo_handler.h"

using photo_manager::checkedFileName;
using photo_manager::downloadedPath;
using photo_manager::imageObject;
using photo_manager::mpoObject;
using photo_manager::readWhole;

namespace {

bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An extension of 1 to 8 ASCII letters or digits.
bool isSafeExtension(const std::string& extension)
{
    return !extension.empty() && extension.size() <= 8 && std::all_of(extension.begin(), extension.end(), isAsciiAlnum);
}

// The text after the last ".", none without one.
std::optional<std::string> extensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

// One plain path component: not empty, "." or "..", without "/", "\", NUL
// or control characters.
bool isPlainComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '/' || c == '\\' || c < 0x20 || c == 0x7f;
    });
}

} // namespace

namespace photo_manager {

std::optional<std::string> checkedFileName(const std::string& name, const std::string& objectId)
{
    static constexpr const char* kLogClass = "VQLPhotoManager";
    std::optional<std::string> extension = extensionOf(name);
    const bool safeExtension = extension && isSafeExtension(*extension);
    if (safeExtension && isPlainComponent(name)) {
        return name;
    }
    if (!isPlainComponent(objectId)) {
        VQLLOG("file name and object id refused");
        return std::nullopt;
    }
    std::string replacement = safeExtension ? objectId + "." + *extension : objectId;
    VQLLOG("file name refused, %@ used", replacement);
    return replacement;
}

VQLCacheManager::Object imageObject(std::optional<fw::ui::Image> image)
{
    if (!image) {
        return std::monostate{};
    }
    return std::make_shared<fw::ui::Image>(std::move(*image));
}

VQLCacheManager::Object mpoObject(const std::optional<std::string>& path)
{
    std::shared_ptr<VQLMultiPictureObject> object = path ? VQLJPEGParser::getMPOfromFilePath(*path) : nullptr;
    if (!object) {
        return std::monostate{};
    }
    return object;
}

} // namespace photo_manager

namespace {

// The long side of camera-roll pictures decoded for full screen.
constexpr uint32_t kTallScreenDecodeLimit = 1280;
constexpr uint32_t kLowScreenDecodeLimit = 640;
constexpr double kTallScreenPoints = 667;

// The screen's height as the interface is turned now.
double currentScreenHeight()
{
    const fw::ui::Rect bounds = fw::ui::Screen::main().bounds();
    const int statusBar = fw::ui::Application::sharedApplication()->statusBarOrientation();
    const bool landscape = statusBar == 3 || statusBar == 4;
    return landscape ? std::min(bounds.size.width, bounds.size.height)
                     : std::max(bounds.size.width, bounds.size.height);
}

// The side of the small thumbnails.
double smallThumbnailSide()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad ? 150 : 90;
}

// The image read from the completed download of that id, re-wrapped with
// its own scale and `orientation` when one is given.
std::optional<fw::ui::Image> downloadedImage(const std::optional<std::string>& objectId,
                                             std::optional<int32_t> orientation = std::nullopt)
{
    std::optional<std::string> path = downloadedPath(objectId);
    std::optional<fw::ui::Image> image = path ? fw::ui::Image::fromFile(*path) : std::nullopt;
    if (!image || !orientation) {
        return image;
    }
    std::optional<fw::cg::Bitmap> bitmap = image->cgImage();
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, image->scale(), *orientation);
}

// The completed download of that id for full screen. A picture the
// large-image rule keeps whole is decoded whole; a larger one straight at
// the size that rule redraws it to (a JPEG at a reduced DCT scale), so that
// one above what the decoder takes whole still shows, and none is decoded
// whole only to be made small.
std::optional<fw::ui::Image> downloadedFullScreenImage(const std::optional<std::string>& objectId)
{
    std::optional<std::string> path = downloadedPath(objectId);
    std::optional<fw::imageio::ImageSource> source =
        path ? fw::imageio::ImageSource::fromURL(fw::URL::fileURL(*path)) : std::nullopt;
    if (!source) {
        return std::nullopt;
    }
    const fw::Dictionary properties = source->propertiesAtIndex(0);
    auto side = [&](const char* key) {
        auto found = properties.find(key);
        return found == properties.end() ? 0.0 : double(found->second.longLongValue());
    };
    const double w = side(fw::imageio::kImagePropertyPixelWidth);
    const double h = side(fw::imageio::kImagePropertyPixelHeight);
    if (w * h <= VQLPhotoManager::kLargeImagePixels) {
        return fw::ui::Image::fromData(source->data(), 1, 0);
    }
    // Decoded into the pixels the rule's size takes at the screen's scale,
    // then redrawn at exactly that size, as the rule draws a whole decode.
    const fw::ui::Size size = VQLPhotoManager::largeImageSize(w, h);
    const double scale = fw::ui::Screen::main().scale();
    const auto box = static_cast<uint32_t>(scale * std::max(size.width, size.height));
    std::optional<fw::ui::Image> decoded = fw::ui::Image::fromData(source->data(), 1, box);
    std::optional<fw::cg::Bitmap> bitmap = decoded ? decoded->cgImage() : std::nullopt;
    if (!bitmap) {
        return std::nullopt;
    }
    return VQLPhotoManager::resizeImage(fw::ui::Image::withBitmap(*bitmap, 1.0, 0), size);
}

// The asset's aspect-ratio thumbnail at scale 1 in that orientation.
std::optional<fw::ui::Image> aspectRatioThumbnail(const fw::assets::AssetPtr& asset, int orientation)
{
    std::optional<fw::ui::Image> thumbnail = asset ? asset->aspectRatioThumbnail() : std::nullopt;
    std::optional<fw::cg::Bitmap> bitmap = thumbnail ? thumbnail->cgImage() : std::nullopt;
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, 1.0, orientation);
}

} // namespace

std::optional<fw::ui::Image> VQLPhotoManager::getAssetAspectRatioThumbnail(const fw::assets::AssetPtr& asset)
{
    return aspectRatioThumbnail(asset, 0);
}

std::optional<fw::ui::Image> VQLPhotoManager::getAssetThumbnail(const VQLPhotoPtr& photo)
{
    fw::assets::AssetPtr asset = photo ? photo->asset() : nullptr;
    return asset ? aspectRatioThumbnail(asset, asset->defaultRepresentation().orientation()) : std::nullopt;
}

std::shared_ptr<fw::ui::Image> VQLPhotoManager::getCachedThumbnailByPhoto(const VQLPhotoPtr& photo)
{
    return getThumbnailFromCacheManagerByPhoto(photo);
}

std::optional<fw::ui::Image> VQLPhotoManager::getCachedThumbnailByAlbum(const VQLAlbumPtr& album)
{
    if (!album) {
        return std::nullopt;
    }
    switch (album->albumType) {
    case AlbumTypeShareWithMe:
    case AlbumTypeShareByMe:
        return downloadedImage(album->albumThumbnailObjectId,
                               VQLPhotoHandler::getCloudImageOrientation(album->albumThumbnailOrientation));
    case AlbumTypeCloud:
        // The catalogue stored the orientation already mapped.
        return downloadedImage(album->albumThumbnailObjectId, album->albumThumbnailOrientation);
    case AlbumTypeALAssetsGroup: {
        std::optional<fw::ui::Image> poster = album->alassetsGroup ? album->alassetsGroup->posterImage() : std::nullopt;
        if (!poster && album->posterImage) {
            poster = *album->posterImage;
        }
        return poster;
    }
    default:
        return std::nullopt;
    }
}

std::optional<fw::ui::Image> VQLPhotoManager::resizeImage(const fw::ui::Image& image, fw::ui::Size size)
{
    fw::ui::ImageContextScope scope(size, false, 0);
    if (!scope.began()) {
        return std::nullopt;
    }
    image.drawInRect(fw::ui::Rect::make(0, 0, size.width, size.height));
    return fw::ui::imageFromCurrentImageContext();
}

std::optional<fw::ui::Image>
VQLPhotoManager::fullSizeImageForAssetRepresentation(const fw::assets::Representation& representation)
{
    std::optional<fw::Data> bytes = readWhole(representation);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    std::optional<fw::imageio::ImageSource> source = fw::imageio::ImageSource::fromData(*bytes);
    if (!source) {
        return std::nullopt;
    }
    fw::imageio::ThumbnailOptions options;
    options.createAlways = true;
    options.maxPixelSize = currentScreenHeight() >= kTallScreenPoints ? kTallScreenDecodeLimit : kLowScreenDecodeLimit;
    std::optional<fw::cg::Bitmap> bitmap = source->thumbnailAtIndex(0, options);
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, representation.scale(), representation.orientation());
}

std::optional<fw::ui::Image> VQLPhotoManager::applyLargeImageRule(const fw::ui::Image& image)
{
    // The stored bitmap's sides: the reported size turns with the
    // orientation.
    double w = image.size().width;
    double h = image.size().height;
    const int orientation = image.imageOrientation();
    if (orientation == 2 || orientation == 3) {
        std::swap(w, h);
    }
    if (w * h <= kLargeImagePixels) {
        return image;
    }
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    if (!bitmap) {
        return std::nullopt;
    }
    return resizeImage(fw::ui::Image::withBitmap(*bitmap, 1.0, 0), largeImageSize(w, h));
}

fw::ui::Size VQLPhotoManager::largeImageSize(double w, double h)
{
    const fw::ui::Rect bounds = fw::ui::Screen::main().bounds();
    const double scale = fw::ui::Screen::main().scale();
    const auto wi = static_cast<int64_t>(w);
    const auto hi = static_cast<int64_t>(h);
    if (h > w) {
        const auto d = static_cast<int64_t>(scale * bounds.size.height);
        return fw::ui::Size{static_cast<double>(d * wi / hi), static_cast<double>(d)};
    }
    const auto d = static_cast<int64_t>(scale * bounds.size.width);
    return fw::ui::Size{static_cast<double>(d), static_cast<double>(d * hi / wi)};
}

VQLCacheManager::Object VQLPhotoManager::getCachedImageByPhoto(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return std::monostate{};
    }
    auto fromFile = [](const std::optional<std::string>& objectId) -> VQLCacheManager::Object {
        std::optional<fw::ui::Image> image = downloadedFullScreenImage(objectId);
        return imageObject(image ? applyLargeImageRule(*image) : std::nullopt);
    };
    auto fromAsset = [&photo]() -> VQLCacheManager::Object {
        fw::assets::AssetPtr asset = photo->asset();
        return imageObject(asset ? fullSizeImageForAssetRepresentation(asset->defaultRepresentation()) : std::nullopt);
    };
    const int32_t type = photo->type();
    const int32_t source = photo->sourceType();
    if (type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeCloudVideo) {
        if (source == VQLSourceTypeCloud) {
            const int32_t media = photo->mediaType();
            if (media == VQLMediaTypeFreeFocus || media == VQLMediaTypeMultiAngle || photo->isMPO()) {
                return mpoObject(downloadedPath(photo->objectID()));
            }
            return fromFile(photo->objectID());
        }
        if (source == VQLSourceTypeVistrel) {
            return fromFile(photo->objectID());
        }
        return fromAsset();
    }
    if (type == VQLPhotoTypeVistrel) {
        if (photo->isMPO()) {
            std::optional<fw::URL> local = photo->localURL();
            return mpoObject(local ? std::optional<std::string>(local->path()) : std::nullopt);
        }
        std::optional<std::string> compId = photo->compId();
        if (!compId) {
            return std::monostate{};
        }
        const bool shared = source == VQLSourceTypeSWM || source == VQLSourceTypeSBM;
        return fromFile((shared ? "full-" : "low-") + *compId);
    }
    return fromAsset();
}

std::optional<fw::ui::Image> VQLPhotoManager::rotateImage(const fw::ui::Image& image, int32_t orientation)
{
    return VQLPhotoHandler::scaleAndRotateImage(
        image, fw::ui::Size{static_cast<double>(image.pixelWidth()), static_cast<double>(image.pixelHeight())},
        orientation);
}

bool VQLPhotoManager::saveRotation(int32_t rotation, const VQLPhotoPtr& photo)
{
    if (photo) {
        if (std::shared_ptr<VQLCacheManager> cache = thumbnailCacheManager()) {
            cache->removeCacheByKey(photo->thumbnailObjectID());
        }
    }
    if (!photo) {
        return false;
    }
    switch (photo->type()) {
    case VQLPhotoTypeAssetsVideo:
        return false;
    case VQLPhotoTypeCloudPhoto: {
        if (cloudPhotoManager2()->setPhoto(photo, rotation) != 0) {
            return false;
        }
        if (std::shared_ptr<VQPhoto> item = photo->vqPhoto()) {
            item->orientation = static_cast<uint64_t>(rotation);
        }
        return true;
    }
    default:
        return photoStore().updatePhotoRotation(*photo, rotation);
    }
}

fw::ui::Image VQLPhotoManager::resizeThumbnailWithData(const fw::ui::Image& image)
{
    const double side = smallThumbnailSide();
    const fw::ui::Size size = image.size();
    if (size.width <= side && size.height <= side) {
        return image;
    }
    fw::ui::Size target = size.width > size.height ? fw::ui::Size{std::trunc(side * size.width / size.height), side}
                                                   : fw::ui::Size{side, std::trunc(side * size.height / size.width)};
    return resizeImage(image, target).value_or(image);
}

std::optional<fw::ui::Image> VQLPhotoManager::thumbnailWithContentsOfFile(const std::string& path)
{
    std::optional<fw::ui::Image> image = fw::ui::Image::fromFile(path);
    if (!image) {
        return std::nullopt;
    }
    const double side = smallThumbnailSide();
    if (image->size().width <= side && image->size().height <= side) {
        return image;
    }
    std::optional<fw::cg::Bitmap> bitmap = image->cgImage();
    if (!bitmap) {
        return std::nullopt;
    }
    fw::ui::ImageContextScope scope(fw::ui::Size{side, side}, false, 0);
    fw::cg::Context* context = scope.began() ? fw::ui::currentContext() : nullptr;
    if (!context) {
        return std::nullopt;
    }
    context->setInterpolationQuality(fw::cg::InterpolationQuality::low);
    // The bitmap's rows run bottom up in the context's space.
    context->scaleBy(1, -1);
    context->translate(0, -side);
    context->drawImage(*bitmap, fw::ui::Rect::make(0, 0, side, side));
    return fw::ui::imageFromCurrentImageContext();
}

std::optional<fw::ui::Image> VQLPhotoManager::getImageFromURL(const std::optional<fw::URL>& url)
{
    if (!url || url->scheme() != "file") {
        return std::nullopt;
    }
    std::optional<fw::ui::Image> image = fw::ui::Image::fromFile(url->path());
    std::optional<fw::cg::Bitmap> bitmap = image ? image->cgImage() : std::nullopt;
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, image->scale(), image->imageOrientation());
}

std::optional<VQDownloadRequestItem> VQLPhotoManager::vistrelCopyRequest(const VQLPhotoPtr& photo, VistrelCopy copy)
{
    if (!photo) {
        return std::nullopt;
    }
    const bool shared = photo->sourceType() == VQLSourceTypeSWM || photo->sourceType() == VQLSourceTypeSBM;
    VQDownloadRequestItem item;
    item.offline = false;
    if (copy == VistrelCopy::Thumbnail) {
        std::optional<std::string> id = photo->thumbnailObjectID();
        if (!id) {
            return std::nullopt;
        }
        std::optional<fw::URL> url =
            shared ? photo->thumbnailURL() : VQLPhotoHandler::getEncodingURL(photo->vistrelThumbnailURL());
        if (url) {
            item.url = url->absoluteString();
        }
        item.objectId = *id;
        item.fileName = checkedFileName(*id + ".JPG", *id);
        item.priority = 0;
        return item.fileName ? std::optional<VQDownloadRequestItem>(item) : std::nullopt;
    }
    std::optional<std::string> compId = photo->compId();
    if (!compId) {
        return std::nullopt;
    }
    const bool full = copy == VistrelCopy::FullResolution || shared;
    item.objectId = (full ? "full-" : "low-") + *compId;
    item.priority = 4;
    if (shared) {
        std::optional<fw::URL> url = photo->remoteURL();
        if (url) {
            item.url = url->absoluteString();
        }
        item.fileName =
            checkedFileName(photo->title().value_or("") + "." + photo->fileFormat().value_or(""), item.objectId);
    } else {
        item.url =
            copy == VistrelCopy::FullResolution ? photo->vistrelFullResolutionURL() : photo->vistrelLowResolutionURL();
        item.fileName = checkedFileName((copy == VistrelCopy::FullResolution ? "full-" : "low-") +
                                            photo->vistrelTitle().value_or(""),
                                        item.objectId);
    }
    return item.fileName ? std::optional<VQDownloadRequestItem>(item) : std::nullopt;
}

std::string VQLPhotoManager::getVistrelThumbnailFileName(const std::string& fileName, const std::string& folder)
{
    const size_t dot = fileName.rfind('.');
    return folder + "/thumbnail-" + (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".JPG";
}
