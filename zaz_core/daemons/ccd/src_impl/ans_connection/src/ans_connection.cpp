/*
 * Keeps one push-notification client open for the signed-in user and turns what it reports into
 * cache updates, device states and events. Start, resume and renewed credentials open the client
 * through privStart, which reads its settings from the shared state; stop, suspension and renewed
 * credentials close it through privStop. Callbacks that act on the state first check that they
 * come from the current client, and notification payloads are then dispatched on their first byte.
 * One re-entrant lock guards the state, and a path that also needs the cache lock takes that one
 * first. While suspended, a device list or background interval is kept for the next open, but
 * wake-ups and messages are refused.
 */
#include "ans_connection.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "LocalInfo.h"
#include "SyncFeatureMgr.h"
#include "ado_docpondra.h"
#include "ans_connection_internal.h"
#include "ans_device.h"
#include "cache.h"
#include "cache_notifications.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "config.h"
#include "local_servers.h"
#include "log.h"
#include "query.h"
#include "rudiz_ans_message.pb.h"
#include "rudiz_sync_agent_notifier.pb.h"
#include "vpl_error.h"
#include "vpl_th.h"
#include "vpl_time.h"

namespace {

// Notification types: the first byte of a payload.
enum : uint8_t {
    ANS_TYPE_SYNC_AGENT = 2,
    ANS_TYPE_PROXY = 3,
    ANS_TYPE_CLIENT_CONN = 4,
    ANS_TYPE_SERVER_WAKEUP = 6,
    ANS_TYPE_SESSION_EXPIRED = 11,
    ANS_TYPE_USER_DEVICE_MSG = 12,
    ANS_TYPE_PAIRING_REQUEST = 13,
    ANS_TYPE_APP_MSG = 14,
    ANS_TYPE_ENDPOINT_MSG = 15,
};

// Delivered types of a device-state callback.
constexpr uint16_t kStateList = 42;
// A state list (42) carries parallel arrays of devices, states and times; a device update (43)
// uses the message's single fields.
constexpr uint16_t kDeviceUpdate = 43;

constexpr size_t kAppMessageBytes = 16;
// An 8-byte sender id and the 16 message bytes make a 24-byte body, so the payload with its type
// byte is 25 bytes.
constexpr size_t kAppMessageBody = 8 + kAppMessageBytes;
// Counts the body without the type byte: the longest accepted payload is 512 bytes.
constexpr size_t kEndpointMessageMax = 511;
constexpr VPLTime_t kCredentialRetryUs = 1800ull * 1000000ull; // 30 minutes
constexpr VPLTime_t kBackgroundTaskPauseUs = 3000000;
constexpr VPLTime_t kUsPerSecond = 1000000;

// Logout reasons of an expired session (ccd::LogoutReason_t).
constexpr int kLogoutUnlinked = 3;
constexpr int kLogoutExpired = 4;

const CacheItemMask kDevicesOnly = {{false, false, true, false, false, false}};
const CacheItemMask kAllItems = {{true, true, true, true, true, true}};

// The module state. Every field is guarded by mutex() except isEnabled,
// which the device-list request reads first without it.
struct State {
    // Null while stopped, while suspended and after a failed open, so users of it must test it
    // even when isEnabled is true.
    ans_client_t* client = nullptr;
    // True from a successful start to the stop. It stays true through a suspension or a failed
    // reopen, which is how resume knows that it has to open a client again.
    std::atomic<bool> isEnabled{false};
    bool isSuspended = false;
    // Set when the login completes, not when the connection is established.
    bool isActive = false;
    // The number of the current login, 0 while there is none.
    uint64_t currLocalConnId = 0;
    uint64_t loginCount = 0; // never reset: connection numbers stay unique
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    int64_t clusterId = 0;
    std::string ansSessionKey;
    std::string ansLoginBlob;
    // No value means that no list was given since the last stop, and the open then sends none. An
    // empty vector is a real list and is sent.
    std::optional<std::vector<uint64_t>> devicesToWatch;
    int backgroundModeIntervalSec = 0; // 0 foreground, above 0 background
};

State s;

// Re-entrant: a callback holds it while the cache or the device state cache
// calls back into this module on the same thread.
VPLMutex__t* mutex()
{
    static VPLMutex__t m;
    static std::once_flag once;
    std::call_once(once, [] { VPLMutex_Init(&m); });
    return &m;
}

// An interval of 0 or below is foreground wherever it is used: a negative
// value must never reach the client as a huge unsigned interval.
int normaliseInterval(int seconds)
{
    return seconds > 0 ? seconds : 0;
}

void connectionActiveCb(ans_client_t* client, uint32_t localAddr);
void receiveNotificationCb(ans_client_t* client, ans_message_t* message);
void receiveDeviceStateCb(ans_client_t* client, ans_message_t* message);
void connectionDownCb(ans_client_t* client);
void connectionClosedCb(ans_client_t* client);
void setPingPacketCb(ans_client_t* client, const char* packet, int length);
void rejectCredentialsCb(ans_client_t* client);
void loginCompletedCb(ans_client_t* client);

// The entries are matched by position, so their order must follow ans_callbacks_t; the null ones
// are callbacks this module does not take.
const ans_callbacks_t kCallbacks = {
    connectionActiveCb,
    receiveNotificationCb,
    nullptr,
    receiveDeviceStateCb,
    connectionDownCb,
    connectionClosedCb,
    setPingPacketCb,
    rejectCredentialsCb,
    loginCompletedCb,
    nullptr,
    nullptr,
};

// The cloud documents follow the connection once something has set them up;
// whatever sets them up later enables them itself while the connection is
// active, so a connection that comes first has nothing to switch on.
void enableCloudDocs()
{
    // Reached twice on a normal connect, once when the connection is established and again when
    // the login completes.
    if (AdoDocPondra_IsInitialised()) {
        ADO_Enable_DocPondra();
    }
}

// Caller holds mutex().
void privHandleAnsDisconnect()
{
    // The connection number and flag are reset before the calls below, so code they call back into
    // on this thread already sees the connection as down. loginCount is left alone.
    s.currLocalConnId = 0;
    s.isActive = false;
    LOG_INFO("s_isActive = FALSE");
    DeviceStateCache_HandleAnsDisconnect();
    DeviceStateCache_UpdateLocalDeviceState(ccd::DEVICE_CONNECTION_STATE_OFFLINE);
    ADO_Disable_DocPondra();
}

// Caller holds mutex().
int privStart()
{
    // Counts as success: ANSConn_Start then enables the module without a client, and
    // ANSConn_ResumeFromSleepCb does the open.
    if (s.isSuspended) {
        LOG_INFO("System suspended; delaying ans_open");
        return 0;
    }
    LOG_INFO("Calling ans_open.");
    char server[256];
    int n = snprintf(server, sizeof(server), "ans-c%" PRId64 ".%s", s.clusterId, ccdConfig.infraDomain);
    // snprintf returns the length the whole name would need, so 256 or more means it was cut. At
    // most 255 characters fit beside the terminator, and a cut name would be that of another host.
    if (n < 0 || (size_t)n >= sizeof(server)) {
        LOG_ERROR("Server name for cluster %lld too long", (long long)s.clusterId);
        return CCD_ERROR_PARAMETER;
    }
    ans_params_t params{};
    params.clusterName = server;
    // Blob and key go with explicit lengths, so zero bytes inside them do not end them early.
    params.blob = s.ansLoginBlob.data();
    params.blobLength = (int)s.ansLoginBlob.size();
    params.key = s.ansSessionKey.data();
    params.keyLength = (int)s.ansSessionKey.size();
    params.deviceType = "default";
    params.application = "ccd";
    params.port = ccdConfig.ansPort;
    params.verbose = 1;
    params.callbacks = &kCallbacks;
    ans_client_t* client = ans_open(&params);
    if (client == nullptr) {
        LOG_ERROR("failed to malloc or failed to create thread!");
        return CCD_ERROR_INTERNAL;
    }
    // The caller's lock is held from before ans_open until after this assignment, so a callback on
    // another thread waits in its check instead of being taken for one of an old client. If the
    // subscription below fails, the client stays set, and ANSConn_Start closes it by that.
    s.client = client;
    // The interval may have been set while no client existed. It is kept in seconds and passed in
    // microseconds: 60 becomes 60000000. Foreground needs no call here.
    if (s.backgroundModeIntervalSec > 0) {
        ans_setForeground(client, 0, (VPLTime_t)s.backgroundModeIntervalSec * kUsPerSecond);
    }
    if (s.devicesToWatch.has_value()) {
        const std::vector<uint64_t>& ids = *s.devicesToWatch;
        if (!ans_setSubscriptions(client, 0, ids.data(), (int)ids.size())) {
            LOG_ERROR("Failed to update list of devices to watch!");
            return CCD_ERROR_INTERNAL;
        }
    }
    return 0;
}

// Caller holds mutex().
void privStartIgnoreError()
{
    // For reopens that have no caller to return a code to. isEnabled stays true after a failure,
    // so a later resume or credential renewal can try again.
    if (privStart() != 0) {
        LOG_ERROR("Unable to restart ANS connection!");
    }
}

// Caller holds mutex(). The old client is closed without waiting: it frees
// itself and reports its close later, to a module that no longer knows it.
void privStop()
{
    // The offline state is published here because the old client's own report of the loss will
    // fail the isCurrent check and be dropped. This happens even when there is no client.
    privHandleAnsDisconnect();
    if (s.client != nullptr) {
        ans_client_t* old = s.client;
        // Cleared before the close, so a callback that arrives during ans_close no longer matches.
        s.client = nullptr;
        ans_close(old, 0);
    }
}

// Caller holds mutex(). A callback of a client that is not the current one
// comes from a client already being closed.
bool isCurrent(ans_client_t* client)
{
    // After privStop the current client is null, so callbacks that still arrive from the closed
    // one end here too.
    if (client != s.client) {
        LOG_INFO("Callback for old ans client; ignoring");
        return false;
    }
    return true;
}

// The lock is released on return, so the answer holds for that moment only. Callers use it to
// process a message without holding this module's lock.
bool isCurrentClient(ans_client_t* client)
{
    MutexAutoLock lock(mutex());
    return isCurrent(client);
}

void connectionActiveCb(ans_client_t* client, uint32_t localAddr)
{
    {
        MutexAutoLock lock(mutex());
        if (!isCurrent(client)) {
            return;
        }
        // The lowest byte of localAddr is printed as the first octet.
        LOG_INFO("ANS connection established; localAddr for infra connection=%u.%u.%u.%u", localAddr & 0xff,
                 (localAddr >> 8) & 0xff, (localAddr >> 16) & 0xff, (localAddr >> 24) & 0xff);
    }
    enableCloudDocs();
}

void loginCompletedCb(ans_client_t* client)
{
    {
        // The cache lock comes before mutex(), as in rejectCredentialsCb; the opposite order in
        // one of them could deadlock the two. If it cannot be had, the login is not recorded and
        // the module stays inactive.
        CacheAutoLock cacheLock;
        if (cacheLock.LockForWrite() != 0) {
            LOG_ERROR("Failed to obtain lock");
            return;
        }
        MutexAutoLock lock(mutex());
        if (!isCurrent(client)) {
            return;
        }
        s.loginCount++;
        // A login, a loss and another login give 1, 0 and 2, so a number kept from the first login
        // never matches the second.
        s.currLocalConnId = s.loginCount;
        LOG_INFO("ANS login complete (#%llu); requesting full update", (unsigned long long)s.currLocalConnId);
        // Notifications may have been missed while there was no connection, so everything is
        // marked for refresh rather than single items.
        CacheMonitor_MarkDirtyAll(kAllItems);
        s.isActive = true;
        LOG_INFO("s_isActive = TRUE");
        DeviceStateCache_UpdateLocalDeviceState(ccd::DEVICE_CONNECTION_STATE_ONLINE);
        enableCloudDocs();
    }
    // Called after the block above has released both locks.
    Cache_OnAnsConnected();
}

void connectionDownCb(ans_client_t* client)
{
    MutexAutoLock lock(mutex());
    if (!isCurrent(client)) {
        return;
    }
    // The client stays current after a loss, so a later login it reports is accepted without a new
    // open.
    LOG_INFO("ANS connection lost");
    privHandleAnsDisconnect();
}

void connectionClosedCb(ans_client_t* client)
{
    MutexAutoLock lock(mutex());
    if (!isCurrent(client)) {
        return;
    }
    LOG_INFO("ANS stopped");
}

// Touches no state, so it needs neither the lock nor the check for an old client.
void setPingPacketCb(ans_client_t*, const char*, int)
{
    LOG_INFO("ANS ping response received");
}

void updateDeviceStatus(uint64_t deviceId, int state, uint64_t time)
{
    ccd::DeviceConnectionStatus status;
    switch (state) {
    case 1:
        status.set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
        break;
    case 2:
        status.set_state(ccd::DEVICE_CONNECTION_STATE_STANDBY);
        status.set_standby_since(time);
        break;
    case 3:
        status.set_state(ccd::DEVICE_CONNECTION_STATE_OFFLINE);
        break;
    // An unknown state leaves the stored status as it was, and no availability is reported.
    default:
        LOG_ERROR("Unexpected state %d for device %llu", state, (unsigned long long)deviceId);
        return;
    }
    LOG_INFO("Device %llu update: %d", (unsigned long long)deviceId, (int)status.state());
    // The new status is stored before the report, so whatever reacts to the report can already
    // read it.
    DeviceStateCache_UpdateDeviceStatus(deviceId, status);
    SyncFeatureMgr_ReportDeviceAvailability(deviceId);
}

void receiveDeviceStateCb(ans_client_t* client, ans_message_t* m)
{
    if (!isCurrentClient(client)) {
        return;
    }
    switch (m->type) {
    case kStateList:
        LOG_INFO("Update of device states (asyncId=%llu, count=%d):", (unsigned long long)m->asyncId,
                 (int)m->deviceCount);
        for (uint32_t i = 0; i < m->deviceCount; i++) {
            // The cast makes the state signed: a byte of 0xff becomes -1 and is logged as
            // unexpected instead of being taken as 255.
            updateDeviceStatus(m->deviceIds[i], (int8_t)m->deviceStates[i], m->stateTimes[i]);
        }
        break;
    case kDeviceUpdate:
        LOG_INFO("Device state update (asyncId=%llu, deviceId=%llu):", (unsigned long long)m->asyncId,
                 (unsigned long long)m->deviceId);
        updateDeviceStatus(m->deviceId, (int8_t)m->deviceState, m->stateTime);
        break;
    default:
        LOG_WARN("Unexpected receiveDeviceState notification type %d", (int)m->type);
        break;
    }
}

// Works in three steps: copy what the query needs under both locks, ask for new credentials with
// no lock held, then take the locks again to store them and reopen. User and module state can
// change during the query, so both are checked again after it.
void rejectCredentialsCb(ans_client_t* client)
{
    LOG_INFO("ANS credentials were rejected");
    // Copies, because the user pointer must not be used once the cache lock is released.
    uint32_t activationId = 0;
    uint64_t sessionHandle = 0;
    std::string iasTicket;
    {
        CacheAutoLock cacheLock;
        if (cacheLock.LockForWrite() != 0) {
            LOG_ERROR("Failed to obtain lock");
            return;
        }
        MutexAutoLock lock(mutex());
        if (!isCurrent(client)) {
            return;
        }
        CachePlayer* user = cache_getSyncUser(1, s.userId);
        if (user == nullptr) {
            LOG_ERROR("Unexpected case!");
            return;
        }
        VPLTime_t now = VPLTime_GetMonotonicTime();
        // At most one attempt per half hour: after one at minute 10, a rejection at minute 20 or
        // exactly at minute 40 is ignored, and a later one goes through.
        if (now <= user->ansCredentialsNextTime) {
            LOG_ERROR("We recently tried to get new credentials (%llu < %llu)", (unsigned long long)now,
                      (unsigned long long)user->ansCredentialsNextTime);
            return;
        }
        LOG_INFO("Will ask for new ANS credentials");
        // Set before the query, so a failed query also waits out the time and a second rejection
        // meanwhile does not start another.
        user->ansCredentialsNextTime = now + kCredentialRetryUs;
        LOG_DEBUG("CacheMonitor_MarkLinkedDevicesDirty");
        CacheMonitor_MarkDirty(s.userId, kDevicesOnly);
        activationId = user->activationId;
        sessionHandle = user->details().session().session_handle();
        iasTicket = user->details().session().ias_ticket();
    }

    std::string sessionKey;
    std::string loginBlob;
    uint32_t instanceId = 0;
    // The wait for the answer must not hold up users of the cache or of this module, so both locks
    // are free here.
    int rv = Query_GetAnsLoginBlob(sessionHandle, iasTicket, sessionKey, loginBlob, instanceId);
    if (rv != 0) {
        LOG_ERROR("Failed to obtain new ANS login blob: %d", rv);
        return;
    }

    CacheAutoLock cacheLock;
    if (cacheLock.LockForWrite() != 0) {
        LOG_ERROR("Failed to obtain lock");
        return;
    }
    // Looked up afresh by the activation id copied earlier; null means that this sign-in ended
    // during the query.
    CachePlayer* user = cache_getUserByActivationId(activationId);
    if (user == nullptr) {
        LOG_INFO("User logged out while we were trying to get a new ANS login blob");
        return;
    }
    ccd::UserSession& session = cache_getMutableSession(*user);
    // Key, blob and instance id come from one answer and are replaced together before the write.
    // This happens even if the module has stopped, so the next start can use them.
    session.set_ans_session_key(sessionKey);
    session.set_ans_login_blob(loginBlob);
    session.set_instance_id(instanceId);
    writeCachedData(user, 0);

    LOG_INFO("Restarting ANSConn with updated credentials");
    MutexAutoLock lock(mutex());
    // The module may have been stopped while the identity service answered:
    // a stopped module must stay without a client.
    if (!s.isEnabled) {
        LOG_INFO("ANSConn was stopped; keeping the new credentials for the next start");
        return;
    }
    // The old client has to go first, since privStart overwrites s.client without closing what was
    // there. During a suspension nothing is opened now, and the resume uses the new key and blob.
    privStop();
    s.ansSessionKey = sessionKey;
    s.ansLoginBlob = loginBlob;
    privStartIgnoreError();
    LOG_INFO("Restarted ANSConn with updated credentials");
}

void receiveNotificationCb(ans_client_t* client, ans_message_t* m)
{
    if (!isCurrentClient(client)) {
        return;
    }
    ansConn_dispatchNotification(m->message, m->messageLength, m->asyncId);
}

// Needs 8 readable bytes, most significant first, and gives the same result on any host: six zero
// bytes, then 1 and 2, give 258.
uint64_t readBigEndian64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

// The body is an 8-byte session handle, optionally followed by details. With no details, or
// details that do not set the unlink flag, the session ends as expired.
void handleSessionExpired(const uint8_t* body, uint32_t len)
{
    if (len < 8) {
        LOG_ERROR("Invalid ANS_TYPE_SESSION_EXPIRED notification!");
        return;
    }
    uint64_t handle = readBigEndian64(body);
    rudiz::ans::SessionExpiredDetails details;
    // Details that cannot be parsed only cause a warning, since the handle alone is enough to end
    // the session.
    if (len > 8 && !details.ParseFromArray(body + 8, (int)(len - 8))) {
        LOG_WARN("Invalid SessionExpiredDetails!");
    }
    if (details.due_to_unlink()) {
        LOG_INFO("Session %llu expired due to unlink.", (unsigned long long)handle);
        Cache_ProcessExpiredSession(handle, kLogoutUnlinked);
    } else {
        LOG_INFO("Expired session: %llu", (unsigned long long)handle);
        Cache_ProcessExpiredSession(handle, kLogoutExpired);
    }
}

void handleLocalClientConnect(const uint8_t* body, uint32_t len)
{
    // Shared ownership keeps the object alive while it is used, even when the
    // user's modules stop meanwhile.
    std::shared_ptr<Ts2::LocalInfo> info = LocalServers_GetLocalInfo();
    // Without the object the connect request is dropped; it is not kept for later.
    if (!info) {
        LOG_WARN("LocalInfo for Ts2 is NULL.");
        return;
    }
    info->AnsNotifyIncomingClient((const char*)body, len);
}

} // namespace

