// Sharing the selection (to other applications through the share sheet,
// or as an e-mail album share), each first fetching the photos that live
// only on the PC; starting a slideshow of the selection and opening one
// photo in the viewer; and getting back to what plays on a cast target or as
// a slideshow, with the play-to strip along the bottom.
#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "viewer_views.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"
#include "vql_photo_data_source.h"
#include "vql_view_controller.h"

using namespace fw::ui;

namespace {

// Takes the user from a selection to a share, a slideshow or the viewer. The two share clicks
// record shareToType and meet in startShare, which shares at once when nothing has to be fetched
// and otherwise opens a progress alert and queues the downloads. The share methods rebuild
// shareArray_ from selectedArray, so the selection has to last until they run and is dropped
// afterwards. The playback methods wrap their photos in a new VQLPhotoDataSource and push a viewer
// made from it. The strip's view and its layout rules are kept as a pair, the old pair leaving
// before a new one comes.
constexpr const char* kShareToOthersLabel = "main_view_share_to_others";
constexpr const char* kOrvoShareLabel = "main_view_orvoshare";
// These two values are compared with VQLPhoto::type(), not with sourceType(), which
// checkSelectItemToShowOrvoShareOption reads beside it.
constexpr int32_t kShareCloudPhoto = 3;
constexpr int32_t kShareCloudVideo = 4;
// Used both as the app delegate's current play type and as a viewer's status; clickNowPlayButton
// opens the viewer with status 0 for any other play type.
constexpr int32_t kViewerPlaysVideo = 1;
constexpr int32_t kViewerPlaysSlideshow = 2;

// "{0}", "{1}" ... replaced by the values.
std::string fillPlaces(std::string text, const std::vector<std::string>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string place = "{" + std::to_string(i) + "}";
        // The search goes on behind the value just put in, so a value that contains its own place
        // cannot loop for ever. With "{0} of {1}" and the values 1 and 12, the first pass gives "1
        // of {1}" and the second "1 of 12".
        for (size_t at = text.find(place); at != std::string::npos; at = text.find(place, at + values[i].size())) {
            text.replace(at, place.size(), values[i]);
        }
    }
    return text;
}

// A finished share to other applications passes the number of photos as value; the click and
// cancel events are sent without one.
void sendShareEvent(const char* action, const char* label, std::optional<int64_t> value = std::nullopt)
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string(action), std::string(label), value);
}

} // namespace

// ---- the share menu -------------------------------------------------------------------------

void VQLViewController::shareButtonTouchUp()
{
    if (!selectedArray.empty()) {
        showShareMenu();
    }
}

void VQLViewController::showShareMenu()
{
    hidePopup();
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>("", std::static_pointer_cast<ActionSheetDelegate>(self), std::nullopt,
                                               std::nullopt, std::vector<std::string>{});
    // Keyed by the index addButtonWithTitle returns, so the actions stay matched to their buttons
    // whether or not the first option is offered.
    std::map<int64_t, MenuAction> actions;
    if (checkSelectItemToShowOrvoShareOption()) {
        actions[sheet->addButtonWithTitle(browse::localizedText("STRING_ORVO_SHARE"))] = MenuAction::orvoShare;
    }
    actions[sheet->addButtonWithTitle(browse::localizedText("STRING_OTHER_APPS"))] = MenuAction::shareToOthers;
    sheet->setTag(kShareMenuTag);
    // Cancel gets no entry in actions, so its index stands for no share. A tablet's sheet goes
    // without the button.
    if (!browse::onTablet()) {
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(browse::localizedText("STRING_CANCEL")));
    }
    showActionSheet(sheet, std::move(actions), shareBarButtonItem);
}

bool VQLViewController::checkSelectItemToShowOrvoShareOption()
{
    // One fitting item is enough, even in a mixed selection: an album that counts at least one
    // photo, or a photo that is either of type 3 or from the Vistrel source. A video of type 4
    // therefore counts only through its source. Null pointers and an empty selection give false.
    return std::any_of(selectedArray.begin(), selectedArray.end(), [](const ContentItem& item) {
        if (const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&item)) {
            return *album && (*album)->photoCount > 0;
        }
        if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item)) {
            return *photo && ((*photo)->type() == kShareCloudPhoto || (*photo)->sourceType() == VQLSourceTypeVistrel);
        }
        return false;
    });
}

