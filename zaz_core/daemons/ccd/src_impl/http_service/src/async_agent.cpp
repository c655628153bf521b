// The asynchronous transfer agent: one worker per signed-in user takes the
// user's queued uploads in id order, checks that the destination does not
// exist yet, and replays each as a POST on "file" through the dispatcher, so
// that the remote-file handler uploads it wherever the dataset lives.
#include "async_agent.h"

#include <cinttypes>
#include <new>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpFileUploadStream.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "VcsTransaction.h"
#include "async_upload_queue.h"
#include "cache.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "http_service.h"
#include "http_svc.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_time.h"
#include "vplex_base64.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr VPLTime__t kProgressPeriod = 1000000;

std::mutex s_sharedMutex;
std::shared_ptr<AsyncAgent> s_shared;

std::string Base64(const std::string& raw)
{
    std::vector<char> out(4 * ((raw.size() + 2) / 3) + 1);
    size_t len = out.size();
    VPL_EncodeBase64(raw.data(), raw.size(), out.data(), &len, false, false);
    return std::string(out.data(), len < out.size() ? len : out.size() - 1);
}

// The request line and the header lines of a stored request text, headers
// named in `replaced` left out.
bool SplitStoredRequest(const std::string& text, std::string& requestLine, std::string& srcfile)
{
    size_t end = text.find("\r\n");
    if (end == std::string::npos) {
        return false;
    }
    requestLine = text.substr(0, end);
    const std::string name = "X-vq-srcfile: ";
    for (size_t at = end + 2; at < text.size();) {
        size_t next = text.find("\r\n", at);
        if (next == std::string::npos) {
            next = text.size();
        }
        if (text.compare(at, name.size(), name) == 0) {
            srcfile = text.substr(at + name.size(), next - at - name.size());
        }
        at = next + 2;
    }
    return true;
}

} // namespace

void SetRFSharedAsyncAgent(const std::shared_ptr<AsyncAgent>& agent)
{
    std::lock_guard<std::mutex> lock(s_sharedMutex);
    if (s_shared) {
        LOG_ERROR("asyncAgent_shared is not NULL, use DeleteRFSharedAsyncAgent before assign new object to "
                  "asyncAgent_shared");
        return;
    }
    s_shared = agent;
}

void DeleteRFSharedAsyncAgent(const AsyncAgent* agent)
{
    std::lock_guard<std::mutex> lock(s_sharedMutex);
    if (agent != nullptr && s_shared.get() == agent) {
        s_shared.reset();
    }
}

std::shared_ptr<AsyncAgent> GetRFSharedAsyncAgent()
{
    std::lock_guard<std::mutex> lock(s_sharedMutex);
    return s_shared;
}

AsyncAgent::AsyncAgent(uint64_t userId, const std::string& localCredential)
    : userId(userId), localCredential(localCredential)
{
    queue.reset(new (std::nothrow) async_upload_queue());
    if (!queue) {
        LOG_ERROR("AsyncAgent[%p]: No memory to create async_upload_queue obj", (void*)this);
    } else {
        char dir[4096];
        int rv = CCDStorage_GetAsyncUploadDir((int)sizeof(dir), dir);
        if (rv >= 0) {
            rv = queue->init(dir, userId);
        }
        if (rv != 0) {
            LOG_ERROR("AsyncAgent[%p]: Failed to initialize async_upload_queue: err %d", (void*)this, rv);
        } else if ((rv = queue->start(userId)) != 0) {
            LOG_ERROR("AsyncAgent[%p]: Failed to start async_upload_queue: err %d", (void*)this, rv);
        } else {
            queueReady = true;
            settleCancelsOfEarlierRun();
        }
    }
    LOG_INFO("AsyncAgent[%p]: Created for User[%" PRIu64 "]", (void*)this, userId);
}

AsyncAgent::~AsyncAgent()
{
    AsyncStop(0);
    Join();
    if (queue && deleteAllOnDestroy) {
        queue->deleteAllTrans();
    }
    queue.reset();
    LOG_INFO("AsyncAgent[%p]: Destroyed", (void*)this);
}

