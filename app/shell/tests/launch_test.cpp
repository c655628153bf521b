// The launch, the tab bar, the first-run pages, the session callbacks and the
// sign-out clean-up, driven as the facade and the user drive them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call_log.h"
#include "fake_app_engine_manager.h"
#include "fw_sysconfig_testing.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_uidriver.h"
#include "fw_uidriver_script.h"
#include "fw_uikit_testing.h"
#include "fw_user_defaults.h"
#include "recording_cast_manager_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_content_screen_factory.h"
#include "recording_download_manager_view.h"
#include "recording_email_share_manager_view.h"
#include "recording_onboarding_page_factory.h"
#include "recording_password_change_dialog.h"
#include "recording_photo_manager_view.h"
#include "recording_photo_store_view.h"
#include "recording_play_to_manager_view.h"
#include "shell_fixture.h"
#include "shell_functions.h"
#include "test_support.h"
#include "vq_alert_view.h"
#include "vql_app_delegate.h"
#include "vql_loading_activity_alert.h"
#include "vql_scene_handler.h"
#include "vql_setting_view_controller.h"

namespace {

using namespace fw::ui;
using app_testing::Call;

// The id matters to the tests that match it against a drive status: the default 7 is the device
// the connect page waits for. State 2 is also what VQLGetCloudPCConnectionStatus gives once a
// set-up has ended with this device in place.
std::shared_ptr<const VQDevice> mediaServer(uint64_t id = 7)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(id);
    device->setConnectionState(2);
    return device;
}

// Expected texts go through the bundle rather than being spelled out, so a test holds for whatever
// wording the string table carries. Keys of the must-update alert live in the "SignIn" table and
// need the second argument.
std::string text(const char* key, const char* table = "Localizable")
{
    return fw::Bundle::mainBundle()->localizedString(key, table);
}

class LaunchTest : public ShellTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, because the steps between use what
        // it supplies, such as facade_ and loop_.
        ShellTest::SetUp();
        // The alerts, the loading alert and the photo library keep static state that outlives a
        // fixture. It is reset at both ends so that neither an earlier test nor this one leaks an
        // alert or an authorization.
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        fw::assets::PhotoLibrary::resetForTesting();
        Screen::main().setBoundsForTesting(Size{375, 667}, 2);
        // The recorders go in before any delegate exists, so a launch meets them from its first
        // call. The fixture keeps its own reference to each one and reads the recorded calls
        // through it.
        AppViews::installEngineManager(engine_);
        AppViews::installCloudPhotoManager(cloud_);
        AppViews::installDownloadManager(downloads_);
        AppViews::installCastManager(cast_);
        AppViews::installEmailShareManager(emailShare_);
        AppViews::installPlayToManager(playTo_);
        AppViews::installPhotoStore(store_);
        AppViews::installPhotoManager(photos_);
        AppViews::installContentScreens(screens_);
        AppViews::installOnboardingPages(pages_);
        AppViews::installPasswordChangeDialogs(dialogs_);
        // The end of the launch is reported on the facade queue and not on the main thread. A test
        // that needs a failed set-up calls this again with an error before it launches.
        facade_->setFinishLaunchOn(facadeQueue_);
    }
    void TearDown() override
    {
        // Running animations are finished while the delegate still exists, so that their
        // completions do not run after it has gone.
        Animator::shared().finishAll();
        delegate_.reset();
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        fw::assets::PhotoLibrary::resetForTesting();
        ShellTest::TearDown();
    }

    // The delegate made and launched; the facade's callbacks and the main
    // queue's blocks have run.
    void launch()
    {
        // The new delegate is made before the assignment lets go of the old one. A test that
        // launches several times therefore resets delegate_ at the end of each round, so that two
        // never live side by side.
        delegate_ = VQLAppDelegate::create();
        EXPECT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions());
        settleFacade();
    }
    // Lets whatever the facade queue runs reach the main queue, then drains.
    void settleFacade()
    {
        // The queue is serial, so once this marker block has run, everything queued before it has
        // run too. The flag is shared with the block because the wait may give up first, and the
        // block would then write to a dead local.
        auto done = std::make_shared<std::atomic<bool>>(false);
        facadeQueue_.async([done] { done->store(true); });
        loop_.drainUntil([done] { return done->load(); });
        // The blocks the facade's work posted to the main queue run here, and the clock then moves
        // on by 1.0 so that transitions they started can end.
        driver_.settle();
        driver_.advance(1.0);
    }
    // Runs the call on the facade queue, as the facade would, and returns only after the main
    // queue has handled what followed. A test can check the result on its next line.
    void onFacade(std::function<void(AppFacadeDelegate&)> call)
    {
        facade_->callDelegate(facadeQueue_, std::move(call));
        settleFacade();
    }
    // The kinds of first-run page asked of the factory, oldest first, since its log was last
    // cleared. A page that was made counts even if it was never presented.
    std::vector<std::string> made() const
    {
        std::vector<std::string> kinds;
        for (const Call& call : pages_->calls("make")) {
            kinds.push_back(call.arguments[0].stringValue());
        }
        return kinds;
    }
    // Null means either that the window has no root or that the root presents nothing. delegate_
    // and its window must exist.
    std::shared_ptr<ViewController> presentedByRoot() const
    {
        auto root = delegate_->window()->rootViewController();
        return root ? root->presentedViewController() : nullptr;
    }
    int64_t storedStep() const
    {
        return fw::UserDefaults::standardUserDefaults()->integerForKey(VQLAppDelegate::kKeyIsAppFirstRun);
    }
    // With a media server present, step 0 leads to the import page, 1 to the enable-backup page, 2
    // to the user guide and 3 to no page at all.
    static void storeStep(int64_t step)
    {
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(static_cast<long long>(step)),
                                                           VQLAppDelegate::kKeyIsAppFirstRun);
    }
    // How often the line is in the log. The log keeps every line of the test
    // (closing its file empties nothing), so a case of a table compares with
    // the count taken before it.
    static size_t timesLogged(const std::string& line) { return zaz::test::Count(app_log::textForTesting(), line); }

    fw::testing::Screen screen_;
    fw::uidriver::UiDriver driver_;
    fw::testing::FakeNetworkSource network_;
    // It has to stay serial: settleFacade relies on blocks finishing in the order they were
    // queued.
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
    std::shared_ptr<app_testing::RecordingPhotoStoreView> store_ =
        std::make_shared<app_testing::RecordingPhotoStoreView>();
    std::shared_ptr<app_testing::RecordingPhotoManagerView> photos_ =
        std::make_shared<app_testing::RecordingPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingContentScreenFactory> screens_ =
        std::make_shared<app_testing::RecordingContentScreenFactory>();
    std::shared_ptr<app_testing::RecordingOnboardingPageFactory> pages_ =
        std::make_shared<app_testing::RecordingOnboardingPageFactory>();
    std::shared_ptr<app_testing::RecordingPasswordChangeDialogFactory> dialogs_ =
        std::make_shared<app_testing::RecordingPasswordChangeDialogFactory>();
    std::shared_ptr<VQLAppDelegate> delegate_;
    std::shared_ptr<app_testing::RecordingEmailShareManagerView> emailShare_ =
        std::make_shared<app_testing::RecordingEmailShareManagerView>();
};

