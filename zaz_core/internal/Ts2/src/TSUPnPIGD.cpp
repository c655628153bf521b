#include "TSUPnPIGD.h"

#include <cinttypes>
#include <utility>

#include "log.h"
#include "vpl_upnp.h"

namespace Ts2 {

namespace {
constexpr size_t kWorkerStack = 16 * 1024;
}

TSUPnPIGD::TSUPnPIGD(std::string description) : description_(std::move(description)) {}

TSUPnPIGD::~TSUPnPIGD()
{
    stopWorkerThread();
    releaseHandles();
}

void TSUPnPIGD::setConflictCallback(ConflictCallback callback, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    conflictCallback_ = callback;
    conflictContext_ = context;
}

int TSUPnPIGD::startWorkerThread()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (started_ || ended_ || joinable_) {
        return 1;
    }
    VPLThread__attr_t attr;
    VPLThread_AttrInit(&attr);
    VPLThread_AttrSetStackSize(&attr, kWorkerStack);
    int rv = VPLThread_Create(&thread_, &TSUPnPIGD::workerMain, this, &attr);
    VPLThread_AttrDestroy(&attr);
    if (rv != 0) {
        LOG_ERROR("Spawn UPnP worker thread fails: %d", rv);
        return 0;
    }
    joinable_ = true;
    LOG_INFO("TSUPnPIGD[%p]: UPnP worker thread spawned.", (void*)this);
    started_ = true;
    return 1;
}

void TSUPnPIGD::insertCommand(const std::string& command, const std::string& protocol, uint64_t port)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    actions_[command] = Action{protocol, port};
    cond_.notify_all();
}

void TSUPnPIGD::stopWorkerThread()
{
    VPLThread__t thread = VPLTHREAD_INVALID;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        stopRequested_ = true;
        cond_.notify_all();
        if (!joinable_) {
            return;
        }
        joinable_ = false;
        thread = thread_;
    }
    VPLThread_Join(&thread, nullptr);
}

bool TSUPnPIGD::workerEnded()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ended_;
}

size_t TSUPnPIGD::pendingActions()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return actions_.size();
}

std::string TSUPnPIGD::lastProtocol()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lastProtocol_;
}

uint64_t TSUPnPIGD::lastPort()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lastPort_;
}

void* TSUPnPIGD::workerMain(void* self)
{
    static_cast<TSUPnPIGD*>(self)->workerThread();
    return nullptr;
}

void TSUPnPIGD::releaseHandles()
{
    if (devlist_ == nullptr) {
        return;
    }
    VPL_FreeUPnPUrls(&urls_);
    VPL_FreeUPnPDeviceList(devlist_);
    devlist_ = nullptr;
    urls_ = UPNPUrls{};
    data_ = IGDdatas{};
    lanaddr_[0] = '\0';
}

void TSUPnPIGD::workerThread()
{
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    while (!stopRequested_) {
        if (actions_.empty()) {
            lock.unlock();
            releaseHandles();
            lock.lock();
            cond_.wait(lock, [this] { return stopRequested_ || !actions_.empty(); });
            if (stopRequested_) {
                break;
            }
        }
        // "DELETE" sorts before "INITADD" before "QUERYADD".
        auto first = actions_.begin();
        std::string command = first->first;
        Action action = first->second;
        actions_.erase(first);
        lock.unlock();

        if (devlist_ == nullptr) {
            int error = 0;
            devlist_ = VPL_UPnPDiscover(&urls_, &data_, lanaddr_, sizeof(lanaddr_), &error);
            if (devlist_ == nullptr) {
                LOG_WARN("No IGD UPnP Device found on the network! error code = %d", error);
                LOG_WARN("Ts UPnP worker thread: action lost: Command = %s, protocol = %s, port = %" PRIu64,
                         command.c_str(), action.protocol.c_str(), action.port);
                lock.lock();
                break;
            }
        }
        LOG_INFO("Ts UPnP worker thread: Command = %s, protocol = %s, port = %" PRIu64, command.c_str(),
                 action.protocol.c_str(), action.port);
        perform(command, action);
        lock.lock();
    }
    started_ = false;
    ended_ = true;
    LOG_INFO("TS UPnP worker thread exit! actionMap size = %d", (int)actions_.size());
}

// Runs on the worker, outside the lock.
void TSUPnPIGD::perform(const std::string& command, const Action& action)
{
    const std::string port = std::to_string(action.port);
    const char* proto = action.protocol.c_str();
    if (command == "QUERYADD") {
        VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, port.c_str(), proto, description_.c_str(), 0);
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        lastProtocol_ = action.protocol;
        lastPort_ = action.port;
    } else if (command == "DELETE") {
        VPL_RemoveRedirect(&urls_, &data_, port.c_str(), proto, description_.c_str());
    } else if (command == "INITADD") {
        int rv = VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, port.c_str(), proto, description_.c_str(), 1);
        ConflictCallback callback = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (rv == 1) {
                lastProtocol_ = action.protocol;
                lastPort_ = action.port;
                return;
            }
            callback = conflictCallback_;
            context = conflictContext_;
        }
        LOG_WARN("Ts UPnP worker thread: The specified port has been used, need to re-initial ts server.[%p]",
                 (void*)this);
        if (callback != nullptr) {
            callback(kEventPortConflict, context);
        }
    } else {
        LOG_WARN("TS UPnP unknown command -%s\n", command.c_str());
    }
}

} // namespace Ts2
