// Sharing the selection from the tool bar's share menu, the slideshow and
// the single photo the more menu opens in the viewer, and the way back to
// what plays: the now-playing and cast buttons and the play-to strip.
#include <memory>
#include <string>
#include <vector>

#include "cast_notifications.h"
#include "content_screen_fixture.h"
#include "recording_content_screen_factory.h"
#include "recording_viewer_factory.h"
#include "vql_no_cloud_pc_info_panel.h"
#include "vql_photo_data_source.h"

namespace browse_test {
namespace {

// The tests put items on the content screen, tap through its menus, and then read what the
// recording managers and the viewer factory logged. Sheet entries are chosen by index, so the
// order in which a menu adds its buttons is part of what is tested. The logs keep growing through
// a test: one with several rounds either clears a log or counts across the rounds. Logged
// arguments are compared as whole value lists, and this helper builds the id list for them; {"p1",
// "p2"} stands for these ids in this order.
fw::Value objectIds(std::vector<std::string> list)
{
    fw::Array out;
    for (const std::string& id : list) {
        out.push_back(fw::Value(id));
    }
    return fw::Value(std::move(out));
}

// Tests call select() once per round, and a second call starts over with new items. The tapped
// indices count within the items passed in, and their order matters: the slideshow tests expect
// the first item tapped to play first.
class SharePlayToTest : public ContentScreenFixture {
protected:
    // The items shown, selection mode entered and the items tapped.
    void select(std::vector<ContentItem> items, std::initializer_list<size_t> tapped)
    {
        // The order is fixed: the Select button belongs to the screen show() has filled, and the
        // taps pick items only once selection mode is on.
        show(std::move(items));
        tapSelect();
        tapItems(tapped);
    }
    // The more menu's slideshow.
    void playSlideshow()
    {
        openMore();
        // A fatal assertion in a helper ends only the helper, not the test calling it. The tests
        // therefore still check that a viewer was made after playSlideshow() returns.
        ASSERT_FALSE(sheetButtons().empty());
        // The title is checked before index 0 is chosen, so a menu whose first entry changes fails
        // here instead of running another action.
        ASSERT_EQ(sheetButtons().front(), text("STRING_PLAY_SLIDESHOW"));
        chooseSheet(0);
    }
    std::shared_ptr<app_testing::RecordingViewerScreen> lastViewer()
    {
        // Viewers are logged in the order they were made, so the newest is the last. The result is
        // null when none was made, and callers assert on it before they read its fields.
        auto made = viewers_->viewers();
        return made.empty() ? nullptr : made.back();
    }
};

TEST_F(SharePlayToTest, ShareMenuOffersTheFamilyShareOnlyForCloudOrBackupItems)
{
    // The buttons are text keys, resolved only inside the loop, in the order of the sheet's
    // indices. The phone cases end with the cancel key; the tablet case has none.
    struct Case {
        const char* name;
        bool tablet;
        std::vector<ContentItem> items;
        std::vector<std::string> buttons;
    };
    // Three camera-roll photos are made once and divided between the cases: the first two make up
    // the first case, and the third is mixed with a cloud photo in the second.
    const std::vector<std::shared_ptr<VQLPhoto>> roll = cameraRollItems(3);
    const std::vector<Case> cases = {
        {"camera roll only", false, {roll[0], roll[1]}, {"STRING_OTHER_APPS", "STRING_CANCEL"}},
        {"camera roll and a cloud photo",
         false,
         {roll[2], cloudItem("c1", 3)},
         {"STRING_ORVO_SHARE", "STRING_OTHER_APPS", "STRING_CANCEL"}},
        {"backup stream on a tablet", true, {photoFrom(2, "v1"), photoFrom(2, "v2")}, {"STRING_ORVO_SHARE", "STRING_OTHER_APPS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen size comes before select(), so the items are shown and the menu opens on the
        // kind of device the case names.
        useScreen(c.tablet ? fw::ui::Size{768, 1024} : fw::ui::Size{375, 667}, c.tablet);
        select(c.items, {0, 1});
        openShare();
        std::vector<std::string> expected;
        for (const std::string& key : c.buttons) {
            expected.push_back(text(key.c_str()));
        }
        EXPECT_EQ(sheetButtons(), expected);
        // The sheet is asserted first because the next line reads its tag through the pointer.
        ASSERT_TRUE(probe_->openActionSheet());
        EXPECT_EQ(probe_->openActionSheet()->tag(), VQLViewController::kShareMenuTag);
        if (c.tablet) {
            snapshot("share_menu_tablet.png");
            // The tablet sheet has no cancel entry to choose, so a tap beside it closes it. The
            // half second passes before the sheet is checked to be gone.
            ASSERT_TRUE(driver_.tapOutside());
            driver_.advance(0.5);
            EXPECT_TRUE(probe_->isSelectedMode);
        } else {
            snapshot("share_menu.png");
            // Cancel is the last entry: index 1 of the two buttons in the first case, index 2 of
            // the three in the second.
            chooseSheet(c.buttons.size() - 1);
        }
        // Opening and closing the menu must start no share, whichever way it was closed.
        EXPECT_EQ(share_->count("shareItems"), 0u);
        EXPECT_FALSE(probe_->openActionSheet());
    }
}

// Everything is on the device: the sheet opens at once, anchored on the bar
// item on a tablet only, and its end leaves selection mode.
TEST_F(SharePlayToTest, ShareToOtherAppsOfDownloadedPhotosOpensTheSheetAtOnce)
{
    for (bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        // Without this, the second pass would count the phone's call as well, and calls[0] below
        // would still be the phone's.
        share_->clear();
        useScreen(tablet ? fw::ui::Size{768, 1024} : fw::ui::Size{375, 667}, tablet);
        // Items 0 and 2 are tapped, so p1 and the camera-roll photo are shared and p2 stays out.
        // That makes the two ids expected below, and neither needs a fetch.
        select({cloudItem("p1", 3), cloudItem("p2", 3), cameraRollItems(1)[0]}, {0, 2});
        openShare();
        chooseSheet(1); // after the family share
        EXPECT_FALSE(busyAlertShown());
        ASSERT_EQ(share_->count("shareItems"), 1u);
        const std::vector<fw::Value> shared = share_->calls("shareItems")[0].arguments;
        // The call takes two arguments: the list of ids, then the flag that is true on the tablet
        // only.
        ASSERT_EQ(shared.size(), 2u);
        ASSERT_TRUE(shared[0].asArray());
        EXPECT_EQ(shared[0].asArray()->size(), 2u); // the camera-roll photo too
        EXPECT_EQ(shared[0].asArray()->front(), fw::Value("p1"));
        EXPECT_EQ(shared[1], fw::Value(tablet));
        // The type is 1 on the way to other apps. On the family share it is 0 while the photos are
        // fetched and 2 once they have been handed over.
        EXPECT_EQ(probe_->shareToType, 1u);
        // Selection mode outlasts the opening of the sheet; only the completion called below ends
        // it.
        EXPECT_TRUE(probe_->isSelectedMode);
        // The recorder keeps the completion instead of showing a real sheet, so the test decides
        // when and how the sheet ends. The phone pass reports true and the tablet pass false.
        ASSERT_TRUE(share_->shareCompletion_);
        // Shared or cancelled, the sheet's end leaves selection mode.
        share_->shareCompletion_(!tablet);
        EXPECT_FALSE(probe_->isSelectedMode);
        // Every item has download status 3, so no fetch may have been asked for.
        EXPECT_EQ(photos_->count("makeAvailableOfflineForPhotos"), 0u);
    }
}

// The family share leaves cloud videos out: neither fetched nor passed on.
TEST_F(SharePlayToTest, FamilyShareFetchesAndPassesNoCloudVideo)
{
    // Each item takes a different path. p1 has status 0 and must be fetched, v1 is a video and
    // drops out, and p2 has status 3 and goes along without a fetch.
    select({cloudItem("p1", 0), cloudItem("v1", 0, "mp4"), cloudItem("p2", 3)}, {0, 1, 2});
    openShare();
    chooseSheet(0);
    EXPECT_EQ(probe_->shareToType, 0u);
    EXPECT_TRUE(busyAlertShown());
    // The fetch is waited for, not read at once. Its list holds p1 alone, although three items
    // were tapped.
    ASSERT_TRUE(photos_->waitFor("makeAvailableOfflineForPhotos", 1));
    EXPECT_EQ(photos_->calls("makeAvailableOfflineForPhotos")[0].arguments,
              (std::vector<fw::Value>{objectIds({"p1"}), fw::Value(true)}));
    // The recorder downloads nothing, so the test posts the completion a finished download would
    // send. p1 is the one photo outstanding, so this single notification ends the wait and lets
    // the share go on.
    fw::NotificationCenter::defaultCenter()->postNotificationName(
        QXNotificationOnComplete, nullptr, {{"objectId", fw::Value("p1")}, {"filePath", fw::Value("/tmp/p1.jpg")}});
    driver_.settle();
    EXPECT_FALSE(busyAlertShown());
    ASSERT_EQ(email_->count("makeShareScreen"), 1u);
    // Both photos are passed on, the fetched p1 and the p2 that was there already, in the order of
    // the grid and without v1.
    EXPECT_EQ(email_->calls("makeShareScreen")[0].arguments,
              (std::vector<fw::Value>{fw::Value(), objectIds({"p1", "p2"}), fw::Value(int64_t{0})}));
    // The share screen now lies on top of the content screen, which has already left selection
    // mode underneath.
    EXPECT_NE(nav_->topViewController(), probe_);
    EXPECT_FALSE(probe_->isSelectedMode);
    EXPECT_EQ(probe_->shareToType, 2u);
}

// An album of ten items, three of them videos, shared by e-mail.
TEST_F(SharePlayToTest, FamilyShareOfAnAlbumKeepsItsPhotosWithoutVideos)
{
    auto album = std::make_shared<VQLAlbum>();
    album->collectionID = "album-1";
    album->itemCount = 10;
    album->videoCount = 3;
    album->photoCount = 7;
    // Items a0 to a2 are videos and a3 to a9 are photos. The list thus agrees with the album's own
    // counts, 3 + 7 = 10, and either source gives the 7 expected below.
    for (int i = 0; i < 10; ++i) {
        photos_->albumPhotos.push_back(cloudItem("a" + std::to_string(i), 3, i < 3 ? "mp4" : "jpg"));
    }
    show({album});
    probe_->setIsSelectedMode(true);
    tapItems({0});
    // The share is entered directly, without the menu: the type is set to 0, as the menu's first
    // entry leaves it, and the album is handed to the share step.
    probe_->shareToType = 0;
    probe_->doOrvoShareAlbums({album});
    ASSERT_EQ(email_->count("makeShareAlbumScreen"), 1u);
    // The number passed with the album's id is 7, the photos alone, not the 10 items.
    EXPECT_EQ(email_->calls("makeShareAlbumScreen")[0].arguments,
              (std::vector<fw::Value>{objectIds({"album-1"}), fw::Value(int64_t{7})}));
    EXPECT_FALSE(probe_->isSelectedMode);
}

// A shared screen's more menu: the save and add-to entries it adds run
// the base's save and add-to-album steps.
class SharedMenuScreen : public ContentScreenProbe {
public:
    // Replaces the more menu with one of three entries. The map given to showActionSheet() ties a
    // button index to its action, so the steps run are the ones the screen already has.
    void moreButtonTouchUp() override
    {
        // The delegate interface comes in through VQLViewController, so the pointer from
        // shared_from_this() is cast to that class first and to the interface second.
        auto sheet = std::make_shared<fw::ui::ActionSheet>(
            "", std::static_pointer_cast<fw::ui::ActionSheetDelegate>(std::static_pointer_cast<VQLViewController>(shared_from_this())),
            std::nullopt, std::nullopt, std::vector<std::string>{});
        // Keys are the indices addButtonWithTitle() returns, so an action stays with its title if
        // an entry is added before it. Here save becomes 0 and add-to becomes 1, the two values
        // the test below chooses.
        std::map<int64_t, MenuAction> actions;
        actions[sheet->addButtonWithTitle(text("STRING_SAVE"))] = MenuAction::save;
        actions[sheet->addButtonWithTitle(text("STRING_ADD_TO"))] = MenuAction::addTo;
        // Cancel gets an index but no entry in the map, so choosing it is tied to no action.
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(text("STRING_CANCEL")));
        showActionSheet(sheet, std::move(actions), moreButtonItem);
    }
};

TEST_F(SharePlayToTest, SharedScreensMenuEntriesSaveAndAddToAlbum)
{
    // Installed before any screen is built, so that the picker the add-to entry opens is made, and
    // logged, by this factory.
    auto screens = std::make_shared<app_testing::RecordingContentScreenFactory>();
    AppViews::installContentScreens(screens);
    // The logs are kept over both passes and read after the loop. One save and one picker in total
    // show that neither entry runs the other's step.
    for (size_t entry : {0u, 1u}) {
        SCOPED_TRACE(entry == 0 ? "save" : "add to");
        // The fixture's own screen and navigation are replaced on each pass, so tapSelect(),
        // tapItems() and openMore() work on the subclass with its own menu.
        probe_ = std::shared_ptr<ContentScreenProbe>(new SharedMenuScreen());
        probe_->initWithGridView();
        probe_->script({cloudItem("s1", 3), cloudItem("s2", 3)});
        nav_ = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        window_->setRootViewController(nav_);
        nav_->pushViewController(probe_, false);
        driver_.settle();
        // The load must have ended before the taps, or there might be no items to select yet.
        ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isLoading(); }));
        driver_.settle();
        tapSelect();
        tapItems({0, 1});
        openMore();
        chooseSheet(entry);
    }
    ASSERT_EQ(photos_->calls("saveToCloudPC").size(), 1u);
    EXPECT_EQ(photos_->calls("saveToCloudPC")[0].arguments, (std::vector<fw::Value>{objectIds({"s1", "s2"})}));
    const auto pickers = screens->log->calls("makeAddAlbumPicker");
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].arguments, (std::vector<fw::Value>{fw::Value(uint64_t{2}), fw::Value(true)}));
    // The navigation is the second pass's by now, so the page on top is the picker that the add-to
    // entry opened.
    EXPECT_EQ(nav_->topViewController()->navigationItem()->title(), std::optional<std::string>("add to album"));
}

