/*
 * Builds a link between two devices in two stages, for the connecting and the accepting side. A
 * first worker gets a relayed connection through the proxy client and normally hands its socket to
 * the owner's handler; a second worker then uses that socket for hole punching, logs in on the
 * direct socket and hands that over too. PrxP2PSide holds what both helpers share. Library
 * callbacks reach a worker's stack Record only through a cookie, store their outcome under the
 * helper's mutex and wake the worker. After a successful start, one last handler call with an
 * invalid socket ends the run, and WaitDone joins the workers.
 */
#include "PrxP2PHelpers.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <new>
#include <type_traits>

#include "HelperSupport.h"
#include "EndPoint.h"
#include "ccd_error.h"
#include "log.h"
#include "p2p.h"
#include "vpl_error.h"

namespace Ts2 {
namespace Link {

using namespace support;

namespace {

// Marks a result that no callback has set yet. A callback must not store this value as its
// outcome, or awaitResult would go on waiting.
constexpr int kPending = CCD_ERROR_TS_TIMEOUT;
// The times are in microseconds and limit a single wait, not a whole phase: awaitResult starts the
// time again after each wake-up.
constexpr VPLTime_t kSupplyExternalWait = 10 * 1000000ull;
constexpr VPLTime_t kConnectDoneWait = 30 * 1000000ull;
constexpr VPLTime_t kIncomingRequestWait = 10 * 1000000ull;
constexpr VPLTime_t kIncomingLoginWait = 30 * 1000000ull;
constexpr VPLTime_t kP2PWait = 30 * 1000000ull;
// Bits of the value from GetPelnaMode, read on the connecting side. With 4 no hole punching
// starts; with 8 the relayed socket is not given to the handler; with 12 the relayed socket is
// simply closed and only the finished call follows.
constexpr int kPelnaNoP2P = 4;
constexpr int kPelnaNoProxyRoute = 8;

// What a worker waits for; it lives on the worker's stack and is reached by
// callbacks only through its cookie.
struct Record {
    // Untyped because both helper classes use it. withHelper casts it back, so it must hold the
    // same class as the table in which the record is registered.
    void* helper = nullptr;
    // The outcome of the step this record was registered for: external address, connection, hole
    // punching or incoming login.
    int result = kPending;
    int requestResult = kPending; // accept side: the wake-up request
    // Filled by the callback under the helper's mutex; the worker takes it over from here.
    VPLSocket_t socket = VPLSOCKET_INVALID;
    int64_t loginResult = -1; // a device login's result
};

// One table for each side, so a cookie looked up in a table always leads to a record with that
// side's helper class. Putting an accept record into the connect table would make the cast in
// withHelper wrong.
CallbackCookieTable g_connCookies;
CallbackCookieTable g_acceptCookies;

template <class H>
constexpr bool kIsConnect = std::is_same_v<H, PrxP2PConnHelper>;

template <class H>
const char* className()
{
    return kIsConnect<H> ? "PrxP2PConnHelper" : "PrxP2PAcceptHelper";
}

template <class H>
CallbackCookieTable& cookies()
{
    return kIsConnect<H> ? g_connCookies : g_acceptCookies;
}

std::string addressText(const pxd_address_t& a)
{
    // The longest IPv4 text has 15 characters, a colon and at most 10 digits, so it fits easily.
    char text[64];
    if (a.ip_length == 4) {
        snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", a.ip_address[0], a.ip_address[1], a.ip_address[2],
                 a.ip_address[3], (unsigned)a.port);
    } else {
        snprintf(text, sizeof(text), "(%u bytes):%u", (unsigned)a.ip_length, (unsigned)a.port);
    }
    return text;
}

// The first address of a callback, which must be IPv4; the others are only
// logged. 0, or -14619.
int takeFirstAddress(const char* cls, void* self, const pxd_cb_data_t* d, const char* which, VPLNet_addr_t* addr,
                     uint16_t* port)
{
    // Needs at least one address: both callers check the count and the array before they call.
    if (d->address_count > 1) {
        LOG_WARN("%s[%p]: Address count is %d, greater than 1", cls, self, d->address_count);
        for (int i = 0; i < d->address_count; i++) {
            if (d->addresses[i].ip_length == 4) {
                LOG_INFO("%s[%p]: Address[%d]: %s", cls, self, i, addressText(d->addresses[i]).c_str());
            } else {
                LOG_INFO("%s[%p]: IP Length are %d bytes", cls, self, d->addresses[i].ip_length);
            }
        }
    }
    const pxd_address_t& first = d->addresses[0];
    // The port is checked because it is narrowed to 16 bits below; 65536 would otherwise become 0.
    if (first.ip_length != 4 || first.ip_address == nullptr || first.port > 0xFFFF) {
        LOG_ERROR("%s[%p]: IP Length are %d bytes", cls, self, first.ip_length);
        return CCD_ERROR_TS_INTERNAL;
    }
    // The four address bytes are copied in the order in which they came, while the port is kept as
    // a plain number. That is why punchAndLogin applies htons to the port only.
    memcpy(addr, first.ip_address, 4);
    *port = (uint16_t)first.port;
    LOG_INFO("%s[%p]: %s external address %s", cls, self, which, addressText(first).c_str());
    return 0;
}

// Under the helper's mutex: waits until *value is no longer pending or the
// helper is stopped. 0, or the wait's error (VPL_ERR_TIMEOUT when a whole
// wait passed without news).
int awaitResult(PrxP2PState& st, VPLMutex__t* mutex, const int* value, VPLTime_t perWait)
{
    // The value is tested before the first wait, so a callback that came earlier is not missed. A
    // stop also returns 0, with the value possibly still pending, so callers must look at
    // stopState before they trust the result.
    while (*value == kPending && st.stopState == 0) {
        int rv = VPLCond_TimedWait(&st.cond, mutex, perWait);
        if (rv != 0) {
            return rv;
        }
    }
    return 0;
}

// Resetting the variable makes a second call harmless; closing the same number twice could hit a
// socket opened in between.
void closeSocket(VPLSocket_t& s)
{
    if (s != VPLSOCKET_INVALID) {
        VPLSocket_Close(s);
        s = VPLSOCKET_INVALID;
    }
}

} // namespace

// The peer-to-peer part and the callbacks both helpers share.
struct PrxP2PSide {
    // Runs fn(helper, record) under the helper's mutex for a live cookie, then
    // signals the helper; false for a late callback.
    template <class H, class Fn>
    static bool withHelper(int cookie, Fn fn)
    {
        // The table's lock is taken first and the helper's mutex inside it. Workers must therefore
        // release the mutex before they call Register or Unregister, or the two orders could
        // deadlock. Once Unregister is through, no callback can reach the record, and the worker's
        // stack frame may go away.
        return cookies<H>().WithRecord((uint32_t)cookie, [&](void* r) {
            Record* rec = static_cast<Record*>(r);
            H* h = static_cast<H*>(rec->helper);
            MutexAutoLock lock(&h->mutex);
            fn(h, rec);
            VPLCond_Broadcast(&h->state.cond);
        });
    }

