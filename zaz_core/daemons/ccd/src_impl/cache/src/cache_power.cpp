#include "cache_power.h"

#include <atomic>

#include "EventManagerPb.h"
#include "SyncFeatureMgr.h"
#include "ans_connection.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_sync_configs.h"
#include "cache_user_hold.h"
#include "ccd_error.h"
#include "log.h"
#include "photo_sync.h"

namespace {

// The power state's reads under the cache lock.
const CacheHoldTexts kPowerRead = {LOG_LEVEL_ERROR, "Cannot obtain lock:%d", LOG_LEVEL_INFO,
                                   "User is no longer logged in"};

enum PowerState {
    POWER_NOT_INIT = 0,
    POWER_NO_SYNC = 1,
    POWER_FOREGROUND = 2,
    POWER_BACKGROUND = 3,
};

// Only the sync feature manager's lock serialises callers of the power
// computation; this tag names them in its log.
constexpr int kPowerLockTag = 0x70;

// The inputs of one computation, copied under the read lock.
struct PowerInputs {
    int interval = 0;
    bool foregroundApp = false;
    bool stream = false;
    bool onlyMobile = false;
    bool networkDisabled = false;
    bool backgroundDataDisabled = false;
    bool autoSyncDisabled = false;
    bool mobileDataDisabled = false;
};

int computeState(bool haveUser, const PowerInputs& in)
{
    if (!haveUser) {
        return POWER_NO_SYNC;
    }
    bool noNetwork = (in.onlyMobile && in.mobileDataDisabled) || in.networkDisabled;
    if (in.interval <= 0) {
        return noNetwork ? POWER_NO_SYNC : POWER_FOREGROUND;
    }
    if (in.foregroundApp || in.stream) {
        if (noNetwork) {
            return POWER_NO_SYNC;
        }
        return in.foregroundApp ? POWER_FOREGROUND : POWER_BACKGROUND;
    }
    if (in.backgroundDataDisabled || in.autoSyncDisabled || noNetwork) {
        return POWER_NO_SYNC;
    }
    return POWER_BACKGROUND;
}

ccd::PowerMode_t publishedMode(int state)
{
    switch (state) {
    case POWER_NOT_INIT:
    case POWER_NO_SYNC:
        return ccd::POWER_MODE_NO_SYNC;
    case POWER_FOREGROUND:
        return ccd::POWER_MODE_FOREGROUND;
    case POWER_BACKGROUND:
        return ccd::POWER_MODE_BACKGROUND;
    default:
        LOG_ERROR("Case not handled");
        return ccd::POWER_MODE_NO_SYNC;
    }
}

// Step 7 of the computation: the media syncs follow the new state.
void updateFeatureActivity(uint32_t activationId)
{
    if (activationId == 0) {
        return;
    }
    uint64_t userId = 0;
    int rv = 0;
    {
        CacheAutoLock lock;
        CachePlayer* user = nullptr;
        rv = cache_holdUserByActivation(lock, CacheHold::Read, activationId, &user, kPowerRead);
        if (rv == 0) {
            userId = user->user_id();
        }
    }
    if (rv == 0) {
        privUpdateSyncConfigPriorities(userId);
    } else {
        LOG_INFO("privUpdateSyncConfigPriorities:%d", rv);
    }
}

// Write lock, store, release: the shared form of the flag setters.
template <typename T>
int setField(T CachePowerState::*field, T value)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        return rv;
    }
    s_powerState.*field = value;
    return 0;
}

// Read lock, copy (also when the lock failed, as callers expect a value).
template <typename T>
int getField(T CachePowerState::*field, T& value)
{
    value = T();
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Read);
    value = s_powerState.*field;
    return rv;
}

} // namespace

int cache_getBackgroundModeIntervalSecs(void)
{
    int stored = s_mainState.background_mode_interval_sec();
    return stored < 0 ? 0 : stored;
}

ccd::PowerMode_t cache_getPowerMode(void)
{
    // Read without the cache's lock: the mode is written under a read hold
    // (see Cache_UpdatePowerMode), so both sides take it atomically.
    return publishedMode(std::atomic_ref<int>(s_powerState.powerMode).load(std::memory_order_relaxed));
}