// One selected photo and several take different ways through the same menu entry. Several give the
// viewer status 2 and a playlist; one gives status 0 and a viewer holding that photo alone.
TEST_F(SharePlayToTest, SlideshowOfSeveralStartsAtTheFirstAndOfOneOpensThePhoto)
{
    // The taps run b, a, c while the grid shows a, b, c. The playlist must start with b, which
    // shows that it follows the order of selection.
    select({cloudItem("a", 3), cloudItem("b", 3), cloudItem("c", 3)}, {1, 0, 2});
    playSlideshow();
    auto viewer = lastViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->startIndex_, 0);
    EXPECT_EQ(viewer->dataSource_->numberOfPhotos(), 3);
    EXPECT_EQ(viewer->status_, 2);
    EXPECT_TRUE(viewer->replay_);
    EXPECT_TRUE(viewer->castFirst_);
    // Both start indices count within the playlist, not the grid: b is at 0 here, though it is
    // item 1 on the screen.
    EXPECT_EQ(slideshow_->index(), 0);
    ASSERT_TRUE(slideshow_->playlist());
    EXPECT_EQ(slideshow_->playlist()->front()->objectID(), "b");
    EXPECT_EQ(slideshow_->count("removeAllObservers"), 1u);
    // The play type left here is what the now-playing button goes by later; 2 leads it back to the
    // slideshow's playlist.
    EXPECT_EQ(shell_->currentPlayType(), 2);
    EXPECT_FALSE(probe_->isSelectedMode);
    EXPECT_EQ(nav_->topViewController(), viewer->viewController());

    select({cloudItem("a", 3), cloudItem("b", 3)}, {1});
    playSlideshow();
    viewer = lastViewer();
    // The first round's viewer is still in the log, so two viewers in all mean that this round
    // made exactly one.
    ASSERT_EQ(viewers_->viewers().size(), 2u);
    EXPECT_EQ(viewer->dataSource_->numberOfPhotos(), 1);
    EXPECT_EQ(viewer->status_, 0);
    EXPECT_FALSE(probe_->isSelectedMode);
    EXPECT_TRUE(nav_->isNavigationBarHidden());
}

