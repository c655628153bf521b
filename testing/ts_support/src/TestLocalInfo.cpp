/*
 * Answers the engine's questions about the local device, its credentials, peers and tunables from
 * values that a test stores beforehand. Setters and getters meet in plain fields under mutex_, so
 * a changed value shows at the next getter call. Events take another path: PostEvent copies each
 * one into the queues that exist, and GetEvents sleeps on eventsChanged_ until its own queue has
 * something, its time runs out or the queue is destroyed. Callback registration and reporting go
 * straight to receivers_ without taking mutex_. Requests such as credential resets and LAN
 * refreshes are merely recorded for the test to look up.
 */
#include "TestLocalInfo.h"

#include "log.h"
#include "vpl_time.h"

namespace Ts2 {

namespace {

// The engine's protocol version of the local device.
const int kLocalProtocolVersion = 5;

} // namespace

TestLocalInfo::TestLocalInfo(uint64_t userId, uint64_t deviceId, uint32_t instanceId)
    : userId_(userId), deviceId_(deviceId), instanceId_(instanceId)
{
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&eventsChanged_);
}

// Nothing here wakes a waiting reader, so every GetEvents call must have returned before the
// object is destroyed.
TestLocalInfo::~TestLocalInfo()
{
    VPLCond_Destroy(&eventsChanged_);
    VPLMutex_Destroy(&mutex_);
}

// Replaces the whole set. To change one setting, take GetSettings, alter the field and pass the
// result back; a second writer between the two calls would lose its change.
void TestLocalInfo::SetSettings(const Settings& settings)
{
    MutexAutoLock lock(&mutex_);
    settings_ = settings;
}

TestLocalInfo::Settings TestLocalInfo::GetSettings()
{
    MutexAutoLock lock(&mutex_);
    return settings_;
}

// A result of 0 makes GetServerTcpDinAddrPort hand out the address; any other value is returned as
// its error.
void TestLocalInfo::SetDinAddrPort(int result, VPLNet_addr_t addr, uint16_t port, int source)
{
    MutexAutoLock lock(&mutex_);
    dinResult_ = result;
    dinAddr_ = addr;
    dinPort_ = port;
    dinSource_ = source;
}

// Key, encrypted key and result change together under the lock, so a reader can't pair a new key
// with an old blob.
void TestLocalInfo::SetCcdToCcdCredential(const std::string& key, const std::string& encryptedKey, int result)
{
    MutexAutoLock lock(&mutex_);
    ccdToCcd_ = Credential{key, encryptedKey, result};
}

void TestLocalInfo::SetCcdServerKey(const std::string& key, int result)
{
    MutexAutoLock lock(&mutex_);
    // This credential has no encrypted half; GetCcdServerKey passes a null pointer for it.
    ccdServerKey_ = Credential{key, "", result};
}

void TestLocalInfo::SetPxdCredential(const std::string& key, const std::string& encryptedKey, int result)
{
    MutexAutoLock lock(&mutex_);
    pxd_ = Credential{key, encryptedKey, result};
}

int TestLocalInfo::ResetCount(int which)
{
    MutexAutoLock lock(&mutex_);
    // An index outside 0 to 2 reads as a count of 0.
    return which >= 0 && which < 3 ? resets_[which] : 0;
}

void TestLocalInfo::AddDevice(uint64_t deviceId, int protocolVersion)
{
    MutexAutoLock lock(&mutex_);
    // Negative versions become 0, because GetDeviceCcdProtocolVersion keeps -1 for a device that
    // isn't listed. AddDevice(9, -3) therefore makes device 9 known with version 0. Adding a
    // listed device again replaces its version.
    devices_[deviceId] = protocolVersion < 0 ? 0 : protocolVersion;
}

void TestLocalInfo::RemoveDevice(uint64_t deviceId)
{
    MutexAutoLock lock(&mutex_);
    devices_.erase(deviceId);
}

void TestLocalInfo::SetHostNames(const std::string& pxd, const std::string& ans)
{
    MutexAutoLock lock(&mutex_);
    pxdHostName_ = pxd;
    ansHostName_ = ans;
}

// Each existing queue gets its own copy, so one reader can't take an event away from another. A
// queue created later doesn't see it, and with no queues the event is dropped.
void TestLocalInfo::PostEvent(const ccd::CcdiEvent& event)
{
    MutexAutoLock lock(&mutex_);
    for (auto& q : queues_) {
        q.second.push_back(event);
    }
    // All queues share one condition variable, so every reader is woken and looks at its own
    // queue; waking just one could pick a reader whose handle is gone or whose wait concerns
    // something else.
    VPLCond_Broadcast(&eventsChanged_);
}

