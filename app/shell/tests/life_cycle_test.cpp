// The launched delegate as the platform and the user drive it: state
// changes and background time, memory warnings, files and URLs handed over by
// other applications and the alerts they lead to, location wake-ups and the
// system volume.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fake_app_engine_manager.h"
#include "fw_file.h"
#include "fw_location.h"
#include "fw_log.h"
#include "fw_media.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "recording_cast_manager_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_content_screen_factory.h"
#include "recording_download_manager_view.h"
#include "recording_onboarding_page_factory.h"
#include "recording_password_change_dialog.h"
#include "recording_photo_manager_view.h"
#include "recording_play_to_manager_view.h"
#include "recording_share_manager_view.h"
#include "shell_fixture.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vql_analytics_manager.h"
#include "vql_app_delegate.h"
#include "vql_inbox.h"
#include "vql_loading_activity_alert.h"
#include "vql_preferences.h"

namespace {

using namespace fw::ui;
namespace fs = std::filesystem;
using fw::location::AuthorizationStatus;
using fw::location::LocationManager;
using fw::testing::NotificationRecorder;

std::string localized(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "Localizable");
}

// Takes a look at the application log when the caches are cleared.
class LogAtClearPhotoManager final : public app_testing::RecordingPhotoManagerView {
public:
    void clearImageCache() override { logAtClear = app_log::textForTesting(); }
    void clearAllCache() override {}
    void getCameraRollAlbum(const CameraRollBlock&) override {}
    std::optional<fw::ui::Image> getCachedThumbnailByAlbum(const std::shared_ptr<VQLAlbum>&) override
    {
        return std::nullopt;
    }
    void getThumbnailByAlbum(const std::shared_ptr<VQLAlbum>&, const AlbumPosterBlock&) override {}
    std::optional<std::string> logAtClear;
};

class LifeCycleTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        LocationManager::resetForTesting();
        fw::media::AudioSession::shared().resetForTesting();
        fw::analytics::Analytics::shared().resetForTesting();
        VQLAnalyticsManager::resetForTesting();
        Screen::main().setBoundsForTesting(Size{375, 667}, 2);
        AppViews::installEngineManager(engine_);
        AppViews::installCloudPhotoManager(cloud_);
        AppViews::installDownloadManager(downloads_);
        AppViews::installCastManager(cast_);
        AppViews::installPlayToManager(playTo_);
        AppViews::installPhotoManager(photos_);
        AppViews::installContentScreens(screens_);
        AppViews::installOnboardingPages(pages_);
        AppViews::installPasswordChangeDialogs(dialogs_);
        AppViews::installShareManager(share_);
        facade_->setFinishLaunchOn(facadeQueue_);
        fw::SetSystemLogObserver([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(consoleMutex_);
            console_.push_back(line);
        });
    }
    void TearDown() override
    {
        fw::SetSystemLogObserver(nullptr);
        Animator::shared().finishAll();
        delegate_.reset();
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        LocationManager::resetForTesting();
        fw::media::AudioSession::shared().resetForTesting();
        VQLAnalyticsManager::resetForTesting();
        ShellTest::TearDown();
    }

    void launch(bool signedIn = true, bool backup = true)
    {
        facade_->setLoggedIn(signedIn);
        VQLPreferences::setVistrelValue(backup);
        delegate_ = VQLAppDelegate::create();
        EXPECT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions());
        auto done = std::make_shared<std::atomic<bool>>(false);
        facadeQueue_.async([done] { done->store(true); });
        loop_.drainUntil([done] { return done->load(); });
        settle();
    }
    void settle()
    {
        driver_.settle();
        driver_.advance(1.0);
        driver_.advance(1.0);
    }
    bool logged(const std::string& line) const { return app_log::textForTesting().find(line) != std::string::npos; }
    size_t loggedCount(const std::string& line) const
    {
        const std::string log = app_log::textForTesting();
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    }
    bool consoleHas(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(consoleMutex_);
        for (const std::string& line : console_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The text a file of the test holds.
    std::string writeFile(const std::string& path, const std::string& content = "jpeg bytes")
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << content;
        return path;
    }
    std::shared_ptr<VQAlertView> currentAlert() const { return VQAlertView::currentAlertView(); }
    // A finger on the current alert's button of that index.
    bool tapAlertButton(size_t index)
    {
        auto alert = currentAlert();
        if (!alert || index >= alert->buttons().size()) {
            return false;
        }
        const bool tapped = driver_.tap(alert->buttons()[index]);
        settle();
        return tapped;
    }
    std::shared_ptr<TabBarController> tabs() const { return delegate_->tabBarController(); }

    fw::testing::Screen screen_;
    fw::uidriver::UiDriver driver_;
    fw::dispatch::Queue facadeQueue_ = fw::dispatch::createSerial("test facade queue");
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
    std::shared_ptr<app_testing::RecordingCloudPhotoManagerView> cloud_ =
        std::make_shared<app_testing::RecordingCloudPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<app_testing::RecordingCastManagerView> cast_ =
        std::make_shared<app_testing::RecordingCastManagerView>();
    std::shared_ptr<app_testing::RecordingPlayToManagerView> playTo_ =
        std::make_shared<app_testing::RecordingPlayToManagerView>();
    std::shared_ptr<LogAtClearPhotoManager> photos_ = std::make_shared<LogAtClearPhotoManager>();
    std::shared_ptr<app_testing::RecordingContentScreenFactory> screens_ =
        std::make_shared<app_testing::RecordingContentScreenFactory>();
    std::shared_ptr<app_testing::RecordingOnboardingPageFactory> pages_ =
        std::make_shared<app_testing::RecordingOnboardingPageFactory>();
    std::shared_ptr<app_testing::RecordingPasswordChangeDialogFactory> dialogs_ =
        std::make_shared<app_testing::RecordingPasswordChangeDialogFactory>();
    std::shared_ptr<app_testing::RecordingShareManagerView> share_ =
        std::make_shared<app_testing::RecordingShareManagerView>();
    std::shared_ptr<VQLAppDelegate> delegate_;
    std::mutex consoleMutex_;
    std::vector<std::string> console_;
};

