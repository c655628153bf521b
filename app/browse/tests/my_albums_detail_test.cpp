// The page of one of the user's albums: its load, oldest first, with the
// album's own filter list, and the tool bar's delete, which removes the
// selected photos from the album and, with the check box ticked, hands
// them on to the deletion.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grid_fixture.h"
#include "vql_loading_activity_alert.h"
#include "vql_my_albums_detail_view_controller.h"

namespace browse_test {
namespace {

// The album page, recording the deletion the removal hands on to (the
// base's, whose work is the base's own).
struct AlbumPage : VQLMyAlbumsDetailViewController {
    static std::shared_ptr<AlbumPage> make(std::shared_ptr<VQLAlbum> album)
    {
        std::shared_ptr<AlbumPage> page(new AlbumPage());
        page->initWithGridView();
        page->setMyAlbum(std::move(album));
        return page;
    }
    void deleteSelectedItems() override
    {
        std::string ids;
        for (const auto& photo : getSelectedPhotoList()) {
            ids += photo->objectID().value_or("?") + " ";
        }
        deleted.push_back(ids);
    }
    std::vector<std::string> deleted;
};

class AlbumPageTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        album_ = std::make_shared<VQLAlbum>();
        album_->collectionID = "c7";
        album_->setAlbumName(std::string("Summer"));
        // Stored newest first.
        photos_->albumPhotos = {gridPhoto("newest"), gridPhoto("middle"), gridPhoto("oldest")};
        photos_->albumKeys = std::vector<std::string>{"201406", "201407"};
    }
    void showPage()
    {
        page_ = AlbumPage::make(album_);
        show(page_);
    }
    std::vector<std::string> shownIds()
    {
        std::vector<std::string> ids;
        for (const auto& photo : page_->photoList()) {
            ids.push_back(photo->objectID().value_or("?"));
        }
        return ids;
    }
    void selectItems(std::initializer_list<size_t> items)
    {
        if (!page_->isSelectedMode) {
            ASSERT_TRUE(driver_.tap(page_->navigationItem()->rightBarButtonItems().at(0)));
        }
        for (size_t item : items) {
            ASSERT_TRUE(driver_.tapItem(page_->collectionView(), fw::ui::IndexPath::forItem(item, 0)));
        }
    }
    void tapDelete()
    {
        ASSERT_TRUE(page_->deleteButtonItem);
        ASSERT_TRUE(driver_.tap(page_->deleteButtonItem->customView()));
        driver_.advance(1.0);
        ASSERT_TRUE(page_->confirmAlert());
        // The album's own question only: not the base's delete sheet.
        EXPECT_TRUE(driver_.visibleSheets().empty());
    }
    std::shared_ptr<fw::ui::Button> checkBox()
    {
        for (const auto& view : page_->confirmAlert()->subviews()) {
            if (auto button = std::dynamic_pointer_cast<fw::ui::Button>(view)) {
                if (button->frame().origin.x == VQLMyAlbumsDetailViewController::kCheckBoxX) {
                    return button;
                }
            }
        }
        return nullptr;
    }
    bool toastShowing(const std::string& text) { return driver_.windowTree().find(text) != std::string::npos; }

    std::shared_ptr<VQLAlbum> album_;
    std::shared_ptr<AlbumPage> page_;
};

TEST_F(AlbumPageTest, ANewPageListsTheAlbumOldestFirstWithItsOwnDates)
{
    showPage();
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"oldest", "middle", "newest"}));
    const auto loads = photos_->calls("getPhotosInAlbum");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].arguments.at(0), fw::Value(std::string("c7")));
    EXPECT_EQ(loads[0].arguments.at(1), fw::Value(int32_t{1}));
    ASSERT_EQ(photos_->calls("getAllPhotoDateFiltersWithCollectionId").size(), 1u);
    ASSERT_TRUE(loop_.drainUntil([&] { return !page_->yearFilterArray.empty(); }));
    EXPECT_EQ(page_->yearFilterArray, (std::vector<std::string>{"2014"}));
    EXPECT_EQ(page_->navigationItem()->title(), "Summer");
    // The back button stays outside selection mode.
    auto back = page_->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(back && back->customView());
    snapshot("album_page.png");
}

