// Sign-in, sign-out, activation and migration through the call interface and
// the cache, against the family-services stand-in over HTTPS on loopback.
// The user's modules are a recorder: one ordered log of every start and stop
// step, with a failure injectable at any of them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "cache.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "cache_user.h"
#include "cache_user_modules.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "config.h"
#include "esc_testgen.h"
#include "family_services.h"
#include "fw_security.h"
#include "identity_directory.h"
#include "identity_stand_in.h"
#include "http_service.h"
#include "local_servers_user.h"
#include "log.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"
#include "rudiz_soap_call.h"
#include "test_support.h"
#include "ts_ext_server.h"
#include "virtual_device.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_plat.h"
#include "vplhttp2.h"

namespace {

// ---- the module recorder ---------------------------------------------------

struct Recorder {
    std::vector<std::string> log;
    std::map<std::string, int> failures;
    std::map<std::string, std::function<void()>> actions; // run when the step runs

    int step(const std::string& name)
    {
        log.push_back(name);
        auto a = actions.find(name);
        if (a != actions.end()) {
            a->second();
        }
        auto it = failures.find(name);
        return it == failures.end() ? 0 : it->second;
    }
};
Recorder g_rec;

// The credential steps that fail, and the monitor spawn's result.
std::map<std::string, int> g_credentialFailures;
int g_spawnFailure = 0;

int CredentialStep(const char* name)
{
    auto it = g_credentialFailures.find(name);
    return it == g_credentialFailures.end() ? 0 : it->second;
}

// Steps that take the logout flag are logged with "+" when it is set.
CacheUserModules RecordingModules()
{
    CacheUserModules m;
    auto plain = [](const char* name) { return [name](auto&&...) { return g_rec.step(name); }; };
    auto flagged = [](const char* name) {
        return [name](bool logout) { return g_rec.step(std::string(name) + (logout ? "+" : "")); };
    };
    // The credentials are asked for before the start; a test makes any of
    // these steps fail.
    m.getYubCredential = [](std::string&) {
        int rv = CredentialStep("getYub");
        return rv != 0 ? rv : CCD_ERROR_NOT_FOUND;
    };
    m.createYubCredential = [](std::string& c) {
        c = "yub";
        return CredentialStep("createYub");
    };
    m.setYubCredential = [](const std::string&) { return CredentialStep("setYub"); };
    m.getVqlCredential = [](std::string&) { return CCD_ERROR_NOT_FOUND; };
    m.createVqlCredential = [](std::string& c) {
        c = "vql";
        return CredentialStep("createVql");
    };
    m.setVqlCredential = [](const std::string&) { return CredentialStep("setVql"); };
    m.setClusterHostnames = plain("setClusterHostnames");
    m.ansStart = plain("ansStart");
    m.updateDeviceList = plain("updateDeviceList");
    m.setIasUser = plain("setIasUser");
    m.mcaSetUser = plain("mcaSetUser");
    m.createLocalInfo = plain("createLocalInfo");
    m.startTunnel = plain("startTunnel");
    m.startIotNotifier = plain("startIotNotifier");
    m.startHttpService = plain("startHttpService");
    m.syncDownStart = plain("syncDownStart");
    m.syncUpStart = plain("syncUpStart");
    m.processDatasetList = plain("processDatasetList");
    m.docSyncDownStart = plain("docSyncDownStart");
    m.statMgrStart = plain("statMgrStart");
    m.thumbResumeMigrate = plain("thumbResumeMigrate");
    m.syncFeatureLock = plain("syncFeatureLock");
    m.updatePowerMode = plain("updatePowerMode");
    m.syncFeatureUnlock = plain("syncFeatureUnlock");
    m.lanStartDiscovery = plain("lanStartDiscovery");
    m.removeAllPinnedMedia = plain("removeAllPinnedMedia");
    m.pinnedMediaDestroy = plain("pinnedMediaDestroy");
    m.thumbStopMigrate = plain("thumbStopMigrate");
    m.statMgrStop = plain("statMgrStop");
    m.docPondraDisable = flagged("docPondraDisable");
    m.docSyncDownStop = flagged("docSyncDownStop");
    m.syncFeatureRemoveAll = flagged("syncFeatureRemoveAll");
    m.syncUpStop = flagged("syncUpStop");
    m.syncDownStop = flagged("syncDownStop");
    m.stopLocalServers = plain("stopLocalServers");
    m.lanStopDiscovery = plain("lanStopDiscovery");
    m.vistrelDestroy = plain("vistrelDestroy");
    m.mcaLogout = plain("mcaLogout");
    m.ansStop = plain("ansStop");
    m.restoreDefaultHostnames = plain("restoreDefaultHostnames");
    m.clearDeviceStates = plain("clearDeviceStates");
    return m;
}

const std::vector<std::string> kStart = {
    "setClusterHostnames", "ansStart",          "updateDeviceList", "setIasUser",         "mcaSetUser", "createLocalInfo",
    "startTunnel",         "startIotNotifier",  "startHttpService", "syncDownStart",      "syncUpStart",
    "processDatasetList",  "docSyncDownStart",  "statMgrStart",     "thumbResumeMigrate", "syncFeatureLock",
    "updatePowerMode",     "syncFeatureUnlock", "lanStartDiscovery"};

// The stop from its step `from` (1-based) on.
std::vector<std::string> Stop(int from, bool logout)
{
    const char* f = logout ? "+" : "";
    std::vector<std::string> all = {"removeAllPinnedMedia",
                                    "pinnedMediaDestroy",
                                    "thumbStopMigrate",
                                    "statMgrStop",
                                    std::string("docPondraDisable") + f,
                                    std::string("docSyncDownStop") + f,
                                    std::string("syncFeatureRemoveAll") + f,
                                    std::string("syncUpStop") + f,
                                    std::string("syncDownStop") + f,
                                    "stopLocalServers",
                                    "lanStopDiscovery",
                                    "vistrelDestroy",
                                    "mcaLogout",
                                    "ansStop",
                                    "restoreDefaultHostnames",
                                    "clearDeviceStates"};
    std::vector<std::string> out;
    for (int i = from - 1; i < (int)all.size(); i++) {
        // Pinned media items go only when the user signs out.
        if (i == 0 && !logout) {
            continue;
        }
        out.push_back(all[i]);
    }
    return out;
}

std::vector<std::string> StartUpTo(const std::string& last)
{
    std::vector<std::string> out;
    for (const std::string& s : kStart) {
        out.push_back(s);
        if (s == last) {
            break;
        }
    }
    return out;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the monitor's thread, recorded ---------------------------------------------

int SpawnMonitor(uint32_t)
{
    return g_spawnFailure;
}

} // namespace

namespace {

using familysvc::IdentityStandIn;
using familysvc::InfraServices;

const uint64_t kAlice = 42;

class CacheUserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        LOGInit("cache_user_test", tmp_->path().c_str());
        int rv = VPL_Init();
        ASSERT_TRUE(rv == 0 || rv == VPL_ERR_IS_INIT) << rv;
        standIn_ = new IdentityStandIn();
        // The security core keeps the first run's master key for the whole
        // process: a repeated run's stand-in seals under that key too.
        standIn_->identity.UseTheProcessMasterKey();
        ASSERT_TRUE(standIn_->Start(tmp_->file("ca.pem")));
        ASSERT_EQ(0, EventManagerPb_Init());
        ASSERT_EQ(0, DeviceStateCache_Init());
        // The security core starts once per process, with the stand-in's
        // master key and record.
        ASSERT_EQ(0, CCDConfig_Init(tmp_->path().c_str()));
        std::string key = tmp_->file("master.key");
        std::string record = tmp_->file("config.rec");
        auto* k = standIn_->identity.masterKey();
        std::vector<uint8_t> rec = standIn_->identity.configRecord();
        std::string hex;
        for (int i = 0; i < 16; i++) {
            char two[3];
            snprintf(two, sizeof(two), "%02x", k[i]);
            hex += two;
        }
        ASSERT_TRUE(zaz::test::WriteFile(key, hex));
        ASSERT_TRUE(zaz::test::WriteFile(record, std::string(rec.begin(), rec.end())));
        ASSERT_EQ(0, chmod(key.c_str(), 0600));
        ASSERT_EQ(0, chmod(record.c_str(), 0600));
        snprintf(ccdConfig.esMasterKeyFile, sizeof(ccdConfig.esMasterKeyFile), "%s", key.c_str());
        snprintf(ccdConfig.esConfigRecordFile, sizeof(ccdConfig.esConfigRecordFile), "%s", record.c_str());
        ASSERT_EQ(0, VirtualDevice_StartSecurityCore());
    }

