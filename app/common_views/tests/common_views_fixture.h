// A fresh application for the common views' tests: the bundle's strings and
// images, the screen size asked for, a key window with a root controller,
// the main loop on a manual clock and the driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "fake_app_engine_manager.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_sheet.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "screen_test_environment.h"
#include "vq_alert_view.h"

namespace common_views_test {

class CommonViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_testing::ScreenTestEnvironment::setUp(APP_BUNDLE_DIR, [this] {
            AppViews::installEngineManager(engine_);
            VQAlertView::resetForTesting();
        });
        useScreen({375, 667});
    }
    void TearDown() override
    {
        app_testing::ScreenTestEnvironment::tearDown([] {
            VQAlertView::resetForTesting();
            fw::ui::SheetRegistry::shared().resetForTesting();
        });
    }

    // A new key window of the screen's size with a plain root controller.
    void useScreen(fw::ui::Size portrait, bool tablet = false)
    {
        window_ = app_testing::ScreenTestEnvironment::useScreen(
            portrait, tablet, window_, [this] { return root_ = std::make_shared<fw::ui::ViewController>(); });
        driver_.settle();
    }
    // Lets every transition and fade run out on the clock.
    void finish()
    {
        driver_.advance(1.0);
        driver_.advance(1.0);
    }
    bool shows(const std::string& text) { return driver_.alertWindowShowing(text) != nullptr; }
    // Taps the button of the alert on screen that shows `alertText`, as a
    // finger would.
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
    // Writes a PNG of what the user sees when ZAZ_SNAPSHOT_DIR is set.
    void snapshot(const std::string& name) { driver_.snapshotIfEnabled(name); }

    fw::testing::TempAppRoot appRoot_;
    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop loop_{&clock_};
    fw::testing::Screen screen_;
    fw::uidriver::UiDriver driver_;
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
    std::shared_ptr<fw::ui::Window> window_;
    std::shared_ptr<fw::ui::ViewController> root_;
};

// Writes down every call of the alert delegate.
struct RecordingAlertDelegate : VQAlertViewDelegate {
    std::vector<std::string> calls;
    uint32_t optionalMethods() const override { return 0x1f; }
    void alertViewClickedButtonAtIndex(VQAlertView&, int64_t i) override
    {
        calls.push_back("clicked " + std::to_string(i));
    }
    void willPresentAlertView(VQAlertView&) override { calls.push_back("willPresent"); }
    void didPresentAlertView(VQAlertView&) override { calls.push_back("didPresent"); }
    void alertViewWillDismissWithButtonIndex(VQAlertView&, int64_t i) override
    {
        calls.push_back("willDismiss " + std::to_string(i));
    }
    void alertViewDidDismissWithButtonIndex(VQAlertView&, int64_t i) override
    {
        calls.push_back("didDismiss " + std::to_string(i));
    }
};

// The names among `candidates` whose images a recording drew, in order,
// with the rectangles they went to.
struct DrawnImage {
    std::string name;
    fw::ui::Rect rect;
};
inline std::vector<DrawnImage> drawnImages(const fw::cg::RecordingContext& recording,
                                           const std::vector<std::string>& candidates)
{
    std::vector<DrawnImage> out;
    for (const auto& entry : recording.entries()) {
        if (entry.kind != fw::cg::RecordingContext::Call::drawImage || !entry.args.image) {
            continue;
        }
        std::string name = "?";
        for (const std::string& c : candidates) {
            std::optional<fw::ui::Image> image = fw::ui::imageNamed(c);
            std::optional<fw::cg::Bitmap> bitmap = image ? image->cgImage() : std::nullopt;
            if (bitmap && bitmap->sharesPixelsWith(*entry.args.image)) {
                name = c;
                break;
            }
        }
        const auto& n = entry.args.numbers;
        out.push_back({name, n.size() >= 4 ? fw::ui::Rect::make(n[0], n[1], n[2], n[3]) : fw::ui::Rect{}});
    }
    return out;
}

} // namespace common_views_test
