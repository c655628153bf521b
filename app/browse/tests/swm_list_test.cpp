// The shared-with-me list as a screen of its own, over the real catalogue:
// the empty list, the titles and headers, the more and share menus, the
// removal per account with its answer, and the guide at each appearance
// until its start button, through the list's controls.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fw_user_defaults.h"
#include "shared_lists_fixture.h"
#include "vql_preferences.h"
#include "vql_swm_view_controller.h"

namespace browse_test {
namespace {

class SWMListTest : public SharedListsTest {
protected:
    void showList(bool guideSeen = true)
    {
        // Written before the list appears, because its appearance decides whether the guide is
        // shown. With the default true no guide lies over the controls the other tests tap.
        VQLPreferences::setHasShowedSWMUserGuideValue(guideSeen);
        list_ = VQLSWMViewController::make();
        show(list_);
    }
    std::shared_ptr<VQLCell> cellAt(const fw::ui::IndexPath& at)
    {
        // Null when the collection has no VQLCell at that path, so the result is asserted before
        // use.
        return std::dynamic_pointer_cast<VQLCell>(list_->collectionView()->cellForItem(at));
    }

    std::shared_ptr<VQLSWMViewController> list_;
};

TEST_F(SWMListTest, NoAlbumShowsTheEmptyView)
{
    shell_->yubDidFinishLaunch_ = true;
    seed({}, {});
    showList();
    EXPECT_TRUE(list_->groups().empty());
    // Without albums there is no section at all, not one section with zero rows.
    EXPECT_EQ(list_->collectionView()->numberOfSections(), 0u);
    EXPECT_TRUE(list_->noItemView());
}

TEST_F(SWMListTest, RowsUnderTheirAccountWithTheShareIdForANamelessAlbum)
{
    std::vector<SharedRow> rows = withMeRows();
    // The empty last field is the album's name, so the cell's title has to fall back to the id
    // "nameless". The new account also adds a third section, index 2, below the other two.
    rows.push_back({51, "cat@example.com", "nameless", ""});
    seed(rows, byMeRows());
    showList();
    EXPECT_EQ(list_->navigationItem()->title(), text("STRING_SHARED_WITH_ME"));
    ASSERT_EQ(list_->groups().size(), 3u);
    auto header = std::dynamic_pointer_cast<VQLShareSectionHeader>(list_->collectionView()->supplementaryView(
        fw::ui::kCollectionElementKindSectionHeader, fw::ui::IndexPath::forItem(0, 2)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame().height(), VQLShareListViewController::kSectionHeaderHeight);
    EXPECT_EQ(header->title.lock()->text(), "cat@example.com");
    // No insets: a section's header follows the rows of the one above.
    EXPECT_EQ(header->frame().minY(),
              2 * VQLShareListViewController::kSectionHeaderHeight + 6 * VQLListViewController::kRowHeight);
    auto collection = list_->collectionView();
    // Brings the third section's row into view before its cell is asked for, and slides the filter
    // bar away for the check further down.
    ASSERT_TRUE(driver_.drag(collection, -200));
    driver_.advance(0.5);
    auto cell = cellAt(fw::ui::IndexPath::forItem(0, 2));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->title()->text(), "nameless");
    // The filter bar slid away is not drawn over the status bar.
    auto bar = list_->filterView.lock();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isHidden() || bar->frame().maxY() > 0) << driver_.windowTree();
    snapshot("swm_list.png");
    // Dragged back down, it slides in and shows again.
    ASSERT_TRUE(driver_.drag(collection, 100));
    driver_.advance(0.5);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->frame().minY(), 0);
    ASSERT_TRUE(driver_.drag(collection, -100));
    driver_.advance(0.5);
    // More than one account has a "ScrapBook", so the account picks the row, and the page must be
    // requested with that same account.
    tapAlbum("ScrapBook", "bob@example.com");
    driver_.advance(1.0);
    ASSERT_EQ(pages_->count("makeSWMDetail"), 1u);
    EXPECT_EQ(pages_->calls("makeSWMDetail")[0].arguments[0].asString(), "ScrapBook");
    EXPECT_EQ(pages_->calls("makeSWMDetail")[0].arguments[1].asString(), "bob@example.com");
}

TEST_F(SWMListTest, MoreAndShareMenus)
{
    showList();
    enterSelectionMode();
    tapAlbum("ab");
    tapAlbum("bt");
    // Two albums are chosen here, which turns the more item off but leaves delete on. The next tap
    // on "bt" deselects it, and with "ab" alone the menu offers the detail.
    EXPECT_FALSE(list_->moreButtonItem->isEnabled());
    EXPECT_TRUE(list_->deleteButtonItem->isEnabled());
    tapAlbum("bt");
    tapTool(list_->moreButtonItem);
    EXPECT_EQ(sheetButtons(), (std::vector<std::string>{text("STRING_DETAIL_TITLE"), text("STRING_CANCEL")}));
    choose(text("STRING_CANCEL"));
    tapTool(list_->shareBarButtonItem);
    EXPECT_EQ(sheetButtons(), (std::vector<std::string>{text("STRING_OTHER_APPS"), text("STRING_CANCEL")}));
    choose(text("STRING_CANCEL"));
}

