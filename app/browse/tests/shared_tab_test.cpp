// The Shared tab over the real catalogue: both segments' lists and headers,
// select-all over the groups, the more menu per segment, hiding and
// unsharing with the share manager's first answer, the connection check,
// the scroll reports, a segment change while the other list still loads,
// the row's save button and the shared-with-me guide, all through the tab's
// controls.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_log.h"
#include "fw_analytics.h"
#include "fw_format.h"
#include "fw_ui_controls.h"
#include "fw_user_defaults.h"
#include "shared_lists_fixture.h"
#include "vql_photo_handler.h"
#include "vql_preferences.h"
#include "vql_shared_view_controller.h"

namespace browse_test {
namespace {

class SharedTabTest : public SharedListsTest {
protected:
    // The tab as the shell makes it; the guide closed before unless asked.
    void showTab(bool guideSeen = true)
    {
        VQLPreferences::setHasShowedSWMUserGuideValue(guideSeen);
        tab_ = std::dynamic_pointer_cast<VQLSharedViewController>(AppViews::contentScreens()->makeSharedScreen());
        ASSERT_TRUE(tab_);
        show(tab_);
    }
    void selectSegment(size_t index)
    {
        ASSERT_TRUE(driver_.selectSegment(tab_->sharedSegment(), index));
        settleLoads();
    }
    // The account of each group and the ids of its albums.
    std::vector<std::pair<std::string, std::vector<std::string>>> listed()
    {
        std::vector<std::pair<std::string, std::vector<std::string>>> all;
        for (const auto& group : tab_->groups()) {
            std::vector<std::string> ids;
            for (const auto& album : group->albums) {
                ids.push_back(album->collectionID.value_or(""));
            }
            all.emplace_back(group->shareAccount.value_or(""), ids);
        }
        return all;
    }
    std::shared_ptr<fw::ui::Button> selectAllButton()
    {
        auto left = tab_->navigationItem()->leftBarButtonItem();
        auto button = left ? std::dynamic_pointer_cast<fw::ui::Button>(left->customView()) : nullptr;
        EXPECT_EQ(button, tab_->selectAllButton());
        return button;
    }
    void expectSelectAllShows(bool all)
    {
        auto button = selectAllButton();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->tag(), all ? 1 : 0);
        EXPECT_EQ(button->imageForState(fw::ui::ControlState::normal),
                  fw::ui::imageNamed(all ? "ic_diselectall_n" : "ic_selectall_n"));
        EXPECT_EQ(button->imageForState(fw::ui::ControlState::highlighted),
                  fw::ui::imageNamed(all ? "ic_diselectall_p" : "ic_selectall_p"));
    }

