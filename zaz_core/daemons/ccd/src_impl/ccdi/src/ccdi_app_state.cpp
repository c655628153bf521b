// Sync once, application state, system state and system information.
#include <algorithm>
#include <vector>

#include "SyncFeatureMgr.h"
#include "ans_connection.h"
#include "cache_monitor.h"
#include "cache_power.h"
#include "cache_sync_configs.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "esc_core.h"
#include "local_servers.h"
#include "log.h"
#include "netman.h"
#include "photo_sync.h"
#include "query.h"
#include "stat_mgr.h"

namespace {

// Under the cache read lock, checks that the user is signed in and that the request's app is the
// one in the foreground, then lets go of the lock and starts the sync work in order: local and
// remote changes, downloads, uploads. A result of 0 means the triggers were sent, not that syncing
// has finished.
int SyncOnce(const ccd::SyncOnceInput& request)
{
    uint64_t userId = 0;
    int appType = 0;
    {
        // The inner block sets how long the lock is held. The user id and app type are copied out
        // of it because the CachePlayer pointer may only be used under the lock, and the
        // notifications below run without it.
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        // Only a negative code is a failure here; zero or a positive code means the lock is held.
        if (rv < 0) {
            LOG_ERROR("Failed to lock, rv = %d", rv);
            return rv;
        }
        CachePlayer* user = cache_getSyncUser(request.has_user_id() ? 1 : 0, request.user_id());
        if (user == nullptr) {
            LOG_ERROR("Failed to get user by id, user_id = %llu ,rv = %d", (unsigned long long)request.user_id(),
                      CCD_ERROR_NOT_SIGNED_IN);
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        userId = user->user_id();
        std::string foregroundApp;
        rv = Cache_GetForegroundApp(foregroundApp, appType);
        if (rv != 0) {
            return rv;
        }
        if (request.app_id() != foregroundApp) {
            LOG_ERROR("SyncOnce failed: %s appId not fg app %s", request.app_id().c_str(), foregroundApp.c_str());
            return CCD_ERROR_NOT_FOREGROUND;
        }
        LOG_INFO("SyncOnce of %s with type %d", request.app_id().c_str(), appType);
    }
    // Both directions are reported for the same user, so one call looks for changes made here and
    // for changes made elsewhere.
    SyncFeatureMgr_ReportLocalChange(userId);
    SyncFeatureMgr_ReportPossibleRemoteChange(userId);

    std::vector<std::pair<ccd::SyncFeature_t, bool>> features;
    cache_getSyncFeaturesForAppType(appType, features);
    // Only the feature's presence in the list counts; the bool paired with it is not read. Either
    // of the two download features is enough.
    bool downloads = std::any_of(features.begin(), features.end(), [](const std::pair<ccd::SyncFeature_t, bool>& f) {
        return f.first == ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_FULL_RES ||
               f.first == ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_LOW_RES;
    });
    if (downloads) {
        Cache_NotifySyncDownModule(userId, 0, 1);
        LOG_INFO("VcsSyncDown synced from SyncOnce");
    }
    // By now the other triggers have gone out, so a failure here is logged as a warning and the
    // call still answers 0.
    int rv = SyncUp_NotifyConnectionChange(true);
    if (rv != 0) {
        LOG_WARN("SyncUp_NotifyConnectionChange:%d", rv);
    }
    return 0;
}

// Without a foreground mode in the request nothing is changed and the answer is 0, even if an app
// id was given. The result field is written on failure only, with the same code that is returned.
int UpdateAppState(const ccd::UpdateAppStateInput& request, ccd::UpdateAppStateOutput* response)
{
    if (!request.has_foreground_mode()) {
        return 0;
    }
    // Checked before the cache is touched, so a refused request leaves the foreground app as it
    // was.
    if (request.app_id().empty()) {
        LOG_ERROR("App Id cannot be empty when setting foreground mode");
        response->set_foreground_mode_result(CCD_ERROR_PARAMETER);
        return CCD_ERROR_PARAMETER;
    }
    int rv = Cache_SetForegroundMode(request.foreground_mode(), request.app_id(), request.app_type());
    if (rv != 0) {
        response->set_foreground_mode_result(rv);
        return rv;
    }
    // The usage event follows the cache: it begins or ends only after the new mode was accepted,
    // so a failed change records nothing.
    if (request.foreground_mode()) {
        StatMgr_AddEventBegin(request.app_id(), "app-foreground");
    } else {
        StatMgr_AddEventEnd();
    }
    return 0;
}

// Counts the steps of a system-state update and remembers the last failure.
struct Steps {
    // The latest failure wins: codes -3, 0, -5 in that order leave -5, and -3, 0 leave -3.
    int last = 0;
    // Set by each setting that affects the power mode, so that one update after all the steps
    // covers them together.
    bool powerUpdate = false;

    // Records one step's code; a failure goes to its answer field too.
    void done(int rv, void (ccd::UpdateSystemStateOutput::*answer)(int32_t), ccd::UpdateSystemStateOutput* out)
    {
        // A zero leaves `last` alone, so a later success cannot hide an earlier failure.
        if (rv != 0) {
            last = rv;
            // Steps that have no answer field of their own pass a null member pointer.
            if (answer != nullptr) {
                (out->*answer)(rv);
            }
        }
    }
};

// Recomputes the power mode while holding the SyncFeatureMgr lock. If the lock cannot be taken the
// mode is left alone and the lock's code is returned.
int UpdatePowerMode()
{
    uint32_t activationId = 0;
    if (Cache_GetActivationIdForSyncUser(&activationId, 0, 0) != 0) {
        LOG_INFO("Could not get activationId.  Acceptable, continuing.");
        // Having no activation id is acceptable, and the update then runs with 0, whatever the
        // failed call left in the variable.
        activationId = 0;
    }
    int rv = SyncFeatureMgr_Lock(0);
    if (rv != 0) {
        LOG_ERROR("SyncFeatureMgr_Lock:%d", rv);
        return rv;
    }
    // No early return may be added between here and the unlock: the failure is kept in rv so that
    // both outcomes release the lock.
    rv = Cache_UpdatePowerMode(activationId);
    if (rv != 0) {
        LOG_ERROR("Unable to updatePowerMode:%d, activationId:%d", rv, (int)activationId);
    }
    SyncFeatureMgr_Unlock();
    return rv;
}

// Runs each requested step in a fixed order and independently: a failing step is noted in `steps`
// and the following ones still run. One request can therefore carry several settings, with their
// failures told apart by the answer fields.
int UpdateSystemState(const ccd::UpdateSystemStateInput& request, ccd::UpdateSystemStateOutput* response)
{
    using Out = ccd::UpdateSystemStateOutput;
    Steps steps;
    if (request.request_shutdown()) {
        LOG_INFO("UpdateSystemState requested shutdown");
        CCDShutdown();
        // There is no return after the shutdown request, so the rest of the request is still
        // worked through.
        steps.done(0, nullptr, response);
    }
    if (request.stop_module()) {
        LOG_INFO("UpdateSystemState requested stop module");
        steps.done(Cache_Quit(), &Out::set_stop_module_result, response);
    }
    if (request.report_network_connected()) {
        LOG_INFO("A network became connected.");
        ANSConn_ReportNetworkConnected();
        LocalServers_ReportNetworkConnected();
        steps.done(0, nullptr, response);
    }
    if (request.report_different_network()) {
        LOG_INFO("Cache_OnDifferentNetwork");
        Cache_OnDifferentNetwork();
        LOG_INFO("Cache_OnDifferentNetwork done");
        steps.done(0, nullptr, response);
    }
    if (request.has_background_mode_interval_sec()) {
        int rv = Cache_SetBackgroundModeInterval(request.background_mode_interval_sec());
        steps.done(rv, &Out::set_background_mode_interval_sec_result, response);
        if (rv == 0) {
            LOG_WARN("ERROR! background_mode_interval_sec is for testing only.Please DO NOT call this function in "
                     "production code.  Seeccdi_rpc.proto for documentation.");
            // Reached only if the interval was stored; a refused interval gives no reason to
            // update the power mode.
            steps.powerUpdate = true;
        }
    }
    if (request.perform_background_tasks()) {
        steps.done(Cache_PerformBackgroundTasks(), &Out::set_perform_background_tasks_result, response);
    }
    if (request.log_all_caches()) {
        Cache_LogAllCaches();
        steps.done(0, nullptr, response);
    }
    if (request.has_only_mobile_network_available()) {
        int rv = Cache_SetOnlyMobileNetworkAvailable(request.only_mobile_network_available());
        steps.done(rv, &Out::set_only_mobile_network_available_result, response);
        // The comparison is made first and then or-ed in, so a failure here keeps a power update
        // that an earlier setting already asked for.
        steps.powerUpdate |= rv == 0;
    }
    if (request.has_stream_power_mode()) {
        int rv = Cache_SetStreamPowerMode(request.stream_power_mode());
        steps.done(rv, &Out::set_stream_power_mode_result, response);
        steps.powerUpdate |= rv == 0;
    }
    if (request.has_enable_tovu()) {
        uint64_t deviceId = 0;
        // The device id comes first because NetMan needs it. Whichever of the two calls fails, its
        // code ends up in the same answer field.
        int rv = ESCore_GetDeviceGuid(&deviceId);
        if (rv != 0) {
            LOG_ERROR("ESCore_GetDeviceGuid failed: %d", rv);
        } else {
            rv = NetMan_EnableTOVU(deviceId);
            if (rv != 0) {
                LOG_ERROR("Cannot enable TOVU: %d", rv);
            }
        }
        steps.done(rv, &Out::set_enable_tovu_result, response);
    }
    // A failure is reported as a failure: the power-mode update's code when
    // it failed, else the last failing step's; never a count, which a
    // caller testing for a negative code would take for success.
    int result = steps.last;
    // Runs last, so the update sees all the settings stored above, and runs once however many of
    // them changed.
    if (steps.powerUpdate) {
        int rv = UpdatePowerMode();
        if (rv != 0) {
            result = rv;
        }
    }
    return result;
}

} // namespace

int CCDISyncOnce(const ccd::SyncOnceInput& request, ccd::SyncOnceOutput* response)
{
    return Ccdi_RunFrame(
        "CCDISyncOnce", request, response, [] {}, [&] { return SyncOnce(request); });
}

int CCDIUpdateAppState(const ccd::UpdateAppStateInput& request, ccd::UpdateAppStateOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIUpdateAppState", request, response, [] {}, [&] { return UpdateAppState(request, response); });
}

int CCDIUpdateSystemState(const ccd::UpdateSystemStateInput& request, ccd::UpdateSystemStateOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIUpdateSystemState", request, response, [] {}, [&] { return UpdateSystemState(request, response); });
}

// Answers directly, without Ccdi_RunFrame. If the version is not asked for, the response is left
// untouched, its result field included.
int CCDIGetSystemInfo(const ccd::GetSystemInfoInput& request, ccd::GetSystemInfoOutput* response)
{
    if (request.has_get_sdk_version()) {
        std::string build = CCD_SDK_VERSION;
        // Keeps the text before the first colon: "1.2:abc" would give "1.2". Without a colon,
        // find() returns npos and substr() keeps the whole text.
        response->set_sdk_version(build.substr(0, build.find(':')));
        response->set_result(0);
    }
    return 0;
}