TEST_F(LifeCycleTest, TheBackgroundGetsOneTaskThatTheForegroundOrTheBudgetEnds)
{
    launch();
    auto application = Application::sharedApplication();
    const size_t scans = vistrel_->count("checkVistrelInitalTime");

    application->transitionTo(ApplicationState::background);
    settle();
    const uint64_t first = delegate_->backgroundTask();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(vistrel_->count("checkVistrelInitalTime"), scans + 1);

    // A second start ends the first task before it begins its own.
    delegate_->startBackgroundTask();
    const uint64_t second = delegate_->backgroundTask();
    EXPECT_NE(second, first);
    application->endBackgroundTask(first);
    EXPECT_TRUE(consoleHas("background task " + std::to_string(first) + " is not running"));

    // Back in the foreground: the task ends and a scan is asked for off the
    // main thread.
    application->transitionTo(ApplicationState::active);
    settle();
    EXPECT_EQ(delegate_->backgroundTask(), 0u);
    ASSERT_TRUE(vistrel_->waitFor("checkVistrelInitalTime", scans + 3));
    EXPECT_NE(vistrel_->calls("checkVistrelInitalTime").back().thread, std::this_thread::get_id());
    EXPECT_TRUE(logged("=====applicationWillEnterForeground====="));

    // The budget spent: the expiration handler ends the task, and a later
    // stop has nothing left to end.
    application->transitionTo(ApplicationState::background);
    settle();
    const uint64_t third = delegate_->backgroundTask();
    ASSERT_NE(third, 0u);
    driver_.advance(200.0);
    EXPECT_EQ(delegate_->backgroundTask(), 0u);
    delegate_->stopBackgroundTask();
    EXPECT_FALSE(consoleHas("background task " + std::to_string(third) + " is not running"));
}

