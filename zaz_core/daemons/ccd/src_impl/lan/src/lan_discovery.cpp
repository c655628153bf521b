/*
 * Runs one dispatcher thread that starts the platform's mDNS browser, sleeps until a wake-up, a
 * stop or the end of a retry pause, then tears the browser down and starts again. The browser
 * calls back with service records, which are filtered down to signed-in users' other devices,
 * stored in the discovered table and announced as connection events. Start and stop are serialized
 * by startStopMutex_; inside them dispatcherMutex_ covers the hand-over to the dispatcher, while
 * tableMutex_ covers the tables. Browser callbacks can run while the dispatcher sleeps, so
 * whatever both sides touch goes through one of these locks.
 */
#include <cinttypes>
#include <cstdio>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "LanDeviceInfoCache.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "config.h"
#include "esc_core.h"
#include "local_servers.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_mdns.h"
#include "vpl_time.h"

namespace {

// A retry pause that never ends by itself (discovery runs until an error).
const uint64_t kPauseUnlimited = ~0ull;

// Parses a whole unsigned decimal text; false for anything else (empty,
// sign, letters, overflow): the name comes from any device on the LAN.
bool ParseId(const std::string& text, uint64_t& out)
{
    // 2^64 - 1 has 20 digits, so a longer text is refused even when it is only padded with zeros.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        uint64_t digit = (uint64_t)(c - '0');
        // Tests for overflow before the multiplication, since unsigned arithmetic would wrap
        // silently. With value 1844674407370955161 the digit 5 passes and gives 2^64 - 1; the
        // digit 6 lowers the bound to 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// Keeps empty parts, so the number of parts is the number of separators plus one: "7__8" gives
// "7", "" and "8", and an empty text gives one empty part. The service name check relies on this
// count.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

} // namespace

// Holds no state of its own; it is a friend of LanDeviceInfoCache so that the thread body and the
// browser callbacks, which must be plain static functions, can reach the private tables and locks.
struct LanDiscovery {
    // Both callers hold tableMutex_ here, so events are queued in the same order as the table
    // changes they report. In exchange, everything called from here runs under that lock.
    static void postChange(uint64_t deviceId, ccd::DeviceConnectionState_t lanState)
    {
        ccd::CcdiEvent* event = new ccd::CcdiEvent();
        ccd::EventDeviceConnectionChange* change = event->mutable_device_connection_change();
        change->set_device_id(deviceId);
        DeviceStateCache_GetDeviceConnectionStatus(change->mutable_status(), deviceId);
        // Set after the general status has been filled in, so the LAN state just learned replaces
        // whatever the state cache put there.
        change->mutable_lan_status()->set_state(lanState);
        change->mutable_lan_status()->set_updating(false);
        EventManagerPb_AddEvent(event);
    }

    // A repeated announcement with unchanged fields returns early, without an event or a
    // reconnect. A changed one, such as a new address or port, replaces the entry and is posted as
    // online again.
    static void addDevice(LanDeviceInfoCache& cache, const ccd::LanDeviceInfo& info)
    {
        uint64_t deviceId = info.device_id();
        {
            MutexAutoLock lock(&cache.tableMutex_);
            auto it = cache.discovered_.find(deviceId);
            // Both records come from the same builder, so equal encodings
            // mean equal fields.
            if (it != cache.discovered_.end() && it->second.SerializeAsString() == info.SerializeAsString()) {
                return;
            }
            cache.discovered_[deviceId] = info;
            postChange(deviceId, ccd::DEVICE_CONNECTION_STATE_ONLINE);
        }
        // The tunnel may now reach the device directly.
        LocalServers_ReportNetworkConnected();
    }

    // A device that is not in the table posts nothing, so a repeated removal gives a single
    // offline event.
    static void removeDevice(LanDeviceInfoCache& cache, uint64_t deviceId)
    {
        MutexAutoLock lock(&cache.tableMutex_);
        auto it = cache.discovered_.find(deviceId);
        if (it == cache.discovered_.end()) {
            return;
        }
        cache.discovered_.erase(it);
        postChange(deviceId, ccd::DEVICE_CONNECTION_STATE_OFFLINE);
    }

