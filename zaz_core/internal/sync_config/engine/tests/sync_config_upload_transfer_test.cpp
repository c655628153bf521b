// The upload transfer of one-way upload configurations against the stand-in:
// files put to the storage data path and their metadata posted in batches,
// through faults of every step; a close while tasks run; and the deferred
// uploads of the virtual type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "crash_runner.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "sync_config_thread_pool.h"
#include "sync_config_upload_fixture.h"
#include "sync_config_upload_transfer.h"

namespace upload_transfer_test {
namespace {

using familysvc::Gate;
using familysvc::StorageFault;
using familysvc::StorageServices;
using sync_config_test::Eventually;
using sync_config_test::JoinClosed;

StorageFault Fault(const std::string& route, const std::string& path = "") {
    StorageFault f;
    f.route = route;
    f.path = path;
    return f;
}

std::string Content(int i, size_t size) {
    std::string s(size, 'a' + i % 26);
    s.replace(0, std::min(size, std::to_string(i).size()), std::to_string(i));
    return s;
}

class UploadTransfer : public sync_config_test::UploadSyncTest {
protected:
    // Files "f0".."f{n-1}" of distinct content in the local root.
    std::vector<std::string> MakeFiles(int n, size_t size = 100, const std::string& dir = "") {
        std::vector<std::string> contents;
        for (int i = 0; i < n; i++) {
            contents.push_back(Content(i, size + i));
            std::string path = root_ + "/" + (dir.empty() ? "" : dir + "/") + "f" + std::to_string(i);
            EXPECT_TRUE(zaz::test::WriteFile(path, contents.back()));
        }
        return contents;
    }
    bool Uploaded(const std::string& path, const std::string& content) {
        return storage_->ContentOf("sync/" + path) == content;
    }
    std::vector<DeferredUploadJobSetRow> Jobs() {
        SyncConfigDb db = OpenStateDb();
        EXPECT_EQ(0, db.openDbReadOnly());
        std::vector<DeferredUploadJobSetRow> out;
        DeferredUploadJobSetRow row;
        for (uint64_t after = 0; db.deferredUploadJobSet_getAfterRowId(after, row) == 0; after = row.row_id) {
            out.push_back(row);
        }
        return out;
    }
    void UsePool(int threads) {
        pool_ = &pool;
        ASSERT_TRUE(pool.CheckInitSuccess());
        ASSERT_EQ(0, pool.AddGeneralThreads(threads));
    }