TEST_F(LifeCycleTest, AMemoryWarningLogsTheMemoryInUseBeforeTheImageCachesAreCleared)
{
    launch();
    ASSERT_TRUE(driver_.receiveMemoryWarning());
    ASSERT_TRUE(photos_->logAtClear);
    EXPECT_NE(photos_->logAtClear->find("=====applicationDidReceiveMemoryWarning====="), std::string::npos);
    EXPECT_NE(photos_->logAtClear->find("Memory in use (in bytes): "), std::string::npos);
}

TEST_F(LifeCycleTest, TheLaunchStartsTheTrackerWithoutWritingItsId)
{
    fw::analytics::Analytics::shared().resetForTesting();
    ClientSettings::setForTesting(kAnalyticsTrackingId.key, fw::Value("UA-private-7"));
    launch();
    ClientSettings::resetForTesting();
    auto& analytics = fw::analytics::Analytics::shared();
    EXPECT_TRUE(analytics.defaultTracker());
    EXPECT_TRUE(analytics.trackUncaughtExceptions());
    EXPECT_EQ(analytics.logLevel(), fw::analytics::kLogLevelVerbose);
    EXPECT_FALSE(logged("UA-private-7"));
    EXPECT_FALSE(consoleHas("UA-private-7"));
}

TEST_F(LifeCycleTest, TheTerminationStopsTheClient)
{
    launch();
    Application::sharedApplication()->setTerminator([](int) {});
    Application::sharedApplication()->terminate(0);
    EXPECT_EQ(facade_->count("stopYubClient"), 1u);
    EXPECT_TRUE(logged("=====applicationWillTerminate====="));
}