void AsyncAgent::settleCancelsOfEarlierRun()
{
    std::string list;
    if (queue->getJsonTaskStatus(list) != 0) {
        return;
    }
    nlohmann::json j = nlohmann::json::parse(list, nullptr, false);
    if (!j.is_object() || !j["requestList"].is_array()) {
        return;
    }
    for (const auto& r : j["requestList"]) {
        if (!r.contains("id") || !r["id"].is_number_unsigned()) {
            continue;
        }
        uint64_t id = r["id"].get<uint64_t>();
        VcsTransaction tr;
        bool found = false;
        if (queue->queryTransaction(tr, id, userId, found) == 0 && found &&
            tr.status == ASYNC_UPLOAD_CANCEL_REQUESTED) {
            LOG_INFO("AsyncAgent[%p]: Request %" PRIu64 " was being cancelled: now cancelled", (void*)this, id);
            queue->updateUploadStatus(id, ASYNC_UPLOAD_CANCELLED, userId);
        }
    }
}

int AsyncAgent::Start()
{
    if (!queueReady) {
        LOG_ERROR("AsyncAgent[%p]: Failed to create queue", (void*)this);
        return CCD_ERROR_NOT_RUNNING;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (started) {
        return 0;
    }
    // A thread that cannot be made now (the process's limit) is a failure
    // of the start, not of the process.
    try {
        worker = std::thread([this] { threadMain(); });
    } catch (const std::system_error& e) {
        LOG_ERROR("AsyncAgent[%p]: Failed to start its thread: %s", (void*)this, e.what());
        return CCD_ERROR_NOMEM;
    }
    started = true;
    return 0;
}

int AsyncAgent::AsyncStop(int deleteAll)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        wake.notify_all();
        deleteAllOnDestroy = deleteAll != 0;
        stopCurrent();
    }
    return 0;
}

void AsyncAgent::stopCurrent()
{
    if (currentStream != nullptr) {
        currentStream->StopIo();
    }
    if (currentStop != nullptr) {
        currentStop->calls.CancelAll();
        currentStop->hooks.RunAll();
    }
}

void AsyncAgent::Join()
{
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
        worker.join();
    }
}

void AsyncAgent::threadMain()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
        queue->refreshTransNum();
        if (queue->pendingCount() <= 0) {
            wake.wait(lock);
            continue;
        }
        lock.unlock();
        VcsTransaction tr;
        if (tryGetRequest(tr)) {
            if (checkNoExistence(tr) == 0) {
                int rv = uploadFile(tr);
                if (rv != 0) {
                    LOG_ERROR("AsyncAgent[%p]: Upload failed: err %d", (void*)this, rv);
                }
            }
        }
        lock.lock();
    }
    LOG_INFO("AsyncAgent[%p]: Cancel detected", (void*)this);
}

bool AsyncAgent::tryGetRequest(VcsTransaction& tr)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stop) {
        LOG_INFO("AsyncAgent[%p]: Cancel detected", (void*)this);
        return false;
    }
    queue->refreshTransNum();
    if (!queue->isStarted() || queue->pendingCount() <= 0) {
        return false;
    }
    int rv = queue->activateNextTransaction(tr);
    if (rv != 0 || tr.id == 0) {
        LOG_ERROR("activateNextTransaction failed. error:%d", rv);
        return false;
    }
    return true;
}

int AsyncAgent::sessionHeaderLines(std::string& lines)
{
    uint64_t user = userId;
    VsdsSessionInfo session;
    int rv = Cache_GetSessionForVsdsCommon(&user, 0, session);
    if (rv != 0) {
        LOG_ERROR("AsyncAgent[%p]: Cache_GetSessionForVsdsByUser failed: err %d", (void*)this, rv);
        return rv;
    }
    lines = "X-vq-userId: " + std::to_string(userId) + "\r\n" +
            "X-vq-sessionHandle: " + std::to_string((int64_t)session.sessionHandle) + "\r\n" +
            "X-vq-serviceTicket: " + Base64(session.serviceTicket) + "\r\n" + HTTP_SERVICE_LOCAL_CREDENTIAL_HEADER +
            ": " + localCredential + "\r\n";
    return 0;
}

