// The Photos tab as a user sees it load, filter and scroll, its import
// button, and the same screen as the picker of a new album's photos.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grid_fixture.h"
#include "recording_content_screen_factory.h"
#include "vql_all_photo_view_controller.h"
#include "vql_onboarding_pages.h"
#include "vql_small_views.h"

namespace browse_test {
namespace {

class PhotosTabTest : public GridTest {
protected:
    void placePhotos(int n, const std::string& key = "201503", const std::string& prefix = "p")
    {
        for (int i = 0; i < n; ++i) {
            photos_->catalogue.emplace_back(gridPhoto(prefix + std::to_string(i)), key);
        }
    }
    std::shared_ptr<VQLAllPhotoViewController> showTab(bool waitForLoad = true)
    {
        tab_ = VQLAllPhotoViewController::make();
        show(tab_, waitForLoad);
        return tab_;
    }
    size_t shown() { return tab_->dataSource().size(); }
    // The screen appears again (a page pushed over it and popped).
    void appearAgain()
    {
        nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
        driver_.settle();
        nav_->popViewController(false);
        driver_.settle();
    }
    std::vector<std::string> shownIds()
    {
        std::vector<std::string> ids;
        for (const auto& photo : tab_->photoList()) {
            ids.push_back(photo->objectID().value_or("?"));
        }
        return ids;
    }
    bool toastShowing(const std::string& text) { return driver_.windowTree().find(text) != std::string::npos; }

    std::shared_ptr<VQLAllPhotoViewController> tab_;
};

// A tab left while its task queue rebuilds the date filters ends on the
// main thread, not on the queue's when the rebuild returns.
TEST_F(PhotosTabTest, ATabLeftWhileItsFiltersAreRebuiltGoesOnTheMainThread)
{
    struct Tab : VQLAllPhotoViewController {
        ~Tab() override { *endedOnMain = fw::isMainThread() ? 1 : 0; }
        std::shared_ptr<std::atomic<int>> endedOnMain = std::make_shared<std::atomic<int>>(-1);
    };
    placePhotos(3);
    photos_->filters.close();
    std::shared_ptr<std::atomic<int>> endedOnMain;
    std::weak_ptr<VQLViewController> weak;
    fw::dispatch::Queue rebuilds;
    {
        std::shared_ptr<Tab> tab(new Tab());
        tab->initWithGridView();
        endedOnMain = tab->endedOnMain;
        weak = tab;
        show(tab);
        rebuilds = tab->taskQueue();
    }
    ASSERT_TRUE(photos_->filters.waitForWaiter());
    window_->setRootViewController(std::make_shared<fw::ui::ViewController>());
    screen_.reset();
    nav_.reset();
    tabs_.reset();
    endLoadThreads();
    ASSERT_FALSE(weak.expired()) << "only the rebuild holds the tab now";
    // The main queue stays still until the rebuild has returned: no block of
    // its own takes the tab's last hold meanwhile.
    auto returned = std::make_shared<std::promise<void>>();
    std::future<void> rebuilt = returned->get_future();
    fw::dispatch::async(rebuilds, [returned] { returned->set_value(); });
    photos_->filters.open();
    ASSERT_EQ(rebuilt.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(loop_.drainUntil([&] { return weak.expired(); }));
    EXPECT_EQ(endedOnMain->load(), 1);
}

TEST_F(PhotosTabTest, ASmallCatalogueArrivesInOnePage)
{
    placePhotos(250);
    showTab();
    EXPECT_EQ(shown(), 250u);
    EXPECT_EQ(photos_->pagesDelivered.load(), 1);
    ASSERT_TRUE(loop_.drainUntil([&] { return calls("getAllPhotoDateFilters") == 1; }));
    EXPECT_FALSE(tab_->collectionView()->isHidden());
    EXPECT_EQ(tab_->navigationItem()->title(), text("STRING_PHOTOS"));
    snapshot("photos_tab.png");
}

// An empty Photos tab, once the client has launched, says so across the
// whole grid with the tab's own texts (which texts each kind of screen shows
// is the base's table).
TEST_F(PhotosTabTest, AnEmptyTabSaysSoAcrossTheGrid)
{
    shell_->yubDidFinishLaunch_ = true;
    facade_->setMediaServer(nullptr);
    showTab();
    const auto collection = tab_->collectionView();
    std::shared_ptr<VQLNoItemView> empty;
    for (const auto& view : collection->subviews()) {
        if (auto found = std::dynamic_pointer_cast<VQLNoItemView>(view)) {
            empty = found;
        }
    }
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frame().width(), collection->frame().width());
    EXPECT_EQ(empty->noItemsTitle.lock()->text(), text("STRING_NO_PHOTOS"));
    EXPECT_EQ(empty->noItemsContent.lock()->text(),
              text("STRING_YOU_HAVE_TO_ASSIGN_YOUR_PERSONAL_CLOUD_STORAGE_FIRST_TO_VIEW_CONTENTS_AND_ADD_FILES_TO_LIBRARY"));
    snapshot("photos_tab_empty.png");
}

// A first load shows each page as it comes; a later one keeps the old grid
// until every page is read, then swaps once. Each load ends once and
// rebuilds the filter list once.
TEST_F(PhotosTabTest, TheFirstLoadFillsPageByPageALaterOneSwapsAtTheEnd)
{
    placePhotos(10450);
    photos_->pages.close();
    showTab(false);
    for (size_t expected : {300u, 10300u, 10450u}) {
        SCOPED_TRACE(expected);
        photos_->pages.allow(1);
        ASSERT_TRUE(loop_.drainUntil([&] { return shown() == expected; }));
        if (expected != 10450u) {
            EXPECT_TRUE(tab_->isLoading());
            EXPECT_EQ(calls("getAllPhotoDateFilters"), 0u);
        }
    }
    ASSERT_TRUE(loop_.drainUntil([&] { return calls("getAllPhotoDateFilters") == 1; }));

    photos_->catalogue.clear();
    placePhotos(250, "201503", "new");
    placePhotos(10200, "201503", "more");
    catalogue_->stamp = 200;
    appearAgain();
    for (int page = 1; page <= 2; ++page) {
        photos_->pages.allow(1);
        ASSERT_TRUE(loop_.drainUntil([&] { return photos_->pagesDelivered.load() == 3 + page; }));
        driver_.settle();
        EXPECT_EQ(shown(), 10450u);
        EXPECT_EQ(tab_->photoList().front()->objectID(), "p0");
    }
    photos_->pages.allow(1);
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isLoading(); }));
    EXPECT_EQ(shown(), 10450u);
    EXPECT_EQ(tab_->photoList().front()->objectID(), "new0");
    ASSERT_TRUE(loop_.drainUntil([&] { return calls("getAllPhotoDateFilters") == 2; }));
}

