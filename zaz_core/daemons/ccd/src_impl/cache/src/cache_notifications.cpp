// Infrastructure notifications into the cache: dirty marks for the monitor,
// wake-ups of the sync engines, events and IoT notices, and the sign-out of an
// expired session.
#include "cache_notifications.h"

#include <cinttypes>

#include "EventManagerPb.h"
#include "SyncFeatureMgr.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_user.h"
#include "cache_user_hold.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "iot_notifier.h"
#include "local_servers.h"
#include "log.h"
#include "photo_sync.h"
#include "stat_mgr.h"
#include "virtual_device.h"
#include "vpl_trace.h"

namespace {

void mark(uint64_t userId, CacheItem item, const char* name)
{
    LOG_DEBUG("%s", name);
    CacheItemMask mask;
    mask.items[item] = true;
    CacheMonitor_MarkDirty(userId, mask);
}

void markDatasets(uint64_t userId)
{
    mark(userId, CACHE_ITEM_DATASETS, "CacheMonitor_MarkDatasetsDirty");
}

void markStorageNodes(uint64_t userId)
{
    mark(userId, CACHE_ITEM_STORAGE_NODES, "CacheMonitor_MarkStorageNodesDirty");
}

void markSubscriptions(uint64_t userId)
{
    mark(userId, CACHE_ITEM_SUBSCRIPTIONS, "CacheMonitor_MarkSubscriptionsDirty");
}

void markLinkedDevices(uint64_t userId)
{
    mark(userId, CACHE_ITEM_LINKED_DEVICES, "CacheMonitor_MarkLinkedDevicesDirty");
}

void postDatasetContentChange(uint64_t datasetId)
{
    auto* event = new ccd::CcdiEvent();
    event->mutable_dataset_content_change()->set_dataset_id(datasetId);
    EventManagerPb_AddEvent(event);
}

} // namespace

void Cache_OnAnsConnected(void)
{
    uint64_t userId = 0;
    int rv = 0;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        // The missing user has a warning of its own below.
        rv = cache_holdTheUser(lock, CacheHold::Write, &p, kCacheHoldLockOnly);
        if (rv == 0) {
            userId = p->user_id();
        }
    }
    CACHE_ASSERT(!Cache_ThreadHasLock());
    // Connected with nobody signed in is no failure: there is nothing to
    // catch up on.
    if (rv == CCD_ERROR_NOT_SIGNED_IN) {
        LOG_WARN("CacheUser not found when ANS connected");
        return;
    }
    if (rv != 0) {
        LOG_WARN("Failed: %d", rv);
        return;
    }
    LocalServers_ReportDeviceOnline();
    SyncFeatureMgr_ReportPossibleRemoteChange(userId);
    Cache_NotifySyncDownModule(userId, 0, 0);
    int r = SyncUp_NotifyConnectionChange(false);
    if (r != 0) {
        LOG_WARN("SyncUp_NotifyConnectionChange:%d", r);
    }
    r = StatMgr_NotifyConnectionChange();
    if (r != 0) {
        LOG_WARN("StatMgr_NotifyConnectionChange:%d", r);
    }
}

void Cache_ProcessSyncAgentNotification(const rudiz::syncagent::notifier::SyncAgentNotification& n, uint64_t asyncId)
{
    LOG_INFO("Handling notification (asyncId=%" PRIu64 ")", asyncId);
    for (const auto& r : n.userstorageupdate()) {
        markStorageNodes(r.userid());
        markDatasets(r.userid());
    }
    for (const auto& r : n.psnconnectionupdate()) {
        markDatasets(r.userid());
        markStorageNodes(r.userid());
    }
    for (const auto& r : n.datasetupdate()) {
        markDatasets(r.userid());
    }
    for (const auto& r : n.datasetcontentupdate()) {
        postDatasetContentChange(r.datasetid());
        SyncFeatureMgr_ReportRemoteChange(r);
        LocalServers_GetIotNotifier()->AddNotice_DatasetContentChange(r.datasetid());
        Cache_NotifySyncDownModule(r.userid(), r.datasetid(), 0);
    }
    uint64_t localDeviceId = VirtualDevice_GetDeviceId();
    for (const auto& r : n.subscriptionupdate()) {
        // Only this device's subscriptions are cached.
        if (r.deviceid() == localDeviceId) {
            markSubscriptions(r.userid());
        }
    }
    for (const auto& r : n.deviceupdate()) {
        markLinkedDevices(r.userid());
    }
    for (const auto& r : n.deviceunlinked()) {
        markLinkedDevices(r.userid());
    }
    for (const auto& r : n.devicelinked()) {
        markLinkedDevices(r.userid());
    }
}

void Cache_ProcessExpiredSession(uint64_t sessionHandle, int reason)
{
    bool signOut = false;
    uint64_t localHandle = 0;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdTheUser(lock, CacheHold::Read, &p, kCacheHoldLockOnly) != 0) {
            return;
        }
        localHandle = p->details().session().session_handle();
        if (sessionHandle == 0 || sessionHandle == localHandle) {
            LOG_INFO("Local session has been invalidated; logging out user.");
            signOut = true;
        } else {
            LOG_INFO("Expired session is not the local session; ignoring.");
        }
    }
    CACHE_ASSERT(!Cache_ThreadHasLock());
    if (!signOut) {
        return;
    }
    if (CCDPrivBeginLogout(false) != 0) {
        return;
    }
    Cache_DeactivateUserForLogout(localHandle, reason);
    CCDPrivEndLogout();
}