int AsyncAgent::dispatchCurrent(HttpStream* stream, uint64_t id)
{
    std::unique_ptr<RequestStop> requestStop(new (std::nothrow) RequestStop);
    if (!requestStop) {
        return CCD_ERROR_NOMEM;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop) {
            return VPL_ERR_CANCELED;
        }
        currentStream = stream;
        currentStop = requestStop.get();
        currentId = id;
        currentCancelled = false;
        bytesSent = 0;
        lastProgressTime = 0;
    }
    stream->SetUserId(userId);
    int rv;
    {
        VPLHttp2_CancelGroup::Scope callsOfThisRequest(&requestStop->calls);
        HttpSvc_StopHooks::Scope hooksOfThisRequest(&requestStop->hooks);
        rv = Dispatch(stream);
    }
    std::lock_guard<std::mutex> lock(mutex);
    currentStream = nullptr;
    currentStop = nullptr;
    currentId = 0;
    return rv;
}

int AsyncAgent::checkNoExistence(const VcsTransaction& tr)
{
    int result = 0;
    std::string target;
    const std::string& text = tr.requestContent;
    size_t a = text.find_first_of(" \r\n");
    size_t b = a == std::string::npos ? a : text.find_first_of(" \r\n", a + 1);
    if (a == std::string::npos || b == std::string::npos) {
        LOG_ERROR("AsyncAgent[%p]: Malformed request: %s", (void*)this, text.c_str());
        result = CCD_ERROR_BAD_DATA;
    } else {
        target = text.substr(a + 1, b - a - 1);
    }
    std::string metadata;
    if (result == 0) {
        for (const char* prefix : {"/rf/", "/media_rf/"}) {
            const std::string file = std::string(prefix) + "file/";
            if (target.compare(0, file.size(), file) == 0) {
                metadata =
                    "GET " + std::string(prefix) + "filemetadata/" + target.substr(file.size()) + " HTTP/1.1\r\n";
            }
        }
        if (metadata.empty()) {
            LOG_ERROR("AsyncAgent[%p]: Unexpected URI: uri %s", (void*)this, target.c_str());
            result = CCD_ERROR_BAD_DATA;
        }
    }
    std::string session;
    if (result == 0) {
        result = sessionHeaderLines(session);
    }
    if (result == 0) {
        metadata += session + HTTPSVC_HDR_DEVICE_ID + std::string(": ") +
                    std::to_string(HttpSvc_Utils_GetLocalDeviceId()) + "\r\n\r\n";
        InStringStream in(metadata);
        OutStringStream out;
        HttpStringStream stream(&in, &out);
        LOG_INFO("AsyncAgent[%p]: Created HttpStringStream[%p]", (void*)this, (void*)&stream);
        int rv = dispatchCurrent(&stream, tr.id);
        if (rv != 0) {
            result = rv;
        } else if (stream.GetStatusCode() != 404) {
            result = CCD_ERROR_HTTP_REQUEST;
        }
        if ((rv != 0 || stream.GetStatusCode() == 404) &&
            out.GetOutput().find("parent directory doesn't exist") != std::string::npos) {
            result = CCD_ERROR_HTTP_REQUEST;
        }
    }
    if (result != 0) {
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = stop;
        }
        // A check ended by a stop decides nothing: the request waits.
        if (!stopped) {
            int rv = queue->updateUploadStatus(tr.id, ASYNC_UPLOAD_FAILED, userId);
            if (rv != 0) {
                LOG_ERROR("AsyncAgent[%p]: Failed to update request (id %" PRIu64 ") status: err %d", (void*)this,
                          tr.id, rv);
            }
        }
    }
    return result;
}

