#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "SyncFeatureMgr.h"
#include "cache.h"
#include "cache_player.h"
#include "cache_sync_configs.h"
#include "ccd_error.h"
#include "faults.h"
#include "file_utils.h"
#include "signed_in_user_fixture.h"
#include "sync_config.h"
#include "sync_config_db.h"
#include "config.h"
#include "test_support.h"
#include "vpl_connect_to.h"
#include "vpl_fs.h"

namespace mca_thumb_migrate_test {
namespace {

constexpr uint64_t kUser = 42;
constexpr uint64_t kDataset = 24;
constexpr uint32_t kActivation = 7; // the fixture's
const char* const kFolders[] = {"ph/t", "mu/t", "vi/t"};
constexpr uint64_t kMtime = 1500000000ULL * 1000000ULL; // microseconds

bool Exists(const std::string& path)
{
    return VPLFile_CheckAccess(path.c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0;
}

class MigrateTest : public engine_test::SignedInUserTest {
protected:
    void SetUp() override
    {
        SignedInUserTest::SetUp();
        // The sync of a registered configuration reaches for the user's
        // cluster host: it is refused on the loopback.
        snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", "orvo.com");
        ASSERT_EQ(0, VPLNet_SetConnectTo(("www-c7.orvo.com:443=127.0.0.1:" + std::to_string(storage_.port())).c_str()));
        ASSERT_NE(nullptr, SignIn(kUser));
        src_ = root_.path() + "/old";
        dst_ = root_.path() + "/new";
        Edit([&](ccd::CachedUserDetails& d) {
            auto* ds = d.add_datasets()->mutable_details();
            ds->set_datasetid(kDataset);
            ds->set_datasetname("Media MetaData VCS");
            ds->set_datasettype(rudiz::vsDirectory::USER_CONTENT_METADATA);
            ds->set_contenttype("");
            ds->set_lastupdated(0);
            d.mutable_thumb_migrate()->set_src_dir(src_);
            d.mutable_thumb_migrate()->set_dst_dir(dst_);
        });
        for (const char* folder : kFolders) {
            MakeSource(folder);
        }
    }
    void TearDown() override
    {
        McaThumbStopMigrate();
        // A case that started the manager leaves nothing running, even
        // when it failed halfway.
        SyncFeatureMgr_RemoveAll(false);
        SyncFeatureMgr_Stop();
        VPLNet_SetConnectTo(nullptr);
        ccdConfig.infraDomain[0] = '\0';
        SignedInUserTest::TearDown();
    }

    void Edit(const std::function<void(ccd::CachedUserDetails&)>& edit)
    {
        ASSERT_EQ(0, Cache_LockWrite());
        CachePlayer* user = cache_getUserByUserId(kUser);
        ASSERT_NE(nullptr, user);
        edit(*user->cachedData.mutable_details());
        EXPECT_EQ(0, writeCachedData(user, 0));
        Cache_Unlock();
    }
    ccd::CachedUserDetails Details()
    {
        ccd::CachedUserDetails copy;
        EXPECT_EQ(0, Cache_Lock());
        if (CachePlayer* user = cache_getUserByUserId(kUser)) {
            copy = user->details();
        }
        Cache_Unlock();
        return copy;
    }
    bool MigrationRecorded() { return Details().has_thumb_migrate(); }

    // A synced thumbnail folder: its database names the root, a folder "a"
    // with a file that has a modification time, and a file at the top
    // without one.
    void MakeSource(const std::string& rel)
    {
        const std::string dir = src_ + "/" + rel;
        ASSERT_EQ(0, Util_CreatePathEx((dir + "/a/x.jpg").c_str(), 0, 1));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/a/x.jpg", "thumb " + rel + " x"));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/y.jpg", "thumb " + rel + " y"));
        SyncConfigDb db(dir + "/.sync_temp", SYNC_DB_FAMILY_DOWNLOAD, kUser, kDataset, "1", false);
        ASSERT_EQ(0, db.openDb());
        ASSERT_EQ(0, db.admin_set(9, kUser, kDataset, "1", 1234));
        SyncHistoryTreeRow row;
        row.is_dir = true;
        ASSERT_EQ(0, db.syncHistoryTree_add(row)); // the root
        row.name = "a";
        row.comp_id = 10;
        row.comp_id_exists = true;
        ASSERT_EQ(0, db.syncHistoryTree_add(row));
        row = SyncHistoryTreeRow();
        row.parent_path = "a";
        row.name = "x.jpg";
        row.comp_id = 11;
        row.comp_id_exists = true;
        row.local_mtime = kMtime;
        row.local_mtime_exists = true;
        row.last_seen_in_version = 5;
        row.last_seen_in_version_exists = true;
        ASSERT_EQ(0, db.syncHistoryTree_add(row));
        row = SyncHistoryTreeRow();
        row.name = "y.jpg";
        row.comp_id = 12;
        row.comp_id_exists = true;
        ASSERT_EQ(0, db.syncHistoryTree_add(row));
        db.closeDb();
    }