TEST_F(LaunchTest, WithoutNetworkTheWindowShowsTheFourTabsAndTheLaunchIsReported)
{
    // The interfaces are taken away before the launch, because the status checked below is the one
    // the delegate has straight after it.
    network_.setInterfaces({});
    launch();

    EXPECT_EQ(delegate_->networkStatus(), 0);
    EXPECT_FALSE(delegate_->canUseMobileNetwork());
    auto window = Application::sharedApplication()->keyWindow();
    ASSERT_EQ(window, delegate_->window());
    EXPECT_FALSE(window->isHidden());
    auto tabs = std::dynamic_pointer_cast<TabBarController>(window->rootViewController());
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->viewControllers().size(), 4u);
    const char* titles[] = {"STRING_PHOTOS", "STRING_ALBUMS", "STRING_SHARED", "STRING_SETTINGS"};
    // The pictures ending in _p belong to the resting tab and those ending in _n to the selected
    // one. Swapping the pair in the tab bar fails here.
    const char* images[] = {"ic_all_photos_p", "ic_my_albums_p", "ic_share_picture_p", "ic_settings_p"};
    const char* selected[] = {"ic_all_photos_n", "ic_my_albums_n", "ic_share_picture_n", "ic_settings_n"};
    for (size_t i = 0; i < 4; ++i) {
        auto item = tabs->viewControllers()[i]->tabBarItem();
        EXPECT_EQ(item->title(), text(titles[i])) << i;
        EXPECT_EQ(item->image(), imageNamed(images[i])) << i;
        EXPECT_EQ(item->selectedImage(), imageNamed(selected[i])) << i;
    }
    // The event may arrive later than the launch call returns, so the test waits for the first one
    // before it looks at the list.
    EXPECT_TRUE(facade_->waitFor("sendEventWithEventType", 1));
    ASSERT_FALSE(facade_->sentEvents().empty());
    EXPECT_EQ(facade_->sentEvents()[0].action, "launch_ap");
    EXPECT_EQ(cast_->count("startService"), 1u);
    // What an earlier run left in the share folder goes at every launch.
    EXPECT_EQ(emailShare_->count("cleanShareFolderAtLaunch"), 1u);
    // Only a style other than 0 is asked for, not a particular one.
    EXPECT_NE(fw::ui::Application::sharedApplication()->statusBarStyle(), 0);
    // The launch never names the build's password in the clear.
    ASSERT_EQ(facade_->calls("launch").size(), 1u);
    EXPECT_EQ(facade_->calls("launch")[0].arguments[0].stringValue(), kAppTitleId);
    // Each tab must also be selectable through the driver, which a tab bar that merely holds the
    // right items would not prove.
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(driver_.selectTab(i));
        driver_.settle();
        driver_.snapshotIfEnabled("launch-tab-" + std::to_string(i) + ".png");
    }
}