void ansConn_dispatchNotification(const uint8_t* payload, uint32_t length, uint64_t asyncId)
{
    // Rules out length 0 as well as null, so reading the type byte is valid and length - 1 cannot
    // wrap around.
    if (payload == nullptr || length == 0) {
        LOG_WARN("Ignoring empty notification");
        return;
    }
    uint8_t type = payload[0];
    const uint8_t* body = payload + 1;
    uint32_t len = length - 1;
    unsigned long long id = (unsigned long long)asyncId;
    switch (type) {
    case ANS_TYPE_SYNC_AGENT: {
        LOG_INFO("Received %u byte notification for SYNC_AGENT (asyncId=%llu)", len, id);
        rudiz::syncagent::notifier::SyncAgentNotification notification;
        if (!notification.ParseFromArray(body, (int)len)) {
            LOG_ERROR("Failed to parse sync agent notification (asyncId=%llu)", id);
            return;
        }
        Cache_ProcessSyncAgentNotification(notification, asyncId);
        break;
    }
    // Known but without an action here, like the server wake-up below; having its own case keeps
    // it out of the unknown-type warning.
    case ANS_TYPE_PROXY:
        LOG_INFO("Received %u byte notification for PROXY (asyncId=%llu)", len, id);
        break;
    case ANS_TYPE_CLIENT_CONN:
        LOG_INFO("Received %u byte Client Connect Request notification (asyncId=%llu)", len, id);
        handleLocalClientConnect(body, len);
        break;
    case ANS_TYPE_SERVER_WAKEUP:
        LOG_INFO("Received %u byte SERVER_WAKEUP notification (asyncId=%llu)", len, id);
        break;
    case ANS_TYPE_SESSION_EXPIRED:
        LOG_INFO("Received %u byte SESSION_EXPIRED notification (asyncId=%llu)", len, id);
        handleSessionExpired(body, len);
        break;
    case ANS_TYPE_USER_DEVICE_MSG: {
        LOG_INFO("Received %u byte user device message (asyncId=%llu)", len, id);
        rudiz::ans::UserDeviceMsg_t msg;
        if (!msg.ParseFromArray(body, (int)len)) {
            LOG_ERROR("Error parsing user device message payload, size (%u)", len);
            return;
        }
        // No user device message is acted on here: the branches differ only in what they log.
        if (msg.type() == rudiz::ans::REMOTE_SW_UPDATE_REQUEST) {
            LOG_ERROR("Remote SW update request can only be handled by storage node");
        } else {
            LOG_ERROR("Invalid user device message type (%d)", (int)msg.type());
        }
        break;
    }
    case ANS_TYPE_PAIRING_REQUEST: {
        LOG_INFO("Received %u byte pairing requested message (asyncId=%llu)", len, id);
        rudiz::ans::PairingRequestDetails details;
        if (!details.ParseFromArray(body, (int)len)) {
            LOG_ERROR("Error parsing pairing request message payload, size (%u)", len);
            return;
        }
        // Built after the parse has succeeded, so a malformed request posts nothing. The event
        // goes to the queue and is not used or freed here afterwards.
        auto* event = new ccd::CcdiEvent();
        ccd::EventPairingRequest* req = event->mutable_pairing_request();
        for (const rudiz::ans::PairingRequestAttribute& a : details.attributes()) {
            ccd::PairingRequestAttribute* out = req->add_attributes();
            out->set_name(a.attribute_name());
            out->set_value(a.attribute_value());
        }
        req->set_transaction_id(details.request_id());
        EventManagerPb_AddEvent(event);
        break;
    }
    // A message waits for its reader: it is posted before its line is
    // logged, which costs a write to each log that takes every line.
    case ANS_TYPE_APP_MSG: {
        // The length must match exactly; a longer body is refused, not cut to its first 24 bytes.
        if (len != kAppMessageBody) {
            LOG_INFO("Received %u byte app message (asyncId=%llu)", len, id);
            LOG_ERROR("Unexpected payload len %u, expected: %lu", len, (unsigned long)kAppMessageBody);
            return;
        }
        auto* event = new ccd::CcdiEvent();
        ccd::EventAppMessage* msg = event->mutable_app_message();
        msg->set_src_device_id(readBigEndian64(body));
        // The explicit length keeps zero bytes within the message.
        msg->set_data(std::string((const char*)body + 8, kAppMessageBytes));
        EventManagerPb_AddEvent(event);
        LOG_INFO("Received %u byte app message (asyncId=%llu)", len, id);
        break;
    }
    case ANS_TYPE_ENDPOINT_MSG: {
        // There is no lower limit: a payload of just the type byte posts an event with empty data.
        if (len > kEndpointMessageMax) {
            LOG_INFO("Received %u byte endpoint message (asyncId=%llu)", len, id);
            LOG_ERROR("Unexpected payload len %u, expected: %lu", len, (unsigned long)kEndpointMessageMax);
            return;
        }
        auto* event = new ccd::CcdiEvent();
        event->mutable_endpoint_message()->set_data(std::string((const char*)body, len));
        EventManagerPb_AddEvent(event);
        LOG_INFO("Received %u byte endpoint message (asyncId=%llu)", len, id);
        break;
    }
    default:
        LOG_WARN("Ignoring notification of type %hhu", type);
        break;
    }
}

