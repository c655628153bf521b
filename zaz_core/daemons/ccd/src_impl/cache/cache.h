// The engine cache: the machine's main state, the signed-in user's records and
// the lock that guards them. (Only the entry points the engine start and stop
// call are declared so far; the cache module adds the rest.)
#pragma once

// Creates the users cache folder, restores the main state, records the
// namespace on first use (-14187 for another one) and, with reactivate,
// re-activates the signed-in user. 0 or a negative code.
int Cache_Init(const char* nameSpace, bool reactivate);
// Deactivates every signed-in user for engine stop and releases the cache.
int Cache_Quit(void);
// Writes the cache contents to the log.
void Cache_LogSummary(void);
// Whether the calling thread holds the cache lock for reading or writing.
bool Cache_ThreadHasLock(void);