std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> TestLocalInfo::LanRefreshRequests()
{
    MutexAutoLock lock(&mutex_);
    return lanRefreshes_;
}

bool TestLocalInfo::HasAnsCallback()
{
    return receivers_.HasAnsCallback();
}

bool TestLocalInfo::HasDeviceOnlineCallback()
{
    return receivers_.HasDeviceOnlineCallback();
}

size_t TestLocalInfo::NetworkConnectedCallbackCount()
{
    return receivers_.NetworkConnectedCount();
}

uint64_t TestLocalInfo::GetUserId()
{
    // Read without the lock: the constructor sets the three ids and no method here writes them.
    return userId_;
}

uint64_t TestLocalInfo::GetDeviceId()
{
    return deviceId_;
}

uint32_t TestLocalInfo::GetInstanceId()
{
    return instanceId_;
}

// The ids asked for are ignored: every caller gets the same stored answer. On a non-zero result
// the three outputs keep what the caller had in them.
int TestLocalInfo::GetServerTcpDinAddrPort(uint64_t, uint64_t, uint32_t, VPLNet_addr_t& addr, uint16_t& port,
                                           int& source)
{
    MutexAutoLock lock(&mutex_);
    if (dinResult_ == 0) {
        addr = dinAddr_;
        port = dinPort_;
        source = dinSource_;
    }
    return dinResult_;
}

// Shared by the three credential getters, which hold mutex_ while it copies. A stored error is
// returned before any output is touched, so the caller's strings keep their old contents.
int TestLocalInfo::credential(const Credential& c, std::string& key, std::string* encryptedKey)
{
    if (c.result != 0) {
        return c.result;
    }
    key = c.key;
    if (encryptedKey != nullptr) {
        *encryptedKey = c.encryptedKey;
    }
    return 0;
}

int TestLocalInfo::GetCcdToCcdCredential(uint64_t, uint64_t, uint32_t, std::string& key, std::string& encryptedKey)
{
    MutexAutoLock lock(&mutex_);
    return credential(ccdToCcd_, key, &encryptedKey);
}

int TestLocalInfo::GetCcdServerKey(std::string& key)
{
    MutexAutoLock lock(&mutex_);
    return credential(ccdServerKey_, key, nullptr);
}

int TestLocalInfo::GetPxdCredential(std::string& key, std::string& encryptedKey)
{
    MutexAutoLock lock(&mutex_);
    return credential(pxd_, key, &encryptedKey);
}

// Counts the call and leaves the credential as it is, so the next getter returns the same key
// until the test sets another.
int TestLocalInfo::ResetCcdToCcdCredential(uint64_t, uint64_t, uint32_t)
{
    MutexAutoLock lock(&mutex_);
    resets_[RESET_CCD_TO_CCD]++;
    return 0;
}

int TestLocalInfo::ResetCcdServerKey()
{
    MutexAutoLock lock(&mutex_);
    resets_[RESET_CCD_SERVER_KEY]++;
    return 0;
}

int TestLocalInfo::ResetPxdCredential()
{
    MutexAutoLock lock(&mutex_);
    resets_[RESET_PXD]++;
    return 0;
}

const std::string& TestLocalInfo::GetPxdHostName()
{
    MutexAutoLock lock(&mutex_);
    return pxdHostName_;
}

const std::string& TestLocalInfo::GetAnsHostName()
{
    MutexAutoLock lock(&mutex_);
    return ansHostName_;
}

// Expands to one locked getter for one field of settings_. A new setting needs its field in
// Settings, a declaration in the class and a line in the list below.
#define TEST_LOCAL_INFO_SETTING(type, name, field)                                                                     \
    type TestLocalInfo::name()                                                                                         \
    {                                                                                                                  \
        MutexAutoLock lock(&mutex_);                                                                                   \
        return settings_.field;                                                                                        \
    }

