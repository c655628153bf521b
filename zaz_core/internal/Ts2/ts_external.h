// The tunnel service as the engine's other modules see it: its stop,
// its listen port and its statistics records. (The entry points the
// other modules call before the tunnel is built; the tunnel adds the rest.)
#pragma once

#include <cstdint>

// Stops the tunnel service.
void TS_Shutdown(void);
// The listen port of the tunnel's server side. 0, or a negative code (the
// port then untouched) while the service does not run.
int TS_GetSystemStateInfo(int& port);
// Deletes the statistics records up to the clock.
int TS_DeleteAnalysisData(uint64_t clock);
