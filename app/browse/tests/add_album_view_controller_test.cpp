// The add-to-album picker pushed over the Albums tab: one album chosen at a
// time, the shared-by-me albums offered only without videos, the
// catalogue's add of the photos the album lacks, and the upload path that
// ends every add exactly once and cancels only its own uploads.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw_error.h"
#include "fw_ui_alert.h"
#include "grid_fixture.h"
#include "manager_views.h"
#include "recording_email_share_manager_view.h"
#include "recording_upload_manager_view.h"
#include "vql_add_album_view_controller.h"
#include "vql_browse_content_screens.h"
#include "vql_loading_activity_alert.h"
#include "vql_my_album_view_controller.h"
#include "vql_share_group.h"
#include "vql_toasts.h"

namespace browse_test {
namespace {

std::shared_ptr<VQLAlbum> pickerAlbum(const std::string& name, int32_t type = 0)
{
    auto a = std::make_shared<VQLAlbum>();
    a->collectionID = "id-" + name;
    a->setAlbumName(name);
    a->albumType = type;
    return a;
}

// The catalogue's albums, each album's photos, the shared-by-me groups and
// the add command's answer.
struct PickerPhotos : GridPhotoManager {
    using GridPhotoManager::GridPhotoManager;
    std::optional<PhotoList> getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        // An album without an entry answers with an empty list, not with no value, so it reads as
        // an album that holds nothing rather than one that could not be read.
        auto it = held.find(album->collectionID.value_or(""));
        return it == held.end() ? PhotoList{} : it->second;
    }
    using GridPhotoManager::getPhotosInAlbum;
    void getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) override
    {
        record("getAllSBMAlbumsSortBy", {fw::Value(sortValue)});
        // The completion runs before this method returns and gets pointers to locals, valid only
        // during that call. Working on a copy keeps groups unchanged if the receiver alters its
        // list.
        ShareGroupList copy = groups;
        bool finished = true;
        completion(&finished, &copy);
    }
    // The file of the photo `holdId` is answered when the test says so.
    void getVistrelFullResolutionUrl(const std::shared_ptr<VQLPhoto>& photo, const PhotoFileBlock& block) override
    {
        if (photo && photo->objectID() == holdId) {
            // The request may come from another thread while the test polls heldFile, so both
            // sides take the lock.
            std::lock_guard<std::mutex> lock(holdMutex);
            // Returning without calling the block leaves the request open; the stored function
            // answers it when the test runs it.
            heldFile = [photo, block] { block(photo, fw::URL::fileURL("/cache/late.jpg")); };
            return;
        }
        GridPhotoManager::getVistrelFullResolutionUrl(photo, block);
    }
    // Keyed by collectionID, as in "id-Trip".
    std::map<std::string, PhotoList> held;
    ShareGroupList groups;
    // Read without holdMutex, so it has to be set before the import button starts the requests.
    std::optional<std::string> holdId;
    std::mutex holdMutex;
    std::function<void()> heldFile;
};

std::shared_ptr<VQLPhoto> sharedPhoto(const std::string& id)
{
    // This source type is what sends the picker down the upload path; the plain gridPhoto photos
    // of the catalogue tests go through addPhotos instead.
    auto photo = gridPhoto(id, VQLSourceTypeSWM);
    photo->setShareFileName(id + ".jpg");
    return photo;
}

