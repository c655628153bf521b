// zaz_app: the photo application without a display. It launches as the
// platform would, then runs the main run loop until the application
// terminates; SIGINT and SIGTERM terminate it (the engine stopped, the
// defaults written).
//
//   zaz_app [--script FILE [--snapshot-dir DIR] [--account FILE]] [--watch DIR] [--open PATH]
//
// --script runs a driver script after the launch (waits on real time) and
//          ends the program with 0 when every line passed, 1 otherwise;
// --account names the demo account's file (NAME:PASSWORD:USERID:CLUSTER, the
//          owner's alone), whose password the script types with
//          `secret "placeholder" account.password`: it never stands in the
//          script, a log, a snapshot or a command line;
// --watch  rewrites DIR/screen.png, at most once a second, whenever what is
//          on screen changed;
// --open   hands the file over as another application would: a copy in
//          Documents/Inbox, opened with the source application "cli".
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_log.h"
#include "app_views.h"
#include "manager_views.h"
#include "qx_download_manager.h"
#include "vq_upload_manager.h"
#include "vql_orvo_share_manager.h"
#include "vq_share_manager.h"
#include "vql_slideshow_manager.h"
#include "client_link.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_run_loop.h"
#include "fw_thread.h"
#include "fw_timer.h"
#include "fw_ui_application.h"
#include "fw_ui_web_view.h"
#include "fw_uidriver.h"
#include "fw_uidriver_script.h"
#include "fw_user_defaults.h"
#include "vq_ccd_manager.h"
#include "vq_password_change_alert_view.h"
#include "vq_play_to_manager.h"
#include "vql_cast_manager.h"
#include "vql_app_delegate.h"
#include "vql_assets_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_database_manager.h"
#include "vql_inbox.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_onboarding_pages.h"
#include "vql_shell_screens.h"
#include "vql_vistrel_manager.h"

namespace {

struct Options {
    std::optional<std::string> script;
    std::optional<std::string> snapshotDir;
    std::optional<std::string> watchDir;
    std::optional<std::string> open;
    std::optional<std::string> account;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: zaz_app [--script FILE [--snapshot-dir DIR] [--account FILE]] [--watch DIR] [--open PATH]\n");
    return 2;
}

bool parse(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::optional<std::string>* slot) {
            if (i + 1 >= argc) {
                return false;
            }
            *slot = argv[++i];
            return true;
        };
        bool ok = false;
        if (arg == "--script") {
            ok = value(&options->script);
        } else if (arg == "--snapshot-dir") {
            ok = value(&options->snapshotDir);
        } else if (arg == "--watch") {
            ok = value(&options->watchDir);
        } else if (arg == "--open") {
            ok = value(&options->open);
        } else if (arg == "--account") {
            ok = value(&options->account);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The secrets of the account file, read when the script asks for one so
// that the password is held no longer than it is typed.
fw::uidriver::Script::SecretProvider accountSecrets(const std::string& accountFile)
{
    return [accountFile](const std::string& name) -> std::optional<std::string> {
        if (name != "account.password") {
            return std::nullopt;
        }
        std::optional<fw::Data> data = fw::readFile(accountFile, 4096);
        if (!data) {
            std::fprintf(stderr, "zaz_app: cannot read the account file %s\n", accountFile.c_str());
            return std::nullopt;
        }
        std::string line = data->bytes();
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        std::optional<std::string> password;
        if (second != std::string::npos && second > first + 1) {
            password = line.substr(first + 1, second - first - 1);
        } else {
            std::fprintf(stderr, "zaz_app: the account file %s holds no NAME:PASSWORD:...\n", accountFile.c_str());
        }
        std::fill(line.begin(), line.end(), '\0');
        return password;
    };
}

// Runs the script on the main thread once the launch's blocks have run.
void runScript(const std::string& path, const std::optional<std::string>& snapshotDir,
               const std::optional<std::string>& accountFile)
{
    fw::ErrorPtr error;
    std::optional<fw::Data> data = fw::readFile(path, fw::uidriver::Script::kMaxTextBytes, &error);
    auto application = fw::ui::Application::sharedApplication();
    if (!data) {
        std::fprintf(stderr, "zaz_app: cannot read the script %s\n", path.c_str());
        application->terminate(1);
        return;
    }
    fw::uidriver::ScriptFailure failure;
    const std::string text = data->bytes();
    std::optional<fw::uidriver::Script> script = fw::uidriver::Script::parse(text, &failure);
    if (!script) {
        std::fprintf(stderr, "zaz_app: %s:%zu: %s\n", path.c_str(), failure.line, failure.message.c_str());
        application->terminate(1);
        return;
    }
    fw::uidriver::UiDriver driver;
    fw::uidriver::Script::RunOptions options;
    options.snapshotFolder = snapshotDir;
    if (accountFile) {
        options.secrets = accountSecrets(*accountFile);
    }
    std::optional<fw::uidriver::ScriptFailure> failed = script->run(driver, fw::uidriver::ClockMode::realTime, options);
    if (failed) {
        std::fprintf(stderr, "zaz_app: %s:%zu: %s\n%s\n", path.c_str(), failed->line, failed->message.c_str(),
                     failed->windowTree.c_str());
        application->terminate(1);
        return;
    }
    std::printf("zaz_app: %s passed\n", path.c_str());
    application->terminate(0);
}

// Rewrites DIR/screen.png when the visible tree changed since the last look.
std::shared_ptr<fw::Timer> watch(const std::string& dir)
{
    auto last = std::make_shared<std::string>();
    return fw::Timer::scheduled(1.0, true, [dir, last](fw::Timer&) {
        fw::uidriver::UiDriver driver;
        std::string tree = driver.windowTree();
        if (tree == *last) {
            return;
        }
        *last = std::move(tree);
        driver.snapshot(dir + "/screen.png");
    });
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        return usage();
    }
    // The two stop signals wait for the signal thread: blocked here, before
    // any other thread exists, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Without it every "system 7 or later" branch would read the kernel
    // release.
    setenv("ZAZ_SYSTEM_VERSION", "8.0", 0);
    setenv("ZAZ_BUNDLE_DIR", APP_BUNDLE_DIR, 0);

    fw::MainThread::adopt();
    VQCCDManager::useProductionWiring();
    installClientLink();
    VQPasswordChangeAlertView::installFactory();
    VQPlayToManager::installAppView();
    VQLCastManager::installAppView();
    // The photo model and the catalogue answer their views from the start,
    // so the launch and the screens reach the real classes.
    VQLDatabaseManager::installAppView();
    VQLCloudPhotoManager2::installAppView();
    VQLAssetsManager::installAppView();
    VQLPhotoHandler::installAppView();
    VQLPhotoManager::installAppView();
    QXDownloadManager::installAppView();
    VQUploadManager::installAppView();
    VQLOrvoShareManager::installAppView();
    VQShareManager::installAppView();
    AppViews::installSlideshowManager(VQLSlideshowManager::shareInstance());
    // The camera-roll backup: the manager itself starts on its first call.
    VQLVistrelManager::installAppView();
    VQLShellContentScreens::install();
    VQLBrowseContentScreens::install();
    VQLViewerFactory::installAppView();
    VQLShellOnboardingPages::install();
    fw::ui::WebView::setRequestDecorator([](const fw::URLRequest& request) {
        std::optional<fw::URLRequest> decorated = localServiceRequest(request.url);
        return decorated ? *decorated : request;
    });

    auto application = fw::ui::Application::sharedApplication();
    auto loop = fw::RunLoop::mainRunLoop();
    auto status = std::make_shared<int>(0);
    application->addShutdownHook("stop the client", [] { AppViews::facade()->stopYubClient(); });
    application->addShutdownHook("write the defaults",
                                 [] { fw::UserDefaults::standardUserDefaults()->synchronize(); });
    // The run loop ends and main returns, so every thread is joined on the
    // way out rather than cut off by exit().
    application->setTerminator([loop, status](int code) {
        *status = code;
        loop->stop();
    });

    std::thread signals([stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal == SIGINT || signal == SIGTERM) {
            fw::dispatch::mainQueue().async([] { fw::ui::Application::sharedApplication()->terminate(0); });
        }
    });

