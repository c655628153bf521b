// Sharing photos by e-mail: one true final report per run, every recipient
// mailed once, the camera roll's copies kept apart and gone after every
// ending, pictures turned without loss, and no address in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "camera_roll_photos.h"
#include "app_log.h"
#include "fake_app_facade.h"
#include "fw_assets_testing.h"
#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_graphics.h"
#include "fw_json.h"
#include "fw_image_testing.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "photo_fixtures.h"
#include "recording_download_manager_view.h"
#include "recording_photo_manager_view.h"
#include "share_folder.h"
#include "vq_file_path_manager.h"
#include "vql_orvo_share_manager.h"
#include "vql_photo.h"

namespace {

namespace fs = std::filesystem;
using fw::assets::AssetPtr;

// The reports of one run, with the cancel flag it was handed.
struct Reports {
    std::mutex mutex;
    std::vector<int32_t> statuses;
    std::atomic<bool>* cancel = nullptr;
    VQLOrvoShareManager::ShareCallback callback()
    {
        return [this](std::atomic<bool>* flag, const VQLPhotoPtr&, int32_t status) {
            std::lock_guard<std::mutex> lock(mutex);
            cancel = flag;
            statuses.push_back(status);
        };
    }
};

fw::cg::Bitmap distinctPixels(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        // Opaque, each pixel its own blue and green.
        argb[i * 4 + 0] = static_cast<uint8_t>(10 + i);
        argb[i * 4 + 1] = static_cast<uint8_t>(100 + i);
        argb[i * 4 + 2] = 7;
        argb[i * 4 + 3] = 255;
    }
    return *fw::cg::Bitmap::fromARGB32(w, h, w * 4, std::move(argb));
}

class SharePhotosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        fw::assets::PhotoLibrary::setDeliveryQueueForTesting(
            fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault));
        facade_->setLoggedIn(true);
        AppViews::installFacade(facade_);
        AppViews::installPhotoManager(photos_);
        AppViews::installDownloadManager(downloads_);
    }
    void TearDown() override
    {
        VQLOrvoShareManager::resetForTesting();
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
    }
    std::shared_ptr<VQLOrvoShareManager> manager() { return VQLOrvoShareManager::sharedInstance(); }
    std::string shareFolder() const { return fw::FileManager::temporaryDirectory() + "/share"; }
    bool shareFolderEmpty() const { return !fs::exists(shareFolder()) || fs::is_empty(shareFolder()); }

    // The camera roll's photos by file name, as the screens hand them over.
    std::map<std::string, VQLPhotoPtr> cameraRoll() { return cameraRollPhotos(library_); }
    std::vector<bool> mailFlags()
    {
        std::vector<bool> flags;
        for (const auto& call : facade_->calls("photoSharingShareFileByCompId")) {
            flags.push_back(call.arguments[3].boolValue());
        }
        return flags;
    }

    fw::testing::TempAppRoot root_;
    fw::testing::PhotoLibraryFixture library_{root_};
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingPhotoManagerView> photos_ =
        std::make_shared<app_testing::RecordingPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
};

