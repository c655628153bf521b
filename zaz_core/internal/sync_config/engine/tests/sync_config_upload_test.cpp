// A one-way upload configuration against the stand-in's cloud storage over
// HTTPS on loopback: the sync root, the initial server scan, the full local
// scan's decisions and the deletions, creations and updates they lead to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "ccd_error.h"
#include "family_services.h"
#include "faults.h"
#include "sqlite_faults.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "sync_config_upload_fixture.h"
#include "vplhttp2.h"

using familysvc::FamilyServices;
using familysvc::StorageFault;
using familysvc::StorageServices;
using namespace sync_config_test;
namespace fs = std::filesystem;

namespace {

using UploadSync = UploadSyncTest;

TEST_F(UploadSync, VanishedRootNeverBecomesMassDeletion) {
    enum class Scenario {
        RootMoved,
        RootReplaced,
        RestartOnEmptyRootNewDb,
        ThreeDeleted,
        RootEmptied,
        RootSwappedWhileListed,
        FolderListingCutShort,
        FolderOnAnotherDevice
    };
    for (Scenario scenario : {Scenario::RootMoved, Scenario::RootReplaced, Scenario::RestartOnEmptyRootNewDb,
                              Scenario::ThreeDeleted, Scenario::RootEmptied, Scenario::RootSwappedWhileListed,
                              Scenario::FolderListingCutShort, Scenario::FolderOnAnotherDevice}) {
        SCOPED_TRACE(static_cast<int>(scenario));
        Reset();
        SyncedTree200();
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Rests(false));
        ASSERT_TRUE(Queued().empty()); // every file matched the cloud
        std::set<std::string> all = Cloud();
        ASSERT_EQ(200u, all.size());
        std::string away = tmp_->file("away");

        switch (scenario) {
        case Scenario::RootMoved:
        case Scenario::RootReplaced:
            ASSERT_EQ(0, rename(root_.c_str(), away.c_str()));
            if (scenario == Scenario::RootReplaced) {
                ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
            }
            config_->ReportLocalChange("");
            ASSERT_TRUE(Rests(true));
            EXPECT_EQ(all, Cloud());
            // The folder comes back: nothing was deleted, and sync goes on.
            if (scenario == Scenario::RootReplaced) {
                ASSERT_EQ(0, rmdir(root_.c_str()));
            }
            ASSERT_EQ(0, rename(away.c_str(), root_.c_str()));
            ASSERT_TRUE(zaz::test::WriteFile(root_ + "/after.txt", "new"));
            config_->ReportLocalChange("");
            all.insert("after.txt");
            ASSERT_TRUE(Eventually([&] { return Cloud() == all; }));
            ASSERT_TRUE(Rests(false));
            EXPECT_EQ(all, Cloud());
            break;
        case Scenario::RestartOnEmptyRootNewDb:
            Stop();
            ASSERT_EQ(0, rename(root_.c_str(), away.c_str()));
            ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
            ASSERT_NE(nullptr, Start());
            ASSERT_TRUE(Rests(true));
            EXPECT_EQ(all, Cloud());
            Stop();
            EXPECT_EQ(10u, History().size()); // the root's cloud entries are recorded
            EXPECT_TRUE(Queued().empty());
            // Still held after a restart over the same database.
            ASSERT_NE(nullptr, Start());
            ASSERT_TRUE(Rests(true));
            EXPECT_EQ(all, Cloud());
            break;
        case Scenario::ThreeDeleted:
            for (const char* path : {"d0/f1", "d3/f3", "d9/f19"}) {
                ASSERT_EQ(0, unlink((root_ + "/" + path).c_str()));
                all.erase(path);
            }
            config_->ReportLocalChange("");
            ASSERT_TRUE(Eventually([&] { return Cloud() == all; }));
            ASSERT_TRUE(Rests(false));
            EXPECT_EQ(all, Cloud());
            EXPECT_EQ(197u + 10u, History().size());
            break;
        case Scenario::RootSwappedWhileListed:
        case Scenario::FolderListingCutShort:
        case Scenario::FolderOnAnotherDevice: {
            std::map<std::string, uint64_t> compIds;
            for (const std::string& f : all) {
                compIds[f] = storage_->CompIdOf("sync/" + f);
                compIds[f.substr(0, 2)] = storage_->CompIdOf("sync/" + f.substr(0, 2));
            }
            const unsigned deletes = storage_->RequestCount("file");
            {
                // A listing that is not the whole of the folder it was
                // made for decides nothing, and the configuration says so.
                std::unique_ptr<ListingFault> fault;
                if (scenario == Scenario::RootSwappedWhileListed) {
                    fault = std::make_unique<RootSwappedWhileListed>(root_, away);
                } else if (scenario == Scenario::FolderListingCutShort) {
                    fault = std::make_unique<ListingCutShort>(root_ + "/d3", 5);
                } else {
                    // What a folder on another device holds is not this
                    // folder's to upload (nor, once it drops out, to delete).
                    ASSERT_TRUE(zaz::test::WriteFile(root_ + "/d3/mounted.txt", "m"));
                    fault = std::make_unique<FolderOnAnotherDevice>(root_ + "/d3");
                }
                config_->ReportLocalChange("");
                ASSERT_TRUE(Eventually([&] {
                    Status s = GetStatus();
                    return fault->met() > 0 && !s.workToDo && s.status == SYNC_CONFIG_STATUS_DONE;
                }));
                EXPECT_TRUE(GetStatus().hasError);
                EXPECT_EQ(all, Cloud());
            }
            if (scenario == Scenario::FolderOnAnotherDevice) {
                all.insert("d3/mounted.txt"); // a folder of the root's device again
                ASSERT_TRUE(Eventually([&] { return Cloud() == all; }));
            }
            // Whole listings again: the retry scans, and nothing went.
            ASSERT_TRUE(Rests(false));
            EXPECT_EQ(all, Cloud());
            EXPECT_EQ(deletes, storage_->RequestCount("file"));
            for (const auto& c : compIds) {
                EXPECT_EQ(c.second, storage_->CompIdOf("sync/" + c.first)) << c.first;
            }
            EXPECT_TRUE(Queued().empty());
            break;
        }
        case Scenario::RootEmptied:
            // The user's own choice: the cloud folder mirrors it.
            for (int d = 0; d < 10; d++) {
                fs::remove_all(root_ + "/d" + std::to_string(d));
            }
            config_->ReportLocalChange("");
            ASSERT_TRUE(Eventually([&] { return Cloud().empty(); }));
            ASSERT_TRUE(Rests(false));
            EXPECT_EQ(0u, storage_->CompIdOf("sync/d0"));
            EXPECT_TRUE(History().empty());
            break;
        }
        Stop();
    }
}