// The slideshow counts the photos still to fetch but leaves their
// downloads running.
TEST_F(SharePlayToTest, SlideshowWithTheFetchNeededAndThePCOfflineAlertsAndKeepsTheDownload)
{
    shell_->cloudPCConnectionStatus_ = 1;
    // Photo a has status 1 and is not on the phone yet, while b has status 3. One photo to fetch
    // is enough to need the PC.
    select({cloudItem("a", 1), cloudItem("b", 3)}, {0, 1});
    playSlideshow();
    driver_.advance(1.0);
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_CANT_CONNECT_TO_YOUR_PC")));
    EXPECT_TRUE(viewers_->viewers().empty());
    // Giving up the slideshow empties the screen's own list of photos to fetch but must not cancel
    // the download: a keeps its status 1.
    EXPECT_EQ(photos_->count("cancelDownloadPhoto"), 0u);
    EXPECT_EQ(std::get<std::shared_ptr<VQLPhoto>>(probe_->dataSource()[0])->downloadStatus(), 1);
    EXPECT_TRUE(probe_->shareItemNeedDownloadArray.empty());
}

// Every selected photo already on the phone: the PC is not needed, so an
// offline PC neither stops the slideshow nor shows an alert.
TEST_F(SharePlayToTest, SlideshowOfPhotosAllOnThePhoneStartsWithThePCOffline)
{
    shell_->cloudPCConnectionStatus_ = 1;
    // The PC is in the same state as in the test before; the one difference is that both photos
    // have status 3, so there is nothing to fetch.
    select({cloudItem("a", 3), cloudItem("b", 3)}, {0, 1});
    playSlideshow();
    driver_.advance(1.0);
    EXPECT_FALSE(driver_.alertWindowShowing(text("STRING_CANT_CONNECT_TO_YOUR_PC")));
    EXPECT_EQ(shell_->count("showCannotConnectToYourCloudPc"), 0u);
    auto viewer = lastViewer();
    ASSERT_TRUE(viewer) << "the slideshow did not start";
    EXPECT_EQ(viewer->dataSource_->numberOfPhotos(), 2);
    EXPECT_EQ(nav_->topViewController(), viewer->viewController());
}