int ANSConn_Start(uint64_t userId, uint64_t deviceId, int64_t clusterId, const std::string& ansSessionKey,
                  const std::string& ansLoginBlob)
{
    MutexAutoLock lock(mutex());
    // A second start changes nothing, not even the credentials; a new user needs ANSConn_Stop
    // first.
    if (s.isEnabled) {
        return CCD_ERROR_ALREADY_PRESENT;
    }
    s.userId = userId;
    s.deviceId = deviceId;
    s.clusterId = clusterId;
    s.ansSessionKey = ansSessionKey;
    s.ansLoginBlob = ansLoginBlob;
    // privStart takes the cluster, key and blob from the state, so they are stored before this
    // call.
    int rv = privStart();
    if (rv != 0) {
        // A client is still set here when it opened but refused the device list. It is closed so
        // that a failed start leaves none running.
        if (s.client != nullptr) {
            privStop();
        }
        return rv;
    }
    // Set last, so a failed start leaves the module disabled and a resume will not reopen it.
    s.isEnabled = true;
    return 0;
}

int ANSConn_Stop(void)
{
    MutexAutoLock lock(mutex());
    LOG_INFO("Stopping ANS");
    privStop();
    // Dropped so that the next start does not subscribe to this user's devices. Suspension and
    // background interval are not reset and apply to the next start as well.
    s.devicesToWatch.reset();
    s.isEnabled = false;
    return 0;
}