    std::shared_ptr<VQLSharedViewController> tab_;
};

using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST_F(SharedTabTest, SegmentsListTheirGroupsWithHeadersOnlyForSharedWithMe)
{
    showTab();
    EXPECT_EQ(tab_->navigationItem()->title(), text("STRING_SHARED"));
    // The bar's background and shadow: one pixel of the tab's colour.
    const fw::cg::Rgba colour = VQLPhotoHandler::imageWithColor(fw::ui::Color::colorWithRed(1.0, 0.369, 0.122, 1.0))
                                    .cgImage()
                                    ->pixelAt(0, 0);
    for (const auto& image : {nav_->navigationBar()->shadowImage(), nav_->navigationBar()->backgroundImage()}) {
        ASSERT_TRUE(image && image->cgImage());
        EXPECT_EQ(image->cgImage()->pixelAt(0, 0), colour);
    }
    EXPECT_EQ(tab_->sharedSegment()->titleForSegmentAtIndex(0), text("STRING_WITH_ME"));
    EXPECT_EQ(tab_->sharedSegment()->titleForSegmentAtIndex(1), text("STRING_BY_ME"));
    EXPECT_EQ(listed(), (Listing{{"ann@example.com", {"ScrapBook", "ab"}},
                                 {"bob@example.com", {"ScrapBook", "bt", "by", "bz"}}}));
    auto collection = tab_->collectionView();
    for (size_t section : {0u, 1u}) {
        auto header = std::dynamic_pointer_cast<VQLShareSectionHeader>(
            collection->supplementaryView(fw::ui::kCollectionElementKindSectionHeader, fw::ui::IndexPath::forItem(0, section)));
        ASSERT_TRUE(header) << section;
        EXPECT_EQ(header->frame().height(), VQLShareListViewController::kSectionHeaderHeight);
        EXPECT_EQ(header->title.lock()->text(), section == 0 ? "ann@example.com" : "bob@example.com");
    }
    // Rows are 80 high.
    auto cell = std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(fw::ui::IndexPath::forItem(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->title()->text(), "ScrapBook");
    EXPECT_EQ(cell->frame().height(), VQLListViewController::kRowHeight);
    snapshot("shared_tab_with_me.png");

    selectSegment(1);
    EXPECT_EQ(listed(), (Listing{{"ann@example.com", {"ScrapBook", "sp"}}, {"bob@example.com", {"sq"}}}));
    for (size_t section : {0u, 1u}) {
        auto header = collection->supplementaryView(fw::ui::kCollectionElementKindSectionHeader,
                                                    fw::ui::IndexPath::forItem(0, section));
        EXPECT_TRUE(!header || header->frame().height() == 0) << section;
    }
    EXPECT_EQ(collection->layoutAttributesForItem(fw::ui::IndexPath::forItem(0, 1))->frame.minY(),
              2 * VQLListViewController::kRowHeight + 2);
    snapshot("shared_tab_by_me.png");
    // A tap opens the album's page of the segment.
    tapRow(1, 0);
    driver_.advance(1.0);
    ASSERT_TRUE(driver_.swipeBack(nav_));
    driver_.advance(1.0);
    selectSegment(0);
    tapRow(1, 3);
    driver_.advance(1.0);
    const auto opened = pages_->calls();
    ASSERT_EQ(opened.size(), 2u) << driver_.windowTree();
    EXPECT_EQ(opened[0].name, "makeSBMDetail");
    EXPECT_EQ(opened[0].arguments[0].asString(), "sq");
    EXPECT_EQ(opened[1].name, "makeSWMDetail");
    EXPECT_EQ(opened[1].arguments[0].asString(), "bz");
    EXPECT_EQ(opened[1].arguments[1].asString(), "bob@example.com");
}

// Groups of 2, 0 and 4 albums: select-all takes the six albums, never a
// group.
TEST_F(SharedTabTest, SelectAllTakesEveryAlbumOfEveryGroup)
{
    photos_->emptyGroupBetween = true;
    showTab();
    ASSERT_EQ(tab_->groups().size(), 3u);
    ASSERT_TRUE(tab_->groups()[1]->albums.empty());
    enterSelectionMode();
    expectSelectAllShows(false);
    ASSERT_TRUE(driver_.tap(selectAllButton()));
    EXPECT_EQ(tab_->selectedAlbums().size(), 6u);
    EXPECT_EQ(tab_->selectedArray.size(), 6u);
    expectSelectAllShows(true);
    driver_.settle();
    snapshot("shared_tab_all_selected.png");
    tapRow(2, 2);
    EXPECT_EQ(tab_->selectedAlbums().size(), 5u);
    expectSelectAllShows(false);
    tapRow(2, 2);
    expectSelectAllShows(true);
    ASSERT_TRUE(driver_.tap(selectAllButton()));
    EXPECT_TRUE(tab_->selectedArray.empty());
    expectSelectAllShows(false);
}

TEST_F(SharedTabTest, MoreMenuFollowsTheSegmentTheSelectionAndTheNetwork)
{
    struct Case {
        const char* name;
        size_t segment;
        std::vector<std::string> albums;
        bool online;
        std::vector<std::string> buttons;
    };
    const std::string edit = text("STRING_EDIT_SHARE_LIST"), hide = text("STRING_HIDE");
    const std::string detail = text("STRING_DETAIL_TITLE"), cancel = text("STRING_CANCEL");
    const Case cases[] = {
        {"by me, ScrapBook", 1, {"ScrapBook"}, true, {detail, cancel}},
        {"by me, Party", 1, {"sp"}, true, {edit, detail, cancel}},
        {"by me, Party, offline", 1, {"sp"}, false, {detail, cancel}},
        {"with me, Beach", 0, {"ab"}, true, {hide, detail, cancel}},
        {"with me, two, offline", 0, {"ab", "bt"}, false, {cancel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell_->canUseMobileNetwork_ = true;
        showTab();
        if (c.segment == 1) {
            selectSegment(1);
        }
        shell_->canUseMobileNetwork_ = c.online;
        enterSelectionMode();
        for (const std::string& id : c.albums) {
            tapAlbum(id);
        }
        if (c.segment == 0) {
            // Saving and sharing need the network; slideshow and more do not.
            EXPECT_EQ(tab_->saveButtonItem->isEnabled(), c.online);
            EXPECT_EQ(tab_->shareBarButtonItem->isEnabled(), c.online);
            EXPECT_TRUE(tab_->slideshowButtonItem->isEnabled());
        } else {
            EXPECT_EQ(tab_->deleteButtonItem->isEnabled(), c.online);
        }
        tapTool(tab_->moreButtonItem);
        EXPECT_EQ(sheetButtons(), c.buttons);
        choose(cancel);
        if (c.online) {
            // The family's e-mail share only for what was shared with the user.
            tapTool(tab_->shareBarButtonItem);
            const std::vector<std::string> others = {text("STRING_OTHER_APPS"), cancel};
            const std::vector<std::string> both = {text("STRING_ORVO_SHARE"), text("STRING_OTHER_APPS"), cancel};
            EXPECT_EQ(sheetButtons(), c.segment == 0 ? both : others);
            choose(cancel);
        }
        tab_->cancelSelectionMode();
        driver_.settle();
    }
}

TEST_F(SharedTabTest, EditShareListOpensTheShareScreenPresetWithTheRecipients)
{
    showTab();
    selectSegment(1);
    enterSelectionMode();
    tapAlbum("sp");
    tapTool(tab_->moreButtonItem);
    choose(text("STRING_EDIT_SHARE_LIST"));
    driver_.advance(1.0);
    const auto made = email_->calls("makeShareScreen");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].arguments[0], fw::Value(fw::Array{fw::Value("a@x"), fw::Value("b@y")}));
    // The album's one photo.
    ASSERT_TRUE(made[0].arguments[1].asArray());
    EXPECT_EQ(made[0].arguments[1].asArray()->size(), 1u);
    EXPECT_EQ(made[0].arguments[2], fw::Value(int64_t{VQLShareListViewController::kEditShareListPage}));
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
}

// Hiding (shared with me) and unsharing (shared by me) take the share
// manager's first answer, which carries the real count; a later answer of
// the same run changes nothing.
TEST_F(SharedTabTest, RemovalShowsTheFirstAnswerOfTheRun)
{
    struct Case {
        const char* name;
        size_t segment;
        std::vector<std::string> albums;
        std::vector<int32_t> answers; // none: the whole count once
        std::string toast;
        bool problem;
    };
    const Case cases[] = {
        {"hide one", 0, {"ab"}, {}, counted("STRING_REMOVE_ITEM", 1), false},
        {"unshare three", 1, {"sp", "ScrapBook", "sq"}, {}, counted("STRING_ITEMS_DELETED", 3), false},
        {"one of two, then the whole", 1, {"sp", "sq"}, {1, 2}, counted("STRING_REMOVE_ITEM", 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        email_->clear();
        fw::ui::AlertRegistry::shared().resetForTesting();
        showTab();
        if (c.segment == 1) {
            selectSegment(1);
        }
        enterSelectionMode();
        for (const std::string& id : c.albums) {
            tapAlbum(id);
        }
        if (!c.answers.empty()) {
            email_->scriptCounts(c.answers);
        }
        if (c.segment == 0) {
            tapTool(tab_->moreButtonItem);
            choose(text("STRING_HIDE"));
            ASSERT_EQ(driver_.visibleSheets().size(), 1u);
            EXPECT_EQ(driver_.visibleSheets()[0]->title(), text("STRING_THESE_ITEMS_WILL_BE_HIDED_ON_ALL_YOUR_DEVICES"));
            EXPECT_EQ(driver_.visibleSheets()[0]->tag(), VQLShareListViewController::kHideConfirmTag);
            snapshot("shared_tab_hide_confirm.png");
            choose(counted("STRING_HIDE_N_ITEMS", static_cast<int64_t>(c.albums.size())));
        } else {
            tapTool(tab_->deleteButtonItem);
            ASSERT_EQ(driver_.visibleSheets().size(), 1u);
            EXPECT_EQ(driver_.visibleSheets()[0]->title(), text("STRING_DELETE_FILE_TITLE"));
            choose(text("STRING_DELETE"));
        }
        ASSERT_TRUE(loop_.drainUntil([&] { return tab_->popupToast() != nullptr; }));
        EXPECT_FALSE(tab_->isSelectedMode);
        std::vector<std::string> ids = c.albums;
        const auto passed = removals(c.segment == 0 ? "unshareSWMByAlbums" : "unshareSBMByAlbums");
        ASSERT_EQ(passed.size(), 1u);
        std::vector<std::string> got = passed[0];
        std::sort(ids.begin(), ids.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, ids);
        EXPECT_EQ(toastText(), c.toast);
        // The problem alert comes 0.2 s after the answer.
        driver_.advance(0.19);
        EXPECT_TRUE(alertTitles().empty());
        driver_.advance(0.02);
        const std::vector<std::string> problem = {text("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE")};
        EXPECT_EQ(alertTitles(), c.problem ? problem : std::vector<std::string>{});
        driver_.advance(1.0);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(alertTitles(), c.problem ? problem : std::vector<std::string>{});
        if (c.problem) {
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        }
        driver_.advance(5);
    }
}

TEST_F(SharedTabTest, RemovalWithoutNetworkOnlySaysTheConnectionIsLost)
{
    for (size_t segment : {0u, 1u}) {
        SCOPED_TRACE(segment);
        VQAlertView::resetForTesting();
        shell_->canUseMobileNetwork_ = true;
        showTab();
        if (segment == 1) {
            selectSegment(1);
        }
        enterSelectionMode();
        tapRow(0, 0);
        if (segment == 0) {
            tapTool(tab_->moreButtonItem);
            choose(text("STRING_HIDE"));
            shell_->canUseMobileNetwork_ = false;
            choose(counted("STRING_HIDE_N_ITEMS", 1));
        } else {
            tapTool(tab_->deleteButtonItem);
            shell_->canUseMobileNetwork_ = false;
            choose(text("STRING_DELETE"));
        }
        driver_.advance(1.0);
        auto lost = VQAlertView::currentAlertView();
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->title(), text("STRING_NETWROK_LOST_TITLE"));
        EXPECT_TRUE(alertTitles().empty());
        EXPECT_EQ(email_->count("unshareSWMByAlbums") + email_->count("unshareSBMByAlbums"), 0u);
        EXPECT_TRUE(tab_->isSelectedMode);
        EXPECT_EQ(tab_->selectedAlbums().size(), 1u);
        EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert() && VQLLoadingActivityAlert::currentAlert()->isVisible());
        VQAlertView::resetForTesting();
        tab_->cancelSelectionMode();
    }
}

// Save sends the photos of the selected albums to the PC and leaves
// selection mode; pull-to-refresh asks for the list of the segment shown.
TEST_F(SharedTabTest, SaveAndRefreshFollowTheSegment)
{
    fw::analytics::Analytics::shared().resetForTesting();
    fw::analytics::Analytics::shared().trackerWithTrackingId("UA-TEST");
    showTab();
    enterSelectionMode();
    tapAlbum("ab");
    tapAlbum("bt");
    tapTool(tab_->saveButtonItem);
    EXPECT_FALSE(tab_->isSelectedMode);
    EXPECT_EQ(backup_->count("importPhotoByVistrel"), 3u);
    EXPECT_EQ(backup_->count("signalUploadQueue"), 1u);
    EXPECT_EQ(toastText(), fw::substitute(text("STRING_N_PHOTOS_HAVE_BEEN_SAVED_TO_ALL_PHOTOS"), {fw::Value(uint64_t{3})}));
    std::vector<std::string> actions;
    for (const auto& hit : fw::analytics::Analytics::shared().hits()) {
        actions.push_back(hit.action);
    }
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "shared_with_me_save_click_album"), 1)
        << ::testing::PrintToString(actions);
    fw::analytics::Analytics::shared().resetForTesting();
    driver_.advance(5.0); // the toast goes