TEST_LOCAL_INFO_SETTING(int, GetPelnaMode, pelnaMode)
TEST_LOCAL_INFO_SETTING(int, GetDinIdleTimeoutSec, dinIdleTimeoutSec)
TEST_LOCAL_INFO_SETTING(int, GetDexIdleTimeoutSec, dexIdleTimeoutSec)
TEST_LOCAL_INFO_SETTING(int, GetP2pIdleTimeoutSec, p2pIdleTimeoutSec)
TEST_LOCAL_INFO_SETTING(int, GetPrxIdleTimeoutSec, prxIdleTimeoutSec)
TEST_LOCAL_INFO_SETTING(int, GetMaxSegmentSize, maxSegmentSize)
TEST_LOCAL_INFO_SETTING(int, GetMaxWindowSize, maxWindowSize)
TEST_LOCAL_INFO_SETTING(int, GetMaxBufferSize, maxBufferSize)
TEST_LOCAL_INFO_SETTING(uint64_t, GetRetransmitInterval, retransmitInterval)
TEST_LOCAL_INFO_SETTING(uint64_t, GetMinRetransmitInterval, minRetransmitInterval)
TEST_LOCAL_INFO_SETTING(uint64_t, GetMaxRetransmitRound, maxRetransmitRound)
TEST_LOCAL_INFO_SETTING(uint64_t, GetEventsTimeout, eventsTimeout)
TEST_LOCAL_INFO_SETTING(int, GetSendBufSize, sendBufSize)
TEST_LOCAL_INFO_SETTING(int, GetDevAidParam, devAidParam)
TEST_LOCAL_INFO_SETTING(int, GetPktDropParam, pktDropParam)
TEST_LOCAL_INFO_SETTING(int, GetAttemptPrxP2PDelaySec, attemptPrxP2PDelaySec)
TEST_LOCAL_INFO_SETTING(int, GetUsePrxDelaySec, usePrxDelaySec)
TEST_LOCAL_INFO_SETTING(uint64_t, GetTsOpenTimeout, tsOpenTimeout)
TEST_LOCAL_INFO_SETTING(uint64_t, GetTsReadTimeout, tsReadTimeout)
TEST_LOCAL_INFO_SETTING(uint64_t, GetTsWriteTimeout, tsWriteTimeout)
TEST_LOCAL_INFO_SETTING(uint64_t, GetTsCloseTimeout, tsCloseTimeout)
TEST_LOCAL_INFO_SETTING(uint64_t, GetFinWaitTimeout, finWaitTimeout)
TEST_LOCAL_INFO_SETTING(uint64_t, GetPacketSendTimeout, packetSendTimeout)
TEST_LOCAL_INFO_SETTING(int, GetPlatformCode, platformCode)
TEST_LOCAL_INFO_SETTING(int, GetTestNetworkEnv, testNetworkEnv)
TEST_LOCAL_INFO_SETTING(int, GetTsAnalysisEnabled, tsAnalysisEnabled)
TEST_LOCAL_INFO_SETTING(int, GetTsAnalysisDbCacheInterval, tsAnalysisDbCacheInterval)
TEST_LOCAL_INFO_SETTING(int, GetAllowDinHeaderOnly, allowDinHeaderOnly)

#undef TEST_LOCAL_INFO_SETTING

void TestLocalInfo::SetAnsNotificationCallback(LocalInfo_AnsCallback callback, void* context)
{
    receivers_.SetAnsCallback(callback, context);
}

// mutex_ isn't held here, so a callback run from receivers_ can call this object's getters without
// blocking on it.
void TestLocalInfo::AnsNotifyIncomingClient(const char* buffer, uint32_t length)
{
    receivers_.NotifyIncomingClient(buffer, length);
}

int TestLocalInfo::CreateEventQueue(uint64_t& handle)
{
    MutexAutoLock lock(&mutex_);
    // Handles count upwards and aren't given out again after a destroy, so a late call with an old
    // handle gets CCD_ERROR_NO_SUCH_QUEUE instead of another reader's events.
    handle = nextQueue_++;
    // The lookup itself inserts the empty queue; without it the new handle would be unknown to
    // PostEvent and GetEvents.
    queues_[handle];
    return 0;
}