// The first scan of a new state database reads the cloud folder: a name no
// local entry can have is never recorded, so none becomes an upload or a
// deletion, and none ends the engine.
TEST_F(UploadSync, UnusableCloudNamesAreSkippedByTheFirstScan) {
    Both("good.txt", "good");
    const uint64_t good = storage_->CompIdOf("sync/good.txt");
    const uint64_t rev = storage_->RevisionOf("sync/good.txt");
    auto file = [&](const std::string& name) {
        return "{\"type\":\"file\",\"name\":\"" + name + "\",\"compId\":" + std::to_string(good) +
               ",\"version\":1,\"lastChangedNanoSecs\":\"0\",\"createDateNanoSecs\":\"0\",\"latestRevision\":{"
               "\"revision\":" +
               std::to_string(rev) + ",\"size\":4}}";
    };
    auto dir = [](const std::string& name, int compId) {
        return ",{\"type\":\"dir\",\"name\":\"" + name + "\",\"compId\":" + std::to_string(compId) + ",\"version\":9}";
    };
    std::string list;
    int entries = 0;
    for (const std::string& name : {std::string(".."), std::string("."), std::string(""), std::string("a/b"),
                                    std::string("x/"), std::string("/x"), std::string("a:b"), std::string("a\\u0000b"),
                                    std::string("a\\u0001b"), std::string(300, 'n'), std::string("desktop.ini"),
                                    std::string(".sync_temp")}) {
        list += file(name) + ",";
        entries++;
    }
    list += file("good.txt") + dir("..", 5) + dir("x/../..", 6) + dir("", 7) + dir("/y", 8) + dir("y/", 9);
    entries += 6;
    familysvc::Reply listing;
    listing.contentType = "application/json";
    listing.body = "{\"numOfFiles\":" + std::to_string(entries) + ",\"currentDirVersion\":3,\"fileList\":[" + list +
                   "]}";
    StorageFault odd = FolderFault("GET", "sync");
    odd.reply = listing;
    odd.times = 0;
    storage_->AddFault(odd);

    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(false));
    Stop();
    std::map<std::string, SyncHistoryTreeRow> history = History();
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ(good, history["good.txt"].comp_id);
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(0u, storage_->RequestCount("file")); // no deletion
    EXPECT_EQ((std::set<std::string>{"good.txt"}), Cloud());
}