    static void TearDownTestSuite()
    {
        DeviceStateCache_Shutdown();
        EventManagerPb_Quit();
        delete standIn_;
        delete tmp_;
    }

    void SetUp() override
    {
        static int run = 0;
        std::string base = tmp_->path() + "/run" + std::to_string(++run);
        fw::security::Keychain_Configure({base + "/keychain", "SEED1", "com.example.photos"});
        std::string keyFile = ccdConfig.esMasterKeyFile;
        std::string recordFile = ccdConfig.esConfigRecordFile;
        ASSERT_EQ(0, CCDConfig_Init(tmp_->path().c_str()));
        snprintf(ccdConfig.esMasterKeyFile, sizeof(ccdConfig.esMasterKeyFile), "%s", keyFile.c_str());
        snprintf(ccdConfig.esConfigRecordFile, sizeof(ccdConfig.esConfigRecordFile), "%s", recordFile.c_str());
        snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", InfraServices::kDefaultDomain);
        CCDStorage_Init((base + "/app").c_str());
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        ASSERT_EQ(0, VPLNet_SetConnectTo(standIn_->ConnectTo().c_str()));
        VPLSoap_SetServiceDomain(InfraServices::kDefaultDomain);
        ASSERT_EQ(0, Query_Init());
        ASSERT_EQ(0, Cache_Init("orvo", false));
        g_rec = Recorder();
        g_credentialFailures.clear();
        g_spawnFailure = 0;
        CacheUserModules m = RecordingModules();
        CacheUser_SetModules(&m);
        CacheUser_SetMonitorSpawner(SpawnMonitor);
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
        before_ = standIn_->identity.calls().size();
    }

    void TearDown() override
    {
        Cache_Quit();
        CacheUser_SetModules(nullptr);
        CacheUser_SetMonitorSpawner(nullptr);
        EventManagerPb_DestroyQueue(queue_);
        VirtualDevice_UnloadCredentials();
        EXPECT_EQ(0, Query_Quit());
        VPLNet_SetConnectTo(nullptr);
        standIn_->infra.ClearReplies();
        fw::security::Keychain_ResetConfig();
    }

    static ccd::LoginInput AliceLogin()
    {
        ccd::LoginInput in;
        in.set_player_index(0);
        in.set_user_name("alice");
        in.set_password("alice-password");
        return in;
    }

    // Signs alice in through the call interface; the recorder starts empty.
    void SignIn()
    {
        ccd::LoginOutput out;
        ASSERT_EQ(0, CCDILogin(AliceLogin(), &out));
        ASSERT_EQ(kAlice, out.user_id());
        g_rec.log.clear();
        Events();
    }

    // The identity-service operations since the test began, in order.
    std::vector<std::string> Calls(const std::string& only = "")
    {
        std::vector<std::string> out;
        std::vector<familysvc::ServiceCall> calls = standIn_->identity.calls();
        for (size_t i = before_; i < calls.size(); i++) {
            if (only.empty() || calls[i].operation == only) {
                out.push_back(calls[i].operation);
            }
        }
        return out;
    }

    std::string LastBody(const std::string& operation)
    {
        std::vector<familysvc::ServiceCall> calls = standIn_->identity.calls(operation);
        return calls.empty() ? "" : calls.back().body;
    }

    // "login:<id>" and "logout:<id>:<reason>" for the events since the last call.
    std::vector<std::string> Events()
    {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
        std::vector<std::string> out;
        for (const ccd::CcdiEvent& e : events) {
            if (e.has_user_login()) {
                out.push_back("login:" + std::to_string(e.user_login().user_id()));
            }
            if (e.has_user_logout()) {
                out.push_back("logout:" + std::to_string(e.user_logout().user_id()) + ":" +
                              std::to_string(e.user_logout().reason()));
            }
        }
        return out;
    }