bool ANSConn_IsActive(void)
{
    MutexAutoLock lock(mutex());
    return s.isActive;
}

uint64_t ANSConn_GetLocalConnId(void)
{
    MutexAutoLock lock(mutex());
    return s.currLocalConnId;
}

bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>& deviceIds)
{
    LOG_INFO("Asking ANS to report status changes for %lu device(s)", (unsigned long)deviceIds.size());
    // Read without the lock, so the answer can be out of date by the time the lock is taken; the
    // client is therefore tested again below.
    if (!s.isEnabled) {
        LOG_INFO("ANSConn was stopped; dropping request");
        return false;
    }
    std::vector<uint64_t> copy(deviceIds);
    for (size_t i = 0; i < copy.size(); i++) {
        LOG_INFO("device[%lu]: %llu", (unsigned long)i, (unsigned long long)copy[i]);
    }
    MutexAutoLock lock(mutex());
    // Replaces the earlier list as a whole, and is stored before the checks below so that the next
    // open can send it.
    s.devicesToWatch = std::move(copy);
    if (s.isSuspended) {
        LOG_INFO("System suspended; delaying ans_setSubscriptions");
        return true;
    }
    // Enabled without a client: the last reopen failed; the list waits for
    // the next open like the other requests.
    if (s.client == nullptr) {
        LOG_INFO("ANSConn was stopped; dropping request");
        return false;
    }
    const std::vector<uint64_t>& ids = *s.devicesToWatch;
    return ans_setSubscriptions(s.client, 0, ids.data(), (int)ids.size()) != 0;
}

