#include "RouteManager.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "DeliveryPass.h"
#include "PrxP2PHelpers.h"
#include "TcpDinHelpers.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace Ts2 {
namespace Network {

namespace {

const VPLTime__t kSecond = 1000000;
const size_t kThreadStack = 16 * 1024;
// Sealing workers of one manager at most, and followed turns waiting for
// them at most: past that the enqueuer seals its turn itself, which also
// holds it back.
const unsigned kMaxSealers = 3;
const size_t kMaxQueuedSeals = 16;
// How long the packet thread waits for a route before it looks again.
const VPLTime__t kRouteWait = 10 * kSecond;
// The connection thread looks at its links at least this often.
const VPLTime__t kCycleWait = 10 * kSecond;
// The first upgrade attempt comes this long after the last attempt.
const VPLTime__t kRetryBase = 60 * kSecond;
const int kMaxRetryDoublings = 20;

bool ValidRouteType(int routeType)
{
    return routeType == Link::ROUTE_TYPE_DIN || routeType == Link::ROUTE_TYPE_DEX ||
           routeType == Link::ROUTE_TYPE_P2P || routeType == Link::ROUTE_TYPE_PRX;
}

std::atomic<void (*)(void)> g_incomingRelayHook{nullptr};
std::atomic<RouteUpObserver> g_routeUpObserver{nullptr};

VPLTime__t Now()
{
    return VPLTime_GetMonotonicTime();
}

} // namespace

void SetIncomingRelayHook(void (*hook)(void))
{
    g_incomingRelayHook = hook;
}

void SetRouteUpObserver(RouteUpObserver observer)
{
    g_routeUpObserver = observer;
}

void SafeDestroyEndPoint(Link::EndPoint* endPoint)
{
    int rv = endPoint->Stop();
    if (rv != 0) {
        LOG_ERROR("Stop failed on EndPoint[%p]: err %d", (void*)endPoint, rv);
        return;
    }
    rv = endPoint->WaitStopped();
    if (rv != 0) {
        LOG_ERROR("WaitStopped failed on EndPoint[%p]: err %d", (void*)endPoint, rv);
        return;
    }
    delete endPoint;
}

RouteManager::RouteManager(uint64_t userId, uint64_t deviceId, uint32_t instanceId,
                           Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext,
                           LocalInfo* localInfo, bool acceptOnly)
    : userId_(userId), deviceId_(deviceId), instanceId_(instanceId), rcvdPacketHandler_(rcvdPacketHandler),
      rcvdPacketContext_(rcvdPacketContext), localInfo_(localInfo), acceptOnly_(acceptOnly),
      sealers_(&mutex_, &RouteManager::sealWaiting, this, "RouteManager", "sealing", kMaxSealers)
{
    ASSERT_OR_DIE(rcvdPacketHandler);
    ASSERT_OR_DIE(localInfo);
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&clientsGone_);
    VPLCond_Init(&packetQueued_);
    VPLCond_Init(&connWake_);
    VPLMutex_Init(&routesMutex_);
    VPLCond_Init(&routesChanged_);
    VPLMutex_Init(&sendMutex_);
    VPLCond_Init(&sendDone_);
    VPLCond_Init(&turnsDone_);
    LOG_INFO("RouteManager[%p]: Created for UDI<%llu,%llu,%u>", (void*)this, (unsigned long long)userId,
             (unsigned long long)deviceId, instanceId);
}

RouteManager::~RouteManager()
{
    sealers_.Stop();
    if (!queue_.empty()) {
        LOG_INFO("RouteManager[%p]: Non-empty PacketQueue", (void*)this);
        for (Queued& q : queue_) {
            delete q.packet;
        }
        queue_.clear();
    }
    if (!endPoints_.empty()) {
        LOG_WARN("RouteManager[%p]: %lu EndPoint objs detected", (void*)this, (unsigned long)endPoints_.size());
    }
    if (!activeConnHelpers_.empty() || !doneConnHelpers_.empty()) {
        LOG_WARN("RouteManager[%p]: %d ConnHelper objs detected", (void*)this,
                 (int)(activeConnHelpers_.size() + doneConnHelpers_.size()));
    }
    VPLCond_Destroy(&turnsDone_);
    VPLCond_Destroy(&sendDone_);
    VPLMutex_Destroy(&sendMutex_);
    VPLCond_Destroy(&routesChanged_);
    VPLMutex_Destroy(&routesMutex_);
    VPLCond_Destroy(&connWake_);
    VPLCond_Destroy(&packetQueued_);
    VPLCond_Destroy(&clientsGone_);
    VPLMutex_Destroy(&mutex_);
    if (totalPackets_ != 0 && totalTimeUs_ != 0) {
        const unsigned long long ms = totalTimeUs_ / 1000;
        LOG_INFO("Total size: %lu, total packets: %lu, total time: %llu ms, average cost: %.2f ms, throughput: %.2f "
                 "KBps",
                 (unsigned long)totalSize_, (unsigned long)totalPackets_, ms, (double)ms / totalPackets_,
                 totalSize_ * 1000.0 / totalTimeUs_);
    }
    LOG_INFO("RouteManager[%p]: Destroyed", (void*)this);
}