    ASSERT_TRUE(driver_.pullToRefresh(tab_->collectionView()));
    driver_.advance(3.0);
    selectSegment(1);
    ASSERT_TRUE(driver_.pullToRefresh(tab_->collectionView()));
    driver_.advance(3.0);
    EXPECT_EQ(photos_->withMeRefreshes.load(), 1);
    EXPECT_EQ(photos_->byMeRefreshes.load(), 1);
}

// A poster goes to its album's row, found by group and place; one whose
// album left the list changes no row.
TEST_F(SharedTabTest, PostersReachTheRowOfTheirAlbum)
{
    showTab();
    auto poster = std::make_shared<fw::ui::Image>(fw::ui::imageNamed("img_photo_default").value());
    auto imageAt = [&](size_t section, size_t item) {
        auto cell = std::dynamic_pointer_cast<VQLCell>(
            tab_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(item, section)));
        return cell ? cell->imageView()->image() : std::nullopt;
    };
    photos_->answerPosters("bz", poster);
    driver_.settle();
    EXPECT_EQ(imageAt(1, 3), *poster);
    for (auto [section, item] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 2}}) {
        EXPECT_FALSE(imageAt(section, item)) << section << "," << item;
    }
    // Bob's "Trip" is gone when its poster arrives.
    std::vector<SharedRow> rows = withMeRows();
    std::erase_if(rows, [](const SharedRow& row) { return row.albumId == "bt"; });
    photos_->withMeLists.close();
    seed(rows, byMeRows());
    ASSERT_TRUE(photos_->withMeLists.waitForWaiter());
    photos_->withMeLists.open();
    settleLoads();
    ASSERT_EQ(tab_->groups()[1]->albums.size(), 3u);
    photos_->answerPosters("bt", poster);
    driver_.settle();
    for (size_t item = 0; item < 3; ++item) {
        EXPECT_FALSE(imageAt(1, item)) << item;
    }
}

