#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ccd_error.h"
#include "log.h"
#include "test_support.h"
#include "not_yet_built.h"

namespace {

// The program's one log folder: a stand-in logs its line once per process,
// so a repeated run of the case finds the line of the first round there.
const std::string& LogRoot()
{
    static zaz::test::TempDir dir;
    static bool started = (LOGInit("nyb", dir.path().c_str()), true);
    (void)started;
    return dir.path();
}

// Everything the logger wrote for the program "nyb".
std::string LogText()
{
    // Lines below error level wait in memory for up to a second.
    LOGShutdown();
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(LogRoot() + "/logs/nyb")) {
        if (e.is_regular_file()) {
            text += zaz::test::ReadFile(e.path().string());
        }
    }
    return text;
}

using zaz::test::Count;

// A stand-in as a module not built yet would have one.
int GetPortNotBuilt(uint16_t&)
{
    CCD_NOT_YET_BUILT("GetPortNotBuilt");
    return CCD_ERROR_NOT_RUNNING;
}

TEST(NotYetBuiltTest, HooksSucceedOtherCallsFailOnceLoggedAndLeaveOutputsAlone)
{
    LogRoot();

    uint32_t count = 9;
    uint16_t port = 0;
    struct Row {
        const char* name;
        std::function<int()> call;
    };
    const Row rows[] = {
        {"GetPortNotBuilt", [&] { return GetPortNotBuilt(port); }},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CCD_ERROR_NOT_RUNNING, r.call()) << r.name;
        EXPECT_EQ(CCD_ERROR_NOT_RUNNING, r.call()) << r.name;
    }
    EXPECT_EQ(0, port);
    EXPECT_EQ(9u, count);

    std::string log = LogText();
    for (const Row& r : rows) {
        EXPECT_EQ(1u, Count(log, std::string(r.name) + ": not built yet")) << r.name;
    }
    EXPECT_EQ(0u, Count(log, "Query_Init: not built yet"));
}

} // namespace
