#include <gtest/gtest.h>

#include "crash_runner.h"
#include "test_support.h"

namespace download_crash_test {
namespace {

// A download over an existing file, ended at each of its writes, fsyncs
// and renames: the user's file is the old one or the whole new one.
TEST(DownloadCrashTest, TheTargetIsOldOrNewNeverTorn)
{
    zaz::test::TempDir files;
    const std::string target = files.file("photo.jpg");
    const std::string oldContent = "the old photo, longer than nothing";
    const std::string newContent(4096, 'n');

    zaz::faults::CrashSweep sweep;
    sweep.argv = {DOWNLOAD_CRASH_HELPER_PATH, target, std::to_string(newContent.size())};
    sweep.reset = [&] {
        for (const std::string& name : zaz::test::ListFolder(files.path())) {
            std::remove(files.file(name).c_str());
        }
        ASSERT_TRUE(zaz::test::WriteFile(target, oldContent));
    };
    bool sawNew = false;
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        const std::string now = zaz::test::ReadFile(target);
        EXPECT_TRUE(now == oldContent || now == newContent) << now.size() << " bytes";
        sawNew = sawNew || now == newContent;
        if (run == "uninterrupted") {
            EXPECT_EQ(now, newContent);
            EXPECT_EQ(zaz::test::ListFolder(files.path()), std::vector<std::string>{"photo.jpg"});
        }
    };
    const zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_TRUE(result.failures.empty()) << (result.failures.empty() ? "" : result.failures.front());
    EXPECT_GE(result.points, 3); // the body's write, the fsync and the rename at least
    EXPECT_GT(result.crashes, 0);
    EXPECT_TRUE(sawNew);
}

} // namespace
} // namespace download_crash_test