    static ccd::CCDMainState MainState()
    {
        CacheAutoLock lock;
        EXPECT_EQ(0, lock.LockForRead());
        return cache_getMainState();
    }

    // The signed-in user's session, or an empty one when nobody is.
    static ccd::UserSession Session()
    {
        CacheAutoLock lock;
        EXPECT_EQ(0, lock.LockForRead());
        CachePlayer* p = cache_getTheUser();
        return p == nullptr ? ccd::UserSession() : p->details().session();
    }

    static bool Active()
    {
        CacheAutoLock lock;
        EXPECT_EQ(0, lock.LockForRead());
        CachePlayer* p = cache_getTheUser();
        return p != nullptr && p->activationId != 0 && p->modulesStarted;
    }

    static ccd::CachedUserDetails Disk(uint64_t userId = kAlice)
    {
        ccd::CachedUserSummary summary;
        ccd::CachedUserDetails details;
        EXPECT_EQ(0, readCachedUserData(userId, &summary, &details));
        return details;
    }

    // Whether the stand-in still knows the session.
    static bool Live(uint64_t sessionHandle) { return !standIn_->identity.sessionSecret(sessionHandle).empty(); }

    static zaz::test::TempDir* tmp_;
    static IdentityStandIn* standIn_;
    uint64_t queue_ = 0;
    size_t before_ = 0;
};

zaz::test::TempDir* CacheUserTest::tmp_;
IdentityStandIn* CacheUserTest::standIn_;

TEST_F(CacheUserTest, FirstSignInRegistersActivatesAndSharesThenSignOutUndoesIt)
{
    ccd::LoginOutput out;
    ASSERT_EQ(0, CCDILogin(AliceLogin(), &out));
    EXPECT_EQ(kAlice, out.user_id());
    EXPECT_FALSE(out.has_error_message());

    // The device registered first, then the engine's session, its
    // notification credentials, the activation's IoT dataset (the user has
    // none yet), and the second session for the family.
    EXPECT_EQ(std::vector<std::string>({"RegisterVirtualDevice", "Login", "GetSessionKey", "AddDataSet", "Login"}),
              [&] {
                  std::vector<std::string> c;
                  for (const std::string& op : Calls()) {
                      if (op != "RenewVirtualDeviceCredentials") {
                          c.push_back(op);
                      }
                  }
                  return c;
              }());
    EXPECT_TRUE(VirtualDevice_CredentialFilesExist());
    EXPECT_NE(0u, VirtualDevice_GetDeviceId());

    // userdata.bin holds the session with every ticket and the notification
    // credentials the identity service gave.
    ccd::CachedUserDetails d = Disk();
    const ccd::UserSession& s = d.session();
    EXPECT_TRUE(Live(s.session_handle()));
    for (const std::string* t : {&s.ias_ticket(), &s.ops_ticket(), &s.community_ticket(), &s.vs_ticket(),
                                 &s.ecommerce_ticket(), &s.storage_ticket(), &s.app_ticket(), &s.gks_ticket()}) {
        EXPECT_EQ(20u, t->size());
    }
    EXPECT_EQ(familysvc::IdentityDirectory::Ticket(standIn_->identity.sessionSecret(s.session_handle()), "IAS"),
              s.ias_ticket());
    EXPECT_EQ("0123456789abcdef0123", s.ans_session_key());
    EXPECT_EQ("login-blob", s.ans_login_blob());
    EXPECT_EQ(11u, s.instance_id());

    // Activated: modules in order, recorded as signed in, login posted.
    EXPECT_EQ(kStart, g_rec.log);
    EXPECT_TRUE(Active());
    EXPECT_EQ(kAlice, MainState().logged_in_user());
    EXPECT_TRUE(MainState().single_sign_on());
    EXPECT_EQ(std::vector<std::string>({"login:42"}), Events());

    // The family's programs get a session of their own.
    rudiz::sharedCredential::UserCredential shared;
    ASSERT_EQ(0, GetUserCredential("orvo", shared));
    EXPECT_EQ("alice", shared.user_name());
    rudiz::ias::LoginResponseType sharedAnswer;
    ASSERT_TRUE(sharedAnswer.ParseFromString(shared.ias_output()));
    EXPECT_EQ(kAlice, sharedAnswer.userid());
    EXPECT_NE(s.session_handle(), sharedAnswer.sessionhandle());
    EXPECT_TRUE(Live(sharedAnswer.sessionhandle()));

    // Sign-out: modules stop with the logout flag, the session ends at the
    // service and on disk, and the user is recorded as signed out.
    g_rec.log.clear();
    ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
    EXPECT_EQ(Stop(1, true), g_rec.log);
    EXPECT_FALSE(Live(s.session_handle()));
    EXPECT_FALSE(Disk().session().has_session_handle());
    EXPECT_EQ(0u, MainState().logged_in_user());
    EXPECT_FALSE(MainState().single_sign_on());
    ASSERT_EQ(1, MainState().logged_out_users_size());
    EXPECT_EQ("alice", MainState().logged_out_users(0).username());
    EXPECT_EQ(std::vector<std::string>({"logout:42:2"}), Events());
    EXPECT_FALSE(Active());
}

// The local service running as in a started engine (so that the user's
// upload agent starts with the modules), until the end of the scope.
struct LocalServiceRunning {
    LocalServers* servers = LocalServers_Get();
    bool started = false;
    LocalServiceRunning()
    {
        HttpService_Construct(&servers->httpService, htonl(INADDR_LOOPBACK), 0);
        started = HttpService_Start(servers->httpService) == 0;
    }
    ~LocalServiceRunning() { HttpService_Stop(&servers->httpService); }
};