TEST_F(LifeCycleTest, OnlyAFileHandedOverIntoTheInboxReachesTheBackupStream)
{
    launch();
    const std::string outside = writeFile(root_.file("Pictures/private.jpg"));
    const std::string inbox = VQLInboxDirectory();
    struct Case {
        const char* name;
        std::function<std::string()> path;
        bool sent;
    };
    const Case cases[] = {
        {"copied in by --open",
         [&] {
             auto url = VQLCopyIntoInbox(writeFile(root_.file("handed/photo.jpg")));
             return url ? url->path() : std::string();
         },
         true},
        {"a file outside the Inbox", [&] { return outside; }, false},
        {"a link inside the Inbox to a file outside",
         [&] {
             fs::create_directories(inbox);
             fs::create_symlink(outside, inbox + "/link.jpg");
             return inbox + "/link.jpg";
         },
         false},
        {"climbing out of the Inbox", [&] { return inbox + "/../../Pictures/private.jpg"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->clear();
        VQAlertView::resetForTesting();
        tabs()->setSelectedIndex(2);
        const std::string path = c.path();
        NotificationRecorder counts({VQLNotificationUpdateVistrelCount});

        const bool opened = driver_.openURL(fw::URL::fileURL(path), std::string("cli"));
        settle();

        EXPECT_EQ(opened, c.sent);
        if (c.sent) {
            ASSERT_EQ(facade_->count("sendFileToVistrel"), 1u);
            EXPECT_EQ(facade_->calls("sendFileToVistrel")[0].arguments[0].stringValue(), path);
            EXPECT_EQ(tabs()->selectedIndex(), 0u);
            EXPECT_EQ(counts.entries().size(), 1u);
            EXPECT_TRUE(driver_.alertWindowShowing(localized("STRING_SEND_TO_VISTREL_TITLE")));
        } else {
            EXPECT_EQ(facade_->count("sendFileToVistrel"), 0u);
            EXPECT_EQ(tabs()->selectedIndex(), 2u);
            EXPECT_TRUE(counts.entries().empty());
            EXPECT_FALSE(currentAlert());
        }
        // Every URL is reported, and the sign-in kits are offered it.
        EXPECT_EQ(facade_->count("handleURL"), 1u);
    }
}

TEST_F(LifeCycleTest, AFailedHandOverShowsTheUnexpectedErrorInsteadOfTheConfirmation)
{
    launch();
    facade_->setEditError("sendFileToVistrel", "", fw::Error::make("YUB", -50001, std::string("refused")));
    tabs()->setSelectedIndex(3);
    NotificationRecorder counts({VQLNotificationUpdateVistrelCount});
    auto url = VQLCopyIntoInbox(writeFile(root_.file("photo.jpg")));
    ASSERT_TRUE(url);

    EXPECT_TRUE(driver_.openURL(*url, std::string("cli")));
    settle();

    EXPECT_EQ(facade_->count("sendFileToVistrel"), 1u);
    EXPECT_FALSE(driver_.alertWindowShowing(localized("STRING_SEND_TO_VISTREL_TITLE")));
    EXPECT_TRUE(driver_.alertWindowShowing(localized("STRING_UNEXPECTED_ERROR_MESSAGE"))) << driver_.windowTree();
    EXPECT_EQ(tabs()->selectedIndex(), 0u);
    EXPECT_EQ(counts.entries().size(), 1u);
}

TEST_F(LifeCycleTest, WithBackupOffEachAlertButtonDoesOnlyItsOwnThing)
{
    struct Case {
        const char* name;
        AuthorizationStatus location;
        std::vector<size_t> taps; // button indexes, alert after alert
        bool backup;
        bool backgroundUploading;
        bool locationDeniedShown;
    };
    const Case cases[] = {
        {"Cancel", AuthorizationStatus::authorizedAlways, {0}, false, false, false},
        {"Enable, then Don't allow", AuthorizationStatus::authorizedAlways, {1, 0}, true, false, false},
        {"Enable, then OK, location allowed", AuthorizationStatus::authorizedAlways, {1, 1}, true, true, false},
        {"Enable, then OK, location denied", AuthorizationStatus::denied, {1, 1}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.reset();
        VQAlertView::resetForTesting();
        LocationManager::resetForTesting();
        VQLPreferences::setBackgroundUploadingValue(false);
        launch(true, false);
        LocationManager::setAuthorizationStatusForTesting(c.location);
        auto url = VQLCopyIntoInbox(writeFile(root_.file("photo.jpg")));
        ASSERT_TRUE(url);

        EXPECT_TRUE(driver_.openURL(*url, std::nullopt));
        settle();
        ASSERT_TRUE(driver_.alertWindowShowing(localized("STRING_YOU_HAVENT_ENABLE_VISTREL_CONTENT")));
        EXPECT_EQ(facade_->count("sendFileToVistrel"), 0u);

        for (size_t i = 0; i < c.taps.size(); ++i) {
            ASSERT_TRUE(tapAlertButton(c.taps[i])) << i;
            if (i == 0 && c.taps[0] == 1) {
                // The background-uploading question on top, the notice that
                // backup is on waiting under it.
                ASSERT_TRUE(driver_.alertWindowShowing(localized("STRING_BACKGROUND_UPLOADING_MESSAGE")));
                EXPECT_EQ(VQAlertView::sharedQueue().size(), 2u);
            }
        }
        EXPECT_EQ(VQLPreferences::getVistrelValue(), c.backup);
        EXPECT_EQ(VQLPreferences::getBackgroundUploadingValue(), c.backgroundUploading);
        EXPECT_EQ(delegate_->locMgr() != nullptr, c.backgroundUploading);
        EXPECT_EQ(driver_.alertWindowShowing(localized("STRING_NO_PERMISSION_TO_ACCESS_LOCATIONS_DESCRIPTION")) != nullptr,
                  c.locationDeniedShown)
            << driver_.windowTree();
        if (c.backup) {
            // What the two alerts leave is the notice that backup is on.
            for (int guard = 0; currentAlert() && guard < 3 &&
                                !driver_.alertWindowShowing(localized("STRING_YOU_JUST_ENABLE_VISTREL_CONTENT"));
                 ++guard) {
                ASSERT_TRUE(tapAlertButton(0));
            }
            EXPECT_TRUE(driver_.alertWindowShowing(localized("STRING_YOU_JUST_ENABLE_VISTREL_CONTENT")));
        }
        // The file is not sent by enabling: the user opens it again.
        EXPECT_EQ(facade_->count("sendFileToVistrel"), 0u);
    }
}

TEST_F(LifeCycleTest, WithEveryTextMissingCancelStillSwitchesNothingOn)
{
    // A table in which every text the flow shows is empty: every button of
    // every alert reads the same.
    fs::create_directories(root_.bundlePath() + "/en.lproj");
    std::ofstream table(root_.bundlePath() + "/en.lproj/Localizable.strings");
    for (const char* key : {"STRING_VISTREL_NOT_ENABLED", "STRING_YOU_HAVENT_ENABLE_VISTREL_CONTENT", "STRING_CANCEL",
                            "STRING_ENABLE_VISTREL", "STRING_OK", "STRING_DONT_ALLOW", "STRING_BACKGROUND_UPLOADING",
                            "STRING_BACKGROUND_UPLOADING_MESSAGE", "STRING_YOU_JUST_ENABLE_VISTREL",
                            "STRING_YOU_JUST_ENABLE_VISTREL_CONTENT"}) {
        table << "\"" << key << "\" = \"\";\n";
    }
    table.close();
    fw::Bundle::setMainBundlePathForTesting(root_.bundlePath());
    launch(true, false);
    ASSERT_EQ(localized("STRING_CANCEL"), "");
    ASSERT_EQ(localized("STRING_ENABLE_VISTREL"), "");
    auto url = VQLCopyIntoInbox(writeFile(root_.file("photo.jpg")));
    ASSERT_TRUE(url);
    ASSERT_TRUE(driver_.openURL(*url, std::nullopt));
    settle();
    ASSERT_TRUE(currentAlert());
    ASSERT_EQ(currentAlert()->buttons().size(), 2u);

    ASSERT_TRUE(tapAlertButton(0));

    EXPECT_FALSE(VQLPreferences::getVistrelValue());
    EXPECT_FALSE(VQLPreferences::getBackgroundUploadingValue());
    EXPECT_FALSE(currentAlert());
}

TEST_F(LifeCycleTest, SignedOutNothingOpensAndOtherURLsAreTheShareManagersToAnswer)
{
    const auto social = *fw::URL::fromString("wx1234://oauth?code=1");
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<std::string> source;
        bool shareAnswer;
        bool expected;
        size_t shareAsked;
        size_t kitsAsked;
    };
    const Case cases[] = {
        {"signed out", false, std::string("com.other.app"), true, false, 0, 1},
        {"signed in, with a source", true, std::string("com.other.app"), true, true, 1, 1},
        {"signed in, without a source", true, std::nullopt, false, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.reset();
        launch(c.signedIn);
        facade_->clear();
        share_->clear();
        share_->answer_ = c.shareAnswer;
        facade_->setHandlesURL(!c.shareAnswer);

        const size_t reports = facade_->count("sendEventWithEventType");
        EXPECT_EQ(driver_.openURL(social, c.source), c.expected);
        EXPECT_EQ(share_->count("handleOpenURL"), c.shareAsked);
        EXPECT_EQ(facade_->count("handleURL"), c.kitsAsked);
        // Every URL is reported, signed in or not.
        ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", reports + 1));
        EXPECT_EQ(facade_->sentEvents().back().action, "share_in");
    }
}

TEST_F(LifeCycleTest, OneLocationManagerWakesTheBackupWithoutWritingWhereTheDeviceIs)
{
    launch();
    delegate_->stopMonitoringSignificantLocationChanges();
    EXPECT_FALSE(delegate_->locMgr());

    delegate_->startMonitoringSignificantLocationChanges();
    auto manager = delegate_->locMgr();
    ASSERT_TRUE(manager);
    delegate_->startMonitoringSignificantLocationChanges();
    settle();
    EXPECT_EQ(delegate_->locMgr(), manager);
    EXPECT_TRUE(manager->isMonitoring());
    // Asked once, answered "always" once.
    EXPECT_EQ(loggedCount("[AuthorizationStatus] = kCLAuthorizationStatusAuthorized"), 1u);

    const size_t scans = vistrel_->count("checkVistrelInitalTime");
    ASSERT_TRUE(driver_.simulateLocationChange());
    EXPECT_NE(delegate_->backgroundTask(), 0u);
    EXPECT_EQ(vistrel_->count("checkVistrelInitalTime"), scans + 1);
    EXPECT_TRUE(logged("[locations count] = 1"));

    delegate_->didChangeAuthorizationStatus(*manager, static_cast<AuthorizationStatus>(7));
    EXPECT_TRUE(logged("[AuthorizationStatus] = unknown (7)"));

    delegate_->stopMonitoringSignificantLocationChanges();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(delegate_->locMgr(), manager);
}

TEST_F(LifeCycleTest, EachVolumeChangeIsStoredAndPostedOnceAndOneWithoutItsValueIsIgnored)
{
    launch();
    EXPECT_EQ(fw::media::AudioSession::shared().category(), fw::media::AudioSessionCategoryPlayback);
    EXPECT_FLOAT_EQ(delegate_->systemVolume(), fw::media::AudioSession::shared().outputVolume());
    NotificationRecorder posted({VQLNotificationVolumeChange});

    ASSERT_TRUE(driver_.setVolume(0.3));
    EXPECT_FLOAT_EQ(delegate_->systemVolume(), 0.3f);
    ASSERT_EQ(posted.entries().size(), 1u);
    const fw::Dictionary info = posted.entries()[0].notification.userInfo;
    ASSERT_TRUE(info.count(KeyVolume));
    EXPECT_NEAR(info.at(KeyVolume).doubleValue(), 0.3, 1e-6);

    fw::NotificationCenter::defaultCenter()->postNotificationName(fw::media::SystemVolumeDidChangeNotification);
    EXPECT_EQ(posted.entries().size(), 1u);
    EXPECT_FLOAT_EQ(delegate_->systemVolume(), 0.3f);
}

TEST_F(LifeCycleTest, AFileOpenedFromTheCommandLineIsAPrivateCopyInTheInbox)
{
    launch();
    const std::string source = writeFile(root_.file("handed/photo.jpg"), "the photo");
    ASSERT_TRUE(VQLOpenFileAsAnotherApplication(source));
    ASSERT_TRUE(VQLOpenFileAsAnotherApplication(source));
    settle();

    const auto sent = facade_->calls("sendFileToVistrel");
    ASSERT_EQ(sent.size(), 2u);
    const std::string first = sent[0].arguments[0].stringValue();
    const std::string second = sent[1].arguments[0].stringValue();
    EXPECT_NE(first, second);
    const std::vector<std::string> copies{first, second};
    for (const std::string& path : copies) {
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(VQLInboxDirectory()));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the photo");
    }
    struct stat folder {};
    ASSERT_EQ(::stat(VQLInboxDirectory().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(facade_->calls("handleURL")[0].arguments[1].stringValue(), "cli");
}

// Only a regular file is copied; anything else (a pipe with no writer, a
// device, a folder, a link) is refused at once, without waiting on it.
TEST_F(LifeCycleTest, OnlyARegularFileIsCopiedAndNothingElseIsWaitedOn)
{
    const std::string fifo = root_.file("handed/pipe");
    writeFile(root_.file("handed/photo.jpg"), "the photo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = root_.file("handed/folder");
    fs::create_directories(folder);
    const std::string link = root_.file("handed/link.jpg");
    fs::create_symlink(root_.file("handed/photo.jpg"), link);
    struct Case {
        std::string path;
        bool copied;
    };
    for (const Case& c : {Case{fifo, false}, Case{"/dev/null", false}, Case{folder, false}, Case{link, false},
                          Case{root_.file("handed/photo.jpg"), true}}) {
        SCOPED_TRACE(c.path);
        auto copy = std::async(std::launch::async, [&c] { return VQLCopyIntoInbox(c.path).has_value(); });
        if (copy.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the copy waits on the file";
            // A writer that comes and goes lets the blocked open go on.
            ::close(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(copy.get(), c.copied);
    }
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(VQLInboxDirectory())) {
        EXPECT_EQ(entry.path().filename(), "photo.jpg") << "nothing partial left behind";
        ++left;
    }
    EXPECT_EQ(left, 1u);
}

} // namespace