int ANSConn_WakeDevice(uint64_t deviceId)
{
    MutexAutoLock lock(mutex());
    // A suspension also leaves the client null, so this test comes first to log the right reason;
    // the code returned is the same.
    if (s.isSuspended) {
        LOG_INFO("System suspended; dropping request");
        return CCD_ERROR_NOT_CONNECTED;
    }
    if (s.client == nullptr) {
        LOG_INFO("ANSConn was stopped; dropping request");
        return CCD_ERROR_NOT_CONNECTED;
    }
    return ans_requestWakeup(s.client, deviceId) ? 0 : CCD_ERROR_NOT_QUEUED;
}

void ANSConn_GoingToSleepCb(void)
{
    MutexAutoLock lock(mutex());
    if (s.isSuspended) {
        LOG_ERROR("Already suspended; ignoring");
        return;
    }
    // isEnabled, credentials and device list stay as they are, so the resume can open the same
    // connection again.
    s.isSuspended = true;
    LOG_INFO("Suspending ANS");
    privStop();
}

void ANSConn_ResumeFromSleepCb(void)
{
    MutexAutoLock lock(mutex());
    if (!s.isSuspended) {
        LOG_INFO("Not currently suspended; ignoring");
        return;
    }
    // Must be cleared before the reopen, because privStart opens nothing while it is set.
    s.isSuspended = false;
    if (s.isEnabled) {
        LOG_INFO("Resuming ANS");
        privStartIgnoreError();
    }
}