    SyncConfigThreadPool pool;
};

TEST_F(UploadTransfer, FaultsOfEveryStepEndWithTheFolderMirrored) {
    enum class Step {
        PutCutAtHalf,
        AccessInfoUnavailableThrice,
        BatchUnavailable,
        AnswerMissesAnEntry,
        EntryRevisionConflict,
        EntryOtherError,
        AppendedDuringPut,
        DeletedBeforeItsTask,
    };
    for (Step step : {Step::PutCutAtHalf, Step::AccessInfoUnavailableThrice, Step::BatchUnavailable,
                      Step::AnswerMissesAnEntry, Step::EntryRevisionConflict, Step::EntryOtherError,
                      Step::AppendedDuringPut, Step::DeletedBeforeItsTask}) {
        SCOPED_TRACE(static_cast<int>(step));
        Reset();
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Rests(false));
        auto gate = std::make_shared<Gate>();
        bool heldPut = step == Step::AppendedDuringPut || step == Step::DeletedBeforeItsTask;
        switch (step) {
        case Step::PutCutAtHalf: {
            StorageFault f = Fault("data");
            f.method = "PUT";
            f.cutAfter = 2000;
            storage_->AddFault(f);
            break;
        }
        case Step::AccessInfoUnavailableThrice: {
            StorageFault f = Fault("accessinfo");
            f.times = 3;
            f.status = 503;
            storage_->AddFault(f);
            break;
        }
        case Step::BatchUnavailable: {
            StorageFault f = Fault("batchfilemetadata");
            f.times = 3;
            f.status = 503;
            storage_->AddFault(f);
            break;
        }
        case Step::AnswerMissesAnEntry:
            storage_->AddFault(Fault("batchentry", "sync/f1"));
            break;
        case Step::EntryRevisionConflict:
        case Step::EntryOtherError: {
            StorageFault f = Fault("batchentry", "sync/f1");
            f.errcode = step == Step::EntryRevisionConflict ? 5302 : 5303;
            storage_->AddFault(f);
            break;
        }
        case Step::AppendedDuringPut:
        case Step::DeletedBeforeItsTask:
            storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate);
            break;
        }
        std::vector<std::string> contents = MakeFiles(3, 4000);
        config_->ReportLocalChange("");
        if (heldPut) {
            // The first PUT waits at the storage; the tasks run one at a time.
            ASSERT_TRUE(Eventually([&] { return storage_->RequestCount("data") == 1; }));
            if (step == Step::AppendedDuringPut) {
                // Only the file being put changes while it is put; the
                // others are read after the change.
                for (int i = 0; i < 3; i++) {
                    std::ofstream(root_ + "/f" + std::to_string(i), std::ios::app) << "more";
                    contents[i] += "more";
                }
            } else {
                for (int i = 0; i < 3; i++) {
                    unlink((root_ + "/f" + std::to_string(i)).c_str());
                }
            }
            storage_->SetDataMode(StorageServices::DataMode::Normal);
            gate->open();
        }
        switch (step) {
        case Step::EntryRevisionConflict:
            // The row was dropped and the change log cleared; the files beside
            // it in the batch are recorded. The listing scan that follows (on
            // its timer, or on a report) uploads the file again.
            ASSERT_TRUE(Eventually([&] { return Uploaded("f0", contents[0]) && Uploaded("f2", contents[2]); }));
            ASSERT_TRUE(Eventually([&] { return GetStatus().hasError; }));
            EXPECT_TRUE(Queued().empty());
            EXPECT_FALSE(Uploaded("f1", contents[1]));
            config_->ReportLocalChange("");
            break;
        case Step::AppendedDuringPut:
            // The file put while it changed is abandoned without a post; the
            // next scan finds the change.
            ASSERT_TRUE(Eventually([&] { return Queued().empty() && storage_->RequestCount("data") >= 3; }));
            ASSERT_TRUE(Rests(false));
            EXPECT_EQ(2u, Cloud().size());
            EXPECT_EQ(2u, storage_->BatchPosts().back().first);
            config_->ReportLocalChange("");
            break;
        default:
            break;
        }
        if (step == Step::DeletedBeforeItsTask) {
            ASSERT_TRUE(Rests(false));
            // The held file went (its stat after the PUT failed); the others
            // were dropped before any request.
            EXPECT_EQ(1u, storage_->RequestCount("accessinfo"));
            EXPECT_TRUE(Cloud().empty());
            EXPECT_TRUE(Queued().empty());
            continue;
        }
        ASSERT_TRUE(Eventually([&] {
            return Uploaded("f0", contents[0]) && Uploaded("f1", contents[1]) && Uploaded("f2", contents[2]);
        }));
        ASSERT_TRUE(Rests(false));
        EXPECT_EQ((std::set<std::string>{"f0", "f1", "f2"}), Cloud());
        EXPECT_TRUE(Queued().empty());
        std::map<std::string, SyncHistoryTreeRow> history = History();
        for (int i = 0; i < 3; i++) {
            std::string name = "f" + std::to_string(i);
            ASSERT_EQ(1u, history.count(name));
            EXPECT_EQ(storage_->RevisionOf("sync/" + name), history[name].revision);
            EXPECT_EQ(storage_->CompIdOf("sync/" + name), history[name].comp_id);
        }
        switch (step) {
        case Step::AccessInfoUnavailableThrice:
            // Three attempts for the first file and one in the retry pass;
            // one for each of the others.
            EXPECT_EQ(3u + 1u + 2u, storage_->RequestCount("accessinfo"));
            break;
        case Step::BatchUnavailable:
        case Step::AnswerMissesAnEntry:
            // Every row of the batch was queued again and put again. (The
            // files an incomplete answer did record are then refused as
            // new, and the listing scan that follows puts them once more.)
            for (const std::string& c : contents) {
                if (step == Step::BatchUnavailable) {
                    EXPECT_EQ(2u, storage_->PutCount(c));
                } else {
                    EXPECT_LE(2u, storage_->PutCount(c));
                }
            }
            break;
        case Step::EntryRevisionConflict:
        case Step::EntryOtherError:
            EXPECT_EQ(1u, storage_->PutCount(contents[0]));
            EXPECT_EQ(1u, storage_->PutCount(contents[2]));
            EXPECT_EQ(2u, storage_->PutCount(contents[1]));
            break;
        default:
            break;
        }
        Stop();
    }
}