TEST_F(AlbumPageTest, TheConfirmationRemovesAndWithTheBoxTickedDeletesToo)
{
    struct Case {
        const char* name;
        bool tick;
        bool removes;
        const char* toast; // none: no toast of the removal
        bool alert;
        bool deletes;
    } cases[] = {
        {"unticked", false, true, "2 items deleted", false, false},
        {"ticked", true, true, nullptr, false, true},
        {"removal fails", false, false, nullptr, true, false},
        {"ticked, removal fails", true, false, nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQAlertView::resetForTesting();
        photos_->clear();
        photos_->removeAnswer = c.removes;
        showPage();
        selectItems({0, 2});
        tapDelete();
        if (c.tick) {
            ASSERT_TRUE(driver_.tap(checkBox()));
            EXPECT_TRUE(checkBox()->isSelected());
        }
        // The PC answers once the confirmation is gone.
        photos_->commands.close();
        ASSERT_TRUE(tapFamilyAlertButton(text("STRING_OK")));
        driver_.advance(1.0);
        photos_->commands.open();
        ASSERT_TRUE(loop_.drainUntil([&] { return !page_->isSelectedMode || !page_->deleted.empty(); }));
        driver_.settle();
        const auto removal = photos_->calls("removePhoto").at(0);
        EXPECT_EQ(removal.arguments.at(0), fw::Value(std::string("oldest newest ")));
        EXPECT_EQ(removal.arguments.at(1), fw::Value(std::string("c7")));
        EXPECT_EQ(removal.arguments.at(2), fw::Value(false));
        if (c.toast) {
            EXPECT_TRUE(toastShowing(c.toast)) << driver_.windowTree();
        }
        EXPECT_EQ(driver_.alertWindowShowing(text("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE")) != nullptr ||
                      !driver_.visibleAlerts().empty(),
                  c.alert);
        EXPECT_EQ(page_->deleted, c.deletes ? std::vector<std::string>{"oldest newest "} : std::vector<std::string>{});
        if (!c.deletes) {
            EXPECT_FALSE(page_->isSelectedMode);
        }
        driver_.advance(5);
    }
}

// The photos chosen at OK are the ones removed and counted, whatever the
// selection becomes while the PC works.
TEST_F(AlbumPageTest, TheRemovalKeepsTheSelectionTakenAtOK)
{
    showPage();
    selectItems({0, 1});
    tapDelete();
    photos_->commands.close();
    ASSERT_TRUE(tapFamilyAlertButton(text("STRING_OK")));
    driver_.settle();
    ASSERT_TRUE(loop_.drainUntil([&] { return photos_->commands.waiting() == 1; }));
    // The waiting view is up; the selection changes under it.
    VQLLoadingActivityAlert::dismiss();
    driver_.settle();
    ASSERT_TRUE(driver_.tapItem(page_->collectionView(), fw::ui::IndexPath::forItem(2, 0)));
    EXPECT_EQ(page_->selectedArray.size(), 3u);
    photos_->commands.open();
    ASSERT_TRUE(loop_.drainUntil([&] { return !page_->isSelectedMode; }));
    driver_.settle();
    EXPECT_EQ(photos_->calls("removePhoto").at(0).arguments.at(0), fw::Value(std::string("oldest middle ")));
    EXPECT_TRUE(toastShowing("2 items deleted")) << driver_.windowTree();
}

TEST_F(AlbumPageTest, EveryConfirmationStartsUnticked)
{
    showPage();
    selectItems({1});
    tapDelete();
    ASSERT_TRUE(driver_.tap(checkBox()));
    ASSERT_TRUE(page_->isDeletePhotosFromAllPhotos());
    snapshot("album_remove_confirmation.png");
    ASSERT_TRUE(tapFamilyAlertButton(text("STRING_CANCEL")));
    driver_.settle();
    EXPECT_TRUE(page_->isSelectedMode);
    EXPECT_EQ(calls("removePhoto"), 0u);
    tapDelete();
    EXPECT_FALSE(page_->isDeletePhotosFromAllPhotos());
    ASSERT_TRUE(checkBox());
    EXPECT_FALSE(checkBox()->isSelected());
    EXPECT_EQ(checkBox()->frame(), fw::ui::Rect::make(30, 70, 24, 24));
}

TEST_F(AlbumPageTest, DraggingTwiceReportsOncePerPage)
{
    photos_->albumPhotos.clear();
    for (int i = 0; i < 40; ++i) {
        photos_->albumPhotos.push_back(gridPhoto("a" + std::to_string(i)));
    }
    for (int round = 1; round <= 2; ++round) {
        showPage();
        ASSERT_TRUE(driver_.drag(page_->collectionView(), -300));
        ASSERT_TRUE(driver_.drag(page_->collectionView(), 300));
        ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", static_cast<size_t>(round)));
    }
    driver_.settle();
    EXPECT_EQ(reports(), (std::vector<std::string>{"sliding_inside_album", "sliding_inside_album"}));
}

// The album's eight photos on a phone: three rows of three columns, the
// last row's two photos in the first two columns under the ones above, so
// no place in the grid stands empty between photos.
TEST_F(AlbumPageTest, TheLastRowsPhotosStandUnderTheColumnsAbove)
{
    photos_->albumPhotos.clear();
    for (int i = 7; i >= 0; --i) {
        photos_->albumPhotos.push_back(gridPhoto("a" + std::to_string(i)));
    }
    auto pixels = fw::cg::Bitmap::fromPremultipliedRGBA(2, 2, std::vector<uint8_t>(2 * 2 * 4, 200));
    ASSERT_TRUE(pixels);
    photos_->thumbnail = std::make_shared<fw::ui::Image>(fw::ui::Image::withBitmap(*pixels, 1, 0));
    showPage();
    auto frameOf = [&](size_t item) {
        auto cell = page_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(item, 0));
        EXPECT_TRUE(cell) << "no cell on screen for item " << item;
        return cell ? cell->frame() : fw::ui::Rect{};
    };
    for (size_t item = 0; item < 8; ++item) {
        SCOPED_TRACE(item);
        const fw::ui::Rect f = frameOf(item);
        const double rowPitch = frameOf(3).minY() - frameOf(0).minY();
        EXPECT_EQ(f.minY(), frameOf(0).minY() + static_cast<double>(item / 3) * rowPitch);
        EXPECT_EQ(f.minX(), frameOf(item % 3).minX()) << "item " << item << " is not in column " << item % 3;
    }
    snapshot("album_page_eight.png");
}

