// The grid base as the Photos tab shows it: the cell size and gaps of each
// device and orientation, the tap that opens the viewer only when the photo
// can be shown, thumbnails drawn upright by source, and an answer for a
// cell that scrolled away.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "grid_fixture.h"
#include "photo_fixtures.h"
#include "vql_photo_data_source.h"
#include "vql_all_photo_view_controller.h"
#include "vql_browse_content_screens.h"
#include "vql_my_albums_detail_view_controller.h"

namespace browse_test {
namespace {

// The Photos tab, recording what the tap hands to the base's viewer step.
struct TappedPhotosTab : VQLAllPhotoViewController {
    // Two steps in a fixed order: the object is owned by a shared_ptr first and initWithGridView
    // runs after that. A screen that was only constructed has not been through its set-up, so
    // tests take one from here and never call the constructor themselves.
    static std::shared_ptr<TappedPhotosTab> make()
    {
        std::shared_ptr<TappedPhotosTab> screen(new TappedPhotosTab());
        screen->initWithGridView();
        return screen;
    }
    void didClickPhotoItem(size_t index, std::vector<std::shared_ptr<VQLPhoto>> photos) override
    {
        // The list is copied here before the next line moves it into the base. In the other order
        // the record would hold a moved-from vector, and the size check on opened would fail
        // although the viewer got the right photos.
        opened.emplace_back(index, photos);
        VQLAllPhotoViewController::didClickPhotoItem(index, std::move(photos));
    }
    // One entry for each call of didClickPhotoItem: the tapped index and the whole list it points
    // into. It stays empty when a tap is stopped earlier, which is how the tests tell a blocked
    // tap from one that went through.
    std::vector<std::pair<size_t, std::vector<std::shared_ptr<VQLPhoto>>>> opened;
};

class GridScreenTest : public GridTest {
protected:
    // Replaces the catalogue with n photos named p0 to p(n-1), all under the same key, so that an
    // item number in section 0 is also the index into the catalogue. Each test calls it before
    // showTab, so the screen finds the photos when it loads.
    void placePhotos(int n, int32_t source = 1)
    {
        photos_->catalogue.clear();
        for (int i = 0; i < n; ++i) {
            photos_->catalogue.emplace_back(gridPhoto("p" + std::to_string(i), source), "201503");
        }
    }
    std::shared_ptr<TappedPhotosTab> showTab()
    {
        auto tab = TappedPhotosTab::make();
        show(tab);
        return tab;
    }
    // Gives null when the collection view has no cell for the item or the cell is of another type.
    // The scrolling test relies on the null to prove that item 0 is gone, so other callers check
    // the result before using it.
    std::shared_ptr<VQLCell> cellAt(size_t item)
    {
        return std::dynamic_pointer_cast<VQLCell>(
            screen_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(item, 0)));
    }
    // Looks in two places, first the alert windows and then the alerts the driver lists as
    // visible. In the second the text must equal the whole title or the whole message; a part of
    // it does not count.
    bool alertShowing(const std::string& text)
    {
        if (driver_.alertWindowShowing(text)) {
            return true;
        }
        for (const auto& alert : driver_.visibleAlerts()) {
            if (alert->title() == text || alert->message() == text) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(GridScreenTest, CellsAndGapsFollowTheDeviceAndTheOrientation)
{
    // The margins are the width left by the whole columns, shared by one gap more than there are
    // columns, with the fraction dropped. 320 holds 3 x 104 = 312, and 8 over 4 gaps gives 2;
    // turned, 568 holds 5 x 104 = 520, and 48 over 6 gives 8. 375 leaves 3 for 4 gaps, hence 0,
    // and 414 leaves 6, hence 1. The inset above the first row does not follow this sum.
    struct Case {
        fw::ui::Size portrait;
        bool tablet;
        bool landscape;
        int32_t cell;
        double margin;
        double inset;
    } cases[] = {
        {{320, 568}, false, false, 104, 2, 2}, {{320, 568}, false, true, 104, 8, 2},
        {{375, 667}, false, false, 124, 0, 2}, {{414, 736}, false, false, 136, 1, 2},
        {{768, 1024}, true, false, 164, 22, 5}, {{768, 1024}, true, true, 164, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.portrait.width) + (c.landscape ? " landscape" : " portrait"));
        useScreen(c.portrait, c.tablet);
        placePhotos(12);
        auto tab = showTab();
        // The screen is shown upright first and turned afterwards, so the landscape rows check
        // that a grid already laid out works its margin out again, not just that it starts
        // correctly.
        if (c.landscape) {
            ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeRight));
            driver_.settle();
        }
        EXPECT_EQ(tab->cellWidth(), c.cell);
        EXPECT_EQ(tab->cellHeight(), c.cell);
        EXPECT_EQ(tab->gridMargin(), c.margin);
        auto first = cellAt(0);
        ASSERT_TRUE(first);
        // The first cell stands one margin in from the left edge, which shows that the outer edges
        // count as gaps too. Its top comes from the separate inset: 8 across but 2 down for the
        // small phone on its side.
        EXPECT_EQ(first->frame().origin.x, c.margin);
        EXPECT_EQ(first->frame().origin.y, c.inset);
        EXPECT_EQ(first->frame().width(), c.cell);
        snapshot("photos_tab_" + std::to_string(static_cast<int>(c.portrait.width)) + (c.landscape ? "_l" : "") + ".png");
        // The driver is shared by all the rows, so the device is turned back before the next one
        // sets its own portrait size.
        if (c.landscape) {
            ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationPortrait));
        }
    }
}

