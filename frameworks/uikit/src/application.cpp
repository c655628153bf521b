/*
 * Keeps the process-wide state of an application, its screen and its device, and turns state
 * changes, environment settings and stored files into the values callers ask for. State changes
 * run as tasks on the main queue; entering the background starts a timer whose expiry calls the
 * handlers of the background tasks still registered. Application, Screen and Device each guard
 * their fields with their own mutex_, which is not recursive, so methods release it before they
 * call handlers, post notifications or use another method that locks it. Screen reads the device
 * idiom for its default size and the status bar orientation for its bounds, and the status bar
 * frame reads the screen in turn. Overrides set for testing win over environment settings, which
 * win over built-in or system values.
 */
#include <stdlib.h>
#include <strings.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fw_crypto.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_log.h"
#include "fw_notification.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "vpl_netif.h"
#include "vpl_plat.h"
#include "vpl_time.h"

namespace fw::ui {

// ---- Application --------------------------------------------------------------

namespace {

// Guards the pointer g_app, not the fields of the object, which have the application's own mutex_.
std::mutex g_appMutex;
std::shared_ptr<Application> g_app;

} // namespace

// Creates the instance on first use, under the lock, so two threads asking at once get the same
// object. After resetForTesting the next call makes a new one.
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
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the Application's destructor runs with g_appMutex already released and may call
    // sharedApplication without deadlock.
    std::shared_ptr<Application> old;
    std::lock_guard<std::mutex> lock(g_appMutex);
    old.swap(g_app);
}

ApplicationState Application::applicationState() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// Stores the state and then does the background bookkeeping, without posting a notification.
// transitionTo uses it for each of its steps too, so a change here affects ordinary transitions as
// well as tests.
void Application::setApplicationStateForTesting(ApplicationState state)
{
    ApplicationState from;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        from = state_;
        state_ = state;
    }
    // Called after the lock is released because stateChanged takes mutex_ itself.
    stateChanged(from, state);
}

// Queues the walk to the target on the main queue and returns at once, so applicationState may
// still give the old value afterwards. From active to background it takes two steps: inactive with
// the resign-active notification, then background with the entered-background one. If the state
// already equals the target when the task runs, nothing is posted.
void Application::transitionTo(ApplicationState target)
{
    // Keeps the application alive until the queued task has run. The object must already be owned
    // by a shared_ptr, or shared_from_this throws.
    std::shared_ptr<Application> self = shared_from_this();
    dispatch::async(dispatch::mainQueue(), [self, target] {
        // The state is stored before the notification goes out, so an observer that reads
        // applicationState sees the new value.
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
                // From here on the state is inactive, the middle one, so the target alone decides
                // the direction.
                step(ApplicationState::active, ApplicationDidBecomeActiveNotification);
            } else {
                step(ApplicationState::background, ApplicationDidEnterBackgroundNotification);
            }
        }
    });
}

// Records the URL before asking the handler, so openedURLs also lists URLs that were declined or
// had no handler. The handler's second argument is true here and false in canOpenURL, which lets
// one handler tell opening from asking.
bool Application::openURL(const URL& url)
{
    URLHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.push_back(url.absoluteString());
        // The handler is copied so that it runs without the lock. It may then call back into the
        // application, even to replace itself through setURLHandler.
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

void Application::setDelegate(std::weak_ptr<ApplicationDelegate> delegate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

// The delegate is held weakly, so the caller must keep it alive elsewhere. The result is null once
// its owner has let go, or if none was set.
std::shared_ptr<ApplicationDelegate> Application::delegate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

std::vector<std::string> Application::openedURLs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

// A hidden key window is reported as null but stays remembered, so it is returned again once it is
// no longer hidden.
std::shared_ptr<Window> Application::keyWindow() const
{
    std::shared_ptr<Window> window;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        window = keyWindow_.lock();
    }
    return window && !window->isHidden() ? window : nullptr;
}

void Application::setKeyWindow(std::shared_ptr<Window> window)
{
    // A window with showing order 0 has not been through windowShown yet, so it is registered
    // first. This has to come before the lock below because windowShown takes the same mutex. A
    // null window skips this step and clears the key window.
    if (window && window->showingOrder() == 0) {
        windowShown(window);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    keyWindow_ = window;
}

// Gives the window the next showing number and moves it to the end of the list. Numbers start
// above 0 and grow with each showing, so a window shown again sorts above others of its level. The
// window must not be null.
void Application::windowShown(const std::shared_ptr<Window>& window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    window->shown_ = ++showings_;
    // Removes the window's earlier entry, which prevents duplicates, and drops entries whose
    // windows are gone, so the list does not grow with dead pointers.
    std::erase_if(windows_, [&](const std::weak_ptr<Window>& w) {
        auto live = w.lock();
        return !live || live == window;
    });
    windows_.push_back(window);
}

// Returns the live, visible windows from back to front: first by level, then by showing order.
// With levels 0, 1, 0 and showing orders 1, 2, 3 the result is the first, the third and then the
// second window.
std::vector<std::shared_ptr<Window>> Application::windows() const
{
    std::vector<std::shared_ptr<Window>> visible;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& w : windows_) {
            if (auto live = w.lock(); live && !live->isHidden()) {
                visible.push_back(live);
            }
        }
    }
    // Sorts the local copy after the lock is released. The shared pointers in it keep the windows
    // alive during the comparison.
    std::stable_sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) {
        if (a->windowLevel() != b->windowLevel()) {
            return a->windowLevel() < b->windowLevel();
        }
        return a->showingOrder() < b->showingOrder();
    });
    return visible;
}

