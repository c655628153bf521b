// A settings screen in a navigation controller of a visible window, with
// the ports and views the settings pages reach.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "call_log.h"
#include "fake_app_engine_manager.h"
#include "fw_location.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "recording_app_shell_view.h"
#include "recording_photo_manager_view.h"
#include "shell_fixture.h"
#include "vq_alert_view.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"
#include "vql_setting_view_controller.h"

// Answers whether the device has a mobile interface as the test set it.
class ScriptedPhotoHandler final : public PhotoHandlerView {
public:
    // Atomic, so a page may ask from another thread while the test holds the switch.
    bool hasCellular() override { return cellular.load(); }
    std::optional<std::string> getAlbumCountStringFromAlbum(const std::shared_ptr<VQLAlbum>&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> getAlbumNameFromAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        // A null album gives no name, just like an album whose name was never set.
        return album ? album->albumName() : std::nullopt;
    }
    // No mobile interface unless a test sets one, and then before the screen is shown: the number
    // of backup rows and the visibility of the mobile box follow from it.
    std::atomic<bool> cellular{false};
};

// The application delegate's side of the first-run pages, recorded.
class RecordingPageDelegate final : public FirstRunPageDelegate, public app_testing::CallLog {
public:
    // These methods only record. None of them dismisses a page, so a page that disappears in a
    // test did so by itself or through the test.
    void importPhotoComplete() override { record("importPhotoComplete"); }
    void setupCloudPCDone() override { record("setupCloudPCDone"); }
    void setupLaterButtonClick() override { record("setupLaterButtonClick"); }
    void enableAutoArchive(bool backup, bool mobile) override
    {
        // Tests read the answers by position: arguments[0] is backup, arguments[1] mobile data.
        record("enableAutoArchive", {fw::Value(backup), fw::Value(mobile)});
    }
};

// Derived fixtures that override SetUp() call this one first and, where they override TearDown(),
// call this one last, so that the window is open for as long as their own objects are in use.
class SettingsTest : public ShellScreenTest {
protected:
    void SetUp() override
    {
        ShellScreenTest::SetUp();
        // The views are installed before the window opens, so a screen shown in it finds the
        // test's objects.
        AppViews::installAppShell(shell_);
        AppViews::installPhotoHandler(handler_);
        AppViews::installPhotoManager(photos_);
        AppViews::installEngineManager(engine_);
        // The current alert is static and outlives a test, so it is cleared at both ends, as are
        // the loading alert and the location manager.
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        fw::location::LocationManager::resetForTesting();
        facade_->setLoggedIn(true);
        openWindow();
    }
    void TearDown() override
    {
        // The window closes first, so the screens are gone before the alerts they may have raised
        // are reset.
        closeWindow();
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        fw::location::LocationManager::resetForTesting();
        ShellScreenTest::TearDown();
    }

    // The Settings tab's screen as the root of a shown navigation controller.
    std::shared_ptr<VQLSettingViewController> showSettings()
    {
        auto screen = std::make_shared<VQLSettingViewController>();
        nav_ = fw::ui::NavigationController::initWithRootViewController(screen);
        window_->setRootViewController(nav_);
        // Moves the driver's clock by a second, so the screen has finished appearing when the
        // caller gets it.
        driver_.advance(1.0);
        return screen;
    }
    // Lets transitions and deferred work finish.
    void finish() { driver_.advance(1.0); }

    // Null until showSettings() has created the navigation controller.
    std::shared_ptr<fw::ui::ViewController> top() const { return nav_ ? nav_->topViewController() : nullptr; }
    std::shared_ptr<VQAlertView> currentAlert() const { return VQAlertView::currentAlertView(); }
    // Looks for an exact match among the platform's own alerts. A VQAlertView is found through
    // currentAlert() instead.
    bool platformAlertSays(const std::string& message) const
    {
        for (const auto& alert : driver_.visibleAlerts()) {
            if (alert->message() == message) {
                return true;
            }
        }
        return false;
    }
    // Reads the "Localizable" table, so expectations follow the bundle's language. Texts from
    // another table have to be looked up directly.
    static std::string text(const char* key) { return fw::Bundle::mainBundle()->localizedString(key, "Localizable"); }

    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
    std::shared_ptr<ScriptedPhotoHandler> handler_ = std::make_shared<ScriptedPhotoHandler>();
    std::shared_ptr<app_testing::RecordingPhotoManagerView> photos_ =
        std::make_shared<app_testing::RecordingPhotoManagerView>();
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
};