// A timeoutMs of -1 waits without limit, 0 polls, and a positive value is a limit in milliseconds.
// Running out of time is no error: it returns 0 with nothing added.
int TestLocalInfo::GetEvents(uint64_t handle, uint32_t maxCount, int timeoutMs,
                             google::protobuf::RepeatedPtrField<ccd::CcdiEvent>* events)
{
    if (timeoutMs < -1 || events == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    MutexAutoLock lock(&mutex_);
    const VPLTime__t start = VPLTime_GetMonotonicTime();
    // VPL times are in microseconds: 5000 ms becomes 5000000. The cast comes first so that the
    // product isn't computed as an int.
    const VPLTime__t limit = timeoutMs < 0 ? VPLTIME_INVALID : (VPLTime__t)timeoutMs * 1000;
    for (;;) {
        // Looked up again on every round, because the wait lets go of mutex_ and the queue may be
        // destroyed meanwhile; an iterator kept across the wait could dangle.
        auto q = queues_.find(handle);
        if (q == queues_.end()) {
            return CCD_ERROR_NO_SUCH_QUEUE;
        }
        if (!q->second.empty()) {
            // maxCount bounds the size of the whole list, including entries the caller left in it:
            // with 4 already there and a maxCount of 10, at most 6 are added. The rest stay queued
            // in order.
            while (!q->second.empty() && (uint32_t)events->size() < maxCount) {
                *events->Add() = q->second.front();
                q->second.pop_front();
            }
            return 0;
        }
        VPLTime__t left = VPLTIME_INVALID;
        if (limit != VPLTIME_INVALID) {
            const VPLTime__t spent = VPLTime_GetMonotonicTime() - start;
            // Time is measured from the one start value, so wake-ups meant for other queues don't
            // prolong the wait. Testing before subtracting keeps left above zero, and a limit of 0
            // returns here without sleeping.
            if (spent >= limit) {
                return 0;
            }
            left = limit - spent;
        }
        const int rv = VPLCond_TimedWait(&eventsChanged_, &mutex_, left);
        // A time-out goes round the loop once more, so an event posted just at the deadline is
        // still delivered; if there is none, the elapsed-time check ends the call.
        if (rv != 0 && rv != VPL_ERR_TIMEOUT) {
            return rv;
        }
    }
}

int TestLocalInfo::DestroyEventQueue(uint64_t handle)
{
    MutexAutoLock lock(&mutex_);
    if (queues_.erase(handle) == 0) {
        return CCD_ERROR_NO_SUCH_QUEUE;
    }
    // Readers blocked on this handle wake, fail to find it and return CCD_ERROR_NO_SUCH_QUEUE;
    // readers of other queues go back to waiting. Undelivered events went with the queue.
    VPLCond_Broadcast(&eventsChanged_);
    return 0;
}

int TestLocalInfo::GetDeviceCcdProtocolVersion(uint64_t deviceId)
{
    MutexAutoLock lock(&mutex_);
    // The local device is answered before the list is searched, so an AddDevice for its own id
    // doesn't change the version reported.
    if (deviceId == deviceId_) {
        return kLocalProtocolVersion;
    }
    auto d = devices_.find(deviceId);
    return d == devices_.end() ? -1 : d->second;
}

bool TestLocalInfo::HasDeviceCcdProtocolVersion(uint64_t deviceId)
{
    // Version 0 counts as known. The lock is left to the called method, which takes it itself.
    return GetDeviceCcdProtocolVersion(deviceId) >= 0;
}

void TestLocalInfo::RegisterNetworkConnectedCallback(void* instanceKey, LocalInfo_NetworkConnectedCallback callback)
{
    receivers_.RegisterNetworkConnected(instanceKey, callback);
}

void TestLocalInfo::UnregisterNetworkConnectedCallback(void* instanceKey)
{
    receivers_.UnregisterNetworkConnected(instanceKey);
}

void TestLocalInfo::ReportNetworkConnected()
{
    receivers_.ReportNetworkConnected();
}

void TestLocalInfo::SetDeviceOnlineCallback(void* context, LocalInfo_DeviceOnlineCallback callback)
{
    receivers_.SetDeviceOnlineCallback(context, callback);
}

void TestLocalInfo::ReportDeviceOnline(uint64_t deviceId)
{
    receivers_.ReportDeviceOnline(deviceId);
}

void TestLocalInfo::RequestLanDeviceRefresh(uint64_t userId, uint64_t deviceId, uint32_t instanceId)
{
    MutexAutoLock lock(&mutex_);
    lanRefreshes_.emplace_back(userId, deviceId, instanceId);
}

void TestLocalInfo::SetStorageRoot(const char* storageRoot)
{
    MutexAutoLock lock(&mutex_);
    // A null root is stored as an empty string, since a std::string can't be assigned from a null
    // pointer.
    storageRoot_ = storageRoot != nullptr ? storageRoot : "";
}

const std::string& TestLocalInfo::GetStorageRoot()
{
    MutexAutoLock lock(&mutex_);
    return storageRoot_;
}

void TestLocalInfo::SetTitleId(uint64_t titleId)
{
    MutexAutoLock lock(&mutex_);
    titleId_ = titleId;
}

uint64_t TestLocalInfo::GetTitleId()
{
    MutexAutoLock lock(&mutex_);
    return titleId_;
}

} // namespace Ts2
