#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_log.h"
#include "faults.h"
#include "fw_testing.h"
#include "test_support.h"
#include "vq_file_path_manager.h"

namespace {

class FilePathsTest : public ::testing::Test {
protected:
    void SetUp() override { VQFilePathManager::resetForTesting(); }
    void TearDown() override
    {
        VQFilePathManager::resetForTesting();
        client_log::resetForTesting();
    }
    bool excluded(const std::string& path) const
    {
        return fw::FileManager::defaultManager()->isExcludedFromBackup(path);
    }
    bool isDir(const std::string& path) const { return std::filesystem::is_directory(path); }

    fw::testing::TempAppRoot root_;
};

TEST_F(FilePathsTest, CleanRootMakesAndMarksTheFolders)
{
    EXPECT_EQ(VQFilePathManager::getDocumentDirectory(), root_.file("Documents/orvo"));
    EXPECT_EQ(VQFilePathManager::getYubDirectory(), root_.file("Documents/orvo/YUB"));
    EXPECT_EQ(VQFilePathManager::getCachesDirectory(), root_.file("Documents/orvo/Caches"));
    EXPECT_EQ(VQFilePathManager::getTemporaryDirectory(), root_.file("tmp/orvo"));
    for (const char* folder : {"Documents/orvo", "Documents/orvo/YUB", "Documents/orvo/Caches", "tmp/orvo"}) {
        EXPECT_TRUE(isDir(root_.file(folder))) << folder;
    }
    struct stat st {};
    ASSERT_EQ(::stat(root_.file("tmp/orvo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(excluded(root_.file("Documents/orvo")));
    EXPECT_FALSE(excluded(root_.file("Documents/orvo/YUB")));
    EXPECT_TRUE(excluded(root_.file("Documents/orvo/Caches")));
    // The old caches folder was made on the way and moved into place.
    EXPECT_FALSE(std::filesystem::exists(root_.file("Library/Caches/orvo")));
}

TEST_F(FilePathsTest, OldCachesAreMovedWithTheirFiles)
{
    std::filesystem::create_directories(root_.file("Library/Caches/orvo/store"));
    ASSERT_TRUE(zaz::test::WriteFile(root_.file("Library/Caches/orvo/store/a.sqlite"), "rows"));

    const std::string caches = VQFilePathManager::getCachesDirectory();
    EXPECT_EQ(zaz::test::ReadFile(caches + "/store/a.sqlite"), "rows");
    EXPECT_TRUE(excluded(caches));
    // Made as the caches' parent, the document folder is not marked, and a
    // later call finds it present and marks nothing.
    EXPECT_FALSE(excluded(root_.file("Documents/orvo")));
    VQFilePathManager::getDocumentDirectory();
    EXPECT_FALSE(excluded(root_.file("Documents/orvo")));
}

TEST_F(FilePathsTest, RememberedOnceEvenAfterDeletion)
{
    const std::string temporary = VQFilePathManager::getTemporaryDirectory();
    std::filesystem::remove_all(temporary);
    EXPECT_EQ(VQFilePathManager::getTemporaryDirectory(), temporary);
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

// The folders' creation runs once however many first callers race: as
// many folder creations as one caller alone makes.
int mkdirCallsOfFirstCalls(int threadCount, std::vector<std::string>* seen)
{
    std::filesystem::remove_all(fw::FileManager::documentsDirectory());
    VQFilePathManager::resetForTesting();
    zaz::faults::Faults faults;
    std::atomic<int> ready{0};
    seen->assign(threadCount, {});
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < threadCount) {
            }
            (*seen)[i] = VQFilePathManager::getYubDirectory();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return faults.Calls("mkdir");
}

TEST_F(FilePathsTest, ConcurrentFirstCallersShareOneCreation)
{
    std::vector<std::string> seen;
    const int alone = mkdirCallsOfFirstCalls(1, &seen);
    EXPECT_GT(alone, 0);
    EXPECT_EQ(mkdirCallsOfFirstCalls(8, &seen), alone);
    for (const std::string& path : seen) {
        EXPECT_EQ(path, root_.file("Documents/orvo/YUB"));
    }
    EXPECT_TRUE(isDir(root_.file("Documents/orvo/YUB")));
}

TEST(YUBBundleTest, OwnBundleWhenPresentElseMain)
{
    fw::testing::TempAppRoot root;
    EXPECT_EQ(YUBBundle::bundle()->bundlePath(), fw::Bundle::mainBundle()->bundlePath());
    std::filesystem::create_directories(root.bundlePath() + "/YubSdk.bundle");
    EXPECT_EQ(YUBBundle::bundle()->bundlePath(), root.bundlePath() + "/YubSdk.bundle");
}

} // namespace
