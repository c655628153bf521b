// The launch sequence, the tab bar and first-run pages, and the facade's
// callbacks of the application delegate.
#include <cmath>

#include "app_log.h"
#include "fw_assets.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_process.h"
#include "fw_ui_application.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_user_defaults.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vq_buttons.h"
#include "vql_app_delegate.h"
#include "vql_error_alert_handler.h"
#include "vql_event_reporter.h"
#include "vql_loading_activity_alert.h"
#include "vql_scene_handler.h"
#include "vql_preferences.h"
#include "vqfas_tool.h"
#include "yub_utility.h"

namespace {

// Written by the engine manager at sign-in: "userId" and "userName".
constexpr const char* kAccountInfoKey = "VQUserDefaultKeyAccountInfo";

std::string text(const std::string& key, const std::string& table = "Localizable")
{
    return fw::Bundle::mainBundle()->localizedString(key, table);
}

std::string describe(const fw::ErrorPtr& error)
{
    if (!error) {
        return "(null)";
    }
    return error->domain() + " " + std::to_string(error->code()) + " " + error->localizedDescription();
}

std::string infoText(const char* key)
{
    std::optional<fw::Value> value = fw::Bundle::mainBundle()->infoValue(key);
    return value ? value->stringValue() : std::string();
}

void onMain(std::function<void()> block)
{
    fw::dispatch::mainQueue().async(std::move(block));
}

// A sync of feature 1, 2 or 60 is running (asked in that order).
bool anySyncRunning()
{
    for (int32_t feature : {1, 2, 60}) {
        fw::ErrorPtr error;
        if (AppViews::facade()->getSyncStatusForFeature(feature, &error) == 2) {
            return true;
        }
    }
    return false;
}

struct TabSpec {
    const char* title;
    const char* restorationId;
    const char* image;
    const char* selectedImage;
};

constexpr TabSpec kTabs[] = {
    {"STRING_PHOTOS", "VQLAllPhotosNavigationControllerRestorationKey", "ic_all_photos_p", "ic_all_photos_n"},
    {"STRING_ALBUMS", "VQLMyAlbumsNavigationControllerRestorationKey", "ic_my_albums_p", "ic_my_albums_n"},
    {"STRING_SHARED", "VQLSharedNavigationControllerRestorationKey", "ic_share_picture_p", "ic_share_picture_n"},
    {"STRING_SETTINGS", "VQLSSettingsNavigationControllerRestorationKey", "ic_settings_p", "ic_settings_n"},
};

} // namespace

std::shared_ptr<fw::ui::Window> VQLAppDelegate::window() const
{
    std::lock_guard<std::mutex> lock(viewsMutex_);
    return window_;
}

std::shared_ptr<fw::ui::TabBarController> VQLAppDelegate::tabBarController() const
{
    std::lock_guard<std::mutex> lock(viewsMutex_);
    return tabBarController_;
}

std::vector<std::shared_ptr<fw::ui::NavigationController>> VQLAppDelegate::viewControllers() const
{
    std::lock_guard<std::mutex> lock(viewsMutex_);
    return viewControllers_;
}

std::shared_ptr<VQAlertView> VQLAppDelegate::deviceUnlinkedAlertview() const
{
    std::lock_guard<std::mutex> lock(viewsMutex_);
    return deviceUnlinkedAlertview_;
}

// ---- launch -------------------------------------------------------------------