// The catalogue sets its stop flag on the load thread before the main queue
// has seen the first page: only the last page ends the load.
TEST_F(PhotosTabTest, OnlyTheLastPageEndsTheLoad)
{
    placePhotos(400);
    photos_->pages.close();
    showTab(false);
    photos_->pages.allow(2);
    while (photos_->pagesDelivered.load() < 2) {
        std::this_thread::yield();
    }
    settleLoads();
    EXPECT_EQ(shown(), 400u);
    ASSERT_TRUE(loop_.drainUntil([&] { return calls("getAllPhotoDateFilters") >= 1; }));
    fw::dispatch::async(tab_->taskQueue(), [] {});
    driver_.settle();
    EXPECT_EQ(calls("getAllPhotoDateFilters"), 1u);
}

TEST_F(PhotosTabTest, DateFiltersListTheirPhotos)
{
    photos_->catalogue = {{gridPhoto("a"), "201405"}, {gridPhoto("b"), "201411"}, {gridPhoto("c"), "201312"},
                          {gridPhoto("d"), "unknown"}};
    photos_->keys = std::vector<std::string>{"201411", "201405", "201312", "unknown"};
    showTab();
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->yearFilterArray.empty(); }));
    driver_.settle();
    ASSERT_TRUE(tapDateButton());
    ASSERT_TRUE(chooseDateRow(1)); // 2014
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(chooseDateRow(2)); // its month 05
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"a"}));
    ASSERT_TRUE(tapDateButton());
    ASSERT_TRUE(chooseDateRow(0)); // any date
    ASSERT_TRUE(tapDateButton());
    ASSERT_TRUE(chooseDateRow(3)); // the photos without a date
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"d"}));
    const auto queries = photos_->calls("getAllPhotosSortBy");
    ASSERT_GE(queries.size(), 4u);
    EXPECT_EQ(queries.back().arguments.at(1), fw::Value(std::string("unknown")));
}

