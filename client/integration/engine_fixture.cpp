#include "engine_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "client_log.h"
#include "vpl_connect_to.h"
#include "vq_file_path_manager.h"

familysvc::IdentityStandIn* EngineFixture::standIn_ = nullptr;
zaz::test::TempDir* EngineFixture::suiteDir_ = nullptr;

void EngineFixture::SetUpTestSuite()
{
    suiteDir_ = new zaz::test::TempDir();
    standIn_ = new familysvc::IdentityStandIn();
    ASSERT_TRUE(standIn_->Start(suiteDir_->file("ca.pem")));
}

void EngineFixture::TearDownTestSuite()
{
    delete standIn_;
    standIn_ = nullptr;
    delete suiteDir_;
    suiteDir_ = nullptr;
}

std::string EngineFixture::documents() const
{
    return VQFilePathManager::getDocumentDirectory();
}

void EngineFixture::SetUp()
{
    VQFilePathManager::resetForTesting();
    client_log::resetForTesting();
    const std::string conf = documents() + "/conf";
    std::filesystem::create_directories(conf);
    std::string hex;
    for (int i = 0; i < 16; i++) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", standIn_->identity.masterKey()[i]);
        hex += two;
    }
    const std::vector<uint8_t> record = standIn_->identity.configRecord();
    ASSERT_TRUE(zaz::test::WriteFile(conf + "/es_master.key", hex + "\n"));
    ASSERT_TRUE(zaz::test::WriteFile(conf + "/es_config.rec", std::string(record.begin(), record.end())));
    ASSERT_EQ(0, chmod((conf + "/es_master.key").c_str(), 0600));
    ASSERT_EQ(0, chmod((conf + "/es_config.rec").c_str(), 0600));
    const std::string domain = familysvc::InfraServices::kDefaultDomain;
    const std::string here = ":443=127.0.0.1:" + std::to_string(standIn_->server.port());
    const std::string settings = "infraDomain = " + domain + "\nesMasterKeyFile = " + conf +
                                 "/es_master.key\nesConfigRecordFile = " + conf + "/es_config.rec\ncaFile = " +
                                 suiteDir_->file("ca.pem") + "\nconnectTo = www." + domain + here + ",www-c7." +
                                 domain + here + "\n";
    ASSERT_TRUE(zaz::test::WriteFile(conf + "/common.conf", settings));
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
