/*
 * Opens a viewer on small hand-built photo lists and checks which controls it offers: the buttons
 * over the picture, the navigation bar items and the entries of the more menu. The table tests pop
 * the last viewer and pump before each case, then set the shell, cast or slideshow state, and only
 * then open the next viewer. That order matters because the doubles belong to the fixture and keep
 * their values from one case to the next. The expected values sit in the tables, so a new rule
 * usually means a new row.
 */
#include <gtest/gtest.h>

#include "fw_bundle.h"
#include "viewer_fixture.h"

namespace viewer_test {
namespace {

class ControlPanelTest : public ViewerTest {
protected:
    // Holds the three flags of one panel state. The defaulted comparison lets a single expectation
    // check them together.
    struct Enabled {
        bool album, remove, share;
        bool operator==(const Enabled&) const = default;
    };
    // The values are listed in the field order of Enabled: album, remove, share. All three are
    // bools, so a swapped pair would still compile and only show up as wrong results.
    static Enabled panelState(const RecordingViewer& viewer)
    {
        auto panel = viewer.controlPanel();
        return {panel->albumButton()->isEnabled(), panel->deleteButton()->isEnabled(), panel->shareButton()->isEnabled()};
    }
    // The flag has to be on the engine item before cloudPhoto() turns it into a photo. The tests
    // here pass 4, their multi-angle case.
    static VQLPhotoPtr specialPhoto(const std::string& id, int32_t flag)
    {
        app_testing::EngineItem item;
        item.id = id;
        item.specialFormatFlag = flag;
        return app_testing::cloudPhoto(item);
    }
    std::shared_ptr<fw::ui::View> find(const char* id) { return driver_.find(nullptr, {.accessibilityId = id}); }
    // Expected titles come from the main bundle by key, so the menu test doesn't depend on the
    // wording or language of the strings.
    static std::string text(const char* key) { return fw::Bundle::mainBundle()->localizedString(key); }
};

TEST_F(ControlPanelTest, ThePanelsButtonsFollowThePhotosSource)
{
    struct Case {
        const char* name;
        // A factory rather than a photo, so each photo is made when its case runs and not while
        // the table is built. The camera roll row needs `this` because it calls a fixture member.
        std::function<VQLPhotoPtr()> photo;
        int32_t pcStatus;
        Enabled enabled;
    };
    // Rows come in pairs that differ in one thing. "pc-only" goes from all off to all on when the
    // PC status changes from 1 to 2, while for the backup stream only the delete button changes,
    // and the other way round: off at 2, on at 1.
    const Case cases[] = {
        {"camera roll", [this] { return cameraRollPhotos(1).front(); }, 2, {false, false, true}},
        {"cloud, PC only, PC offline", [] { return cloudPhoto("pc-only"); }, 1, {false, false, false}},
        {"cloud, PC online", [] { return cloudPhoto("pc-only"); }, 2, {true, true, true}},
        {"backup stream, PC online", [] { return app_testing::vistrelPhoto(); }, 2, {false, false, true}},
        {"backup stream, PC offline", [] { return app_testing::vistrelPhoto(); }, 1, {false, true, true}},
        {"shared with me", [] { return app_testing::sharedPhoto(3, "601"); }, 2, {true, true, true}},
        {"shared by me", [] { return app_testing::sharedPhoto(4, "602"); }, 2, {false, true, false}},
        {"cloud video", [] { return cloudPhoto("vid", std::nullopt, "MP4"); }, 2, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        // Set before open(), so the viewer meets this connection status from its first layout.
        shell_->cloudPCConnectionStatus_ = c.pcStatus;
        auto viewer = open({c.photo()}, 0);
        EXPECT_EQ(panelState(*viewer), c.enabled);
    }
    // Without a network nothing the panel offers can run.
    shell_->networkStatus_ = 0;
    nav_->popToRootViewController(false);
    pump();
    auto viewer = open({app_testing::sharedPhoto(3, "603")}, 0);
    EXPECT_EQ(panelState(*viewer), (Enabled{false, false, false}));
    // The share item in the navigation bar is a separate control from the panel's share button and
    // has to be disabled as well.
    EXPECT_FALSE(viewer->barButtonShare()->isEnabled());
}

TEST_F(ControlPanelTest, ThePanelSitsInTheCornerAndItsSubButtonsFadeWithTheChrome)
{
    auto viewer = open(cloudPhotos(3), 1);
    auto panel = viewer->controlPanel();
    ASSERT_TRUE(panel);
    const fw::ui::Rect bounds = viewer->view()->bounds();
    // The panel is a 174-point square against the right and bottom edges. In bounds of 320 x 480
    // its origin would be (146, 306).
    EXPECT_EQ(panel->frame(), fw::ui::Rect::make(bounds.width() - 174, bounds.height() - 174, 174, 174));
    // A plain photo has no mode to switch.
    EXPECT_TRUE(panel->playButton()->isHidden());
    snapshot("viewer_page.png");
    ASSERT_TRUE(driver_.tap(viewer->getCurrentPhotoView()));
    // One second lets the fade finish, so the checks below read end values and not some point
    // halfway.
    driver_.advance(1.0);
    // The download button goes with the others: nothing is left on the
    // picture.
    for (const auto& button : {panel->albumButton(), panel->downloadButton()}) {
        EXPECT_TRUE(button->isHidden());
    }
    // The download button is in both lists, so its hidden flag and its alpha are both checked. The
    // album button is checked by flag only and the share button by alpha only.
    for (const auto& button : {panel->shareButton(), panel->downloadButton()}) {
        EXPECT_DOUBLE_EQ(button->alpha(), 0.0);
    }
    snapshot("viewer_chrome_hidden.png");
    ASSERT_TRUE(driver_.tap(viewer->getCurrentPhotoView()));
    driver_.advance(1.0);
    for (const auto& button : {panel->albumButton(), panel->downloadButton()}) {
        EXPECT_FALSE(button->isHidden());
    }
    for (const auto& button : {panel->shareButton(), panel->downloadButton()}) {
        EXPECT_DOUBLE_EQ(button->alpha(), 1.0);
    }
    // The rotation keeps it in the corner.
    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeLeft));
    driver_.advance(1.0);
    // Read again after the turn, because `bounds` is a copy taken in the old orientation.
    const fw::ui::Rect turned = viewer->view()->bounds();
    EXPECT_EQ(panel->frame(), fw::ui::Rect::make(turned.width() - 174, turned.height() - 174, 174, 174));
}

TEST_F(ControlPanelTest, ThePlayButtonSwitchesModesAndInteractiveModeStopsPagingOfSpecialPhotos)
{
    auto viewer = open({cloudPhoto("vid", std::nullopt, "MP4"), specialPhoto("angles", 4)}, 0);
    auto panel = viewer->controlPanel();
    // The same panel and button pointers are used after the swipe further down, so the test also
    // relies on the viewer keeping one panel for its pages.
    auto play = panel->playButton();
    ASSERT_FALSE(play->isHidden());
    ASSERT_TRUE(driver_.tap(play));
    EXPECT_TRUE(viewer->isInteractiveMode());
    EXPECT_TRUE(panel->isModeOn());
    EXPECT_EQ(play->imageForState(fw::ui::ControlState::normal), fw::ui::imageNamed("ico_viewer_pause_n"));
    // While the mode is on the sub-buttons stay hidden.
    EXPECT_TRUE(panel->albumButton()->isHidden());
    // This second tap turns the mode off again. The tap after the swipe can then turn it on for
    // the special photo.
    ASSERT_TRUE(driver_.tap(play));
    EXPECT_EQ(play->imageForState(fw::ui::ControlState::normal), fw::ui::imageNamed("ico_viewer_play_n"));
    EXPECT_FALSE(panel->albumButton()->isHidden());

    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 1));
    pump();
    ASSERT_TRUE(driver_.tap(play));
    EXPECT_TRUE(viewer->isInteractiveMode());
    EXPECT_FALSE(viewer->scrollView()->isPagingEnabled());
    EXPECT_TRUE(play->isSelected());
    ASSERT_TRUE(driver_.tap(play));
    EXPECT_TRUE(viewer->scrollView()->isPagingEnabled());
}