// Each "ScrapBook" goes with its own account; the toast carries the count
// the share manager answered first.
TEST_F(SWMListTest, RemovalPassesTheAlbumsWithTheirAccounts)
{
    // An empty account taps the album by its id alone. Empty answers leave the share manager
    // unscripted, and problem tells whether an alert must follow the toast.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> albums;
        std::vector<int32_t> answers;
        std::string toast;
        bool problem;
    };
    const Case cases[] = {
        {"one", {{"ScrapBook", "bob@example.com"}}, {}, counted("STRING_REMOVE_ITEM", 1), false},
        {"three, one failing",
         {{"ScrapBook", "ann@example.com"}, {"ScrapBook", "bob@example.com"}, {"bt", ""}},
         {2},
         counted("STRING_ITEMS_DELETED", 2),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls and alerts left from the previous case would spoil the counts below, which expect
        // exactly one removal and at most one alert.
        email_->clear();
        fw::ui::AlertRegistry::shared().resetForTesting();
        showList();
        enterSelectionMode();
        for (const auto& [id, account] : c.albums) {
            tapAlbum(id, account);
        }
        if (!c.answers.empty()) {
            email_->scriptCounts(c.answers);
        }
        tapTool(list_->deleteButtonItem);
        ASSERT_EQ(driver_.visibleSheets().size(), 1u);
        EXPECT_EQ(driver_.visibleSheets()[0]->title(), VQLShareListViewController::kDeleteTitle);
        // No button has index -1, so the sheet marks none as destructive, not even delete.
        EXPECT_EQ(driver_.visibleSheets()[0]->destructiveButtonIndex(), -1);
        choose(text("STRING_DELETE"));
        // The removal's answer arrives through the loop, so the recorded call is read only once
        // the toast is up.
        ASSERT_TRUE(loop_.drainUntil([&] { return list_->popupToast() != nullptr; }));
        const auto calls = email_->calls("unshareSWMByAlbums");
        ASSERT_EQ(calls.size(), 1u);
        std::vector<std::string> passed;
        const fw::Array* ids = calls[0].arguments.at(0).asArray();
        const fw::Array* accounts = calls[0].arguments.at(1).asArray();
        ASSERT_TRUE(ids && accounts);
        for (size_t i = 0; i < ids->size(); ++i) {
            passed.push_back((*ids)[i].asString().value_or("") + "/" + (*accounts)[i].asString().value_or(""));
        }
        std::vector<std::string> expected;
        for (const auto& [id, account] : c.albums) {
            // The case's "bt" names no account, yet the call must still carry its owner's, bob's.
            expected.push_back(id + "/" + (account.empty() ? "bob@example.com" : account));
        }
        // Sorting both sides leaves the order of the albums out of the comparison, while a missing
        // or doubled one still fails it.
        std::sort(passed.begin(), passed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(passed, expected);
        EXPECT_EQ(toastText(), c.toast);
        // The alert is due 0.2 s after the toast: none at 0.19 s, and at 0.21 s one if the answer
        // fell short, as with 2 of 3.
        driver_.advance(0.19);
        EXPECT_TRUE(alertTitles().empty());
        driver_.advance(0.02);
        EXPECT_EQ(alertTitles().size(), c.problem ? 1u : 0u);
        if (c.problem) {
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        }
        driver_.advance(5);
    }
}

TEST_F(SWMListTest, GuideAtEachAppearanceUntilStartIsPressed)
{
    showList(false);
    ASSERT_TRUE(list_->swmUserGuideView());
    snapshot("swm_list_guide.png");
    // Another screen pushed and popped: the list appears again, so does the
    // guide (one at a time).
    auto first = list_->swmUserGuideView();
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    nav_->popViewController(false);
    driver_.settle();
    ASSERT_TRUE(list_->swmUserGuideView());
    // The second appearance must build a new guide and take the first off the screen, not stack
    // one on the other.
    EXPECT_NE(list_->swmUserGuideView(), first);
    EXPECT_FALSE(first->superview());
    ASSERT_TRUE(driver_.tap(list_->swmUserGuideView()->startUseButton.lock()));
    EXPECT_FALSE(list_->swmUserGuideView());
    fw::UserDefaults::resetForTesting();
    // showList stored false, so a true here comes from the start button, and it has to outlast the
    // reset of the defaults just before.
    EXPECT_TRUE(VQLPreferences::getHasShowedSWMUserGuideValue());
    // The same push and pop that brought a new guide above must now bring none.
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    nav_->popViewController(false);
    driver_.settle();
    EXPECT_FALSE(list_->swmUserGuideView());
}

} // namespace
} // namespace browse_test