int AsyncAgent::uploadFile(const VcsTransaction& tr)
{
    LOG_INFO("uploadFile");
    std::string requestLine;
    std::string srcfile;
    int result = 0;
    if (!SplitStoredRequest(tr.requestContent, requestLine, srcfile) || srcfile.empty()) {
        LOG_ERROR("AsyncAgent[%p]: Failed to find source file path in request", (void*)this);
        result = -1;
    }
    // The file is checked again now: what the path names may have changed
    // since it was queued.
    int fd = -1;
    uint64_t size = 0;
    if (result == 0) {
        result = HttpSvc_OpenLocalFile(srcfile, HttpSvc_FileOrigin::Client, "", fd, size);
        if (result != 0) {
            LOG_ERROR("AsyncAgent[%p]: Failed to open file %s", (void*)this, srcfile.c_str());
        }
    }
    std::string session;
    if (result == 0) {
        result = sessionHeaderLines(session);
    }
    bool stopped = false;
    bool cancelled = false;
    if (result == 0) {
        const std::string header = requestLine + "\r\n" + HTTPSVC_HDR_CONTENT_LENGTH + ": " + std::to_string(size) +
                                   "\r\nX-vq-origDeviceId: " + std::to_string(HttpSvc_Utils_GetLocalDeviceId()) +
                                   "\r\n" + session + "\r\n";
        InStringStream in(header);
        OutStringStream out;
        HttpFileUploadStream stream(&in, fd, &out);
        stream.SetProgressCallback(&fileReadCb, this);
        LOG_INFO("AsyncAgent[%p]: Created HttpFileUploadStream[%p]", (void*)this, (void*)&stream);
        result = queue->updateUploadStatus(tr.id, ASYNC_UPLOAD_UPLOADING, userId);
        if (result != 0) {
            LOG_ERROR("AsyncAgent[%p]: Failed to update request (id %" PRIu64 ") status", (void*)this, tr.id);
        } else {
            int rv = dispatchCurrent(&stream, tr.id);
            int status = stream.GetStatusCode();
            LOG_INFO("status code is %d", status);
            if (rv == 0 && status != 200) {
                rv = CCD_ERROR_HTTP_REQUEST;
            }
            if (rv != 0) {
                LOG_ERROR("AsyncAgent[%p]: Failed to dispatch request[%" PRIu64 "], err: %d", (void*)this, tr.id, rv);
            }
            result = rv;
        }
        std::lock_guard<std::mutex> lock(mutex);
        stopped = stop;
        cancelled = currentCancelled;
        if (result == 0) {
            int rv = queue->updateSentSoFar(tr.id, bytesSent);
            if (rv != 0) {
                LOG_ERROR("AsyncAgent[%p]: Failed to update request[%" PRIu64 "] status: err %d", (void*)this, tr.id,
                          rv);
                result = rv;
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    // A user's cancel ends the request; a stop of the engine leaves it
    // waiting for the next start.
    int state = result == 0 ? ASYNC_UPLOAD_DONE
                : cancelled ? ASYNC_UPLOAD_CANCELLED
                : stopped   ? ASYNC_UPLOAD_QUEUED
                            : ASYNC_UPLOAD_FAILED;
    int rv = queue->updateUploadStatus(tr.id, state, userId);
    if (rv != 0) {
        LOG_ERROR("AsyncAgent[%p]: Failed to update request[%" PRIu64 "] status: err %d", (void*)this, tr.id, rv);
        if (result == 0) {
            result = rv;
        }
    }
    return result;
}

void AsyncAgent::fileReadCb(void* ctx, size_t bytes, const char*)
{
    auto* self = static_cast<AsyncAgent*>(ctx);
    if (self == nullptr) {
        LOG_ERROR("AsyncAgent: FileReadCb called with null context");
        return;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    if (self->currentId == 0) {
        LOG_ERROR("AsyncAgent[%p]: FileReadCb called when no request in progress", (void*)self);
        return;
    }
    self->bytesSent += bytes;
    VPLTime__t now = VPLTime_GetMonotonicTime();
    if (self->lastProgressTime != 0 && now < self->lastProgressTime + kProgressPeriod) {
        return;
    }
    int rv = self->queue->updateSentSoFar(self->currentId, self->bytesSent);
    if (rv != 0) {
        LOG_ERROR("AsyncAgent[%p]: Failed to update request[%" PRIu64 "] status: err %d", (void*)self, self->currentId,
                  rv);
    }
    self->lastProgressTime = now;
}

int AsyncAgent::GetRequestList(std::string& out)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!queueReady) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return queue->getJsonTaskStatus(out);
}

int AsyncAgent::AddRequest(uint64_t uid, uint64_t deviceId, uint64_t size, const std::string& request, uint64_t& id)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!queueReady) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = queue->enqueue(uid, deviceId, 0, size, request, ASYNC_UPLOAD_QUEUED, id);
    if (rv == 0) {
        wake.notify_all();
    }
    return rv;
}

