#include "engine_fixture.h"

#include "client_log.h"
#include "vpl_connect_to.h"
#include "vq_file_path_manager.h"

familysvc::IdentityStandIn* EngineFixture::standIn_ = nullptr;
familysvc::OpsServices* EngineFixture::ops_ = nullptr;
zaz::test::TempDir* EngineFixture::suiteDir_ = nullptr;

// One stand-in for the whole program: the engine keeps the device
// credentials it got from the first one for the rest of the process.
void EngineFixture::SetUpTestSuite()
{
    if (standIn_ != nullptr) {
        return;
    }
    suiteDir_ = new zaz::test::TempDir();
    standIn_ = new familysvc::IdentityStandIn();
    ops_ = new familysvc::OpsServices(standIn_->server);
    ASSERT_TRUE(standIn_->Start(suiteDir_->file("ca.pem")));
}

void EngineFixture::TearDownTestSuite() {}

void EngineFixture::releaseStandIn()
{
    if (standIn_ == nullptr) {
        return;
    }
    standIn_->server.Stop();
    delete ops_;
    ops_ = nullptr;
    delete standIn_;
    standIn_ = nullptr;
    delete suiteDir_;
    suiteDir_ = nullptr;
}

namespace {

class StandInRelease : public ::testing::Environment {
public:
    void TearDown() override { EngineFixture::releaseStandIn(); }
};

const ::testing::Environment* const kStandInRelease = ::testing::AddGlobalTestEnvironment(new StandInRelease);

} // namespace

std::string EngineFixture::documents() const
{
    return VQFilePathManager::getDocumentDirectory();
}

void EngineFixture::SetUp()
{
    VQFilePathManager::resetForTesting();
    client_log::resetForTesting();
    ASSERT_TRUE(standIn_->WriteEngineConfig(documents() + "/conf", suiteDir_->file("ca.pem")));
    standIn_->identity.FailAlways("GetCloudInfo", 0);
    view_.setTitleId("0000000604000004");
    view_.setPartnerId("orvo");
    commander_ = std::make_shared<YUBCCDICommander>(port_, view_);
}

void EngineFixture::TearDown()
{
    stopEngine();
    VPLNet_SetConnectTo(nullptr);
    VQFilePathManager::resetForTesting();
    client_log::resetForTesting();
}

void EngineFixture::startEngine()
{
    ASSERT_EQ(commander_->startWithServiceType(1, view_.titleId(), view_.partnerId()), 0);
    started_ = true;
}

void EngineFixture::stopEngine()
{
    if (started_) {
        commander_->stop();
        started_ = false;
    }
}

int32_t EngineFixture::signInAlice(uint64_t* userId)
{
    ccd::LoginInput input;
    input.set_user_name("alice");
    input.set_password("alice-password");
    ccd::LoginOutput output;
    const int32_t code = port_->CCDILogin(input, &output);
    if (code == 0 && userId != nullptr && output.has_user_id()) {
        *userId = output.user_id();
    }
    return code;
}
