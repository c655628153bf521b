/*
 * Plays videos in the photo viewer and checks the player, the seek bar, the download gauge, the
 * control panel and the hand-over to a cast device. Movies are files in a temporary library with a
 * matching download entry, and time passes only when the driver advances it, so positions can be
 * compared exactly. A test opens the viewer, acts through taps, direct calls or posted
 * notifications, and pumps the main loop before it looks at the result. The download queue, the
 * cast device, the shell and the slideshow are fixture objects whose state a test sets and whose
 * calls it counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "call_log.h"
#include "cast_notifications.h"
#include "fw_bundle.h"
#include "fw_media.h"
#include "manager_views.h"
#include "viewer_fixture.h"
#include "vq_alert_view.h"
#include "vql_video_player_views.h"

namespace viewer_test {
namespace {

// The viewer itself, with the cast indicator reachable (casting puts it
// there).
class VideoViewer final : public VQLPhotoViewerViewController {
public:
    // Sets the viewer's own indicator member, which addSeekBar takes into account when it places
    // the bar. An indicator placed after the bar therefore needs another addSeekBar call to have
    // an effect.
    void placeCastIndicator(double height)
    {
        auto indicator = fw::ui::create<fw::ui::View>();
        indicator->setFrame(fw::ui::Rect::make(0, 64, view()->bounds().width(), height));
        view()->addSubview(indicator);
        castToIndicator_ = indicator;
    }
};

class VideoPlaybackTest : public ViewerTest {
protected:
    // Alerts are kept outside the fixture, so one left open here would still be found by the next
    // test.
    void TearDown() override
    {
        VQAlertView::resetForTesting();
        ViewerTest::TearDown();
    }

    // Pushes without animation and pumps once, so the page, the control panel and, for a playable
    // video, the seek bar exist when this returns.
    std::shared_ptr<VideoViewer> openVideo(const std::vector<VQLPhotoPtr>& photos, int32_t start = 0)
    {
        std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
        dataSource->setImages(photos);
        auto viewer = VQLPhotoViewerViewController::makeWithDataSource<VideoViewer>(dataSource, uint32_t(start));
        nav_->pushViewController(viewer, false);
        pump();
        return viewer;
    }

    // A cloud video whose file of `seconds` is on the device.
    VQLPhotoPtr downloadedVideo(const std::string& id, double seconds)
    {
        // The library is created on first use and then shared by later calls. Its files are named
        // after the id, which lets a test find or overwrite one through library_->path.
        if (!library_) {
            library_ = std::make_unique<fw::testing::PhotoLibraryFixture>(appRoot_);
        }
        library_->addMovie(id + ".mp4", seconds);
        VQDownloadItem item;
        item.objectId = id;
        // The queue entry and the photo count their states differently: a finished download is 1
        // in the entry but 3 on the photo. Both must be set for playLocalVideo to find the file.
        item.status = 1;
        item.filePath = library_->path(id + ".mp4");
        downloads_->setItem(std::make_shared<const VQDownloadItem>(item));
        VQLPhotoPtr photo = cloudPhoto(id, std::nullopt, "MP4");
        photo->setDownloadStatus(3);
        photo->setDurationSec(static_cast<int32_t>(seconds));
        return photo;
    }

    // Null when the viewer has no seek bar, since casting an empty pointer gives an empty one.
    // Tests that need the bar assert it first.
    static std::shared_ptr<VQLVideoPlayerSeekBarView> seekBar(const VQLPhotoViewerViewController& viewer)
    {
        return std::dynamic_pointer_cast<VQLVideoPlayerSeekBarView>(viewer.seekBarView());
    }
    static std::shared_ptr<VQLDownloadView> gauge(const VQLPhotoViewerViewController& viewer)
    {
        return std::dynamic_pointer_cast<VQLDownloadView>(viewer.downloadView());
    }
    // Expected texts come from the same string table as the interface, so the tests do not depend
    // on one language.
    static std::string text(const char* key) { return fw::Bundle::mainBundle()->localizedString(key); }
    // The alert that shows the message, closed by its OK button once it has
    // come in; false when none shows.
    bool closeAlertShowing(const char* messageKey)
    {
        // The first second lets the alert come in before it is searched for; the later one lets it
        // go away, so that it cannot cover the next tap.
        driver_.advance(1.0);
        std::shared_ptr<fw::ui::Window> alert = driver_.alertWindowShowing(text(messageKey));
        if (!alert || !driver_.tap(driver_.find(
                          alert, {.text = text("STRING_OK"), .type = &fw::uidriver::isA<fw::ui::Button>}))) {
            return false;
        }
        driver_.advance(1.0);
        pump();
        return true;
    }
};

TEST_F(VideoPlaybackTest, TimeTextsReadAsMinutesAndSecondsAndHoursFromAnHourUp)
{
    // 725 is 12 minutes and 5 seconds. 3599 is the last value without an hour field, 3725 has one
    // of two digits, and 40000 is 11 hours, 6 minutes and 40 seconds.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00"}, {7, "00:07"}, {59, "00:59"}, {725, "12:05"}, {3599, "59:59"}, {3725, "01:02:05"}, {40000, "11:06:40"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(VQLPhotoViewerViewController::getTimeString(seconds), expected) << seconds;
    }
}

TEST_F(VideoPlaybackTest, ThePlayerMovesTheSeekBarStopsWithAPauseAndResumesFromItsOwnPosition)
{
    auto viewer = openVideo({downloadedVideo("vid-1", 30)});
    ASSERT_TRUE(seekBar(*viewer));
    viewer->playLocalVideo();
    pump();
    std::shared_ptr<fw::media::MoviePlayer> player = viewer->moviePlayer();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->playbackState(), fw::media::PlaybackState::playing);
    EXPECT_EQ(viewer->currentStatus(), 1);
    EXPECT_TRUE(viewer->isInteractiveMode());
    // The player's own control style is off and its picture fits the page,
    // which is the screen.
    EXPECT_EQ(player->controlStyle(), 0);
    EXPECT_EQ(player->scalingMode(), 1);
    EXPECT_EQ(player->view()->convertRectTo(player->view()->bounds(), nullptr), fw::ui::Screen::main().bounds());
    EXPECT_EQ(seekBar(*viewer)->durationTime()->text(), "00:30");
    EXPECT_DOUBLE_EQ(seekBar(*viewer)->seekBar()->maximumValue(), 30);

    driver_.advance(3.0);
    // The bar follows the player through a repeating update, so three seconds of clock time must
    // show as 3 on both the slider and the label.
    EXPECT_DOUBLE_EQ(seekBar(*viewer)->seekBar()->value(), 3);
    EXPECT_EQ(seekBar(*viewer)->currentTime()->text(), "00:03");
    snapshot("viewer_video_seekbar.png");

    viewer->pauseVideo();
    pump();
    EXPECT_EQ(player->playbackState(), fw::media::PlaybackState::paused);
    // Pausing is not ending: the status and the shell's play type stay at 1, and only the
    // interactive mode is switched off.
    EXPECT_EQ(viewer->currentStatus(), 1);
    EXPECT_FALSE(viewer->isInteractiveMode());
    EXPECT_EQ(shell_->currentPlayType(), 1);
    // Lets time pass during the pause, so a bar that moved by the clock and not by the player
    // would be caught.
    driver_.advance(2.0);
    EXPECT_DOUBLE_EQ(seekBar(*viewer)->seekBar()->value(), 3);

    // The same player goes on from where it paused.
    viewer->playLocalVideo();
    pump();
    EXPECT_EQ(viewer->moviePlayer(), player);
    driver_.advance(2.0);
    // Three seconds before the pause and two after it make 5. Counting the pause as well would
    // give 7, and starting over would give 2.
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 5);
    EXPECT_DOUBLE_EQ(seekBar(*viewer)->seekBar()->value(), 5);
}

TEST_F(VideoPlaybackTest, DraggingTheSliderSeeksAndItsEndDropsTheFraction)
{
    auto viewer = openVideo({downloadedVideo("vid-1", 30)});
    viewer->playLocalVideo();
    pump();
    viewer->pauseVideo();
    pump();
    std::shared_ptr<fw::media::MoviePlayer> player = viewer->moviePlayer();
    ASSERT_TRUE(player);

    // While the finger moves the player follows the exact value.
    auto center = fw::NotificationCenter::defaultCenter();
    // Posts what a moving slider sends, with the value as text, without ever lifting the finger.
    // This keeps the exact seek apart from the rounding at the end of a drag.
    center->postNotificationName(kSeekBarValueChangeNotification, nullptr,
                                 {{kSeekBarValueKey, fw::Value(std::string("12.700000"))}});
    pump();
    EXPECT_NEAR(player->currentPlaybackTime(), 12.7, 1e-6);
    // No countdown to hiding the chrome may run while the finger is still on the slider.
    EXPECT_FALSE(viewer->chromeHideTimer());
    // A value that is not a number moves nothing.
    center->postNotificationName(kSeekBarValueChangeNotification, nullptr,
                                 {{kSeekBarValueKey, fw::Value(std::string("later"))}});
    pump();
    EXPECT_NEAR(player->currentPlaybackTime(), 12.7, 1e-6);

    // A whole drag this time: it passes 6 and is released at 12.7, and the release cuts the
    // position to 12. The player was paused before the drag and must stay so.
    ASSERT_TRUE(driver_.slide(seekBar(*viewer)->seekBar(), {6.0, 12.7}));
    pump();
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 12);
    EXPECT_EQ(player->playbackState(), fw::media::PlaybackState::paused);
    EXPECT_EQ(seekBar(*viewer)->currentTime()->text(), "00:12");
    ASSERT_FALSE(viewer->chromeIsHide());
    // 4.9 and 0.2 seconds lie on either side of the five seconds after which the chrome hides,
    // counted from the release of the slider.
    driver_.advance(4.9);
    EXPECT_FALSE(viewer->chromeIsHide());
    driver_.advance(0.2);
    EXPECT_TRUE(viewer->chromeIsHide());
}

TEST_F(VideoPlaybackTest, PlaybackStartsOnThePlayableStateAndLaterLoadChangesAreNotSeen)
{
    VQLPhotoPtr video = downloadedVideo("vid-1", 30);
    auto viewer = openVideo({video});
    // A stream is playable at once and learns its length later.
    viewer->playVideo(fw::URL::fromString("http://127.0.0.1:8080/stream.mp4"), 0);
    pump();
    std::shared_ptr<fw::media::MoviePlayer> player = viewer->moviePlayer();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->playbackState(), fw::media::PlaybackState::playing);
    EXPECT_EQ(viewer->currentStatus(), 1);

    fw::media::MoviePlayerScript script(player);
    script.setDuration(95);
    // The length is changed before the load state, so a handler still listening would find 95
    // seconds and write 01:35 on the label. Both the label and the photo must keep 30.
    script.setLoadState(fw::media::LoadStatePlayable | fw::media::LoadStatePlaythroughOK);
    pump();
    EXPECT_EQ(seekBar(*viewer)->durationTime()->text(), "00:30");
    EXPECT_EQ(video->durationSec(), 30);
}

TEST_F(VideoPlaybackTest, APlaybackErrorAlertsAndEveryEndReleasesThePlayer)
{
    // Each case supplies the way its playback ends; the checks after it are shared, because the
    // clean-up must not depend on the reason.
    struct Case {
        const char* name;
        std::function<void(fw::media::MoviePlayerScript&)> end;
        bool alert;
    };
    const Case cases[] = {
        {"error", [](fw::media::MoviePlayerScript& s) { s.failPlayback(); }, true},
        {"user exited", [](fw::media::MoviePlayerScript& s) { s.userExit(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the alert and the viewer of the previous case. Otherwise the error's alert would
        // be taken for one shown by the user's exit.
        VQAlertView::resetForTesting();
        nav_->popToRootViewController(false);
        pump();
        auto viewer = openVideo({downloadedVideo("vid-1", 30)});
        viewer->playLocalVideo();
        pump();
        ASSERT_TRUE(viewer->moviePlayer());
        fw::media::MoviePlayerScript script(viewer->moviePlayer());
        c.end(script);
        pump();
        EXPECT_FALSE(viewer->moviePlayer());
        EXPECT_FALSE(viewer->videoTapView());
        EXPECT_EQ(viewer->currentStatus(), 0);
        EXPECT_EQ(shell_->currentPlayType(), 0);
        std::shared_ptr<VQAlertView> alert = VQAlertView::currentAlertView();
        if (c.alert) {
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->message(), text("STRING_UNSUPPORT_FILE"));
        } else {
            EXPECT_FALSE(alert);
        }
        // Nothing moves the bar once the player is gone.
        driver_.advance(2.0);
        EXPECT_DOUBLE_EQ(seekBar(*viewer)->seekBar()->value(), 0);
    }
}

TEST_F(VideoPlaybackTest, AVideoThatCannotPlayEndsAsAFinishedVideoDoesWithTheErrorShown)
{
    VQLPhotoPtr video = downloadedVideo("vid-7", 30);
    video->setMediaType(VQLMediaTypeVideo);
    // "Downloaded", but the file is no movie.
    {
        // Overwrites the valid movie from downloadedVideo while its queue entry and status stay in
        // place, so the viewer finds a file and only the player can discover that it is unusable.
        std::ofstream file(library_->path("vid-7.mp4"), std::ios::trunc);
        file << "this is not a movie, only some text";
    }
    auto viewer = openVideo({video});
    // The second round starts from whatever the first one left behind. A player, a status or a
    // panel mode that was not reset would make its tap pause or do nothing, and no alert would
    // appear.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
        pump();
        ASSERT_TRUE(closeAlertShowing("STRING_UNSUPPORT_FILE")) << "each tap tries to play and tells why it cannot";
        snapshot("viewer_video_unplayable.png");
        EXPECT_FALSE(viewer->moviePlayer());
        EXPECT_EQ(viewer->currentStatus(), 0);
        EXPECT_FALSE(viewer->isInteractiveMode());
        EXPECT_FALSE(viewer->controlPanel()->isModeOn());
        // The panel is back as before playing: its other buttons show again.
        EXPECT_FALSE(viewer->controlPanel()->albumButton()->isHidden());
        EXPECT_FALSE(viewer->controlPanel()->deleteButton()->isHidden());
    }
}

TEST_F(VideoPlaybackTest, ACloudVideoNotOnTheDeviceIsNotPlayed)
{
    VQLPhotoPtr video = cloudPhoto("vid-2", std::nullopt, "MP4");
    auto viewer = openVideo({video});
    // Starts from the playing status on purpose: the 0 expected below then proves that the refused
    // playback resets it, and does not merely repeat an initial value.
    viewer->setCurrentStatus(1);
    viewer->playLocalVideo();
    pump();
    EXPECT_EQ(viewer->currentStatus(), 0);
    EXPECT_FALSE(viewer->moviePlayer());
    // Not playable yet: no seek bar.
    EXPECT_FALSE(viewer->seekBarView());
}

TEST_F(VideoPlaybackTest, TheGaugeFollowsTheDownloadAndItsCancelButtonKeepsItsTaps)
{
    VQLPhotoPtr video = cloudPhoto("vid-3", std::nullopt, "MP4");
    // Status 1 is a download that waits, 2 one that runs and 0 none at all. The test walks through
    // them in this order on one viewer.
    video->setDownloadStatus(1);
    video->setFileSize(10 * 1024 * 1024);
    auto viewer = openVideo({video});
    std::shared_ptr<VQLDownloadView> first = gauge(*viewer);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->superview(), viewer->scrollView());
    EXPECT_EQ(first->frame(), viewer->frameForPageAtIndex(0));
    EXPECT_EQ(first->title()->text(), text("STRING_WAITING_FOR_BEING_DOWNLOADED"));
    // The gauge's picture is required only where the bundle can load that image, so the check also
    // holds without the resource.
    EXPECT_TRUE(first->progressImage().has_value() || !fw::ui::imageNamed("_0014_download_gague_M.png"));
    // Waiting: a fresh gauge at every layout.
    viewer->updateUILayout();
    pump();
    std::shared_ptr<VQLDownloadView> second = gauge(*viewer);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(first->superview());

    video->setDownloadStatus(2);
    video->setDownloadProgress(40);
    viewer->updateUILayout();
    pump();
    // Once the download runs, the gauge is kept and updated in place. Replacing it at each
    // progress step would pull the cancel button from under a finger.
    ASSERT_EQ(gauge(*viewer), second);
    EXPECT_EQ(second->title()->text(), text("STRING_DOWNLOADING"));
    EXPECT_DOUBLE_EQ(second->progress()->progress(), 0.4);
    // 40 percent of the 10 MB set above is 4.0 MB.
    EXPECT_EQ(second->progressTitle()->text(), "4.0 MB / 10.0 MB");
    // The explanation's two lines fit its label, none cut off.
    std::shared_ptr<fw::ui::Label> content = second->content();
    ASSERT_TRUE(content && !content->text().empty());
    // Asks for the height the text needs at the label's real width, with 1000 as ample room, and
    // compares it with the height the label has.
    EXPECT_LE(content->sizeThatFits({content->frame().width(), 1000}).height, content->frame().height());
    snapshot("viewer_download_gauge.png");

    // Remembered before the cancel tap, because both later checks are relative: that tap must
    // leave the chrome as it was, and the next one must change it.
    const bool chromeHidden = viewer->chromeIsHide();
    ASSERT_TRUE(driver_.tap(second->cancelButton()));
    driver_.advance(1.0);
    EXPECT_EQ(source_->count("cancelDownloadPhoto"), 1u);
    EXPECT_EQ(viewer->chromeIsHide(), chromeHidden);
    // Elsewhere on the gauge a tap shows or hides the chrome.
    ASSERT_TRUE(driver_.tap(second));
    driver_.advance(1.0);
    EXPECT_NE(viewer->chromeIsHide(), chromeHidden);

    // Without a download the gauge goes, and the page that belongs to it has to be visible again.
    video->setDownloadStatus(0);
    viewer->updateUILayout();
    EXPECT_FALSE(viewer->downloadView());
    EXPECT_FALSE(viewer->getCurrentPhotoView()->isHidden());
}

TEST_F(VideoPlaybackTest, TheSeekBarSitsInTheTabletsTitleViewAndUnderThePhonesBar)
{
    struct Case {
        const char* name;
        int orientation;
        double width;
    };
    const Case cases[] = {{"landscape", 3, 600}, {"portrait", 1, 420}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useScreen({768, 1024}, true);
        fw::ui::Device::currentDevice().setOrientationForTesting(c.orientation);
        auto viewer = openVideo({downloadedVideo("vid-1", 30)});
        auto title = fw::ui::create<fw::ui::View>();
        // The bar added on opening is removed first, so that the title view set here is the one
        // the next addSeekBar replaces and removeSeekBar has to restore.
        viewer->removeSeekBar();
        viewer->navigationItem()->setTitleView(title);
        viewer->addSeekBar();
        ASSERT_TRUE(seekBar(*viewer));
        EXPECT_EQ(viewer->navigationItem()->titleView(), viewer->seekBarView());
        EXPECT_DOUBLE_EQ(viewer->seekBarView()->frame().width(), c.width);
        // Inside the navigation bar the seek bar's own background is hidden.
        EXPECT_TRUE(seekBar(*viewer)->bg()->isHidden());
        viewer->removeSeekBar();
        EXPECT_EQ(viewer->navigationItem()->titleView(), title);
        nav_->popToRootViewController(false);
        pump();
    }

    useScreen({375, 667});
    auto viewer = openVideo({downloadedVideo("vid-1", 30)});
    ASSERT_TRUE(seekBar(*viewer));
    // Right under the navigation bar, wherever the viewer's view starts.
    const fw::ui::Rect bar = nav_->navigationBar()->frame();
    // The lower edge of the navigation bar, converted to the coordinates of the viewer's view and
    // cut to a whole point. The view may start at the top of the screen or below the bar, so a
    // fixed number would not do.
    const double under = std::trunc(
        viewer->view()->convertPointFrom({0, bar.origin.y + bar.height()}, nav_->navigationBar()->superview().get()).y);
    EXPECT_DOUBLE_EQ(viewer->seekBarView()->convertPointTo({0, 0}, nullptr).y, bar.origin.y + bar.height());
    EXPECT_DOUBLE_EQ(viewer->seekBarView()->frame().origin.y, under);
    EXPECT_DOUBLE_EQ(viewer->seekBarView()->frame().width(), 375);
    viewer->placeCastIndicator(30);
    viewer->addSeekBar();
    // An indicator 30 points high pushes the seek bar down by 28, not by its full height.
    EXPECT_DOUBLE_EQ(viewer->seekBarView()->frame().origin.y, under + 28);
}

TEST_F(VideoPlaybackTest, ThePanelsPlayButtonPlaysAndPausesByKindAndDropsAnUnfinishedVideoDownload)
{
    shell_->networkStatus_ = 2;
    enum class Kind { downloadedVideo, stillPhoto, undownloadedVideo };
    struct Case {
        Kind kind;
        const char* id;
    };
    const Case cases[] = {
        {Kind::downloadedVideo, "vid-1"},
        {Kind::stillPhoto, "pic-1"},
        {Kind::undownloadedVideo, "vid-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The counts below are expected to be exactly 1 or 0 for a case, so calls recorded by the
        // previous one must go.
        source_->clear();
        slideshow_->clear();
        VQLPhotoPtr photo;
        if (c.kind == Kind::downloadedVideo) {
            photo = downloadedVideo(c.id, 30);
        } else if (c.kind == Kind::stillPhoto) {
            photo = cloudPhoto(c.id);
            photo->setDownloadStatus(3);
        } else {
            // Has neither a file nor a queue entry, so the play button can only ask for the
            // download.
            photo = cloudPhoto(c.id, std::nullopt, "MP4");
        }
        // The panel's buttons depend on the media type: with the photo type the play button is
        // hidden and the action runs the slideshow.
        photo->setMediaType(c.kind == Kind::stillPhoto ? VQLMediaTypePhoto : VQLMediaTypeVideo);
        auto viewer = openVideo({photo});
        ASSERT_TRUE(viewer->controlPanel());
        std::shared_ptr<fw::ui::Button> play = viewer->controlPanel()->playButton();
        ASSERT_TRUE(play);

        if (c.kind == Kind::stillPhoto) {
            // The panel hides its play button on a still photo; the action
            // behind it is the one the slideshow's play button reaches.
            EXPECT_TRUE(play->isHidden());
            viewer->didClickViewerControlPanelPlay(*play);
        } else {
            // A real tap, which also proves that the button is visible and can be reached on a
            // video.
            ASSERT_TRUE(driver_.tap(play));
        }
        pump();
        switch (c.kind) {
        case Kind::downloadedVideo:
            ASSERT_TRUE(viewer->moviePlayer());
            EXPECT_EQ(viewer->moviePlayer()->playbackState(), fw::media::PlaybackState::playing);
            EXPECT_EQ(viewer->currentStatus(), 1);
            EXPECT_TRUE(viewer->isInteractiveMode());
            break;
        case Kind::stillPhoto:
            // The same play action runs the slideshow over the list.
            EXPECT_EQ(viewer->currentStatus(), 2);
            EXPECT_EQ(slideshow_->count("setPlaylist"), 1u);
            EXPECT_FALSE(viewer->moviePlayer());
            break;
        case Kind::undownloadedVideo:
            // Not on the device: queued for keeping, nothing plays.
            EXPECT_FALSE(viewer->moviePlayer());
            EXPECT_EQ(source_->count("makeAvailableOfflineForPhotos"), 1u);
            // The interactive mode is on although nothing plays: the viewer remembers that the
            // video was asked for, and this is what the second tap takes back.
            EXPECT_TRUE(viewer->isInteractiveMode());
            break;
        }
        // The second press is about videos only, so the slideshow case leaves its viewer here.
        if (c.kind == Kind::stillPhoto) {
            nav_->popViewController(false);
            pump();
            continue;
        }

        // The same button now undoes the first tap. A playing video is paused and keeps its
        // player, while an unfinished download is cancelled.
        ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
        pump();
        EXPECT_FALSE(viewer->isInteractiveMode());
        if (c.kind == Kind::downloadedVideo) {
            ASSERT_TRUE(viewer->moviePlayer());
            EXPECT_EQ(viewer->moviePlayer()->playbackState(), fw::media::PlaybackState::paused);
            // The file on the device stays.
            EXPECT_EQ(source_->count("cancelDownloadPhoto"), 0u);
        } else {
            EXPECT_EQ(source_->count("cancelDownloadPhoto"), 1u);
        }
        nav_->popViewController(false);
        pump();
    }
}

TEST_F(VideoPlaybackTest, ProgressMovesTheGaugeAtOnceAndAVideoAskedForPlaysWhenItsDownloadEnds)
{
    shell_->networkStatus_ = 2;
    // The file arrives later; until then the photo only waits for it.
    VQLPhotoPtr video = downloadedVideo("vid-4", 30);
    // Puts the photo back to waiting although the file and its entry exist. The completion posted
    // later can then really start a player, while until then the photo's status holds playback
    // back.
    video->setDownloadStatus(1);
    video->setFileSize(10 * 1024 * 1024);
    video->setMediaType(VQLMediaTypeVideo);
    auto viewer = openVideo({video});
    ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
    pump();
    ASSERT_TRUE(viewer->isInteractiveMode());
    EXPECT_FALSE(viewer->moviePlayer());

    // Progress arrives as a whole percentage: 40 becomes 0.4 on the bar and 4.0 of 10.0 MB in the
    // text. The gauge is read before the next pump, so a value written only by a later layout
    // would fail.
    viewer->onProgressUpdate({"progress", nullptr, {{"objectId", fw::Value("vid-4")}, {"progress", fw::Value(40)}}});
    // Set by the progress itself, not by a later layout pass.
    std::shared_ptr<VQLDownloadView> shown = gauge(*viewer);
    ASSERT_TRUE(shown);
    EXPECT_DOUBLE_EQ(shown->progress()->progress(), 0.4);
    EXPECT_EQ(shown->progressTitle()->text(), "4.0 MB / 10.0 MB");
    pump();

    const std::string path = library_->path("vid-4.mp4");
    // Completion brings the file's path. The photo changes to status 3, the gauge is removed, and
    // the video starts without another tap because play was pressed while it was waiting.
    viewer->onDownloadComplete({"complete", nullptr, {{"objectId", fw::Value("vid-4")}, {"filePath", fw::Value(path)}}});
    pump();
    EXPECT_EQ(video->downloadStatus(), 3);
    ASSERT_TRUE(viewer->moviePlayer());
    EXPECT_EQ(viewer->moviePlayer()->playbackState(), fw::media::PlaybackState::playing);
    EXPECT_FALSE(viewer->downloadView());
}

TEST_F(VideoPlaybackTest, AnotherPhotosFailedDownloadLeavesTheVideoOnScreenPlaying)
{
    // The failed download belongs to another listed item; its media type
    // must not decide what happens to the page on screen.
    struct Case {
        const char* name;
        VQLPhotoPtr other;
    };
    const Case cases[] = {
        {"another video", cloudPhoto("vid-8", std::nullopt, "MP4")},
        {"a still photo", cloudPhoto("pic-8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQLPhotoPtr video = downloadedVideo("vid-1", 30);
        video->setMediaType(VQLMediaTypeVideo);
        // The other item is marked as downloading, so its return to 0 at the end is a visible
        // change.
        c.other->setDownloadStatus(2);
        source_->downloadStateFromQueue = true;
        // The playing video is item 0 and stays on screen; the failing one is only its neighbour
        // in the list.
        auto viewer = openVideo({video, c.other});
        ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
        pump();
        std::shared_ptr<fw::media::MoviePlayer> player = viewer->moviePlayer();
        ASSERT_TRUE(player);
        driver_.advance(3.0);
        ASSERT_EQ(player->playbackState(), fw::media::PlaybackState::playing);

        fw::NotificationCenter::defaultCenter()->postNotificationName(
            QXNotificationOnComplete, nullptr,
            {{"objectId", fw::Value(*c.other->objectID())}, {"error", fw::Value("failed")}});
        pump();
        EXPECT_EQ(viewer->moviePlayer(), player);
        EXPECT_EQ(player->playbackState(), fw::media::PlaybackState::playing);
        // Still exactly 3 seconds: the player was neither restarted nor moved by the other item's
        // failure.
        EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 3);
        EXPECT_TRUE(viewer->isInteractiveMode());
        EXPECT_TRUE(viewer->controlPanel()->isModeOn());
        EXPECT_EQ(viewer->currentStatus(), 1);
        EXPECT_EQ(slideshow_->count("setPlaylist"), 0u);
        // Not the page on screen: no alert about it either; the item itself
        // is no longer downloading (the queue holds no entry of it).
        EXPECT_FALSE(VQAlertView::currentAlertView());
        EXPECT_EQ(c.other->downloadStatus(), 0);
        nav_->popToRootViewController(false);
        pump();
    }
}

TEST_F(VideoPlaybackTest, ADownloadThatFailsMidwayTakesTheQueuesStateAndPlayAsksForItAgain)
{
    shell_->networkStatus_ = 2;
    source_->downloadStateFromQueue = true;
    // Queued already (the grid's download), not yet running.
    VQLPhotoPtr video = cloudPhoto("vid-6", std::nullopt, "MP4");
    video->setMediaType(VQLMediaTypeVideo);
    video->setFileSize(10 * 1024 * 1024);
    video->setDownloadStatus(1);
    auto viewer = openVideo({video});
    ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
    pump();
    ASSERT_TRUE(viewer->isInteractiveMode());
    // Taken after the first tap, because the final check is about one further request and not
    // about how many came before.
    const size_t asked = source_->count("makeAvailableOfflineForPhotos");
    auto center = fw::NotificationCenter::defaultCenter();
    // Brings the download to 40 percent first, so there is a visible gauge that the failure has to
    // remove.
    center->postNotificationName(QXNotificationOnProgressUpdate, nullptr,
                                 {{"objectId", fw::Value("vid-6")}, {"progress", fw::Value(40)}});
    pump();
    ASSERT_TRUE(gauge(*viewer));
    ASSERT_EQ(gauge(*viewer)->progressTitle()->text(), "4.0 MB / 10.0 MB");

    // The queue marks its entry failed before it tells.
    VQDownloadItem failed;
    failed.objectId = "vid-6";
    failed.status = 5;
    // The entry must be in place before the notification is posted, since the viewer takes the
    // photo's new state from the queue when it hears of the failure.
    downloads_->setItem(std::make_shared<const VQDownloadItem>(failed));
    center->postNotificationName(QXNotificationOnComplete, nullptr,
                                 {{"objectId", fw::Value("vid-6")}, {"error", fw::Value("failed")}});
    pump();
    ASSERT_TRUE(closeAlertShowing("STRING_UNEXPECTED_ERROR_MESSAGE"));
    snapshot("viewer_download_failed.png");
    // Back to 0, the state of a photo with no download. If it stayed at 2, the gauge would remain
    // and play would go on waiting for a download that has ended.
    EXPECT_EQ(video->downloadStatus(), 0);
    EXPECT_FALSE(viewer->downloadView()) << "no gauge of a download that no longer runs";
    EXPECT_FALSE(viewer->isInteractiveMode());
    EXPECT_FALSE(viewer->controlPanel()->isModeOn());

    // Play asks the queue for the video again.
    ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
    pump();
    EXPECT_EQ(source_->count("makeAvailableOfflineForPhotos"), asked + 1);
    EXPECT_TRUE(viewer->isInteractiveMode());
}

TEST_F(VideoPlaybackTest, AVideoMovesToTheCastDeviceFromTheSeekBarAndBackToThisDeviceWhereTheCastLeftOff)
{
    cast_->connectStatus_ = true;
    VQLPhotoPtr video = downloadedVideo("vid-5", 30);
    video->setMediaType(VQLMediaTypeVideo);
    auto viewer = openVideo({video});
    viewer->playLocalVideo();
    pump();
    std::shared_ptr<fw::media::MoviePlayer> player = viewer->moviePlayer();
    ASSERT_TRUE(player);
    shell_->setCurrentPlayType(1);
    driver_.advance(4.0);
    // Makes sure the local position is 4 before the switch, as this is the value the cast device
    // has to receive.
    ASSERT_DOUBLE_EQ(viewer->getCurrentVideoPosition(), 4);

    // Naming a device and reporting the change is what moves the playback: the local player
    // pauses, and the cast gets one playPhoto call with the position as its second argument.
    cast_->currentDevice_ = "Living room";
    viewer->handleCastDeviceChange({"changed", nullptr, {}});
    pump();
    EXPECT_EQ(player->playbackState(), fw::media::PlaybackState::paused);
    const std::vector<app_testing::Call> casts = cast_->calls("playPhoto");
    ASSERT_EQ(casts.size(), 1u);
    ASSERT_EQ(casts[0].arguments.size(), 2u);
    EXPECT_DOUBLE_EQ(casts[0].arguments[1].doubleValue(), 4);

    // This device chosen again: playback goes on here from the cast's place.
    cast_->currentDevice_ = std::nullopt;
    // Differs from the 4 seconds where the local player stopped, so resuming from the wrong source
    // would show.
    cast_->streamPosition_ = 12;
    viewer->handleCastDeviceChange({"changed", nullptr, {}});
    pump();
    driver_.advance(1.0);
    ASSERT_TRUE(viewer->moviePlayer());
    EXPECT_EQ(viewer->moviePlayer()->playbackState(), fw::media::PlaybackState::playing);
    // Playback has already run on for part of the second that was advanced, so the position may
    // lie beyond 12 but not before it.
    EXPECT_GE(viewer->moviePlayer()->currentPlaybackTime(), 12);
}

TEST_F(VideoPlaybackTest, TheCastStreamsDurationReachesTheSeekBar)
{
    // A cloud video whose length this device does not know, on a cast device.
    cast_->connectStatus_ = true;
    cast_->currentDevice_ = "Living room";
    cast_->playbackStatus_ = 1;
    // No duration is set on the photo, so the length on the bar can only come from the cast.
    VQLPhotoPtr video = cloudPhoto("vid-9", std::nullopt, "MP4");
    video->setMediaType(VQLMediaTypeVideo);
    auto viewer = openVideo({video});
    ASSERT_TRUE(seekBar(*viewer));

    // The fraction is dropped and not rounded: 120.6 becomes 120 on the photo and the slider, and
    // 02:00 on the label.
    cast_->streamDuration_ = 120.6;
    cast_->streamPosition_ = 42;
    // The notification carries no values; the viewer reads position and duration from the cast
    // object, so both must be set before it is posted.
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationCastStreamPositionChanged, nullptr,
                                                                  {});
    pump();
    EXPECT_EQ(video->durationSec(), 120);
    EXPECT_DOUBLE_EQ(seekBar(*viewer)->seekBar()->maximumValue(), 120);
    EXPECT_DOUBLE_EQ(seekBar(*viewer)->seekBar()->value(), 42);
    EXPECT_EQ(seekBar(*viewer)->currentTime()->text(), "00:42");
    EXPECT_EQ(seekBar(*viewer)->durationTime()->text(), "02:00");
}

TEST_F(VideoPlaybackTest, AViewerReleasedWhilePlayingStopsItsPlayerAndTimer)
{
    VQLPhotoPtr video = downloadedVideo("vid-1", 30);
    std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
    dataSource->setImages(VQLPhotoDataSource::PhotoList{video});
    auto viewer = VQLPhotoViewerViewController::makeWithDataSource<VideoViewer>(dataSource, 0);
    // Loads the view without pushing the viewer, so no navigation controller holds it and the
    // local pointer is its only owner outside the viewer's own machinery.
    viewer->view();
    viewer->playVideo(downloads_->isFileDownloadedByObjectId("vid-1"), 0);
    pump();
    std::shared_ptr<fw::media::MoviePlayer> player = viewer->moviePlayer();
    ASSERT_TRUE(player);
    ASSERT_EQ(player->playbackState(), fw::media::PlaybackState::playing);
    // Gone without leaving a screen first: nothing of it may run later.
    std::weak_ptr<VideoViewer> weak = viewer;
    viewer = nullptr;
    // Expired at once means that no timer, player callback or observer holds the viewer strongly;
    // any of them would keep it alive here.
    EXPECT_TRUE(weak.expired());
    // Gives a timer that outlived the viewer time to fire. The player itself survives through the
    // test's own pointer, so its stopped state and its position of 0 can still be read.
    driver_.advance(3.0);
    EXPECT_EQ(player->playbackState(), fw::media::PlaybackState::stopped);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 0);
}

} // namespace
} // namespace viewer_test
