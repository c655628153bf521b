// A fresh application for the account dialogs' tests: the bundle's texts, a
// key window, the main loop on a manual clock, the driver, and fakes of the
// facade and the engine manager.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app_fakes.h"
#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_date.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "fw_user_defaults.h"
#include "manual_clock.h"
#include "vq_alert_view.h"

class AccountDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        AppViews::resetForTesting();
        AppViews::installFacade(facade_);
        AppViews::installEngineManager(engine_);
        fw::ui::AppearanceRegistry::shared().resetForTesting();
        VQAlertView::resetForTesting();
        fw::NotificationCenter::resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        fw::ui::resetNamedImagesForTesting();
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{375, 667}, 2);
        window_ = fw::ui::create<fw::ui::Window>();
        window_->setRootViewController(std::make_shared<fw::ui::ViewController>());
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    void TearDown() override
    {
        fw::ui::Animator::shared().finishAll();
        VQAlertView::resetForTesting();
        fw::Locale::setPreferredLanguagesForTesting({});
        fw::ui::AppearanceRegistry::shared().resetForTesting();
        fw::ui::resetNamedImagesForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
        fw::ui::Screen::main().resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    // Lets every transition and fade run out on the clock.
    void finish()
    {
        driver_.advance(1.0);
        driver_.advance(1.0);
    }
    bool shows(const std::string& text) { return driver_.alertWindowShowing(text) != nullptr; }
    bool tapAlertButton(const std::string& alertText, const std::string& title)
    {
        auto window = driver_.alertWindowShowing(alertText);
        if (!window) {
            ADD_FAILURE() << "no alert shows \"" << alertText << "\"\n" << driver_.windowTree();
            return false;
        }
        auto button = driver_.find(window, {.text = title, .type = &fw::uidriver::isA<fw::ui::Button>});
        return button && driver_.tap(button);
    }
    static std::string signIn(const char* key) { return fw::Bundle::mainBundle()->localizedString(key, "SignIn"); }
    void snapshot(const std::string& name) { driver_.snapshotIfEnabled(name); }

    fw::testing::TempAppRoot appRoot_;
    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop loop_{&clock_};
    fw::testing::Screen screen_;
    fw::uidriver::UiDriver driver_;
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
    std::shared_ptr<fw::ui::Window> window_;
};