// The video the cast target plays keeps playing when its photo opens; any
// other photo stops it first.
TEST_F(SharePlayToTest, OpeningAPhotoStopsTheCastUnlessItIsTheVideoPlaying)
{
    // The cast plays a video whose id is also that of the first item shown. Position and duration
    // start away from zero, so a reset would be visible.
    cast_->playbackStatus_ = 1;
    cast_->castStatus_ = 2;
    cast_->nowPlayPhoto_ = cloudItem("movie", 3, "mp4");
    cast_->streamPosition_ = 30;
    cast_->streamDuration_ = 90;
    // A single item is tapped, so the slideshow entry opens just that photo.
    select({cloudItem("movie", 3, "mp4"), cloudItem("other", 3)}, {0});
    playSlideshow();
    ASSERT_TRUE(lastViewer());
    EXPECT_EQ(cast_->count("stopPlay"), 0u);
    EXPECT_EQ(cast_->streamPosition_, 30);
    // The slideshow is stopped even when the cast is left playing.
    EXPECT_EQ(slideshow_->count("stop"), 1u);

    select({cloudItem("movie", 3, "mp4"), cloudItem("other", 3)}, {1});
    playSlideshow();
    // The count runs over both rounds and was 0 after the first, so this one stop belongs to the
    // other photo. The duration and position are then set to zero.
    EXPECT_EQ(cast_->count("stopPlay"), 1u);
    ASSERT_EQ(cast_->calls("setStreamDuration").size(), 1u);
    EXPECT_EQ(cast_->calls("setStreamDuration")[0].arguments, (std::vector<fw::Value>{fw::Value(0.0)}));
    EXPECT_EQ(cast_->calls("setStreamPosition")[0].arguments, (std::vector<fw::Value>{fw::Value(0.0)}));
}

