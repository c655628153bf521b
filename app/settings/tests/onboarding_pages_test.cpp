/*
 * Runs the enable-archive and import pages the way the first run does: made by the installed
 * factory, presented over a root and answered with taps. The outcome is read from the delegate's
 * log, from the analytics hits and from the calls recorded by the facade and the upload side. The
 * analytics objects are shared by the whole process, so the fixture resets them before and after
 * each test.
 */
#include <gtest/gtest.h>

#include "call_log.h"
#include "fw_analytics.h"
#include "settings_fixture.h"
#include "vql_onboarding_pages.h"

namespace {

using fw::analytics::Analytics;
using fw::analytics::Hit;

// A camera roll of the photos the test sets, handed over on a thread of
// the library's own.
class FixedCameraRoll final : public AssetsManagerView, public app_testing::CallLog {
public:
    void enumAllAssetsCameraRoll(std::function<void(bool, std::shared_ptr<VQLAlbum>)>) override {}
    void getAllPhotosFromCameraRoll(
        std::function<void(bool* stop, std::vector<std::shared_ptr<VQLPhoto>> photos)> callback) override
    {
        // Recorded on the calling thread before the worker starts, so the count is already up when
        // the call returns.
        record("getAllPhotosFromCameraRoll");
        std::thread([callback] {
            // Lives on the worker's stack: the callback may write to it during the call but must
            // not keep the pointer. The empty list passed with it stands for a camera roll without
            // photos.
            bool stop = false;
            callback(&stop, {});
        }).join();
    }
    void enumAllAssetsGroup(std::function<void(std::vector<std::shared_ptr<VQLAlbum>>&)>) override {}
    void enumAssetsFromGroup(fw::assets::GroupPtr, bool, fw::assets::EnumerationOptions,
                             std::function<void(fw::assets::GroupPtr, std::vector<fw::assets::AssetPtr>)>) override
    {
    }
    void getAssetByURL(const fw::URL&, std::function<void(fw::assets::AssetPtr)>) override {}
};

class OnboardingPagesTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // events() reads the whole list of hits, so those of an earlier test have to be gone
        // before a page is shown.
        Analytics::shared().resetForTesting();
        Analytics::shared().trackerWithTrackingId("UA-test");
        VQLAnalyticsManager::resetForTesting();
        AppViews::installAssetsManager(roll_);
        VQLShellOnboardingPages::install();
        root_ = std::make_shared<fw::ui::ViewController>();
        window_->setRootViewController(root_);
        driver_.settle();
    }
    void TearDown() override
    {
        VQLAnalyticsManager::resetForTesting();
        Analytics::shared().resetForTesting();
        // The base goes last, because it closes the window that the pages were shown in.
        SettingsTest::TearDown();
    }
    // Presented over the root as the first run presents it.
    template <class Page>
    std::shared_ptr<Page> present(std::shared_ptr<fw::ui::ViewController> made)
    {
        // Page only decides the type handed back. The controller is presented as it was made, and
        // a wrong type fails the expectation and returns null.
        auto page = std::dynamic_pointer_cast<Page>(made);
        EXPECT_TRUE(page);
        root_->presentViewController(made, true, nullptr);
        finish();
        return page;
    }
    // Copies the event hits in their recorded order, leaving out other types. Calling back() on
    // the result gives the newest event and needs a list that isn't empty.
    static std::vector<Hit> events()
    {
        std::vector<Hit> found;
        for (const Hit& hit : Analytics::shared().hits()) {
            if (hit.type == Hit::Type::event) {
                found.push_back(hit);
            }
        }
        return found;
    }

    std::shared_ptr<fw::ui::ViewController> root_;
    std::shared_ptr<RecordingPageDelegate> delegate_ = std::make_shared<RecordingPageDelegate>();
    std::shared_ptr<FixedCameraRoll> roll_ = std::make_shared<FixedCameraRoll>();
};

