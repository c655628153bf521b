// Putting pictures into the viewer's pages: each new page's thumbnail, the
// full-screen pictures of the current item and its neighbouring cloud
// photos, the media URL of an item and the current photo's download. Every
// late answer is taken on the main thread and only for the page it was
// asked for: the slot's generation and the photo must be the ones of the
// request, so an answer for a page unloaded or remade meanwhile (another
// photo at that index after a removal) is dropped.
#include <variant>

#include "app_log.h"
#include "app_views.h"
#include "fw_dispatch.h"
#include "fw_media.h"
#include "orientation.h"
#include "viewer_photo_source.h"
#include "vql_error_alert_handler.h"
#include "vql_multi_picture_object.h"
#include "vql_photo_data_source.h"
#include "vql_photo_handler.h"
#include "vql_photo_viewer_view_controller.h"
#include "viewer_support.h"

using viewer_support::isVideoType;

namespace {

bool isLoadedAheadType(int32_t type)
{
    return type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeVistrel;
}

// A thumbnail as the page shows it: a cloud item's picture takes the item's
// rotation as its orientation (a cloud photo's rotation is its stored EXIF
// value already mapped), a shared one its stored EXIF value mapped, every
// other as delivered.
fw::ui::Image uprightThumbnail(const VQLPhotoPtr& photo, const fw::ui::Image& image)
{
    const int32_t source = photo->sourceType();
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    if (!bitmap) {
        return image;
    }
    if (source == VQLSourceTypeCloud) {
        return fw::ui::Image::withBitmap(*bitmap, 1.0, photo->rotation());
    }
    if (source == VQLSourceTypeSWM || source == VQLSourceTypeSBM) {
        return fw::ui::Image::withBitmap(*bitmap, 1.0, VQLPhotoHandler::getCloudImageOrientation(photo->rotation()));
    }
    return image;
}

} // namespace

std::string VQLPhotoViewerViewController::photoKey(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return std::string();
    }
    if (auto id = photo->objectID(); id && !id->empty()) {
        return "o:" + *id;
    }
    if (auto comp = photo->compId(); comp && !comp->empty()) {
        return "c:" + *comp;
    }
    if (auto asset = photo->assetUrl()) {
        return "a:" + asset->absoluteString();
    }
    // Nothing names it: the object itself does.
    return "p:" + std::to_string(reinterpret_cast<uintptr_t>(photo.get()));
}

bool VQLPhotoViewerViewController::answerStillWanted(int32_t index, uint64_t generation, const std::string& key) const
{
    if (index < 0 || index >= static_cast<int32_t>(photoViews_.size()) || !photoViews_[static_cast<size_t>(index)]) {
        return false;
    }
    if (slotGenerations_[static_cast<size_t>(index)] != generation) {
        return false;
    }
    return dataSource_ && photoKey(dataSource_->photoAtIndex(index)) == key;
}

void VQLPhotoViewerViewController::loadThumbnailByIndex(int32_t index)
{
    if (!dataSource_ || index < 0 || index >= dataSource_->numberOfPhotos() ||
        index >= static_cast<int32_t>(photoViews_.size())) {
        return;
    }
    VQLPhotoPtr photo = dataSource_->photoAtIndex(index);
    std::shared_ptr<VQLPhotoView>& slot = photoViews_[static_cast<size_t>(index)];
    if (slot) {
        slot->turnOffZoom();
        const bool nextToCurrent = index == currentIndex_ + 1 || currentIndex_ == index + 1;
        if (getMediaType(index) == 4 && nextToCurrent && moviePlayerController_ &&
            moviePlayerController_->playbackState() != fw::media::PlaybackState::stopped) {
            // Swiping away from a playing video stops it.
            stopLocalVideo();
        }
        return;
    }
    std::shared_ptr<VQLPhotoView> page = VQLPhotoView::initWithFrame(frameForPageAtIndex(static_cast<uint32_t>(index)),
                                                                     getMediaType(index));
    page->setPhotoViewDelegate(std::static_pointer_cast<PhotoViewDelegate>(self()));
    page->setIndex(index);
    page->setBackgroundColor(fw::ui::Color::clearColor());
    scrollView_->addSubview(page);
    slot = page;
    const uint64_t generation = nextGeneration_++;
    slotGenerations_[static_cast<size_t>(index)] = generation;
    slotShowsFullScreen_[static_cast<size_t>(index)] = false;
    if (!photo) {
        return;
    }
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    std::shared_ptr<ViewerPhotoSource> source = ViewerPhotoSource::shared();
    const std::string key = photoKey(photo);
    viewerQueue_.async([weak, source, photo, index, generation, key] {
        source->getThumbnailByPhoto(
            photo, index,
            [weak, generation, key](const VQLPhotoPtr& answered, int32_t code, std::shared_ptr<fw::ui::Image> image) {
                if (!image || !answered) {
                    return;
                }
                // Decoded here, on the answering thread: a swipe's main-thread
                // work stays the page's own.
                (void)image->cgImage();
                fw::dispatch::mainQueue().async([weak, generation, key, answered, code, image] {
                    auto viewer = weak.lock();
                    if (!viewer || !viewer->answerStillWanted(code, generation, key) ||
                        viewer->slotShowsFullScreen_[static_cast<size_t>(code)]) {
                        return;
                    }
                    viewer->photoViews_[static_cast<size_t>(code)]->setImage(uprightThumbnail(answered, *image),
                                                                             viewer->getMediaType(code));
                });
            });
    });
}