bool VQLAppDelegate::applicationDidFinishLaunchingWithOptions()
{
    VQLLOG("=====didFinishLaunchingWithOptions=====");
    registerLifeCycleHandlers();
    // The application's own looks for every action sheet, and popovers on
    // phones too, before any screen can show one.
    installActionSheetColors();
    allowPopoversOnPhone();
    // Share copies a killed or cancelled run left behind go before anything
    // can make new ones.
    AppViews::emailShareManager()->cleanShareFolderAtLaunch();
    isShowInitialPage_.store(false);
    // Before the facade launches: its callback may come on its queue before
    // the launch call returns here, and must not be overwritten.
    isYUBDidFinishLaunch_.store(false);
    fw::ErrorPtr error;
    const bool launched = AppViews::facade()->launchYubClientWithTitleId(
        kAppTitleId, kAppPartnerId, ClientSettings::get(kAppClientGuid), ClientSettings::get(kAppClientPassword),
        shared_from_this(), &error);
    VQLLOG("error = %@", describe(error));
    VQLLOG("Application: %@ %@ (%@)", infoText("CFBundleExecutable"), infoText("CFBundleShortVersionString"),
           infoText("CFBundleVersion"));
    VQLLOG("Device: %@", UIDeviceHardware::platform());
    VQLLOG("Platform: %@ %@", fw::ui::Device::currentDevice().systemName(),
           fw::ui::Device::currentDevice().systemVersion());
    VQLEventReporter::sendReport("launch_ap", std::nullopt);
    fw::setUncaughtExceptionHandler(VQUncaughtExceptionHandler);
    isCheckedUseMobileNetwork_.store(VQLPreferences::getUseMobileNetworkValue());
    const int32_t status = getNetworkUsable();
    networkStatus_.store(status);
    canUseMobileNetwork_.store(status == 3 || status == 2);
    addObserver();
    if (VQLPreferences::getBackgroundUploadingValue()) {
        startMonitoringSignificantLocationChanges();
    }
    initAudioSession();
    AppViews::castManager()->startService();
    auto application = fw::ui::Application::sharedApplication();
    application->setStatusBarStyle(fw::ui::StatusBarStyleLightContent, false);
    application->setStatusBarHidden(false, 0);
    auto window = std::make_shared<fw::ui::Window>();
    window->setFrame(fw::ui::Screen::main().bounds());
    window->setBackgroundColor(fw::ui::Color::whiteColor());
    {
        std::lock_guard<std::mutex> lock(viewsMutex_);
        window_ = window;
    }
    createMainView();
    window->makeKeyAndVisible();
    initAnalytics();
    if (!launched) {
        // No callback will come for a refused launch: the user would be left
        // on an empty window, so the screens the callback would show come now.
        onMainWithSelf([error](const std::shared_ptr<VQLAppDelegate>& self) {
            VQLLOG("ERROR: the client refused to launch: %@", describe(error));
            if (!AppViews::facade()->isLoggedIn()) {
                self->showWelcomePage();
            } else if (!self->isShowInitialPage_.exchange(true)) {
                self->showInitialPage();
            }
        });
    }
    return true;
}

void VQLAppDelegate::applicationWillChangeStatusBarOrientation()
{
    VQLLOG("=====willChangeStatusBarOrientation=====");
}

void VQLAppDelegate::didFinishLaunchingWithError(const fw::ErrorPtr& error)
{
    VQLLOG("didFinishLaunchingWithResult: %@", describe(error));
    isYUBDidFinishLaunch_.store(true);
    handleCCDSetupComplete(error ? error->code() : 0);
    checkFirstAppStart();
    onMainWithSelf([](const std::shared_ptr<VQLAppDelegate>& self) {
        if (AppViews::facade()->isLoggedIn()) {
            self->startWriters();
            if (!self->isShowInitialPage_.exchange(true)) {
                self->showInitialPage();
            }
            AppViews::playToManager()->cloudPCDeviceChange();
        } else {
            self->showWelcomePage();
        }
    });
}

void VQLAppDelegate::handleCCDSetupComplete(int64_t code)
{
    VQLSceneHandler::setNetworkActivityIndicatorVisible(anySyncRunning());
    onMainWithSelf([code](const std::shared_ptr<VQLAppDelegate>& self) {
        if (code == -104) {
            self->showMustUpdateAlert();
        }
        AppViews::vistrelManager()->checkVistrelInitalTime();
        self->getCloudPCConnectionStatus();
        VQLLoadingActivityAlert::dismiss();
        auto downloads = AppViews::downloadManager();
        downloads->setDownloadPriorityQueue(-4, 2);
        downloads->setDownloadPriorityQueue(0, 3);
        downloads->setDownloadPriorityQueue(4, 1);
        downloads->resumeDownload();
    });
}