// ---- Status bar -----------------------------------------------------------------

int Application::statusBarOrientation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statusBarOrientation_;
}

// Accepts 1 to 4 and leaves the old value in place for anything else. The value also drives
// Screen::bounds, which swaps width and height for 3 and 4.
void Application::setStatusBarOrientation(int orientation, bool /*animated*/)
{
    if (orientation < 1 || orientation > 4) {
        SystemLog("Programming error: status-bar orientation %d is not one of 1-4; refused", orientation);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    statusBarOrientation_ = orientation;
}

int Application::statusBarStyle() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statusBarStyle_;
}

void Application::setStatusBarStyle(int style, bool /*animated*/)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statusBarStyle_ = style;
}

bool Application::isStatusBarHidden() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statusBarHidden_;
}

void Application::setStatusBarHidden(bool hidden, int /*animation*/)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statusBarHidden_ = hidden;
}

// Gives an empty rect while the bar is hidden, else a strip 20 high across the current screen
// width. Neither call may be made with mutex_ held: isStatusBarHidden locks it, and Screen::bounds
// comes back here for the orientation.
Rect Application::statusBarFrame() const
{
    if (isStatusBarHidden()) {
        return {};
    }
    return Rect::make(0, 0, Screen::main().bounds().size.width, 20);
}

bool Application::isNetworkActivityIndicatorVisible() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return networkActivity_;
}

void Application::setNetworkActivityIndicatorVisible(bool visible)
{
    std::lock_guard<std::mutex> lock(mutex_);
    networkActivity_ = visible;
}

// ---- Background tasks -------------------------------------------------------------

namespace {

// Reads the background allowance in seconds from the environment at each call, with 180 when the
// setting is missing, empty or invalid.
double backgroundBudget()
{
    const char* value = getenv("ZAZ_BACKGROUND_SECONDS");
    if (value == nullptr || *value == '\0') {
        return 180;
    }
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    // The whole text must be a number: \"90\" gives 90, while \"90s\" stops at the s and is
    // refused. The negated comparison also refuses NaN, which a plain seconds < 0 would let
    // through.
    if (end == value || *end != '\0' || !(seconds >= 0)) {
        SystemLog("ZAZ_BACKGROUND_SECONDS is not a number of seconds; 180 is used");
        return 180;
    }
    return seconds;
}

} // namespace

// Registers a task and returns the id that endBackgroundTask needs. The handler is called only if
// the background budget runs out while the task is still registered; it may be empty.
uint64_t Application::beginBackgroundTask(std::function<void()> expirationHandler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = nextTask_++;
    tasks_.push_back(BackgroundTask{id, std::move(expirationHandler)});
    return id;
}

void Application::endBackgroundTask(uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto before = tasks_.size();
    std::erase_if(tasks_, [id](const BackgroundTask& t) { return t.id == id; });
    // An unchanged size means the id was never given out or has already been ended. That is logged
    // and otherwise has no effect.
    if (tasks_.size() == before) {
        SystemLog("Programming error: background task %llu is not running; ignored",
                  static_cast<unsigned long long>(id));
    }
}

// Outside the background the full budget is returned. In the background the time since entry is
// taken off and the result stops at 0: with a budget of 180 and 60,000,000 microseconds gone, 120
// seconds remain.
double Application::backgroundTimeRemaining() const
{
    const double budget = backgroundBudget();
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero marks that the application is not in the background; stateChanged sets and clears this.
    if (backgroundSince_ == 0) {
        return budget;
    }
    const double spent = static_cast<double>(VPLTime_GetMonotonicTime() - backgroundSince_) / 1e6;
    return std::max(0.0, budget - spent);
}