TEST_F(LaunchTest, SetUpCodeMinus104ShowsTheMustUpdateAlertAndStillSetsThePoliciesThenResumes)
{
    // Replaces the plain finish that SetUp arranged, so it has to come before launch(). The launch
    // itself still succeeds and only its set-up reports -104.
    facade_->setFinishLaunchOn(facadeQueue_, fw::Error::make("YUB", -104, std::string("update")));
    launch();

    EXPECT_NE(driver_.alertWindowShowing(text("STRING_MUST_UPDATE", "SignIn")), nullptr) << driver_.windowTree();
    // The calls are flattened into one list so that a single comparison checks order and arguments
    // together. A call with the arguments -4 and 2 becomes "setDownloadPriorityQueue-4,2", and one
    // without arguments is just its name. Any call that has arguments must have at least two.
    std::vector<std::string> order;
    for (const Call& call : downloads_->calls()) {
        order.push_back(call.arguments.empty()
                            ? call.name
                            : call.name + std::to_string(call.arguments[0].intValue()) + "," +
                                  std::to_string(call.arguments[1].intValue()));
    }
    // The three priorities have to be in place before the downloads resume, so resumeDownload must
    // come last.
    EXPECT_EQ(order, (std::vector<std::string>{"setDownloadPriorityQueue-4,2", "setDownloadPriorityQueue0,3",
                                               "setDownloadPriorityQueue4,1", "resumeDownload"}));
    EXPECT_EQ(vistrel_->count("checkVistrelInitalTime"), 1u);
}

// A sign-in after the launch: the PC's online reports came while the client
// layer was still setting up and reached nobody, so the set-up's end (posted
// on the thread that ran it) is where the application reads the PC's status
// again. Each set-up of the sign-in reporting -104 leaves one must-update
// alert on screen.
TEST_F(LaunchTest, ASetUpAfterTheLaunchReadsThePCStatusAgainAndShowsOneMustUpdateAlert)
{
    // The launch runs without the media server, so the status starts at 1. The server is handed
    // over only afterwards, which leaves the application holding an outdated status.
    launch();
    ASSERT_EQ(VQLGetCloudPCConnectionStatus(), 1);
    facade_->setMediaServer(mediaServer(7));
    facade_->setLoggedIn(true);
    // Posts from a thread of its own, as the set-up does. The thread is joined before the main
    // loop is drained, so whatever the observers sent to the main queue has run when this returns.
    const auto postSetUp = [this](int64_t code) {
        std::thread([code] {
            fw::NotificationCenter::defaultCenter()->postNotificationName(
                app_engine_notifications::kCCDSetupComplete, nullptr,
                fw::Dictionary{{"ResultErrorCode", fw::Value(static_cast<long long>(code))}});
        }).join();
        loop_.drain();
        driver_.settle();
    };
    onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 0, 0}); });
    // Signing in alone does not read the status again, although the facade could already report
    // the connected server. Only the end of the set-up moves it from 1 to 2.
    EXPECT_EQ(VQLGetCloudPCConnectionStatus(), 1);
    postSetUp(0);
    EXPECT_EQ(VQLGetCloudPCConnectionStatus(), 2);
    EXPECT_EQ(driver_.alertWindowShowing(text("STRING_MUST_UPDATE", "SignIn")), nullptr);

    // Two failures in a row: the second must find the alert of the first and not stack another
    // window on it.
    postSetUp(-104);
    postSetUp(-104);
    EXPECT_NE(driver_.alertWindowShowing(text("STRING_MUST_UPDATE", "SignIn")), nullptr) << driver_.windowTree();
    EXPECT_EQ(driver_.visibleAlertWindows().size(), 1u) << driver_.windowTree();
}

TEST_F(LaunchTest, SignedInAtLaunchStartsTheCatalogueOnceAndRunsTheInitialPageOnce)
{
    // Signed in before the launch, so the launch has to start the catalogue itself. The counts of
    // exactly one catch a second start or a second page from the facade's callbacks.
    facade_->setLoggedIn(true);
    launch();

    EXPECT_EQ(cloud_->count("start"), 1u);
    EXPECT_EQ(made(), (std::vector<std::string>{"enableArchive"}));
    EXPECT_TRUE(delegate_->isShowInitialPage());
    EXPECT_EQ(facade_->count("presentWelcome"), 0u);
}

