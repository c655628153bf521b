// The viewer's downloads: the network and PC test every download from the
// PC runs first (waking a PC in standby), the download a share waits for,
// the download queue's progress and completion for the listed photos, and
// the ways to cancel.
#include <cmath>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_media.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "viewer_photo_source.h"
#include "vq_alert_view.h"
#include "vq_records.h"
#include "vql_error_alert_handler.h"
#include "vql_jpeg_parser.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo_data_source.h"
#include "vql_photo_handler.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_video_player_views.h"

namespace {

std::string networkText(const char* key)
{
    std::shared_ptr<fw::Bundle> bundle = fw::Bundle::mainBundle();
    return bundle ? bundle->localizedString(key) : std::string(key);
}

// The alerts' answers reach the viewer only while it lives.
class AlertRelay final : public VQAlertViewDelegate {
public:
    explicit AlertRelay(std::weak_ptr<VQLPhotoViewerViewController> viewer) : viewer_(std::move(viewer)) {}
    uint32_t optionalMethods() const override { return kClickedButtonAtIndex; }
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override
    {
        if (auto viewer = viewer_.lock()) {
            viewer->alertView(alert, buttonIndex);
        }
    }

private:
    std::weak_ptr<VQLPhotoViewerViewController> viewer_;
};

std::optional<std::string> stringValue(const fw::Dictionary& info, const char* key)
{
    auto it = info.find(key);
    return it == info.end() ? std::nullopt : it->second.asString();
}

bool hasError(const fw::Dictionary& info)
{
    auto it = info.find("error");
    return it != info.end() && !it->second.isNull();
}

} // namespace

// ---- The network and PC test ------------------------------------------------------------

void VQLPhotoViewerViewController::checkNetworkScenarios(std::function<void(bool proceed)> continuation)
{
    if (!continuation) {
        return;
    }
    if (!alertRelay_) {
        alertRelay_ = std::make_shared<AlertRelay>(weakSelf());
    }
    const int32_t network = VQLGetNetworkStatus();
    if (network == 1) {
        // Either button only closes the alert: the user decides in the
        // settings whether the mobile network may be used.
        VQAlertView::initWithTitle(networkText("STRING_NETWROK_LOST_TITLE"), networkText("STRING_YOU_HAVE_USE_MOBILE_NETWORK"),
                                   alertRelay_, networkText("STRING_CANCEL"), {networkText("STRING_SETTINGS")})
            ->show();
        continuation(false);
        return;
    }
    if (network == 0) {
        VQLErrorAlertHandler::showYourConnectionIsLost();
        continuation(false);
        return;
    }
    std::shared_ptr<AppFacadePort> facade = AppViews::facade();
    std::shared_ptr<const VQDevice> server = facade ? facade->getMediaServer() : nullptr;
    const int32_t state = server ? server->connectionState() : 0;
    if (state == 1) {
        VQLErrorAlertHandler::showCannotConnectToYourCloudPc();
        continuation(false);
        return;
    }
    if (state != 3) {
        continuation(true);
        return;
    }
    VQLLoadingActivityAlert::showLoadingAlert(networkText("STRING_WAITING_FOR_CLOUD"));
    // The wake-up blocks for up to a minute and the user may leave the viewer
    // meanwhile: the continuation runs whatever became of it (a turn or a
    // download asked for must still be made), so it holds nothing of the
    // viewer but what it locks itself.
    fw::dispatch::globalQueue().async([server, continuation = std::move(continuation)] {
        std::shared_ptr<AppEngineManagerPort> engine = AppViews::engineManager();
        const bool awake = engine && engine->remoteWakeUpCloudPC(*server);
        fw::dispatch::mainQueue().async([awake, continuation] {
            VQLLoadingActivityAlert::dismiss();
            continuation(awake);
        });
    });
}

// ---- Downloads ----------------------------------------------------------------------------------

void VQLPhotoViewerViewController::downloadForShare()
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!page || !photo) {
        return;
    }
    downloadCurrentPhotoUseHighPirority();
    if (page->mediaType() == 4) {
        setupVideoDownloadView(photo->downloadStatus());
        return;
    }
    if (!alertRelay_) {
        alertRelay_ = std::make_shared<AlertRelay>(weakSelf());
    }
    VQLLoadingActivityAlert::setDownloadFileSize(0, photo->fileSize(), 0, 0, alertRelay_);
    downloadProgressAlert_ = VQLLoadingActivityAlert::currentAlert();
}

void VQLPhotoViewerViewController::didClickViewerControlPanelDownload(fw::ui::Button&)
{
    downloadCurrentPhoto();
    updateUILayout();
}

namespace {

// The listed photo a notification names (a fresh photo with only the id
// compares by it); none when the list does not hold it.
VQLPhotoPtr findListedPhoto(const std::shared_ptr<VQLPhotoDataSource>& dataSource, const std::string& objectId,
                            int32_t* index)
{
    if (!dataSource) {
        return nullptr;
    }
    VQLPhotoPtr probe = VQLPhoto::init();
    probe->setObjectID(objectId);
    const VQLPhotoDataSource::PhotoList photos = dataSource->images().value_or(VQLPhotoDataSource::PhotoList{});
    for (size_t i = 0; i < photos.size(); ++i) {
        if (photos[i] && photos[i]->isEqual(*probe)) {
            *index = static_cast<int32_t>(i);
            return dataSource->photoAtIndex(*index);
        }
    }
    return nullptr;
}

} // namespace

