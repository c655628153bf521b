// Interactive mode: the viewer's one flag for an activated page, what
// switching it starts or stops for each kind of photo, the sound of a sound
// photo, the per-kind zoom lock and the kind handed to the control panel.
#include "app_log.h"
#include "app_views.h"
#include "fw_dispatch.h"
#include "fw_media.h"
#include "manager_views.h"
#include "viewer_photo_source.h"
#include "vql_jpeg_parser.h"
#include "vql_multi_picture_object.h"
#include "vql_photo_viewer_view_controller.h"

namespace {

// The sound player holds its delegate weakly; this one reaches the viewer
// only while it lives.
class AudioRelay final : public fw::media::AudioPlayerDelegate {
public:
    explicit AudioRelay(std::weak_ptr<VQLPhotoViewerViewController> viewer) : viewer_(std::move(viewer)) {}
    void audioPlayerDidFinishPlaying(fw::media::AudioPlayer& player, bool success) override
    {
        if (auto viewer = viewer_.lock()) {
            viewer->audioPlayerDidFinishPlaying(player, success);
        }
    }

private:
    std::weak_ptr<VQLPhotoViewerViewController> viewer_;
};

} // namespace

void VQLPhotoViewerViewController::switchInteractiveMode(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return;
    }
    if (isInteractiveMode_) {
        turnOffInteractiveMode();
    } else {
        turnOnInteractiveMode();
    }
    const bool entering = isInteractiveMode_;
    const int32_t mediaType = photo->mediaType();
    if (mediaType == VQLMediaTypeVideo) {
        if (entering) {
            playButtonClicked();
            return;
        }
        // A video that never reached the device stops downloading with its
        // playback; a downloaded one keeps its file.
        const bool downloaded = checkCurrentPhotoIsDownloaded();
        pauseBtnClicked();
        if (!downloaded) {
            cancelDownloadVideo();
        }
        return;
    }
    if (mediaType == VQLMediaTypePhoto) {
        // The same play action starts and stops the slideshow.
        playButtonClicked();
        return;
    }
    if (mediaType != VQLMediaTypeMultiAngle && mediaType != VQLMediaTypeFreeFocus &&
        mediaType != VQLMediaTypeSoundPhoto) {
        return;
    }
    if (entering) {
        if (checkCurrentPhotoIsDownloading()) {
            ViewerPhotoSource::shared()->cancelDownloadPhoto(photo);
            dismissLoadDataView();
        } else if (checkCurrentPhotoIsDownloaded()) {
            if (mediaType == VQLMediaTypeSoundPhoto) {
                startSound(photo);
            } else {
                loadMPOOnView(photo);
            }
        } else {
            showLoadDataView();
            downloadCurrentPhotoUseHighPirority();
        }
        return;
    }
    if (mediaType == VQLMediaTypeSoundPhoto && myPlayer_) {
        // Stopped by the viewer: no end-of-playback call follows.
        myPlayer_->stop();
        myPlayer_ = nullptr;
    }
    cancelDownloadVideo();
    dismissLoadDataView();
    if (mediaType == VQLMediaTypeSoundPhoto) {
        return;
    }
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!page) {
        return;
    }
    if (mpo_ && !mpoImages_.empty()) {
        currentMPOIndex_ = 0;
        page->setImage(mpoImages_.front(), 0);
    }
    if (panRecognizer_) {
        page->removeGestureRecognizer(panRecognizer_);
        panRecognizer_ = nullptr;
    }
}

void VQLPhotoViewerViewController::startSound(const VQLPhotoPtr& requested)
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo || !requested) {
        return;
    }
    showLoadDataView();
    const std::string objectId = photo->objectID().value_or(std::string());
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    // The file is found and read off the main queue; the photo, the mode and
    // the player are main-queue state, so the answer is taken there.
    fw::dispatch::globalQueue().async([weak, photo, objectId] {
        std::shared_ptr<DownloadManagerView> downloads = AppViews::downloadManager();
        std::optional<fw::URL> file = downloads ? downloads->isFileDownloadedByObjectId(objectId) : std::nullopt;
        auto deliver = [weak, photo, file](std::optional<fw::Data> audio) {
            fw::dispatch::mainQueue().async([weak, photo, file, audio = std::move(audio)] {
                auto viewer = weak.lock();
                if (!viewer) {
                    return;
                }
                viewer->dismissLoadDataView();
                if (file) {
                    photo->setLocalURL(file);
                }
                VQLPhotoPtr current = viewer->getCurrentPhoto();
                if (!audio || !viewer->isInteractiveMode_ || !current || !current->isEqual(*photo)) {
                    return;
                }
                fw::ErrorPtr error;
                std::shared_ptr<fw::media::AudioPlayer> player = fw::media::AudioPlayer::create(*audio, &error);
                viewer->myPlayer_ = player;
                if (!player) {
                    VQLLOG("the sound photo's sound cannot be played (%s)", error ? "refused" : "no player");
                    return;
                }
                if (!viewer->audioRelay_) {
                    viewer->audioRelay_ = std::make_shared<AudioRelay>(weak);
                }
                player->setDelegate(viewer->audioRelay_);
                player->play();
            });
        };
        if (!file || !file->isFileURL() ||
            !VQLJPEGParser::checkFileIsSoundPhoto2(file->path(),
                                                   [&deliver](const std::optional<fw::Data>& audio) { deliver(audio); })) {
            deliver(std::nullopt);
        }
    });
}

void VQLPhotoViewerViewController::audioPlayerDidFinishPlaying(fw::media::AudioPlayer&, bool)
{
    turnOffInteractiveMode();
    updateControlPanelUI(getCurrentPhoto());
    myPlayer_ = nullptr;
}

void VQLPhotoViewerViewController::checkIsNeedToLockZoom()
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!page) {
        return;
    }
    VQLPhotoPtr photo = getCurrentPhoto();
    const int32_t mediaType = photo ? photo->mediaType() : VQLMediaTypeVideo;
    if (!photo || mediaType == VQLMediaTypeVideo || mediaType == VQLMediaTypeMultiAngle) {
        page->lockZoom();
    } else if (page->isLockSoom()) {
        // Only a locked page gets its own scales back: an unlocked one may
        // zoom further after a rotation.
        page->unlockZoom();
    }
}

void VQLPhotoViewerViewController::updateControlPanelByPhotoMediaType(const VQLPhotoPtr&)
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo || !controlPanel_) {
        return;
    }
    controlPanel_->setMediaType(photo->mediaType());
}