TEST_F(ControlPanelTest, ASlideshowShowsOneNavigationButton)
{
    struct Case {
        bool device;
        bool running;
        const char* button;
    };
    // Pause needs both a chosen device and a running timer. With only one of the two the button is
    // play.
    const Case cases[] = {{true, true, "viewer.slideshowPause"},
                          {false, true, "viewer.slideshowPlay"},
                          {true, false, "viewer.slideshowPlay"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        nav_->popToRootViewController(false);
        pump();
        cast_->currentDevice_ = c.device ? std::optional<std::string>("Living room") : std::nullopt;
        // The slideshow object outlives a case. Without this stop the third row, which expects no
        // running timer, would inherit the one started by the second.
        slideshow_->stop();
        if (c.running) {
            slideshow_->setPlaylist(cloudPhotos(3));
            slideshow_->startTimerOnce();
        }
        // The third argument is what opens the viewer as a slideshow; the other tests here leave
        // it out.
        auto viewer = open(cloudPhotos(3), 0, 2);
        const auto& items = viewer->navigationItem()->rightBarButtonItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->customView()->accessibilityIdentifier(), c.button);
        // Opening asks for the slideshow once, whether or not a timer was already running.
        EXPECT_EQ(viewer->count("startSlideShow"), 1u);
    }
    // Outside a slideshow: more, then share, and the cast button while
    // targets are known.
    cast_->connectStatus_ = true;
    nav_->popToRootViewController(false);
    pump();
    auto viewer = open(cloudPhotos(3), 0);
    const auto& items = viewer->navigationItem()->rightBarButtonItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->customView()->accessibilityIdentifier(), "viewer.more");
    EXPECT_EQ(items[1], viewer->barButtonShare());
    EXPECT_EQ(items[2], viewer->barButtonCast());
}

