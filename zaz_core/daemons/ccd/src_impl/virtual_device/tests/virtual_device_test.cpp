#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DeviceStateCache.h"
#include "SyncFeatureMgr.h"
#include "EventManagerPb.h"
#include "cache.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "esc_core.h"
#include "family_services.h"
#include "fw_security.h"
#include "identity_directory.h"
#include "identity_stand_in.h"
#include "log.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"
#include "rudiz_soap_call.h"
#include "test_support.h"
#include "virtual_device.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_plat.h"
#include "vplhttp2.h"

// The cache as far as the credentials use it: the recorded namespace and
// hardware information.
int Cache_Init(const char*, bool)
{
    return 0;
}
int Cache_Quit(void)
{
    return 0;
}
void Cache_LogSummary(void) {}
bool Cache_ThreadHasLock(void)
{
    return false;
}
int Cache_GetNamespace(std::string& nameSpace)
{
    nameSpace = "orvo";
    return 0;
}
int Cache_CheckAndCreateHardwareinfo(std::string& hardwareInfo, bool& usedStored)
{
    usedStored = false;
    return hardwareInfo.empty() ? CreateHardwareinfo(hardwareInfo) : 0;
}
// The device state cache's one call into the notification connection, which
// these tests never open.
bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>&)
{
    return false;
}

// The engine's stop releases the cloud documents, which need the real cache.
int ADO_Release_DocPondra(void)
{
    return 0;
}
// The engine's start and stop run the sync feature manager, which needs the
// real cache too; no user signs in here, so it has nothing to do.
int SyncFeatureMgr_Start(void)
{
    return 0;
}
int SyncFeatureMgr_Stop(void)
{
    return 0;
}

namespace {

using familysvc::FamilyServices;
using familysvc::IdentityDirectory;
using familysvc::IdentityStandIn;
using familysvc::InfraServices;

std::string Hex(const std::string& bytes)
{
    std::string out;
    char h[3];
    for (unsigned char c : bytes) {
        snprintf(h, sizeof(h), "%02x", c);
        out += h;
    }
    return out;
}

std::string Sha1Hex(const std::string& text)
{
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return Hex(std::string(reinterpret_cast<const char*>(d), sizeof(d)));
}

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize((size_t)n);
    return out;
}

unsigned Mode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 0777) : 0u;
}

// The credentials against the stand-in's identity service, whose minted
// blobs the security core loads with the master key and record the stand-in
// provisions.
class VirtualDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        LOGInit("virtual_device_test", tmp_->path().c_str());
        int rv = VPL_Init();
        ASSERT_TRUE(rv == 0 || rv == VPL_ERR_IS_INIT) << rv;
        standIn_ = new IdentityStandIn();
        server_ = &standIn_->server;
        identity_ = &standIn_->identity;
        // The security core keeps the first run's master key for the whole
        // process: a repeated run's stand-in seals under that key too.
        identity_->UseTheProcessMasterKey();
        ASSERT_TRUE(standIn_->Start(tmp_->file("ca.pem")));
        ASSERT_EQ(0, EventManagerPb_Init());
        // The engine starts the device state cache before it loads credentials.
        ASSERT_EQ(0, DeviceStateCache_Init());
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
        fw::security::Keychain_Configure({tmp_->path() + "/keychain", "SEED1", "com.example.photos"});
        ASSERT_EQ(0, CCDConfig_Init(tmp_->path().c_str()));
        snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", InfraServices::kDefaultDomain);
        CCDStorage_Init((tmp_->path() + "/app").c_str());
        root_ = CCDStorage_GetRoot();
        // The root is the program's: a case starts without the device
        // files (or the folders in their place) an earlier case left.
        std::filesystem::remove_all(root_ + "/device");
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        ASSERT_EQ(0, VPLNet_SetConnectTo(("www.orvo.com:443=127.0.0.1:" + std::to_string(server_->port())).c_str()));
        VPLSoap_SetServiceDomain(InfraServices::kDefaultDomain);
        ASSERT_EQ(0, Query_Init());
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
    }

    void TearDown() override
    {
        VirtualDevice_UnloadCredentials();
        VirtualDevice_ClearCredentials(false);
        EventManagerPb_DestroyQueue(queue_);
        EXPECT_EQ(0, Query_Quit());
        VPLNet_SetConnectTo(nullptr);
        fw::security::Keychain_ResetConfig();
    }

    // Writes the stand-in's master key and record where the configuration
    // names them, as the provisioning of a run root does.
    void Provision()
    {
        std::string key = tmp_->file("master.key");
        std::string record = tmp_->file("config.rec");
        std::string hex = Hex(std::string(reinterpret_cast<const char*>(identity_->masterKey()), 16));
        std::vector<uint8_t> rec = identity_->configRecord();
        ASSERT_TRUE(esctest_WriteFile(key, std::vector<uint8_t>(hex.begin(), hex.end())));
        ASSERT_TRUE(esctest_WriteFile(record, rec));
        snprintf(ccdConfig.esMasterKeyFile, sizeof(ccdConfig.esMasterKeyFile), "%s", key.c_str());
        snprintf(ccdConfig.esConfigRecordFile, sizeof(ccdConfig.esConfigRecordFile), "%s", record.c_str());
        ASSERT_EQ(0, VirtualDevice_StartSecurityCore());
    }

    static bool esctest_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::string text(bytes.begin(), bytes.end());
        if (!zaz::test::WriteFile(path, text)) {
            return false;
        }
        return chmod(path.c_str(), 0600) == 0;
    }

    std::string path(const char* name) const { return root_ + "/device/" + name; }

    // The credentials-change events posted since the last call, by type.
    std::vector<int> Events()
    {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
        std::vector<int> types;
        for (const ccd::CcdiEvent& e : events) {
            if (e.has_device_credentials_change()) {
                EXPECT_EQ(root_ + "/device/", e.device_credentials_change().path());
                types.push_back(e.device_credentials_change().change_type());
            }
        }
        return types;
    }

    uint64_t Register()
    {
        std::string hw;
        std::string error;
        EXPECT_EQ(0, VirtualDevice_Register("alice", "alice-password", nullptr, nullptr, hw, error));
        EXPECT_EQ(0u, hw.rfind("V1_Linux#", 0)) << hw;
        hardwareInfo_ = hw;
        std::string id = zaz::test::ReadFile(path("deviceId"));
        uint64_t guid = 0;
        for (unsigned char c : id) {
            guid = (guid << 8) | c;
        }
        return guid;
    }

    static zaz::test::TempDir* tmp_;
    static IdentityStandIn* standIn_;
    static FamilyServices* server_;
    static IdentityDirectory* identity_;
    std::string root_;
    std::string hardwareInfo_;
    uint64_t queue_ = 0;
};

