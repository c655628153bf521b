#include "tunnel_fake.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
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
std::vector<std::string> s_refreshes;
// Answer threads of the statistics query; joined by Reset, or at exit by
// their own destructors when a program never resets the fake.
std::vector<std::jthread> s_threads;
int s_tunnelPort = -1;
int s_extPort = -1;
bool s_queryAnswers = true;

// One virtual tunnel; reads hold a reference while they wait, so a close
// from another thread never frees it under them.
struct Tunnel {
    size_t index = 0; // into s_opened
    Answer answer;
    size_t sent = 0;
    size_t pieces = 0;
    // Whether the request's header has come through TS_Write: the peer
    // answers only a request it has read, as a real one does.
    bool asked = false;
    bool closed = false;
};
std::condition_variable s_changed;
std::deque<Answer> s_answers;
std::vector<Opened> s_opened;
std::map<TSIOHandle_t, std::shared_ptr<Tunnel>> s_tunnels;
TSIOHandle_t s_nextHandle = 1;
int s_stalledReads = 0;

std::shared_ptr<Tunnel> Find(TSIOHandle_t handle)
{
    auto it = s_tunnels.find(handle);
    return it == s_tunnels.end() ? nullptr : it->second;
}

} // namespace

void ScriptAnswer(const Answer& answer)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_answers.push_back(answer);
}

std::vector<Opened> Tunnels()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_opened;
}

bool WaitForStalledRead(int limitMs)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    return s_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [] { return s_stalledReads > 0; });
}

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

std::vector<std::string> Refreshes()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_refreshes;
}

void SetQueryAnswers(bool answers)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_queryAnswers = answers;
}

void Reset()
{
    std::vector<std::jthread> threads;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        threads.swap(s_threads);
    }
    for (std::jthread& t : threads) {
        t.join();
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    for (auto& t : s_tunnels) {
        t.second->closed = true;
    }
    s_changed.notify_all();
    s_tunnels.clear();
    s_answers.clear();
    s_opened.clear();
    s_script.clear();
    s_windows.clear();
    s_deletions.clear();
    s_refreshes.clear();
    s_tunnelPort = -1;
    s_extPort = -1;
    s_queryAnswers = true;
}

} // namespace tunnel_fake

using namespace tunnel_fake;

int TS_GetAnalysisData(TSAnalysisRequest* request)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_queryAnswers) {
        return CCD_ERROR_NOT_RUNNING;
    }
    s_windows.push_back(request->window);
    std::list<TSAnalysisRecord> records = s_script;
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

int TS_ReturnId(int id)
{
    return id;
}

void TS_RefreshDevices(uint64_t userId, uint64_t deviceId)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_refreshes.push_back("devices(" + std::to_string(userId) + "," + std::to_string(deviceId) + ")");
}

void TS_Refresh(uint64_t deviceId)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_refreshes.push_back("refresh(" + std::to_string(deviceId) + ")");
}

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

int TS_Init(uint64_t, uint64_t, uint32_t, TS_RouteInfoCallback, uint64_t, uint64_t, uint64_t, int, Ts2::LocalInfo*,
            std::string&)
{
    return 0;
}

int TSExtServer_Init(std::string&)
{
    return 0;
}

void TSExtServer_Stop(void) {}

int TS_AbortbySpecifyOwner(int)
{
    return 0;
}

// ---- virtual tunnels -----------------------------------------------------

