// Refreshes the signed-in user's cached directory data (datasets,
// subscriptions, linked devices, storage nodes) when marked dirty or asked.
#pragma once

#include <cstdint>
#include <string>

#include "cache_player.h"
#include "ccdi_rpc.pb.h"

// Marks the items of the user's cache stale; failures are logged.
void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask);
// Brings the items up to date when due; caller holds no cache hold.
int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask);

// ---- used by the user's activation --------------------------------------

// The refresh thread of one activation; arg carries the activation id
// (uintptr_t). It ends by itself once the slot's activation id changes.
void* CacheMonitor_VsdsThreadFn(void* arg);
// Gives the IoT notifier the signed-in user's notification servers.
int LocalServers_RefreshIotNoticeRecipients(void);
// The open-platform and application credentials of the signed-in user:
// -14174 from a get when none is stored, -14118 when nobody is signed in.
int Cache_GetYubCredential(std::string& credential);
int Cache_CreateYubCredential(std::string& credential);
int Cache_SetYubCredential(const std::string& credential);
int Cache_GetVqlCredential(std::string& credential);
int Cache_CreateVqlCredential(std::string& credential);
int Cache_SetVqlCredential(const std::string& credential);

// The user's datasets as cached, each with whether it was created for this
// device; refreshes the datasets first unless skipRefresh (then the caller
// may hold a cache hold). 0, -14118 when the user is not signed in, or the
// refresh's or device id's code.
int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out, bool skipRefresh);
