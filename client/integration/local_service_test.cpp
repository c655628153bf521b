#include "engine_fixture.h"
#include "vq_utility.h"
#include "yub_ccdlh_commander.h"

namespace local_service_test {
namespace {

TEST_F(EngineFixture, LocalServiceFollowsTheEngineAcrossARestart)
{
    startEngine();
    YUBCCDLHCommander local(view_, documents());
    ASSERT_TRUE(local.iotPort());
    const std::string oldPort = *local.iotPort();
    const std::string oldCredential = local.iotCredential().value_or("");
    EXPECT_EQ(local.activate(), nullptr);

    stopEngine();
    startEngine();
    local.setIotPort(std::nullopt);
    ASSERT_TRUE(local.iotCredential());
    EXPECT_NE(*local.iotCredential(), oldCredential);
    EXPECT_EQ(local.activate(), nullptr);

    // The old credential opens nothing on the new service.
    fw::URLRequest stale(*fw::URL::fromString("http://127.0.0.1:" + *local.iotPort() + "/self/v1/activate"), 30);
    stale.httpMethod = "POST";
    stale.setValueForHTTPHeaderField(oldCredential, kLocalCredentialHeader);
    fw::ErrorPtr status;
    std::optional<fw::Data> result;
    EXPECT_FALSE(VQUtility::sendURLRequest(stale, &result, &status));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->code(), 401);
    EXPECT_FALSE(result);
}

} // namespace
} // namespace local_service_test