TEST_F(ControlPanelTest, TheMoreMenuOffersRotationOnlyForPlainCloudPhotosAndRecordsEachEntry)
{
    using Action = VQLPhotoViewerViewController::MenuAction;
    struct Case {
        const char* name;
        std::function<VQLPhotoPtr()> photo;
        bool rotates;
    };
    const Case cases[] = {
        {"cloud still photo", [] { return cloudPhoto("still"); }, true},
        {"video", [] { return cloudPhoto("vid", std::nullopt, "MP4"); }, false},
        {"multi-angle photo", [] { return specialPhoto("angles", 4); }, false},
        {"shared photo", [] { return app_testing::sharedPhoto(3, "604"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        auto viewer = open({c.photo()}, 0);
        ASSERT_TRUE(driver_.tap(find("viewer.more")));
        pump();
        std::vector<std::shared_ptr<fw::ui::ActionSheet>> sheets = driver_.visibleSheets();
        ASSERT_EQ(sheets.size(), 1u);
        std::vector<std::string> titles;
        // The walk includes the cancel button. A missing title becomes an empty string, which
        // fails the comparison below instead of throwing.
        for (int64_t i = 0; i < sheets[0]->numberOfButtons(); ++i) {
            titles.push_back(sheets[0]->buttonTitleAtIndex(i).value_or(""));
        }
        // Both lists are filled in step, so entry i of the sheet and entry i of menuActions() mean
        // the same thing. A cloud still has five entries with cancel at 4; the other photos have
        // three with cancel at 2.
        std::vector<std::string> expected;
        std::vector<Action> actions;
        if (c.rotates) {
            expected = {text("STRING_ROTATE_LEFT"), text("STRING_ROTATE_RIGHT")};
            actions = {Action::rotateLeft, Action::rotateRight};
        }
        for (const char* key : {"STRING_PLAY_SLIDESHOW", "STRING_DETAIL_TITLE", "STRING_CANCEL"}) {
            expected.push_back(text(key));
        }
        actions.insert(actions.end(), {Action::playSlideshow, Action::detail, Action::cancel});
        EXPECT_EQ(titles, expected);
        // Stops the test on a size mismatch, before the loop indexes into the actions.
        ASSERT_EQ(viewer->menuActions().size(), actions.size());
        for (size_t i = 0; i < actions.size(); ++i) {
            EXPECT_EQ(viewer->menuActions().at(int64_t(i)), actions[i]) << i;
        }
        EXPECT_EQ(sheets[0]->cancelButtonIndex(), int64_t(actions.size() - 1));
        if (c.rotates) {
            snapshot("viewer_more_menu.png");
        }
        // Dismissed through its cancel entry and without animation, so the next case finds one
        // visible sheet and not two.
        sheets[0]->dismissWithClickedButtonIndex(sheets[0]->cancelButtonIndex(), false);
        pump();
    }
}

} // namespace
} // namespace viewer_test

namespace viewer_test {
namespace {

TEST_F(ControlPanelTest, OnATabletTheMenuHangsFromTheMoreButtonAndTheDetailPanelWaitsHidden)
{
    // The screen is chosen before the viewer is opened, so the viewer is laid out as on a tablet
    // from the start.
    useScreen({768, 1024}, true);
    auto viewer = open(cloudPhotos(2), 0);
    ASSERT_TRUE(viewer->detailView());
    EXPECT_TRUE(viewer->detailView()->isHidden());
    ASSERT_TRUE(driver_.tap(find("viewer.more")));
    pump();
    std::vector<std::shared_ptr<fw::ui::ActionSheet>> sheets = driver_.visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0]->isInPopover());
    snapshot("viewer_tablet_menu.png");
}

} // namespace
} // namespace viewer_test