// ---- the two shares -------------------------------------------------------------------------

void VQLViewController::clickShareToOthers()
{
    sendShareEvent("share_to_others_click", kShareToOthersLabel);
    // Outlasts this call: doOrvoShareAlbums reads it later, and 0 there means that videos are left
    // out of the albums.
    shareToType = 1;
    startShare(true);
}

void VQLViewController::clickOrvoShare()
{
    sendShareEvent("orvo_share_click", kOrvoShareLabel);
    shareToType = 0;
    startShare(false);
}

// The flag steers only the immediate share. When photos must be fetched first, this method ends
// with the downloads queued and no share begun, and shareToType, set by the click, is what still
// tells the two kinds apart.
void VQLViewController::startShare(bool toOthers)
{
    if (checkIfNeedDownload() <= 0) {
        if (toOthers) {
            doShareOthers();
        } else {
            doOrvoShare();
        }
        return;
    }
    // Checked before the alert opens, so a failed check leaves neither a progress alert nor queued
    // downloads behind.
    if (!checkNetworkAndCloudPCStatus()) {
        return;
    }
    const int64_t count = static_cast<int64_t>(shareItemNeedDownloadArray.size());
    // The translation's two places are filled as text, never read as a
    // format.
    const std::string message = fillPlaces(browse::localizedText("STRING_DOWNLOADING_X_OF_Y"), {"1", std::to_string(count)});
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    VQLLoadingActivityAlert::showLoadingAlert(browse::localizedText("STRING_PROCESSING"), message, true, browse::localizedText("STRING_CANCEL"),
                                              self);
    progressAlert_ = VQLLoadingActivityAlert::currentAlert();
    // The progress starts at the first file: with three listed photos the message's places are
    // filled with 1 and 3, and this call gets 0, 0, 1 and 3.
    VQLLoadingActivityAlert::setDownloadFileSize(0, 0, 1, count, self);
    // The listed photos are queued ahead of the user's own downloads.
    PhotoManagerView::PhotoList photos;
    for (const ContentItem& item : shareItemNeedDownloadArray) {
        if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item)) {
            photos.push_back(*photo);
        }
    }
    // The block owns a copy of the list and holds no reference to the screen, so later changes to
    // shareItemNeedDownloadArray cannot touch what is being queued.
    fw::dispatch::async(fw::dispatch::globalQueue(),
                        [photos] { AppViews::photoManager()->makeAvailableOfflineForPhotos(photos, true); });
}

void VQLViewController::updateSelectedPhotosToShareArray()
{
    // Cleared first, so an empty selection leaves an empty array instead of the photos of an
    // earlier share; the callers take empty as nothing to share and return.
    shareArray_.clear();
    if (!selectedArray.empty()) {
        shareArray_ = getSelectedPhotoList();
    }
}

void VQLViewController::doShareOthers()
{
    updateSelectedPhotosToShareArray();
    if (shareArray_.empty()) {
        return;
    }
    // Taken by value for the completion, which may run after shareArray_ has been rebuilt.
    const int64_t count = static_cast<int64_t>(shareArray_.size());
    // A weak reference, so the waiting completion does not keep the screen alive. The analytics
    // event is sent even when the screen has gone by then.
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    AppViews::shareManager()->shareItems(shareArray_, shared_from_this(), browse::onTablet() ? shareBarButtonItem : nullptr,
                                         [weak, count](bool shared) {
                                             if (shared) {
                                                 sendShareEvent("share_to_others_done", kShareToOthersLabel, count);
                                             } else {
                                                 sendShareEvent("share_to_others_cancel", kShareToOthersLabel);
                                             }
                                             // Selection mode ends on both outcomes, a share
                                             // called off included.
                                             if (auto screen = weak.lock()) {
                                                 screen->cancelSelectionMode();
                                             }
                                         });
}