// A listing that names one file twice is taken entry by entry: the later
// entry finds the row the earlier one wrote. Here the earlier entry's size
// differs from the local file's, so the file goes up again, although the
// later entry alone would have matched it.
TEST_F(UploadSync, ALaterEntryOfAListingFindsTheRowAnEarlierOneWrote)
{
    Both("twice.txt", "same");
    const uint64_t compId = storage_->CompIdOf("sync/twice.txt");
    const uint64_t rev = storage_->RevisionOf("sync/twice.txt");
    auto file = [&](int size) {
        return "{\"type\":\"file\",\"name\":\"twice.txt\",\"compId\":" + std::to_string(compId) +
               ",\"version\":1,\"lastChangedNanoSecs\":\"0\",\"createDateNanoSecs\":\"0\",\"latestRevision\":{"
               "\"revision\":" +
               std::to_string(rev) + ",\"size\":" + std::to_string(size) + "}}";
    };
    familysvc::Reply listing;
    listing.contentType = "application/json";
    listing.body = "{\"numOfFiles\":2,\"currentDirVersion\":3,\"fileList\":[" + file(99) + "," + file(4) + "]}";
    StorageFault twice = FolderFault("GET", "sync");
    twice.reply = listing;
    twice.times = 0;
    storage_->AddFault(twice);

    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(false));
    Stop();
    EXPECT_LT(rev, storage_->RevisionOf("sync/twice.txt"));
    EXPECT_EQ("same", storage_->ContentOf("sync/twice.txt"));
    std::map<std::string, SyncHistoryTreeRow> history = History();
    ASSERT_EQ(1u, history.count("twice.txt"));
    EXPECT_EQ(storage_->RevisionOf("sync/twice.txt"), history.at("twice.txt").revision);
}

// A folder answer without its comp id is no sync root: nothing is filed
// under comp id 0, and the root is made again at the retry.
// A scan that the local database cuts short, or whose batch of decisions a
// failed commit loses (the disk full from the scan's first write, or from a
// later one on), is made again once errors are retried: the change it did not
// keep still gets to the cloud (a new file), without a restart or another report of it.
TEST_F(UploadSync, AScanCutShortByTheDatabaseIsMadeAgain) {
    for (int firstFailing : {1, 2, 3, 4, 6}) {
        SCOPED_TRACE("database writes fail from the " + std::to_string(firstFailing) + "th on");
        Reset();
        ASSERT_TRUE(zaz::test::WriteFile(root_ + "/a.txt", "first"));
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Rests(false));
        ASSERT_EQ(std::set<std::string>({"a.txt"}), Cloud());
        ASSERT_TRUE(zaz::test::WriteFile(root_ + "/b.txt", "new"));
        {
            zaz::faults::Faults faults;
            faults.FailNth("pwrite", firstFailing, ENOSPC, 1 << 30);
            config_->ReportLocalChange("");
            ASSERT_TRUE(Eventually([&] { return faults.Calls("pwrite") >= firstFailing && !GetStatus().workToDo; }));
        }
        EXPECT_TRUE(Rests(false));
        EXPECT_EQ(std::set<std::string>({"a.txt", "b.txt"}), Cloud());
    }
}

