// The location manager stand-in. The statuses and the "asked already" mark
// belong to the application root, as the system keeps them per installed
// application: a test's fresh root starts from the settings again.
#include <cstdlib>
#include <cstdio>
#include <map>
#include <set>

#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_location.h"

namespace fw::location {

namespace {

// Shared by all managers in the process and guarded by its mutex. Managers are held weakly, so
// being listed does not keep one alive.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<LocationManager>> managers;
    std::map<std::string, AuthorizationStatus> statuses; // by application root
    std::set<std::string> asked;                         // roots where the user was asked
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Matches the exact spelling; an unset variable or any other text gives the fallback. The
// environment is read on each call, so a changed setting shows at once.
AuthorizationStatus statusSetting(const char* name, AuthorizationStatus fallback)
{
    const char* raw = getenv(name);
    const std::string v = raw != nullptr ? raw : "";
    if (v == "notDetermined") {
        return AuthorizationStatus::notDetermined;
    }
    if (v == "restricted") {
        return AuthorizationStatus::restricted;
    }
    if (v == "denied") {
        return AuthorizationStatus::denied;
    }
    if (v == "always") {
        return AuthorizationStatus::authorizedAlways;
    }
    return fallback;
}

// The caller holds r.mutex. A status stored for the root, by an answer or a test, wins over the
// setting.
AuthorizationStatus statusLocked(Registry& r, const std::string& root)
{
    auto it = r.statuses.find(root);
    return it != r.statuses.end() ? it->second
                                  : statusSetting("ZAZ_LOCATION_AUTH", AuthorizationStatus::notDetermined);
}

} // namespace

std::string Location::description() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<Location at %.3f>", timestamp_.timeIntervalSince1970());
    return text;
}

std::shared_ptr<LocationManager> LocationManager::create()
{
    auto manager = std::shared_ptr<LocationManager>(new LocationManager());
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The one place where entries of destroyed managers are dropped; deliver() only skips them.
    std::erase_if(r.managers, [](const std::weak_ptr<LocationManager>& w) { return w.expired(); });
    r.managers.push_back(manager);
    return manager;
}

LocationManager::~LocationManager() = default;

AuthorizationStatus LocationManager::authorizationStatus()
{
    const std::string root = FileManager::applicationRoot();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return statusLocked(r, root);
}

void LocationManager::setAuthorizationStatusForTesting(AuthorizationStatus status)
{
    const std::string root = FileManager::applicationRoot();
    {
        // The lock ends with this block because deliver() takes the same mutex, which is not
        // recursive; holding it would deadlock.
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.statuses[root] = status;
    }
    deliver(false, [status](LocationManagerDelegate& d, LocationManager& m) { d.didChangeAuthorizationStatus(m, status); });
}

// Clears every root, not just the current one; managers stay registered and no delegate is told.
void LocationManager::resetForTesting()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.statuses.clear();
    r.asked.clear();
}

void LocationManager::requestAlwaysAuthorization()
{
    const std::string root = FileManager::applicationRoot();
    AuthorizationStatus answer;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The root is marked as asked only while its status is not determined, and check and mark
        // share one lock, so two threads cannot both ask. The mark outlives the status: if a test
        // sets notDetermined after an answer, a new request still returns here.
        if (statusLocked(r, root) != AuthorizationStatus::notDetermined || !r.asked.insert(root).second) {
            return;
        }
        answer = statusSetting("ZAZ_LOCATION_AUTH_ANSWER", AuthorizationStatus::authorizedAlways);
        // Only denied is kept as it is; restricted or notDetermined in the setting also becomes
        // authorizedAlways.
        if (answer != AuthorizationStatus::denied) {
            answer = AuthorizationStatus::authorizedAlways;
        }
        r.statuses[root] = answer;
    }
    deliver(false, [answer](LocationManagerDelegate& d, LocationManager& m) { d.didChangeAuthorizationStatus(m, answer); });
}

// Does not look at the authorization; simulateSignificantChange() does that.
void LocationManager::startMonitoringSignificantLocationChanges()
{
    std::lock_guard<std::mutex> lock(mutex_);
    monitoring_ = true;
}

void LocationManager::stopMonitoringSignificantLocationChanges()
{
    std::lock_guard<std::mutex> lock(mutex_);
    monitoring_ = false;
}

bool LocationManager::isMonitoring() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return monitoring_;
}

void LocationManager::setDelegate(const std::shared_ptr<LocationManagerDelegate>& delegate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

// Takes strong references under the registry lock, then queues one main-queue block per manager
// with that lock released.
void LocationManager::deliver(bool onlyMonitoring, const Call& call)
{
    std::vector<std::shared_ptr<LocationManager>> targets;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& weak : r.managers) {
            if (auto m = weak.lock()) {
                targets.push_back(std::move(m));
            }
        }
    }
    for (const auto& manager : targets) {
        // Decided now, not when the block runs: an event queued before a stop still arrives after
        // it.
        if (onlyMonitoring && !manager->isMonitoring()) {
            continue;
        }
        // Weak, so a queued block does not keep the manager alive. The delegate is looked up when
        // the block runs, so the one set by then gets the call; the manager's mutex is not held
        // during it, so the delegate may call the manager back.
        std::weak_ptr<LocationManager> weak = manager;
        dispatch::async(dispatch::mainQueue(), [weak, call] {
            auto m = weak.lock();
            if (!m) {
                return;
            }
            if (auto d = m->delegate()) {
                call(*d, *m);
            }
        });
    }
}

void LocationManager::simulateSignificantChange()
{
    // The status is checked once, here, so a change before the queue runs does not hold back the
    // update. All managers get the same time stamp.
    if (authorizationStatus() != AuthorizationStatus::authorizedAlways) {
        return;
    }
    const Location location(Date::now());
    deliver(true, [location](LocationManagerDelegate& d, LocationManager& m) { d.didUpdateLocations(m, {location}); });
}

// Unlike a significant change, failures, pauses and resumes do not depend on the authorization
// status.
void LocationManager::simulateFailure(const ErrorPtr& error)
{
    deliver(true, [error](LocationManagerDelegate& d, LocationManager& m) { d.didFailWithError(m, error); });
}

void LocationManager::simulatePause()
{
    deliver(true, [](LocationManagerDelegate& d, LocationManager& m) { d.didPauseLocationUpdates(m); });
}

void LocationManager::simulateResume()
{
    deliver(true, [](LocationManagerDelegate& d, LocationManager& m) { d.didResumeLocationUpdates(m); });
}

} // namespace fw::location
