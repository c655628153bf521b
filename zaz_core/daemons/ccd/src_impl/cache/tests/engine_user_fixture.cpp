#include "engine_user_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "cache_internal.h"
#include "ccd_storage.h"
#include "log.h"
#include "ccd_error.h"
#include "config.h"
#include "esc_core.h"
#include "esc_testgen.h"
#include "query.h"
#include "virtual_device.h"
#include "rudiz_soap_call.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_plat.h"
#include "vplhttp2.h"

namespace monitor_test {

zaz::test::TempDir* EngineUserTest::suiteDir_;
familysvc::IdentityStandIn* EngineUserTest::standIn_;
uint64_t EngineUserTest::deviceId_;

void EngineUserTest::SetUpTestSuite()
{
    // The security core takes one master key per process: one stand-in, with
    // its key, serves every suite of the program.
    if (standIn_ != nullptr) {
        return;
    }
    suiteDir_ = new zaz::test::TempDir();
    // One log for the whole program: the logger is set up once.
    static zaz::test::TempDir* logDir = [] {
        auto* d = new zaz::test::TempDir();
        LOGInit("cache_monitor_tests", d->path().c_str());
        return d;
    }();
    (void)logDir;
    int rv = VPL_Init();
    ASSERT_TRUE(rv == 0 || rv == VPL_ERR_IS_INIT) << rv;
    standIn_ = new familysvc::IdentityStandIn();
    ASSERT_TRUE(standIn_->Start(suiteDir_->file("ca.pem")));
    // The device's credentials, minted as the stand-in mints them. The
    // security core starts once per process.
    ASSERT_EQ(0, ESCore_SetMasterSecretKey(standIn_->identity.masterKey()));
    std::vector<uint8_t> configRecord = standIn_->identity.configRecord();
    ASSERT_EQ(0, ESCore_Init(configRecord.data(), (uint32_t)configRecord.size()));
    LoadDeviceCredentials();
    ASSERT_EQ(0, ESCore_GetDeviceGuid(&deviceId_));
    // The same key and record as files, for the virtual device's start.
    std::string hex;
    char h[3];
    for (int i = 0; i < 16; i++) {
        snprintf(h, sizeof(h), "%02x", standIn_->identity.masterKey()[i]);
        hex += h;
    }
    ASSERT_TRUE(zaz::test::WriteFile(suiteDir_->file("master.key"), hex));
    std::vector<uint8_t> record = standIn_->identity.configRecord();
    ASSERT_TRUE(zaz::test::WriteFile(suiteDir_->file("config.rec"), std::string(record.begin(), record.end())));
    for (const char* name : {"master.key", "config.rec"}) {
        ASSERT_EQ(0, chmod(suiteDir_->file(name).c_str(), 0600));
    }
}

const esctest::Credentials& EngineUserTest::credentials()
{
    static esctest::Credentials creds = [] {
        esctest::CredentialOptions options;
        options.deviceName = "VP00000abc";
        return esctest::MakeCredentials(standIn_->identity.masterKey(), options);
    }();
    return creds;
}

void EngineUserTest::LoadDeviceCredentials()
{
    const esctest::Credentials& creds = credentials();
    ASSERT_GE(ESCore_LoadCredentials(creds.secret.data(), (uint32_t)creds.secret.size(), creds.clear.data(),
                                     (uint32_t)creds.clear.size(), 0),
              0);
}

void EngineUserTest::TearDownTestSuite()
{
    // The stand-in stays for the next suite (see SetUpTestSuite).
}

void EngineUserTest::SetUp()
{
    ASSERT_EQ(0, CCDConfig_Init(suiteDir_->path().c_str()));
    snprintf(ccdConfig.esMasterKeyFile, sizeof(ccdConfig.esMasterKeyFile), "%s", suiteDir_->file("master.key").c_str());
    snprintf(ccdConfig.esConfigRecordFile, sizeof(ccdConfig.esConfigRecordFile), "%s",
             suiteDir_->file("config.rec").c_str());
    CCDStorage_Init(root_.path().c_str());
    ASSERT_EQ(0, EventManagerPb_Init());
    ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
    ASSERT_EQ(0, DeviceStateCache_Init());
    // The device's credentials as the engine keeps them, so that the virtual
    // device names this device too.
    rudiz::sharedCredential::DeviceCredential device;
    device.set_device_id(deviceId_);
    device.set_device_creds_clear(std::string(credentials().clear.begin(), credentials().clear.end()));
    device.set_device_creds_secret(std::string(credentials().secret.begin(), credentials().secret.end()));
    device.set_renewal_token("renewal");
    ASSERT_GE(VirtualDevice_LoadSharedCredentials(device), 0);
    ASSERT_EQ(deviceId_, VirtualDevice_GetDeviceId());
    ASSERT_EQ(0, Cache_Init("orvo", false));
    ResetFakeCalls();
    SetPushConnectionUp(false);
    const char* domain = familysvc::InfraServices::kDefaultDomain;
    snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", domain);
    VPLHttp2_SetCaFile(suiteDir_->file("ca.pem").c_str());
    ASSERT_EQ(0, VPLNet_SetConnectTo(standIn_->ConnectTo().c_str()));
    VPLSoap_SetServiceDomain(domain);
    ASSERT_EQ(0, Query_Init());
    identity().OnArrival([this](const std::string& operation) {
        if (operation != "GetCloudInfo") {
            return;
        }
        std::lock_guard<std::mutex> lock(arrivalsMutex_);
        arrivals_.push_back(VPLTime_GetMonotonicTime());
        arrivalsChanged_.notify_all();
    });

    // Alice signs in for real, so that the directory accepts her session.
    rudiz::ias::LoginResponseType response;
    ASSERT_EQ(0, Query_Login(&response, "alice", "alice-password", nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, Cache_LockWrite());
    user_ = &ActivePlayerList[0];
    user_->initSummary(kAlice, "alice", "acct-42");
    ccd::UserSession& session = cache_getMutableSession(*user_);
    session.set_session_handle(response.sessionhandle());
    session.set_session_secret(response.sessionsecret());
    EXPECT_EQ(0, Query_FillSessionServiceTickets(session));
    user_->playerIndex = 0;
    user_->activationId = kActivation;
    EXPECT_EQ(0, writeCachedData(user_, 0));
    Cache_Unlock();
}

void EngineUserTest::TearDown()
{
    if (monitorRunning_) {
        EndActivation();
    }
    identity().OnArrival(nullptr);
    identity().FailAlways("GetCloudInfo", 0);
    identity().ScriptCloudInfo(kAlice, {});
    EXPECT_EQ(0, Query_Quit());
    if (clock_) {
        clock_.reset();
    }
    VPLNet_SetConnectTo(nullptr);
    VPLHttp2_SetCaFile(nullptr);
    Cache_Quit();
    DeviceStateCache_Shutdown();
    VirtualDevice_UnloadCredentials();
    LoadDeviceCredentials();
    EventManagerPb_Quit();
}

zaz::faults::ManualClock& EngineUserTest::UseManualClock()
{
    clock_ = std::make_unique<zaz::faults::ManualClock>();
    AutoAdvanceWhileMonitorWaits();
    return *clock_;
}

bool EngineUserTest::monitorWaitsOnClock()
{
    std::thread::id monitor = CacheMonitor_TimedWaitThreadForTest();
    return monitor != std::thread::id() && clock_->Waiting(monitor);
}

void EngineUserTest::AutoAdvanceWhileMonitorWaits()
{
    // Half a second of real quiet before the clock jumps: far more than a
    // loopback exchange with the stand-in takes.
    clock_->AutoAdvance(500000, [this] { return monitorWaitsOnClock(); });
}

void EngineUserTest::AdvanceOnceMonitorWaits(uint64_t span)
{
    // A bound on a hang, not a measurement: the monitor waits within a
    // moment of a mark.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!monitorWaitsOnClock()) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the monitor never waited on the clock";
        std::this_thread::yield();
    }
    clock_->Advance(span);
}

std::vector<uint64_t> EngineUserTest::WaitForCloudInfoCalls(size_t n)
{
    std::unique_lock<std::mutex> lock(arrivalsMutex_);
    // A bound on a hang, not a measurement.
    arrivalsChanged_.wait_for(lock, std::chrono::seconds(120), [&] { return arrivals_.size() >= n; });
    return arrivals_;
}

size_t EngineUserTest::CloudInfoCalls()
{
    std::lock_guard<std::mutex> lock(arrivalsMutex_);
    return arrivals_.size();
}

void EngineUserTest::StartMonitor()
{
    ASSERT_EQ(0, CacheMonitor_Start(kActivation, &monitor_));
    monitorRunning_ = true;
}

void EngineUserTest::EndActivation()
{
    ASSERT_EQ(0, Cache_LockWrite());
    CachePlayer* p = cache_getTheUser();
    if (p != nullptr && p->activationId == kActivation) {
        p->activationId = 0;
        p->moveWaiters();
        p->wakeupAndClearWaiters(CCD_ERROR_NOT_SIGNED_IN);
        p->wakeUpdaterThread();
    }
    Cache_Unlock();
    if (monitorRunning_) {
        EXPECT_EQ(0, CacheMonitor_Join(&monitor_));
        monitorRunning_ = false;
    }
}

std::vector<ccd::CcdiEvent> EngineUserTest::TakeEvents()
{
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
    return std::vector<ccd::CcdiEvent>(events.begin(), events.end());
}

void EngineUserTest::JoinMonitor()
{
    ASSERT_TRUE(monitorRunning_);
    EXPECT_EQ(0, CacheMonitor_Join(&monitor_));
    monitorRunning_ = false;
}

void EngineUserTest::RestartActivation()
{
    if (monitorRunning_) {
        EndActivation();
    }
    ASSERT_EQ(0, Cache_LockWrite());
    user_->activationId = kActivation;
    user_->next = CACHE_TIME_NONE;
    user_->max = CACHE_TIME_NONE;
    Cache_Unlock();
    StartMonitor();
}

} // namespace monitor_test