void VQLAppDelegate::handleCCDSetupCompleteNotification(const fw::Notification& notification)
{
    // The launch's own set-up is answered by the launch-finished callback,
    // which carries its code.
    if (!isYUBDidFinishLaunch_.load()) {
        return;
    }
    int64_t code = 0;
    auto found = notification.userInfo.find("ResultErrorCode");
    if (found != notification.userInfo.end()) {
        code = found->second.intValue();
    }
    onMainWithSelf([code](const std::shared_ptr<VQLAppDelegate>& self) {
        if (code == -104) {
            self->showMustUpdateAlert();
        }
        self->getCloudPCConnectionStatus();
    });
}

void VQLAppDelegate::showMustUpdateAlert()
{
    std::shared_ptr<VQAlertView> alert;
    {
        std::lock_guard<std::mutex> lock(viewsMutex_);
        if (!mustUpdateAlertview_) {
            mustUpdateAlertview_ = VQAlertView::initWithTitle(std::nullopt, text("STRING_MUST_UPDATE", "SignIn"), {},
                                                              text("STRING_OK"), {});
        }
        alert = mustUpdateAlertview_;
    }
    // Shown again only once it was closed.
    alert->show();
}

void VQLAppDelegate::checkFirstAppStart()
{
    if (!AppViews::facade()->isLoggedIn()) {
        return;
    }
    const std::string current = infoText("CFBundleShortVersionString");
    const std::optional<std::string> stored = VQLPreferences::getAppVersion();
    VQLLOG("currentAppVersion = [%@], original appVersion = [%@]", current, stored.value_or("(null)"));
    if (stored && *stored == current) {
        return;
    }
    VQFASTool(0).sendRequestWithDomain(AppViews::facade()->getInfraDomain(), [current](long statusCode) {
        constexpr const char* kLogClass = "VQLAppDelegate";
        VQLLOG("VQFASTool statusCode = %ld", statusCode);
        // Stored only once the service took the report: any other answer
        // sends it again at the next check.
        if (statusCode == 200) {
            VQLPreferences::setAppVersionValue(current);
        }
    });
}

// ---- facade callbacks -----------------------------------------------------------

void VQLAppDelegate::onMainWithSelf(std::function<void(const std::shared_ptr<VQLAppDelegate>& self)> block)
{
    std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
    onMain([weak, block = std::move(block)] {
        if (auto self = weak.lock()) {
            block(self);
        }
    });
}

void VQLAppDelegate::startWriters()
{
    // Once per signed-in user: the launch-finished callback and the sign-in
    // both come for a user signed in at launch.
    if (!writersStarted_.exchange(true)) {
        AppViews::cloudPhotoManager()->start();
        AppViews::vistrelManager()->startUploads();
    }
}

void VQLAppDelegate::didFindSdkUpdate(int32_t result)
{
    VQLLOG("didFinishLaunchingWithResult: %zd", static_cast<ssize_t>(result));
}

void VQLAppDelegate::didChangeUserSession(const AppUserSession& session)
{
    VQLLOG("didChangeUserSession: %@", "userId=" + std::to_string(session.userId) +
                                           " status=" + std::to_string(session.status) +
                                           " reason=" + std::to_string(session.reason));
    if (session.status == 1) {
        handleUserLogout(session.reason);
    } else if (session.status == 0) {
        handleUserLogin(session.userId);
    }
}

