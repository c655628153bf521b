// The viewer's members that interactive mode, video playback, casting,
// the slideshow, sharing, downloads and the photo actions fill in: until
// then each logs "not built yet" the first time it is called and does
// nothing.
#include "vql_multi_picture_object.h"
#include "vql_photo_viewer_view_controller.h"

// Each body hands its member's own name as a literal to notBuiltYet and returns. The bodies read
// and write no viewer state themselves, and the parameters stay unnamed because nothing uses them.
// The literal is typed by hand, so renaming a member means changing its text too.
void VQLPhotoViewerViewController::loadMPOOnView(const VQLPhotoPtr&)
{
    notBuiltYet("loadMPOOnView");
}

void VQLPhotoViewerViewController::interactiveOnMPO(const fw::ui::Point&)
{
    notBuiltYet("interactiveOnMPO");
}

void VQLPhotoViewerViewController::updateFreefocusIcon()
{
    notBuiltYet("updateFreefocusIcon");
}

void VQLPhotoViewerViewController::setLoadMPOtoPhotoView(const std::shared_ptr<VQLMultiPictureObject>&, const std::shared_ptr<VQLPhotoView>&)
{
    notBuiltYet("setLoadMPOtoPhotoView");
}

void VQLPhotoViewerViewController::stopLocalVideo()
{
    notBuiltYet("stopLocalVideo");
}

void VQLPhotoViewerViewController::stopVideo()
{
    notBuiltYet("stopVideo");
}

void VQLPhotoViewerViewController::removeSeekBar()
{
    notBuiltYet("removeSeekBar");
}

void VQLPhotoViewerViewController::addSeekBar()
{
    notBuiltYet("addSeekBar");
}

void VQLPhotoViewerViewController::setSeekBarCurrentTime(float)
{
    notBuiltYet("setSeekBarCurrentTime");
}

// downloadForShare calls this for a page of media type 4, right after queueing the download, with
// the photo's download status as the argument. It then returns without opening the progress alert
// other pages get.
void VQLPhotoViewerViewController::setupVideoDownloadView(int32_t)
{
    notBuiltYet("setupVideoDownloadView");
}

void VQLPhotoViewerViewController::removeVideoDownloadView()
{
    notBuiltYet("removeVideoDownloadView");
}

void VQLPhotoViewerViewController::playbackCurrentTimeChange(const fw::Notification&)
{
    notBuiltYet("playbackCurrentTimeChange");
}

void VQLPhotoViewerViewController::seekBarValueChange(const fw::Notification&)
{
    notBuiltYet("seekBarValueChange");
}

void VQLPhotoViewerViewController::seekBarValueChangeDone(const fw::Notification&)
{
    notBuiltYet("seekBarValueChangeDone");
}

// The playSlideshow menu entry calls this after giving the slideshow manager, if there is one, its
// playlist and index, so a body may expect both to be set by then.
void VQLPhotoViewerViewController::startSlideShow()
{
    notBuiltYet("startSlideShow");
}

// Both share entries call this with true, after pauseVideo and before hidePopup.
void VQLPhotoViewerViewController::stopSlideShow(bool)
{
    notBuiltYet("stopSlideShow");
}

void VQLPhotoViewerViewController::pauseSlideShow(bool)
{
    notBuiltYet("pauseSlideShow");
}

void VQLPhotoViewerViewController::playSlideshowButtonClick()
{
    notBuiltYet("playSlideshowButtonClick");
}

void VQLPhotoViewerViewController::timesup(const SlideshowSlide&)
{
    notBuiltYet("timesup");
}
