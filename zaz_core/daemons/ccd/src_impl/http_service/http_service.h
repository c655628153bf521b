// The engine's local HTTP service on the loopback address, through which the
// client layer reaches the engine. Start, stop and port calls come from the
// engine start and stop thread only.
#pragma once

#include <cstdint>

#include "local_servers.h"

class HttpStream;
#include "vpl_net.h"

// The loopback port is open to every local user, so every request must carry
// the engine's per-launch credential in this header: the text of the file
// "iotk" that the start writes beside "iotp" (only the engine's user can read
// it). A request without it, or with another value, gets 401 and nothing
// else happens.
#define HTTP_SERVICE_LOCAL_CREDENTIAL_HEADER "X-zaz-local"

// Creates the service object in *service for the address (network byte
// order; 127.0.0.1) and port (host byte order; 0 lets the system choose);
// nothing listens yet.
void HttpService_Construct(HttpService** service, VPLNet_addr_t addr, uint16_t port);
// Writes a new local credential, listens and starts serving. 0, or a negative
// code (a failed bind included; nothing listens then).
int HttpService_Start(HttpService* service);
// The port (host byte order) the local HTTP service of the record listens on;
// 0 when none runs.
uint16_t HttpService_GetPort(LocalServers* localServers);
// Stops serving (the HTTP client calls and tunnel waits of handlers in
// progress are cancelled, open connections are closed, threads joined) and frees the
// object; *service becomes null. Harmless for a null or never started one.
void HttpService_Stop(HttpService** service);
// Cancels the HTTP client calls and ends the tunnel reads and other waits of
// the handlers in progress, and makes every later one fail at once: the
// first step of a stop, taken before the modules
// those handlers wait on are stopped. Harmless for a null service.
void HttpService_CancelCalls(HttpService* service);

// Sends the stream's request (header, then the body by Content-Length)
// through the tunnel to the engine of the stream's device id, for the
// stream's user, and writes that engine's raw answer into the stream. 0 when
// the exchange completed, whatever its status; CCD_ERROR_NOMEM (with a 500
// answer set on the stream) when out of memory. Any thread.
int ForwardToServerCcd(HttpStream* stream);

// ---- called by the cache monitor after a directory refresh ----
// Hooks for a storage node that went away, and one that came or changed.
void LocalServers_OnVsdsRefresh(uint64_t deviceId);
void LocalServers_OnVsdsRefreshDevices(LocalServers* localServers, uint64_t deviceId);
// Deletes the pinned media items of the device. 0 or a negative code.
int PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId(uint64_t deviceId);

// ---- the signed-in user's part of the service --------------------------

// The user recorded when the user's local servers started (0 when none).
uint64_t LocalServers_GetLocalDeviceIdForIot(int flag);

// Records the user and the device for the per-user handlers.
void HttpService_InitStatics(LocalServers* localServers, uint64_t userId, uint64_t deviceGuid);
// Creates (enable) or removes the user's asynchronous upload agent. 0 or a
// negative code.
int enable_async_agent(LocalServers* localServers, bool enable);
// Pinned media of the user: open the database (0 when open already), stop
// the manager, or delete every item (-14141 while the manager is not set up).
int PinnedMediaManager_Init(void);
int PinnedMediaManager_Destroy(void);
int PinnedMediaManager_RemoveAllPinnedMediaItems(void);
