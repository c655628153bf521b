#include "Vtunnel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ccd_error.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_random.h"
#include "vpl_time.h"

namespace Ts2::Transport {

namespace {

// Stack asked for each of the tunnel's threads (the platform adds its own).
const size_t kThreadStack = 16 * 1024;
const VPLTime__t kProbeInterval = 10000000;
const VPLTime__t kSecond = 1000000;
// Reads never hand out more than this at once; a larger gap is corrupt.
const uint64_t kMaxReadGap = 1ull << 30;

VPLTime__t now()
{
    return VPLTime_GetMonotonicTime();
}

// What is left of a deadline; 0 once it has passed.
VPLTime__t leftUntil(VPLTime__t deadline)
{
    VPLTime__t t = now();
    return deadline > t ? deadline - t : 0;
}

// A wait up to a deadline: VPL_ERR_TIMEOUT once it has passed.
int waitUntil(VPLCond__t* cond, VPLMutex__t* mutex, VPLTime__t deadline)
{
    VPLTime__t left = leftUntil(deadline);
    if (left == 0) {
        return VPL_ERR_TIMEOUT;
    }
    return VPLCond_TimedWait(cond, mutex, left);
}

uint64_t clampWindow(uint64_t window, uint64_t minimum, uint64_t maximum)
{
    return std::min(std::max(window, minimum), std::max(minimum, maximum));
}

// A DATA packet of a segment's bytes. Bytes in the send ring are copied: the
// ring takes a writer's next bytes as soon as the segment is acknowledged,
// while its packet may still wait in a route's queue (a retransmission
// behind the first send, or a first send overtaken by its retransmission).
// Bytes of a waiting writer's own buffer stay where they are: the writer
// cancels its packets before it returns.
std::unique_ptr<PacketData> newDataPacket(const uint8_t* ring, uint64_t ringCapacity, const uint8_t* bytes,
                                          uint32_t size)
{
    const uintptr_t at = (uintptr_t)bytes;
    if (ring == nullptr || size == 0 || at < (uintptr_t)ring || at >= (uintptr_t)ring + ringCapacity) {
        return std::unique_ptr<PacketData>(new (std::nothrow) PacketData(bytes, size));
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (!copy) {
        return nullptr;
    }
    memcpy(copy.get(), bytes, size);
    return std::unique_ptr<PacketData>(new (std::nothrow) PacketData(std::move(copy), size));
}

} // namespace

uint64_t Vtunnel_NextRto(uint64_t rto, uint64_t sample, uint64_t minimum, uint64_t maximum)
{
    uint64_t next = (uint64_t)(0.9 * (double)rto + 0.1 * (double)sample);
    if (next < minimum) {
        return minimum;
    }
    if (next > maximum) {
        return maximum;
    }
    return next;
}

namespace {

// 1 + 16 random bits, from the platform's random source: a party that sees
// when a tunnel opens cannot tell where its sequence starts.
uint64_t InitialSequence()
{
    uint16_t bits = 0;
    if (VPLRandom_Bytes(&bits, sizeof(bits)) != 0) {
        LOG_WARN("VT: no random bytes for the initial sequence number");
        bits = (uint16_t)VPLRandom_Next32();
    }
    return 1 + (uint64_t)bits;
}

} // namespace

int Vtunnel_NextRetryRound(int round, uint64_t maxRound)
{
    return (uint64_t)(2 * round) < maxRound ? 2 * round : (int)maxRound;
}

Vtunnel::Vtunnel(const VtAddress& local, const VtAddress& remote, const std::string& svcName, LocalInfo* localInfo,
                 uint64_t ownerMask)
    : localInfo_(localInfo), local_(local), remote_(remote), svcName_(svcName), ownerMask_(ownerMask),
      retryShared_(std::make_shared<RetryShared>()), sendMutex_(retryShared_->mutex),
      windowCapacity_((uint64_t)std::max(localInfo->GetMaxWindowSize(), 1)),
      maxSegmentSize_((uint32_t)std::max(localInfo->GetMaxSegmentSize(), 1)), iss_(InitialSequence()), curSeq_(iss_),
      sndMax_(iss_), rto_(localInfo->GetRetransmitInterval()), remoteRecvWinSize_(windowCapacity_),
      recvCapacity_(windowCapacity_), maxBuffer_((uint64_t)std::max(localInfo->GetMaxBufferSize(), 0))
{
    VPLMutex_Init(&mutex_);
    VPLMutex_Init(&linkReaderMutex_);
    VPLCond_Init(&openCond_);
    VPLCond_Init(&closeCond_);
    VPLCond_Init(&drainCond_);
    VPLCond_Init(&writerWindowCond_);
    VPLCond_Init(&writerDataCond_);
    VPLCond_Init(&probeCond_);
    VPLCond_Init(&ringCond_);
    VPLCond_Init(&dataSentCond_);
    VPLMutex_Init(&recvMutex_);
    VPLCond_Init(&readerCond_);
    LOG_INFO("sendWin[%p]: Seq starts from %llu", (void*)this, (unsigned long long)iss_);
    MutexAutoLock lock(&sendMutex_);
    setRingSize(windowCapacity_);
}

Vtunnel::RetryShared::RetryShared()
{
    VPLMutex_Init(&mutex);
}

Vtunnel::RetryShared::~RetryShared()
{
    VPLMutex_Destroy(&mutex);
}

// The one thread that retransmits for every tunnel of the process, made by
// the first open that needs it and kept from then on: a thread made per
// tunnel cost an open about as much as its handshake. Each tunnel with
// segments waiting has one entry, at the time its earliest retry is due;
// the thread sleeps until the first entry's time, then runs that tunnel's
// round under the tunnel's own send mutex (never under its own mutex, which
// tunnels take with their send mutex held).
class RetryTimer {
public:
    static RetryTimer& Get()
    {
        // Never destroyed: the thread may be running a round while the
        // process exits.
        static RetryTimer* const timer = new RetryTimer();
        return *timer;
    }

    // Makes the thread unless it runs; an error when the system refuses it
    // (a later open tries again).
    int Start()
    {
        MutexAutoLock lock(&mutex_);
        if (running_) {
            return 0;
        }
        LOG_DEBUG("Spawn retry thread for reliable transmission...");
        int rv = Util_SpawnThread(&RetryTimer::thread, this, kThreadStack, 0, nullptr);
        if (rv == 0) {
            running_ = true;
        }
        return rv;
    }

    // The tunnel's round is due at when (VPLTIME_INVALID: not at all). The
    // tunnel's send mutex is held.
    void Schedule(const std::shared_ptr<Vtunnel::RetryShared>& shared, VPLTime__t when)
    {
        MutexAutoLock lock(&mutex_);
        if (shared->due == when) {
            return;
        }
        if (shared->due != VPLTIME_INVALID) {
            due_.erase(Key(shared->due, shared.get()));
        }
        shared->due = when;
        if (when != VPLTIME_INVALID) {
            due_[Key(when, shared.get())] = shared;
        }
        // A sleeping thread wakes only when a round is due before the time
        // it sleeps until. A later first time (a handshake's segment
        // answered, a tunnel gone) waits for that wake-up, which finds
        // nothing due and sleeps on: each open and close would otherwise
        // wake it twice for every segment it never has to resend.
        const VPLTime__t first = firstDue();
        if (sleeping_ && first < sleepingUntil_) {
            sleepingUntil_ = first;
            VPLCond_Signal(&cond_);
        }
    }

private:
    using Key = std::pair<VPLTime__t, const Vtunnel::RetryShared*>;

    RetryTimer()
    {
        VPLMutex_Init(&mutex_);
        VPLCond_Init(&cond_);
    }

    VPLTime__t firstDue() const { return due_.empty() ? VPLTIME_INVALID : due_.begin()->first.first; }

    static void* thread(void* self)
    {
        static_cast<RetryTimer*>(self)->main();
        return nullptr;
    }

    void main()
    {
        LOG_DEBUG("retry thread begins");
        MutexAutoLock lock(&mutex_);
        for (;;) {
            const VPLTime__t t = now();
            const VPLTime__t first = firstDue();
            if (first != VPLTIME_INVALID && first <= t) {
                auto entry = due_.begin();
                std::shared_ptr<Vtunnel::RetryShared> shared = std::move(entry->second);
                due_.erase(entry);
                shared->due = VPLTIME_INVALID;
                VPLMutex_Unlock(&mutex_);
                {
                    MutexAutoLock tunnelLock(&shared->mutex);
                    if (!shared->stop) {
                        shared->tunnel->retryPass(shared);
                    }
                }
                shared.reset();
                VPLMutex_Lock(&mutex_);
                continue;
            }
            // The time it was woken for stays its wake-up time when that
            // round was answered before the thread ran: the next tunnel's
            // segments, due no earlier, then find it asleep and leave it so.
            // Not when the clock went back (a test put another clock in
            // place): that time means nothing on this clock.
            if (sleepingUntil_ <= t || first < sleepingUntil_ || t < lastLook_) {
                sleepingUntil_ = first;
            }
            lastLook_ = t;
            sleeping_ = true;
            if (sleepingUntil_ == VPLTIME_INVALID) {
                VPLCond_TimedWait(&cond_, &mutex_, VPLTIME_INVALID);
            } else {
                VPLCond_TimedWait(&cond_, &mutex_, sleepingUntil_ - t);
            }
            sleeping_ = false;
        }
    }

