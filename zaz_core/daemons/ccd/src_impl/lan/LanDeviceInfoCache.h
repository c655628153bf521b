// LAN discovery: while a user is signed in, browses the local network over
// mDNS for the engine's service and keeps a table of the user's other
// devices found there with their LAN address and port. Additions and
// removals become engine events. A dispatcher thread keeps discovery alive
// and retries a failed start after a growing pause (through the clock).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ccdi_rpc.pb.h"
#include "vpl_th.h"

// The engine's service type on the LAN.
#define LAN_SERVICE_TYPE "_orvo._tcp"

class LanDeviceInfoCache {
public:
    // The process-wide instance, created on first use.
    static LanDeviceInfoCache& GetInstance();

    // The first reported record of the device; -14174 when none. Nothing in
    // this engine reports devices, so this finds nothing unless a test adds one.
    int getReportedLanDevice(uint64_t deviceId, ccd::LanDeviceInfo& out);
    // The device as discovery found it; -14174 when not found.
    int getDiscoveredLanDevice(uint64_t deviceId, ccd::LanDeviceInfo& out);
    // For tests: adds a reported record.
    void addReportedLanDevice(const ccd::LanDeviceInfo& info);
    void clearReportedLanDevices();

    LanDeviceInfoCache(const LanDeviceInfoCache&) = delete;
    LanDeviceInfoCache& operator=(const LanDeviceInfoCache&) = delete;

private:
    LanDeviceInfoCache();
    friend struct LanDiscovery;
    friend int mDNSStartDiscovery(LanDeviceInfoCache& cache, const std::vector<std::string>& serviceTypes);
    friend void StopRetryDiscoveryThread(LanDeviceInfoCache& cache);

    // Guards the two tables (and nothing else).
    VPLMutex__t tableMutex_;
    std::vector<ccd::LanDeviceInfo> reported_;
    std::map<uint64_t, ccd::LanDeviceInfo> discovered_;

    // Guards the service-type list, the retry counter and the wake-up flag;
    // the dispatcher waits on cond_ with it. Never held while the platform
    // browser starts or stops.
    VPLMutex__t dispatcherMutex_;
    VPLCond__t cond_;
    std::vector<std::string> serviceTypes_;
    int retryCount_ = 0;
    bool wakeRequested_ = false;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> running_{false};
    VPLDetachableThreadHandle_t thread_;
    bool threadValid_ = false; // guarded by startStopMutex_
    VPLMutex__t startStopMutex_;
};

// Starts discovery of the types on a dispatcher thread. When it runs
// already, the dispatcher restarts browsing with the new list and the
// result is -1. 0 or a negative code.
int mDNSStartDiscovery(LanDeviceInfoCache& cache, const std::vector<std::string>& serviceTypes);
// Stops the dispatcher (waiting for it), the platform browser, and empties
// the discovered table. The reported table stays.
void StopRetryDiscoveryThread(LanDeviceInfoCache& cache);
// Asks the platform to re-check one service instance.
int mDNSSRequestNetworkUpdate(LanDeviceInfoCache& cache, const char* serviceName);

// Reads an mDNS instance name of the engine's service: exactly three parts
// joined by "_", the first two the user id and the device id as unsigned
// decimal numbers. False for anything else (the name comes from any device
// on the LAN).
bool LanDiscovery_ParseServiceName(const std::string& name, uint64_t& userId, uint64_t& deviceId);

// The pause before the next start after a failed one, in seconds, given the
// number of failures in a row before this one (retryCount, incremented
// here). Sets stop (and resets the count) when the attempts are used up.
uint64_t LanDiscovery_PauseAfterFailure(int& retryCount, int baseSec, int maxAttempts, bool& stop);
