#include "FrontEnd.h"

#include <new>
#include <vector>

#include "PrxP2PListener.h"
#include "RouteManager.h"
#include "TcpDinListener.h"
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

// Sums the reported counters of one route manager into the record, in the
// column order of the statistics table: DIN, P2P, PRX.
void AddStats(const RouteStats& stats, TSAnalysisRecord& record)
{
    const int routes[3] = {Link::ROUTE_TYPE_DIN, Link::ROUTE_TYPE_P2P, Link::ROUTE_TYPE_PRX};
    for (int i = 0; i < 3; i++) {
        record.bytes[i] += stats.value[routes[i]][STAT_BYTES];
        record.timeUs[i] += stats.value[routes[i]][STAT_SEND_TIME];
        record.attempts[i] += stats.value[routes[i]][STAT_ATTEMPTS];
        record.connections[i] += stats.value[routes[i]][STAT_CONNECTIONS];
    }
}

} // namespace

FrontEnd::FrontEnd(Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext, LocalInfo* localInfo)
    : FrontEnd(rcvdPacketHandler, rcvdPacketContext, VPLNET_ADDR_INVALID, 0, false, localInfo)
{
}

FrontEnd::FrontEnd(Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext, VPLNet_addr_t listenAddr,
                   uint16_t listenPort, LocalInfo* localInfo)
    : FrontEnd(rcvdPacketHandler, rcvdPacketContext, listenAddr, listenPort, true, localInfo)
{
}

FrontEnd::FrontEnd(Link::EndPoint_PacketHandler rcvdPacketHandler, void* rcvdPacketContext, VPLNet_addr_t listenAddr,
                   uint16_t listenPort, bool hasListeners, LocalInfo* localInfo)
    : rcvdPacketHandler_(rcvdPacketHandler), rcvdPacketContext_(rcvdPacketContext), listenAddr_(listenAddr),
      listenPort_(listenPort), hasListeners_(hasListeners), localInfo_(localInfo)
{
    ASSERT_OR_DIE(rcvdPacketHandler);
    ASSERT_OR_DIE(localInfo);
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&clientsGone_);
    VPLCond_Init(&writeDBWake_);
    VPLMutex_Init(&registryMutex_);
    LOG_INFO("FrontEnd[%p]: Created", (void*)this);
}

FrontEnd::~FrontEnd()
{
    if (tcpDinListener_ != nullptr) {
        LOG_WARN("FrontEnd[%p]: TcpDinListener obj detected", (void*)this);
    }
    if (prxP2PListener_ != nullptr) {
        LOG_WARN("FrontEnd[%p]: PrxP2PListener obj detected", (void*)this);
    }
    VPLMutex_Destroy(&registryMutex_);
    VPLCond_Destroy(&writeDBWake_);
    VPLCond_Destroy(&clientsGone_);
    VPLMutex_Destroy(&mutex_);
    LOG_INFO("FrontEnd[%p]: Destroyed", (void*)this);
}