TEST_F(UploadTransfer, MetadataIsPostedTwentyFiveFilesAtATime) {
    std::vector<std::string> contents = MakeFiles(26, 10);
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Eventually([&] { return Cloud().size() == 26; }));
    ASSERT_TRUE(Rests(false));
    std::vector<size_t> sizes;
    for (const auto& post : storage_->BatchPosts()) {
        if (post.first != 0) {
            sizes.push_back(post.first);
        }
    }
    EXPECT_EQ((std::vector<size_t>{25, 1}), sizes);
    // Every pass ends with a post, also when it has nothing to post.
    size_t posts = storage_->BatchPosts().size();
    config_->ReportLocalChange("");
    ASSERT_TRUE(Eventually([&] { return storage_->BatchPosts().size() > posts; }));
    EXPECT_EQ((std::pair<size_t, size_t>{0, 0}), storage_->BatchPosts().back());
}

TEST_F(UploadTransfer, ABatchKeepsItsOrderAndTakesTimesBelowOneSecond) {
    // Once the worker rests with the two folders made, a batch is posted
    // from here.
    ASSERT_EQ(0, mkdir((root_ + "/a").c_str(), 0700));
    ASSERT_EQ(0, mkdir((root_ + "/b").c_str(), 0700));
    auto* config = static_cast<SyncConfigOneWayUpImpl*>(Start());
    ASSERT_NE(nullptr, config);
    ASSERT_TRUE(Rests(false));
    uint64_t folderA = storage_->CompIdOf("sync/a");
    uint64_t folderB = storage_->CompIdOf("sync/b");
    ASSERT_TRUE(folderA != 0 && folderB != 0);
    UploadBatch batch;
    ASSERT_EQ(0, config->beginDbTransaction());
    struct File {
        std::string dir;
        std::string name;
        uint64_t folder;
        uint64_t mtime;
    };
    for (const File& f : {File{"a", "x", folderA, 1700000000000000ull}, File{"b", "y", folderB, 1700000001000000ull},
                          File{"a", "z", folderA, 0}}) {
        ASSERT_EQ(0, config->localDb_uploadChangeLog_add_and_setSyncStatus(f.dir, f.name, false, 1, std::nullopt,
                                                                           std::nullopt, "", std::nullopt));
        UploadChangeLogRow row;
        ASSERT_EQ(0, config->localDb.uploadChangeLog_getState(f.dir, f.name, row));
        UploadFileResult entry;
        entry.row = row;
        entry.parentCompId = f.folder;
        entry.uploadRevision = 1;
        entry.localMtime = entry.localCtime = f.mtime;
        entry.fileSize = 1;
        entry.isVirtual = true;
        batch.entries.push_back(entry);
    }
    ASSERT_EQ(0, config->commitDbTransaction(0, true));
    bool endNow = true;
    processPostFileMetadataBatch(*config, batch, endNow);
    EXPECT_FALSE(endNow);
    EXPECT_TRUE(batch.entries.empty());
    ASSERT_EQ(0, config->commitDbTransaction(0, true));
    Stop();
    // Files of one folder share a folder object only when adjacent.
    EXPECT_EQ((std::pair<size_t, size_t>{3, 3}), storage_->BatchPosts().back());
    EXPECT_TRUE(Queued().empty());
    std::map<std::string, SyncHistoryTreeRow> history = History();
    ASSERT_EQ(1u, history.count("a/z"));
    // Posted as of one second; the file's own time is what the next scan
    // compares with.
    EXPECT_EQ(0u, history["a/z"].local_mtime);
    EXPECT_EQ(1700000000000000ull, history["a/x"].local_mtime);
    EXPECT_EQ(storage_->RevisionOf("sync/b/y"), history["b/y"].revision);
}

