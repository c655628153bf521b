/*
 * Runs CCDIGetSyncState against the real cache, with one signed-in user in a temporary folder and
 * the sync modules replaced by fakes. The fixture brings up storage, events and cache and writes
 * the user into slot 0. A test then edits the cached details, sets the fakes' answers, fills a
 * request and checks the response, in places also the log of module calls. The two large tables
 * reset the fakes and clear the cached details for each row, so rows do not depend on one another.
 * Whole responses are compared as serialized bytes, which also catches fields that should be
 * absent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EventManagerPb.h"
#include "cache_internal.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "log.h"
#include "sync_fakes.h"
#include "test_support.h"

namespace {

// The one user in the cache. Only the last test names a user id in its request; the others leave
// it out and are answered for this user.
constexpr uint64_t kUser = 0x5151;
constexpr uint64_t kVistrelDataset = 77;

// Expected paths come from the storage builders themselves, so they follow the temporary root.
// Call it from a test body, after SetUp has passed that root to CCDStorage_Init.
std::string UserPath(int (*builder)(uint64_t, int, char*))
{
    char path[1024];
    builder(kUser, sizeof(path), path);
    return path;
}

// Sets both counts even when they are 0, so a zero count is an explicitly set field and the
// response has to carry it as well.
ccd::FeatureSyncStateSummary Summary(ccd::FeatureSyncStateType_t state, uint32_t pending = 0, uint32_t failed = 0)
{
    ccd::FeatureSyncStateSummary s;
    s.set_status(state);
    s.set_pending_files(pending);
    s.set_failed_files(failed);
    return s;
}

class SyncStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by a static pointer and not deleted: logging is set up once for the suite and may
        // write until the process ends, longer than any single test's root_.
        static zaz::test::TempDir* logs = new zaz::test::TempDir();
        LOGInit("ccdi_query_tests", logs->path().c_str());
    }

    void SetUp() override
    {
        // Order matters here. Answers from the previous test go first, then the storage root is
        // set, then events and the cache start on top of it. A failed ASSERT skips the test body,
        // but TearDown still runs.
        sync_fakes::Reset();
        CCDStorage_Init(root_.path().c_str());
        ASSERT_EQ(0, EventManagerPb_Init());
        ASSERT_EQ(0, Cache_Init("orvo", false));
        // The user as sign-in leaves the record.
        ASSERT_EQ(0, Cache_LockWrite());
        // The slot is written directly, so the write lock is held from before the first field
        // until the record is complete. playerIndex has to agree with the position in the array,
        // here 0.
        CachePlayer& slot = ActivePlayerList[0];
        slot.initSummary(kUser, "alice", "account-alice");
        slot.playerIndex = 0;
        slot.activationId = 7;
        Cache_Unlock();
    }

    void TearDown() override
    {
        // Reverse of the start order: the cache goes down before the event manager it was started
        // after.
        Cache_Quit();
        EventManagerPb_Quit();
    }

    // Changes the user's cached details as the cache's own writers would.
    void EditDetails(const std::function<void(ccd::CachedUserDetails&)>& edit)
    {
        // The edit runs with the write lock held, so it should only change the record it is given
        // and not call the query. If the lock fails, the helper returns before the edit and the
        // test is marked as failed.
        ASSERT_EQ(0, Cache_LockWrite());
        edit(*ActivePlayerList[0].cachedData.mutable_details());
        Cache_Unlock();
    }

    // The response every answered query starts from: not linked (this device
    // has no credentials here), completed.
    static ccd::GetSyncStateOutput Completed()
    {
        ccd::GetSyncStateOutput out;
        // Set to false rather than left out, because an unset field and a false one serialize
        // differently and the comparison would fail.
        out.set_is_device_linked(false);
        out.set_query_completed(true);
        return out;
    }

    // Each test has its own fixture object and so its own root. It is destroyed after TearDown,
    // when the cache has already quit.
    zaz::test::TempDir root_;
};

// Each row asks for one section; the response must hold exactly the two
// fields every answer carries and that section.
TEST_F(SyncStateTest, EachSectionAnswersFromTheCacheOrItsModule)
{
    // The loop below runs the callbacks in this order: fill the cached details, set the module
    // answers, build the request, and after the call add the expected section to Completed().
    struct Row {
        const char* name;
        std::function<void(ccd::CachedUserDetails&)> cached;
        std::function<void(sync_fakes::Answers&)> modules;
        std::function<void(ccd::GetSyncStateInput&)> ask;
        std::function<void(ccd::GetSyncStateOutput&)> expect;
    };
    auto noCache = [](ccd::CachedUserDetails&) {};
    auto noModules = [](sync_fakes::Answers&) {};
    // Must stay alive as long as the table, since the media folder row captures it by reference.
    const std::string mmDir = UserPath(CCDStorage_GetUserMmDir);

    const Row rows[] = {
        {"nothing but the user", noCache, noModules, [](auto&) {}, [](auto&) {}},
        {"backup enabled, module answers", [](auto& d) { d.set_vistrel_enable_trigger(false); },
         [](auto& a) { a.vistrelEnabled = true; }, [](auto& r) { r.set_get_is_camera_roll_upload_enabled(true); },
         [](auto& o) { o.set_is_camera_roll_upload_enabled(true); }},
        {"backup enabled, module not running: trigger state", [](auto& d) { d.set_vistrel_enable_trigger(true); },
         [](auto& a) { a.vistrelEnableRv = -14141; }, [](auto& r) { r.set_get_is_camera_roll_upload_enabled(true); },
         [](auto& o) { o.set_is_camera_roll_upload_enabled(true); }},
        {"backup enabled, module fails: false", [](auto& d) { d.set_vistrel_enable_trigger(true); },
         [](auto& a) {
             // The flag and the cached trigger are both true, yet false is expected. Only -14141
             // falls back to the cached trigger, as the row above shows; another error such as
             // -9001 ends in false.
             a.vistrelEnableRv = -9001;
             a.vistrelEnabled = true;
         },
         [](auto& r) { r.set_get_is_camera_roll_upload_enabled(true); },
         [](auto& o) { o.set_is_camera_roll_upload_enabled(false); }},
        {"index sync-down, module answers", noCache, [](auto& a) { a.indexSyncDownEnabled = true; },
         [](auto& r) { r.set_get_is_index_syncdown_enabled(true); },
         [](auto& o) { o.set_is_index_syncdown_enabled(true); }},
        {"index sync-down, module not running: false", noCache,
         [](auto& a) {
             // Unlike the backup switch, this one has no cached value to fall back on, so the same
             // -14141 gives false. The true below is not handed out, because the fake leaves its
             // output alone on an error.
             a.indexSyncDownRv = -14141;
             a.indexSyncDownEnabled = true;
         },
         [](auto& r) { r.set_get_is_index_syncdown_enabled(true); },
         [](auto& o) { o.set_is_index_syncdown_enabled(false); }},
        {"the three settings, cached inverted",
         [](auto& d) {
             // The cache stores "disabled" while the response says "enabled", so true must come
             // out as false and the false below as true.
             d.set_background_data_disabled(true);
             d.set_auto_sync_disabled(false);
         },
         noModules,
         [](auto& r) {
             r.set_get_is_background_data_enabled(true);
             r.set_get_is_auto_sync_enabled(true);
             r.set_get_is_mobile_network_data_enabled(true);
         },
         [](auto& o) {
             o.set_is_background_data_enabled(false);
             o.set_is_auto_sync_enabled(true);
             o.set_is_mobile_network_data_enabled(false); // disabled unless the user allowed it
         }},
        {"global delete is always true", noCache, noModules, [](auto& r) { r.set_get_global_delete(true); },
         [](auto& o) { o.set_global_delete(true); }},
        {"reserved totals are 0", noCache, noModules, [](auto& r) { r.set_get_reserved_totals(true); },
         [](auto& o) {
             // Both zeros are set explicitly: the fields must be present in the answer, not merely
             // read as 0.
             o.set_reserved_total_1(0);
             o.set_reserved_total_2(0);
         }},
        {"media folders",
         [](auto& d) {
             // The move from old to new folder has no request flag of its own and comes with the
             // thumbnail path. The next row records no such move and expects no migrate status.
             auto* m = d.mutable_thumb_migrate();
             m->set_src_dir("/old/thumbs");
             m->set_dst_dir("/new/thumbs");
         },
         noModules,
         [](auto& r) {
             r.set_get_media_metadata_path(true);
             r.set_get_media_metadata_upload_path(true);
             r.set_get_media_playlist_path(true);
             r.set_get_media_metadata_thumb_path(true);
         },
         [&](auto& o) {
             o.set_media_metadata_path(mmDir);
             o.set_media_metadata_upload_path(UserPath(CCDStorage_GetUserMediaMetadataUpDir));
             // The playlist folder has no builder here; it is the media folder with a fixed name
             // appended.
             o.set_media_playlist_path(mmDir + "/playlists");
             o.set_media_metadata_thumb_path(mmDir); // none recorded: the media folder
             o.mutable_media_metadata_thumb_migrate_status()->set_src_thumb_dir("/old/thumbs");
             o.mutable_media_metadata_thumb_migrate_status()->set_dst_thumb_dir("/new/thumbs");
         }},
        {"recorded thumbnail folder", [](auto& d) { d.set_mm_thumb_download_path("/sd/thumbs"); }, noModules,
         [](auto& r) { r.set_get_media_metadata_thumb_path(true); },
         [](auto& o) { o.set_media_metadata_thumb_path("/sd/thumbs"); }},
        {"notes and cloud documents",
         [](auto& d) {
             d.set_notes_sync_enabled(true);
             d.set_notes_sync_path("/notes/here");
             d.set_enable_clouddoc_sync(false);
         },
         noModules,
         [](auto& r) {
             r.set_get_notes_settings(true);
             r.set_get_notes_path(true);
             r.set_get_is_clouddoc_sync_enabled(true);
         },
         [](auto& o) {
             o.mutable_notes_settings()->set_enable_sync_feature(true);
             o.mutable_notes_settings()->set_sync_feature_path("/notes/here");
             // The storage folder for notes, not the cached "/notes/here", which is reported only
             // inside the notes settings.
             o.set_notes_path(UserPath(CCDStorage_GetUserNotesDir));
             o.set_is_clouddoc_sync_enabled(false);
         }},
        {"camera-roll folders in cache order",
         [](auto& d) {
             // "/cam/b" goes in before "/cam/a" so that sorting by name would fail the row. The
             // index is the size after adding minus 1: 0 for the first folder and 1 for the
             // second.
             for (const char* p : {"/cam/b", "/cam/a"}) {
                 auto* dir = d.add_camera_upload_dirs();
                 dir->set_path(p);
                 dir->set_index(d.camera_upload_dirs_size() - 1);
             }
             auto* full = d.add_camera_download_full_res_dirs();
             full->set_dir("/dl/full");
             full->set_max_size(100);
             full->set_max_files(5);
             full->set_preserve_free_disk_percentage(10);
             full->set_preserve_free_disk_size(1u << 30);
             // Reported under another name, as apply_remote_deletions, just as max_size becomes
             // max_bytes. An explicit false has to survive the copy.
             full->set_dir_flag(false);
             d.add_camera_download_low_res_dirs()->set_dir("/dl/low");
             d.add_camera_download_thumb_dirs()->set_dir("/dl/thumb");
         },
         noModules,
         [](auto& r) {
             r.set_get_camera_roll_upload_dirs(true);
             r.set_get_camera_roll_download_dirs(true);
         },
         [](auto& o) {
             o.add_camera_roll_upload_dirs("/cam/b");
             o.add_camera_roll_upload_dirs("/cam/a");
             auto* full = o.add_camera_roll_full_res_download_dirs();
             full->set_dir("/dl/full");
             full->set_max_bytes(100);
             full->set_max_files(5);
             full->set_preserve_free_disk_percentage(10);
             full->set_preserve_free_disk_size(1u << 30);
             full->set_apply_remote_deletions(false);
             // The cached low-resolution and thumbnail entries hold only a folder, so the limits
             // must stay unset here rather than appear as zeros.
             o.add_camera_roll_low_res_download_dirs()->set_dir("/dl/low");
             o.add_camera_roll_thumb_download_dirs()->set_dir("/dl/thumb");
         }},
        {"Quillet settings with the archive flag recorded",
         [](auto& d) {
             auto* q = d.mutable_quillet_settings();
             q->set_enable_sync(true);
             q->set_sync_path("/quillet");
             q->set_archive_storage(true);
             q->set_archive_storage_set(true);
         },
         noModules, [](auto& r) { r.set_get_quillet_settings(true); },
         [](auto& o) {
             // The settings are a repeated field: one record when the cache has them and, in the
             // next row, none at all rather than an empty one.
             auto* q = o.add_quillet_settings();
             q->set_enable_sync_feature(true);
             q->set_sync_feature_path("/quillet");
             q->set_is_archive_storage(true);
         }},
        {"no Quillet settings: no record", noCache, noModules, [](auto& r) { r.set_get_quillet_settings(true); },
         [](auto&) {}},
        {"features from the feature manager, the upload and the download modules", noCache,
         [](auto& a) {
             // Values follow the struct's order: result, state, uploads, downloads, scan pending,
             // exact one.
             a.managerStatus[30] = {0, ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, 3, 4, true, false};
             // Counts and flags are filled in although the response must show just the state,
             // which proves they are dropped for feature 2.
             a.managerStatus[2] = {0, ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, 9, 9, true, true};
             a.featureStatus[40] = {0, Summary(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, 5, 1)};
             a.featureStatus[50] = {0, Summary(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, 0, 0)};
             // The state given here must not show up: with a non-zero result the fake does not
             // copy the summary.
             a.featureStatus[60] = {-14141, Summary(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC)};
         },
         [](auto& r) {
             // Feature 20 has no answer on purpose, so the manager fake returns -14174 for it.
             // Responses are expected in this same order.
             for (int f : {30, 2, 20, 40, 50, 60}) {
                 r.mutable_get_feature_sync_state_summary()->Add(f);
             }
         },
         [](auto& o) {
             auto* notes = o.add_feature_sync_state_summary();
             notes->set_status(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING);
             notes->set_uploads_remaining(3);
             notes->set_downloads_remaining(4);
             notes->set_scan_pending(true);
             notes->set_status_exact_one(false);
             // Only feature 30 carries the four further values.
             o.add_feature_sync_state_summary()->set_status(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC);
             o.add_feature_sync_state_summary()->set_error(-14174); // no configuration
             *o.add_feature_sync_state_summary() = Summary(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, 5, 1);
             *o.add_feature_sync_state_summary() = Summary(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, 0, 0);
             // The two codes are treated differently: -14174 from the manager is reported as the
             // entry's error, while -14141 leaves the entry empty. The entry itself must still be
             // there to keep later ones in position.
             o.add_feature_sync_state_summary(); // not running: left empty
         }},
        {"the feature manager's ranges answered to their ends and not beyond", noCache,
         [](auto& a) {
             a.managerStatus[ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX] = {0, ccd::FEATURE_SYNC_STATE_TYPE_SYNCING};
             a.managerStatus[ccd::SYNC_FEATURE_METADATA_PLAYLISTS] = {0, ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC};
             a.managerStatus[ccd::SYNC_FEATURE_100] = {0, ccd::FEATURE_SYNC_STATE_TYPE_FAILED};
             a.managerStatus[ccd::SYNC_FEATURE_106] = {0, ccd::FEATURE_SYNC_STATE_TYPE_SYNCING};
             // Numbers next to the ranges, answered as if the manager kept them.
             for (int f : {0, 8, 99, 107}) {
                 // If the query passed one of these numbers to the manager it would come back in
                 // sync. The expected argument error thus shows that the range is checked before
                 // the manager is asked.
                 a.managerStatus[f] = {0, ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC};
             }
         },
         [](auto& r) {
             // Both ends of the ranges 1 to 7 and 100 to 106, together with the number just
             // outside each end.
             for (int f : {0, 1, 7, 8, 99, 100, 106, 107}) {
                 r.mutable_get_feature_sync_state_summary()->Add(f);
             }
         },
         [](auto& o) {
             // Lines up with the requested features one for one. 0 is not a state but marks an
             // argument error: 0, 8, 99 and 107 fail, while 1, 7, 100 and 106 return the states
             // set above.
             for (int state : {0, int(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING), int(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC), 0,
                               0, int(ccd::FEATURE_SYNC_STATE_TYPE_FAILED),
                               int(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING), 0}) {
                 auto* summary = o.add_feature_sync_state_summary();
                 if (state == 0) {
                     summary->set_error(CCD_ERROR_PARAMETER); // not a feature the call knows
                 } else {
                     summary->set_status(static_cast<ccd::FeatureSyncStateType_t>(state));
                 }
             }
         }},
        {"paths in request order", noCache,
         [](auto& a) {
             a.pathState["/notes/a"] = {0, ccd::SYNC_STATE_TYPE_PENDING_UPLOAD, 12, ccd::SYNC_FEATURE_QUILLET, true};
             // A complete record with a failing result. The fake fills in the outputs regardless,
             // so the query has to discard the state, dataset 13 and the root flag by itself.
             a.pathState["/broken"] = {-9002, ccd::SYNC_STATE_TYPE_IN_SYNC, 13, ccd::SYNC_FEATURE_QUILLET, true};
         },
         [](auto& r) {
             r.add_get_sync_states_for_paths("/notes/a");
             r.add_get_sync_states_for_paths("/elsewhere");
             r.add_get_sync_states_for_paths("/broken");
         },
         [](auto& o) {
             auto* a = o.add_sync_states_for_paths();
             a->set_sync_state(ccd::SYNC_STATE_TYPE_PENDING_UPLOAD);
             a->set_dataset_id(12);
             a->set_is_sync_folder_root(true);
             a->set_sync_feature(ccd::SYNC_FEATURE_QUILLET);
             // For "/elsewhere" the fake returns 0 and writes nothing, so this value is the one
             // the query started from. Dataset, feature and root flag stay unset.
             o.add_sync_states_for_paths()->set_sync_state(ccd::SYNC_STATE_TYPE_OUTSIDE);
             // A failing path is reported as outside and does not fail the query, which still
             // returns 0.
             o.add_sync_states_for_paths()->set_sync_state(ccd::SYNC_STATE_TYPE_OUTSIDE);
         }},
        {"component looked up", noCache,
         [](auto& a) {
             a.lookupPath = "/quillet/doc.txt";
             a.lookupMtime = 1234;
             a.lookupHash = "h";
         },
         [](auto& r) {
             auto* in = r.mutable_lookup_abs_path();
             in->set_dataset_id(1);
             in->set_comp_id(2);
             in->set_revision(3);
             in->set_component_path("doc.txt");
         },
         [](auto& o) {
             auto* out = o.mutable_lookup_abs_path_result();
             out->set_result(0);
             out->set_abs_path("/quillet/doc.txt");
             out->set_local_mtime(1234);
             out->set_hash_value("h");
         }},
        {"component not found", noCache,
         [](auto& a) {
             a.lookupRv = -14174;
             // The fake hands this path out despite the error. Only the result code is expected,
             // so a response that carried the path would not match.
             a.lookupPath = "/leaked";
         },
         [](auto& r) {
             auto* in = r.mutable_lookup_abs_path();
             in->set_dataset_id(1);
             in->set_comp_id(2);
             in->set_revision(3);
         },
         [](auto& o) { o.mutable_lookup_abs_path_result()->set_result(-14174); }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sync_fakes::Reset();
        EditDetails([&](ccd::CachedUserDetails& d) {
            // Removes what the previous row cached. The user id, slot index and activation id set
            // in SetUp lie outside the details and stay.
            d.Clear();
            row.cached(d);
        });
        row.modules(sync_fakes::Set());
        ccd::GetSyncStateInput request;
        request.set_only_use_cache(true);
        row.ask(request);
        ccd::GetSyncStateOutput response;
        EXPECT_EQ(0, CCDIGetSyncState(request, &response));
        ccd::GetSyncStateOutput expected = Completed();
        row.expect(expected);
        // Comparing bytes checks presence as well as values: a field sent as 0 where none is
        // expected fails the row, as does a different order in a repeated field.
        EXPECT_EQ(expected.SerializeAsString(), response.SerializeAsString());
    }
}

TEST_F(SyncStateTest, TheVistrelDatasetCombinesTheFeaturesThatHaveFolders)
{
    // Lies outside the states 1 to 3, so one int column can hold either a state or a failed query.
    constexpr int kRv = 1000; // a failed query in the table below
    struct Row {
        const char* name;
        bool hasVistrel;
        // The dataset id in the request. 77 is the Vistrel dataset when the row has one; 5 is in
        // no row's cache.
        uint64_t asked;
        // Which kinds of folder the user has. A state column counts only when its kind has a
        // folder.
        bool upload, full, low;
        int uploadState, fullState, lowState; // a state 1-3, or kRv
        ccd::DatasetSyncStateType_t expected;
    };
    const auto S1 = ccd::DATASET_SYNC_STATE_TYPE_IN_SYNC;
    const auto S2 = ccd::DATASET_SYNC_STATE_TYPE_SYNCING;
    const auto S3 = ccd::DATASET_SYNC_STATE_TYPE_NOT_IN_SYNC;
    // With folders present, a failed query or a state of 3 gives S3, a 2 among 1s gives S2, and
    // all 1s give S1. "Upload only, syncing" has 3 in both download columns but no such folders,
    // so the result is S2. With no folders at all the answer is S3, even though each column says
    // 1.
    const Row rows[] = {
        {"no Vistrel dataset", false, kVistrelDataset, true, true, true, 1, 1, 1, S3},
        {"another dataset", true, 5, true, true, true, 1, 1, 1, S3},
        {"no folders of any kind", true, kVistrelDataset, false, false, false, 1, 1, 1, S3},
        {"upload only, syncing", true, kVistrelDataset, true, false, false, 2, 3, 3, S2},
        {"upload only, failed", true, kVistrelDataset, true, false, false, 3, 1, 1, S3},
        {"all in sync", true, kVistrelDataset, true, true, true, 1, 1, 1, S1},
        {"one syncing", true, kVistrelDataset, true, true, true, 1, 2, 1, S2},
        {"download query fails", true, kVistrelDataset, false, true, true, 3, 1, kRv, S3},
        {"downloads only, in sync", true, kVistrelDataset, false, true, true, 3, 1, 1, S1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sync_fakes::Reset();
        EditDetails([&](ccd::CachedUserDetails& d) {
            d.Clear();
            auto addDataset = [&d](uint64_t id, const char* name) {
                auto* ds = d.add_datasets()->mutable_details();
                ds->set_datasetid(id);
                ds->set_datasetname(name);
                ds->set_contenttype("");
                ds->set_lastupdated(0);
            };
            // Present in every row, so the row without a Vistrel dataset still searches a list
            // that is not empty.
            addDataset(3, "Notes");
            if (row.hasVistrel) {
                addDataset(kVistrelDataset, "Vistrel");
            }
            if (row.upload) {
                auto* dir = d.add_camera_upload_dirs();
                dir->set_path("/cam");
                dir->set_index(0);
            }
            if (row.full) {
                // Two folders of one kind, of which only the first gets an answer below. Asking
                // for the second would return -14141 from the fake and also show in the call log.
                d.add_camera_download_full_res_dirs()->set_dir("/full-1");
                d.add_camera_download_full_res_dirs()->set_dir("/full-2");
            }
            if (row.low) {
                d.add_camera_download_low_res_dirs()->set_dir("/low-1");
            }
            // Thumbnail folders never take part.
            d.add_camera_download_thumb_dirs()->set_dir("/thumb");
        });
        auto answer = [](int state) {
            sync_fakes::StatusAnswer a;
            // For kRv the fake returns -9003 and withholds the summary, so the state 1 set on the
            // next line does not reach the query.
            a.rv = state == kRv ? -9003 : 0;
            a.summary.set_status(static_cast<ccd::FeatureSyncStateType_t>(state == kRv ? 1 : state));
            return a;
        };
        // The upload fake looks up this one key, not the folder "/cam". Answers are set even for
        // kinds the row has no folder for, so wrongly asking for one can change the result.
        sync_fakes::Set().datasetStatus[""] = answer(row.uploadState);
        sync_fakes::Set().datasetStatus["/full-1"] = answer(row.fullState);
        sync_fakes::Set().datasetStatus["/low-1"] = answer(row.lowState);
        // State 3 would turn the "all in sync" row into S3 if the thumbnail folder were counted.
        sync_fakes::Set().datasetStatus["/thumb"] = answer(3);

        ccd::GetSyncStateInput request;
        request.set_only_use_cache(true);
        request.add_get_sync_state_summary_for_datasets(row.asked);
        ccd::GetSyncStateOutput response;
        ASSERT_EQ(0, CCDIGetSyncState(request, &response));
        // An unknown dataset gets an entry too, reported as not in sync, so a caller can match
        // answers to requests by position.
        ASSERT_EQ(1, response.dataset_sync_state_summary_size());
        EXPECT_EQ(row.expected, response.dataset_sync_state_summary(0).status());
        // The download state is asked of the first folder of each kind.
        for (const std::string& call : sync_fakes::Calls()) {
            // A logged call is one text that includes its arguments, so finding the folder name
            // anywhere in it means that folder was asked for.
            EXPECT_EQ(std::string::npos, call.find("/full-2")) << call;
            EXPECT_EQ(std::string::npos, call.find("/thumb")) << call;
        }
    }
}

TEST_F(SyncStateTest, UnknownFeaturesAnswerAnArgumentError)
{
    ccd::GetSyncStateInput request;
    request.set_only_use_cache(true);
    // Values outside the schema's list reach an in-process call through the
    // raw field.
    for (int feature : {0, 41, 81}) {
        request.mutable_get_feature_sync_state_summary()->Add(feature);
    }
    ccd::GetSyncStateOutput response;
    // The call as a whole succeeds; the error belongs to the single entry, so one bad number does
    // not cost the caller the other answers.
    ASSERT_EQ(0, CCDIGetSyncState(request, &response));
    ASSERT_EQ(3, response.feature_sync_state_summary_size());
    for (const auto& summary : response.feature_sync_state_summary()) {
        EXPECT_EQ(CCD_ERROR_PARAMETER, summary.error());
        EXPECT_FALSE(summary.has_status());
    }
    // The numbers are rejected before the feature manager or a sync module is asked.
    EXPECT_TRUE(sync_fakes::Calls().empty());
}

// One answer per sent file asked for, in the order asked; a failure of the
// backup's answer fails the query rather than reading as "not held".
TEST_F(SyncStateTest, SentCameraRollFilesAnswerWhetherTheBackupHoldsThem)
{
    // Each text joins path and size with one space, the form in which the fake builds its
    // question.
    sync_fakes::Set().held = {"/up/a.JPG 10", "/up/c.JPG 30"};
    ccd::GetSyncStateInput request;
    request.set_only_use_cache(true);
    // Traced through the fake: a.JPG with 10 matches, b.JPG is not listed, c.JPG with 31 differs
    // from the held 30, and c.JPG with 30 matches. That gives true, false, false, true.
    for (const auto& [path, size] : std::vector<std::pair<std::string, uint64_t>>{
             {"/up/a.JPG", 10}, {"/up/b.JPG", 20}, {"/up/c.JPG", 31}, {"/up/c.JPG", 30}}) {
        ccd::CameraRollSentFile* sent = request.add_get_camera_roll_sent_files();
        sent->set_path(path);
        sent->set_size(size);
    }
    ccd::GetSyncStateOutput response;
    ASSERT_EQ(0, CCDIGetSyncState(request, &response));
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<bool>{true, false, false, true}),
              std::vector<bool>(response.camera_roll_sent_files_held().begin(),
                                response.camera_roll_sent_files_held().end()));

    sync_fakes::Set().holdsRv = CCD_ERROR_NOT_RUNNING;
    // Removes the four answers of the first call, so the size check below speaks for the failing
    // call alone.
    response.Clear();
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, CCDIGetSyncState(request, &response));
    // The held list still contains a.JPG, but no partial answers may be returned next to an error.
    EXPECT_EQ(0, response.camera_roll_sent_files_held_size());
}

TEST_F(SyncStateTest, ThumbnailFeaturesAlwaysHoldPhotoMusicAndVideo)
{
    struct Row {
        std::vector<ccd::SyncFeature_t> cached;
        std::vector<int> expected;
    };
    // The result is the cached set joined with 2, 4 and 6, without duplicates and in ascending
    // order. An empty cache gives 2, 4, 6; caching 104 twice, the video thumbnails and the photo
    // index gives 1, 2, 4, 6, 104.
    const Row rows[] = {
        {{}, {2, 4, 6}},
        {{ccd::SYNC_FEATURE_104, ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL, ccd::SYNC_FEATURE_104,
          ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX},
         {1, 2, 4, 6, 104}},
    };
    for (const Row& row : rows) {
        EditDetails([&](ccd::CachedUserDetails& d) {
            // Clears just this list, which is all the test depends on, so that features from the
            // previous row do not carry over.
            d.clear_thumb_sync_disabled();
            for (auto f : row.cached) {
                d.add_thumb_sync_disabled(f);
            }
        });
        ccd::GetSyncStateInput request;
        request.set_only_use_cache(true);
        request.set_get_disabled_thumb_sync_features(true);
        ccd::GetSyncStateOutput response;
        ASSERT_EQ(0, CCDIGetSyncState(request, &response));
        std::vector<int> got(response.disabled_thumb_sync_features().begin(),
                             response.disabled_thumb_sync_features().end());
        EXPECT_EQ(row.expected, got);
        EXPECT_TRUE(response.has_disabled_thumb_sync_features());
    }
}

TEST_F(SyncStateTest, AUserWhoIsNotSignedInGetsOnlyTheTwoFalseFields)
{
    ccd::GetSyncStateInput request;
    // One above the cached user, so no slot holds it.
    request.set_user_id(kUser + 1);
    request.set_only_use_cache(true);
    // Asks for one section from the cache and, on the next line, one from the feature manager, to
    // show that neither is answered for this user.
    request.set_get_media_metadata_path(true);
    request.mutable_get_feature_sync_state_summary()->Add(30);
    ccd::GetSyncStateOutput response;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDIGetSyncState(request, &response));
    ccd::GetSyncStateOutput expected;
    expected.set_is_device_linked(false);
    // An explicit false, not a missing field: the caller can read that the query did not complete
    // as well as see the error code.
    expected.set_query_completed(false);
    EXPECT_EQ(expected.SerializeAsString(), response.SerializeAsString());
    // The sign-in check comes before any logged module call.
    EXPECT_TRUE(sync_fakes::Calls().empty());
}

} // namespace
