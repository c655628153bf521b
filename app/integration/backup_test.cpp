// The camera-roll backup over the real facade, engine manager and engine: a
// photo copied into the library folder is found by the backup's scan, handed
// to the engine's backup stream, which uploads it to the user's backup
// dataset on the storage stand-in, and catalogued; the sign-out's clean-up
// leaves nothing of the old user's backup behind.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_engine_fixture.h"
#include "fw_assets_testing.h"
#include "image_fixtures.h"
#include "vql_assets_manager.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_preferences.h"
#include "vql_vistrel_manager.h"

namespace app_backup_test {
namespace {

// `got` the same size as `want`, each pixel within a JPEG generation's error
// (larger at the edges between colours) and the whole within a small mean
// error: a picture cut, scaled, turned or taken from another photo fails.
::testing::AssertionResult samePicture(const zaz::test::Picture& got, const zaz::test::Picture& want)
{
    if (got.width != want.width || got.height != want.height) {
        return ::testing::AssertionFailure()
               << got.width << "x" << got.height << " instead of " << want.width << "x" << want.height;
    }
    uint64_t total = 0;
    int worst = 0;
    for (uint32_t y = 0; y < want.height; ++y) {
        for (uint32_t x = 0; x < want.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int error = std::abs(got.at(x, y)[c] - want.at(x, y)[c]);
                total += static_cast<uint64_t>(error);
                worst = std::max(worst, error);
            }
        }
    }
    const double mean = static_cast<double>(total) / (3.0 * want.width * want.height);
    if (worst > 96 || mean > 4.0) {
        return ::testing::AssertionFailure() << "largest error " << worst << ", mean error " << mean;
    }
    return ::testing::AssertionSuccess() << "largest error " << worst << ", mean error " << mean;
}

// The dataset the engine's backup stream uploads into.
constexpr const char* kBackupDataset = "Vistrel";

class AppBackupTest : public AppEngineFixture {
protected:
    void SetUp() override
    {
        AppEngineFixture::SetUp();
        VQLAssetsManager::resetForTesting();
        VQLAssetsManager::installAppView();
        VQLCloudPhotoManager2::installAppView();
        VQLVistrelManager::installAppView();
    }
    void TearDown() override
    {
        delegate_.reset();
        VQLVistrelManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQLAssetsManager::resetForTesting();
        AppEngineFixture::TearDown();
        // With the engine stopped no upload is in flight: the next case's
        // upload is the only file of the backup dataset.
        forgetFilesOf(kBackupDataset);
    }

    static std::vector<std::string> uploadRows() { return column("VistrelUpload.db", "SELECT ASSET_URL FROM UPLOAD"); }
    static std::vector<std::string> capturedTitles()
    {
        return column("PhotoData.db", "SELECT TITLE FROM VQLPHOTO WHERE DOWNLOAD_STATUS = 3");
    }
    static std::vector<std::string> filesIn(const std::string& folder)
    {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            out.push_back(entry.path().filename().string());
        }
        return out;
    }

    fw::testing::PhotoLibraryFixture library_{root_};
};

TEST_F(AppBackupTest, ADroppedPhotoReachesTheBackupStreamAndSignOutLeavesNoBackupState)
{
    launchSignedIn();

    // The user switches backup on: the start instant is stamped now, and a
    // photo taken after it is copied into the library.
    VQLPreferences::setVistrelValue(true);
    const std::optional<fw::Date> started = AppViews::vistrelManager()->checkVistrelInitalTime();
    ASSERT_TRUE(started);
    // Quarters of four colours: the backup re-encodes the photo, so what
    // reaches the stream is compared pixel by pixel with the photo's own.
    const std::string taken = zaz::test::EncodeJpeg(zaz::test::Quarters(120, 80), 95);
    zaz::test::Picture original;
    ASSERT_EQ(zaz::test::Decode(taken, &original), zaz::test::Format::Jpeg);
    library_.addFile("IMG_0042.JPG", taken);
    library_.setModificationTime("IMG_0042.JPG", started->dateByAddingTimeInterval(5));
    library_.rescan();

    // Handed over: no row waits, the upload file is gone, the catalogue has
    // its capture row.
    ASSERT_TRUE(until([&] { return !capturedTitles().empty(); })) << app_log::textForTesting();
    EXPECT_EQ(capturedTitles(), std::vector<std::string>{"IMG_0042.JPG"});
    EXPECT_TRUE(uploadRows().empty());
    EXPECT_TRUE(filesIn(YUBClientManager::sharedInstance()->getVistrelUploadPath()).empty());

    // The engine uploads it into alice's backup dataset. No notification
    // service runs here, so the engine's uploads wait for a connection
    // change; the client layer's sync-once brings it.
    ASSERT_FALSE(YUBClientManager::sharedInstance()->syncPelna());
    ASSERT_TRUE(until([&] {
        const uint64_t dataset = datasetNamed(kBackupDataset);
        return dataset != 0 && !proxy_->PathsOf(dataset).empty();
    })) << app_log::textForTesting();
    const uint64_t dataset = datasetNamed(kBackupDataset);
    const std::vector<std::string> paths = proxy_->PathsOf(dataset);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("IMG_0042"), std::string::npos) << paths[0];
    zaz::test::Picture uploaded;
    ASSERT_EQ(zaz::test::Decode(proxy_->ContentOf(dataset, paths[0]), &uploaded), zaz::test::Format::Jpeg)
        << "the uploaded bytes are no JPEG";
    EXPECT_TRUE(samePicture(uploaded, original));

    // The engine answers that it holds the picture sent from the upload
    // file, by its path and size, as a restart after a send whose row
    // outlived it asks; another size is another picture.
    const std::string sent = YUBClientManager::sharedInstance()->getVistrelUploadPath() + "/IMG_0042.JPG";
    const uint64_t size = proxy_->ContentOf(dataset, paths[0]).size();
    for (const auto& [asked, expected] : std::vector<std::pair<uint64_t, bool>>{{size, true}, {size + 1, false}}) {
        bool held = !expected;
        EXPECT_FALSE(AppViews::facade()->vistrelHoldsSentFile(sent, asked, &held)) << asked;
        EXPECT_EQ(held, expected) << asked;
    }

    // Sign-out: the clean-up stops the backup and forgets the user's queue,
    // known photos and start time.
    const auto manager = VQLVistrelManager::defaultVistrelManager();
    ASSERT_EQ(manager->getAllVistrels().value_or(std::vector<std::pair<std::string, bool>>{}).size(), 1u);
    ASSERT_EQ(VQCCDManager::sharedCCDManager()->signOut(), 0);
    ASSERT_TRUE(until([&] { return !VQLVistrelManager::getVistrelInitialTime(); })) << app_log::textForTesting();
    EXPECT_TRUE(manager->uploadsStopped()) << app_log::textForTesting();
    EXPECT_TRUE(uploadRows().empty());
    EXPECT_EQ(manager->getAllVistrels(), (std::vector<std::pair<std::string, bool>>{}));
    EXPECT_EQ(manager->getUploadingPhotosCount(), 0);
}

} // namespace
} // namespace app_backup_test