// The shared-with-me list changes under a selection (new objects for every
// album): the marks stay on the albums still listed, an album withdrawn
// leaves the selection, and every sharer's ScrapBook is an album of its own.
TEST_F(SharedTabTest, TheSelectionFollowsTheListAcrossAReload)
{
    showTab();
    enterSelectionMode();
    const fw::ui::IndexPath annsScrapBook = rowOf("ScrapBook", "ann@example.com");
    tapRow(annsScrapBook.section, annsScrapBook.item());
    const fw::ui::IndexPath trip = rowOf("bt");
    tapRow(trip.section, trip.item());
    ASSERT_EQ(tab_->selectedAlbums().size(), 2u);

    std::vector<SharedRow> rows = withMeRows();
    std::erase_if(rows, [](const SharedRow& row) { return row.albumId == "bt"; }); // bob withdrew "Trip"
    seed(rows, byMeRows());
    settleLoads();
    ASSERT_EQ(tab_->groups().at(1)->albums.size(), 3u);
    auto marked = [&](const fw::ui::IndexPath& at) {
        auto cell = std::dynamic_pointer_cast<VQLCell>(tab_->collectionView()->cellForItem(at));
        return cell && cell->isSelected();
    };
    EXPECT_TRUE(marked(rowOf("ScrapBook", "ann@example.com")));
    EXPECT_FALSE(marked(rowOf("ScrapBook", "bob@example.com")));
    ASSERT_EQ(tab_->selectedAlbums().size(), 1u);
    EXPECT_EQ(tab_->selectedAlbums()[0]->shareAccount, "ann@example.com");
    EXPECT_EQ(tab_->navigationItem()->title().value_or(""), "1 item selected");
    // A tap on the marked album lets it go.
    const fw::ui::IndexPath again = rowOf("ScrapBook", "ann@example.com");
    tapRow(again.section, again.item());
    EXPECT_TRUE(tab_->selectedAlbums().empty());
}