int TS_Open(const TsOpenParams* params, TSIOHandle_t& handle, std::string& errorMessage)
{
    errorMessage.clear();
    std::lock_guard<std::mutex> lock(s_mutex);
    if (params == nullptr) {
        errorMessage = "Vtunnel creation failed";
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    auto tunnel = std::make_shared<Tunnel>();
    if (!s_answers.empty()) {
        tunnel->answer = s_answers.front();
        s_answers.pop_front();
    }
    Opened opened;
    opened.params = *params;
    if (tunnel->answer.openResult != 0) {
        opened.closed = true;
        s_opened.push_back(opened);
        errorMessage = "Vtunnel creation failed";
        return tunnel->answer.openResult;
    }
    tunnel->index = s_opened.size();
    s_opened.push_back(opened);
    handle = s_nextHandle++;
    s_tunnels[handle] = tunnel;
    return 0;
}

int TS_Read(TSIOHandle_t handle, char* buffer, size_t& length, std::string& errorMessage)
{
    errorMessage.clear();
    const size_t capacity = length;
    length = 0;
    std::unique_lock<std::mutex> lock(s_mutex);
    std::shared_ptr<Tunnel> t = Find(handle);
    if (t == nullptr) {
        errorMessage = "Handle not found";
        return CCD_ERROR_TS_NO_HANDLE;
    }
    if (!t->asked) {
        // Nothing comes from a peer that has not been asked yet: the read
        // times out as the tunnel's own would, shortened.
        s_changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return t->asked || t->closed; });
        if (t->closed) {
            errorMessage = "Tunnel closed";
            return CCD_ERROR_TS_ABORTED;
        }
        if (!t->asked) {
            errorMessage = "Read timeout";
            return CCD_ERROR_TS_TIMEOUT;
        }
    }
    const Answer& a = t->answer;
    if (t->sent < a.bytes.size()) {
        if (a.beforePiece) {
            // Outside the lock: the pacing may wait on the test.
            size_t index = t->pieces;
            lock.unlock();
            a.beforePiece(index);
            lock.lock();
            if (t->closed) {
                errorMessage = "Tunnel closed";
                return CCD_ERROR_TS_ABORTED;
            }
        }
        size_t n = std::min(capacity, a.bytes.size() - t->sent);
        if (a.pieceSize > 0) {
            n = std::min(n, a.pieceSize);
        }
        memcpy(buffer, a.bytes.data() + t->sent, n);
        t->sent += n;
        t->pieces++;
        length = n;
        return 0;
    }
    switch (a.end) {
    case Answer::End::Close:
        errorMessage = "Tunnel closed";
        return CCD_ERROR_TS_ABORTED;
    case Answer::End::Timeout:
        // As the tunnel's own read time-out, shortened.
        s_changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return t->closed; });
        if (t->closed) {
            errorMessage = "Tunnel closed";
            return CCD_ERROR_TS_ABORTED;
        }
        errorMessage = "Read timeout";
        return CCD_ERROR_TS_TIMEOUT;
    case Answer::End::Stall:
        s_stalledReads++;
        s_changed.notify_all();
        s_changed.wait(lock, [&] { return t->closed; });
        s_stalledReads--;
        errorMessage = "Tunnel closed";
        return CCD_ERROR_TS_ABORTED;
    }
    return CCD_ERROR_TS_ABORTED;
}

int TS_Write(TSIOHandle_t handle, const char* data, size_t length, std::string& errorMessage)
{
    errorMessage.clear();
    std::lock_guard<std::mutex> lock(s_mutex);
    std::shared_ptr<Tunnel> t = Find(handle);
    if (t == nullptr) {
        errorMessage = "Handle not found";
        return CCD_ERROR_TS_NO_HANDLE;
    }
    std::string& written = s_opened[t->index].written;
    written.append(data, length);
    if (!t->asked && written.find("\r\n\r\n") != std::string::npos) {
        t->asked = true;
        s_changed.notify_all();
    }
    return 0;
}

int TS_Close(const TSIOHandle_t* handle, std::string& errorMessage)
{
    errorMessage.clear();
    std::lock_guard<std::mutex> lock(s_mutex);
    std::shared_ptr<Tunnel> t = handle == nullptr ? nullptr : Find(*handle);
    if (t == nullptr) {
        errorMessage = "Handle not found";
        return CCD_ERROR_TS_NO_HANDLE;
    }
    t->closed = true;
    s_opened[t->index].closed = true;
    s_tunnels.erase(*handle);
    s_changed.notify_all();
    return 0;
}