TEST_F(PhotosTabTest, DraggingTwiceReportsOnce)
{
    placePhotos(60);
    showTab();
    ASSERT_TRUE(driver_.drag(tab_->collectionView(), -300));
    ASSERT_TRUE(driver_.drag(tab_->collectionView(), 300));
    // A tap's report comes after every report the drags sent.
    ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", 2));
    driver_.settle();
    EXPECT_EQ(reports(), (std::vector<std::string>{"sliding_all_photo", "launch_player_photo_cloud"}));
}

TEST_F(PhotosTabTest, TheImportButtonOpensTheCameraRollPicker)
{
    photos_->cameraRoll = std::make_shared<VQLAlbum>();
    photos_->cameraRoll->setAlbumName(std::string("Camera Roll"));
    showTab();
    auto add = tab_->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(add && add->customView());
    ASSERT_TRUE(driver_.tap(add->customView()));
    driver_.settle();
    // Until the picker is built the factory says so and answers its
    // placeholder.
    EXPECT_NE(app_log::textForTesting().find("makeImportPhotosScreen: called before its manager is installed"),
              std::string::npos);
    // The chain starts at the window's root.
    ASSERT_EQ(driver_.presentedChain().size(), 2u);
    driver_.presentedChain().back()->dismissViewController(false, nullptr);
    driver_.settle();
    ASSERT_EQ(driver_.presentedChain().size(), 1u);

    auto factory = std::make_shared<app_testing::RecordingContentScreenFactory>();
    AppViews::installContentScreens(factory);
    // Each appearance puts up a new button.
    add = tab_->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(add && add->customView());
    ASSERT_TRUE(driver_.tap(add->customView()));
    driver_.settle();
    ASSERT_EQ(driver_.presentedChain().size(), 2u);
    auto presented = std::dynamic_pointer_cast<fw::ui::NavigationController>(driver_.presentedChain().back());
    ASSERT_TRUE(presented);
    const auto stack = driver_.navigationStack(presented);
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<VQLImportAlbumsViewController>(stack[0]));
    EXPECT_EQ(stack[1]->navigationItem()->title(), "import Camera Roll");
}

// A reload in selection mode makes new objects for the same photos: the
// marks stay on them, a photo the catalogue lost leaves the selection, and
// the delete takes exactly what the user sees marked.
TEST_F(PhotosTabTest, TheSelectionOutlastsAReloadAndTheDeleteTakesOnlyWhatIsMarked)
{
    placePhotos(5);
    showTab();
    ASSERT_TRUE(driver_.tap(tab_->navigationItem()->rightBarButtonItems().at(0)));
    ASSERT_TRUE(tab_->isSelectedMode);
    for (size_t item : {1u, 3u}) {
        ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(item, 0)));
    }
    ASSERT_EQ(tab_->navigationItem()->title().value_or(""), "2 items selected");

    photos_->catalogue.erase(photos_->catalogue.begin() + 3); // p3 deleted elsewhere
    catalogueRefreshed();
    ASSERT_EQ(shownIds(), (std::vector<std::string>{"p0", "p1", "p2", "p4"}));
    EXPECT_EQ(tab_->navigationItem()->title().value_or(""), "1 item selected");
    EXPECT_TRUE(markedAt(1));
    EXPECT_FALSE(markedAt(2));

    // The user takes p1 out again and marks p0 alone.
    ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(1, 0)));
    EXPECT_TRUE(tab_->selectedArray.empty());
    ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    ASSERT_EQ(tab_->navigationItem()->title().value_or(""), "1 item selected");
    ASSERT_TRUE(tab_->deleteButtonItem->isEnabled());
    ASSERT_TRUE(driver_.tap(tab_->deleteButtonItem->customView()));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_DELETE")));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    ASSERT_TRUE(catalogue_->waitFor("deletePhotos", 1)) << "the confirmed delete never reached the catalogue";
    EXPECT_EQ(catalogue_->calls("deletePhotos")[0].arguments[0].asInt64(), std::optional<int64_t>(1));
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isSelectedMode; })) << "the delete never ended selection mode";
    settleLoads();
}