// Each openPicker call replaces tab_ and picker_, so in a test with several cases they mean the
// current case's screens.
class AddAlbumTest : public GridTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the managers installed below stay the ones in use.
        GridTest::SetUp();
        AppViews::installPhotoManager(photos2_);
        AppViews::installUploadManager(uploads_);
        AppViews::installEmailShareManager(email_);
        VQLBrowseContentScreens::install();
        // The loading alert is shared by the whole process; it is reset at both ends so that no
        // test finds another's alert.
        VQLLoadingActivityAlert::resetForTesting();
    }
    void TearDown() override
    {
        VQLLoadingActivityAlert::resetForTesting();
        GridTest::TearDown();
    }
    // The Albums tab with the picker for the photos pushed over it.
    void openPicker(std::vector<std::shared_ptr<VQLPhoto>> photos, bool shareAlbums = true)
    {
        // Sets the catalogue afresh on each call: row 0 is the create entry, row 1 Trip and row 2
        // Zoo. A test that wants other albums must change them after this call.
        photos2_->albums = {pickerAlbum("Trip"), pickerAlbum("Zoo")};
        tab_ = std::dynamic_pointer_cast<VQLMyAlbumViewController>(AppViews::contentScreens()->makeMyAlbumScreen());
        show(tab_);
        picker_ = std::dynamic_pointer_cast<VQLAddAlbumViewController>(
            AppViews::contentScreens()->makeAddAlbumPicker(photos, shareAlbums));
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(picker_);
        nav_->pushViewController(picker_, false);
        driver_.settle();
        screen_ = picker_;
        settleLoads();
    }
    // A fresh start with one shared-by-me album, "Family", for one
    // recipient; it is listed as row 3, after the create entry, Trip and Zoo.
    void offerFamilyAlbum()
    {
        // Dropping the earlier recordings lets each case expect exact call counts.
        photos2_->clear();
        email_->clear();
        auto family = pickerAlbum("Family", VQLAddAlbumViewController::kSharedByMeAlbum);
        // The address the e-mail share is later expected to receive as its recipient list.
        family->recipientList = {"kin@example.com"};
        auto group = std::make_shared<VQLShareGroup>();
        group->albums = {family};
        photos2_->groups = {group};
    }
    void tapRow(size_t row)
    {
        ASSERT_TRUE(driver_.tapItem(picker_->collectionView(), fw::ui::IndexPath::forItem(row, 0)));
    }
    std::shared_ptr<VQLPopupToast> toast()
    {
        return std::dynamic_pointer_cast<VQLPopupToast>(
            driver_.find(nullptr, {.type = &fw::uidriver::isA<VQLPopupToast>}));
    }
    std::string toastText()
    {
        auto shown = toast();
        auto label = shown ? shown->label.lock() : nullptr;
        // A missing toast yields a text that no expectation matches, so the comparison fails
        // readably instead of reading through a null label.
        return label ? label->text() : "<no toast>";
    }
    // Posted from a thread of the upload queue's own.
    void postUpload(const char* name, fw::Dictionary info)
    {
        std::thread worker([name, info] { fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info); });
        // Joining makes sure the observers called on the worker have returned; settling then runs
        // what they handed to the main loop.
        worker.join();
        driver_.settle();
    }
    static fw::Dictionary uploadInfo(const std::string& path, std::optional<int64_t> progress = std::nullopt,
                                     bool error = false)
    {
        // The path must be the one vistrelFiles gave for the photo, since the file's URL is what
        // ties a notice to an upload.
        fw::Dictionary info{{kVQUploadPropertyLocalPath, fw::Value(fw::URL::fileURL(path).absoluteString())}};
        if (progress) {
            info[kVQUploadPropertyProgress] = fw::Value(*progress);
        }
        if (error) {
            info[kVQUploadPropertyError] = fw::Value(std::string("refused"));
        }
        return info;
    }

    std::shared_ptr<PickerPhotos> photos2_ = std::make_shared<PickerPhotos>(catalogue_);
    std::shared_ptr<app_testing::RecordingUploadManagerView> uploads_ =
        std::make_shared<app_testing::RecordingUploadManagerView>();
    std::shared_ptr<app_testing::RecordingEmailShareManagerView> email_ =
        std::make_shared<app_testing::RecordingEmailShareManagerView>();
    std::shared_ptr<VQLMyAlbumViewController> tab_;
    std::shared_ptr<VQLAddAlbumViewController> picker_;
};

// The two buttons swap: a chosen album turns import on and create off, and taking the choice back
// reverses both.
TEST_F(AddAlbumTest, OneAlbumIsChosenAtATime)
{
    openPicker({gridPhoto("p1")});
    ASSERT_EQ(picker_->dataSource().size(), 3u); // the create entry, Trip, Zoo
    EXPECT_FALSE(picker_->importButton()->isEnabled());
    tapRow(1);
    EXPECT_TRUE(picker_->importButton()->isEnabled());
    EXPECT_FALSE(picker_->createAlbumButton()->isEnabled());
    tapRow(2); // refused: Trip stays chosen
    ASSERT_EQ(picker_->selectedArray.size(), 1u);
    EXPECT_EQ(std::get<std::shared_ptr<VQLAlbum>>(picker_->selectedArray[0])->albumName(), "Trip");
    tapRow(1); // un-chosen
    EXPECT_TRUE(picker_->selectedArray.empty());
    EXPECT_TRUE(picker_->createAlbumButton()->isEnabled());
    EXPECT_FALSE(picker_->importButton()->isEnabled());
    snapshot("add_album_picker.png");
}

