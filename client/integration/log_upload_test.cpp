// The log upload through the engine manager with the real engine running:
// the engine's own special logs and the layer's hourly file reach the
// operations service in one archive.
#include <map>

#include "client_log.h"
#include "engine_fixture.h"
#include "fw_file.h"
#include "vq_ccd_manager.h"
#include "zip_writer.h"

namespace log_upload_engine_test {
namespace {

class LogUploadEngineTest : public ManagerEngineFixture {};

TEST_F(LogUploadEngineTest, TheEnginesSpecialLogsAndTheLayersLogGoInOneUpload)
{
    const auto manager = VQCCDManager::sharedCCDManager();
    ASSERT_EQ(manager->startService(7, "0000000604000004", "orvo", "partner-password", false), 0);
    std::optional<std::string> message;
    ASSERT_EQ(manager->signinWithName(std::string("alice"), std::string("alice-password"), true, &message), 0)
        << message.value_or("");
    ASSERT_EQ(manager->updateUserAccount(), 0);
    ASSERT_TRUE(manager->getLogUploadUrlString());
    const size_t before = ops_->calls().size();

    EXPECT_TRUE(manager->logUpload(std::string("it broke"), true, true, std::string("alice@example.com"), true));
    std::vector<familysvc::OpsCall> uploads;
    for (const auto& call : ops_->calls()) {
        if (call.target.rfind("json/logUpload", 0) == 0) {
            uploads.push_back(call);
        }
    }
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_GT(ops_->calls().size(), before);
    const familysvc::Request::FormPart* archive = nullptr;
    for (const auto& part : uploads[0].parts) {
        if (part.name == "Upload") {
            archive = &part;
        }
    }
    ASSERT_NE(archive, nullptr);
    const auto entries = client_testing::unzipEntries(archive->content, root_.file("scratch.zip"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->count("CCDStart.log"), 1u);
    EXPECT_EQ(entries->count("CCDLogin.log"), 1u);
    bool layerLog = false;
    for (const auto& entry : *entries) {
        layerLog = layerLog || entry.first.rfind("yub_sdk_log_", 0) == 0;
    }
    EXPECT_TRUE(layerLog);

    manager->stopCCD();
    EXPECT_EQ(client_log::textForTesting().find("alice-password"), std::string::npos);
}

} // namespace
} // namespace log_upload_engine_test
