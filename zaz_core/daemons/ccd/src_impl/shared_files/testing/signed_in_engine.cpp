#include "signed_in_engine.h"

#include <filesystem>
#include <mutex>

#include "EventManagerPb.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "esc_core.h"
#include "esc_testgen.h"
#include "log.h"
#include "query.h"
#include "rudiz_soap_call.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_plat.h"
#include "vplhttp2.h"

namespace shared_files_test {
namespace {

std::mutex s_mutex;
std::vector<std::string> s_monitor;
std::function<int()> s_refresh;

std::string Items(const CacheItemMask& mask)
{
    std::string out;
    for (bool b : mask.items) {
        out += b ? '1' : '0';
    }
    return out;
}

const std::string& LogRoot()
{
    static zaz::test::TempDir* dir = [] {
        auto* d = new zaz::test::TempDir();
        LOGInit("shared_files_tests", d->path().c_str());
        return d;
    }();
    return dir->path();
}

} // namespace

Services& TheServices()
{
    // The security core starts once per process: one stand-in, with its
    // master key, serves every test of the process.
    static Services* services = [] {
        LogRoot();
        int rv = VPL_Init();
        EXPECT_TRUE(rv == 0 || rv == VPL_ERR_IS_INIT) << rv;
        auto* s = new Services();
        EXPECT_TRUE(s->standIn.Start(s->tmp.file("ca.pem")));
        EXPECT_TRUE(s->plain.Start());
        familysvc::IdentityDirectory& identity = s->standIn.identity;
        EXPECT_EQ(0, ESCore_SetMasterSecretKey(identity.masterKey()));
        std::vector<uint8_t> record = identity.configRecord();
        EXPECT_EQ(0, ESCore_Init(record.data(), (uint32_t)record.size()));
        esctest::CredentialOptions options;
        options.deviceName = "VP00000abc";
        esctest::Credentials creds = esctest::MakeCredentials(identity.masterKey(), options);
        EXPECT_GE(ESCore_LoadCredentials(creds.secret.data(), (uint32_t)creds.secret.size(), creds.clear.data(),
                                         (uint32_t)creds.clear.size(), 0),
                  0);
        return s;
    }();
    return *services;
}

std::vector<std::string> MonitorCalls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_monitor;
}

void SetMonitorRefresh(std::function<int()> refresh)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_refresh = std::move(refresh);
}

std::string LogText()
{
    LOGShutdown();
    std::string text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(LogRoot() + "/logs")) {
        if (e.is_regular_file()) {
            text += zaz::test::ReadFile(e.path().string());
        }
    }
    return text;
}

void SignedInEngine::SetUp()
{
    Services& s = TheServices();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_monitor.clear();
        s_refresh = nullptr;
    }
    // The stand-in outlives the case: alice starts each one without the
    // datasets an earlier case (or round of a repeated run) made her.
    s.standIn.identity.ForgetDatasets(kAlice);
    ASSERT_EQ(0, CCDConfig_Init(root_.path().c_str()));
    snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", familysvc::InfraServices::kDefaultDomain);
    VPLHttp2_SetCaFile(s.tmp.file("ca.pem").c_str());
    const std::string port = std::to_string(s.standIn.server.port());
    const std::string plainPort = std::to_string(s.plain.port());
    ASSERT_EQ(0, VPLNet_SetConnectTo(("www.orvo.com:443=127.0.0.1:" + port + ",www-c7.orvo.com:443=127.0.0.1:" + port +
                                      ",www.orvo.com:80=127.0.0.1:" + plainPort +
                                      ",www-c7.orvo.com:80=127.0.0.1:" + plainPort)
                                         .c_str()));
    VPLSoap_SetServiceDomain(familysvc::InfraServices::kDefaultDomain);
    ASSERT_EQ(0, Query_Init());

    CCDStorage_Init(root_.path().c_str());
    ASSERT_EQ(0, EventManagerPb_Init());
    ASSERT_EQ(0, Cache_Init("orvo", false));

    rudiz::ias::LoginResponseType login;
    ASSERT_EQ(0, Query_Login(&login, "alice", "alice-password", nullptr, nullptr, nullptr, nullptr));
    ccd::UserSession session;
    session.set_session_handle(login.sessionhandle());
    session.set_session_secret(login.sessionsecret());
    ASSERT_EQ(0, Query_FillSessionServiceTickets(session));
    secret_ = login.sessionsecret();
    sessionHandle_ = login.sessionhandle();

    ASSERT_EQ(0, Cache_LockWrite());
    CachePlayer& slot = ActivePlayerList[0];
    slot.initSummary(kAlice, "alice", "acct-42");
    slot.cachedData.mutable_summary()->set_cluster_id(kAliceCluster);
    cache_getMutableSession(slot) = session;
    slot.playerIndex = 0;
    slot.activationId = 7;
    activationId_ = 7;
    EXPECT_EQ(0, writeCachedData(&slot, 0));
    Cache_Unlock();
}

