#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "http_service.h"
#include "ccd_error.h"
#include "log.h"
#include "photo_sync.h"
#include "test_support.h"
#include "ts_ext_server.h"
#include "ts_external.h"

namespace {

// Everything the logger wrote for the program "nyb".
std::string LogText(const std::string& root)
{
    // Lines below error level wait in memory for up to a second.
    LOGShutdown();
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(root + "/logs/nyb")) {
        if (e.is_regular_file()) {
            text += zaz::test::ReadFile(e.path().string());
        }
    }
    return text;
}

using zaz::test::Count;

TEST(NotYetBuiltTest, HooksSucceedOtherCallsFailOnceLoggedAndLeaveOutputsAlone)
{
    zaz::test::TempDir root;
    LOGInit("nyb", root.path().c_str());

    // Start, stop, init and quit hooks succeed quietly.
    EXPECT_EQ(0, SyncUp_Start(1));

    bool flag = true;
    ccd::FeatureSyncStateSummary summary;
    summary.set_pending_files(7);
    uint32_t count = 9;
    uint16_t port = 0;
    struct Row {
        const char* name;
        std::function<int()> call;
    };
    const Row rows[] = {
        {"SyncUp_QueryStatus", [&] { return SyncUp_QueryStatus(1, ccd::SyncFeature_t(), summary); }},
        {"Vistrel_GetEnable", [&] { return Vistrel_GetEnable(flag); }},
        {"TSExtGetPort", [&] { return TSExtGetPort(port); }},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CCD_ERROR_NOT_RUNNING, r.call()) << r.name;
        EXPECT_EQ(CCD_ERROR_NOT_RUNNING, r.call()) << r.name;
    }
    EXPECT_TRUE(flag);
    EXPECT_EQ(9u, count);
    EXPECT_EQ(7u, summary.pending_files());

    std::string log = LogText(root.path());
    for (const Row& r : rows) {
        EXPECT_EQ(1u, Count(log, std::string(r.name) + ": not built yet")) << r.name;
    }
    EXPECT_EQ(0u, Count(log, "Query_Init: not built yet"));
}

} // namespace
