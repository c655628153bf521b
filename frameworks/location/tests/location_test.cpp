/*
 * Drives the location manager through scripted steps and compares the delegate calls, recorded as
 * text, with an expected list. Recorder turns each callback into a line of events, run() maps a
 * step name to a manager call, and ScopedEnv sets the settings for one case. Calls are queued on
 * the main queue, so nothing shows in events until main.drain(). Statuses are process-wide, which
 * is why each test works in a temporary application root and ends with resetForTesting().
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_location.h"
#include "fw_testing.h"

namespace location_test {
namespace {

using namespace fw::location;

// optionalMethods() is not overridden and stays 0; the calls come all the same, because the
// manager does not consult it.
class Recorder : public LocationManagerDelegate {
public:
    void didUpdateLocations(LocationManager&, const std::vector<Location>& locations) override
    {
        for (const Location& l : locations) {
            events.push_back("update " + l.description());
        }
    }
    void didFailWithError(LocationManager&, const fw::ErrorPtr& error) override
    {
        events.push_back("fail " + std::to_string(error->code()));
    }
    void didChangeAuthorizationStatus(LocationManager&, AuthorizationStatus status) override
    {
        // The number of the enum: 1 restricted, 2 denied, 3 authorizedAlways.
        events.push_back("status " + std::to_string(int(status)));
    }
    void didPauseLocationUpdates(LocationManager&) override { events.push_back("pause"); }
    void didResumeLocationUpdates(LocationManager&) override { events.push_back("resume"); }
    std::vector<std::string> events;
};

// A null value unsets the variable, so the case runs with the default. The destructor leaves the
// variable unset, whatever it held before.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() { unsetenv(name_); }
    const char* name_;
};

// The step names: request, start, stop, simulate, fail, pause, resume.
void run(LocationManager& manager, const std::string& step)
{
    if (step == "request") {
        manager.requestAlwaysAuthorization();
    } else if (step == "start") {
        manager.startMonitoringSignificantLocationChanges();
    } else if (step == "stop") {
        manager.stopMonitoringSignificantLocationChanges();
    } else if (step == "simulate") {
        LocationManager::simulateSignificantChange();
    } else if (step == "fail") {
        LocationManager::simulateFailure(fw::Error::make("fw.location", 1));
    } else if (step == "pause") {
        LocationManager::simulatePause();
    } else if (step == "resume") {
        LocationManager::simulateResume();
    }
}

TEST(LocationTest, AuthorizationMonitoringAndSimulatedEvents)
{
    // The test never moves the manual clock, so all updates are expected with this one stamp.
    const std::string update = "update <Location at 1797465600.000>";
    // auth and answer are the two settings, null for unset. In "asked twice", the first request
    // stores status 3 and reports it, the second finds the status determined and returns, and each
    // simulate then adds one update. With the answer denied, status 2 is reported and the simulate
    // is dropped, yet monitoring stays true.
    struct Case {
        const char* name;
        const char* auth;
        const char* answer;
        std::vector<std::string> steps;
        std::vector<std::string> events;
        bool monitoring;
    } cases[] = {
        {"not determined, asked, answered always", nullptr, nullptr, {"request", "start", "simulate"},
         {"status 3", update}, true},
        {"denied: no update", "denied", nullptr, {"request", "start", "simulate"}, {}, true},
        {"asked twice: once", nullptr, "always", {"request", "request", "start", "simulate", "simulate"},
         {"status 3", update, update}, true},
        {"answered denied", nullptr, "denied", {"request", "start", "simulate"}, {"status 2"}, true},
        {"not monitoring: nothing", "always", nullptr, {"simulate", "fail", "pause"}, {}, false},
        {"stop before start, start twice", "always", nullptr, {"stop", "start", "start", "simulate"}, {update}, true},
        {"stopped after updates", "always", nullptr, {"start", "simulate", "pause", "resume", "fail", "stop", "simulate"},
         {update, "pause", "resume", "fail 1"}, false},
    };
    for (const Case& c : cases) {
        zaz::faults::ManualClock clock;
        fw::testing::MainLoop main(&clock);
        fw::testing::TempAppRoot root;
        ScopedEnv auth("ZAZ_LOCATION_AUTH", c.auth);
        ScopedEnv answer("ZAZ_LOCATION_AUTH_ANSWER", c.answer);
        auto manager = LocationManager::create();
        // Held here for the whole case, since the manager keeps only a weak reference.
        auto delegate = std::make_shared<Recorder>();
        manager->setDelegate(delegate);
        for (const std::string& step : c.steps) {
            run(*manager, step);
        }
        EXPECT_TRUE(delegate->events.empty()) << c.name << ": delivered from the main queue, not inside the call";
        main.drain();
        EXPECT_EQ(delegate->events, c.events) << c.name;
        EXPECT_EQ(manager->isMonitoring(), c.monitoring) << c.name;
        LocationManager::resetForTesting();
    }
}

TEST(LocationTest, StatusSetByATestReachesEveryLiveManager)
{
    fw::testing::MainLoop main;
    fw::testing::TempAppRoot root;
    // Needs ZAZ_LOCATION_AUTH unset, or at least not set to another status.
    EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::notDetermined);
    auto first = LocationManager::create();
    auto second = LocationManager::create();
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    first->setDelegate(a);
    second->setDelegate(b);
    LocationManager::setAuthorizationStatusForTesting(AuthorizationStatus::restricted);
    main.drain();
    EXPECT_EQ(a->events, std::vector<std::string>{"status 1"});
    EXPECT_EQ(b->events, std::vector<std::string>{"status 1"});
    EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::restricted);
    // Asking is only for a status not determined.
    first->requestAlwaysAuthorization();
    // Drained again so that a call queued by mistake would show in the count.
    main.drain();
    EXPECT_EQ(a->events.size(), 1u);
    LocationManager::resetForTesting();
}

} // namespace
} // namespace location_test