void ANSConn_ReportNetworkConnected(void)
{
    MutexAutoLock lock(mutex());
    if (s.isSuspended) {
        LOG_INFO("System suspended; ignoring network connected");
        return;
    }
    // Does not open a client itself: after a failed open, a returning network alone brings no
    // connection.
    if (s.client == nullptr) {
        LOG_INFO("ANSConn was stopped; ignoring network connected");
        return;
    }
    LOG_INFO("Calling ans_onNetworkConnected");
    ans_onNetworkConnected(s.client);
}

void ANSConn_SetForegroundMode(int backgroundModeIntervalSec)
{
    int interval = normaliseInterval(backgroundModeIntervalSec);
    MutexAutoLock lock(mutex());
    // Compared after normalising, so -5 while in the foreground counts as no change and the client
    // is not called.
    if (interval == s.backgroundModeIntervalSec) {
        return;
    }
    s.backgroundModeIntervalSec = interval;
    if (s.isSuspended) {
        LOG_INFO("[POWER]System suspended; will switch to background interval %d on next ans_open", interval);
        return;
    }
    if (s.client == nullptr) {
        LOG_INFO("[POWER]ANSConn was stopped; will switch to background interval %d on next ans_open", interval);
        return;
    }
    LOG_INFO("[POWER]Calling ans_setForeground, backgroundModeIntervalSec=%d", interval);
    // An interval of 0 passes foreground 1 with time 0; 60 passes foreground 0 with 60000000
    // microseconds.
    ans_setForeground(s.client, interval == 0 ? 1 : 0, (VPLTime_t)interval * kUsPerSecond);
}