// The create entry is a tablet's tile: a phone's row shows the button's
// title alone, without the tile's artwork cut off by the row.
TEST_F(AddAlbumTest, TheCreateEntryShowsTheTilesArtworkOnlyOnATablet)
{
    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        // Set before the picker is opened, because the create entry is built for the device it
        // finds.
        fw::ui::Device::currentDevice().setModelForTesting(tablet ? std::optional<std::string>("iPad")
                                                                  : std::nullopt);
        openPicker({gridPhoto("p1")});
        auto cell = picker_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(0, 0));
        ASSERT_TRUE(cell);
        auto artwork = cell->contentView()->viewWithTag(VQLViewController::kCreateAlbumArtworkTag);
        ASSERT_TRUE(artwork);
        // The artwork view exists on both devices and differs only in being hidden, whereas the
        // button's title is set on the phone alone.
        EXPECT_EQ(artwork->isHidden(), !tablet);
        EXPECT_EQ(picker_->createAlbumButton()->currentTitle().has_value(), !tablet);
        if (!tablet) {
            snapshot("add_album_picker_create_row_phone.png");
        }
        nav_->popViewController(false);
        driver_.settle();
    }
    // The device is shared by the whole process, so the model is put back for the tests that
    // follow.
    fw::ui::Device::currentDevice().setModelForTesting(std::nullopt);
}

// A refresh while the picker shows lists new objects for the same albums:
// the chosen album stays chosen and marked, and one the catalogue lost
// frees the choice.
TEST_F(AddAlbumTest, TheChoiceOutlastsARefreshAndGoesWithItsAlbum)
{
    openPicker({gridPhoto("p1")});
    tapRow(1); // Trip
    catalogueRefreshed();
    // The mark and the choice are checked apart: a new cell could lose its mark while the album is
    // still chosen.
    EXPECT_TRUE(markedAt(1));
    EXPECT_TRUE(picker_->importButton()->isEnabled());
    // Tapping the row again has to take the choice back. If the choice were matched by object, the
    // new Trip would count as a second album and be refused.
    tapRow(1); // un-chosen, as its mark shows
    EXPECT_TRUE(picker_->selectedArray.empty());
    tapRow(2);
    ASSERT_EQ(picker_->selectedArray.size(), 1u);
    EXPECT_EQ(std::get<std::shared_ptr<VQLAlbum>>(picker_->selectedArray[0])->albumName(), "Zoo");

    // The list is replaced with a new Trip object and without Zoo, the album chosen at this point.
    photos2_->albums = {pickerAlbum("Trip")}; // Zoo deleted elsewhere
    catalogueRefreshed();
    EXPECT_TRUE(picker_->selectedArray.empty());
    EXPECT_TRUE(picker_->createAlbumButton()->isEnabled());
    EXPECT_FALSE(picker_->importButton()->isEnabled());
    // Shows that the lost album no longer blocks the choice; one still counted as chosen would
    // make this tap be refused.
    tapRow(1);
    EXPECT_EQ(picker_->selectedArray.size(), 1u);
}

// A change whose reload cannot read the album list: the picker keeps the
// albums it lists, none shown as gone, and lists the change once the user
// comes back to it.
TEST_F(AddAlbumTest, AReadThatFailedKeepsTheAlbumsUntilTheNextAppearance)
{
    openPicker({gridPhoto("p1")});
    ASSERT_EQ(picker_->dataSource().size(), 3u); // the create entry, Trip, Zoo
    photos2_->albums.push_back(pickerAlbum("Alps"));
    // Makes a single read fail. The counter falling to 0 proves that the reload was tried, so the
    // unchanged three rows below do not merely mean that nothing happened.
    photos2_->unreadableAlbumLists = 1;
    catalogueRefreshed();
    EXPECT_EQ(photos2_->unreadableAlbumLists.load(), 0) << "the notice did not reload";
    EXPECT_EQ(picker_->dataSource().size(), 3u);
    snapshot("add_album_picker_after_a_failed_read.png");
    // Covering the picker and swiping back makes it appear again, which brings the reload that now
    // succeeds.
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    ASSERT_TRUE(driver_.swipeBack(nav_));
    driver_.advance(1.0);
    settleLoads();
    // The create entry, Trip, Zoo and Alps.
    EXPECT_EQ(picker_->dataSource().size(), 4u);
}

