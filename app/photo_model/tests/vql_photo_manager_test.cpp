#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_fakes.h"
#include "app_log.h"
#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "vq_file_path_manager.h"
#include "vql_database_manager.h"
#include "vql_photo_manager.h"
#include "vql_setting_view_controller.h"

namespace vql_photo_manager_test {
namespace {

using app_testing::Call;

class PhotoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        VQLPhotoManager::resetForTesting();
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installDownloadManager(downloads_);
    }
    void TearDown() override
    {
        VQLPhotoManager::resetForTesting();
        VQLAssetsManager::resetForTesting();
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }

    std::shared_ptr<VQLPhotoManager> facade() { return VQLPhotoManager::defaultPhotoManager(); }

    static VQLPhotoPtr photo(const std::string& objectId)
    {
        VQLPhotoPtr made = VQLPhoto::init();
        made->setObjectID(objectId);
        return made;
    }

    // The arguments of the catalogue's one call of that name.
    std::vector<fw::Value> only(const std::string& name)
    {
        std::vector<Call> calls = catalogue_->calls(name);
        EXPECT_EQ(calls.size(), 1u) << name;
        return calls.empty() ? std::vector<fw::Value>{} : calls.front().arguments;
    }

    fw::testing::TempAppRoot root_;
    std::shared_ptr<app_testing::RecordingCloudPhotoManagerView> catalogue_ =
        std::make_shared<app_testing::RecordingCloudPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
};

TEST_F(PhotoManagerTest, OneFacadeWithItsQueueAndTwoRingCaches)
{
    auto made = facade();
    EXPECT_EQ(made, facade());
    EXPECT_EQ(made->queue().label(), "com.orvo.photos.tests.vql.thumbnail");
    EXPECT_EQ(made->downloadingPhotosCount(), 0);
    ASSERT_TRUE(made->vistrelCacheManager());
    ASSERT_TRUE(made->thumbnailCacheManager());
    EXPECT_NE(made->vistrelCacheManager(), made->thumbnailCacheManager());
    EXPECT_EQ(made->vistrelCacheManager()->cacheSize(), 72);
    EXPECT_EQ(made->thumbnailCacheManager()->cacheSize(), 72);
    EXPECT_FALSE(made->blockStop());

    VQLPhotoManager::installAppView();
    EXPECT_EQ(AppViews::photoManager(), made);
    AppViews::photoManager()->getRefreshTimeForSyncFeature(60);
    EXPECT_EQ(only("getUpdateTimeForSyncFeature"), (std::vector<fw::Value>{fw::Value(60)}));
}

// Which order and filters reach the catalogue for the tab's sort values.
TEST_F(PhotoManagerTest, SortValuesBecomeTheCatalogueOrders)
{
    struct Case {
        int32_t sortValue;
        bool shortForm;
        PhotoOrder order;
    } cases[] = {
        {0, false, PhotoOrder::AllNewest},  {1, false, PhotoOrder::Oldest},
        {2, false, PhotoOrder::TitleAscending}, {3, false, PhotoOrder::TitleDescending},
        {7, false, PhotoOrder::AllNewest},  {-1, false, PhotoOrder::AllNewest},
        {0, true, PhotoOrder::Oldest},     {3, true, PhotoOrder::Oldest},
    };
    for (const Case& c : cases) {
        catalogue_->clear();
        int batches = 0;
        auto count = [&](VQLPhotoManager::PhotoList*, int32_t, bool*) { ++batches; };
        if (c.shortForm) {
            facade()->getAllPhotosSortBy(c.sortValue, true, count);
        } else {
            facade()->getAllPhotosSortBy(c.sortValue, true, std::string("2014"), std::string("Paris"), count);
        }
        std::optional<std::string> filter = c.shortForm ? std::nullopt : std::optional<std::string>("2014");
        EXPECT_EQ(only("getAllPhotosIsOfflineOnly"),
                  (std::vector<fw::Value>{fw::Value(true), filter ? fw::Value(*filter) : fw::Value(),
                                          fw::Value(static_cast<int32_t>(c.order))}))
            << c.sortValue << (c.shortForm ? " short" : "");
        EXPECT_EQ(batches, 1);
    }
}

