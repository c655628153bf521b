// Selection mode as the user drives it: the Select button, item taps and the
// Select all item; the tool bar's buttons by what is selected and whether
// the PC and the network can be used; the more menu, told by the sheet and
// the button index; and the detail page it opens on a phone and a tablet.
#include <memory>
#include <string>
#include <vector>

#include "content_screen_fixture.h"
#include "fw_file.h"
#include "fw_ui_sheet.h"
#include "vq_alert_view.h"
#include "vql_detail_view_controller.h"
#include "vql_photo.h"
#include "vql_setting_view_controller.h"
#include "vql_small_views.h"

namespace browse_test {
namespace {

// Adds nothing of its own: the screen under test (probe_), the driver, the shell's network and PC
// settings and the tap helpers are all inherited, so a change to the base fixture reaches every
// test here.
class SelectionModeTest : public ContentScreenFixture {};

TEST_F(SelectionModeTest, EmptyScreenOffersNoSelectAndItsSelectAllItemSelectsNothing)
{
    show({});
    ASSERT_TRUE(right());
    EXPECT_FALSE(right()->isEnabled());
    // A screen may enter the mode itself.
    probe_->setIsSelectedMode(true);
    driver_.settle();
    // With no items, the empty selection already counts as everything, so the item reads
    // "deselect" as soon as the mode starts. Tapping it must still leave the array empty.
    EXPECT_EQ(titleOf(left()), text("STRING_DESELECT_ALL"));
    ASSERT_TRUE(driver_.tap(left()));
    EXPECT_TRUE(probe_->selectedArray.empty());
    // The "?" fallback tells a missing title from an empty one: a title that was never set would
    // compare as "?" and fail here.
    EXPECT_EQ(probe_->navigationItem()->title().value_or("?"), "");
}

TEST_F(SelectionModeTest, SelectAllThenTappingOneItemTakesItOutOfTheSelection)
{
    show({photoFrom(2, "a"), photoFrom(2, "b"), photoFrom(2, "c")});
    tapSelect();
    EXPECT_TRUE(probe_->isSelectedMode);
    EXPECT_FALSE(nav_->isToolbarHidden());
    EXPECT_EQ(titleOf(left()), text("STRING_SELECT_ALL"));
    EXPECT_EQ(titleOf(right()), "Cancel");
    ASSERT_TRUE(driver_.tap(left()));
    EXPECT_EQ(probe_->selectedArray.size(), 3u);
    EXPECT_EQ(titleOf(left()), text("STRING_DESELECT_ALL"));
    EXPECT_EQ(probe_->navigationItem()->title().value_or("?"), "3 items selected");
    snapshot("selection_all.png");

    // A tap in selection mode toggles the item. Taking "b" out of a, b, c leaves a, c, so index 1
    // of the selection is now "c"; the second tap further down puts "b" back and the count returns
    // to 3.
    tapItems({1});
    ASSERT_EQ(probe_->selectedArray.size(), 2u);
    // The array holds variants, so std::get throws if the entry is not a photo. The size assertion
    // before it keeps the index within range.
    EXPECT_EQ(std::get<std::shared_ptr<VQLPhoto>>(probe_->selectedArray[1])->objectID(), "c");
    EXPECT_EQ(titleOf(left()), text("STRING_SELECT_ALL"));
    EXPECT_EQ(probe_->navigationItem()->title().value_or("?"), "2 items selected");
    tapItems({1});
    EXPECT_EQ(probe_->selectedArray.size(), 3u);

    // Cancel leaves the mode: the tool bar goes, the title comes back.
    ASSERT_TRUE(driver_.tap(right()));
    EXPECT_FALSE(probe_->isSelectedMode);
    EXPECT_TRUE(probe_->selectedArray.empty());
    EXPECT_TRUE(nav_->isToolbarHidden());
    EXPECT_EQ(probe_->navigationItem()->title().value_or("?"), "Photos");
    EXPECT_EQ(titleOf(right()), text("STRING_SELECT"));
}

// Runs one selection of two photos per row and compares three buttons with the row's flags. The
// more button has no flag because it has to stay on in every row, even without the PC or the
// network.
TEST_F(SelectionModeTest, ToolBarButtonsFollowTheSelectionThePCAndTheNetwork)
{
    struct Case {
        const char* name;
        std::vector<ContentItem> items;
        int32_t pc;
        bool network;
        bool deleteOn, addOn, shareOn;
    };
    // The number given to photoFrom is the photo's source: 0 camera roll, 1 PC only, 2 backup
    // stream; pc is 2 for online and 1 for offline. Delete is on only in the second row, backup
    // photos with the PC offline. Sharing goes off once a PC-only photo is selected and either the
    // PC or the network is unavailable. Adding to an album is off in all five rows; the network
    // alert test below has the selection that turns it on.
    const std::vector<Case> cases = {
        {"backup stream only, PC online", {photoFrom(2, "v1"), photoFrom(2, "v2")}, 2, true, false, false, true},
        {"backup stream only, PC offline", {photoFrom(2, "v1"), photoFrom(2, "v2")}, 1, true, true, false, true},
        {"camera roll and PC-only, PC online", {photoFrom(0, "r1"), photoFrom(1, "p1")}, 2, true, false, false, true},
        {"camera roll and PC-only, PC offline", {photoFrom(0, "r1"), photoFrom(1, "p1")}, 1, true, false, false, false},
        {"PC-only, network unusable", {photoFrom(1, "p1"), photoFrom(1, "p2")}, 2, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are in place before the screen is shown, so the buttons are worked out
        // under this row's state from the start and not under the previous row's.
        shell_->cloudPCConnectionStatus_ = c.pc;
        shell_->canUseMobileNetwork_ = c.network;
        show(c.items);
        tapSelect();
        // Nothing selected: every button is off.
        for (const auto& item : {probe_->deleteButtonItem, probe_->addToAlbumButtonItem, probe_->shareBarButtonItem,
                                 probe_->moreButtonItem}) {
            // A missing button ends the whole test here, before it is dereferenced on the next
            // line; the remaining rows are then not run.
            ASSERT_TRUE(item);
            EXPECT_FALSE(item->isEnabled());
        }
        tapItems({0, 1});
        EXPECT_EQ(probe_->deleteButtonItem->isEnabled(), c.deleteOn);
        EXPECT_EQ(probe_->addToAlbumButtonItem->isEnabled(), c.addOn);
        EXPECT_EQ(probe_->shareBarButtonItem->isEnabled(), c.shareOn);
        EXPECT_TRUE(probe_->moreButtonItem->isEnabled());
    }
    snapshot("selection_tool_bar.png");
}

TEST_F(SelectionModeTest, MoreMenuOffersDetailsForOneItemAndOpensThePage)
{
    show({photoFrom(2, "a"), photoFrom(2, "b")});
    tapSelect();
    tapItems({0, 1});
    openMore();
    EXPECT_EQ(sheetButtons(), (std::vector<std::string>{text("STRING_PLAY_SLIDESHOW"), text("STRING_CANCEL")}));
    ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_CANCEL")));
    driver_.advance(0.5);
    EXPECT_TRUE(probe_->isSelectedMode);

    // Cancelling the menu kept both photos selected, so this tap removes "b" and leaves "a" alone.
    // That single photo brings the details entry back, and it is the one the page must show.
    tapItems({1});
    openMore();
    EXPECT_EQ(sheetButtons(), (std::vector<std::string>{text("STRING_PLAY_SLIDESHOW"), text("STRING_DETAIL_TITLE"),
                                                        text("STRING_CANCEL")}));
    snapshot("selection_more_menu.png");
    ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_DETAIL_TITLE")));
    driver_.advance(0.5);
    auto page = std::dynamic_pointer_cast<VQLDetailViewController>(nav_->topViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(std::get<std::shared_ptr<VQLPhoto>>(page->targetObject())->objectID(), "a");
    EXPECT_FALSE(probe_->isSelectedMode);
}

// Two entries of one text stay two choices: the second is the details.
TEST_F(SelectionModeTest, MenuEntriesOfTheSameTextAreToldApartByTheirIndex)
{
    // Both entries get the text "Show %@", so a choice matched by title could not tell them apart.
    // The table has to be installed before the screen is shown, and index 1 is the details entry
    // because the slideshow comes first.
    const std::string bundle = appRoot_.file("Same.bundle");
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(bundle + "/en.lproj", true));
    ASSERT_TRUE(fw::writeFileAtomically(bundle + "/en.lproj/Localizable.strings",
                                        fw::Data(std::string("\"STRING_PLAY_SLIDESHOW\" = \"Show %@\";\n"
                                                             "\"STRING_DETAIL_TITLE\" = \"Show %@\";\n"
                                                             "\"STRING_CANCEL\" = \"Back %@\";\n"))));
    fw::Bundle::setMainBundlePathForTesting(bundle);
    show({photoFrom(2, "a")});
    tapSelect();
    tapItems({0});
    openMore();
    ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(1));
    driver_.advance(0.5);
    EXPECT_TRUE(std::dynamic_pointer_cast<VQLDetailViewController>(nav_->topViewController()));
}

TEST_F(SelectionModeTest, TabletMenuHasNoCancelAndATapOutsideDoesNothing)
{
    useScreen({768, 1024}, true);
    show({photoFrom(2, "a")});
    tapSelect();
    tapItems({0});
    openMore();
    EXPECT_EQ(sheetButtons(), (std::vector<std::string>{text("STRING_PLAY_SLIDESHOW"), text("STRING_DETAIL_TITLE")}));
    // Without a Cancel entry, tapping outside is the way to dismiss the menu. It must count as no
    // choice: mode, selection and top screen stay as they were.
    ASSERT_TRUE(driver_.tapOutside());
    driver_.advance(0.5);
    EXPECT_TRUE(probe_->isSelectedMode);
    EXPECT_EQ(probe_->selectedArray.size(), 1u);
    EXPECT_EQ(nav_->topViewController(), probe_);
}

TEST_F(SelectionModeTest, TabletDetailPanelClosesOnATapOnTheDimmedOverlay)
{
    useScreen({768, 1024}, true);
    show({photoFrom(2, "a"), photoFrom(2, "b")});
    tapSelect();
    tapItems({1});
    openMore();
    ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_DETAIL_TITLE")));
    driver_.advance(0.5);
    // On a tablet the details open in a panel inside this overlay, unlike the phone test above,
    // where the page becomes the navigation stack's top screen.
    ASSERT_TRUE(probe_->detailView);
    EXPECT_FALSE(probe_->detailView->isHidden());
    ASSERT_TRUE(probe_->detailViewcontroller());
    EXPECT_EQ(probe_->detailViewcontroller()->view()->frame().width(), 600);
    snapshot("selection_tablet_detail.png");
    // The panel is 600 wide on a 768 wide screen, so 168 points stay uncovered. The tapped point
    // has to lie outside the panel, or the overlay would not receive the tap; keep that in mind
    // when changing either size.
    ASSERT_TRUE(driver_.tapAt(probe_->detailView, fw::ui::Point{20, 20}));
    // Closing does more than hide the overlay: the panel's view is removed and its controller let
    // go, so nothing of this photo is left behind for the next opening.
    EXPECT_TRUE(probe_->detailView->isHidden());
    EXPECT_TRUE(probe_->detailView->subviews().empty());
    EXPECT_FALSE(probe_->detailViewcontroller());
    EXPECT_FALSE(probe_->isSelectedMode);
}

} // namespace
} // namespace browse_test

