#include <gtest/gtest.h>

#include "client_log.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "recording_event_report.h"
#include "yub_event_report.h"

namespace yub_event_report_test {
namespace {

class EventReportFaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        facade->setStarted(true);
        facade->setLoggedIn(true);
        ClientViews::installForTesting(std::make_shared<FakeEngineManagerView>(), facade);
    }
    void TearDown() override
    {
        ClientViews::installForTesting(nullptr, nullptr);
        client_log::resetForTesting();
    }
    fw::ErrorPtr firstBoot(std::optional<std::string> mac = std::string("00:11"), double eventTime = 1700000000.25)
    {
        return face.reportIotFub(std::string("NAS-2"), std::string("SN1"), mac, eventTime, std::string("nas"),
                                 std::string("1.2"), std::string("Orvo"), std::string("arm"), std::string("r"));
    }

    fw::testing::TempAppRoot root;
    std::shared_ptr<FakeClientFacadeView> facade = std::make_shared<FakeClientFacadeView>();
    std::shared_ptr<RecordingEventReportManager> reports = std::make_shared<RecordingEventReportManager>();
    YUBEventReport face{[this] { return reports; }};
};

TEST_F(EventReportFaceTest, ChecksTheFacadeAndTheArgumentsBeforeSending)
{
    const struct {
        const char* label;
        bool started;
        bool loggedIn;
        std::optional<std::string> mac;
        double eventTime;
        std::optional<int64_t> code;
    } cases[] = {
        {"not started", false, true, "m", 1, -50003},
        {"not signed in", true, false, "m", 1, -50005},
        {"no mac address", true, true, std::nullopt, 1, -50009},
        {"no time", true, true, "m", 0, -50009},
        {"sent", true, true, "m", 1700000000.25, std::nullopt},
    };
    for (const auto& c : cases) {
        facade->setStarted(c.started);
        facade->setLoggedIn(c.loggedIn);
        const fw::ErrorPtr error = firstBoot(c.mac, c.eventTime);
        if (c.code) {
            ASSERT_NE(error, nullptr) << c.label;
            EXPECT_EQ(error->code(), *c.code) << c.label;
        } else {
            EXPECT_EQ(error, nullptr) << c.label;
        }
    }
    EXPECT_EQ(reports->events(), std::vector<std::string>{"iotDeviceFirstBoot  with parameters"});
}

TEST_F(EventReportFaceTest, ARefusalIsWrappedAndA200AnswerIsSuccess)
{
    reports->answer = fw::Error::make("VQCCDManager", 404, std::string("no"), std::string("404"));
    fw::ErrorPtr error = face.reportUserBehaviorEvent(std::string("appEventTracking"), 5, fw::Dictionary());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), -50000);
    reports->answer = fw::Error::make("VQCCDManager", 200, std::string(), std::string("200"));
    EXPECT_EQ(face.reportUserBehaviorEvent(std::string("appEventTracking"), 5, fw::Dictionary()), nullptr);
    EXPECT_EQ(face.reportUserBehaviorEvent(std::string("appEventTracking"), 5, std::nullopt)->code(), -50009);
    EXPECT_EQ(face.reportUserBehaviorEvent(std::nullopt, 5, fw::Dictionary())->code(), -50009);
}

} // namespace
} // namespace yub_event_report_test