    // Gets the cookie back from the opaque pointer and stores the punched socket in the record.
    // The worker publishes it in the helper later, so until then it is visible only here.
    template <class H>
    static void p2pDone(int result, VPLSocket_t socket, void* opaque)
    {
        bool known = withHelper<H>((int)(intptr_t)opaque, [&](H* h, Record* rec) {
            LOG_INFO("%s[%p]: p2p done: %d", className<H>(), (void*)h, result);
            if (result != 0) {
                LOG_ERROR("%s[%p]: p2p done failed: %d", className<H>(), (void*)h, result);
                rec->result = CCD_ERROR_TS_INTERNAL;
            } else {
                rec->result = 0;
                rec->socket = socket;
            }
        });
        if (!known) {
            LOG_WARN("Ignoring late callback");
            // Nobody waits for this socket any more.
            if (result == 0 && socket != VPLSOCKET_INVALID) {
                VPLSocket_Close(socket);
            }
        }
    }

    // Serves the login on the punched socket for both sides. The raw result is stored even on
    // failure, since any value other than -1 tells the waiting worker that the login is over.
    template <class H>
    static void loginDone(pxd_cb_data_t* data)
    {
        bool known = withHelper<H>(data->op_opaque, [&](H* h, Record* rec) {
            LOG_INFO("%s[%p]: loginDone done: %llu", className<H>(), (void*)h, (unsigned long long)data->result);
            rec->loginResult = (int64_t)data->result;
            if (data->result != PXD_RESULT_SUCCESSFUL) {
                LOG_ERROR("%s[%p]: loginDone failed: %llu", className<H>(), (void*)h, (unsigned long long)data->result);
                // Each side resets its own kind of secret, and on a different result: the
                // connecting side its credential for this remote device, the accepting side its
                // server key.
                if constexpr (kIsConnect<H>) {
                    if (data->result == PXD_RESULT_OP_FAILED) {
                        h->localInfo->ResetCcdToCcdCredential(h->remoteUserId, h->remoteDeviceId, h->remoteInstanceId);
                    }
                } else if (data->result == PXD_RESULT_CREDENTIALS_REJECTED) {
                    h->localInfo->ResetCcdServerKey();
                }
            }
        });
        if (!known) {
            LOG_WARN("Ignoring late callback");
            // Only a successful login leaves an open socket behind; a failed one has closed it
            // already.
            if (data->result == PXD_RESULT_SUCCESSFUL && data->socket > 0) {
                VPLSocket_Close(data->socket);
            }
        }
    }

    // Under the mutex: the external address a callback of the peer service
    // brings, the first of its addresses into addr and port. 0, or an
    // internal error when it brings none or no usable one; *took (when given)
    // tells whether its first address was read. done and failed name the
    // callback in its two log lines.
    template <class H>
    static int externalAddress(H* h, const pxd_cb_data_t* data, const char* done, const char* failed, const char* which,
                               VPLNet_addr_t* addr, uint16_t* port, bool* took)
    {
        LOG_INFO("%s[%p]: %s: %llu", className<H>(), (void*)h, done, (unsigned long long)data->result);
        // The result code is only logged; whether the call succeeds depends on the addresses
        // alone. When there are none, took is left as it was.
        if (data->address_count < 1 || data->addresses == nullptr) {
            LOG_ERROR("%s[%p]: %s: %llu", className<H>(), (void*)h, failed, (unsigned long long)data->result);
            return CCD_ERROR_TS_INTERNAL;
        }
        int rv = takeFirstAddress(className<H>(), h, data, which, addr, port);
        if (took != nullptr) {
            *took = rv == 0;
        }
        return rv;
    }

    // Under the mutex: the finished call's bookkeeping. Waits until the
    // relayed socket was handed over, so the finished call always comes last.
    template <class H>
    static void finish(H* h)
    {
        // The second worker can fail while the first is still inside the handler with the relayed
        // socket. The wait releases the mutex, so the first worker can set prxPartDone meanwhile.
        while (!h->state.prxPartDone) {
            VPLCond_TimedWait(&h->state.cond, &h->mutex, VPLTIME_INVALID);
        }
        // From now on a ForceClose finds the helper stopped and no longer touches the client or
        // the sockets.
        h->state.stopState = 1;
        // A relayed socket that was not handed over (the proxy route is off)
        // was only lent to the hole punching: nobody else will close it.
        if (h->state.proxySocketOwned) {
            closeSocket(h->state.proxySocket);
            h->state.proxySocketOwned = false;
        }
        h->state.proxySocket = VPLSOCKET_INVALID;
        // The connecting side opened its client itself and closes it here. The accepting side was
        // given its client by its creator and leaves it open.
        if constexpr (kIsConnect<H>) {
            if (h->client != nullptr) {
                pxd_error_t error{};
                pxd_close(&h->client, 0, &error);
            }
        }
    }

    template <class H>
    static void finishedCall(H* h)
    {
        {
            // The inner block releases the mutex before the handler runs, so the handler may call
            // methods that lock it, such as ForceClose. The invalid socket and the null key mark
            // this as the last call.
            MutexAutoLock lock(&h->mutex);
            finish(h);
        }
        if constexpr (kIsConnect<H>) {
            h->connectedSocketHandler(VPLSOCKET_INVALID, 0, nullptr, h, h->context);
        } else {
            h->acceptedSocketHandler(VPLSOCKET_INVALID, 0, 0, 0, 0, nullptr, h, h->context);
        }
    }

