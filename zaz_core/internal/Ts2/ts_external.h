// The tunnel service as the engine's other modules see it: its stop,
// its listen port and its statistics records. (The entry points the
// other modules call before the tunnel is built; the tunnel adds the rest.)
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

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
// Reads the statistics records on a thread of its own, appends them to the
// request's list and calls its done callback with the list and the clock.
// 0, or the thread start's code (nothing is called then).
int TS_GetAnalysisData(TSAnalysisRequest* request);

// ---- started and stopped with the signed-in user's modules -------------

// Routes to a peer device, as the engine's route manager answers them.
typedef int (*TS_RouteInfoCallback)(uint64_t userId, uint64_t deviceId, void* routeInfo);
// Starts the tunnel service for the user and this device; idle time-outs in
// microseconds. 0, or a negative code with a text in errorMessage.
int TS_Init(uint64_t userId, uint64_t deviceGuid, uint32_t instanceNum, TS_RouteInfoCallback routeInfoCallback,
            uint64_t dinIdleTimeout, uint64_t p2pIdleTimeout, uint64_t prxIdleTimeout, int pelnaMode,
            std::string& errorMessage);
// The external tunnel server (bit 0x10 of the configuration value enableTs).
int TSExtServer_Init(std::string& errorMessage);
void TSExtServer_Stop(void);
// Aborts every tunnel that the owner opened (1: the engine's own).
void TS_AbortbySpecifyOwner(int owner);