int FrontEnd::Start()
{
    MutexAutoLock lock(&mutex_);
    if (stopState_ != 0) {
        LOG_ERROR("FrontEnd[%p]: Wrong stop state %d", (void*)this, stopState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (tcpDinListener_ != nullptr) {
        LOG_ERROR("FrontEnd[%p]: TcpDinListener obj detected", (void*)this);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (prxP2PListener_ != nullptr) {
        LOG_ERROR("FrontEnd[%p]: PrxP2PListener obj detected", (void*)this);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (hasListeners_) {
        int rv = startListeners();
        if (rv != 0) {
            return rv;
        }
    }
    if (localInfo_->GetTsAnalysisEnabled() == 1) {
        int rv = Util_SpawnThread(&FrontEnd::writeDBThreadMain, this, kThreadStack, 1, &writeDBThread_);
        if (rv != 0) {
            LOG_ERROR("FrontEnd[%p]: Failed to spawn write DB thread: err %d", (void*)this, rv);
            return rv;
        }
        writeDBThreadStarted_ = true;
    }
    return 0;
}

int FrontEnd::startListeners()
{
    tcpDinListener_ =
        new (std::nothrow) TcpDinListener(listenAddr_, listenPort_, &FrontEnd::incomingSocket, this, localInfo_);
    if (tcpDinListener_ == nullptr) {
        LOG_ERROR("FrontEnd[%p]: No memory to create TcpDinListener obj", (void*)this);
        return CCD_ERROR_TS_NOMEM;
    }
    int rv = tcpDinListener_->Start();
    if (rv != 0) {
        LOG_ERROR("FrontEnd[%p]: Start failed on TcpDinListener[%p]: err %d", (void*)this, (void*)tcpDinListener_, rv);
        return rv;
    }
    prxP2PListener_ = new (std::nothrow) PrxP2PListener(&FrontEnd::incomingSocket, this, localInfo_);
    if (prxP2PListener_ == nullptr) {
        LOG_ERROR("FrontEnd[%p]: No memory to create PrxP2PListener obj", (void*)this);
        return CCD_ERROR_TS_NOMEM;
    }
    rv = prxP2PListener_->Start();
    if (rv != 0) {
        LOG_ERROR("FrontEnd[%p]: Start failed on PrxP2PListener[%p]: err %d", (void*)this, (void*)prxP2PListener_, rv);
        return rv;
    }
    return 0;
}

int FrontEnd::Stop()
{
    LOG_INFO("FrontEnd[%p]: Stop request received", (void*)this);
    bool joinWriter = false;
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ == 1) {
            LOG_WARN("FrontEnd[%p]: Stop state is already %d", (void*)this, stopState_);
            return 0;
        }
        stopState_ = 1;
        if (tcpDinListener_ != nullptr) {
            int rv = tcpDinListener_->Stop();
            if (rv != 0) {
                LOG_ERROR("FrontEnd[%p]: Stop failed on TcpDinListener[%p]: err %d", (void*)this,
                          (void*)tcpDinListener_, rv);
            }
        }
        if (prxP2PListener_ != nullptr) {
            int rv = prxP2PListener_->Stop();
            if (rv != 0) {
                LOG_ERROR("FrontEnd[%p]: Stop failed on PrxP2PListener[%p]: err %d", (void*)this,
                          (void*)prxP2PListener_, rv);
            }
        }
        VPLCond_Signal(&writeDBWake_);
        joinWriter = writeDBThreadStarted_;
        writeDBThreadStarted_ = false;
    }
    // The writer takes the front-end mutex to leave its wait: joined without it.
    if (joinWriter) {
        VPLDetachableThread_Join(&writeDBThread_);
    }
    {
        MutexAutoLock registry(&registryMutex_);
        registryClosed_ = true;
        for (auto& entry : routeManagers_) {
            entry.second->Stop();
        }
    }
    LOG_INFO("FrontEnd[%p]: Stop request propagated: err %d", (void*)this, 0);
    return 0;
}

void FrontEnd::reapListeners()
{
    TcpDinListener* tcp = nullptr;
    PrxP2PListener* prx = nullptr;
    {
        MutexAutoLock lock(&mutex_);
        std::swap(tcp, tcpDinListener_);
        std::swap(prx, prxP2PListener_);
    }
    if (tcp != nullptr) {
        int rv = tcp->WaitStopped();
        if (rv == 0) {
            delete tcp;
        } else {
            LOG_ERROR("FrontEnd[%p]: WaitStopped failed on TcpDinListener[%p]: err %d", (void*)this, (void*)tcp, rv);
        }
    }
    if (prx != nullptr) {
        int rv = prx->WaitStopped();
        if (rv == 0) {
            delete prx;
        } else {
            LOG_ERROR("FrontEnd[%p]: WaitStopped failed on PrxP2PListener[%p]: err %d", (void*)this, (void*)prx, rv);
        }
    }
}

int FrontEnd::WaitStopped()
{
    LOG_INFO("FrontEnd[%p]: Waiting for obj to Stop", (void*)this);
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ != 1) {
            LOG_ERROR("FrontEnd[%p]: Wrong stop state %d", (void*)this, stopState_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
    }
    reapListeners();
    int result = 0;
    {
        MutexAutoLock lock(&mutex_);
        while (clientCount_ > 0) {
            int rv = VPLCond_TimedWait(&clientsGone_, &mutex_, VPLTIME_INVALID);
            if (rv != 0) {
                LOG_ERROR("FrontEnd[%p]: CondVar failed: err %d", (void*)this, rv);
                result = rv;
                break;
            }
        }
    }
    for (;;) {
        RouteManager* manager = nullptr;
        {
            MutexAutoLock registry(&registryMutex_);
            if (routeManagers_.empty()) {
                break;
            }
            manager = routeManagers_.begin()->second;
            routeManagers_.erase(routeManagers_.begin());
        }
        int rv = manager->WaitStopped();
        if (rv == 0) {
            delete manager;
        } else {
            LOG_ERROR("FrontEnd[%p]: WaitStopped failed on RouteManager[%p]: err %d", (void*)this, (void*)manager, rv);
        }
    }
    LOG_INFO("FrontEnd[%p]: Obj has Stopped: err %d", (void*)this, result);
    return result;
}

RouteManager* FrontEnd::FindOrCreate(uint64_t userId, uint64_t deviceId, uint32_t instanceId)
{
    MutexAutoLock registry(&registryMutex_);
    auto it = routeManagers_.find({deviceId, instanceId});
    if (it != routeManagers_.end()) {
        return it->second;
    }
    if (registryClosed_) {
        // A manager made now would never be told to stop.
        LOG_ERROR("FrontEnd[%p]: Wrong stop state %d", (void*)this, 1);
        return nullptr;
    }
    auto* manager = new (std::nothrow)
        RouteManager(userId, deviceId, instanceId, rcvdPacketHandler_, rcvdPacketContext_, localInfo_, hasListeners_);
    if (manager == nullptr) {
        LOG_ERROR("FrontEnd[%p]: No memory to create RouteManager obj", (void*)this);
        return nullptr;
    }
    int rv = manager->Start();
    if (rv != 0) {
        LOG_ERROR("FrontEnd[%p]: Start failed on RouteManager[%p]: err %d", (void*)this, (void*)manager, rv);
        manager->Stop();
        if (manager->WaitStopped() == 0) {
            delete manager;
        }
        return nullptr;
    }
    routeManagers_[{deviceId, instanceId}] = manager;
    return manager;
}

int FrontEnd::enter()
{
    clientCount_++;
    if (stopState_ == 1) {
        LOG_WARN("FrontEnd[%p]: Method called after Stop", (void*)this);
    }
    if (stopState_ != 0) {
        LOG_ERROR("FrontEnd[%p]: Wrong stop state %d", (void*)this, stopState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    return 0;
}

void FrontEnd::leave()
{
    if (--clientCount_ == 0) {
        VPLCond_Broadcast(&clientsGone_);
    }
}

int FrontEnd::Enqueue(Packet* packet, VPLTime__t timeoutUs, bool followed)
{
    MutexAutoLock lock(&mutex_);
    int rv = enter();
    // Counted in, the caller keeps its route manager alive: WaitStopped
    // frees managers only once every caller has left. The front-end mutex
    // is let go meanwhile, so that senders to one peer seal side by side.
    lock.UnlockNow();
    if (rv == 0) {
        RouteManager* manager = FindOrCreate(localInfo_->GetUserId(), packet->dstDeviceId, packet->dstInstanceId);
        if (manager == nullptr) {
            LOG_ERROR("FrontEnd[%p]: No memory to create RouteManager obj", (void*)this);
            rv = CCD_ERROR_TS_NOMEM;
        } else {
            rv = manager->Enqueue(packet, timeoutUs, followed);
            if (rv != 0) {
                LOG_ERROR("FrontEnd[%p]: Enqueue failed on RouteManager[%p]: err %d", (void*)this, (void*)manager, rv);
            }
        }
    }
    lock.Relock(&mutex_);
    leave();
    return rv;
}

int FrontEnd::Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs)
{
    int rv = Enqueue(packet.get(), timeoutUs);
    if (rv == 0) {
        (void)packet.release();
    }
    return rv;
}

int FrontEnd::EnqueueFollowed(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs)
{
    int rv = Enqueue(packet.get(), timeoutUs, true);
    if (rv == 0) {
        (void)packet.release();
    }
    return rv;
}

int FrontEnd::ReadWhileWaiting(uint64_t deviceId, uint32_t instanceId, bool (*met)(void*), Link::LinkWaitAttach attach,
                               void* context, VPLTime__t deadline)
{
    MutexAutoLock lock(&mutex_);
    int rv = enter();
    // As Enqueue: the count keeps the manager while this reads.
    lock.UnlockNow();
    int read = 0;
    if (rv == 0) {
        RouteManager* manager = FindOrCreate(localInfo_->GetUserId(), deviceId, instanceId);
        if (manager != nullptr) {
            read = manager->ReadWhileWaiting(met, attach, context, deadline);
        }
    }
    lock.Relock(&mutex_);
    leave();
    return read;
}

int FrontEnd::CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId)
{
    MutexAutoLock lock(&mutex_);
    int rv = enter();
    // As Enqueue: the count keeps the manager; the wait for its send in
    // progress holds up no other peer's sender.
    lock.UnlockNow();
    if (rv == 0) {
        RouteManager* manager = FindOrCreate(localInfo_->GetUserId(), deviceId, instanceId);
        if (manager == nullptr) {
            LOG_ERROR("FrontEnd[%p]: No memory to create RouteManager obj", (void*)this);
            rv = CCD_ERROR_TS_NOMEM;
        } else {
            rv = manager->CancelDataPackets(vtId);
            if (rv != 0) {
                LOG_ERROR("FrontEnd[%p]: CancelDataPackets failed on RouteManager[%p]: err %d", (void*)this,
                          (void*)manager, rv);
            }
        }
    }
    lock.Relock(&mutex_);
    leave();
    return rv;
}

uint16_t FrontEnd::GetTcpDinListenerPort()
{
    MutexAutoLock lock(&mutex_);
    const uint16_t port = (hasListeners_ && tcpDinListener_ != nullptr) ? tcpDinListener_->GetPort() : 0;
    LOG_INFO("FrontEnd[%p]: TcpDin port is %d", (void*)this, port);
    return port;
}

void FrontEnd::SetAnalysisDataSink(TsAnalysisSink sink)
{
    MutexAutoLock lock(&mutex_);
    sink_ = sink;
}

void FrontEnd::incomingSocket(VPLSocket_t socket, int routeType, uint64_t userId, uint64_t deviceId,
                              uint32_t instanceId, std::string* sessionKey, void* context)
{
    auto* self = static_cast<FrontEnd*>(context);
    RouteManager* manager = self->FindOrCreate(userId, deviceId, instanceId);
    if (manager == nullptr) {
        VPLSocket_Close(socket);
        delete sessionKey;
        return;
    }
    // Takes the socket whatever the result.
    manager->AddConnectedSocket(socket, routeType, sessionKey, 1);
}

void* FrontEnd::writeDBThreadMain(void* arg)
{
    static_cast<FrontEnd*>(arg)->writeDBLoop();
    return nullptr;
}

void FrontEnd::writeDBLoop()
{
    const VPLTime__t interval = (VPLTime__t)localInfo_->GetTsAnalysisDbCacheInterval() * kSecond;
    VPLMutex_Lock(&mutex_);
    while (stopState_ != 1) {
        int rv = VPLCond_TimedWait(&writeDBWake_, &mutex_, interval);
        if (rv != 0 && rv != VPL_ERR_TIMEOUT) {
            LOG_ERROR("FrontEnd[%p]: writeDBThreadMain: CondVar failed: err %d", (void*)this, rv);
            break;
        }
        TsAnalysisSink sink = sink_;
        if (sink == nullptr) {
            continue;
        }
        const uint64_t currentClock = VPLTime_GetWallClockTime() / kSecond;
        TSAnalysisRecord counters;
        bool any = false;
        {
            MutexAutoLock registry(&registryMutex_);
            for (auto& entry : routeManagers_) {
                any = true;
                if (!entry.second->IsAcceptOnly()) {
                    RouteStats stats;
                    entry.second->snapshotStatistics(false, &stats);
                    AddStats(stats, counters);
                }
            }
        }
        if (!any) {
            continue;
        }
        // The sink may block (a database write): senders go on meanwhile.
        VPLMutex_Unlock(&mutex_);
        rv = sink(counters, currentClock);
        VPLMutex_Lock(&mutex_);
        if (rv != 0) {
            LOG_WARN("FrontEnd[%p]: writeDBThreadMain: Insert data to DB failed: err %d", (void*)this, rv);
            continue;
        }
        MutexAutoLock registry(&registryMutex_);
        for (auto& entry : routeManagers_) {
            if (!entry.second->IsAcceptOnly()) {
                entry.second->snapshotStatistics(true);
            }
        }
    }
    VPLMutex_Unlock(&mutex_);
    LOG_INFO("FrontEnd[%p]: write DB thread exiting", (void*)this);
}

} // namespace Network
} // namespace Ts2
