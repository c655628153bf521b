// The date filter and the sort order as a user works them on a content
// screen: the buttons open the menus, rows are tapped, the choice reloads.
#include <memory>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "content_screen_probe.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_photo_manager_view.h"
#include "vql_photo.h"
#include "vql_filter_button.h"
#include "vql_filter_view.h"

namespace browse_test {
namespace {

using app_testing::ContentScreenProbe;

class FilterMenusTest : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installPhotoManager(photos_);
        probe_ = ContentScreenProbe::make();
        probe_->script({ContentItem(std::make_shared<VQLPhoto>())});
        probe_->scriptMonths({"201405", "201312", "201401", "unknown", "20"});
        nav_ = fw::ui::NavigationController::initWithRootViewController(probe_);
        window_->setRootViewController(nav_);
        driver_.settle();
        probe_->reloadContent();
        settleLoads();
    }
    void TearDown() override
    {
        probe_->releaseLoads();
        loop_.drainUntil([&] { return !probe_->isLoading(); });
        BrowseTest::TearDown();
    }
    void settleLoads()
    {
        ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isLoading(); }));
        driver_.settle();
    }
    std::vector<std::string> dateRows()
    {
        auto menu = probe_->dateMenu();
        return menu && menu->isVisible() ? driver_.visibleRowTexts(menu->uiTableView()) : std::vector<std::string>{};
    }
    bool tapDateButton()
    {
        bool tapped = driver_.tap(probe_->dateFilterButton.lock());
        driver_.advance(0.5);
        return tapped;
    }
    bool chooseDateRow(size_t row)
    {
        bool tapped = driver_.tapRow(probe_->dateMenu()->uiTableView(), fw::ui::IndexPath::forRow(row, 0));
        driver_.advance(0.5);
        settleLoads();
        return tapped;
    }

    std::shared_ptr<app_testing::RecordingCloudPhotoManagerView> catalogue_ =
        std::make_shared<app_testing::RecordingCloudPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingPhotoManagerView> photos_ =
        std::make_shared<app_testing::RecordingPhotoManagerView>();
    std::shared_ptr<ContentScreenProbe> probe_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
};

// The loaded months give the years in first-seen order with the unknown
// entry last, each year's months, and a damaged entry skipped with a log
// line.
TEST_F(FilterMenusTest, DateListsFollowTheLoadedMonths)
{
    EXPECT_EQ(probe_->yearFilterArray, (std::vector<std::string>{"2014", "2013", text("STRING_UNKNOWN")}));
    ASSERT_EQ(probe_->monthFilterList.size(), 2u);
    EXPECT_EQ(probe_->monthFilterList[0], (std::pair<std::string, std::vector<std::string>>{"2014", {"05", "01"}}));
    EXPECT_EQ(probe_->monthFilterList[1], (std::pair<std::string, std::vector<std::string>>{"2013", {"12"}}));
    EXPECT_NE(app_log::textForTesting().find("date filter entry \"20\" is not a month; skipped"), std::string::npos);
}