    // Hole punching, then the device login on the new socket. 0 when the
    // socket was handed over.
    template <class H>
    static int punchAndLogin(H* h)
    {
        const char* cls = className<H>();
        Record rec;
        rec.helper = h;
        VPLNet_addr__t target{};
        VPLSocket_t proxySocket;
        {
            // Takes copies under the mutex, so that the call to p2p_connect can do without it.
            MutexAutoLock lock(&h->mutex);
            if (!h->state.hasRemoteExt) {
                LOG_ERROR("%s[%p]: Address of remoteExtAddr is NULL", cls, (void*)h);
                return CCD_ERROR_TS_INTERNAL;
            }
            target = VPLNet_addr__t{VPL_PF_INET, h->state.remoteExtAddr, htons(h->state.remoteExtPort)};
            proxySocket = h->state.proxySocket;
        }
        // Registered before the attempt starts, because the callback may arrive before p2p_connect
        // returns.
        uint32_t cookie = cookies<H>().Register(&rec);
        LOG_INFO("%s[%p]: Calling p2p_connect", cls, (void*)h);
        VPLMutex_Lock(&h->mutex);
        int rv = 0;
        if (h->state.stopState == 1) {
            LOG_INFO("%s[%p]: Force closing..", cls, (void*)h);
            rv = kForceClosed;
        } else {
            // Without the mutex: an attempt settled at once calls back before
            // p2p_connect returns, and the callback takes the mutex. A
            // ForceClose meanwhile finds no handle to stop, so the stop is
            // made here for it.
            VPLMutex_Unlock(&h->mutex);
            uint32_t handle = 0;
            rv = p2p_connect(&handle, proxySocket, &target, sizeof(target), (void*)(intptr_t)cookie, p2pDone<H>);
            VPLMutex_Lock(&h->mutex);
            if (rv != 0) {
                LOG_ERROR("%s[%p]: p2p_connect failed: err %d", cls, (void*)h, rv);
            } else {
                // Stored so that ForceClose can stop the attempt from now on.
                h->state.p2pHandle = handle;
                if (h->state.stopState == 1) {
                    p2p_stop(handle);
                }
            }
        }
        if (rv == 0) {
            rv = awaitResult(h->state, &h->mutex, &rec.result, kP2PWait);
        }
        // The attempt is over, so ForceClose must not stop this handle any more. The mutex is
        // released before Unregister to keep the lock order of withHelper.
        h->state.p2pHandle = 0;
        VPLMutex_Unlock(&h->mutex);
        cookies<H>().Unregister(cookie);
        MutexAutoLock lock(&h->mutex);
        VPLSocket_t& s = h->state.p2pSocket;
        if (rv == 0 && rec.result == 0) {
            s = rec.socket; // published, so that ForceClose can cut it
        }
        // Tested before everything else because awaitResult also returns 0 on a stop, with the
        // result perhaps still pending. A socket that was punched just before the stop is already
        // in s and is closed below.
        if (rv == 0 && h->state.stopState == 1) {
            LOG_INFO("%s[%p]: Force closing..", cls, (void*)h);
            rv = kForceClosed;
        } else if (rv == VPL_ERR_TIMEOUT) {
            LOG_WARN("%s[%p]: Timed out waiting for p2p to succeed", cls, (void*)h);
        } else if (rv != 0 && rv != kForceClosed) {
            LOG_ERROR("%s[%p]: Failed waiting for p2p to succeed: err %d", cls, (void*)h, rv);
        } else if (rv == 0 && rec.result != 0) {
            LOG_WARN("%s[%p]: p2p done failed: err %d", cls, (void*)h, rec.result);
            rv = rec.result;
        }
        if (rv != 0) {
            closeSocket(s);
            return rv;
        }

        // The login proves the peer again on the new socket.
        std::string key;
        std::string encryptedKey;
        char instance[16];
        // Instance numbers travel as text: 16 bytes hold the ten digits of the largest 32-bit
        // value and the end mark.
        snprintf(instance, sizeof(instance), "%u", h->localInfo->GetInstanceId());
        pxd_id_t id{"", h->localInfo->GetUserId(), h->localInfo->GetDeviceId(), instance};
        // cred and login only point into id, key and encryptedKey, so all of these must stay alive
        // and unchanged until runLogin returns.
        pxd_cred_t cred{};
        pxd_login_t login{};
        login.callback = loginDone<H>;
        // The connecting side presents an encrypted key together with the key itself. The
        // accepting side passes its server key as the blob key and waits for the other to log in.
        if constexpr (kIsConnect<H>) {
            rv = h->localInfo->GetCcdToCcdCredential(h->remoteUserId, h->remoteDeviceId, h->remoteInstanceId, key,
                                                     encryptedKey);
            if (rv != 0) {
                LOG_ERROR("%s[%p]: GetCcdSessionKey failed: err %d", cls, (void*)h, rv);
            }
            cred = pxd_cred_t{&id, (const uint8_t*)encryptedKey.data(), (int)encryptedKey.size(),
                              (const uint8_t*)key.data(), (int)key.size()};
            login.incoming = 0;
            login.credentials = &cred;
        } else {
            rv = h->localInfo->GetCcdServerKey(key);
            if (rv != 0) {
                LOG_ERROR("%s[%p]: GetCcdServerKey failed: err %d", cls, (void*)h, rv);
            }
            login.incoming = 1;
            login.id = &id;
            login.blob_key = (const uint8_t*)key.data();
            login.blob_key_length = (int)key.size();
        }
        if (rv != 0) {
            closeSocket(s);
            wipe(key);
            return rv;
        }
        // The same record serves again, now through loginResult. The hole punching cookie is gone
        // by now, so no p2pDone can change it during the login.
        LoginWait wait{cls, h, &h->mutex, &h->state.cond, &h->state.stopState, &rec.loginResult, &cookies<H>(), &rec};
        // runLogin takes the mutex itself. The guard from above still counts on a held mutex at
        // its end, so each release here needs a matching lock on the way back.
        VPLMutex_Unlock(&h->mutex);
        // s refers to the published socket: when runLogin ends an attempt whose login is still
        // running, it sets s to -1, and the closeSocket below then does nothing.
        rv = runLogin(wait, login, &s);
        VPLMutex_Lock(&h->mutex);
        // runLogin returns 0 for every known result, so a refused login shows up only here. s is
        // cleared without closing, since the number may already belong to another socket.
        if (rv == 0 && rec.loginResult != PXD_RESULT_SUCCESSFUL) {
            LOG_ERROR("%s[%p]: login_done failed: err %d", cls, (void*)h, CCD_ERROR_TS_CREDENTIALS);
            s = VPLSOCKET_INVALID; // the failed login closed it
            rv = CCD_ERROR_TS_CREDENTIALS;
        }
        if (rv == 0) {
            if constexpr (!kIsConnect<H>) {
                // The device number was stored by the relayed login in IncomingLogin. It is
                // checked again because the answer may have changed since; the socket is still
                // open then and is closed below.
                if (!h->localInfo->HasDeviceCcdProtocolVersion(h->remoteDeviceId)) {
                    LOG_ERROR("%s[%p]: Device %llu is not authorized to connect", cls, (void*)h,
                              (unsigned long long)h->remoteDeviceId);
                    rv = CCD_ERROR_TS_AUTH;
                }
            }
        }
        // A heap copy, because the handler takes it over. The connecting side passes the key used
        // for this login, the accepting side the session key that came with the relayed login.
        std::string* keyCopy = nullptr;
        if (rv == 0) {
            if constexpr (kIsConnect<H>) {
                keyCopy = new (std::nothrow) std::string(key);
            } else {
                keyCopy = new (std::nothrow) std::string(h->sessionKey);
            }
            if (keyCopy == nullptr) {
                LOG_ERROR("%s[%p]: Copy sessionKey failed, out of memory.", cls, (void*)h);
                rv = CCD_ERROR_TS_NOMEM;
            }
        }
        wipe(key);
        if (rv != 0) {
            closeSocket(s);
            return rv;
        }
        // Withdrawn from the helper before the mutex is released, so that a later ForceClose
        // cannot shut down a socket that now belongs to the handler's side.
        VPLSocket_t handed = s;
        s = VPLSOCKET_INVALID;
        VPLMutex_Unlock(&h->mutex);
        if constexpr (kIsConnect<H>) {
            h->connectedSocketHandler(handed, ROUTE_TYPE_P2P, keyCopy, h, h->context);
        } else {
            h->acceptedSocketHandler(handed, ROUTE_TYPE_P2P, h->remoteUserId, h->remoteDeviceId, h->remoteInstanceId,
                                     keyCopy, h, h->context);
        }
        // Locked again only because the guard releases the mutex when it goes out of scope.
        VPLMutex_Lock(&h->mutex);
        return 0;
    }

