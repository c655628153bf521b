// The time from the application's launch call to a key, visible window
// holding the four tabs, headless, with the fake facade answering the
// launch at once. Every round starts from nothing: a fresh application
// root, views, delegate and window.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fake_app_engine_manager.h"
#include "fw_sysconfig_testing.h"
#include "fw_ui_application.h"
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
#include "recording_photo_store_view.h"
#include "recording_play_to_manager_view.h"
#include "shell_fixture.h"
#include "vq_alert_view.h"
#include "vql_app_delegate.h"
#include "vql_loading_activity_alert.h"
#include "vpl_trace.h"
#include "zaz_bench_compare.h"

namespace {

constexpr double kGoalMs = 50;
constexpr int kRounds = 50;

// The launch's console lines are still formatted, as on a device, but not
// written: the benchmark's output is its one row.
void FormatAndDrop(int, const char*, int, const char*, int, int, int, const char* fmt, va_list ap)
{
    char line[2048];
    vsnprintf(line, sizeof line, fmt, ap);
}

// One launch on the state the shell's launch tests start from: the shell
// fixture's fresh root, views and facade, plus the launch's other ports.
class LaunchRound : public ShellTest {
public:
    LaunchRound()
    {
        ShellTest::SetUp();
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        fw::assets::PhotoLibrary::resetForTesting();
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{375, 667}, 2);
        // A stuck settle is a failed run, not a slow one.
        fw::uidriver::UiDriver::setFailureHandler([](const std::string& message) {
            fprintf(stderr, "bench: the user-interface driver failed: %s\n", message.c_str());
            exit(1);
        });
        network_.setInterfaces({});
        AppViews::installEngineManager(std::make_shared<app_testing::FakeAppEngineManager>());
        AppViews::installCloudPhotoManager(std::make_shared<app_testing::RecordingCloudPhotoManagerView>());
        AppViews::installDownloadManager(std::make_shared<app_testing::RecordingDownloadManagerView>());
        AppViews::installCastManager(std::make_shared<app_testing::RecordingCastManagerView>());
        AppViews::installPlayToManager(std::make_shared<app_testing::RecordingPlayToManagerView>());
        AppViews::installPhotoStore(std::make_shared<app_testing::RecordingPhotoStoreView>());
        AppViews::installPhotoManager(std::make_shared<app_testing::RecordingPhotoManagerView>());
        AppViews::installContentScreens(std::make_shared<app_testing::RecordingContentScreenFactory>());
        AppViews::installOnboardingPages(std::make_shared<app_testing::RecordingOnboardingPageFactory>());
        AppViews::installPasswordChangeDialogs(std::make_shared<app_testing::RecordingPasswordChangeDialogFactory>());
        facade_->setFinishLaunchOn(facadeQueue_);
    }
    ~LaunchRound() override
    {
        fw::ui::Animator::shared().finishAll();
        delegate_.reset();
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        fw::assets::PhotoLibrary::resetForTesting();
        ShellTest::TearDown();
    }
    LaunchRound(const LaunchRound&) = delete;
    LaunchRound& operator=(const LaunchRound&) = delete;

    // The launch call, the facade's answer reaching the main queue, and the
    // main queue and layout settled: what stands between the call and the
    // first screen a person sees.
    void launch()
    {
        delegate_ = VQLAppDelegate::create();
        zaz_bench::Require(delegate_->applicationDidFinishLaunchingWithOptions(), "the launch call returned false");
        auto answered = std::make_shared<std::atomic<bool>>(false);
        facadeQueue_.async([answered] { answered->store(true); });
        zaz_bench::Require(loop_.drainUntil([answered] { return answered->load(); }),
                           "the facade's answer never reached the main queue");
        zaz_bench::Require(driver_.settle(), "the main queue never settled");
    }

    // The window is the key one, shown, with the four tabs at its root.
    void requireKeyWindowWithFourTabs() const
    {
        auto window = fw::ui::Application::sharedApplication()->keyWindow();
        zaz_bench::Require(window != nullptr && window == delegate_->window(),
                           "the delegate's window is not the key one");
        zaz_bench::Require(!window->isHidden(), "the key window is hidden");
        auto tabs = std::dynamic_pointer_cast<fw::ui::TabBarController>(window->rootViewController());
        zaz_bench::Require(tabs != nullptr, "the key window's root is not the tab bar");
        zaz_bench::Require(tabs->viewControllers().size() == 4, "the tab bar does not hold four tabs");
        zaz_bench::Require(facade_->calls("launch").size() == 1, "the facade was not launched once");
    }

private:
    void TestBody() override {}

    fw::testing::Screen screen_;
    fw::uidriver::UiDriver driver_;
    fw::testing::FakeNetworkSource network_;
    fw::dispatch::Queue facadeQueue_ = fw::dispatch::createSerial("bench facade queue");
    std::shared_ptr<VQLAppDelegate> delegate_;
};

void LaunchToKeyWindow()
{
    const char* path = "app/launch-to-key-window";
    const char* filter = getenv("ZAZ_BENCH_FILTER");
    if (filter != nullptr && strstr(path, filter) == nullptr) {
        return;
    }
    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round) {
        LaunchRound launch;
        ms.push_back(1000 * zaz_bench::Seconds([&] { launch.launch(); }));
        launch.requireKeyWindowWithFourTabs();
    }
    printf("%-52s ours %.2f ms (%.2f-%.2f) per launch, goal under %.0f ms\n", path, zaz_bench::Median(ms),
           *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), kGoalMs);
    fflush(stdout);
}

} // namespace

int main()
{
    VPLTrace_Init(FormatAndDrop);
    LaunchToKeyWindow();
    return 0;
}