void VQLPhotoViewerViewController::loadFullScreenPhoto(int32_t index)
{
    if (!dataSource_ || index < 0 || index >= dataSource_->numberOfPhotos() || !operationQueue_) {
        return;
    }
    // Loads queued for an earlier current item never start.
    operationQueue_->cancelAllOperations();
    VQLPhotoPtr photo = dataSource_->photoAtIndex(index);
    if (!photo) {
        return;
    }
    if (!VQLPhotoHandler::isLocalAssetUrl(photo) && VQLPhotoHandler::isCloudPCOnlyItem(photo) &&
        !VQLPhotoHandler::checkCloudPCStatus()) {
        // Shown at every queued load of such an item; the load still runs and
        // may answer from the cache.
        AppViews::appShell()->showCannotConnectToYourCloudPc();
    }
    std::shared_ptr<ViewerPhotoSource> source = ViewerPhotoSource::shared();
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    auto queueLoad = [&](int32_t n, const VQLPhotoPtr& item) {
        const uint64_t generation = slotGeneration(n);
        const std::string key = photoKey(item);
        // Runs on the operation's thread: the drawing is done there, the
        // page is touched on the main queue only.
        PhotoImageCallback completion = [weak, generation, key](int32_t code, const VQLPhotoPtr& answered,
                                                                PhotoImageObject image) {
            if (const auto* still = std::get_if<std::shared_ptr<fw::ui::Image>>(&image); still && *still) {
                std::optional<fw::ui::Image> upright = getCorrectRotationByType(answered, **still);
                PhotoImageObject drawn = upright ? PhotoImageObject(std::make_shared<fw::ui::Image>(*upright))
                                                 : PhotoImageObject(std::shared_ptr<fw::ui::Image>());
                fw::dispatch::mainQueue().async([weak, generation, key, code, answered, drawn] {
                    if (auto viewer = weak.lock()) {
                        viewer->applyFullScreenAnswer(code, generation, key, answered, drawn);
                    }
                });
                return;
            }
            if (std::holds_alternative<std::shared_ptr<VQLMultiPictureObject>>(image)) {
                fw::dispatch::mainQueue().async([weak, generation, key, code, answered, image] {
                    if (auto viewer = weak.lock()) {
                        viewer->applyFullScreenAnswer(code, generation, key, answered, image);
                    }
                });
            }
            // Nothing loaded: the page keeps its thumbnail.
        };
        operationQueue_->addOperation(source->makeResizeOperation(n, item, std::move(completion)));
    };
    queueLoad(index, photo);
    for (int32_t neighbour : {index - 1, index + 1}) {
        VQLPhotoPtr item = dataSource_->photoAtIndex(neighbour);
        // Videos and camera-roll pictures wait until they are current (a
        // camera-roll photo of the library carries its asset, not always an
        // asset URL).
        if (item && isLoadedAheadType(item->type()) && !VQLPhotoHandler::isLocalAssetUrl(item) &&
            item->sourceType() != VQLSourceTypeCameraRoll) {
            queueLoad(neighbour, item);
        }
    }
}

void VQLPhotoViewerViewController::applyFullScreenAnswer(int32_t index, uint64_t generation, const std::string& key,
                                                         const VQLPhotoPtr& photo, PhotoImageObject image)
{
    if (!answerStillWanted(index, generation, key)) {
        return;
    }
    std::shared_ptr<VQLPhotoView> page = photoViews_[static_cast<size_t>(index)];
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    if (std::holds_alternative<std::shared_ptr<fw::ui::Image>>(image)) {
        const auto& upright = std::get<std::shared_ptr<fw::ui::Image>>(image);
        const bool stillCurrent = index == currentIndex_ && !isVideoType(photo->type());
        if (upright) {
            page->setImage(*upright, getMediaType(index));
            slotShowsFullScreen_[static_cast<size_t>(index)] = true;
        } else if (stillCurrent) {
            VQLErrorAlertHandler::showUnexpectedError();
        }
        if (stillCurrent && cast) {
            cast->playPhoto(photo);
        }
        page->unlockZoom();
        return;
    }
    const auto& pictures = std::get<std::shared_ptr<VQLMultiPictureObject>>(image);
    if (index != currentIndex_ || !pictures) {
        // A neighbour's set waits until it is current.
        return;
    }
    if (isInteractiveMode_) {
        setLoadMPOtoPhotoView(pictures, page);
    } else if (!pictures->images.empty() && pictures->images.front()) {
        page->setImage(*pictures->images.front(), 0);
        slotShowsFullScreen_[static_cast<size_t>(index)] = true;
    }
    dismissLoadDataView();
    if (cast) {
        cast->playPhoto(photo);
    }
}

