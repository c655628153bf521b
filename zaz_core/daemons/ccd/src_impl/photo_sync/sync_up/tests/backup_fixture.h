// The camera-roll backup against the storage stand-in over HTTPS on
// loopback, with the user seated in the real engine cache, the download
// engine running (it keeps the backup-stream item table) and a manual clock
// set to the real time of day (the pictures' file times are real). The
// notification connection is down until a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup_test_util.h"
#include "ccdi_rpc.pb.h"
#include "manual_clock.h"
#include "vcs_proxy_test_util.h"

namespace backup_test {

constexpr uint64_t kVistrelId = 500;
constexpr uint64_t kSecond = 1000000;

// Whether the notification connection is up (ANSConn_IsActive).
extern std::atomic<bool> g_connected;
// Runs once in the next connection check, after the check has read
// g_connected: what comes between a check and what its caller does next.
void OnNextConnectionCheck(std::function<void()> run);

class BackupTest : public proxy_test::ProxyTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The upload queue's rows as "opath -> cpath", in opath order.
    std::vector<std::string> QueuedJobs();
    // Feature 40's state and counts.
    ccd::FeatureSyncStateSummary Status();
    // The dispatcher's sleeps so far.
    int Sleeps() const { return sleeps_->load(); }
    // Writes a file of size bytes.
    std::string Picture(const std::string& path, size_t size = 1000);
    std::string SyncUpDir() const;

    std::unique_ptr<zaz::faults::ManualClock> clock_;
    std::shared_ptr<std::atomic<int>> sleeps_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace backup_test
