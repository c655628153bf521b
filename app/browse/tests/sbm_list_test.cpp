// The shared-by-me list as a screen of its own, over the real catalogue:
// its title and insets, the long press of a reused row, the tool bar without
// the network, the more menu for one album, select-all over the groups and
// the removal with the share manager's first answer, through its controls.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shared_lists_fixture.h"
#include "vql_sbm_view_controller.h"

namespace browse_test {
namespace {

class SBMListTest : public SharedListsTest {
protected:
    void showList()
    {
        list_ = VQLSBMViewController::make();
        show(list_);
    }
    std::shared_ptr<fw::ui::BarButtonItem> selectAllItem() { return list_->navigationItem()->leftBarButtonItem(); }
    // A finished shared-by-me refresh, as the catalogue posts it.
    void postRefresh()
    {
        fw::NotificationCenter::defaultCenter()->postNotificationName(
            VQLNotificationRefreshComplete, nullptr,
            fw::Dictionary{{VQLFieldSyncFeature, fw::Value(int64_t{81})}, {VQLFieldRefreshTime, fw::Value(1.0)}});
        driver_.settle();
        settleLoads();
    }

    std::shared_ptr<VQLSBMViewController> list_;
};

TEST_F(SBMListTest, ListsTheAlbumsWithoutHeadersOrInsets)
{
    showList();
    EXPECT_EQ(list_->navigationItem()->title(), text("STRING_SHARED_BY_ME"));
    ASSERT_EQ(list_->groups().size(), 2u);
    auto collection = list_->collectionView();
    // Section 1 starts right below section 0's two rows.
    EXPECT_EQ(collection->layoutAttributesForItem(fw::ui::IndexPath::forItem(0, 1))->frame.minY(),
              2 * VQLListViewController::kRowHeight);
    EXPECT_FALSE(collection->supplementaryView(fw::ui::kCollectionElementKindSectionHeader, fw::ui::IndexPath::forItem(0, 0)));
    snapshot("sbm_list.png");
    tapAlbum("sq");
    driver_.advance(1.0);
    ASSERT_EQ(pages_->count("makeSBMDetail"), 1u);
    EXPECT_EQ(pages_->calls("makeSBMDetail")[0].arguments[0].asString(), "sq");
}

// A reused row keeps the one long-press recogniser it got: after three
// reloads a long press still switches selection mode once.
TEST_F(SBMListTest, LongPressAfterReloadsTogglesSelectionModeOnce)
{
    showList();
    for (int i = 0; i < 3; ++i) {
        postRefresh();
    }
    auto cell = list_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(0, 0));
    ASSERT_TRUE(cell);
    const auto& recognizers = cell->gestureRecognizers();
    EXPECT_EQ(std::count_if(recognizers.begin(), recognizers.end(),
                            [](const auto& r) {
                                return std::dynamic_pointer_cast<fw::ui::LongPressGestureRecognizer>(r) != nullptr;
                            }),
              1);
    ASSERT_TRUE(driver_.longPress(cell));
    driver_.settle();
    EXPECT_TRUE(list_->isSelectedMode);
}

TEST_F(SBMListTest, ToolBarAndMoreMenuIgnoreTheNetwork)
{
    struct Case {
        const char* name;
        std::vector<std::string> albums;
        bool moreOn;
        std::vector<std::string> buttons; // the more menu's, when on
    };
    const std::string detail = text("STRING_DETAIL_TITLE"), cancel = text("STRING_CANCEL");
    const Case cases[] = {
        {"two albums", {"sp", "sq"}, false, {}},
        {"ScrapBook", {"ScrapBook"}, true, {detail, cancel}},
        {"Party", {"sp"}, true, {text("STRING_EDIT_SHARE_LIST"), detail, cancel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showList();
        shell_->canUseMobileNetwork_ = false;
        enterSelectionMode();
        for (const std::string& id : c.albums) {
            tapAlbum(id);
        }
        EXPECT_TRUE(list_->deleteButtonItem->isEnabled());
        EXPECT_TRUE(list_->shareBarButtonItem->isEnabled());
        EXPECT_FALSE(list_->addToAlbumButtonItem->isEnabled());
        EXPECT_EQ(list_->moreButtonItem->isEnabled(), c.moreOn);
        if (c.moreOn) {
            tapTool(list_->moreButtonItem);
            EXPECT_EQ(sheetButtons(), c.buttons);
            choose(cancel);
        }
        tapTool(list_->shareBarButtonItem);
        EXPECT_EQ(sheetButtons(), (std::vector<std::string>{text("STRING_OTHER_APPS"), cancel}));
        choose(cancel);
        shell_->canUseMobileNetwork_ = true;
        list_->cancelSelectionMode();
        driver_.settle();
    }
}

// Select-all takes the albums of both groups (1 and 2) and the removal
// passes all three; a first answer of 0 is the one shown, with the problem
// alert 0.2 s later, and the run's later answer changes nothing.
TEST_F(SBMListTest, SelectAllAndRemoveEveryAlbum)
{
    struct Case {
        const char* name;
        std::vector<int32_t> answers;
        std::string toast;
        bool problem;
    };
    const Case cases[] = {
        {"all removed", {}, counted("STRING_ITEMS_DELETED", 3), false},
        {"a failure first", {0, 3}, counted("STRING_REMOVE_ITEM", 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        email_->clear();
        fw::ui::AlertRegistry::shared().resetForTesting();
        showList();
        enterSelectionMode();
        ASSERT_EQ(selectAllItem()->title().value_or(""), text("STRING_SELECT_ALL"));
        ASSERT_TRUE(driver_.tap(selectAllItem()));
        EXPECT_EQ(list_->selectedAlbums().size(), 3u);
        EXPECT_EQ(selectAllItem()->title().value_or(""), text("STRING_DESELECT_ALL"));
        EXPECT_EQ(selectAllItem()->tag(), 1);
        if (!c.answers.empty()) {
            email_->scriptCounts(c.answers);
        }
        tapTool(list_->deleteButtonItem);
        ASSERT_EQ(driver_.visibleSheets().size(), 1u);
        EXPECT_EQ(driver_.visibleSheets()[0]->title(), VQLShareListViewController::kDeleteTitle);
        snapshot("sbm_list_delete.png");
        choose(text("STRING_DELETE"));
        ASSERT_TRUE(loop_.drainUntil([&] { return list_->popupToast() != nullptr; }));
        const auto passed = removals("unshareSBMByAlbums");
        ASSERT_EQ(passed.size(), 1u);
        std::vector<std::string> ids = passed[0];
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"ScrapBook", "sp", "sq"}));
        EXPECT_FALSE(list_->isSelectedMode);
        EXPECT_EQ(toastText(), c.toast);
        driver_.advance(0.19);
        EXPECT_TRUE(alertTitles().empty());
        driver_.advance(1.0);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(alertTitles().size(), c.problem ? 1u : 0u);
        if (c.problem) {
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        }
        driver_.advance(5);
    }
}

} // namespace
} // namespace browse_test
