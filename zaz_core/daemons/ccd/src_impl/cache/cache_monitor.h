// Refreshes the signed-in user's cached directory data (datasets,
// subscriptions, linked devices, storage nodes) when marked dirty or asked.
#pragma once

#include <cstdint>
#include <string>

#include "cache_player.h"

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