    // The destination holds the folder whole: files, times and rows.
    void ExpectCopied(const std::string& rel)
    {
        SCOPED_TRACE(rel);
        const std::string dir = dst_ + "/" + rel;
        EXPECT_EQ("thumb " + rel + " x", zaz::test::ReadFile(dir + "/a/x.jpg"));
        EXPECT_EQ("thumb " + rel + " y", zaz::test::ReadFile(dir + "/y.jpg"));
        VPLFS_stat__t st;
        ASSERT_EQ(0, VPLFS_Stat((dir + "/a/x.jpg").c_str(), &st));
        EXPECT_EQ(kMtime, (uint64_t)st.vpl_mtime);

        SyncConfigDb db(dir + "/.sync_temp", SYNC_DB_FAMILY_DOWNLOAD, kUser, kDataset, "1", false);
        ASSERT_EQ(0, db.openDb());
        AdminRow admin;
        ASSERT_EQ(0, db.admin_get(admin));
        EXPECT_EQ(kUser, admin.user_id);
        EXPECT_EQ(kDataset, admin.dataset_id);
        EXPECT_EQ(1234u, admin.last_opened_timestamp);
        std::vector<SyncHistoryTreeRow> top, inA;
        ASSERT_EQ(0, db.syncHistoryTree_getChildren("", top));
        ASSERT_EQ(0, db.syncHistoryTree_getChildren("a", inA));
        ASSERT_EQ(1u, inA.size());
        EXPECT_EQ("x.jpg", inA[0].name);
        EXPECT_EQ(11u, inA[0].comp_id);
        EXPECT_EQ(kMtime, inA[0].local_mtime);
        EXPECT_EQ(0u, inA[0].last_seen_in_version); // scanned again on the new side
        std::vector<std::string> names;
        for (const auto& r : top) {
            names.push_back(r.name);
        }
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "a"));
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "y.jpg"));
        db.closeDb();
    }

    zaz::test::RefusingPort storage_;
    std::string src_;
    std::string dst_;
};

TEST_F(MigrateTest, CopiesTheThreeFoldersSwitchesAndDeletesTheOld)
{
    ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
    ASSERT_TRUE(engine_test::WaitUntil([&] { return !MigrationRecorded(); }));
    EXPECT_EQ(dst_, Details().mm_thumb_download_path());
    for (const char* folder : kFolders) {
        ExpectCopied(folder);
        EXPECT_FALSE(Exists(src_ + "/" + folder)) << folder;
    }
}

// The switch waits for the feature manager's lock, which whoever stops the
// migration may hold: the stop still ends, the switch is recorded, and the
// next resume only deletes.
TEST_F(MigrateTest, AStopWhileTheLockIsHeldEndsAndTheNextResumeDeletes)
{
    ASSERT_EQ(0, SyncFeatureMgr_Lock(0));
    ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
    EXPECT_EQ(-1, McaThumbResumeMigrate(kActivation)); // one at a time
    ASSERT_TRUE(engine_test::WaitUntil([&] { return Details().thumb_migrate().delete_phase(); }));
    EXPECT_EQ(0, McaThumbStopMigrate());
    SyncFeatureMgr_Unlock();
    EXPECT_TRUE(MigrationRecorded());
    for (const char* folder : kFolders) {
        ExpectCopied(folder);
        EXPECT_TRUE(Exists(src_ + "/" + folder + "/y.jpg")) << folder;
    }

    // The copy is not run again: a changed source stays behind.
    ASSERT_TRUE(zaz::test::WriteFile(src_ + "/ph/t/y.jpg", "changed"));
    ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
    ASSERT_TRUE(engine_test::WaitUntil([&] { return !MigrationRecorded(); }));
    EXPECT_EQ("thumb ph/t y", zaz::test::ReadFile(dst_ + "/ph/t/y.jpg"));
    for (const char* folder : kFolders) {
        EXPECT_FALSE(Exists(src_ + "/" + folder)) << folder;
    }
}

