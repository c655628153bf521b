// A fresh application for the browse views' tests: the bundle's strings and
// images, the screen size asked for, a key window with a root controller,
// the main loop on a manual clock and the driver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "recording_app_shell_view.h"
#include "screen_test_environment.h"
#include "vql_event_reporter.h"
#include "vql_view_controller.h"

namespace browse_test {

// No worker of the dispatch pool retires while this program runs. A worker
// retires on real time, ten seconds after its last block; one whose time ran
// out as the process exited was still ending its thread when the leak checker
// looked, and the checker reported its records as leaks. Idle workers stay
// waiting, where the checker finds what they hold.
class NoRetiringWorkers : public ::testing::Environment {
public:
    void SetUp() override { fw::dispatch::setWorkerIdleLimitForTesting(std::chrono::hours(24)); }
};
// Registered once for the whole program, whichever files include this.
inline ::testing::Environment* const kNoRetiringWorkers = ::testing::AddGlobalTestEnvironment(new NoRetiringWorkers());

class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An earlier test's reports reach its own facade, not this test's.
        VQLEventReporter::waitForQueuedReportsForTesting();
        // The log's next line opens its file under this case's root. Left
        // open, the file of the earlier case's removed root took this case's
        // first lines until the log's watch thread had read the removal,
        // later on a loaded machine.
        app_log::resetForTesting();
        app_testing::ScreenTestEnvironment::setUp(APP_BUNDLE_DIR, [this] { AppViews::installAppShell(shell_); });
        useScreen({375, 667});
    }
    void TearDown() override
    {
        endLoadThreads();
        app_testing::ScreenTestEnvironment::tearDown();
    }

    // Drains until every screen's load thread reached its end and handed its
    // screen back: no load outlives the case, and a screen the test let go
    // ends on the main thread, here.
    void endLoadThreads()
    {
        EXPECT_TRUE(loop_.drainUntil([] { return VQLViewController::runningLoadThreadsForTesting() == 0; }))
            << "a screen's load thread never ended";
        loop_.drain();
    }

    // Drains until every block queued on `queue` so far has run, then the
    // main queue: a screen's block on its own queue holds the screen while
    // it runs and hands it to the main queue at its end, so a screen let go
    // meanwhile ends here.
    void endQueuedWork(const fw::dispatch::Queue& queue)
    {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        fw::dispatch::async(queue, [ran] { ran->store(true); });
        EXPECT_TRUE(loop_.drainUntil([&] { return ran->load(); })) << "a block of the queue never ended";
        loop_.drain();
    }

    // A new key window of the screen's size with a plain root controller.
    void useScreen(fw::ui::Size portrait, bool tablet = false)
    {
        window_ = app_testing::ScreenTestEnvironment::useScreen(
            portrait, tablet, window_, [this] { return root_ = std::make_shared<fw::ui::ViewController>(); });
        driver_.settle();
    }
    // Writes a PNG of what the user sees when ZAZ_SNAPSHOT_DIR is set.
    void snapshot(const std::string& name) { driver_.snapshotIfEnabled(name); }

    fw::testing::TempAppRoot appRoot_;
    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop loop_{&clock_};
    fw::testing::Screen screen_;
    fw::uidriver::UiDriver driver_;
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
    std::shared_ptr<fw::ui::Window> window_;
    std::shared_ptr<fw::ui::ViewController> root_;
};

// The text of the key in the bundle's strings table.
inline std::string text(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// The view's drawing on a transparent bitmap at scale 1.
inline fw::cg::Bitmap drawn(fw::ui::View& view)
{
    const fw::ui::Size size = view.bounds().size;
    auto context =
        fw::cg::BitmapContext::make(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), 1, false);
    EXPECT_TRUE(context);
    {
        fw::ui::ContextScope scope(*context);
        view.drawRect(view.bounds());
    }
    return context->makeImage();
}

} // namespace browse_test
