// The content screen base over the real catalogue and photo facade of a
// fresh application root: the catalogue is filled by its own refreshes from
// the fake facade's lists, so the reload rule meets the catalogue's real
// stamps and the selection meets the albums and shares as the catalogue
// reads them back.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "catalogue_refresh.h"
#include "content_screen_probe.h"
#include "fake_app_facade.h"
#include "photo_fixtures.h"
#include "recording_download_manager_view.h"
#include "vq_file_path_manager.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_photo.h"
#include "vql_photo_manager.h"
#include "vql_share_group.h"

namespace browse_test {
namespace {

using app_testing::ContentScreenProbe;

// An engine item of the catalogue's photo list, in the album when one is
// named; each id its own component.
std::shared_ptr<VQMediaObject> engineItem(const std::string& id, const std::string& format,
                                          const std::string& album = "")
{
    app_testing::EngineItem item;
    item.id = id;
    item.compId = "c-" + id;
    item.fileFormat = format;
    item.title = id + "." + format;
    auto photo = app_testing::makeEngineItem(item);
    photo->dateTimeUpdate = 100;
    if (!album.empty()) {
        photo->albumID = album;
        photo->collection_id = album;
    }
    return photo;
}

std::shared_ptr<VQMediaObject> engineAlbum(const std::string& collection, const std::string& name)
{
    auto album = std::make_shared<VQPhotoAlbum>();
    album->collection_id = collection;
    album->id = "o-" + collection;
    album->name = name;
    return album;
}

// A shared photo as the facade's share lists hand it over.
std::shared_ptr<VQPhotoSharingObject> share(uint64_t compId, const std::string& account, const std::string& albumId,
                                            bool withRecipients = false)
{
    auto item = std::make_shared<VQPhotoSharingObject>();
    item->compId = compId;
    item->name = "stored-" + std::to_string(compId);
    item->contentUrl = "http://127.0.0.1/content/" + std::to_string(compId);
    item->previewUrl = "http://127.0.0.1/preview/" + std::to_string(compId);
    item->metadata = R"({"SharerAccount":")" + account + R"(","FileName":"s)" + std::to_string(compId) +
                     R"(.jpg","AlbumName":"Album )" + albumId + R"(","ShareAlbumId":")" + albumId +
                     R"(","Format":"JPG","Date":"2014.03.15.12.30.45","FileSize":"2048"})";
    if (withRecipients) {
        item->recipients = std::vector<std::string>{"r@example.com"};
    }
    return item;
}

std::vector<std::string> idsOf(const std::vector<std::shared_ptr<VQLPhoto>>& photos)
{
    std::vector<std::string> ids;
    for (const auto& photo : photos) {
        ids.push_back(photo->objectID().value_or(photo->compId().value_or("?")));
    }
    return ids;
}

class RealCatalogueContentTest : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        VQFilePathManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQLPhotoManager::resetForTesting();
        AppViews::installFacade(facade_);
        AppViews::installDownloadManager(downloads_);
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
        facade_->setPhotoAlbums(AppFacadePort::MediaList{});
        facade_->setPhotos(AppFacadePort::MediaList{});
        facade_->setVistrelPhotos(AppFacadePort::PhotoList{});
        facade_->setSharedWithMe(AppFacadePort::SharingList{});
        facade_->setSharedByMe(AppFacadePort::SharingList{});
    }
    void TearDown() override
    {
        if (probe_) {
            probe_->releaseLoads();
            loop_.drainUntil([&] { return !probe_->isLoading(); });
        }
        driver_.advance(1.0);
        probe_.reset();
        nav_.reset();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQFilePathManager::resetForTesting();
        BrowseTest::TearDown();
    }

    static std::shared_ptr<VQLCloudPhotoManager2> catalogue() { return VQLCloudPhotoManager2::sharedInstance(); }

    static void refresh(void (VQLCloudPhotoManager2::*starter)()) { runCatalogueRefresh(starter); }

    // A new probe, its loads held, pushed in a navigation controller of the
    // key window.
    void pushHeld()
    {
        probe_ = ContentScreenProbe::make();
        probe_->script({ContentItem(std::make_shared<VQLPhoto>())});
        probe_->holdLoads();
        nav_ = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        window_->setRootViewController(nav_);
        driver_.settle();
        nav_->pushViewController(probe_, false);
        driver_.settle();
    }
    void settleLoads()
    {
        ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isLoading(); }));
        driver_.settle();
    }

    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<ContentScreenProbe> probe_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
};

// A photo refresh that ends while a load is held open moves the stamp of
// feature 1 after the load read it: exactly one more load when the load
// ends. One that ends before a load reads the stamp starts that load itself
// and nothing more follows. Whether a PC is assigned changes neither.
TEST_F(RealCatalogueContentTest, CatalogueRefreshDuringOrBeforeALoadReloadsOnce)
{
    for (bool pcAssigned : {true, false}) {
        SCOPED_TRACE(pcAssigned ? "PC assigned" : "no PC");
        facade_->setMediaServer(pcAssigned ? std::make_shared<VQDevice>() : nullptr);
        facade_->setPhotos(AppFacadePort::MediaList{engineItem("first", "JPG")});
        refresh(&VQLCloudPhotoManager2::refreshMetadata);
        driver_.advance(1.0);

        pushHeld();
        ASSERT_TRUE(loop_.drainUntil([&] { return probe_->loadIsWaiting(); }));
        const double readByTheLoad = catalogue()->getUpdateTimeForSyncFeature(1);

        // Moved while the held load runs.
        driver_.advance(1.0);
        facade_->setPhotos(AppFacadePort::MediaList{engineItem("first", "JPG"), engineItem("second", "JPG")});
        refresh(&VQLCloudPhotoManager2::refreshMetadata);
        ASSERT_GT(catalogue()->getUpdateTimeForSyncFeature(1), readByTheLoad);
        driver_.settle();
        probe_->releaseLoads();
        settleLoads();
        EXPECT_EQ(probe_->loadsStarted.load(), 2);
        EXPECT_EQ(probe_->refreshTime(), catalogue()->getUpdateTimeForSyncFeature(1));

        // Moved before the load read it: the refresh's completion starts the
        // load, which reads the new stamp.
        driver_.advance(1.0);
        facade_->setPhotos(AppFacadePort::MediaList{engineItem("first", "JPG")});
        refresh(&VQLCloudPhotoManager2::refreshMetadata);
        settleLoads();
        EXPECT_EQ(probe_->loadsStarted.load(), 3);
        EXPECT_EQ(probe_->refreshTime(), catalogue()->getUpdateTimeForSyncFeature(1));

        nav_->popViewController(false);
        driver_.settle();
    }
}