// A folder moved out of the root is deleted in the cloud; whichever single
// sync of the state database fails meanwhile (the batch that forgets the
// folder's history rolled back after the cloud deleted it), the folder moved
// back goes up again whole: nothing of it reads as uploaded already.
TEST_F(UploadSync, AFolderMovedAwayAndBackGoesUpWholeThroughAFailedWrite) {
    zaz::faults::InstallSqliteFaultVfs();
    struct DefaultVfsAgain {
        ~DefaultVfsAgain() { zaz::faults::RestoreSqliteDefaultVfs(); }
    } restore;
    const std::set<std::string> files = {"c/f.txt", "c/g.txt", "c/d/h.txt"};
    for (int failing = 1; failing <= 14; failing++) {
        SCOPED_TRACE("the database's sync #" + std::to_string(failing) + " fails");
        Reset();
        for (const std::string& f : files) {
            std::filesystem::create_directories(std::filesystem::path(root_ + "/" + f).parent_path());
            ASSERT_TRUE(zaz::test::WriteFile(root_ + "/" + f, f + " bytes"));
        }
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Rests(false));
        ASSERT_EQ(files, Cloud());
        const std::string away = tmp_->file("away");
        ASSERT_EQ(0, rename((root_ + "/c").c_str(), away.c_str()));
        {
            zaz::faults::Faults faults;
            faults.FailNth("fsync", failing, ENOSPC);
            config_->ReportLocalChange("");
            ASSERT_TRUE(Eventually([&] {
                Status st = GetStatus();
                return Cloud().empty() && !st.workToDo && st.status == SYNC_CONFIG_STATUS_DONE;
            }));
        }
        ASSERT_TRUE(Rests(false));
        ASSERT_EQ(0, rename(away.c_str(), (root_ + "/c").c_str()));
        config_->ReportLocalChange("");
        EXPECT_TRUE(Eventually([&] { return Cloud() == files; }));
        EXPECT_TRUE(Rests(false));
        EXPECT_EQ(files, Cloud());
    }
}

TEST_F(UploadSync, AMkdirAnswerWithoutACompIdIsNoRoot) {
    ASSERT_TRUE(zaz::test::WriteFile(root_ + "/a.txt", "a"));
    familysvc::Reply noId;
    noId.contentType = "application/json";
    noId.body = "{\"name\":\"new\",\"originDevice\":77,\"lastChanged\":1}";
    StorageFault fault = FolderFault("POST", "sync/new");
    fault.reply = noId;
    storage_->AddFault(fault);

    ASSERT_NE(nullptr, Start("sync/new"));
    ASSERT_TRUE(Eventually([&] { return GetStatus().hasError; }));
    ASSERT_TRUE(Eventually([&] { return storage_->ContentOf("sync/new/a.txt") == "a"; }));
    ASSERT_TRUE(Rests(false));
    Stop();
    SyncConfigDb db = OpenStateDb();
    ASSERT_EQ(0, db.openDbReadOnly());
    SyncHistoryTreeRow root;
    ASSERT_EQ(0, db.syncHistoryTree_get("", "", root));
    EXPECT_NE(0u, root.comp_id);
    EXPECT_EQ(storage_->CompIdOf("sync/new"), root.comp_id);
}