TEST_F(CacheUserTest, TheEnginesOwnModulesStartAndStop)
{
    // The real modules where they exist, the stand-ins elsewhere: the
    // service clients move to the user's cluster and back, the tunnel's
    // local information comes and goes. The local service runs as in a
    // started engine, so the user's upload agent starts with the modules.
    LocalServiceRunning service;
    ASSERT_TRUE(service.started);
    CacheUser_SetModules(nullptr);
    ccd::LoginOutput out;
    ASSERT_EQ(0, CCDILogin(AliceLogin(), &out));
    EXPECT_TRUE(Active());
    EXPECT_TRUE(LocalServers_HasLocalInfo());
    EXPECT_EQ(kAlice, Query_GetIasUser());
    std::vector<familysvc::ServiceCall> logins = standIn_->identity.calls("Login");
    ASSERT_LE(2u, logins.size());
    // The family's session is asked for after the activation.
    EXPECT_EQ(0u, logins[logins.size() - 2].host.find("www.orvo.com"));
    EXPECT_EQ(0u, logins.back().host.find("www-c7.orvo.com"));

    ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
    EXPECT_FALSE(Active());
    EXPECT_FALSE(LocalServers_HasLocalInfo());
    // The sign-out at the service comes after the modules stopped.
    EXPECT_EQ(0u, standIn_->identity.calls("Logout").back().host.find("www.orvo.com"));
}

// The tunnel's extension server runs with the user's modules only when bit
// 0x10 of enableTs is set, and stops with them.
TEST_F(CacheUserTest, TheExtensionServerRunsOnlyWithItsBitOfEnableTs)
{
    LocalServiceRunning service;
    ASSERT_TRUE(service.started);
    struct Restore {
        int enableTs = ccdConfig.enableTs;
        ~Restore() { ccdConfig.enableTs = enableTs; }
    } restore;
    CacheUser_SetModules(nullptr);
    for (int enableTs : {4, 0x14}) {
        SCOPED_TRACE(enableTs);
        ccdConfig.enableTs = enableTs;
        ccd::LoginOutput out;
        ASSERT_EQ(0, CCDILogin(AliceLogin(), &out));
        uint16_t port = 77;
        if (enableTs & 0x10) {
            EXPECT_EQ(0, TSExtGetPort(port));
            EXPECT_NE(0, port);
        } else {
            EXPECT_EQ(CCD_ERROR_TS_EXT_NOT_RUNNING, TSExtGetPort(port));
            EXPECT_EQ(0, port);
        }
        ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
        port = 77;
        EXPECT_EQ(CCD_ERROR_TS_EXT_NOT_RUNNING, TSExtGetPort(port));
        EXPECT_EQ(0, port);
    }
}

TEST_F(CacheUserTest, ReturningUserKeepsSettingsAndLosesCachedLists)
{
    SignIn();
    ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
    {
        // Lists the monitor filled and a setting of the user.
        CacheAutoLock lock;
        ASSERT_EQ(0, lock.LockForWrite());
        CachePlayer record;
        ASSERT_EQ(0,
                  readCachedUserData(kAlice, record.cachedData.mutable_summary(), record.cachedData.mutable_details()));
        ccd::CachedUserDetails* d = record.cachedData.mutable_details();
        rudiz::vsDirectory::DatasetDetail* ds = d->add_datasets()->mutable_details();
        ds->set_datasetid(5);
        ds->set_datasetname("photos");
        ds->set_contenttype("USER");
        ds->set_lastupdated(1);
        rudiz::vsDirectory::DeviceInfo* dev = d->add_linked_devices();
        dev->set_deviceid(6);
        dev->set_deviceclass("PC");
        rudiz::vsDirectory::UserStorage* node = d->add_user_storage();
        node->set_storageclusterid(7);
        node->set_usagelimit(1);
        d->set_notes_sync_enabled(true);
        ASSERT_EQ(0, writeCachedData(&record, 0)) << record.cachedData.InitializationErrorString();
    }
    SignIn();
    ccd::CachedUserDetails d = Disk();
    EXPECT_TRUE(d.notes_sync_enabled());
    EXPECT_EQ(0, d.datasets_size());
    EXPECT_EQ(0, d.linked_devices_size());
    EXPECT_EQ(0, d.user_storage_size());
    EXPECT_TRUE(Live(d.session().session_handle()));
}

// An engine stop and start between the sign-out and the next sign-in: the
// start finds nobody signed in, and the returning user's sign-in must still
// find their record and keep every setting.
TEST_F(CacheUserTest, ReturningUserKeepsSettingsAcrossAnEngineRestart)
{
    SignIn();
    ccd::UpdateSyncSettingsInput in;
    in.set_user_id(kAlice);
    in.set_enable_background_data(false);
    in.set_enable_auto_sync(false);
    in.set_enable_mobile_network_data(false);
    ccd::UpdateSyncSettingsOutput out;
    ASSERT_EQ(0, CCDIUpdateSyncSettings(in, &out));
    ccd::CachedUserDetails before = Disk();
    ASSERT_TRUE(before.background_data_disabled());
    ASSERT_TRUE(before.auto_sync_disabled());
    ASSERT_TRUE(before.mobile_network_data_disabled());
    ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));

    // What the engine stop and start do to the cache; a new process starts
    // from the same empty state.
    ASSERT_EQ(0, Cache_Quit());
    ASSERT_EQ(0, Cache_Init("orvo", true));
    SignIn();

    ccd::CachedUserDetails after = Disk();
    EXPECT_NE(before.session().session_handle(), after.session().session_handle());
    for (ccd::CachedUserDetails* d : {&before, &after}) {
        d->clear_session();
        d->clear_datasets();
        d->clear_linked_devices();
        d->clear_user_storage();
    }
    EXPECT_EQ(before.SerializePartialAsString(), after.SerializePartialAsString());
}

// A sign-out decided for a session that is no longer the current one (the
// monitor's pass began before a new sign-in) leaves the new session alone;
// one for the current session signs the user out.
TEST_F(CacheUserTest, ASignOutForAnOlderSessionLeavesTheNewOneSignedIn)
{
    SignIn();
    const uint64_t current = Session().session_handle();
    Cache_DeactivateUserForLogout(current + 1, ccd::LOGOUT_REASON_USER_LOGOUT);
    EXPECT_TRUE(Active());
    EXPECT_EQ(current, Session().session_handle());
    EXPECT_TRUE(Events().empty());

    Cache_DeactivateUserForLogout(current, ccd::LOGOUT_REASON_USER_LOGOUT);
    EXPECT_FALSE(Active());
    EXPECT_EQ(std::vector<std::string>({"logout:42:" + std::to_string((int)ccd::LOGOUT_REASON_USER_LOGOUT)}), Events());
}

