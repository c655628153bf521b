// The camera-roll import picker: selecting one by one and all at once with
// the select-all button's title, the import handed to the backup stream on
// a worker thread with one wake-up, the cancel, and the grid's margins.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grid_fixture.h"
#include "recording_vistrel_manager_view.h"
#include "vql_browse_content_screens.h"
#include "vql_import_photos_view_controller.h"

namespace browse_test {
namespace {

// Told when the picker closed; notes whether the picker was still shown.
struct ImportDelegate : VQLImportViewControllerDelegate {
    // The presentation is looked at during the call itself, because afterwards it would be too
    // late to tell the order. The tests expect false, so the picker has to be dismissed before its
    // delegate is told. Without a root the answer is false as well, which is why showPicker sets
    // it.
    void importPhotoComplete() override
    {
        ++told;
        stillPresented = root && root->presentedViewController() != nullptr;
    }
    std::shared_ptr<fw::ui::ViewController> root;
    int told = 0;
    bool stillPresented = false;
};

// The device album's photos, as the photo library hands them over.
struct LocalAlbumPhotos : GridPhotoManager {
    using GridPhotoManager::GridPhotoManager;
    // Answers at once, inside the call, with pointers to two local variables, so they must not be
    // kept after the callback returns. The list is a copy, which leaves local unchanged if the
    // receiver alters what it is given.
    void getPhotosInLocalAlbum(const std::shared_ptr<VQLAlbum>&, const PhotoListCallback& completion) override
    {
        record("getPhotosInLocalAlbum");
        PhotoList copy = local;
        bool finished = true;
        completion(&finished, &copy);
    }
    PhotoList local;
};

class ImportPickerTest : public GridTest {
protected:
    // The base set-up runs first so that nothing it installs can replace the photo manager and the
    // stream put in here. The screen factory must be in place before showPicker asks it for a
    // picker.
    void SetUp() override
    {
        GridTest::SetUp();
        AppViews::installPhotoManager(local_);
        AppViews::installVistrelManager(stream_);
        VQLBrowseContentScreens::install();
        useTabs();
    }
    // The Photos tab's place: the toast shows on the selected tab's screen.
    void useTabs()
    {
        presenter_ = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        tabs_ = std::make_shared<fw::ui::TabBarController>();
        tabs_->setViewControllers({presenter_});
        window_->setRootViewController(tabs_);
        driver_.settle();
    }
    // Fills the library with cr0, cr1 and so on, then presents a new picker without animation. It
    // expects nothing to be presented on presenter_, so a test that calls it twice dismisses the
    // first picker in between. The last check makes sure the list has loaded before any item is
    // tapped.
    void showPicker(size_t photos)
    {
        local_->local.clear();
        for (size_t i = 0; i < photos; ++i) {
            local_->local.push_back(gridPhoto("cr" + std::to_string(i), 0));
        }
        auto album = std::make_shared<VQLAlbum>();
        album->setAlbumName(std::string("Camera Roll"));
        picker_ = std::dynamic_pointer_cast<VQLImportPhotosViewController>(
            AppViews::contentScreens()->makeImportPhotosScreen(album, delegate_));
        ASSERT_TRUE(picker_);
        delegate_->root = presenter_;
        presenter_->presentViewController(fw::ui::NavigationController::initWithRootViewController(picker_), false, nullptr);
        driver_.settle();
        ASSERT_EQ(picker_->dataSource().size(), photos);
    }
    void tapItem(size_t row)
    {
        ASSERT_TRUE(driver_.tapItem(picker_->collectionView(), fw::ui::IndexPath::forItem(row, 0)));
    }
    std::string buttonTitle() { return picker_->selectionButton()->titleForState(fw::ui::ControlState::normal).value_or(""); }
    // The picker may have no selection list at all; that counts as 0 here, so the tests need not
    // tell a missing list from an empty one.
    size_t selected() { return picker_->selectedArray() ? picker_->selectedArray()->size() : 0; }

