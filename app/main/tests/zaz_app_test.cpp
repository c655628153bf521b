// zaz_app as a person runs it: started, then stopped with SIGTERM, again and
// again on the same root.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <string>

#include "child_process.h"

namespace {

using ccd_daemon_test::Child;

// Reads lines until one starts with `prefix`; false when the output ended.
bool readUntil(Child& child, const std::string& prefix, std::string* all)
{
    for (;;) {
        std::string line = child.NextLine();
        if (child.ended() && line.empty()) {
            return false;
        }
        *all += line + "\n";
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
}

TEST(ZazAppTest, StartedAndStoppedWithSigtermItStopsTheEngineAndEndsWithZeroEachTime)
{
    char folder[] = "/tmp/zaz_app_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    const std::vector<std::string> env = {"ZAZ_APP_ROOT=" + root + "/app", "XDG_DATA_HOME=" + root + "/data",
                                          "IGNORE_VQTOOL_KEYCHAIN=1"};
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Child app(ZAZ_APP_PROGRAM, {}, env, root + "/zaz_app.err");
        std::string out;
        ASSERT_TRUE(readUntil(app, "zaz_app: running", &out)) << out;
        app.Signal(SIGTERM);
        EXPECT_TRUE(readUntil(app, "zaz_app: stopped", &out)) << out;
        EXPECT_EQ(app.Wait(), 0) << out;
        EXPECT_NE(out.find("Shutdown: stop the client"), std::string::npos) << out;
        EXPECT_NE(out.find("Shutdown: write the defaults"), std::string::npos) << out;
    }
    EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
}

} // namespace
