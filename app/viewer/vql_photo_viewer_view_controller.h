// The full-screen viewer the content screens push when the user taps a
// photo, starts a slideshow or reopens what is playing. It pages through
// the items of one photo data source, one zoomable page per item, keeping
// only the current page and its two neighbours alive; each page shows its
// thumbnail first and then its full-screen picture. A tap shows or hides
// the chrome (navigation bar, status bar, seek bar and the control panel's
// sub-buttons). The class's operations are spread over several source
// files, one per concern. Main thread only, except where said.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_analytics.h"
#include "fw_notification.h"
#include "fw_operation.h"
#include "fw_queue.h"
#include "fw_timer.h"
#include "fw_ui_controls.h"
#include "fw_ui_gestures.h"
#include "fw_ui_scroll.h"
#include "fw_ui_sheet.h"
#include "photo_data_source.h"
#include "viewer_views.h"
#include "vql_detail_view_controller.h"
#include "vql_photo_view.h"
#include "vql_viewer_control_panel.h"

namespace fw::media {
class AudioPlayer;
class AudioPlayerDelegate;
class MoviePlayer;
} // namespace fw::media
class VQAlertView;
class VQAlertViewDelegate;
class VQLMultiPictureObject;
class VQLPhotoDataSource;

class VQLPhotoViewerViewController : public fw::analytics::TrackedViewController,
                                     public fw::ui::ScrollViewDelegate,
                                     public fw::ui::ActionSheetDelegate,
                                     public fw::ui::GestureRecognizerDelegate,
                                     public VQLDetailDelegate,
                                     public PhotoViewDelegate,
                                     public SlideshowObserver,
                                     public VQLViewerControlPanelProtocol {
public:
    static constexpr const char* kLogClass = "VQLPhotoViewerViewController";
    // The gap between two pages; the paging view is this much wider than the
    // screen.
    static constexpr double kPagePadding = 10;
    static constexpr double kRotatedMaxZoom = 5.0;
    static constexpr double kChromeFadeSeconds = 0.4;
    static constexpr double kChromeHideSeconds = 5.0;
    static constexpr double kPanelSide = 174;
    static constexpr const char* kViewerQueueLabel = "viewer.queue";

    // What an entry of the "more" menu stands for; the sheet's handler reads
    // it by the chosen button's index.
    enum class MenuAction { rotateLeft, rotateRight, playSlideshow, detail, cancel, deleteFromAllDevices };

    static std::shared_ptr<VQLPhotoViewerViewController> initWithDataSource(std::shared_ptr<VQLPhotoDataSource> dataSource,
                                                                            uint32_t startIndex);
    // The same for a class built on the viewer.
    template <class T>
    static std::shared_ptr<T> makeWithDataSource(std::shared_ptr<VQLPhotoDataSource> dataSource, uint32_t startIndex)
    {
        auto viewer = std::make_shared<T>();
        viewer->setUpWithDataSource(std::move(dataSource), startIndex);
        return viewer;
    }
    // The plain initialiser's state: the bottom bar hidden while pushed,
    // status 0, the start index current, cast-first-photo off.
    void setUpWithDataSource(std::shared_ptr<VQLPhotoDataSource> dataSource, uint32_t startIndex);
    VQLPhotoViewerViewController() = default;
    ~VQLPhotoViewerViewController() override;

    // ---- The controller's life --------------------------------------------
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool prefersStatusBarHidden() const override;
    int preferredStatusBarStyle() const override;
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override { return true; }
    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;
    void didRotateFromInterfaceOrientation(int fromOrientation) override;
    std::shared_ptr<fw::ui::View> rotatingFooterView();
    void backButtonTapped();

    // ---- Paging --------------------------------------------------------------
    // The whole screen in the viewer's view, which starts under the
    // navigation bar: where the pages and the slide lie, under the bars.
    fw::ui::Rect frameForScreenInView() const;
    fw::ui::Rect frameForPagingScrollView() const;
    fw::ui::Rect frameForPageAtIndex(uint32_t index) const;
    void setupScrollViewContentSize();
    void scrollToIndex(int32_t index);
    void layoutScrollViewSubviews();
    void relayouPhotoView();
    void resetPhotoImageView(int32_t index);
    void setCurrentDisplayIndex(int32_t index);
    void resetFlags();
    void unloadPhoto(int32_t index);
    void scrollViewDidScroll(fw::ui::ScrollView& scrollView) override;

    // ---- Queries ---------------------------------------------------------------
    VQLPhotoPtr getCurrentPhoto() const;
    std::shared_ptr<VQLPhotoView> getCurrentPhotoView() const;
    int32_t getMediaType(int32_t index) const;
    int32_t getNextIndex(int32_t index) const;
    bool checkNetworkStatus() const;
    void setCurrentPhotoDurationTime(float seconds);

    // ---- Chrome and status bar ---------------------------------------------
    void toggleChromeDisplay();
    void toggleChromeToHide(bool hide);
    void hideChrome();
    void showChrome();
    void hideAllBars(bool hide, double duration);
    void hideStatusBar(bool hidden, bool animated);
    void startChromeDisplayTimer();
    void cancelChromeDisplayTimer();
    void turnOnInteractiveMode() { isInteractiveMode_ = true; }
    void turnOffInteractiveMode() { isInteractiveMode_ = false; }
    void updateUILayout();

    // ---- Taps ------------------------------------------------------------------
    unsigned photoViewOptionalMethods() const override
    {
        return PhotoViewDelegate::kDidClickOnView | PhotoViewDelegate::kDidDoubleClickOnView;
    }
    void didClickOnView(const fw::ui::Point& point) override;
    void didDoubleClickOnView(VQLPhotoView& page) override;
    bool shouldReceiveTouch(fw::ui::GestureRecognizer& recognizer, const fw::ui::Touch& touch) override;

    // ---- Observers -------------------------------------------------------------
    void addObserver();
    void removeObserver();
    void handleNetworkStatusChange();

    // ---- Page image loading ----------------------------------------------------
    void loadThumbnailByIndex(int32_t index);
    void loadFullScreenPhoto(int32_t index);
    void checkLocalAssetIsExist(const VQLPhotoPtr& photo);
    std::optional<fw::URL> getMediaURLByIndex(int32_t index);
    void downloadCurrentPhoto();
    void downloadCurrentPhotoUseHighPirority();
    bool checkCurrentPhotoIsDownloading() const;
    bool checkCurrentPhotoIsDownloaded() const;
    bool checkCurrentPhotoIsDownload() const;
    void showLoadDataView();
    void dismissLoadDataView();

    // ---- Control panel and navigation buttons ----------------------------------
    void setupControlPanel();
    void updateControlPanelUI(const VQLPhotoPtr& photo);
    unsigned controlPanelOptionalMethods() const override
    {
        return kPlay | kDelete | kAlbum | kDownload | kOrvoShare;
    }
    void didClickViewerControlPanelPlay(fw::ui::Button& button) override;
    void setupNavigationRightButton();
    void didClickRightButton();
    // What each button of the menu on show stands for, by index.
    const std::map<int64_t, MenuAction>& menuActions() const { return menuActions_; }

    // ---- Downloads for a share, the photo actions, casting and sounds ---------
    // The current photo downloaded at high priority with its progress shown.
    void downloadForShare();
    // Abandons a waiting share and cancels its download.
    void cancelShare();
    // The video download gauge's cancel button.
    void clickCancelButton();
    void doOrvoShare(const VQLPhotoPtr& photo);
    // The share that waited for the photo's download goes on.
    void continueWaitingShare(const VQLPhotoPtr& photo);
    void showShareSheet(const VQLPhotoPtr& photo, std::function<void(bool shared)> completion);
    void deletePhotoConfirm();
    void deleteCurrentPhoto();
    void rotateLeft();
    void rotateRight();
    void rotatePhotoOrientation(int32_t orientation);
    void showPhotoDetail();
    void doAddToAlbum();
    // The viewer's alerts answer here; only the download progress alert's
    // cancel button means anything.
    void alertView(VQAlertView& alert, int64_t buttonIndex);
    void playCastVideo();
    void resumePlayCastVideo();
    void pauseCastToVideo();
    void stopCastSlideshow();
    void setupCastIndicator();
    void audioPlayerDidFinishPlaying(fw::media::AudioPlayer& player, bool success);
    // The sound of the downloaded sound photo, read off the main queue.
    void startSound(const VQLPhotoPtr& photo);
    bool shareMode() const { return shareMode_; }
    int8_t shareToType() const { return shareToType_; }
    std::shared_ptr<fw::ui::View> castIndicator() const { return castToIndicator_; }
    std::shared_ptr<VQLDetailViewController> detailViewController() const { return detailViewcontroller_; }
    std::shared_ptr<fw::media::AudioPlayer> soundPlayer() const { return myPlayer_; }

    // ---- Special photos, playback, casting, slideshow, sharing, actions ----
    // Interactive mode, multi-picture and free-focus photos.
    virtual void switchInteractiveMode(const VQLPhotoPtr& photo);
    virtual void checkIsNeedToLockZoom();
    virtual void updateControlPanelByPhotoMediaType(const VQLPhotoPtr& photo);
    virtual void loadMPOOnView(const VQLPhotoPtr& photo);
    virtual void interactiveOnMPO(const fw::ui::Point& point);
    virtual void updateFreefocusIcon();
    virtual void setLoadMPOtoPhotoView(const std::shared_ptr<VQLMultiPictureObject>& pictures,
                                       const std::shared_ptr<VQLPhotoView>& page);
    // Video playback.
    virtual void stopLocalVideo();
    virtual void stopVideo();
    virtual void removeSeekBar();
    virtual void addSeekBar();
    virtual void setSeekBarCurrentTime(float seconds);
    virtual void setupVideoDownloadView(int32_t downloadStatus);
    virtual void removeVideoDownloadView();
    virtual void playbackCurrentTimeChange(const fw::Notification& notification);
    virtual void seekBarValueChange(const fw::Notification& notification);
    virtual void seekBarValueChangeDone(const fw::Notification& notification);
    // Casting.
    virtual void stopCastToVideo();
    virtual void handleDisplayCastIndicator();
    virtual void showCastIndicator();
    virtual void removeCastIndicator();
    virtual void hideCastIndicator();
    virtual void didClickCastButton();
    virtual void pauseSlideshowWhenCasting();
    virtual void handleCastDeviceChange(const fw::Notification& notification);
    virtual void handleCastConnectStatusChange(const fw::Notification& notification);
    virtual void handleCastStreamPositionChanged(const fw::Notification& notification);
    virtual void handleCastStreamStatusChange(const fw::Notification& notification);
    // The slideshow.
    virtual void startSlideShow();
    virtual void stopSlideShow(bool showChrome);
    virtual void pauseSlideShow(bool pause);
    virtual void playSlideshowButtonClick();
    void timesup(const SlideshowSlide& slide) override;
    // Sharing, downloads and the menus' handler.
    virtual void hidePopup();
    virtual void didClickShareButton();
    // The continuation runs on the main queue, after a PC's wake-up also when
    // the viewer is gone by then: what needs the viewer holds it weakly.
    virtual void checkNetworkScenarios(std::function<void(bool proceed)> continuation);
    virtual void onDownloadComplete(const fw::Notification& notification);
    virtual void onProgressUpdate(const fw::Notification& notification);
    void didDismissWithButtonIndex(fw::ui::ActionSheet& sheet, int64_t buttonIndex) override;
    void clickedButtonAtIndex(fw::ui::ActionSheet& sheet, int64_t buttonIndex) override;
    // Photo actions.
    void didClickViewerControlPanelDelete(fw::ui::Button& button) override;
    void didClickViewerControlPanelAbum(fw::ui::Button& button) override;
    void didClickViewerControlPanelDownload(fw::ui::Button& button) override;
    void didClickViewerControlPanelOrvoShare(fw::ui::Button& button) override;
    void viewDetailDone() override;

    // ---- Video playback on the device ------------------------------------------
    // The current video page from the seek bar's position; a video not yet
    // on the device is not played (status back to 0).
    void playLocalVideo();
    // Makes the player when there is none; a paused player resumes from its
    // own position, an existing one never takes the new start position.
    void playVideo(const std::optional<fw::URL>& url, double startPosition);
    void initPlaybackWithPosition(double startPosition);
    void pauseVideo();
    void pauseLocalVideo();
    void startUpdateTimer();
    void stopUpdateTimer();
    // Posts the player's time in whole seconds; nothing without a player.
    void updateTimeLeft();
    void setSeekBarFrame_iPad();
    void setSeekBarDuration(int32_t seconds);
    double getCurrentVideoPosition() const;
    void setupVideoDurationTime();
    // "mm:ss" below an hour, "hh:mm:ss" from an hour up.
    static std::string getTimeString(int64_t seconds);
    void clickDownloadView();
    void cancelDownloadVideo();
    void moviePlayerLoadStateDidChange(const fw::Notification& notification);
    void playbackStateChanged(const fw::Notification& notification);
    void moviePlayerPlaybackDidFinish(const fw::Notification& notification);
    std::shared_ptr<fw::media::MoviePlayer> moviePlayer() const { return moviePlayerController_; }
    std::shared_ptr<fw::ui::View> seekBarView() const { return seekBarView_; }
    std::shared_ptr<fw::ui::View> downloadView() const { return downloadView_; }
    std::shared_ptr<fw::ui::View> videoTapView() const { return videoTapView_; }

    // ---- The slideshow's buttons and slides ---------------------------------------
    // A video plays (on the device or the cast target); a photo starts a
    // slideshow of the whole list from the current item.
    void playButtonClicked();
    void pauseBtnClicked();
    void pauseSlideShowTimer();
    void stopSlideShowTimer();
    void playPhoto2(const VQLPhotoPtr& photo, int32_t index);
    void setSlideShowImageAndCheckNextIndex(const std::optional<fw::ui::Image>& image, int32_t index,
                                            const VQLPhotoPtr& photo);

    // ---- Multi-picture sets on the page -----------------------------------------
    // The drag over a multi-angle set: whole steps of the image view's width
    // over the number of pictures move from the resting picture.
    void detectPan(fw::ui::PanGestureRecognizer& recognizer);
    void updateMPOImage(int32_t index);
    void showFreefocusIcon();
    std::shared_ptr<fw::ui::PanGestureRecognizer> panRecognizer() const { return panRecognizer_; }
    int32_t currentMPOIndex() const { return currentMPOIndex_; }
    const std::shared_ptr<VQLMultiPictureObject>& mpo() const { return mpo_; }
    // The block under a point of the zoomed picture, in row order.
    int32_t getBestShotBlockNumber(const fw::ui::Point& point) const;
    // Ends the refocus frames on the picture now current.
    void setFreeFocusImage();
    std::shared_ptr<fw::ui::ImageView> focusIndicator() const { return focusIndicator_; }
    int32_t bestShowIndex() const { return bestShowIndex_; }

    // ---- State -----------------------------------------------------------------
    const std::shared_ptr<VQLPhotoDataSource>& dataSource() const { return dataSource_; }
    int32_t currentIndex() const { return currentIndex_; }
    void setCurrentIndex(int32_t index) { currentIndex_ = index; }
    int32_t currentStatus() const { return currentStatus_; }
    void setCurrentStatus(int32_t status) { currentStatus_ = status; }
    bool isInteractiveMode() const { return isInteractiveMode_; }
    bool isReplay() const { return isReplay_; }
    void setIsReplay(bool replay) { isReplay_ = replay; }
    bool isNeedToCastFirstPhoto() const { return isNeedToCastFirstPhoto_; }
    void setIsNeedToCastFirstPhoto(bool cast) { isNeedToCastFirstPhoto_ = cast; }
    std::shared_ptr<fw::ui::ScrollView> scrollView() const { return scrollView_; }
    // One slot per item: its page, or none while the page is not loaded.
    const std::vector<std::shared_ptr<VQLPhotoView>>& photoViews() const { return photoViews_; }
    fw::OperationQueue* operationQueue() const { return operationQueue_.get(); }
    const fw::dispatch::Queue& viewerQueue() const { return viewerQueue_; }
    std::shared_ptr<fw::ui::ActivityIndicatorView> loadDataIndicator() const { return loadDataIndicator_; }
    std::shared_ptr<VQLViewerControlPanel> controlPanel() const { return controlPanel_; }
    std::shared_ptr<fw::ui::BarButtonItem> barButtonShare() const { return barButtonShare_; }
    std::shared_ptr<fw::ui::BarButtonItem> barButtonCast() const { return barButtonCast_; }
    std::shared_ptr<fw::ui::ActionSheet> menuActionSheet() const { return menuActionSheet_; }
    std::shared_ptr<fw::Timer> chromeHideTimer() const { return chromeHideTimer_.lock(); }
    bool chromeIsHide() const { return chromeIsHide_; }
    bool hideStatusBarWanted() const { return hideStatusBar_; }
    std::shared_ptr<fw::ui::View> detailView() const { return detailView_; }
    std::shared_ptr<VQLPhotoView> slideshowView() const { return slideshowView_; }
    // The generation of a slot: bumped whenever its page is made or
    // unloaded, so an answer asked for an earlier page is recognised.
    uint64_t slotGeneration(int32_t index) const;

protected:
    // The viewer's late answers: the page at the index must still be the one
    // asked for, showing the same photo.
    bool answerStillWanted(int32_t index, uint64_t generation, const std::string& photoKey) const;
    static std::string photoKey(const VQLPhotoPtr& photo);
    std::shared_ptr<VQLPhotoViewerViewController> self();
    std::weak_ptr<VQLPhotoViewerViewController> weakSelf();
    bool castDeviceSelected() const;
    // The deleted photo's entry and slot leave the viewer, wherever the
    // photo is listed by then.
    void removeDeletedPhoto(const VQLPhotoPtr& photo);
    void rotateCurrentPhoto(bool left);
    // The network and PC test, then the download the share waits for.
    void waitForShareDownload();
    void applyFullScreenAnswer(int32_t index, uint64_t generation, const std::string& key, const VQLPhotoPtr& photo,
                               PhotoImageObject image);
    void savePagePosition();
    std::shared_ptr<SlideshowObserver> slideshowObserver();
    // Before anything plays: the viewer's loads and the high-priority
    // downloads give way.
    void cancelLoadsForPlaying();
    void startSlideshowOfAllItems();
    // The maker note's counts fit the pictures the file holds: at least two
    // declared and no more than there are, at least one block each way.
    bool freefocusSetUsable() const;
    void refocusTo(int32_t target);

    // ---- The state of the whole viewer ------------------------------------------
    std::shared_ptr<VQLPhotoDataSource> dataSource_;
    int32_t currentIndex_ = 0;
    std::shared_ptr<fw::ui::ScrollView> scrollView_;
    std::vector<std::shared_ptr<VQLPhotoView>> photoViews_;
    std::vector<uint64_t> slotGenerations_;
    // The slot's page shows its full-screen picture: a thumbnail answering
    // later must not replace it.
    std::vector<bool> slotShowsFullScreen_;
    uint64_t nextGeneration_ = 1;
    int32_t firstVisiblePageIndexBeforeRotation_ = 0;
    double percentScrolledIntoFirstVisiblePage_ = 0;
    bool viewIsDisappear_ = false;
    bool sendScrolEventOnce_ = false;
    fw::dispatch::Queue viewerQueue_;
    std::unique_ptr<fw::OperationQueue> operationQueue_;
    std::shared_ptr<fw::ui::ActivityIndicatorView> loadDataIndicator_;
    int32_t currentStatus_ = 0;
    bool isInteractiveMode_ = false;
    bool isReplay_ = false;
    bool isNeedToCastFirstPhoto_ = false;
    double slideshowStartTime_ = 0;
    std::shared_ptr<VQLPhotoView> slideshowView_;
    // The run loop owns the timer.
    std::weak_ptr<fw::Timer> chromeHideTimer_;
    bool chromeIsHide_ = false;
    bool hideStatusBar_ = false;
    std::shared_ptr<VQLViewerControlPanel> controlPanel_;
    std::shared_ptr<fw::ui::View> seekBarView_;
    std::shared_ptr<fw::ui::View> tmpTitleView_;
    // Local video playback and the video download gauge.
    std::shared_ptr<fw::media::MoviePlayer> moviePlayerController_;
    std::shared_ptr<fw::ui::View> videoTapView_;
    std::shared_ptr<fw::Timer> updateVideoProgressTimer_;
    double videoDuration_ = 0;
    std::shared_ptr<fw::ui::View> downloadView_;
    // The seek bar follows the player's time only while the video plays.
    bool followsPlaybackTime_ = false;
    // Answers the gauge's cancel button; the gauge holds it weakly.
    std::shared_ptr<class VQLDownloadViewDelegate> downloadViewDelegate_;
    // Casting.
    std::optional<std::string> currentCastDevice_;
    std::shared_ptr<fw::ui::BarButtonItem> barButtonCast_;
    std::shared_ptr<fw::ui::View> castToIndicator_;
    // Multi-picture and free-focus pages.
    std::shared_ptr<VQLMultiPictureObject> mpo_;
    std::vector<fw::ui::Image> mpoImages_;
    int32_t currentMPOIndex_ = 0;
    int32_t oldMpoIndex_ = 0;
    std::shared_ptr<fw::ui::PanGestureRecognizer> panRecognizer_;
    std::shared_ptr<fw::ui::ImageView> focusIndicator_;
    int32_t bestShowIndex_ = 0;
    // Sound photos.
    std::shared_ptr<fw::media::AudioPlayer> myPlayer_;
    // Sharing and the downloads for it.
    std::shared_ptr<ShareManagerView> shareManager_;
    bool shareMode_ = false;
    int8_t shareToType_ = 0;
    std::shared_ptr<fw::ui::ActionSheet> menuActionSheet_;
    std::map<int64_t, MenuAction> menuActions_;
    std::shared_ptr<fw::ui::BarButtonItem> barButtonShare_;
    bool errorMessageDisplay_ = false;
    // Photo details.
    std::shared_ptr<VQLDetailViewController> detailViewcontroller_;
    std::shared_ptr<fw::ui::View> detailView_;
    // The viewer's delegates for alerts and the sound player, which hold it
    // weakly; the alert a share's download progress shows in.
    std::shared_ptr<VQAlertViewDelegate> alertRelay_;
    std::shared_ptr<fw::media::AudioPlayerDelegate> audioRelay_;
    std::weak_ptr<VQAlertView> downloadProgressAlert_;

private:
    // Owns the registrations made at each appearance.
    char appearObserversOwner_ = 0;
};

// The viewer as the content screens make it.
class VQLViewerFactory final : public ViewerFactory {
public:
    std::shared_ptr<PhotoViewerScreen> makeViewer(const std::shared_ptr<VQLPhotoDataSource>& dataSource,
                                                  int32_t startIndex) override;
    // Installs the factory into AppViews.
    static void installAppView();
};
