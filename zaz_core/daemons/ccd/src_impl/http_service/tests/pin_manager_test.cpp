// The pinned-media database on real files: the schema on an existing file,
// pins replaced, looked up and removed, a first open that fails and a later
// one that works, and a crash at every write of an insert.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ccd_error.h"
#include "ccd_storage.h"
#include "faults.h"
#include "pin_manager.h"
#include "sqlite_faults.h"
#include "test_support.h"

namespace pin_manager_test {
namespace {

class PinManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)PinnedMediaManager_Destroy();
        CCDStorage_Init(dir_.path().c_str());
    }
    void TearDown() override { (void)PinnedMediaManager_Destroy(); }

    std::string root() const { return dir_.path() + "/cc"; }
    std::string db() const { return root() + "/pin/db"; }

    static PinnedMediaItem Get(const std::string& path, int expected = 0)
    {
        PinnedMediaItem item;
        EXPECT_EQ(expected, PinnedMediaManager_GetPinnedMediaItem(path, item)) << path;
        return item;
    }

    zaz::test::TempDir dir_;
};

TEST_F(PinManagerTest, PinsAreKeptByPathAndFoundByObjectAndDevice)
{
    const uint64_t high = 0x8000000000000001ULL;
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/a.jpg", "o1", 5));
    ASSERT_EQ(0, PinnedMediaManager_Init());
    ASSERT_EQ(0, PinnedMediaManager_Init());
    struct stat st {};
    ASSERT_EQ(0, stat((root() + "/pin").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(db().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/a.jpg", "o1", 5));
    ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/a.jpg", "o2", high));
    ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/b.jpg", "o2", high));
    ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/c.jpg", "it's", 7));
    PinnedMediaItem a = Get("/a.jpg");
    EXPECT_EQ("o2", a.object_id);
    EXPECT_EQ(high, a.device_id);
    Get("/x.jpg", CCD_ERROR_NOT_FOUND);

    PinnedMediaItem byObject;
    ASSERT_EQ(0, PinnedMediaManager_GetPinnedMediaItem("o2", high, byObject));
    EXPECT_TRUE(byObject.path == "/a.jpg" || byObject.path == "/b.jpg");
    EXPECT_EQ(0, PinnedMediaManager_GetPinnedMediaItem("it's", 7, byObject));
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, PinnedMediaManager_GetPinnedMediaItem("o2", 5, byObject));
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, PinnedMediaManager_GetPinnedMediaItem("o1", 5, byObject));

    EXPECT_EQ(0, PinnedMediaManager_RemovePinnedMediaItem("/a.jpg"));
    EXPECT_EQ(0, PinnedMediaManager_RemovePinnedMediaItem("/never.jpg"));
    ASSERT_EQ(0, PinnedMediaManager_GetPinnedMediaItem("o2", high, byObject));
    EXPECT_EQ("/b.jpg", byObject.path);

    EXPECT_EQ(0, PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId(high));
    Get("/b.jpg", CCD_ERROR_NOT_FOUND);
    Get("/c.jpg");

    // The pins outlive the manager; opening the file again changes nothing.
    const std::string before = zaz::faults::DumpDatabase(db());
    EXPECT_EQ(0, PinnedMediaManager_Destroy());
    Get("/c.jpg", CCD_ERROR_NOT_RUNNING);
    ASSERT_EQ(0, PinnedMediaManager_Init());
    EXPECT_EQ(before, zaz::faults::DumpDatabase(db()));
    EXPECT_NE(std::string::npos, before.find("i:1 i:1")) << before;
    EXPECT_EQ(0, PinnedMediaManager_RemoveAllPinnedMediaItems());
    Get("/c.jpg", CCD_ERROR_NOT_FOUND);
}

TEST_F(PinManagerTest, AFailedFirstOpenIsTriedAgainByTheNextStart)
{
    // A file where the pin folder goes: the database cannot be made.
    std::filesystem::create_directories(root());
    ASSERT_TRUE(zaz::test::WriteFile(root() + "/pin", "in the way"));
    EXPECT_NE(0, PinnedMediaManager_Init());
    Get("/a.jpg", CCD_ERROR_NOT_RUNNING);
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/a.jpg", "o", 1));
    ASSERT_EQ(0, unlink((root() + "/pin").c_str()));
    ASSERT_EQ(0, PinnedMediaManager_Init());
    EXPECT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/a.jpg", "o", 1));
    EXPECT_EQ("o", Get("/a.jpg").object_id);
}

TEST_F(PinManagerTest, ACrashAtAnyWriteOfAnInsertLeavesThePinOrNone)
{
    zaz::faults::InstallSqliteFaultVfs();
    ASSERT_EQ(0, PinnedMediaManager_Init());
    ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/kept.jpg", "k", 1));
    ASSERT_EQ(0, PinnedMediaManager_Destroy());
    const std::string seed = dir_.path() + "/seed";
    std::filesystem::copy(root(), seed, std::filesystem::copy_options::recursive);

    auto fresh = [&] {
        std::filesystem::remove_all(root());
        std::filesystem::copy(seed, root(), std::filesystem::copy_options::recursive);
    };
    auto insert = [] {
        ASSERT_EQ(0, PinnedMediaManager_Init());
        ASSERT_EQ(0, PinnedMediaManager_InsertOrUpdatePinnedMediaItem("/new.jpg", "n", 2));
    };
    fresh();
    const std::string before = zaz::faults::DumpDatabase(db());
    zaz::faults::WriteCount writes = zaz::faults::CountWrites(insert);
    ASSERT_EQ(0, PinnedMediaManager_Destroy());
    const std::string after = zaz::faults::DumpDatabase(db());
    ASSERT_GT(writes.count, 0);
    ASSERT_NE(before, after);

    bool sawBefore = false;
    bool sawAfter = false;
    for (const zaz::faults::CrashPoint& point : zaz::faults::CrashPoints(writes.call, writes.count)) {
        SCOPED_TRACE(point.Name());
        fresh();
        int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(point);
            insert();
            _exit(2); // the crash point was never reached
        });
        EXPECT_EQ(zaz::faults::kCrashStatus, status);
        std::string integrity;
        const std::string left = zaz::faults::DumpDatabase(db(), &integrity);
        EXPECT_EQ("ok", integrity);
        EXPECT_TRUE(left == before || left == after) << left;
        sawBefore |= left == before;
        sawAfter |= left == after;
    }
    EXPECT_TRUE(sawBefore);
    EXPECT_TRUE(sawAfter);
}

} // namespace
} // namespace pin_manager_test
