// The tunnel service as the engine's other modules see it: its stop,
// its listen port and its statistics records. (The entry points the
// other modules call before the tunnel is built; the tunnel adds the rest.)
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

namespace Ts2 {
class LocalInfo;
}

// Stops the tunnel service.
void TS_Shutdown(void);
// The listen port of the tunnel's server side. 0, or a negative code (the
// port then untouched) while the service does not run.
int TS_GetSystemStateInfo(int& port);
// Deletes the statistics records up to the clock.
int TS_DeleteAnalysisData(uint64_t clock);

// One per-day statistics record of the tunnel; the route kinds of each group
// are, in order, direct (DIN), peer-to-peer (P2P) and proxy (PRX).
struct TSAnalysisRecord {
    uint64_t startClock = 0; // seconds since 1970
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    uint64_t instanceNum = 0;
    uint64_t applicationId = 0;
    uint64_t bytes[3] = {0, 0, 0};
    uint64_t timeUs[3] = {0, 0, 0}; // microseconds
    uint64_t attempts[3] = {0, 0, 0};
    uint64_t connections[3] = {0, 0, 0};
};
typedef void (*TS_AnalysisDoneCb)(std::list<TSAnalysisRecord>& records, uint64_t clock);
// A query of the statistics records: the caller sets pending before the
// call; the query clears it once done has been called.
struct TSAnalysisRequest {
    uint64_t clock = 0; // seconds since 1970, the time of the request
    int64_t window = 0; // seconds
    std::list<TSAnalysisRecord>* records = nullptr;
    TS_AnalysisDoneCb done = nullptr;
    std::atomic<bool> pending{false};
};
// Reads the statistics records before the clock on a thread of its own, sums
// them into buckets of window seconds, appends those to the request's list
// and calls its done callback with the list and the clock (nothing when no
// record is stored). 0; CCD_ERROR_TS_UNAVAILABLE for a window of 0 or
// below; or the thread start's code (nothing is called then).
int TS_GetAnalysisData(TSAnalysisRequest* request);

// ---- started and stopped with the signed-in user's modules -------------

// Routes to a peer device, as the engine's route manager answers them.
typedef int (*TS_RouteInfoCallback)(uint64_t userId, uint64_t deviceId, void* routeInfo);
// Starts the tunnel service for the user and this device; idle time-outs in
// microseconds. The local information must outlive TS_Shutdown. 0, or a
// negative code with a text in errorMessage.
int TS_Init(uint64_t userId, uint64_t deviceGuid, uint32_t instanceNum, TS_RouteInfoCallback routeInfoCallback,
            uint64_t dinIdleTimeout, uint64_t p2pIdleTimeout, uint64_t prxIdleTimeout, int pelnaMode,
            Ts2::LocalInfo* localInfo, std::string& errorMessage);
// The listen port of the tunnel's server side; CCD_ERROR_TS_UNAVAILABLE
// (the port untouched) while this process runs none.
int TS_QueryListenPort(int& port);
// Where the engine's cache reports device and network changes (through the
// local service's refresh hooks); the tunnel does nothing with them.
int TS_ReturnId(int id);
void TS_RefreshDevices(uint64_t userId, uint64_t deviceId);
void TS_Refresh(uint64_t deviceId);
// The external tunnel server (bit 0x10 of the configuration value enableTs).
int TSExtServer_Init(std::string& errorMessage);
void TSExtServer_Stop(void);
// Aborts every tunnel that the owner opened (1: the engine's own): the
// result of the last close, 0 when the service is not running or none matched.
int TS_AbortbySpecifyOwner(int owner);

// ---- virtual tunnels to a service on another device of the user ---------

// What TS_Open is given: the remote device instance, the service that
// answers there (sent to the peer when the tunnel opens) and the owner mask
// that TS_AbortbySpecifyOwner matches.
struct TsOpenParams {
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    uint32_t instanceId = 0;
    std::string serviceName;
    uint64_t ownerMask = 0;
};
// A tunnel's handle; never 0 for an open one.
typedef uint32_t TSIOHandle_t;

// Every call clears errorMessage first and leaves a short text in it on
// failure. Opens a tunnel and waits until it is open or fails: 0 with the
// handle, or a negative code and no handle.
int TS_Open(const TsOpenParams* params, TSIOHandle_t& handle, std::string& errorMessage);
// Reads what arrives: length is the buffer's size on entry, the count read
// on return. 0; CCD_ERROR_TS_TIMEOUT when nothing came within the tunnel's
// read time-out; another negative code when the tunnel failed or was closed
// (also by a TS_Close from another thread while this read waits).
int TS_Read(TSIOHandle_t handle, char* buffer, size_t& length, std::string& errorMessage);
// 0 when every byte was handed to the tunnel, a negative code otherwise.
int TS_Write(TSIOHandle_t handle, const char* data, size_t length, std::string& errorMessage);
// Closes the tunnel and forgets the handle (also when the close handshake
// fails). 0, or a negative code (CCD_ERROR_TS_NO_HANDLE: "Handle not found").
int TS_Close(const TSIOHandle_t* handle, std::string& errorMessage);
