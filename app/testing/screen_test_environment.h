// What every screen test puts back around itself: the installed views, the
// appearance proxies, the notification observers, the device, the main
// bundle, the named images and the main screen, so no test sees what an
// earlier one left; and the key window of the screen size a test asks for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_views.h"
#include "fw_bundle.h"
#include "fw_notification.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_layer.h"
#include "fw_ui_view.h"

namespace app_testing {

struct ScreenTestEnvironment {
    // Clears the installed views and lets `installViews` put the test's own
    // in, then starts the rest afresh with the bundle at `bundlePath`.
    static void setUp(const std::string& bundlePath, const std::function<void()>& installViews = nullptr)
    {
        AppViews::resetForTesting();
        if (installViews) {
            installViews();
        }
        fw::ui::AppearanceRegistry::shared().resetForTesting();
        fw::NotificationCenter::resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        fw::Bundle::setMainBundlePathForTesting(bundlePath);
        fw::ui::resetNamedImagesForTesting();
    }

    // Ends the running animations and lets `afterAnimations` take the test's
    // own state down, then leaves everything as a process starts with it.
    static void tearDown(const std::function<void()>& afterAnimations = nullptr)
    {
        fw::ui::Animator::shared().finishAll();
        if (afterAnimations) {
            afterAnimations();
        }
        fw::ui::AppearanceRegistry::shared().resetForTesting();
        fw::ui::resetNamedImagesForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
        fw::ui::Screen::main().resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        AppViews::resetForTesting();
    }

    // A phone (or a tablet) whose main screen has the portrait size at scale
    // 2: the earlier window hidden, a new key window over the controller
    // `makeRoot` makes once the screen is set (none without it). The caller
    // settles the driver.
    static std::shared_ptr<fw::ui::Window>
    useScreen(fw::ui::Size portrait, bool tablet, const std::shared_ptr<fw::ui::Window>& previous,
              const std::function<std::shared_ptr<fw::ui::ViewController>()>& makeRoot = nullptr)
    {
        fw::ui::Device::currentDevice().setModelForTesting(tablet ? std::optional<std::string>("Pad")
                                                                  : std::optional<std::string>());
        fw::ui::Screen::main().setBoundsForTesting(portrait, 2);
        if (previous) {
            previous->setHidden(true);
        }
        auto window = fw::ui::create<fw::ui::Window>();
        if (makeRoot) {
            window->setRootViewController(makeRoot());
        }
        window->makeKeyAndVisible();
        return window;
    }
};

} // namespace app_testing