TEST_F(PhotoManagerTest, AlbumListsFollowTheHideOnlineSetting)
{
    for (bool hide : {true, false}) {
        catalogue_->clear();
        VQLSettingViewController::setHideOnlineContentValue(hide);
        std::optional<bool> finished;
        bool listed = false;
        facade()->getAllAlbumsSortBy(3, !hide, std::string("2014"), std::nullopt,
                                     [&](bool* done, VQLPhotoManager::AlbumList* albums) {
                                         finished = *done;
                                         listed = albums != nullptr;
                                     });
        EXPECT_EQ(finished, true);
        EXPECT_TRUE(listed);
        facade()->getAllAlbumsSortBy(3, !hide, nullptr);
        auto calls = catalogue_->calls("getAllAlbumsIsContainPhotos");
        ASSERT_EQ(calls.size(), 2u);
        // Without photos, the long form's own sort value, the short form's 0.
        EXPECT_EQ(calls[0].arguments, (std::vector<fw::Value>{fw::Value(false), fw::Value(3), fw::Value(hide)}));
        EXPECT_EQ(calls[1].arguments, (std::vector<fw::Value>{fw::Value(false), fw::Value(0), fw::Value(hide)}));
    }
}

TEST_F(PhotoManagerTest, AlbumContentsAreNewestFirstOnlyForSortZero)
{
    auto album = std::make_shared<VQLAlbum>();
    album->collectionID = "c1";
    struct Case {
        int32_t sortValue;
        bool newestFirst;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}};
    for (const Case& c : cases) {
        catalogue_->clear();
        std::optional<bool> delivered;
        facade()->getPhotosInAlbum(album, c.sortValue, true, std::string("201503"), std::nullopt,
                                   [&](bool* finished, VQLPhotoManager::PhotoList* photos) {
                                       EXPECT_TRUE(*finished);
                                       delivered = photos != nullptr;
                                   });
        // The recorder finds no album: the array is null.
        EXPECT_EQ(delivered, false);
        EXPECT_EQ(only("getAlbumByCollectionIdRef"),
                  (std::vector<fw::Value>{fw::Value("c1"), fw::Value(true), fw::Value(true), fw::Value(c.newestFirst),
                                          fw::Value("201503")}))
            << c.sortValue;
    }
    catalogue_->clear();
    EXPECT_FALSE(facade()->getPhotosInAlbum(album));
    EXPECT_EQ(only("getAlbumByCollectionIdRef"), (std::vector<fw::Value>{fw::Value("c1"), fw::Value(true),
                                                                          fw::Value(false), fw::Value(false),
                                                                          fw::Value()}));
}

TEST_F(PhotoManagerTest, DownloadStatusFromTheLowPriorityItem)
{
    struct Case {
        std::optional<int32_t> itemStatus; // none: no item
        int32_t status;
    } cases[] = {{1, 3}, {2, 1}, {3, 1}, {0, 2}, {5, 2}, {4, 0}, {std::nullopt, 0}};
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "p" + std::to_string(n++);
        if (c.itemStatus) {
            // A high-priority entry of the same id is not the one read.
            downloads_->queueItem(std::make_shared<VQDownloadItem>(VQDownloadItem{id, 1, std::string("/x"), 4, 100}));
            downloads_->queueItem(
                std::make_shared<VQDownloadItem>(VQDownloadItem{id, *c.itemStatus, std::string("/d/" + id), -4, 40}));
        }
        VQLPhotoPtr target = photo(id);
        target->setDownloadStatus(2);
        facade()->getDownloadStatus(target);
        EXPECT_EQ(target->downloadStatus(), c.status) << id;
        EXPECT_EQ(target->downloadProgress(), c.itemStatus ? 40 : 0) << id;
        if (c.itemStatus == 1) {
            ASSERT_TRUE(target->localURL());
            EXPECT_EQ(target->localURL()->path(), "/d/" + id);
        }
    }
}