// Starts or stops the budget timer when a change crosses the background boundary. The generation
// number grows at each crossing, so a timer from an earlier stay can be recognised and ignored.
void Application::stateChanged(ApplicationState from, ApplicationState to)
{
    // Both sides are equal when neither or both states are background, as with active to inactive,
    // and then the timer must be left alone.
    if ((from == ApplicationState::background) == (to == ApplicationState::background)) {
        return;
    }
    std::shared_ptr<void> old;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(backgroundTimer_);
        generation = ++backgroundGeneration_;
        backgroundSince_ = to == ApplicationState::background ? VPLTime_GetMonotonicTime() : 0;
    }
    // The old timer is taken out under the lock but invalidated after it. The field holds it as
    // shared_ptr<void>, hence the cast back to Timer.
    if (old) {
        std::static_pointer_cast<Timer>(old)->invalidate();
    }
    if (to != ApplicationState::background) {
        return;
    }
    // The timer's callback holds the application weakly, so a pending timer does not keep it alive
    // for the rest of the budget.
    std::weak_ptr<Application> weak = weak_from_this();
    auto timer = Timer::scheduledOn(RunLoop::mainRunLoop(), backgroundBudget(), false, [weak, generation](Timer&) {
        if (auto self = weak.lock()) {
            self->backgroundBudgetSpent(generation);
        }
    });
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock was not held while the timer was scheduled, so another change may have come in
    // between. If entry gave generation 5 and a return to the foreground has since made it 6, this
    // timer belongs to a finished stay and is cancelled instead of stored.
    if (generation == backgroundGeneration_) {
        backgroundTimer_ = timer;
    } else {
        timer->invalidate();
    }
}

// Collects the ids of the registered tasks and queues one main-queue call for each. Only ids are
// kept, so each call looks its task up again and notices when it has ended.
void Application::backgroundBudgetSpent(uint64_t generation)
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A timer can fire just as the application leaves the background. The generation has then
        // moved on and no task is expired.
        if (generation != backgroundGeneration_) {
            return;
        }
        for (const auto& t : tasks_) {
            ids.push_back(t.id);
        }
    }
    // Each handler runs once: the task is taken off as its handler is
    // called, and one ended meanwhile is skipped.
    std::weak_ptr<Application> weak = weak_from_this();
    for (uint64_t id : ids) {
        dispatch::async(dispatch::mainQueue(), [weak, id] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            std::function<void()> handler;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                auto it = std::find_if(self->tasks_.begin(), self->tasks_.end(),
                                       [id](const BackgroundTask& t) { return t.id == id; });
                if (it == self->tasks_.end()) {
                    return;
                }
                // The record stays in tasks_ with an empty handler. A second expiry therefore
                // finds nothing to call, and the handler can still end its own task with
                // endBackgroundTask, which needs the entry to be there. The handler is called
                // below without the lock for the same reason.
                handler = std::move(it->handler);
                it->handler = nullptr;
            }
            if (handler) {
                handler();
            }
        });
    }
}

// Keeps the notification in a list that presentedLocalNotifications returns. The log gets the size
// of the body, not its text.
void Application::presentLocalNotificationNow(const LocalNotification& notification)
{
    SystemLog("Local notification presented (%zu characters, sound \"%s\")", notification.alertBody.size(),
              notification.soundName.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back(notification);
}

std::vector<LocalNotification> Application::presentedLocalNotifications() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
}

// ---- Screen -----------------------------------------------------------------------

Screen& Screen::main()
{
    static Screen screen;
    return screen;
}

// Works out portrait size and scale from ZAZ_SCREEN, or from the device idiom when that is unset
// or invalid. The last text and its result are remembered, so a bad value is logged once and not
// at every call.
Screen::Parsed Screen::parsed() const
{
    const bool pad = Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
    const Parsed fallback = pad ? Parsed{{768, 1024}, 2} : Parsed{{375, 667}, 2};
    const char* raw = getenv("ZAZ_SCREEN");
    const std::string value = raw != nullptr ? raw : "";
    if (value.empty()) {
        return fallback;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (parsedOnce_ && value == lastSetting_) {
        // A remembered size without width stands for a refused setting. The fallback is taken
        // fresh here, since the device model may have changed since the text was parsed.
        return lastParsed_.size.width > 0 ? lastParsed_ : fallback;
    }
    parsedOnce_ = true;
    lastSetting_ = value;
    double w = 0, h = 0, sc = 0;
    int used = 0;
    // %n stores how many characters were read and does not add to the count of 3. \"768x1024@2\"
    // reads all 10 characters and is accepted, while \"768x1024@2x\" has 11 and is refused. The
    // limits also exclude infinities and NaN.
    if (std::sscanf(value.c_str(), "%lfx%lf@%lf%n", &w, &h, &sc, &used) == 3 &&
        static_cast<size_t>(used) == value.size() && w > 0 && h > 0 && sc > 0 && w < 1e5 && h < 1e5 && sc <= 16) {
        lastParsed_ = Parsed{{w, h}, sc};
        return lastParsed_;
    }
    lastParsed_ = Parsed{};
    SystemLog("ZAZ_SCREEN \"%s\" is not WIDTHxHEIGHT@SCALE; the default screen is used", value.c_str());
    return fallback;
}

// Takes the override or the parsed size, both in portrait, and turns it to the status bar
// orientation: 375 by 667 becomes 667 by 375 for 3 and 4.
Rect Screen::bounds() const
{
    // Must be read before the lock is taken, because parsed locks the same mutex.
    Size size = parsed().size;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (size_) {
            size = *size_;
        }
    }
    const int o = Application::sharedApplication()->statusBarOrientation();
    if (o == 3 || o == 4) {
        std::swap(size.width, size.height);
    }
    return Rect::make(0, 0, size.width, size.height);
}

