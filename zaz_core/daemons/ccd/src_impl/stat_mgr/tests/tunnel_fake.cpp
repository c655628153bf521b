/*
 * Stands in for the tunnel: it records the queries and deletions it is asked for and answers a
 * query with records a test scripted beforehand. The answer comes on a thread of its own, which
 * fills the caller's list and runs its callback; that callback may call back in here to delete.
 * One mutex guards the shared state, and Reset ends the threads before it clears that state.
 */
#include "tunnel_fake.h"

#include <mutex>
#include <string>
#include <thread>

#include "ccd_error.h"
#include "ts_ext_server.h"

namespace tunnel_fake {
namespace {

std::mutex s_mutex;
std::list<TSAnalysisRecord> s_script;
std::vector<int64_t> s_windows;
std::vector<uint64_t> s_deletions;
std::vector<std::thread> s_threads;
int s_tunnelPort = -1;
int s_extPort = -1;
bool s_queryAnswers = true;

} // namespace

void ScriptRecords(const std::list<TSAnalysisRecord>& records)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_script = records;
}

std::vector<int64_t> QueryWindows()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_windows;
}

std::vector<uint64_t> Deletions()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_deletions;
}

void SetPorts(int tunnelPort, int extPort)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_tunnelPort = tunnelPort;
    s_extPort = extPort;
}

void SetQueryAnswers(bool answers)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_queryAnswers = answers;
}

void Reset()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // The threads are taken out under the lock but joined without it: a callback may be
        // waiting for the same lock in TS_DeleteAnalysisData, and joining while holding it would
        // deadlock. Clearing after the join also wipes deletions recorded late.
        threads.swap(s_threads);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    s_script.clear();
    s_windows.clear();
    s_deletions.clear();
    s_tunnelPort = -1;
    s_extPort = -1;
    s_queryAnswers = true;
}

} // namespace tunnel_fake

using namespace tunnel_fake;

int TS_GetAnalysisData(TSAnalysisRequest* request)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // A refused query leaves no window behind and never runs the callback.
    if (!s_queryAnswers) {
        return CCD_ERROR_NOT_RUNNING;
    }
    s_windows.push_back(request->window);
    std::list<TSAnalysisRecord> records = s_script;
    // The thread keeps the caller's pointer, so the request must live until pending turns false.
    // That is why pending is cleared last, after the callback.
    s_threads.emplace_back([request, records] {
        request->records->insert(request->records->end(), records.begin(), records.end());
        request->done(*request->records, request->clock);
        request->pending.store(false);
    });
    return 0;
}

int TS_DeleteAnalysisData(uint64_t clock)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_deletions.push_back(clock);
    return 0;
}

void TS_Shutdown(void) {}

int TS_GetSystemStateInfo(int& port)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_tunnelPort < 0) {
        return CCD_ERROR_NOT_RUNNING;
    }
    port = s_tunnelPort;
    return 0;
}

int TSExtGetPort(uint16_t& port)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_extPort < 0) {
        return CCD_ERROR_NOT_RUNNING;
    }
    port = (uint16_t)s_extPort;
    return 0;
}

int TS_Init(uint64_t, uint64_t, uint32_t, TS_RouteInfoCallback, uint64_t, uint64_t, uint64_t, int, std::string&)
{
    return 0;
}

int TSExtServer_Init(std::string&)
{
    return 0;
}

void TSExtServer_Stop(void) {}

void TS_AbortbySpecifyOwner(int) {}