TEST_F(UploadTransfer, AnIdleWaitPostsWhatTheBatchHolds) {
    SyncConfigTimings timings = SyncConfig_Timings();
    timings.batchAge = 50 * 1000;
    SyncConfig_SetTimings(timings);
    UsePool(1);
    std::vector<std::string> contents = MakeFiles(3);
    // The second upload hangs in its access info; the first one's metadata
    // is posted while the pass waits for a free thread.
    StorageFault f = Fault("accessinfo");
    f.skip = 1;
    f.stall = true;
    storage_->AddFault(f);
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Eventually([&] { return Cloud().size() == 1 && Queued().size() == 2; }));
    storage_->ReleaseStalls();
    ASSERT_TRUE(Eventually([&] { return Cloud().size() == 3; }));
    ASSERT_TRUE(Rests(false));
    EXPECT_TRUE(Uploaded("f0", contents[0]) && Uploaded("f1", contents[1]) && Uploaded("f2", contents[2]));
}

TEST_F(UploadTransfer, ACloseWhileFourTasksRunLeavesTheirRowsQueued) {
    UsePool(4);
    MakeFiles(6);
    auto gate = std::make_shared<Gate>();
    storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate);
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Eventually([&] { return storage_->RequestCount("data") == 4; }));
    size_t postsBefore = storage_->BatchPosts().size();
    config_->RequestClose();
    JoinClosed(config_, "the close while four tasks run");
    gate->open();
    Stop();
    EXPECT_EQ(postsBefore, storage_->BatchPosts().size());
    EXPECT_TRUE(Cloud().empty());
    EXPECT_EQ(6u, Queued().size());
    // A restart uploads them.
    storage_->SetDataMode(StorageServices::DataMode::Normal);
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Eventually([&] { return Cloud().size() == 6; }));
    ASSERT_TRUE(Rests(false));
}

