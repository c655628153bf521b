#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "recording_app_shell_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_download_manager_view.h"
#include "recording_email_share_manager_view.h"
#include "recording_vistrel_manager_view.h"
#include "vql_assets_manager.h"
#include "vql_database_manager.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"
#include "vql_preferences.h"
#include "vql_share_group.h"

namespace vql_photo_shares_test {
namespace {

using app_testing::Call;
using fw::Value;

// Builds the array value that a recorded list argument is compared with; the order of the items
// counts. The items come by value so that their strings can be moved out.
Value texts(std::vector<std::string> items)
{
    fw::Array out;
    for (std::string& item : items) {
        out.push_back(Value(std::move(item)));
    }
    return Value(std::move(out));
}

// The comp id is derived from the object id, "A" giving "c-A", so the two ids of one photo differ
// and a call that passed the wrong one would show. The recipients are one comma-separated string,
// as in "r1,r2", or absent.
VQLPhotoPtr photo(const std::string& objectId, int32_t source, std::optional<std::string> recipients = std::nullopt)
{
    VQLPhotoPtr made = VQLPhoto::init();
    made->setObjectID(objectId);
    made->setCompId("c-" + objectId);
    made->setTitle(objectId);
    made->setSourceType(source);
    made->setRecipientList(std::move(recipients));
    return made;
}

VQLAlbumPtr album(const std::string& collectionId)
{
    auto made = std::make_shared<VQLAlbum>();
    made->collectionID = collectionId;
    return made;
}

// A catalogue whose answers the test chooses: unreadable share tables, a PC
// that fails the second album or photo of an edit.
class ScriptedCatalogue final : public app_testing::RecordingCloudPhotoManagerView {
public:
    // Makes the four shared-list queries answer nullopt, which stands for a failed read and
    // differs from an empty list.
    bool unreadable = false;
    // Fails creating and renaming an album only; deleting albums and removing photos fail by the
    // length of their list instead.
    bool pcOffline = false;

    // The base call is made for its record alone and its result dropped. It comes first so that
    // the query is recorded even when the answer is nullopt.
    std::optional<ShareGroupList> getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                 bool offlineOnly) override
    {
        RecordingCloudPhotoManagerView::getAllSWMAlbumsIsContainPhotos(withPhotos, sortType, offlineOnly);
        return unreadable ? std::nullopt : std::optional<ShareGroupList>(oneGroup("ann"));
    }
    std::optional<ShareGroupList> getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                 bool offlineOnly) override
    {
        RecordingCloudPhotoManagerView::getAllSBMAlbumsIsContainPhotos(withPhotos, sortType, offlineOnly);
        return unreadable ? std::nullopt : std::optional<ShareGroupList>(oneGroup("me"));
    }
    std::optional<PhotoList> getPhotosInSWMAlbumByIDAndAccount(const std::string& shareAlbumId,
                                                               const std::string& shareAccount, int32_t sortType,
                                                               bool offlineOnly,
                                                               const std::optional<std::string>& dateFilter) override
    {
        RecordingCloudPhotoManagerView::getPhotosInSWMAlbumByIDAndAccount(shareAlbumId, shareAccount, sortType,
                                                                          offlineOnly, dateFilter);
        return unreadable ? std::nullopt : std::optional<PhotoList>(PhotoList{photo("s1", VQLSourceTypeSWM)});
    }
    std::optional<PhotoList> getPhotosInSBMAlbumByIDAndAccount(const std::string& shareAlbumId, int32_t sortType,
                                                               bool offlineOnly,
                                                               const std::optional<std::string>& dateFilter) override
    {
        RecordingCloudPhotoManagerView::getPhotosInSBMAlbumByIDAndAccount(shareAlbumId, sortType, offlineOnly,
                                                                          dateFilter);
        return unreadable ? std::nullopt : std::optional<PhotoList>(PhotoList{photo("b1", VQLSourceTypeSBM)});
    }
    std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) override
    {
        // The recorder supplies the new id, which passes through unchanged while the PC is online.
        auto id = RecordingCloudPhotoManagerView::createNewVirtualAlbum(albumName);
        return pcOffline ? std::nullopt : id;
    }
    // The base call sees doneCount first, then secondFails overwrites it for two albums or more.
    // For shorter lists the count stays as the base call left it.
    bool deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount) override
    {
        RecordingCloudPhotoManagerView::deleteVirtualAlbum(albums, doneCount);
        return secondFails(albums.size(), doneCount);
    }
    bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount) override
    {
        RecordingCloudPhotoManagerView::removePhoto(photos, collectionId, doneCount);
        return secondFails(photos.size(), doneCount);
    }
    bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) override
    {
        // The base call stands left of the && so that it runs, and is recorded, with the PC
        // offline too.
        return RecordingCloudPhotoManagerView::renameVirtualAlbum(collectionId, newName) && !pcOffline;
    }

