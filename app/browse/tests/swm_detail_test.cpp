// The page of an album shared with the user, over the real catalogue: two
// sharers each have a "ScrapBook"; the page shows one sharer's album under
// a header naming the sharer, hides photos through the e-mail share
// manager, marks the album read when the user leaves it and closes itself
// when the album has no photo left.
#include <memory>
#include <string>
#include <vector>

#include "fw_queue.h"
#include "shared_album_fixture.h"
#include "test_gate.h"
#include "vql_loading_activity_alert.h"
#include "vql_swm_detail_view_controller.h"
#include "vql_swm_header_view_cell.h"

namespace browse_test {
namespace {

class SWMPageTest : public SharedAlbumTest {
protected:
    void SetUp() override
    {
        SharedAlbumTest::SetUp();
        seedWithMe({{101, kAnn, "ScrapBook", {}, 17},
                    {102, kAnn, "ScrapBook", {}, 16},
                    {103, kAnn, "ScrapBook", {}, 15},
                    {111, kAnn, "trip", {}, 15},
                    {201, kBob, "ScrapBook", {}, 15}});
    }
    // The page of ann's "ScrapBook" from the screen factory.
    void pushAnnsScrapBook() { push(AppViews::contentScreens()->makeSWMDetail(withMeAlbum(kAnn, "ScrapBook"))); }
    std::shared_ptr<VQLSWMDetailViewController> page() const
    {
        return std::dynamic_pointer_cast<VQLSWMDetailViewController>(page_);
    }
};

TEST_F(SWMPageTest, ThePageShowsOneSharersAlbumUnderAHeaderNamingTheSharer)
{
    pushAnnsScrapBook();
    ASSERT_TRUE(page());
    EXPECT_EQ(page_->itemCount(), 3u);
    EXPECT_EQ(page_->navigationItem()->title(), "ScrapBook");
    auto header = std::dynamic_pointer_cast<VQLSWMHeaderViewCell>(page_->collectionView()->supplementaryView(
        fw::ui::kCollectionElementKindSectionHeader, fw::ui::IndexPath::forItem(0, 0)));
    ASSERT_TRUE(header) << driver_.windowTree();
    EXPECT_EQ(header->frame().height(), 38.0);
    EXPECT_EQ(header->frame().width(), page_->collectionView()->frame().width());
    ASSERT_TRUE(header->titleLabel.lock());
    EXPECT_EQ(header->titleLabel.lock()->text(), kAnn);
    snapshot("swm_page.png");
    select({0, 2});
    snapshot("swm_page_selection.png");
}

// Offline, saving and sharing are off and the more menu has nothing to
// offer but cancel; online with one photo it offers hide and the detail.
TEST_F(SWMPageTest, ToolBarAndMoreMenuFollowTheNetworkAndTheSelection)
{
    struct Case {
        const char* name;
        bool tablet;
        bool online;
        std::vector<size_t> items;
        bool saveAndShare;
        std::vector<std::string> more;
    } cases[] = {
        {"offline, two selected", false, false, {0, 1}, false, {text("STRING_CANCEL")}},
        {"online, one selected",
         false,
         true,
         {1},
         true,
         {text("STRING_HIDE"), text("STRING_DETAIL_TITLE"), text("STRING_CANCEL")}},
        // From the more item, without a cancel button.
        {"tablet, online, one selected", true, true, {1}, true, {text("STRING_HIDE"), text("STRING_DETAIL_TITLE")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tablet) {
            useScreen({768, 1024}, true);
        }
        setOnline(c.online);
        pushAnnsScrapBook();
        select({});
        for (size_t item : c.items) {
            ASSERT_TRUE(driver_.tapItem(page_->collectionView(), fw::ui::IndexPath::forItem(item, 0)));
        }
        EXPECT_EQ(page_->saveButtonItem->isEnabled(), c.saveAndShare);
        EXPECT_EQ(page_->shareBarButtonItem->isEnabled(), c.saveAndShare);
        EXPECT_TRUE(page_->slideshowButtonItem->isEnabled());
        EXPECT_TRUE(page_->moreButtonItem->isEnabled());
        ASSERT_TRUE(tapTool(page_->moreButtonItem));
        EXPECT_EQ(sheetTitles(), c.more);
        ASSERT_EQ(driver_.visibleSheets().size(), 1u);
        EXPECT_EQ(driver_.visibleSheets().back()->isInPopover(), c.tablet);
        if (c.tablet) {
            // Dismissed by a tap outside it: nothing starts.
            ASSERT_TRUE(driver_.tapOutside());
            driver_.advance(0.5);
            EXPECT_TRUE(driver_.visibleSheets().empty());
            EXPECT_EQ(emailShares_->count("photoSharingDeleteFileList"), 0u);
        } else {
            ASSERT_TRUE(choose(text("STRING_CANCEL")));
        }
        EXPECT_TRUE(page_->isSelectedMode);
    }
}

// Save copies the selection into the user's own cloud and leaves the
// mode; the share menu offers the e-mail share and other applications.
TEST_F(SWMPageTest, SaveAndShareTakeTheSelection)
{
    pushAnnsScrapBook();
    select({0, 1});
    ASSERT_TRUE(tapTool(page_->shareBarButtonItem));
    EXPECT_EQ(sheetTitles(),
              (std::vector<std::string>{text("STRING_CANCEL"), text("STRING_ORVO_SHARE"), text("STRING_OTHER_APPS")}));
    ASSERT_TRUE(choose(text("STRING_OTHER_APPS")));
    ASSERT_EQ(shares_->count("shareItems"), 1u);
    EXPECT_EQ(shares_->calls("shareItems")[0].arguments.at(0).asArray()->size(), 2u);
    shares_->shareCompletion_(true);
    driver_.settle();
    ASSERT_FALSE(page_->isSelectedMode);

    select({0, 1});
    ASSERT_TRUE(tapTool(page_->saveButtonItem));
    EXPECT_FALSE(page_->isSelectedMode);
    EXPECT_TRUE(
        showing(fw::substitute(text("STRING_N_PHOTOS_HAVE_BEEN_SAVED_TO_ALL_PHOTOS"), {fw::Value(uint64_t{2})})))
        << driver_.windowTree();
}

// Hide through the more menu and its confirmation: the share manager gets
// the selection without recipients; the toast tells what it answered
// first, and fewer than asked brings the problem alert 0.2 s later.
// Cancel starts nothing; a network gone by the confirmation only alerts.
TEST_F(SWMPageTest, HideTakesTheSelectionOutOfTheShare)
{
    struct Case {
        const char* name;
        std::vector<int32_t> answers;
        bool cancel;
        bool offlineAtConfirmation;
        const char* toast; // none: no removal ran
        bool problem;
    } cases[] = {
        {"all hidden", {3}, false, false, "3 items deleted", false},
        {"two of three", {2}, false, false, "2 items deleted", true},
        {"a second answer", {2, 3}, false, false, "2 items deleted", true},
        {"cancelled", {}, true, false, nullptr, false},
        {"offline by then", {}, false, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQAlertView::resetForTesting();
        emailShares_->clear();
        setOnline(true);
        if (!c.answers.empty()) {
            emailShares_->scriptCounts(c.answers);
        }
        pushAnnsScrapBook();
        select({0, 1, 2});
        ASSERT_TRUE(tapTool(page_->moreButtonItem));
        ASSERT_TRUE(choose(text("STRING_HIDE")));
        ASSERT_EQ(driver_.visibleSheets().size(), 1u);
        EXPECT_EQ(driver_.visibleSheets().back()->title(),
                  text("STRING_THESE_ITEMS_WILL_BE_HIDED_ON_ALL_YOUR_DEVICES"));
        const std::string hideThree = fw::substitute(text("STRING_HIDE_N_ITEMS"), {fw::Value(uint64_t{3})});
        EXPECT_EQ(sheetTitles(), (std::vector<std::string>{hideThree, text("STRING_CANCEL")}));
        if (c.offlineAtConfirmation) {
            setOnline(false);
        }
        ASSERT_TRUE(choose(c.cancel ? text("STRING_CANCEL") : hideThree));
        if (!c.toast) {
            driver_.advance(1.0);
            EXPECT_EQ(emailShares_->count("photoSharingDeleteFileList"), 0u);
            EXPECT_TRUE(page_->isSelectedMode);
            EXPECT_EQ(page_->selectedArray.size(), 3u);
            EXPECT_EQ(driver_.alertWindowShowing(text("STRING_NETWROK_LOST_TITLE")) != nullptr,
                      c.offlineAtConfirmation);
            EXPECT_FALSE(problemAlertShowing());
            continue;
        }
        ASSERT_TRUE(loop_.drainUntil([&] { return !page_->isSelectedMode; }));
        driver_.settle();
        const auto removals = emailShares_->calls("photoSharingDeleteFileList");
        ASSERT_EQ(removals.size(), 1u);
        EXPECT_EQ(removals[0].arguments.at(0).asArray()->size(), 3u);
        EXPECT_TRUE(removals[0].arguments.at(1).isNull());
        EXPECT_TRUE(showing(c.toast)) << driver_.windowTree();
        driver_.advance(0.2);
        EXPECT_EQ(problemAlertShowing(), c.problem);
        if (c.problem) {
            ASSERT_TRUE(driver_.tapAlertButton(text("STRING_OK")));
        }
        driver_.advance(5);
    }
}

// What is hidden is what the confirmation was for: the selection is taken
// before the work is queued, so a tap while the work waits for a worker
// changes neither the photos hidden nor the count.
TEST_F(SWMPageTest, HideTakesTheSelectionOfTheConfirmation)
{
    pushAnnsScrapBook();
    select({0, 1, 2});
    settleLoads();
    ASSERT_TRUE(tapTool(page_->moreButtonItem));
    ASSERT_TRUE(choose(text("STRING_HIDE")));
    // Every worker of the pool busy: the hide's work waits in the queue.
    // The gate opens however the test ends: a failed check ends the case
    // with its message instead of leaving the pool blocked.
    auto busy = std::make_shared<app_testing::Gate>();
    busy->close();
    const std::unique_ptr<app_testing::Gate, void (*)(app_testing::Gate*)> openAtEnd(busy.get(),
                                                                                     [](app_testing::Gate* gate) { gate->open(); });
    for (size_t i = 0; i < fw::dispatch::kMaxWorkers; ++i) {
        fw::dispatch::globalQueue().async([busy] { busy->pass(); });
    }
    ASSERT_TRUE(loop_.drainUntil([&] { return busy->waiting() == static_cast<int>(fw::dispatch::kMaxWorkers); }))
        << "the pool's workers never all waited at the gate";
    ASSERT_TRUE(choose(fw::substitute(text("STRING_HIDE_N_ITEMS"), {fw::Value(uint64_t{3})})));
    VQLLoadingActivityAlert::dismiss();
    driver_.settle();
    ASSERT_TRUE(driver_.tapItem(page_->collectionView(), fw::ui::IndexPath::forItem(2, 0)));
    ASSERT_EQ(page_->selectedArray.size(), 2u);
    EXPECT_EQ(emailShares_->count("photoSharingDeleteFileList"), 0u);
    busy->open();
    ASSERT_TRUE(loop_.drainUntil([&] { return !page_->isSelectedMode; })) << "the hide never ended selection mode";
    driver_.settle();
    const auto removals = emailShares_->calls("photoSharingDeleteFileList");
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].arguments.at(0).asArray()->size(), 3u);
    EXPECT_TRUE(showing("3 items deleted")) << driver_.windowTree();
}

// The first tap of a selection marks the album read, and the catalogue's
// change reloads the page: the photos chosen stay chosen, shown and
// counted once, and a second tap on one lets it go.
TEST_F(SWMPageTest, TheSelectionOutlastsTheReloadOfItsFirstTap)
{
    pushAnnsScrapBook();
    select({0, 2});
    settleLoads();
    auto marked = [&](size_t item) {
        auto cell = std::dynamic_pointer_cast<VQLCell>(
            page_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(item, 0)));
        return cell && cell->isSelected();
    };
    EXPECT_TRUE(marked(0));
    EXPECT_FALSE(marked(1));
    EXPECT_TRUE(marked(2));
    ASSERT_TRUE(driver_.tapItem(page_->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    settleLoads();
    EXPECT_FALSE(marked(0));
    ASSERT_EQ(page_->selectedArray.size(), 1u);
    EXPECT_EQ(page_->selectedArray[0], *page_->itemAt(2));
    EXPECT_EQ(page_->navigationItem()->title(), fw::substitute(text("STRING_ITEM_SELECTED"), {fw::Value(uint64_t{1})}));
}

// Leaving the page marks the sharer's album read, and only that sharer's
// "ScrapBook"; a page pushed on top (the slideshow's viewer) and coming
// back mark nothing.
TEST_F(SWMPageTest, LeavingThePageMarksOnlyThatSharersAlbumRead)
{
    ASSERT_EQ(unreadIn(kAnn, "ScrapBook"), 3u);
    ASSERT_EQ(unreadIn(kBob, "ScrapBook"), 1u);
    pushAnnsScrapBook();
    select({});
    ASSERT_TRUE(driver_.tap(page_->navigationItem()->leftBarButtonItem())); // select all
    ASSERT_EQ(page_->selectedArray.size(), 3u);
    ASSERT_TRUE(tapTool(page_->slideshowButtonItem));
    ASSERT_EQ(viewers_->viewers().size(), 1u);
    ASSERT_NE(nav_->topViewController(), page_);
    EXPECT_EQ(unreadIn(kAnn, "ScrapBook"), 3u);
    ASSERT_TRUE(driver_.swipeBack(nav_));
    driver_.advance(1.0);
    ASSERT_EQ(nav_->topViewController(), page_);
    EXPECT_EQ(unreadIn(kAnn, "ScrapBook"), 3u);

    auto back = page_->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(back && back->customView());
    ASSERT_TRUE(driver_.tap(back->customView()));
    driver_.advance(1.0);
    EXPECT_FALSE(onStack());
    EXPECT_EQ(unreadIn(kAnn, "ScrapBook"), 0u);
    EXPECT_EQ(unreadIn(kBob, "ScrapBook"), 1u);
    EXPECT_EQ(unreadIn(kAnn, "trip"), 1u);
}

TEST_F(SWMPageTest, APageWhoseAlbumHasNoPhotoClosesItself)
{
    auto gone = std::make_shared<VQLAlbum>();
    gone->albumType = 6;
    gone->collectionID = "gone";
    gone->shareAccount = kAnn;
    gone->setAlbumName(std::string("Gone"));
    push(AppViews::contentScreens()->makeSWMDetail(gone));
    driver_.advance(1.0);
    EXPECT_FALSE(onStack());
    EXPECT_EQ(nav_->topViewController(), list_);
}

} // namespace
} // namespace browse_test
