// The camera-roll backup over the real facade, engine manager and engine: a
// photo copied into the library folder is found by the backup's scan, handed
// to the engine's backup stream, which uploads it to the user's backup
// dataset on the storage stand-in, and catalogued; the sign-out's clean-up
// leaves nothing of the old user's backup behind.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_engine_fixture.h"
#include "fw_assets_testing.h"
#include "fw_imageio.h"
#include "vql_assets_manager.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_preferences.h"
#include "vql_vistrel_manager.h"

namespace app_backup_test {
namespace {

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
    fw::testing::PhotoLibraryFixture::Picture picture;
    picture.width = 120;
    picture.height = 80;
    library_.addJpeg("IMG_0042.JPG", picture);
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
        const uint64_t dataset = datasetNamed("Vistrel");
        return dataset != 0 && !proxy_->PathsOf(dataset).empty();
    })) << app_log::textForTesting();
    const uint64_t dataset = datasetNamed("Vistrel");
    const std::vector<std::string> paths = proxy_->PathsOf(dataset);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("IMG_0042"), std::string::npos) << paths[0];
    const auto source = fw::imageio::ImageSource::fromData(fw::Data(proxy_->ContentOf(dataset, paths[0])));
    ASSERT_TRUE(source) << "the uploaded bytes are no picture";
    const fw::Dictionary properties = source->propertiesAtIndex(0);
    EXPECT_EQ(properties.at("PixelWidth").intValue(), 120);
    EXPECT_EQ(properties.at("PixelHeight").intValue(), 80);

    // Sign-out: the clean-up stops the backup and forgets the user's queue,
    // known photos and start time.
    const auto manager = VQLVistrelManager::defaultVistrelManager();
    ASSERT_EQ(manager->getAllVistrels().value_or(std::vector<std::pair<std::string, bool>>{}).size(), 1u);
    ASSERT_EQ(VQCCDManager::sharedCCDManager()->signOut(), 0);
    ASSERT_TRUE(until([&] { return !VQLVistrelManager::getVistrelInitialTime(); })) << app_log::textForTesting();
    EXPECT_TRUE(manager->uploadsStopped());
    EXPECT_TRUE(uploadRows().empty());
    EXPECT_EQ(manager->getAllVistrels(), (std::vector<std::pair<std::string, bool>>{}));
    EXPECT_EQ(manager->getUploadingPhotosCount(), 0);
}

} // namespace
} // namespace app_backup_test