void VQLPhotoViewerViewController::checkLocalAssetIsExist(const VQLPhotoPtr& photo)
{
    if (!photo || !VQLPhotoHandler::isLocalAssetUrl(photo)) {
        return;
    }
    std::shared_ptr<ViewerPhotoSource> source = ViewerPhotoSource::shared();
    source->getAssetByPhoto(photo, [source, photo](fw::assets::AssetPtr asset) {
        if (asset) {
            return;
        }
        // The picture was deleted from the device's library.
        if (photo->sourceType() == VQLSourceTypeCameraRoll) {
            source->removeLocalAssetFromDB(photo);
        } else {
            source->removeAssetURLDataFromDB(photo);
        }
    });
}

std::optional<fw::URL> VQLPhotoViewerViewController::getMediaURLByIndex(int32_t index)
{
    VQLPhotoPtr photo = dataSource_ ? dataSource_->photoAtIndex(index) : nullptr;
    if (!photo) {
        return std::nullopt;
    }
    switch (photo->type()) {
    case VQLPhotoTypeAssetsPhoto:
    case VQLPhotoTypeAssetsVideo:
        // The asset's own URL, as the list answers it.
        return dataSource_->getMediaURLByIndex(index);
    case VQLPhotoTypeCloudPhoto: {
        if (photo->downloadStatus() == 3) {
            if (std::optional<fw::URL> local = photo->localURL()) {
                return local;
            }
        }
        if (auto id = photo->objectID()) {
            if (std::optional<fw::URL> file = AppViews::downloadManager()->isFileDownloadedByObjectId(*id)) {
                return file;
            }
        }
        return photo->remoteURL();
    }
    case VQLPhotoTypeCloudVideo: {
        if (auto id = photo->objectID()) {
            if (std::optional<fw::URL> file = AppViews::downloadManager()->isFileDownloadedByObjectId(*id)) {
                return file;
            }
        }
        // A cloud video plays only from a downloaded file: ask for one.
        ViewerPhotoSource::shared()->makeAvailableOfflineForPhotos({photo}, false);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void VQLPhotoViewerViewController::downloadCurrentPhoto()
{
    // The photo the button was tapped on, kept even if the user pages on or
    // leaves the viewer while the PC wakes.
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    checkNetworkScenarios([photo](bool proceed) {
        if (proceed) {
            ViewerPhotoSource::shared()->makeAvailableOfflineForPhoto(photo, false);
        }
    });
}

void VQLPhotoViewerViewController::downloadCurrentPhotoUseHighPirority()
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    std::shared_ptr<ViewerPhotoSource> source = ViewerPhotoSource::shared();
    if (photo->downloadStatus() != 3) {
        // Cancelled and queued again: the download moves to high priority.
        source->cancelDownloadPhoto(photo);
    }
    source->makeAvailableOfflineForPhoto(photo, true);
}

bool VQLPhotoViewerViewController::checkCurrentPhotoIsDownloading() const
{
    VQLPhotoPtr photo = getCurrentPhoto();
    const int32_t state = photo ? ViewerPhotoSource::shared()->isDownloadedPhoto(photo) : 0;
    return state == 1 || state == 2;
}

bool VQLPhotoViewerViewController::checkCurrentPhotoIsDownloaded() const
{
    VQLPhotoPtr photo = getCurrentPhoto();
    return photo && ViewerPhotoSource::shared()->isDownloadedPhoto(photo) == 3;
}

bool VQLPhotoViewerViewController::checkCurrentPhotoIsDownload() const
{
    VQLPhotoPtr photo = getCurrentPhoto();
    return photo && ViewerPhotoSource::shared()->isDownloadedPhoto(photo) != 0;
}

void VQLPhotoViewerViewController::showLoadDataView()
{
    dismissLoadDataView();
    auto spinner = fw::ui::create<fw::ui::ActivityIndicatorView>(fw::ui::ActivityIndicatorViewStyle::whiteLarge);
    spinner->sizeToFit();
    spinner->setAutoresizingMask(fw::ui::AutoresizingFlexibleLeftMargin | fw::ui::AutoresizingFlexibleRightMargin |
                                 fw::ui::AutoresizingFlexibleTopMargin | fw::ui::AutoresizingFlexibleBottomMargin);
    spinner->startAnimating();
    loadDataIndicator_ = spinner;
    if (std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView()) {
        spinner->setCenter(page->center());
        if (auto pages = page->superview()) {
            pages->addSubview(spinner);
        }
    }
}

void VQLPhotoViewerViewController::dismissLoadDataView()
{
    if (!loadDataIndicator_) {
        return;
    }
    loadDataIndicator_->stopAnimating();
    loadDataIndicator_->removeFromSuperview();
    loadDataIndicator_ = nullptr;
}
