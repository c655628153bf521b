// Recording fakes of the modules not built yet that the cache and the call
// interface drive: the sync feature manager and the download and upload
// modules. A test links these in place of their stand-ins and reads the calls
// they saw.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cache_state_fake {

struct State {
    std::vector<std::string> calls;     // "Name(args)" in order
    std::map<std::string, int> results; // a function's result by name (0 when absent)
};

// The state under its lock; Reset empties it.
State& Get();
std::mutex& Mutex();
void Reset();
std::vector<std::string> Calls();
// Whether the calls hold one starting with the prefix.
bool Called(const std::string& prefix);
// Records "name(args)"; the result scripted for the name (0 when none).
int Record(const std::string& name, const std::string& args);

} // namespace cache_state_fake
