// Recording fakes of the cache parts other issues build (the power-mode
// settings, the foreground record, the tunnel credentials, the sign-out
// records, the dataset listing, the cache monitor, the recorded namespace)
// and of the sync feature manager. A test links this in place of their
// stand-ins.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cache.h"

namespace cache_state_fake {

struct State {
    std::vector<std::string> calls;     // "Name(args)" in order
    std::map<std::string, int> results; // a function's result by name (0 when absent)
    // Results of the successive credential queries (0 once used up), and the
    // credential then given.
    std::deque<int> credResults;
    std::string credential1 = "key";
    std::string credential2 = "encrypted-key";
    std::map<uint64_t, int> protocolVersions; // by device id; -1 when absent
    std::string foregroundApp;
    int foregroundType = 0;
    std::vector<ccd::SyncFeature_t> features; // of every application type
    int backgroundInterval = -1;
    int powerMode = 2;
    bool onlyMobile = false;
    bool streamPowerMode = false;
    std::vector<ccd::LoggedOutUser> loggedOut;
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