    // The common entry of both workers: the proxy part first, the
    // peer-to-peer part once the selector says so.
    template <class H>
    static void threadEntry(H* h)
    {
        // Both workers start in the same threadMain, and selector tells them apart. startP2P sets
        // it before it spawns the second worker, while the first worker has read it long before.
        VPLMutex_Lock(&h->mutex);
        bool p2p = h->state.selector == 1;
        VPLMutex_Unlock(&h->mutex);
        if (p2p) {
            p2pThreadMain(h);
        } else {
            h->prxThreadMain();
        }
    }

    template <class H>
    static void p2pThreadMain(H* h)
    {
        (void)punchAndLogin(h);
        // Runs whether or not a direct socket was handed over, since the first worker leaves the
        // last call to this one once it has started it.
        finishedCall(h);
        LOG_INFO("%s[%p]: P2P thread exiting", className<H>(), (void*)h);
    }

    // After the proxy part: lends the relayed socket to the hole punching
    // and starts the peer-to-peer worker. Under the mutex.
    template <class H>
    static int startP2P(H* h, VPLSocket_t relayed)
    {
        // Set before the spawn, because the new thread reads selector first. It goes back to 0
        // when the spawn fails, so that waitDone does not join a thread that never ran.
        h->state.selector = 1;
        h->state.proxySocket = relayed;
        int rv = Util_SpawnThread(H::threadMain, h, kThreadStack, 1, &h->state.p2pThread);
        if (rv != 0) {
            LOG_ERROR("%s[%p]: Failed to spawn thread: err %d", className<H>(), (void*)h, rv);
            h->state.selector = 0;
        }
        return rv;
    }

    template <class H>
    static int start(H* h)
    {
        // Only the first worker is started here. When this fails no worker runs, so no handler
        // call follows.
        MutexAutoLock lock(&h->mutex);
        return spawnWorker(className<H>(), h, h->state.threadState, h->state.prxThread, H::threadMain);
    }

    // Joins without the mutex, because the workers need it to finish. It must not be called from a
    // handler: handlers run on the very threads that are joined here.
    template <class H>
    static int waitDone(H* h)
    {
        const char* cls = className<H>();
        VPLMutex_Lock(&h->mutex);
        bool started = h->state.threadState != 0;
        VPLMutex_Unlock(&h->mutex);
        if (!started) {
            return 0;
        }
        int rv = VPLDetachableThread_Join(&h->state.prxThread);
        if (rv != 0) {
            LOG_ERROR("%s[%p]: Failed to Join thread: err %d", cls, (void*)h, rv);
            return rv;
        }
        LOG_INFO("%s[%p]: Joined PRX thread", cls, (void*)h);
        VPLMutex_Lock(&h->mutex);
        // Only the first worker changes selector, so its value is final once that thread has been
        // joined. Reading it earlier could miss the second worker.
        bool p2p = h->state.selector == 1;
        VPLMutex_Unlock(&h->mutex);
        if (p2p) {
            rv = VPLDetachableThread_Join(&h->state.p2pThread);
            if (rv != 0) {
                LOG_ERROR("%s[%p]: Failed to Join thread: err %d", cls, (void*)h, rv);
                return rv;
            }
            LOG_INFO("%s[%p]: Joined P2P thread", cls, (void*)h);
        }
        MutexAutoLock lock(&h->mutex);
        // Makes a repeated call return 0 at once instead of joining the same threads again.
        h->state.threadState = 0;
        return 0;
    }