void VQLViewController::doOrvoShare()
{
    updateSelectedPhotosToShareArray();
    if (shareArray_.empty()) {
        return;
    }
    std::shared_ptr<ViewController> screen =
        AppViews::emailShareManager()->makeShareScreen(std::nullopt, shareArray_, kShareScreenPhotosPage);
    std::shared_ptr<NavigationController> nav = navigationController();
    if (!screen || !nav) {
        return; // nothing to open: the screen stays as it was
    }
    nav->pushViewController(screen, true);
    // Comes last, after the photos were handed over and the push was made; the early returns above
    // leave the selection in place for another try.
    cancelSelectionMode();
}

// The selection serves here only as a check that something is chosen; what is shared comes from
// the albums passed in. Their photos lists are overwritten in the shared VQLAlbum objects, so
// every other holder of such an album sees the new list too.
void VQLViewController::doOrvoShareAlbums(std::vector<std::shared_ptr<VQLAlbum>> albums)
{
    updateSelectedPhotosToShareArray();
    if (shareArray_.empty()) {
        return;
    }
    auto manager = AppViews::photoManager();
    for (const std::shared_ptr<VQLAlbum>& album : albums) {
        if (!album) {
            continue;
        }
        // A list that could not be had becomes an empty one, which then replaces the album's
        // photos.
        PhotoManagerView::PhotoList photos = manager->getPhotosInAlbum(album).value_or(PhotoManagerView::PhotoList{});
        // Only the e-mail share of an album that counts videos is filtered: of five entries with
        // two videos, three stay. Null entries go in the same pass, and videoCount itself is left
        // as it was.
        if (shareToType == 0 && album->videoCount > 0) {
            std::erase_if(photos, [](const std::shared_ptr<VQLPhoto>& p) { return !p || p->type() == kShareCloudVideo; });
        }
        album->photos = std::move(photos);
    }
    std::shared_ptr<ViewController> screen = AppViews::emailShareManager()->makeShareAlbumScreen(albums);
    std::shared_ptr<NavigationController> nav = navigationController();
    if (!screen || !nav) {
        return;
    }
    nav->pushViewController(screen, true);
    cancelSelectionMode();
}

// ---- slideshow and the viewer ---------------------------------------------------------------

void VQLViewController::startSlideShowAtIndex(size_t)
{
    // Copied before cancelSelectionMode below ends the selection it is read from.
    const std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
    auto source = VQLPhotoDataSource::init();
    source->setImages(photos);
    VQLGetAppDelegate()->setCurrentPlayType(kViewerPlaysSlideshow);
    if (photos.empty()) {
        return;
    }
    auto slideshow = AppViews::slideshowManager();
    // The earlier slideshow is stopped and its observers dropped before the new playlist goes in,
    // so they hear nothing of the change.
    slideshow->stop();
    slideshow->removeAllObservers();
    slideshow->setPlaylist(source->images());
    cancelSelectionMode();
    slideshow->setIndex(0);
    // The slideshow always begins with the first selected photo.
    std::shared_ptr<PhotoViewerScreen> viewer = AppViews::viewers()->makeViewer(source, 0);
    std::shared_ptr<NavigationController> nav = navigationController();
    if (!viewer || !nav) {
        return;
    }
    viewer->setCurrentStatus(kViewerPlaysSlideshow);
    viewer->setIsReplay(true);
    // True because the first photo has yet to be sent to the cast target; clickNowPlayButton
    // passes false, since what it opens is already playing.
    viewer->setIsNeedToCastFirstPhoto(true);
    nav->pushViewController(viewer->viewController(), true);
}

// Opens the tapped photo. A cast goes on undisturbed only if it is playing this same photo; the
// slideshow is stopped either way.
void VQLViewController::didClickPhotoItem(size_t index, std::vector<std::shared_ptr<VQLPhoto>> photos)
{
    std::shared_ptr<NavigationController> nav = navigationController();
    showDefaultToNavigationBar();
    if (nav) {
        nav->setNavigationBarHidden(true, false);
    }
    auto cast = AppViews::castManager();
    std::shared_ptr<VQLPhoto> playing =
        cast->playbackStatus() == 1 && cast->castStatus() == 2 ? cast->getNowPlayPhoto() : nullptr;
    // An index beyond the list or a null entry counts as a different photo, so the cast is stopped
    // rather than the list read out of range.
    const bool samePhoto = playing && index < photos.size() && photos[index] && playing->isEqual(*photos[index]);
    if (!samePhoto) {
        // Whatever the cast target plays stops, cast or not.
        cast->setStreamDuration(0);
        cast->setStreamPosition(0);
        cast->stopPlay();
    }
    auto slideshow = AppViews::slideshowManager();
    slideshow->stop();
    slideshow->removeAllObservers();
    auto source = VQLPhotoDataSource::init();
    source->setImages(photos);
    std::shared_ptr<PhotoViewerScreen> viewer = AppViews::viewers()->makeViewer(source, static_cast<int32_t>(index));
    if (viewer && nav) {
        nav->pushViewController(viewer->viewController(), true);
    }
}

