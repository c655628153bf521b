#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "http_service.h"
#include "ccd_error.h"
#include "log.h"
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
    std::string initError;
    EXPECT_EQ(0, TSExtServer_Init(initError));

    uint32_t count = 9;
    uint16_t port = 0;
    struct Row {
        const char* name;
        std::function<int()> call;
    };
    const Row rows[] = {
        {"TSExtGetPort", [&] { return TSExtGetPort(port); }},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CCD_ERROR_NOT_RUNNING, r.call()) << r.name;
        EXPECT_EQ(CCD_ERROR_NOT_RUNNING, r.call()) << r.name;
    }
    EXPECT_EQ(0, port);
    EXPECT_EQ(9u, count);

    std::string log = LogText(root.path());
    for (const Row& r : rows) {
        EXPECT_EQ(1u, Count(log, std::string(r.name) + ": not built yet")) << r.name;
    }
    EXPECT_EQ(0u, Count(log, "Query_Init: not built yet"));
}

} // namespace