private:
    // Builds a new group on every call, so a test that changed one answer would not affect the
    // next. The account name tells the two directions apart: "ann" for albums shared with the
    // user, "me" for the user's own.
    static ShareGroupList oneGroup(const std::string& account)
    {
        auto group = std::make_shared<VQLShareGroup>();
        group->shareAccount = account;
        group->albums.push_back(album("ScrapBook"));
        return {group};
    }
    // Plays a PC that stops after the first item. Three albums give false with a count of 1; one
    // photo, or none, gives true and leaves the count alone. The count pointer may be null.
    static bool secondFails(size_t items, int32_t* doneCount)
    {
        if (items < 2) {
            return true;
        }
        if (doneCount) {
            *doneCount = 1;
        }
        return false;
    }
};

class PhotoSharesTest : public ::testing::Test {
protected:
    // The resets run before the installs, so that state left by an earlier test is gone and the
    // reset of the views cannot undo the new ones. A derived fixture with its own SetUp must call
    // this one first.
    void SetUp() override
    {
        app_log::resetForTesting();
        AppViews::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQLAssetsManager::resetForTesting();
        VQLPhotoHandler::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installDownloadManager(downloads_);
        AppViews::installAppShell(shell_);
        AppViews::installVistrelManager(backup_);
        AppViews::installEmailShareManager(shares_);
    }
    // Puts the process-wide state back, the library's authorization override and the bundle path
    // included, while the fixture's members still exist. The facade is therefore reset before
    // anything it was pointed at is destroyed.
    void TearDown() override
    {
        VQLPhotoManager::resetForTesting();
        VQLAssetsManager::resetForTesting();
        VQLPhotoHandler::resetForTesting();
        fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(std::nullopt);
        fw::Bundle::setMainBundlePathForTesting("");
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    std::shared_ptr<VQLPhotoManager> facade() { return VQLPhotoManager::defaultPhotoManager(); }

    // The names and arguments of the calls one recorder received.
    static std::vector<std::pair<std::string, std::vector<Value>>> named(const std::vector<Call>& calls)
    {
        // Reduces the recorded calls to pairs that compare with ==, so one comparison checks
        // names, arguments, order and the absence of extra calls.
        std::vector<std::pair<std::string, std::vector<Value>>> out;
        for (const Call& call : calls) {
            out.emplace_back(call.name, call.arguments);
        }
        return out;
    }

    // Network and PC as the shell reports them: 0 none, 1 mobile not
    // allowed, 3 Wi-Fi; the PC 1 offline, 2 online.
    void connect(int32_t network, int32_t pc)
    {
        shell_->networkStatus_ = network;
        // The mobile switch follows from the network state: 3 gives true, 1 and 0 give false.
        shell_->canUseMobileNetwork_ = network >= 2;
        shell_->cloudPCConnectionStatus_ = pc;
    }

    // Declared first, so it is built before the other members and destroyed after them, and also
    // outlives the members of derived fixtures.
    fw::testing::TempAppRoot root_;
    std::shared_ptr<ScriptedCatalogue> catalogue_ = std::make_shared<ScriptedCatalogue>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
    std::shared_ptr<app_testing::RecordingVistrelManagerView> backup_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
    std::shared_ptr<app_testing::RecordingEmailShareManagerView> shares_ =
        std::make_shared<app_testing::RecordingEmailShareManagerView>();
};

// The edits answer what the catalogue answered, counts included: a PC that
// failed the second album must not read as all deleted.
TEST_F(PhotoSharesTest, VirtualAlbumEditsPassTheCataloguesAnswersOn)
{
    EXPECT_EQ(facade()->createNewVirtualAlbum("Trip"), "new-album");
    EXPECT_TRUE(facade()->addPhotos({photo("p1", VQLSourceTypeCloud)}, "a1"));
    EXPECT_TRUE(facade()->renameVirtualAlbum("a1", "Trip 2"));
    // Starts at -1, a value no count can have, so a count that was never written cannot pass for a
    // real one.
    int32_t done = -1;
    EXPECT_FALSE(facade()->deleteVirtualAlbum({album("a1"), album("a2"), album("a3")}, &done));
    EXPECT_EQ(done, 1);
    done = -1;
    EXPECT_FALSE(facade()->removePhoto({photo("p1", 1), photo("p2", 1)}, "a1", &done));
    EXPECT_EQ(done, 1);
    // A caller that wants no count passes null; a single photo also takes the scripted catalogue's
    // succeeding path.
    EXPECT_TRUE(facade()->removePhoto({photo("p3", 1)}, "a1", nullptr));

    // The count pointer is not among the recorded arguments, so the removal with a count and the
    // one without look alike here. The calls that failed are listed too, since a failure changes
    // the answer and not the record.
    EXPECT_EQ(named(catalogue_->calls()), (std::vector<std::pair<std::string, std::vector<Value>>>{
                                              {"createNewVirtualAlbum", {Value("Trip")}},
                                              {"addPhotos", {texts({"p1"}), Value("a1")}},
                                              {"renameVirtualAlbum", {Value("a1"), Value("Trip 2")}},
                                              {"deleteVirtualAlbum", {texts({"a1", "a2", "a3"})}},
                                              {"removePhoto", {texts({"p1", "p2"}), Value("a1")}},
                                              {"removePhoto", {texts({"p3"}), Value("a1")}},
                                          }));

    catalogue_->pcOffline = true;
    EXPECT_EQ(facade()->createNewVirtualAlbum("Trip"), std::nullopt);
    EXPECT_FALSE(facade()->renameVirtualAlbum("a1", "Trip 3"));
}

// Copies to the PC: every photo queued in order, then one wake-up of the
// worker, also when there is nothing new to queue.
TEST_F(PhotoSharesTest, SavingToThePCQueuesEachPhotoThenWakesTheWorkerOnce)
{
    facade()->saveToCloudPC({photo("one", VQLSourceTypeSWM), photo("two", VQLSourceTypeSWM)});
    facade()->saveToCloudPC({});
    // The first save gives the two imports and one signal, the empty save only the last signal.
    EXPECT_EQ(named(backup_->calls()), (std::vector<std::pair<std::string, std::vector<Value>>>{
                                           {"importPhotoByVistrel", {Value("one")}},
                                           {"importPhotoByVistrel", {Value("two")}},
                                           {"signalUploadQueue", {}},
                                           {"signalUploadQueue", {}},
                                       }));
}

// The shared lists: the hide-online setting decides the albums' offline
// switch, the caller's flag the photos'; account and album id reach the
// catalogue as they are, quotes included; an unreadable catalogue gives
// no albums and no photo list to the completions, empty photo lists to the
// short forms, and every completion sees its flag set.
TEST_F(PhotoSharesTest, SharedListsReachTheCatalogueWithTheirSelection)
{
    for (bool hide : {false, true}) {
        VQLPreferences::setHideOnlineContentValue(hide);
        // Cleared in each round, so that index 0 below is the call made under the current setting.
        catalogue_->clear();
        // Stays empty if the completion never runs, while a null list would give 0; the check for
        // 1 tells both from a proper answer. It also needs the completion to have run before the
        // call returns.
        std::optional<size_t> groups;
        facade()->getAllSWMAlbumsSortBy(3, [&](bool* finished, PhotoManagerView::ShareGroupList* list) {
            EXPECT_TRUE(*finished);
            groups = list ? list->size() : 0;
        });
        EXPECT_EQ(groups, 1u);
        EXPECT_EQ(facade()->getSBMAlbums(0).value().at(0)->shareAccount, "me");
        // The arguments are the photos switch, the sort type and the offline switch. Only the last
        // follows the setting, and the sort type is the caller's: 3 here, 0 for the other list.
        EXPECT_EQ(catalogue_->calls("getAllSWMAlbumsIsContainPhotos").at(0).arguments,
                  (std::vector<Value>{Value(false), Value(3), Value(hide)}));
        EXPECT_EQ(catalogue_->calls("getAllSBMAlbumsIsContainPhotos").at(0).arguments,
                  (std::vector<Value>{Value(false), Value(0), Value(hide)}));
    }
    // With the setting off, a true offline switch in the photo queries below can only come from
    // the caller's flag.
    VQLPreferences::setHideOnlineContentValue(false);

    const std::string account = "o'brien@x.org";
    // Holds both kinds of quote, a semicolon and a comment mark, so escaping or trimming on the
    // way to the catalogue would change the recorded value.
    const std::string albumId = "Scrap\"Book'; --";
    catalogue_->clear();
    size_t answers = 0;
    auto count = [&](bool* finished, PhotoManagerView::PhotoList* photos) {
        EXPECT_TRUE(*finished);
        // A failed ASSERT leaves only this lambda, before the pointer is used; the total of 2
        // checked later then falls short as well.
        ASSERT_NE(photos, nullptr);
        EXPECT_EQ(photos->size(), 1u);
        ++answers;
    };
    facade()->getPhotosInSWMAlbum(albumId, account, 1, true, std::string("201503"), count);
    EXPECT_EQ(facade()->getPhotosInSWMAlbum(albumId, account).size(), 1u);
    facade()->getPhotosInSBMAlbum(albumId, 1, true, std::string("201503"), count);
    EXPECT_EQ(facade()->getPhotosInSBMAlbum(albumId).size(), 1u);
    EXPECT_EQ(answers, 2u);
    // The short forms fill in what their callers leave out: sort type 0, offline switch false and
    // no date filter, which is recorded as a null value.
    EXPECT_EQ(
        named(catalogue_->calls()),
        (std::vector<std::pair<std::string, std::vector<Value>>>{
            {"getPhotosInSWMAlbumByIDAndAccount",
             {Value(albumId), Value(account), Value(1), Value(true), Value("201503")}},
            {"getPhotosInSWMAlbumByIDAndAccount", {Value(albumId), Value(account), Value(0), Value(false), Value()}},
            {"getPhotosInSBMAlbumByIDAndAccount", {Value(albumId), Value(1), Value(true), Value("201503")}},
            {"getPhotosInSBMAlbumByIDAndAccount", {Value(albumId), Value(0), Value(false), Value()}},
        }));

    catalogue_->unreadable = true;
    int finishedLists = 0;
    facade()->getAllSWMAlbumsSortBy(0, [&](bool* finished, PhotoManagerView::ShareGroupList* list) {
        EXPECT_TRUE(*finished);
        EXPECT_EQ(list, nullptr);
        ++finishedLists;
    });
    facade()->getAllSBMAlbumsSortBy(0, [&](bool* finished, PhotoManagerView::ShareGroupList* list) {
        EXPECT_TRUE(*finished);
        EXPECT_EQ(list, nullptr);
        ++finishedLists;
    });
    // No list, not an empty one: a page must not take an album it could not
    // read for one emptied.
    auto unread = [&](bool* finished, PhotoManagerView::PhotoList* photos) {
        EXPECT_TRUE(*finished);
        EXPECT_EQ(photos, nullptr);
        ++finishedLists;
    };
    facade()->getPhotosInSWMAlbum("a", "ann", 0, false, std::nullopt, unread);
    facade()->getPhotosInSBMAlbum("a", 0, false, std::nullopt, unread);
    // Two album lists and two photo lists: each completion must run exactly once even though there
    // is nothing to hand over.
    EXPECT_EQ(finishedLists, 4);
    // The short album form can still say that the read failed, through an empty optional. The
    // short photo forms return a plain list, so there a failed read looks like an empty album.
    EXPECT_FALSE(facade()->getSWMAlbums(0));
    EXPECT_TRUE(facade()->getPhotosInSWMAlbum("a", "ann").empty());
    EXPECT_TRUE(facade()->getPhotosInSBMAlbum("a").empty());
}

// Two sharers may both have a "ScrapBook": opening one marks only that
// sharer's album read.
TEST_F(PhotoSharesTest, ReadMarksNameTheSharerOfTheAlbum)
{
    // Set to a number the test can recognise, so the 4 read back below must have come from the
    // catalogue.
    catalogue_->unreadCount_ = 4;
    facade()->setSWMAlbumReadedByShareAlbumID("ScrapBook", "ann@x.org");
    facade()->setSWMPhotoReadedByCompID("c9");
    EXPECT_EQ(facade()->getSWMUnReadPhotos(), 4);
    EXPECT_EQ(named(catalogue_->calls()),
              (std::vector<std::pair<std::string, std::vector<Value>>>{
                  {"setSWMAlbumReadedWithShareAlbumID", {Value("ScrapBook"), Value("ann@x.org")}},
                  {"setSWMPhotoReadedWithCompID", {Value("c9")}},
                  {"getUnreadNewSharedPhotosCountFromSWM", {}},
              }));
}

// The badge counts the unread shared photos, and only the main thread sets
// it.
TEST_F(PhotoSharesTest, SharedBadgeCountsUnreadPhotosOnTheMainThread)
{
    fw::testing::MainLoop loop;
    auto controller = std::make_shared<fw::ui::ViewController>();
    catalogue_->unreadCount_ = 7;
    VQLPhotoHandler::updateSWMNewPhotosBadgeWithCountToNavigationbar(controller);
    EXPECT_EQ(controller->tabBarItem()->badgeValue(), "7");

    catalogue_->unreadCount_ = 2;
    // The join ends the worker's call before the badge is read, so finding 7 and not the new count
    // of 2 shows that this call did not set it.
    std::thread([&] { VQLPhotoHandler::updateSWMNewPhotosBadgeWithCountToNavigationbar(controller); }).join();
    EXPECT_EQ(controller->tabBarItem()->badgeValue(), "7");
}

// The camera roll's album comes from the library's enumeration with its
// counts, on the library's thread.
TEST_F(PhotoSharesTest, CameraRollAlbumComesFromTheLibrary)
{
    fw::testing::MainLoop loop;
    fw::testing::PhotoLibraryFixture library(root_);
    library.addJpeg("IMG_1.JPG");
    library.addMovie("MOV_1.MP4", 2);
    library.addJpeg("IMG_2.JPG");
    library.rescan();

    VQLAlbumPtr found;
    // The answer arrives while the loop is drained and writes to a local by reference, so the test
    // has to wait for it before going on.
    facade()->getCameraRollAlbum([&](const VQLAlbumPtr& album) { found = album; });
    ASSERT_TRUE(loop.drainUntil([&] { return found != nullptr; }));
    EXPECT_EQ(found->albumType, AlbumTypeALAssetsAll);
    // Two JPEGs and one movie were added: the movie must appear in the video count and not raise
    // the photo count to 3.
    EXPECT_EQ(found->photoCount, 2);
    EXPECT_EQ(found->videoCount, 1);
    EXPECT_TRUE(found->alassetsGroup);
}

// ---- deletion ----------------------------------------------------------------

class PhotoDeletionTest : public PhotoSharesTest {
protected:
    void SetUp() override
    {
        PhotoSharesTest::SetUp();
        // Deleted photos lose their kept copies in a store of the test's own:
        // the process's one outlives the test's root.
        std::filesystem::copy_file(APP_BUNDLE_DIR "/Photo.momd", root_.bundlePath() + "/Photo.momd");
        store_.init();
        // The facade gets a plain pointer to a member of this fixture. The inherited TearDown
        // resets the facade before that member is destroyed, and the order must stay so.
        facade()->setPhotoStore(&store_);
    }
    VQLDatabaseManager store_;

