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

#include "fw_ui_geometry.h"
#include "fw_url.h"

namespace fw::ui {

class Window;

inline constexpr const char* ApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* ApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* ApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* ApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* ApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

inline constexpr const char* DeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* ApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

class Application;

// What the application's delegate answers; every method optional.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Another application hands this one a URL (a file URL from the Inbox,
    // or a sign-in kit's answer); the source application when known.
    virtual bool openURL(Application& /*application*/, const URL& /*url*/,
                         const std::optional<std::string>& /*sourceApplication*/)
    {
        return false;
    }
    virtual void applicationDidReceiveMemoryWarning(Application& /*application*/) {}
};

enum class ApplicationState { active, inactive, background };

struct LocalNotification {
    std::string alertBody;
    std::string soundName;
    bool operator==(const LocalNotification&) const = default;
};

// The screen's size in points and its scale, from the setting ZAZ_SCREEN
// ("375x667@2" by default, "768x1024@2" when the device model ends with
// "Pad"); the bounds are turned for a landscape status bar.
class Screen {
public:
    static Screen& main();
    Rect bounds() const;
    double scale() const;
    // None: back to the setting.
    void setBoundsForTesting(std::optional<Size> portraitSize, std::optional<double> scale = std::nullopt);
    void resetForTesting();

private:
    Screen() = default;
    struct Parsed {
        Size size;
        double scale;
    };
    Parsed parsed() const;

    mutable std::mutex mutex_;
    std::optional<Size> size_;
    std::optional<double> scale_;
    mutable std::string lastSetting_; // the setting last parsed, to log a bad one once
    mutable Parsed lastParsed_{};
    mutable bool parsedOnce_ = false;
};

class Application : public std::enable_shared_from_this<Application> {
public:
    // Answers whether the URL can be opened (open = false) or was opened.
    using URLHandler = std::function<bool(const URL& url, bool open)>;
    // Ends the process with the status.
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

    // Held weakly.
    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<ApplicationDelegate> delegate() const;

    bool openURL(const URL& url);
    bool canOpenURL(const URL& url);
    // None: the default, which records and answers false.
    void setURLHandler(URLHandler handler);
    // Every URL given to openURL, in order.
    std::vector<std::string> openedURLs() const;

    // None when the key window was dropped or is hidden.
    std::shared_ptr<Window> keyWindow() const;
    // Also counts the window as shown.
    void setKeyWindow(std::shared_ptr<Window> window);
    // The visible windows, by level, then by the order they were shown.
    std::vector<std::shared_ptr<Window>> windows() const;

    // 1 portrait, 2 upside down, 3 and 4 landscape; others are refused.
    int statusBarOrientation() const;
    void setStatusBarOrientation(int orientation, bool animated);
    int statusBarStyle() const;
    void setStatusBarStyle(int style, bool animated);
    bool isStatusBarHidden() const;
    void setStatusBarHidden(bool hidden, int animation);
    // 20 points high across the top of the screen; empty when hidden.
    Rect statusBarFrame() const;
    bool isNetworkActivityIndicatorVisible() const;
    void setNetworkActivityIndicatorVisible(bool visible);

    // Ids from 1 (0 is never one). Once the application has been in the
    // background for the budget (setting ZAZ_BACKGROUND_SECONDS, default
    // 180, platform clock), the handler of every task still running runs
    // once, from the main queue.
    uint64_t beginBackgroundTask(std::function<void()> expirationHandler);
    // An unknown id is logged and ignored.
    void endBackgroundTask(uint64_t id);
    // The budget left in the background; the whole budget in the
    // foreground.
    double backgroundTimeRemaining() const;

    void presentLocalNotificationNow(const LocalNotification& notification);
    std::vector<LocalNotification> presentedLocalNotifications() const;

    void addShutdownHook(const std::string& name, std::function<void()> hook);
    // Posts the will-terminate notification, runs the shutdown hooks once, in
    // the order they were added, then ends the process with the status.
    void terminate(int status);
    // What ends the process once the hooks ran (none: exit with the status);
    // a program with a run loop of its own ends that loop instead.
    void setTerminator(Terminator terminator);

private:
    Application() = default;

    struct Hook {
        std::string name;
        std::function<void()> hook;
    };

    friend class Window;
    void windowShown(const std::shared_ptr<Window>& window);
    void stateChanged(ApplicationState from, ApplicationState to);
    void backgroundBudgetSpent(uint64_t generation);

    struct BackgroundTask {
        uint64_t id;
        std::function<void()> handler;
    };

    mutable std::mutex mutex_;
    ApplicationState state_ = ApplicationState::active;
    std::vector<std::weak_ptr<Window>> windows_;
    uint64_t showings_ = 0;
    int statusBarOrientation_ = 1;
    int statusBarStyle_ = 0;
    bool statusBarHidden_ = false;
    bool networkActivity_ = false;
    std::vector<BackgroundTask> tasks_;
    uint64_t nextTask_ = 1;
    uint64_t backgroundSince_ = 0; // monotonic platform time; 0 in the foreground
    uint64_t backgroundGeneration_ = 0;
    std::shared_ptr<void> backgroundTimer_;
    std::vector<LocalNotification> notifications_;
    URLHandler urlHandler_;
    std::weak_ptr<ApplicationDelegate> delegate_;
    std::vector<std::string> opened_;
    std::weak_ptr<Window> keyWindow_;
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
    // The setting ZAZ_SYSTEM_VERSION when set, else the kernel release.
    std::string systemVersion() const;
    // 0 unknown, 1 portrait, 2 upside down, 3 and 4 landscape, 5 face up,
    // 6 face down; portrait until set.
    int orientation() const;
    // Posts the orientation notification from the main queue.
    void setOrientationForTesting(int orientation);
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
    int orientation_ = 1;
    std::string vendorRoot_; // the root vendorId_ belongs to
    std::string vendorId_;
};

} // namespace fw::ui