void ANSConn_PerformBackgroundTasks(void)
{
    {
        MutexAutoLock lock(mutex());
        // Only a warning: in foreground mode the background work is still done.
        if (s.backgroundModeIntervalSec <= 0) {
            LOG_WARN("ANSConn_PerformBackgroundTasks was called when in foreground mode");
        }
        if (s.isSuspended) {
            LOG_INFO("System suspended; ignoring background task request");
            return;
        }
        if (s.client == nullptr) {
            LOG_INFO("ANSConn was stopped; ignoring background task request");
            return;
        }
        LOG_INFO("Calling ans_background");
        ans_background(s.client);
    }
    LOG_INFO("Back from ans_background");
    // Holds the calling thread for three seconds, after the lock is released so that callbacks and
    // other requests can run meanwhile.
    VPLThread_Sleep(kBackgroundTaskPauseUs);
}

int ANSConn_SendAppMessage(uint64_t userId, uint64_t deviceId, const uint8_t message[16])
{
    MutexAutoLock lock(mutex());
    if (s.isSuspended) {
        LOG_INFO("System suspended; dropping request");
        return CCD_ERROR_NOT_CONNECTED;
    }
    if (s.client == nullptr) {
        LOG_INFO("ANSConn was stopped; dropping request");
        return CCD_ERROR_NOT_CONNECTED;
    }
    // Holds 25 bytes: the type at 0, this device's id at 1 to 8 and the message at 9 to 24, the
    // layout ansConn_dispatchNotification expects.
    uint8_t* buf = (uint8_t*)malloc(1 + kAppMessageBody);
    if (buf == nullptr) {
        LOG_ERROR("Fail to allocate memory");
        return VPL_ERR_NOMEM;
    }
    buf[0] = ANS_TYPE_APP_MSG;
    for (int i = 0; i < 8; i++) {
        // Most significant byte first, with shifts from 56 down to 0, to match readBigEndian64.
        // The id written is that of the sending device; the deviceId argument is the receiver.
        buf[1 + i] = (uint8_t)(s.deviceId >> (8 * (7 - i)));
    }
    memcpy(buf + 9, message, kAppMessageBytes);
    int queued = ans_sendUnicast(s.client, userId, deviceId, buf, (int)(1 + kAppMessageBody), 0);
    // Freed whether or not the message was queued, which relies on ans_sendUnicast not using the
    // buffer after it returns.
    free(buf);
    if (!queued) {
        LOG_ERROR("ans_sendUnicast fail");
        return CCD_ERROR_APP_MSG_NOT_QUEUED;
    }
    return 0;
}
