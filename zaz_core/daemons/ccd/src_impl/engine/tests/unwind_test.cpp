#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventManagerPb.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "core_test_util.h"
#include "esc_core.h"
#include "fake_modules.h"
#include "test_support.h"

namespace {

using Calls = std::vector<std::string>;

// Each start step that can fail, and what the engine does before it.
const Calls kStartSteps = {"HttpService_Start",
                           "DeviceStateCache_Init",
                           "VirtualDevice_StartSecurityCore",
                           "VirtualDevice_LoadCredentials",
                           "Query_Init",
                           "SyncFeatureMgr_Start",
                           "Cache_Init",
                           "Cache_LogSummary"};
// The undoing of a whole start, in order.
const Calls kStopSteps = {"Cache_Quit",
                          "SyncFeatureMgr_Stop",
                          "ADO_Release_DocPondra",
                          "SWUpdate_Quit",
                          "Query_Quit",
                          "VirtualDevice_UnloadCredentials",
                          "DeviceStateCache_Shutdown",
                          "HttpService_Stop"};

Calls Concat(const Calls& a, const Calls& b)
{
    Calls out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(EngineUnwindTest, AFailedStepUndoesExactlyTheStepsBeforeItInReverse)
{
    const int kCode = -12345;
    struct Case {
        const char* failing;
        int code;     // what the step returns
        int result;   // what the start returns
        Calls undone; // what runs after the failing step
    };
    const Calls afterDevice = {"VirtualDevice_UnloadCredentials", "DeviceStateCache_Shutdown", "HttpService_Stop"};
    const Case cases[] = {
        {"HttpService_Start", kCode, kCode, {"HttpService_Stop"}},
        {"DeviceStateCache_Init", kCode, kCode, {"HttpService_Stop"}},
        // Without its provisioned key and record the core cannot start.
        {"VirtualDevice_StartSecurityCore", kCode, kCode, afterDevice},
        // Credentials said to be loaded, but the security core has not
        // started: the device id cannot be read.
        {"VirtualDevice_LoadCredentials", 0, ESCORE_ERR_NOT_STARTED, afterDevice},
        {"Query_Init", kCode, kCode, afterDevice},
        {"SyncFeatureMgr_Start", kCode, kCode,
         Concat({"ADO_Release_DocPondra", "SWUpdate_Quit", "Query_Quit"}, afterDevice)},
        {"Cache_Init", kCode, kCode,
         Concat({"SyncFeatureMgr_Stop", "ADO_Release_DocPondra", "SWUpdate_Quit", "Query_Quit"}, afterDevice)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        ccd_fake::Reset();
        ccd_fake::FailWith(c.failing, c.code);
        ccd_test::EngineRoot root;
        EXPECT_EQ(c.result, CCDStart("ccd", root.appData().c_str(), "1000", nullptr, nullptr));
        Calls expected;
        for (const std::string& step : kStartSteps) {
            expected.push_back(step);
            if (step == c.failing) {
                break;
            }
        }
        expected = Concat(expected, c.undone);
        EXPECT_EQ(expected, ccd_fake::Calls());
        // The event queues were stopped too, and no main thread is left.
        uint64_t q = 0;
        EXPECT_EQ(CCD_ERROR_EVENTS_NOT_RUNNING, EventManagerPb_CreateQueue(&q));
        CCDWaitForExit();
    }
}

TEST(EngineUnwindTest, TheStopUndoesEveryStepInReverse)
{
    struct Case {
        const char* titleId;
        const char* partnerId;
        bool summary; // the default title re-activates the user and logs the cache
        const char* nameSpace;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, "orvo"},
        {"\"\"", "", true, "orvo"},
        {"", "partnerX", true, "partnerX"},
        {"5", "orvo", false, "orvo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titleId ? c.titleId : "null");
        ccd_fake::Reset();
        ccd_test::EngineRoot root;
        ASSERT_EQ(0, CCDStart("ccd", root.appData().c_str(), "1000", c.titleId, c.partnerId));
        EXPECT_EQ(c.nameSpace, ccd_fake::CacheNamespace());
        EXPECT_EQ(c.summary, ccd_fake::CacheReactivate());
        EXPECT_EQ(std::to_string(4242), zaz::test::ReadFile(root.appData() + "/cc/iotp"));
        CCDShutdown();
        CCDWaitForExit();
        Calls start = kStartSteps;
        if (!c.summary) {
            start.pop_back();
        }
        EXPECT_EQ(Concat(start, kStopSteps), ccd_fake::Calls());
        EXPECT_STREQ(c.summary ? "0" : "5", CCDGetTitleId());
    }
}

} // namespace