// Selection mode hides the tab bar and shows the tool bar on the bottom edge
// of the screen, where the tab bar was; leaving it brings the tab bar back
// and the tab's page ends on it again. In both orientations, and after a
// turn in selection mode.
TEST_F(PhotosTabTest, TheSelectionToolBarStandsOnTheBottomEdgeWhereTheTabBarWas)
{
    struct Case {
        const char* name;
        int before;      // the orientation the tab is shown in
        int inSelection; // turned to while selecting (0: no turn)
    };
    const Case cases[] = {
        {"portrait", fw::ui::InterfaceOrientationPortrait, 0},
        {"landscape", fw::ui::InterfaceOrientationLandscapeRight, 0},
        {"turned while selecting", fw::ui::InterfaceOrientationPortrait, fw::ui::InterfaceOrientationLandscapeLeft},
    };
    placePhotos(30);
    showTab();
    auto inWindow = [&](const std::shared_ptr<fw::ui::View>& view) {
        return view->convertRectTo(view->bounds(), window_.get());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(driver_.rotate(c.before));
        driver_.advance(1.0);
        ASSERT_TRUE(driver_.tap(tab_->navigationItem()->rightBarButtonItems().at(0)));
        ASSERT_TRUE(tab_->isSelectedMode);
        if (c.inSelection != 0) {
            ASSERT_TRUE(driver_.rotate(c.inSelection));
        }
        driver_.advance(1.0);
        const fw::ui::Rect screen = window_->bounds();
        const fw::ui::Rect tools = inWindow(nav_->toolbar());
        EXPECT_FALSE(nav_->isToolbarHidden());
        EXPECT_TRUE(tabs_->tabBar()->isHidden());
        EXPECT_EQ(tools.minX(), 0);
        EXPECT_EQ(tools.minY(), screen.height() - 44) << driver_.windowTree();
        EXPECT_EQ(tools.width(), screen.width());
        EXPECT_EQ(tools.height(), 44);
        // The page reaches down to the tool bar: no band between them.
        EXPECT_EQ(inWindow(tab_->view()).maxY(), tools.minY());
        snapshot(std::string("selection_tool_bar_") + (c.inSelection ? "turned" : c.name) + ".png");

        const auto cancel = tab_->navigationItem()->rightBarButtonItems().at(0);
        ASSERT_TRUE(driver_.tap(cancel));
        driver_.advance(1.0);
        ASSERT_FALSE(tab_->isSelectedMode);
        EXPECT_TRUE(nav_->isToolbarHidden());
        ASSERT_FALSE(tabs_->tabBar()->isHidden());
        const fw::ui::Rect bar = inWindow(tabs_->tabBar());
        EXPECT_EQ(bar.maxY(), screen.height());
        EXPECT_EQ(inWindow(tab_->view()).maxY(), bar.minY());
    }
}

class AddToAlbumTest : public PhotosTabTest {
protected:
    // The picker presented over the Photos tab, as the Albums tab presents it.
    void presentPicker()
    {
        placePhotos(6);
        showTab();
        picker_ = VQLAllPhotoViewController::initForAddToAlbumModeWithAlbumName("Trip");
        pickerNav_ = fw::ui::NavigationController::initWithRootViewController(picker_);
        tab_->presentViewController(pickerNav_, false, nullptr);
        driver_.settle();
        ASSERT_TRUE(loop_.drainUntil([&] { return !picker_->isLoading(); }));
        driver_.settle();
    }
    void select(std::initializer_list<size_t> items)
    {
        for (size_t item : items) {
            ASSERT_TRUE(driver_.tapItem(picker_->collectionView(), fw::ui::IndexPath::forItem(item, 0)));
        }
    }
    std::shared_ptr<fw::ui::BarButtonItem> done()
    {
        const auto& items = picker_->navigationItem()->rightBarButtonItems();
        return items.size() == 1 ? items[0] : nullptr;
    }
    std::string pickerTitle() { return picker_->navigationItem()->title().value_or(""); }