double Screen::scale() const
{
    const double fromSetting = parsed().scale;
    std::lock_guard<std::mutex> lock(mutex_);
    return scale_ ? *scale_ : fromSetting;
}

void Screen::setBoundsForTesting(std::optional<Size> portraitSize, std::optional<double> scale)
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = portraitSize;
    scale_ = scale;
}

void Screen::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_.reset();
    scale_.reset();
    lastSetting_.clear();
    // Makes the next call parse the setting again, and log it again if it is invalid.
    parsedOnce_ = false;
}

// Hooks run in the order they were added. One added after terminate has taken its copy is stored
// but not run.
void Application::addShutdownHook(const std::string& name, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_.push_back({name, std::move(hook)});
}

void Application::setTerminator(Terminator terminator)
{
    std::lock_guard<std::mutex> lock(mutex_);
    terminator_ = std::move(terminator);
}

// Posts the notification, runs the shutdown hooks and then ends the process or hands over to the
// terminator. With a terminator set, this method can return and be called again.
void Application::terminate(int status)
{
    NotificationCenter::defaultCenter()->postNotificationName(ApplicationWillTerminateNotification,
                                                              shared_from_this());
    std::vector<Hook> hooks;
    Terminator terminator;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The hooks run once per application object. The flag is set before they start, so a hook
        // that itself calls terminate does not run them a second time.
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
    // Flushes all open output streams before exit.
    std::fflush(nullptr);
    std::exit(status);
}

// ---- Device -------------------------------------------------------------------

namespace {

// An empty variable counts as unset. The fallback must not be null, since it becomes a
// std::string.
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

// The override wins even if it is an empty string. Otherwise the host name is used, or an empty
// string if it can't be read.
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

// Decides by the end of the model name, with case counting: a model ending in \"Pad\" is a pad,
// and everything else, the default \"Phone\" included, is a phone.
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

// Tries the override, then ZAZ_SYSTEM_VERSION, then the kernel release from uname, and gives an
// empty string if that fails.
std::string Device::systemVersion() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (systemVersion_) {
            return *systemVersion_;
        }
    }
    const std::string fromSetting = setting("ZAZ_SYSTEM_VERSION", "");
    if (!fromSetting.empty()) {
        return fromSetting;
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
    // Both strings belong to the caller and are freed on each path. They start as null, which free
    // accepts, so a failed call needs no case of its own.
    free(maker);
    free(model);
    return result;
}

int Device::orientation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return orientation_;
}

// Stores an orientation from 0 to 6 and announces it from the main queue. Observers are told
// later, after this method may have returned, and also when the value is the same as before.
void Device::setOrientationForTesting(int orientation)
{
    if (orientation < 0 || orientation > 6) {
        SystemLog("Programming error: device orientation %d is not one of 0-6; refused", orientation);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        orientation_ = orientation;
    }
    dispatch::async(dispatch::mainQueue(), [] {
        NotificationCenter::defaultCenter()->postNotificationName(DeviceOrientationDidChangeNotification, nullptr);
    });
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

// Returns the identifier from memory, then from the vendor-id file, and otherwise makes and stores
// a new one. The lock is held throughout, so two threads can't each create a different identifier.
std::optional<std::string> Device::identifierForVendor()
{
    const std::string root = FileManager::applicationRoot();
    std::lock_guard<std::mutex> lock(mutex_);
    // The remembered value counts only for the application root it was read under. When the root
    // changes, the file is consulted again.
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
    // An identifier that can't be stored is neither returned nor remembered, since the next run
    // would give a different one. The next call tries again.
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

// Clears overrides and remembered values but leaves the vendor-id file, so the same identifier is
// read back under the same root.
void Device::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    name_.reset();
    model_.reset();
    systemVersion_.reset();
    machine_.reset();
    camera_.reset();
    orientation_ = 1;
    vendorRoot_.clear();
    vendorId_.clear();
}

} // namespace fw::ui