TEST_F(UploadSync, ScanDecisions) {
    Both("same.txt", "same");
    Both("touched.txt", "touch");
    const uint64_t touchedRevision = storage_->RevisionOf("sync/touched.txt");
    Both("turned", "file now folder");
    Both("gone.txt", "gone");
    Both("d/kept.txt", "kept");
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(false));
    ASSERT_TRUE(Queued().empty());
    Stop();

    struct utimbuf later{2000000000, 2000000000};
    ASSERT_EQ(0, utime((root_ + "/touched.txt").c_str(), &later)); // same size, another time
    ASSERT_EQ(0, unlink((root_ + "/turned").c_str()));
    ASSERT_EQ(0, mkdir((root_ + "/turned").c_str(), 0700));
    ASSERT_EQ(0, unlink((root_ + "/gone.txt").c_str()));
    ASSERT_TRUE(zaz::test::WriteFile(root_ + "/new.txt", "new"));
    ASSERT_EQ(0, mkdir((root_ + "/nd").c_str(), 0700));
    ASSERT_TRUE(zaz::test::WriteFile(root_ + "/nd/inner.txt", "inner"));
    ASSERT_TRUE(zaz::test::WriteFile(root_ + "/desktop.ini", "skipped"));
    ASSERT_TRUE(zaz::test::WriteFile(root_ + "/a:b", "skipped"));
    ASSERT_TRUE(zaz::test::WriteFile(tmp_->file("outside.txt"), "outside the root"));
    ASSERT_EQ(0, symlink(tmp_->file("outside.txt").c_str(), (root_ + "/link").c_str()));
    ASSERT_EQ(0, symlink(tmp_->path().c_str(), (root_ + "/dirlink").c_str()));
    ASSERT_EQ(0, mkfifo((root_ + "/fifo").c_str(), 0600));

    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(false));
    // Creations are applied before deletions: the folder that replaced a
    // file is made by the scan after the file's deletion.
    config_->ReportLocalChange("");
    ASSERT_TRUE(Eventually([&] { return storage_->CompIdOf("sync/turned") != 0; }));
    ASSERT_TRUE(Rests(false));
    Stop();
    // Every decision was applied: the time-only change became a new
    // revision, the file turned folder a folder, the new entries exist.
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ((std::set<std::string>{"same.txt", "touched.txt", "d/kept.txt", "new.txt", "nd/inner.txt"}), Cloud());
    EXPECT_NE(touchedRevision, storage_->RevisionOf("sync/touched.txt"));
    EXPECT_NE(0u, storage_->CompIdOf("sync/turned"));
    EXPECT_EQ("inner", storage_->ContentOf("sync/nd/inner.txt"));
    std::map<std::string, SyncHistoryTreeRow> history = History();
    EXPECT_EQ(0u, history.count("gone.txt"));
    EXPECT_TRUE(history.at("turned").is_dir);
    EXPECT_EQ(1u, history.count("same.txt"));
    EXPECT_EQ(storage_->RevisionOf("sync/touched.txt"), history.at("touched.txt").revision);
}

TEST_F(UploadSync, AFirstScanDecidesEachFolderAfterItsOwnListing) {
    // The rows of every folder are written by that folder's listing while
    // the scan runs: files that match the cloud at any depth are recorded,
    // not uploaded again; the one file the cloud lacks goes up.
    const std::vector<std::string> matching{"top.txt", "a/one.txt", "a/b/two.txt", "a/b/c/three.txt"};
    std::map<std::string, uint64_t> revisions;
    for (const std::string& path : matching) {
        Both(path, path);
        revisions[path] = storage_->RevisionOf("sync/" + path);
    }
    ASSERT_TRUE(zaz::test::WriteFile(root_ + "/a/b/c/local.txt", "local only"));
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(false));
    Stop();
    for (const std::string& path : matching) {
        EXPECT_EQ(revisions[path], storage_->RevisionOf("sync/" + path)) << path;
    }
    EXPECT_EQ("local only", storage_->ContentOf("sync/a/b/c/local.txt"));
    std::map<std::string, SyncHistoryTreeRow> history = History();
    for (const std::string& path : matching) {
        ASSERT_EQ(1u, history.count(path)) << path;
        EXPECT_TRUE(history.at(path).local_mtime_exists) << path;
    }
}

// Listings of the folders next in line are read while the scan writes the
// rows of the one before. Each folder is still listed exactly once when all
// goes well, and a listing that failed in that early read keeps the attempt
// rule: it is tried again in turn, and its folder is recorded like the rest.
TEST_F(UploadSync, FoldersListedAheadAreListedOnceAndRetriedInTurn) {
    std::vector<std::string> files;
    for (int i = 0; i < 9; i++) {
        files.push_back("f" + std::to_string(i) + "/one.txt");
        Both(files.back(), "same " + std::to_string(i));
    }
    struct Case {
        unsigned failures; // transient answers to one folder's listing
    };
    for (Case c : {Case{0}, Case{1}, Case{2}}) {
        SCOPED_TRACE(c.failures);
        std::filesystem::remove_all(root_ + "/.sync_temp");
        if (c.failures > 0) {
            StorageFault f = FolderFault("GET", "sync/f6");
            f.errcode = 5760; // a transient answer
            f.times = c.failures;
            storage_->AddFault(f);
        }
        unsigned listingsBefore = storage_->RequestCount("dir");
        unsigned putsBefore = storage_->RequestCount("data");
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Rests(false));
        Stop();
        // The sync root's folder post, the listings of the root and its nine
        // folders, and the failed attempts.
        EXPECT_EQ(11 + c.failures, storage_->RequestCount("dir") - listingsBefore);
        EXPECT_EQ(putsBefore, storage_->RequestCount("data")); // nothing uploaded again
        std::map<std::string, SyncHistoryTreeRow> history = History();
        for (const std::string& path : files) {
            ASSERT_EQ(1u, history.count(path)) << path;
            EXPECT_TRUE(history.at(path).local_mtime_exists) << path;
        }
        EXPECT_TRUE(Queued().empty());
    }
}

