#include "EndPoint.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "DeliveryPass.h"
#include "LinkProtocol.h"
#include "SeenNegotiations.h"
#include "ccd_error.h"
#include "esc_aes.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_random.h"
#include "vpl_time.h"

namespace Ts2 {
namespace Link {

namespace {

const VPLTime__t kSecond = 1000000;
// How long Start waits for the negotiation.
const VPLTime__t kNegotiateWait = 10 * kSecond;
// Each socket read or write of the service thread and of Send.
const VPLTime__t kIoTimeout = 10 * kSecond;
// A receive while echoes are outstanding.
const VPLTime__t kEchoWait = 5 * kSecond;
// No packet at all for longer than this: the link is gone.
const VPLTime__t kSilenceLimit = 15 * kSecond;
// The shutdown notice is a courtesy: a dead peer must not hold a stop.
const VPLTime__t kNoticeTimeout = 1 * kSecond;
const size_t kThreadStack = 16 * 1024;
// What the service thread reads ahead: a window's worth of full DATA frames
// waiting in the socket arrive in a few receives.
const size_t kReadAhead = 64 * 1024;
// The workers that check received tunnel frames beside the service thread:
// one fewer than the cores, at most this many.
const unsigned kMaxCheckers = 3;
// Frames queued for the workers at most; past that the service thread
// checks the next one itself, which also holds its reading back.
const size_t kMaxQueuedChecks = 16;
// Written frames' buffers a link keeps for its next seals, and the least
// room kept: a DATA packet's frame, not an ACK's.
const size_t kSpareFrames = 8;
const size_t kSpareFrameMin = 4096;
// Frames with less payload than this are checked by the service thread.
const size_t kMinHandedPayload = 4096;

// The one device kind that offers less on the local network.
const int kHeaderOnlyDeviceKind = 0x103;
// Drop or duplicate: bits of GetDevAidParam.
const int kDevAidDrop = 1;
const int kDevAidDup = 2;
const int kDupAfter = 19;
const uint64_t kDupMinAck = 11;

const size_t kSessionKeyUsed = 16;

} // namespace

EndPoint::EndPoint(VPLSocket_t socket, uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
                   std::string* sessionKey, bool isIncoming, EndPoint_PacketHandler packetHandler, void* packetContext,
                   EndPoint_ExitHandler exitHandler, void* exitContext, int routeType, LocalInfo* localInfo)
    : packetHandler_(packetHandler), packetContext_(packetContext), exitHandler_(exitHandler),
      exitContext_(exitContext), routeType_(routeType), localInfo_(localInfo), remoteUserId_(remoteUserId),
      remoteDeviceId_(remoteDeviceId), remoteInstanceId_(remoteInstanceId), localDeviceId_(localInfo->GetDeviceId()),
      createTime_(VPLTime_GetMonotonicTime()), sessionKey_(sessionKey), isIncoming_(isIncoming),
      checkers_(&checkMutex_, &EndPoint::checkWaiting, this, "EndPoint", "checking", kMaxCheckers), rawSocket_(socket)
{
    socket_.reset(new (std::nothrow) InterruptibleSocket_SigByCmdSocket(socket));
    if (!socket_) {
        LOG_ERROR("EndPoint[%p]: Failed to create Socket obj", (void*)this);
    }
    VPLMutex_Init(&stateMutex_);
    VPLMutex_Init(&sendMutex_);
    VPLMutex_Init(&spareMutex_);
    VPLCond_Init(&clientsLeft_);
    VPLCond_Init(&negotiated_);
    VPLMutex_Init(&checkMutex_);
    VPLCond_Init(&checksDone_);
    VPLMutex_Init(&readMutex_);
    VPLCond_Init(&readerBack_);
    openWaitSet();
    int idleSec = 0;
    switch (routeType) {
    case ROUTE_TYPE_DIN:
        idleSec = localInfo_->GetDinIdleTimeoutSec();
        break;
    case ROUTE_TYPE_DEX:
        idleSec = localInfo_->GetDexIdleTimeoutSec();
        break;
    case ROUTE_TYPE_P2P:
        idleSec = localInfo_->GetP2pIdleTimeoutSec();
        break;
    case ROUTE_TYPE_PRX:
        idleSec = localInfo_->GetPrxIdleTimeoutSec();
        break;
    default:
        LOG_ERROR("EndPoint[%p]: Invalid RouteType %d", (void*)this, routeType);
        break;
    }
    idleTimeout_ = idleSec > 0 ? (VPLTime__t)idleSec * kSecond : 0;
    const int segment = localInfo_->GetMaxSegmentSize();
    maxSegmentSize_ = segment > 0 ? (uint32_t)segment : 0;
    LOG_INFO("EndPoint[%p]: Created for socket[%i], to UDI<%llu,%llu,%u>, by RouteType %d", (void*)this, socket,
             (unsigned long long)remoteUserId, (unsigned long long)remoteDeviceId, remoteInstanceId, routeType);
    const int rv = VPLSocket_SetKeepAlive(socket, 1, 30, 10);
    if (rv != 0) {
        LOG_WARN("EndPoint[%p]: Failed to enable TCP KeepAlive: err %d", (void*)this, rv);
    }
}

EndPoint::~EndPoint()
{
    bool running;
    {
        MutexAutoLock lock(&stateMutex_);
        running = threadState_ != 0;
    }
    if (running) {
        // The owner skipped the stop: the thread must not outlive us.
        LOG_ERROR("EndPoint[%p]: Destroyed while its thread runs; stopping it", (void*)this);
        Stop();
        WaitStopped();
    }
    if (linkState_ != 2 && linkState_ != 3 && socket_) {
        socket_->StopIo();
        linkState_ = 2;
    }
    if (linkState_ != 3) {
        socket_.reset();
        linkState_ = 3;
    }
    if (sessionKey_) {
        OPENSSL_cleanse(&(*sessionKey_)[0], sessionKey_->size());
    }
    OPENSSL_cleanse(&signKey_[0], signKey_.size());
    OPENSSL_cleanse(&encKey_[0], encKey_.size());
    closeWaitSet();
    for (VPLSocket_t s : {serviceWake_[0], serviceWake_[1], waiterWake_[0], waiterWake_[1]}) {
        if (s != VPLSOCKET_INVALID) {
            VPLSocket_Close(s);
        }
    }
    VPLCond_Destroy(&readerBack_);
    VPLMutex_Destroy(&readMutex_);
    VPLCond_Destroy(&checksDone_);
    VPLMutex_Destroy(&checkMutex_);
    VPLCond_Destroy(&negotiated_);
    VPLCond_Destroy(&clientsLeft_);
    VPLMutex_Destroy(&spareMutex_);
    VPLMutex_Destroy(&sendMutex_);
    VPLMutex_Destroy(&stateMutex_);
    LOG_INFO("EndPoint[%p]: Destroyed", (void*)this);
}

int EndPoint::Start()
{
    MutexAutoLock lock(&stateMutex_);
    if (stopState_ != 0) {
        LOG_ERROR("EndPoint[%p]: Wrong stop state %d", (void*)this, stopState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (threadState_ != 0) {
        LOG_ERROR("EndPoint[%p]: Wrong thread state %d", (void*)this, threadState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (!socket_) {
        failed_ = true;
        return CCD_ERROR_TS_NOMEM;
    }
    // Only the first 16 bytes key the key block; a shorter key would be
    // read past its end.
    if (!sessionKey_ || sessionKey_->size() < kSessionKeyUsed) {
        LOG_ERROR("EndPoint[%p]: Session key of %lu bytes refused", (void*)this,
                  (unsigned long)(sessionKey_ ? sessionKey_->size() : 0));
        failed_ = true;
        return CCD_ERROR_TS_AUTH;
    }
    threadState_ = 1;
    int rv = Util_SpawnThread(&EndPoint::serviceMain, this, kThreadStack, 1, &thread_);
    if (rv != 0) {
        LOG_ERROR("EndPoint[%p]: Failed to spawn thread: err %d", (void*)this, rv);
        threadState_ = 0;
        return rv;
    }
    const VPLTime__t start = VPLTime_GetMonotonicTime();
    rv = 0;
    while (negState_ != 2 && negResult_ == 0 && stopState_ == 0) {
        const VPLTime__t spent = VPLTime_GetMonotonicTime() - start;
        if (spent >= kNegotiateWait) {
            rv = VPL_ERR_TIMEOUT;
            break;
        }
        const int w = VPLCond_TimedWait(&negotiated_, &stateMutex_, kNegotiateWait - spent);
        if (w != 0 && w != VPL_ERR_TIMEOUT) {
            rv = w;
            break;
        }
    }
    if (rv == 0 && negState_ != 2 && stopState_ == 0) {
        rv = negResult_;
    }
    if (negState_ != 2) {
        LOG_ERROR("EndPoint[%p]: Failed to negotiate: err %d, or it's being shut down", (void*)this, rv);
    }
    return rv;
}

void* EndPoint::serviceMain(void* arg)
{
    static_cast<EndPoint*>(arg)->serviceLoop();
    return nullptr;
}

void EndPoint::failLocked()
{
    failed_ = true;
}

void EndPoint::serviceLoop()
{
    {
        MutexAutoLock lock(&stateMutex_);
        threadState_ = 2;
        // A link that has received nothing yet counts its silence from now.
        lastRecvTime_ = VPLTime_GetMonotonicTime();
        lastActivityTime_ = lastRecvTime_;
    }
    // One reader at a time takes the socket's bytes (this thread, or a
    // waiter while this one sits idle), so the bytes read ahead are the
    // next frames' whoever reads them.
    reader_.reset(new LinkReader(*socket_, kReadAhead));
    bool run = true;
    if (!isIncoming_) {
        uint8_t body[NEGOTIATE_SESSION_BODY_SIZE];
        int rv = buildBody(body);
        if (rv == 0) {
            MutexAutoLock send(&sendMutex_);
            rv = SendLcpNegotiateSessionRequest(*socket_, 0, body, kIoTimeout);
        }
        OPENSSL_cleanse(body, sizeof(body));
        if (rv != 0) {
            LOG_ERROR("EndPoint[%p]: Failed to send LCP NegotiateSession request: err %d", (void*)this, rv);
            MutexAutoLock lock(&stateMutex_);
            failLocked();
            run = false;
        }
    }
    if (run) {
        MutexAutoLock lock(&stateMutex_);
        negState_ = 1;
        lastActivityTime_ = VPLTime_GetMonotonicTime();
    }
    while (run) {
        VPLTime__t wait;
        {
            MutexAutoLock lock(&stateMutex_);
            wait = echoesOutstanding_ > 0 ? kEchoWait : kIoTimeout;
        }
        lastFrameRead_.store(VPLTime_GetMonotonicTime());
        bool timedOut = false;
        if (takeReader(wait, timedOut) == 0) {
            break;
        }
        uint16_t protocol = 0;
        int rv = timedOut ? CCD_ERROR_TS_TIMEOUT : RecvProtocol(*reader_, protocol, wait);
        if (rv != CCD_ERROR_TS_TIMEOUT) {
            run = handleRead(rv, protocol) != 0;
            continue;
        }
        MutexAutoLock lock(&stateMutex_);
        if (stopState_ == 1) {
            LOG_INFO("EndPoint[%p]: Stopping state detected", (void*)this);
            break;
        }
        const VPLTime__t now = VPLTime_GetMonotonicTime();
        if (idleTimeout_ != 0 && now > lastActivityTime_ + idleTimeout_) {
            LOG_INFO("EndPoint[%p]: Idle for %llu secs - exiting", (void*)this,
                     (unsigned long long)((now - lastActivityTime_) / kSecond));
            idleClosed_ = true;
            break;
        }
        if (now > lastRecvTime_ + kSilenceLimit) {
            LOG_ERROR("EndPoint[%p]: No incoming packet in %llu secs - considering disconnected", (void*)this,
                      (unsigned long long)((now - lastRecvTime_) / kSecond));
            failLocked();
            break;
        }
        lock.UnlockNow();
        {
            MutexAutoLock send(&sendMutex_);
            rv = writeUnsentLocked(kIoTimeout);
            if (rv == 0) {
                rv = SendLcpEchoRequest(*socket_, 0, std::string(), kIoTimeout);
            }
        }
        lock.Relock(&stateMutex_);
        if (rv != 0) {
            LOG_ERROR("EndPoint[%p]: Failed to send LCP Echo request: err %d", (void*)this, rv);
            failLocked();
            break;
        }
        lastSendTime_ = VPLTime_GetMonotonicTime();
        echoesOutstanding_++;
        LOG_INFO("EndPoint[%p]: Sent LCP Echo request", (void*)this);
    }
    {
        // No waiter reads from here on.
        MutexAutoLock r(&readMutex_);
        readingClosed_ = true;
    }

    // No frame read is left behind, and no worker outlives the loop.
    drainChecks();
    checkers_.Stop();
    LOG_INFO("EndPoint[%p]: Service thread exited main loop", (void*)this);
    {
        MutexAutoLock lock(&stateMutex_);
        if (linkState_ < 2) {
            if (!noticeReceived_ && !failed_) {
                MutexAutoLock send(&sendMutex_);
                int rv = writeUnsentLocked(kNoticeTimeout);
                if (rv == 0) {
                    rv = SendLcpNotifyShutdown(*socket_, 0, kNoticeTimeout);
                }
                if (rv == 0) {
                    LOG_INFO("EndPoint[%p]: Sent LCP NotifyShutdown", (void*)this);
                } else {
                    LOG_ERROR("EndPoint[%p]: Failed to send LCP NotifyShutdown: err %d", (void*)this, rv);
                    failLocked();
                }
            }
            socket_->StopIo();
            linkState_ = 2;
        }
        if (negState_ != 2 && negResult_ == 0) {
            // A Start still waiting learns at once that no link came of it.
            negResult_ = CCD_ERROR_TS_CLOSED;
        }
        VPLCond_Broadcast(&negotiated_);
        threadState_ = 3;
    }
    if (exitHandler_ != nullptr) {
        exitHandler_(this, exitContext_);
    }
    LOG_INFO("EndPoint[%p]: Service thread exiting", (void*)this);
}

int EndPoint::handleRead(int rv, uint16_t protocol)
{
    {
        MutexAutoLock lock(&stateMutex_);
        if (stopState_ == 1) {
            LOG_INFO("EndPoint[%p]: Stopping state detected", (void*)this);
            return 0;
        }
        if (rv != 0) {
            LOG_ERROR("EndPoint[%p]: Failed to receive protocol field: err %d", (void*)this, rv);
            failLocked();
            return 0;
        }
    }
    int run;
    if (protocol == LINK_PROTOCOL_LCP) {
        // Control packets act on the link after the frames before them.
        run = drainChecks() && handleLcp(*reader_) != 0;
    } else if (protocol == LINK_PROTOCOL_TS) {
        run = handleTs(*reader_);
    } else {
        LOG_ERROR("EndPoint[%p]: Unknown protocol %d", (void*)this, protocol);
        run = 0;
    }
    return run;
}

void EndPoint::openWaitSet()
{
    // Without the set the link still works: only the service thread reads.
    if (rawSocket_ == VPLSOCKET_INVALID || VPLSocket_CreatePair(serviceWake_, 1) != VPL_OK ||
        VPLSocket_CreatePair(waiterWake_, 1) != VPL_OK) {
        return;
    }
    waitSet_ = VPLSocket_WaitSetCreate();
    if (waitSet_ == VPLSOCKET_INVALID || VPLSocket_WaitSetAdd(waitSet_, rawSocket_) != VPL_OK ||
        VPLSocket_WaitSetAdd(waitSet_, serviceWake_[0]) != VPL_OK) {
        LOG_WARN("EndPoint[%p]: No wait set: only the service thread reads the link", (void*)this);
        closeWaitSet();
    }
}

void EndPoint::closeWaitSet()
{
    // The wake pairs stay while the end point lives: Stop writes into them
    // without the read lock.
    if (waitSet_ != VPLSOCKET_INVALID) {
        VPLSocket_Close(waitSet_);
        waitSet_ = VPLSOCKET_INVALID;
    }
}

namespace {

void wake(VPLSocket_t s)
{
    if (s != VPLSOCKET_INVALID) {
        const char byte = 1;
        (void)VPLSocket_SendNowait(s, &byte, 1);
    }
}

void drainWakes(VPLSocket_t s)
{
    char bytes[16];
    while (s != VPLSOCKET_INVALID && VPLSocket_RecvNowait(s, bytes, sizeof(bytes)) > 0) {
    }
}

} // namespace

int EndPoint::takeReader(VPLTime__t wait, bool& timedOut)
{
    MutexAutoLock r(&readMutex_);
    for (;;) {
        while (readOwner_ == kWaiterReads) {
            serviceWaitsForReader_ = true;
            VPLCond_TimedWait(&readerBack_, &readMutex_, VPLTIME_INVALID);
            serviceWaitsForReader_ = false;
        }
        readOwner_ = kServiceReads;
        if (waitSetFailed_) {
            waitSetFailed_ = false;
            closeWaitSet();
        }
        if (waiterEndedLink_) {
            return 0;
        }
        r.UnlockNow();
        // Before it waits on the socket the thread sees every frame read
        // handed over (or the one that ended the link).
        if (reader_->Buffered() > 0 || reader_->HasBytesNow()) {
            return 1;
        }
        if (checksPending() && !drainChecks()) {
            return 0;
        }
        if (waitSet_ == VPLSOCKET_INVALID) {
            // Waits in the protocol field's read, as it always did.
            return 1;
        }
        if (stopping_.load()) {
            // The read finds the socket stopped.
            return 1;
        }
        const VPLTime__t now = VPLTime_GetMonotonicTime();
        const VPLTime__t until = lastFrameRead_.load() + wait;
        if (now >= until) {
            timedOut = true;
            return 1;
        }
        r.Relock(&readMutex_);
        // Idle on the socket: a waiter may take the reading meanwhile.
        readOwner_ = kReaderIdle;
        r.UnlockNow();
        VPLSocket_t ready[2] = {VPLSOCKET_INVALID, VPLSOCKET_INVALID};
        const int n = VPLSocket_WaitSetWait(waitSet_, until - now, ready, 2);
        if (ready[0] == serviceWake_[0] || ready[1] == serviceWake_[0]) {
            drainWakes(serviceWake_[0]);
        }
        r.Relock(&readMutex_);
        if (readOwner_ == kReaderIdle && n > 0 && (ready[0] == rawSocket_ || ready[1] == rawSocket_)) {
            // Bytes, or the peer's end or an error, which the read reports
            // (the set shows a hang-up for as long as the socket lives).
            readOwner_ = kServiceReads;
            return 1;
        }
        if (n < 0 && readOwner_ == kReaderIdle) {
            LOG_WARN("EndPoint[%p]: Wait set failed: err %d; only the service thread reads the link", (void*)this, n);
            closeWaitSet();
        }
    }
}

void EndPoint::WakeReader()
{
    wake(waiterWake_[1]);
}

void EndPoint::wakeReaderOf(void* self)
{
    static_cast<EndPoint*>(self)->WakeReader();
}

int EndPoint::BeginWaitingRead()
{
    MutexAutoLock lock(&stateMutex_);
    if (stopState_ != 0 || negState_ != 2 || threadState_ != 2 || linkState_ != 1) {
        return CCD_ERROR_TS_WRONG_STATE;
    }
    waitingReaders_++;
    return 0;
}

void EndPoint::EndWaitingRead()
{
    MutexAutoLock lock(&stateMutex_);
    if (--waitingReaders_ == 0) {
        VPLCond_Broadcast(&clientsLeft_);
    }
}

int EndPoint::ReadWhileWaiting(bool (*met)(void* context), LinkWaitAttach attach, void* context, VPLTime__t deadline)
{
    {
        MutexAutoLock r(&readMutex_);
        if (readOwner_ != kReaderIdle || readingClosed_ || waiterEndedLink_ || waitSet_ == VPLSOCKET_INVALID ||
            VPLSocket_WaitSetRemove(waitSet_, rawSocket_) != VPL_OK) {
            return 0;
        }
        // Out of the set, the socket no longer wakes the service thread.
        readOwner_ = kWaiterReads;
    }
    drainWakes(waiterWake_[0]);
    attach(context, &EndPoint::wakeReaderOf, this);
    const bool run = readAsWaiter(met, context, deadline);
    attach(context, nullptr, nullptr);
    MutexAutoLock r(&readMutex_);
    const int added = VPLSocket_WaitSetAdd(waitSet_, rawSocket_);
    if (!run) {
        waiterEndedLink_ = true;
    }
    if (added != VPL_OK) {
        LOG_WARN("EndPoint[%p]: Socket not back in the wait set: err %d", (void*)this, added);
        // The service thread reads on without the set.
        waitSetFailed_ = true;
    }
    readOwner_ = kReaderIdle;
    if (serviceWaitsForReader_) {
        VPLCond_Signal(&readerBack_);
    } else if (!run || added != VPL_OK || reader_->Buffered() > 0) {
        // Bytes the socket no longer shows, or the end: the set shows
        // neither.
        wake(serviceWake_[1]);
    }
    return 1;
}

bool EndPoint::readAsWaiter(bool (*met)(void*), void* context, VPLTime__t deadline)
{
    while (!met(context)) {
        if (stopping_.load()) {
            return true;
        }
        const VPLTime__t now = VPLTime_GetMonotonicTime();
        if (now >= deadline) {
            return true;
        }
        if (reader_->Buffered() == 0 && !reader_->HasBytesNow()) {
            if (checksPending()) {
                if (!drainChecks()) {
                    return false;
                }
                continue;
            }
            VPLSocket_poll__t poll[2] = {{rawSocket_, VPLSOCKET_POLL_RDNORM, 0},
                                         {waiterWake_[0], VPLSOCKET_POLL_RDNORM, 0}};
            const int n = VPLSocket_Poll(poll, 2, deadline - now);
            if (n < 0 || poll[1].revents != 0) {
                // Woken (stop, or the wait met elsewhere), or no poll.
                return true;
            }
            if (poll[0].revents == 0) {
                continue;
            }
        }
        uint16_t protocol = 0;
        const int rv = RecvProtocol(*reader_, protocol, kIoTimeout);
        if (handleRead(rv, protocol) == 0) {
            return false;
        }
        lastFrameRead_.store(VPLTime_GetMonotonicTime());
    }
    // Every frame read is handed over before the reading goes back.
    return !checksPending() || drainChecks();
}

int EndPoint::handleLcp(LinkReader& reader)
{
    uint8_t code = 0;
    uint8_t identifier = 0;
    std::string data;
    int rv = RecvLcpPacket(reader, code, identifier, data, kIoTimeout);
    MutexAutoLock lock(&stateMutex_);
    if (rv != 0) {
        LOG_ERROR("EndPoint[%p]: Failed to receive LCP packet: err %d", (void*)this, rv);
        failLocked();
        return 0;
    }
    lastRecvTime_ = VPLTime_GetMonotonicTime();
    LOG_INFO("EndPoint[%p]: LCP Code %d Id %d", (void*)this, code, identifier);
    switch (code) {
    case LCP_CODE_ECHO_REQUEST: {
        LOG_INFO("EndPoint[%p]: Received LCP Echo request", (void*)this);
        lock.UnlockNow();
        {
            MutexAutoLock send(&sendMutex_);
            rv = writeUnsentLocked(kIoTimeout);
            if (rv == 0) {
                rv = SendLcpEchoResponse(*socket_, 0, data, kIoTimeout);
            }
        }
        lock.Relock(&stateMutex_);
        if (rv != 0) {
            LOG_ERROR("EndPoint[%p]: Failed to send LCP Echo response: err %d", (void*)this, rv);
            failLocked();
            return 0;
        }
        LOG_INFO("EndPoint[%p]: Sent LCP Echo response", (void*)this);
        return 1;
    }
    case LCP_CODE_ECHO_RESPONSE:
        LOG_INFO("EndPoint[%p]: Received LCP Echo response", (void*)this);
        echoesOutstanding_ = 0;
        return 1;
    case LCP_CODE_NEGOTIATE_SESSION_REQUEST:
        LOG_INFO("EndPoint[%p]: Received LCP NegotiateSession request", (void*)this);
        return negotiate(data, true);
    case LCP_CODE_NEGOTIATE_SESSION_RESPONSE:
        LOG_INFO("EndPoint[%p]: Received LCP NegotiateSession response", (void*)this);
        return negotiate(data, false);
    case LCP_CODE_NOTIFY_SHUTDOWN:
        LOG_INFO("EndPoint[%p]: Received LCP Shutdown Notice", (void*)this);
        noticeReceived_ = true;
        return 0;
    default:
        LOG_WARN("EndPoint[%p]: Unexpected LCP packet ignored", (void*)this);
        return 1;
    }
}

int EndPoint::negotiate(const std::string& body, bool isRequest)
{
    // The accepting side answers a request; the connecting side, which
    // asked, takes the response.
    if (negState_ != 1 || isIncoming_ != isRequest) {
        LOG_WARN("EndPoint[%p]: Unexpected negotiation state: %d", (void*)this, negState_);
        return 1;
    }
    int rv = applyPeerBody(body);
    if (rv != 0) {
        negResult_ = rv;
        failLocked();
        return 0;
    }
    if (isRequest) {
        uint8_t mine[NEGOTIATE_SESSION_BODY_SIZE];
        rv = buildBody(mine);
        if (rv == 0) {
            MutexAutoLock send(&sendMutex_);
            rv = SendLcpNegotiateSessionResponse(*socket_, 0, mine, kIoTimeout);
        }
        if (rv != 0) {
            LOG_ERROR("EndPoint[%p]: Failed to send LCP NegotiateSession response: err %d", (void*)this, rv);
            failLocked();
            return 0;
        }
        LOG_INFO("EndPoint[%p]: Sent LCP NegotiateSession response", (void*)this);
    }
    negState_ = 2;
    linkState_ = 1;
    VPLCond_Broadcast(&negotiated_);
    return 1;
}

int EndPoint::handleTs(LinkReader& reader)
{
    std::unique_ptr<TsFrame> frame(new (std::nothrow) TsFrame);
    CheckedFrame result;
    result.rv = frame ? RecvTsFrame(reader, *frame, kIoTimeout, maxSegmentSize_) : CCD_ERROR_TS_NOMEM;
    // More frames already read ahead: a large one can be checked beside
    // them. One tunnel's window of frames rarely fills a whole read ahead,
    // so a worker takes such a frame whenever bytes of another wait behind
    // it; a small frame (an ACK) costs less to check than a hand-off, and a
    // frame the socket held alone is checked here.
    const bool more = result.rv == 0 && reader.Buffered() > 0 && frame->payloadSize >= kMinHandedPayload;
    uint64_t number;
    {
        MutexAutoLock lock(&checkMutex_);
        number = nextFrame_++;
        if (more && toCheck_.size() < kMaxQueuedChecks && checkers_.StartLocked()) {
            toCheck_.emplace_back(number, std::move(frame));
            checkers_.QueuedLocked(toCheck_.size());
            return readingEnded_ ? 0 : 1;
        }
    }
    if (result.rv == 0) {
        checkFrame(*frame, result);
    }
    frame.reset();
    return finishFrame(number, std::move(result)) ? 1 : 0;
}

void EndPoint::checkFrame(TsFrame& frame, CheckedFrame& result)
{
    // The modes and keys change only on the service thread, before
    // negotiation ends, and it waits for every check before it negotiates.
    result.rv = CheckTsFrame(frame, result.packet, signMode_, encMode_, signKey_, encKey_);
}

bool EndPoint::finishFrame(uint64_t number, CheckedFrame result)
{
    MutexAutoLock lock(&checkMutex_);
    checked_.emplace(number, std::move(result));
    if (delivering_ || number != nextDelivery_) {
        // Whoever hands over the frames before it takes this one too.
        return !readingEnded_;
    }
    delivering_ = true;
    // While the next frame is already checked, what the owner sends for the
    // ones handed over waits and leaves with what it sends for the last of
    // them (the acknowledgements of a burst of DATA in one write). A frame
    // with none checked behind it ends the pass, so that nothing waits for
    // a frame still being checked or not read yet. The pass ends before the
    // hand-over does: no other thread hands over the frames after these
    // before their answers are on their way.
    bool pass = false;
    for (auto it = checked_.find(nextDelivery_); it != checked_.end(); it = checked_.find(nextDelivery_)) {
        CheckedFrame next = std::move(it->second);
        checked_.erase(it);
        const bool ended = readingEnded_;
        const bool more = !ended && checked_.count(nextDelivery_ + 1) != 0;
        lock.UnlockNow();
        if (more && !pass) {
            DeliveryPass_Begin();
            pass = true;
        }
        const bool goOn = !ended && deliverFrame(next);
        next.packet.reset();
        if (pass && (!more || !goOn)) {
            DeliveryPass_End();
            pass = false;
        }
        lock.Relock(&checkMutex_);
        readingEnded_ = readingEnded_ || !goOn;
        nextDelivery_++;
    }
    if (pass) {
        lock.UnlockNow();
        DeliveryPass_End();
        lock.Relock(&checkMutex_);
    }
    delivering_ = false;
    if (drainWaiting_) {
        VPLCond_Signal(&checksDone_);
    }
    return !readingEnded_;
}

bool EndPoint::deliverFrame(CheckedFrame& frame)
{
    {
        MutexAutoLock lock(&stateMutex_);
        if (stopState_ == 1) {
            LOG_INFO("EndPoint[%p]: Stopping state detected", (void*)this);
            return false;
        }
        if (frame.rv != 0) {
            LOG_ERROR("EndPoint[%p]: Failed to receive TS packet: err %d", (void*)this, frame.rv);
            failLocked();
            return false;
        }
        if (negState_ != 2) {
            // Before the keys are agreed, nothing unprotected is let through.
            LOG_ERROR("EndPoint[%p]: TS packet before negotiation", (void*)this);
            failLocked();
            return false;
        }
        lastRecvTime_ = lastActivityTime_ = VPLTime_GetMonotonicTime();
    }
    Packet* packet = frame.packet.get();
    // A link opened to a device without knowing its instance (0) takes any
    // instance of that device.
    if (packet->srcDeviceId != remoteDeviceId_ ||
        (remoteInstanceId_ != 0 && packet->srcInstanceId != remoteInstanceId_) ||
        packet->dstDeviceId != localDeviceId_) {
        // Authenticated, but not this link's: another device of the user
        // that knows a tunnel's ids must not reach it over its own link.
        foreignDropped_++;
        LOG_WARN("EndPoint[%p]: drop TS packet from <%llu,%u> to device %llu on the link of <%llu,%u>", (void*)this,
                 (unsigned long long)packet->srcDeviceId, packet->srcInstanceId,
                 (unsigned long long)packet->dstDeviceId, (unsigned long long)remoteDeviceId_, remoteInstanceId_);
        return true;
    }
    if (packetHandler_ != nullptr) {
        packetHandler_(frame.packet.release(), packetContext_);
    }
    return true;
}

bool EndPoint::drainChecks()
{
    MutexAutoLock lock(&checkMutex_);
    while (nextDelivery_ != nextFrame_) {
        if (!toCheck_.empty()) {
            // Busy workers or none: this thread checks what still waits.
            checkNextWaiting(lock);
            continue;
        }
        drainWaiting_ = true;
        VPLCond_TimedWait(&checksDone_, &checkMutex_, VPLTIME_INVALID);
        drainWaiting_ = false;
    }
    return !readingEnded_;
}

size_t EndPoint::FramesCheckedAheadForTest(bool& readerWaits)
{
    MutexAutoLock lock(&checkMutex_);
    readerWaits = drainWaiting_;
    const bool allChecked = nextFrame_ > nextDelivery_ && checked_.size() == nextFrame_ - nextDelivery_ - 1;
    return delivering_ && allChecked ? checked_.size() : 0;
}

bool EndPoint::checksPending()
{
    MutexAutoLock lock(&checkMutex_);
    return nextDelivery_ != nextFrame_ || readingEnded_;
}

bool EndPoint::checkWaiting(void* self, MutexAutoLock& lock)
{
    EndPoint* endPoint = static_cast<EndPoint*>(self);
    if (endPoint->toCheck_.empty()) {
        return false;
    }
    endPoint->checkNextWaiting(lock);
    return true;
}

void EndPoint::checkNextWaiting(MutexAutoLock& lock)
{
    auto waiting = std::move(toCheck_.front());
    toCheck_.pop_front();
    lock.UnlockNow();
    CheckedFrame result;
    checkFrame(*waiting.second, result);
    waiting.second.reset();
    finishFrame(waiting.first, std::move(result));
    lock.Relock(&checkMutex_);
}

void EndPoint::offer(uint8_t& signMode, uint8_t& encMode)
{
    if (localInfo_->GetPlatformCode() == kHeaderOnlyDeviceKind && routeType_ == ROUTE_TYPE_DIN) {
        signMode = 1;
        encMode = 0;
    } else {
        signMode = 2;
        encMode = 1;
    }
}

int EndPoint::buildBody(uint8_t* body)
{
    memset(body, 0, NEGOTIATE_SESSION_BODY_SIZE);
    offer(body[0], body[1]);
    body[2] = (uint8_t)NEGOTIATE_KEY_BLOCK_SIZE;
    uint8_t* iv = body + NEGOTIATE_OFFSET_IV;
    uint8_t* keyBlock = body + NEGOTIATE_OFFSET_KEY_BLOCK;
    int rv = VPLRandom_Bytes(iv, 16);
    if (rv == 0 && isIncoming_) {
        rv = VPLRandom_Bytes(keyBlock, NEGOTIATE_KEY_BLOCK_SIZE);
    } else if (rv == 0) {
        uint8_t material[NEGOTIATE_KEY_BLOCK_SIZE];
        MutexAutoLock lock(&stateMutex_);
        rv = VPLRandom_Bytes(material, sizeof(material));
        if (rv == 0) {
            signKey_.assign(reinterpret_cast<const char*>(material), TS_PKT_SIGN_KEY_SIZE);
            encKey_.assign(reinterpret_cast<const char*>(material) + TS_PKT_SIGN_KEY_SIZE, TS_PKT_ENC_KEY_SIZE);
            rv = aes_SwEncrypt(reinterpret_cast<const uint8_t*>(sessionKey_->data()), iv, material, sizeof(material),
                               keyBlock);
            if (rv != 0) {
                // The keys must never leave in clear: no request goes out.
                LOG_ERROR("Failed to encrypt data. - %d", rv);
            }
        }
        OPENSSL_cleanse(material, sizeof(material));
    }
    if (rv != 0) {
        LOG_ERROR("EndPoint[%p]: Failed to build NegotiateSession body: err %d", (void*)this, rv);
        return CCD_ERROR_TS_INTERNAL;
    }
    return 0;
}

int EndPoint::applyPeerBody(const std::string& body)
{
    MutexAutoLock lock(&stateMutex_);
    if (body.size() != NEGOTIATE_SESSION_BODY_SIZE) {
        LOG_ERROR("EndPoint[%p]: NegotiateSession body of %lu bytes refused", (void*)this, (unsigned long)body.size());
        return CCD_ERROR_TS_AUTH;
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
    uint8_t mySign = 0;
    uint8_t myEnc = 0;
    offer(mySign, myEnc);
    const uint8_t signMode = std::min(b[0], mySign);
    const uint8_t encMode = std::min(b[1], myEnc);
    LOG_INFO("EndPoint[%p]: SignMode - %d, EncMode - %d", (void*)this, signMode, encMode);
    // The offers travel unauthenticated: anything below full protection is
    // refused, save the header-only link that a local-network peer of the
    // weaker kind offers, where the setting allows it.
    const bool full = signMode >= 2 && encMode >= 1;
    const bool headerOnlyLocal =
        signMode == 1 && encMode == 0 && routeType_ == ROUTE_TYPE_DIN && localInfo_->GetAllowDinHeaderOnly() != 0;
    if (!full && !headerOnlyLocal) {
        LOG_ERROR("EndPoint[%p]: Link protection SignMode %d, EncMode %d refused on RouteType %d", (void*)this,
                  signMode, encMode, routeType_);
        return CCD_ERROR_TS_AUTH;
    }
    if (isIncoming_) {
        // The keys are the connecting side's alone: a request said again (a
        // recorded link replayed by someone on the path) is not taken.
        if (!SeenNegotiations::Process().Remember(remoteUserId_, remoteDeviceId_, b + NEGOTIATE_OFFSET_IV,
                                                  b + NEGOTIATE_OFFSET_KEY_BLOCK)) {
            LOG_WARN("EndPoint[%p]: NegotiateSession request of UDI<%llu,%llu,%u> seen before: refused", (void*)this,
                     (unsigned long long)remoteUserId_, (unsigned long long)remoteDeviceId_, remoteInstanceId_);
            return CCD_ERROR_TS_AUTH;
        }
        uint8_t plain[NEGOTIATE_KEY_BLOCK_SIZE];
        const int rv = aes_SwDecrypt(reinterpret_cast<const uint8_t*>(sessionKey_->data()), b + NEGOTIATE_OFFSET_IV,
                                     b + NEGOTIATE_OFFSET_KEY_BLOCK, NEGOTIATE_KEY_BLOCK_SIZE, plain);
        if (rv != 0) {
            LOG_ERROR("Failed to decrypt data - %d.", rv);
            OPENSSL_cleanse(plain, sizeof(plain));
            return CCD_ERROR_TS_AUTH;
        }
        signKey_.assign(reinterpret_cast<const char*>(plain), TS_PKT_SIGN_KEY_SIZE);
        encKey_.assign(reinterpret_cast<const char*>(plain) + TS_PKT_SIGN_KEY_SIZE, TS_PKT_ENC_KEY_SIZE);
        OPENSSL_cleanse(plain, sizeof(plain));
    }
    if (signMode == 0) {
        signKey_.clear();
    }
    if (encMode == 0) {
        OPENSSL_cleanse(&encKey_[0], encKey_.size());
        encKey_.clear();
    }
    signMode_ = signMode;
    encMode_ = encMode;
    return 0;
}

// State mutex held: counts the caller in as a sender and says whether a
// packet may go now.
int EndPoint::enterSendLocked()
{
    activeSenders_++;
    int rv = 0;
    if (stopState_ != 0) {
        LOG_WARN("EndPoint[%p]: Method called after Stop", (void*)this);
        LOG_ERROR("EndPoint[%p]: Wrong stop state %d", (void*)this, stopState_);
        rv = CCD_ERROR_TS_WRONG_STATE;
    } else if (threadState_ != 1 && threadState_ != 2) {
        LOG_ERROR("EndPoint[%p]: Wrong thread state %d", (void*)this, threadState_);
        rv = CCD_ERROR_TS_WRONG_STATE;
    } else if (negState_ != 2) {
        // Keys not agreed yet: nothing may leave unprotected.
        LOG_ERROR("EndPoint[%p]: Link not negotiated", (void*)this);
        rv = CCD_ERROR_TS_WRONG_STATE;
    }
    return rv;
}

// State mutex held.
void EndPoint::leaveSendLocked(int rv)
{
    if (rv == 0) {
        lastSendTime_ = lastActivityTime_ = VPLTime_GetMonotonicTime();
    }
    if (--activeSenders_ == 0) {
        VPLCond_Broadcast(&clientsLeft_);
    }
}

// Send mutex held.
int EndPoint::writeUnsentNowLocked()
{
    const int rv = writeNowLocked(unsent_.get(), unsentBegin_, unsentEnd_);
    if (rv == 0) {
        keepFrameBuffer(std::move(unsent_), unsentCapacity_);
        unsentBegin_ = unsentEnd_ = unsentCapacity_ = 0;
    }
    return rv;
}

// Send mutex held.
int EndPoint::writeNowLocked(const uint8_t* bytes, size_t& begin, size_t end)
{
    while (begin < end) {
        const int n = socket_->WriteIfReady((const char*)bytes + begin, end - begin);
        if (n == VPL_ERR_TIMEOUT) {
            return 1;
        }
        if (n == VPL_ERR_CANCELED || n == 0) {
            return CCD_ERROR_TS_CLOSED;
        }
        if (n < 0) {
            LOG_ERROR("Send() failed: err %d", n);
            return n;
        }
        begin += (size_t)n;
    }
    return 0;
}

// Send mutex held.
int EndPoint::writeUnsentLocked(VPLTime__t timeout)
{
    if (unsentBegin_ < unsentEnd_) {
        const int rv = SendUntilDone(*socket_, unsent_.get() + unsentBegin_, unsentEnd_ - unsentBegin_, timeout);
        if (rv < 0) {
            LOG_ERROR("EndPoint[%p]: Failed to finish a TS packet: err %d", (void*)this, rv);
            return rv;
        }
    }
    keepFrameBuffer(std::move(unsent_), unsentCapacity_);
    unsentBegin_ = unsentEnd_ = unsentCapacity_ = 0;
    return 0;
}

int EndPoint::BeginSend()
{
    MutexAutoLock lock(&stateMutex_);
    const int rv = enterSendLocked();
    // The test aids that drop or repeat packets act on the queued path only.
    return rv == 0 && localInfo_->GetDevAidParam() != 0 ? 1 : rv;
}

std::unique_ptr<uint8_t[]> EndPoint::takeFrameBuffer(size_t room, size_t& capacity)
{
    std::vector<std::unique_ptr<uint8_t[]>> smaller;
    {
        MutexAutoLock spare(&spareMutex_);
        if (room <= spareCapacity_ && !spareFrames_.empty()) {
            std::unique_ptr<uint8_t[]> bytes = std::move(spareFrames_.back());
            spareFrames_.pop_back();
            capacity = spareCapacity_;
            return bytes;
        }
        // Frames of one link are mostly of one size: every buffer made for
        // a large one has the largest room so far, and fits the next ones.
        // The spares of a smaller room go (freed with the lock let go).
        if (room >= kSpareFrameMin) {
            if (room > spareCapacity_) {
                smaller.swap(spareFrames_);
                spareCapacity_ = room;
            }
            capacity = spareCapacity_;
        } else {
            capacity = room;
        }
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[capacity]);
    if (!bytes) {
        capacity = 0;
    }
    return bytes;
}

void EndPoint::keepFrameBuffer(std::unique_ptr<uint8_t[]> bytes, size_t capacity)
{
    if (!bytes || capacity < kSpareFrameMin) {
        return;
    }
    MutexAutoLock spare(&spareMutex_);
    if (capacity == spareCapacity_ && spareFrames_.size() < kSpareFrames) {
        spareFrames_.push_back(std::move(bytes));
    }
    // Else freed, after the lock is let go.
}

int EndPoint::SealFrame(const Packet& packet, SealedFrame& frame)
{
    // Outside the send lock: senders of other tunnels seal at the same time
    // and only take turns at the socket.
    const size_t room = TsFrameRoom(packet);
    frame.length = 0;
    frame.bytes = takeFrameBuffer(room, frame.capacity);
    int rv = CCD_ERROR_TS_NOMEM;
    if (!frame.bytes) {
        LOG_ERROR("No memory for temporary buffer (size %lu)", (unsigned long)room);
    } else {
        rv = SealTsFrameInto(packet, signMode_, encMode_, signKey_, encKey_, frame.bytes.get(), frame.length);
    }
    if (rv < 0) {
        LOG_ERROR("EndPoint[%p]: Failed to send TS packet: %d", (void*)this, rv);
        MutexAutoLock lock(&stateMutex_);
        failLocked();
    }
    return rv;
}

int EndPoint::WriteFrameNoWait(SealedFrame frame)
{
    int rv;
    {
        MutexAutoLock send(&sendMutex_);
        rv = writeUnsentNowLocked();
        if (rv == 0) {
            unsent_ = std::move(frame.bytes);
            unsentBegin_ = 0;
            unsentEnd_ = frame.length;
            unsentCapacity_ = frame.capacity;
            rv = writeUnsentNowLocked();
            // Some or none of it went: the rest is the link's now.
            rv = rv == 1 ? 2 : rv;
        }
    }
    if (rv < 0) {
        LOG_ERROR("EndPoint[%p]: Failed to send TS packet: %d", (void*)this, rv);
        MutexAutoLock lock(&stateMutex_);
        failLocked();
    }
    return rv;
}

int EndPoint::WriteFramesNoWait(SealedFrame* frames, size_t count, size_t& framesSent)
{
    framesSent = 0;
    size_t total = 0;
    for (size_t i = 0; i < count; i++) {
        total += frames[i].length;
    }
    int rv;
    {
        MutexAutoLock send(&sendMutex_);
        rv = writeUnsentNowLocked();
        if (rv == 0 && gatherCapacity_ < total) {
            gather_.reset(new (std::nothrow) uint8_t[total]);
            gatherCapacity_ = gather_ ? total : 0;
            // Not taken: the owner writes them as it writes any other.
            rv = gather_ ? 0 : 1;
        }
        if (rv == 0) {
            // One send for all: on loopback or a fast network each send
            // costs the socket's whole round of work, whatever it carries.
            size_t at = 0;
            for (size_t i = 0; i < count; i++) {
                memcpy(gather_.get() + at, frames[i].bytes.get(), frames[i].length);
                at += frames[i].length;
                keepFrameBuffer(std::move(frames[i].bytes), frames[i].capacity);
            }
            size_t went = 0;
            rv = writeNowLocked(gather_.get(), went, total);
            if (rv == 1) {
                // What the socket did not take goes before anything else.
                unsent_ = std::move(gather_);
                unsentCapacity_ = 0;
                gatherCapacity_ = 0;
                unsentBegin_ = went;
                unsentEnd_ = total;
                rv = 2;
            }
            if (rv == 0 || rv == 2) {
                for (size_t end = 0; framesSent < count && end + frames[framesSent].length <= went; framesSent++) {
                    end += frames[framesSent].length;
                }
            }
        }
    }
    if (rv < 0) {
        LOG_ERROR("EndPoint[%p]: Failed to send TS packets: %d", (void*)this, rv);
        MutexAutoLock lock(&stateMutex_);
        failLocked();
    }
    return rv;
}

void EndPoint::EndSend(int rv, int senders)
{
    MutexAutoLock lock(&stateMutex_);
    for (int i = 0; i < senders; i++) {
        leaveSendLocked(rv == 2 ? 0 : rv);
    }
}

int EndPoint::SendNoWait(const Packet& packet)
{
    int rv = BeginSend();
    if (rv == 0) {
        SealedFrame frame;
        rv = SealFrame(packet, frame);
        if (rv == 0) {
            rv = WriteFrameNoWait(std::move(frame));
        }
    }
    EndSend(rv);
    return rv;
}

int EndPoint::FinishUnsent()
{
    {
        MutexAutoLock send(&sendMutex_);
        if (unsentBegin_ == unsentEnd_) {
            return 0;
        }
    }
    int rv;
    {
        MutexAutoLock lock(&stateMutex_);
        rv = enterSendLocked();
    }
    if (rv == 0) {
        {
            MutexAutoLock send(&sendMutex_);
            rv = writeUnsentLocked(kIoTimeout);
        }
        if (rv != 0) {
            MutexAutoLock lock(&stateMutex_);
            failLocked();
        }
    }
    MutexAutoLock lock(&stateMutex_);
    leaveSendLocked(rv);
    return rv;
}

int EndPoint::Send(const Packet& packet)
{
    int rv;
    {
        MutexAutoLock lock(&stateMutex_);
        rv = enterSendLocked();
    }
    if (rv == 0) {
        const int aid = localInfo_->GetDevAidParam();
        bool dropped = false;
        if (aid & kDevAidDrop) {
            if (++dropCounter_ >= localInfo_->GetPktDropParam()) {
                LOG_INFO("DEVAID: dropping %s Packet[Seq: %llu, Ack: %llu] %p, vt: %u",
                         Packet_TypeName(packet.GetPktType()), (unsigned long long)packet.seqNum,
                         (unsigned long long)packet.ackNum, (const void*)&packet, packet.srcVtId);
                dropCounter_ = 0;
                dropped = true;
            }
        }
        if (!dropped) {
            {
                MutexAutoLock send(&sendMutex_);
                rv = writeUnsentLocked(kIoTimeout);
                if (rv == 0) {
                    rv = SendTsPacket(*socket_, packet, kIoTimeout, signMode_, encMode_, signKey_, encKey_);
                }
            }
            if (rv != 0) {
                LOG_ERROR("EndPoint[%p]: Failed to send TS packet: %d", (void*)this, rv);
                MutexAutoLock lock(&stateMutex_);
                failLocked();
            } else if (aid & kDevAidDup) {
                const int before = dupCounter_++;
                const uint8_t type = packet.GetPktType();
                if (before >= kDupAfter &&
                    (type == TS_PKT_DATA || (type == TS_PKT_ACK && packet.ackNum >= kDupMinAck))) {
                    LOG_INFO("DEVAID: duping Packet[%p]", (const void*)&packet);
                    dupCounter_ = 0;
                    MutexAutoLock send(&sendMutex_);
                    int again = writeUnsentLocked(kIoTimeout);
                    again = again != 0
                                ? again
                                : SendTsPacket(*socket_, packet, kIoTimeout, signMode_, encMode_, signKey_, encKey_);
                    if (again != 0) {
                        LOG_ERROR("EndPoint[%p]: Failed to send (duped) TS packet: %d", (void*)this, again);
                    }
                }
            }
        }
    }
    MutexAutoLock lock(&stateMutex_);
    leaveSendLocked(rv);
    return rv;
}

int EndPoint::Stop()
{
    LOG_INFO("EndPoint[%p]: Stop request received", (void*)this);
    MutexAutoLock lock(&stateMutex_);
    if (stopState_ == 1) {
        LOG_WARN("EndPoint[%p]: Stop state is already %d", (void*)this, stopState_);
        return 0;
    }
    stopState_ = 1;
    stopping_.store(true);
    int rv = 0;
    if (linkState_ == 0 || linkState_ == 1) {
        // A sender blocked on a peer that reads nothing holds the send lock:
        // the notice is then skipped rather than waited for.
        if (!failed_ && activeSenders_ == 0 && socket_) {
            MutexAutoLock send(&sendMutex_);
            rv = writeUnsentLocked(kNoticeTimeout);
            if (rv == 0) {
                rv = SendLcpNotifyShutdown(*socket_, 0, kNoticeTimeout);
            }
            if (rv == 0) {
                LOG_INFO("EndPoint[%p]: Sent LCP NotifyShutdown", (void*)this);
            } else {
                LOG_ERROR("EndPoint[%p]: Failed to send LCP NotifyShutdown: err %d", (void*)this, rv);
                failLocked();
            }
        }
        if (socket_) {
            socket_->StopIo();
        }
        linkState_ = 2;
    }
    VPLCond_Broadcast(&negotiated_);
    // Whoever waits on the socket sees the stop.
    wake(serviceWake_[1]);
    wake(waiterWake_[1]);
    lock.UnlockNow();
    LOG_INFO("EndPoint[%p]: Stop request propagated: err %d", (void*)this, rv);
    return 0;
}

int EndPoint::WaitStopped()
{
    LOG_INFO("EndPoint[%p]: Waiting for obj to Stop", (void*)this);
    MutexAutoLock lock(&stateMutex_);
    if (stopState_ != 1) {
        LOG_ERROR("EndPoint[%p]: Wrong stop state %d", (void*)this, stopState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    int rv = 0;
    while (activeSenders_ > 0 || waitingReaders_ > 0) {
        LOG_INFO("EndPoint[%p]: Waiting for %d client threads to leave", (void*)this, activeSenders_ + waitingReaders_);
        const int w = VPLCond_TimedWait(&clientsLeft_, &stateMutex_, VPLTIME_INVALID);
        if (w != 0) {
            LOG_ERROR("EndPoint[%p]: CondVar failed: err %d", (void*)this, w);
            rv = w;
            break;
        }
    }
    if (threadState_ != 0) {
        LOG_INFO("EndPoint[%p]: Joining worker thread", (void*)this);
        lock.UnlockNow();
        const int j = VPLDetachableThread_Join(&thread_);
        lock.Relock(&stateMutex_);
        if (j != 0) {
            LOG_ERROR("EndPoint[%p]: Failed to Join thread: err %d", (void*)this, j);
            if (rv == 0) {
                rv = j;
            }
        } else {
            threadState_ = 0;
        }
    }
    lock.UnlockNow();
    LOG_INFO("EndPoint[%p]: Obj has Stopped: err %d", (void*)this, rv);
    return rv;
}

bool EndPoint::IsUsable()
{
    MutexAutoLock lock(&stateMutex_);
    return !idleClosed_ && !noticeReceived_ && !failed_ && linkState_ <= 1 &&
           (threadState_ == 1 || threadState_ == 2) && stopState_ == 0;
}

bool EndPoint::ClosedNormally()
{
    MutexAutoLock lock(&stateMutex_);
    return (idleClosed_ || noticeReceived_) && !failed_;
}

uint8_t EndPoint::GetSignMode()
{
    MutexAutoLock lock(&stateMutex_);
    return signMode_;
}

uint8_t EndPoint::GetEncMode()
{
    MutexAutoLock lock(&stateMutex_);
    return encMode_;
}

} // namespace Link
} // namespace Ts2