int RouteManager::Start()
{
    MutexAutoLock lock(&mutex_);
    if (stopState_ != 0) {
        LOG_ERROR("RouteManager[%p]: Wrong stop state %d", (void*)this, stopState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (packetThreadState_ != 0) {
        LOG_ERROR("RouteManager[%p]: Wrong packet thread state %d", (void*)this, packetThreadState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (connThreadState_ != 0) {
        LOG_ERROR("RouteManager[%p]: Wrong connection thread state %d", (void*)this, connThreadState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    int result = 0;
    packetThreadState_ = 1;
    int rv = Util_SpawnThread(&RouteManager::packetThreadMain, this, kThreadStack, 1, &packetThread_);
    if (rv != 0) {
        LOG_ERROR("RouteManager[%p]: Failed to spawn packet thread: err %d", (void*)this, rv);
        packetThreadState_ = 0;
        result = rv;
    }
    connThreadState_ = 1;
    rv = Util_SpawnThread(&RouteManager::connThreadMain, this, kThreadStack, 1, &connThread_);
    if (rv != 0) {
        LOG_ERROR("RouteManager[%p]: Failed to spawn connection thread: err %d", (void*)this, rv);
        connThreadState_ = 0;
        result = rv;
    }
    liveStats_ = RouteStats();
    reportedStats_ = RouteStats();
    return result;
}

int RouteManager::Stop()
{
    LOG_INFO("RouteManager[%p]: Stop request received", (void*)this);
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ == 1) {
            LOG_WARN("RouteManager[%p]: Stop state is already %d", (void*)this, stopState_);
            return 0;
        }
        stopState_ = 1;
    }
    {
        MutexAutoLock routes(&routesMutex_);
        for (auto& entry : endPoints_) {
            int rv = entry.second->Stop();
            if (rv != 0) {
                LOG_ERROR("RouteManager[%p]: Stop failed on EndPoint[%p]: err %d", (void*)this, (void*)entry.second,
                          rv);
            }
        }
        VPLCond_Broadcast(&routesChanged_);
    }
    {
        MutexAutoLock lock(&mutex_);
        VPLCond_Signal(&packetQueued_);
        VPLCond_Signal(&connWake_);
    }
    LOG_INFO("RouteManager[%p]: Stop request propagated: err %d", (void*)this, 0);
    return 0;
}

int RouteManager::WaitStopped()
{
    LOG_INFO("RouteManager[%p]: Waiting for obj to Stop", (void*)this);
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ != 1) {
            LOG_ERROR("RouteManager[%p]: Wrong stop state %d", (void*)this, stopState_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        while (clientCount_ > 0) {
            LOG_INFO("RouteManager[%p]: Waiting for %d client threads to leave", (void*)this, clientCount_);
            int rv = VPLCond_TimedWait(&clientsGone_, &mutex_, VPLTIME_INVALID);
            if (rv != 0) {
                LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
                break;
            }
        }
    }
    // Every handed turn was prepared before its client count went.
    sealers_.Stop();
    int rv = joinThread(&packetThreadState_, &packetThread_, "packet");
    if (rv == 0) {
        rv = joinThread(&connThreadState_, &connThread_, "connection");
    }
    if (rv != 0) {
        // Its thread may still run: nothing it uses is torn down.
        return rv;
    }
    const int result = 0;

    // Helpers: each one reaped once, even when it finished while being
    // force-closed and so sits in both collections.
    std::vector<Link::ConnectHelper*> active;
    {
        MutexAutoLock routes(&routesMutex_);
        active.assign(activeConnHelpers_.begin(), activeConnHelpers_.end());
    }
    for (Link::ConnectHelper* h : active) {
        h->ForceClose();
    }
    for (;;) {
        Link::ConnectHelper* helper = nullptr;
        {
            MutexAutoLock routes(&routesMutex_);
            if (!activeConnHelpers_.empty()) {
                helper = *activeConnHelpers_.begin();
                activeConnHelpers_.erase(activeConnHelpers_.begin());
            } else if (!doneConnHelpers_.empty()) {
                helper = doneConnHelpers_.front();
                doneConnHelpers_.pop_front();
            } else {
                break;
            }
            // Its finished call may still move it to the done list.
            doneConnHelpers_.erase(std::remove(doneConnHelpers_.begin(), doneConnHelpers_.end(), helper),
                                   doneConnHelpers_.end());
        }
        int rv = helper->WaitDone();
        MutexAutoLock routes(&routesMutex_);
        doneConnHelpers_.erase(std::remove(doneConnHelpers_.begin(), doneConnHelpers_.end(), helper),
                               doneConnHelpers_.end());
        routes.UnlockNow();
        if (rv == 0) {
            delete helper;
        } else {
            LOG_ERROR("RouteManager[%p]: WaitDone failed on ConnectHelper[%p]: err %d", (void*)this, (void*)helper, rv);
        }
    }

    for (;;) {
        Link::EndPoint* endPoint = nullptr;
        {
            MutexAutoLock routes(&routesMutex_);
            if (endPoints_.empty()) {
                break;
            }
            endPoint = endPoints_.begin()->second;
            endPoints_.erase(endPoints_.begin());
        }
        int rv = endPoint->WaitStopped();
        if (rv == 0) {
            delete endPoint;
        } else {
            LOG_ERROR("RouteManager[%p]: WaitStopped failed on EndPoint[%p]: err %d", (void*)this, (void*)endPoint, rv);
        }
    }
    LOG_INFO("RouteManager[%p]: Obj has Stopped: err %d", (void*)this, result);
    return result;
}

int RouteManager::joinThread(int* state, VPLDetachableThreadHandle_t* handle, const char* name)
{
    {
        MutexAutoLock lock(&mutex_);
        if (*state == 0) {
            return 0;
        }
    }
    int rv = VPLDetachableThread_Join(handle);
    MutexAutoLock lock(&mutex_);
    if (rv != 0) {
        LOG_ERROR("RouteManager[%p]: Failed to join %s thread: err %d", (void*)this, name, rv);
        return rv;
    }
    *state = 0;
    return 0;
}

int RouteManager::Enqueue(Packet* packet, VPLTime__t timeoutUs, bool followed)
{
    MutexAutoLock lock(&mutex_);
    clientCount_++;
    if (stopState_ == 1) {
        LOG_WARN("RouteManager[%p]: Method called after Stop", (void*)this);
    }
    int result = 0;
    if ((packetThreadState_ == 1 || packetThreadState_ == 2) && stopState_ == 0 && queue_.empty() && !sending_ &&
        !turnsDiverted_) {
        // A packet with nothing queued before it goes out on this thread
        // (a tunnel's writer, or a link's receive thread acknowledging
        // DATA) when the link takes it: no hand-off to the packet thread.
        // It never waits for the socket, so neither a writer nor a receive
        // thread stalls on a peer that is itself stalled sending to us:
        // what the socket does not take now the link keeps, and the packet
        // thread writes it. Senders seal side by side and take turns only
        // at the socket, in the order they came here.
        const uint64_t number = nextTurn_++;
        Turn turn;
        turn.packet = packet;
        turn.deadline = Now() + timeoutUs;
        if (followed && toSeal_.size() < kMaxQueuedSeals && sealers_.StartLocked()) {
            // The client count goes with the turn: the worker lets it go.
            toSeal_.emplace_back(number, std::move(turn));
            sealers_.QueuedLocked(toSeal_.size());
            return 0;
        }
        lock.UnlockNow();
        prepareTurn(turn);
        lock.Relock(&mutex_);
        turnPrepared(lock, number, std::move(turn));
    } else if (packetThreadState_ == 1 || packetThreadState_ == 2) {
        queue_.push_back({packet, Now() + timeoutUs});
        LOG_DEBUG("RouteManager[%p]: Enqueued Packet[%p]", (void*)this, (void*)packet);
        VPLCond_Signal(&packetQueued_);
    } else {
        LOG_ERROR("RouteManager[%p]: Wrong thread state %d", (void*)this, packetThreadState_);
        result = CCD_ERROR_TS_WRONG_STATE;
    }
    if (--clientCount_ == 0) {
        VPLCond_Broadcast(&clientsGone_);
    }
    return result;
}

int RouteManager::ReadWhileWaiting(bool (*met)(void*), Link::LinkWaitAttach attach, void* context, VPLTime__t deadline)
{
    Link::EndPoint* endPoint = nullptr;
    {
        MutexAutoLock routes(&routesMutex_);
        // The route the tunnel's packets go on is the one its peer answers
        // on; counted in, the link outlives its removal from the routes.
        for (int type = Link::ROUTE_TYPE_DIN; type <= Link::ROUTE_TYPE_PRX; type++) {
            auto it = endPoints_.find(type);
            if (it != endPoints_.end() && it->second->IsUsable()) {
                if (it->second->BeginWaitingRead() == 0) {
                    endPoint = it->second;
                }
                break;
            }
        }
    }
    if (endPoint == nullptr) {
        return 0;
    }
    const int read = endPoint->ReadWhileWaiting(met, attach, context, deadline);
    endPoint->EndWaitingRead();
    return read;
}

void RouteManager::turnPrepared(MutexAutoLock& lock, uint64_t number, Turn turn)
{
    readyTurns_.emplace(number, std::move(turn));
    // The next turn ready and nobody writing: it is this one, or one that a
    // link's receiving thread holds back until it has handed over the
    // packets at hand, which then goes first.
    if (writingTurns_ || readyTurns_.count(turn_) == 0) {
        return;
    }
    // On such a thread the packets its hand-over sends (the ACKs of a burst
    // of DATA) are written together once it ends: each send costs the
    // socket's whole round of work and wakes the peer's reader. Anyone who
    // writes meanwhile takes them along, in their order.
    const int deferred = Link::DeliveryPass_Defer(&RouteManager::flushPass, this);
    if (deferred == 1) {
        // The pass keeps the manager until its flush has run.
        clientCount_++;
    }
    if (deferred == 0) {
        writeTurns(lock);
    }
}

void RouteManager::flushPass(void* self)
{
    RouteManager* manager = static_cast<RouteManager*>(self);
    MutexAutoLock lock(&manager->mutex_);
    manager->writeHeldTurns(lock);
    if (--manager->clientCount_ == 0) {
        VPLCond_Broadcast(&manager->clientsGone_);
    }
}

bool RouteManager::writeHeldTurns(MutexAutoLock& lock)
{
    if (writingTurns_ || readyTurns_.count(turn_) == 0) {
        return false;
    }
    writeTurns(lock);
    return true;
}

bool RouteManager::sealWaiting(void* self, MutexAutoLock& lock)
{
    RouteManager* manager = static_cast<RouteManager*>(self);
    if (manager->toSeal_.empty()) {
        return false;
    }
    auto waiting = std::move(manager->toSeal_.front());
    manager->toSeal_.pop_front();
    if (!waiting.second.cancelled) {
        lock.UnlockNow();
        manager->prepareTurn(waiting.second);
        lock.Relock(&manager->mutex_);
    }
    manager->turnPrepared(lock, waiting.first, std::move(waiting.second));
    if (--manager->clientCount_ == 0) {
        VPLCond_Broadcast(&manager->clientsGone_);
    }
    return true;
}

void RouteManager::writeTurns(MutexAutoLock& lock)
{
    writingTurns_ = true;
    for (;;) {
        auto it = readyTurns_.find(turn_);
        if (it == readyTurns_.end()) {
            break;
        }
        // The turns ready one after another for the same link go in one
        // send: while one is written the others' seals finish, so under
        // load they come in runs, and each send is the socket's whole round
        // of work (and a wake-up of the peer's reader) whatever it carries.
        Turn& first = it->second;
        if (!turnsDiverted_ && !first.cancelled && first.endPoint != nullptr) {
            const size_t n = takeTurnRun(it);
            if (n > 1) {
                writeTurnRun(lock, n);
                continue;
            }
        }
        Turn turn = std::move(it->second);
        readyTurns_.erase(it);
        int sent = 1;
        // Behind a turn no link took, it is written after that one, by the
        // packet thread.
        const bool write = !turnsDiverted_ && !turn.cancelled;
        if (turn.endPoint != nullptr) {
            lock.UnlockNow();
            if (write) {
                sent = writeTurn(turn);
            } else {
                turn.endPoint->EndSend(1);
            }
            lock.Relock(&mutex_);
        }
        turnWritten(turn, sent);
    }
    writingTurns_ = false;
    if (turn_ == nextTurn_) {
        turnsDiverted_ = false;
        turnsRequeued_ = 0;
        if (!queue_.empty() || unsentLeft_) {
            VPLCond_Signal(&packetQueued_);
        }
    }
    VPLCond_Broadcast(&turnsDone_);
}

size_t RouteManager::takeTurnRun(std::map<uint64_t, Turn>::iterator it)
{
    // Only a run of two or more is taken out of the ready turns.
    Link::EndPoint* const endPoint = it->second.endPoint;
    size_t n = 0;
    for (auto next = it; n < kMaxTurnRun && next != readyTurns_.end() && next->first == turn_ + n; ++next, n++) {
        if (next->second.cancelled || next->second.endPoint != endPoint) {
            break;
        }
    }
    if (n < 2) {
        return n;
    }
    for (size_t i = 0; i < n; i++) {
        auto taken = readyTurns_.find(turn_ + i);
        run_[i] = std::move(taken->second);
        readyTurns_.erase(taken);
    }
    return n;
}

void RouteManager::writeTurnRun(MutexAutoLock& lock, size_t n)
{
    Link::EndPoint* const endPoint = run_[0].endPoint;
    Link::EndPoint::SealedFrame frames[kMaxTurnRun];
    for (size_t i = 0; i < n; i++) {
        frames[i] = std::move(run_[i].frame);
    }
    lock.UnlockNow();
    const VPLTime__t before = Now();
    size_t whole = 0;
    const int rv = endPoint->WriteFramesNoWait(frames, n, whole);
    endPoint->EndSend(rv, (int)n);
    const int sent = rv == 0 || rv == 2 ? rv : 1;
    if (sent != 1) {
        MutexAutoLock routes(&routesMutex_);
        for (size_t i = 0; i < n; i++) {
            countSendLocked(run_[i].type, *run_[i].packet, i == 0 ? before : Now());
        }
    }
    lock.Relock(&mutex_);
    for (size_t i = 0; i < n; i++) {
        turnWritten(run_[i], sent == 0 || i < whole ? 0 : sent);
        run_[i] = Turn();
    }
}

void RouteManager::turnWritten(Turn& turn, int sent)
{
    if (turn.cancelled) {
        delete turn.packet;
    } else if (sent == 1) {
        // Still in line where it came: the queue holds, in front, the
        // turns diverted before it, then what was queued since.
        queue_.insert(queue_.begin() + (std::ptrdiff_t)turnsRequeued_, {turn.packet, turn.deadline});
        turnsRequeued_++;
        turnsDiverted_ = true;
    } else {
        delete turn.packet;
        unsentLeft_ = unsentLeft_ || sent == 2;
    }
    turn.packet = nullptr;
    turn_++;
}

void RouteManager::prepareTurn(Turn& turn)
{
    {
        MutexAutoLock routes(&routesMutex_);
        // Only where the packet thread would send it without waiting: a lone
        // relayed route still held back leaves it to that thread.
        if (endPoints_.empty()) {
            return;
        }
        if (endPoints_.size() == 1 && endPoints_.begin()->first == Link::ROUTE_TYPE_PRX) {
            const VPLTime__t delay = (VPLTime__t)std::max(0, localInfo_->GetUsePrxDelaySec()) * kSecond;
            const VPLTime__t created = endPoints_.begin()->second->GetCreateTime();
            const VPLTime__t now = Now();
            if ((now > created ? now - created : 0) < delay) {
                return;
            }
        }
        for (int type = Link::ROUTE_TYPE_DIN; type <= Link::ROUTE_TYPE_PRX; type++) {
            auto it = endPoints_.find(type);
            if (it == endPoints_.end() || !it->second->IsUsable()) {
                continue;
            }
            // The best route only: not taken now, or failed, the packet
            // thread takes over and decides as it always does. Counted in
            // as its sender, the link outlives its removal from the routes
            // until this turn is written.
            const int rv = it->second->BeginSend();
            if (rv != 0) {
                it->second->EndSend(rv);
                return;
            }
            turn.endPoint = it->second;
            turn.type = type;
            break;
        }
    }
    if (turn.endPoint != nullptr && turn.endPoint->SealFrame(*turn.packet, turn.frame) != 0) {
        turn.endPoint->EndSend(-1);
        turn.endPoint = nullptr;
    }
}

int RouteManager::writeTurn(Turn& turn)
{
    if (turn.endPoint == nullptr) {
        return 1;
    }
    const VPLTime__t before = Now();
    const int rv = turn.endPoint->WriteFrameNoWait(std::move(turn.frame));
    turn.endPoint->EndSend(rv);
    if (rv == 1) {
        return rv; // nothing went
    }
    countSend(turn.type, *turn.packet, before);
    return rv == 0 || rv == 2 ? rv : 1;
}

int RouteManager::CancelDataPackets(uint32_t vtId)
{
    // The queue first, then the send in progress: a packet the packet thread
    // takes after the removal is not the tunnel's, and the one it may have
    // taken before has been sent when this returns. (Waiting first would let
    // the thread take the tunnel's next packet in between.)
    {
        MutexAutoLock lock(&mutex_);
        clientCount_++;
        if (stopState_ == 1) {
            LOG_WARN("RouteManager[%p]: Method called after Stop", (void*)this);
        }
        // The turns taken before this call are written or back in the queue
        // first: a packet sent at once may still refer to the tunnel's bytes.
        // Those still waiting for their turn are dropped as queued ones are.
        const uint64_t taken = nextTurn_;
        for (;;) {
            auto cancel = [&](uint64_t number, Turn& turn) {
                const Packet* p = turn.packet;
                if (number < taken && p->GetPktType() == TS_PKT_DATA && p->srcVtId == vtId) {
                    turn.cancelled = true;
                }
            };
            for (auto& entry : readyTurns_) {
                cancel(entry.first, entry.second);
            }
            for (auto& entry : toSeal_) {
                cancel(entry.first, entry.second);
            }
            if (turn_ >= taken) {
                break;
            }
            // Turns a receiving thread holds until its hand-over ends are
            // not waited for: that thread may be this one, or wait for a
            // lock this caller holds.
            if (writeHeldTurns(lock)) {
                continue;
            }
            int rv = VPLCond_TimedWait(&turnsDone_, &mutex_, VPLTIME_INVALID);
            if (rv != 0) {
                LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
                break;
            }
        }
        for (auto it = queue_.begin(); it != queue_.end();) {
            Packet* p = it->packet;
            if (p != nullptr && p->GetPktType() == TS_PKT_DATA && p->srcVtId == vtId) {
                delete p;
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        if (--clientCount_ == 0) {
            VPLCond_Broadcast(&clientsGone_);
        }
    }
    MutexAutoLock send(&sendMutex_);
    while (sendInProgress_) {
        int rv = VPLCond_TimedWait(&sendDone_, &sendMutex_, VPLTIME_INVALID);
        if (rv != 0) {
            LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
            break;
        }
    }
    return 0;
}

void* RouteManager::packetThreadMain(void* arg)
{
    static_cast<RouteManager*>(arg)->packetLoop();
    return nullptr;
}

void RouteManager::packetLoop()
{
    MutexAutoLock lock(&mutex_);
    if (packetThreadState_ != 1) {
        LOG_ERROR("RouteManager[%p]: Wrong thread state %d", (void*)this, packetThreadState_);
        return;
    }
    packetThreadState_ = 2;
    for (;;) {
        bool failed = false;
        while (((queue_.empty() && !unsentLeft_) || sending_ || turn_ != nextTurn_) && stopState_ != 1) {
            int rv = VPLCond_TimedWait(&packetQueued_, &mutex_, VPLTIME_INVALID);
            if (rv != 0) {
                LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
                failed = true;
                break;
            }
        }
        if (failed || stopState_ == 1) {
            break;
        }
        if (unsentLeft_) {
            unsentLeft_ = false;
            sending_ = true;
            VPLMutex_Unlock(&mutex_);
            finishUnsent();
            VPLMutex_Lock(&mutex_);
            sending_ = false;
            continue;
        }
        VPLMutex_Unlock(&mutex_);
        const bool hasRoute = checkAndWaitRoutes();
        VPLMutex_Lock(&mutex_);
        if (stopState_ == 1) {
            break;
        }
        if (queue_.empty() || sending_ || turn_ != nextTurn_) {
            continue;
        }
        LOG_DEBUG("RouteManager[%p]: Found %lu packets in queue", (void*)this, (unsigned long)queue_.size());
        Queued head = queue_.front();
        if (head.packet == nullptr) {
            queue_.pop_front();
            continue;
        }
        const VPLTime__t now = Now();
        if (now > head.deadline) {
            LOG_INFO("RouteManager[%p]: Dropping %p: %s Packet[Seq: %llu, Ack: %llu] for being stale: age %lluus",
                     (void*)this, (void*)head.packet, Packet_TypeName(head.packet->GetPktType()),
                     (unsigned long long)head.packet->seqNum, (unsigned long long)head.packet->ackNum,
                     (unsigned long long)(now - head.deadline));
            delete head.packet;
            queue_.pop_front();
            continue;
        }
        if (!hasRoute) {
            continue;
        }
        queue_.pop_front();
        sending_ = true;
        {
            MutexAutoLock send(&sendMutex_);
            sendInProgress_ = true;
        }
        VPLMutex_Unlock(&mutex_);
        if (!trySendViaBestRoute(head.packet)) {
            LOG_WARN("RouteManager[%p]: Fail to send packets", (void*)this);
        }
        delete head.packet;
        {
            MutexAutoLock send(&sendMutex_);
            sendInProgress_ = false;
            VPLCond_Broadcast(&sendDone_);
        }
        VPLMutex_Lock(&mutex_);
        sending_ = false;
    }
    LOG_INFO("RouteManager[%p]: Stopping state detected in packet thread", (void*)this);
    {
        MutexAutoLock send(&sendMutex_);
        sendInProgress_ = false;
        VPLCond_Broadcast(&sendDone_);
    }
    packetThreadState_ = 3;
    LOG_INFO("RouteManager[%p]: Packet service thread exiting", (void*)this);
}

bool RouteManager::stopping()
{
    MutexAutoLock lock(&mutex_);
    return stopState_ == 1;
}

bool RouteManager::checkAndWaitRoutes()
{
    bool empty;
    {
        MutexAutoLock routes(&routesMutex_);
        empty = endPoints_.empty();
    }
    if (empty) {
        wakeConnThread(&routeRequested_);
    }
    MutexAutoLock routes(&routesMutex_);
    while (endPoints_.empty()) {
        if (stopping()) {
            LOG_INFO("RouteManager[%p]: Stopping state detected", (void*)this);
            return false;
        }
        int rv = VPLCond_TimedWait(&routesChanged_, &routesMutex_, kRouteWait);
        if (rv == VPL_ERR_TIMEOUT) {
            LOG_WARN("RouteManager[%p]: No available routes after %llu secs", (void*)this,
                     (unsigned long long)(kRouteWait / kSecond));
            return false;
        }
        if (rv != 0) {
            LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
            return false;
        }
    }
    // A lone relayed route is held back for a while, so that a better one
    // can come up first.
    const VPLTime__t delay = (VPLTime__t)std::max(0, localInfo_->GetUsePrxDelaySec()) * kSecond;
    while (!stopping() && endPoints_.size() == 1 && endPoints_.begin()->first == Link::ROUTE_TYPE_PRX) {
        const VPLTime__t created = endPoints_.begin()->second->GetCreateTime();
        const VPLTime__t now = Now();
        const VPLTime__t age = now > created ? now - created : 0;
        if (age >= delay) {
            break;
        }
        int rv = VPLCond_TimedWait(&routesChanged_, &routesMutex_, delay - age);
        if (rv != 0 && rv != VPL_ERR_TIMEOUT) {
            LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
            break;
        }
    }
    return !endPoints_.empty();
}

bool RouteManager::trySendViaBestRoute(Packet* packet)
{
    MutexAutoLock routes(&routesMutex_);
    if (endPoints_.empty()) {
        LOG_WARN("RouteManager[%p]: No available routes", (void*)this);
    } else {
        for (int type = Link::ROUTE_TYPE_DIN; type <= Link::ROUTE_TYPE_PRX; type++) {
            auto it = endPoints_.find(type);
            if (it == endPoints_.end() || !it->second->IsUsable()) {
                continue;
            }
            const int rv = sendOnRouteLocked(type, it->second, packet);
            if (rv == 0) {
                return true;
            }
            LOG_ERROR("RouteManager[%p]: Send failed: err %d", (void*)this, rv);
        }
    }
    routes.UnlockNow();
    wakeConnThread(&connWakeup_);
    return false;
}

void RouteManager::finishUnsent()
{
    MutexAutoLock routes(&routesMutex_);
    for (auto& entry : endPoints_) {
        // A failure has ended that link; the tunnels retransmit what it lost.
        (void)entry.second->FinishUnsent();
    }
}

// Routes mutex held.
int RouteManager::sendOnRouteLocked(int type, Link::EndPoint* endPoint, Packet* packet)
{
    const VPLTime__t before = Now();
    const int rv = endPoint->Send(*packet);
    countSendLocked(type, *packet, before);
    return rv;
}

void RouteManager::countSend(int type, const Packet& packet, VPLTime__t before)
{
    MutexAutoLock routes(&routesMutex_);
    countSendLocked(type, packet, before);
}

// Routes mutex held.
void RouteManager::countSendLocked(int type, const Packet& packet, VPLTime__t before)
{
    const VPLTime__t after = Now();
    const VPLTime__t cost = after > before ? after - before : before - after;
    const size_t size = packet.GetMaxSerializedSize();
    totalTimeUs_ += cost;
    totalPackets_ += 1;
    totalSize_ += (uint32_t)size;
    LOG_DEBUG("%s Packet[Seq: %llu, Ack: %llu]: sent by route %d, cost: %lluus", Packet_TypeName(packet.GetPktType()),
              (unsigned long long)packet.seqNum, (unsigned long long)packet.ackNum, type, (unsigned long long)cost);
    if (!acceptOnly_) {
        MutexAutoLock lock(&mutex_);
        liveStats_.value[type][STAT_BYTES] += size;
        liveStats_.value[type][STAT_SEND_TIME] += cost;
    }
}

void RouteManager::wakeConnThread(bool* flag)
{
    MutexAutoLock lock(&mutex_);
    *flag = true;
    VPLCond_Signal(&connWake_);
}

void RouteManager::addLiveStat(int routeType, int kind, uint64_t amount)
{
    if (acceptOnly_) {
        return;
    }
    MutexAutoLock lock(&mutex_);
    liveStats_.value[routeType][kind] += amount;
}

void RouteManager::snapshotStatistics(bool commit, RouteStats* reported)
{
    MutexAutoLock lock(&mutex_);
    for (int type = 1; type <= 4; type++) {
        for (int kind = 0; kind < 4; kind++) {
            if (commit) {
                liveStats_.value[type][kind] -= reportedStats_.value[type][kind];
                reportedStats_.value[type][kind] = 0;
            } else {
                reportedStats_.value[type][kind] = liveStats_.value[type][kind];
            }
        }
    }
    if (!commit && reported != nullptr) {
        *reported = reportedStats_;
    }
}

bool RouteManager::hasNonDinOnlyLocked() const
{
    return !endPoints_.empty() && endPoints_.count(Link::ROUTE_TYPE_DIN) == 0;
}

void* RouteManager::connThreadMain(void* arg)
{
    static_cast<RouteManager*>(arg)->connLoop();
    return nullptr;
}

void RouteManager::connLoop()
{
    const VPLTime__t t0 = Now();
    {
        MutexAutoLock lock(&mutex_);
        if (connThreadState_ != 1) {
            LOG_ERROR("RouteManager[%p]: Wrong thread state %d", (void*)this, connThreadState_);
            return;
        }
        connThreadState_ = 2;
    }
    localInfo_->RegisterNetworkConnectedCallback(this, &RouteManager::reportNetworkConnected);
    VPLTime__t lastAttemptTime = t0;
    VPLTime__t retryInterval = kRetryBase;
    int attempts = 0;
    VPLTime__t nextRetryTime = t0 + kRetryBase;
    VPLTime__t cycleWait = kCycleWait;

    for (;;) {
        bool netEvent = false;
        bool routeReq = false;
        {
            MutexAutoLock lock(&mutex_);
            bool failed = false;
            while (stopState_ != 1 && !netConnectedEvent_ && !routeRequested_ && !connWakeup_) {
                connCycleWaitThread_.store(std::this_thread::get_id());
                int rv = VPLCond_TimedWait(&connWake_, &mutex_, cycleWait);
                connCycleWaitThread_.store(std::thread::id());
                if (rv == VPL_ERR_TIMEOUT) {
                    break;
                }
                if (rv != 0) {
                    LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
                    failed = true;
                    break;
                }
            }
            if (failed) {
                break;
            }
            connWakeup_ = false;
            netEvent = netConnectedEvent_;
            netConnectedEvent_ = false;
            routeReq = routeRequested_;
            routeRequested_ = false;
            if (stopState_ == 1) {
                LOG_INFO("RouteManager[%p]: Stopping state detected in connection thread", (void*)this);
                break;
            }
        }
        {
            MutexAutoLock routes(&routesMutex_);
            MutexAutoLock lock(&mutex_);
            if (resetRetryTimeout_) {
                resetRetryTimeout_ = false;
                LOG_INFO("RouteManager[%p]: Reset retry timeout to %llu secs", (void*)this,
                         (unsigned long long)(kRetryBase / kSecond));
                attempts = 0;
                retryInterval = kRetryBase;
            }
        }
        validateEndPoints(netEvent && localInfo_->GetTestNetworkEnv() != 0);
        if (!acceptOnly_) {
            dropWorseEndPoints();
        }
        bool attempt = false;
        if (!acceptOnly_) {
            MutexAutoLock routes(&routesMutex_);
            MutexAutoLock lock(&mutex_);
            const bool nonDinOnly = hasNonDinOnlyLocked();
            attempt = routeReq || (netEvent && nonDinOnly) ||
                      ((netEvent || !connAttempted_) && endPoints_.empty() && routeLost_) ||
                      (nonDinOnly && Now() >= nextRetryTime);
        }
        if (attempt) {
            LOG_INFO("RouteManager[%p]: Connecting...", (void*)this);
            attempts = std::min(attempts + 1, kMaxRetryDoublings);
            retryInterval = ((VPLTime__t)1 << attempts) * kRetryBase;
            lastAttemptTime = Now();
            LOG_INFO("RouteManager[%p]: Set retry timeout to %llu secs", (void*)this,
                     (unsigned long long)(retryInterval / kSecond));
            tryTcpDinConn();
            const VPLTime__t delay = (VPLTime__t)std::max(0, localInfo_->GetAttemptPrxP2PDelaySec()) * kSecond;
            bool stop = false;
            bool needProxy = false;
            {
                MutexAutoLock routes(&routesMutex_);
                if (endPoints_.empty()) {
                    while (!activeConnHelpers_.empty() && endPoints_.empty()) {
                        int rv = VPLCond_TimedWait(&routesChanged_, &routesMutex_, delay);
                        if (rv == VPL_ERR_TIMEOUT) {
                            break;
                        }
                        if (rv != 0) {
                            LOG_ERROR("RouteManager[%p]: CondVar failed: err %d", (void*)this, rv);
                            stop = true;
                            break;
                        }
                        MutexAutoLock lock(&mutex_);
                        if (stopState_ == 1) {
                            LOG_INFO("RouteManager[%p]: Stopping state detected", (void*)this);
                            stop = true;
                            break;
                        }
                    }
                    needProxy = !stop && endPoints_.empty();
                }
            }
            if (stop) {
                break;
            }
            if (needProxy) {
                tryTcpPrxP2pConns();
            }
            MutexAutoLock routes(&routesMutex_);
            MutexAutoLock lock(&mutex_);
            connAttempted_ = true;
            if (!endPoints_.empty()) {
                routeRequested_ = false;
            }
        }
        {
            MutexAutoLock routes(&routesMutex_);
            if (!acceptOnly_ && hasNonDinOnlyLocked()) {
                const VPLTime__t now = Now();
                cycleWait = std::min(nextRetryTime > now ? nextRetryTime - now : 0, kCycleWait);
                nextRetryTime = lastAttemptTime + retryInterval;
            } else {
                cycleWait = kCycleWait;
            }
        }
        purgeDoneConnHelpers();
    }
    {
        MutexAutoLock lock(&mutex_);
        connThreadState_ = 3;
    }
    localInfo_->UnregisterNetworkConnectedCallback(this);
    LOG_INFO("RouteManager[%p]: Connection service thread exiting", (void*)this);
}

void RouteManager::validateEndPoints(bool purgeAll)
{
    for (int type = Link::ROUTE_TYPE_DIN; type <= Link::ROUTE_TYPE_PRX; type++) {
        MutexAutoLock routes(&routesMutex_);
        auto it = endPoints_.find(type);
        if (it == endPoints_.end()) {
            continue;
        }
        Link::EndPoint* endPoint = it->second;
        if (!purgeAll && endPoint->IsUsable()) {
            continue;
        }
        LOG_INFO("RouteManager[%p]: Purging invalid EndPoint[%p]", (void*)this, (void*)endPoint);
        endPoints_.erase(it);
        if (purgeAll || !endPoint->ClosedNormally()) {
            MutexAutoLock lock(&mutex_);
            routeLost_ = true;
            connAttempted_ = false;
        }
        routes.UnlockNow();
        SafeDestroyEndPoint(endPoint);
    }
}

void RouteManager::dropWorseEndPoints()
{
    std::vector<Link::EndPoint*> dropped;
    {
        MutexAutoLock routes(&routesMutex_);
        if (endPoints_.size() <= 1) {
            return;
        }
        // The map is ordered by route type: the first entry is the best.
        for (auto it = std::next(endPoints_.begin()); it != endPoints_.end();) {
            dropped.push_back(it->second);
            it = endPoints_.erase(it);
        }
    }
    for (Link::EndPoint* endPoint : dropped) {
        SafeDestroyEndPoint(endPoint);
    }
}

void RouteManager::startHelper(Link::ConnectHelper* helper, const char* name, int statRoute)
{
    {
        MutexAutoLock routes(&routesMutex_);
        activeConnHelpers_.insert(helper);
    }
    int rv = helper->Connect();
    if (rv != 0) {
        LOG_ERROR("RouteManager[%p]: Connect failed on %s[%p]: err %d", (void*)this, name, (void*)helper, rv);
        {
            MutexAutoLock routes(&routesMutex_);
            activeConnHelpers_.erase(helper);
            doneConnHelpers_.erase(std::remove(doneConnHelpers_.begin(), doneConnHelpers_.end(), helper),
                                   doneConnHelpers_.end());
        }
        int w = helper->WaitDone();
        if (w != 0) {
            LOG_ERROR("RouteManager[%p]: WaitDone failed on %s[%p]: err %d", (void*)this, name, (void*)helper, w);
            return;
        }
        delete helper;
    }
    addLiveStat(statRoute, STAT_ATTEMPTS, 1);
}

void RouteManager::tryTcpDinConn()
{
    if ((localInfo_->GetPelnaMode() & 0x1) != 0) {
        return;
    }
    auto* helper = new (std::nothrow) Link::TcpDinConnHelper(userId_, deviceId_, instanceId_,
                                                             &RouteManager::connectedSocketHandler, this, localInfo_);
    if (helper == nullptr) {
        LOG_ERROR("RouteManager[%p]: No memory to create TcpDinConnHelper obj", (void*)this);
        return;
    }
    startHelper(helper, "TcpDinConnHelper", Link::ROUTE_TYPE_DIN);
}

void RouteManager::tryTcpPrxP2pConns()
{
    if ((localInfo_->GetPelnaMode() & 0xC) == 0xC) {
        return;
    }
    auto* helper = new (std::nothrow) Link::PrxP2PConnHelper(userId_, deviceId_, instanceId_,
                                                             &RouteManager::connectedSocketHandler, this, localInfo_);
    if (helper == nullptr) {
        LOG_ERROR("RouteManager[%p]: No memory to create PrxP2PConnHelper obj", (void*)this);
        return;
    }
    startHelper(helper, "PrxP2PConnHelper", Link::ROUTE_TYPE_PRX);
}

void RouteManager::purgeDoneConnHelpers()
{
    std::deque<Link::ConnectHelper*> done;
    {
        MutexAutoLock routes(&routesMutex_);
        done.swap(doneConnHelpers_);
    }
    for (Link::ConnectHelper* helper : done) {
        int rv = helper->WaitDone();
        if (rv == 0) {
            delete helper;
        } else {
            LOG_ERROR("RouteManager[%p]: WaitDone failed on ConnectHelper[%p]: err %d", (void*)this, (void*)helper, rv);
        }
    }
}

void RouteManager::connectedSocketHandler(VPLSocket_t socket, int routeType, std::string* sessionKey,
                                          Link::ConnectHelper* helper, void* context)
{
    auto* self = static_cast<RouteManager*>(context);
    if (routeType == 0) {
        delete sessionKey;
        MutexAutoLock routes(&self->routesMutex_);
        if (self->activeConnHelpers_.erase(helper) != 0) {
            self->doneConnHelpers_.push_back(helper);
        }
        VPLCond_Broadcast(&self->routesChanged_);
        return;
    }
    ASSERT_OR_DIE(routeType == Link::ROUTE_TYPE_DIN || routeType == Link::ROUTE_TYPE_DEX ||
                  routeType == Link::ROUTE_TYPE_P2P || routeType == Link::ROUTE_TYPE_PRX);
    self->AddConnectedSocket(socket, routeType, sessionKey, 0);
    if (!self->acceptOnly_) {
        MutexAutoLock lock(&self->mutex_);
        self->liveStats_.value[routeType][STAT_CONNECTIONS] += 1;
        if (routeType == Link::ROUTE_TYPE_PRX) {
            auto* prx = dynamic_cast<Link::PrxP2PConnHelper*>(helper);
            if (prx != nullptr && prx->IsP2PAttempted()) {
                self->liveStats_.value[Link::ROUTE_TYPE_P2P][STAT_ATTEMPTS] += 1;
            }
        }
    }
}

int RouteManager::AddConnectedSocket(VPLSocket_t socket, int routeType, std::string* sessionKey, int isIncoming)
{
    if (!ValidRouteType(routeType)) {
        LOG_ERROR("RouteManager[%p]: Ignoring socket with invalid RouteType %d", (void*)this, routeType);
        VPLSocket_Close(socket);
        delete sessionKey;
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    {
        // A link added after Stop would never be stopped: refused.
        MutexAutoLock lock(&mutex_);
        if (stopState_ != 0) {
            LOG_ERROR("RouteManager[%p]: Wrong stop state %d", (void*)this, stopState_);
            VPLSocket_Close(socket);
            delete sessionKey;
            return CCD_ERROR_TS_WRONG_STATE;
        }
    }
    int one = 1;
    if (routeType == Link::ROUTE_TYPE_PRX &&
        VPLSocket_SetSockOpt(socket, VPLSOCKET_IPPROTO_TCP, VPLSOCKET_TCP_NODELAY, &one, sizeof(one)) != 0) {
        LOG_WARN("RouteManager[%p]: Failed to set TCP no-delay on Socket[%i]", (void*)this, socket);
    }
    int noDelay = 0;
    if (VPLSocket_GetSockOpt(socket, VPLSOCKET_IPPROTO_TCP, VPLSOCKET_TCP_NODELAY, &noDelay, sizeof(noDelay)) == 0) {
        LOG_INFO("RouteManager[%p]: Socket[%i] TCP no-delay state %d", (void*)this, socket, noDelay);
    } else {
        LOG_WARN("RouteManager[%p]: Failed to get TCP no-delay state of Socket[%i]", (void*)this, socket);
    }
    const int sendBufSize = localInfo_->GetSendBufSize();
    if (sendBufSize > 0 && VPLSocket_SetSockOpt(socket, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_SNDBUF, &sendBufSize,
                                                sizeof(sendBufSize)) != 0) {
        LOG_WARN("RouteManager[%p]: Failed to set send buffer size to %d on Socket[%i]", (void*)this, sendBufSize,
                 socket);
    }
    int actual = 0;
    if (VPLSocket_GetSockOpt(socket, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_SNDBUF, &actual, sizeof(actual)) == 0) {
        LOG_INFO("RouteManager[%p]: Send buffer size of Socket[%i] is %d", (void*)this, socket, actual);
    } else {
        LOG_WARN("RouteManager[%p]: Failed to get send buffer size of Socket[%i]", (void*)this, socket);
    }

    auto* endPoint = new (std::nothrow)
        Link::EndPoint(socket, userId_, deviceId_, instanceId_, sessionKey, isIncoming != 0, rcvdPacketHandler_,
                       rcvdPacketContext_, &RouteManager::endPointExitHandler, this, routeType, localInfo_);
    if (endPoint == nullptr) {
        LOG_ERROR("RouteManager[%p]: No memory to create EndPoint obj", (void*)this);
        VPLSocket_Close(socket);
        delete sessionKey;
        return CCD_ERROR_TS_NOMEM;
    }
    int rv = endPoint->Start();
    if (rv != 0) {
        LOG_ERROR("RouteManager[%p]: Start failed on EndPoint[%p]: err %d", (void*)this, (void*)endPoint, rv);
        // The end point owns the socket and closes it.
        SafeDestroyEndPoint(endPoint);
        return rv;
    }
    Link::EndPoint* replaced = nullptr;
    bool relayedIn = false;
    {
        MutexAutoLock routes(&routesMutex_);
        if (stopping()) {
            // Stop came during the negotiation and has already stopped the
            // links it found.
            routes.UnlockNow();
            LOG_ERROR("RouteManager[%p]: Wrong stop state %d", (void*)this, 1);
            SafeDestroyEndPoint(endPoint);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        auto it = endPoints_.find(routeType);
        if (it != endPoints_.end()) {
            replaced = it->second;
            LOG_WARN("RouteManager[%p]: Already has EndPoint[%p] for RouteType %d, we are going to close old one",
                     (void*)this, (void*)replaced, routeType);
        }
        {
            MutexAutoLock lock(&mutex_);
            routeLost_ = false;
        }
        endPoints_[routeType] = endPoint;
        LOG_INFO("RouteManager[%p]: Added Socket[%i] as EndPoint[%p] for RouteType %d", (void*)this, socket,
                 (void*)endPoint, routeType);
        if (routeType == Link::ROUTE_TYPE_PRX && isIncoming == 1) {
            LOG_INFO("RouteManager[%p]: RouteType is proxy, call UPnP API to check port forwarding configure is exist!",
                     (void*)this);
            relayedIn = true;
        }
        if (hasNonDinOnlyLocked()) {
            MutexAutoLock lock(&mutex_);
            resetRetryTimeout_ = true;
        }
        VPLCond_Broadcast(&routesChanged_);
    }
    if (replaced != nullptr) {
        SafeDestroyEndPoint(replaced);
    } else {
        endPointExitHandler(endPoint, this);
    }
    if (relayedIn) {
        if (void (*hook)(void) = g_incomingRelayHook.load()) {
            hook();
        }
    }
    if (RouteUpObserver observer = g_routeUpObserver.load()) {
        observer(deviceId_, routeType);
    }
    MutexAutoLock lock(&mutex_);
    VPLCond_Broadcast(&packetQueued_);
    return 0;
}

void RouteManager::endPointExitHandler(Link::EndPoint*, void* context)
{
    auto* self = static_cast<RouteManager*>(context);
    self->wakeConnThread(&self->connWakeup_);
}

void RouteManager::reportNetworkConnected(void* instanceKey)
{
    auto* self = static_cast<RouteManager*>(instanceKey);
    MutexAutoLock lock(&self->mutex_);
    LOG_INFO("RouteManager[%p]: Receive network connected events", (void*)self);
    self->netConnectedEvent_ = true;
    VPLCond_Signal(&self->connWake_);
}

} // namespace Network
} // namespace Ts2
