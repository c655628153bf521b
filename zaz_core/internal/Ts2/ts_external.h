// The tunnel service as the engine's other modules see it: its stop,
// its listen port and its statistics records. (The entry points the
// other modules call before the tunnel is built; the tunnel adds the rest.)
#pragma once

#include <cstdint>
#include <string>

// Stops the tunnel service.
void TS_Shutdown(void);
// The listen port of the tunnel's server side. 0, or a negative code (the
// port then untouched) while the service does not run.
int TS_GetSystemStateInfo(int& port);
// Deletes the statistics records up to the clock.
int TS_DeleteAnalysisData(uint64_t clock);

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