// A thumbnail answer that comes late, for a request made before the page
// loaded again, lands on no cell that shows another photo now, and a failed
// one takes no picture away: every one of the album's eight photos, the two
// of the last row too, keeps its own thumbnail.
TEST_F(AlbumPageTest, ALateThumbnailAnswerNeverReplacesTheCellsOwnPicture)
{
    struct Case {
        const char* name;
        bool reordered;     // the second load lists the photos the other way round
        bool staleAnswered; // the first load's requests answer with their pictures (else with none)
    };
    const Case cases[] = {
        {"a failed early request", false, false},
        {"an early answer after the order changed", true, true},
    };
    constexpr int kPhotos = 8;
    // Photo n's picture is n + 1 pixels wide.
    auto pictureOf = [](const std::string& id) {
        const int n = std::stoi(id.substr(1));
        auto pixels =
            fw::cg::Bitmap::fromPremultipliedRGBA(uint32_t(n + 1), 1, std::vector<uint8_t>(size_t(n + 1) * 4, 255));
        return std::make_shared<fw::ui::Image>(fw::ui::Image::withBitmap(*pixels, 1, 0));
    };
    // The requests held so far, each with the id it asked for, taken away.
    auto takeHeld = [&] {
        const auto asked = photos_->calls("getThumbnailByPhoto");
        std::vector<std::pair<std::string, std::function<void(std::shared_ptr<fw::ui::Image>)>>> taken;
        for (size_t i = 0; i < photos_->held.size(); ++i) {
            taken.emplace_back(asked[asked.size() - photos_->held.size() + i].arguments[0].asString().value_or("?"),
                               photos_->held[i]);
        }
        photos_->held.clear();
        return taken;
    };
    auto answer = [&](const auto& requests, bool withPictures) {
        std::thread worker([&] {
            for (const auto& [id, reply] : requests) {
                reply(withPictures ? pictureOf(id) : nullptr);
            }
        });
        worker.join();
        driver_.settle();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos_->albumPhotos.clear();
        for (int i = kPhotos - 1; i >= 0; --i) { // stored newest first
            photos_->albumPhotos.push_back(gridPhoto("a" + std::to_string(i)));
        }
        showPage();
        ASSERT_TRUE(loop_.drainUntil([&] { return photos_->heldCount() == size_t(kPhotos); }));
        const auto early = takeHeld();
        if (c.reordered) {
            std::reverse(photos_->albumPhotos.begin(), photos_->albumPhotos.end());
        }
        catalogueRefreshed();
        ASSERT_TRUE(loop_.drainUntil([&] { return photos_->heldCount() == size_t(kPhotos); }));
        answer(takeHeld(), true);
        answer(early, c.staleAnswered);
        const auto shown = page_->photoList();
        ASSERT_EQ(shown.size(), size_t(kPhotos));
        for (size_t item = 0; item < shown.size(); ++item) {
            SCOPED_TRACE(item);
            auto cell = std::dynamic_pointer_cast<VQLCell>(
                page_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(item, 0)));
            ASSERT_TRUE(cell && cell->imageView());
            auto image = cell->imageView()->image();
            ASSERT_TRUE(image) << "a blank cell";
            EXPECT_EQ(image->size().width, pictureOf(shown[item]->objectID().value_or("?"))->size().width);
        }
        snapshot(std::string("album_page_thumbnails_") + (c.reordered ? "reordered" : "failed") + ".png");
    }
}

} // namespace
} // namespace browse_test