TEST_F(PhotoManagerTest, NullArgumentsAnswerFalseAndForwardNothing)
{
    EXPECT_FALSE(facade()->downloadPhoto(nullptr));
    EXPECT_FALSE(facade()->downloadPhoto(nullptr, true));
    EXPECT_FALSE(facade()->addImportContent(std::nullopt));
    EXPECT_FALSE(facade()->removeImportContentByLocalFilePaths(std::nullopt));
    EXPECT_TRUE(catalogue_->calls().empty());

    EXPECT_TRUE(facade()->downloadPhoto(photo("a")));
    EXPECT_TRUE(facade()->downloadPhoto(photo("b"), true));
    EXPECT_TRUE(facade()->downloadPhotos({photo("c"), photo("d")}));
    EXPECT_TRUE(facade()->addImportContent(VQLPhotoManager::PhotoList{photo("e")}));
    EXPECT_TRUE(facade()->removeImportContentByLocalFilePaths(std::vector<std::string>{"/f"}));
    auto ids = [](std::vector<std::string> list) {
        fw::Array out;
        for (auto& id : list) {
            out.push_back(fw::Value(id));
        }
        return fw::Value(std::move(out));
    };
    auto downloads = catalogue_->calls("downloadPhotos");
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[0].arguments, (std::vector<fw::Value>{ids({"a"}), fw::Value(false)}));
    EXPECT_EQ(downloads[1].arguments, (std::vector<fw::Value>{ids({"b"}), fw::Value(true)}));
    EXPECT_EQ(downloads[2].arguments, (std::vector<fw::Value>{ids({"c", "d"}), fw::Value(false)}));
    EXPECT_EQ(only("addImportContent"), (std::vector<fw::Value>{ids({"e"})}));
    EXPECT_EQ(only("removeImportContent"), (std::vector<fw::Value>{ids({"/f"})}));
}

TEST_F(PhotoManagerTest, RefreshesPauseAndCancelReachTheirManagers)
{
    facade()->refreshPhotos();
    facade()->refreshAllPhotoPage();
    facade()->refreshSWMPage();
    facade()->refreshSBMPage();
    std::vector<std::string> names;
    for (const Call& call : catalogue_->calls()) {
        names.push_back(call.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"refreshMetadata", "refreshVistrel", "refreshShareWithMe",
                                               "refreshShareByMe", "refreshMetadataAndVistrel", "refreshShareWithMe",
                                               "refreshShareByMe"}));

    facade()->pauseAllDownload(true);
    facade()->pauseAllDownload(false);
    auto pauses = downloads_->calls("setSuspended");
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].arguments, (std::vector<fw::Value>{fw::Value(true), fw::Value(-4)}));
    EXPECT_EQ(pauses[1].arguments, (std::vector<fw::Value>{fw::Value(false), fw::Value(-4)}));

    catalogue_->setDownloadingPhotos({photo("a"), photo("b")});
    std::vector<std::string> handed;
    facade()->cancelDownloadingPhotos([&](const VQLPhotoManager::PhotoList& photos) {
        for (const auto& p : photos) {
            handed.push_back(p->objectID().value_or(""));
        }
    });
    EXPECT_EQ(handed, (std::vector<std::string>{"a", "b"}));
    fw::Array cancelled{fw::Value("a"), fw::Value("b")};
    EXPECT_EQ(only("cancelDownloadForPhotos"), (std::vector<fw::Value>{fw::Value(cancelled)}));
}