void SignedInEngine::TearDown()
{
    Cache_Quit();
    EventManagerPb_Quit();
    Query_Quit();
    VPLNet_SetConnectTo(nullptr);
    VPLHttp2_SetCaFile(nullptr);
}

void SignedInEngine::CacheDataset(uint64_t id, const std::string& name, int type)
{
    ASSERT_EQ(0, Cache_LockWrite());
    rudiz::vsDirectory::DatasetDetail* d =
        ActivePlayerList[0].cachedData.mutable_details()->add_datasets()->mutable_details();
    d->set_datasetid(id);
    d->set_datasetname(name);
    d->set_datasettype(static_cast<rudiz::vsDirectory::DatasetType>(type));
    Cache_Unlock();
}

void SignedInEngine::CacheStandInDatasets()
{
    for (const familysvc::Dataset& d : TheServices().standIn.identity.datasets(kAlice)) {
        rudiz::vsDirectory::DatasetType type;
        ASSERT_TRUE(rudiz::vsDirectory::DatasetType_Parse(d.type, &type)) << d.type;
        CacheDataset(d.datasetId, d.name, type);
    }
}

} // namespace shared_files_test

// ---- the recording fake of the cache monitor --------------------------------
// Every function of the monitor's object is here, so that the real one is
// never pulled from the cache's library. No monitor thread runs: a refresh is
// what the test scripts with SetMonitorRefresh.

namespace shared_files_test {
namespace {

void RecordMonitor(const std::string& call)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_monitor.push_back(call);
}

} // namespace
} // namespace shared_files_test

std::string CacheMonitor_MaskText(const CacheItemMask& mask)
{
    static const char* const kNames[] = {"dsets", "subs", "devices", "psns"};
    std::string out = "{";
    for (int i = 0; i < 4; i++) {
        if (mask.items[i]) {
            out += std::string(" ") + kNames[i];
        }
    }
    return out + " }";
}

void cacheMonitor_privMarkDirty(CachePlayer* player, const CacheItemMask& mask)
{
    shared_files_test::RecordMonitor("MarkDirty(" + std::to_string(player->user_id()) + "," +
                                     shared_files_test::Items(mask) + ")");
}

void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask)
{
    shared_files_test::RecordMonitor("MarkDirty(" + std::to_string(userId) + "," + shared_files_test::Items(mask) +
                                     ")");
}

void CacheMonitor_MarkDirtyAll(const CacheItemMask& mask)
{
    shared_files_test::RecordMonitor("MarkDirtyAll(" + shared_files_test::Items(mask) + ")");
}

int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask)
{
    // The refresh runs under no cache hold: it waits for the directory.
    EXPECT_FALSE(Cache_ThreadHasLock());
    std::function<int()> refresh;
    {
        std::lock_guard<std::mutex> lock(shared_files_test::s_mutex);
        shared_files_test::s_monitor.push_back("UpdateIfNeeded(" + std::to_string(activationId) + "," +
                                               shared_files_test::Items(mask) + ")");
        refresh = shared_files_test::s_refresh;
    }
    return refresh ? refresh() : 0;
}

int CacheMonitor_UpdateIfNeeded(int byUserId, uint64_t userId, const CacheItemMask& mask)
{
    uint32_t activationId = 0;
    {
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv < 0) {
            return rv;
        }
        CachePlayer* p = cache_getSyncUser(byUserId, userId);
        if (p == nullptr) {
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        activationId = p->activationId;
    }
    return CacheMonitor_UpdateIfNeeded(activationId, mask);
}

int CacheMonitor_VsdsThreadFn(uint32_t)
{
    return 0;
}

void CacheMonitor_CleanupSemaphore(uint32_t, VPLSem__t* sem)
{
    VPLSem_Destroy(sem);
}

int CacheMonitor_Start(uint32_t activationId, VPLDetachableThreadHandle_t*)
{
    shared_files_test::RecordMonitor("Start(" + std::to_string(activationId) + ")");
    return 0;
}

int CacheMonitor_Join(VPLDetachableThreadHandle_t*)
{
    return 0;
}

int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out, bool skipRefresh)
{
    if (!skipRefresh) {
        CacheItemMask datasets;
        datasets.items[CACHE_ITEM_DATASETS] = true;
        int rv = CacheMonitor_UpdateIfNeeded(1, userId, datasets);
        if (rv != 0) {
            return rv;
        }
    }
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv < 0) {
        return rv;
    }
    CachePlayer* p = cache_getUserByUserId(userId);
    if (p == nullptr) {
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    out.clear_dataset_details();
    out.clear_created_for_this_device();
    for (const ccd::CachedDataset& ds : p->details().datasets()) {
        out.add_dataset_details()->CopyFrom(ds.details());
        out.add_created_for_this_device(false);
    }
    return 0;
}

void Cache_NotifySyncDownModule(uint64_t userId, uint64_t datasetId, int flag)
{
    shared_files_test::RecordMonitor("NotifySyncDown(" + std::to_string(userId) + "," + std::to_string(datasetId) +
                                     "," + std::to_string(flag) + ")");
}
