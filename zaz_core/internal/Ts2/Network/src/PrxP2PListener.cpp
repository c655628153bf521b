#include "PrxP2PListener.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "PrxP2PHelpers.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_trace.h"

namespace Ts2 {
namespace Network {

namespace {

const size_t kThreadStack = 16 * 1024;

// The listeners as the rendezvous client's callbacks find them.
Link::CallbackCookieTable& Listeners()
{
    static Link::CallbackCookieTable table;
    return table;
}

// Process-wide: set by the first credential rejection that led to a reopen.
// Read and set under the calling listener's mutex.
bool g_pxdCredsRetried = false;
VPLMutex__t* CredsRetriedMutex()
{
    static VPLMutex__t mutex = [] {
        VPLMutex__t m;
        VPLMutex_Init(&m);
        return m;
    }();
    return &mutex;
}

} // namespace

PrxP2PListener::PrxP2PListener(IncomingSocketHandler frontEndIncomingSocket, void* context, LocalInfo* localInfo)
    : localInfo_(localInfo),
      helpers_(&mutex_, "PrxP2PListener", this, &stopState_, &listenerWake_, frontEndIncomingSocket, context)
{
    ASSERT_OR_DIE(frontEndIncomingSocket);
    ASSERT_OR_DIE(localInfo);
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&listenerWake_);
    cookie_ = Listeners().Register(this);
    LOG_INFO("PrxP2PListener[%p]: Created", (void*)this);
}

PrxP2PListener::~PrxP2PListener()
{
    // No callback of the rendezvous client reaches this object after this.
    Listeners().Unregister(cookie_);
    if (pxdClient_ != nullptr) {
        LOG_WARN("PrxP2PListener[%p]: pxdClient still open", (void*)this);
        closePxdClient();
    }
    localInfo_->SetAnsNotificationCallback(nullptr, nullptr);
    localInfo_->SetDeviceOnlineCallback(nullptr, nullptr);
    VPLCond_Destroy(&listenerWake_);
    VPLMutex_Destroy(&mutex_);
    LOG_INFO("PrxP2PListener[%p]: Destroyed", (void*)this);
}

void PrxP2PListener::ResetCredsRetried()
{
    MutexAutoLock lock(CredsRetriedMutex());
    g_pxdCredsRetried = false;
}

int PrxP2PListener::Start()
{
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ != 0) {
            LOG_ERROR("PrxP2PListener[%p]: Wrong stop state %d", (void*)this, stopState_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        if (pxdState_ != 0) {
            LOG_ERROR("PrxP2PListener[%p]: Wrong pxd state %d", (void*)this, pxdState_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        if (threadState_ != 0) {
            LOG_ERROR("PrxP2PListener[%p]: Wrong thread state %d", (void*)this, threadState_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        threadState_ = 1;
    }
    localInfo_->SetDeviceOnlineCallback(this, &PrxP2PListener::ansDeviceOnline);
    {
        MutexAutoLock lock(&mutex_);
        int rv = Util_SpawnThread(&PrxP2PListener::threadMain, this, kThreadStack, 1, &thread_);
        if (rv != 0) {
            LOG_ERROR("PrxP2PListener[%p]: Failed to spawn thread: err %d", (void*)this, rv);
            threadState_ = 0;
            return rv;
        }
    }
    localInfo_->SetAnsNotificationCallback(&PrxP2PListener::ansIncomingClient, this);
    return 0;
}

int PrxP2PListener::Stop()
{
    int rv;
    {
        MutexAutoLock lock(&mutex_);
        if (stopState_ != 0) {
            LOG_ERROR("PrxP2PListener[%p]: Wrong stop state %d", (void*)this, stopState_);
            VPLCond_Signal(&listenerWake_);
            return CCD_ERROR_TS_WRONG_STATE;
        }
        stopState_ = 1;
        rv = closePxdClient();
        VPLCond_Signal(&listenerWake_);
    }
    return rv;
}

int PrxP2PListener::WaitStopped()
{
    int rv = helpers_.WaitThread(&threadState_, &thread_);
    if (rv != 0) {
        return rv;
    }
    helpers_.ReapAll();
    return 0;
}

void* PrxP2PListener::threadMain(void* arg)
{
    static_cast<PrxP2PListener*>(arg)->threadLoop();
    return nullptr;
}

void PrxP2PListener::threadLoop()
{
    VPLMutex_Lock(&mutex_);
    if (threadState_ != 1) {
        LOG_WARN("PrxP2PListener[%p]: Unexpected thread state %d", (void*)this, threadState_);
    }
    threadState_ = 2;
    LOG_INFO("PrxP2PListener[%p]: Thread running", (void*)this);
    while (stopState_ == 0) {
        if (connRequests_.empty() && !helpers_.HasDoneLocked() && !openPxdPending_) {
            int rv = VPLCond_TimedWait(&listenerWake_, &mutex_, VPLTIME_INVALID);
            if (rv != 0) {
                LOG_ERROR("PrxP2PListener[%p]: CondVar failed: err %d", (void*)this, rv);
                break;
            }
            continue;
        }
        const bool openPending = openPxdPending_;
        openPxdPending_ = false;
        VPLMutex_Unlock(&mutex_);
        helpers_.ReapDone("PrxP2PAcceptHelper");
        std::string request;
        bool haveRequest = false;
        {
            MutexAutoLock lock(&mutex_);
            if (!connRequests_.empty()) {
                request.swap(connRequests_.front());
                connRequests_.pop_front();
                haveRequest = true;
            }
        }
        if (openPending) {
            int rv = openPxdClient();
            if (rv != 0) {
                LOG_WARN("PrxP2PListener[%p]: Open pxd client failed %d", (void*)this, rv);
            }
        }
        if (haveRequest) {
            serveRequest(request);
        }
        VPLMutex_Lock(&mutex_);
    }
    // Requests still queued are dropped with the thread.
    connRequests_.clear();
    threadState_ = 3;
    LOG_INFO("PrxP2PListener[%p]: Thread exiting", (void*)this);
    VPLMutex_Unlock(&mutex_);
}

void PrxP2PListener::serveRequest(const std::string& request)
{
    LOG_INFO("PrxP2PListener[%p]: Get connection request from client", (void*)this);
    pxd_client_t* client;
    {
        MutexAutoLock lock(&mutex_);
        client = pxdClient_;
    }
    auto* helper = new (std::nothrow) Link::PrxP2PAcceptHelper(&AcceptHelperSet::Callback, &helpers_, client,
                                                               request.data(), (int)request.size(), localInfo_);
    if (helper == nullptr) {
        LOG_ERROR("PrxP2PListener[%p]: No memory to create PrxP2PListener obj", (void*)this);
        return;
    }
    helpers_.Start(helper, "PrxP2PAcceptHelper");
}

int PrxP2PListener::openPxdClient()
{
    char instance[16];
    snprintf(instance, sizeof(instance), "%u", localInfo_->GetInstanceId());
    const uint64_t deviceId = localInfo_->GetDeviceId();
    const uint64_t userId = localInfo_->GetUserId();
    {
        MutexAutoLock lock(&mutex_);
        if (pxdState_ != 0) {
            return 0;
        }
        pxdState_ = 1;
    }
    std::string sessionKey;
    std::string encryptedSessionKey;
    int rv = localInfo_->GetPxdCredential(sessionKey, encryptedSessionKey);
    pxd_client_t* client = nullptr;
    if (rv != 0) {
        LOG_ERROR("PrxP2PListener[%p]: GetPxdSessionKey failed: err %d", (void*)this, rv);
    } else {
        static const pxd_callbacks_t callbacks = {
            &PrxP2PListener::supplyLocal,
            &PrxP2PListener::supplyExternal,
            &Link::PrxP2PAcceptHelper::ConnectDone,
            &Link::PrxP2PAcceptHelper::LookupDone,
            &Link::PrxP2PAcceptHelper::IncomingRequest,
            &Link::PrxP2PAcceptHelper::IncomingLogin,
            &Link::PrxP2PAcceptHelper::RejectCcdCreds,
            &PrxP2PListener::rejectPxdCreds,
        };
        const std::string& cluster = localInfo_->GetPxdHostName();
        pxd_id_t id = {"", userId, deviceId, instance};
        pxd_cred_t cred = {&id, reinterpret_cast<const uint8_t*>(encryptedSessionKey.data()),
                           (int)encryptedSessionKey.size(), reinterpret_cast<const uint8_t*>(sessionKey.data()),
                           (int)sessionKey.size()};
        pxd_open_t open = {cluster.c_str(), &cred, 1, &callbacks, (int)cookie_};
        pxd_error_t error = {0, nullptr};
        client = pxd_open(&open, &error);
        {
            MutexAutoLock lock(&mutex_);
            pxdClient_ = client;
        }
        if (client == nullptr || error.error != 0) {
            rv = error.error != 0 ? error.error : CCD_ERROR_TS_INTERNAL;
            LOG_ERROR("PrxP2PListener[%p]: pxd_open failed: err %d, Msg: %s", (void*)this, rv,
                      error.message != nullptr ? error.message : "");
        } else {
            MutexAutoLock lock(&mutex_);
            if (pxdState_ != 1) {
                LOG_WARN("PrxP2PListener[%p]: Unexpected pxd state %d", (void*)this, pxdState_);
            }
            pxdState_ = 2;
            return 0;
        }
    }
    if (client != nullptr) {
        closePxdClient();
    }
    MutexAutoLock lock(&mutex_);
    pxdState_ = 0;
    return rv;
}

int PrxP2PListener::closePxdClient()
{
    MutexAutoLock lock(&mutex_);
    if (pxdClient_ == nullptr) {
        return 0;
    }
    pxd_error_t error = {0, nullptr};
    pxd_close(&pxdClient_, 0, &error);
    pxdClient_ = nullptr;
    pxdState_ = 0;
    if (error.error != 0) {
        LOG_ERROR("PrxP2PListener[%p]: pxd_close failed: err %d, Msg: %s", (void*)this, error.error,
                  error.message != nullptr ? error.message : "");
        return error.error;
    }
    return 0;
}

void PrxP2PListener::ansIncomingClient(const char* buffer, uint32_t length, void* context)
{
    auto* self = static_cast<PrxP2PListener*>(context);
    MutexAutoLock lock(&self->mutex_);
    if (self->threadState_ != 2) {
        LOG_ERROR("PrxP2PListener[%p]: Wrong thread state %d", (void*)self, self->threadState_);
        return;
    }
    try {
        self->connRequests_.emplace_back(buffer != nullptr ? buffer : "", buffer != nullptr ? length : 0);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("PrxP2PListener[%p]: Not enough memory", (void*)self);
        return;
    }
    LOG_INFO("PrxP2PListener[%p]: Enqueue connection request", (void*)self);
    VPLCond_Signal(&self->listenerWake_);
}

void PrxP2PListener::ansDeviceOnline(void* context, uint64_t deviceId)
{
    auto* self = static_cast<PrxP2PListener*>(context);
    const uint64_t ownDeviceId = self->localInfo_->GetDeviceId();
    MutexAutoLock lock(&self->mutex_);
    if (self->stopState_ != 1 && self->threadState_ == 2 && deviceId == ownDeviceId) {
        self->openPxdPending_ = true;
        VPLCond_Signal(&self->listenerWake_);
        LOG_INFO("PrxP2PListener[%p]: Ans device online, retry init", (void*)self);
    }
}

void PrxP2PListener::supplyLocal(pxd_cb_data_t*) {}

void PrxP2PListener::supplyExternal(pxd_cb_data_t*) {}

void PrxP2PListener::rejectPxdCreds(pxd_cb_data_t* data)
{
    const uint64_t result = data->result;
    Listeners().WithRecord((uint32_t)data->client_opaque,
                           [result](void* record) { static_cast<PrxP2PListener*>(record)->onRejectPxdCreds(result); });
}

void PrxP2PListener::onRejectPxdCreds(uint64_t result)
{
    LOG_ERROR("PrxP2PListener[%p]: rejectPxdCreds: %llu", (void*)this, (unsigned long long)result);
    localInfo_->ResetPxdCredential();
    closePxdClient();
    MutexAutoLock lock(&mutex_);
    if (stopState_ == 1 || threadState_ != 2) {
        return;
    }
    MutexAutoLock retried(CredsRetriedMutex());
    if (g_pxdCredsRetried) {
        return;
    }
    g_pxdCredsRetried = true;
    openPxdPending_ = true;
    VPLCond_Signal(&listenerWake_);
    LOG_INFO("PrxP2PListener[%p]: RejectPxdCreds, retry init", (void*)this);
}

} // namespace Network
} // namespace Ts2
