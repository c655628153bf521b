// The download queue over the real engine manager and engine: a photo of
// the user's media server is seeded through the engine's own catalogue
// update, its thumbnail is downloaded from the engine's local service, and
// a low-priority download that a killed launch left half-written resumes
// by the queue's policy after the engine and the queue start again.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "client_link.h"
#include "engine_fixture.h"
#include "fw_file.h"
#include "fw_notification.h"
#include "qx_download_manager.h"
#include "vq_ccd_manager.h"
#include "vq_media_records.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdlh_commander.h"

namespace app_download_test {
namespace {

constexpr uint64_t kMediaServer = 0x5150;

// Bytes that differ with their position: a shifted or repeated part never
// compares equal.
std::string pattern(size_t size)
{
    std::string out(size, '\0');
    uint32_t x = 11;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// The download queue's notifications of one name, waited for on real time:
// the engine serves on its own threads.
class Heard {
public:
    explicit Heard(const char* name)
    {
        token_ = fw::NotificationCenter::defaultCenter()->addObserverForName(
            name, nullptr, [this](const fw::Notification& n) {
                std::lock_guard<std::mutex> lock(mutex_);
                infos_.push_back(n.userInfo);
                changed_.notify_all();
            });
    }
    ~Heard() { fw::NotificationCenter::defaultCenter()->removeObserver(token_); }
    // The infos once one about the object id came; none past the deadline.
    std::optional<std::vector<fw::Dictionary>> waitFor(const std::string& objectId)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = changed_.wait_for(lock, std::chrono::minutes(3), [&] {
            for (const fw::Dictionary& info : infos_) {
                if (info.count("objectId") != 0 && info.at("objectId").stringValue() == objectId) {
                    return true;
                }
            }
            return false;
        });
        return came ? std::optional<std::vector<fw::Dictionary>>(infos_) : std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<fw::Dictionary> infos_;
    fw::ObserverToken token_;
};

class AppDownloadTest : public ManagerEngineFixture {
protected:
    void SetUp() override
    {
        ManagerEngineFixture::SetUp();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        installClientLink();
    }
    void TearDown() override
    {
        QXDownloadManager::resetForTesting();
        VQCCDManager::sharedCCDManager()->stopCCD();
        AppViews::resetForTesting();
        ManagerEngineFixture::TearDown();
    }

    // The engine started by its manager with alice signed in.
    void startSignedIn()
    {
        const auto manager = VQCCDManager::sharedCCDManager();
        ASSERT_EQ(manager->startService(1, "0000000604000004", "orvo", "partner-password", false), 0);
        std::optional<std::string> message;
        ASSERT_EQ(manager->signinWithName(std::string("alice"), std::string("alice-password"), true, &message), 0)
            << message.value_or("");
    }

    // The stored rows of the object id: status and URL.
    std::vector<std::pair<int32_t, std::string>> rowsOf(const std::string& objectId)
    {
        std::vector<std::pair<int32_t, std::string>> out;
        for (const VQDownloadItem& row :
             QXDownloadManager::sharedQXDownloadManager()->queryDownloadItemsByObjectID(objectId)) {
            out.emplace_back(row.status, row.url);
        }
        return out;
    }
};

TEST_F(AppDownloadTest, ASeededPhotosThumbnailDownloadsAndAHalfWrittenLowDownloadResumesAfterARestart)
{
    startSignedIn();
    const std::string thumbnail = pattern((size_t{3} << 19) + 17);
    ASSERT_EQ(seedPhoto({kMediaServer, "photo-1", "Trip", "IMG_0001", thumbnail}), 0);

    // The catalogue names the thumbnail by its local-service URL.
    std::vector<std::shared_ptr<VQMediaObject>> objects;
    ASSERT_EQ(VQCCDManager::sharedCCDManager()->ccdiCommander()->getMetadataObjects(
                  &objects, VQMediaTypePhotoItem, kMediaServer, std::nullopt, std::nullopt),
              0);
    ASSERT_EQ(objects.size(), 1u);
    const auto photo = std::dynamic_pointer_cast<VQPhoto>(objects[0]);
    ASSERT_TRUE(photo && photo->thumbnailUrl);
    const std::string firstPort = *VQCCDManager::sharedCCDManager()->getLocalHostPort();
    std::vector<std::string> credentials{
        VQCCDManager::sharedCCDManager()->getLocalHttpHeaders().at(kLocalCredentialHeader)};
    ASSERT_EQ(photo->thumbnailUrl->rfind("http://127.0.0.1:" + firstPort + "/", 0), 0u) << *photo->thumbnailUrl;

    // A screen's request: the file is the served thumbnail.
    QXDownloadManager::installAppView();
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<fw::URL>> file;
    VQDownloadRequestItem request;
    request.url = photo->thumbnailUrl;
    request.objectId = "thumbnail-photo-1";
    request.fileName = "IMG_0001.JPG";
    ASSERT_TRUE(AppViews::downloadManager()->downloadURL(request, [&](std::optional<fw::URL> url) {
        std::lock_guard<std::mutex> lock(mutex);
        file = std::move(url);
        answered.notify_all();
    }));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::minutes(3), [&] { return file.has_value(); }))
            << app_log::textForTesting();
    }
    ASSERT_TRUE(*file) << app_log::textForTesting();
    const std::string downloaded = zaz::test::ReadFile((*file)->path());
    EXPECT_TRUE(downloaded == thumbnail) << downloaded.size() << " of " << thumbnail.size() << " bytes";