// An earlier, longer file at the destination is replaced, not written over.
TEST_F(MigrateTest, ALongerFileAtTheDestinationIsReplacedWhole)
{
    const std::string stale = dst_ + "/mu/t/a/x.jpg";
    ASSERT_EQ(0, Util_CreatePathEx(stale.c_str(), 0, 1));
    ASSERT_TRUE(zaz::test::WriteFile(stale, std::string(4096, 'z')));
    ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
    ASSERT_TRUE(engine_test::WaitUntil([&] { return !MigrationRecorded(); }));
    EXPECT_EQ("thumb mu/t x", zaz::test::ReadFile(stale));
}

// The switch makes the engine use the copies and their rows, so they are
// written out first. Where that fails the move does not switch: the engine
// stays on the old folders, which are kept, and the next resume copies
// again and switches.
TEST_F(MigrateTest, TheSwitchWaitsUntilTheCopiesAreWrittenOut)
{
    const std::string before = Details().mm_thumb_download_path();
    {
        zaz::faults::Faults faults;
        faults.FailNth("syncfs", 1, EIO, 1 << 20);
        ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
        // The thread has ended once another resume is taken; that one fails
        // the same way.
        ASSERT_TRUE(engine_test::WaitUntil([] { return McaThumbResumeMigrate(kActivation) == 0; }));
        ASSERT_EQ(0, McaThumbStopMigrate());
        EXPECT_LE(1, faults.Calls("syncfs"));
    }
    ASSERT_TRUE(MigrationRecorded());
    EXPECT_FALSE(Details().thumb_migrate().delete_phase());
    EXPECT_EQ(before, Details().mm_thumb_download_path());
    for (const char* folder : kFolders) {
        EXPECT_EQ("thumb " + std::string(folder) + " y", zaz::test::ReadFile(src_ + "/" + folder + "/y.jpg"));
    }

    zaz::faults::Faults faults;
    ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
    ASSERT_TRUE(engine_test::WaitUntil([&] { return !MigrationRecorded(); }));
    EXPECT_LE(1, faults.Calls("syncfs"));
    EXPECT_EQ(dst_, Details().mm_thumb_download_path());
    for (const char* folder : kFolders) {
        ExpectCopied(folder);
    }
}

// A copy left by an earlier, interrupted move (its file possibly not
// written out) is not taken for synced when the file cannot be copied
// again: its row goes, and so does a file the failed copy had begun.
TEST_F(MigrateTest, AFileThatCannotBeCopiedAgainKeepsNoRowFromAnEarlierCopy)
{
    struct Case {
        const char* what;
        bool sourceGone;
        bool writeFails;
        bool fileLeft;
    };
    for (const Case c : {Case{"the source is gone", true, false, true}, Case{"the write fails", false, true, false}}) {
        SCOPED_TRACE(c.what);
        const std::string dir = dst_ + "/ph/t";
        ASSERT_EQ(0, Util_CreatePathEx((dir + "/y.jpg").c_str(), 0, 1));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/y.jpg", ""));
        {
            SyncConfigDb db(dir + "/.sync_temp", SYNC_DB_FAMILY_DOWNLOAD, kUser, kDataset, "1", false);
            ASSERT_EQ(0, db.openDb());
            SyncHistoryTreeRow row;
            row.name = "y.jpg";
            row.comp_id = 12;
            row.comp_id_exists = true;
            ASSERT_EQ(0, db.syncHistoryTree_add(row));
            db.closeDb();
        }
        if (c.sourceGone) {
            ASSERT_EQ(0, VPLFile_Delete((src_ + "/ph/t/y.jpg").c_str()));
        }
        {
            zaz::faults::Faults faults;
            if (c.writeFails) {
                // The first write of the move is that of ph/t/y.jpg, the
                // first file of the first folder.
                faults.FailNth("write", 1, ENOSPC);
            }
            ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
            ASSERT_TRUE(engine_test::WaitUntil([&] { return !MigrationRecorded(); }));
        }
        SyncConfigDb db(dir + "/.sync_temp", SYNC_DB_FAMILY_DOWNLOAD, kUser, kDataset, "1", false);
        ASSERT_EQ(0, db.openDb());
        SyncHistoryTreeRow row;
        EXPECT_EQ(CCD_ERROR_SYNC_DB_NOT_FOUND, db.syncHistoryTree_get("", "y.jpg", row));
        std::vector<SyncHistoryTreeRow> inA;
        EXPECT_EQ(0, db.syncHistoryTree_getChildren("a", inA));
        EXPECT_EQ(1u, inA.size()); // the rest of the folder is copied
        db.closeDb();
        EXPECT_EQ(c.fileLeft, Exists(dir + "/y.jpg"));

        // The next case moves back from scratch.
        ASSERT_EQ(0, Util_rmRecursive(dst_, root_.path() + "/to_delete"));
        for (const char* folder : kFolders) {
            MakeSource(folder);
        }
        Edit([&](ccd::CachedUserDetails& d) {
            d.clear_mm_thumb_download_path();
            d.mutable_thumb_migrate()->set_src_dir(src_);
            d.mutable_thumb_migrate()->set_dst_dir(dst_);
            d.mutable_thumb_migrate()->set_delete_phase(false);
        });
    }
}