// The application credentials go with the session: after a sign-out the
// user's cache file holds neither.
TEST_F(CacheUserTest, SignOutTakesTheApplicationCredentialsOutOfTheCacheFile)
{
    SignIn();
    {
        CacheAutoLock lock;
        ASSERT_EQ(0, lock.LockForWrite());
        CachePlayer* p = cache_getTheUser();
        ASSERT_NE(nullptr, p);
        p->cachedData.mutable_details()->set_yub_credential("yub");
        p->cachedData.mutable_details()->set_vql_credential("vql");
        ASSERT_EQ(0, writeCachedData(p, 0));
    }
    ASSERT_TRUE(Disk().has_yub_credential());
    ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
    ccd::CachedUserDetails d = Disk();
    EXPECT_FALSE(d.has_yub_credential());
    EXPECT_FALSE(d.has_vql_credential());
    EXPECT_FALSE(d.session().has_session_handle());
}

TEST_F(CacheUserTest, LocalServiceSignInSharesOnlyWhenAsked)
{
    // Without the single sign-on flag the family gets no session of its own
    // and the main state records the flag as off.
    uint64_t userId = 0;
    std::string error;
    ASSERT_EQ(0, Cache_Login("alice", "alice-password", nullptr, nullptr, nullptr, "0", 0, &userId, &error));
    EXPECT_EQ(kAlice, userId);
    EXPECT_EQ(1u, Calls("Login").size());
    EXPECT_FALSE(MainState().single_sign_on());
    rudiz::sharedCredential::UserCredential shared;
    EXPECT_NE(0, GetUserCredential("orvo", shared));
    EXPECT_EQ(kStart, g_rec.log);

    // A wrong password comes back with the service's text.
    ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
    EXPECT_GT(0, Cache_Login("alice", "wrong", nullptr, nullptr, nullptr, "0", 1, &userId, &error));
    EXPECT_EQ(0u, userId);
    EXPECT_FALSE(Active());
}

TEST_F(CacheUserTest, SignInWithAnotherTitleReplacesTheEnginesTitle)
{
    ccd::LoginInput in = AliceLogin();
    in.set_app_id("1234ABCD");
    ccd::LoginOutput out;
    ASSERT_EQ(0, CCDILogin(in, &out));
    EXPECT_STREQ("1234ABCD", CCDGetTitleId());
    ccd::CachedUserSummary summary;
    ASSERT_EQ(0, readCachedUserData(kAlice, &summary, nullptr));
    EXPECT_EQ("1234ABCD", summary.app_id());
    CCDSetTitleId("0");
}

TEST_F(CacheUserTest, RefusedSignInsChangeNothing)
{
    SignIn();
    size_t logins = Calls("Login").size();
    struct Case {
        const char* what;
        int playerIndex;
        const char* userName;
        const char* password;
        bool skip;
        int result;
        uint64_t userId;
    };
    const Case cases[] = {
        {"same user, skip", 0, "alice", "alice-password", true, 0, kAlice},
        {"same user, no skip", 0, "alice", "alice-password", false, CCD_ERROR_OTHER_USER_SIGNED_IN, 0},
        {"another user", 0, "bob", "pw", true, CCD_ERROR_OTHER_USER_SIGNED_IN, 0},
        {"slot 1", 1, "alice", "alice-password", true, CCD_ERROR_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        ccd::LoginInput in;
        in.set_player_index(c.playerIndex);
        in.set_user_name(c.userName);
        in.set_password(c.password);
        in.set_skip_if_already_logged_in(c.skip);
        ccd::LoginOutput out;
        EXPECT_EQ(c.result, CCDILogin(in, &out)) << c.what;
        EXPECT_EQ(c.userId, out.user_id()) << c.what;
    }
    EXPECT_EQ(logins, Calls("Login").size());
    EXPECT_TRUE(g_rec.log.empty());
    EXPECT_TRUE(Active());
}

TEST_F(CacheUserTest, SignInChecksBeforeAndAfterTheService)
{
    // Scripted answers of the identity service, and what the sign-in makes
    // of them; nobody is signed in afterwards.
    struct Case {
        const char* what;
        const char* password;
        const char* hardwareInfo;
        const char* loginReply; // null: the stand-in's own answer
        int result;
        size_t logins; // sign-ins the stand-in answered itself (not scripted)
    };
    const Case cases[] = {
        {"no password, no token", "", "", nullptr, CCD_ERROR_NO_CREDENTIAL, 0},
        {"user id 0", "alice-password", "",
         "<SessionHandle>77</SessionHandle><SessionSecret>c2VjcmV0</SessionSecret><UserId>0</UserId>",
         CCD_ERROR_USER_ID_ZERO, 0},
        {"other hardware", "alice-password", "V1_Linux#other#0@x", nullptr, CCD_ERROR_HW_INFO_MISMATCH, 0},
    };
    // The hardware information is recorded by a first registration.
    SignIn();
    ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
    g_rec.log.clear();
    for (const Case& c : cases) {
        size_t before = Calls("Login").size();
        if (c.loginReply != nullptr) {
            familysvc::Reply reply;
            reply.body = InfraServices::IasResponse("Login", 0, c.loginReply);
            standIn_->infra.SetReply("Login", reply);
        }
        ccd::LoginInput in = AliceLogin();
        in.set_password(c.password);
        in.set_hardware_info(c.hardwareInfo);
        ccd::LoginOutput out;
        EXPECT_EQ(c.result, CCDILogin(in, &out)) << c.what;
        EXPECT_EQ(0u, out.user_id()) << c.what;
        EXPECT_EQ(before + c.logins, Calls("Login").size()) << c.what;
        EXPECT_FALSE(Active()) << c.what;
        standIn_->infra.ClearReplies();
    }
    EXPECT_TRUE(g_rec.log.empty());
}

TEST_F(CacheUserTest, FailedModuleStartUnwindsAndSignsTheUserOut)
{
    struct Case {
        const char* step;
        int code;
        int result;
        int unwindFrom;
    };
    const Case cases[] = {
        {"ansStart", -14131, -14131, 15},
        {"startTunnel", -1, CCD_ERROR_NO_LOCAL_PORT, 10},
        {"startIotNotifier", -14128, -14128, 10},
        {"startHttpService", -5, CCD_ERROR_NO_LOCAL_PORT, 10},
        {"syncDownStart", -7, -7, 10},
        {"syncUpStart", -8, -8, 9},
        {"docSyncDownStart", -9, -9, 7},
        {"statMgrStart", -10, -10, 5},
        {"syncFeatureLock", -11, -11, 1},
    };
    for (const Case& c : cases) {
        g_rec = Recorder();
        g_rec.failures[c.step] = c.code;
        ccd::LoginOutput out;
        EXPECT_EQ(c.result, CCDILogin(AliceLogin(), &out)) << c.step;
        EXPECT_EQ(0u, out.user_id()) << c.step;
        EXPECT_EQ(Concat(StartUpTo(c.step), Stop(c.unwindFrom, false)), g_rec.log) << c.step;
        EXPECT_FALSE(Active()) << c.step;
        EXPECT_EQ(0u, MainState().logged_in_user()) << c.step;
        EXPECT_FALSE(Disk().session().has_session_handle()) << c.step;
        // No login event: the only one would have come after the start.
        for (const std::string& e : Events()) {
            EXPECT_EQ(std::string::npos, e.find("login:")) << c.step;
        }
    }
}

TEST_F(CacheUserTest, AUserUnloadedDuringTheStartStopsWhatStarted)
{
    // The record goes away while the download engine starts: the start stops
    // what it started and fails rather than report modules that have no user.
    g_rec.actions["syncDownStart"] = [] {
        CacheAutoLock lock;
        ASSERT_EQ(0, lock.LockForWrite());
        cache_getTheUser()->clearRecord();
    };
    ccd::LoginOutput out;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDILogin(AliceLogin(), &out));
    EXPECT_EQ(Concat(StartUpTo("syncDownStart"), Stop(9, false)), g_rec.log);
    EXPECT_FALSE(Active());
    EXPECT_EQ(0u, MainState().logged_in_user());
}