TEST_F(PhotoManagerTest, ClearImageCacheEmptiesBothRings)
{
    auto image = std::make_shared<fw::ui::Image>();
    facade()->thumbnailCacheManager()->addObject(image, std::string("t"));
    facade()->vistrelCacheManager()->addObject(image, std::string("v"));
    facade()->clearImageCache();
    EXPECT_FALSE(facade()->thumbnailCacheManager()->getCache(std::string("t")));
    EXPECT_FALSE(facade()->vistrelCacheManager()->getCache(std::string("v")));
}

class LocalAlbumTest : public PhotoManagerTest {
protected:
    void SetUp() override
    {
        PhotoManagerTest::SetUp();
        std::filesystem::copy_file(APP_BUNDLE_DIR "/Photo.momd", root_.bundlePath() + "/Photo.momd");
        store_.init();
        facade()->setPhotoStore(&store_);
    }

    // The library group of that folder as the album screens hold it.
    VQLAlbumPtr group(const std::string& name)
    {
        fixture_.rescan();
        VQLAlbumPtr found;
        VQLAssetsManager::defaultAssetsManager()->enumAllAssetsGroup([&](std::vector<VQLAlbumPtr>& albums) {
            for (const VQLAlbumPtr& album : albums) {
                if (album->albumName() == name) {
                    found = album;
                }
            }
        });
        EXPECT_TRUE(loop_.drainUntil([&] { return found != nullptr; }));
        loop_.drain();
        return found;
    }

    fw::testing::MainLoop loop_;
    fw::testing::PhotoLibraryFixture fixture_{root_};
    VQLDatabaseManager store_;
};

TEST_F(LocalAlbumTest, PhotosOfAGroupNewestFirstWithoutVideos)
{
    fixture_.addJpeg("Trip/a.jpg");
    fixture_.addMovie("Trip/b.mp4", 2);
    fixture_.addJpeg("Trip/c.jpg");
    fixture_.addMovie("Clips/d.mp4", 3);
    VQLAlbumPtr trip = group("Trip");
    VQLAlbumPtr clips = group("Clips");
    ASSERT_TRUE(trip && clips);

    // The rotation saved for the newest photo comes with it.
    facade()->getPhotosInLocalAlbum(trip, [&](bool*, VQLPhotoManager::PhotoList* photos) {
        ASSERT_TRUE(photos && !photos->empty());
        ASSERT_TRUE(store_.updatePhotoRotation(*photos->front(), 6));
    });

    std::vector<std::string> titles;
    std::vector<int32_t> rotations;
    std::optional<bool> finished;
    facade()->getPhotosInLocalAlbum(trip, [&](bool* done, VQLPhotoManager::PhotoList* photos) {
        finished = *done;
        ASSERT_TRUE(photos);
        for (const VQLPhotoPtr& p : *photos) {
            titles.push_back(p->title().value_or(""));
            rotations.push_back(p->rotation());
            EXPECT_EQ(p->sourceType(), VQLSourceTypeCameraRoll);
            EXPECT_EQ(p->type(), VQLPhotoTypeAssetsPhoto);
            EXPECT_EQ(p->downloadStatus(), 3);
            EXPECT_TRUE(p->asset());
            EXPECT_EQ(p->localURL(), p->asset()->defaultRepresentation().url());
        }
    });
    EXPECT_EQ(finished, true);
    EXPECT_EQ(titles, (std::vector<std::string>{"c.jpg", "a.jpg"}));
    EXPECT_EQ(rotations, (std::vector<int32_t>{6, 0}));
    EXPECT_TRUE(facade()->blockStop());

    std::optional<size_t> count;
    facade()->getPhotosInLocalAlbum(clips, [&](bool* done, VQLPhotoManager::PhotoList* photos) {
        EXPECT_TRUE(*done);
        count = photos ? photos->size() : 99;
    });
    EXPECT_EQ(count, 0u);
}

} // namespace
} // namespace vql_photo_manager_test