void VQLViewController::clickNowPlayButton()
{
    auto cast = AppViews::castManager();
    auto slideshow = AppViews::slideshowManager();
    auto source = VQLPhotoDataSource::init();
    int32_t start = 0;
    // List and start index are taken from the same manager, so the index fits the list. Without a
    // slideshow playlist the viewer gets an empty one.
    if (cast->playbackStatus() == 1) {
        source->setImages(cast->datasource());
        start = cast->currentIndex();
    } else {
        source->setImages(slideshow->playlist().value_or(SlideshowManagerView::Playlist{}));
        start = slideshow->index();
    }
    std::shared_ptr<PhotoViewerScreen> viewer = AppViews::viewers()->makeViewer(source, start);
    std::shared_ptr<NavigationController> nav = navigationController();
    if (!viewer || !nav) {
        return;
    }
    viewer->setIsReplay(true);
    viewer->setIsNeedToCastFirstPhoto(false);
    switch (VQLGetAppDelegate()->currentPlayType()) {
    case kViewerPlaysVideo:
        viewer->setCurrentStatus(kViewerPlaysVideo);
        // Hands over the position the cast target has reached, so the seek bar does not begin at
        // zero.
        viewer->setSeekBarCurrentTime(static_cast<float>(cast->streamPosition()));
        break;
    case kViewerPlaysSlideshow:
        viewer->setCurrentStatus(kViewerPlaysSlideshow);
        // The slideshow's index replaces the start given to makeViewer above.
        viewer->setCurrentIndex(slideshow->index());
        break;
    default:
        viewer->setCurrentStatus(0);
        break;
    }
    nav->pushViewController(viewer->viewController(), true);
}

// ---- the play-to strip ----------------------------------------------------------------------

void VQLViewController::removeRules(const std::shared_ptr<View>& from, std::vector<std::shared_ptr<LayoutConstraint>>& rules)
{
    // The view passed in must be the one the rules were added to. The list is emptied even without
    // a view, so no old rule is kept for the next strip.
    if (from) {
        for (const std::shared_ptr<LayoutConstraint>& rule : rules) {
            from->removeConstraint(rule);
        }
    }
    rules.clear();
}

void VQLViewController::updatePlayToIndicatorView()
{
    if (playToIndicatorView) {
        // Has to come before removeFromSuperview, after which the strip no longer has a superview
        // to take the rules from.
        removeRules(playToIndicatorView->superview(), playToRules_);
        playToIndicatorView->removeFromSuperview();
        playToIndicatorView.reset();
    }
    // The add-to-album picker never shows the strip.
    std::shared_ptr<NavigationController> nav = navigationController();
    // Looks at the screen on top of the stack, not at this one, so a screen lying beneath the
    // picker goes without the strip as well.
    auto top = nav ? std::dynamic_pointer_cast<VQLViewController>(nav->topViewController()) : nullptr;
    if (top && top->addAlbumPicker_) {
        layoutBottomViews();
        return;
    }
    // Without a strip from the cast manager, nothing is added and only the layout below runs,
    // which gives back the room of the one removed.
    std::shared_ptr<View> strip = AppViews::castManager()->getIndicatorView();
    if (strip) {
        playToIndicatorView = strip;
        view()->addSubview(strip);
        // The rules are added once the strip is a subview, since they tie it to the view that
        // holds it.
        playToRules_ = {LayoutConstraint::make(kPlayToStripHorizontalRule, 0),
                        LayoutConstraint::make(kPlayToStripVerticalRule, kPlayToStripHeight)};
        for (const std::shared_ptr<LayoutConstraint>& rule : playToRules_) {
            view()->addConstraint(rule);
        }
    }
    layoutBottomViews();
}