// With nothing shared either way the tab says so in its empty view's
// title, on both segments.
TEST_F(SharedTabTest, NothingSharedShowsTheNoPhotosTitle)
{
    shell_->yubDidFinishLaunch_ = true;
    seed({}, {});
    showTab();
    for (size_t segment : {0u, 1u}) {
        SCOPED_TRACE(segment);
        selectSegment(segment);
        auto empty = tab_->noItemView();
        ASSERT_TRUE(empty && empty->superview()) << driver_.windowTree();
        auto title = empty->noItemsTitle.lock();
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), text("STRING_NO_PHOTOS"));
    }
    snapshot("shared_tab_empty.png");
}

TEST_F(SharedTabTest, DraggingReportsOncePerSegment)
{
    showTab();
    ASSERT_TRUE(driver_.drag(tab_->collectionView(), -40));
    ASSERT_TRUE(driver_.drag(tab_->collectionView(), 40));
    selectSegment(1);
    ASSERT_TRUE(driver_.drag(tab_->collectionView(), -40));
    ASSERT_TRUE(driver_.drag(tab_->collectionView(), 40));
    const std::vector<std::string> sent = reports();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "sliding_share_with_me"), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "sliding_share_by_me"), 1) << ::testing::PrintToString(sent);
}

// A load of the shared-with-me list still waiting when the user switches to
// the other segment ends without showing its groups: the shared-by-me list
// stays.
TEST_F(SharedTabTest, ALoadOfTheOtherSegmentIsDropped)
{
    showTab();
    photos_->withMeLists.close();
    fw::NotificationCenter::defaultCenter()->postNotificationName(
        VQLNotificationRefreshComplete, nullptr,
        fw::Dictionary{{VQLFieldSyncFeature, fw::Value(int64_t{82})}, {VQLFieldRefreshTime, fw::Value(1.0)}});
    ASSERT_TRUE(photos_->withMeLists.waitForWaiter());
    ASSERT_TRUE(driver_.selectSegment(tab_->sharedSegment(), 1));
    driver_.settle();
    const int answered = photos_->withMeAnswered.load();
    photos_->withMeLists.open();
    // The held load hands its groups to the main queue, which runs them.
    ASSERT_TRUE(loop_.drainUntil([&] { return photos_->withMeAnswered.load() > answered; }));
    loop_.drain();
    settleLoads();
    driver_.advance(1.0);
    EXPECT_EQ(listed(), (Listing{{"ann@example.com", {"ScrapBook", "sp"}}, {"bob@example.com", {"sq"}}}));
    EXPECT_EQ(tab_->listKind(), VQLShareListViewController::ShareKind::byMe);
}