// The delegate's two answers are backup first, then mobile data, so this case gives false and
// true. The mobile choice counts even though backup was declined.
TEST_F(OnboardingPagesTest, NotNowWithTheMobileBoxTickedReportsNoYesAndStoresYesWhenThePageGoes)
{
    // Set before the page is made, since the box is hidden without a mobile interface and could
    // not be tapped.
    handler_->cellular = true;
    auto page = present<VQLEnableArchiveViewController>(AppViews::onboardingPages()->makeEnableArchivePage(delegate_));
    ASSERT_TRUE(page);
    // A 4.7-inch phone in portrait.
    EXPECT_EQ(page->constant("autoArchiveVerticalSpaceToCenter"), 45);
    EXPECT_EQ(page->constant("useMobileNetworkVerticalSpaceToCenter"), 20);
    EXPECT_EQ(page->constant("ImageVerticalSpaceToAutoArchive"), 25);
    driver_.snapshotIfEnabled("enable_backup.png");

    auto toggle = page->useMobileNetworkToggleButton();
    ASSERT_TRUE(toggle);
    ASSERT_TRUE(driver_.tap(toggle));
    EXPECT_TRUE(toggle->isSelected());
    ASSERT_TRUE(driver_.tap(page->cancelButton()));
    ASSERT_EQ(delegate_->count("enableAutoArchive"), 1u);
    const auto answer = delegate_->calls("enableAutoArchive")[0].arguments;
    EXPECT_FALSE(answer[0].boolValue());
    EXPECT_TRUE(answer[1].boolValue());
    const auto sent = events();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().action, "init_skip_auto_backup_click");
    EXPECT_EQ(sent.back().value, 1);

    // The recording delegate doesn't dismiss anything, so the page is still up after the tap and
    // this moment in between can be checked.
    EXPECT_FALSE(VQLSettingViewController::getUseMobileNetworkValue()) << "stored only as the page goes";
    // The delegate dismisses the page.
    root_->dismissViewController(true, nullptr);
    finish();
    EXPECT_TRUE(VQLSettingViewController::getUseMobileNetworkValue());
    // The page stores the choice and also passes it on to the facade; the last recorded call holds
    // the value it ended with.
    EXPECT_TRUE(facade_->calls("setUseMobileNetwork").back().arguments[0].boolValue());
}

// The hidden box stays unticked, so enabling gives the answers true and false.
TEST_F(OnboardingPagesTest, WithoutAMobileInterfaceTheBoxIsHiddenAndEnableReportsItsState)
{
    handler_->cellular = false;
    auto page = present<VQLEnableArchiveViewController>(AppViews::onboardingPages()->makeEnableArchivePage(delegate_));
    EXPECT_TRUE(page->useMobileNetworkToggleButton()->isHidden());
    ASSERT_TRUE(driver_.tap(page->enableAutoArichiveButton()));
    ASSERT_EQ(delegate_->count("enableAutoArchive"), 1u);
    EXPECT_TRUE(delegate_->calls("enableAutoArchive")[0].arguments[0].boolValue());
    EXPECT_FALSE(delegate_->calls("enableAutoArchive")[0].arguments[1].boolValue());
    EXPECT_EQ(events().back().action, "init_enable_auto_backup_click");
}

// The tap reads the camera roll on another thread and gets no photos. Nothing is imported, yet the
// queue is still signalled, the page dismissed and the delegate told, each exactly once.
TEST_F(OnboardingPagesTest, AddAllOnAnEmptyCameraRollWakesTheQueueOnceAndEndsTheStepOnce)
{
    auto page = present<VQLImportViewController>(AppViews::onboardingPages()->makeImportPage(delegate_));
    ASSERT_TRUE(page);
    // A 4.7-inch phone in portrait.
    for (const auto& [name, value] : {std::pair{"imageVerticalHeight", 80.0}, std::pair{"titleVerticalHeight", 40.0},
                                      std::pair{"descriptionVerticalHeight", 22.0},
                                      std::pair{"firstButtonVerticalHeight", 53.0},
                                      std::pair{"secondButtonVerticalHeight", 27.0},
                                      std::pair{"skipBottomVerticalHeight", 30.0}}) {
        // All pairs are checked on this one line, so the name is needed to tell which of them
        // failed.
        EXPECT_EQ(page->constant(name), value) << name;
    }
    driver_.snapshotIfEnabled("import.png");
    ASSERT_TRUE(driver_.tap(page->quickImportButton()));
    // The import doesn't end within the tap, so the test waits for the signal before it lets the
    // dismissal run.
    ASSERT_TRUE(vistrel_->waitFor("signalUploadQueue", 1));
    finish();
    EXPECT_EQ(vistrel_->count("importPhotoByVistrel"), 0u);
    EXPECT_EQ(vistrel_->count("signalUploadQueue"), 1u);
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(delegate_->count("importPhotoComplete"), 1u);
    bool counted = false;
    for (const Hit& hit : events()) {
        // Searches every event, as the count need not be the last one sent. The label is compared
        // as an optional, so an event without one simply doesn't match.
        counted = counted || (hit.label == std::optional<std::string>("init_quick_import_count") && hit.value == 0);
    }
    EXPECT_TRUE(counted);
}

TEST_F(OnboardingPagesTest, SkipEndsTheImportStepAfterTheDismissal)
{
    auto page = present<VQLImportViewController>(AppViews::onboardingPages()->makeImportPage(delegate_));
    ASSERT_TRUE(driver_.tap(page->skipButton()));
    EXPECT_EQ(delegate_->count("importPhotoComplete"), 0u);
    finish();
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(delegate_->count("importPhotoComplete"), 1u);
    // Skipping must end the step without ever reading the camera roll.
    EXPECT_EQ(roll_->count("getAllPhotosFromCameraRoll"), 0u);
}

} // namespace