    std::shared_ptr<VQLAllPhotoViewController> picker_;
    std::shared_ptr<fw::ui::NavigationController> pickerNav_;
};

TEST_F(AddToAlbumTest, EachAppearanceStartsEmptyUnderTheAlbumsTitle)
{
    presentPicker();
    const std::string title = "Add photos to Trip";
    EXPECT_EQ(pickerTitle(), title);
    EXPECT_TRUE(picker_->isSelectedMode);
    EXPECT_TRUE(pickerNav_->isToolbarHidden());
    select({1, 3});
    EXPECT_EQ(picker_->selectedArray.size(), 2u);
    EXPECT_EQ(pickerTitle(), title);
    // No filter bar here: the grid starts at the top, no blank band above it.
    EXPECT_FALSE(picker_->filterView.lock());
    EXPECT_EQ(picker_->collectionView()->frame().minY(), 0) << driver_.windowTree();
    EXPECT_LE(picker_->collectionView()->frame().maxY(), picker_->view()->bounds().height());
    snapshot("add_to_album_picker.png");
    pickerNav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    pickerNav_->popViewController(false);
    driver_.settle();
    EXPECT_TRUE(picker_->selectedArray.empty());
    EXPECT_EQ(pickerTitle(), title);
    ASSERT_TRUE(done());
    EXPECT_EQ(done()->title(), text("STRING_DONE"));
}

// Done leaves at once; the album is made and filled off the main thread.
TEST_F(AddToAlbumTest, DoneCreatesTheAlbumAfterThePickerIsGone)
{
    presentPicker();
    select({0, 2});
    photos_->commands.close();
    ASSERT_TRUE(driver_.tap(done()));
    driver_.settle();
    driver_.advance(1);
    EXPECT_FALSE(tab_->presentedViewController());
    ASSERT_TRUE(photos_->waitFor("createNewVirtualAlbum", 1));
    EXPECT_EQ(calls("addPhotos"), 0u);
    std::weak_ptr<VQLAllPhotoViewController> gone = picker_;
    // The date lists the picker's load rebuilds on its own queue hold it
    // until they are built, as the load thread does: both are awaited, and
    // then only the album's making, still held, could keep the picker.
    const fw::dispatch::Queue rebuilds = picker_->taskQueue();
    picker_.reset();
    pickerNav_.reset();
    endLoadThreads();
    endQueuedWork(rebuilds);
    driver_.settle();
    EXPECT_TRUE(gone.expired()) << "the album's making holds the picker";
    photos_->commands.open();
    ASSERT_TRUE(photos_->waitFor("addPhotos", 1));
    const auto create = photos_->calls("createNewVirtualAlbum").at(0);
    EXPECT_EQ(create.arguments.at(0), fw::Value(std::string("Trip")));
    EXPECT_EQ(create.arguments.at(1), fw::Value(false));
    const auto add = photos_->calls("addPhotos").at(0);
    EXPECT_EQ(add.arguments.at(0), fw::Value(uint64_t{2}));
    EXPECT_EQ(add.arguments.at(1), fw::Value(std::string("new-album")));
    EXPECT_EQ(add.arguments.at(2), fw::Value(false));
    EXPECT_TRUE(gone.expired());
}

TEST_F(AddToAlbumTest, FailuresShowAToast)
{
    struct Case {
        const char* name;
        bool createFails;
        const char* toast;
        size_t adds;
    } cases[] = {
        {"create fails", true, "Album Trip created Failed", 0},
        {"add fails", false, "Adding to Trip Failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos_->clear();
        photos_->createAnswer = c.createFails ? std::nullopt : std::optional<std::string>("new-album");
        photos_->addAnswer = false;
        presentPicker();
        select({0});
        ASSERT_TRUE(driver_.tap(done()));
        ASSERT_TRUE(photos_->waitFor("createNewVirtualAlbum", 1));
        ASSERT_TRUE(loop_.drainUntil([&] { return toastShowing(c.toast); })) << driver_.windowTree();
        EXPECT_EQ(calls("addPhotos"), c.adds);
        driver_.advance(5);
    }
}

} // namespace
} // namespace browse_test