TEST_F(UploadSync, SyncRootFoundOrMade) {
    struct Case {
        std::string serverDir;
        bool photosKept; // the seed's folder beside the sync root, or in it
    };
    for (const Case& c : {Case{"a/b", true}, Case{"", false}, Case{"sync", true}}) {
        SCOPED_TRACE(c.serverDir);
        Reset();
        ASSERT_TRUE(zaz::test::WriteFile(root_ + "/local.txt", "local"));
        ASSERT_NE(nullptr, Start(c.serverDir));
        std::string uploaded = c.serverDir.empty() ? "local.txt" : c.serverDir + "/local.txt";
        ASSERT_TRUE(Eventually([&] { return storage_->ContentOf(uploaded) == "local"; }));
        ASSERT_TRUE(Rests(false));
        Stop();
        uint64_t folder = storage_->CompIdOf(c.serverDir);
        ASSERT_NE(0u, folder);
        if (c.serverDir == "a/b") {
            EXPECT_NE(0u, storage_->CompIdOf("a"));
        }
        SyncConfigDb db = OpenStateDb();
        ASSERT_EQ(0, db.openDbReadOnly());
        SyncHistoryTreeRow root;
        ASSERT_EQ(0, db.syncHistoryTree_get("", "", root));
        EXPECT_EQ(folder, root.comp_id);
        EXPECT_TRUE(Queued().empty());
        // The sync root mirrors the local folder, and nothing beside it.
        EXPECT_EQ(c.photosKept, storage_->CompIdOf("Photos/a b.jpg") != 0);
    }
}