    static void handleServiceChange(int change, const VPLmDNS_ServiceInfo* record)
    {
        if (record == nullptr) {
            return;
        }
        LOG_INFO("Receiving mDNS service change. type:%s, %s port:%d",
                 change == VPLMDNS_SERVICE_CHANGED ? "ADD" : "REMOVE", record->name.c_str(), record->port);
        uint64_t userId = 0;
        uint64_t deviceId = 0;
        if (!LanDiscovery_ParseServiceName(record->name, userId, deviceId)) {
            LOG_INFO("Ignoring mDNS service change with bad service name:%s", record->name.c_str());
            return;
        }
        uint64_t localDeviceId = 0;
        // The browser also sees the service this machine itself announces. When the local id can't
        // be read, the record is handled like that of another device.
        if (ESCore_GetDeviceGuid(&localDeviceId) == 0 && deviceId == localDeviceId) {
            LOG_INFO("Ignoring mDNS service change from local device:%s", record->name.c_str());
            return;
        }
        std::string name;
        {
            // The user and device pointers belong to the cache and are used only under this lock,
            // so the name is copied out. The scope ends before the table lock is taken and events
            // are posted, which keeps the two locks from nesting here.
            CacheAutoLock lock;
            if (lock.LockForRead() < 0) {
                LOG_ERROR("Failed to obtain lock");
                return;
            }
            CachePlayer* user = cache_getUserByUserId(userId);
            if (user == nullptr) {
                LOG_INFO("Ignoring other users' mDNS service change:%s", record->name.c_str());
                return;
            }
            const rudiz::vsDirectory::DeviceInfo* device =
                Util_FindLinkedDevice(deviceId, user->details().linked_devices());
            if (device != nullptr) {
                name = device->devicename();
            } else {
                // The placeholder is not final: once the device is linked, a later record carries
                // its real name, differs from the stored one and replaces it.
                name = "Unknown";
                LOG_INFO("Device not in user cache yet, still cache the mDNS service:%s", record->name.c_str());
            }
        }

        LanDeviceInfoCache& cache = LanDeviceInfoCache::GetInstance();
        if (change == VPLMDNS_SERVICE_REMOVED) {
            removeDevice(cache, deviceId);
            return;
        }
        if (change != VPLMDNS_SERVICE_CHANGED) {
            return;
        }
        ccd::LanDeviceInfo info;
        info.set_type(ccd::LAN_DEVICE_TYPE_MDNS);
        info.set_unique_id(std::to_string(deviceId));
        info.set_name(name);
        info.set_device_id(deviceId);
        info.set_user_id(userId);
        ccd::LanDeviceRouteInfo* route = info.mutable_route_info();
        route->set_interface_type(ccd::LAN_INTERFACE_TYPE_2);
        char text[64];
        snprintf(text, sizeof(text), "%u.%u.%u.%u", record->ipv4[0], record->ipv4[1], record->ipv4[2], record->ipv4[3]);
        route->set_ipv4_address(text);
        std::string ipv6;
        // Writes eight groups of four upper-case hex digits without shortening zeros: fe80::1
        // becomes FE80:0000:0000:0000:0000:0000:0000:0001.
        for (int i = 0; i < 16; i += 2) {
            snprintf(text, sizeof(text), "%s%02X%02X", i == 0 ? "" : ":", record->ipv6[i], record->ipv6[i + 1]);
            ipv6 += text;
        }
        route->set_ipv6_address(ipv6);
        route->set_tunnel_port(record->port);
        addDevice(cache, info);
    }

    // Only asks for a restart; the dispatcher does the work, because stopping the browser from one
    // of its own threads would wait for that same thread. The flag keeps the request even if the
    // dispatcher is not sleeping yet.
    static void handleSystemError()
    {
        LanDeviceInfoCache& cache = LanDeviceInfoCache::GetInstance();
        MutexAutoLock lock(&cache.dispatcherMutex_);
        cache.wakeRequested_ = true;
        int rv = VPLCond_Signal(&cache.cond_);
        if (rv != 0) {
            LOG_ERROR("Unexpected error signaling condvar: %d", rv);
        }
    }

    // Posts no offline events. As the table is then empty, each device found again after a restart
    // is announced as online once more.
    static void clearDiscovered(LanDeviceInfoCache& cache)
    {
        MutexAutoLock lock(&cache.tableMutex_);
        cache.discovered_.clear();
    }

    // Waits until woken, stopped, or the pause is over. 0, or the wait's
    // unexpected error. Called with the dispatcher mutex held.
    static int pause(LanDeviceInfoCache& cache, uint64_t pauseSec)
    {
        bool unlimited = pauseSec == kPauseUnlimited;
        // The deadline is in microseconds and fixed once, so a wake-up without cause waits only
        // for the remainder instead of starting the pause over. A pause of 0 seconds ends at the
        // first check.
        VPLTime__t deadline = unlimited ? 0 : VPLTime_GetMonotonicTime() + (VPLTime__t)pauseSec * 1000000;
        while (!cache.wakeRequested_ && !cache.stopRequested_) {
            VPLTime__t timeout = VPLTIME_INVALID;
            if (!unlimited) {
                VPLTime__t now = VPLTime_GetMonotonicTime();
                if (now >= deadline) {
                    break;
                }
                timeout = deadline - now;
            }
            int rv = VPLCond_TimedWait(&cache.cond_, &cache.dispatcherMutex_, timeout);
            if (rv == VPL_ERR_TIMEOUT) {
                break;
            }
            if (rv != 0) {
                LOG_ERROR("Unexpected error from VPLCond_TimedWait: %d", rv);
                return rv;
            }
        }
        // Uses up the wake-up, so one request causes one restart. A stop also returns 0; the
        // caller notices it at the top of its loop.
        cache.wakeRequested_ = false;
        return 0;
    }