TEST_F(LaunchTest, NobodySignedInGetsTheWelcomeScreensAlsoWhenTheLaunchIsRefusedAtOnce)
{
    struct Case {
        const char* name;
        bool refused;
        bool signedIn;
        size_t welcome;
        std::vector<std::string> pages;
    };
    // The refusal must not swallow the choice of first screen: without a user the welcome screens
    // come up in both ways of launching, and with one the first-run page does.
    const Case cases[] = {
        {"finished launch, nobody signed in", false, false, 1, {}},
        {"refused, nobody signed in", true, false, 1, {}},
        {"refused, signed in", true, true, 0, {"enableArchive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->clear();
        pages_->clear();
        cloud_->clear();
        // The log is never emptied between rows, so the row looks at the difference. The second
        // refused row starts from a count of at least 1 and must add exactly one more.
        const size_t refusalsBefore = timesLogged("ERROR: the client refused to launch");
        facade_->setLoggedIn(c.signedIn);
        // A null error lifts the refusal, so a row never inherits it from the one before.
        facade_->setLaunchRefusal(c.refused ? fw::Error::make("YUB", -50004, std::string("started")) : nullptr);
        launch();
        EXPECT_EQ(facade_->count("presentWelcome"), c.welcome);
        EXPECT_EQ(made(), c.pages);
        // A refused launch does not start the catalogue even for a signed-in user. Compare the
        // test above, where a finished launch starts it once.
        EXPECT_EQ(cloud_->count("start"), 0u);
        EXPECT_EQ(timesLogged("ERROR: the client refused to launch") - refusalsBefore, c.refused ? 1u : 0u);
        driver_.advance(1.0);
        delegate_.reset();
    }
}

TEST_F(LaunchTest, TheInitialPageFollowsTheStoredStepAndTheMediaServer)
{
    struct Case {
        int64_t step;
        bool server;
        std::vector<std::string> pages;
        bool guide;
    };
    // The server matters only for some steps. Step 0 gives the import page with a server and the
    // enable-backup page without one, and step 7 gives nothing with a server and the enable-backup
    // page without one.
    const Case cases[] = {
        {3, false, {}, false},           {7, true, {}, false}, {7, false, {"enableArchive"}, false},
        {0, false, {"enableArchive"}, false}, {0, true, {"import"}, false}, {1, true, {"enableArchive"}, false},
        {2, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + (c.server ? " with" : " without") + " media server");
        pages_->clear();
        // Both logs are emptied for each row, because the pages and the user guide are counted by
        // different factories.
        screens_->log->clear();
        storeStep(c.step);
        facade_->setMediaServer(c.server ? mediaServer() : nullptr);
        delegate_ = VQLAppDelegate::create();
        delegate_->applicationDidFinishLaunchingWithOptions();
        settleFacade();
        // The page is asked for directly, so the row rests on the stored step and the server just
        // set. made() must still list it no more than once.
        delegate_->showInitialPage();
        driver_.settle();
        EXPECT_EQ(made(), c.pages);
        EXPECT_EQ(screens_->log->count("showUserGuideView"), c.guide ? 1u : 0u);
        driver_.advance(1.0);
        delegate_.reset();
    }
}

TEST_F(LaunchTest, ImportCompleteStoresStepOneThenShowsTheEnableBackupPage)
{
    // The import page may already be gone when the import ends. Both ways have to lead to the next
    // page, so a step that waits for a dismissal must not hang when there is nothing to dismiss.
    for (bool presented : {true, false}) {
        SCOPED_TRACE(presented ? "import page presented" : "import page gone");
        pages_->clear();
        storeStep(0);
        facade_->setMediaServer(mediaServer());
        launch();
        if (presented) {
            delegate_->showImportPage();
            driver_.advance(1.0);
            ASSERT_TRUE(dynamic_cast<ImportPage*>(presentedByRoot().get()));
        }
        delegate_->importPhotoComplete();
        // Checked before the clock moves: the step is stored at once and does not wait for the
        // page's animation. Leaving the application in the middle of the transition therefore
        // keeps the progress.
        EXPECT_EQ(storedStep(), 1);
        // The clock moves twice so that a presentation which begins only when the dismissal has
        // ended can finish as well.
        driver_.advance(1.0);
        driver_.advance(1.0);
        auto page = std::dynamic_pointer_cast<app_testing::RecordingPage>(presentedByRoot());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->kind, "enableArchive");
        delegate_.reset();
    }
}

TEST_F(LaunchTest, TheEnableBackupAnswerSetsBackupAndAlwaysMovesOnToTheMainView)
{
    using Settings = VQLSettingViewController;
    using fw::assets::AuthorizationStatus;
    struct Case {
        const char* name;
        bool backup;
        int32_t status;
        AuthorizationStatus access;
        bool backupOn;
        const char* alertKey; // null: none
    };
    // Backup goes on only if the user says yes, the network may be used and the library is
    // authorized. Each of the other rows breaks one of these conditions. The two refusals after a
    // yes bring an alert, while a plain no brings none.
    const Case cases[] = {
        {"YES on Wi-Fi, library authorized", true, 3, AuthorizationStatus::authorized, true, nullptr},
        {"YES on Wi-Fi, library denied", true, 3, AuthorizationStatus::denied, false,
         "STRING_NO_PERMISSION_TO_USE_PHOTO"},
        {"YES, mobile network not allowed", true, 1, AuthorizationStatus::authorized, false,
         "STRING_NETWROK_LOST_TITLE"},
        {"NO", false, 3, AuthorizationStatus::authorized, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the launch and for each row, since the answer page asks for library access
        // under this status.
        fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(c.access);
        screens_->log->clear();
        vistrel_->clear();
        storeStep(1);
        using Net = fw::testing::FakeNetworkSource;
        // An "eth0" interface yields network status 3 and "wwan0" yields 1. The assertion after
        // the launch confirms this, so a row cannot pass on the wrong network.
        network_.setInterfaces({c.status == 3 ? Net::interface("eth0", "192.168.7.2", 24)
                                              : Net::interface("wwan0", "10.20.0.3", 16, true)});
        launch();
        ASSERT_EQ(delegate_->networkStatus(), c.status);
        delegate_->showEnableAutoArchivePage();
        driver_.advance(1.0);
        delegate_->enableAutoArchive(c.backup, false);
        // The answer about the library comes back later, so the test waits for its effect: the
        // alert when access is denied, the backup manager when backup goes on. A wait for the
        // alert that runs out is caught below, where the window must exist.
        if (c.access == AuthorizationStatus::denied) {
            loop_.drainUntil([&] { return driver_.alertWindowShowing(text(c.alertKey)) != nullptr; });
        } else if (c.backupOn) {
            EXPECT_TRUE(loop_.drainUntil([&] { return vistrel_->count("defaultVistrelManager") > 0; }));
        }
        driver_.advance(1.0);
        driver_.advance(1.0);
        // Whatever the answer led to, the flow moves on: step 2 is stored and the guide shown once
        // in each row. Only the backup setting differs.
        EXPECT_EQ(Settings::getVistrelValue(), c.backupOn);
        EXPECT_EQ(storedStep(), 2);
        EXPECT_EQ(screens_->log->count("showUserGuideView"), 1u);
        EXPECT_EQ(screens_->log->count("refreshContent"), 1u);
        if (c.alertKey) {
            auto window = driver_.alertWindowShowing(text(c.alertKey));
            ASSERT_NE(window, nullptr) << driver_.windowTree();
            // The button is found by its text and its type, so a label with the same wording is
            // not tapped in its place.
            auto ok = driver_.find(window, {.text = text("STRING_OK"), .type = &fw::uidriver::isA<Button>});
            ASSERT_TRUE(ok && driver_.tap(ok));
            driver_.advance(1.0);
        }
        // Only the background-uploading alert switches background uploading on.
        EXPECT_FALSE(Settings::getBackgroundUploadingValue());
        // A no clears the backup's starting time: the last recorded call must carry a null date,
        // and the refresh time goes back to 0.
        if (!c.backup) {
            ASSERT_FALSE(vistrel_->calls("setVistrelInitialTime").empty());
            EXPECT_TRUE(vistrel_->calls("setVistrelInitialTime").back().arguments[0].isNull());
            EXPECT_EQ(Settings::getVistrelRefreshTime(), 0.0);
        }
        delegate_.reset();
        // SetUp resets the alerts only once per test, so each row clears its own before the next
        // looks for a window.
        VQAlertView::resetForTesting();
    }
    fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(std::nullopt);
}

TEST_F(LaunchTest, OnlyATabletOnSystemSevenGetsTheOldTabBackground)
{
    struct Case {
        const char* model;
        const char* version;
        const char* image;
    };
    // The second and third rows each change one condition of the first, the model or the version,
    // so a check of only one of them fails.
    const Case cases[] = {{"Pad", "7.1", "bg_tabforios7"}, {"Phone", "7.1", "bg_tab"}, {"Pad", "8.0", "bg_tab"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.version);
        Device::currentDevice().setModelForTesting(c.model);
        Device::currentDevice().setSystemVersionForTesting(c.version);
        auto delegate = VQLAppDelegate::create();
        // The main view is built without a launch, since the background depends only on the device
        // values set above.
        delegate->createMainView();
        EXPECT_EQ(delegate->tabBarController()->tabBar()->backgroundImage(), imageNamed(c.image));
    }
}

TEST_F(LaunchTest, CreatingTheMainViewAgainLeavesNothingOfTheFirstReferenced)
{
    launch();
    // Weak references, so that the test itself keeps nothing alive. A controller still held by the
    // window, by an animation or by a cycle shows up as not expired.
    std::weak_ptr<TabBarController> first = delegate_->tabBarController();
    std::vector<std::weak_ptr<NavigationController>> firstTabs;
    for (const auto& nav : delegate_->viewControllers()) {
        firstTabs.push_back(nav);
    }
    delegate_->createMainView();
    // A running transition may still hold the old controllers, so the clock moves on before they
    // are checked.
    driver_.advance(1.0);
    EXPECT_TRUE(first.expired());
    for (const auto& tab : firstTabs) {
        EXPECT_TRUE(tab.expired());
    }
    EXPECT_EQ(delegate_->window()->rootViewController(), delegate_->tabBarController());
    EXPECT_EQ(delegate_->viewControllers().size(), 4u);
}

TEST_F(LaunchTest, SignOutForAnExpiredPasswordShowsTheDialogOnlyForAStoredUserName)
{
    for (const char* userName : {"u", ""}) {
        SCOPED_TRACE(std::string("user name \"") + userName + "\"");
        dialogs_->made.clear();
        fw::Dictionary info;
        // For the empty name the key is left out of the account entry altogether, and the dialog
        // must then be given an empty string.
        if (*userName) {
            info["userName"] = fw::Value(std::string(userName));
        }
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(info), "VQUserDefaultKeyAccountInfo");
        storeStep(2);
        launch();
        // Holding the pointer also keeps its address from being reused, so comparing it later
        // tells reliably whether the tabs were rebuilt.
        auto tabs = delegate_->tabBarController();
        // In these sessions 0 in the second place is a sign-in and 1 a sign-out, and the third
        // number is the reason. Reason 4 is the expired password.
        onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 1, 4}); });
        ASSERT_EQ(dialogs_->made.size(), 1u);
        auto dialog = dialogs_->made[0];
        ASSERT_EQ(dialog->count("setOrvoID"), 1u);
        EXPECT_EQ(dialog->calls("setOrvoID")[0].arguments[0].stringValue(), userName);
        EXPECT_EQ(dialog->count("clearPassword"), 1u);
        // The dialog is made, filled in and cleared in both rounds. Only showing it depends on the
        // user name.
        EXPECT_EQ(dialog->count("show"), *userName ? 1u : 0u);
        // Reason 4 keeps the tabs and the first-run step.
        EXPECT_EQ(delegate_->tabBarController(), tabs);
        EXPECT_EQ(storedStep(), 2);
        EXPECT_EQ(store_->count("removeAllObjects"), 0u);
        delegate_.reset();
    }
}