void VQLAppDelegate::handleUserLogin(uint64_t userId)
{
    VQLLOG("handleUserLogin: %llu", static_cast<unsigned long long>(userId));
    checkFirstAppStart();
    // The dialogs are views: whether they are up is read on the main queue.
    onMainWithSelf([](const std::shared_ptr<VQLAppDelegate>& self) {
        std::shared_ptr<PasswordChangeDialogView> dialog;
        std::shared_ptr<VQAlertView> unlinked;
        {
            std::lock_guard<std::mutex> lock(self->viewsMutex_);
            dialog = self->passwordChangeAlertview_;
            unlinked = self->deviceUnlinkedAlertview_;
        }
        if (dialog && dialog->isVisible()) {
            VQLLOG("The password change dialog was shown, dismiss passwordChangeAlertview");
            dialog->dismissWithClickedButtonIndex(1, true);
        }
        if (unlinked && unlinked->isVisible()) {
            VQLLOG("The device unlinked dialog was shown, dismiss deviceUnlinkedAlertview");
            unlinked->dismissWithClickedButtonIndex(1, true);
        }
        self->startWriters();
        if (!self->isShowInitialPage_.exchange(true)) {
            self->showInitialPage();
        }
    });
}

void VQLAppDelegate::handleUserLogout(int32_t reason)
{
    VQLLOG("logout");
    if (reason == 4) {
        onMainWithSelf([](const std::shared_ptr<VQLAppDelegate>& self) {
            std::shared_ptr<PasswordChangeDialogView> dialog;
            {
                std::lock_guard<std::mutex> lock(self->viewsMutex_);
                if (!self->passwordChangeAlertview_) {
                    self->passwordChangeAlertview_ = AppViews::passwordChangeDialogs()->makeDialog();
                }
                dialog = self->passwordChangeAlertview_;
            }
            std::string userName;
            std::optional<fw::Dictionary> info =
                fw::UserDefaults::standardUserDefaults()->dictionaryForKey(kAccountInfoKey);
            if (info) {
                auto found = info->find("userName");
                if (found != info->end()) {
                    userName = found->second.stringValue();
                }
            }
            dialog->setOrvoID(userName);
            dialog->clearPassword();
            if (!userName.empty()) {
                dialog->show();
            }
        });
        return;
    }
    setIsAppFirstRun(0);
    isShowInitialPage_.store(false);
    VQLSceneHandler::clearDataForLogout();
    writersStarted_.store(false);
    onMainWithSelf([](const std::shared_ptr<VQLAppDelegate>& self) {
        self->createMainView();
        VQLLoadingActivityAlert::dismiss();
        self->showWelcomePage();
    });
    if (reason == 3) {
        onMainWithSelf([](const std::shared_ptr<VQLAppDelegate>& self) {
            std::shared_ptr<VQAlertView> alert;
            {
                std::lock_guard<std::mutex> lock(self->viewsMutex_);
                if (!self->deviceUnlinkedAlertview_) {
                    self->deviceUnlinkedAlertview_ = VQAlertView::initWithTitle(
                        text("STRING_DEVICE_IS_UNLINK", "SignIn"), text("STRING_DEVICE_UNLINK_MSG", "SignIn"), {},
                        text("STRING_OK", "SignIn"), {});
                }
                alert = self->deviceUnlinkedAlertview_;
            }
            alert->show();
        });
    }
}

void VQLAppDelegate::showWelcomePage()
{
    AppWelcomePages pages;
    pages.appIconName = "ic_photo.png";
    pages.backgroundImageName = "bg_photo.png";
    for (const char* key : {"STRING_ZOLIA", "STRING_AUTO_ARCHIVE", "STRING_ORVO_SHARE",
                            "STRING_HAVE_FUN_FIND_YOUR_MEMORY"}) {
        pages.titles.push_back(text(key));
    }
    for (const char* key : {"STRING_WELCOME1", "STRING_WELCOME2", "STRING_WELCOME3", "STRING_WELCOME4"}) {
        pages.texts.push_back(text(key));
    }
    pages.whiteText = true;
    const std::string clientId = ClientSettings::get(kSocialSignInClientId);
    if (!clientId.empty()) {
        pages.clientID = clientId;
    }
    pages.animated = false;
    auto window = this->window();
    fw::ErrorPtr error =
        AppViews::facade()->presentWelcomeOnViewController(window ? window->rootViewController() : nullptr, pages);
    if (error) {
        VQLLOG("error=%@", describe(error));
    }
}