    static void* dispatcherMain(void* arg)
    {
        LanDeviceInfoCache& cache = *static_cast<LanDeviceInfoCache*>(arg);
        cache.running_ = true;
        for (;;) {
            if (cache.stopRequested_) {
                break;
            }
            LOG_INFO("try Discovery start");
            std::vector<std::string> types;
            {
                MutexAutoLock lock(&cache.dispatcherMutex_);
                types = cache.serviceTypes_;
                // A wake-up from now on (a browser error, a new list) makes
                // the coming pause end at once.
                cache.wakeRequested_ = false;
            }
            // The browser is started and stopped without the dispatcher
            // mutex: its threads take that mutex to report an error, and
            // stopping the browser waits for them.
            int rv = VPLmDNS_InitDiscovery(types, &LanDiscovery::handleServiceChange, &LanDiscovery::handleSystemError);
            // Held from here until the wait itself, so a stop or wake-up can't slip in between the
            // checks below and the sleep and be missed.
            VPLMutex_Lock(&cache.dispatcherMutex_);
            uint64_t pauseSec = kPauseUnlimited;
            if (rv != 0) {
                // A machine without the mDNS daemon (the usual Linux desktop)
                // has no discovery to offer: a condition, not a fault.
                LOG_AT_LEVEL(rv == VPL_ERR_MDNS_NOT_RUNNING ? LOG_LEVEL_WARN : LOG_LEVEL_ERROR,
                             "Failed to start mDNS discovery:%d.", rv);
                bool stop = false;
                pauseSec =
                    LanDiscovery_PauseAfterFailure(cache.retryCount_, ccdConfig.discoverymDNSRetryIntervalBaseSec,
                                                   ccdConfig.discoverymDNSRetryMaxAttempts, stop);
                if (stop) {
                    // From here a start is a fresh dispatcher's (it joins
                    // this one first), not a wake-up this one would miss.
                    cache.stopRequested_ = true;
                    cache.started_ = false;
                    LOG_WARN("Retry discovery count is more than 5. Stop retry.");
                }
            } else {
                cache.retryCount_ = 0;
            }
            if (cache.stopRequested_) {
                VPLMutex_Unlock(&cache.dispatcherMutex_);
                break;
            }
            LOG_INFO("Retry discovery going to sleep %llu sec.", (unsigned long long)pauseSec);
            rv = pause(cache, pauseSec);
            VPLMutex_Unlock(&cache.dispatcherMutex_);
            if (rv != 0) {
                break;
            }
            LOG_INFO("Retry discovery waked up");
            // The browser goes first: a callback still running could otherwise put an old record
            // back into the emptied table. This path is also taken after a failed start and after
            // a stop request.
            VPLmDNS_StopDiscovery(1);
            clearDiscovered(cache);
        }
        // A new start joins this thread before it sets started_ again, so this late write can't
        // clear the flag of a newer dispatcher.
        cache.started_ = false;
        cache.running_ = false;
        return nullptr;
    }
};

bool LanDiscovery_ParseServiceName(const std::string& name, uint64_t& userId, uint64_t& deviceId)
{
    std::vector<std::string> parts = Split(name, '_');
    // Parsed into locals so that the caller's ids stay untouched when only the first part is a
    // number. The third part is not examined and may be empty: "7_8_" is accepted.
    uint64_t user = 0;
    uint64_t device = 0;
    if (parts.size() != 3 || !ParseId(parts[0], user) || !ParseId(parts[1], device)) {
        return false;
    }
    userId = user;
    deviceId = device;
    return true;
}

uint64_t LanDiscovery_PauseAfterFailure(int& retryCount, int baseSec, int maxAttempts, bool& stop)
{
    // With a base of 10 and 5 attempts, failures in a row give pauses of 0, 10, 20, 30 and 40
    // seconds; the sixth sets stop, and the dispatcher then ignores the returned value.
    int failuresBefore = retryCount;
    retryCount++;
    stop = false;
    if (failuresBefore >= maxAttempts) {
        retryCount = 0;
        stop = true;
    }
    // Checked before the casts, which would turn a negative number into an enormous pause.
    if (failuresBefore < 0 || baseSec < 0) {
        return 0;
    }
    return (uint64_t)failuresBefore * (uint64_t)baseSec;
}

LanDeviceInfoCache::LanDeviceInfoCache()
{
    // The mutexes and the condition live as long as the instance: a stop
    // that signals the condition can never meet one being destroyed.
    VPLMutex_Init(&tableMutex_);
    VPLMutex_Init(&dispatcherMutex_);
    VPLMutex_Init(&startStopMutex_);
    VPLCond_Init(&cond_);
}

LanDeviceInfoCache& LanDeviceInfoCache::GetInstance()
{
    // Never deleted, so threads still running at process exit don't meet a destroyed instance.
    static LanDeviceInfoCache* instance = new LanDeviceInfoCache();
    return *instance;
}

int LanDeviceInfoCache::getReportedLanDevice(uint64_t deviceId, ccd::LanDeviceInfo& out)
{
    MutexAutoLock lock(&tableMutex_);
    for (const ccd::LanDeviceInfo& info : reported_) {
        // An unset id reads as 0, so without the presence check a lookup of device 0 would match a
        // record that has no id.
        if (info.has_device_id() && info.device_id() == deviceId) {
            out = info;
            return 0;
        }
    }
    return CCD_ERROR_NOT_FOUND;
}

int LanDeviceInfoCache::getDiscoveredLanDevice(uint64_t deviceId, ccd::LanDeviceInfo& out)
{
    MutexAutoLock lock(&tableMutex_);
    auto it = discovered_.find(deviceId);
    if (it == discovered_.end()) {
        return CCD_ERROR_NOT_FOUND;
    }
    out = it->second;
    return 0;
}

void LanDeviceInfoCache::addReportedLanDevice(const ccd::LanDeviceInfo& info)
{
    MutexAutoLock lock(&tableMutex_);
    reported_.push_back(info);
}

void LanDeviceInfoCache::clearReportedLanDevices()
{
    MutexAutoLock lock(&tableMutex_);
    reported_.clear();
}

int mDNSStartDiscovery(LanDeviceInfoCache& cache, const std::vector<std::string>& serviceTypes)
{
    // Held for the whole call, joins included. That can't deadlock with the dispatcher, whose loop
    // never takes this mutex; keep it that way.
    MutexAutoLock startStop(&cache.startStopMutex_);
    {
        MutexAutoLock lock(&cache.dispatcherMutex_);
        cache.serviceTypes_ = serviceTypes;
        if (cache.started_) {
            // The dispatcher restarts browsing with the new list.
            cache.wakeRequested_ = true;
            VPLCond_Signal(&cache.cond_);
            return -1;
        }
    }
    if (cache.threadValid_) {
        // A dispatcher that gave up by itself: collect it first.
        VPLDetachableThread_Join(&cache.thread_);
        cache.threadValid_ = false;
    }
    // Reset before the thread exists: a stop flag left from the last run would end the new
    // dispatcher at its first check.
    cache.stopRequested_ = false;
    cache.wakeRequested_ = false;
    // A fresh dispatcher counts its own failures: one stopped in a retry
    // pause left its count behind, which made the next start's first
    // failure wait a long pause and its retries give up early.
    cache.retryCount_ = 0;
    // Set before the spawn, because the dispatcher clears it on its way out. Set afterwards, it
    // could overwrite that and make later starts signal a thread that has ended.
    cache.started_ = true;
    int rv = Util_SpawnThread(&LanDiscovery::dispatcherMain, &cache, 256 * 1024, 1, &cache.thread_);
    if (rv != 0) {
        LOG_ERROR("Failed to spawn mDNS discovery dispatcher thread: %d", rv);
        cache.started_ = false;
        return rv;
    }
    cache.threadValid_ = true;
    return 0;
}

// Must not be called from the dispatcher thread, which would then wait for itself. A browser start
// in progress is waited for as well, since the stop flag is looked at only after it returns.
void StopRetryDiscoveryThread(LanDeviceInfoCache& cache)
{
    MutexAutoLock startStop(&cache.startStopMutex_);
    if (cache.threadValid_) {
        {
            // Released before the join: the dispatcher needs this mutex to leave its pause and see
            // the flag.
            MutexAutoLock lock(&cache.dispatcherMutex_);
            cache.stopRequested_ = true;
            VPLCond_Signal(&cache.cond_);
        }
        VPLDetachableThread_Join(&cache.thread_);
        cache.threadValid_ = false;
        LOG_INFO("Retry discovery thread stopped");
    }
    // Done even when no dispatcher was there to join, for example after it gave up and was never
    // restarted. The table is cleared last, when the browser can no longer add to it.
    VPLmDNS_StopService();
    VPLmDNS_StopDiscovery(1);
    LanDiscovery::clearDiscovered(cache);
}

int mDNSSRequestNetworkUpdate(LanDeviceInfoCache&, const char* serviceName)
{
    LOG_INFO("Requesting mDNS network update for service: %s", serviceName != nullptr ? serviceName : "(null)");
    return VPLmDNS_RequestBonjourUpdate(serviceName);
}