    VPLMutex__t mutex_;
    VPLCond__t cond_;
    bool running_ = false;
    bool sleeping_ = false;
    VPLTime__t sleepingUntil_ = VPLTIME_INVALID;
    VPLTime__t lastLook_ = 0; // when the thread last went to sleep
    std::map<Key, std::shared_ptr<Vtunnel::RetryShared>> due_;
};

Vtunnel::~Vtunnel()
{
    {
        MutexAutoLock lock(&mutex_);
        stopWorkerThreads();
    }
    // The network layer may still hold DATA packets that point into the
    // ring or into segments: take them back before anything goes.
    cancelQueuedData();
    if (!sendSegments_.empty()) {
        LOG_WARN("sendSegments map not empty: %lu entries", (unsigned long)sendSegments_.size());
    }
    if (!retrySegments_.empty()) {
        LOG_WARN("retrySegments map not empty: %lu entries", (unsigned long)retrySegments_.size());
    }
    if (rttCount_ > 0) {
        LOG_INFO("average RTT: %.2f ms per packet", (double)(rttSum_ / 1000) / rttCount_);
    }
    retrySegments_.clear();
    sendSegments_.clear();
    recvSegments_.clear();
    VPLCond_Destroy(&readerCond_);
    VPLMutex_Destroy(&recvMutex_);
    VPLCond_Destroy(&ringCond_);
    VPLCond_Destroy(&dataSentCond_);
    VPLCond_Destroy(&probeCond_);
    VPLCond_Destroy(&writerDataCond_);
    VPLCond_Destroy(&writerWindowCond_);
    VPLCond_Destroy(&drainCond_);
    VPLCond_Destroy(&closeCond_);
    VPLCond_Destroy(&openCond_);
    VPLMutex_Destroy(&linkReaderMutex_);
    VPLMutex_Destroy(&mutex_);
    LOG_DEBUG("Vtunnel[%p]: Destroyed", (void*)this);
}

// ---- small accessors ------------------------------------------------------

int Vtunnel::AddRefCount(int delta)
{
    MutexAutoLock lock(&mutex_);
    activeClients_ += delta;
    if (activeClients_ < 0) {
        LOG_CRITICAL("Vtunnel[%p]: assertion failed: activeClients >= 0", (void*)this);
        abort();
    }
    return activeClients_;
}

int Vtunnel::GetRefCount()
{
    MutexAutoLock lock(&mutex_);
    return activeClients_;
}

void Vtunnel::SetFrontEnd(FrontEndInterface* frontEnd)
{
    MutexAutoLock lock(&mutex_);
    if (frontEnd_.load() != nullptr) {
        LOG_ERROR("Vtunnel[%p]: Attempt to reset NFE function pointer: lcl vt %u", (void*)this, localVtId_.load());
        return;
    }
    frontEnd_.store(frontEnd);
}

uint32_t Vtunnel::GetLocalVtId()
{
    return localVtId_.load();
}

void Vtunnel::SetLocalVtId(uint32_t vtId)
{
    localVtId_.store(vtId);
}

uint32_t Vtunnel::GetRemoteVtId()
{
    return remoteVtId_.load();
}

bool Vtunnel::MatchesDevice(uint64_t deviceId) const
{
    return deviceId == local_.deviceId || deviceId == remote_.deviceId;
}

// ---- packets out ----------------------------------------------------------

void Vtunnel::fillAddresses(Packet& packet) const
{
    packet.srcDeviceId = local_.deviceId;
    packet.srcInstanceId = local_.instanceId;
    packet.srcVtId = localVtId_.load();
    packet.dstDeviceId = remote_.deviceId;
    packet.dstInstanceId = remote_.instanceId;
    packet.dstVtId = remoteVtId_.load();
}

std::unique_ptr<Packet> Vtunnel::buildCtrl(uint8_t type, uint64_t seqNum, uint64_t ackNum, uint32_t windowSize) const
{
    std::unique_ptr<Packet> packet;
    switch (type) {
    case TS_PKT_SYN_ACK:
        packet.reset(new (std::nothrow) PacketSynAck());
        break;
    case TS_PKT_ACK:
        packet.reset(new (std::nothrow) PacketAck());
        break;
    case TS_PKT_FIN:
        packet.reset(new (std::nothrow) PacketFin());
        break;
    case TS_PKT_FIN_ACK:
        packet.reset(new (std::nothrow) PacketFinAck());
        break;
    default:
        return packet;
    }
    if (packet) {
        fillAddresses(*packet);
        packet->seqNum = seqNum;
        packet->ackNum = ackNum;
        packet->windowSize = windowSize;
    }
    return packet;
}

int Vtunnel::sendPacket(std::unique_ptr<Packet> packet, VPLTime__t timeout, bool followed)
{
    FrontEndInterface* frontEnd = frontEnd_.load();
    if (frontEnd == nullptr) {
        LOG_ERROR("Vtunnel[%p]: No enqueue function for vt %u", (void*)this, localVtId_.load());
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    if (timeout == 0) {
        timeout = localInfo_->GetPacketSendTimeout();
    }
    if (packet->GetPktType() == TS_PKT_DATA && !dataQueued_.load()) {
        dataQueued_.store(true);
    }
    // On failure the packet is released here.
    return followed ? frontEnd->EnqueueFollowed(packet, timeout) : frontEnd->Enqueue(packet, timeout);
}

// ---- threads --------------------------------------------------------------

int Vtunnel::spawnWorker(Worker& worker, VPLThread_fn_t fn)
{
    {
        MutexAutoLock lock(&sendMutex_);
        worker.stop = false;
    }
    int rv = Util_SpawnThread(fn, this, kThreadStack, 1, &worker.handle);
    if (rv == 0) {
        worker.running = true;
    }
    return rv;
}

int Vtunnel::startRetries()
{
    int rv = RetryTimer::Get().Start();
    if (rv != 0) {
        return rv;
    }
    MutexAutoLock lock(&sendMutex_);
    if (retryShared_->stop) {
        return CCD_ERROR_TS_WRONG_STATE;
    }
    retryShared_->tunnel = this;
    retryShared_->started = true;
    return 0;
}

void Vtunnel::wakeRetry()
{
    nextRetryTime_ = retrySegments_.empty() ? VPLTIME_INVALID : retrySegments_.begin()->first.first;
    if (retryShared_->started && !retryShared_->stop) {
        RetryTimer::Get().Schedule(retryShared_, nextRetryTime_);
    }
}

void Vtunnel::signalWorkersStop()
{
    MutexAutoLock lock(&sendMutex_);
    if (retryShared_->started && !retryShared_->stop) {
        LOG_DEBUG("Vtunnel[%p]: stop retry thread for vt %u", (void*)this, localVtId_.load());
        RetryTimer::Get().Schedule(retryShared_, VPLTIME_INVALID);
    }
    retryShared_->stop = true;
    for (Worker* worker : {&writer_, &probe_}) {
        if (worker->running) {
            worker->stop = true;
        }
    }
    VPLCond_Broadcast(&writerWindowCond_);
    VPLCond_Broadcast(&writerDataCond_);
    VPLCond_Broadcast(&probeCond_);
}

void Vtunnel::joinWorker(Worker& worker, const char* name)
{
    if (!worker.running) {
        return;
    }
    LOG_DEBUG("Vtunnel[%p]: stop %s thread for vt %u", (void*)this, name, localVtId_.load());
    VPLDetachableThread_Join(&worker.handle);
    worker.running = false;
}

void Vtunnel::stopWorkerThreads()
{
    // All three are told at once, so that they wind down side by side
    // rather than one after the other.
    signalWorkersStop();
    joinWorker(writer_, "writer");
    joinWorker(probe_, "probe");
}

void* Vtunnel::writerThread(void* self)
{
    static_cast<Vtunnel*>(self)->writerMain();
    return nullptr;
}

void* Vtunnel::probeThread(void* self)
{
    static_cast<Vtunnel*>(self)->probeMain();
    return nullptr;
}

// ---- opening --------------------------------------------------------------

int Vtunnel::Open(std::string& errText)
{
    errText.clear();
    int rv = 0;
    {
        MutexAutoLock lock(&mutex_);
        int state = state_.load();
        if (state == VT_STATE_CLOSED) {
            LOG_ERROR("Vtunnel[%p]: Tunnel has been forced closed due to unauthorized device", (void*)this);
            rv = CCD_ERROR_TS_NOT_AUTHORIZED;
        } else if (state != VT_STATE_INIT) {
            LOG_ERROR("Vtunnel[%p]: Wrong tunnel state %d", (void*)this, state);
            rv = CCD_ERROR_TS_WRONG_STATE;
        } else {
            state_.store(VT_STATE_SYN_SENT);
            std::unique_ptr<PacketSyn> syn(new (std::nothrow) PacketSyn(svcName_));
            std::unique_ptr<Segment> segment(new (std::nothrow) Segment());
            if (!syn || !segment) {
                errText = "Memory allocation failed";
                rv = CCD_ERROR_TS_NOMEM;
            } else {
                fillAddresses(*syn);
                syn->seqNum = iss_;
                syn->ackNum = curAck_.load();
                syn->windowSize = 0;
                rv = startRetries();
                if (rv != 0) {
                    LOG_ERROR("Spawn retry thread fails: %d", rv);
                    rv = CCD_ERROR_TS_INTERNAL;
                }
                if (rv == 0) {
                    MutexAutoLock sendLock(&sendMutex_);
                    segment->type = TS_PKT_SYN;
                    segment->seqNum = syn->seqNum;
                    segment->ackNum = syn->ackNum;
                    segment->svcName = svcName_;
                    segment->bufferIndex = syn->seqNum;
                    insertSegment(std::move(segment));
                    LOG_DEBUG("Sending SYN packet %p from lcl %u to rmt %u", (void*)syn.get(), localVtId_.load(),
                              remoteVtId_.load());
                    sendPacket(std::move(syn), 2 * rto_);
                }
            }
            if (rv == 0) {
                LOG_DEBUG("Vtunnel[%p]: wait for Open to complete for vt %u", (void*)this, localVtId_.load());
                rv = waitOpened(errText, true);
            }
        }
    }
    cancelCtrlPktFromSegments();
    return rv;
}

int Vtunnel::Accept(const PacketSyn& syn, std::string& errText)
{
    errText.clear();
    MutexAutoLock lock(&mutex_);
    int state = state_.load();
    if (state != VT_STATE_INIT) {
        LOG_ERROR("Vtunnel[%p]: Wrong tunnel state %d", (void*)this, state);
        errText = "Invalid tunnel state";
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (syn.srcVtId == 0) {
        LOG_ERROR("Drop Packet %p: SYN with 0 vtid", (void*)&syn);
        errText = "Invalid argument";
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    remoteVtId_.store(syn.srcVtId);
    {
        MutexAutoLock recvLock(&recvMutex_);
        headSeq_ = syn.seqNum + 1;
        curAck_.store(syn.seqNum + 1);
    }
    std::unique_ptr<Packet> synAck = buildCtrl(TS_PKT_SYN_ACK, iss_, syn.seqNum + 1, (uint32_t)recvCapacity_);
    std::unique_ptr<Segment> segment(new (std::nothrow) Segment());
    if (!synAck || !segment) {
        errText = "Memory allocation failed";
        return CCD_ERROR_TS_NOMEM;
    }
    int rv = startRetries();
    if (rv != 0) {
        LOG_ERROR("Spawn retry thread fails: %d", rv);
        errText = "Resource allocation failure";
        return CCD_ERROR_TS_INTERNAL;
    }
    state_.store(VT_STATE_SYN_RCVD);
    MutexAutoLock sendLock(&sendMutex_);
    segment->type = TS_PKT_SYN_ACK;
    segment->seqNum = iss_;
    segment->ackNum = synAck->ackNum;
    segment->bufferIndex = iss_;
    insertSegment(std::move(segment));
    LOG_DEBUG("Sending SYN_ACK packet %p from lcl %u to rmt %u", (void*)synAck.get(), localVtId_.load(),
              remoteVtId_.load());
    sendPacket(std::move(synAck), 2 * rto_);
    return 0;
}

int Vtunnel::WaitAccepted(std::string& errText)
{
    errText.clear();
    MutexAutoLock lock(&mutex_);
    return waitOpened(errText, false);
}

// The open wait of either side, tunnel mutex held: the opener waits for
// handleSynAck, the accepter for handleThreeWayAck. Both run on the thread
// that received the packet, so that the handshake's next packet leaves at
// once and the waiter is woken once, when its tunnel is open.
int Vtunnel::waitOpened(std::string& errText, bool opener)
{
    const int waiting = opener ? VT_STATE_SYN_SENT : VT_STATE_SYN_RCVD;
    const VPLTime__t deadline = now() + localInfo_->GetTsOpenTimeout();
    // The SYN_ACK mostly comes on the link the SYN left on: read it here.
    bool readLink = opener;
    while (state_.load() == waiting) {
        const int rc = waitStep(&openCond_, waiting, deadline, readLink);
        if (rc == VPL_ERR_TIMEOUT) {
            LOG_ERROR("Waited %d ms for SYN_ACK, open fails for vt %u", (int)(localInfo_->GetTsOpenTimeout() / 1000),
                      localVtId_.load());
            errText = "Open timed out";
            return CCD_ERROR_TS_TIMEOUT;
        }
        if (rc != 0) {
            LOG_ERROR("Vtunnel[%p]: CondVar failed: err %d", (void*)this, rc);
            return rc;
        }
        if (state_.load() == VT_STATE_CLOSED) {
            LOG_ERROR("Vtunnel[%p]: Open aborted for vt %u", (void*)this, localVtId_.load());
            errText = "Open aborted";
            return CCD_ERROR_TS_ABORTED;
        }
    }
    const int state = state_.load();
    // An accepting tunnel reaches CLOSING only through OPEN: the peer's FIN
    // came right after the handshake, before this waiter ran. The accept
    // stands; the reader takes what came before the FIN, then the end.
    if (state == VT_STATE_OPEN || (!opener && state == VT_STATE_CLOSING)) {
        return 0;
    }
    return CCD_ERROR_TS_BAD_STATE;
}

int Vtunnel::waitStep(VPLCond__t* cond, int waiting, VPLTime__t deadline, bool& readLink)
{
    if (!readLink) {
        return waitUntil(cond, &mutex_, deadline);
    }
    // Once per wait: a read that ended for another reason (the link
    // stopped, or the packet came on another link), or none, leaves the
    // rest to the condition. The tunnel mutex was let go meanwhile, so the
    // caller looks at the state again before it waits.
    readLink = false;
    const int read = readLinkWhileWaiting(waiting, deadline);
    return read == 0 || state_.load() != waiting || now() < deadline ? 0 : VPL_ERR_TIMEOUT;
}

int Vtunnel::readLinkWhileWaiting(int waiting, VPLTime__t deadline)
{
    FrontEndInterface* frontEnd = frontEnd_.load();
    if (frontEnd == nullptr || now() >= deadline) {
        return 0;
    }
    waitedState_.store(waiting);
    // The packet's handler takes the tunnel mutex on this thread.
    VPLMutex_Unlock(&mutex_);
    const int read = frontEnd->ReadWhileWaiting(remote_.deviceId, remote_.instanceId, &Vtunnel::waitMet,
                                                &Vtunnel::attachLinkReader, this, deadline);
    VPLMutex_Lock(&mutex_);
    return read;
}

bool Vtunnel::waitMet(void* self)
{
    Vtunnel* tunnel = static_cast<Vtunnel*>(self);
    return tunnel->state_.load() != tunnel->waitedState_.load();
}

void Vtunnel::attachLinkReader(void* self, void (*wake)(void*), void* reader)
{
    Vtunnel* tunnel = static_cast<Vtunnel*>(self);
    MutexAutoLock lock(&tunnel->linkReaderMutex_);
    tunnel->linkReaderWake_ = wake;
    tunnel->linkReader_ = reader;
    tunnel->linkReaderThread_ = wake != nullptr ? std::this_thread::get_id() : std::thread::id();
}

void Vtunnel::wakeLinkReader()
{
    MutexAutoLock lock(&linkReaderMutex_);
    if (linkReaderWake_ != nullptr && linkReaderThread_ != std::this_thread::get_id()) {
        linkReaderWake_(linkReader_);
    }
}

// Tunnel mutex held, state SYN_SENT.
void Vtunnel::handleSynAck(std::unique_ptr<Packet> synAck, Wakes& wakes)
{
    if (synAck->GetPktType() != TS_PKT_SYN_ACK) {
        LOG_ERROR("Drop Packet %p: not a SYN_ACK (type %u)", (void*)synAck.get(), synAck->GetPktType());
        return;
    }
    if (synAck->ackNum != iss_ + 1) {
        LOG_ERROR("Drop Packet %p: not a valid ack number (type %llu, %llu)", (void*)synAck.get(),
                  (unsigned long long)synAck->ackNum, (unsigned long long)(iss_ + 1));
        return;
    }
    if (synAck->srcVtId == 0) {
        LOG_ERROR("Drop Packet %p: SYN_ACK with 0 vtid", (void*)synAck.get());
        return;
    }
    adoptPeerWindow(*synAck);
    {
        MutexAutoLock recvLock(&recvMutex_);
        headSeq_ = synAck->seqNum + 1;
        curAck_.store(synAck->seqNum + 1);
    }
    remoteVtId_.store(synAck->srcVtId);
    LOG_INFO("Vtunnel[%p]: got SYN_ACK, go to OPEN state for lcl %u rmt %u", (void*)this, localVtId_.load(),
             remoteVtId_.load());
    state_.store(VT_STATE_OPEN);
    // The SYN is answered: it must not go again while the opener wakes.
    cancelCtrlPktFromSegments();
    std::unique_ptr<Packet> ack = buildCtrl(TS_PKT_ACK, curSeq_.load(), curAck_.load(), (uint32_t)recvCapacity_);
    if (ack) {
        LOG_DEBUG("Sending ACK packet %p", (void*)ack.get());
        sendPacket(std::move(ack), 0);
    }
    wakes.open = true;
}

// The peer's window, sequence position and flow-control capability from its
// SYN_ACK or three-way ACK. The window is the peer's word, so it is kept
// within [one segment, our own maximum window]: a larger one would make us
// allocate what the peer asks, 0 would stall every write.
void Vtunnel::adoptPeerWindow(const Packet& packet)
{
    MutexAutoLock sendLock(&sendMutex_);
    uint64_t window = clampWindow(packet.windowSize, maxSegmentSize_, (uint64_t)localInfo_->GetMaxWindowSize());
    if (window != packet.windowSize) {
        LOG_WARN("Vtunnel[%p]: peer window %u kept within %llu", (void*)this, packet.windowSize,
                 (unsigned long long)window);
    }
    windowCapacity_ = window;
    curSeq_.store(packet.ackNum);
    sndMax_ = std::max(sndMax_, packet.ackNum);
    currBufferIndex_ = packet.ackNum;
    currBufferOffset_ = 0;
    nextBufferIndex_ = packet.ackNum;
    flowControl_.store(packet.flowControl);
    setRingSize(window);
}

// Tunnel mutex held, state SYN_RCVD: the opener's ACK or first DATA.
void Vtunnel::handleThreeWayAck(Packet& packet, Wakes& wakes)
{
    uint8_t type = packet.GetPktType();
    if (type != TS_PKT_ACK && type != TS_PKT_DATA) {
        LOG_ERROR("Drop Packet %p: not an ACK or DATA (type %u)", (void*)&packet, type);
        return;
    }
    if (packet.ackNum != iss_ + 1) {
        LOG_ERROR("Drop Packet %p: not a valid ack number (pkt ack %llu, cur_seq %llu)", (void*)&packet,
                  (unsigned long long)packet.ackNum, (unsigned long long)iss_);
        return;
    }
    if (packet.seqNum != curAck_.load()) {
        LOG_ERROR("Drop Packet %p: not a valid sequence number (pkt seq %llu, cur_ack %llu)", (void*)&packet,
                  (unsigned long long)packet.seqNum, (unsigned long long)curAck_.load());
        return;
    }
    LOG_DEBUG("Got ACK Packet %p: three-way handshake complete", (void*)&packet);
    {
        MutexAutoLock sendLock(&sendMutex_);
        auto it = sendSegments_.find(iss_);
        if (it != sendSegments_.end() && it->second->type == TS_PKT_SYN_ACK) {
            takeRttSample(*it->second, false);
        }
    }
    adoptPeerWindow(packet);
    state_.store(VT_STATE_OPEN);
    cancelCtrlPktFromSegments();
    wakes.open = true;
}

// ---- receiving packets ----------------------------------------------------

Vtunnel::Wakes::~Wakes()
{
    if (open) {
        VPLCond_Broadcast(&tunnel.openCond_);
    }
    if (readers) {
        VPLCond_Broadcast(&tunnel.readerCond_);
    }
    if (drain) {
        VPLCond_Broadcast(&tunnel.drainCond_);
    }
    if (close) {
        VPLCond_Broadcast(&tunnel.closeCond_);
    }
    if (open || close) {
        tunnel.wakeLinkReader();
    }
}

void Vtunnel::ReceivePacket(std::unique_ptr<Packet> packet)
{
    if (!packet) {
        return;
    }
    const uint8_t type = packet->GetPktType();
    if (packet->srcDeviceId != remote_.deviceId) {
        // Another device of the user that knows our ids must not write into
        // a tunnel to this one.
        LOG_WARN("VT[%u]: drop %s packet from device %llu, peer is device %llu", localVtId_.load(),
                 Packet_TypeName(type), (unsigned long long)packet->srcDeviceId, (unsigned long long)remote_.deviceId);
        return;
    }
    // Declared before the lock: the waiters are woken once it is let go.
    Wakes wakes(*this);
    MutexAutoLock lock(&mutex_);
    const int state = state_.load();
    if (state == VT_STATE_CLOSED && type == TS_PKT_FIN && peerFinSeen_ && packet->srcVtId == remoteVtId_.load()) {
        // Our FIN_ACK was lost and the peer, still closing, says FIN again:
        // answer it, or its close waits out its whole time-out.
        std::unique_ptr<Packet> finAck =
            buildCtrl(TS_PKT_FIN_ACK, curSeq_.load(), packet->seqNum + 1, (uint32_t)recvCapacity_);
        if (finAck) {
            sendPacket(std::move(finAck), 0);
        }
        return;
    }
    if (state == VT_STATE_INIT || state == VT_STATE_CLOSED) {
        LOG_DEBUG("VT[%u]: Wrong tunnel state %d, drop packet %p type %hhu", localVtId_.load(), state,
                  (void*)packet.get(), type);
        return;
    }
    // Every packet but the SYN_ACK that opens us must come from the peer's
    // tunnel once we know it.
    const uint32_t remoteVt = remoteVtId_.load();
    if (type != TS_PKT_SYN_ACK && type != TS_PKT_FIN_ACK && remoteVt != 0 && packet->srcVtId != remoteVt) {
        LOG_WARN("VT[%u]: drop %s packet from vt %u, peer is vt %u", localVtId_.load(), Packet_TypeName(type),
                 packet->srcVtId, remoteVt);
        return;
    }
    switch (type) {
    case TS_PKT_SYN:
        LOG_WARN("drop SYN packet[%p] to open connection, connection is already setup", (void*)packet.get());
        return;
    case TS_PKT_SYN_ACK:
        if (state == VT_STATE_SYN_SENT) {
            // Taken here rather than handed to the opener: the ACK leaves
            // without waiting for the opener to be run.
            handleSynAck(std::move(packet), wakes);
        } else if (state == VT_STATE_OPEN && packet->srcVtId == remoteVt && packet->ackNum == iss_ + 1) {
            // Our ACK was lost and the peer is still waiting for it: say it
            // again, or the peer's side never opens.
            std::unique_ptr<Packet> ack =
                buildCtrl(TS_PKT_ACK, curSeq_.load(), packet->seqNum + 1, (uint32_t)recvCapacity_);
            if (ack) {
                sendPacket(std::move(ack), 0);
            }
        }
        return;
    case TS_PKT_ACK:
        if (state == VT_STATE_OPEN || state == VT_STATE_CLOSING) {
            lock.UnlockNow();
            handleAck(*packet);
        } else if (state == VT_STATE_SYN_RCVD) {
            handleThreeWayAck(*packet, wakes);
        } else {
            LOG_WARN("VT[%u]: drop ACK, bad tunnel state %u", localVtId_.load(), state);
        }
        return;
    case TS_PKT_DATA:
        if (state == VT_STATE_SYN_RCVD) {
            LOG_WARN("VT[%u]: handle DATA packet %p as the last three way handshake ACK", localVtId_.load(),
                     (void*)packet.get());
            handleThreeWayAck(*packet, wakes);
        }
        if (state_.load() != VT_STATE_OPEN) {
            LOG_WARN("VT[%u]: drop DATA packet %p, bad tunnel state %u", localVtId_.load(), (void*)packet.get(),
                     state_.load());
            return;
        }
        lock.UnlockNow();
        handleData(std::move(packet));
        return;
    case TS_PKT_FIN:
        if (state != VT_STATE_OPEN && state != VT_STATE_CLOSING) {
            LOG_WARN("VT[%u]: drop FIN, bad tunnel state %u", localVtId_.load(), state);
            return;
        }
        lock.UnlockNow();
        handleAck(*packet);
        {
            MutexAutoLock again(&mutex_);
            if (state_.load() == VT_STATE_OPEN || state_.load() == VT_STATE_CLOSING) {
                handleFin(std::move(packet), wakes);
            }
        }
        return;
    case TS_PKT_FIN_ACK:
        handleFinAck(std::move(packet), wakes);
        return;
    default:
        return;
    }
}

// ---- closing --------------------------------------------------------------

int Vtunnel::Close(std::string& errText, bool force)
{
    errText.clear();
    MutexAutoLock lock(&mutex_);
    int state = state_.load();
    if (state == VT_STATE_OPEN) {
        if (!force) {
            // Give queued bytes the close time-out to be acknowledged.
            const VPLTime__t deadline = now() + localInfo_->GetTsCloseTimeout();
            for (;;) {
                uint64_t queued;
                {
                    MutexAutoLock sendLock(&sendMutex_);
                    queued = bufferSize_;
                }
                if (queued == 0 || state_.load() != VT_STATE_OPEN) {
                    break;
                }
                LOG_DEBUG("Vtunnel[%p]: close tunnel wait send condition, lvt %u, rvt %u", (void*)this,
                          localVtId_.load(), remoteVtId_.load());
                if (waitUntil(&drainCond_, &mutex_, deadline) == VPL_ERR_TIMEOUT) {
                    break;
                }
            }
        }
    } else if (state == VT_STATE_CLOSED) {
        LOG_INFO("Vtunnel[%p]: vt %u already closed", (void*)this, localVtId_.load());
        return 0;
    } else if (state != VT_STATE_CLOSING) {
        LOG_WARN("Vtunnel[%p]: vt %u wrong tunnel state %d", (void*)this, localVtId_.load(), state);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    state = state_.load();
    if (state == VT_STATE_CLOSED) {
        return 0;
    }
    if (state == VT_STATE_CLOSING) {
        // The peer's FIN was answered: nothing more to say to it.
        closeTunnel(false);
        state_.store(VT_STATE_CLOSED);
        VPLCond_Broadcast(&closeCond_);
        return 0;
    }
    state_.store(VT_STATE_CLOSING);
    closeTunnel(true);
    LOG_DEBUG("Vtunnel[%p]: wait for Close to complete for lcl %u, rmt %u", (void*)this, localVtId_.load(),
              remoteVtId_.load());
    const VPLTime__t deadline = now() + localInfo_->GetTsCloseTimeout();
    // The FIN_ACK mostly comes on the link the FIN left on: read it here.
    bool readLink = true;
    for (;;) {
        state = state_.load();
        if (state == VT_STATE_CLOSED) {
            stopWorkerThreads();
            return 0;
        }
        if (state != VT_STATE_CLOSING) {
            return CCD_ERROR_TS_BAD_STATE;
        }
        const int rc = waitStep(&closeCond_, VT_STATE_CLOSING, deadline, readLink);
        if (rc == VPL_ERR_TIMEOUT) {
            LOG_ERROR("Waited %d ms for FIN-ACK, force close lcl %u, rmt %u",
                      (int)(localInfo_->GetTsCloseTimeout() / 1000), localVtId_.load(), remoteVtId_.load());
            state_.store(VT_STATE_CLOSED);
            errText = "Close timed out";
            return CCD_ERROR_TS_TIMEOUT;
        }
        if (rc != 0) {
            LOG_ERROR("Vtunnel[%p]: CondVar failed: err %d", (void*)this, rc);
            return state_.load() == VT_STATE_CLOSED ? rc : CCD_ERROR_TS_BAD_STATE;
        }
    }
}

// Tunnel mutex held.
void Vtunnel::closeTunnel(bool sendFin)
{
    LOG_DEBUG("Vtunnel[%p]: close tunnel lvt %u, rmt %u", (void*)this, localVtId_.load(), remoteVtId_.load());
    int state = state_.load();
    if (state != VT_STATE_OPEN && state != VT_STATE_CLOSING) {
        LOG_WARN("Vtunnel[%p]: Wrong tunnel state %d", (void*)this, state);
        return;
    }
    if (!sendFin) {
        stopWorkerThreads();
    }
    clearSendWindow();
    {
        MutexAutoLock recvLock(&recvMutex_);
        if (pendingReaders_ > 0) {
            LOG_INFO("Aborting %d pending readers", pendingReaders_);
            recvClosed_ = true;
            VPLCond_Broadcast(&readerCond_);
        }
    }
    if (!sendFin) {
        return;
    }
    MutexAutoLock sendLock(&sendMutex_);
    std::unique_ptr<Packet> fin = buildCtrl(TS_PKT_FIN, curSeq_.load(), curAck_.load(), 0);
    std::unique_ptr<Segment> segment(new (std::nothrow) Segment());
    if (!fin) {
        LOG_ERROR("Unable to allocate FIN packet vt %u", localVtId_.load());
        return;
    }
    if (!segment) {
        LOG_ERROR("Allocation failed");
        return;
    }
    segment->type = TS_PKT_FIN;
    segment->seqNum = fin->seqNum;
    segment->ackNum = fin->ackNum;
    segment->bufferIndex = fin->seqNum;
    // A FIN recorded earlier (a second close path) is replaced.
    auto old = sendSegments_.find(segment->seqNum);
    if (old != sendSegments_.end()) {
        eraseSegment(old);
    }
    insertSegment(std::move(segment));
    LOG_DEBUG("Sending FIN packet %p from lcl %u to rmt %u", (void*)fin.get(), localVtId_.load(), remoteVtId_.load());
    sendPacket(std::move(fin), 2 * rto_);
}

// Tunnel mutex held; state OPEN or CLOSING.
void Vtunnel::handleFin(std::unique_ptr<Packet> fin, Wakes& wakes)
{
    LOG_DEBUG("Got FIN %p for lcl %u rmt %u", (void*)fin.get(), localVtId_.load(), remoteVtId_.load());
    const bool repeated = peerFinSeen_;
    {
        MutexAutoLock recvLock(&recvMutex_);
        if (pendingReaders_ > 0) {
            LOG_INFO("Waking %d pending reader(s)", pendingReaders_);
            recvClosed_ = true;
            wakes.readers = true;
        }
        // The FIN takes one number after the bytes we hold in order. Its own
        // sequence number is the peer's oldest unacknowledged byte, which
        // may lie behind what we already have: it never moves us back, and
        // a retransmitted FIN does not count twice.
        if (!repeated) {
            curAck_.store(curAck_.load() + 1);
        }
    }
    peerFinSeen_ = true;
    clearSendWindow();
    {
        MutexAutoLock sendLock(&sendMutex_);
        if (probe_.running) {
            probe_.stop = true;
            VPLCond_Broadcast(&probeCond_);
        }
    }
    std::unique_ptr<Packet> finAck =
        buildCtrl(TS_PKT_FIN_ACK, curSeq_.load(), fin->seqNum + 1, (uint32_t)recvCapacity_);
    if (!finAck) {
        LOG_ERROR("Allocation failure!");
        return;
    }
    LOG_DEBUG("Send FIN_ACK %p for lcl %u rmt %u with ack num %llu", (void*)finAck.get(), localVtId_.load(),
              remoteVtId_.load(), (unsigned long long)finAck->ackNum);
    sendPacket(std::move(finAck), 0);
    if (repeated) {
        return;
    }
    if (state_.load() == VT_STATE_CLOSING) {
        LOG_DEBUG("Got FIN %p for lcl %u rmt %u during tunnel closing", (void*)fin.get(), localVtId_.load(),
                  remoteVtId_.load());
        state_.store(VT_STATE_CLOSED);
        wakes.drain = true;
        wakes.close = true;
    } else {
        state_.store(VT_STATE_CLOSING);
        wakes.drain = true;
    }
}

// Tunnel mutex held.
void Vtunnel::handleFinAck(std::unique_ptr<Packet> finAck, Wakes& wakes)
{
    if (finAck->srcVtId != remoteVtId_.load()) {
        LOG_ERROR("Drop Packet %p: src vtunnel id invalid (%u != rmt %u", (void*)finAck.get(), finAck->srcVtId,
                  remoteVtId_.load());
        return;
    }
    if (state_.load() != VT_STATE_CLOSING) {
        LOG_ERROR("Drop Packet %p: bad vtunnel state %u for vt %u", (void*)finAck.get(), state_.load(),
                  localVtId_.load());
        return;
    }
    if (finAck->ackNum != curSeq_.load() + 1) {
        LOG_WARN("FIN_ACK %p: ack mismatch (%llu != %llu)", (void*)finAck.get(), (unsigned long long)finAck->ackNum,
                 (unsigned long long)(curSeq_.load() + 1));
    }
    LOG_DEBUG("Vtunnel[%p]: Got FIN_ACK Packet %p: close complete for lcl %u rmt %u", (void*)this, (void*)finAck.get(),
              localVtId_.load(), remoteVtId_.load());
    state_.store(VT_STATE_CLOSED);
    // This runs on the link's packet thread, which every other tunnel of the
    // link waits on: the workers are only told to stop here. The closer,
    // woken once the packet's thread let the tunnel go (or the destructor), lets the retry thread go without
    // waiting for the machine to run it, and joins a writer and a prober.
    signalWorkersStop();
    clearSendWindow();
    wakes.close = true;
}

int Vtunnel::ForceClose()
{
    MutexAutoLock lock(&mutex_);
    int rv = 0;
    const int state = state_.load();
    const uint32_t vt = localVtId_.load();
    switch (state) {
    case VT_STATE_INIT:
        LOG_INFO("Vtunnel[%p]: abort even before open for vt %u", (void*)this, vt);
        state_.store(VT_STATE_CLOSED);
        break;
    case VT_STATE_SYN_SENT:
    case VT_STATE_SYN_RCVD:
        LOG_INFO("Vtunnel[%p]: abort open in progress for vt %u", (void*)this, vt);
        state_.store(VT_STATE_CLOSED);
        VPLCond_Broadcast(&openCond_);
        break;
    case VT_STATE_CLOSED:
        LOG_INFO("Vtunnel[%p]: vt %u already closed", (void*)this, vt);
        break;
    case VT_STATE_OPEN:
        LOG_INFO("Vtunnel[%p]: force close vt %u, state %u", (void*)this, vt, state);
        closeTunnel(true);
        state_.store(VT_STATE_CLOSED);
        break;
    case VT_STATE_CLOSING:
        LOG_INFO("Vtunnel[%p]: force close vt %u, state %u", (void*)this, vt, state);
        closeTunnel(false);
        state_.store(VT_STATE_CLOSED);
        LOG_INFO("Vtunnel[%p]: FIN already received for vt %u", (void*)this, vt);
        break;
    default:
        LOG_ERROR("Vtunnel[%p]: Wrong tunnel state %d for vt %u", (void*)this, state, vt);
        rv = CCD_ERROR_TS_WRONG_STATE;
        break;
    }
    VPLCond_Broadcast(&closeCond_);
    wakeLinkReader();
    LOG_INFO("Vtunnel[%p]: after force close vt %u err %d clients %d", (void*)this, vt, rv, activeClients_);
    return rv;
}

// ---- segments (sendMutex_ held) -------------------------------------------

void Vtunnel::insertSegment(std::unique_ptr<Segment> segment)
{
    segment->sendTime = now();
    segment->round = 1;
    segment->interval = 2 * rto_;
    const RetryKey key(segment->sendTime + segment->interval, segment->seqNum);
    const uint64_t end = segment->seqNum + (segment->type == TS_PKT_DATA ? segment->length : 1);
    sndMax_ = std::max(sndMax_, end);
    if (segment->type == TS_PKT_DATA) {
        segmentsSize_ += segment->length;
    }
    Segment* raw = segment.get();
    sendSegments_[raw->seqNum] = std::move(segment);
    retrySegments_[key] = raw;
    if (key.first < nextRetryTime_) {
        wakeRetry();
    }
}

void Vtunnel::eraseSegment(std::map<uint64_t, std::unique_ptr<Segment>>::iterator it, bool wakeWriter)
{
    Segment& segment = *it->second;
    const RetryKey key(segment.sendTime + segment.interval, segment.seqNum);
    retrySegments_.erase(key);
    // While other segments wait the retry time is left: the round only
    // comes early now, and then finds nothing due and puts the time off. The
    // last one gone takes the tunnel off the retransmission thread.
    if (retrySegments_.empty() && key.first <= nextRetryTime_) {
        wakeRetry();
    }
    if (segment.type == TS_PKT_DATA) {
        segmentsSize_ -= segment.length;
        if (wakeWriter && windowHasRoom()) {
            VPLCond_Broadcast(&writerWindowCond_);
        }
    }
    sendSegments_.erase(it);
}

void Vtunnel::takeRttSample(const Segment& segment, bool addToAverage)
{
    const VPLTime__t t = now();
    const uint64_t sample = t > segment.sendTime ? t - segment.sendTime : 0;
    if (addToAverage) {
        rttSum_ += sample;
        rttCount_++;
    }
    rto_ = Vtunnel_NextRto(rto_, sample, localInfo_->GetMinRetransmitInterval(), localInfo_->GetRetransmitInterval());
    LOG_DEBUG("Ack Packet[seq: %llu], rtt: %llu, retry round: %d, currRTT: %lluus", (unsigned long long)segment.seqNum,
              (unsigned long long)sample, segment.round, (unsigned long long)rto_);
}

void Vtunnel::cancelCtrlPktFromSegments()
{
    MutexAutoLock sendLock(&sendMutex_);
    for (auto it = sendSegments_.begin(); it != sendSegments_.end();) {
        if (it->second->type == TS_PKT_DATA) {
            ++it;
            continue;
        }
        auto next = std::next(it);
        eraseSegment(it);
        it = next;
    }
}

// ---- writing --------------------------------------------------------------

int Vtunnel::Write(const void* bytes, size_t length, std::string& errText)
{
    errText.clear();
    {
        MutexAutoLock lock(&mutex_);
        const int state = state_.load();
        if (state == VT_STATE_CLOSING || state == VT_STATE_CLOSED) {
            LOG_ERROR("Vtunnel[%p]: tunnel is closed (state %d) vt %u", (void*)this, state, localVtId_.load());
            errText = "Tunnel is closed";
            return CCD_ERROR_TS_ABORTED;
        }
        if (state != VT_STATE_OPEN) {
            LOG_ERROR("Vtunnel[%p]: Wrong tunnel state %d for vt %u", (void*)this, state, localVtId_.load());
            errText = "Invalid tunnel state";
            return CCD_ERROR_TS_WRONG_STATE;
        }
    }
    if (length == 0) {
        LOG_WARN("Vtunnel[%p]: send nothing for vt %u", (void*)this, localVtId_.load());
        return 0;
    }
    if (length > UINT32_MAX) {
        errText = "Invalid argument";
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    bool ring;
    {
        MutexAutoLock sendLock(&sendMutex_);
        ring = ringCapacity_ >= length;
    }
    int rv = ring ? writeRing((const uint8_t*)bytes, (uint32_t)length, errText)
                  : writeCallerBuffer((const uint8_t*)bytes, (uint32_t)length, errText);
    LOG_INFO("Vtunnel[%p]: Write returns len %lu err %d vt %u", (void*)this, (unsigned long)length, rv,
             localVtId_.load());
    return rv;
}

uint64_t Vtunnel::ringUsed() const
{
    if (ringWrite_ > ringRead_) {
        return ringWrite_ - ringRead_;
    }
    if (ringWrite_ < ringRead_) {
        return ringWrite_ - ringRead_ + ringCapacity_;
    }
    return ringWrapped_ ? ringCapacity_ : 0;
}

bool Vtunnel::ringHasRoom(uint64_t length) const
{
    return ringCapacity_ - ringUsed() >= length && windowCapacity_ >= bufferSize_ + length;
}

void Vtunnel::setRingSize(uint64_t size)
{
    if (size == ringCapacity_ && ring_) {
        return;
    }
    ring_.reset(new (std::nothrow) uint8_t[size]);
    ringCapacity_ = ring_ ? size : 0;
    if (!ring_) {
        LOG_ERROR("Vtunnel allocated memory failure!");
    }
    ringWrite_ = 0;
    ringRead_ = 0;
    ringWrapped_ = false;
}

int Vtunnel::writeRing(const uint8_t* bytes, uint32_t length, std::string& errText)
{
    const uint64_t limitSec = length / 10240 + 30;
    const VPLTime__t deadline = now() + limitSec * kSecond;
    uint64_t indices[2];
    int queued = 0;
    {
        MutexAutoLock sendLock(&sendMutex_);
        // Wait until the ring and the window both have room: a wake-up alone
        // proves nothing, the bytes behind the read position are still
        // unacknowledged.
        while (!sendClosed_ && !ringHasRoom(length)) {
            ringWaitLength_ = ringWaitLength_ == 0 ? length : std::min<uint64_t>(ringWaitLength_, length);
            if (waitUntil(&ringCond_, &sendMutex_, deadline) == VPL_ERR_TIMEOUT) {
                // What it left here wakes the others early at most.
                LOG_ERROR("Cannot finish writing after %lu secs", (unsigned long)limitSec);
                errText = "Write timed out";
                return CCD_ERROR_TS_TIMEOUT;
            }
        }
        if (sendClosed_) {
            LOG_ERROR("Vtunnel[%p]: tunnel is closed (state %d) vt %u", (void*)this, state_.load(), localVtId_.load());
            errText = "Tunnel is closed";
            return CCD_ERROR_TS_ABORTED;
        }
        const uint64_t first = std::min<uint64_t>(length, ringCapacity_ - ringWrite_);
        const uint8_t* pieces[2] = {ring_.get() + ringWrite_, ring_.get()};
        const uint64_t sizes[2] = {first, length - first};
        memcpy(ring_.get() + ringWrite_, bytes, first);
        memcpy(ring_.get(), bytes + first, length - first);
        ringWrite_ += length;
        if (ringWrite_ >= ringCapacity_) {
            ringWrite_ -= ringCapacity_;
            ringWrapped_ = true;
        }
        for (int i = 0; i < 2; i++) {
            if (sizes[i] == 0) {
                continue;
            }
            int rv = appendToBuffers(pieces[i], (uint32_t)sizes[i], nullptr, indices[queued]);
            if (rv != 0) {
                LOG_ERROR("Add to sending buffers failed");
                errText = "Add to sending buffers failed";
                return rv;
            }
            queued++;
        }
    }
    int rv = checkWriterThread(errText);
    MutexAutoLock sendLock(&sendMutex_);
    for (int i = 0; i < queued; i++) {
        auto it = sendBuffers_.find(indices[i]);
        if (it == sendBuffers_.end()) {
            continue;
        }
        if (rv != 0 || it->second.aborted) {
            LOG_WARN("Write aborted for index %llu", (unsigned long long)indices[i]);
            if (rv == 0) {
                errText = "Write aborted by Close";
                rv = CCD_ERROR_TS_ABORTED;
            }
            cancelFromBuffers(indices[i]);
        }
    }
    return rv;
}

int Vtunnel::writeCallerBuffer(const uint8_t* bytes, uint32_t length, std::string& errText)
{
    const uint64_t limitSec = length / 10240 + 30;
    const VPLTime__t deadline = now() + limitSec * kSecond;
    VPLCond__t done;
    VPLCond_Init(&done);
    uint64_t index = 0;
    int rv;
    {
        MutexAutoLock sendLock(&sendMutex_);
        rv = appendToBuffers(bytes, length, &done, index);
    }
    if (rv != 0) {
        LOG_ERROR("Add to sending buffers failed");
        errText = "Add to sending buffers failed";
        VPLCond_Destroy(&done);
        return rv;
    }
    rv = checkWriterThread(errText);
    bool hole = false;
    {
        MutexAutoLock sendLock(&sendMutex_);
        while (rv == 0) {
            auto it = sendBuffers_.find(index);
            if (it == sendBuffers_.end()) {
                break;
            }
            if (it->second.aborted) {
                LOG_WARN("Write aborted for index %llu", (unsigned long long)index);
                errText = "Write aborted by Close";
                rv = CCD_ERROR_TS_ABORTED;
                break;
            }
            if (waitUntil(&done, &sendMutex_, deadline) == VPL_ERR_TIMEOUT && sendBuffers_.count(index) != 0 &&
                !sendBuffers_[index].aborted) {
                LOG_ERROR("Cannot finish writing after %lu secs", (unsigned long)limitSec);
                // Part of these bytes may have gone and later writes would
                // follow a gap the peer can never fill: the stream is over.
                hole = true;
                sendClosed_ = true;
                rv = CCD_ERROR_TS_ABORTED;
                errText = "Write timed out";
            }
        }
        if (rv != 0) {
            cancelFromBuffers(index);
        }
        // An ACK (a hostile one included) or a close may have let the
        // buffer go while the writer still seals a packet of its bytes.
        waitDataSends();
    }
    LOG_DEBUG("Cancel pkts for %u", localVtId_.load());
    cancelQueuedData();
    VPLCond_Destroy(&done);
    if (hole) {
        ForceClose();
    }
    return rv;
}

int Vtunnel::appendToBuffers(const uint8_t* data, uint32_t length, VPLCond__t* writerCond, uint64_t& index)
{
    index = nextBufferIndex_;
    if (sendBuffers_.count(index) != 0) {
        LOG_ERROR("buffers[%llu] already exists, shouldn't happen", (unsigned long long)index);
        return CCD_ERROR_TS_INTERNAL;
    }
    SendBuffer& buffer = sendBuffers_[index];
    buffer.data = data;
    buffer.length = length;
    buffer.writerCond = writerCond;
    if (bufferSize_ == segmentsSize_ && currBufferIndex_ + currBufferOffset_ >= nextBufferIndex_) {
        currBufferIndex_ = index;
        currBufferOffset_ = 0;
    }
    bufferSize_ += length;
    nextBufferIndex_ += length;
    VPLCond_Signal(&writerDataCond_);
    return 0;
}

int Vtunnel::checkWriterThread(std::string& errText)
{
    MutexAutoLock lock(&mutex_);
    bool writerStopping;
    bool probeStopping;
    {
        MutexAutoLock sendLock(&sendMutex_);
        writerStopping = writer_.stop;
        probeStopping = probe_.stop;
    }
    if (!writer_.running && !writerStopping) {
        if (state_.load() != VT_STATE_OPEN) {
            LOG_DEBUG("Close happened in another thread");
            errText = "Write aborted by Close";
            return CCD_ERROR_TS_ABORTED;
        }
        int rv = spawnWorker(writer_, writerThread);
        if (rv != 0) {
            LOG_ERROR("Spawn writer thread fails: %d", rv);
            errText = "Resource allocation failure";
            return rv;
        }
        LOG_INFO("Vtunnel[%p]: Writer thread spawned vt %u", (void*)this, localVtId_.load());
    }
    if (flowControl_.load() && !probe_.running && !probeStopping) {
        int rv = spawnWorker(probe_, probeThread);
        if (rv != 0) {
            LOG_ERROR("Spawn probe thread fails: %d", rv);
            errText = "Resource allocation failure";
            return rv;
        }
        LOG_INFO("Vtunnel[%p]: Probe thread spawned vt %u", (void*)this, localVtId_.load());
    }
    return 0;
}

int Vtunnel::cancelFromBuffers(uint64_t index)
{
    LOG_INFO("Cancel sending buffer[%llu]", (unsigned long long)index);
    for (auto it = sendSegments_.begin(); it != sendSegments_.end();) {
        auto next = std::next(it);
        if (it->second->type == TS_PKT_DATA && it->second->bufferIndex == index) {
            eraseSegment(it);
        }
        it = next;
    }
    auto it = sendBuffers_.find(index);
    int rv = CCD_ERROR_TS_UNAVAILABLE;
    if (it != sendBuffers_.end()) {
        sendBuffers_.erase(it);
        rv = 0;
    }
    LOG_INFO("Cancellation is done, result: %d", rv);
    return rv;
}

void Vtunnel::clearSendWindow()
{
    LOG_DEBUG("Clear sending buffers");
    MutexAutoLock sendLock(&sendMutex_);
    for (auto& entry : sendBuffers_) {
        entry.second.aborted = true;
        if (entry.second.writerCond != nullptr) {
            VPLCond_Signal(entry.second.writerCond);
        }
    }
    while (!sendSegments_.empty()) {
        eraseSegment(sendSegments_.begin());
    }
    sendClosed_ = true;
    VPLCond_Broadcast(&writerWindowCond_);
    VPLCond_Broadcast(&writerDataCond_);
    VPLCond_Broadcast(&ringCond_);
    // A packet the writer is sealing reaches the network layer's queue
    // before it is taken back; no new one starts once the send side closed.
    waitDataSends();
    // Nothing of ours may stay queued pointing into buffers about to go.
    cancelQueuedData();
}

void Vtunnel::waitDataSends()
{
    while (dataSends_ > 0) {
        dataSendWaiters_++;
        VPLCond_TimedWait(&dataSentCond_, &sendMutex_, VPLTIME_INVALID);
        dataSendWaiters_--;
    }
}

void Vtunnel::cancelQueuedData()
{
    // A tunnel that only opened and closed handed the network layer no
    // DATA: its close skips the walk of the route's queue and the wait for
    // the route's send in progress.
    FrontEndInterface* frontEnd = frontEnd_.load();
    if (frontEnd != nullptr && dataQueued_.load()) {
        frontEnd->CancelDataPackets(remote_.deviceId, remote_.instanceId, localVtId_.load());
    }
}

void Vtunnel::resumeProbing()
{
    if (probeSuspended_) {
        probeSuspended_ = false;
        probeResumedAt_ = now();
        if (probeIdle_) {
            VPLCond_Broadcast(&probeCond_);
        }
    }
}

// ACK or FIN, tunnel mutex not held.
void Vtunnel::handleAck(const Packet& packet)
{
    bool drained = false;
    // The writer waiting for room, and a caller's write waiting for the
    // ring, are woken once the send lock is free: woken under it, they
    // would at once wait for it again.
    bool wakeWriter = false;
    bool wakeRing = false;
    {
        MutexAutoLock sendLock(&sendMutex_);
        LOG_DEBUG("VT[%u]: Handling %s Packet[Seq: %llu, Ack: %llu], sendWin cur_seq: %llu, recv window: %u",
                  localVtId_.load(), Packet_TypeName(packet.GetPktType()), (unsigned long long)packet.seqNum,
                  (unsigned long long)packet.ackNum, (unsigned long long)curSeq_.load(), packet.windowSize);
        // An ACK older than the newest one seen carries an old window too: a
        // reordered or duplicated one would otherwise close a window a later
        // update opened, and the writer would wait for the next probe.
        if (packet.GetPktType() == TS_PKT_ACK && flowControl_.load() && packet.ackNum >= curSeq_.load()) {
            remoteRecvWinSize_ = packet.windowSize;
            if (remoteRecvWinSize_ > 0 && (inSegmentPacketSize_ == 0 || remoteRecvWinSize_ >= inSegmentPacketSize_)) {
                if (!probeSuspended_) {
                    LOG_INFO("VT[%u]:set probe thread suspend flag rvt=%u", localVtId_.load(), remoteVtId_.load());
                    // Not woken: a probe thread waiting out its interval
                    // finds the flag when the interval ends.
                    probeSuspended_ = true;
                }
                if (wFlag_) {
                    wakeWriter = true;
                }
                if (rFlag_) {
                    wakeRetry();
                }
            } else {
                resumeProbing();
            }
            // A held retransmission is decided by its own length against the
            // new window: the segment that fills the peer's gap is often
            // smaller than all we have in flight, and only it can reopen
            // the window.
            if (rFlag_ && remoteRecvWinSize_ > 0) {
                wakeRetry();
            }
            if (windowHasRoom()) {
                wakeWriter = true;
            }
        }
        const uint64_t ackNum = packet.ackNum;
        if (ackNum > sndMax_) {
            // Acknowledges bytes never sent: only a broken or hostile peer
            // says so, and believing it would release unsent buffers.
            LOG_WARN("VT[%u]: %s acknowledges %llu beyond what was sent (%llu), ignored", localVtId_.load(),
                     Packet_TypeName(packet.GetPktType()), (unsigned long long)ackNum, (unsigned long long)sndMax_);
        } else if (ackNum > curSeq_.load()) {
            curSeq_.store(ackNum);
            for (auto it = sendSegments_.begin(); it != sendSegments_.end();) {
                Segment& segment = *it->second;
                // A SYN, SYN_ACK or FIN takes one number of its own.
                const uint64_t expected = segment.seqNum + (segment.type == TS_PKT_DATA ? segment.length : 1);
                if (ackNum == expected) {
                    takeRttSample(segment, true);
                }
                if (ackNum < expected) {
                    break;
                }
                auto next = std::next(it);
                eraseSegment(it, false);
                it = next;
            }
            wakeWriter = true;
            inSegmentPacketSize_ = segmentsSize_;
            for (auto it = sendBuffers_.begin(); it != sendBuffers_.end();) {
                SendBuffer& buffer = it->second;
                if (ackNum < it->first + buffer.length) {
                    break;
                }
                bufferSize_ -= buffer.length;
                if (bufferSize_ == 0) {
                    drained = true;
                }
                if (buffer.writerCond != nullptr) {
                    VPLCond_Signal(buffer.writerCond);
                } else {
                    ringRead_ += buffer.length;
                    if (ringRead_ >= ringCapacity_) {
                        ringRead_ -= ringCapacity_;
                        ringWrapped_ = false;
                    }
                }
                it = sendBuffers_.erase(it);
            }
            // Only once the smallest sleeping write fits: each ACK frees a
            // segment, and a write of several would wake for every one.
            if (ringWaitLength_ > 0 && ringHasRoom(ringWaitLength_)) {
                ringWaitLength_ = 0;
                wakeRing = true;
            }
        } else {
            LOG_DEBUG("%s Packet[Seq: %llu, Ack: %llu]already handled, drop it! current seq: %llu",
                      Packet_TypeName(packet.GetPktType()), (unsigned long long)packet.seqNum,
                      (unsigned long long)ackNum, (unsigned long long)curSeq_.load());
        }
        wakeWriter = wakeWriter && writerWaiting_;
    }
    if (wakeWriter) {
        VPLCond_Broadcast(&writerWindowCond_);
    }
    if (wakeRing) {
        VPLCond_Broadcast(&ringCond_);
    }
    if (drained) {
        MutexAutoLock lock(&mutex_);
        VPLCond_Broadcast(&drainCond_);
    }
}

// Room for one more segment within the handshake window and the peer's
// latest window. Whatever makes it true wakes the writer.
bool Vtunnel::windowHasRoom() const
{
    return segmentsSize_ < windowCapacity_ && windowCapacity_ - segmentsSize_ >= maxSegmentSize_ &&
           segmentsSize_ < remoteRecvWinSize_;
}

void Vtunnel::writerMain()
{
    int err = 0;
    MutexAutoLock sendLock(&sendMutex_);
    while (!writer_.stop) {
        const uint64_t inFlight = segmentsSize_;
        if (flowControl_.load() && remoteRecvWinSize_ <= inFlight) {
            LOG_DEBUG("Write Thread suspend!!, lvt=%u, rvt=%u", localVtId_.load(), remoteVtId_.load());
            wFlag_ = true;
            resumeProbing();
        }
        while (!writer_.stop && !windowHasRoom()) {
            if (flowControl_.load() && remoteRecvWinSize_ <= segmentsSize_ && !wFlag_) {
                wFlag_ = true;
                resumeProbing();
            }
            writerWaiting_ = true;
            VPLCond_TimedWait(&writerWindowCond_, &sendMutex_, VPLTIME_INVALID);
            writerWaiting_ = false;
        }
        if (wFlag_) {
            LOG_DEBUG("Write Thread resume!!, lvt=%u, rvt=%u", localVtId_.load(), remoteVtId_.load());
            wFlag_ = false;
        }
        while (!writer_.stop && (sendClosed_ || currBufferIndex_ + currBufferOffset_ >= nextBufferIndex_)) {
            VPLCond_TimedWait(&writerDataCond_, &sendMutex_, VPLTIME_INVALID);
        }
        if (writer_.stop) {
            break;
        }
        if (!windowHasRoom()) {
            continue; // the window closed while we waited for data
        }
        auto it = sendBuffers_.find(currBufferIndex_);
        if (it == sendBuffers_.end()) {
            LOG_ERROR("Cannot find current buffer to send");
            err = CCD_ERROR_TS_INTERNAL;
            break;
        }
        const SendBuffer& buffer = it->second;
        const uint64_t remaining = buffer.length - currBufferOffset_;
        const uint64_t inFlightNow = segmentsSize_;
        uint64_t size = std::min<uint64_t>(remaining, maxSegmentSize_);
        if (flowControl_.load()) {
            const uint64_t room = remoteRecvWinSize_ - inFlightNow;
            if (room <= maxSegmentSize_) {
                size = std::min(remaining, room);
            }
            inSegmentPacketSize_ = inFlightNow + size;
        }
        std::unique_ptr<PacketData> data =
            newDataPacket(ring_.get(), ringCapacity_, buffer.data + currBufferOffset_, (uint32_t)size);
        std::unique_ptr<Segment> segment(new (std::nothrow) Segment());
        if (!data || !segment) {
            LOG_ERROR("Allocation failure: %d", CCD_ERROR_TS_NOMEM);
            err = CCD_ERROR_TS_NOMEM;
            break;
        }
        fillAddresses(*data);
        data->seqNum = currBufferIndex_ + currBufferOffset_;
        data->ackNum = curAck_.load();
        data->windowSize = (uint32_t)(flowControl_.load() ? recvAvailableWindow() : recvCapacity_);
        segment->type = TS_PKT_DATA;
        segment->seqNum = data->seqNum;
        segment->ackNum = data->ackNum;
        segment->data = buffer.data + currBufferOffset_;
        segment->length = (uint32_t)size;
        segment->bufferIndex = currBufferIndex_;
        insertSegment(std::move(segment));
        currBufferOffset_ += size;
        if (currBufferOffset_ >= buffer.length) {
            currBufferIndex_ += buffer.length;
            currBufferOffset_ = 0;
        }
        LOG_TRACE("Sending DATA Packet[Seq: %llu, Ack: %llu] from lcl %u to rmt %u", (unsigned long long)data->seqNum,
                  (unsigned long long)data->ackNum, localVtId_.load(), remoteVtId_.load());
        // Sealed and queued with the send mutex let go; counted, so that a
        // close or an ACK that lets the bytes' buffer go waits for it. A
        // packet the writer follows at once with the next may be sealed on
        // another core beside it; the last of a burst (one small write
        // among them) is sealed on this thread, with no hand-off.
        const VPLTime__t timeout = 2 * rto_;
        const bool followed = windowHasRoom() && currBufferIndex_ + currBufferOffset_ < nextBufferIndex_;
        dataSends_++;
        sendLock.UnlockNow();
        sendPacket(std::move(data), timeout, followed);
        sendLock.Relock(&sendMutex_);
        if (--dataSends_ == 0 && dataSendWaiters_ > 0) {
            VPLCond_Broadcast(&dataSentCond_);
        }
    }
    writer_.stop = true;
    LOG_INFO("writerThread exits: lcl vt %u, err %d", localVtId_.load(), err);
}

void Vtunnel::probeMain()
{
    int err = 0;
    MutexAutoLock sendLock(&sendMutex_);
    while (!probe_.stop) {
        if (probeSuspended_) {
            if (wFlag_) {
                VPLCond_Broadcast(&writerWindowCond_);
            }
            if (rFlag_) {
                wakeRetry();
            }
            probeIdle_ = true;
            VPLCond_TimedWait(&probeCond_, &sendMutex_, VPLTIME_INVALID);
            probeIdle_ = false;
            continue;
        }
        // A probe goes once the window has stayed closed for a whole
        // interval since probing last resumed; a suspension and resumption
        // in between moves the time on without waking this thread.
        const VPLTime__t deadline = probeResumedAt_ + kProbeInterval;
        if (leftUntil(deadline) > 0) {
            LOG_DEBUG("probeThread resume!!(WFlag = %d, RFlag = %d), lvt=%u, rvt=%u", wFlag_, rFlag_, localVtId_.load(),
                      remoteVtId_.load());
            waitUntil(&probeCond_, &sendMutex_, deadline);
            continue;
        }
        probeResumedAt_ = now();
        if (sendClosed_) {
            continue;
        }
        LOG_INFO("Send probe packet (WFlag = %d, RFlag = %d) lvt=%u, rvt=%u", wFlag_, rFlag_, localVtId_.load(),
                 remoteVtId_.load());
        std::unique_ptr<PacketData> probe(new (std::nothrow) PacketData((const uint8_t*)nullptr, 0));
        if (!probe) {
            LOG_ERROR("Probe Thread: Allocation failure: %d", CCD_ERROR_TS_NOMEM);
            err = CCD_ERROR_TS_NOMEM;
            break;
        }
        fillAddresses(*probe);
        probe->seqNum = currBufferIndex_ + currBufferOffset_;
        probe->ackNum = curAck_.load();
        probe->windowSize = (uint32_t)recvAvailableWindow();
        sendPacket(std::move(probe), 0);
    }
    probe_.stop = true;
    LOG_INFO("probeThread exits: lcl vt %u, err %d", localVtId_.load(), err);
}

// sendMutex_ held.
void Vtunnel::retryPass(const std::shared_ptr<RetryShared>& shared)
{
    const VPLTime__t t = now();
    while (!retrySegments_.empty() && retrySegments_.begin()->first.first <= t) {
        bool held = false;
        auto due = retrySegments_.begin();
        Segment& segment = *due->second;
        std::unique_ptr<Packet> packet;
        switch (segment.type) {
        case TS_PKT_SYN: {
            LOG_DEBUG("retry sending SYN packet lcl vt %u, seq: %llu, svcName: %s", localVtId_.load(),
                      (unsigned long long)segment.seqNum, segment.svcName.c_str());
            std::unique_ptr<PacketSyn> syn(new (std::nothrow) PacketSyn(segment.svcName));
            packet = std::move(syn);
            break;
        }
        case TS_PKT_SYN_ACK:
            LOG_DEBUG("retry sending SYN ACK packet lcl vt %u, seq: %llu", localVtId_.load(),
                      (unsigned long long)segment.seqNum);
            packet = buildCtrl(TS_PKT_SYN_ACK, 0, 0, (uint32_t)recvCapacity_);
            break;
        case TS_PKT_DATA:
            // The oldest unacknowledged segment always goes: the peer
            // takes it whatever its window, since the bytes it holds
            // beyond it can go nowhere until it arrives.
            if (flowControl_.load() && remoteRecvWinSize_ < segment.length && segment.seqNum != curSeq_.load()) {
                LOG_WARN("retry thread suspend!! data size =%u, remoteSize=%llu, lvt=%u, rvt=%u", segment.length,
                         (unsigned long long)remoteRecvWinSize_, localVtId_.load(), remoteVtId_.load());
                rFlag_ = true;
                resumeProbing();
                // Put off to its next interval rather than holding the
                // walk: the segments behind it (above all the one that
                // fills the peer's gap) must still go out.
                retrySegments_.erase(due);
                segment.sendTime = t;
                retrySegments_[RetryKey(t + segment.interval, segment.seqNum)] = &segment;
                held = true;
                break;
            }
            rFlag_ = false;
            LOG_DEBUG("retry sending DATA packet lcl vt %u, seq: %llu, len: %u", localVtId_.load(),
                      (unsigned long long)segment.seqNum, segment.length);
            packet = newDataPacket(ring_.get(), ringCapacity_, segment.data, segment.length);
            if (packet) {
                packet->windowSize = (uint32_t)recvCapacity_;
            }
            break;
        case TS_PKT_FIN:
            LOG_DEBUG("retry sending FIN packet lcl vt %u, seq: %llu", localVtId_.load(),
                      (unsigned long long)segment.seqNum);
            packet = buildCtrl(TS_PKT_FIN, 0, 0, 0);
            break;
        default:
            LOG_ERROR("Unknown type of packet to retransmitted: %hhu", segment.type);
            break;
        }
        if (held) {
            continue;
        }
        if (!packet) {
            LOG_ERROR("Allocation failure!");
            break;
        }
        fillAddresses(*packet);
        packet->seqNum = segment.seqNum;
        packet->ackNum = curAck_.load();
        segment.round = Vtunnel_NextRetryRound(segment.round, localInfo_->GetMaxRetransmitRound());
        segment.interval = (uint64_t)segment.round * rto_ * 2;
        LOG_WARN("retry[%d] current default interval: %llu ms, interval is %llu ms now", segment.round,
                 (unsigned long long)(2 * rto_ / 1000), (unsigned long long)(segment.interval / 1000));
        segment.sendTime = t;
        retrySegments_.erase(due);
        retrySegments_[RetryKey(t + segment.interval, segment.seqNum)] = &segment;
        sendPacket(std::move(packet), segment.interval);
    }
    nextRetryTime_ = retrySegments_.empty() ? VPLTIME_INVALID : retrySegments_.begin()->first.first;
    if (nextRetryTime_ != VPLTIME_INVALID && nextRetryTime_ > t) {
        LOG_DEBUG("Sleeping %llu ms for retransmission, lvt=%u, rvt=%u",
                  (unsigned long long)((nextRetryTime_ - t) / 1000), localVtId_.load(), remoteVtId_.load());
    }
    RetryTimer::Get().Schedule(shared, nextRetryTime_);
}

// ---- receiving ------------------------------------------------------------

uint64_t Vtunnel::recvAvailableWindow() const
{
    const uint64_t used = recvSize_.load();
    return used < recvCapacity_ ? recvCapacity_ - used : 0;
}

// recvMutex_ held.
void Vtunnel::reSendAck(uint64_t ackNum, bool availableWindow)
{
    std::unique_ptr<Packet> ack = buildCtrl(TS_PKT_ACK, curSeq_.load(), ackNum,
                                            (uint32_t)(availableWindow ? recvAvailableWindow() : recvCapacity_));
    if (!ack) {
        return;
    }
    LOG_DEBUG("Vtunnel[%u]: rexmit ACK packet %p with seq: %llu, ack: %llu, avilSize:%u", localVtId_.load(),
              (void*)ack.get(), (unsigned long long)ack->seqNum, (unsigned long long)ackNum, ack->windowSize);
    sendPacket(std::move(ack), 0);
}

void Vtunnel::handleData(std::unique_ptr<Packet> packet)
{
    std::unique_ptr<PacketData> data(static_cast<PacketData*>(packet.release()));
    MutexAutoLock recvLock(&recvMutex_);
    const bool fc = flowControl_.load();
    const uint64_t dataSize = data->DataSize();
    const uint64_t seq = data->seqNum;
    const uint64_t curAck = curAck_.load();
    LOG_TRACE("Vtunnel[%u]: Flow Control: recvSegments_size =%llu, data size=%llu, rec cur_ack=%llu, pkt_seq=%llu, "
              "rvt=%u",
              localVtId_.load(), (unsigned long long)recvSize_.load(), (unsigned long long)dataSize,
              (unsigned long long)curAck, (unsigned long long)seq, remoteVtId_.load());
    if (dataSize == 0) {
        if (fc) {
            reSendAck(curAck, true);
        }
        return;
    }
    const uint64_t used = recvSize_.load();
    // The segment at cur_ack is taken whenever the buffer allows: it is the
    // one the peer must get through, and the bytes held ahead of it, which
    // fill our window, are freed only once it is here.
    const bool windowFull = used <= recvCapacity_ && dataSize > recvCapacity_ - used && seq != curAck;
    if (fc ? (used >= maxBuffer_ || windowFull) : used >= maxBuffer_) {
        LOG_WARN("Vtunnel[%u]: No available buffer to receive data size=%llu, getRecvAvailableWindow=%llu, rvt=%u",
                 localVtId_.load(), (unsigned long long)dataSize, (unsigned long long)recvAvailableWindow(),
                 remoteVtId_.load());
        reSendAck(curAck, fc);
        return;
    }
    if (seq < curAck) {
        LOG_WARN("Vtunnel[%u]: out of order packet (previously received), seq %llu, len %llu", localVtId_.load(),
                 (unsigned long long)seq, (unsigned long long)dataSize);
        reSendAck(curAck, fc);
        return;
    }
    // Nothing may lie beyond the window we advertise: a peer that sends far
    // ahead would otherwise make us hold up to the whole buffer in pieces.
    if (seq - curAck > recvCapacity_ || seq - curAck + dataSize > recvCapacity_) {
        LOG_WARN("Vtunnel[%u]: pkt seq %llu len %llu beyond the window at %llu, dropped", localVtId_.load(),
                 (unsigned long long)seq, (unsigned long long)dataSize, (unsigned long long)curAck);
        reSendAck(curAck, fc);
        return;
    }
    if (recvSegments_.count(seq) != 0) {
        LOG_INFO("Vtunnel[%u]: pkt seq %llu already in recvSegs", localVtId_.load(), (unsigned long long)seq);
        reSendAck(curAck, fc);
        return;
    }
    recvSegments_[seq] = std::move(data);
    recvSize_.store(recvSize_.load() + dataSize);
    if (seq == curAck) {
        uint64_t next = curAck;
        for (auto it = recvSegments_.find(next); it != recvSegments_.end() && it->first == next;
             it = recvSegments_.find(next)) {
            next += it->second->DataSize();
        }
        curAck_.store(next);
    }
    std::unique_ptr<Packet> ack =
        buildCtrl(TS_PKT_ACK, curSeq_.load(), curAck_.load(), (uint32_t)(fc ? recvAvailableWindow() : recvCapacity_));
    if (!ack) {
        LOG_ERROR("Allocation failure: %d", CCD_ERROR_TS_NOMEM);
    } else {
        sendPacket(std::move(ack), 0);
    }
    // A reader is woken only when one waits, and once the lock it needs is
    // free: woken under it, it would at once wait for it again. One that
    // comes to wait after the unlock finds the bytes first.
    const bool wake = pendingReaders_ > 0;
    recvLock.UnlockNow();
    if (wake) {
        VPLCond_Signal(&readerCond_);
    }
}

int Vtunnel::Read(void* buffer, size_t& length, std::string& errText)
{
    errText.clear();
    const size_t wanted = length;
    length = 0;
    MutexAutoLock lock(&mutex_);
    const int state = state_.load();
    if (state != VT_STATE_OPEN && state != VT_STATE_CLOSING) {
        LOG_ERROR("Vtunnel[%p]: Wrong tunnel state %d", (void*)this, state);
        errText = "Invalid tunnel state";
        return CCD_ERROR_TS_WRONG_STATE;
    }
    MutexAutoLock recvLock(&recvMutex_);
    if (state == VT_STATE_CLOSING && (recvSegments_.empty() || curAck_.load() - headSeq_ <= 1)) {
        LOG_INFO("Vtunnel[%p]: CLOSING state with empty recvWin", (void*)this);
        errText = "Tunnel is already closed";
        return CCD_ERROR_TS_ABORTED;
    }
    lock.UnlockNow();
    if (wanted == 0) {
        // Nothing asked, nothing to wait for.
        return 0;
    }
    const VPLTime__t timeout = localInfo_->GetTsReadTimeout();
    for (;;) {
        const uint64_t have = curAck_.load() - headSeq_;
        if (recvClosed_) {
            if (have > 1) {
                break;
            }
            LOG_WARN("Tunnel closed by another thread (no pending input)");
            errText = "Read aborted by close";
            return CCD_ERROR_TS_ABORTED;
        }
        if (have != 0) {
            break;
        }
        pendingReaders_++;
        int rc = VPLCond_TimedWait(&readerCond_, &recvMutex_, timeout);
        pendingReaders_--;
        if (rc == VPL_ERR_TIMEOUT) {
            LOG_ERROR("Cannot read anything after %d ms", (int)(timeout / 1000));
            errText = "Read timed out";
            return CCD_ERROR_TS_TIMEOUT;
        }
    }
    const uint64_t available = curAck_.load() - headSeq_;
    if (available > kMaxReadGap) {
        LOG_ERROR("Vtunnel[%p]: too big a gap in seq numbers %llu", (void*)this, (unsigned long long)available);
        errText = "Invalid internal packet sequence numbers";
        return CCD_ERROR_TS_INTERNAL;
    }
    const uint64_t freeBefore = recvAvailableWindow();
    uint64_t toCopy = std::min<uint64_t>(wanted, available);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t copied = 0;
    while (toCopy > 0 && !recvSegments_.empty()) {
        auto it = recvSegments_.begin();
        const uint64_t segSeq = it->first;
        const uint64_t segSize = it->second->DataSize();
        if (segSeq > headSeq_) {
            LOG_ERROR("Vtunnel[%p]: head_seq %llu, but new pkt_seq %llu", (void*)this, (unsigned long long)headSeq_,
                      (unsigned long long)segSeq);
            break;
        }
        const uint64_t offset = headSeq_ - segSeq;
        if (offset < segSize) {
            const uint64_t n = std::min(segSize - offset, toCopy);
            memcpy(out + copied, it->second->Data() + offset, n);
            copied += n;
            toCopy -= n;
            headSeq_ += n;
        }
        if (headSeq_ - segSeq >= segSize) {
            recvSize_.store(recvSize_.load() - segSize);
            recvSegments_.erase(it);
        }
    }
    if (flowControl_.load() && freeBefore < maxSegmentSize_ && recvAvailableWindow() > freeBefore) {
        LOG_DEBUG("Read Function Resend Ack vt = %u, cur_ack = %llu", localVtId_.load(),
                  (unsigned long long)curAck_.load());
        reSendAck(curAck_.load(), true);
    }
    length = copied;
    if (copied == 0) {
        errText = "Invalid internal packet sequence numbers";
        return CCD_ERROR_TS_INTERNAL;
    }
    LOG_DEBUG("Vtunnel[%p]: Read returns len %lu err %d", (void*)this, (unsigned long)copied, 0);
    return 0;
}

} // namespace Ts2::Transport
