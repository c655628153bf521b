#include <gtest/gtest.h>

#include "netman.h"

namespace {

// The system-state query asks these on every call and must see the same
// "not available" state each time, whatever the records held before.
TEST(NetMan, AlwaysReportsWakeOnNetworkUnavailable)
{
    for (int round = 0; round < 2; round++) {
        ccd::TovuOverallStatus status;
        status.set_warning_16(true);
        status.add_adapters()->set_adapter_name("eth0");
        ASSERT_EQ(NetMan_GetTovuOverallStatus(&status), 0);
        ccd::TovuOverallStatus expected;
        expected.set_status_summary(ccd::TOVU_STATUS_SUMMARY_9);
        EXPECT_EQ(status.SerializeAsString(), expected.SerializeAsString());

        bool enabled = false;
        EXPECT_EQ(NetMan_IsUserEnabledTOVU(0x1234, &enabled), 0);
        EXPECT_FALSE(enabled);
        bool inUse = true;
        EXPECT_EQ(NetMan_IsTOVUAlreadyInUse(&inUse), 0);
        EXPECT_FALSE(inUse);
        EXPECT_EQ(NetMan_EnableTOVU(0x1234), 0);
        NetMan_OnNotificationLogin();
        NetMan_OnUserDeactivated();
    }
}

} // namespace
