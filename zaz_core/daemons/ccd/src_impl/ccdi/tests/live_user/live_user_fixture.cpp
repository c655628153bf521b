#include "live_user_fixture.h"

#include <memory>
#include <string>

#include "cache.h"
#include "config.h"
#include "fw_security.h"
#include "query.h"
#include "rudiz_soap_call.h"
#include "test_support.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_plat.h"
#include "vplhttp2.h"

namespace engine_test {
namespace {

const uint64_t kAliceId = 42; // the stand-in's alice

// One stand-in for the whole program: this device's credentials are minted
// under its master key, before any test loads them.
struct StandInEnvironment : public ::testing::Environment {
    void SetUp() override
    {
        int rv = VPL_Init();
        ASSERT_TRUE(rv == 0 || rv == VPL_ERR_IS_INIT) << rv;
        tmp = std::make_unique<zaz::test::TempDir>();
        standIn = std::make_unique<familysvc::IdentityStandIn>();
        ASSERT_TRUE(standIn->Start(tmp->file("ca.pem")));
        UseDeviceKeys(standIn->identity.masterKey(), standIn->identity.configRecord());
    }
    void TearDown() override { standIn.reset(); }

    std::unique_ptr<zaz::test::TempDir> tmp;
    std::unique_ptr<familysvc::IdentityStandIn> standIn;
};

StandInEnvironment* s_env =
    static_cast<StandInEnvironment*>(::testing::AddGlobalTestEnvironment(new StandInEnvironment()));

} // namespace

void LiveUserTest::SetUp()
{
    SignedInUserTest::SetUp();
    // The stand-in outlives the case: alice starts each one without the
    // datasets an earlier case (or round of a repeated run) made her.
    directory().ForgetDatasets(kAliceId);
    ASSERT_EQ(0, CCDConfig_Init(root_.path().c_str()));
    snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", "orvo.com");
    VPLHttp2_SetCaFile(s_env->tmp->file("ca.pem").c_str());
    std::string port = std::to_string(s_env->standIn->server.port());
    ASSERT_EQ(0, VPLNet_SetConnectTo(
                     ("www.orvo.com:443=127.0.0.1:" + port + ",www-c7.orvo.com:443=127.0.0.1:" + port).c_str()));
    VPLSoap_SetServiceDomain("orvo.com");
    ASSERT_EQ(0, Query_Init());
    fw::security::Keychain_Configure({root_.path() + "/kc", "SEED", "com.example.app"});

    rudiz::ias::LoginResponseType login;
    ASSERT_EQ(0, Query_Login(&login, "alice", "alice-password", nullptr, nullptr, nullptr, nullptr));
    session_.set_session_handle(login.sessionhandle());
    session_.set_session_secret(login.sessionsecret());
    ASSERT_EQ(0, Query_FillSessionServiceTickets(session_));
}

void LiveUserTest::TearDown()
{
    fw::security::Keychain_ResetConfig();
    EXPECT_EQ(0, Query_Quit());
    VPLNet_SetConnectTo(nullptr);
    VPLHttp2_SetCaFile(nullptr);
    SignedInUserTest::TearDown();
}

familysvc::IdentityDirectory& LiveUserTest::directory()
{
    return s_env->standIn->identity;
}

CachePlayer* LiveUserTest::SignInLive(uint64_t userId, const std::vector<rudiz::vsDirectory::DeviceInfo>& devices,
                                      const std::vector<rudiz::vsDirectory::UserStorage>& nodes)
{
    CachePlayer* user = SignIn(userId, devices, nodes);
    EXPECT_EQ(0, Cache_LockWrite());
    cache_getMutableSession(*user) = session_;
    Cache_Unlock();
    return user;
}

} // namespace engine_test