TEST_F(LaunchTest, DeviceUnlinkedTwiceShowsOneAlertAgainAndAnOrdinarySignOutStartsOver)
{
    storeStep(3);
    launch();
    // A loading alert left up from interrupted work has to disappear with the sign-out, which is
    // checked further down.
    VQLLoadingActivityAlert::showLoadingAlert("busy");
    driver_.settle();
    onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 1, 3}); });
    auto alert = delegate_->deviceUnlinkedAlertview();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(store_->count("removeAllObjects"), 1u);
    EXPECT_EQ(VQLLoadingActivityAlert::currentAlert(), nullptr);
    // The same reason again must bring back the very same alert object, not a second one on top of
    // it.
    onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 1, 3}); });
    EXPECT_EQ(delegate_->deviceUnlinkedAlertview(), alert);
    EXPECT_TRUE(alert->isVisible());

    // The step is stored anew so that the 0 read below can come only from the ordinary sign-out
    // that follows.
    storeStep(3);
    // Emptied so that the welcome screen counted below belongs to the last sign-out and not to the
    // launch.
    facade_->clear();
    auto tabs = delegate_->tabBarController();
    onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 1, 6}); });
    EXPECT_EQ(storedStep(), 0);
    EXPECT_FALSE(delegate_->isShowInitialPage());
    EXPECT_NE(delegate_->tabBarController(), tabs);
    EXPECT_EQ(facade_->count("presentWelcome"), 1u);
    // One removal for each sign-out so far: two with reason 3 and one with reason 6.
    EXPECT_EQ(store_->count("removeAllObjects"), 3u);
}