zaz::test::TempDir* VirtualDeviceTest::tmp_;
IdentityStandIn* VirtualDeviceTest::standIn_;
FamilyServices* VirtualDeviceTest::server_;
IdentityDirectory* VirtualDeviceTest::identity_;

// The security core starts once per process, and any other case may have
// started it already (a shuffled or repeated run): the case runs in a
// process of its own, which ends with the number of checks that failed.
TEST_F(VirtualDeviceTest, TheSecurityCoreNeedsItsProvisionedKeyAndRecord)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto fresh = [this] {
        int failed = 0;
        auto check = [&failed](bool ok, const char* what) {
            if (!ok) {
                fprintf(stderr, "failed: %s\n", what);
                failed++;
            }
        };
        check(VirtualDevice_StartSecurityCore() == CCD_ERROR_PARAMETER, "no files named: a parameter error");
        snprintf(ccdConfig.esMasterKeyFile, sizeof(ccdConfig.esMasterKeyFile), "%s", tmp_->file("missing").c_str());
        snprintf(ccdConfig.esConfigRecordFile, sizeof(ccdConfig.esConfigRecordFile), "%s",
                 tmp_->file("missing").c_str());
        check(VirtualDevice_StartSecurityCore() < 0, "missing files refused");
        // Loading refuses too: it never falls back to a built-in key.
        int rv = VirtualDevice_LoadCredentials();
        check(rv < 0 && rv != CCD_ERROR_NO_DEVICE_CREDENTIALS, "no load without the core");
        Provision();
        check(!HasFatalFailure(), "the core starts once provisioned");
        check(VirtualDevice_LoadCredentials() == CCD_ERROR_NO_DEVICE_CREDENTIALS, "the provisioned core loads");
        _exit(failed);
    };
    EXPECT_EXIT(fresh(), ::testing::ExitedWithCode(0), "");
}

