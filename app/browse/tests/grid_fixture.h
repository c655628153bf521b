// The grid screens' tests' common ground: a photo facade that answers the
// photos the test placed, page by page as the catalogue delivers them (a
// latch holds pages and album commands where a test wants to act in
// between), thumbnails the test draws, the catalogue's refresh stamp, the
// fake client facade that receives the event reports, and a tab bar whose
// first tab holds the screen under test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browse_fixture.h"
#include "fake_app_facade.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_photo_manager_view.h"
#include "recording_viewer_factory.h"
#include "test_gate.h"
#include "vql_event_reporter.h"
#include "fw_thread.h"
#include "vq_alert_view.h"
#include "vql_filter_button.h"
#include "vql_filter_view.h"
#include "vql_photo.h"
#include "vql_photo_manager.h"
#include "shell_functions.h"
#include "vql_view_controller.h"

namespace browse_test {

// A gate the facade's worker waits at while it is closed; a closed gate
// lets through as many passages as the test allowed.
using Latch = app_testing::Gate;

// A photo of the source with the month key its catalogue row would have.
inline std::shared_ptr<VQLPhoto> gridPhoto(const std::string& id, int32_t source = 1, const std::string& format = "jpg")
{
    auto photo = VQLPhoto::init();
    photo->setObjectID(id);
    photo->setTitle(id);
    photo->setSourceType(source);
    photo->setFileFormat(format);
    return photo;
}

struct StampedCatalogue : app_testing::RecordingCloudPhotoManagerView {
    bool hasUpdateSince(double time, int32_t) override { return stamp.load() > time; }
    std::atomic<double> stamp{100};
};

class GridPhotoManager : public app_testing::RecordingPhotoManagerView {
public:
    explicit GridPhotoManager(std::shared_ptr<StampedCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

    // ---- the Photos tab's read: pages of 300, then 10,000, then the rest
    void getAllPhotosSortBy(int32_t sortValue, bool, const std::optional<std::string>& dateFilter,
                            const std::optional<std::string>&, const PhotoBatchCallback& completion) override
    {
        record("getAllPhotosSortBy", {fw::Value(sortValue), dateFilter ? fw::Value(*dateFilter) : fw::Value()});
        if (failQuery) {
            bool stop = true;
            completion(nullptr, 2147483647, &stop);
            return;
        }
        PhotoList listed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [photo, key] : catalogue) {
                const bool match = !dateFilter ||
                                   (dateFilter->size() <= 5 ? key.rfind(*dateFilter, 0) == 0 : key == *dateFilter);
                if (match) {
                    // Every load makes new objects, as the catalogue does.
                    listed.push_back(photo->copy());
                }
            }
        }
        // The flag outlives the call, as the catalogue's own does.
        bool& stop = stopFlag;
        stop = false;
        size_t at = 0;
        size_t size = 300;
        do {
            const size_t n = std::min(size, listed.size() - at);
            PhotoList page(listed.begin() + static_cast<long>(at), listed.begin() + static_cast<long>(at + n));
            at += n;
            // The catalogue sets its flag before the last call.
            if (at == listed.size()) {
                stop = true;
            }
            pages.pass();
            // Counted before the hand-over: the screen may end its load on
            // the main queue before this thread runs again.
            ++pagesDelivered;
            completion(&page, static_cast<int32_t>(at - n + 1), &stop);
            size = 10000;
        } while (!stop);
    }
    std::optional<DateFilterList> getAllPhotoDateFilters() override
    {
        record("getAllPhotoDateFilters");
        filters.pass();
        return keys;
    }
    double getRefreshTimeForSyncFeature(int32_t) override { return catalogue_->stamp.load(); }

