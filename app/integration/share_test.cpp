// The e-mail share over the real facade, engine manager and engine: two
// camera-roll photos shared with two addresses are stored by the engine into
// the user's shared-by-me dataset on the stand-in's shared files, each
// shared with both addresses, the sharing mail asked for with the first
// photo only, and no private copy is left behind.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account_seed.h"
#include "app_engine_fixture.h"
#include "fw_assets_testing.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_imageio.h"
#include "photo_fixtures.h"
#include "vql_orvo_share_manager.h"
#include "vql_photo.h"

namespace app_share_test {
namespace {

class AppShareTest : public AppEngineFixture {
protected:
    void SetUp() override
    {
        AppEngineFixture::SetUp();
        // The share prepares its copies off the main thread and waits there
        // for the library's answers.
        fw::assets::PhotoLibrary::setDeliveryQueueForTesting(
            fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault));
    }
    void TearDown() override
    {
        VQLOrvoShareManager::resetForTesting();
        AppEngineFixture::TearDown();
        // The next case finds none of this case's shared files.
        forgetFilesOf(familysvc::kSharedByMeDataset);
    }

    // The camera roll's photos by file name, as the screens hand them over.
    std::map<std::string, std::shared_ptr<VQLPhoto>> cameraRoll()
    {
        std::map<std::string, std::shared_ptr<VQLPhoto>> byName;
        const auto assets = fw::testing::PhotoLibraryFixture::photoAssets(library_.library(), 60);
        EXPECT_TRUE(assets);
        for (const fw::assets::AssetPtr& asset : assets.value_or(std::vector<fw::assets::AssetPtr>{})) {
            auto photo = app_testing::cameraRollPhoto(asset);
            photo->setAssetUrl(asset->defaultRepresentation().url());
            byName[asset->defaultRepresentation().filename()] = photo;
        }
        return byName;
    }
    // The share requests that reached the stand-in, as "<file> <recipient>
    // <mail flag>" in order.
    std::vector<std::string> shareRequests() const
    {
        std::vector<std::string> out;
        for (const familysvc::Request& request : standIn_->server.requests()) {
            if (request.method != "POST" || request.path.rfind("/vcs/sbm/share/", 0) != 0) {
                continue;
            }
            const auto mail = request.params.find("isSendPhotoSharingMail");
            out.push_back(fw::path::lastPathComponent(request.path) + " " + request.body + " " +
                          (mail == request.params.end() ? std::string("-") : mail->second));
        }
        return out;
    }
    static bool shareFolderEmpty()
    {
        const std::string folder = fw::FileManager::temporaryDirectory() + "/share";
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    }

    fw::testing::PhotoLibraryFixture library_{root_};
};

TEST_F(AppShareTest, TwoPhotosSharedWithTwoAddressesAreStoredSharedAndMailedOnce)
{
    // Alice's shared-by-me dataset, as another of her devices made it.
    standIn_->identity.GiveDataset(kAliceUserId, "Shared by Me", "SBM");
    library_.addJpeg("IMG_0001.JPG");
    library_.addJpeg("IMG_0002.JPG");
    launchSignedIn();
    std::map<std::string, std::shared_ptr<VQLPhoto>> roll = cameraRoll();
    ASSERT_EQ(roll.size(), 2u);

    // The share runs off the main thread, as the share screen runs it; the
    // run's reports outlive the case should it end early.
    struct Reports {
        std::mutex mutex;
        std::vector<std::pair<std::string, int32_t>> list;
        std::atomic<bool> ended{false};
    };
    auto reports = std::make_shared<Reports>();
    const std::vector<std::string> recipients{"bob@mail.test", "carol@mail.test"};
    const VQLOrvoShareManager::PhotoList photos{roll["IMG_0001.JPG"], roll["IMG_0002.JPG"]};
    fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault).async([reports, recipients, photos] {
        const bool started = VQLOrvoShareManager::sharedInstance()->sharePhotos(
            photos, recipients, true, std::string("Trip"), std::nullopt,
            [reports](std::atomic<bool>*, const std::shared_ptr<VQLPhoto>& photo, int32_t status) {
                std::lock_guard<std::mutex> lock(reports->mutex);
                const std::string name =
                    photo && photo->asset() ? photo->asset()->defaultRepresentation().filename() : "none";
                reports->list.emplace_back(name, status);
                // A failure or a cancel ends the run, as the last photo's
                // success does.
                if (status != VQLOrvoShareStatusStarted &&
                    (status != VQLOrvoShareStatusSucceeded || name == "IMG_0002.JPG")) {
                    reports->ended = true;
                }
            });
        if (!started) {
            reports->ended = true;
        }
    });
    ASSERT_TRUE(until([&] { return reports->ended.load(); })) << app_log::textForTesting();
    {
        std::lock_guard<std::mutex> lock(reports->mutex);
        EXPECT_EQ(reports->list,
                  (std::vector<std::pair<std::string, int32_t>>{{"none", VQLOrvoShareStatusStarted},
                                                                {"IMG_0001.JPG", VQLOrvoShareStatusSucceeded},
                                                                {"IMG_0002.JPG", VQLOrvoShareStatusSucceeded}}))
            << app_log::textForTesting();
    }

    // Two files stored in the shared-by-me dataset, each a JPEG with its
    // preview and metadata, shared with both addresses.
    const uint64_t sbm = datasetNamed("Shared by Me");
    ASSERT_NE(sbm, 0u);
    const std::map<std::string, familysvc::SharedFile> files = shared_->files(sbm);
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> names;
    for (const auto& [path, file] : files) {
        SCOPED_TRACE(path);
        names.push_back(path);
        EXPECT_TRUE(fw::imageio::ImageSource::fromData(fw::Data(file.content))) << "the stored copy is a picture";
        EXPECT_TRUE(file.hasPreview && !file.preview.empty());
        EXPECT_TRUE(file.hasOpaqueMetadata && file.opaqueMetadata.find("Trip") != std::string::npos);
        EXPECT_EQ(file.recipients, recipients);
    }

    // Four shares, in order; the mail goes with each address's first photo.
    const std::vector<std::string> shares = shareRequests();
    ASSERT_EQ(shares.size(), 4u) << ::testing::PrintToString(shares);
    const std::vector<std::string> mailFlags = [&] {
        std::vector<std::string> flags;
        for (const std::string& share : shares) {
            flags.push_back(share.substr(share.rfind(' ') + 1));
        }
        return flags;
    }();
    EXPECT_EQ(mailFlags, (std::vector<std::string>{"true", "true", "false", "false"}));
    EXPECT_NE(shares[0].find("bob@mail.test"), std::string::npos) << shares[0];
    EXPECT_NE(shares[1].find("carol@mail.test"), std::string::npos) << shares[1];
    EXPECT_TRUE(shareFolderEmpty()) << "no private copy stays behind";
    // The addresses reach the service, never the application's log.
    EXPECT_EQ(app_log::textForTesting().find("bob@mail.test"), std::string::npos);
}

} // namespace
} // namespace app_share_test