// Year, then month: the filter is the six characters, the menu closes and
// the content reloads; reopened it offers any date and the year, which leads
// back to its months; the unknown entry filters the undated items.
TEST_F(FilterMenusTest, DateMenuWalksFromYearToMonthAndBack)
{
    const std::string anyDate = text("STRING_ANY_DATE");
    ASSERT_TRUE(tapDateButton());
    EXPECT_EQ(dateRows(), (std::vector<std::string>{anyDate, "2014", "2013", text("STRING_UNKNOWN")}));
    snapshot("date_menu_years.png");
    ASSERT_TRUE(chooseDateRow(1));
    EXPECT_EQ(probe_->dateFilterString, "2014");
    EXPECT_EQ(dateRows(), (std::vector<std::string>{anyDate, "05", "01"}));
    const int loads = probe_->loadsStarted.load();
    ASSERT_TRUE(chooseDateRow(1));
    EXPECT_EQ(probe_->dateFilterString, "201405");
    EXPECT_FALSE(probe_->dateMenu()->isVisible());
    EXPECT_EQ(probe_->loadsStarted.load(), loads + 1);
    EXPECT_EQ(probe_->dateFilterButton.lock()->title()->text(), "201405");

    ASSERT_TRUE(tapDateButton());
    EXPECT_EQ(dateRows(), (std::vector<std::string>{anyDate, "2014"}));
    ASSERT_TRUE(chooseDateRow(1));
    EXPECT_EQ(probe_->dateFilterString, "2014");
    EXPECT_EQ(dateRows(), (std::vector<std::string>{anyDate, "05", "01"}));

    ASSERT_TRUE(chooseDateRow(0));
    EXPECT_EQ(probe_->dateFilterString, anyDate);
    ASSERT_TRUE(tapDateButton());
    ASSERT_TRUE(chooseDateRow(3));
    EXPECT_EQ(probe_->dateFilterString, "unknown");
    EXPECT_EQ(probe_->dateFilterButton.lock()->title()->text(), text("STRING_UNKNOWN"));
    EXPECT_FALSE(probe_->dateMenu()->isVisible());
}

// The second sort row sorts oldest first and reloads.
TEST_F(FilterMenusTest, SortMenuSecondRowSortsOldestFirst)
{
    EXPECT_EQ(probe_->getSortByString(7), "Z to A");
    EXPECT_EQ(probe_->sortFilterButton.lock()->title()->text(), text("STRING_NEW_TO_OLD"));
    ASSERT_TRUE(driver_.tap(probe_->sortFilterButton.lock()));
    driver_.advance(0.5);
    snapshot("sort_menu.png");
    const int loads = probe_->loadsStarted.load();
    ASSERT_TRUE(driver_.tapRow(probe_->sortMenu()->uiTableView(), fw::ui::IndexPath::forRow(1, 0)));
    driver_.advance(0.5);
    settleLoads();
    EXPECT_EQ(probe_->sortFilter, 1);
    EXPECT_EQ(probe_->loadsStarted.load(), loads + 1);
    EXPECT_EQ(probe_->sortFilterButton.lock()->title()->text(), text("STRING_OLD_TO_NEW"));
    EXPECT_FALSE(probe_->sortMenu()->isVisible());
}

// While a load runs the date button opens nothing.
TEST_F(FilterMenusTest, DateButtonDuringALoadOpensNoMenu)
{
    probe_->holdLoads();
    probe_->reloadContent();
    ASSERT_TRUE(loop_.drainUntil([&] { return probe_->loadIsWaiting(); }));
    ASSERT_TRUE(tapDateButton());
    EXPECT_FALSE(probe_->dateMenu());
    probe_->releaseLoads();
    settleLoads();
}

// The bar hides when the user scrolls down the content and shows again when
// the user scrolls back up, each once however often the finger goes the same
// way.
TEST_F(FilterMenusTest, FilterBarSlidesWithTheScrollDirection)
{
    std::vector<ContentItem> many;
    for (int i = 0; i < 60; ++i) {
        many.push_back(ContentItem(std::make_shared<VQLPhoto>()));
    }
    probe_->script(many);
    probe_->reloadContent();
    settleLoads();
    auto bar = probe_->filterView.lock();
    auto collection = probe_->collectionView();
    const double h = bar->frame().height();
    ASSERT_EQ(collection->frame().minY(), h);
    std::vector<double> barY, collectionTop;
    auto dragBy = [&](double dy) {
        ASSERT_TRUE(driver_.drag(collection, dy));
        driver_.advance(1.0);
        barY.push_back(bar->frame().minY());
        collectionTop.push_back(collection->frame().minY());
    };
    dragBy(-120);
    dragBy(-120);
    dragBy(60);
    dragBy(60);
    EXPECT_EQ(barY, (std::vector<double>{-2 * h, -2 * h, 0, 0}));
    EXPECT_EQ(collectionTop, (std::vector<double>{0, 0, h, h}));
}

} // namespace
} // namespace browse_test