TEST_F(CacheUserTest, CredentialOrMonitorFailureLeavesNothingActive)
{
    const std::pair<const char*, int> cases[] = {
        {"createYub", -21}, {"setYub", -22}, {"createVql", -23}, {"setVql", -24}, {"spawn", -25}};
    for (const auto& c : cases) {
        g_credentialFailures.clear();
        g_spawnFailure = 0;
        if (std::string(c.first) == "spawn") {
            g_spawnFailure = c.second;
        } else {
            g_credentialFailures[c.first] = c.second;
        }
        g_rec = Recorder();
        ccd::LoginOutput out;
        EXPECT_EQ(c.second, CCDILogin(AliceLogin(), &out)) << c.first;
        EXPECT_TRUE(g_rec.log.empty()) << c.first;
        EXPECT_FALSE(Active()) << c.first;
        EXPECT_EQ(0u, MainState().logged_in_user()) << c.first;
        EXPECT_FALSE(Disk().session().has_session_handle()) << c.first;
    }
}

TEST_F(CacheUserTest, DeactivationReasons)
{
    // Sign-out clears the user; engine stop and migration keep the user and
    // the session for the next activation.
    struct Case {
        int reason;
        bool keepsUser;
    };
    const Case cases[] = {
        {CACHE_DEACTIVATE_LOGOUT, false}, {CACHE_DEACTIVATE_CCD_STOP, true}, {CACHE_DEACTIVATE_MIGRATION, true}};
    for (const Case& c : cases) {
        SignIn();
        uint64_t handle = Session().session_handle();
        EXPECT_EQ(0, Cache_ActivateOrDeactivateUser(kAlice, c.reason, true)) << c.reason;
        EXPECT_EQ(Stop(1, !c.keepsUser), g_rec.log) << c.reason;
        EXPECT_FALSE(Active()) << c.reason;
        EXPECT_EQ(c.keepsUser ? kAlice : 0u, MainState().logged_in_user()) << c.reason;
        EXPECT_EQ(c.keepsUser, MainState().single_sign_on()) << c.reason;
        EXPECT_EQ(c.keepsUser, Live(handle)) << c.reason;
        EXPECT_EQ(c.keepsUser ? handle : 0u, Disk().session().session_handle()) << c.reason;
        if (c.keepsUser) {
            // The engine restart brings the same session back.
            g_rec.log.clear();
            EXPECT_EQ(0, Cache_ActivateOrDeactivateUser(kAlice, CACHE_ACTIVATE_CCD_RESTART, true)) << c.reason;
            EXPECT_EQ(kStart, g_rec.log) << c.reason;
            EXPECT_EQ(handle, Session().session_handle()) << c.reason;
            ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
        }
    }
}

TEST_F(CacheUserTest, ActivationIdsWrapPastZero)
{
    SignIn();
    ASSERT_EQ(0, Cache_ActivateOrDeactivateUser(kAlice, CACHE_DEACTIVATE_CCD_STOP, true));
    CacheUser_SetLastActivationId(0xfffffffeu);
    uint32_t id = 0;
    ASSERT_EQ(0, Cache_ActivateOrDeactivateUser(kAlice, CACHE_ACTIVATE_CCD_RESTART, true, &id));
    EXPECT_EQ(0xffffffffu, id);
    ASSERT_EQ(0, Cache_ActivateOrDeactivateUser(kAlice, CACHE_DEACTIVATE_CCD_STOP, true));
    ASSERT_EQ(0, Cache_ActivateOrDeactivateUser(kAlice, CACHE_ACTIVATE_CCD_RESTART, true, &id));
    EXPECT_EQ(1u, id);
}