TEST_F(UploadTransfer, DeferredUploads) {
    enum class Case { MetadataFirst, TransientUrlPosts, ObsoleteRevision, AbandonedAfter501, MigratedToType1 };
    for (Case c : {Case::MetadataFirst, Case::TransientUrlPosts, Case::ObsoleteRevision, Case::AbandonedAfter501,
                   Case::MigratedToType1}) {
        SCOPED_TRACE(static_cast<int>(c));
        Reset();
        type_ = SYNC_TYPE_ONE_WAY_UPLOAD_HYBRID_VIRTUAL_SYNC;
        std::vector<std::string> contents = MakeFiles(2);
        auto gate = std::make_shared<Gate>();
        if (c == Case::MetadataFirst || c == Case::MigratedToType1) {
            storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate);
        } else if (c == Case::TransientUrlPosts) {
            StorageFault f = Fault("url");
            f.times = 4; // one job fails in a normal pass, then succeeds in an error pass
            f.errcode = 5760;
            storage_->AddFault(f);
        } else if (c == Case::ObsoleteRevision) {
            StorageFault f = Fault("url", "sync/f0");
            f.errcode = 5367;
            storage_->AddFault(f);
        } else if (c == Case::AbandonedAfter501) {
            ASSERT_NE(nullptr, Start());
            ASSERT_TRUE(Eventually([&] {
                return !storage_->AccessUrlOf("sync/f0").empty() && !storage_->AccessUrlOf("sync/f1").empty() &&
                       Jobs().empty();
            }));
            Stop();
            // A job that already failed 501 times, for f0's latest revision.
            SyncConfigDb db = OpenStateDb();
            ASSERT_EQ(0, db.openDbNoCreate());
            ASSERT_EQ(0, db.deferredUploadJobSet_add("", "f0", storage_->CompIdOf("sync"), storage_->CompIdOf("sync/f0"),
                                                     storage_->RevisionOf("sync/f0"), 1));
            for (int i = 0; i < 501; i++) {
                DeferredUploadJobSetRow job;
                ASSERT_EQ(0, db.deferredUploadJobSet_getErrAfterRowId(0, INT64_MAX, job) == 0
                                 ? 0
                                 : db.deferredUploadJobSet_getAfterRowId(0, job));
                ASSERT_EQ(0, db.deferredUploadJobSet_incErr(job.row_id, 0, 0));
            }
            ASSERT_EQ(0, db.closeDb());
            StorageFault f = Fault("url");
            f.times = 0;
            f.errcode = 5760;
            storage_->AddFault(f);
        }
        unsigned urlPostsBefore = storage_->RequestCount("url");
        ASSERT_NE(nullptr, Start());
        switch (c) {
        case Case::MetadataFirst:
        case Case::MigratedToType1:
            // The files are known to the cloud before their content is put.
            ASSERT_TRUE(Eventually([&] { return Cloud().size() == 2 && storage_->RequestCount("data") == 1; }));
            EXPECT_TRUE(storage_->AccessUrlOf("sync/f0").empty() && storage_->AccessUrlOf("sync/f1").empty());
            if (c == Case::MigratedToType1) {
                // Stopped mid-upload: both jobs stay for the upload type.
                Stop();
                gate->open();
                storage_->SetDataMode(StorageServices::DataMode::Normal);
                EXPECT_EQ(2u, Jobs().size());
                type_ = SYNC_TYPE_ONE_WAY_UPLOAD;
                ASSERT_NE(nullptr, Start());
            } else {
                storage_->SetDataMode(StorageServices::DataMode::Normal);
                gate->open();
            }
            break;
        default:
            break;
        }
        if (c == Case::AbandonedAfter501) {
            // One task (three attempts) and the job is gone.
            ASSERT_TRUE(Eventually([&] { return Jobs().empty(); }));
            ASSERT_TRUE(Rests(false));
            EXPECT_EQ(urlPostsBefore + 3, storage_->RequestCount("url"));
            Stop();
            continue;
        }
        ASSERT_TRUE(Eventually([&] { return Jobs().empty(); }));
        ASSERT_TRUE(Rests(false));
        for (int i = 0; i < 2; i++) {
            std::string path = "sync/f" + std::to_string(i);
            bool skipped = c == Case::ObsoleteRevision && i == 0;
            EXPECT_EQ(skipped, storage_->AccessUrlOf(path).empty()) << path;
            EXPECT_EQ(skipped ? "" : contents[i], storage_->ContentOf(path)) << path;
        }
        if (c == Case::MigratedToType1) {
            // The migration's end is recorded after the last job went.
            AdminRow admin;
            ASSERT_TRUE(Eventually([&] {
                SyncConfigDb db = OpenStateDb();
                return db.openDbReadOnly() == 0 && db.admin_get(admin) == 0 && !admin.migrate_from_sync_type_exists;
            }));
            EXPECT_EQ(uint64_t(SYNC_TYPE_ONE_WAY_UPLOAD), admin.sync_type);
        }
        Stop();
    }
}

