#include "download_test_support.h"

#include "crash_runner.h"

namespace download_test {
namespace {

class DownloadCrashTest : public DownloadFixture {};

// Whatever write the process ends at, the store holds the old rows or the
// new ones, and no row says complete for a file that is not all on disk.
TEST_F(DownloadCrashTest, ACrashAtAnyWriteLeavesWholeBulksAndNoFalseCompleteRow)
{
    zaz::faults::CrashSweep sweep;
    sweep.argv = {DOWNLOAD_STORE_CRASH_HELPER_PATH, root_.path()};
    sweep.maxPoints = 40;
    sweep.reset = [&] {
        QXDownloadManager::resetForTesting();
        VQFilePathManager::resetForTesting();
        fw::FileManager::defaultManager()->removeItem(root_.file("Documents"));
    };
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        VQFilePathManager::resetForTesting();
        const size_t bulk = rows("SELECT Z_PK FROM ZDOWNLOAD WHERE ZOBJECTID LIKE 'bulk-%'").size();
        EXPECT_TRUE(bulk == 0 || bulk == 20) << bulk;
        for (const auto& row : rows("SELECT ZFILEPATH, ZCONTENTSIZE, ZOFFLINE FROM ZDOWNLOAD WHERE ZSTATUS = 1")) {
            std::optional<fw::FileAttributes> file =
                fw::FileManager::defaultManager()->attributesOfItem(cacheFile(row[0]));
            ASSERT_TRUE(file) << row[0];
            EXPECT_GE(int64_t(file->size), std::stoll(row[1])) << row[0];
        }
        // The store opens and takes new work after any of them.
        manager()->saveDataURL("/after", "after", 3, 0, "after.jpg", false, kQXPriorityLow);
        EXPECT_EQ(rows("SELECT Z_PK FROM ZDOWNLOAD WHERE ZOBJECTID = 'after'").size(), 1u);
        QXDownloadManager::resetForTesting();
    };
    zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_GT(result.points, 0);
    EXPECT_GT(result.crashes, 0);
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

} // namespace
} // namespace download_test
