#include "TcpDinListener.h"

#include <arpa/inet.h>

#include <new>

#include "TcpDinHelpers.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_trace.h"
#include "vplex_socket.h"

namespace Ts2 {
namespace Network {

namespace {

const size_t kThreadStack = 16 * 1024;
const int kBacklog = 10;
// The thread reaps finished helpers whenever no connection came this long.
const VPLTime__t kPollTimeout = 30 * 1000000ull;

} // namespace

TcpDinListener::TcpDinListener(VPLNet_addr_t listenAddr, uint16_t listenPort,
                               IncomingSocketHandler frontEndIncomingSocket, void* context, LocalInfo* localInfo)
    : listenAddr_(listenAddr), listenPort_(listenPort), localInfo_(localInfo),
      helpers_(&mutex_, "TcpDinListener", this, &stopState_, nullptr, frontEndIncomingSocket, context)
{
    ASSERT_OR_DIE(frontEndIncomingSocket);
    ASSERT_OR_DIE(localInfo);
    VPLMutex_Init(&mutex_);
    LOG_INFO("TcpDinListener[%p]: Created", (void*)this);
}

TcpDinListener::~TcpDinListener()
{
    if (socketState_ != 0 || listenSocket_ != VPLSOCKET_INVALID) {
        LOG_WARN("TcpDinListener[%p]: ListenSocket still open", (void*)this);
        closeSocket();
    }
    if (closingSocket_ != VPLSOCKET_INVALID) {
        VPLSocket_Close(closingSocket_);
    }
    VPLMutex_Destroy(&mutex_);
    LOG_INFO("TcpDinListener[%p]: Destroyed", (void*)this);
}

int TcpDinListener::Start()
{
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ != 0) {
            LOG_ERROR("TcpDinListener[%p]: Wrong stop state %d", (void*)this, stopState_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        if (socketState_ != 0) {
            LOG_ERROR("TcpDinListener[%p]: Wrong socket state %d", (void*)this, socketState_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        if (listenSocket_ != VPLSOCKET_INVALID) {
            LOG_ERROR("TcpDinListener[%p]: ListenSocket already opened", (void*)this);
            return CCD_ERROR_TS_WRONG_STATE;
        }
    }
    int rv = openSocket();
    if (rv != 0) {
        return rv;
    }
    MutexAutoLock lock(&mutex_);
    if (threadState_ != 0) {
        LOG_ERROR("TcpDinListener[%p]: Wrong thread state %d", (void*)this, threadState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    threadState_ = 1;
    rv = Util_SpawnThread(&TcpDinListener::threadMain, this, kThreadStack, 1, &thread_);
    if (rv != 0) {
        LOG_ERROR("TcpDinListener[%p]: Failed to spawn thread: err %d", (void*)this, rv);
        threadState_ = 0;
        return rv;
    }
    return 0;
}

int TcpDinListener::openSocket()
{
    VPLSocket_t s = VPLSocket_CreateTcpBound(listenAddr_, listenPort_);
    if (s == VPLSOCKET_INVALID) {
        LOG_ERROR("TcpDinListener[%p]: Failed to create service socket", (void*)this);
        return CCD_ERROR_TS_CLOSED;
    }
    int rv = VPLSocket_Listen(s, kBacklog);
    if (rv != 0) {
        LOG_ERROR("TcpDinListener[%p]: Failed to listen socket[%i]: err %d", (void*)this, s, rv);
        VPLSocket_Close(s);
        return rv;
    }
    MutexAutoLock lock(&mutex_);
    if (socketState_ != 0) {
        LOG_WARN("TcpDinListener[%p]: Unexpected socket state %d", (void*)this, socketState_);
    }
    listenSocket_ = s;
    socketState_ = 1;
    return 0;
}

void TcpDinListener::closeSocket()
{
    MutexAutoLock lock(&mutex_);
    if (listenSocket_ == VPLSOCKET_INVALID) {
        socketState_ = 0;
        return;
    }
    if (threadState_ == 1 || threadState_ == 2) {
        // The thread may be polling it: shutting it down ends the poll; the
        // number is released after the join.
        int rv = VPLSocket_Shutdown(listenSocket_, VPLSOCKET_SHUT_RDWR);
        if (rv != 0) {
            LOG_ERROR("TcpDinListener[%p]: Failed to close socket: err %d", (void*)this, rv);
        }
        closingSocket_ = listenSocket_;
    } else {
        int rv = VPLSocket_Close(listenSocket_);
        if (rv != 0) {
            LOG_ERROR("TcpDinListener[%p]: Failed to close socket: err %d", (void*)this, rv);
        }
    }
    listenSocket_ = VPLSOCKET_INVALID;
    socketState_ = 0;
}

int TcpDinListener::Stop()
{
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ == 1) {
            LOG_WARN("TcpDinListener[%p]: Stop state is already %d", (void*)this, stopState_);
            return 0;
        }
        stopState_ = 1;
    }
    closeSocket();
    return 0;
}

int TcpDinListener::WaitStopped()
{
    int rv = helpers_.WaitThread(&threadState_, &thread_);
    if (rv != 0) {
        return rv;
    }
    {
        MutexAutoLock lock(&mutex_);
        if (closingSocket_ != VPLSOCKET_INVALID) {
            VPLSocket_Close(closingSocket_);
            closingSocket_ = VPLSOCKET_INVALID;
        }
    }
    helpers_.ReapAll();
    return 0;
}

uint16_t TcpDinListener::GetPort()
{
    MutexAutoLock lock(&mutex_);
    if (socketState_ == 0 || listenSocket_ == VPLSOCKET_INVALID) {
        return 0;
    }
    return ntohs(VPLSocket_GetPort(listenSocket_));
}

void* TcpDinListener::threadMain(void* arg)
{
    static_cast<TcpDinListener*>(arg)->threadLoop();
    return nullptr;
}

void TcpDinListener::threadLoop()
{
    VPLSocket_t listenSocket;
    {
        MutexAutoLock lock(&mutex_);
        if (threadState_ != 1) {
            LOG_WARN("TcpDinListener[%p]: Unexpected thread state %d", (void*)this, threadState_);
        }
        threadState_ = 2;
        LOG_INFO("TcpDinListener[%p]: Thread running", (void*)this);
        // Stays a valid number until the join (closingSocket_).
        listenSocket = listenSocket_ != VPLSOCKET_INVALID ? listenSocket_ : closingSocket_;
    }
    for (;;) {
        int rv = waitConnectionAttempt(listenSocket);
        if (rv == CCD_ERROR_TS_TIMEOUT) {
            helpers_.ReapDone("TcpDinAcceptHelper");
            continue;
        }
        if (rv != 0) {
            break;
        }
        VPLNet_addr__t peer{};
        VPLSocket_t accepted = VPLSOCKET_INVALID;
        rv = VPLSocket_Accept(listenSocket, &peer, sizeof(peer), &accepted);
        if (rv != 0) {
            MutexAutoLock lock(&mutex_);
            if (stopState_ == 0) {
                LOG_ERROR("TcpDinListener[%p]: Failed to accept on listenSocket: err %d", (void*)this, rv);
            }
            break;
        }
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&peer.addr);
        LOG_INFO("TcpDinListener[%p]: Connection from %u.%u.%u.%u:%u", (void*)this, a[0], a[1], a[2], a[3],
                 (unsigned)ntohs(peer.port));
        auto* helper =
            new (std::nothrow) Link::TcpDinAcceptHelper(&AcceptHelperSet::Callback, &helpers_, accepted, localInfo_);
        if (helper == nullptr) {
            LOG_ERROR("TcpDinListener[%p]: No memory to create TcpDinAcceptHelper obj", (void*)this);
            VPLSocket_Close(accepted);
            continue;
        }
        helpers_.Start(helper, "TcpDinAcceptHelper");
    }
    MutexAutoLock lock(&mutex_);
    threadState_ = 3;
    LOG_INFO("TcpDinListener[%p]: Thread exiting", (void*)this);
}

int TcpDinListener::waitConnectionAttempt(VPLSocket_t listenSocket)
{
    VPLSocket_poll__t entry = {listenSocket, VPLSOCKET_POLL_RDNORM, 0};
    const int rv = VPLSocket_Poll(&entry, 1, kPollTimeout);
    bool stopping;
    {
        MutexAutoLock lock(&mutex_);
        stopping = stopState_ != 0;
    }
    if (stopping) {
        // Stop shut the socket down: the end, not a failure.
        return CCD_ERROR_TS_CLOSED;
    }
    if (rv < 0) {
        LOG_ERROR("TcpDinListener[%p]: Poll failed: err %d", (void*)this, rv);
        return rv;
    }
    if (rv == 0) {
        return CCD_ERROR_TS_TIMEOUT;
    }
    if (rv == 1) {
        if (entry.revents == VPLSOCKET_POLL_RDNORM) {
            return 0;
        }
        LOG_ERROR("TcpDinListener[%p]: Poll returned unexpected event %d", (void*)this, entry.revents);
        return CCD_ERROR_TS_CLOSED;
    }
    LOG_ERROR("TcpDinListener[%p]: Poll returned unexpected %d", (void*)this, rv);
    return CCD_ERROR_TS_INTERNAL;
}

} // namespace Network
} // namespace Ts2
