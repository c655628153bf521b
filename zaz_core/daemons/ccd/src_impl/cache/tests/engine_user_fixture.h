// A cache with alice signed in for real at the family-services stand-in (its
// directory answers the monitor), the device's credentials loaded, recording
// fakes of the modules not built, and the monitor thread on demand.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache_monitor.h"
#include "esc_testgen.h"
#include "cache.h"
#include "ccdi_rpc.pb.h"
#include "test_support.h"
#include "identity_stand_in.h"
#include "manual_clock.h"
#include "monitor_test_fakes.h"
#include "vpl_th.h"

namespace monitor_test {

constexpr uint64_t kAlice = 42;
constexpr uint32_t kActivation = 7;

class EngineUserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    familysvc::IdentityDirectory& identity() { return standIn_->identity; }
    static uint64_t DeviceId() { return deviceId_; }

    // A manual clock whose waits jump ahead when the engine is quiet and the
    // monitor thread waits (AutoAdvanceWhileMonitorWaits); the arrival times
    // of the directory's GetCloudInfo requests on it are kept.
    zaz::faults::ManualClock& UseManualClock();
    // Lets the clock jump once the engine has been quiet for half a second of
    // real time, and only while the monitor thread is in its timed wait on
    // it: a monitor woken and still working out its next wait would see the
    // clock move between its reading of the time and the wait's start, and
    // wait that much longer.
    void AutoAdvanceWhileMonitorWaits();
    // Moves the clock on by span once the monitor thread is in its timed wait
    // on it, for the same reason.
    void AdvanceOnceMonitorWaits(uint64_t span);
    // Blocks until n GetCloudInfo requests have arrived; their clock times.
    std::vector<uint64_t> WaitForCloudInfoCalls(size_t n);
    size_t CloudInfoCalls();

    void StartMonitor();
    // Ends alice's activation as the deactivation does: the slot no longer
    // holds it, waiters get -14118, the thread is woken and joined.
    void EndActivation();
    bool MonitorRunning() const { return monitorRunning_; }
    // Joins a monitor that ends by itself.
    void JoinMonitor();
    // Gives alice her activation back with nothing scheduled, and a monitor.
    void RestartActivation();
    // Loads this device's credentials into the security core again.
    static void LoadDeviceCredentials();
    static const esctest::Credentials& credentials();

    // Events posted since SetUp (or the last call).
    std::vector<ccd::CcdiEvent> TakeEvents();

    CachePlayer* user_ = nullptr;
    zaz::test::TempDir root_;
    uint64_t queue_ = 0;

private:
    bool monitorWaitsOnClock();

    static zaz::test::TempDir* suiteDir_;
    static familysvc::IdentityStandIn* standIn_;
    static uint64_t deviceId_;
    std::unique_ptr<zaz::faults::ManualClock> clock_;
    std::mutex arrivalsMutex_;
    std::condition_variable arrivalsChanged_;
    std::vector<uint64_t> arrivals_;
    VPLDetachableThreadHandle_t monitor_;
    bool monitorRunning_ = false;
};

} // namespace monitor_test