    // A low-priority download of the same thumbnail, stored when asked for,
    // with half of its bytes on disk when the launch was killed.
    const std::string lowId = "offline-photo-1";
    auto downloads = QXDownloadManager::sharedQXDownloadManager();
    downloads->saveDataURL(*photo->thumbnailUrl, lowId, 3, 0, "IMG_0001-low.JPG", false, kQXPriorityLow);
    const std::string partial = QXDownloadManager::cachePath() + "/IMG_0001-low.JPG";
    ASSERT_TRUE(zaz::test::WriteFile(partial, thumbnail.substr(0, thumbnail.size() / 2)));
    downloads.reset();
    QXDownloadManager::resetForTesting();

    // The next launch: the engine on a new port with a new credential (alice
    // signs in again: the engine in this process keeps no sign-in across
    // its restart), and a queue whose policy resumes low downloads.
    VQCCDManager::sharedCCDManager()->stopCCD();
    startSignedIn();
    ASSERT_TRUE(VQCCDManager::sharedCCDManager()->getLocalHostPort());
    credentials.push_back(VQCCDManager::sharedCCDManager()->getLocalHttpHeaders().at(kLocalCredentialHeader));
    Heard complete(QXNotificationOnComplete);
    QXDownloadManager::installAppView();
    downloads = QXDownloadManager::sharedQXDownloadManager();
    const auto stored = rowsOf(lowId);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, 3);
    EXPECT_EQ(stored[0].second.rfind("/mm/", 0), 0u) << "no port is stored: " << stored[0].second;
    // The policy's resume queues the stored row; held in the suspended
    // queue for a moment, its download shows it asks from the bytes on disk.
    downloads->setSuspended(true, kQXPriorityLow);
    AppViews::downloadManager()->setDownloadPriorityQueue(kQXPriorityLow, 3);
    AppViews::downloadManager()->resumeDownload();
    const auto waiting = downloads->getOperationByObjectId(lowId, downloads->getOperationQ(kQXPriorityLow));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->getRangeStart(), static_cast<int64_t>(thumbnail.size() / 2));
    EXPECT_EQ(waiting->getDownloadFilePath(), partial);
    downloads->setSuspended(false, kQXPriorityLow);

    const auto ended = complete.waitFor(lowId);
    ASSERT_TRUE(ended) << app_log::textForTesting();
    for (const fw::Dictionary& info : *ended) {
        EXPECT_EQ(info.count("error"), 0u) << app_log::textForTesting();
    }
    EXPECT_TRUE(zaz::test::ReadFile(partial) == thumbnail);
    EXPECT_EQ(rowsOf(lowId), (std::vector<std::pair<int32_t, std::string>>{{1, stored[0].second}}));
    EXPECT_EQ(downloads->getStatusByObjectId(lowId, kQXPriorityLow), 1);
    // No credential of either launch reached the application's log.
    for (const std::string& credential : credentials) {
        EXPECT_EQ(app_log::textForTesting().find(credential), std::string::npos);
    }
}

} // namespace
} // namespace app_download_test