    auto delegate = VQLAppDelegate::create();
    delegate->applicationDidFinishLaunchingWithOptions();

    // A file opened as another application would hand it over: copied into
    // the Inbox, then its URL given to the delegate.
    fw::uidriver::Script::setOpenHook([](const std::string& path) { return VQLOpenFileAsAnotherApplication(path); });
    // Once the client has finished launching, so that a signed-in user is
    // known; the timer's first look comes after the launch's own blocks.
    std::shared_ptr<fw::Timer> opener;
    if (options.open) {
        const std::string path = *options.open;
        std::weak_ptr<VQLAppDelegate> weak = delegate;
        opener = fw::Timer::scheduled(0.5, true, [path, weak](fw::Timer& timer) {
            auto self = weak.lock();
            if (!self || !self->isYUBDidFinishLaunch()) {
                return;
            }
            timer.invalidate();
            if (!VQLOpenFileAsAnotherApplication(path)) {
                std::fprintf(stderr, "zaz_app: %s was not opened\n", path.c_str());
            }
        });
    }
    std::shared_ptr<fw::Timer> watcher;
    if (options.watchDir) {
        watcher = watch(*options.watchDir);
    }
    if (options.script) {
        const std::string script = *options.script;
        const std::optional<std::string> snapshotDir = options.snapshotDir;
        const std::optional<std::string> account = options.account;
        fw::dispatch::mainQueue().async([script, snapshotDir, account] { runScript(script, snapshotDir, account); });
    }
    std::printf("zaz_app: running; stop with Ctrl-C or SIGTERM\n");
    std::fflush(stdout);
    loop->run();
    // The network watch that the launch's notifiers started runs a thread of
    // its own: stopped and joined here, before the statics it reads go at
    // exit.
    for (const std::shared_ptr<VQReachability>& reachability :
         {delegate->reachability(), VQReachability::sharedReachabilityWithZeroAddress()}) {
        if (reachability) {
            reachability->stopNotifier();
        }
    }
    std::printf("zaz_app: stopped\n");
    // Out before anything at exit can end the process.
    std::fflush(stdout);

    if (watcher) {
        watcher->invalidate();
    }
    if (opener) {
        opener->invalidate();
    }
    // Wakes the signal thread if no signal came.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    delegate.reset();
    return *status;
}