TEST_F(LaunchTest, SignInDismissesTheUpDialogsWithButtonOneOnTheMainQueue)
{
    fw::Dictionary info;
    // Without a stored name the password dialog would be made but not shown, and there would be
    // nothing for the sign-in to dismiss.
    info["userName"] = fw::Value(std::string("u"));
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(info), "VQUserDefaultKeyAccountInfo");
    storeStep(3);
    launch();
    // Reason 3 raises the unlinked alert and reason 4 the password dialog, so both are up at the
    // same time.
    onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 1, 3}); });
    onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 1, 4}); });
    auto dialog = dialogs_->made.at(0);
    auto unlinked = delegate_->deviceUnlinkedAlertview();
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(unlinked->isVisible());
    // Forgets the calls that filled in and showed the dialog. Everything checked below was caused
    // by the sign-in.
    dialog->clear();

    facade_->setLoggedIn(true);
    onFacade([](AppFacadeDelegate& d) { d.didChangeUserSession(AppUserSession{42, 0, 0}); });
    driver_.advance(1.0);
    // The test runs on the main thread, while the session change arrives on the facade queue. Each
    // dialog call must have been carried over to this thread.
    const auto main = std::this_thread::get_id();
    for (const Call& call : dialog->calls()) {
        EXPECT_EQ(call.thread, main) << call.name;
    }
    ASSERT_EQ(dialog->count("dismissWithClickedButtonIndex"), 1u);
    EXPECT_EQ(dialog->calls("dismissWithClickedButtonIndex")[0].arguments[0].intValue(), 1);
    EXPECT_FALSE(unlinked->isVisible());
    // The sign-in after the clean-up lets the catalogue and the backup start
    // again.
    EXPECT_EQ(cloud_->count("start"), 1u);
    EXPECT_EQ(vistrel_->count("startUploads"), 1u);
}