TEST_F(GridScreenTest, ATapOpensTheViewerOnlyWhenThePhotoCanBeShown)
{
    struct Case {
        const char* name;
        bool selecting;
        int32_t downloadStatus;
        int32_t network;
        const char* alertText; // none: the viewer opens
    } cases[] = {
        {"selection mode", true, 0, 3, nullptr},
        {"not downloaded, mobile not allowed", false, 0, 1, "STRING_YOU_HAVE_USE_MOBILE_NETWORK"},
        {"not downloaded, no network", false, 0, 0, "STRING_WIFI_OR_3G_OFF"},
        {"downloaded, no network", false, 3, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts are cleared for each case; one left by the case before could otherwise satisfy
        // alertShowing for this one.
        VQAlertView::resetForTesting();
        placePhotos(4);
        photos_->catalogue[2].first->setDownloadStatus(c.downloadStatus);
        shell_->networkStatus_ = c.network;
        // Derived from the case's network value: 0 and 1 forbid the mobile network and 3 allows
        // it. The first blocked case therefore has a network it may not use, while the second has
        // none at all, and each expects its own alert text.
        shell_->canUseMobileNetwork_ = c.network >= 2;
        // The facade keeps its events from case to case, so the report is awaited relative to this
        // count. The first three cases send nothing, so it is still 0 in the last one, which waits
        // for event number 1.
        const size_t reportsBefore = facade_->sentEvents().size();
        auto tab = showTab();
        if (c.selecting) {
            ASSERT_TRUE(driver_.tap(tab->navigationItem()->rightBarButtonItems().at(0)));
        }
        ASSERT_TRUE(driver_.tapItem(tab->collectionView(), fw::ui::IndexPath::forItem(2, 0)));
        // The viewer's push runs to its end.
        driver_.advance(1.0);
        // In selection mode the same tap adds the photo to selectedArray instead of opening it.
        // This case and the alert cases leave the loop early, so the viewer checks further down
        // run for the downloaded photo alone, and a total of one viewer is right there.
        if (c.selecting) {
            ASSERT_EQ(tab->selectedArray.size(), 1u);
            EXPECT_TRUE(tab->opened.empty());
            continue;
        }
        if (c.alertText) {
            EXPECT_TRUE(alertShowing(text(c.alertText))) << driver_.windowTree();
            EXPECT_TRUE(tab->opened.empty());
            continue;
        }
        ASSERT_EQ(tab->opened.size(), 1u);
        EXPECT_EQ(tab->opened[0].first, 2u);
        ASSERT_EQ(tab->opened[0].second.size(), 4u);
        EXPECT_TRUE(tab->opened[0].second[2]->isEqual(*photos_->catalogue[2].first));
        // The report may arrive after the tap has returned, so it is waited for before
        // reports().back() is read.
        ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", reportsBefore + 1));
        EXPECT_EQ(reports().back(), "launch_player_photo_cloud");
        // The base opens the viewer on the screen's list at that photo.
        ASSERT_EQ(viewers_->viewers().size(), 1u);
        EXPECT_EQ(viewers_->viewers()[0]->startIndex_, 2);
        ASSERT_TRUE(viewers_->viewers()[0]->dataSource_->images());
        EXPECT_EQ(viewers_->viewers()[0]->dataSource_->images()->size(), 4u);
    }
    // No tap that stopped sent a report.
    EXPECT_EQ(facade_->sentEvents().size(), 1u);
}

TEST_F(GridScreenTest, ThumbnailsAreDrawnUprightForTheirSource)
{
    // The expected numbers are the image's own orientation values, not EXIF ones: EXIF 3 becomes 1
    // and EXIF 6 becomes 3. The two rows also take the turn from different places, the cloud photo
    // from its engine item and the shared one from setRotation.
    struct Case {
        const char* name;
        std::shared_ptr<VQLPhoto> photo;
        int orientation;
    };
    app_testing::EngineItem turned;
    turned.orientation = 3; // EXIF: upside down
    auto shared = app_testing::sharedPhoto(3, "701");
    shared->setObjectID(std::string("s1"));
    shared->setRotation(6); // EXIF: turned right
    Case cases[] = {
        {"cloud photo, EXIF 3", app_testing::cloudPhoto(turned), 1},
        {"shared with me, EXIF 6", shared, 3},
    };
    // Four by two pixels of four bytes each, 32 bytes in all. The image made from it has
    // orientation 0, so the 1 or 3 found on the cell must have come from the photo and not from
    // the thumbnail handed over.
    auto pixels = fw::cg::Bitmap::fromPremultipliedRGBA(4, 2, std::vector<uint8_t>(4 * 2 * 4, 255));
    ASSERT_TRUE(pixels);
    photos_->thumbnail = std::make_shared<fw::ui::Image>(fw::ui::Image::withBitmap(*pixels, 1, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos_->catalogue = {{c.photo, "201503"}};
        showTab();
        // The thumbnail arrives some time after the screen is shown. Cell, image view and image
        // may each still be missing while the loop runs, so they are tested in that order before
        // the orientation is read.
        ASSERT_TRUE(loop_.drainUntil([&] {
            auto cell = cellAt(0);
            return cell && cell->imageView() && cell->imageView()->image();
        }));
        EXPECT_EQ(cellAt(0)->imageView()->image()->imageOrientation(), c.orientation);
    }
}

TEST_F(GridScreenTest, AnAnswerForACellThatScrolledAwayChangesNoCell)
{
    placePhotos(60);
    auto tab = showTab();
    // Six requests must be waiting before the scroll. That makes the first six entries of held
    // belong to the first screenful, and it also makes the begin() + 6 below a valid position.
    ASSERT_TRUE(loop_.drainUntil([&] { return photos_->heldCount() >= 6; }));
    // The first rows scroll out of sight; their answers come afterwards.
    ASSERT_TRUE(driver_.scroll(tab->collectionView(), {0, 1500}));
    driver_.settle();
    ASSERT_FALSE(cellAt(0));
    std::vector<std::shared_ptr<VQLCell>> visible;
    for (const auto& path : driver_.visibleItems(tab->collectionView())) {
        visible.push_back(std::dynamic_pointer_cast<VQLCell>(tab->collectionView()->cellForItem(path)));
    }
    ASSERT_FALSE(visible.empty());
    auto pixels = fw::cg::Bitmap::fromPremultipliedRGBA(2, 2, std::vector<uint8_t>(2 * 2 * 4, 255));
    ASSERT_TRUE(pixels);
    // Only the held requests of the first screenful are answered: the
    // visible cells asked again under other index paths.
    std::vector<std::function<void(std::shared_ptr<fw::ui::Image>)>> early;
    {
        // The six are taken out of held and the rest stay there unanswered. An image on a visible
        // cell at the end can then only have come from one of these outdated answers.
        early.assign(photos_->held.begin(), photos_->held.begin() + 6);
        photos_->held.erase(photos_->held.begin(), photos_->held.begin() + 6);
    }
    auto image = std::make_shared<fw::ui::Image>(fw::ui::Image::withBitmap(*pixels, 1, 0));
    std::thread worker([&] {
        for (auto& answer : early) {
            answer(image);
        }
    });
    // Joining first means that all six answers have been given before the main loop settles and
    // runs whatever they passed on to it. Checking the cells earlier could miss a late change.
    worker.join();
    driver_.settle();
    for (const auto& cell : visible) {
        ASSERT_TRUE(cell && cell->imageView());
        EXPECT_FALSE(cell->imageView()->image());
    }
}

// A screen left while its thumbnail request is under way on the queue is
// let go on the main thread, not on the queue's when the request ends.
TEST_F(GridScreenTest, AScreenLeftDuringAThumbnailRequestGoesOnTheMainThread)
{
    // The destructor notes which thread it runs on: 1 for the main thread, 0 for another, while -1
    // means it has not run. The flag sits behind its own shared pointer because the test reads it
    // after the screen is gone.
    struct Tab : VQLAllPhotoViewController {
        ~Tab() override { *endedOnMain = fw::isMainThread(); }
        std::shared_ptr<std::atomic<int>> endedOnMain = std::make_shared<std::atomic<int>>(-1);
    };
    placePhotos(1);
    photos_->thumbnails.close();
    std::shared_ptr<std::atomic<int>> endedOnMain;
    std::weak_ptr<VQLViewController> weak;
    {
        std::shared_ptr<Tab> tab(new Tab());
        tab->initWithGridView();
        endedOnMain = tab->endedOnMain;
        weak = tab;
        show(tab);
    }
    ASSERT_TRUE(loop_.drainUntil([&] { return photos_->thumbnails.waiting() == 1; }));
    // The window, screen_, nav_ and tabs_ each lead to the screen, so all are let go while the
    // request is still held back. If one were kept, the screen would outlive the request and weak
    // would never expire.
    window_->setRootViewController(std::make_shared<fw::ui::ViewController>());
    screen_.reset();
    nav_.reset();
    tabs_.reset();
    driver_.settle();
    photos_->thumbnails.open();
    ASSERT_TRUE(loop_.drainUntil([&] { return weak.expired(); }));
    EXPECT_EQ(endedOnMain->load(), 1);
}

// A PC-only photo carries the offline mark only once the client has
// launched, and only while the PC cannot be reached.
TEST_F(GridScreenTest, ThePCOfflineMarkNeedsALaunchedClientAndAPCOutOfReach)
{
    // Status 4 is expected in just one row, with the client launched and PC status 1. Changing
    // either value alone gives 3 again, so neither condition is enough without the other. The
    // source type 1 checked below is the default of placePhotos.
    struct Case {
        bool launched;
        int32_t pcStatus;
        int32_t status;
    } cases[] = {{false, 1, 3}, {true, 1, 4}, {true, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.launched) + " " + std::to_string(c.pcStatus));
        shell_->yubDidFinishLaunch_ = c.launched;
        shell_->cloudPCConnectionStatus_ = c.pcStatus;
        placePhotos(1);
        showTab();
        ASSERT_TRUE(cellAt(0));
        EXPECT_EQ(cellAt(0)->status(), c.status);
        EXPECT_EQ(cellAt(0)->sourceType(), 1);
    }
}

// The factory's members make the three screens; before the browse screens
// are installed each says it was called before its manager is installed.
TEST_F(GridScreenTest, TheScreenFactoryMakesThePhotosTabThePickerAndTheAlbumPage)
{
    auto album = std::make_shared<VQLAlbum>();
    album->collectionID = "c1";
    // These checks have to come before install(): afterwards the same calls return real screens.
    // Without it they return null and leave a line in the log.
    EXPECT_FALSE(AppViews::contentScreens()->makeAllPhotoAddToAlbum("Trip"));
    EXPECT_FALSE(AppViews::contentScreens()->makeMyAlbumsDetail(album));
    EXPECT_NE(app_log::textForTesting().find("makeMyAlbumsDetail: called before its manager is installed"),
              std::string::npos);

    VQLBrowseContentScreens::install();
    auto tab = std::dynamic_pointer_cast<VQLAllPhotoViewController>(AppViews::contentScreens()->makeAllPhotoScreen());
    ASSERT_TRUE(tab);
    EXPECT_FALSE(tab->isAddToAlbumMode());
    auto picker =
        std::dynamic_pointer_cast<VQLAllPhotoViewController>(AppViews::contentScreens()->makeAllPhotoAddToAlbum("Trip"));
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isAddToAlbumMode());
    EXPECT_EQ(picker->createNewAlbumName(), "Trip");
    auto page = std::dynamic_pointer_cast<VQLMyAlbumsDetailViewController>(AppViews::contentScreens()->makeMyAlbumsDetail(album));
    ASSERT_TRUE(page);
    // Compares the pointers, so the page must hold the very album it was given and not a copy with
    // the same id.
    EXPECT_EQ(page->myAlbum(), album);
}

} // namespace
} // namespace browse_test