TEST_F(CacheUserTest, RestartActivationRefusals)
{
    // What the engine restart finds on disk, and how the user goes: without
    // a session there is nothing to sign out at the service; without the
    // device's credentials the session is signed out there too.
    struct Case {
        const char* what;
        std::function<void()> damage;
        int result;
        bool signsOutAtService;
    };
    const Case cases[] = {
        {"no session handle",
         [] {
             CacheAutoLock lock;
             ASSERT_EQ(0, lock.LockForWrite());
             CachePlayer record;
             ASSERT_EQ(0, readCachedUserData(kAlice, record.cachedData.mutable_summary(),
                                             record.cachedData.mutable_details()));
             record.cachedData.mutable_details()->mutable_session()->set_session_handle(0);
             ASSERT_EQ(0, writeCachedData(&record, 0));
         },
         CCD_ERROR_NOT_SIGNED_IN, false},
        {"device credentials removed", [] { VirtualDevice_ClearCredentialFiles(); }, CCD_ERROR_NO_DEVICE_CREDENTIALS,
         true},
    };
    for (const Case& c : cases) {
        SignIn();
        uint64_t handle = Session().session_handle();
        ASSERT_EQ(0, Cache_ActivateOrDeactivateUser(kAlice, CACHE_DEACTIVATE_CCD_STOP, true));
        c.damage();
        size_t logouts = Calls("Logout").size();
        g_rec.log.clear();
        uint32_t id = 7;
        EXPECT_EQ(c.result, Cache_ActivateOrDeactivateUser(kAlice, CACHE_ACTIVATE_CCD_RESTART, true, &id)) << c.what;
        EXPECT_EQ(0u, id) << c.what;
        EXPECT_TRUE(g_rec.log.empty()) << c.what;
        EXPECT_FALSE(Active()) << c.what;
        EXPECT_EQ(0u, MainState().logged_in_user()) << c.what;
        EXPECT_EQ(logouts + (c.signsOutAtService ? 1 : 0), Calls("Logout").size()) << c.what;
        EXPECT_EQ(!c.signsOutAtService, Live(handle)) << c.what;
        Events();
    }
}

