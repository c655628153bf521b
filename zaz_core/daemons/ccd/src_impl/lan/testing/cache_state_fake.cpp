#include "cache_state_fake.h"

namespace cache_state_fake {

namespace {

State s_state;
std::mutex s_mutex;

} // namespace

int Record(const std::string& name, const std::string& args)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_state.calls.push_back(name + "(" + args + ")");
    auto it = s_state.results.find(name);
    return it != s_state.results.end() ? it->second : 0;
}

State& Get()
{
    return s_state;
}

std::mutex& Mutex()
{
    return s_mutex;
}

void Reset()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_state = State();
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.calls;
}

bool Called(const std::string& prefix)
{
    for (const std::string& call : Calls()) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace cache_state_fake