    // ---- one album
    void getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue, bool,
                          const std::optional<std::string>& dateFilter, const std::optional<std::string>&,
                          const PhotoListCallback& completion) override
    {
        record("getPhotosInAlbum", {fw::Value(album ? album->collectionID.value_or("") : std::string("null")),
                                    fw::Value(sortValue), dateFilter ? fw::Value(*dateFilter) : fw::Value()});
        PhotoList photos = fresh(albumPhotos);
        if (sortValue != 0) {
            std::reverse(photos.begin(), photos.end()); // stored newest first
        }
        bool finished = true;
        completion(&finished, &photos);
    }
    std::optional<DateFilterList> getAllPhotoDateFiltersWithCollectionId(const std::string& collectionId) override
    {
        record("getAllPhotoDateFiltersWithCollectionId", {fw::Value(collectionId)});
        return albumKeys;
    }

    // ---- thumbnails: the cache the test filled, else the answer it set
    // (kept when none, for the test to answer later)
    std::shared_ptr<fw::ui::Image> getCachedThumbnailByPhoto(const std::shared_ptr<VQLPhoto>& photo) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cached.find(photo->objectID().value_or(""));
        return it == cached.end() ? nullptr : it->second;
    }
    void getThumbnailByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                             const ThumbnailRequestCallback& completion) override
    {
        record("getThumbnailByPhoto", {fw::Value(photo->objectID().value_or("")), fw::Value(requestCode)});
        thumbnails.pass();
        std::shared_ptr<fw::ui::Image> answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thumbnail) {
                held.push_back([photo, requestCode, completion](std::shared_ptr<fw::ui::Image> image) {
                    completion(photo, requestCode, std::move(image));
                });
                return;
            }
            answer = thumbnail;
        }
        completion(photo, requestCode, answer);
    }
    // Answers every held request with the image, on a worker thread.
    void answerHeld(std::shared_ptr<fw::ui::Image> image)
    {
        std::vector<std::function<void(std::shared_ptr<fw::ui::Image>)>> answers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers.swap(held);
        }
        std::thread worker([&] {
            for (auto& answer : answers) {
                answer(image);
            }
        });
        worker.join();
    }
    size_t heldCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held.size();
    }

    // ---- album commands, each recording whether it ran on the main thread
    std::optional<std::string> createNewVirtualAlbum(const std::string& name) override
    {
        record("createNewVirtualAlbum", {fw::Value(name), fw::Value(fw::isMainThread())});
        commands.pass();
        return createAnswer;
    }
    bool addPhotos(const PhotoList& photos, const std::string& collectionId) override
    {
        record("addPhotos", {fw::Value(static_cast<uint64_t>(photos.size())), fw::Value(collectionId),
                             fw::Value(fw::isMainThread())});
        return addAnswer;
    }
    bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t*) override
    {
        std::string ids;
        for (const auto& photo : photos) {
            ids += photo->objectID().value_or("?") + " ";
        }
        record("removePhoto", {fw::Value(ids), fw::Value(collectionId), fw::Value(fw::isMainThread())});
        commands.pass();
        return removeAnswer;
    }
    bool renameVirtualAlbum(const std::string& collectionId, const std::string& name) override
    {
        record("renameVirtualAlbum", {fw::Value(collectionId), fw::Value(name), fw::Value(fw::isMainThread())});
        commands.pass();
        return renameAnswer;
    }
    void getAllAlbumsSortBy(int32_t sortValue, bool, const std::optional<std::string>&, const std::optional<std::string>&,
                            const AlbumListCallback& completion) override
    {
        record("getAllAlbumsSortBy", {fw::Value(sortValue)});
        bool finished = true;
        if (albumListUnreadable()) {
            completion(&finished, nullptr);
            return;
        }
        AlbumList copy = fresh(albums);
        completion(&finished, &copy);
    }
    // Whether this read of the album list finds the catalogue unreadable
    // (no list), as the test asked for the next `unreadableAlbumLists`.
    bool albumListUnreadable()
    {
        int left = unreadableAlbumLists.load();
        while (left > 0 && !unreadableAlbumLists.compare_exchange_weak(left, left - 1)) {
        }
        return left > 0;
    }

    // New objects for the same items, as each catalogue read makes.
    static PhotoList fresh(const PhotoList& photos)
    {
        PhotoList made;
        for (const auto& photo : photos) {
            made.push_back(photo ? photo->copy() : nullptr);
        }
        return made;
    }
    static AlbumList fresh(const AlbumList& albums)
    {
        AlbumList made;
        for (const auto& album : albums) {
            made.push_back(album ? album->copy() : nullptr);
        }
        return made;
    }

    // What the test places; the catalogue is read on the load thread, so
    // it is set before the screen loads.
    std::vector<std::pair<std::shared_ptr<VQLPhoto>, std::string>> catalogue;
    std::optional<DateFilterList> keys = DateFilterList{};
    PhotoList albumPhotos;
    std::optional<DateFilterList> albumKeys = DateFilterList{};
    AlbumList albums;
    std::map<std::string, std::shared_ptr<fw::ui::Image>> cached;
    std::shared_ptr<fw::ui::Image> thumbnail;
    std::vector<std::function<void(std::shared_ptr<fw::ui::Image>)>> held;
    std::atomic<bool> failQuery{false};
    std::atomic<int> unreadableAlbumLists{0};
    std::optional<std::string> createAnswer = std::string("new-album");
    std::atomic<bool> addAnswer{true}, removeAnswer{true}, renameAnswer{true};
    // `thumbnails` holds each thumbnail request on the queue that asks,
    // `filters` each read of the date filters.
    Latch pages, commands, thumbnails, filters;
    std::atomic<int> pagesDelivered{0};
    bool stopFlag = false;

private:
    std::mutex mutex_;
    std::shared_ptr<StampedCatalogue> catalogue_;
};