// The selection over what the catalogue reads back: an album of two photos
// and three videos, a loose cloud video, a shared-with-me album and a
// shared-by-me one. The e-mail album share leaves the videos out, the other
// share keeps them; the shared-with-me album is read with its account (the
// same album id of another sharer stays out), the shared-by-me one by id.
TEST_F(RealCatalogueContentTest, SelectionExpandsWhatTheCatalogueHolds)
{
    facade_->setPhotoAlbums(AppFacadePort::MediaList{engineAlbum("trip", "Trip")});
    facade_->setPhotos(AppFacadePort::MediaList{
        engineItem("a1", "JPG", "trip"), engineItem("v1", "MP4", "trip"), engineItem("v2", "MP4", "trip"),
        engineItem("v3", "MOV", "trip"), engineItem("a2", "JPG", "trip"), engineItem("loose-video", "MP4")});
    refresh(&VQLCloudPhotoManager2::refreshMetadata);
    facade_->setSharedWithMe(AppFacadePort::SharingList{share(11, "ann@example.com", "sa"),
                                                        share(12, "ann@example.com", "sa"),
                                                        share(13, "bob@example.com", "sa")});
    refresh(&VQLCloudPhotoManager2::refreshShareWithMe);
    facade_->setSharedByMe(AppFacadePort::SharingList{share(21, "me@example.com", "sb", true)});
    refresh(&VQLCloudPhotoManager2::refreshShareByMe);

    auto photos = AppViews::photoManager();
    std::shared_ptr<VQLAlbum> trip;
    for (const auto& album : photos->getAlbums(0).value_or(PhotoManagerView::AlbumList{})) {
        if (album->collectionID == "trip") {
            trip = album;
        }
    }
    ASSERT_TRUE(trip);
    ASSERT_EQ(trip->itemCount, 5);
    ASSERT_EQ(trip->videoCount, 3);
    std::shared_ptr<VQLAlbum> withMe;
    for (const auto& group : photos->getSWMAlbums(0).value_or(PhotoManagerView::ShareGroupList{})) {
        if (group->shareAccount == "ann@example.com" && !group->albums.empty()) {
            withMe = group->albums[0];
        }
    }
    ASSERT_TRUE(withMe);
    auto byMe = photos->getSBMAlbums(0).value_or(PhotoManagerView::ShareGroupList{});
    ASSERT_EQ(byMe.size(), 1u);
    ASSERT_EQ(byMe[0]->albums.size(), 1u);
    auto album6 = withMe;
    auto album7 = byMe[0]->albums[0];
    ASSERT_EQ(album6->albumType, 6);
    ASSERT_EQ(album7->albumType, 7);

    std::shared_ptr<VQLPhoto> looseVideo;
    photos->getAllPhotosSortBy(0, false, [&](PhotoManagerView::PhotoList* list, int32_t, bool*) {
        for (const auto& photo : list ? *list : PhotoManagerView::PhotoList{}) {
            if (photo->objectID() == "loose-video") {
                looseVideo = photo;
            }
        }
    });
    ASSERT_TRUE(looseVideo);
    ASSERT_EQ(looseVideo->type(), 4);

    probe_ = ContentScreenProbe::make();
    probe_->selectedArray = {trip, looseVideo, album6, album7};
    struct Case {
        int32_t shareToType;
        std::vector<std::vector<std::string>> parts;
        int64_t count;
    };
    // The expected list in its parts, each in the item order of the
    // selection; within a part the catalogue's order of equal dates is free.
    using Parts = std::vector<std::vector<std::string>>;
    const Case cases[] = {
        {0, {{"a1", "a2"}, {"11", "12"}, {"21"}}, 2 + 2 + 1},
        {1, {{"a1", "a2", "v1", "v2", "v3"}, {"loose-video"}, {"11", "12"}, {"21"}}, 5 + 1 + 2 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shareToType);
        probe_->shareToType = c.shareToType;
        const std::vector<std::string> ids = idsOf(probe_->getSelectedPhotoList());
        Parts found;
        size_t next = 0;
        for (const auto& part : c.parts) {
            const size_t end = std::min(ids.size(), next + part.size());
            found.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(next),
                               ids.begin() + static_cast<std::ptrdiff_t>(end));
            std::sort(found.back().begin(), found.back().end());
            next = end;
        }
        EXPECT_EQ(ids.size(), next);
        EXPECT_EQ(found, c.parts);
        EXPECT_EQ(probe_->getSelectPhotosCount(), c.count);
    }
}

} // namespace
} // namespace browse_test
