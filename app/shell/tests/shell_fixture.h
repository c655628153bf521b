// What the shell's tests share: a private application root, fresh views,
// the log's folder and the main thread.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "app_fakes.h"
#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_ui_alert.h"
#include "fw_ui_application.h"
#include "manual_clock.h"

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        AppViews::resetForTesting();
        fw::NotificationCenter::resetForTesting();
        fw::ui::AlertRegistry::shared().resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        AppViews::installFacade(facade_);
        AppViews::installVistrelManager(vistrel_);
    }
    void TearDown() override
    {
        fw::Bundle::setMainBundlePathForTesting("");
        fw::ui::AlertRegistry::shared().resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    fw::testing::TempAppRoot root_;
    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop loop_{&clock_};
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingVistrelManagerView> vistrel_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
};
