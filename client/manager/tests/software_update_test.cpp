#include "manager_test_support.h"

namespace software_update_test {
namespace {

using namespace manager_test;

class SoftwareUpdateTest : public ManagerFixture {
protected:
    void scriptMask(uint64_t mask, int32_t code = 0)
    {
        ccd::SWUpdateCheckOutput output;
        output.set_update_mask(mask);
        output.set_latest_app_version("9.9.9");
        ccdi_->script("CCDISWUpdateCheck", code, output);
    }
};

TEST_F(SoftwareUpdateTest, MaskBecomesTheAnswerOfEachCheck)
{
    struct Case {
        uint64_t mask;
        int32_t withSdkFlag;   // the client layer's check, flag set
        int32_t withAppFlag;   // the same check, flag cleared
        int32_t availableFirst; // the check without the flag
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {4, 0, 0, 1}, {6, 2, 2, 1}, {8, 2, 0, 2}};
    const auto m = manager();
    for (const Case& c : cases) {
        int32_t answer = -1;
        std::optional<std::string> latest;
        scriptMask(c.mask);
        EXPECT_EQ(m->checkSoftwareUpdateForGUID("G", "1.0", &answer, &latest, false, "s", "p", "pw", true), 0);
        EXPECT_EQ(answer, c.withSdkFlag) << c.mask;
        scriptMask(c.mask);
        EXPECT_EQ(m->checkSoftwareUpdateForGUID("G", "1.0", &answer, &latest, false, "s", "p", "pw", false), 0);
        EXPECT_EQ(answer, c.withAppFlag) << c.mask;
        scriptMask(c.mask);
        EXPECT_EQ(m->checkSoftwareUpdateForGUID("G", "1.0", &answer, &latest, false, "s", "p", "pw"), 0);
        EXPECT_EQ(answer, c.availableFirst) << c.mask;
    }
    const auto inputs = ccdi_->inputs<ccd::SWUpdateCheckInput>("CCDISWUpdateCheck");
    ASSERT_FALSE(inputs.empty());
    EXPECT_EQ(inputs[0].app_guid(), "G");
    EXPECT_EQ(inputs[0].app_version(), "1.0");
    EXPECT_EQ(inputs[0].partner_password(), "pw");
}

TEST_F(SoftwareUpdateTest, CertificateFailuresBringUpTheClockAlertOnly)
{
    struct Case {
        int32_t code;
        bool alert;
    };
    const Case cases[] = {{-9612, false}, {-9610, true}, {-9611, true}};
    const auto m = manager();
    for (const Case& c : cases) {
        int32_t answer = 7;
        std::optional<std::string> latest;
        scriptMask(0, c.code);
        EXPECT_EQ(m->checkSoftwareUpdateForGUID("G", "1.0", &answer, &latest, false, "s", "p", "pw", true), c.code);
        EXPECT_EQ(answer, 7);
        EXPECT_TRUE(screen_.visibleAlerts().empty()); // shown from the main queue
        mainLoop_.drain();
        const auto visible = screen_.visibleAlerts();
        ASSERT_EQ(visible.size(), c.alert ? 1u : 0u) << c.code;
        if (c.alert) {
            EXPECT_EQ(visible[0]->tag(), 9610);
            visible[0]->dismissWithClickedButtonIndex(0, false);
            mainLoop_.drain();
        }
    }
}

TEST_F(SoftwareUpdateTest, EngineVersionOnlyOnSuccess)
{
    ccd::GetSystemInfoOutput output;
    output.set_sdk_version("4.2.0");
    ccdi_->script("CCDIGetSystemInfo", 0, output);
    EXPECT_EQ(manager()->getCcdSdkVersion(), "4.2.0");
    ccdi_->script("CCDIGetSystemInfo", -14200, output);
    EXPECT_EQ(manager()->getCcdSdkVersion(), std::nullopt);
}

} // namespace
} // namespace software_update_test