// Back to what plays: the cast target's list at its index, or the
// slideshow's playlist at its slide, by what the viewer last played.
TEST_F(SharePlayToTest, NowPlayingButtonReopensWhatPlays)
{
    // A connected cast with a list of three at index 2, 12.5 seconds in. Play type 1 sends the
    // button back to this list.
    cast_->connectStatus_ = true;
    cast_->playbackStatus_ = 1;
    cast_->datasource_ = {cloudItem("x", 3), cloudItem("y", 3), cloudItem("z", 3, "mp4")};
    cast_->currentIndex_ = 2;
    cast_->streamPosition_ = 12.5;
    shell_->currentPlayType_ = 1;
    show({cloudItem("a", 3)});
    // The cast button is at index 1, and the now-playing button tapped next is at index 2.
    ASSERT_EQ(probe_->navigationItem()->rightBarButtonItems().size(), 3u);
    EXPECT_EQ(right(1), probe_->castButtonItem);
    ASSERT_TRUE(driver_.tap(right(2)->customView()));
    driver_.settle();
    auto viewer = lastViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->startIndex_, 2);
    EXPECT_EQ(viewer->dataSource_->numberOfPhotos(), 3);
    EXPECT_EQ(viewer->status_, 1);
    // 12.5 has an exact binary form, so the comparison holds even though the viewer keeps the time
    // as a float.
    EXPECT_EQ(viewer->seekBarTime_, 12.5f);
    EXPECT_TRUE(viewer->replay_);
    EXPECT_FALSE(viewer->castFirst_);

    // The viewer covers the content screen, so it has to go before the button can be tapped again.
    nav_->popViewController(false);
    driver_.settle();
    // The cast is paused now; a slideshow runs at its second slide.
    cast_->playbackStatus_ = 2;
    slideshow_->setPlaylist(SlideshowManagerView::Playlist{cloudItem("s1", 3), cloudItem("s2", 3), cloudItem("s3", 3),
                                                           cloudItem("s4", 3)});
    // The cast's list of three at index 2 is still set. A viewer with 4 photos starting at 1 can
    // therefore only come from the slideshow's playlist.
    slideshow_->setIndex(1);
    shell_->currentPlayType_ = 2;
    ASSERT_TRUE(driver_.tap(right(2)->customView()));
    driver_.settle();
    viewer = lastViewer();
    ASSERT_EQ(viewers_->viewers().size(), 2u);
    EXPECT_EQ(viewer->startIndex_, 1);
    EXPECT_EQ(viewer->dataSource_->numberOfPhotos(), 4);
    EXPECT_EQ(viewer->status_, 2);
    EXPECT_EQ(viewer->currentIndex_, 1);
}