TEST_F(UploadSync, LongListingReadInPagesAndIncompleteListingsRemoveNothing) {
    enum class Listing { Complete, VersionChanged, EmptyPageBeforeEnd };
    for (Listing listing : {Listing::Complete, Listing::VersionChanged, Listing::EmptyPageBeforeEnd}) {
        SCOPED_TRACE(static_cast<int>(listing));
        Reset();
        for (int i = 0; i < 1200; i++) {
            Both("big/f" + std::to_string(i), std::string(1 + i % 7, 'b'));
        }
        // Known to an earlier first scan that never finished, present locally,
        // no longer in the cloud.
        ASSERT_TRUE(zaz::test::WriteFile(root_ + "/big/old.txt", "old"));
        {
            SyncConfigDb db = OpenStateDb();
            ASSERT_EQ(0, mkdir((root_ + "/.sync_temp").c_str(), 0700));
            bool created = false;
            ASSERT_EQ(0, db.openDbAllowCreate(created));
            ASSERT_EQ(0, db.admin_set(std::nullopt, storage_->session().userId, StorageServices::kDatasetId,
                                      std::nullopt, 0, SYNC_TYPE_ONE_WAY_UPLOAD, std::nullopt));
            SyncHistoryTreeRow row;
            row.is_dir = true;
            row.comp_id = storage_->CompIdOf("sync");
            row.comp_id_exists = true;
            ASSERT_EQ(0, db.syncHistoryTree_add(row));
            row.name = "big";
            row.comp_id = storage_->CompIdOf("sync/big");
            ASSERT_EQ(0, db.syncHistoryTree_add(row));
            struct stat st;
            ASSERT_EQ(0, stat((root_ + "/big/old.txt").c_str(), &st));
            row = SyncHistoryTreeRow();
            row.parent_path = "big";
            row.name = "old.txt";
            row.comp_id = 5;
            row.comp_id_exists = true;
            row.revision = 1;
            row.revision_exists = true;
            row.local_mtime = uint64_t(st.st_mtime) * 1000000;
            row.local_mtime_exists = true;
            ASSERT_EQ(0, db.syncHistoryTree_add(row));
        }
        if (listing == Listing::VersionChanged) {
            StorageFault f = FolderFault("GET", "sync/big");
            f.skip = 1;
            f.bumpVersion = true;
            storage_->AddFault(f);
        } else if (listing == Listing::EmptyPageBeforeEnd) {
            familysvc::Reply empty;
            empty.status = 200;
            empty.contentType = "application/json";
            empty.body = "{\"numOfFiles\":1201,\"currentDirVersion\":1,\"fileList\":[]}";
            StorageFault f = FolderFault("GET", "sync/big");
            f.skip = 1;
            f.reply = empty;
            storage_->AddFault(f);
        }
        unsigned before = storage_->RequestCount("dir");
        ASSERT_NE(nullptr, Start());
        if (listing == Listing::EmptyPageBeforeEnd) {
            // The files past the short listing look new and are uploaded; the
            // cloud, which has them, refuses, and the change log is cleared
            // for a listing scan (asked for here rather than waited for).
            ASSERT_TRUE(Eventually([&] { return GetStatus().hasError; }));
            ASSERT_TRUE(Eventually([&] {
                config_->ReportLocalChange("");
                return WaitUntil([&] { return !GetStatus().hasError; }, 2000);
            }));
        }
        ASSERT_TRUE(Rests(false));
        Stop();
        std::map<std::string, SyncHistoryTreeRow> history = History();
        size_t matched = 0;
        for (const auto& h : history) {
            matched += h.first.rfind("big/f", 0) == 0 && h.second.local_mtime_exists ? 1 : 0;
        }
        EXPECT_EQ(1200u, matched);
        if (listing != Listing::EmptyPageBeforeEnd) {
            EXPECT_EQ(before + 4, storage_->RequestCount("dir")); // root, then big at 1, 501, 1001
        }
        // Forgotten only after a complete listing at one version (for the
        // short listing, the later one); then the local file is new to the
        // cloud and uploaded.
        bool removed = listing != Listing::VersionChanged;
        ASSERT_EQ(1u, history.count("big/old.txt"));
        EXPECT_EQ(removed, history.at("big/old.txt").comp_id != 5);
        EXPECT_EQ(removed, storage_->ContentOf("sync/big/old.txt") == "old");
    }
}

TEST_F(UploadSync, FolderDeletionsAndFailures) {
    enum class Fault { None, TransientFive, Permanent };
    for (Fault fault : {Fault::None, Fault::TransientFive, Fault::Permanent}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Reset();
        Both("top/a.txt", "a");
        Both("top/mid/b.txt", "bb");
        Both("top/mid/low/c.txt", "ccc");
        Both("keep.txt", "keep");
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Rests(false));
        if (fault == Fault::TransientFive) {
            StorageFault f = FolderFault("DELETE", "");
            f.times = 5;
            f.errcode = 5760; // a transient answer
            storage_->AddFault(f);
        } else if (fault == Fault::Permanent) {
            StorageFault f = FolderFault("DELETE", "");
            f.errcode = 5399;
            storage_->AddFault(f);
        }
        unsigned before = storage_->RequestCount("dir");
        fs::remove_all(root_ + "/top");
        config_->ReportLocalChange("");
        // A permanent failure drops the row and asks for a scan with the
        // cloud listings, which finds the folder still there and deletes it.
        ASSERT_TRUE(Eventually([&] { return Cloud().size() == 1; }));
        if (fault != Fault::Permanent) {
            // One recursive request (after five transient failures).
            EXPECT_EQ(before + (fault == Fault::None ? 1 : 6), storage_->RequestCount("dir"));
        }
        ASSERT_TRUE(Rests(false));
        Stop();
        EXPECT_EQ((std::set<std::string>{"keep.txt"}), Cloud());
        EXPECT_EQ(0u, storage_->CompIdOf("sync/top"));
        std::map<std::string, SyncHistoryTreeRow> history = History();
        EXPECT_EQ((std::set<std::string>{"keep.txt"}), [&] {
            std::set<std::string> paths;
            for (const auto& h : history) {
                paths.insert(h.first);
            }
            return paths;
        }());
    }
}

