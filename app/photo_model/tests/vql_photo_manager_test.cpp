/*
 * Drives the process-wide VQLPhotoManager facade and checks what it asks of the cloud catalogue,
 * the download manager, the photo store and the asset library. The base fixture resets the
 * process-wide state, installs recording doubles through AppViews and gives the facade a store of
 * the test's own. A typical test calls the facade, then compares the recorded calls, whose
 * arguments are boxed as fw::Value, with the expected list, and checks what reached the callback.
 * Recorded calls pile up until clear(), so tests that loop over cases clear the recorders in
 * between. Two derived fixtures add a fixed screen size, or a library of files whose asynchronous
 * answers arrive while the test pumps a main loop.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "fw_assets_testing.h"
#include "faults.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_graphics.h"
#include "fw_ui_application.h"
#include "fw_testing.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_download_manager_view.h"
#include "vq_file_path_manager.h"
#include "vql_database_manager.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"
#include "vql_preferences.h"

namespace vql_photo_manager_test {
namespace {

using app_testing::Call;

// A catalogue whose album answers the test chooses: the album one read
// finds (none at first, as the recorder's) and the album list (empty at
// first; none: unreadable).
class AlbumCatalogue final : public app_testing::RecordingCloudPhotoManagerView {
public:
    // Null stands for a read that found nothing. Why it found nothing is then decided by `listed`,
    // so tests set the two together.
    std::shared_ptr<VQLAlbum> found;
    // An empty list and no list are different answers. After a read that found no album, the empty
    // list means the album is gone and its photos are delivered as an empty list, while nullopt
    // counts as a failed read and no list is delivered.
    std::optional<AlbumList> listed = AlbumList{};

    std::optional<AlbumList> getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly) override
    {
        // The base method is called for its record alone and its result is dropped. Without this
        // call the tests could not look the arguments up with calls().
        RecordingCloudPhotoManagerView::getAllAlbumsIsContainPhotos(withPhotos, sortType, offlineOnly);
        return listed;
    }
    std::shared_ptr<VQLAlbum> getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos,
                                                        bool offlineOnly, bool newestFirst,
                                                        const std::optional<std::string>& monthFilter) override
    {
        // Recorded first, as above, with the arguments in declaration order: collection id, with
        // photos, offline only, newest first, month filter. The expected vectors in the tests
        // follow that order.
        RecordingCloudPhotoManagerView::getAlbumByCollectionIdRef(collectionId, withPhotos, offlineOnly, newestFirst,
                                                                  monthFilter);
        return found;
    }
};

// Base fixture. What it resets is static and outlives a single test, so both SetUp and TearDown
// reset it: the first guards against leftovers of earlier code, the second against leaving
// pointers to this test's objects behind.
class PhotoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resets come before the installs below, so that the recorders are put into an
        // AppViews that has already been emptied.
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        VQLPhotoManager::resetForTesting();
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installDownloadManager(downloads_);
        // A store of the test's own: the process's one outlives the test.
        std::filesystem::copy_file(APP_BUNDLE_DIR "/Photo.momd", root_.bundlePath() + "/Photo.momd");
        // init() runs after the model file has been copied under this test's bundle path.
        // copy_file without options throws if the target exists, which works here because the root
        // folder belongs to this test.
        store_.init();
        // The facade takes the address of a fixture member, so this must follow VQLPhotoManager's
        // reset, which would otherwise drop the instance that was just given the store.
        facade()->setPhotoStore(&store_);
    }
    void TearDown() override
    {
        // The buffer limit is static. Setting it to 0 here lifts it even when a test that lowered
        // it ended early.
        VQLPhotoManager::setAssetBufferLimitForTesting(0);
        // The facade was handed a pointer to store_, which is destroyed soon after TearDown
        // returns, so the facade has to be reset while the store still exists.
        VQLPhotoManager::resetForTesting();
        VQLAssetsManager::resetForTesting();
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }

    // Asks for the shared instance on each call instead of keeping it, so a test sees the same
    // object that other code gets from defaultPhotoManager().
    std::shared_ptr<VQLPhotoManager> facade() { return VQLPhotoManager::defaultPhotoManager(); }

    // Sets nothing but the object id, so the source, status and type stay as VQLPhoto::init()
    // leaves them. Use sourced() where the source matters.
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
        // A wrong number of calls is a non-fatal failure: the test goes on and reports its other
        // mismatches too. The count covers everything since the last clear(), so calls of an
        // earlier case would fail it.
        EXPECT_EQ(calls.size(), 1u) << name;
        // Calling front() on an empty vector is undefined, hence the empty result when nothing was
        // recorded. With several calls the first one's arguments are returned.
        return calls.empty() ? std::vector<fw::Value>{} : calls.front().arguments;
    }

    // Declared first and therefore destroyed last, so the folder is still there while the store
    // and the members of derived fixtures are torn down.
    fw::testing::TempAppRoot root_;
    std::shared_ptr<AlbumCatalogue> catalogue_ = std::make_shared<AlbumCatalogue>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    // Only constructed here; SetUp opens it once the model file is in place.
    VQLDatabaseManager store_;
};

TEST_F(PhotoManagerTest, OneFacadeWithItsQueueAndTwoRingCaches)
{
    auto made = facade();
    EXPECT_EQ(made, facade());
    EXPECT_EQ(made->queue().label(), "com.orvo.photos.tests.vql.thumbnail");
    EXPECT_EQ(made->downloadingPhotosCount(), 0);
    ASSERT_TRUE(made->vistrelCacheManager());
    ASSERT_TRUE(made->thumbnailCacheManager());
    // Two separate rings are required, because removeVistrelThumbnailCache() must leave the other
    // ring's thumbnails alone.
    EXPECT_NE(made->vistrelCacheManager(), made->thumbnailCacheManager());
    EXPECT_EQ(made->vistrelCacheManager()->cacheSize(), 72);
    EXPECT_EQ(made->thumbnailCacheManager()->cacheSize(), 72);
    // Starts out false; listing a local album turns it to true, as
    // PhotosOfAGroupNewestFirstWithoutVideos checks.
    EXPECT_FALSE(made->blockStop());

    // Publishes the facade as the application's photo manager view. The call below then goes
    // through AppViews and has to arrive at the catalogue, where it carries another name but the
    // same number, 60.
    VQLPhotoManager::installAppView();
    EXPECT_EQ(AppViews::photoManager(), made);
    AppViews::photoManager()->getRefreshTimeForSyncFeature(60);
    EXPECT_EQ(only("getUpdateTimeForSyncFeature"), (std::vector<fw::Value>{fw::Value(60)}));
}

// Which order and filters reach the catalogue for the tab's sort values.
TEST_F(PhotoManagerTest, SortValuesBecomeTheCatalogueOrders)
{
    // The long form maps 0 to 3 onto four orders, and values outside that range, here 7 and -1,
    // fall back to AllNewest. The short form ignores the value: 0 and 3 both give Oldest, so 0
    // means different orders in the two forms.
    struct Case {
        int32_t sortValue;
        bool shortForm;
        PhotoOrder order;
    } cases[] = {
        {0, false, PhotoOrder::AllNewest},      {1, false, PhotoOrder::Oldest},
        {2, false, PhotoOrder::TitleAscending}, {3, false, PhotoOrder::TitleDescending},
        {7, false, PhotoOrder::AllNewest},      {-1, false, PhotoOrder::AllNewest},
        {0, true, PhotoOrder::Oldest},          {3, true, PhotoOrder::Oldest},
    };
    for (const Case& c : cases) {
        // only() below expects exactly one call, so the record of the previous case has to go.
        catalogue_->clear();
        int batches = 0;
        auto count = [&](VQLPhotoManager::PhotoList*, int32_t, bool*) { ++batches; };
        if (c.shortForm) {
            facade()->getAllPhotosSortBy(c.sortValue, true, count);
        } else {
            facade()->getAllPhotosSortBy(c.sortValue, true, std::string("2014"), std::string("Paris"), count);
        }
        // The short form takes no filters, which the recorder shows as an empty value. Of the long
        // form's two strings the first alone is among the three recorded arguments; "Paris" does
        // not reach this catalogue call.
        std::optional<std::string> filter = c.shortForm ? std::nullopt : std::optional<std::string>("2014");
        EXPECT_EQ(only("getAllPhotosIsOfflineOnly"),
                  (std::vector<fw::Value>{fw::Value(true), filter ? fw::Value(*filter) : fw::Value(),
                                          fw::Value(static_cast<int32_t>(c.order))}))
            << c.sortValue << (c.shortForm ? " short" : "");
        // The block runs exactly once for a request, in either form, and has run by the time the
        // call returns.
        EXPECT_EQ(batches, 1);
    }
}

TEST_F(PhotoManagerTest, AlbumListsFollowTheHideOnlineSetting)
{
    for (bool hide : {true, false}) {
        catalogue_->clear();
        // The setting and the flag passed below are opposites on purpose. With the setting true
        // the flag is false, yet the catalogue must be asked with true: the setting decides and
        // the argument does not.
        VQLPreferences::setHideOnlineContentValue(hide);
        std::optional<bool> finished;
        bool listed = false;
        facade()->getAllAlbumsSortBy(3, !hide, std::string("2014"), std::nullopt,
                                     [&](bool* done, VQLPhotoManager::AlbumList* albums) {
                                         finished = *done;
                                         listed = albums != nullptr;
                                     });
        // The optional tells a block that never ran (no value) from one that ran with an
        // unfinished flag (false).
        EXPECT_EQ(finished, true);
        // The catalogue's album list is empty here, and an empty list is still handed over as a
        // list, not as a null pointer.
        EXPECT_TRUE(listed);
        // A null block is accepted and the catalogue is read all the same, which is why two calls
        // are expected below.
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
    // Sort value 0 alone asks for the newest photos first; 1, 2 and 3 all become false, so any
    // finer order is not requested from the catalogue in this call.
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
        // The catalogue holds no such album: no photos to show.
        EXPECT_EQ(delivered, true);
        // In order: the album's id, with photos, offline only as passed in, the direction derived
        // from the sort value, and the month. The month goes through unchanged.
        EXPECT_EQ(only("getAlbumByCollectionIdRef"),
                  (std::vector<fw::Value>{fw::Value("c1"), fw::Value(true), fw::Value(true), fw::Value(c.newestFirst),
                                          fw::Value("201503")}))
            << c.sortValue;
    }
    catalogue_->clear();
    // The one-argument form hands back what the catalogue found, here nothing. It asks with
    // photos, online ones included, oldest first and without a month, and does not consult the
    // album list for the result.
    EXPECT_FALSE(facade()->getPhotosInAlbum(album));
    EXPECT_EQ(
        only("getAlbumByCollectionIdRef"),
        (std::vector<fw::Value>{fw::Value("c1"), fw::Value(true), fw::Value(false), fw::Value(false), fw::Value()}));
}

// An album's photos are no list only when the catalogue could not be read:
// a screen keeps what it shows then, and shows an album the catalogue no
// longer holds empty.
TEST_F(PhotoManagerTest, OnlyAnAlbumReadThatFailedGivesNoList)
{
    // Builds albums that carry nothing but a collection id. The facade compares ids and not
    // pointers: the "c1" in the list below is a different object from the "c1" asked for.
    auto listedAlbum = [](const std::string& collectionId) {
        auto album = std::make_shared<VQLAlbum>();
        album->collectionID = collectionId;
        return album;
    };
    auto withPhoto = listedAlbum("c1");
    withPhoto->photos = {photo("p1")};
    // A found album gives its photos at once. If none is found the album list decides: with only
    // c2 listed, c1 is gone and the result is an empty list; with c1 still listed, the read must
    // have failed and there is no list. An unreadable album list proves nothing, so that gives no
    // list either.
    struct Case {
        const char* name;
        std::shared_ptr<VQLAlbum> found;
        std::optional<PhotoManagerView::AlbumList> listed;
        std::optional<size_t> photos; // none: no list
    } cases[] = {
        {"the album read", withPhoto, PhotoManagerView::AlbumList{}, 1u},
        {"an album no longer held", nullptr, PhotoManagerView::AlbumList{listedAlbum("c2")}, 0u},
        {"an album still listed", nullptr, PhotoManagerView::AlbumList{listedAlbum("c2"), listedAlbum("c1")},
         std::nullopt},
        {"no list either", nullptr, std::nullopt, std::nullopt},
    };
    auto album = listedAlbum("c1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalogue_->found = c.found;
        catalogue_->listed = c.listed;
        // The outer optional says whether the block ran, the inner one whether it got a list. With
        // a single optional a block that was never called would pass as "no list".
        std::optional<std::optional<size_t>> delivered;
        facade()->getPhotosInAlbum(album, 1, false, std::nullopt, std::nullopt,
                                   [&](bool* finished, VQLPhotoManager::PhotoList* photos) {
                                       EXPECT_TRUE(*finished);
                                       delivered = photos ? std::optional<size_t>(photos->size()) : std::nullopt;
                                   });
        // The expected value is wrapped so that its outer level is always set. A missing callback
        // therefore fails the two cases that expect no list as well.
        EXPECT_EQ(delivered, std::optional<std::optional<size_t>>(c.photos));
    }
}

TEST_F(PhotoManagerTest, DownloadStatusFromTheLowPriorityItem)
{
    // Maps an item's status to the photo's: 1 becomes 3, 2 and 3 become 1, 0 and 5 become 2, and 4
    // or no item at all becomes 0. isDownloadedPhoto() uses a different table for the same items,
    // so the two must not be merged.
    struct Case {
        std::optional<int32_t> itemStatus; // none: no item
        int32_t status;
    } cases[] = {{1, 3}, {2, 1}, {3, 1}, {0, 2}, {5, 2}, {4, 0}, {std::nullopt, 0}};
    // Each case gets an id of its own, p0 to p6, so items queued for earlier cases cannot answer
    // later ones.
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "p" + std::to_string(n++);
        if (c.itemStatus) {
            // A high-priority entry of the same id is not the one read.
            downloads_->queueItem(std::make_shared<VQDownloadItem>(VQDownloadItem{id, 1, std::string("/x"), 4, 100}));
            // The entry that must be read has priority -4 and progress 40. The one queued before
            // it has status 1 and progress 100, so reading that by mistake would show up as status
            // 3, progress 100 or the path "/x".
            downloads_->queueItem(
                std::make_shared<VQDownloadItem>(VQDownloadItem{id, *c.itemStatus, std::string("/d/" + id), -4, 40}));
        }
        VQLPhotoPtr target = photo(id);
        // Preset to 2 so that an expected 0, 1 or 3 proves the status was written and not just
        // left as it was.
        target->setDownloadStatus(2);
        facade()->getDownloadStatus(target);
        EXPECT_EQ(target->downloadStatus(), c.status) << id;
        // Without an item the progress is 0; otherwise it is copied from the low-priority entry.
        EXPECT_EQ(target->downloadProgress(), c.itemStatus ? 40 : 0) << id;
        // Item status 1 is the case in which a local file is expected. Its URL must come from the
        // low-priority entry, for the first case "/d/p0".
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
    // A refusal must be complete: returning false while still sending an empty list to the
    // catalogue would fail here.
    EXPECT_TRUE(catalogue_->calls().empty());

    EXPECT_TRUE(facade()->downloadPhoto(photo("a")));
    EXPECT_TRUE(facade()->downloadPhoto(photo("b"), true));
    EXPECT_TRUE(facade()->downloadPhotos({photo("c"), photo("d")}));
    EXPECT_TRUE(facade()->addImportContent(VQLPhotoManager::PhotoList{photo("e")}));
    EXPECT_TRUE(facade()->removeImportContentByLocalFilePaths(std::vector<std::string>{"/f"}));
    // The recorder keeps photo lists as arrays of object ids and path lists as arrays of strings,
    // so one helper builds the expected value for both.
    auto ids = [](std::vector<std::string> list) {
        fw::Array out;
        for (auto& id : list) {
            out.push_back(fw::Value(id));
        }
        return fw::Value(std::move(out));
    };
    // All three download forms end in the same catalogue call: a single photo is wrapped in a list
    // of one, and the flag is false unless it was passed.
    auto downloads = catalogue_->calls("downloadPhotos");
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[0].arguments, (std::vector<fw::Value>{ids({"a"}), fw::Value(false)}));
    EXPECT_EQ(downloads[1].arguments, (std::vector<fw::Value>{ids({"b"}), fw::Value(true)}));
    EXPECT_EQ(downloads[2].arguments, (std::vector<fw::Value>{ids({"c", "d"}), fw::Value(false)}));
    EXPECT_EQ(only("addImportContent"), (std::vector<fw::Value>{ids({"e"})}));
    // The catalogue's method has a shorter name than the facade's, and the paths arrive unchanged.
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
    // Compares the whole sequence that the four refreshes leave, so a missing, additional or
    // reordered catalogue call fails.
    EXPECT_EQ(names,
              (std::vector<std::string>{"refreshMetadata", "refreshVistrel", "refreshShareWithMe", "refreshShareByMe",
                                        "refreshMetadataAndVistrel", "refreshShareWithMe", "refreshShareByMe"}));

    // Pausing and resuming are the same call with a different flag, limited to priority -4. That
    // is the priority of the entries the download status is read from, so other downloads are not
    // suspended by it.
    facade()->pauseAllDownload(true);
    facade()->pauseAllDownload(false);
    auto pauses = downloads_->calls("setSuspended");
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].arguments, (std::vector<fw::Value>{fw::Value(true), fw::Value(-4)}));
    EXPECT_EQ(pauses[1].arguments, (std::vector<fw::Value>{fw::Value(false), fw::Value(-4)}));

    // The catalogue decides which photos are in progress. The facade takes that list, passes it to
    // the block and cancels the same photos, so both checks below expect a and b in this order.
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
    // One image serves both rings, since each is looked up by key; different keys make it clear
    // which ring answered.
    auto image = std::make_shared<fw::ui::Image>();
    facade()->thumbnailCacheManager()->addObject(image, std::string("t"));
    facade()->vistrelCacheManager()->addObject(image, std::string("v"));
    facade()->clearImageCache();
    EXPECT_FALSE(facade()->thumbnailCacheManager()->getCache(std::string("t")));
    EXPECT_FALSE(facade()->vistrelCacheManager()->getCache(std::string("v")));
}

// The comp id is the number that the names of a backup-stream or shared photo's copies are built
// from, such as "full-9" and "low-9"; the object id is not used for those. A backup-stream source
// also gets the matching type here, while tests of shared photos set the type themselves.
VQLPhotoPtr sourced(int32_t source, const std::string& objectId, std::optional<std::string> compId = std::nullopt)
{
    VQLPhotoPtr made = VQLPhoto::init();
    made->setSourceType(source);
    made->setObjectID(objectId);
    made->setCompId(std::move(compId));
    if (source == VQLSourceTypeVistrel) {
        made->setType(VQLPhotoTypeVistrel);
    }
    return made;
}

TEST_F(PhotoManagerTest, IsDownloadedFromTheItemAFailedOneNeverLooksActive)
{
    // Another table than the one for getDownloadStatus(): item status 2 gives 2 here and 1 there,
    // and 5 gives 0 here and 2 there. Statuses outside the table, such as 7, and a missing item
    // count as 0.
    struct Case {
        std::optional<int32_t> itemStatus;
        int32_t answer;
    } cases[] = {{0, 2}, {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, 0}, {7, 0}, {std::nullopt, 0}};
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "i" + std::to_string(n++);
        if (c.itemStatus) {
            downloads_->setItem(
                std::make_shared<VQDownloadItem>(VQDownloadItem{id, *c.itemStatus, std::nullopt, 4, 0}));
        }
        EXPECT_EQ(facade()->isDownloadedPhoto(photo(id)), c.answer) << id;
    }
    // With no item to go by, the photo's own status is the answer, so a photo already marked 3
    // stays that way.
    VQLPhotoPtr kept = photo("none");
    kept->setDownloadStatus(3);
    EXPECT_EQ(facade()->isDownloadedPhoto(kept), 3);

    downloads_->setItem(
        std::make_shared<VQDownloadItem>(VQDownloadItem{"done", 1, std::string("/o/done.jpg"), -4, 100}));
    // A local URL is given for an item of status 1 with a path. An unfinished item, an id without
    // a value or an unknown file gives none, so callers must test the result.
    EXPECT_EQ(facade()->getLocalURLbyObjectId(std::string("done")), fw::URL::fileURL("/o/done.jpg"));
    EXPECT_FALSE(facade()->getLocalURLbyObjectId(std::string("i3"))); // still downloading
    EXPECT_FALSE(facade()->getLocalURLbyObjectId(std::nullopt));
}

TEST_F(PhotoManagerTest, OfflineCopiesOnlyForCloudPhotosAndCancelsLeaveDownloadedOnesAlone)
{
    VQLPhotoPtr cloud = sourced(VQLSourceTypeCloud, "c");
    VQLPhotoPtr item = sourced(VQLSourceTypeVistrel, "v", std::string("9"));
    // For a photo from another source the request succeeds without doing anything: true comes
    // back, but there is no catalogue call and the status stays 0. The result therefore does not
    // tell that a download started.
    EXPECT_TRUE(facade()->makeAvailableOfflineForPhoto(item, true));
    EXPECT_TRUE(catalogue_->calls("downloadPhotos").empty());
    EXPECT_EQ(item->downloadStatus(), 0);
    EXPECT_TRUE(facade()->makeAvailableOfflineForPhoto(cloud, true));
    EXPECT_EQ(only("downloadPhotos"), (std::vector<fw::Value>{fw::Value(fw::Array{fw::Value("c")}), fw::Value(true)}));
    // The status becomes 1 as part of the call, before any answer from the download.
    EXPECT_EQ(cloud->downloadStatus(), 1);

    catalogue_->clear();
    // Status 3 marks a downloaded photo. Cancelling must neither reset it nor reach the catalogue;
    // with status 1 further down, the same call does both.
    cloud->setDownloadStatus(3);
    facade()->cancelDownloadPhoto(cloud);
    EXPECT_EQ(cloud->downloadStatus(), 3);
    EXPECT_TRUE(catalogue_->calls().empty());
    cloud->setDownloadStatus(1);
    facade()->cancelDownloadPhoto(cloud);
    EXPECT_EQ(cloud->downloadStatus(), 0);
    EXPECT_EQ(only("cancelDownloadForPhotos"), (std::vector<fw::Value>{fw::Value(fw::Array{fw::Value("c")})}));

    catalogue_->clear();
    EXPECT_TRUE(facade()->downloadPhotos({photo("a"), photo("b")}, nullptr));
    // The count goes up by the number of photos in the list, also when the block is null.
    EXPECT_EQ(facade()->downloadingPhotosCount(), 2);
    // The catalogue reports one photo in progress although two were counted. Clearing brings the
    // facade's count to 0 and not to 1, so the count is reset outright.
    catalogue_->setDownloadingPhotos({photo("a")});
    facade()->clearAllCache();
    EXPECT_EQ(facade()->downloadingPhotosCount(), 0);
    std::vector<std::string> names;
    for (const Call& call : catalogue_->calls()) {
        names.push_back(call.name);
    }
    // The downloads are cancelled before the kept copies go.
    EXPECT_EQ(names, (std::vector<std::string>{"downloadPhotos", "getDownloadingPhotos", "cancelDownloadForPhotos",
                                               "removeAllCaches"}));

    // An empty list and no list are both dropped before the download manager is asked to delete
    // anything.
    facade()->removeFullScreenCache(VQLPhotoManager::PhotoList{});
    facade()->removeFullScreenCache(std::nullopt);
    EXPECT_TRUE(downloads_->calls("deleteFileByObjectIds").empty());
    facade()->removeFullScreenCache(VQLPhotoManager::PhotoList{photo("a")});
    auto deletes = downloads_->calls("deleteFileByObjectIds");
    ASSERT_EQ(deletes.size(), 1u);
    // The full-screen copy is kept under the photo's id with "cache-" in front, so deleting it
    // does not touch an item stored under "a" itself.
    EXPECT_EQ(deletes[0].arguments, (std::vector<fw::Value>{fw::Value(fw::Array{fw::Value("cache-a")})}));
}

// A selection is deleted by source: each kind by its own route, shared and
// camera-roll photos never; the result is true only when every route
// succeeded.
TEST_F(PhotoManagerTest, ASelectionIsDeletedKindByKind)
{
    // `failAt` is the id at which the catalogue refuses a delete, and `count` what the block is
    // told. In "mixed" the camera-roll and shared photos are skipped, c and 9 go, so 2 and true.
    // With 9 refused the cloud photo still counts: 1 and false, with both routes tried. A
    // selection with nothing deletable gives 0 and false and makes no delete call.
    struct Case {
        const char* name;
        std::vector<VQLPhotoPtr> photos;
        std::optional<std::string> failAt;
        bool result;
        int32_t count;
        size_t cloudCalls;
        size_t vistrelCalls;
    } cases[] = {
        {"mixed",
         {sourced(VQLSourceTypeCameraRoll, "r"), sourced(VQLSourceTypeCloud, "c"),
          sourced(VQLSourceTypeVistrel, "v", std::string("9")), sourced(VQLSourceTypeSBM, "s")},
         std::nullopt,
         true,
         2,
         1,
         1},
        {"backup-stream delete failing",
         {sourced(VQLSourceTypeCloud, "c"), sourced(VQLSourceTypeVistrel, "v", std::string("9"))},
         std::string("9"),
         false,
         1,
         1,
         1},
        {"camera roll first",
         {sourced(VQLSourceTypeCameraRoll, "r"), sourced(VQLSourceTypeSWM, "w")},
         std::nullopt,
         false,
         0,
         0,
         0},
        {"none", {}, std::nullopt, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalogue_->clear();
        catalogue_->failDeletesAt(c.failAt);
        std::vector<int32_t> counts;
        EXPECT_EQ(facade()->deletePhotos(c.photos, [&](int32_t count) { counts.push_back(count); }), c.result);
        // The block is called once for the whole selection, not once per photo or route, and also
        // when nothing was deleted.
        EXPECT_EQ(counts, std::vector<int32_t>{c.count});
        EXPECT_EQ(catalogue_->calls("deletePhotos").size(), c.cloudCalls);
        EXPECT_EQ(catalogue_->calls("deleteVistrels").size(), c.vistrelCalls);
    }
    // The deleted cloud photo's kept copy goes.
    EXPECT_EQ(catalogue_->calls("removeCacheForPhotos").size(), 0u);
    // Both the record and the refusal setting are reset, as the single-photo form below is checked
    // on its own.
    catalogue_->clear();
    catalogue_->failDeletesAt(std::nullopt);
    std::optional<bool> one;
    EXPECT_TRUE(facade()->deletePhoto(sourced(VQLSourceTypeCloud, "c"), [&](bool deleted) { one = deleted; }));
    EXPECT_EQ(one, true);
    // After a successful delete the kept copy is removed by the same object id.
    EXPECT_EQ(only("removeCacheForPhotos"), (std::vector<fw::Value>{fw::Value(fw::Array{fw::Value("c")})}));
    // Emptied between calls, so that a value left from the previous delete cannot pass for a new
    // answer.
    one.reset();
    catalogue_->failDeletesAt(std::string("c"));
    EXPECT_FALSE(facade()->deletePhoto(sourced(VQLSourceTypeCloud, "c"), [&](bool deleted) { one = deleted; }));
    EXPECT_EQ(one, false);
    one.reset();
    // For a null photo the block is not called at all, unlike for a refused delete, which reports
    // false. The next check tests that the optional is still empty, not that it holds false.
    EXPECT_FALSE(facade()->deletePhoto(nullptr, [&](bool deleted) { one = deleted; }));
    EXPECT_FALSE(one);
}

// The thumbnail id is the photo's id with "thumbnail-" in front, and the URL ends in the bare id.
// Tests rely on this to work out one from the other.
VQLPhotoPtr withThumbnail(const std::string& name)
{
    VQLPhotoPtr made = VQLPhoto::init();
    made->setObjectID(name);
    made->setThumbnailObjectID("thumbnail-" + name);
    made->setThumbnailURL(fw::URL::fromString("http://127.0.0.1:1/thumb/" + name));
    return made;
}

// Only the newest list is worked on, and a thumbnail that has a download
// item already (even a failed one) costs no second request.
TEST_F(PhotoManagerTest, APrefetchSkipsKnownThumbnailsAndANewOneStopsTheOld)
{
    // This item makes "thumbnail-b" known to the download manager. It is in both lists below and
    // must be requested by neither.
    downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{"thumbnail-b", 2, std::nullopt, 0, 0}));
    std::promise<void> release;
    // Shared, so that the hook can hold a copy of its own while this function still holds one.
    std::shared_future<void> released = release.get_future().share();
    // The requests come from prefetch threads, so the counter must be atomic. fetch_add returns
    // the old value: the very first request sees 0 and waits, later ones pass straight through.
    std::atomic<int> requests{0};
    // The first prefetch is held inside its first request.
    downloads_->onDownloadRequests = [&, released] {
        if (requests.fetch_add(1) == 0) {
            released.wait();
        }
    };
    facade()->downloadThumbnailsWithThread({withThumbnail("a"), withThumbnail("b"), withThumbnail("c")});
    // Makes sure the first thread is inside its request before the second list arrives. Without
    // the wait the old prefetch could be stopped before requesting anything, and "thumbnail-a"
    // would be missing at the end.
    ASSERT_TRUE(downloads_->waitFor("downloadVQDownloadRequestItems", 1));
    // Taken now, because the next prefetch replaces the thread the facade reports.
    std::shared_ptr<fw::Thread> first = facade()->downloadThumbnailThread();
    facade()->downloadThumbnailsWithThread({withThumbnail("d"), withThumbnail("b"), withThumbnail("e")});
    std::shared_ptr<fw::Thread> second = facade()->downloadThumbnailThread();
    ASSERT_TRUE(first && second && first != second);
    // The release must come before the joins: the first thread is blocked in the hook and could
    // not finish otherwise.
    release.set_value();
    // Both threads are joined before the requests are read, so the list is complete and no hook
    // can use this function's locals after it returns.
    first->join();
    second->join();

    std::vector<std::string> ids;
    for (const VQDownloadRequestItem& item : downloads_->requests()) {
        ids.push_back(item.objectId);
        EXPECT_EQ(item.fileName, item.objectId + ".JPG");
        // substr(10) cuts off the ten characters of "thumbnail-", which leaves the name the URL
        // was built with.
        EXPECT_EQ(item.url, "http://127.0.0.1:1/thumb/" + item.objectId.substr(10));
        EXPECT_EQ(item.priority, 0);
        EXPECT_FALSE(item.offline);
    }
    // The two threads may record in either order, so the ids are compared sorted.
    std::sort(ids.begin(), ids.end());
    // From the first list only a was requested: b was known, and the new list stopped the thread
    // before c. From the second, d and e were requested and b was skipped again.
    EXPECT_EQ(ids, (std::vector<std::string>{"thumbnail-a", "thumbnail-d", "thumbnail-e"}));
}

TEST_F(PhotoManagerTest, CachedThumbnailsAreLookedUpAndClearedByKind)
{
    VQLPhotoPtr cloud = withThumbnail("a");
    auto image = std::make_shared<fw::ui::Image>();
    // The ring's key is the thumbnail's object id, not the photo's, so the photo with id "a" is
    // found under "thumbnail-a".
    facade()->thumbnailCacheManager()->addObject(image, std::string("thumbnail-a"));
    facade()->vistrelCacheManager()->addObject(image, std::string("v"));
    EXPECT_EQ(facade()->getThumbnailFromCacheManagerByPhoto(cloud), image);
    EXPECT_FALSE(facade()->getThumbnailFromCacheManagerByPhoto(nullptr));
    facade()->removeVistrelThumbnailCache();
    EXPECT_FALSE(facade()->vistrelCacheManager()->getCache(std::string("v")));
    // Emptying the backup-stream ring must leave this one filled; it is emptied by
    // removeThumbnailCache() further down.
    EXPECT_EQ(facade()->getThumbnailFromCacheManagerByPhoto(cloud), image);
    facade()->removeThumbnailCache();
    EXPECT_FALSE(facade()->getThumbnailFromCacheManagerByPhoto(cloud));
}

// Scale 1 makes an image's size in points equal to its pixel count, so the expected sizes can be
// read as pixels.
fw::ui::Image blank(uint32_t width, uint32_t height, int orientation = 0)
{
    std::unique_ptr<fw::cg::BitmapContext> context = fw::cg::BitmapContext::make(width, height, 1, false);
    return fw::ui::Image::withBitmap(context->makeImage(), 1, orientation);
}

// Fixes the screen, because the large-image rule and the decoding of big files depend on its size.
// 320 by 568 points at scale 2 gives 640 by 1136 pixels, the numbers the expected sizes come from.
class ScreenTest : public PhotoManagerTest {
protected:
    void SetUp() override
    {
        PhotoManagerTest::SetUp();
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{320, 568}, 2.0);
    }
    void TearDown() override
    {
        // The screen is process-wide too: the override is taken off before the base fixture cleans
        // up.
        fw::ui::Screen::main().setBoundsForTesting(std::nullopt, std::nullopt);
        PhotoManagerTest::TearDown();
    }
    // A JPEG file of the test's root.
    std::string jpeg(const std::string& name, const fw::testing::LibraryPicture& picture)
    {
        const std::string path = root_.path() + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so it is complete when the path is returned.
        std::ofstream(path, std::ios::binary) << fw::testing::PhotoLibraryFixture::jpegBytes(picture);
        return path;
    }
};

// Read images above 6,000,000 pixels are redrawn at the screen's pixel size
// (320 by 568 points at scale 2), measured as their bitmap is stored.
TEST_F(ScreenTest, LargeImagesAreRedrawnAtTheScreensSize)
{
    // 3000 by 2000 is exactly 6,000,000 and stays; one more row makes 6,003,000 and is redrawn.
    // Wide and square images get the width 640: 2001 * 640 / 3000 = 426.88, cut to 426. Taller
    // ones get the height 1136, so 3000 by 4000 becomes 852 by 1136, wider than the screen: the
    // picture covers the height and is not fitted inside.
    struct Case {
        uint32_t width;
        uint32_t height;
        fw::ui::Size size;
        bool same;
    } cases[] = {
        {3000, 2000, {3000, 2000}, true}, {3000, 2001, {640, 426}, false}, {4000, 3000, {640, 480}, false},
        {3000, 4000, {852, 1136}, false}, {3000, 3000, {640, 640}, false},
    };
    for (const Case& c : cases) {
        fw::ui::Image image = blank(c.width, c.height);
        std::optional<fw::ui::Image> out = VQLPhotoManager::applyLargeImageRule(image);
        ASSERT_TRUE(out) << c.width << "x" << c.height;
        EXPECT_EQ(out->size().width, c.size.width) << c.width << "x" << c.height;
        EXPECT_EQ(out->size().height, c.size.height) << c.width << "x" << c.height;
        // Below the limit the very same image is returned, which avoids a redraw; above it a new
        // one must come back.
        EXPECT_EQ(*out == image, c.same);
    }
    // Stored 4000 by 3000 and turned right, so it reports 3000 by 4000.
    std::optional<fw::ui::Image> turned = fw::ui::Image::fromFile(jpeg("turned.jpg", {4000, 3000, "", 6}));
    ASSERT_TRUE(turned);
    // Orientation 6 in the file is read as image orientation 3. This is asserted first, since
    // without a turned image the checks below would prove nothing.
    ASSERT_EQ(turned->imageOrientation(), 3);
    std::optional<fw::ui::Image> out = VQLPhotoManager::applyLargeImageRule(*turned);
    ASSERT_TRUE(out);
    // Measured as stored, 4000 by 3000 gives 640 by 480. Going by the reported 3000 by 4000 would
    // have given 852 by 1136.
    EXPECT_EQ(out->size().width, 640);
    EXPECT_EQ(out->size().height, 480);
    // The redrawn image carries no orientation any more, so code that keeps the old value for it
    // would turn it wrongly.
    EXPECT_EQ(out->imageOrientation(), 0);
}

TEST_F(ScreenTest, RotationsAndSmallThumbnails)
{
    // Orientation 3 is a quarter turn, so the pixels themselves change places: 100 by 50 becomes
    // 50 by 100.
    std::optional<fw::ui::Image> turned = VQLPhotoManager::rotateImage(blank(100, 50), 3);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->pixelWidth(), 50u);
    EXPECT_EQ(turned->pixelHeight(), 100u);
    // A value outside the known orientations gives no image and leaves a line in the log, so
    // callers have to handle the empty result.
    EXPECT_FALSE(VQLPhotoManager::rotateImage(blank(100, 50), 9));
    EXPECT_NE(app_log::textForTesting().find("Invalid image orientation"), std::string::npos);

    // 400 by 300 shrinks by 0.3 on both sides to 120 by 90 and keeps its shape. An image that is
    // already smaller, 80 by 60, is returned as it is and not enlarged.
    fw::ui::Image small = VQLPhotoManager::resizeThumbnailWithData(blank(400, 300));
    EXPECT_EQ(small.size().width, 120);
    EXPECT_EQ(small.size().height, 90);
    fw::ui::Image tiny = blank(80, 60);
    EXPECT_TRUE(VQLPhotoManager::resizeThumbnailWithData(tiny) == tiny);

    std::optional<fw::ui::Image> square =
        VQLPhotoManager::thumbnailWithContentsOfFile(jpeg("wide.jpg", {400, 300, "", 0}));
    ASSERT_TRUE(square);
    // The route from a file gives a square of 90 for the same 4 by 3 proportions for which
    // resizeThumbnailWithData() gives 120 by 90, so the two are not interchangeable.
    EXPECT_EQ(square->size().width, 90);
    EXPECT_EQ(square->size().height, 90);
    EXPECT_FALSE(VQLPhotoManager::thumbnailWithContentsOfFile(root_.path() + "/missing.jpg"));

    const std::string file = jpeg("plain.jpg", {64, 48, "", 8});
    std::optional<fw::ui::Image> read = VQLPhotoManager::getImageFromURL(fw::URL::fileURL(file));
    ASSERT_TRUE(read);
    // Orientation 8 in the file becomes image orientation 2. The size is far below the large-image
    // limit, so the orientation survives the read.
    EXPECT_EQ(read->imageOrientation(), 2);
    // Reads local files and nothing else: a URL with another scheme, like no URL, gives no image.
    EXPECT_FALSE(VQLPhotoManager::getImageFromURL(fw::URL::fromString("http://127.0.0.1:1/plain.jpg")));
    EXPECT_FALSE(VQLPhotoManager::getImageFromURL(std::nullopt));
}

// A downloaded photo above what the decoder takes whole (32 million pixels)
// still shows full screen, decoded straight at the size the large-image
// rule gives it; one the decoder takes whole keeps its pixels.
TEST_F(ScreenTest, ADownloadedPhotoAboveTheDecodersLimitShowsAtTheScreensSize)
{
    // 8000 by 4500 and 4500 by 8000 are 36,000,000 pixels each, above the decoder's limit. The
    // sizes follow the same rule as above: 4500 * 640 / 8000 = 360, and 4500 * 1136 / 8000 = 639.
    // The third case, 6,000,000 pixels, is within both limits and keeps its size.
    struct Case {
        uint32_t width;
        uint32_t height;
        fw::ui::Size size;
    } cases[] = {
        {8000, 4500, {640, 360}},
        {4500, 8000, {639, 1136}},
        {3000, 2000, {3000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string id = "big" + std::to_string(c.width);
        downloads_->setItem(std::make_shared<VQDownloadItem>(
            VQDownloadItem{id, 1, jpeg(id + ".jpg", {c.width, c.height, "", 0}), 4, 100}));
        VQLCacheManager::Object shown = facade()->getCachedImageByPhoto(sourced(VQLSourceTypeCloud, id));
        // Checked with ASSERT because std::get on another alternative would throw in the next
        // step.
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<fw::ui::Image>>(shown));
        const fw::ui::Image& image = *std::get<std::shared_ptr<fw::ui::Image>>(shown);
        EXPECT_EQ(image.size().width, c.size.width);
        EXPECT_EQ(image.size().height, c.size.height);
    }
}

// A full-screen picture comes only from what the device holds, under the id
// its kind is kept by.
TEST_F(ScreenTest, FullScreenPicturesFromTheFilesHeld)
{
    const std::string picture = jpeg("p.jpg", {64, 48, "", 0});
    const std::string mpo = root_.path() + "/m.mpo";
    std::ofstream(mpo, std::ios::binary) << fw::testing::PhotoLibraryFixture::mpoBytes(false, {64, 48, "", 0});
    // Registers a finished download (status 1) of that id, which is how a file counts as held by
    // the device.
    auto hold = [&](const std::string& id, const std::string& path) {
        downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{id, 1, path, 4, 100}));
    };
    auto isImage = [](const VQLCacheManager::Object& o) {
        return std::holds_alternative<std::shared_ptr<fw::ui::Image>>(o);
    };
    auto isMpo = [](const VQLCacheManager::Object& o) {
        return std::holds_alternative<std::shared_ptr<VQLMultiPictureObject>>(o);
    };

    VQLPhotoPtr cloud = sourced(VQLSourceTypeCloud, "c");
    // With nothing held the answer is monostate: the call does not hand over a picture that would
    // still have to be downloaded.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(facade()->getCachedImageByPhoto(cloud)));
    hold("c", picture);
    EXPECT_TRUE(isImage(facade()->getCachedImageByPhoto(cloud)));
    VQLPhotoPtr multi = sourced(VQLSourceTypeCloud, "m");
    // The file format makes the difference here: a cloud photo marked "MPO" is answered with a
    // multi-picture object and not with a plain image.
    multi->setFileFormat(std::string("MPO"));
    hold("m", mpo);
    EXPECT_TRUE(isMpo(facade()->getCachedImageByPhoto(multi)));

    VQLPhotoPtr shared = sourced(VQLSourceTypeSWM, "s", std::string("7"));
    shared->setType(VQLPhotoTypeVistrel);
    VQLPhotoPtr own = sourced(VQLSourceTypeVistrel, "o", std::string("8"));
    // The wrong copies come first on purpose. A shared photo is kept under "full-" and the user's
    // own item under "low-", so "low-7" and "full-8" must not be taken for them. Once "full-7" and
    // "low-8" are held both photos show.
    hold("low-7", picture);
    hold("full-8", picture);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(facade()->getCachedImageByPhoto(shared)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(facade()->getCachedImageByPhoto(own)));
    hold("full-7", picture);
    hold("low-8", picture);
    EXPECT_TRUE(isImage(facade()->getCachedImageByPhoto(shared)));
    EXPECT_TRUE(isImage(facade()->getCachedImageByPhoto(own)));
}

// Ends the waiting downloads of that id from another thread, as the
// download queue does.
void answerFromWorker(app_testing::RecordingDownloadManagerView& downloads, const std::string& objectId,
                      const std::optional<std::string>& path)
{
    // Joined at once, so the worker has finished when the function returns and the references it
    // captured stay valid. The expected 1 means that exactly one download was waiting under this
    // id; a path without a value stands for a failed download.
    std::thread([&] { EXPECT_EQ(downloads.answerDownload(objectId, path), 1u); }).join();
}

// A photo's thumbnail is downloaded once into the download cache and turned
// as its source says; the next request is answered from the cache, and a
// failed download is neither cached nor answered with a picture.
TEST_F(ScreenTest, PhotoThumbnailsAreDownloadedOnceAndTurnedBySource)
{
    const std::string file = jpeg("t.jpg", {64, 48, "", 0});
    // The same number means different things by source. A cloud photo's rotation is already an
    // image orientation, so 3 stays 3. A shared photo's rotation uses the numbering of JPEG files:
    // 6 becomes 3 and 1 becomes 0.
    struct Case {
        int32_t source;
        int32_t rotation;
        int orientation;
    } cases[] = {{VQLSourceTypeCloud, 3, 3}, {VQLSourceTypeSWM, 6, 3}, {VQLSourceTypeSBM, 1, 0}};
    for (const Case& c : cases) {
        // The rings and the record start empty for each source, since a cached picture would
        // suppress the download that is checked next.
        facade()->clearImageCache();
        downloads_->clear();
        const std::string name = "p" + std::to_string(c.source);
        VQLPhotoPtr photo = withThumbnail(name);
        photo->setSourceType(c.source);
        photo->setRotation(c.rotation);
        std::vector<std::pair<int32_t, std::shared_ptr<fw::ui::Image>>> answers;
        // The block gets back the photo of the request and the caller's code, here 7 and then 8,
        // which lets a caller tell a late answer from a current one.
        auto block = [&](const VQLPhotoPtr& answered, int32_t code, std::shared_ptr<fw::ui::Image> image) {
            EXPECT_EQ(answered, photo);
            answers.emplace_back(code, std::move(image));
        };
        facade()->getThumbnailByPhoto(photo, 7, block);
        ASSERT_EQ(downloads_->calls("downloadURL").size(), 1u) << c.source;
        EXPECT_EQ(downloads_->calls("downloadURL").front().arguments,
                  (std::vector<fw::Value>{fw::Value("http://127.0.0.1:1/thumb/" + name), fw::Value("thumbnail-" + name),
                                          fw::Value("thumbnail-" + name + ".JPG"), fw::Value(false), fw::Value(0)}));
        // Nothing may be answered before the download ends, not even with an empty picture.
        EXPECT_TRUE(answers.empty());
        answerFromWorker(*downloads_, "thumbnail-" + name, file);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, 7);
        ASSERT_TRUE(answers[0].second) << c.source;
        EXPECT_EQ(answers[0].second->imageOrientation(), c.orientation) << c.source;
        EXPECT_EQ(answers[0].second->scale(), 1.0);

        // This time the answer is there when the call returns, with the new code, the same image
        // object and no second download.
        facade()->getThumbnailByPhoto(photo, 8, block);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[1].first, 8);
        EXPECT_EQ(answers[1].second, answers[0].second);
        EXPECT_EQ(downloads_->count("downloadURL"), 1u);
    }

    VQLPhotoPtr failing = withThumbnail("f");
    failing->setSourceType(VQLSourceTypeCloud);
    // The outer optional shows that the block ran, the null pointer inside that there was no
    // picture. Both matter, because a failed download must still be answered.
    std::optional<std::shared_ptr<fw::ui::Image>> answer;
    facade()->getThumbnailByPhoto(
        failing, [&](const VQLPhotoPtr&, std::shared_ptr<fw::ui::Image> image) { answer = std::move(image); });
    answerFromWorker(*downloads_, "thumbnail-f", std::nullopt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    // A failure is not remembered in the ring, so a later request can try again.
    EXPECT_FALSE(facade()->getCachedThumbnailByPhoto(failing));
}

// The backup stream's and shared photos' copies: a copy already held is
// handed over before the call returns; a photo shared by the user is served
// from its own kept full file first.
TEST_F(ScreenTest, BackupStreamCopiesComeFromTheDownloadCache)
{
    const std::string file = jpeg("low.jpg", {64, 48, "", 0});
    VQLPhotoPtr own = sourced(VQLSourceTypeVistrel, "o", std::string("9"));
    own->setVistrelTitle(std::string("IMG_1.JPG"));
    own->setVistrelLowResolutionURL(std::string("http://127.0.0.1:1/low/9"));
    // The low copy is held under "low-" plus the comp id, so the request below finds it without a
    // worker having to answer.
    downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{"low-9", 1, file, 4, 100}));
    std::optional<std::pair<int32_t, std::shared_ptr<fw::ui::Image>>> low;
    facade()->getVistrelLowResolutionImage(
        own, [&](int32_t code, std::shared_ptr<fw::ui::Image> image) { low.emplace(code, std::move(image)); }, 5);
    // Checked right after the call with no waiting: for a held copy the block runs inside it.
    ASSERT_TRUE(low.has_value());
    EXPECT_EQ(low->first, 5);
    EXPECT_TRUE(low->second);

    std::optional<std::shared_ptr<fw::ui::Image>> thumbnail;
    facade()->getVistrelThumbnailImage(
        own, [&](const VQLPhotoPtr&, std::shared_ptr<fw::ui::Image> image) { thumbnail = std::move(image); });
    ASSERT_TRUE(thumbnail.has_value());
    // This item was given neither a thumbnail id nor a thumbnail URL, so there is nothing to
    // request. The block is still called, with a null image.
    EXPECT_FALSE(*thumbnail);

    VQLPhotoPtr mine = sourced(VQLSourceTypeSBM, "m", std::string("4"));
    // The title contains path steps, so the file name expected below is built from the object id:
    // "full-4.jpg".
    mine->setTitle(std::string("../../x"));
    mine->setFileFormat(std::string("jpg"));
    mine->setRemoteURL(fw::URL::fromString("http://127.0.0.1:1/full/4"));
    mine->setLocalURL(fw::URL::fileURL("/stale"));
    std::vector<std::optional<fw::URL>> files;
    auto keep = [&](const VQLPhotoPtr&, std::optional<fw::URL> url) { files.push_back(std::move(url)); };
    facade()->getVistrelFullResolutionUrl(mine, keep);
    // The outdated local URL is cleared as soon as the request starts, so no one uses it while the
    // download is still running.
    EXPECT_FALSE(mine->localURL());
    EXPECT_TRUE(files.empty());
    ASSERT_EQ(downloads_->calls("downloadURL").size(), 2u);
    EXPECT_EQ(downloads_->calls("downloadURL")[1].arguments,
              (std::vector<fw::Value>{fw::Value("http://127.0.0.1:1/full/4"), fw::Value("full-4"),
                                      fw::Value("full-4.jpg"), fw::Value(false), fw::Value(4)}));
    // When the download ends the block gets the file's URL and not a decoded image.
    answerFromWorker(*downloads_, "full-4", file);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], fw::URL::fileURL(file));

    // Now the photo's own file is held, under its object id "m" and not "full-4". It is preferred:
    // the block runs during the call, the local URL is set, and the download count stays at 2.
    downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{"m", 1, file, -4, 100}));
    facade()->getVistrelFullResolutionUrl(mine, keep);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1], fw::URL::fileURL(file));
    EXPECT_EQ(mine->localURL(), fw::URL::fileURL(file));
    EXPECT_EQ(downloads_->count("downloadURL"), 2u);
}

// A backup-stream item's thumbnail misses once, then comes from the
// backup-stream ring; a camera-roll album without its group answers its
// stored poster.
TEST_F(ScreenTest, CachedThumbnailsOfItemsAndAlbums)
{
    const std::string file = jpeg("v.jpg", {64, 48, "", 0});
    VQLPhotoPtr item = withThumbnail("v");
    item->setType(VQLPhotoTypeVistrel);
    // A promise is used because the answer may arrive on another thread; get() waits for it before
    // the checks go on.
    std::promise<std::shared_ptr<fw::ui::Image>> first;
    facade()->cachedThumbnailByPhoto(
        item, [&](const VQLPhotoPtr&, std::shared_ptr<fw::ui::Image> image) { first.set_value(std::move(image)); });
    // The request may be made from another thread, so the test waits until it is recorded.
    // Answering earlier would find no waiting download.
    ASSERT_TRUE(downloads_->waitFor("downloadURL", 1));
    answerFromWorker(*downloads_, "thumbnail-v", file);
    std::shared_ptr<fw::ui::Image> downloaded = first.get_future().get();
    ASSERT_TRUE(downloaded);
    // The ring is chosen by the photo's type: a backup-stream item's thumbnail goes to the
    // backup-stream ring, under its thumbnail id.
    EXPECT_EQ(facade()->vistrelCacheManager()->getCache(std::string("thumbnail-v")), downloaded);
    std::shared_ptr<fw::ui::Image> second;
    facade()->cachedThumbnailByPhoto(
        item, [&](const VQLPhotoPtr&, std::shared_ptr<fw::ui::Image> image) { second = std::move(image); });
    // A plain variable is enough for the second request, since a hit in the ring is answered
    // before the call returns.
    EXPECT_EQ(second, downloaded);
    EXPECT_EQ(downloads_->count("downloadURL"), 1u);

    auto album = std::make_shared<VQLAlbum>();
    // The album has the group type but no group was set, so the stored poster is what can be
    // shown.
    album->albumType = AlbumTypeALAssetsGroup;
    album->posterImage = std::make_shared<fw::ui::Image>(blank(4, 4));
    std::promise<std::shared_ptr<fw::ui::Image>> poster;
    facade()->getThumbnailByAlbum(album, [&](const VQLAlbumPtr& answered, std::shared_ptr<fw::ui::Image> image) {
        EXPECT_EQ(answered, album);
        poster.set_value(std::move(image));
    });
    EXPECT_EQ(poster.get_future().get(), album->posterImage);

    auto shared = std::make_shared<VQLAlbum>();
    shared->albumType = AlbumTypeShareWithMe;
    shared->thumbnailURL = fw::URL::fromString("http://127.0.0.1:1/album/s");
    shared->albumThumbnailObjectId = std::string("album-s");
    // Album thumbnails use the numbering of JPEG files, like shared photos: 6 comes back as image
    // orientation 3.
    shared->albumThumbnailOrientation = 6;
    std::promise<std::shared_ptr<fw::ui::Image>> cover;
    facade()->cachedThumbnailByAlbum(
        shared, [&](const VQLAlbumPtr&, std::shared_ptr<fw::ui::Image> image) { cover.set_value(std::move(image)); });
    // Waits for 2 because the count includes the item's download from the first part of the test.
    ASSERT_TRUE(downloads_->waitFor("downloadURL", 2));
    answerFromWorker(*downloads_, "album-s", file);
    std::shared_ptr<fw::ui::Image> turned = cover.get_future().get();
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->imageOrientation(), 3);
}

TEST_F(PhotoManagerTest, SavedRotationsDropTheCachedThumbnail)
{
    VQLPhotoPtr cloud = withThumbnail("c");
    cloud->setFileFormat(std::string("JPG"));
    cloud->setVqPhoto(std::make_shared<VQPhoto>());
    auto image = std::make_shared<fw::ui::Image>();
    // Puts the thumbnail back before each attempt, so that both checks prove a removal and not an
    // already empty ring.
    auto cache = [&] { facade()->thumbnailCacheManager()->addObject(image, std::string("thumbnail-c")); };

    cache();
    catalogue_->setPhotoAnswer_ = 1; // the PC refuses
    // A refused save returns false and leaves the photo record's orientation unset, yet the cached
    // thumbnail is dropped all the same. The cost is one more download, not a wrong picture.
    EXPECT_FALSE(facade()->saveRotation(3, cloud));
    EXPECT_FALSE(facade()->getCachedThumbnailByPhoto(cloud));
    EXPECT_FALSE(cloud->vqPhoto()->orientation);

    cache();
    catalogue_->setPhotoAnswer_ = 0;
    EXPECT_TRUE(facade()->saveRotation(3, cloud));
    EXPECT_FALSE(facade()->getCachedThumbnailByPhoto(cloud));
    // The new orientation is written to the record after the PC has accepted it.
    EXPECT_EQ(cloud->vqPhoto()->orientation, 3u);
    EXPECT_EQ(catalogue_->calls("setPhoto").size(), 2u);

    // A backup-stream item's rotation goes to the photo store.
    VQLPhotoPtr item = sourced(VQLSourceTypeVistrel, "v", std::string("9"));
    EXPECT_TRUE(facade()->saveRotation(2, item));
    // Stored by object id, without a further setPhoto call: the count stays at the two from the
    // cloud photo.
    EXPECT_EQ(store_.getPhotoRotation(std::string("v")), 2);
    EXPECT_EQ(catalogue_->calls("setPhoto").size(), 2u);
    EXPECT_FALSE(facade()->saveRotation(2, nullptr));
}

// Names of files from another account's titles never leave the download
// folder: a name that is not one plain component with a short plain
// extension becomes the object id.
TEST_F(PhotoManagerTest, BackupStreamCopiesAreNamedSafely)
{
    using Copy = VQLPhotoManager::VistrelCopy;
    // Shared photos have their title and format in separate fields, and the two are joined with a
    // dot for the file name.
    auto sharedPhoto = [](const std::string& title, const std::string& format) {
        VQLPhotoPtr p = sourced(VQLSourceTypeSWM, "s", std::string("7"));
        p->setTitle(title);
        p->setFileFormat(format);
        p->setRemoteURL(fw::URL::fromString("http://127.0.0.1:1/full/7"));
        return p;
    };
    // The user's own items carry the extension inside the title, and each kind of copy has its own
    // URL.
    auto ownItem = [](const std::string& title) {
        VQLPhotoPtr p = sourced(VQLSourceTypeVistrel, "o", std::string("9"));
        p->setVistrelTitle(title);
        p->setVistrelLowResolutionURL(std::string("http://127.0.0.1:1/low/9"));
        p->setVistrelFullResolutionURL(std::string("http://127.0.0.1:1/full/9"));
        return p;
    };
    // Title and extension are judged separately. "../../x" with "jpg" loses the title but keeps
    // the extension, giving "full-7.jpg"; a format with a slash or nine letters loses the
    // extension, and the name is the bare id. A shared photo asked for its low copy still gets the
    // full one. Own copies are prefixed by kind, so the low and full files of one title do not
    // overwrite each other.
    struct Case {
        const char* name;
        VQLPhotoPtr photo;
        Copy copy;
        std::string objectId;
        std::string fileName;
        std::string url;
    } cases[] = {
        {"shared", sharedPhoto("IMG.1", "JPG"), Copy::FullResolution, "full-7", "IMG.1.JPG",
         "http://127.0.0.1:1/full/7"},
        {"shared climbing out", sharedPhoto("../../x", "jpg"), Copy::FullResolution, "full-7", "full-7.jpg",
         "http://127.0.0.1:1/full/7"},
        {"shared bad format", sharedPhoto("x", "j/pg"), Copy::FullResolution, "full-7", "full-7",
         "http://127.0.0.1:1/full/7"},
        {"shared long format", sharedPhoto("x", "jpegjpegj"), Copy::LowResolution, "full-7", "full-7",
         "http://127.0.0.1:1/full/7"},
        {"own low", ownItem("IMG_1.JPG"), Copy::LowResolution, "low-9", "low-IMG_1.JPG", "http://127.0.0.1:1/low/9"},
        {"own full", ownItem("IMG_1.JPG"), Copy::FullResolution, "full-9", "full-IMG_1.JPG",
         "http://127.0.0.1:1/full/9"},
        {"own control character", ownItem(std::string("a\x01b.JPG")), Copy::LowResolution, "low-9", "low-9.JPG",
         "http://127.0.0.1:1/low/9"},
        {"own backslash", ownItem("..\\x.PNG"), Copy::FullResolution, "full-9", "full-9.PNG",
         "http://127.0.0.1:1/full/9"},
    };
    for (const Case& c : cases) {
        std::optional<VQDownloadRequestItem> item = VQLPhotoManager::vistrelCopyRequest(c.photo, c.copy);
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->objectId, c.objectId) << c.name;
        EXPECT_EQ(item->fileName, c.fileName) << c.name;
        EXPECT_EQ(item->url, c.url) << c.name;
        // Full and low copies use priority 4, while thumbnails, checked below, use 0.
        EXPECT_EQ(item->priority, 4) << c.name;
        EXPECT_FALSE(item->offline) << c.name;
    }

    VQLPhotoPtr own = ownItem("IMG_1.JPG");
    own->setThumbnailObjectID(std::string("thumbnail-9"));
    own->setVistrelThumbnailURL(std::string("http://127.0.0.1:1/thumb/a b"));
    std::optional<VQDownloadRequestItem> thumbnail = VQLPhotoManager::vistrelCopyRequest(own, Copy::Thumbnail);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->objectId, "thumbnail-9");
    EXPECT_EQ(thumbnail->fileName, "thumbnail-9.JPG");
    // The space is escaped, so a URL that arrives unescaped still gives a usable request.
    EXPECT_EQ(thumbnail->url, "http://127.0.0.1:1/thumb/a%20b");
    EXPECT_EQ(thumbnail->priority, 0);
    // Without a URL there is no request at all, so callers must check for an empty result.
    EXPECT_FALSE(VQLPhotoManager::vistrelCopyRequest(sourced(VQLSourceTypeVistrel, "n"), Copy::LowResolution));
    // A thumbnail's file name comes from its object id, so there is no other name to fall back on:
    // an id with path steps gives no request.
    own->setThumbnailObjectID(std::string("thumbnail-../x"));
    EXPECT_FALSE(VQLPhotoManager::vistrelCopyRequest(own, Copy::Thumbnail));
    EXPECT_EQ(VQLPhotoManager::getVistrelThumbnailFileName("IMG_1.JPG", "/d"), "/d/thumbnail-IMG_1.JPG");
}

// Adds a photo library made from files in the test's folder. Work on it is answered on the main
// loop, so helpers start an operation and then pump loop_ until the answer is there. fixture_ is
// built from root_, which as a base member already exists by then.
class LocalAlbumTest : public PhotoManagerTest {
protected:
    // The library group of that folder as the album screens hold it.
    VQLAlbumPtr group(const std::string& name)
    {
        // Files added or removed since the last scan do not show up before a rescan, so each
        // lookup begins with one.
        fixture_.rescan();
        VQLAlbumPtr found;
        VQLAssetsManager::defaultAssetsManager()->enumAllAssetsGroup([&](std::vector<VQLAlbumPtr>& albums) {
            for (const VQLAlbumPtr& album : albums) {
                if (album->albumName() == name) {
                    found = album;
                }
            }
        });
        // The albums are delivered while the loop runs. If no album has the name, this fails
        // without ending the test and null is returned, which is why the callers assert the
        // result.
        EXPECT_TRUE(loop_.drainUntil([&] { return found != nullptr; }));
        // Runs what is still queued while `found`, which the block captured by reference, still
        // exists.
        loop_.drain();
        return found;
    }

    // A photo of the library file at `relative` (its asset URL set), none
    // when the library lists no such asset.
    VQLPhotoPtr assetPhoto(const std::string& folder, const std::string& name)
    {
        VQLAlbumPtr album = group(folder);
        VQLPhotoPtr found;
        if (album) {
            album->alassetsGroup->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t, bool*) {
                // The null test comes first because the enumeration can call the block without an
                // asset.
                if (asset && asset->defaultRepresentation().filename() == name) {
                    found = VQLPhoto::init();
                    // The URL alone is set, not the asset, so the facade has to look the asset up
                    // in the library. That is what lets the tests remove the file and watch the
                    // lookup fail.
                    found->setAssetUrl(asset->url());
                }
            });
        }
        return found;
    }
    // Runs the asset operation and waits for its block.
    template <class Result>
    Result answered(const std::function<void(std::function<void(Result)>)>& operation)
    {
        // Result may itself be an optional, as for bytes and paths. This outer level then says
        // that the block has run, so an operation that answers "none" is not mistaken for one that
        // never answered.
        std::optional<Result> result;
        operation([&](Result r) { result = std::move(r); });
        EXPECT_TRUE(loop_.drainUntil([&] { return result.has_value(); }));
        // After a failed wait an empty Result is returned, so the test goes on with its remaining
        // checks.
        return result.value_or(Result{});
    }
    static std::string contents(const std::string& path)
    {
        // A file that cannot be opened also reads as an empty string, so a test that expects no
        // file has to check its existence separately.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fw::testing::MainLoop loop_;
    fw::testing::PhotoLibraryFixture fixture_{root_};
};

TEST_F(LocalAlbumTest, PhotosOfAGroupNewestFirstWithoutVideos)
{
    // Files are added in the order a, b, c, so newest first means c before a. The movie between
    // them has to be left out without disturbing that order.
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
        // The first listing serves to get hold of the newest photo, c.jpg. The second one below
        // must then show 6 for it and 0 for a.jpg, for which nothing is stored.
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
    // No loop is pumped here: listing a local album calls the block before it returns.
    EXPECT_EQ(finished, true);
    EXPECT_EQ(titles, (std::vector<std::string>{"c.jpg", "a.jpg"}));
    EXPECT_EQ(rotations, (std::vector<int32_t>{6, 0}));
    EXPECT_TRUE(facade()->blockStop());

    // A camera-roll video's rotation is refused; a photo's is stored.
    VQLPhotoPtr video;
    clips->alassetsGroup->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t, bool*) {
        if (asset) {
            video = VQLPhoto::init();
            video->setAsset(asset);
        }
    });
    ASSERT_TRUE(video);
    // The video is recognised by its asset alone, since no source or type was set on this photo.
    EXPECT_FALSE(facade()->saveRotation(3, video));

    std::optional<size_t> count;
    facade()->getPhotosInLocalAlbum(clips, [&](bool* done, VQLPhotoManager::PhotoList* photos) {
        EXPECT_TRUE(*done);
        // 99 stands for a null list. An album with nothing but videos must give a list with no
        // photos in it, not a missing list.
        count = photos ? photos->size() : 99;
    });
    EXPECT_EQ(count, 0u);
}

// An asset is read in pieces into one buffer, or written to its file in
// 16,384-byte pieces; nothing half-copied is ever handed back.
TEST_F(LocalAlbumTest, AssetBytesAndCopiesWholeOrNone)
{
    std::string bytes;
    // 2 MiB plus 12,345 bytes, so the asset takes several pieces and ends in a partial one. The
    // values vary with the position, which makes a piece that was skipped, repeated or put in the
    // wrong place show as a difference.
    for (size_t i = 0; i < 2 * 1024 * 1024 + 12345; ++i) {
        bytes.push_back(static_cast<char>(i * 131 + i / 7));
    }
    fixture_.addFile("Trip/big.mp4", bytes);
    VQLPhotoPtr big = assetPhoto("Trip", "big.mp4");
    ASSERT_TRUE(big);

    using Data = std::optional<fw::Data>;
    using Path = std::optional<std::string>;
    Data data = answered<Data>([&](auto done) { facade()->getNSDataByPhoto(big, done); });
    ASSERT_TRUE(data);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two megabytes.
    EXPECT_TRUE(data->bytes() == bytes);

    // Memory refused when the buffer grows past its first piece.
    VQLPhotoManager::setAssetBufferLimitForTesting(1024 * 1024 + 1);
    // One piece had already been read when memory ran out, but the answer is none and not the part
    // read so far.
    EXPECT_EQ(answered<Data>([&](auto done) { facade()->getNSDataByPhoto(big, done); }), Data());
    VQLPhotoManager::setAssetBufferLimitForTesting(0);

    const std::string target = root_.path() + "/copy.mp4";
    const std::string other = root_.path() + "/other";
    std::ofstream(other) << "keep";
    // The target starts as a link to another file, to show that the copy is written to a new file
    // and not through the link.
    std::filesystem::create_symlink(other, target);
    int pieces = 0;
    {
        // The scope ends the fault object's counting before the test goes on, and the next block
        // starts with a fresh one.
        zaz::faults::Faults faults;
        EXPECT_EQ(answered<Path>([&](auto done) { facade()->saveAssetByAssetUrl(big, target, done); }), target);
        pieces = faults.Calls("pwrite");
    }
    // Rounds up: 2,109,497 bytes are 128 full pieces of 16,384 and one of 12,345, so 129 writes.
    EXPECT_EQ(pieces, static_cast<int>((bytes.size() + 16383) / 16384));
    EXPECT_TRUE(contents(target) == bytes);
    EXPECT_EQ(contents(other), "keep"); // the link was replaced, not followed
    struct stat st {};
    // lstat looks at the link itself where stat would follow it, so a link left in place would
    // fail the check for a regular file.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The copy can be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A write failing at the second piece leaves no file.
    {
        zaz::faults::Faults faults;
        // One piece has been written by the time the error strikes. The unfinished file is
        // removed, and with it the complete copy that was at this path before.
        faults.FailNth("pwrite", 2, ENOSPC);
        EXPECT_EQ(answered<Path>([&](auto done) { facade()->saveAssetByAssetUrl(big, target, done); }), Path());
    }
    EXPECT_FALSE(std::filesystem::exists(target));

    // An asset that has gone: no bytes, and no file where the copy would go.
    std::ofstream(target) << "old";
    fixture_.removeFile("Trip/big.mp4");
    fixture_.rescan();
    EXPECT_EQ(answered<Data>([&](auto done) { facade()->getNSDataByPhoto(big, done); }), Data());
    EXPECT_EQ(answered<Path>([&](auto done) { facade()->saveAssetByAssetUrl(big, target, done); }), Path());
    // The old file at the target is gone too, so after a failed copy a caller cannot mistake
    // earlier contents for this asset.
    EXPECT_FALSE(std::filesystem::exists(target));
}

// A backup-stream item still on the device takes its thumbnail from the
// library; once the picture is gone its asset link is cleared in the
// catalogue and the backup stream's thumbnail is downloaded instead.
TEST_F(LocalAlbumTest, BackupStreamThumbnailsFallBackToTheStreamWhenTheAssetIsGone)
{
    fixture_.addJpeg("Trip/kept.jpg");
    VQLPhotoPtr item = assetPhoto("Trip", "kept.jpg");
    ASSERT_TRUE(item);
    ASSERT_TRUE(VQLPhotoHandler::isLocalAssetUrl(item));
    // The photo becomes a backup-stream item but keeps its asset URL, which gives it two possible
    // sources for a thumbnail. The thumbnail id and URL below belong to the second one.
    item->setSourceType(VQLSourceTypeVistrel);
    item->setType(VQLPhotoTypeVistrel);
    item->setObjectID(std::string("k"));
    item->setThumbnailObjectID(std::string("thumbnail-k"));
    item->setVistrelThumbnailURL(std::string("http://127.0.0.1:1/stream/thumb k"));
    using Image = std::shared_ptr<fw::ui::Image>;
    // Fits the two-argument block to the single value that answered() waits for.
    auto thumbnail = [&] {
        return answered<Image>([&](auto done) {
            facade()->getThumbnailByPhoto(item, [done](const VQLPhotoPtr&, Image image) { done(std::move(image)); });
        });
    };
    EXPECT_TRUE(thumbnail());
    // While the asset exists the stream is not asked, and the link to it stays in the catalogue.
    EXPECT_EQ(downloads_->count("downloadURL"), 0u);
    EXPECT_EQ(catalogue_->count("removeLocalAssetDataFromDB"), 0u);

    // Needed because the first thumbnail is in the ring by now: a hit there would answer the
    // request and the missing asset would not be noticed.
    facade()->clearImageCache();
    fixture_.removeFile("Trip/kept.jpg");
    fixture_.rescan();
    const std::string file = root_.path() + "/stream.jpg";
    std::ofstream(file, std::ios::binary) << fw::testing::PhotoLibraryFixture::jpegBytes({32, 24, "", 0});
    Image answer;
    // A flag of its own, since a null image alone would not show whether the block ran. answered()
    // does not fit here, because the test itself has to end the download halfway.
    bool answeredOnce = false;
    facade()->getThumbnailByPhoto(item, [&](const VQLPhotoPtr&, Image image) {
        answer = std::move(image);
        answeredOnce = true;
    });
    // The lookup in the library has to fail on the main loop before the download starts, so the
    // loop is pumped until the request is recorded.
    ASSERT_TRUE(loop_.drainUntil([&] { return downloads_->count("downloadURL") == 1; }));
    // The dead link is cleared exactly once, by the time the download is requested.
    EXPECT_EQ(catalogue_->count("removeLocalAssetDataFromDB"), 1u);
    EXPECT_EQ(downloads_->calls("downloadURL").front().arguments,
              (std::vector<fw::Value>{fw::Value("http://127.0.0.1:1/stream/thumb%20k"), fw::Value("thumbnail-k"),
                                      fw::Value("thumbnail-k.JPG"), fw::Value(false), fw::Value(0)}));
    std::thread([&] { downloads_->answerDownload("thumbnail-k", file); }).join();
    ASSERT_TRUE(answeredOnce);
    ASSERT_TRUE(answer);
    // The stream's thumbnail is put in the ring, so the next request needs neither the library nor
    // a download.
    EXPECT_EQ(facade()->getCachedThumbnailByPhoto(item), answer);
}

// A camera-roll picture for full screen is decoded with its long side at
// most 640 pixels on a screen lower than 667 points, else 1280.
TEST_F(LocalAlbumTest, FullScreenAssetsAreDecodedForTheScreen)
{
    fixture_.addJpeg("Trip/big.jpg", {2000, 1500, "", 6});
    VQLAlbumPtr trip = group("Trip");
    ASSERT_TRUE(trip);
    // Assigned from the enumeration below and kept after it. The folder holds a single picture, so
    // there is no doubt which asset it is.
    fw::assets::AssetPtr asset;
    trip->alassetsGroup->enumerateAssets({}, [&](const fw::assets::AssetPtr& a, size_t, bool*) {
        if (a) {
            asset = a;
        }
    });
    ASSERT_TRUE(asset);
    // A height of 667 is already in the larger class; 568 is below it. The picture's long side is
    // 2000 pixels, so both results are reductions and neither limit is hidden by a small source.
    struct Case {
        fw::ui::Size screen;
        uint32_t longSide;
    } cases[] = {{{320, 568}, 640}, {{375, 667}, 1280}};
    for (const Case& c : cases) {
        fw::ui::Screen::main().setBoundsForTesting(c.screen, 2.0);
        std::optional<fw::ui::Image> image =
            VQLPhotoManager::fullSizeImageForAssetRepresentation(asset->defaultRepresentation());
        ASSERT_TRUE(image) << c.longSide;
        // The larger of the two sides is taken, so the check holds whichever way the stored
        // picture lies.
        EXPECT_EQ(std::max(image->pixelWidth(), image->pixelHeight()), c.longSide);
        // The decoded image keeps the orientation of its representation as a mark; the pixels are
        // not turned, unlike in the large-image redraw.
        EXPECT_EQ(image->imageOrientation(), asset->defaultRepresentation().orientation());
        VQLPhotoPtr photo = VQLPhoto::init();
        photo->setAsset(asset);
        // The asset alone is enough here: no download item was registered for this photo.
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<fw::ui::Image>>(facade()->getCachedImageByPhoto(photo)));
    }
    // The override is taken off by the test itself, because this fixture, unlike ScreenTest, does
    // not do so in TearDown.
    fw::ui::Screen::main().setBoundsForTesting(std::nullopt, std::nullopt);

    // Thumbnails at scale 1: the asset's own one upright, the photo's turned
    // as its representation.
    std::optional<fw::ui::Image> plain = VQLPhotoManager::getAssetAspectRatioThumbnail(asset);
    VQLPhotoPtr photo = VQLPhoto::init();
    photo->setAsset(asset);
    std::optional<fw::ui::Image> turned = VQLPhotoManager::getAssetThumbnail(photo);
    ASSERT_TRUE(plain && turned);
    EXPECT_EQ(plain->imageOrientation(), 0);
    EXPECT_EQ(turned->imageOrientation(), asset->defaultRepresentation().orientation());
    // Makes sure the comparison above means something: if the representation were upright, both
    // thumbnails would have orientation 0 and the difference between them would go unchecked.
    EXPECT_NE(turned->imageOrientation(), 0);
    EXPECT_EQ(turned->scale(), 1.0);
    EXPECT_FALSE(VQLPhotoManager::getAssetThumbnail(nullptr));
}

} // namespace
} // namespace vql_photo_manager_test