void VQLAppDelegate::handlePelnaRefreshStart(const fw::Notification&)
{
    VQLSceneHandler::setNetworkActivityIndicatorVisible(true);
}

void VQLAppDelegate::handlePelnaRefreshComplete(const fw::Notification& notification)
{
    int32_t feature = 0;
    double time = 0;
    auto found = notification.userInfo.find(VQLFieldSyncFeature);
    if (found != notification.userInfo.end()) {
        feature = static_cast<int32_t>(found->second.intValue());
    }
    found = notification.userInfo.find(VQLFieldRefreshTime);
    if (found != notification.userInfo.end()) {
        time = found->second.doubleValue();
    }
    VQLLOG("handlePelnaRefreshComplete, syncFeature=%i, time=%f", feature, time);
    if (!anySyncRunning()) {
        VQLSceneHandler::setNetworkActivityIndicatorVisible(false);
    }
}

void VQLAppDelegate::didChangeDriveConnectionState(int32_t state, uint64_t deviceId)
{
    VQLLOG("didChangeDriveConnectionState deviceId:%llu, state:%zd", static_cast<unsigned long long>(deviceId),
           static_cast<ssize_t>(state));
    onMainWithSelf([deviceId](const std::shared_ptr<VQLAppDelegate>& self) {
        auto server = AppViews::facade()->getMediaServer();
        if (deviceId == (server ? server->deviceId() : 0)) {
            AppViews::playToManager()->cloudPCDeviceChange();
        }
        self->getCloudPCConnectionStatus();
    });
}

void VQLAppDelegate::didChangeDriveStatus(uint64_t deviceId, int32_t changeType)
{
    auto server = AppViews::facade()->getMediaServer();
    const uint64_t serverId = server ? server->deviceId() : 0;
    VQLLOG("didChangeDriveStatus deviceId:%llu mediaServer:%llu, type:%zd", static_cast<unsigned long long>(deviceId),
           static_cast<unsigned long long>(serverId), static_cast<ssize_t>(changeType));
    if (!server || deviceId == serverId) {
        onMainWithSelf([](const std::shared_ptr<VQLAppDelegate>& self) {
            AppViews::playToManager()->cloudPCDeviceChange();
            self->getCloudPCConnectionStatus();
        });
    }
    if (changeType == 3 && server && deviceId == serverId) {
        VQLLOG("setup cloud pc, dismiss connect device page");
        onMainWithSelf([](const std::shared_ptr<VQLAppDelegate>& self) {
            auto window = self->window();
            auto root = window ? window->rootViewController() : nullptr;
            auto presented = root ? root->presentedViewController() : nullptr;
            if (presented && dynamic_cast<ConnectDevicesPage*>(presented.get())) {
                root->dismissViewController(true, [] { VQLLOG("dismiss connection device page done"); });
            }
        });
    }
}

// ---- tab bar and first-run pages -------------------------------------------------

