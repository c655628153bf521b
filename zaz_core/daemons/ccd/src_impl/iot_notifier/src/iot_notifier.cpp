#include "iot_notifier.h"

#include <inttypes.h>

#include <new>
#include <nlohmann/json.hpp>

#include "ccd_error.h"
#include "log.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

namespace {

enum {
    THREAD_STATE_NOTHREAD = 1,
    THREAD_STATE_SPAWNING = 2,
    THREAD_STATE_RUNNING = 3,
    THREAD_STATE_EXITED = 4,
    THREAD_STATE_JOINED = 5,
};

enum {
    STOP_STATE_RUNNING = 1,
    STOP_STATE_STOPPING = 2,
};

// Network work needs more than the small stacks threads used to get.
const size_t kThreadStackSize = 256 * 1024;

// How often WaitStopped repeats its cancel: a cancel that reaches a request
// just before its transfer has started is not remembered by the HTTP client.
const VPLTime__t kCancelRetryInterval = 50 * 1000;

const char* stateName(uint32_t state)
{
    switch (state) {
    case 1:
        return "OFFLINE";
    case 2:
        return "ONLINE";
    case 3:
        return "STANDBY";
    default:
        return "UNKNOWN";
    }
}

// {"notificationList":{<listName>:[<entry>]}}, compact, members in order.
std::string notificationText(const char* listName, const nlohmann::ordered_json& entry)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    list[listName] = nlohmann::ordered_json::array();
    list[listName].push_back(entry);
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["notificationList"] = std::move(list);
    return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

void IotNotifier::IotDeviceStatusNotice::FormatMessage(std::string& out) const
{
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["deviceId"] = deviceId;
    entry["deviceConnStatus"] = stateName(state);
    out = notificationText("deviceStatusList", entry);
}

void IotNotifier::IotDatasetContentChangeNotice::FormatMessage(std::string& out) const
{
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["datasetId"] = datasetId;
    out = notificationText("datasetContentChanges", entry);
}

IotNotifier::IotNotifier()
    : thread_(VPLTHREAD_INVALID), threadSpawned_(false), threadState_(THREAD_STATE_NOTHREAD),
      stopState_(STOP_STATE_RUNNING), requestTimeout_(kDefaultRequestTimeout), inFlight_(nullptr)
{
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&cond_);
}

IotNotifier::~IotNotifier()
{
    bool running;
    {
        MutexAutoLock lock(&mutex_);
        running = threadState_ != THREAD_STATE_NOTHREAD && threadState_ != THREAD_STATE_JOINED;
    }
    if (running) {
        Stop();
        WaitStopped();
    }
    queue_.clear();
    VPLCond_Destroy(&cond_);
    VPLMutex_Destroy(&mutex_);
}

int IotNotifier::SetRecipients(const std::vector<Recipient>& recipients)
{
    MutexAutoLock lock(&mutex_);
    recipients_ = recipients;
    return 0;
}

void IotNotifier::SetRequestTimeout(VPLTime__t timeout)
{
    MutexAutoLock lock(&mutex_);
    requestTimeout_ = timeout;
}

int IotNotifier::Start()
{
    {
        MutexAutoLock lock(&mutex_);
        switch (threadState_) {
        case THREAD_STATE_SPAWNING:
        case THREAD_STATE_RUNNING:
            return 0;
        case THREAD_STATE_NOTHREAD:
            threadState_ = THREAD_STATE_SPAWNING;
            break;
        default:
            LOG_ERROR("IotNotifier[%p]: Wrong thread state %d", this, threadState_);
            return CCD_ERROR_WRONG_STATE;
        }
    }
    VPLDetachableThreadHandle_t handle = VPLTHREAD_INVALID;
    int rc = Util_SpawnThread(thread_mainFunc, this, kThreadStackSize, 1, &handle);
    MutexAutoLock lock(&mutex_);
    if (rc != 0) {
        // The state stays "spawning" until WaitStopped, as a started notifier.
        LOG_ERROR("IotNotifier[%p]: Failed to spawn thread: err %d", this, rc);
        spawnFailed_ = true;
        return rc;
    }
    thread_ = handle;
    threadSpawned_ = true;
    return 0;
}

int IotNotifier::Stop()
{
    MutexAutoLock lock(&mutex_);
    stopState_ = STOP_STATE_STOPPING;
    LOG_INFO("IotNotifier[%p]: Stopping", this);
    // Every waiter: WaitStopped waits on the same condition.
    VPLCond_Broadcast(&cond_);
    // A recipient that never answers must not hold up sign-out or engine stop.
    if (inFlight_ != nullptr) {
        inFlight_->Cancel();
    }
    queue_.clear();
    return 0;
}

