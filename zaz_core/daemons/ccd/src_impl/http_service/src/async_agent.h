// The per-user asynchronous transfer agent: uploads of local files queued
// persistently by clients (POST /rf/async), carried out one after another by
// a worker thread that replays each through the dispatcher.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http_svc.h"
#include "vplhttp2.h"

class HttpStream;
class async_upload_queue;
struct VcsTransaction;

namespace HttpSvc {
namespace Ccd {

class AsyncAgent {
public:
    struct Status {
        uint64_t id = 0;
        int state = 0;
        uint64_t size = 0;
        uint64_t sent = 0;
    };

    // Opens the user's queue; the worker sends its requests with the
    // service's local credential.
    AsyncAgent(uint64_t userId, const std::string& localCredential);
    ~AsyncAgent();
    AsyncAgent(const AsyncAgent&) = delete;
    AsyncAgent& operator=(const AsyncAgent&) = delete;

    // 0; -14141 when the queue is not ready.
    int Start();
    // Ends the running check or upload (its HTTP calls and tunnel waits
    // included) and lets the worker end; an upload stopped this way waits
    // again in the queue. deleteAll: the queue is
    // emptied when the agent goes.
    int AsyncStop(int deleteAll);
    // Waits for the worker (after AsyncStop).
    void Join();

    int GetRequestList(std::string& out);
    int AddRequest(uint64_t userId, uint64_t deviceId, uint64_t size, const std::string& request, uint64_t& id);
    int GetRequestStatus(uint64_t id, Status& out);
    int CancelRequest(uint64_t id);

    uint64_t UserId() const { return userId; }

private:
    void threadMain();
    bool tryGetRequest(VcsTransaction& tr);
    int checkNoExistence(const VcsTransaction& tr);
    int uploadFile(const VcsTransaction& tr);
    // Session headers of the user: X-vq-userId, handle and ticket lines.
    int sessionHeaderLines(std::string& lines);
    // Runs a stream through the dispatcher as the current one.
    int dispatchCurrent(HttpStream* stream, uint64_t id);
    static void fileReadCb(void* ctx, size_t bytes, const char* data);
    // Rows a crash left with a cancel pending are reported cancelled.
    void settleCancelsOfEarlierRun();

    const uint64_t userId;
    const std::string localCredential;
    // The HTTP calls and handler waits of the current check or upload,
    // ended by AsyncStop and by a cancel of that request.
    struct RequestStop {
        VPLHttp2_CancelGroup calls;
        HttpSvc_StopHooks hooks;
    };
    // Ends the current request's exchange (with the mutex held).
    void stopCurrent();

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool started = false;
    bool deleteAllOnDestroy = false;
    bool queueReady = false;
    std::unique_ptr<async_upload_queue> queue;
    std::thread worker;
    uint64_t currentId = 0;
    HttpStream* currentStream = nullptr;
    RequestStop* currentStop = nullptr;
    bool currentCancelled = false;
    uint64_t bytesSent = 0;
    uint64_t lastProgressTime = 0;
};

// The agent the remote-file handler uses: filled when the user's agent is
// switched on, withdrawn when it is switched off or the service stops.
void SetRFSharedAsyncAgent(const std::shared_ptr<AsyncAgent>& agent);
void DeleteRFSharedAsyncAgent(const AsyncAgent* agent);
std::shared_ptr<AsyncAgent> GetRFSharedAsyncAgent();

} // namespace Ccd
} // namespace HttpSvc