// Every way a run can go ends with exactly one final report and nothing
// after it, and leaves no copy in the share folder.
TEST_F(SharePhotosTest, EveryRunEndsWithOneFinalReportAndNoCopyLeft)
{
    library_.addJpeg("IMG_1.JPG", {40, 30, "", 0});
    library_.addJpeg("IMG_2.JPG", {40, 30, "", 6});
    std::map<std::string, VQLPhotoPtr> roll = cameraRoll();
    ASSERT_EQ(roll.size(), 2u);
    const VQLOrvoShareManager::PhotoList two = {roll["IMG_1.JPG"], roll["IMG_2.JPG"]};
    VQLPhotoPtr missing = VQLPhoto::init();
    missing->setSourceType(0);
    missing->setAssetUrl(
        fw::URL::fromString("assets-library://asset/asset.JPG?id=00000000-0000-0000-0000-000000000000&ext=JPG"));
    const std::vector<std::string> both = {"a@y.test", "b@y.test"};

    struct Case {
        const char* name;
        VQLOrvoShareManager::PhotoList photos;
        std::function<void(Reports&)> arrange;
        std::vector<int32_t> statuses;
        std::vector<bool> mails;
        size_t events; // "orvo_share" reports, one per share made
    };
    const std::vector<Case> cases = {
        {"two photos to two addresses", two, nullptr, {3, 1, 1}, {true, true, false, false}, 4},
        {"the share to the second address fails",
         two,
         [&](Reports&) {
             facade_->setEditError("photoSharingShareFileByCompId", "b@y.test",
                                   fw::Error::make("YubErrorDomain", -50000, fw::Dictionary{}));
         },
         {3, 0},
         {true, true},
         1},
        {"cancelled before a recipient",
         two,
         [&](Reports& reports) {
             facade_->setOnShareCall([&reports](const std::string& call) {
                 if (call == "photoSharingShareFileByCompId" && reports.cancel) {
                     reports.cancel->store(true);
                 }
             });
         },
         {3, 2},
         {true},
         1},
        {"an empty photo list", {}, nullptr, {3, 0}, {}, 0},
        {"an asset the library does not have", {missing, roll["IMG_1.JPG"]}, nullptr, {3, 0}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->clear();
        facade_->setEditError("photoSharingShareFileByCompId", "b@y.test", nullptr);
        facade_->setOnShareCall(nullptr);
        Reports reports;
        if (c.arrange) {
            c.arrange(reports);
        }
        ASSERT_TRUE(
            manager()->sharePhotos(c.photos, both, true, std::string("Trip"), std::nullopt, reports.callback()));
        EXPECT_EQ(reports.statuses, c.statuses);
        EXPECT_EQ(mailFlags(), c.mails);
        EXPECT_TRUE(shareFolderEmpty());
        // The reports go out on a queue of their own.
        EXPECT_TRUE(facade_->waitFor("sendEventWithEventType", c.events));
        EXPECT_EQ(facade_->count("sendEventWithEventType"), c.events);
        for (const auto& call : facade_->calls("sendEventWithEventType")) {
            EXPECT_EQ(call.arguments[1].stringValue(), "orvo_share");
        }
    }
    bool reported = false;
    for (const auto& event : facade_->sentEvents()) {
        if (event.action == "orvo_share" && event.parameters) {
            EXPECT_EQ(event.parameters->at("orvoShareVolume").intValue(), 1);
            EXPECT_EQ(event.parameters->at("fileFormat").stringValue(), "JPG");
            EXPECT_NE(event.parameters->at("orvoShareAccountName").stringValue().find("@y.test"), std::string::npos);
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
    EXPECT_FALSE(manager()->sharePhotos(std::nullopt, both, false, std::nullopt, std::nullopt, nullptr));
    EXPECT_FALSE(manager()->sharePhotos(two, std::nullopt, false, std::nullopt, std::nullopt, nullptr));
}

// Camera-roll photos whose names differ only in extension are stored from
// two copies of their own, each there at its store and gone after it; the
// stored picture is upright.
TEST_F(SharePhotosTest, NamesDifferingOnlyInExtensionGetTwoCopies)
{
    library_.addJpeg("a.JPG", {40, 30, "", 0});
    library_.addFile("a.PNG", fw::cg::encodePNG(distinctPixels(3, 2)).bytes());
    std::map<std::string, VQLPhotoPtr> roll = cameraRoll();
    ASSERT_EQ(roll.size(), 2u);
    std::vector<std::string> seen;
    facade_->setOnShareCall([&](const std::string& call) {
        if (call != "photoSharingStoreFile") {
            return;
        }
        const auto stores = facade_->calls("photoSharingStoreFile");
        const std::string file = stores.back().arguments[0].stringValue();
        const std::string preview = stores.back().arguments[2].stringValue();
        EXPECT_TRUE(ShareFolder::owns(file)) << file;
        EXPECT_TRUE(ShareFolder::owns(preview)) << preview;
        seen.push_back(file);
    });
    Reports reports;
    ASSERT_TRUE(manager()->sharePhotos(VQLOrvoShareManager::PhotoList{roll["a.JPG"], roll["a.PNG"]},
                                       std::vector<std::string>{"a@y.test"}, false, std::string("Album"),
                                       std::string("album-1"), reports.callback()));
    EXPECT_EQ(reports.statuses, (std::vector<int32_t>{3, 1, 1}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_TRUE(shareFolderEmpty());
    // The metadata names the album the caller gave.
    const auto stores = facade_->calls("photoSharingStoreFile");
    std::optional<fw::Value> meta = fw::JSON::parse(stores[0].arguments[1].stringValue());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->asDictionary()->at("ShareAlbumId").stringValue(), "album-1");
    EXPECT_EQ(meta->asDictionary()->at("Orientation").stringValue(), "0");
}

// Each orientation code puts every pixel where the code says; codes that
// turn the picture swap its sides and cut nothing.
TEST_F(SharePhotosTest, RotationPutsEveryPixelInItsPlace)
{
    const uint32_t w = 3, h = 2;
    const fw::cg::Bitmap source = distinctPixels(w, h);
    using Place = std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)>;
    const std::vector<std::pair<int32_t, Place>> codes = {
        {0, [&](uint32_t x, uint32_t y) { return std::make_pair(x, y); }},
        {1, [&](uint32_t x, uint32_t y) { return std::make_pair(w - 1 - x, h - 1 - y); }},
        {2, [&](uint32_t x, uint32_t y) { return std::make_pair(y, w - 1 - x); }},
        {3, [&](uint32_t x, uint32_t y) { return std::make_pair(h - 1 - y, x); }},
        {4, [&](uint32_t x, uint32_t y) { return std::make_pair(w - 1 - x, y); }},
        {5, [&](uint32_t x, uint32_t y) { return std::make_pair(x, h - 1 - y); }},
        {6, [&](uint32_t x, uint32_t y) { return std::make_pair(y, x); }},
        {7, [&](uint32_t x, uint32_t y) { return std::make_pair(h - 1 - y, w - 1 - x); }},
    };
    for (const auto& [code, place] : codes) {
        SCOPED_TRACE(code);
        std::optional<fw::cg::Bitmap> turned = VQLOrvoShareManager::rotationImage(source, code);
        ASSERT_TRUE(turned);
        const bool swaps = code == 2 || code == 3 || code == 6 || code == 7;
        EXPECT_EQ(turned->width(), swaps ? h : w);
        EXPECT_EQ(turned->height(), swaps ? w : h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const auto [nx, ny] = place(x, y);
                EXPECT_EQ(turned->pixelAt(nx, ny), source.pixelAt(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_FALSE(VQLOrvoShareManager::rotationImage(source, 8));
}

// Every pixel of pictures of odd sizes and sides across more than one block
// keeps its word and lands where the plain per-pixel turn puts it.
TEST_F(SharePhotosTest, RotationMatchesThePlainTurnForEveryCodeAndSize)
{
    fw::testing::expectTurnsMatchNaive([](const fw::cg::Bitmap& stored, int orientation) {
        return VQLOrvoShareManager::rotationImage(stored, orientation);
    });
}

// A backup-stream item is described by its own title and component id; a
// photo without a date or dimensions gets the share's time and "Unknown".
TEST_F(SharePhotosTest, MetadataOfABackupStreamItemAndOfAPhotoWithoutDateOrSize)
{
    facade_->setLoggedIn(true);
    VQLPhotoPtr item = app_testing::vistrelPhoto({});
    item->setVistrelTitle(std::string("IMG_9.JPG"));
    item->setCompId(std::string("777"));
    std::vector<std::string> values = manager()->getJsonValuesFromPhoto(item, std::string("Trip"), "abc");
    ASSERT_EQ(values.size(), 13u);
    EXPECT_EQ(values[1], "IMG_9.JPG");
    EXPECT_EQ(values[2], "Trip");
    EXPECT_EQ(values[3], "abc");
    EXPECT_EQ(values[4], "777");

    VQLPhotoPtr bare = VQLPhoto::init();
    bare->setSourceType(1);
    bare->setObjectID(std::string("obj-5"));
    values = manager()->getJsonValuesFromPhoto(bare, std::nullopt, "ScrapBook");
    EXPECT_EQ(values[9], "Unknown");
    EXPECT_EQ(values[8], fw::DateFormatter("yyyy.MM.dd.HH.mm.ss").toString(fw::Date::now()));
    std::optional<fw::Value> json = fw::JSON::parse(*manager()->shareMetadata(bare, std::nullopt, "ScrapBook"));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->asDictionary()->size(), 13u);
    EXPECT_EQ(json->asDictionary()->at("CloudObjectId").stringValue(), "obj-5");

    EXPECT_EQ(manager()->getShareAlbumId(std::string("  ")), "ScrapBook");
    const std::string id = manager()->getShareAlbumId(std::string("Trip"));
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Stored photos shared with new people mail each address once, with its
// first photo; a cancel is reported as cancelled.
TEST_F(SharePhotosTest, StoredPhotosMailEachAddressOnceAndReportCancelAsCancelled)
{
    const VQLOrvoShareManager::PhotoList stored = {app_testing::sharedPhoto(4, "11"),
                                                   app_testing::sharedPhoto(4, "12")};
    std::vector<int32_t> statuses;
    EXPECT_TRUE(manager()->shareStoredPhotos(stored, {"a@y.test", "b@y.test"},
                                             [&](std::atomic<bool>*, int32_t status) { statuses.push_back(status); }));
    EXPECT_EQ(statuses, (std::vector<int32_t>{1}));
    EXPECT_EQ(mailFlags(), (std::vector<bool>{true, true, false, false}));
    const auto shares = facade_->calls("photoSharingShareFileByCompId");
    EXPECT_EQ(shares[0].arguments[0].unsignedLongLongValue(), 11u);
    EXPECT_EQ(shares[2].arguments[0].unsignedLongLongValue(), 12u);

    facade_->clear();
    statuses.clear();
    std::atomic<bool>* flag = nullptr;
    facade_->setOnShareCall([&](const std::string&) {
        if (flag) {
            flag->store(true);
        }
    });
    // The flag is handed out only with a report: take it from the manager's
    // first run's pointer, which every run shares.
    manager()->shareStoredPhotos({}, {}, [&](std::atomic<bool>* f, int32_t) { flag = f; });
    EXPECT_TRUE(manager()->shareStoredPhotos(stored, {"a@y.test", "b@y.test"},
                                             [&](std::atomic<bool>*, int32_t status) { statuses.push_back(status); }));
    EXPECT_EQ(statuses, (std::vector<int32_t>{2}));
    EXPECT_EQ(facade_->count("photoSharingShareFileByCompId"), 1u);
}

// Whoever calls the manager, a list that holds something that is no address,
// or more recipients than a share takes, starts nothing and sends nothing.
TEST_F(SharePhotosTest, RecipientsThatAreNoAddressesOrTooManyAreRefused)
{
    const VQLOrvoShareManager::PhotoList stored = {app_testing::sharedPhoto(4, "11")};
    std::vector<std::string> tooMany;
    for (size_t i = 0; i <= VQLOrvoShareManager::kMaxRecipients; ++i) {
        tooMany.push_back("r" + std::to_string(i) + "@y.test");
    }
    const std::vector<std::vector<std::string>> lists = {
        {"a@y.test", "x\"y\r\nBcc: z@evil.io"}, {""}, {"not an address"}, {"a@y.example"}, tooMany};
    for (const std::vector<std::string>& list : lists) {
        SCOPED_TRACE(list.size() == 1 ? list[0] : std::to_string(list.size()) + " recipients");
        bool called = false;
        EXPECT_FALSE(manager()->shareStoredPhotos(stored, list, [&](std::atomic<bool>*, int32_t) { called = true; }));
        EXPECT_FALSE(manager()->sharePhotos(stored, list, false, std::nullopt, std::string("a1"),
                                            [&](std::atomic<bool>*, const VQLPhotoPtr&, int32_t) { called = true; }));
        EXPECT_FALSE(called);
    }
    tooMany.pop_back();
    EXPECT_TRUE(manager()->shareStoredPhotos(stored, tooMany, nullptr));
    EXPECT_EQ(facade_->count("photoSharingShareFileByCompId"), VQLOrvoShareManager::kMaxRecipients);
    facade_->clear();
}

// A library that never answers about an asset holds the run for 60 s of
// clock at most: the photo is then missing and the run ends as failed.
TEST_F(SharePhotosTest, AnAssetThatNeverComesEndsTheRunAfterItsWait)
{
    library_.addJpeg("IMG_1.JPG");
    std::map<std::string, VQLPhotoPtr> roll = cameraRoll();
    zaz::faults::ManualClock clock;
    fw::assets::PhotoLibrary::setNeverAnswersForTesting(true);
    Reports reports;
    std::atomic<bool> returned{false};
    std::thread run([&] {
        manager()->sharePhotos(VQLOrvoShareManager::PhotoList{roll["IMG_1.JPG"]},
                               std::vector<std::string>{"a@y.test"}, false, std::nullopt, std::string("a1"),
                               reports.callback());
        returned = true;
    });
    while (clock.Waits() == 0) {
        std::this_thread::yield();
    }
    clock.Advance(59'000'000);
    EXPECT_FALSE(returned.load());
    clock.Advance(2'000'000);
    run.join();
    EXPECT_EQ(reports.statuses, (std::vector<int32_t>{3, 0}));
    EXPECT_EQ(facade_->count("photoSharingStoreFile"), 0u);
}

// Backup-stream photos are stored from the files their downloads answer,
// turned as their own pictures say, with the held thumbnail as preview.
TEST_F(SharePhotosTest, BackupStreamPhotosAreStoredFromTheirDownloads)
{
    const std::string full = root_.file("downloads/v1.jpg");
    const std::string thumb = root_.file("downloads/v1_thumb.jpg");
    fs::create_directories(root_.file("downloads"));
    ASSERT_TRUE(fw::writeFileAtomically(full, fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes({8, 6, "", 6}))));
    ASSERT_TRUE(fw::writeFileAtomically(thumb, fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes({4, 3, "", 0}))));
    VQLPhotoPtr item = app_testing::vistrelPhoto({});
    item->setObjectID(std::string("v1"));
    item->setVistrelFullResolutionURL(std::string("http://127.0.0.1/v1"));
    item->setVistrelThumbnailURL(std::string("http://127.0.0.1/v1t"));
    photos_->vistrelFiles["v1"] = full;
    photos_->vistrelThumbnails["v1"] = thumb;
    Reports reports;
    ASSERT_TRUE(manager()->sharePhotos(VQLOrvoShareManager::PhotoList{item}, std::vector<std::string>{"a@y.test"},
                                       false, std::nullopt, std::string("a1"), reports.callback()));
    EXPECT_EQ(reports.statuses, (std::vector<int32_t>{3, 1}));
    const auto stores = facade_->calls("photoSharingStoreFile");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].arguments[0].stringValue(), full);
    EXPECT_EQ(stores[0].arguments[2].stringValue(), thumb);
    std::optional<fw::Value> meta = fw::JSON::parse(stores[0].arguments[1].stringValue());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->asDictionary()->at("Orientation").stringValue(), "6");
    // The downloaded files are the download queue's: they stay.
    EXPECT_TRUE(fs::exists(full));
    EXPECT_TRUE(fs::exists(thumb));
}

// The share manager names recipients in its log lines only by count and
// place: in a share that succeeds, one that fails, and their storing.
TEST_F(SharePhotosTest, NoAddressReachesTheManagersLogLines)
{
    library_.addJpeg("IMG_1.JPG");
    std::map<std::string, VQLPhotoPtr> roll = cameraRoll();
    Reports done;
    manager()->sharePhotos(VQLOrvoShareManager::PhotoList{roll["IMG_1.JPG"]},
                           std::vector<std::string>{"w@y.test", "x@y.test"}, true, std::string("Trip"),
                           std::nullopt, done.callback());
    EXPECT_EQ(done.statuses, (std::vector<int32_t>{3, 1}));
    facade_->setEditError("photoSharingShareFileByCompId", "x@y.test",
                          fw::Error::make("YubErrorDomain", -50000, fw::Dictionary{}));
    Reports reports;
    manager()->sharePhotos(VQLOrvoShareManager::PhotoList{roll["IMG_1.JPG"]}, std::vector<std::string>{"x@y.test"},
                           true, std::string("Trip"), std::nullopt, reports.callback());
    manager()->addContactToDB(VQLOrvoShareManager::Contacts{VQLOrvoShareContact::initWithEmail("x@y.test")},
                              nullptr);
    EXPECT_EQ(reports.statuses, (std::vector<int32_t>{3, 0}));
    size_t lines = 0;
    std::istringstream log(app_log::textForTesting());
    for (std::string line; std::getline(log, line);) {
        if (line.find("VQLOrvoShareManager") == std::string::npos) {
            continue;
        }
        ++lines;
        EXPECT_EQ(line.find("@y.test"), std::string::npos) << line;
    }
    EXPECT_GT(lines, 3u);
}

} // namespace