void cache_getLoggedInUserId(uint64_t& userId)
{
    userId = s_mainState.logged_in_user();
}

int Cache_SetForegroundMode(bool foreground, const std::string& appId, int appType)
{
    uint32_t activationId = 0;
    {
        CacheAutoLock lock;
        int rv = cache_hold(lock, CacheHold::Write);
        if (rv != 0) {
            return rv;
        }
        if (Cache_GetActivationIdForSyncUser(&activationId, 0, 0) != 0) {
            LOG_DEBUG("Could not get activationId.  Acceptable, continuing.");
            activationId = 0;
        }
        if (!foreground) {
            if (appId != s_powerState.foregroundAppId) {
                LOG_INFO("Ignoring background mode for appId=\"%s\", foregroundAppId=\"%s\"", appId.c_str(),
                         s_powerState.foregroundAppId.c_str());
                return 0;
            }
            LOG_INFO("Request background mode, appId=\"%s\"", appId.c_str());
            s_powerState.foregroundAppId.clear();
            s_powerState.foregroundAppType = 0;
            s_powerState.backgroundModeIntervalSec = cache_getBackgroundModeIntervalSecs();
        } else {
            if (appId == s_powerState.foregroundAppId) {
                LOG_INFO("Ignoring redundant foreground request, appId=\"%s\"", appId.c_str());
                return 0;
            }
            LOG_INFO("Request foreground mode, new appId=\"%s\", prev foregroundAppId=\"%s\"", appId.c_str(),
                     s_powerState.foregroundAppId.c_str());
            s_powerState.foregroundAppId = appId;
            s_powerState.foregroundAppType = appType;
            s_powerState.backgroundModeIntervalSec = 0;
        }
    }
    int rv = SyncFeatureMgr_Lock(kPowerLockTag);
    if (rv != 0) {
        LOG_WARN("SyncFeatureMgr_Lock failed: %d", rv);
        return rv;
    }
    rv = Cache_UpdatePowerMode(activationId);
    if (rv != 0) {
        LOG_ERROR("Cache_UpdatePowerMode:%d, %d", rv, activationId);
    }
    SyncFeatureMgr_Unlock();
    return rv;
}

int Cache_UpdatePowerMode(uint32_t activationId)
{
    int oldState = 0;
    int newState = 0;
    int interval = 0;
    uint64_t userId = 0;
    bool haveUser = false;
    {
        CacheAutoLock lock;
        int rv = cache_hold(lock, CacheHold::Read, kPowerRead);
        if (rv != 0) {
            return rv;
        }
        CachePlayer* user = activationId != 0 ? cache_getUserByActivationId(activationId) : nullptr;
        if (activationId != 0 && user == nullptr) {
            LOG_ERROR("activationId %u no longer valid", activationId);
        }
        PowerInputs in;
        if (user != nullptr) {
            haveUser = true;
            userId = user->user_id();
            in.interval = s_powerState.backgroundModeIntervalSec;
            in.foregroundApp = !s_powerState.foregroundAppId.empty();
            in.stream = s_powerState.streamPowerMode != 0;
            in.onlyMobile = s_powerState.onlyMobileNetwork;
            in.networkDisabled = s_powerState.networkEnableDeprecated;
            const ccd::CachedUserDetails& d = user->details();
            in.backgroundDataDisabled = d.background_data_disabled();
            in.autoSyncDisabled = d.auto_sync_disabled();
            in.mobileDataDisabled = d.mobile_network_data_disabled();
            interval = in.interval > 0 ? in.interval : 0;
        }
        newState = computeState(haveUser, in);
        oldState = std::atomic_ref<int>(s_powerState.powerMode).load(std::memory_order_relaxed);
        if (newState != oldState) {
            // Written under the read hold: callers serialise through the
            // sync feature manager's lock, and readers that take no lock
            // read it atomically.
            std::atomic_ref<int>(s_powerState.powerMode).store(newState, std::memory_order_relaxed);
        }
    }

    if (newState == oldState) {
        ANSConn_SetForegroundMode(interval);
        updateFeatureActivity(activationId);
        return 0;
    }

    ccd::PowerMode_t published = publishedMode(newState);
    switch (newState) {
    case POWER_NO_SYNC:
        LOG_INFO("[POWER]Switching to no-sync mode, disabling services");
        ANSConn_GoingToSleepCb();
        break;
    case POWER_FOREGROUND:
        LOG_INFO("[POWER]Switching to foreground mode");
        ANSConn_SetForegroundMode(0);
        break;
    case POWER_BACKGROUND:
        LOG_INFO("[POWER]Switching to background mode");
        ANSConn_SetForegroundMode(interval);
        break;
    default:
        LOG_ERROR("All cases not covered:%d", newState);
        break;
    }
    if (oldState == POWER_NO_SYNC) {
        LOG_INFO("[POWER]Switching out of no-sync mode, starting services");
        ANSConn_ResumeFromSleepCb();
    } else if (oldState == POWER_BACKGROUND && newState == POWER_FOREGROUND) {
        LOG_INFO("[POWER]Performing background to foreground sync");
        if (haveUser) {
            SyncFeatureMgr_ReportPossibleRemoteChange(userId);
            Cache_NotifySyncDownModule(userId, 0, 0);
            int rv = SyncUp_NotifyConnectionChange(false);
            if (rv != 0) {
                LOG_WARN("SyncUp_NotifyConnectionChange:%d", rv);
            }
        }
    }
    auto* event = new ccd::CcdiEvent();
    event->mutable_power_mode_change()->set_power_mode(published);
    EventManagerPb_AddEvent(event);
    updateFeatureActivity(activationId);
    return 0;
}