// The chooser is the cast manager's: two targets of one name stay two
// choices, and the screen does nothing of its own with the choice.
TEST_F(SharePlayToTest, CastButtonOpensTheChooserWhoseChoiceGoesToTheCastManager)
{
    cast_->connectStatus_ = true;
    // With equal names a title cannot tell the targets apart. The second is chosen by index, and
    // the cast manager must receive that 1.
    cast_->deviceNames_ = {"Living room", "Living room"};
    show({cloudItem("a", 3)});
    ASSERT_TRUE(driver_.tap(right(1)->customView()));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    EXPECT_EQ(cast_->count("getCastDevicesListActionSheet"), 1u);
    // The share menu of the share manager closed first, as every popup.
    EXPECT_GE(share_->count("dismissShareMenu"), 1u);
    // The event is waited for before the list of sent events is read.
    ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", 1));
    ASSERT_FALSE(facade_->sentEvents().empty());
    EXPECT_EQ(facade_->sentEvents().back().action, "play to_main");
    chooseSheet(1);
    const auto handled = cast_->calls("handleCastActionSheet");
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].arguments, (std::vector<fw::Value>{fw::Value(true), fw::Value(int64_t{1})}));
    EXPECT_FALSE(probe_->isSelectedMode);
    EXPECT_EQ(nav_->topViewController(), probe_);
}

