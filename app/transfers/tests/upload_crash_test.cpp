/*
 * Sweeps the upload store helper through its crash points and judges what each run leaves on disk.
 * The helper and this process share only the application root, so the check opens the store anew,
 * first as a plain database and then through the manager.
 */
#include <gtest/gtest.h>

#include "crash_runner.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "sqlite_faults.h"
#include "vq_file_path_manager.h"
#include "vq_upload_manager.h"

namespace {

// Whatever write the process ends at, the reopened store holds whole rows
// that keep their album and name, and no upload stays marked running.
TEST(UploadCrashTest, ACrashAtAnyWriteLeavesWholeRowsWithTheirAlbum)
{
    fw::testing::TempAppRoot root;
    zaz::faults::CrashSweep sweep;
    sweep.argv = {UPLOAD_STORE_CRASH_HELPER_PATH, root.path()};
    sweep.maxPoints = 40;
    // The manager is dropped before its files are removed, so the next run starts from an empty
    // root.
    sweep.reset = [&] {
        VQUploadManager::resetForTesting();
        VQFilePathManager::resetForTesting();
        fw::FileManager::defaultManager()->removeItem(root.file("Documents"));
        fw::FileManager::defaultManager()->removeItem(root.file("Library"));
    };
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        VQFilePathManager::resetForTesting();
        std::string integrity;
        // The dump comes before the manager opens the store, since opening it can rewrite rows: a
        // running upload comes back failed.
        zaz::faults::DumpDatabase(VQUploadManager::storePath(), &integrity);
        if (!integrity.empty()) {
            EXPECT_EQ(integrity, "ok");
        }
        auto manager = VQUploadManager::sharedManager();
        // A run cut short early may leave no rows, and the loop then passes.
        for (const VQUploadItem& item : manager->getAllUploadItems()) {
            const bool a = item.fileName == "a.jpg";
            EXPECT_TRUE(a || item.fileName == "b.jpg") << item.primaryKey;
            EXPECT_EQ(item.albumName, a ? "Album A" : "Album B");
            EXPECT_EQ(item.albumID, a ? "ca" : "cb");
            EXPECT_EQ(item.fileType, 1);
            EXPECT_NE(item.status, kVQUploadStatusUploading);
        }
        // Uncut, a.jpg finishes and loses its row while b.jpg fails and keeps its own, hence one
        // item.
        if (run == "uninterrupted") {
            ASSERT_EQ(manager->getAllUploadItems().size(), 1u);
            EXPECT_EQ(manager->getAllUploadItems()[0].status, kVQUploadStatusFailed);
        }
        VQUploadManager::resetForTesting();
    };
    zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    // Without these two, a sweep that never crashed the helper would pass.
    EXPECT_GT(result.points, 0);
    EXPECT_GT(result.crashes, 0);
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

} // namespace