TEST_F(AddAlbumTest, SharedByMeAlbumsOnlyWithoutVideos)
{
    auto group = std::make_shared<VQLShareGroup>();
    // Of these three, only Family is to be listed: the second has no name, and the third gets the
    // scrap book's id below.
    group->albums = {pickerAlbum("Family", 7), pickerAlbum("", 7), pickerAlbum("Scrap", 7)};
    group->albums[2]->collectionID = "ScrapBook";
    photos2_->groups = {group};
    struct Case {
        bool video;
        // Without a video: the create entry, Trip, Zoo and Family, so 4. With one, Family is
        // missing and 3 remain.
        size_t listed;
    } cases[] = {{false, 4}, {true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        photos2_->clear();
        auto photo = gridPhoto("p1", 1, c.video ? "mp4" : "jpg");
        // Here the picker derives the flag from the photos; openPicker below goes through a maker
        // that is told the flag, so both ways in are covered.
        EXPECT_EQ(VQLAddAlbumViewController::initAddAlbumWithListView({photo})->isShowShareAlbum(), !c.video);
        openPicker({photo}, !c.video);
        // Named albums other than the scrap book follow the user's own.
        EXPECT_EQ(picker_->dataSource().size(), c.listed);
        // With a video the shared-by-me groups are not even asked for, rather than fetched and
        // then hidden.
        EXPECT_EQ(photos2_->calls("getAllSBMAlbumsSortBy").size(), c.video ? 0u : 1u);
    }
}

TEST_F(AddAlbumTest, NewAlbumNamesAreCheckedAgainstEveryListedName)
{
    auto group = std::make_shared<VQLShareGroup>();
    group->albums = {pickerAlbum("Family", 7)};
    photos2_->groups = {group};
    struct Case {
        const char* name;
        bool confirmable;
        bool duplicate;
    } cases[] = {
        {"  ", false, false},
        {" Trip", true, false}, // a leading space makes another name
        {"Trip", true, true},
        {"Family", true, true}, // a shared-by-me album counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyboard is shared between cases, so what an earlier one left there is dropped
        // before typing.
        fw::ui::Keyboard::shared().resetForTesting();
        photos2_->clear();
        openPicker({gridPhoto("p1")});
        ASSERT_TRUE(driver_.tap(picker_->createAlbumButton()));
        driver_.settle();
        auto alert = picker_->createAlert();
        ASSERT_TRUE(alert);
        ASSERT_TRUE(driver_.type(alert->textFieldAtIndex(0), c.name));
        // Button 1 confirms and button 0 cancels. A duplicate name can still be confirmed; it is
        // turned down only afterwards, by a second alert.
        EXPECT_EQ(alert->isButtonEnabledAtIndex(1), c.confirmable);
        // A name of spaces cannot be confirmed, so this case cancels and skips the checks on the
        // create command.
        if (!c.confirmable) {
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
            continue;
        }
        ASSERT_TRUE(driver_.tapAlertButtonAtIndex(1));
        driver_.advance(1.0);
        if (c.duplicate) {
            // Exactly one alert: the one for the name has gone, and the one about the existing
            // album has taken its place.
            ASSERT_EQ(driver_.visibleAlerts().size(), 1u);
            EXPECT_EQ(driver_.visibleAlerts()[0]->title(), VQLAddAlbumViewController::kAlbumExistTitle);
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        } else {
            // The command may be sent from another thread, so the test waits for it before reading
            // its arguments.
            ASSERT_TRUE(photos2_->waitFor("createNewVirtualAlbum", 1));
            const auto made = photos2_->calls("createNewVirtualAlbum");
            // The name goes out as typed, leading space included, which is also why " Trip" does
            // not clash with Trip.
            EXPECT_EQ(made[0].arguments.at(0), fw::Value(std::string(c.name)));
            EXPECT_EQ(made[0].arguments.at(1), fw::Value(false));
        }
        EXPECT_EQ(photos2_->calls("createNewVirtualAlbum").size(), c.duplicate ? 0u : 1u);
        driver_.advance(5);
    }
}

TEST_F(AddAlbumTest, TabletTilesShareTheSpareWidth)
{
    useScreen({768, 1024}, true);
    openPicker({gridPhoto("p1")});
    struct Case {
        int orientation;
        double margin;
    } cases[] = {
        {fw::ui::InterfaceOrientationLandscapeRight, 10}, // 1024: 5 columns
        {fw::ui::InterfaceOrientationPortrait, 0},        // 768: 4 columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        // The margin must follow each turn: 10 at a width of 1024, then 0 at 768. A margin worked
        // out once at opening would fail the second case.
        ASSERT_TRUE(driver_.rotate(c.orientation));
        driver_.settle();
        EXPECT_EQ(picker_->gridMargin(), c.margin);
    }
}

// The catalogue path ends in a toast in all three cases; they differ in its text and in whether
// addPhotos was sent.
TEST_F(AddAlbumTest, CataloguePathAddsOnlyWhatTheAlbumLacks)
{
    struct Case {
        const char* name;
        bool alreadyHeld;
        bool fails;
        std::string toast;
        size_t commands;
    } cases[] = {
        {"all held", true, false, "0 items have been added to Trip", 0},
        {"command fails", false, true, "", 1},
        {"added", false, false, "2 items have been added to Trip", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos2_->clear();
        auto a = gridPhoto("p1"), b = gridPhoto("p2");
        photos2_->held.clear();
        if (c.alreadyHeld) {
            // New objects with the ids of a and b, so the picker must recognise held photos by id
            // and not by pointer.
            photos2_->held["id-Trip"] = {gridPhoto("p1"), gridPhoto("p2")};
        }
        photos2_->addAnswer = !c.fails;
        openPicker({a, b});
        tapRow(1);
        ASSERT_TRUE(driver_.tap(picker_->importButton()));
        ASSERT_TRUE(loop_.drainUntil([&] { return toast() != nullptr; }));
        driver_.advance(1.0);
        // One controller left means that the picker closed itself and the Albums tab shows again.
        EXPECT_EQ(nav_->viewControllers().size(), 1u);
        // The failure text is built from the translation: the 11 characters of %ALBUMNAME% give
        // way to Trip, then a space and the failure word follow.
        EXPECT_EQ(toastText(), c.fails ? text("STRING_ADDED_TO").replace(text("STRING_ADDED_TO").find("%ALBUMNAME%"), 11, "Trip") +
                                             " " + text("STRING_FAIL")
                                       : c.toast);
        // When the album already holds both photos, no command is sent at all, yet the user is
        // told that 0 items were added.
        EXPECT_EQ(photos2_->calls("addPhotos").size(), c.commands);
        // Lets the toast run out; otherwise the next case's wait for a toast would end at once on
        // this one.
        driver_.advance(5);
    }
}

TEST_F(AddAlbumTest, UploadPathEndsEachAddOnce)
{
    struct Case {
        const char* name;
        // Counted from 0 as in the file names, so 2 is the upload of s2.
        std::optional<size_t> failAt; // the upload that reports an error
        bool cancel;
        bool withholdFile;
    };
    const std::vector<Case> cases = {
        {"all complete", std::nullopt, false, false},
        {"third fails", 2, false, false},
        {"cancelled", std::nullopt, true, false},
        {"no file", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQLLoadingActivityAlert::resetForTesting();
        uploads_->clear();
        photos2_->vistrelFiles.clear();
        std::vector<std::shared_ptr<VQLPhoto>> photos;
        for (size_t i = 0; i < 5; ++i) {
            const std::string id = "s" + std::to_string(i);
            photos.push_back(sharedPhoto(id));
            // Without an entry in vistrelFiles the fourth photo's file cannot be had, which must
            // end the whole add as failed.
            if (!(c.withholdFile && i == 3)) {
                photos2_->vistrelFiles[id] = "/cache/" + id + ".jpg";
            }
        }
        // The name carries directory parts. The queue is expected to get s1.jpg instead, made from
        // the photo's id.
        photos[1]->setShareFileName(std::string("../../x.jpg"));
        openPicker(photos);
        tapRow(1);
        ASSERT_TRUE(driver_.tap(picker_->importButton()));
        // Five uploads are never reached here, so this case is checked before the wait for them,
        // which could not succeed.
        if (c.withholdFile) {
            ASSERT_TRUE(loop_.drainUntil([&] { return toast() != nullptr; }));
            driver_.advance(1.0);
            EXPECT_EQ(nav_->viewControllers().size(), 1u);
            EXPECT_NE(toastText().find(text("STRING_FAIL")), std::string::npos);
            continue;
        }
        ASSERT_TRUE(loop_.drainUntil([&] { return uploads_->count("uploadLocalPhotoPath") == 5; }));
        driver_.settle();
        // A name another account chose never becomes a path on the PC.
        const auto queued = uploads_->calls("uploadLocalPhotoPath");
        EXPECT_EQ(queued[0].arguments.at(1), fw::Value(std::string("s0.jpg")));
        EXPECT_EQ(queued[1].arguments.at(1), fw::Value(std::string("s1.jpg")));
        postUpload(VQNotificationOnUploadComplete, uploadInfo("/cache/s0.jpg"));
        postUpload(VQNotificationOnUploadProgressUpdate, uploadInfo("/cache/s1.jpg", 40));
        auto alert = VQLLoadingActivityAlert::currentAlert();
        ASSERT_TRUE(alert);
        // One upload is complete and the second stands at 40 per cent, hence file 2 of 5.
        EXPECT_EQ(alert->message().value_or(""), "40% 2 / 5");
        if (c.cancel) {
            ASSERT_TRUE(tapFamilyAlertButton(text("STRING_CANCEL"))); // its one button
            driver_.settle();
        }
        // Starts at 1 because s0 was completed above. After a cancel or a failure these notices
        // still arrive, and they must not end the add a second time.
        for (size_t i = 1; i < 5; ++i) {
            postUpload(VQNotificationOnUploadComplete,
                       uploadInfo("/cache/s" + std::to_string(i) + ".jpg", std::nullopt, c.failAt == i));
        }
        // A late error of the same add shows nothing more.
        postUpload(VQNotificationOnUploadComplete, uploadInfo("/cache/s4.jpg", std::nullopt, true));
        ASSERT_TRUE(loop_.drainUntil([&] { return toast() != nullptr; }));
        driver_.advance(1.0);
        EXPECT_EQ(nav_->viewControllers().size(), 1u);
        const std::string toast = toastText();
        if (c.cancel) {
            EXPECT_NE(toast.find(text("STRING_CANCEL")), std::string::npos) << toast;
            const auto cancelled = uploads_->calls("cancelUploadItems");
            // The cancel may be sent more than once; what counts is that the first one names all
            // five uploads, the completed s0 included.
            ASSERT_GE(cancelled.size(), 1u);
            ASSERT_TRUE(cancelled[0].arguments.at(0).asArray());
            EXPECT_EQ(cancelled[0].arguments.at(0).asArray()->size(), 5u);
        } else if (c.failAt) {
            EXPECT_NE(toast.find(text("STRING_FAIL")), std::string::npos) << toast;
        } else {
            EXPECT_EQ(toast, "5 items have been added to Trip");
        }
        // Cancelling everything would also take down uploads that do not belong to this add.
        EXPECT_EQ(uploads_->count("cancelAllUploadItems"), 0u);
        // The add ended once: one toast.
        EXPECT_EQ(driver_.findAll(nullptr, {.type = &fw::uidriver::isA<VQLPopupToast>}).size(), 1u);
        driver_.advance(5);
    }
}

// The e-mail album path: photos already on the device go at once to the
// album's recipients under its name and id; the share's end decides the
// toast or the failure alert; Cancel while it runs stops the share, ends
// the add as cancelled, and the share's own end shows nothing more.
TEST_F(AddAlbumTest, EmailAlbumPathSharesIntoTheChosenAlbum)
{
    struct Case {
        const char* name;
        // The value the share ends with: 1 leads to the toast, 0 to the failure alert.
        int32_t final;
        bool cancel;
    };
    const std::vector<Case> cases = {
        {"done", 1, false},
        {"failed", 0, false},
        {"cancelled while sharing", 1, true},
    };
    // Which photos the share reported, and, when held, the first report
    // waiting until the test lets it go.
    struct ShareGate {
        std::mutex mutex;
        std::vector<std::string> shared;
        // hold is set by the test before the share starts. held turns true with the first report
        // that waits, so later reports pass straight through.
        bool hold = false;
        bool held = false;
        // reached tells the test that the share is under way; release lets the waiting report go
        // on.
        std::promise<void> reached, release;
        // Members are initialised in the order they are declared, so this one must stay below
        // release, whose future it takes.
        std::shared_future<void> released = release.get_future().share();
        std::once_flag releasedOnce;
        void letGo()
        {
            // A promise throws when set twice, and letGo is called both after the cancel and by
            // the guard at the end of the case.
            std::call_once(releasedOnce, [this] { release.set_value(); });
        }
    };
    // The callback is installed once for all cases and finds the present gate through this
    // pointer. Shared ownership keeps both objects alive for a share thread that outlasts the test
    // body.
    auto gateMutex = std::make_shared<std::mutex>();
    auto current = std::make_shared<std::shared_ptr<ShareGate>>();
    email_->afterPhoto_ = [gateMutex, current](const std::shared_ptr<VQLPhoto>& photo) {
        std::shared_ptr<ShareGate> gate;
        {
            std::lock_guard<std::mutex> lock(*gateMutex);
            gate = *current;
        }
        bool wait = false;
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->shared.push_back(photo->objectID().value_or(""));
            // Whether to wait is decided under the lock, but the waiting is done outside it, so a
            // held report does not keep the gate's mutex from others.
            wait = gate->hold && !gate->held;
            gate->held = gate->held || wait;
        }
        if (wait) {
            gate->reached.set_value();
            gate->released.wait();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQLLoadingActivityAlert::resetForTesting();
        offerFamilyAlbum();
        auto onDevice = gridPhoto("d1", VQLSourceTypeCloud);
        // With this status the cloud photo counts as being on the device; the check for zero
        // download calls further down depends on it.
        onDevice->setDownloadStatus(3);
        const std::vector<std::shared_ptr<VQLPhoto>> photos = {gridPhoto("c0", VQLSourceTypeCameraRoll), onDevice};

        // The share's thread may outlive the case: it holds the case's gate.
        auto gate = std::make_shared<ShareGate>();
        gate->hold = c.cancel;
        // Let go on every way out of the case, a failed assertion included,
        // so a held share never keeps the test from ending.
        const std::shared_ptr<void> letGoOnExit(nullptr, [gate](void*) { gate->letGo(); });
        std::future<void> arrived = gate->reached.get_future();
        {
            // The gate is complete, with hold set and its future taken, before the callback can
            // see it.
            std::lock_guard<std::mutex> lock(*gateMutex);
            *current = gate;
        }
        email_->shareFinal_ = c.final;
        openPicker(photos);
        ASSERT_EQ(picker_->dataSource().size(), 4u);
        tapRow(3);
        ASSERT_TRUE(driver_.tap(picker_->importButton()));
        if (c.cancel) {
            // Polls with a wait of zero, so the main loop keeps running until the share's thread
            // has reported its first photo.
            ASSERT_TRUE(loop_.drainUntil([&] {
                return arrived.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
            driver_.settle();
            ASSERT_TRUE(tapFamilyAlertButton(text("STRING_CANCEL")));
            // Let go only after the cancel, so that the share's own end arrives when the add is
            // already over.
            gate->letGo();
        }
        // Success and cancel show a toast and failure shows an alert, so either one marks the end.
        ASSERT_TRUE(loop_.drainUntil([&] { return toast() != nullptr || !driver_.visibleAlerts().empty(); }));
        // The share's remaining reports come and go.
        fw::dispatch::async(fw::dispatch::globalQueue(), [] {});
        driver_.advance(1.0);

        const auto calls = email_->calls("sharePhotos");
        ASSERT_EQ(calls.size(), 1u);
        const fw::Value ids(fw::Array{fw::Value(std::string("c0")), fw::Value(std::string("d1"))});
        // The ids keep the order in which the photos were given to the picker.
        EXPECT_EQ(calls[0].arguments.at(0), ids);
        EXPECT_EQ(calls[0].arguments.at(1), fw::Value(fw::Array{fw::Value(std::string("kin@example.com"))}));
        EXPECT_EQ(calls[0].arguments.at(2), fw::Value(false));
        EXPECT_EQ(calls[0].arguments.at(3), fw::Value(std::string("Family")));
        EXPECT_EQ(calls[0].arguments.at(4), fw::Value(std::string("id-Family")));
        // Nothing needed downloading first.
        EXPECT_EQ(photos2_->calls("makeAvailableOfflineForPhotos").size(), 0u);
        EXPECT_EQ(nav_->viewControllers().size(), 1u);
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            // The first photo was recorded before the share was held. After the cancel the second
            // is never reported, so one entry stays instead of two.
            EXPECT_EQ(gate->shared.size(), c.cancel ? 1u : 2u);
        }
        if (c.final == 0) {
            ASSERT_EQ(driver_.visibleAlerts().size(), 1u);
            EXPECT_NE(driver_.visibleAlerts()[0]->title().find(text("STRING_FAIL")), std::string::npos);
            EXPECT_EQ(toast(), nullptr);
            // The alert is closed so that the next case's wait does not end on it.
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        } else {
            EXPECT_TRUE(driver_.visibleAlerts().empty());
            // One end: one toast, the cancel text only after a cancel.
            EXPECT_EQ(driver_.findAll(nullptr, {.type = &fw::uidriver::isA<VQLPopupToast>}).size(), 1u);
            EXPECT_EQ(toastText().find(text("STRING_CANCEL")) != std::string::npos, c.cancel) << toastText();
            EXPECT_EQ(toastText().find(text("STRING_FAIL")), std::string::npos) << toastText();
        }
        EXPECT_EQ(uploads_->count("uploadLocalPhotoPath"), 0u);
        driver_.advance(5);
    }
}

// A cloud photo not on the device is downloaded ahead of the e-mail share:
// its arrival starts the share; too little storage shows the storage alert
// and shares nothing, the picker staying on screen.
TEST_F(AddAlbumTest, EmailAlbumPathDownloadsCloudPhotosFirst)
{
    // Builds the notice that ends a download. The file path is present even with an error, so only
    // the error entry tells the two outcomes apart.
    const auto downloadEnd = [](const std::string& id, std::optional<int64_t> errorCode) {
        fw::Dictionary info{{"objectId", fw::Value(id)}, {"filePath", fw::Value("/downloads/" + id + ".jpg")}};
        if (errorCode) {
            info["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(fw::Error::make("QXDownload", *errorCode)));
        }
        return info;
    };
    struct Case {
        const char* name;
        std::optional<int64_t> errorCode;
    };
    const std::vector<Case> cases = {{"arrives", std::nullopt}, {"no storage", VQLViewController::kNoStorageErrorCode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        offerFamilyAlbum();
        // The camera roll photo needs no download, so the queue below must name p1 alone, while
        // the share waits for it.
        openPicker({gridPhoto("c0", VQLSourceTypeCameraRoll), gridPhoto("p1", VQLSourceTypeCloud)});
        tapRow(3);
        ASSERT_TRUE(driver_.tap(picker_->importButton()));
        ASSERT_TRUE(photos2_->waitFor("makeAvailableOfflineForPhotos", 1));
        driver_.settle();
        const auto queued = photos2_->calls("makeAvailableOfflineForPhotos");
        EXPECT_EQ(queued[0].arguments.at(0), fw::Value(fw::Array{fw::Value(std::string("p1"))}));
        EXPECT_EQ(email_->count("sharePhotos"), 0u);
        // Posted from a worker thread, so the screen has to bring the outcome over to the main
        // loop itself.
        std::thread worker([&] {
            fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnComplete, nullptr,
                                                                          downloadEnd("p1", c.errorCode));
        });
        worker.join();
        driver_.settle();
        if (c.errorCode) {
            driver_.advance(1.0);
            // The storage alert came; the share's own failure alert stands over it.
            EXPECT_TRUE(picker_->storageAlert());
            // Running out of storage calls off the remaining downloads, and does so once.
            EXPECT_EQ(photos2_->count("cancelAllDownloadPhotos"), 1u);
            EXPECT_EQ(email_->count("sharePhotos"), 0u);
            // The tab and the picker: unlike the other endings, this one does not close the
            // picker, so the test pops it by hand.
            EXPECT_EQ(nav_->viewControllers().size(), 2u);
            VQAlertView::resetForTesting();
            nav_->popViewController(false);
            driver_.settle();
            continue;
        }
        ASSERT_TRUE(email_->waitFor("sharePhotos", 1));
        ASSERT_TRUE(loop_.drainUntil([&] { return toast() != nullptr; }));
        driver_.advance(1.0);
        EXPECT_EQ(email_->count("sharePhotos"), 1u);
        EXPECT_EQ(nav_->viewControllers().size(), 1u);
        driver_.advance(5);
    }
}

// Cancel while a file is still being fetched: the add ends as cancelled
// once; the file that arrives later is not uploaded and shows nothing.
TEST_F(AddAlbumTest, ALateFileAfterCancelChangesNothing)
{
    photos2_->vistrelFiles["s0"] = "/cache/s0.jpg";
    photos2_->holdId = "s1";
    openPicker({sharedPhoto("s0"), sharedPhoto("s1")});
    tapRow(1);
    ASSERT_TRUE(driver_.tap(picker_->importButton()));
    // Waits for both halves: s0 is uploading and the request for s1 is open. Cancelling earlier
    // could miss the moment the test is about.
    ASSERT_TRUE(loop_.drainUntil([&] {
        std::lock_guard<std::mutex> lock(photos2_->holdMutex);
        return photos2_->heldFile != nullptr && uploads_->count("uploadLocalPhotoPath") == 1;
    }));
    driver_.settle();
    ASSERT_TRUE(tapFamilyAlertButton(text("STRING_CANCEL")));
    ASSERT_TRUE(loop_.drainUntil([&] { return toast() != nullptr; }));
    // Answers the open request from another thread once the add has ended. The join makes sure the
    // answer was delivered before the checks.
    std::thread late([&] { photos2_->heldFile(); });
    late.join();
    driver_.advance(1.0);
    // Still the one upload of s0 from before the cancel.
    EXPECT_EQ(uploads_->count("uploadLocalPhotoPath"), 1u);
    EXPECT_EQ(driver_.findAll(nullptr, {.type = &fw::uidriver::isA<VQLPopupToast>}).size(), 1u);
    EXPECT_NE(toastText().find(text("STRING_CANCEL")), std::string::npos);
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
}

// Being covered and being removed are told apart: a screen on top leaves the add alone, while
// popping the picker with its upload unfinished cancels it.
TEST_F(AddAlbumTest, ACoveringScreenLeavesTheUploadsRunning)
{
    photos2_->vistrelFiles["s0"] = "/cache/s0.jpg";
    openPicker({sharedPhoto("s0")});
    tapRow(1);
    ASSERT_TRUE(driver_.tap(picker_->importButton()));
    ASSERT_TRUE(loop_.drainUntil([&] { return uploads_->count("uploadLocalPhotoPath") == 1; }));
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    EXPECT_EQ(uploads_->count("cancelUploadItems"), 0u);
    // Takes the picker off the stack along with the covering screen. No completion was posted, so
    // the upload is still open and has to be cancelled, once.
    nav_->popToViewController(tab_, false);
    driver_.settle();
    EXPECT_EQ(uploads_->count("cancelUploadItems"), 1u);
}

} // namespace
} // namespace browse_test