TEST_F(LaunchTest, ThePCSetUpDismissesTheConnectPageOnlyForTheMediaServer)
{
    struct Case {
        const char* name;
        uint64_t drive;
        bool dismissed;
    };
    // The server has id 7. A status for drive 9 must leave the page up and log nothing, and the
    // same status for drive 7 takes the page down.
    const Case cases[] = {{"another device", 9, false}, {"the media server", 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t dismissalsBefore = timesLogged("dismiss connection device page done");
        facade_->setMediaServer(mediaServer(7));
        storeStep(3);
        launch();
        delegate_->showSetupCloudPCPage();
        driver_.advance(1.0);
        ASSERT_TRUE(dynamic_cast<ConnectDevicesPage*>(presentedByRoot().get()));
        // Cleared after the page is up, so that a device change reported during the launch is not
        // counted.
        playTo_->clear();
        const uint64_t drive = c.drive;
        onFacade([drive](AppFacadeDelegate& d) { d.didChangeDriveStatus(drive, 3); });
        driver_.advance(1.0);
        EXPECT_EQ(presentedByRoot() == nullptr, c.dismissed);
        EXPECT_EQ(timesLogged("dismiss connection device page done") - dismissalsBefore, c.dismissed ? 1u : 0u);
        EXPECT_EQ(playTo_->count("cloudPCDeviceChange"), c.dismissed ? 1u : 0u);
        delegate_.reset();
    }
}

TEST_F(LaunchTest, ARefreshEndingWhileAnotherFeatureSyncsKeepsTheIndicator)
{
    launch();
    auto center = fw::NotificationCenter::defaultCenter();
    center->postNotificationName(VQLNotificationRefreshStart);
    driver_.settle();
    ASSERT_TRUE(Application::sharedApplication()->isNetworkActivityIndicatorVisible());
    // Feature 60 is still busy while the refresh that ends is that of feature 1. Switching the
    // indicator off on that notification alone would hide the work still going on.
    facade_->setSyncStatus(60, 2);
    fw::Dictionary info;
    info[VQLFieldSyncFeature] = fw::Value(1);
    info[VQLFieldRefreshTime] = fw::Value(5.0);
    center->postNotificationName(VQLNotificationRefreshComplete, nullptr, info);
    driver_.settle();
    EXPECT_TRUE(Application::sharedApplication()->isNetworkActivityIndicatorVisible());
    // With feature 60 idle, the very same notification now switches the indicator off.
    facade_->setSyncStatus(60, 0);
    center->postNotificationName(VQLNotificationRefreshComplete, nullptr, info);
    driver_.settle();
    EXPECT_FALSE(Application::sharedApplication()->isNetworkActivityIndicatorVisible());
}

// A writer that keeps writing rows on its own thread until stopped (cancel,
// then join), as the catalogue's refreshes and the backup worker do.
class Writer {
public:
    void start(std::shared_ptr<std::atomic<int>> rows)
    {
        // Set before the thread starts, or its loop could find the flag still false and end
        // without writing a row. Start a writer only when it is not running: assigning to a thread
        // that can still be joined ends the program.
        running_ = true;
        // The thread uses this, so the writer must stay where it is until it has been stopped. The
        // counter is captured by value and lives as long as the thread does.
        thread_ = std::thread([this, rows] {
            while (running_.load()) {
                rows->fetch_add(1);
                std::this_thread::yield();
            }
        });
    }
    // The flag comes first, since joining a thread that is never told to end would wait forever.
    // Once this returns no more rows are added. A second call finds nothing to join and does no
    // harm.
    void stop()
    {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Destroying a thread that can still be joined ends the program, so a test that fails before
    // the clean-up needs this too.
    ~Writer() { stop(); }

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Writes from its construction until stopRefreshes returns. That call waits for the thread, so the
// caller may count on no later row.
class WritingCatalogue final : public app_testing::RecordingCloudPhotoManagerView {
public:
    explicit WritingCatalogue(std::shared_ptr<std::atomic<int>> rows) { writer.start(std::move(rows)); }
    void stopRefreshes() override { writer.stop(); }
    Writer writer;
};

// The same for the backup: only stopUploads has an effect, and the other methods give empty
// answers to satisfy the interface.
class WritingBackup final : public VistrelManagerView {
public:
    explicit WritingBackup(std::shared_ptr<std::atomic<int>> rows) { writer.start(std::move(rows)); }
    void setVistrelInitialTime(std::optional<fw::Date>) override {}
    void defaultVistrelManager() override {}
    std::optional<fw::Date> checkVistrelInitalTime() override { return std::nullopt; }
    void resetUserDatebase() override {}
    void stopUploads() override { writer.stop(); }
    void startUploads() override {}
    int64_t getUploadingPhotosCount() override { return 0; }
    std::optional<fw::Date> lastBackupDate() override { return std::nullopt; }
    bool importPhotoByVistrel(const std::shared_ptr<VQLPhoto>&) override { return false; }
    void signalUploadQueue() override {}
    void updateUploadPhotos() override {}
    fw::Date getCurrentDate() override { return fw::Date::now(); }
    Writer writer;
};

class CountingStore final : public PhotoStoreView {
public:
    explicit CountingStore(std::shared_ptr<std::atomic<int>> rows) : rows_(std::move(rows)) {}
    // Notes how many rows had been written when the removal came. The starting value -1 can never
    // equal a row count, so a clean-up that removes nothing fails as well.
    void removeAllObjects() override { atRemoval = rows_->load(); }
    std::atomic<int> atRemoval{-1};

private:
    std::shared_ptr<std::atomic<int>> rows_;
};

TEST_F(LaunchTest, TheCleanUpStopsEveryWriterBeforeTheFirstRemoval)
{
    auto rows = std::make_shared<std::atomic<int>>(0);
    auto catalogue = std::make_shared<WritingCatalogue>(rows);
    auto backup = std::make_shared<WritingBackup>(rows);
    auto store = std::make_shared<CountingStore>(rows);
    // These take the place of the fixture's recorders and must be installed before the delegate is
    // made and the clean-up runs.
    AppViews::installCloudPhotoManager(catalogue);
    AppViews::installVistrelManager(backup);
    AppViews::installPhotoStore(store);
    delegate_ = VQLAppDelegate::create();
    // Both settings and the location monitoring are switched on first, so that finding them off
    // afterwards is the clean-up's doing.
    VQLPreferences::setVistrelValue(true);
    VQLPreferences::setBackgroundUploadingValue(true);
    delegate_->startMonitoringSignificantLocationChanges();
    ASSERT_TRUE(delegate_->locMgr() && delegate_->locMgr()->isMonitoring());

    // The clean-up runs off the main thread while the main thread waits in join. A clean-up that
    // waited for the main queue would hang here, and everything checked below must be done by the
    // time it returns.
    std::thread facadeThread([] { VQLSceneHandler::clearDataForLogout(); });
    facadeThread.join();

    // A writer still running at the removal would push the counter on: removal at 500 rows and a
    // final count of 900 would differ. Equal numbers mean that both had stopped before.
    EXPECT_EQ(store->atRemoval.load(), rows->load());
    EXPECT_FALSE(delegate_->locMgr()->isMonitoring());
    EXPECT_FALSE(VQLPreferences::getVistrelValue());
    EXPECT_FALSE(VQLPreferences::getBackgroundUploadingValue());
    // The stored key itself must be gone, since a stored false would read the same through
    // getVistrelValue.
    EXPECT_FALSE(fw::UserDefaults::standardUserDefaults()->objectForKey("KeyVistrel").has_value());
}

TEST(SceneHandlerTest, TheDetailRectTruncatesAndTheTabBarIsRaisedOnce)
{
    const Rect rect = VQLSceneHandler::getDetailRect(150, nullptr);
    EXPECT_EQ(rect, (Rect{{-300, -75}, {600, 200}}));

    // This is a plain test without the fixture, so it makes its own application root and main
    // loop. The loop keeps a pointer to the clock, which is declared first and so outlives it.
    fw::testing::TempAppRoot root;
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({std::make_shared<ViewController>(), std::make_shared<ViewController>()});
    tabs->view()->setFrame(Rect{{0, 0}, {375, 667}});
    // The bar gets its frame from this layout. Without it there would be no height of 49 to
    // compare with.
    tabs->layoutContainer();
    const Rect before = tabs->tabBar()->frame();
    ASSERT_EQ(before.size.height, 49);
    VQLSceneHandler::setHideTabbar(false, tabs);
    // The repeat must change nothing. One raise takes the height from 49 to 55 and the top up by
    // 6, whereas a second would give 61 and 12.
    VQLSceneHandler::setHideTabbar(false, tabs);
    EXPECT_EQ(tabs->tabBar()->frame().size.height, 55);
    EXPECT_EQ(tabs->tabBar()->frame().origin.y, before.origin.y - 6);
}

} // namespace

namespace {

TEST_F(LaunchTest, TheDriverScriptShowsTheSettingsTabOnTheManualClock)
{
    // Step 3 keeps first-run pages away, so nothing covers the tab bar the script works on.
    storeStep(3);
    facade_->setLoggedIn(true);
    launch();
    fw::uidriver::ScriptFailure parseFailure;
    // Tabs are counted from 0 in the script, so "tab 3" is the fourth one, the settings. If
    // parsing fails, the script is empty and the reason is in parseFailure.
    auto script = fw::uidriver::Script::parse("tab 3\nsnapshot s.png\nexpect \"Settings\"\n", &parseFailure);
    ASSERT_TRUE(script) << parseFailure.message;
    // An empty result means that every step passed. A failure brings the window tree with it,
    // which is added to the test's message.
    std::optional<fw::uidriver::ScriptFailure> failed = script->run(driver_, fw::uidriver::ClockMode::manual);
    EXPECT_FALSE(failed) << (failed ? failed->message + "\n" + failed->windowTree : "");
    EXPECT_EQ(delegate_->tabBarController()->selectedIndex(), 3u);
}

} // namespace