// Without a PC the strip stands on the no-cloud-PC bar: both texts show,
// and the list's end stays above both.
TEST_F(SharePlayToTest, PlayToStripStandsOnTheNoPCBar)
{
    // The server is removed before the screen is shown, so the bar is already in place when the
    // strip arrives.
    facade_->setMediaServer(nullptr);
    show({cloudItem("a", 3)});
    auto bar = probe_->noCloudPCInfoBar();
    ASSERT_TRUE(bar);
    // The flag is set before the notification, which carries no state of its own, so a handler
    // asking the cast manager finds it connected.
    cast_->connectStatus_ = true;
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationCastConnectStatusChange);
    driver_.settle();
    ASSERT_TRUE(probe_->playToIndicatorView);
    const fw::ui::Rect bounds = probe_->view()->bounds();
    const fw::ui::Rect strip = probe_->playToIndicatorView->frame();
    // The three checks stack the views from the bottom edge: the bar ends at the view's end, the
    // strip ends where the bar begins, and the inset reaches up to the strip's top. With a strip
    // of 44, the inset is 44 plus the bar's height.
    EXPECT_EQ(bar->frame().maxY(), bounds.height());
    EXPECT_EQ(strip.maxY(), bar->frame().minY()) << driver_.windowTree();
    EXPECT_EQ(strip.width(), bounds.width());
    EXPECT_EQ(probe_->collectionView()->contentInset().bottom, bounds.height() - strip.minY());
    snapshot("play_to_strip_on_no_pc_bar.png");
}

// The strip appears when the cast connects, survives repeated notifications as a single strip, and
// never comes up on the add-to-album picker.
TEST_F(SharePlayToTest, PlayToStripRunsAlongTheBottomExceptUnderThePicker)
{
    show({cloudItem("a", 3)});
    EXPECT_FALSE(probe_->playToIndicatorView);
    cast_->connectStatus_ = true;
    auto center = fw::NotificationCenter::defaultCenter();
    // The same status is announced three times. A strip added on each would leave several vertical
    // rules and could raise the inset above 44.
    for (int i = 0; i < 3; ++i) {
        center->postNotificationName(VQLNotificationCastConnectStatusChange);
        driver_.settle();
    }
    ASSERT_TRUE(probe_->playToIndicatorView);
    const fw::ui::Rect bounds = probe_->view()->bounds();
    const fw::ui::Rect strip = probe_->playToIndicatorView->frame();
    EXPECT_EQ(strip.height(), 44);
    EXPECT_EQ(strip.width(), bounds.width());
    EXPECT_EQ(strip.maxY(), bounds.height());
    EXPECT_EQ(probe_->collectionView()->contentInset().bottom, 44);
    size_t rules = 0;
    // The strip's vertical constraint carries an identifier, so counting by it shows whether an
    // old rule stayed behind when the strip was placed again.
    for (const auto& rule : probe_->view()->constraints()) {
        rules += rule->identifier() == VQLViewController::kPlayToStripVerticalRule ? 1 : 0;
    }
    EXPECT_EQ(rules, 1u);

    // A second screen on the same navigation, held in a local so that probe_ keeps its strip. The
    // cast is still connected, so the notification below would give the picker a strip if it took
    // one.
    auto picker = std::shared_ptr<ContentScreenProbe>(new ContentScreenProbe());
    picker->initAddAlbumWithListView({});
    nav_->pushViewController(picker, false);
    driver_.settle();
    loop_.drainUntil([&] { return !picker->isLoading(); });
    center->postNotificationName(VQLNotificationCastConnectStatusChange);
    driver_.settle();
    EXPECT_FALSE(picker->playToIndicatorView);
    // The picker's held loads are let go and ended here, before the local pointer to it goes out
    // of scope.
    picker->releaseLoads();
    loop_.drainUntil([&] { return !picker->isLoading(); });
}

} // namespace
} // namespace browse_test