    // The catalogue is inherited from GridTest, so it already exists when this member is
    // initialised. The photos of the album itself are held separately in local.
    std::shared_ptr<LocalAlbumPhotos> local_ = std::make_shared<LocalAlbumPhotos>(catalogue_);
    std::shared_ptr<app_testing::RecordingVistrelManagerView> stream_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
    std::shared_ptr<ImportDelegate> delegate_ = std::make_shared<ImportDelegate>();
    std::shared_ptr<VQLImportPhotosViewController> picker_;
    std::shared_ptr<fw::ui::NavigationController> presenter_;
};

TEST_F(ImportPickerTest, SelectAllButtonTitleChangesOnlyThroughItself)
{
    const std::string all = text("STRING_SELECT_ALL");
    const std::string none = text("STRING_DESELECT_ALL");
    // An empty album: select all selects nothing, yet every one of 0 is selected.
    showPicker(0);
    EXPECT_EQ(buttonTitle(), all);
    ASSERT_TRUE(driver_.tap(picker_->selectionButton()));
    EXPECT_EQ(buttonTitle(), none);
    EXPECT_FALSE(picker_->addButton()->isEnabled());
    presenter_->dismissViewController(false, nullptr);
    driver_.settle();

    // Select all, then one tap: that item leaves, the title stays.
    showPicker(3);
    ASSERT_TRUE(driver_.tap(picker_->selectionButton()));
    EXPECT_EQ(selected(), 3u);
    tapItem(1);
    EXPECT_EQ(selected(), 2u);
    EXPECT_TRUE(picker_->addButton()->isEnabled());
    EXPECT_EQ(buttonTitle(), none);
    presenter_->dismissViewController(false, nullptr);
    driver_.settle();

    // Every item one by one: the title still offers select all; then all,
    // then none.
    showPicker(3);
    // All three items are selected by hand, yet the title does not follow the count. The next
    // press therefore still means select all, and it leaves 3 items and not 6, since those already
    // chosen are not added twice. Only the press after that clears the selection.
    for (size_t row = 0; row < 3; ++row) {
        tapItem(row);
    }
    EXPECT_EQ(selected(), 3u);
    EXPECT_EQ(buttonTitle(), all);
    snapshot("import_picker.png");
    ASSERT_TRUE(driver_.tap(picker_->selectionButton()));
    EXPECT_EQ(buttonTitle(), none);
    EXPECT_EQ(selected(), 3u);
    ASSERT_TRUE(driver_.tap(picker_->selectionButton()));
    EXPECT_EQ(buttonTitle(), all);
    EXPECT_EQ(selected(), 0u);
    EXPECT_FALSE(picker_->addButton()->isEnabled());
}

TEST_F(ImportPickerTest, ImportQueuesTheSelectionOffTheMainThreadAndCancelQueuesNothing)
{
    struct Case {
        const char* name;
        bool import;
    } cases[] = {{"import", true}, {"cancel", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stream_->clear();
        delegate_->told = 0;
        showPicker(4);
        // Tapped out of grid order on purpose: the uploads are expected as cr2, cr0, cr3, the
        // order of the taps and not that of the album.
        tapItem(2);
        tapItem(0);
        tapItem(3);
        if (c.import) {
            ASSERT_TRUE(driver_.tap(picker_->addButton()));
        } else {
            ASSERT_TRUE(driver_.tap(picker_->cancelButton()));
        }
        driver_.advance(1.0);
        // Importing waits for the wake-up, which is sent off the main thread, so the calls before
        // it are recorded by the time they are read. For the cancel the wait is for 0 calls, and
        // the checks below confirm that neither a photo nor a wake-up was recorded.
        ASSERT_TRUE(stream_->waitFor("signalUploadQueue", c.import ? 1 : 0));
        EXPECT_EQ(delegate_->told, 1);
        EXPECT_FALSE(delegate_->stillPresented);
        EXPECT_FALSE(presenter_->presentedViewController());
        const auto queued = stream_->calls("importPhotoByVistrel");
        if (!c.import) {
            EXPECT_TRUE(queued.empty());
            EXPECT_EQ(stream_->count("signalUploadQueue"), 0u);
            continue;
        }
        ASSERT_EQ(queued.size(), 3u);
        const std::vector<std::string> order = {"cr2", "cr0", "cr3"};
        for (size_t i = 0; i < queued.size(); ++i) {
            EXPECT_EQ(queued[i].arguments.at(0), fw::Value(order[i]));
            // The test body runs on the main thread, so a different thread id shows that the photo
            // was queued away from it.
            EXPECT_NE(queued[i].thread, std::this_thread::get_id());
        }
        // Three photos but one wake-up: the stream is signalled once for the whole selection and
        // not once per photo.
        EXPECT_EQ(stream_->count("signalUploadQueue"), 1u);
        ASSERT_TRUE(loop_.drainUntil([&] {
            return driver_.windowTree().find(text("STRING_UPLOADING_PHOTOS")) != std::string::npos;
        }));
        // Goes one second past the toast's own duration, so the text must have left the window
        // tree by then. Using the picker's constant keeps the test right if the duration changes.
        driver_.advance(VQLImportPhotosViewController::kUploadingToastSeconds + 1);
        EXPECT_EQ(driver_.windowTree().find(text("STRING_UPLOADING_PHOTOS")), std::string::npos);
    }
}

TEST_F(ImportPickerTest, TabletGridSharesTheSpareWidth)
{
    // The fraction of a gap is dropped: 40 / 7 is 5.7 and gives 5, 112 / 5 is 22.4 and gives 22.
    struct Case {
        int orientation;
        double margin;
    } cases[] = {
        {fw::ui::InterfaceOrientationLandscapeRight, 5}, // 1024 = 6 x 164 + 40, shared by 7 gaps
        {fw::ui::InterfaceOrientationPortrait, 22},      // 768 = 4 x 164 + 112, shared by 5 gaps
    };
    useScreen({768, 1024}, true);
    // The tabs made in SetUp date from before the screen size was changed, so they are built again
    // before the picker is presented on them.
    useTabs();
    showPicker(2);
    EXPECT_EQ(picker_->cellWidth(), 164);
    // One picker goes through both orientations, so the margin has to be worked out again on each
    // turn. The cell width is checked once, before the turns.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        ASSERT_TRUE(driver_.rotate(c.orientation));
        driver_.settle();
        EXPECT_EQ(picker_->gridMargin(), c.margin);
    }
}

} // namespace
} // namespace browse_test