void VQLPhotoViewerViewController::onProgressUpdate(const fw::Notification& notification)
{
    const fw::Dictionary& info = notification.userInfo;
    const std::optional<std::string> objectId = stringValue(info, "objectId");
    if (!objectId || hasError(info) || VQLPhotoHandler::isThumbnailOrCachePhotoObject(*objectId)) {
        return;
    }
    // Decimal text or a number: read by its integer value.
    auto it = info.find("progress");
    const int32_t progress = it != info.end() ? it->second.intValue() : 0;
    int32_t index = -1;
    VQLPhotoPtr photo = findListedPhoto(dataSource_, *objectId, &index);
    if (!photo) {
        return;
    }
    // A cancelled download keeps status 0 whatever progress still arrives.
    if (photo->downloadStatus() != 0) {
        photo->setDownloadStatus(2);
        photo->setDownloadProgress(progress);
    }
    VQLPhotoPtr current = getCurrentPhoto();
    if (!current || !current->isEqual(*photo)) {
        return;
    }
    updateUILayout();
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!page) {
        return;
    }
    if (page->mediaType() == 4) {
        auto gauge = std::static_pointer_cast<VQLDownloadView>(downloadView_);
        if (scrollView_ && gauge && current->downloadStatus() == 2) {
            gauge->showProgress(progress, current->fileSize(), true);
        }
    } else if (shareMode_) {
        const uint64_t size = photo->fileSize();
        const double done = static_cast<double>(static_cast<uint64_t>(photo->downloadProgress()) * size) / 100.0;
        VQLLoadingActivityAlert::setDownloadFileSize(static_cast<uint64_t>(static_cast<float>(done)), size, 0, 0,
                                                     alertRelay_);
        downloadProgressAlert_ = VQLLoadingActivityAlert::currentAlert();
    }
}

void VQLPhotoViewerViewController::onDownloadComplete(const fw::Notification& notification)
{
    const fw::Dictionary& info = notification.userInfo;
    const std::optional<std::string> objectId = stringValue(info, "objectId");
    if (!objectId || VQLPhotoHandler::isThumbnailOrCachePhotoObject(*objectId)) {
        return;
    }
    const bool failed = hasError(info);
    std::optional<fw::URL> file;
    if (auto it = info.find("filePath"); it != info.end()) {
        file = it->second.asURL();
        if (!file) {
            if (std::optional<std::string> path = it->second.asString()) {
                file = fw::URL::fileURL(*path);
            }
        }
    }
    int32_t index = -1;
    VQLPhotoPtr photo = findListedPhoto(dataSource_, *objectId, &index);
    if (photo && !failed) {
        photo->setDownloadStatus(3);
        photo->setLocalURL(file);
    } else if (photo) {
        // The queue has marked its own entry; without this the photo stays
        // "downloading" for good, its gauge with it, and play asks nothing.
        photo->setDownloadStatus(ViewerPhotoSource::shared()->isDownloadedPhoto(photo));
    }
    VQLPhotoPtr current = getCurrentPhoto();
    if (!photo || !current || !current->isEqual(*photo)) {
        return;
    }
    if (failed) {
        // Only the page whose download failed leaves interactive mode: the
        // mode is the current page's, and another photo's media type would
        // stop or restart what this page plays.
        if (isInteractiveMode_) {
            switchInteractiveMode(photo);
            updateControlPanelUI(photo);
        }
        VQLLoadingActivityAlert::dismiss();
        if (errorMessageDisplay_) {
            VQLErrorAlertHandler::showUnexpectedError();
            errorMessageDisplay_ = false;
        }
        if (shareMode_) {
            ViewerPhotoSource::shared()->cancelDownloadPhoto(photo);
            shareMode_ = false;
        }
        updateUILayout();
        return;
    }
    updateUILayout();
    if (std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView()) {
        const bool videoPage = page->mediaType() == 4;
        if (!isInteractiveMode_) {
            if (!videoPage) {
                if (photo->isMPO()) {
                    loadFullScreenPhoto(currentIndex_);
                } else {
                    dataSource_->setFullScreenImage(photo, page);
                }
            } else if (!shareMode_) {
                if (photo->isMPO()) {
                    loadFullScreenPhoto(currentIndex_);
                } else {
                    currentStatus_ = 1;
                    showChrome();
                }
            }
        } else if (!videoPage) {
            const int32_t mediaType = photo->mediaType();
            if (mediaType == VQLMediaTypeSoundPhoto) {
                startSound(photo);
            } else if (mediaType == VQLMediaTypeFreeFocus || mediaType == VQLMediaTypeMultiAngle) {
                loadMPOOnView(photo);
                dismissLoadDataView();
            }
        } else if (!shareMode_) {
            if (photo->isMPO()) {
                loadFullScreenPhoto(currentIndex_);
            } else {
                // The video asked for while it was downloading plays now.
                playButtonClicked();
            }
        }
    }
    VQLLoadingActivityAlert::dismiss();
    if (shareMode_) {
        continueWaitingShare(photo);
    }
}

// ---- Cancelling -------------------------------------------------------------------------------

void VQLPhotoViewerViewController::cancelShare()
{
    if (VQLPhotoPtr photo = getCurrentPhoto()) {
        ViewerPhotoSource::shared()->cancelDownloadPhoto(photo);
    }
    updateUILayout();
    shareMode_ = false;
}

void VQLPhotoViewerViewController::clickCancelButton()
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    photo->setDownloadStatus(0);
    if (isInteractiveMode_) {
        switchInteractiveMode(photo);
    } else {
        cancelDownloadVideo();
        updateUILayout();
    }
}

void VQLPhotoViewerViewController::alertView(VQAlertView& alert, int64_t buttonIndex)
{
    // Recognised by the alert itself and its cancel button's place, never by
    // a title: the mobile-network alert has a Cancel button too.
    std::shared_ptr<VQAlertView> progress = downloadProgressAlert_.lock();
    if (progress && progress.get() == &alert && buttonIndex == 0) {
        downloadProgressAlert_.reset();
        cancelShare();
    }
}
