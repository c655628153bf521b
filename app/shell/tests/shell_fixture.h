// What the shell's tests share: a private application root, fresh views and
// interface state, the log's folder and the main thread.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "app_log.h"
#include "app_views.h"
#include "fake_app_facade.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_ui_alert.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "recording_vistrel_manager_view.h"
#include "screen_test_environment.h"

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        app_testing::ScreenTestEnvironment::setUp(APP_BUNDLE_DIR,
                                                  [] { fw::ui::AlertRegistry::shared().resetForTesting(); });
        AppViews::installFacade(facade_);
        AppViews::installVistrelManager(vistrel_);
    }
    void TearDown() override
    {
        app_testing::ScreenTestEnvironment::tearDown([] { fw::ui::AlertRegistry::shared().resetForTesting(); });
        app_log::resetForTesting();
    }

    fw::testing::TempAppRoot root_;
    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop loop_{&clock_};
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingVistrelManagerView> vistrel_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
};

// A shell test on a phone's screen: the headless application, the driver, a
// key window and the navigation controller a test shows in it.
class ShellScreenTest : public ShellTest {
protected:
    // The visible key window of a 375 x 667 screen, once the test's own views
    // are in.
    void openWindow()
    {
        window_ = app_testing::ScreenTestEnvironment::useScreen({375, 667}, false, nullptr);
        driver_.settle();
    }
    // The animations ended and their last work run before the window and the
    // navigation controller go.
    void closeWindow()
    {
        fw::ui::Animator::shared().finishAll();
        driver_.settle();
        window_.reset();
        nav_.reset();
    }

    fw::testing::Screen headlessScreen_;
    fw::uidriver::UiDriver driver_;
    std::shared_ptr<fw::ui::Window> window_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
};