    // Only asks the workers to stop and does not wait for them; WaitDone does that. Each step cuts
    // off one thing a worker may be blocked on.
    template <class H>
    static void forceClose(H* h)
    {
        const char* cls = className<H>();
        MutexAutoLock lock(&h->mutex);
        if (h->state.stopState != 0) {
            LOG_WARN("%s[%p]: Wrong stop state %d", cls, (void*)h, h->state.stopState);
        } else {
            // Set first and under the mutex: a worker tests it under the same mutex before it
            // opens, connects or punches, so it either sees the stop or has published what is cut
            // below.
            h->state.stopState = 1;
            if constexpr (kIsConnect<H>) {
                if (h->client != nullptr) {
                    pxd_error_t error{};
                    pxd_close(&h->client, 0, &error);
                }
            }
            if (h->state.p2pHandle != 0) {
                LOG_INFO("%s[%p]: Force to close p2p library", cls, (void*)h);
                p2p_stop(h->state.p2pHandle);
            }
            if (h->state.p2pSocket != VPLSOCKET_INVALID) {
                // Shut down, not closed: the worker, or the login that owns
                // the socket, closes it once.
                LOG_INFO("%s[%p]: Force to close socket", cls, (void*)h);
                VPLSocket_Shutdown(h->state.p2pSocket, VPLSOCKET_SHUT_RDWR);
            }
        }
        // Wakes the waits on the condition, which then find stopState set.
        VPLCond_Broadcast(&h->state.cond);
    }
};

// ---- connect helper ----

PrxP2PConnHelper::PrxP2PConnHelper(uint64_t remoteUserId, uint64_t remoteDeviceId, uint32_t remoteInstanceId,
                                   ConnectedSocketHandler connectedSocketHandler, void* context, LocalInfo* localInfo)
    : ConnectHelper(remoteUserId, remoteDeviceId, remoteInstanceId, connectedSocketHandler, context, localInfo)
{
    VPLCond_Init(&state.cond);
    LOG_INFO("PrxP2PConnHelper[%p]: Created", (void*)this);
}

PrxP2PConnHelper::~PrxP2PConnHelper()
{
    // Closes a client that is still open. The workers use the mutex and the condition, so WaitDone
    // must have succeeded before a started helper is destroyed.
    if (client != nullptr) {
        pxd_error_t error{};
        pxd_close(&client, 0, &error);
    }
    VPLCond_Destroy(&state.cond);
    LOG_INFO("PrxP2PConnHelper[%p]: Destroyed", (void*)this);
}

int PrxP2PConnHelper::Connect()
{
    return PrxP2PSide::start(this);
}

int PrxP2PConnHelper::WaitDone()
{
    return PrxP2PSide::waitDone(this);
}

void PrxP2PConnHelper::ForceClose()
{
    PrxP2PSide::forceClose(this);
}

// Stays true after the second worker has ended, and is false when that worker was not wanted or
// could not be started.
bool PrxP2PConnHelper::IsP2PAttempted()
{
    MutexAutoLock lock(&mutex);
    return state.selector == 1;
}

void* PrxP2PConnHelper::threadMain(void* arg)
{
    PrxP2PSide::threadEntry(static_cast<PrxP2PConnHelper*>(arg));
    return nullptr;
}

// These four events carry nothing the connecting side needs, but the callback table has a place
// for each.
void PrxP2PConnHelper::supplyLocal(pxd_cb_data_t*) {}
void PrxP2PConnHelper::lookupDone(pxd_cb_data_t*) {}
void PrxP2PConnHelper::incomingRequest(pxd_cb_data_t*) {}
void PrxP2PConnHelper::incomingLogin(pxd_cb_data_t*) {}

// Answers the opening of the client, so the cookie is the one given to pxd_open and comes back in
// client_opaque. The address stored here is later offered to the remote device in pxd_connect.
void PrxP2PConnHelper::supplyExternal(pxd_cb_data_t* data)
{
    bool known = PrxP2PSide::withHelper<PrxP2PConnHelper>(data->client_opaque, [&](PrxP2PConnHelper* h, Record* e) {
        e->result = PrxP2PSide::externalAddress(h, data, "supplyExternal done", "supplyExternal done failed", "Local",
                                                &h->localExtAddr, &h->localExtPort, nullptr);
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
    }
}

// Answers pxd_connect, whose cookie comes back in op_opaque. It brings the relayed socket and the
// remote device's external address, which hole punching needs later.
void PrxP2PConnHelper::connectDone(pxd_cb_data_t* data)
{
    bool known = PrxP2PSide::withHelper<PrxP2PConnHelper>(data->op_opaque, [&](PrxP2PConnHelper* h, Record* c) {
        LOG_INFO("PrxP2PConnHelper[%p]: connectDone done: %llu", (void*)h, (unsigned long long)data->result);
        // Kept even when the call failed or the address is unusable, so that the worker gets the
        // socket and can close it.
        c->socket = data->socket;
        // A failure with socket 0 means that there is none; left as 0 it would be taken for a real
        // socket and closed.
        if (data->result != PXD_RESULT_SUCCESSFUL && data->socket == 0) {
            c->socket = VPLSOCKET_INVALID;
        }
        if (data->result != PXD_RESULT_SUCCESSFUL || data->address_count < 1 || data->addresses == nullptr) {
            LOG_ERROR("PrxP2PConnHelper[%p]: connectDone failed: %llu, address count: %d", (void*)h,
                      (unsigned long long)data->result, data->address_count);
            c->result = CCD_ERROR_TS_INTERNAL;
            return;
        }
        c->result =
            takeFirstAddress("PrxP2PConnHelper", h, data, "Remote", &h->state.remoteExtAddr, &h->state.remoteExtPort);
        // punchAndLogin refuses to run without this flag. An unusable address also makes the
        // relayed connection itself fail, since both come from the same result.
        h->state.hasRemoteExt = c->result == 0;
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
        if (data->result == PXD_RESULT_SUCCESSFUL && data->socket > 0) {
            VPLSocket_Close(data->socket);
        }
    }
}

// Ends the wait for connectDone early with a credentials error, and resets the credential for this
// remote device.
void PrxP2PConnHelper::rejectCcdCreds(pxd_cb_data_t* data)
{
    bool known = PrxP2PSide::withHelper<PrxP2PConnHelper>(data->op_opaque, [&](PrxP2PConnHelper* h, Record* c) {
        c->result = CCD_ERROR_TS_CREDENTIALS;
        h->localInfo->ResetCcdToCcdCredential(h->remoteUserId, h->remoteDeviceId, h->remoteInstanceId);
        LOG_ERROR("PrxP2PConnHelper[%p]: rejectCcdCreds: %llu", (void*)h, (unsigned long long)data->result);
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
    }
}

// Concerns this device's own login to the service, so it finds the record by the client's cookie
// and ends the wait for supplyExternal.
void PrxP2PConnHelper::rejectPxdCreds(pxd_cb_data_t* data)
{
    bool known = PrxP2PSide::withHelper<PrxP2PConnHelper>(data->client_opaque, [&](PrxP2PConnHelper* h, Record* e) {
        h->localInfo->ResetPxdCredential();
        e->result = CCD_ERROR_TS_CREDENTIALS;
        LOG_ERROR("PrxP2PConnHelper[%p]: rejectPxdCreds: %llu", (void*)h, (unsigned long long)data->result);
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
    }
}

namespace {

// The entries are matched by position, so their order must follow pxd_callbacks_t.
const pxd_callbacks_t kConnCallbacks = {
    PrxP2PConnHelper::supplyLocal,    PrxP2PConnHelper::supplyExternal,  PrxP2PConnHelper::connectDone,
    PrxP2PConnHelper::lookupDone,     PrxP2PConnHelper::incomingRequest, PrxP2PConnHelper::incomingLogin,
    PrxP2PConnHelper::rejectCcdCreds, PrxP2PConnHelper::rejectPxdCreds,
};

// Under the mutex: the end of one wait of the proxy part, with its logs.
int endOfWait(void* h, int waitRv, int stopState, const char* what)
{
    // The stop is tested first because it can coincide with a timeout or with a wait that returned
    // 0; in each case the caller gets kForceClosed.
    if (stopState == 1) {
        LOG_INFO("PrxP2PConnHelper[%p]: Force closing..", h);
        return kForceClosed;
    }
    if (waitRv == VPL_ERR_TIMEOUT) {
        LOG_WARN("PrxP2PConnHelper[%p]: Timed out waiting for %s", h, what);
    } else if (waitRv != 0) {
        LOG_ERROR("PrxP2PConnHelper[%p]: Failed waiting for %s: err %d", h, what, waitRv);
    }
    return waitRv;
}

} // namespace

// The relayed connection: this device logs in to the rendezvous service,
// learns its external address, then asks for the remote device. 0 with the
// relayed socket and the CCD session key.
int PrxP2PConnHelper::proxyPart(VPLSocket_t* relayed, std::string* ccdKey)
{
    char instance[16];
    snprintf(instance, sizeof(instance), "%u", localInfo->GetInstanceId());
    pxd_id_t self{"", localInfo->GetUserId(), localInfo->GetDeviceId(), instance};
    std::string pxdKey;
    std::string pxdBlob;
    int rv = localInfo->GetPxdCredential(pxdKey, pxdBlob);
    if (rv != 0) {
        LOG_ERROR("PrxP2PConnHelper[%p]: GetPxdSessionKey failed: err %d", (void*)this, rv);
        return rv;
    }
    // Kept as a local string because both requests below point into it.
    const std::string cluster = localInfo->GetPxdHostName();
    pxd_cred_t pxdCred{&self, (const uint8_t*)pxdBlob.data(), (int)pxdBlob.size(), (const uint8_t*)pxdKey.data(),
                       (int)pxdKey.size()};
    // Lives on this stack, so each path after Register has to reach Unregister before the function
    // returns.
    Record e;
    e.helper = this;
    uint32_t eCookie = g_connCookies.Register(&e);
    pxd_open_t open{cluster.c_str(), &pxdCred, 0, &kConnCallbacks, (int)eCookie};
    LOG_INFO("PrxP2PConnHelper[%p]: Calling pxd_open", (void*)this);
    VPLMutex_Lock(&mutex);
    // Tested under the mutex that ForceClose takes: either the stop is seen here, or ForceClose
    // later finds the client and closes it.
    if (state.stopState == 1) {
        LOG_INFO("PrxP2PConnHelper[%p]: Force closing..", (void*)this);
        rv = kForceClosed;
    } else {
        pxd_error_t error{};
        client = pxd_open(&open, &error);
        if (client == nullptr || error.error != 0) {
            // A missing client without an error code still has to count as a failure, so it gets
            // an internal error.
            rv = error.error != 0 ? error.error : CCD_ERROR_TS_INTERNAL;
            LOG_ERROR("PrxP2PConnHelper[%p]: pxd_open failed: err %d, Msg: %s", (void*)this, rv,
                      error.message != nullptr ? error.message : "");
        } else {
            // The wait first: a ForceClose during it must be seen.
            const int waited = awaitResult(state, &mutex, &e.result, kSupplyExternalWait);
            rv = endOfWait(this, waited, state.stopState, "supply_external");
        }
    }
    VPLMutex_Unlock(&mutex);
    g_connCookies.Unregister(eCookie);
    wipe(pxdKey);
    // Reached with rv 0 only after supplyExternal or rejectPxdCreds has answered, so the result is
    // no longer pending here.
    if (rv == 0 && e.result != 0) {
        LOG_ERROR("PrxP2PConnHelper[%p]: supply_external failed: err %d", (void*)this, e.result);
        rv = e.result;
    }
    if (rv != 0) {
        return rv;
    }

    std::string ccdBlob;
    // The key goes into the caller's string, which the caller copies for its handler and then
    // wipes.
    rv = localInfo->GetCcdToCcdCredential(remoteUserId, remoteDeviceId, remoteInstanceId, *ccdKey, ccdBlob);
    if (rv != 0) {
        LOG_ERROR("PrxP2PConnHelper[%p]: GetCcdSessionKey failed: err %d", (void*)this, rv);
        return rv;
    }
    char remoteInstance[16];
    snprintf(remoteInstance, sizeof(remoteInstance), "%u", remoteInstanceId);
    pxd_id_t target{"", remoteUserId, remoteDeviceId, remoteInstance};
    pxd_cred_t ccdCred{&self, (const uint8_t*)ccdBlob.data(), (int)ccdBlob.size(), (const uint8_t*)ccdKey->data(),
                       (int)ccdKey->size()};
    // A second record with its own cookie, so that a late answer to the opening cannot be mistaken
    // for the answer to pxd_connect.
    Record c;
    c.helper = this;
    uint32_t cCookie = g_connCookies.Register(&c);
    VPLMutex_Lock(&mutex);
    pxd_address_t ours{(const uint8_t*)&localExtAddr, 4, localExtPort, 0};
    pxd_connect_t request{&target, &ccdCred, cluster.c_str(), (int)cCookie, 0, 1, &ours};
    // A ForceClose between the two phases has closed the client, so this test must come before the
    // client is used again.
    if (state.stopState == 1) {
        LOG_INFO("PrxP2PConnHelper[%p]: Force closing..", (void*)this);
        rv = kForceClosed;
    } else {
        LOG_INFO("PrxP2PConnHelper[%p]: Calling pxd_connect", (void*)this);
        pxd_error_t error{};
        pxd_connect(client, &request, &error);
        if (error.error != 0) {
            rv = error.error;
            LOG_ERROR("PrxP2PConnHelper[%p]: pxd_connect failed: err %d, Msg: %s", (void*)this, rv,
                      error.message != nullptr ? error.message : "");
        } else {
            const int waited = awaitResult(state, &mutex, &c.result, kConnectDoneWait);
            rv = endOfWait(this, waited, state.stopState, "connect_done");
        }
    }
    VPLMutex_Unlock(&mutex);
    // Before this call connectDone could still write to c; after it a late one closes its socket
    // itself. Only now can c.socket be read without the mutex.
    g_connCookies.Unregister(cCookie);
    // From here the relayed socket is this worker's.
    *relayed = c.socket;
    if (rv == 0 && c.result != 0) {
        LOG_ERROR("PrxP2PConnHelper[%p]: connect_done failed: err %d", (void*)this, c.result);
        rv = c.result;
    }
    return rv;
}

void PrxP2PConnHelper::prxThreadMain()
{
    VPLSocket_t relayed = VPLSOCKET_INVALID;
    std::string ccdKey;
    // The socket may be set even when this fails; it is then closed near the end of this function.
    int rv = proxyPart(&relayed, &ccdKey);
    std::string* keyCopy = nullptr;
    if (rv == 0) {
        keyCopy = new (std::nothrow) std::string(ccdKey);
        if (keyCopy == nullptr) {
            LOG_ERROR("PrxP2PConnHelper[%p]: Copy sessionKey failed, out of memory.", (void*)this);
            rv = CCD_ERROR_TS_NOMEM;
        }
    }
    wipe(ccdKey);
    const int pelna = localInfo->GetPelnaMode();
    bool p2pStarted = false;
    if (rv == 0 && relayed != VPLSOCKET_INVALID) {
        if ((pelna & kPelnaNoP2P) == 0) {
            MutexAutoLock lock(&mutex);
            // Tells finish whether it has to close the relayed socket. With mode 8 the handler
            // does not get the socket, so it stays with the helper until hole punching is over.
            state.proxySocketOwned = (pelna & kPelnaNoProxyRoute) != 0;
            rv = PrxP2PSide::startP2P(this, relayed);
            p2pStarted = rv == 0;
            if (!p2pStarted) {
                state.proxySocketOwned = false; // closed below
            }
        }
        if ((pelna & kPelnaNoProxyRoute) == 0) {
            // Called without the mutex. The handler takes over the socket and the key copy, so the
            // pointer is cleared to keep the delete below from freeing it.
            connectedSocketHandler(relayed, ROUTE_TYPE_PRX, keyCopy, this, context);
            keyCopy = nullptr;
        } else if (!p2pStarted) {
            VPLSocket_Close(relayed);
        }
        // Each case above has settled who closes the socket: the handler, finish or the close just
        // made. The cleanup below must not touch it again.
        relayed = VPLSOCKET_INVALID;
    } else if (rv == 0) {
        rv = CCD_ERROR_TS_INTERNAL; // answered 5 without a socket
    }
    delete keyCopy;
    if (relayed != VPLSOCKET_INVALID) {
        VPLSocket_Close(relayed);
    }
    {
        MutexAutoLock lock(&mutex);
        // Must come before the finished call: finish waits for this flag, and without it this
        // thread would wait for itself when no second worker runs.
        state.prxPartDone = true;
        VPLCond_Broadcast(&state.cond);
    }
    // Exactly one thread makes the last call: the second worker if it was started, otherwise this
    // one.
    if (!p2pStarted) {
        PrxP2PSide::finishedCall(this);
    }
    LOG_INFO("PrxP2PConnHelper[%p]: PRX thread exiting", (void*)this);
}

// ---- accept helper ----

PrxP2PAcceptHelper::PrxP2PAcceptHelper(AcceptedSocketHandler acceptedSocketHandler, void* context, pxd_client_t* client,
                                       const void* requestBytes, int requestLength, LocalInfo* localInfo)
    : AcceptHelper(acceptedSocketHandler, context, localInfo), client(client)
{
    VPLCond_Init(&state.cond);
    if (requestBytes != nullptr && requestLength > 0) {
        // The request is copied because the worker reads it later, on another thread. An exception
        // must not leave the constructor, so a failed copy, like an empty request, only leaves
        // requestCopied false and Accept refuses.
        try {
            request.assign(static_cast<const char*>(requestBytes), (size_t)requestLength);
            requestCopied = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!requestCopied) {
        LOG_ERROR("PrxP2PAcceptHelper[%p]: Out of memory!", (void*)this);
    }
    LOG_INFO("PrxP2PAcceptHelper[%p]: Created", (void*)this);
}

PrxP2PAcceptHelper::~PrxP2PAcceptHelper()
{
    // The client is not closed, because it came from the creator. Started workers must have been
    // joined before, as they wait on this condition.
    VPLCond_Destroy(&state.cond);
    LOG_INFO("PrxP2PAcceptHelper[%p]: Destroyed", (void*)this);
}

int PrxP2PAcceptHelper::Accept()
{
    if (!requestCopied) {
        // Nothing to answer: nothing starts, and no finished call follows.
        return CCD_ERROR_TS_NOMEM;
    }
    return PrxP2PSide::start(this);
}

int PrxP2PAcceptHelper::WaitDone()
{
    return PrxP2PSide::waitDone(this);
}

void PrxP2PAcceptHelper::ForceClose()
{
    PrxP2PSide::forceClose(this);
}

void* PrxP2PAcceptHelper::threadMain(void* arg)
{
    PrxP2PSide::threadEntry(static_cast<PrxP2PAcceptHelper*>(arg));
    return nullptr;
}

// None of these three events concerns an accepted connection.
void PrxP2PAcceptHelper::ConnectDone(pxd_cb_data_t*) {}
void PrxP2PAcceptHelper::LookupDone(pxd_cb_data_t*) {}
void PrxP2PAcceptHelper::RejectCcdCreds(pxd_cb_data_t*) {}

// The first of two answers to one pxd_receive. Both share a cookie, so this one uses requestResult
// and leaves result to the login, which may arrive before the worker has looked at the request.
void PrxP2PAcceptHelper::IncomingRequest(pxd_cb_data_t* data)
{
    bool known = PrxP2PSide::withHelper<PrxP2PAcceptHelper>(data->op_opaque, [&](PrxP2PAcceptHelper* h, Record* r) {
        r->requestResult =
            PrxP2PSide::externalAddress(h, data, "IncomingRequest done", "IncomingRequest failed", "Remote",
                                        &h->state.remoteExtAddr, &h->state.remoteExtPort, &h->state.hasRemoteExt);
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
    }
}

void PrxP2PAcceptHelper::IncomingLogin(pxd_cb_data_t* data)
{
    bool known = PrxP2PSide::withHelper<PrxP2PAcceptHelper>(data->op_opaque, [&](PrxP2PAcceptHelper* h, Record* r) {
        LOG_INFO("PrxP2PAcceptHelper[%p]: IncomingLogin done: %llu", (void*)h, (unsigned long long)data->result);
        // Stored before the checks, so that the worker can close the socket when one of them
        // fails.
        r->socket = data->socket > 0 ? data->socket : VPLSOCKET_INVALID;
        const pxd_blob_t* blob = data->blob;
        if (blob == nullptr) {
            LOG_ERROR("PrxP2PAcceptHelper[%p]: IncomingLogin failed: %llu", (void*)h, (unsigned long long)data->result);
            r->result = CCD_ERROR_TS_INTERNAL;
            return;
        }
        unsigned instance = 0;
        char extra = 0;
        // The trailing %c catches leftover characters: "12" converts one item and is accepted,
        // "12x" converts two and an empty text none, so both are refused.
        if (blob->client_instance == nullptr || sscanf(blob->client_instance, "%u%c", &instance, &extra) != 1) {
            LOG_ERROR("PrxP2PAcceptHelper[%p]: Failed to parse instanceId string", (void*)h);
            r->result = CCD_ERROR_TS_INTERNAL;
            return;
        }
        h->remoteUserId = blob->client_user_id;
        h->remoteDeviceId = blob->client_device_id;
        h->remoteInstanceId = instance;
        // Copied by length because the key is binary and may contain zero bytes.
        h->sessionKey.assign((const char*)blob->key, (size_t)blob->key_length);
        r->result = 0;
    });
    if (!known) {
        LOG_WARN("Ignoring late callback");
        if (data->socket > 0) {
            VPLSocket_Close(data->socket);
        }
    }
}

// The relayed connection that the wake-up announced. 0 with its socket.
int PrxP2PAcceptHelper::proxyPart(VPLSocket_t* relayed)
{
    std::string serverKey;
    int rv = localInfo->GetCcdServerKey(serverKey);
    if (rv != 0) {
        LOG_ERROR("PrxP2PAcceptHelper[%p]: GetCcdServerKey failed: err %d", (void*)this, rv);
        return rv;
    }
    Record r;
    r.helper = this;
    uint32_t cookie = g_acceptCookies.Register(&r);
    // Points into request and serverKey, so the key may be wiped only after the waits have ended
    // and the cookie is gone.
    pxd_receive_t receive{request.data(), (int)request.size(), (const uint8_t*)serverKey.data(), (int)serverKey.size(),
                          client,         (int)cookie};
    // A stop that comes after this look is not lost: awaitResult returns at once when stopState is
    // set, and the test behind it reports the forced close.
    VPLMutex_Lock(&mutex);
    const bool stopped = state.stopState == 1;
    VPLMutex_Unlock(&mutex);
    pxd_error_t error{};
    if (!stopped) {
        // Not under the mutex: the request callback takes the cookie table's
        // lock and then this mutex, as the login callback does on the proxy
        // client's thread.
        LOG_INFO("PrxP2PAcceptHelper[%p]: Calling pxd_receive", (void*)this);
        pxd_receive(&receive, &error);
    }
    VPLMutex_Lock(&mutex);
    // Kept apart from rv so that the code after the unlock knows whether the login wait failed or
    // something before it.
    int loginWait = 0;
    if (stopped) {
        LOG_INFO("PrxP2PAcceptHelper[%p]: Force closing..", (void*)this);
        rv = kForceClosed;
    } else {
        if (error.error != 0) {
            rv = error.error;
            LOG_ERROR("PrxP2PAcceptHelper[%p]: pxd_receive failed: err %d, Msg: %s", (void*)this, rv,
                      error.message != nullptr ? error.message : "");
        } else {
            rv = awaitResult(state, &mutex, &r.requestResult, kIncomingRequestWait);
            if (state.stopState == 1) {
                LOG_INFO("PrxP2PAcceptHelper[%p]: Force closing..", (void*)this);
                rv = kForceClosed;
            } else if (rv == VPL_ERR_TIMEOUT) {
                LOG_WARN("PrxP2PAcceptHelper[%p]: Timed out waiting for incoming_request", (void*)this);
            } else if (rv != 0) {
                LOG_ERROR("PrxP2PAcceptHelper[%p]: Failed waiting for incoming_request: err %d", (void*)this, rv);
            } else if (r.requestResult != 0) {
                LOG_ERROR("PrxP2PAcceptHelper[%p]: incomingRequest failed: err %d", (void*)this, r.requestResult);
                rv = r.requestResult;
            } else {
                // The login is awaited only once the request has brought a usable remote address.
                // If it has already arrived, this returns at once.
                loginWait = awaitResult(state, &mutex, &r.result, kIncomingLoginWait);
                rv = loginWait;
            }
        }
    }
    VPLMutex_Unlock(&mutex);
    g_acceptCookies.Unregister(cookie);
    wipe(serverKey);
    MutexAutoLock lock(&mutex);
    *relayed = r.socket;
    // Failures before the login wait were logged where they happened and are only passed on here.
    if (rv != 0 || loginWait != 0) {
        if (loginWait != 0 && state.stopState == 1) {
            LOG_INFO("PrxP2PAcceptHelper[%p]: Force closing..", (void*)this);
            rv = kForceClosed;
        } else if (loginWait == VPL_ERR_TIMEOUT) {
            LOG_WARN("PrxP2PAcceptHelper[%p]: Timed out waiting for incoming_login", (void*)this);
            // Only a login that did not come in time resets the server key; a forced close or
            // another wait error leaves it alone.
            localInfo->ResetCcdServerKey();
        } else if (loginWait != 0) {
            LOG_ERROR("PrxP2PAcceptHelper[%p]: Failed waiting for incoming_login: err %d", (void*)this, loginWait);
        }
        return rv;
    }
    // A stop during the login wait makes awaitResult return 0 with the result still pending, so
    // this must be tested before r.result.
    if (state.stopState == 1) {
        LOG_INFO("PrxP2PAcceptHelper[%p]: Force closing..", (void*)this);
        return kForceClosed;
    }
    if (r.result != 0) {
        LOG_ERROR("PrxP2PAcceptHelper[%p]: incomingLogin failed: err %d", (void*)this, r.result);
        return r.result;
    }
    // Only a successful login has set remoteDeviceId, so this check has to follow the one on the
    // result. On refusal the socket is already in relayed, and the caller closes it.
    if (!localInfo->HasDeviceCcdProtocolVersion(remoteDeviceId)) {
        LOG_ERROR("PrxP2PAcceptHelper[%p]: Device %llu is not authorized to connect", (void*)this,
                  (unsigned long long)remoteDeviceId);
        return CCD_ERROR_TS_AUTH;
    }
    if (*relayed == VPLSOCKET_INVALID) {
        // A login that succeeded without a socket leaves nothing to hand over.
        LOG_ERROR("PrxP2PAcceptHelper[%p]: IncomingLogin reported no socket", (void*)this);
        return CCD_ERROR_TS_INTERNAL;
    }
    return 0;
}

void PrxP2PAcceptHelper::prxThreadMain()
{
    VPLSocket_t relayed = VPLSOCKET_INVALID;
    int rv = proxyPart(&relayed);
    std::string* keyCopy = nullptr;
    if (rv == 0) {
        // The session key is shared with callbacks, so it is copied under the mutex.
        MutexAutoLock lock(&mutex);
        keyCopy = new (std::nothrow) std::string(sessionKey);
        if (keyCopy == nullptr) {
            LOG_ERROR("PrxP2PAcceptHelper[%p]: Copy sessionKey failed, out of memory.", (void*)this);
            rv = CCD_ERROR_TS_NOMEM;
        }
    }
    bool p2pStarted = false;
    if (rv == 0) {
        {
            MutexAutoLock lock(&mutex);
            // A failure here does not spoil the relayed connection: it is handed over anyway, and
            // this thread then makes the finished call itself.
            rv = PrxP2PSide::startP2P(this, relayed);
            p2pStarted = rv == 0;
        }
        acceptedSocketHandler(relayed, ROUTE_TYPE_PRX, remoteUserId, remoteDeviceId, remoteInstanceId, keyCopy, this,
                              context);
        // Cleared because the handler now owns both the key and the socket. The cleanup below
        // therefore has work to do only after a failure.
        keyCopy = nullptr;
        relayed = VPLSOCKET_INVALID;
    }
    delete keyCopy;
    if (relayed != VPLSOCKET_INVALID) {
        VPLSocket_Close(relayed);
    }
    {
        MutexAutoLock lock(&mutex);
        // Releases a second worker that may already be waiting in finish, and has to precede this
        // thread's own finished call for the same reason.
        state.prxPartDone = true;
        VPLCond_Broadcast(&state.cond);
    }
    if (!p2pStarted) {
        PrxP2PSide::finishedCall(this);
    }
    LOG_INFO("PrxP2PAcceptHelper[%p]: PRX thread exiting", (void*)this);
}

} // namespace Link
} // namespace Ts2