    // deletePhotos with a completion that records its counts.
    bool remove(const std::optional<PhotoManagerView::PhotoList>& photos)
    {
        // The completion writes through this, so it must not run after the fixture is gone. The
        // returned bool is the handler's own answer, separate from the counts.
        return VQLPhotoHandler::deletePhotos(photos, [this](int32_t deleted) { completions_.push_back(deleted); });
    }
    // One entry per completion that ran, so the size shows how often and the values show the
    // totals.
    std::vector<int32_t> completions_;
};

// The gate: without a cloud photo the network must be usable, with one the
// PC too; a failed gate shows its alert and calls nothing. Camera-roll
// photos are never deleted here, so the facade gets nothing to delete.
TEST_F(PhotoDeletionTest, TheGateDependsOnCloudPhotosInTheList)
{
    struct Case {
        const char* name;
        PhotoManagerView::PhotoList photos;
        int32_t network;
        int32_t pc;
        bool answer;
        std::vector<const char*> alerts;
    };
    // The PC state matters only with a cloud photo in the list: the first case passes with the PC
    // offline, the fourth does not. The second and third fail on the network although the PC is
    // online, and the third shows that an empty list goes through the gate as well.
    const Case cases[] = {
        {"camera roll, network", {photo("r1", 0), photo("r2", 0)}, 3, 1, true, {}},
        {"camera roll, no network", {photo("r1", 0), photo("r2", 0)}, 0, 2, false, {"showYourConnectionIsLost"}},
        {"empty list, no network", {}, 0, 2, false, {"showYourConnectionIsLost"}},
        {"cloud, Wi-Fi, PC offline", {photo("c1", 1)}, 3, 1, false, {"showCannotConnectToYourCloudPc"}},
        {"cloud, mobile not allowed", {photo("c1", 1)}, 1, 2, false, {"showAlertView"}},
    };
    for (const Case& c : cases) {
        connect(c.network, c.pc);
        shell_->clear();
        catalogue_->clear();
        completions_.clear();
        EXPECT_EQ(remove(c.photos), c.answer) << c.name;
        std::vector<std::string> alerts;
        for (const Call& call : shell_->calls()) {
            alerts.push_back(call.name);
        }
        EXPECT_EQ(alerts, std::vector<std::string>(c.alerts.begin(), c.alerts.end())) << c.name;
        // A passed gate with nothing to delete still completes once, with 0; a closed gate does
        // not complete at all, so a caller must go by the returned bool.
        EXPECT_EQ(completions_, c.answer ? std::vector<int32_t>{0} : std::vector<int32_t>{}) << c.name;
        EXPECT_TRUE(catalogue_->calls("deletePhotos").empty()) << c.name;
        EXPECT_TRUE(catalogue_->calls("deleteVistrels").empty()) << c.name;
        // This recorder is not cleared between the cases, so the check covers all the cases run so
        // far.
        EXPECT_TRUE(shares_->calls().empty()) << c.name;
    }
    // No list at all is refused without a completion, unlike the empty list of a passed gate.
    EXPECT_FALSE(remove(std::nullopt));
    EXPECT_TRUE(completions_.empty());
}

// Each kind goes its own way: a shared-by-me photo is unshared from its own
// recipients (never another photo's, never through the PC's delete), shared
// -with-me photos go to the share manager together, the backup-stream item
// waits while the PC holds the photo and goes to the facade while it is
// offline; one completion carries the total.
TEST_F(PhotoDeletionTest, EachKindIsDeletedByItsOwner)
{
    // A and A2 have the same recipients but B stands between them, so grouping only neighbours
    // would give one call too many.
    const PhotoManagerView::PhotoList selection = {
        photo("v1", VQLSourceTypeVistrel),
        photo("A", VQLSourceTypeSBM, std::string("r1,r2")),
        photo("W", VQLSourceTypeSWM),
        photo("B", VQLSourceTypeSBM, std::string("r3")),
        photo("A2", VQLSourceTypeSBM, std::string("r1,r2")),
    };
    using Calls = std::vector<std::pair<std::string, std::vector<Value>>>;
    // The shared-with-me photo goes first and has no recipients. The others follow by recipient
    // list, in the order in which each list first appears, with "r1,r2" split at the comma.
    const Calls shared = {
        {"photoSharingDeleteFileList", {texts({"W"}), Value()}},
        {"photoSharingDeleteFileList", {texts({"A", "A2"}), texts({"r1", "r2"})}},
        {"photoSharingDeleteFileList", {texts({"B"}), texts({"r3"})}},
    };

    connect(3, 2);
    EXPECT_TRUE(remove(selection));
    EXPECT_EQ(named(shares_->calls()), shared);
    EXPECT_TRUE(catalogue_->calls("deleteVistrels").empty());
    EXPECT_TRUE(catalogue_->calls("deletePhotos").empty());
    // W counts 1, A and A2 count 2 and B counts 1, which makes 4; v1 waits and is not counted.
    EXPECT_EQ(completions_, std::vector<int32_t>{4});

    // The PC is offline now, yet the gate opens, because none of the five photos is of the cloud
    // type. Here v1 is deleted too, and the total rises from 4 to 5.
    connect(3, 1);
    shares_->clear();
    completions_.clear();
    EXPECT_TRUE(remove(selection));
    EXPECT_EQ(named(shares_->calls()), shared);
    ASSERT_EQ(catalogue_->calls("deleteVistrels").size(), 1u);
    EXPECT_TRUE(catalogue_->calls("deletePhotos").empty());
    EXPECT_EQ(completions_, std::vector<int32_t>{5});

    // A refused group counts nothing, the others still do.
    shares_->clear();
    completions_.clear();
    // The refusal meets the first group asked, which is W alone, so the total is 5 - 1 = 4.
    shares_->refuseNext_ = true;
    EXPECT_TRUE(remove(selection));
    EXPECT_EQ(completions_, std::vector<int32_t>{4});
}

// A share manager that answers on a thread of its own later: the caller
// hears once, after the last group answered.
class LateShareManager final : public EmailShareManagerView {
public:
    bool photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                    const std::optional<std::vector<std::string>>&,
                                    const std::function<void(int32_t removed)>& completion) override
    {
        // Keeps a copy of the completion, since the reference is good only during the call, and
        // accepts the group without answering it.
        pending.emplace_back(static_cast<int32_t>(photos.size()), completion);
        return true;
    }
    void cleanShareFolderAtLaunch() override {}
    // The groups in the order they were asked, each with its number of photos and the completion
    // the test calls when it chooses.
    std::vector<std::pair<int32_t, std::function<void(int32_t)>>> pending;
};