namespace browse_test {
namespace {

// The empty view waits for the client's launch.
TEST_F(SelectionModeTest, EmptyViewOnlyOnceTheClientLaunched)
{
    show({});
    // The view may be absent, hidden or not attached to a parent; each of these counts as not
    // showing.
    EXPECT_FALSE(probe_->noItemView() && !probe_->noItemView()->isHidden() && probe_->noItemView()->superview());
    shell_->yubDidFinishLaunch_ = true;
    // The reload makes the screen look at the launch flag again after it has changed.
    probe_->reloadCollectionView();
    driver_.settle();
    ASSERT_TRUE(probe_->noItemView());
    EXPECT_TRUE(probe_->noItemView()->superview());
    EXPECT_FALSE(probe_->noItemView()->isHidden());
}

// The network alert's Cancel keeps the selection; its Settings opens the
// settings page, even when the strings table has no text for it.
TEST_F(SelectionModeTest, NetworkAlertCancelKeepsTheSelectionAndSettingsOpensThePage)
{
    // This table leaves out STRING_SETTINGS on purpose. The lookup then yields the key itself,
    // which is the title tapped at the end of the test.
    const std::string bundle = appRoot_.file("NoSettings.bundle");
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(bundle + "/en.lproj", true));
    ASSERT_TRUE(fw::writeFileAtomically(bundle + "/en.lproj/Localizable.strings",
                                        fw::Data(std::string("\"STRING_CANCEL\" = \"Cancel %@\";\n"
                                                             "\"STRING_SELECT\" = \"Select %@\";\n"))));
    fw::Bundle::setMainBundlePathForTesting(bundle);
    shell_->networkStatus_ = 1;
    show({photoFrom(1, "p1"), photoFrom(1, "p2")});
    tapSelect();
    tapItems({0, 1});
    // The button is on although networkStatus_ is 1, so the refusal comes from the check made on
    // the tap and not from a disabled button.
    ASSERT_TRUE(probe_->addToAlbumButtonItem->isEnabled());
    ASSERT_TRUE(driver_.tap(probe_->addToAlbumButtonItem->customView()));
    driver_.advance(1.0);
    ASSERT_TRUE(probe_->networkAlert());
    // The screen's own alert: its buttons are tapped where they are shown.
    auto tapShown = [&](const std::string& title) {
        // Looks for the window showing the title, then for the view with that text inside it.
        // Without such a window the && stops early and the result is false, so the calling
        // assertion fails and no null window is searched.
        auto window = driver_.alertWindowShowing(title);
        return window && driver_.tap(driver_.find(window, {.text = title}));
    };
    ASSERT_TRUE(tapShown("Cancel %@"));
    driver_.advance(1.0);
    EXPECT_TRUE(probe_->isSelectedMode);
    EXPECT_EQ(probe_->selectedArray.size(), 2u);
    // The selection's downloads stop with it.
    EXPECT_EQ(photos_->count("cancelDownloadPhoto"), 2u);

    // Works without selecting again only because Cancel kept the mode and both photos.
    ASSERT_TRUE(driver_.tap(probe_->addToAlbumButtonItem->customView()));
    driver_.advance(1.0);
    ASSERT_TRUE(tapShown("STRING_SETTINGS"));
    driver_.advance(1.0);
    EXPECT_TRUE(std::dynamic_pointer_cast<VQLSettingViewController>(nav_->topViewController()));
}

} // namespace
} // namespace browse_test
