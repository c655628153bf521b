// The location manager. Linux has no location: authorization comes from the
// settings (ZAZ_LOCATION_AUTH, and ZAZ_LOCATION_AUTH_ANSWER for the answer
// the user gives when asked), and significant changes, failures, pauses and
// resumes happen only when a test or the driver simulates them. Every
// delegate call comes from the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fw_date.h"
#include "fw_error.h"

namespace fw::location {

enum class AuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorizedAlways = 3 };

// One significant change. It carries its time stamp and nothing else: no
// coordinate exists that could reach a log.
class Location {
public:
    explicit Location(Date timestamp) : timestamp_(timestamp) {}
    Date timestamp() const { return timestamp_; }
    std::string description() const;

private:
    Date timestamp_;
};

class LocationManager;

// Every method is optional (empty by default); optionalMethods() names the
// ones a delegate answers, for callers that ask.
class LocationManagerDelegate {
public:
    enum Method : uint32_t {
        kDidUpdateLocations = 1u << 0,
        kDidFailWithError = 1u << 1,
        kDidChangeAuthorizationStatus = 1u << 2,
        kDidPauseLocationUpdates = 1u << 3,
        kDidResumeLocationUpdates = 1u << 4,
    };
    virtual ~LocationManagerDelegate() = default;
    virtual uint32_t optionalMethods() const { return 0; }
    virtual void didUpdateLocations(LocationManager& /*manager*/, const std::vector<Location>& /*locations*/) {}
    virtual void didFailWithError(LocationManager& /*manager*/, const ErrorPtr& /*error*/) {}
    virtual void didChangeAuthorizationStatus(LocationManager& /*manager*/, AuthorizationStatus /*status*/) {}
    virtual void didPauseLocationUpdates(LocationManager& /*manager*/) {}
    virtual void didResumeLocationUpdates(LocationManager& /*manager*/) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    static std::shared_ptr<LocationManager> create();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // The status of this application root: the setting ZAZ_LOCATION_AUTH
    // (notDetermined, restricted, denied, always; notDetermined when absent
    // or unknown) until the user answered or a test set it.
    static AuthorizationStatus authorizationStatus();
    // Reports the new status to every live manager's delegate.
    static void setAuthorizationStatusForTesting(AuthorizationStatus status);
    // Forgets answers and test statuses.
    static void resetForTesting();

    // Asks the user once per application root, and only while the status is
    // not determined; the answer (ZAZ_LOCATION_AUTH_ANSWER: always, the
    // default, or denied) reaches the delegates.
    void requestAlwaysAuthorization();
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    bool isMonitoring() const;

    // Held weakly.
    void setDelegate(const std::shared_ptr<LocationManagerDelegate>& delegate);
    std::shared_ptr<LocationManagerDelegate> delegate() const;

    // What the system would report, to every live manager: one location for
    // each one that monitors while the status is authorized always (nothing
    // otherwise); a failure, a pause and a resume for each one that monitors.
    static void simulateSignificantChange();
    static void simulateFailure(const ErrorPtr& error);
    static void simulatePause();
    static void simulateResume();

private:
    LocationManager() = default;
    using Call = std::function<void(LocationManagerDelegate&, LocationManager&)>;
    static void deliver(bool onlyMonitoring, const Call& call);

    mutable std::mutex mutex_;
    bool monitoring_ = false;
    std::weak_ptr<LocationManagerDelegate> delegate_;
};

} // namespace fw::location