// The row's save button of section 1, item 3 (bob's "Zoo") makes that
// album's photos the selection; the log line names their number and ids.
TEST_F(SharedTabTest, RowSaveButtonTakesTheAlbumOfItsSectionAndItem)
{
    fw::analytics::Analytics::shared().resetForTesting();
    fw::analytics::Analytics::shared().trackerWithTrackingId("UA-TEST");
    showTab();
    auto cell = std::dynamic_pointer_cast<VQLCell>(tab_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(3, 1)));
    ASSERT_TRUE(cell);
    // Rows keep the button hidden; shown here to press it as a finger would.
    auto button = cell->downloadButton.lock();
    ASSERT_TRUE(button);
    button->setHidden(false);
    ASSERT_TRUE(driver_.tap(button));
    ASSERT_EQ(tab_->selectedArray.size(), 1u);
    auto photo = std::get<std::shared_ptr<VQLPhoto>>(tab_->selectedArray[0]);
    EXPECT_EQ(photo->compId(), "24");
    const std::string log = app_log::textForTesting();
    const size_t line = log.find("save from the row");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string saved = log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(saved.find("1 photos [24]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find('@'), std::string::npos) << saved;
}

TEST_F(SharedTabTest, GuideShowsUntilStartIsPressedAndNeverAfter)
{
    showTab(false);
    auto guide = tab_->swmUserGuideView();
    ASSERT_TRUE(guide);
    EXPECT_TRUE(guide->superview());
    EXPECT_EQ(guide->frame().size, (fw::ui::Size{375, 667}));
    EXPECT_EQ(guide->startUseButton.lock()->titleForState(fw::ui::ControlState::normal), text("STRING_START_TO_USE"));
    snapshot("shared_tab_guide.png");
    // Not pressed: the next appearance shows it again, one at a time.
    tab_->viewWillAppear(false);
    driver_.settle();
    EXPECT_TRUE(tab_->swmUserGuideView());
    EXPECT_FALSE(guide->superview());
    guide = tab_->swmUserGuideView();
    ASSERT_TRUE(driver_.tap(guide->startUseButton.lock()));
    EXPECT_FALSE(tab_->swmUserGuideView());
    EXPECT_FALSE(guide->superview());
    // A new defaults object reads the stored answer from disk.
    fw::UserDefaults::resetForTesting();
    tab_ = std::dynamic_pointer_cast<VQLSharedViewController>(AppViews::contentScreens()->makeSharedScreen());
    show(tab_);
    EXPECT_FALSE(tab_->swmUserGuideView());
}

} // namespace
} // namespace browse_test
