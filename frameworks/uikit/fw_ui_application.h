// The application object and the device: state changes announced from the
// main queue, URLs opened through a handler, the key window, shutdown hooks
// that run before the process ends, and the device's facts (with the vendor
// identifier kept per application root).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_url.h"

namespace fw::ui {

class Window;

inline constexpr const char* ApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* ApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* ApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* ApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* ApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

enum class ApplicationState { active, inactive, background };

class Application : public std::enable_shared_from_this<Application> {
public:
    // Answers whether the URL can be opened (open = false) or was opened.
    using URLHandler = std::function<bool(const URL& url, bool open)>;
    // Ends the process with the status (tests record it instead).
    using Terminator = std::function<void(int status)>;

    static std::shared_ptr<Application> sharedApplication();
    // A fresh application (hooks, handlers and state forgotten).
    static void resetForTesting();

    ApplicationState applicationState() const;
    void setApplicationStateForTesting(ApplicationState state);
    // From the main queue: moves to the state, posting on the way, in the
    // platform's order, will-resign-active / did-enter-background or
    // will-enter-foreground / did-become-active (object: the application).
    void transitionTo(ApplicationState state);

    bool openURL(const URL& url);
    bool canOpenURL(const URL& url);
    // None: the default, which records and answers false.
    void setURLHandler(URLHandler handler);
    // Every URL given to openURL, in order.
    std::vector<std::string> openedURLs() const;

    std::shared_ptr<Window> keyWindow() const;
    void setKeyWindow(std::shared_ptr<Window> window);

    void addShutdownHook(const std::string& name, std::function<void()> hook);
    // Posts the will-terminate notification, runs the shutdown hooks once, in
    // the order they were added, then ends the process with the status.
    void terminate(int status);
    void setTerminatorForTesting(Terminator terminator);

private:
    Application() = default;

    struct Hook {
        std::string name;
        std::function<void()> hook;
    };

    mutable std::mutex mutex_;
    ApplicationState state_ = ApplicationState::active;
    URLHandler urlHandler_;
    std::vector<std::string> opened_;
    std::shared_ptr<Window> keyWindow_;
    std::vector<Hook> hooks_;
    bool hooksRan_ = false;
    Terminator terminator_;
};

enum class UserInterfaceIdiom { phone, pad };

class Device {
public:
    static Device& currentDevice();

    // The host name.
    std::string name() const;
    // The setting ZAZ_DEVICE_MODEL, default "Phone".
    std::string model() const;
    // pad only when the model ends with "Pad".
    UserInterfaceIdiom userInterfaceIdiom() const;
    std::string systemName() const;
    // The kernel release.
    std::string systemVersion() const;
    // The platform's device model (the machine).
    std::string machine() const;
    // The setting ZAZ_DEVICE_CAMERA ("1", "true" or "yes"), default false.
    bool isCameraAvailable() const;
    // A random UUID made once per application root and kept 0600 in
    // <preferences>/vendor-id; none when it can be neither read nor stored.
    std::optional<std::string> identifierForVendor();

    void setNameForTesting(std::optional<std::string> value);
    void setModelForTesting(std::optional<std::string> value);
    void setSystemVersionForTesting(std::optional<std::string> value);
    void setMachineForTesting(std::optional<std::string> value);
    void setCameraAvailableForTesting(std::optional<bool> value);
    void resetForTesting();

private:
    Device() = default;

    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    std::optional<std::string> model_;
    std::optional<std::string> systemVersion_;
    std::optional<std::string> machine_;
    std::optional<bool> camera_;
    std::string vendorRoot_; // the root vendorId_ belongs to
    std::string vendorId_;
};

} // namespace fw::ui