TEST_F(CacheUserTest, SignOutBySlotByIdAndStrict)
{
    struct Case {
        const char* what;
        bool signedIn;
        bool hasIndex;
        int index;
        bool hasUser;
        uint64_t userId;
        bool strict;
        int result;
        bool signsOut;
    };
    const Case cases[] = {
        {"no fields", true, false, 0, false, 0, true, 0, true},
        {"by id", true, false, 0, true, kAlice, true, 0, true},
        {"slot and id", true, true, 0, true, kAlice, true, 0, true},
        {"slot, other id", true, true, 0, true, 7, true, CCD_ERROR_USER_MISMATCH, false},
        {"id 0 alone", true, false, 0, true, 0, true, CCD_ERROR_PARAMETER, false},
        {"nobody, strict", false, false, 0, false, 0, true, CCD_ERROR_NOT_SIGNED_IN, false},
        {"nobody, lenient", false, false, 0, false, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        if (c.signedIn) {
            SignIn();
        }
        ccd::LogoutInput in;
        if (c.hasIndex) {
            in.set_player_index(c.index);
        }
        if (c.hasUser) {
            in.set_user_id(c.userId);
        }
        in.set_fail_if_not_signed_in(c.strict);
        EXPECT_EQ(c.result, CCDILogout(in)) << c.what;
        EXPECT_EQ(c.signedIn && !c.signsOut, Active()) << c.what;
        if (Active()) {
            ASSERT_EQ(0, CCDILogout(ccd::LogoutInput()));
        }
        Events();
    }
}

TEST_F(CacheUserTest, FailedSharedSignInLeavesNothingActive)
{
    // The family's session is the second Login, after the notification key.
    standIn_->identity.BeforeNextAnswer("GetSessionKey", [] { standIn_->identity.FailNext("Login", 2); });
    ccd::LoginOutput out;
    EXPECT_GT(0, CCDILogin(AliceLogin(), &out));
    EXPECT_EQ(0u, out.user_id());
    EXPECT_FALSE(Active());
    EXPECT_EQ(0u, MainState().logged_in_user());
    EXPECT_FALSE(Disk().session().has_session_handle());
    EXPECT_EQ(Concat(kStart, Stop(1, true)), g_rec.log);
}

TEST_F(CacheUserTest, UnlinkSignsOutLocallyAndReportsTheRefusal)
{
    SignIn();
    ccd::UserSession session = Session();
    standIn_->identity.FailNext("UnlinkDevice", 5);
    EXPECT_GT(0, Cache_Logout_Unlink(kAlice, session, VirtualDevice_GetDeviceId()));
    EXPECT_FALSE(Active());
    EXPECT_FALSE(Live(session.session_handle()));
    EXPECT_EQ(std::vector<std::string>({"logout:42:2"}), Events());
}

TEST_F(CacheUserTest, SharedSessionReplacesTheEnginesOwn)
{
    SignIn();
    uint64_t own = Session().session_handle();
    rudiz::sharedCredential::UserCredential shared;
    ASSERT_EQ(0, GetUserCredential("orvo", shared));
    rudiz::ias::LoginResponseType answer;
    ASSERT_TRUE(answer.ParseFromString(shared.ias_output()));

    ASSERT_EQ(0, Cache_LoginWithSession(shared));
    EXPECT_EQ(answer.sessionhandle(), Session().session_handle());
    EXPECT_TRUE(Active());
    EXPECT_EQ(std::vector<std::string>({"logout:42:6", "login:42"}), Events());
    // The shared credential stays for the other programs.
    rudiz::sharedCredential::UserCredential after;
    EXPECT_EQ(0, GetUserCredential("orvo", after));
    EXPECT_FALSE(Live(own));

    // The same session again changes nothing.
    g_rec.log.clear();
    ASSERT_EQ(0, Cache_LoginWithSession(shared));
    EXPECT_TRUE(g_rec.log.empty());
    EXPECT_TRUE(Events().empty());
}

TEST_F(CacheUserTest, SessionBlobBringsItsDeviceAndSession)
{
    SignIn();
    // A session and the credentials of another device, handed over whole.
    rudiz::sharedCredential::UserCredential shared;
    ASSERT_EQ(0, GetUserCredential("orvo", shared));
    rudiz::ias::DeviceSessionInfoBlob blob;
    ASSERT_TRUE(blob.mutable_usercreds()->ParseFromString(shared.ias_output()));
    const uint64_t guid = (6ull << 32) | 0xabc;
    esctest::CredentialOptions options;
    options.deviceName = "VP00000abc";
    esctest::Credentials creds = esctest::MakeCredentials(standIn_->identity.masterKey(), options);
    rudiz::ias::RenewVirtualDeviceCredentialsResponseType* d = blob.mutable_devicecreds();
    d->mutable_header()->set_version("2.0");
    d->mutable_header()->set_messageid("m");
    d->mutable_header()->set_timestamp(1);
    d->mutable_header()->set_errorcode(0);
    d->mutable_header()->set_deviceid(guid);
    d->set_secretdevicecredentials(std::string(creds.secret.begin(), creds.secret.end()));
    d->set_cleardevicecredentials(std::string(creds.clear.begin(), creds.clear.end()));
    d->set_renewaltoken("renewal");
    d->set_issuedate(0);
    d->set_serialnumber(0);

    ASSERT_EQ(0, Cache_LoginWithSession(blob));
    EXPECT_EQ(guid, VirtualDevice_GetDeviceId());
    EXPECT_EQ(blob.usercreds().sessionhandle(), Session().session_handle());
    EXPECT_TRUE(Active());
    EXPECT_EQ(std::vector<std::string>({"logout:42:6", "login:42"}), Events());

    // The same session again is left alone.
    g_rec.log.clear();
    ASSERT_EQ(0, Cache_LoginWithSession(blob));
    EXPECT_TRUE(g_rec.log.empty());
}

TEST_F(CacheUserTest, MigrationMovesToANewSessionOrLeavesTheOldOne)
{
    SignIn();
    ccd::UserSession old = Session();
    std::string secret = standIn_->identity.sessionSecret(old.session_handle());
    bool sso = MainState().single_sign_on();

    // A refused sign-in leaves the user deactivated with the old session.
    Cache_DeactivateUserForMigrate(kAlice);
    EXPECT_EQ(kAlice, MainState().logged_in_user());
    standIn_->identity.FailNext("Login", 2);
    EXPECT_GT(0, Cache_MigrateUser(kAlice, "alice", old.session_handle(), secret));
    EXPECT_FALSE(Active());
    EXPECT_EQ(old.session_handle(), Disk().session().session_handle());

    ASSERT_EQ(0, Cache_MigrateUser(kAlice, "alice", old.session_handle(), secret));
    EXPECT_TRUE(Active());
    uint64_t fresh = Session().session_handle();
    EXPECT_NE(old.session_handle(), fresh);
    EXPECT_TRUE(Live(fresh));
    EXPECT_EQ(fresh, Disk().session().session_handle());
    EXPECT_EQ(sso, MainState().single_sign_on());
    // The new session came from a pairing token, not a password.
    std::string body = LastBody("Login");
    EXPECT_NE(std::string::npos, body.find("<PairingToken>"));
    EXPECT_EQ(std::string::npos, body.find("<Password>"));
}

TEST_F(CacheUserTest, ExternalSignInThenSignInWithItsToken)
{
    ccd::ExternalLoginInput in;
    in.set_provider_name("facebook");
    ccd::ExternalCredentialAttribute* a = in.add_provider_credential_attributes();
    a->set_attribute_name("accessToken");
    a->set_attribute_value("alice");
    ccd::ExternalLoginOutput out;
    ASSERT_EQ(0, CCDIExternalLogin(in, &out));
    EXPECT_EQ("alice", out.username());
    EXPECT_FALSE(out.pairing_token().empty());
    std::string body = LastBody("ExternalLogin");
    EXPECT_NE(std::string::npos, body.find("<Namespace>orvo</Namespace>"));
    EXPECT_NE(std::string::npos, body.find("<ProviderName>facebook</ProviderName>"));
    EXPECT_NE(std::string::npos, body.find("<AttributeName>accessToken</AttributeName>"));
    EXPECT_FALSE(Active());

    ccd::LoginInput login;
    login.set_player_index(0);
    login.set_user_name(out.username());
    login.set_pairing_token(out.pairing_token());
    ccd::LoginOutput loginOut;
    ASSERT_EQ(0, CCDILogin(login, &loginOut));
    EXPECT_EQ(kAlice, loginOut.user_id());
    // A token sign-in asks for an accepted token for the family's session.
    EXPECT_EQ(1u, Calls("CreateAcceptedPairingToken").size());
}

TEST_F(CacheUserTest, AccountCreationSendsTheProfileAttributes)
{
    ccd::CreateUserAndAccountInput in;
    in.set_primary_email_address("carol@example.com");
    in.set_username("carol");
    in.set_password("carol-pw");
    in.set_register_region("EU");
    in.set_first_name("Carol");
    in.set_profile_item_1("a\"b");
    in.set_country("DE");
    in.set_language("de");
    in.set_partner_namespace("orvo");
    ccd::CreateUserAndAccountOutput out;
    ASSERT_EQ(0, CCDICreateUserAndAccount(in, &out));
    std::string body = LastBody("CreateUserAndAccount");
    EXPECT_NE(std::string::npos, body.find("<AttributeId>125</AttributeId>"));
    EXPECT_EQ(std::string::npos, body.find("<AttributeId>126</AttributeId>"));
    // The five profile texts as one JSON list, escaped.
    const std::string open = "<AttributeId>129</AttributeId><AttributeValue>";
    size_t at = body.find(open);
    ASSERT_NE(std::string::npos, at);
    at += open.size();
    std::string value = body.substr(at, body.find("</AttributeValue>", at) - at);
    for (const auto& e :
         {std::make_pair(std::string("&quot;"), std::string("\"")),
          std::make_pair(std::string("&lt;"), std::string("<")), std::make_pair(std::string("&gt;"), std::string(">")),
          std::make_pair(std::string("&amp;"), std::string("&"))}) {
        for (size_t p = value.find(e.first); p != std::string::npos; p = value.find(e.first, p + 1)) {
            value.replace(p, e.first.size(), e.second);
        }
    }
    EXPECT_EQ("[\"a\\\"b\", \"\", \"\", \"DE\", \"de\"]", value);
    EXPECT_NE(std::string::npos, body.find("<SkipIdentConfirmation>true</SkipIdentConfirmation>"));
    EXPECT_FALSE(Active());

    // The same name again is refused with the service's code.
    EXPECT_GT(0, CCDICreateUserAndAccount(in, &out));
}

} // namespace
