#include "download_test_support.h"

#include "crash_runner.h"

namespace download_test {
namespace {

class DownloadCrashTest : public DownloadFixture {};

// Whatever write the process ends at, the store holds the old rows or the
// new ones, no row says complete for a file that is not all on disk, and the
// cut download ends whole when resumed (also one whose bytes were all on
// disk before its row was marked complete).
TEST_F(DownloadCrashTest, ACrashAtAnyWriteLeavesWholeBulksAndNoFalseCompleteRow)
{
    const std::string source(200 * 1024, 'f'); // the helper's file
    service_.ServeFile("/file", source, 16 * 1024);
    // The engine's media sender refuses a range that starts at the end of
    // the file, stating the file's size.
    localsvc::LocalServiceFake refusing;
    familysvc::Reply refused;
    refused.status = 416;
    refused.headers = {{"Content-Range", "bytes */" + std::to_string(source.size())}};
    refusing.Script("GET", "/file", refused);
    int wholeCuts = 0;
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
        const auto cut = rows("SELECT ZFILEPATH FROM ZDOWNLOAD WHERE ZOBJECTID = 'done' AND ZSTATUS <> 1");
        if (!cut.empty()) {
            std::optional<fw::FileAttributes> onDisk =
                fw::FileManager::defaultManager()->attributesOfItem(cacheFile(cut[0][0]));
            const bool whole = onDisk && onDisk->size == source.size();
            if (whole) {
                ++wholeCuts;
                engine_->setLocalHostUrl(fw::URL::fromString(refusing.baseUrl()));
                engine_->setLocalHttpHeaders({{"X-zaz-local", refusing.credential()}});
            }
            manager()->resumeDownloadWithPriority(kQXPriorityLow, true);
            EXPECT_TRUE(main_.drainUntil([&] {
                return manager()->getOperationQ(kQXPriorityLow)->operationCount() == 0;
            })) << "the resumed downloads did not end";
            EXPECT_EQ(manager()->getStatusByObjectId("done", kQXPriorityLow), 1);
            EXPECT_TRUE(readAll(cacheFile(cut[0][0])) == source) << "the resumed download is not whole";
            pointEngineAtService();
        }
        // The store opens and takes new work after any of them.
        manager()->saveDataURL("/after", "after", 3, 0, "after.jpg", false, kQXPriorityLow);
        EXPECT_EQ(rows("SELECT Z_PK FROM ZDOWNLOAD WHERE ZOBJECTID = 'after'").size(), 1u);
        QXDownloadManager::resetForTesting();
    };
    zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_GT(result.points, 0);
    EXPECT_GT(result.crashes, 0);
    EXPECT_GT(wholeCuts, 0) << "no cut left the whole file with its row unfinished (of " << result.points
                            << " write points)";
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

} // namespace
} // namespace download_test
