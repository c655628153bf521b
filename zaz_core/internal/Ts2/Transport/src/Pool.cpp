/*
 * Registers tunnels under local ids, routes incoming packets to them or, for id 0 on a server, to
 * a connection-request handler, and closes tunnels when a device is removed, an owner aborts them
 * or the pool stops. Start brings up the event thread and then the front end, whose callback leads
 * through receive to VtunnelFind, the tunnel and VtunnelRelease. One mutex guards the registry and
 * the state, while reference counts keep a tunnel alive when it is used without that mutex. A
 * tunnel still in use when it leaves the registry goes to detached_, and its last release destroys
 * it. A stopped pool cannot be started again.
 */
#include "Pool.h"

#include <new>
#include <vector>

#include "ccd_error.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_random.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace Ts2::Transport {

namespace {

const VPLTime__t kRemoveWaitUs = 20000;
const int kRemoveTries = 10;
const int kVtIdAttempts = 10;
const int kWaiterRounds = 5;
const size_t kEventThreadStack = 16 * 1024;

} // namespace

namespace {

// Where the ids of a pool's tunnels start: from the platform's random
// source, so that a tunnel's id does not tell when the pool was made.
uint32_t FirstVtId()
{
    uint32_t id = 0;
    if (VPLRandom_Bytes(&id, sizeof(id)) != 0) {
        LOG_WARN("Pool: no random bytes for the first tunnel id");
        id = VPLRandom_Next32();
    }
    return id;
}

} // namespace

Pool::Pool(bool serverMode, LocalInfo* localInfo)
    : serverMode_(serverMode), localInfo_(localInfo), nextVtId_(FirstVtId())
{
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&removeCond_);
    LOG_INFO("Pool[%p]: Created", (void*)this);
}

// Tunnels are deleted here whatever their reference count, so no other thread may still be using
// the pool or one of its tunnels.
Pool::~Pool()
{
    LOG_INFO("Pool[%p]: Destroyed", (void*)this);
    {
        // A pool destroyed without a stop still owns its event thread,
        // which would otherwise go on running on freed memory.
        MutexAutoLock lock(&mutex_);
        stopEventThread();
    }
    if (!vtunnels_.empty()) {
        LOG_WARN("Pool[%p]: vtunnelMap is not empty (%lu entries)", (void*)this, (unsigned long)vtunnels_.size());
    }
    for (auto& entry : vtunnels_) {
        delete entry.second;
    }
    // Has to happen in the body, before the members go: a tunnel's destructor may still call the
    // front end to cancel its queued packets.
    detached_.clear();
    VPLCond_Destroy(&removeCond_);
    VPLMutex_Destroy(&mutex_);
}

