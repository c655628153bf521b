#include <stdlib.h>
#include <strings.h>
#include <sys/utsname.h>

#include <cstdio>

#include "fw_crypto.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_log.h"
#include "fw_notification.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "vpl_netif.h"
#include "vpl_plat.h"

namespace fw::ui {

// ---- Application --------------------------------------------------------------

namespace {

std::mutex g_appMutex;
std::shared_ptr<Application> g_app;

} // namespace

std::shared_ptr<Application> Application::sharedApplication()
{
    std::lock_guard<std::mutex> lock(g_appMutex);
    if (!g_app) {
        g_app = std::shared_ptr<Application>(new Application());
    }
    return g_app;
}

void Application::resetForTesting()
{
    std::shared_ptr<Application> old;
    std::lock_guard<std::mutex> lock(g_appMutex);
    old.swap(g_app);
}

ApplicationState Application::applicationState() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void Application::setApplicationStateForTesting(ApplicationState state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

void Application::transitionTo(ApplicationState target)
{
    std::shared_ptr<Application> self = shared_from_this();
    dispatch::async(dispatch::mainQueue(), [self, target] {
        auto step = [&self](ApplicationState state, const char* name) {
            self->setApplicationStateForTesting(state);
            NotificationCenter::defaultCenter()->postNotificationName(name, self);
        };
        // active <-> inactive <-> background, one step at a time.
        for (ApplicationState now = self->applicationState(); now != target; now = self->applicationState()) {
            if (now == ApplicationState::active) {
                step(ApplicationState::inactive, ApplicationWillResignActiveNotification);
            } else if (now == ApplicationState::background) {
                step(ApplicationState::inactive, ApplicationWillEnterForegroundNotification);
            } else if (target == ApplicationState::active) {
                step(ApplicationState::active, ApplicationDidBecomeActiveNotification);
            } else {
                step(ApplicationState::background, ApplicationDidEnterBackgroundNotification);
            }
        }
    });
}

bool Application::openURL(const URL& url)
{
    URLHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.push_back(url.absoluteString());
        handler = urlHandler_;
    }
    return handler ? handler(url, true) : false;
}

bool Application::canOpenURL(const URL& url)
{
    URLHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = urlHandler_;
    }
    return handler ? handler(url, false) : false;
}

void Application::setURLHandler(URLHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    urlHandler_ = std::move(handler);
}

std::vector<std::string> Application::openedURLs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

std::shared_ptr<Window> Application::keyWindow() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keyWindow_;
}

void Application::setKeyWindow(std::shared_ptr<Window> window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keyWindow_ = std::move(window);
}

void Application::addShutdownHook(const std::string& name, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_.push_back({name, std::move(hook)});
}

void Application::setTerminatorForTesting(Terminator terminator)
{
    std::lock_guard<std::mutex> lock(mutex_);
    terminator_ = std::move(terminator);
}

void Application::terminate(int status)
{
    NotificationCenter::defaultCenter()->postNotificationName(ApplicationWillTerminateNotification,
                                                              shared_from_this());
    std::vector<Hook> hooks;
    Terminator terminator;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hooksRan_) {
            hooksRan_ = true;
            hooks = hooks_;
        }
        terminator = terminator_;
    }
    for (const Hook& h : hooks) {
        SystemLog("Shutdown: %s", h.name.c_str());
        if (h.hook) {
            h.hook();
        }
    }
    if (terminator) {
        terminator(status);
        return;
    }
    std::fflush(nullptr);
    std::exit(status);
}

// ---- Device -------------------------------------------------------------------

namespace {

std::string setting(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

} // namespace

Device& Device::currentDevice()
{
    static Device device;
    return device;
}

std::string Device::name() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (name_) {
            return *name_;
        }
    }
    std::string host;
    return VPL_GetHostName(host) == 0 ? host : std::string();
}

std::string Device::model() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? *model_ : setting("ZAZ_DEVICE_MODEL", "Phone");
}

UserInterfaceIdiom Device::userInterfaceIdiom() const
{
    const std::string m = model();
    return m.size() >= 3 && m.compare(m.size() - 3, 3, "Pad") == 0 ? UserInterfaceIdiom::pad
                                                                    : UserInterfaceIdiom::phone;
}

std::string Device::systemName() const
{
    return "Linux";
}

std::string Device::systemVersion() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (systemVersion_) {
            return *systemVersion_;
        }
    }
    struct utsname uts;
    return uname(&uts) == 0 ? std::string(uts.release) : std::string();
}

std::string Device::machine() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (machine_) {
            return *machine_;
        }
    }
    char* maker = nullptr;
    char* model = nullptr;
    std::string result;
    if (VPL_GetDeviceInfo(&maker, &model) == 0 && model != nullptr) {
        result = model;
    }
    free(maker);
    free(model);
    return result;
}

bool Device::isCameraAvailable() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (camera_) {
            return *camera_;
        }
    }
    const std::string v = setting("ZAZ_DEVICE_CAMERA", "");
    return strcasecmp(v.c_str(), "1") == 0 || strcasecmp(v.c_str(), "true") == 0 || strcasecmp(v.c_str(), "yes") == 0;
}

std::optional<std::string> Device::identifierForVendor()
{
    const std::string root = FileManager::applicationRoot();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!vendorId_.empty() && vendorRoot_ == root) {
        return vendorId_;
    }
    const std::string folder = FileManager::preferencesDirectory();
    const std::string path = folder + "/vendor-id";
    if (auto stored = readFile(path, 64)) {
        std::string text = stored->bytes();
        // Either case: identifiers stored before they were made upper case
        // stay what they were.
        if (UUID::fromString(text)) {
            vendorRoot_ = root;
            vendorId_ = text;
            return text;
        }
        SystemLog("The stored vendor identifier is not valid; a new one is made");
    }
    const std::optional<UUID> uuid = UUID::random();
    if (!uuid) {
        return std::nullopt;
    }
    const std::optional<std::string> made = uuid->UUIDString();
    if (!FileManager::defaultManager()->createDirectory(folder, true, 0700) ||
        !writeFileAtomically(path, Data(*made), 0600)) {
        SystemLog("The vendor identifier could not be stored");
        return std::nullopt;
    }
    vendorRoot_ = root;
    vendorId_ = *made;
    return made;
}

void Device::setNameForTesting(std::optional<std::string> value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::move(value);
}

void Device::setModelForTesting(std::optional<std::string> value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = std::move(value);
}

void Device::setSystemVersionForTesting(std::optional<std::string> value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    systemVersion_ = std::move(value);
}

void Device::setMachineForTesting(std::optional<std::string> value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    machine_ = std::move(value);
}

void Device::setCameraAvailableForTesting(std::optional<bool> value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    camera_ = value;
}

void Device::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    name_.reset();
    model_.reset();
    systemVersion_.reset();
    machine_.reset();
    camera_.reset();
    vendorRoot_.clear();
    vendorId_.clear();
}

} // namespace fw::ui