TEST_F(PhotoDeletionTest, TheCompletionWaitsForTheLastGroup)
{
    auto late = std::make_shared<LateShareManager>();
    // Takes the place of the recorder that SetUp installed, so it must come before the deletion
    // starts.
    AppViews::installEmailShareManager(late);
    connect(3, 2);
    // Different recipients make two groups of A and B, and the cloud photo goes to the facade.
    // Because of that photo the gate needs the PC online.
    EXPECT_TRUE(remove(PhotoManagerView::PhotoList{photo("A", VQLSourceTypeSBM, std::string("r1")),
                                                   photo("B", VQLSourceTypeSBM, std::string("r2")),
                                                   photo("c", VQLSourceTypeCloud)}));
    ASSERT_EQ(late->pending.size(), 2u);
    EXPECT_TRUE(completions_.empty()); // the facade answered, the shares not yet
    // The second group answers first, and from another thread. The join is needed because the list
    // of completions has no lock and is read right after.
    std::thread([&] { late->pending[1].second(1); }).join();
    // Were it counted again, 1 for the cloud photo and 2 from this group would already make 3
    // while the first group is still open.
    late->pending[1].second(1); // a second answer of one group counts once
    EXPECT_TRUE(completions_.empty());
    late->pending[0].second(1);
    // One for the cloud photo and one for each of the two groups, in a single completion.
    EXPECT_EQ(completions_, std::vector<int32_t>{3});
}

} // namespace
} // namespace vql_photo_shares_test