int Cache_SetBackgroundModeInterval(int seconds)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        return rv;
    }
    if (seconds != s_mainState.background_mode_interval_sec()) {
        s_mainState.set_background_mode_interval_sec(seconds);
        // Stored as given (main.bin keeps what the application asked), but
        // in force never below 0: 0 or less is foreground.
        s_powerState.backgroundModeIntervalSec = cache_getBackgroundModeIntervalSecs();
        rv = cache_writeMainState(0);
        if (rv != 0) {
            LOG_ERROR("Failed to write main state: %d", rv);
            return rv;
        }
    }
    return 0;
}

int Cache_GetRequestedBgModeIntervalSec(void)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Read, kCacheHoldCannotLock);
    if (rv != 0) {
        return rv;
    }
    return s_powerState.backgroundModeIntervalSec;
}

int Cache_SetOnlyMobileNetworkAvailable(bool value)
{
    return setField(&CachePowerState::onlyMobileNetwork, value);
}

int Cache_SetStreamPowerMode(bool value)
{
    return setField(&CachePowerState::streamPowerMode, value ? 1 : 0);
}

// The stored field is the network-activity-disabled flag: the inverse of
// the deprecated enable setting.
int Cache_SetDeprecatedNetworkEnable(bool enable)
{
    return setField(&CachePowerState::networkEnableDeprecated, !enable);
}

int Cache_GetOnlyMobileNetworkAvailable(bool& value)
{
    return getField(&CachePowerState::onlyMobileNetwork, value);
}

int Cache_GetStreamPowerMode(bool& value)
{
    int mode = 0;
    int rv = getField(&CachePowerState::streamPowerMode, mode);
    value = mode != 0;
    return rv;
}

int Cache_GetDeprecatedNetworkEnable(bool& enable)
{
    bool disabled = false;
    int rv = getField(&CachePowerState::networkEnableDeprecated, disabled);
    enable = !disabled;
    return rv;
}

int Cache_GetForegroundApp(std::string& appId, int& appType)
{
    appId.clear();
    appType = 0;
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Read);
    appId = s_powerState.foregroundAppId;
    appType = s_powerState.foregroundAppType;
    return rv;
}

int Cache_GetLoggedOutUsers(google::protobuf::RepeatedPtrField<ccd::LoggedOutUser>& out)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Read);
    if (rv != 0) {
        return rv;
    }
    for (const ccd::LoggedOutUser& u : s_mainState.logged_out_users()) {
        *out.Add() = u;
    }
    return 0;
}

int Cache_PerformBackgroundTasks(void)
{
    ANSConn_PerformBackgroundTasks();
    return 0;
}