void VQLAppDelegate::createMainView()
{
    auto screens = AppViews::contentScreens();
    std::vector<std::shared_ptr<fw::ui::ViewController>> roots{
        screens->makeAllPhotoScreen(), screens->makeMyAlbumScreen(), screens->makeSharedScreen(),
        screens->makeSettingScreen()};
    std::vector<std::shared_ptr<fw::ui::NavigationController>> navigations;
    std::vector<std::shared_ptr<fw::ui::ViewController>> children;
    const bool tablet = fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
    const bool system7 = static_cast<int>(std::floor(osVersion())) == 7;
    for (size_t i = 0; i < roots.size(); ++i) {
        auto nav = fw::ui::NavigationController::initWithRootViewController(roots[i]);
        nav->navigationItem()->setTitle(text(kTabs[i].title));
        nav->setRestorationIdentifier(kTabs[i].restorationId);
        auto item = nav->tabBarItem();
        item->setTitle(text(kTabs[i].title));
        fw::ui::TextAttributes attributes;
        attributes.font = fw::ui::Font::fontWithName("Helvetica Neue", 11);
        item->setTitleTextAttributes(attributes, fw::ui::ControlState::normal);
        item->setImage(fw::ui::imageNamed(kTabs[i].image));
        item->setSelectedImage(fw::ui::imageNamed(kTabs[i].selectedImage));
        navigations.push_back(nav);
        children.push_back(nav);
    }
    auto tabs = std::make_shared<fw::ui::TabBarController>();
    tabs->setViewControllers(children);
    auto bar = tabs->tabBar();
    bar->setTintColor(fw::ui::Color::colorWithRed(0.714, 0.714, 0.714, 1.0));
    bar->setSelectedImageTintColor(VQLSceneHandler::orange());
    bar->setBackgroundImage(fw::ui::imageNamed(tablet && system7 ? "bg_tabforios7" : "bg_tab"));
    std::shared_ptr<fw::ui::Window> window;
    {
        std::lock_guard<std::mutex> lock(viewsMutex_);
        viewControllers_ = std::move(navigations);
        tabBarController_ = tabs;
        window = window_;
    }
    if (window) {
        window->setRootViewController(tabs);
    }
}

bool VQLAppDelegate::isAppFirstRun(int32_t* step)
{
    const int32_t value =
        static_cast<int32_t>(fw::UserDefaults::standardUserDefaults()->integerForKey(kKeyIsAppFirstRun));
    if (step) {
        *step = value;
    }
    return value != 3;
}

void VQLAppDelegate::setIsAppFirstRun(int32_t step)
{
    auto defaults = fw::UserDefaults::standardUserDefaults();
    defaults->setObject(fw::Value(step), kKeyIsAppFirstRun);
    defaults->synchronize();
}

bool VQLAppDelegate::getFirstLaunchValue()
{
    const bool value = fw::UserDefaults::standardUserDefaults()->boolForKey(kKeyFirstLaunch);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLAppDelegate::setFirstLaunchValue(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    auto defaults = fw::UserDefaults::standardUserDefaults();
    defaults->setObject(fw::Value(value), kKeyFirstLaunch);
    defaults->synchronize();
}

void VQLAppDelegate::showInitialPage()
{
    int32_t step = 0;
    if (!isAppFirstRun(&step)) {
        return;
    }
    if (!AppViews::facade()->getMediaServer()) {
        showEnableAutoArchivePage();
        return;
    }
    switch (step) {
    case 0:
        showImportPage();
        break;
    case 1:
        showEnableAutoArchivePage();
        break;
    case 2:
        enterMainView(true);
        break;
    default:
        break;
    }
}

void VQLAppDelegate::showImportPage()
{
    auto window = this->window();
    auto root = window ? window->rootViewController() : nullptr;
    if (root) {
        root->presentViewController(AppViews::onboardingPages()->makeImportPage(weak_from_this()), true, nullptr);
    }
}

void VQLAppDelegate::showEnableAutoArchivePage()
{
    VQLLOG("");
    if (auto tabs = tabBarController()) {
        tabs->presentViewController(AppViews::onboardingPages()->makeEnableArchivePage(weak_from_this()), true,
                                    nullptr);
    }
}

void VQLAppDelegate::showSetupCloudPCPage()
{
    auto window = this->window();
    auto root = window ? window->rootViewController() : nullptr;
    if (root) {
        root->presentViewController(
            AppViews::onboardingPages()->makeConnectDevicesPage(
                text("STRING_SETUP_UP_YOUR_WINDOWS_PC_AS_YOUR_PERSONAL_STORAGE"), text("STRING_ZOLIA"),
                text("STRING_ON_YOUR_PC_PLEASE_GO_TO"), "qrcode-apple-photo.png", weak_from_this()),
            true, nullptr);
    }
}

void VQLAppDelegate::showSetupCloudPCPageNoDeletgate()
{
    showSetupCloudPCPage();
}

void VQLAppDelegate::doUserIsSignInProcess()
{
    showImportPage();
}

void VQLAppDelegate::enterMainView(bool showUserGuide)
{
    auto tabs = tabBarController();
    auto nav = tabs ? std::dynamic_pointer_cast<fw::ui::NavigationController>(tabs->selectedViewController())
                    : nullptr;
    auto top = nav ? nav->topViewController() : nullptr;
    auto* screen = dynamic_cast<VQLContentScreen*>(top.get());
    if (!screen) {
        return;
    }
    if (showUserGuide) {
        screen->showUserGuideView();
    }
    screen->refreshContent();
}

void VQLAppDelegate::importPhotoComplete()
{
    VQLLOG("");
    setIsAppFirstRun(1);
    auto tabs = tabBarController();
    auto presented = tabs ? tabs->presentedViewController() : nullptr;
    if (presented && dynamic_cast<ImportPage*>(presented.get())) {
        std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
        tabs->dismissViewController(true, [weak] {
            if (auto self = weak.lock()) {
                self->showEnableAutoArchivePage();
            }
        });
    } else {
        showEnableAutoArchivePage();
    }
}

void VQLAppDelegate::setupCloudPCDone()
{
    auto window = this->window();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root) {
        return;
    }
    std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
    root->dismissViewController(true, [weak] {
        if (auto self = weak.lock()) {
            self->setIsAppFirstRun(1);
            self->showEnableAutoArchivePage();
        }
    });
}