int AsyncAgent::GetRequestStatus(uint64_t id, Status& out)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!queueReady) {
        return CCD_ERROR_NOT_RUNNING;
    }
    VcsTransaction tr;
    bool found = false;
    int rv = queue->queryTransaction(tr, id, userId, found);
    if (rv != 0) {
        LOG_ERROR("Failed to query status of AsyncTransferRequest[%" PRIu64 "]: err %d", id, rv);
        return rv == CCD_ERROR_NOT_FOUND ? CCD_ERROR_PARAMETER : rv;
    }
    if (!found) {
        LOG_ERROR("AsyncTransferRequest[%" PRIu64 "] not found", id);
        return CCD_ERROR_NOT_FOUND;
    }
    const bool finished = (tr.status == ASYNC_UPLOAD_DONE && tr.sent == tr.size) || tr.status == ASYNC_UPLOAD_FAILED ||
                          tr.status == ASYNC_UPLOAD_CANCELLED;
    if (finished) {
        rv = queue->dequeue(tr);
        if (rv != 0) {
            LOG_ERROR("Failed to dequeue AsyncTransferRequest[%" PRIx64 "]: err %d", id, rv);
            rv = rv == CCD_ERROR_NOT_FOUND ? CCD_ERROR_PARAMETER : rv;
        }
    }
    out.id = id;
    out.state = tr.status;
    out.size = tr.size;
    out.sent = tr.sent;
    return rv;
}

int AsyncAgent::CancelRequest(uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!queueReady) {
        return CCD_ERROR_NOT_RUNNING;
    }
    auto mapped = [](int rv) {
        return rv == CCD_ERROR_NOT_FOUND || rv == CCD_ERROR_WRONG_STATE ? CCD_ERROR_PARAMETER : rv;
    };
    VcsTransaction tr;
    bool found = false;
    int rv = queue->queryTransaction(tr, id, userId, found);
    if (rv != 0) {
        LOG_ERROR("Failed to query status of AsyncTransferRequest[%" PRIu64 "]: err %d", id, rv);
        return mapped(rv);
    }
    if (!found) {
        LOG_ERROR("AsyncTransferRequest[%" PRIu64 "] not found", id);
        return CCD_ERROR_NOT_FOUND;
    }
    if (tr.status == ASYNC_UPLOAD_UPLOADING || tr.status == ASYNC_UPLOAD_ACTIVATED) {
        rv = queue->updateUploadStatus(id, ASYNC_UPLOAD_CANCEL_REQUESTED, userId);
        if (rv != 0) {
            LOG_ERROR("Failed to update status of AsyncTransferRequest[%" PRIu64 "]: err %d", id, rv);
            return mapped(rv);
        }
        if (currentId == id) {
            currentCancelled = true;
            stopCurrent();
        }
        return 0;
    }
    if (tr.status == ASYNC_UPLOAD_QUEUED) {
        rv = queue->dequeue(tr);
        if (rv != 0) {
            LOG_ERROR("Failed to dequeue AsyncTransferRequest[%" PRIx64 "]: err %d", id, rv);
            return mapped(rv);
        }
        return 0;
    }
    LOG_ERROR("AsyncTransferRequest[%" PRIu64 "] in wrong state(%d) to cancel", id, tr.status);
    return CCD_ERROR_WRONG_STATE;
}

} // namespace Ccd
} // namespace HttpSvc
