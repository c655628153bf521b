// The viewer's members that interactive mode, video playback, casting,
// the slideshow, sharing, downloads and the photo actions fill in: until
// then each logs "not built yet" the first time it is called and does
// nothing.
#include "vql_multi_picture_object.h"
#include "vql_photo_viewer_view_controller.h"

void VQLPhotoViewerViewController::switchInteractiveMode(const VQLPhotoPtr&)
{
    notBuiltYet("switchInteractiveMode");
}

void VQLPhotoViewerViewController::checkIsNeedToLockZoom()
{
    notBuiltYet("checkIsNeedToLockZoom");
}

void VQLPhotoViewerViewController::updateControlPanelByPhotoMediaType(const VQLPhotoPtr&)
{
    notBuiltYet("updateControlPanelByPhotoMediaType");
}

void VQLPhotoViewerViewController::stopCastToVideo()
{
    notBuiltYet("stopCastToVideo");
}

void VQLPhotoViewerViewController::handleDisplayCastIndicator()
{
    notBuiltYet("handleDisplayCastIndicator");
}

void VQLPhotoViewerViewController::showCastIndicator()
{
    notBuiltYet("showCastIndicator");
}

void VQLPhotoViewerViewController::removeCastIndicator()
{
    notBuiltYet("removeCastIndicator");
}

void VQLPhotoViewerViewController::hideCastIndicator()
{
    notBuiltYet("hideCastIndicator");
}

void VQLPhotoViewerViewController::didClickCastButton()
{
    notBuiltYet("didClickCastButton");
}

void VQLPhotoViewerViewController::pauseSlideshowWhenCasting()
{
    notBuiltYet("pauseSlideshowWhenCasting");
}

void VQLPhotoViewerViewController::handleCastDeviceChange(const fw::Notification&)
{
    notBuiltYet("handleCastDeviceChange");
}

void VQLPhotoViewerViewController::handleCastConnectStatusChange(const fw::Notification&)
{
    notBuiltYet("handleCastConnectStatusChange");
}

void VQLPhotoViewerViewController::handleCastStreamPositionChanged(const fw::Notification&)
{
    notBuiltYet("handleCastStreamPositionChanged");
}

void VQLPhotoViewerViewController::handleCastStreamStatusChange(const fw::Notification&)
{
    notBuiltYet("handleCastStreamStatusChange");
}

void VQLPhotoViewerViewController::hidePopup()
{
    notBuiltYet("hidePopup");
}

void VQLPhotoViewerViewController::didClickShareButton()
{
    notBuiltYet("didClickShareButton");
}

void VQLPhotoViewerViewController::checkNetworkScenarios(std::function<void(bool proceed)>)
{
    notBuiltYet("checkNetworkScenarios");
}

void VQLPhotoViewerViewController::onDownloadComplete(const fw::Notification&)
{
    notBuiltYet("onDownloadComplete");
}

void VQLPhotoViewerViewController::onProgressUpdate(const fw::Notification&)
{
    notBuiltYet("onProgressUpdate");
}

void VQLPhotoViewerViewController::didDismissWithButtonIndex(fw::ui::ActionSheet&, int64_t)
{
    notBuiltYet("didDismissWithButtonIndex");
}

void VQLPhotoViewerViewController::didClickViewerControlPanelDelete(fw::ui::Button&)
{
    notBuiltYet("didClickViewerControlPanelDelete");
}

void VQLPhotoViewerViewController::didClickViewerControlPanelAbum(fw::ui::Button&)
{
    notBuiltYet("didClickViewerControlPanelAbum");
}

void VQLPhotoViewerViewController::didClickViewerControlPanelDownload(fw::ui::Button&)
{
    notBuiltYet("didClickViewerControlPanelDownload");
}

void VQLPhotoViewerViewController::didClickViewerControlPanelOrvoShare(fw::ui::Button&)
{
    notBuiltYet("didClickViewerControlPanelOrvoShare");
}

void VQLPhotoViewerViewController::viewDetailDone()
{
    notBuiltYet("viewDetailDone");
}