// A deletion the cloud answers "no such path" (another device's, or one
// whose record a failed write or a kill lost) is complete: the history
// forgets the file or the folder with what it held, and no scan with the
// cloud's listings is asked for (the only request is the deletion itself).
TEST_F(UploadSync, ADeletionOfWhatTheCloudLostAlreadyCompletes) {
    const struct {
        const char* local;  // removed here
        std::vector<std::string> cloud; // removed from the cloud first
        unsigned dirRequests;
    } cases[] = {
        {"gone.txt", {"sync/gone.txt"}, 0},
        {"top", {"sync/top/in.txt", "sync/top"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        Reset();
        Both("keep.txt", "keep");
        Both("gone.txt", "g");
        Both("top/in.txt", "i");
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Rests(false));
        for (const std::string& path : c.cloud) {
            ASSERT_TRUE(storage_->Remove(path));
        }
        fs::remove_all(root_ + "/" + c.local);
        const unsigned before = storage_->RequestCount("dir");
        config_->ReportLocalChange("");
        ASSERT_TRUE(Eventually([&] { return !GetStatus().workToDo && GetStatus().status == SYNC_CONFIG_STATUS_DONE; }));
        EXPECT_FALSE(GetStatus().hasError);
        EXPECT_EQ(before + c.dirRequests, storage_->RequestCount("dir"));
        Stop();
        std::set<std::string> paths;
        for (const auto& h : History()) {
            paths.insert(h.first);
        }
        std::set<std::string> expected = {"keep.txt", "gone.txt", "top", "top/in.txt"};
        for (auto it = expected.begin(); it != expected.end();) {
            it = it->rfind(c.local, 0) == 0 ? expected.erase(it) : std::next(it);
        }
        EXPECT_EQ(expected, paths);
    }
}

} // namespace

namespace {

TEST_F(UploadSync, AStopDuringALongScanEndsAtAFolderAndCommitsItsBatch) {
    constexpr int kFolders = 100;
    constexpr int kFiles = 100;
    for (int d = 0; d < kFolders; d++) {
        std::string folder = root_ + "/d" + std::to_string(d);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        for (int f = 0; f < kFiles; f++) {
            ASSERT_TRUE(zaz::test::WriteFile(folder + "/f" + std::to_string(f), "x"));
        }
    }
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Eventually([&] { return Queued().size() > 3 * 250; }));
    config_->RequestClose();
    JoinClosed(config_, "the close between folders");
    std::vector<Decision> queued = Queued();
    Stop();
    // Stopped between folders: every folder listed is queued whole, and the
    // scan did not reach the end.
    std::map<std::string, int> perFolder;
    for (const Decision& d : queued) {
        std::string path = std::get<0>(d);
        size_t slash = path.find('/');
        if (slash != std::string::npos) {
            perFolder[path.substr(0, slash)]++;
        }
    }
    EXPECT_LT(queued.size(), size_t(kFolders + kFolders * kFiles));
    EXPECT_FALSE(perFolder.empty());
    for (const auto& folder : perFolder) {
        EXPECT_EQ(kFiles, folder.second) << folder.first;
    }
}

} // namespace

namespace {

TEST_F(UploadSync, ALaterDecisionForAPathReplacesTheEarlierAtTheEnd) {
    // The worker stays parked: this thread queues as a scan would.
    auto* config = static_cast<SyncConfigOneWayUpImpl*>(Start("sync", false));
    ASSERT_NE(nullptr, config);
    ASSERT_EQ(0, config->beginDbTransaction());
    for (const auto& [name, action] : {std::pair<const char*, int64_t>{"x", 1}, {"y", 1}, {"x", 2}}) {
        ASSERT_EQ(0, config->localDb_uploadChangeLog_add_and_setSyncStatus("d", name, false, action, std::nullopt,
                                                                           std::nullopt, "", std::nullopt));
    }
    ASSERT_EQ(0, config->commitDbTransaction(0, true));
    Stop();
    EXPECT_EQ((std::vector<Decision>{{"d/y", 1, false}, {"d/x", 2, false}}), Queued());
}

} // namespace