// Only a pool in the CREATED state starts. A failure leaves that state unchanged, so the call may
// be repeated, and each failure path takes down what was already set up.
int Pool::Start()
{
    LOG_INFO("Pool[%p]: Start", (void*)this);
    MutexAutoLock lock(&mutex_);
    if (state_ != POOL_STATE_CREATED) {
        LOG_ERROR("Pool[%p]: invalid state %u", (void*)this, (unsigned)state_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    ASSERT_OR_DIE(localInfo_ != nullptr);
    if (!eventThreadRunning_) {
        int rv = localInfo_->CreateEventQueue(eventQueue_);
        if (rv != 0) {
            LOG_ERROR("Pool[%p]: CreateQueue for events fails: %d", (void*)this, rv);
            return CCD_ERROR_TS_INTERNAL;
        }
        // Set before the thread exists. The new thread then blocks on the pool mutex, held here,
        // before it first reads the flag and the queue.
        eventThreadStop_ = false;
        VPLThread__attr_t attr;
        VPLThread_AttrInit(&attr);
        VPLThread_AttrSetStackSize(&attr, kEventThreadStack);
        // Not detached, because stopEventThread joins this thread.
        VPLThread_AttrSetDetachState(&attr, 0);
        rv = VPLDetachableThread_Create(&eventThread_, eventThreadMain, this, &attr);
        VPLThread_AttrDestroy(&attr);
        if (rv != 0) {
            LOG_ERROR("Pool[%p]: Spawn event handler thread fails: %d", (void*)this, rv);
            localInfo_->DestroyEventQueue(eventQueue_);
            return CCD_ERROR_TS_INTERNAL;
        }
        eventThreadRunning_ = true;
    }
    if (serverMode_) {
        frontEnd_.reset(new (std::nothrow) Network::FrontEnd(recvPacketHandler, this, VPLNET_ADDR_ANY, 0, localInfo_));
    } else {
        frontEnd_.reset(new (std::nothrow) Network::FrontEnd(recvPacketHandler, this, localInfo_));
    }
    if (!frontEnd_) {
        LOG_ERROR("Pool[%p]: unable to allocate memory", (void*)this);
        stopEventThread();
        return CCD_ERROR_TS_NOMEM;
    }
    int rv = frontEnd_->Start();
    if (rv != 0) {
        LOG_ERROR("Pool[%p]: networkFrontEnd Start fails: %d", (void*)this, rv);
        // The front end's callback takes the pool mutex, so waiting for the front end to stop with
        // the mutex held could leave both sides waiting.
        lock.UnlockNow();
        frontEnd_->Stop();
        frontEnd_->WaitStopped();
        frontEnd_.reset();
        // A pool that did not start leaves no thread behind: its owner may
        // free it at once.
        lock.Relock(&mutex_);
        stopEventThread();
        return rv;
    }
    state_ = POOL_STATE_STARTED;
    return 0;
}

// Called with the mutex held and returns with it held, but lets it go during the join: the event
// loop takes it on each turn and again in VtunnelDrop. Callers must expect other threads to have
// changed the pool meanwhile. Does nothing when no event thread was started.
void Pool::stopEventThread()
{
    if (!eventThreadRunning_) {
        return;
    }
    // Must be set before the mutex is released, so that the loop sees it on its next turn. A loop
    // that is inside GetEvents ends when it is told that the queue is gone.
    eventThreadStop_ = true;
    localInfo_->DestroyEventQueue(eventQueue_);
    VPLMutex_Unlock(&mutex_);
    VPLDetachableThread_Join(&eventThread_);
    VPLMutex_Lock(&mutex_);
    eventThreadRunning_ = false;
}

void* Pool::eventThreadMain(void* self)
{
    static_cast<Pool*>(self)->eventLoop();
    return nullptr;
}

void Pool::eventLoop()
{
    LOG_INFO("Pool[%p]: Event handler thread starts", (void*)this);
    int rv = 0;
    // The configured milliseconds, as the engine hands them over.
    const int timeoutMs = (int)(uint32_t)(localInfo_->GetEventsTimeout() / 1000);
    for (;;) {
        // Copied under the mutex so that the wait in GetEvents runs without it and does not hold
        // up packets or other callers.
        uint64_t queue;
        {
            MutexAutoLock lock(&mutex_);
            if (eventThreadStop_) {
                break;
            }
            queue = eventQueue_;
        }
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        rv = localInfo_->GetEvents(queue, 10, timeoutMs, &events);
        if (rv == CCD_ERROR_NO_SUCH_QUEUE) {
            LOG_WARN("No queue to get events: %d", rv);
            break;
        }
        // Any other error ends the thread too. eventThreadRunning_ stays true, so a later
        // stopEventThread still joins it.
        if (rv != 0) {
            LOG_ERROR("Failed to dequeue events: %d", rv);
            break;
        }
        if (events.empty()) {
            LOG_DEBUG("No events");
        }
        for (const ccd::CcdiEvent& event : events) {
            if (event.has_device_info_change() && event.device_info_change().has_device_id() &&
                event.device_info_change().change_type() == ccd::DEVICE_INFO_CHANGE_TYPE_REMOVED) {
                VtunnelDrop(event.device_info_change().device_id());
            }
        }
    }
    LOG_INFO("Pool[%p]: Event handler thread exits: %d", (void*)this, rv);
}

int Pool::GetState()
{
    MutexAutoLock lock(&mutex_);
    return state_;
}

// Returns 0 both for a client pool and for a pool that is not started.
int Pool::GetListenPort()
{
    MutexAutoLock lock(&mutex_);
    if (state_ != POOL_STATE_STARTED) {
        LOG_WARN("Pool[%p]: invalid state %u", (void*)this, (unsigned)state_);
        return 0;
    }
    return serverMode_ ? frontEnd_->GetTcpDinListenerPort() : 0;
}

// A null sink is ignored, and so is a call made while there is no front end, such as before Start
// or after Stop.
void Pool::SetAnalysisDataSink(Network::TsAnalysisSink sink)
{
    MutexAutoLock lock(&mutex_);
    if (sink != nullptr && frontEnd_) {
        frontEnd_->SetAnalysisDataSink(sink);
    }
}

// receive copies the handler under the mutex and calls the copy without it, so the previous
// handler may still be running after this returns.
void Pool::SetConnRequestHandler(std::function<void(std::unique_ptr<Packet>)> handler)
{
    MutexAutoLock lock(&mutex_);
    connRequestHandler_ = std::move(handler);
}

// VtunnelAdd increments before it uses the value, so the first id tried is next + 1. With
// 0xFFFFFFFE, the ids tried are 0xFFFFFFFF, then 0, which is skipped, then 1.
void Pool::SetNextVtIdForTest(uint32_t next)
{
    MutexAutoLock lock(&mutex_);
    nextVtId_ = next;
}

size_t Pool::DetachedCount()
{
    MutexAutoLock lock(&mutex_);
    return detached_.size();
}

// Takes ownership of the raw packet; receive frees it on each path that drops it.
void Pool::recvPacketHandler(Packet* packet, void* pool)
{
    ASSERT_OR_DIE(pool != nullptr);
    static_cast<Pool*>(pool)->receive(std::unique_ptr<Packet>(packet));
}

void Pool::receive(std::unique_ptr<Packet> packet)
{
    // Id 0 means that the sender does not know a tunnel here yet, which is why VtunnelAdd does not
    // assign it.
    if (packet->dstVtId == 0) {
        if (!serverMode_) {
            LOG_WARN("Pool[%p]: client drop packet %p with zero vtId", (void*)this, (void*)packet.get());
            return;
        }
        std::function<void(std::unique_ptr<Packet>)> handler;
        {
            MutexAutoLock lock(&mutex_);
            if (!connRequestHandler_) {
                LOG_WARN("Pool[%p]: drop packet %p, no conn request handler", (void*)this, (void*)packet.get());
                return;
            }
            if (state_ != POOL_STATE_STARTED) {
                LOG_INFO("Pool[%p]: %s, new conn request dropped", (void*)this,
                         state_ == POOL_STATE_STOPPING ? "shutdown in progress" : "invalid pool state");
                return;
            }
            handler = connRequestHandler_;
        }
        LOG_DEBUG("Pool[%p]: conn request pkt %p", (void*)this, (void*)packet.get());
        handler(std::move(packet));
        return;
    }
    // The reference taken by VtunnelFind keeps the tunnel from being destroyed while it handles
    // the packet without the pool mutex. Each successful find needs one VtunnelRelease.
    Vtunnel* vt = nullptr;
    if (VtunnelFind(packet->dstVtId, vt) != 0) {
        LOG_DEBUG("Pool[%p]: vtId %u not found, dropping packet %p type %d", (void*)this, packet->dstVtId,
                  (void*)packet.get(), packet->GetPktType());
        return;
    }
    LOG_DEBUG("Pool[%p]: pkt %p for vt %u", (void*)this, (void*)packet.get(), packet->dstVtId);
    vt->ReceivePacket(std::move(packet));
    VtunnelRelease(vt);
}

// On success the pool owns the tunnel, and the caller holds one reference that it must give back
// with VtunnelRelease. On failure the tunnel stays the caller's. A peer device without a known
// protocol version is refused.
int Pool::VtunnelAdd(Vtunnel* vt, uint32_t& vtId)
{
    MutexAutoLock lock(&mutex_);
    if (state_ != POOL_STATE_STARTED) {
        LOG_ERROR("Pool[%p]: invalid state %u", (void*)this, (unsigned)state_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (!localInfo_->HasDeviceCcdProtocolVersion(vt->GetRemoteDeviceId())) {
        LOG_ERROR("Device %llu is not authorized to connect.", (unsigned long long)vt->GetRemoteDeviceId());
        return CCD_ERROR_TS_NOT_AUTHORIZED;
    }
    ASSERT_OR_DIE(vt->GetRefCount() == 0);
    // A zero id or one already in use costs an attempt, so ten such ids in a row make the call
    // fail even if others are free.
    for (int attempt = 0; attempt < kVtIdAttempts; attempt++) {
        uint32_t id = ++nextVtId_;
        if (id == 0) {
            continue;
        }
        if (vtunnels_.count(id) != 0) {
            LOG_ALWAYS("Found vtId %u already in use", id);
            continue;
        }
        // The id, front end and reference are all set before the mutex is released, so a packet
        // for this id cannot find a half-prepared tunnel.
        vtunnels_[id] = vt;
        vt->SetLocalVtId(id);
        vt->SetFrontEnd(frontEnd_.get());
        vt->AddRefCount(1);
        LOG_INFO("New vtId %u added to map (entries %lu)", id, (unsigned long)vtunnels_.size());
        vtId = id;
        return 0;
    }
    LOG_ERROR("Pool[%p]: Unable to assign new vtId (%lu map entries)", (void*)this, (unsigned long)vtunnels_.size());
    return CCD_ERROR_TS_UNAVAILABLE;
}

int Pool::VtunnelFind(uint32_t vtId, Vtunnel*& vt)
{
    MutexAutoLock lock(&mutex_);
    auto it = vtunnels_.find(vtId);
    if (it == vtunnels_.end()) {
        LOG_DEBUG("No map entry for vtId %u", vtId);
        vt = nullptr;
        return CCD_ERROR_TS_NO_HANDLE;
    }
    vt = it->second;
    int count = vt->AddRefCount(1);
    if (count > 1) {
        LOG_DEBUG("Vtunnel[%p]: refCount %d for vtId %u", (void*)vt, count, vtId);
    }
    return 0;
}

// The caller must not touch the tunnel afterwards, as another thread may destroy it. A registered
// tunnel whose count reaches 0 stays in the map until it is removed or swept; only a detached one
// is destroyed here.
int Pool::VtunnelRelease(Vtunnel* vt)
{
    MutexAutoLock lock(&mutex_);
    const int count = vt->AddRefCount(-1);
    if (count <= 0) {
        auto it = detached_.find(vt);
        if (it != detached_.end()) {
            // Destroyed under the lock, like every other tunnel the pool
            // destroys: a stop that finds no detached tunnel left may free
            // the front end, which the destructor still uses.
            LOG_INFO("Vtunnel[%p]: last user gone, destroying it", (void*)vt);
            detached_.erase(it);
        } else if (removeWaitCount_ > 0) {
            LOG_DEBUG("Vtunnel[%p]: signal removeCond for vtId %u", (void*)vt, vt->GetLocalVtId());
            // Broadcast, because threads waiting to remove different tunnels share this one
            // condition.
            VPLCond_Broadcast(&removeCond_);
        }
    }
    return count;
}

// Mutex held, and the id already erased from the map. Ownership passes to detached_, keyed by
// pointer because VtunnelRelease is given only the pointer.
void Pool::detachBusy(uint32_t vtId, Vtunnel* vt)
{
    LOG_WARN("vtId %u still in use, erase from vtunnel map (entries %lu)", vtId, (unsigned long)vtunnels_.size());
    detached_[vt] = std::unique_ptr<Vtunnel>(vt);
}

// Callers should release their own reference first, or the wait runs its full course. A result of
// 0 means that the id is gone, but a busy tunnel may live on in detached_ until its last user
// releases it.
int Pool::VtunnelRemove(uint32_t vtId)
{
    MutexAutoLock lock(&mutex_);
    for (int tries = 1;; tries++) {
        // Looked up afresh on each pass, since a sweep or another remover may have taken the
        // tunnel out during the wait.
        auto it = vtunnels_.find(vtId);
        if (it == vtunnels_.end()) {
            LOG_DEBUG("Cannot find vtId %u in vtunnel map (entries %lu)", vtId, (unsigned long)vtunnels_.size());
            return CCD_ERROR_TS_NO_HANDLE;
        }
        Vtunnel* vt = it->second;
        if (vt->GetRefCount() <= 0) {
            vtunnels_.erase(it);
            delete vt;
            LOG_INFO("Erased vtId %u from vtunnel map (entries %lu)", vtId, (unsigned long)vtunnels_.size());
            return 0;
        }
        // Passes 1 to 10 may each wait 20 ms, and pass 11 gives up, so a busy tunnel is detached
        // after about 200 ms at most. A wake-up meant for another tunnel also uses up a pass.
        if (tries > kRemoveTries) {
            vtunnels_.erase(it);
            detachBusy(vtId, vt);
            return 0;
        }
        LOG_DEBUG("vtId %u in use ... wait to remove (%d tries)", vtId, tries);
        // Tells VtunnelRelease that a broadcast is needed, and settleAfterSweep that a remover is
        // still inside.
        removeWaitCount_++;
        int rv = VPLCond_TimedWait(&removeCond_, &mutex_, kRemoveWaitUs);
        removeWaitCount_--;
        ASSERT_OR_DIE(removeWaitCount_ >= 0);
        if (rv != 0 && rv != VPL_ERR_TIMEOUT) {
            LOG_ERROR("Wait on remove condVar fails with %d for vtId %u", rv, vtId);
            return rv;
        }
    }
}

// Matching tunnels are closed but stay registered, and their users still have to remove them. The
// device may be either end of the tunnel. ForceClose does not wait for the peer's answer, so the
// mutex can be held for the whole walk. The result is that of the last match, or 0 without one.
int Pool::VtunnelDrop(uint64_t deviceId)
{
    MutexAutoLock lock(&mutex_);
    LOG_INFO("Dropping any active vtunnels for deviceId: %llu", (unsigned long long)deviceId);
    int result = 0;
    for (auto& entry : vtunnels_) {
        if (!entry.second->MatchesDevice(deviceId)) {
            continue;
        }
        LOG_INFO("Vtunnel with deviceId = %llu found!", (unsigned long long)deviceId);
        result = entry.second->ForceClose();
        if (result != 0) {
            LOG_ERROR("Failed to force close vtId %u : %d", entry.first, result);
        }
    }
    return result;
}

// Lock held. Every matching tunnel is closed without the lock and taken out
// of the registry; those still used by another thread go to busy (with the
// sweep's reference).
int Pool::sweep(const std::function<bool(Vtunnel*)>& match, bool stopping, std::map<uint32_t, Vtunnel*>& busy)
{
    int result = 0;
    // Walk by key: the map may change while the lock is released.
    auto it = vtunnels_.begin();
    while (it != vtunnels_.end()) {
        const uint32_t vtId = it->first;
        Vtunnel* vt = it->second;
        if (!match(vt)) {
            ++it;
            continue;
        }
        // This reference stops VtunnelRemove from deleting the tunnel while the mutex is free. It
        // has to be free because Close waits for the peer's FIN_ACK, which may arrive through
        // receive and VtunnelFind.
        vt->AddRefCount(1);
        VPLMutex_Unlock(&mutex_);
        if (stopping) {
            LOG_INFO("Stopping vt %u", vtId);
            result = vt->ForceClose();
        } else {
            LOG_INFO("aborting transmission vt %u", vtId);
            std::string errText;
            result = vt->Close(errText, true);
        }
        VPLMutex_Lock(&mutex_);
        // The iterator may be stale by now, so the entry is looked up again. The pointer is
        // compared as well, in case the id now belongs to another tunnel.
        auto again = vtunnels_.find(vtId);
        if (again != vtunnels_.end() && again->second == vt) {
            vtunnels_.erase(again);
            // A count of 1 is the sweep's own reference, and with the entry erased nobody can gain
            // a new one.
            if (vt->GetRefCount() == 1) {
                delete vt;
            } else {
                LOG_INFO("Another thread active for vt %u", vtId);
                busy[vtId] = vt;
            }
        } else if (vt->AddRefCount(-1) <= 0) {
            // Its user removed it meanwhile and it waited for our reference.
            detached_.erase(vt);
        }
        // Continues at the next higher id whether or not this entry still exists: after 7, with 9
        // and 12 left, it goes on at 9.
        it = vtunnels_.upper_bound(vtId);
    }
    return result;
}

// Lock held.
int Pool::settleAfterSweep(std::map<uint32_t, Vtunnel*>& busy)
{
    // Gives remaining users a short time to finish, then drops the sweep's reference on each busy
    // tunnel. Returns how many tunnels stayed busy, plus one if removers are still waiting.
    int failures = 0;
    if (removeWaitCount_ < 1) {
        VPLMutex_Unlock(&mutex_);
        VPLThread_Sleep(kRemoveWaitUs);
        VPLMutex_Lock(&mutex_);
    } else {
        LOG_INFO("Wait for VtunnelRemove threads (%d remaining)", removeWaitCount_);
        // Woken removers no longer find their id and return. Up to five rounds of 20 ms give them
        // about 100 ms, with the mutex free so that they can run.
        for (int round = 0; round < kWaiterRounds && removeWaitCount_ > 0; round++) {
            VPLCond_Broadcast(&removeCond_);
            VPLMutex_Unlock(&mutex_);
            VPLThread_Sleep(kRemoveWaitUs);
            VPLMutex_Lock(&mutex_);
        }
        if (removeWaitCount_ > 0) {
            LOG_WARN("Threads still waiting in VtunnelRemove (%d)", removeWaitCount_);
            failures++;
        }
    }
    if (!busy.empty()) {
        LOG_INFO("Wait for active tunnels to close (%lu remaining)", (unsigned long)busy.size());
    }
    for (auto& entry : busy) {
        Vtunnel* vt = entry.second;
        if (vt->AddRefCount(-1) <= 0) {
            LOG_INFO("Vtunnel for vt %u is free now, delete it", entry.first);
            delete vt;
        } else {
            // Its last user destroys it when it gives its reference back.
            LOG_WARN("Vtunnel for vt %u still busy, skip delete", entry.first);
            detached_[vt] = std::unique_ptr<Vtunnel>(vt);
            failures++;
        }
    }
    busy.clear();
    return failures;
}

// Matches tunnels that share at least one bit with owner in the low 32 bits: a mask of 6 matches
// owner 2 but not owner 1, and owner 0 matches nothing. The pool stays started, and tunnels still
// busy are left in detached_.
int Pool::VtunnelAbortbySpecifyOwner(int owner)
{
    MutexAutoLock lock(&mutex_);
    std::map<uint32_t, Vtunnel*> busy;
    int result = sweep([owner](Vtunnel* vt) { return ((uint32_t)vt->GetOwnerMask() & (uint32_t)owner) != 0; },
                       false, busy);
    settleAfterSweep(busy);
    return result;
}

// Returns 0 without doing anything unless the pool is started, so a second call is harmless to the
// first.
int Pool::Stop()
{
    MutexAutoLock lock(&mutex_);
    if (state_ != POOL_STATE_STARTED) {
        LOG_INFO("Pool[%p]: invalid state %u", (void*)this, (unsigned)state_);
        return 0;
    }
    // Changed before the mutex is first let go, so that VtunnelAdd and new connection requests are
    // refused and the registry can only shrink from here on.
    state_ = POOL_STATE_STOPPING;
    stopEventThread();
    std::map<uint32_t, Vtunnel*> busy;
    while (!vtunnels_.empty()) {
        LOG_INFO("Stop with %lu entries remaining in vtunnelMap", (unsigned long)vtunnels_.size());
        sweep([](Vtunnel*) { return true; }, true, busy);
    }
    LOG_INFO("Stop processing complete");
    int failures = settleAfterSweep(busy);
    ASSERT_OR_DIE(frontEnd_ != nullptr);
    // Taken out of the member while the mutex is held, then stopped without it, because packet
    // callbacks still in progress need the mutex to finish.
    std::unique_ptr<Network::FrontEnd> frontEnd = std::move(frontEnd_);
    VPLMutex_Unlock(&mutex_);
    int rv = frontEnd->Stop();
    if (rv == 0) {
        frontEnd->WaitStopped();
    }
    VPLMutex_Lock(&mutex_);
    // The tunnels left to their users still point at the front end: it goes
    // with the pool, after them.
    if (detached_.empty()) {
        frontEnd.reset();
    } else {
        retiredFrontEnd_ = std::move(frontEnd);
    }
    state_ = POOL_STATE_STOPPED;
    if (failures > 0) {
        LOG_WARN("Pool[%p]: Stop failed to clear all active threads", (void*)this);
        // An error from the front end takes precedence over the report of tunnels or removers that
        // were still busy.
        return rv != 0 ? rv : CCD_ERROR_TS_WRONG_STATE;
    }
    return rv;
}

} // namespace Ts2::Transport
