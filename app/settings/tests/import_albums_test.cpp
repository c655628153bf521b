/*
 * Covers choosing photos by hand in the import step: the album list beneath the picker, its phone
 * rows and tablet tiles, and posters that arrive late. AlbumLibrary supplies the albums, the
 * recording photo manager the camera roll and the thumbnails. selectByHand() opens the import page
 * and returns its navigation controller, and albumList() goes one step back from the picker to the
 * list. Albums and thumbnail hooks have to be set before selectByHand(), because the list is
 * filled on the way.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fw_ui_drawing.h"
#include "recording_content_screen_factory.h"
#include "settings_fixture.h"
#include "vql_onboarding_pages.h"

namespace {

// The device's albums, handed over on a thread of the library's own.
class AlbumLibrary final : public AssetsManagerView {
public:
    // Never calls back, like the other empty overrides here, so albums reach the pages only
    // through enumAllAssetsGroup().
    void enumAllAssetsCameraRoll(std::function<void(bool, std::shared_ptr<VQLAlbum>)>) override {}
    void getAllPhotosFromCameraRoll(std::function<void(bool*, std::vector<std::shared_ptr<VQLPhoto>>)>) override {}
    void enumAllAssetsGroup(std::function<void(std::vector<std::shared_ptr<VQLAlbum>>&)> callback) override
    {
        // The thread works on its own copy and never touches the member. The callback takes a
        // non-const reference, which is why the lambda is mutable.
        std::vector<std::shared_ptr<VQLAlbum>> copy = albums;
        // The join means the callback has returned before this method does, though it ran on
        // another thread. A callback that waited for the calling thread would therefore block for
        // good.
        std::thread([callback, copy]() mutable { callback(copy); }).join();
    }
    void enumAssetsFromGroup(fw::assets::GroupPtr, bool, fw::assets::EnumerationOptions,
                             std::function<void(fw::assets::GroupPtr, std::vector<fw::assets::AssetPtr>)>) override
    {
    }
    void getAssetByURL(const fw::URL&, std::function<void(fw::assets::AssetPtr)>) override {}
    std::vector<std::shared_ptr<VQLAlbum>> albums;
};

std::shared_ptr<VQLAlbum> album(const std::string& name)
{
    auto made = std::make_shared<VQLAlbum>();
    made->setAlbumName(name);
    // The name doubles as the identifier, so albums in one test need different names to be told
    // apart by it.
    made->collectionID = name;
    return made;
}

class ImportAlbumsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        // The base opens the window that the root is placed in below, so it has to run first.
        SettingsTest::SetUp();
        AppViews::installAssetsManager(library_);
        AppViews::installContentScreens(screens_);
        VQLShellOnboardingPages::install();
        root_ = std::make_shared<fw::ui::ViewController>();
        window_->setRootViewController(root_);
        driver_.settle();
    }
    // Select by hand on the import page: the picker on top, the album list
    // one step back.
    std::shared_ptr<fw::ui::NavigationController> selectByHand()
    {
        // The album the first picker opens with, whose name shows up in the title "import Camera
        // Roll".
        photos_->cameraRoll = album("Camera Roll");
        auto made = AppViews::onboardingPages()->makeImportPage(delegate_);
        // Kept in the fixture because tests later ask this page, and not the root, whether it
        // still presents the picker's navigation controller.
        page_ = std::dynamic_pointer_cast<VQLImportViewController>(made);
        root_->presentViewController(made, true, nullptr);
        finish();
        EXPECT_TRUE(driver_.tap(page_->manuallyImportButton()));
        finish();
        return page_->importAlbumNVC();
    }
    // Expects the picker on top of nav, which must not be null. Returns null if one step back
    // shows anything but the album list, so callers assert on the result.
    std::shared_ptr<VQLImportAlbumsViewController> albumList(const std::shared_ptr<fw::ui::NavigationController>& nav)
    {
        EXPECT_TRUE(driver_.tapBackButton(nav));
        finish();
        return std::dynamic_pointer_cast<VQLImportAlbumsViewController>(nav->topViewController());
    }

    std::shared_ptr<AlbumLibrary> library_ = std::make_shared<AlbumLibrary>();
    std::shared_ptr<app_testing::RecordingContentScreenFactory> screens_ =
        std::make_shared<app_testing::RecordingContentScreenFactory>();
    std::shared_ptr<RecordingPageDelegate> delegate_ = std::make_shared<RecordingPageDelegate>();
    std::shared_ptr<fw::ui::ViewController> root_;
    std::shared_ptr<VQLImportViewController> page_;
};

// Walks the whole step: picker, list, another album's picker, back to the list, cancel. The
// delegate hears of the end only after the dismissal, so its count is 0 right after the cancel tap
// and 1 after finish().
TEST_F(ImportAlbumsTest, SelectingByHandShowsTheCameraRollWithTheAlbumListOneStepBackAndCancelEndsTheStep)
{
    library_->albums = {album("Camera Roll"), album("Trips")};
    auto nav = selectByHand();
    ASSERT_TRUE(nav);
    // The list at the bottom and the camera roll's picker on top of it.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->navigationItem()->title(), "import Camera Roll");
    auto list = albumList(nav);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->navigationItem()->title(), text("STRING_ALBUM"));
    ASSERT_EQ(list->dataSource().size(), 2u);
    // Full-width rows on a phone, filled with the name and the default
    // poster while none is cached.
    auto cell = list->collectionView()->cellForItem(fw::ui::IndexPath::forItem(1, 0));
    ASSERT_TRUE(cell);
    // Measured against the collection view and not a number, so the check holds for any phone
    // width.
    EXPECT_EQ(cell->frame().size.width, list->collectionView()->bounds().size.width);
    EXPECT_EQ(cell->frame().size.height, VQLImportAlbumsViewController::kPhoneRowHeight);
    auto listCell = std::dynamic_pointer_cast<ListCell>(cell);
    ASSERT_TRUE(listCell);
    EXPECT_EQ(listCell->title()->text(), "Trips");
    // imageNamed() gives an optional, and two empty ones compare equal. Without this line a
    // missing image would let the next check pass.
    ASSERT_TRUE(fw::ui::imageNamed(VQLImportAlbumsViewController::kDefaultPoster));
    EXPECT_EQ(listCell->imageView()->image(), fw::ui::imageNamed(VQLImportAlbumsViewController::kDefaultPoster));
    driver_.snapshotIfEnabled("import_albums.png");

    // Another album opens its picker.
    ASSERT_TRUE(driver_.tapItem(list->collectionView(), fw::ui::IndexPath::forItem(1, 0)));
    finish();
    EXPECT_EQ(nav->topViewController()->navigationItem()->title(), "import Trips");
    ASSERT_TRUE(driver_.tapBackButton(nav));
    finish();
    ASSERT_TRUE(driver_.tap(list->navigationItem()->rightBarButtonItem()));
    EXPECT_EQ(delegate_->count("importPhotoComplete"), 0u);
    finish();
    EXPECT_EQ(delegate_->count("importPhotoComplete"), 1u);
    EXPECT_FALSE(page_->presentedViewController());
}

TEST_F(ImportAlbumsTest, OnATabletTheAlbumsAreTilesOf192By232)
{
    // Switched before the list is created, so its layout is chosen for a tablet from the start.
    fw::ui::Device::currentDevice().setModelForTesting(std::string("iPad"));
    library_->albums = {album("Camera Roll")};
    auto list = albumList(selectByHand());
    ASSERT_TRUE(list);
    auto cell = list->collectionView()->cellForItem(fw::ui::IndexPath::forItem(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->frame().size.width, VQLImportAlbumsViewController::kTabletCellWidth);
    EXPECT_EQ(cell->frame().size.height, VQLImportAlbumsViewController::kTabletCellHeight);
}

// Holds back the poster reads, scrolls the first album out of sight, then lets the reads finish. A
// result applied to the cell it was asked for, without checking which album the cell shows now,
// would put the poster on the wrong row.
TEST_F(ImportAlbumsTest, APosterArrivingAfterItsCellScrolledAwayChangesNothing)
{
    // Enough albums to make the list taller than the screen; otherwise the first cell could not be
    // scrolled away.
    for (int i = 0; i < 30; ++i) {
        library_->albums.push_back(album("Album " + std::to_string(i)));
    }
    // Every poster read waits until the test lets it through (the gate
    // outlives the test: reads may still be on their way out).
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        // Goes from false to true once, under the mutex. A read that arrives after that passes
        // straight through.
        bool released = false;
    };
    auto gate = std::make_shared<Gate>();
    // Only the first album has a poster.
    const std::optional<fw::ui::Image> poster = fw::ui::imageNamed("img_import_photos");
    ASSERT_TRUE(poster);
    const std::shared_ptr<VQLAlbum> first = library_->albums[0];
    photos_->thumbnailFor = [first, poster](const std::shared_ptr<VQLAlbum>& asked) {
        // Compares the album object itself. Since no other album gets an image, a poster seen on a
        // visible cell could only be the first album's.
        return asked == first ? poster : std::nullopt;
    };
    photos_->onGetThumbnail = [gate] {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // The wait gives up the mutex while it sleeps, so several reads can be held at once. The
        // predicate covers early wake-ups and a release that came before the wait.
        gate->changed.wait(lock, [&] { return gate->released; });
    };
    auto list = albumList(selectByHand());
    ASSERT_TRUE(list);
    auto grid = list->collectionView();
    // The last reachable offset is the content height less the visible height: 3000 points of
    // content in a 600-point grid would give 2400.
    ASSERT_TRUE(driver_.scroll(grid, fw::ui::Point{0, grid->contentSize().height - grid->bounds().size.height}));
    finish();
    // Makes sure the first cell really left the screen, as the test would prove nothing with it
    // still in place.
    ASSERT_FALSE(grid->cellForItem(fw::ui::IndexPath::forItem(0, 0)));
    {
        // The flag changes under the lock, so a reader can't test it, miss the notification and
        // then sleep on.
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
    ASSERT_TRUE(photos_->waitFor("getThumbnailByAlbum", 1));
    // A recorded read doesn't mean its result was applied; the clock is moved on so that it can
    // reach the main loop.
    finish();
    finish();
    // The first album's cell left the screen and was reused for another
    // album: that cell keeps the default poster.
    ASSERT_FALSE(driver_.visibleItems(grid).empty());
    for (const fw::ui::IndexPath& item : driver_.visibleItems(grid)) {
        auto cell = std::dynamic_pointer_cast<ListCell>(grid->cellForItem(item));
        ASSERT_TRUE(cell);
        EXPECT_NE(cell->title()->text(), "Album 0");
        EXPECT_EQ(cell->imageView()->image(), fw::ui::imageNamed(VQLImportAlbumsViewController::kDefaultPoster))
            << cell->title()->text();
    }
}

} // namespace