TEST_F(VirtualDeviceTest, RegistrationStoresTheCredentialsTheCoreThenLoads)
{
    Provision();
    uint64_t guid = Register();

    // The request: password, default namespace, the platform's device name.
    const familysvc::ServiceCall call = identity_->calls("RegisterVirtualDevice").back();
    EXPECT_NE(std::string::npos, call.body.find("<Password>alice-password</Password>"));
    EXPECT_EQ(std::string::npos, call.body.find("<PairingToken>"));
    EXPECT_NE(std::string::npos, call.body.find("<Namespace>orvo</Namespace>"));
    EXPECT_NE(std::string::npos, call.body.find("<DeviceName>Linux"));
    EXPECT_NE(std::string::npos, call.body.find("<HardwareInfo>" + Base64(hardwareInfo_) + "</HardwareInfo>"));

    // deviceId holds the service's id most significant byte first.
    EXPECT_EQ(std::string("\x00\x00\x00\x06\x00\x00\x01", 7), zaz::test::ReadFile(path("deviceId")).substr(0, 7));
    EXPECT_EQ((6ull << 32), guid & 0xFFFFFFFF00000000ull);
    for (const char* name : {"deviceId", "dev_cred_clear", "dev_cred_secret", "renewal_token"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0600u, Mode(path(name)));
    }
    EXPECT_EQ(0700u, Mode(root_ + "/device"));
    rudiz::sharedCredential::DeviceCredential shared;
    ASSERT_EQ(0, GetDeviceCredential("orvo", shared));
    EXPECT_EQ(guid, shared.device_id());
    EXPECT_EQ(zaz::test::ReadFile(path("dev_cred_secret")), shared.device_creds_secret());
    EXPECT_EQ(std::vector<int>{ccd::DEVICE_CRED_CHANGE_TYPE_UPDATED}, Events());

    EXPECT_GE(VirtualDevice_LoadCredentials(), 0);
    EXPECT_EQ(guid, VirtualDevice_GetDeviceId());
    uint64_t coreGuid = 0;
    EXPECT_EQ(0, ESCore_GetDeviceGuid(&coreGuid));
    EXPECT_EQ(guid, coreGuid);

    // The keychain record alone brings the device back.
    VirtualDevice_UnloadCredentials();
    EXPECT_EQ(0u, VirtualDevice_GetDeviceId());
    VirtualDevice_ClearCredentialFiles();
    EXPECT_FALSE(VirtualDevice_CredentialFilesExist());
    EXPECT_EQ(0, VirtualDevice_LoadSharedCredentials(shared));
    EXPECT_EQ(guid, VirtualDevice_GetDeviceId());

    // So do credentials handed over in a sign-in blob; the keychain record
    // stays as it was.
    VirtualDevice_UnloadCredentials();
    VirtualDevice_ClearCredentialFiles();
    rudiz::ias::RenewVirtualDeviceCredentialsResponseType blob;
    blob.mutable_header()->set_deviceid(guid);
    blob.set_cleardevicecredentials(shared.device_creds_clear());
    blob.set_secretdevicecredentials(shared.device_creds_secret());
    EXPECT_EQ(0, VirtualDevice_LoadCredentials(blob));
    EXPECT_EQ(guid, VirtualDevice_GetDeviceId());
    EXPECT_FALSE(std::filesystem::exists(path("renewal_token")));
    rudiz::sharedCredential::DeviceCredential after;
    ASSERT_EQ(0, GetDeviceCredential("orvo", after));
    EXPECT_EQ(shared.renewal_token(), after.renewal_token());
}

TEST_F(VirtualDeviceTest, OnlyCredentialsTheCoreRefusesAreCleared)
{
    Provision();
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool cleared;
    };
    const Case cases[] = {
        {"a corrupt secret blob",
         [&] {
             std::string secret = zaz::test::ReadFile(path("dev_cred_secret"));
             secret[secret.size() / 2] ^= 0x5a;
             ASSERT_TRUE(zaz::test::WriteFile(path("dev_cred_secret"), secret));
         },
         true},
        {"a device id that is not 8 bytes",
         [&] { ASSERT_TRUE(zaz::test::WriteFile(path("deviceId"), std::string(7, '\x01'))); }, true},
        {"a folder where the clear blob should be",
         [&] {
             std::filesystem::remove(path("dev_cred_clear"));
             std::filesystem::create_directory(path("dev_cred_clear"));
         },
         false},
        {"a folder where the secret blob should be",
         [&] {
             std::filesystem::remove(path("dev_cred_secret"));
             std::filesystem::create_directory(path("dev_cred_secret"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_ + "/device");
        uint64_t guid = Register();
        ASSERT_NE(0u, guid);
        (void)Events();
        c.damage();
        EXPECT_LT(VirtualDevice_LoadCredentials(), 0);
        EXPECT_EQ(0u, VirtualDevice_GetDeviceId());
        rudiz::sharedCredential::DeviceCredential shared;
        bool inKeychain = GetDeviceCredential("orvo", shared) == 0 && shared.has_device_id();
        if (c.cleared) {
            for (const char* name : {"deviceId", "dev_cred_clear", "dev_cred_secret", "renewal_token"}) {
                EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
            }
            EXPECT_FALSE(inKeychain);
            EXPECT_EQ(std::vector<int>{ccd::DEVICE_CRED_CHANGE_TYPE_DELETED}, Events());
        } else {
            EXPECT_TRUE(std::filesystem::exists(path("deviceId")));
            EXPECT_TRUE(std::filesystem::exists(path("renewal_token")));
            EXPECT_TRUE(inKeychain);
            EXPECT_TRUE(Events().empty());
        }
    }
}

TEST(HardwareInfoTest, ShortPartsStayReadableLongOnesGoAsDigests)
{
    const std::string longId(300, 'h');
    struct Case {
        std::string user;
        std::string hw;
        std::string expected;
    };
    const Case cases[] = {
        {"501", "hw-abc", "V1_Linux#501#0@hw-abc"},
        {"501", longId, "V2_Linux#" + Sha1Hex("501") + "#0@" + Sha1Hex(longId)},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(0, VirtualDevice_FormatHardwareinfo(c.user, 0, c.hw, out));
        EXPECT_EQ(c.expected, out);
    }
}

} // namespace
