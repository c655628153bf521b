/*
 * Runs one TCP link attempt on a worker thread of its own, either connecting out to a remote
 * device or taking over an already accepted socket, and authenticates it with pxd_login. The
 * result comes back in a library callback, which finds its helper through a cookie, stores the
 * outcome under the helper's mutex and wakes the worker. On success the worker hands the socket
 * and a heap copy of the session key to the owner's handler; on every path it ends with one more
 * handler call carrying VPLSOCKET_INVALID. At each step one party owns the socket, and the member
 * is set to VPLSOCKET_INVALID when that is no longer the helper. An owner starts the worker, may
 * force it to stop, and has to join it before destroying the helper, since the worker still uses
 * the members after its last handler call.
 */
#include "TcpDinHelpers.h"

#include <cassert>
#include <cstdio>
#include <new>

#include <openssl/crypto.h>

#include "EndPoint.h"
#include "HelperSupport.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_net.h"

namespace Ts2 {
namespace Link {

namespace {

// In microseconds, so 5 s; the timeout message divides by 1000000 to print seconds.
constexpr VPLTime_t kConnectPoll = 5 * 1000000ull;
constexpr int kRefused = CCD_ERROR_TS_AUTH;

// One table for each helper class: the callbacks cast the record straight back to their own class,
// so a cookie must not be looked up in the other table.
CallbackCookieTable g_connectCookies;
CallbackCookieTable g_acceptCookies;

} // namespace

namespace support {

// Under the helper's mutex: starts the helper's one worker.
int spawnWorker(const char* cls, void* self, int& threadState, VPLDetachableThreadHandle_t& thread, VPLThread_fn_t fn)
{
    // The state is 0 with no worker and 1 from the start until a successful join, even if the
    // worker has already returned. A second start before the join is therefore refused.
    if (threadState != 0) {
        LOG_ERROR("%s[%p]: Wrong thread state %d", cls, self, threadState);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    threadState = 1;
    int rv = Util_SpawnThread(fn, self, kThreadStack, 1, &thread);
    if (rv != 0) {
        LOG_ERROR("%s[%p]: Failed to spawn thread: err %d", cls, self, rv);
        // Back to 0, so that a later join does not wait for a thread that never existed and a new
        // start is possible.
        threadState = 0;
    }
    return rv;
}

// Returns 0 at once if no worker was started. If the join fails the state stays 1, so the caller
// can try again.
int joinWorker(const char* cls, void* self, VPLMutex__t* mutex, int& threadState, VPLDetachableThreadHandle_t& thread)
{
    VPLMutex_Lock(mutex);
    bool running = threadState == 1;
    // The join runs without the mutex, because the worker takes it several times on its way out
    // and would otherwise never finish.
    VPLMutex_Unlock(mutex);
    if (!running) {
        return 0;
    }
    int rv = VPLDetachableThread_Join(&thread);
    if (rv != 0) {
        LOG_ERROR("%s[%p]: Failed to Join thread: err %d", cls, self, rv);
        return rv;
    }
    LOG_INFO("%s[%p]: Joined thread", cls, self);
    MutexAutoLock lock(mutex);
    threadState = 0;
    return 0;
}

// Under the mutex: see runLogin.
static int runLoginLocked(const LoginWait& w, pxd_login_t& login, VPLSocket_t* socket, uint32_t cookie)
{
    // A stop that came before the login: the socket was not handed over, so *socket stays set and
    // the worker closes it.
    if (*w.stopState == 1) {
        LOG_INFO("%s[%p]: Force closing..", w.cls, w.self);
        // The callback locks the helper's mutex while it runs under the cookie table, so the mutex
        // is released around Unregister to let a callback already under way finish. The caller
        // expects it held again on return.
        VPLMutex_Unlock(w.mutex);
        w.cookies->Unregister(cookie);
        VPLMutex_Lock(w.mutex);
        return kForceClosed;
    }
    LOG_INFO("%s[%p]: Calling pxd_login", w.cls, w.self);
    pxd_error_t error{};
    int rv = pxd_login(&login, &error);
    if (rv != 0) {
        LOG_ERROR("%s[%p]: pxd_login failed: err %s", w.cls, w.self, error.message != nullptr ? error.message : "");
        // The login did not start, so here too the socket stays with the helper.
        VPLMutex_Unlock(w.mutex);
        w.cookies->Unregister(cookie);
        VPLMutex_Lock(w.mutex);
        return rv;
    }
    int waitRv = 0;
    // -1 means no result yet. The loop absorbs wake-ups that bring neither a result nor a stop,
    // and each new wait gets the full kLoginWait again.
    while (*w.loginResult == -1 && *w.stopState == 0) {
        waitRv = VPLCond_TimedWait(w.cond, w.mutex, kLoginWait);
        if (waitRv != 0) {
            break;
        }
    }
    // No callback reaches the helper once its cookie is gone.
    VPLMutex_Unlock(w.mutex);
    w.cookies->Unregister(cookie);
    VPLMutex_Lock(w.mutex);
    // Decided by the stored result, not by waitRv: a callback may have got in between the end of
    // the wait and Unregister. A wait that timed out but then finds a result stored is treated as
    // answered.
    if (*w.loginResult == -1) {
        // The login still owns the socket: cutting the connection ends it,
        // and it closes the socket itself.
        VPLSocket_Shutdown(*socket, VPLSOCKET_SHUT_RDWR);
        *socket = VPLSOCKET_INVALID;
        if (*w.stopState == 1) {
            LOG_INFO("%s[%p]: Force closing..", w.cls, w.self);
            return kForceClosed;
        }
        if (waitRv == VPL_ERR_TIMEOUT) {
            LOG_WARN("%s[%p]: Timed out waiting for pxd_login to succeed", w.cls, w.self);
        } else {
            LOG_ERROR("%s[%p]: Failed waiting for pxd_login to succeed: err %d", w.cls, w.self, waitRv);
        }
        // Not 0 here: the loop ends with waitRv 0 only on a result or a stop, and both are dealt
        // with above.
        return waitRv;
    }
    // Only a successful login leaves an open socket, which the worker then closes. After a failed
    // one 0 is returned even when stopped, so that the caller looks at the result and forgets the
    // descriptor the login has closed.
    if (*w.loginResult == PXD_RESULT_SUCCESSFUL && *w.stopState == 1) {
        LOG_INFO("%s[%p]: Force closing..", w.cls, w.self);
        return kForceClosed;
    }
    return 0;
}

// Starts the login on the socket and waits for its result (10 s per wait):
// 0 once the result is known, or the reason the attempt ends. A login that
// is still running then loses its connection (it closes the socket itself)
// and *socket becomes -1. Takes and releases the helper's mutex.
int runLogin(const LoginWait& w, pxd_login_t& login, VPLSocket_t* socket)
{
    // Both helpers here leave record null, so the callback receives the helper itself.
    uint32_t cookie = w.cookies->Register(w.record != nullptr ? w.record : w.self);
    VPLMutex_Lock(w.mutex);
    login.socket = *socket;
    // The callback casts the value back to uint32_t, so a cookie above INT_MAX survives the trip
    // through int.
    login.opaque = (int)cookie;
    int rv = runLoginLocked(w, login, socket, cookie);
    VPLMutex_Unlock(w.mutex);
    return rv;
}

// OPENSSL_cleanse is used because a plain memset before a clear may be optimized away.
void wipe(std::string& s)
{
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace support

using namespace support;

// The mutex belongs to the base class and so outlives the condition variable of the derived class,
// whose destructor runs first. The asserts vanish in builds with NDEBUG; callers must pass valid
// values.
ConnectHelper::ConnectHelper(uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
                             ConnectedSocketHandler connectedSocketHandler, void* context, LocalInfo* localInfo)
    : remoteUserId(remoteUserId), remoteDeviceId(remoteDeviceId), remoteInstanceId(remoteInstanceId),
      connectedSocketHandler(connectedSocketHandler), context(context), localInfo(localInfo)
{
    assert(remoteUserId != 0 && "remoteUserId");
    assert(remoteDeviceId != 0 && "remoteDeviceId");
    assert(connectedSocketHandler != nullptr && "connectedSocketHandler");
    assert(localInfo != nullptr && "localInfo");
    VPLMutex_Init(&mutex);
}

ConnectHelper::~ConnectHelper()
{
    VPLMutex_Destroy(&mutex);
}

AcceptHelper::AcceptHelper(AcceptedSocketHandler acceptedSocketHandler, void* context, LocalInfo* localInfo)
    : acceptedSocketHandler(acceptedSocketHandler), context(context), localInfo(localInfo)
{
    assert(acceptedSocketHandler != nullptr && "acceptedSocketHandler");
    assert(localInfo != nullptr && "localInfo");
    VPLMutex_Init(&mutex);
}

AcceptHelper::~AcceptHelper()
{
    wipe(sessionKey);
    VPLMutex_Destroy(&mutex);
}

// ---- connect helper ----

TcpDinConnHelper::TcpDinConnHelper(uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
                                   ConnectedSocketHandler connectedSocketHandler, void* context, LocalInfo* localInfo)
    : ConnectHelper(remoteUserId, remoteDeviceId, remoteInstanceId, connectedSocketHandler, context, localInfo)
{
    VPLCond_Init(&cond);
    LOG_INFO("TcpDinConnHelper[%p]: Created", (void*)this);
}

TcpDinConnHelper::~TcpDinConnHelper()
{
    VPLCond_Destroy(&cond);
    LOG_INFO("TcpDinConnHelper[%p]: Destroyed", (void*)this);
}

// Returns once the thread is spawned; the outcome of the connection arrives through
// connectedSocketHandler.
int TcpDinConnHelper::Connect()
{
    // Held across the spawn, so whoever sees threadState 1 under the mutex also finds the thread
    // handle stored.
    MutexAutoLock lock(&mutex);
    return spawnWorker("TcpDinConnHelper", this, threadState, thread, threadMain);
}

int TcpDinConnHelper::WaitDone()
{
    return joinWorker("TcpDinConnHelper", this, &mutex, threadState, thread);
}

// Takes effect once. The worker may be waiting in the connect poll, which the ping on the command
// event ends, or for the login, which the signal and the shutdown end. After the worker has
// finished, stopState is already 1 and the call only logs and signals.
void TcpDinConnHelper::ForceClose()
{
    MutexAutoLock lock(&mutex);
    if (stopState != 0) {
        LOG_WARN("TcpDinConnHelper[%p]: Wrong stop state %d", (void*)this, stopState);
    } else {
        stopState = 1;
        // Null before the worker has created it and after the worker has given it up; in the first
        // case stopState alone makes the attempt end early.
        if (command != nullptr) {
            LOG_INFO("TcpDinConnHelper[%p]: Force to shutdown", (void*)this);
            pxd_ping(command, "ForceClose");
        }
        if (dataSocket != VPLSOCKET_INVALID) {
            // Shut down, not closed: the worker (or the login that owns the
            // socket) still uses the descriptor and closes it once.
            LOG_INFO("TcpDinConnHelper[%p]: Force to close socket", (void*)this);
            VPLSocket_Shutdown(dataSocket, VPLSOCKET_SHUT_RDWR);
        }
    }
    VPLCond_Signal(&cond);
}

void* TcpDinConnHelper::threadMain(void* arg)
{
    static_cast<TcpDinConnHelper*>(arg)->run();
    return nullptr;
}

// Called by the login library with the result. The lambda runs only while the cookie is
// registered, which keeps the helper pointer valid for as long as it is used.
void TcpDinConnHelper::pxdLoginDone(pxd_cb_data_t* data)
{
    bool known = g_connectCookies.WithRecord((uint32_t)data->op_opaque, [data](void* record) {
        TcpDinConnHelper* h = static_cast<TcpDinConnHelper*>(record);
        LOG_INFO("TcpDinConnHelper[%p]: pxd_login result %llu", (void*)h, (unsigned long long)data->result);
        MutexAutoLock lock(&h->mutex);
        h->loginResult = (int64_t)data->result;
        if (data->result != PXD_RESULT_SUCCESSFUL) {
            LOG_WARN("TcpDinConnHelper[%p]: Authentication failed: result %llu", (void*)h,
                     (unsigned long long)data->result);
            // Only this result resets the credential for the remote device; other failures leave
            // it as it is.
            if (data->result == PXD_RESULT_OP_FAILED) {
                h->localInfo->ResetCcdToCcdCredential(h->remoteUserId, h->remoteDeviceId, h->remoteInstanceId);
            }
        }
        VPLCond_Signal(&h->cond);
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
        // Nobody waits for this socket any more.
        if (data->result == PXD_RESULT_SUCCESSFUL && data->socket > 0) {
            VPLSocket_Close(data->socket);
        }
    }
}

// Returns 0 once the handler has the socket. On failure dataSocket tells run what to do: still
// set, it has to be closed; VPLSOCKET_INVALID, the login has closed it or will. *connectFailed is
// set only when the TCP connection itself fails, and *source says where the address came from.
int TcpDinConnHelper::attempt(bool* connectFailed, int* source)
{
    {
        // The stop check and the creation share one lock: a ForceClose either comes first and no
        // socket is made, or comes later and finds dataSocket to shut down.
        MutexAutoLock lock(&mutex);
        if (stopState == 1) {
            LOG_INFO("TcpDinConnHelper[%p]: Force closing..", (void*)this);
            return kForceClosed;
        }
        dataSocket = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    }
    if (dataSocket == VPLSOCKET_INVALID) {
        LOG_ERROR("TcpDinConnHelper[%p]: Failed to create socket: err %d", (void*)this, VPL_ERR_SOCKET);
        return VPL_ERR_SOCKET;
    }
    // Turns Nagle's algorithm off, so small writes are not held back while earlier data waits for
    // its acknowledgement.
    int one = 1;
    int rv = VPLSocket_SetSockOpt(dataSocket, VPLSOCKET_IPPROTO_TCP, VPLSOCKET_TCP_NODELAY, &one, sizeof(one));
    if (rv != 0) {
        LOG_ERROR("TcpDinConnHelper[%p]: Failed to set socket opt: err %d", (void*)this, rv);
        return rv;
    }
    VPLNet_addr_t addr = 0;
    uint16_t port = 0;
    rv = localInfo->GetServerTcpDinAddrPort(remoteUserId, remoteDeviceId, remoteInstanceId, addr, port, *source);
    if (rv != 0) {
        LOG_ERROR("TcpDinConnHelper[%p]: Failed to get addr:port for UDIT<%llu,%llu,%u,%d>: err %d", (void*)this,
                  (unsigned long long)remoteUserId, (unsigned long long)remoteDeviceId, remoteInstanceId,
                  ROUTE_TYPE_DIN, rv);
        return rv;
    }
    // The address is in network byte order, so its bytes in memory print from left to right. The
    // port is in host order until htons below.
    const uint8_t* o = (const uint8_t*)&addr;
    LOG_INFO("TcpDinConnHelper[%p]: Connecting to %u.%u.%u.%u:%u for UDIT<%llu,%llu,%u,%d>", (void*)this, o[0], o[1],
             o[2], o[3], port, (unsigned long long)remoteUserId, (unsigned long long)remoteDeviceId, remoteInstanceId,
             ROUTE_TYPE_DIN);
    VPLNet_addr__t target{VPL_PF_INET, addr, htons(port)};
    // A connect that does not wait: the poll below waits, and ForceClose
    // can end it.
    rv = VPLSocket_ConnectWithTimeouts(dataSocket, &target, 0, 0);
    // These codes mean that the connection is still being made; 0 means it was established at once
    // and the poll is skipped.
    if (rv == VPL_ERR_TIMEOUT || rv == VPL_ERR_AGAIN || rv == VPL_ERR_BUSY) {
        VPLSocket_poll__t entries[2] = {{pxd_event_socket(command), VPLSOCKET_POLL_RDNORM, 0},
                                        {dataSocket, VPLSOCKET_POLL_OUT, 0}};
        int n = VPLSocket_Poll(entries, 2, kConnectPoll);
        if (n < 0) {
            LOG_ERROR("TcpDinConnHelper[%p]: Poll() failed: err %d", (void*)this, n);
            *connectFailed = true;
            return n;
        }
        if (n == 0) {
            LOG_ERROR("TcpDinConnHelper[%p]: Socket not ready for send after %llu secs", (void*)this,
                      (unsigned long long)(kConnectPoll / 1000000));
            *connectFailed = true;
            return VPL_ERR_TIMEOUT;
        }
        // Checked before the data socket, so a stop wins when both have events. connectFailed
        // stays false: a stop says nothing about the address, and no refresh must follow from it.
        if (entries[0].revents != 0) {
            LOG_INFO("TcpDinConnHelper[%p]: cmd socket got events, treat as an abort signal, revents %d", (void*)this,
                     entries[0].revents);
            return kForceClosed;
        }
        int pending = 0;
        // A socket also becomes writable when its connect fails, so SO_ERROR has the last word.
        // Error or hang-up bits beside VPLSOCKET_POLL_OUT count as failure too. With no pending
        // error to report, VPL_ERR_CONNREFUSED stands in.
        if (entries[1].revents != VPLSOCKET_POLL_OUT ||
            VPLSocket_GetSockOpt(dataSocket, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_ERROR, &pending, sizeof(pending)) !=
                0 ||
            pending != 0) {
            LOG_ERROR("TcpDinConnHelper[%p]: socket failed: revents %d", (void*)this, entries[1].revents);
            *connectFailed = true;
            return pending != 0 ? pending : VPL_ERR_CONNREFUSED;
        }
    } else if (rv != 0) {
        LOG_ERROR("TcpDinConnHelper[%p]: Failed to connect: %d", (void*)this, rv);
        *connectFailed = true;
        return rv;
    }
    LOG_INFO("TcpDinConnHelper[%p]: Connected to UDI<%llu,%llu,%u>", (void*)this, (unsigned long long)remoteUserId,
             (unsigned long long)remoteDeviceId, remoteInstanceId);

    std::string key;
    std::string encryptedKey;
    rv = localInfo->GetCcdToCcdCredential(remoteUserId, remoteDeviceId, remoteInstanceId, key, encryptedKey);
    if (rv != 0) {
        LOG_ERROR("TcpDinConnHelper[%p]: Failed to get CcdSessionKey: %d", (void*)this, rv);
        return rv;
    }
    rv = login(key, encryptedKey);
    // Wiped whatever the login gave; on success the handler already has its own copy.
    wipe(key);
    return rv;
}

int TcpDinConnHelper::login(const std::string& key, const std::string& encryptedKey)
{
    char instance[16];
    // A 32-bit number takes at most 10 digits and the terminator, 11 bytes of the 16.
    snprintf(instance, sizeof(instance), "%u", localInfo->GetInstanceId());
    pxd_id_t id{"", localInfo->GetUserId(), localInfo->GetDeviceId(), instance};
    pxd_cred_t cred{&id, (const uint8_t*)encryptedKey.data(), (int)encryptedKey.size(), (const uint8_t*)key.data(),
                    (int)key.size()};
    pxd_login_t login{};
    login.callback = pxdLoginDone;
    login.incoming = 0;
    login.credentials = &cred;
    LoginWait wait{"TcpDinConnHelper", this, &mutex, &cond, &stopState, &loginResult, &g_connectCookies, nullptr};
    int rv = runLogin(wait, login, &dataSocket);
    MutexAutoLock lock(&mutex);
    if (rv != 0) {
        return rv;
    }
    if (loginResult != PXD_RESULT_SUCCESSFUL) {
        // Left set, run would close the number a second time, and by then it may belong to another
        // descriptor of the process.
        dataSocket = VPLSOCKET_INVALID; // the login closed it
        return kRefused;
    }
    LOG_INFO("TcpDinConnHelper[%p]: Connection to UDI<%llu,%llu,%u> authenticated", (void*)this,
             (unsigned long long)remoteUserId, (unsigned long long)remoteDeviceId, remoteInstanceId);
    // Nothing here frees the copy after the hand-over, so the handler takes it over. If the
    // allocation fails, dataSocket is still set and run closes it.
    std::string* keyCopy = new (std::nothrow) std::string(key);
    if (keyCopy == nullptr) {
        LOG_ERROR("TcpDinConnHelper[%p]: Copy sessionKey failed, out of memory.", (void*)this);
        return CCD_ERROR_TS_NOMEM;
    }
    VPLSocket_t s = dataSocket;
    // Cleared before the handler runs, so neither ForceClose nor run touches a socket that now
    // belongs to the owner.
    dataSocket = VPLSOCKET_INVALID;
    // The handler runs without the mutex, so other threads can call into the helper meanwhile. It
    // is locked again because the MutexAutoLock above unlocks it on leaving.
    VPLMutex_Unlock(&mutex);
    connectedSocketHandler(s, ROUTE_TYPE_DIN, keyCopy, this, context);
    VPLMutex_Lock(&mutex);
    return 0;
}

void TcpDinConnHelper::run()
{
    if (!pxd_create_event(&command)) {
        LOG_ERROR("TcpDinConnHelper[%p]: Failed to create listen socket", (void*)this);
    }
    bool connectFailed = false;
    int source = -1;
    // Without the command event the connect poll could not be interrupted, so no attempt is made;
    // the final handler call still follows. The result is dropped, as the owner learns the outcome
    // from the handler.
    int rv = command != nullptr ? attempt(&connectFailed, &source) : CCD_ERROR_TS_INTERNAL;
    (void)rv;
    {
        MutexAutoLock lock(&mutex);
        if (dataSocket != VPLSOCKET_INVALID) {
            VPLSocket_Close(dataSocket);
            dataSocket = VPLSOCKET_INVALID;
        }
    }
    // An address learned by mDNS that does not answer may be out of date, so a refresh is
    // requested. A failed login or an address from another source does not lead to one.
    if (connectFailed && source == LOCALINFO_SOURCE_MDNS) {
        localInfo->RequestLanDeviceRefresh(remoteUserId, remoteDeviceId, remoteInstanceId);
    }
    // Made after success as well: it tells the owner that no further socket will come. The worker
    // goes on using the helper below, so the handler must not destroy it.
    connectedSocketHandler(VPLSOCKET_INVALID, 0, nullptr, this, context);
    pxd_event_t* e;
    {
        MutexAutoLock lock(&mutex);
        stopState = 1;
        // Taken out under the mutex, so ForceClose pings either a live event or none; it is freed
        // only after that.
        e = command;
        command = nullptr;
    }
    pxd_free_event(&e);
    LOG_INFO("TcpDinConnHelper[%p]: Thread exiting", (void*)this);
}

// ---- accept helper ----

TcpDinAcceptHelper::TcpDinAcceptHelper(AcceptedSocketHandler acceptedSocketHandler, void* context, VPLSocket_t socket,
                                       LocalInfo* localInfo)
    : AcceptHelper(acceptedSocketHandler, context, localInfo), socket(socket)
{
    VPLCond_Init(&cond);
    LOG_INFO("TcpDinAcceptHelper[%p]: Created", (void*)this);
}

TcpDinAcceptHelper::~TcpDinAcceptHelper()
{
    VPLCond_Destroy(&cond);
    LOG_INFO("TcpDinAcceptHelper[%p]: Destroyed", (void*)this);
}

// Refused once ForceClose has closed the socket of a helper that was never started.
int TcpDinAcceptHelper::Accept()
{
    MutexAutoLock lock(&mutex);
    if (socket == VPLSOCKET_INVALID) {
        LOG_ERROR("TcpDinAcceptHelper[%p]: Invalid socket", (void*)this);
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    return spawnWorker("TcpDinAcceptHelper", this, threadState, thread, threadMain);
}

int TcpDinAcceptHelper::WaitDone()
{
    return joinWorker("TcpDinAcceptHelper", this, &mutex, threadState, thread);
}

void TcpDinAcceptHelper::ForceClose()
{
    MutexAutoLock lock(&mutex);
    if (stopState != 0) {
        LOG_WARN("TcpDinAcceptHelper[%p]: Wrong stop state %d", (void*)this, stopState);
    } else {
        stopState = 1;
        if (socket != VPLSOCKET_INVALID) {
            LOG_INFO("TcpDinAcceptHelper[%p]: Force to close socket", (void*)this);
            // With no worker there is nobody else to close it, and a later Accept then finds it
            // invalid. With a worker it is only shut down, since the worker or the login still
            // uses the descriptor.
            if (threadState == 0) {
                VPLSocket_Close(socket); // no worker will ever use it
                socket = VPLSOCKET_INVALID;
            } else {
                VPLSocket_Shutdown(socket, VPLSOCKET_SHUT_RDWR);
            }
        }
    }
    VPLCond_Signal(&cond);
}

void* TcpDinAcceptHelper::threadMain(void* arg)
{
    static_cast<TcpDinAcceptHelper*>(arg)->run();
    return nullptr;
}

void TcpDinAcceptHelper::pxdLoginDone(pxd_cb_data_t* data)
{
    bool known = g_acceptCookies.WithRecord((uint32_t)data->op_opaque, [data](void* record) {
        TcpDinAcceptHelper* h = static_cast<TcpDinAcceptHelper*>(record);
        LOG_INFO("TcpDinAcceptHelper[%p]: pxd_login result %llu", (void*)h, (unsigned long long)data->result);
        MutexAutoLock lock(&h->mutex);
        uint64_t result = data->result;
        // The local copy of the result may be turned into a failure below, although the login
        // itself succeeded.
        if (result == PXD_RESULT_SUCCESSFUL && data->blob != nullptr) {
            const pxd_blob_t* b = data->blob;
            LOG_INFO("TcpDinAcceptHelper[%p]: remote UDI is <%llu,%llu,%s>", (void*)h,
                     (unsigned long long)b->client_user_id, (unsigned long long)b->client_device_id,
                     b->client_instance != nullptr ? b->client_instance : "");
            // Stored before the instance is parsed: attempt takes a device id other than 0 as the
            // sign that the login had succeeded.
            h->remoteUserId = b->client_user_id;
            h->remoteDeviceId = b->client_device_id;
            unsigned int instance = 0;
            char extra = 0;
            // The extra %c catches trailing characters: "12" converts one item and is taken as 12,
            // "12x" converts two and "x" none, so both are rejected.
            if (b->client_instance != nullptr && sscanf(b->client_instance, "%u%c", &instance, &extra) == 1) {
                h->remoteInstanceId = instance;
                // Assigned with its length, as a binary key may contain zero bytes.
                h->sessionKey.assign((const char*)b->key, (size_t)b->key_length);
            } else {
                LOG_ERROR("TcpDinAcceptHelper[%p]: Failed to parse instanceId string.", (void*)h);
                result = PXD_RESULT_OP_FAILED;
                // The login succeeded, so the socket is still open: the
                // worker closes it.
            }
        }
        h->loginResult = (int64_t)result;
        if (result != PXD_RESULT_SUCCESSFUL) {
            LOG_WARN("TcpDinAcceptHelper[%p]: Authentication failed: result %llu", (void*)h,
                     (unsigned long long)result);
            // Tested on the local result, so an instance that cannot be parsed, stored as
            // PXD_RESULT_OP_FAILED, does not reset the server key.
            if (result == PXD_RESULT_CREDENTIALS_REJECTED) {
                h->localInfo->ResetCcdServerKey();
            }
        }
        VPLCond_Signal(&h->cond);
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
        if (data->result == PXD_RESULT_SUCCESSFUL && data->socket > 0) {
            VPLSocket_Close(data->socket);
        }
    }
}

// Returns 0 once the handler has the socket. If the member is still set after a failure, run
// closes it.
int TcpDinAcceptHelper::attempt()
{
    std::string serverKey;
    int rv = localInfo->GetCcdServerKey(serverKey);
    if (rv != 0) {
        LOG_ERROR("TcpDinAcceptHelper[%p]: Failed to get CcdServerKey: err %d", (void*)this, rv);
        return rv;
    }
    char instance[16];
    snprintf(instance, sizeof(instance), "%u", localInfo->GetInstanceId());
    pxd_id_t id{"", localInfo->GetUserId(), localInfo->GetDeviceId(), instance};
    pxd_login_t login{};
    login.callback = pxdLoginDone;
    login.incoming = 1;
    login.id = &id;
    login.blob_key = (const uint8_t*)serverKey.data();
    login.blob_key_length = (int)serverKey.size();
    LoginWait wait{"TcpDinAcceptHelper", this, &mutex, &cond, &stopState, &loginResult, &g_acceptCookies, nullptr};
    rv = runLogin(wait, login, &socket);
    wipe(serverKey);
    MutexAutoLock lock(&mutex);
    if (rv != 0) {
        return rv;
    }
    if (loginResult != PXD_RESULT_SUCCESSFUL) {
        // With device id 0 the login itself failed and closed the socket. With, say, device 20 and
        // an instance of "12x" the login succeeded and the refusal is ours: the socket is open and
        // stays set for run.
        if (remoteDeviceId == 0) {
            socket = VPLSOCKET_INVALID; // the failed login closed it
        }
        return kRefused;
    }
    // A successful login is not enough: the device must also have a protocol version known to
    // localInfo. The socket stays set, so run closes it.
    if (!localInfo->HasDeviceCcdProtocolVersion(remoteDeviceId)) {
        LOG_ERROR("TcpDinAcceptHelper[%p]: Device %llu is not authorized to connect.", (void*)this,
                  (unsigned long long)remoteDeviceId);
        return kRefused;
    }
    std::string* keyCopy = new (std::nothrow) std::string(sessionKey);
    // The member is no longer needed once copied, and is wiped even if the allocation failed.
    wipe(sessionKey);
    if (keyCopy == nullptr) {
        LOG_ERROR("TcpDinAcceptHelper[%p]: Copy sessionKey failed, out of memory.", (void*)this);
        return CCD_ERROR_TS_NOMEM;
    }
    VPLSocket_t s = socket;
    socket = VPLSOCKET_INVALID;
    // Copied under the mutex, because the handler's arguments are read after it is released.
    uint64_t user = remoteUserId;
    uint64_t device = remoteDeviceId;
    uint32_t instanceId = remoteInstanceId;
    VPLMutex_Unlock(&mutex);
    acceptedSocketHandler(s, ROUTE_TYPE_DIN, user, device, instanceId, keyCopy, this, context);
    VPLMutex_Lock(&mutex);
    return 0;
}

void TcpDinAcceptHelper::run()
{
    // The return value is not needed: the owner learns of success from the handler call inside and
    // of the end from the one below.
    attempt();
    uint64_t user;
    uint64_t device;
    uint32_t instance;
    {
        // A socket that no login took (no server key, a login that could
        // not start) or that was refused after a successful login is ours
        // to close.
        MutexAutoLock lock(&mutex);
        if (socket != VPLSOCKET_INVALID) {
            VPLSocket_Close(socket);
            socket = VPLSOCKET_INVALID;
        }
        wipe(sessionKey);
        user = remoteUserId;
        device = remoteDeviceId;
        instance = remoteInstanceId;
    }
    // Made on every path, with whatever identity the login supplied, so the owner can tell which
    // remote device this helper was for.
    acceptedSocketHandler(VPLSOCKET_INVALID, 0, user, device, instance, nullptr, this, context);
    // The helper is still used after the handler returns, so it must live until WaitDone has
    // joined the thread.
    MutexAutoLock lock(&mutex);
    stopState = 1;
}

} // namespace Link
} // namespace Ts2