class GridTest : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        // The application's photo manager (its deletes, for one) keeps the
        // catalogue it first reached: it reaches this test's.
        VQLPhotoManager::resetForTesting();
        AppViews::installFacade(facade_);
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installPhotoManager(photos_);
        AppViews::installViewers(viewers_);
        VQAlertView::resetForTesting();
        shell_->networkStatus_ = 3;
        shell_->canUseMobileNetwork_ = true;
        shell_->cloudPCConnectionStatus_ = 2;
    }
    void TearDown() override
    {
        photos_->pages.open();
        photos_->commands.open();
        photos_->thumbnails.open();
        photos_->filters.open();
        if (screen_) {
            loop_.drainUntil([&] { return !screen_->isLoading(); });
        }
        // Every queued piece of work ends before the views go.
        fw::dispatch::async(fw::dispatch::globalQueue(), [] {});
        driver_.settle();
        VQAlertView::resetForTesting();
        VQLPhotoManager::resetForTesting();
        BrowseTest::TearDown();
    }

    // The screen as the first tab's root, shown and loaded.
    void show(std::shared_ptr<VQLViewController> screen, bool waitForLoad = true)
    {
        screen_ = screen;
        nav_ = fw::ui::NavigationController::initWithRootViewController(screen);
        tabs_ = std::make_shared<fw::ui::TabBarController>();
        tabs_->setViewControllers({nav_});
        window_->setRootViewController(tabs_);
        driver_.settle();
        if (waitForLoad) {
            settleLoads();
        }
    }
    void settleLoads()
    {
        ASSERT_TRUE(loop_.drainUntil([&] { return !screen_->isLoading(); }));
        driver_.settle();
    }
    // The catalogue changed: its stamp moves and the refresh-complete of
    // the photos feature comes from a worker, as the sync posts it; the
    // reload it starts runs to its end.
    void catalogueRefreshed()
    {
        catalogue_->stamp.store(catalogue_->stamp.load() + 100);
        const fw::Dictionary info{{VQLFieldSyncFeature, fw::Value(int64_t{1})},
                                  {VQLFieldRefreshTime, fw::Value(catalogue_->stamp.load())}};
        std::thread worker([&info] {
            fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationRefreshComplete, nullptr, info);
        });
        worker.join();
        driver_.settle();
        settleLoads();
    }
    // Whether the screen's cell at that item shows the selection mark.
    bool markedAt(size_t item)
    {
        auto collection = screen_->collectionView();
        auto cell = std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(fw::ui::IndexPath::forItem(item, 0)));
        EXPECT_TRUE(cell) << "no cell shown at item " << item;
        return cell && cell->isSelected();
    }
    // The reports the facade received, by name, once every queued one
    // arrived.
    std::vector<std::string> reports()
    {
        EXPECT_TRUE(VQLEventReporter::waitForQueuedReportsForTesting());
        std::vector<std::string> names;
        for (const auto& event : facade_->sentEvents()) {
            names.push_back(event.action);
        }
        return names;
    }
    // The screen's date button tapped, its menu open once the clock passed.
    bool tapDateButton()
    {
        bool tapped = driver_.tap(screen_->dateFilterButton.lock());
        driver_.advance(0.5);
        return tapped;
    }
    // A row of the open date menu chosen, and the load it starts ended.
    bool chooseDateRow(size_t row)
    {
        bool tapped = driver_.tapRow(screen_->dateMenu()->uiTableView(), fw::ui::IndexPath::forRow(row, 0));
        driver_.advance(0.5);
        settleLoads();
        return tapped;
    }
    // Taps the button of that title on the family's alert on show, as a
    // finger would, once its transition is over.
    bool tapFamilyAlertButton(const std::string& title)
    {
        driver_.advance(1.0);
        for (const auto& window : driver_.visibleAlertWindows()) {
            auto found = std::dynamic_pointer_cast<fw::ui::Button>(
                driver_.find(window, {.text = title, .type = &fw::uidriver::isA<fw::ui::Button>}));
            if (found) {
                bool tapped = driver_.tap(found);
                driver_.advance(1.0);
                return tapped;
            }
        }
        ADD_FAILURE() << "no alert button \"" << title << "\"\n" << driver_.windowTree();
        return false;
    }
    // The calls of that name the photo facade recorded.
    size_t calls(const std::string& name) { return photos_->calls(name).size(); }

    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<StampedCatalogue> catalogue_ = std::make_shared<StampedCatalogue>();
    std::shared_ptr<GridPhotoManager> photos_ = std::make_shared<GridPhotoManager>(catalogue_);
    std::shared_ptr<app_testing::RecordingViewerFactory> viewers_ =
        std::make_shared<app_testing::RecordingViewerFactory>();
    std::shared_ptr<VQLViewController> screen_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
    std::shared_ptr<fw::ui::TabBarController> tabs_;
};

} // namespace browse_test