void VQLAppDelegate::setupLaterButtonClick()
{
    VQLLOG("");
    if (isAppFirstRun(nullptr)) {
        setIsAppFirstRun(1);
        showEnableAutoArchivePage();
    }
}

void VQLAppDelegate::enableAutoArchive(bool enableBackup, bool enableMobileNetwork)
{
    VQLPreferences::setMobileNetworkDownloadingValue(enableMobileNetwork);
    AppViews::facade()->setUseMobileNetwork(enableMobileNetwork);
    if (enableBackup) {
        const int32_t status = VQLGetNetworkStatus();
        if (status == 2 || status == 3) {
            VQLPreferences::setVistrelValue(true);
            std::shared_ptr<fw::assets::PhotoLibrary> library = fw::assets::PhotoLibrary::create();
            library->enumerateGroups(
                fw::assets::kGroupSavedPhotos,
                [](const fw::assets::GroupPtr& group, bool*) {
                    if (group) {
                        VQLLOG("access camera success");
                        AppViews::vistrelManager()->defaultVistrelManager();
                    }
                },
                [](const fw::ErrorPtr&) {
                    onMain([] {
                        VQLPreferences::setVistrelValue(false);
                        VQLErrorAlertHandler::showAccessPhotoAlert();
                    });
                });
        } else {
            // Its OK only closes it: background uploading is switched on by
            // the background-uploading alert alone.
            VQAlertView::initWithTitle(text("STRING_NETWROK_LOST_TITLE"), text("STRING_YOU_HAVE_USE_MOBILE_NETWORK"),
                                       {}, text("STRING_OK"), {})
                ->show();
        }
    } else {
        VQLPreferences::setVistrelValue(false);
        AppViews::vistrelManager()->setVistrelInitialTime(std::nullopt);
        VQLPreferences::setVistrelRefreshTime(0.0);
        VQLPreferences::handleBackgroundUploadingValueChange(false);
    }
    auto window = this->window();
    auto root = window ? window->rootViewController() : nullptr;
    std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
    auto next = [weak] {
        if (auto self = weak.lock()) {
            self->setIsAppFirstRun(2);
            self->enterMainView(true);
        }
    };
    if (root && root->presentedViewController()) {
        root->dismissViewController(true, next);
    } else {
        next();
    }
}