int IotNotifier::WaitStopped()
{
    MutexAutoLock lock(&mutex_);
    if (stopState_ != STOP_STATE_STOPPING) {
        LOG_ERROR("IotNotifier[%p]: Wrong stop state %d", this, stopState_);
        return CCD_ERROR_WRONG_STATE;
    }
    int rc = 0;
    if (threadSpawned_ && threadState_ != THREAD_STATE_NOTHREAD && threadState_ != THREAD_STATE_JOINED) {
        while (threadState_ == THREAD_STATE_SPAWNING || threadState_ == THREAD_STATE_RUNNING) {
            if (inFlight_ != nullptr) {
                inFlight_->Cancel();
            }
            VPLCond_TimedWait(&cond_, &mutex_, kCancelRetryInterval);
        }
        VPLDetachableThreadHandle_t handle = thread_;
        lock.UnlockNow();
        rc = VPLDetachableThread_Join(&handle);
        lock.Relock(&mutex_);
        if (rc != 0) {
            LOG_ERROR("IotNotifier[%p]: Failed to join thread: err %d", this, rc);
        } else {
            threadState_ = THREAD_STATE_JOINED;
            LOG_INFO("IotNotifier[%p]: Thread joined", this);
        }
    }
    thread_ = VPLTHREAD_INVALID;
    threadSpawned_ = false;
    spawnFailed_ = false;
    threadState_ = THREAD_STATE_NOTHREAD;
    stopState_ = STOP_STATE_RUNNING;
    return rc;
}

bool IotNotifier::mayQueueLocked()
{
    if (recipients_.empty()) {
        LOG_INFO("IotNotifier[%p]: Dropping notice, no recipient", this);
        return false;
    }
    if ((threadState_ != THREAD_STATE_SPAWNING && threadState_ != THREAD_STATE_RUNNING) || spawnFailed_) {
        LOG_INFO("IotNotifier[%p]: Dropping notice, no thread", this);
        return false;
    }
    if (stopState_ != STOP_STATE_RUNNING) {
        LOG_INFO("IotNotifier[%p]: Dropping notice, stopping", this);
        return false;
    }
    return true;
}

int IotNotifier::addNotice(std::unique_ptr<IotNotice> notice, const char* what, const std::string& args)
{
    if (!notice) {
        LOG_ERROR("Out of memory");
        return CCD_ERROR_NOMEM;
    }
    MutexAutoLock lock(&mutex_);
    // Checked again: the notifier may have been stopped while allocating.
    if (!mayQueueLocked()) {
        return 0;
    }
    queue_.push_back(std::move(notice));
    LOG_INFO("Added %s(%s) to queue.", what, args.c_str());
    VPLCond_Signal(&cond_);
    return 0;
}

int IotNotifier::AddNotice_DeviceStatus(uint64_t deviceId, uint32_t state)
{
    {
        MutexAutoLock lock(&mutex_);
        if (!mayQueueLocked()) {
            return 0;
        }
    }
    std::unique_ptr<IotNotice> notice(new (std::nothrow) IotDeviceStatusNotice(deviceId, state));
    return addNotice(std::move(notice), "DeviceStatus", std::to_string(deviceId) + "," + std::to_string(state));
}

int IotNotifier::AddNotice_DatasetContentChange(uint64_t datasetId)
{
    {
        MutexAutoLock lock(&mutex_);
        if (!mayQueueLocked()) {
            return 0;
        }
    }
    std::unique_ptr<IotNotice> notice(new (std::nothrow) IotDatasetContentChangeNotice(datasetId));
    return addNotice(std::move(notice), "DatasetContentChange", std::to_string(datasetId));
}

void* IotNotifier::thread_mainFunc(void* arg)
{
    static_cast<IotNotifier*>(arg)->threadMain();
    return nullptr;
}

void IotNotifier::threadMain()
{
    MutexAutoLock lock(&mutex_);
    if (threadState_ != THREAD_STATE_SPAWNING) {
        FAILED_ASSERT("IotNotifier[%p]: unexpected thread state %d", this, threadState_);
    }
    threadState_ = THREAD_STATE_RUNNING;
    LOG_INFO("IotNotifier[%p]: Thread running", this);
    while (stopState_ != STOP_STATE_STOPPING) {
        if (queue_.empty()) {
            int rc = VPLCond_TimedWait(&cond_, &mutex_, VPLTIME_INVALID);
            if (rc != 0) {
                LOG_ERROR("Condvar failed: err %d", rc);
                break;
            }
            continue;
        }
        std::unique_ptr<IotNotice> notice = std::move(queue_.front());
        queue_.pop_front();
        lock.UnlockNow();
        std::string message;
        notice->FormatMessage(message);
        LOG_INFO("msg: %s", message.c_str());
        notice.reset();
        lock.Relock(&mutex_);
        std::vector<Recipient> recipients = recipients_;
        for (const Recipient& recipient : recipients) {
            if (stopState_ == STOP_STATE_STOPPING) {
                break;
            }
            lock.UnlockNow();
            send(message, recipient);
            lock.Relock(&mutex_);
        }
    }
    threadState_ = THREAD_STATE_EXITED;
    LOG_INFO("IotNotifier[%p]: Thread exiting", this);
    VPLCond_Broadcast(&cond_);
}

// One POST; its answer and failure are of no further use (the notice is not
// retried), so both are only logged.
void IotNotifier::send(const std::string& message, const Recipient& recipient)
{
    VPLHttp2 http;
    std::string url = "http://" + recipient.host + ":" + std::to_string(recipient.port) + "/notifications";
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ == STOP_STATE_STOPPING) {
            return;
        }
        http.SetTimeout(requestTimeout_);
        inFlight_ = &http;
    }
    http.SetUri(url);
    std::string response;
    int rc = http.Post(message, response);
    {
        MutexAutoLock lock(&mutex_);
        inFlight_ = nullptr;
    }
    if (rc != 0) {
        LOG_INFO("IotNotifier[%p]: POST to %s failed: %d", this, url.c_str(), rc);
    }
}

IotNotifier& IotNotifier_Get()
{
    static IotNotifier notifier;
    return notifier;
}