// 100 files of 1 KiB to 2 MiB; the first upload is ended by SIGKILL while a
// PUT is held at the storage, and at sampled write points of the pass. Each
// restart completes it: every file whole in the cloud and in the history, a
// file whose post was recorded is not put again, none is put more than twice.
TEST_F(UploadTransfer, AnInterruptedUploadResumesWhereItStopped) {
    constexpr int kFiles = 100;
    std::vector<std::string> contents(kFiles);
    auto pathOf = [](int i) { return "d" + std::to_string(i % 5) + "/f" + std::to_string(i); };
    for (int d = 0; d < 5; d++) {
        ASSERT_EQ(0, mkdir((root_ + "/d" + std::to_string(d)).c_str(), 0700));
    }
    for (int i = 0; i < kFiles; i++) {
        // Sizes from 1 KiB to 2 MiB, most of them small.
        double x = i / double(kFiles - 1);
        contents[i] = Content(i, static_cast<size_t>(1024.0 * std::pow(2048.0, x * x * x)));
        ASSERT_TRUE(zaz::test::WriteFile(root_ + "/" + pathOf(i), contents[i]));
    }
    std::vector<std::string> argv = sync_config_test::CrashHelperArgv(
        server_->baseUrl(), tmp_->file("ca.pem"), root_, storage_->session(), StorageServices::kDatasetId,
        SYNC_TYPE_ONE_WAY_UPLOAD, sync_config_test::UploadCategory());
    std::vector<unsigned> baseline(kFiles);
    auto reset = [&] {
        std::filesystem::remove_all(root_ + "/.sync_temp");
        storage_->Remove("sync");
        for (int i = 0; i < kFiles; i++) {
            baseline[i] = storage_->PutCount(contents[i]);
        }
    };
    auto allUploaded = [&] {
        for (int i = 0; i < kFiles; i++) {
            if (!Uploaded(pathOf(i), contents[i])) {
                return false;
            }
        }
        return true;
    };
    auto check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        std::map<std::string, SyncHistoryTreeRow> recorded;
        if (std::filesystem::exists(OpenStateDb().dbPath())) {
            recorded = History();
        }
        std::vector<unsigned> atEnd(kFiles);
        for (int i = 0; i < kFiles; i++) {
            atEnd[i] = storage_->PutCount(contents[i]);
        }
        ASSERT_NE(nullptr, Start());
        // A post the cloud took but the interrupted run did not record is
        // refused when made again, which asks for a listing scan: asked for
        // here rather than waited for.
        ASSERT_TRUE(Eventually([&] {
            if (GetStatus().hasError) {
                config_->ReportLocalChange("");
            }
            return allUploaded() && Rests(false);
        }));
        Stop();
        std::map<std::string, SyncHistoryTreeRow> history = History();
        for (int i = 0; i < kFiles; i++) {
            std::string path = pathOf(i);
            ASSERT_EQ(1u, history.count(path)) << path;
            EXPECT_EQ(storage_->CompIdOf("sync/" + path), history[path].comp_id) << path;
            EXPECT_EQ(storage_->RevisionOf("sync/" + path), history[path].revision) << path;
            unsigned puts = storage_->PutCount(contents[i]) - baseline[i];
            bool wasRecorded = recorded.count(path) != 0 && recorded[path].comp_id == history[path].comp_id;
            if (wasRecorded) {
                EXPECT_EQ(atEnd[i], storage_->PutCount(contents[i])) << path;
            }
            bool postedNotRecorded = !wasRecorded && atEnd[i] > baseline[i] && Uploaded(path, contents[i]) &&
                                     recorded.count(path) == 0;
            EXPECT_LE(puts, postedNotRecorded ? 3u : 2u) << path;
        }
    };

    // Killed while a PUT is held at the storage.
    reset();
    {
        zaz::faults::HelperProcess helper;
        ASSERT_EQ(0, helper.Start(argv, 0));
        ASSERT_TRUE(Eventually([&] { return Cloud().size() >= 25; }));
        auto gate = std::make_shared<Gate>();
        unsigned puts = storage_->RequestCount("data");
        storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate);
        ASSERT_TRUE(Eventually([&] { return storage_->RequestCount("data") > puts; }));
        helper.Kill();
        storage_->SetDataMode(StorageServices::DataMode::Normal);
        gate->open();
    }
    check("killed during a PUT");

    zaz::faults::CrashSweep sweep;
    sweep.argv = argv;
    sweep.reset = reset;
    sweep.check = check;
    sweep.maxPoints = 3;
    zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_TRUE(result.failures.empty()) << (result.failures.empty() ? "" : result.failures.front());
    EXPECT_GT(result.crashes, 0);
}

} // namespace
} // namespace upload_transfer_test