// A deletion that fails keeps the record, so that the next resume deletes
// again.
TEST_F(MigrateTest, AFailedDeletionKeepsTheRecordForTheNextResume)
{
    Edit([](ccd::CachedUserDetails& d) { d.mutable_thumb_migrate()->set_delete_phase(true); });
    {
        zaz::faults::Faults faults;
        faults.FailNth("unlink", 1, EACCES, 1 << 20);
        faults.FailNth("rmdir", 1, EACCES, 1 << 20);
        ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
        // The thread has ended once another resume is taken; that one fails
        // the same way.
        ASSERT_TRUE(engine_test::WaitUntil([] { return McaThumbResumeMigrate(kActivation) == 0; }));
        ASSERT_EQ(0, McaThumbStopMigrate());
    }
    EXPECT_TRUE(MigrationRecorded());
    EXPECT_TRUE(Exists(src_ + "/ph/t/y.jpg"));
    ASSERT_EQ(0, McaThumbResumeMigrate(kActivation));
    ASSERT_TRUE(engine_test::WaitUntil([&] { return !MigrationRecorded(); }));
    for (const char* folder : kFolders) {
        EXPECT_FALSE(Exists(src_ + "/" + folder)) << folder;
    }
}

TEST_F(MigrateTest, ResumeRefusesAnUnknownUserAndDoesNothingWithoutARecord)
{
    EXPECT_EQ(-1, McaThumbResumeMigrate(kActivation + 1));
    Edit([](ccd::CachedUserDetails& d) { d.clear_thumb_migrate(); });
    EXPECT_EQ(0, McaThumbResumeMigrate(kActivation));
    EXPECT_EQ(0, McaThumbStopMigrate());
    EXPECT_FALSE(Exists(dst_));
}

// The engine registers the media folders as real configurations of the
// started manager; while a move is recorded and not switched, the thumbnail
// folders wait for it.
TEST_F(MigrateTest, RegistrationCreatesTheMediaFoldersAndHoldsBackThumbnailsDuringAMove)
{
    ASSERT_EQ(0, SyncFeatureMgr_Start());
    auto registered = [](int feature) {
        ccd::FeatureSyncStateType_t state{};
        uint32_t up = 0, down = 0;
        bool pending = false, scanning = false;
        return SyncFeatureMgr_GetStatus(kUser, static_cast<ccd::SyncFeature_t>(feature), state, up, down, pending,
                                        scanning) == 0;
    };
    cache_registerSyncConfigs(kUser);
    for (int feature = 1; feature <= 6; ++feature) {
        EXPECT_EQ(feature % 2 == 1, registered(feature)) << feature;
    }
    Edit([](ccd::CachedUserDetails& d) { d.clear_thumb_migrate(); });
    cache_registerSyncConfigs(kUser);
    for (int feature = 1; feature <= 6; ++feature) {
        EXPECT_TRUE(registered(feature)) << feature;
    }
    uint64_t compId = 0, revision = 0;
    bool onVqr = true;
    EXPECT_EQ(CCD_ERROR_NOT_FOUND,
              SyncFeatureMgr_LookupComponentByPath(kUser, kDataset + 1, ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL,
                                                   "x.jpg", compId, revision, onVqr));
    EXPECT_EQ(0, SyncFeatureMgr_RemoveAll(false));
    EXPECT_EQ(0, SyncFeatureMgr_Stop());
}

} // namespace
} // namespace mca_thumb_migrate_test
