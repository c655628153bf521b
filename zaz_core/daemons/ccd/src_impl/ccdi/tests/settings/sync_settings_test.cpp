// The sync settings call against a signed-in user in the real cache, whose
// datasets the family-services stand-in's directory creates, with recording
// fakes of the backup monitor, the upload and download modules and the sync
// feature manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ado_docpondra.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_state_fake.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "config.h"
#include "live_user_fixture.h"
#include "signed_in_user_fixture.h"
#include "test_support.h"
#include "vpl_error.h"

namespace {

using cache_state_fake::Called;

const uint64_t kAlice = 42;
const uint64_t kVistrelId = 0x71;
const uint64_t kMediaMetadataId = 0x18;

// The answer fields that are set, as "number=value" in field order: every
// response field is a sint32, so the wire form is read directly and a field
// the call sets by mistake shows up too.
std::string Answers(const ccd::UpdateSyncSettingsOutput& out)
{
    std::string wire = out.SerializeAsString();
    std::string text;
    size_t i = 0;
    auto varint = [&wire, &i]() {
        uint64_t v = 0;
        for (int shift = 0; i < wire.size(); shift += 7) {
            uint8_t b = static_cast<uint8_t>(wire[i++]);
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) {
                break;
            }
        }
        return v;
    };
    while (i < wire.size()) {
        uint64_t tag = varint();
        uint64_t zigzag = varint();
        int64_t value = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
        text += (text.empty() ? "" : " ") + std::to_string(tag >> 3) + "=" + std::to_string(value);
    }
    return text;
}

ccd::CameraRollDownloadDirSpec DirSpec(const std::string& dir, uint32_t maxFiles = 0)
{
    ccd::CameraRollDownloadDirSpec spec;
    spec.set_dir(dir);
    if (maxFiles != 0) {
        spec.set_max_files(maxFiles);
    }
    return spec;
}

class SyncSettingsTest : public engine_test::LiveUserTest {
protected:
    void SetUp() override
    {
        LiveUserTest::SetUp();
        SignInLive(kAlice);
        EditRecord([](ccd::CachedUserDetails&) {}); // her cache file, which every change rewrites
        refresh_ = std::make_unique<engine_test::RefreshPasses>(kAlice);
        cache_state_fake::Reset();
    }
    void TearDown() override
    {
        refresh_.reset();
        ADO_Release_DocPondra(); // the cloud documents a test switched on live under its root
        LiveUserTest::TearDown();
    }

    // A dataset in Alice's cached list, as the directory would have listed it.
    void CacheDataset(uint64_t id, const std::string& name, rudiz::vsDirectory::DatasetType type,
                      uint64_t archiveDevice = 0)
    {
        EditRecord([&](ccd::CachedUserDetails& details) {
            rudiz::vsDirectory::DatasetDetail* d = details.add_datasets()->mutable_details();
            d->set_datasetid(id);
            d->set_datasetname(name);
            d->set_datasettype(type);
            d->set_contenttype("");
            d->set_lastupdated(0);
            if (archiveDevice != 0) {
                d->add_archivestoragedeviceid(archiveDevice);
            }
        });
    }
    // The backup-stream dataset exists already, so its creation succeeds
    // without a request.
    void HaveVistrel() { CacheDataset(kVistrelId, "Vistrel", rudiz::vsDirectory::CACHE); }

    // Alice's record as the cache holds it, and as her cache file holds it.
    ccd::CachedUserDetails Record()
    {
        EXPECT_EQ(0, Cache_Lock());
        ccd::CachedUserDetails d = cache_getUserByUserId(kAlice)->details();
        Cache_Unlock();
        ccd::CachedUserDetails onDisk;
        ccd::CachedUserSummary summary;
        EXPECT_EQ(0, readCachedUserData(kAlice, &summary, &onDisk));
        EXPECT_EQ(d.SerializeAsString(), onDisk.SerializeAsString()) << "every change reaches the cache file";
        return d;
    }
    void EditRecord(const std::function<void(ccd::CachedUserDetails&)>& edit)
    {
        ASSERT_EQ(0, Cache_LockWrite());
        CachePlayer* user = cache_getUserByUserId(kAlice);
        edit(*user->cachedData.mutable_details());
        EXPECT_EQ(0, writeCachedData(user, 0));
        Cache_Unlock();
    }
    std::string UserDir(const char* sub)
    {
        char buf[1024];
        EXPECT_LT(0, CCDStorage_GetUserCacheDir(kAlice, sizeof(buf), buf));
        return std::string(buf) + sub;
    }
    int Update(const std::function<void(ccd::UpdateSyncSettingsInput&)>& fill, ccd::UpdateSyncSettingsOutput& out)
    {
        ccd::UpdateSyncSettingsInput in;
        in.set_user_id(kAlice);
        fill(in);
        out.Clear();
        return CCDIUpdateSyncSettings(in, &out);
    }

    std::unique_ptr<engine_test::RefreshPasses> refresh_;
};

// Each setting alone and a few together: the fields answered, the result and
// what the user's record keeps.
TEST_F(SyncSettingsTest, AnswersTheSettingsPresent)
{
    HaveVistrel();
    const std::string camera = root_.file("DCIM");
    const std::string fullRes = root_.file("full");
    struct Case {
        const char* what;
        std::function<void(ccd::UpdateSyncSettingsInput&)> fill;
        int result;
        std::string answers;
        std::function<void(const ccd::CachedUserDetails&)> check;
    };
    const Case cases[] = {
        {"device name",
         [this](auto& in) {
             familysvc::LinkedDevice device;
             device.deviceId = engine_test::LocalDeviceId();
             device.deviceName = "old";
             directory().PutDevice(kAlice, device);
             in.set_device_name("kitchen");
         },
         0, "1=0",
         [this](const auto&) {
             EXPECT_EQ("kitchen", directory().devices(kAlice).back().deviceName);
             EXPECT_EQ("001000", engine_test::TakeStaleItems(kAlice)) << "the linked devices marked stale";
         }},
        {"network switches kept inverted",
         [](auto& in) {
             in.set_enable_background_data(false);
             in.set_enable_auto_sync(true);
             in.set_enable_mobile_network_data(true);
         },
         0, "10=0 11=0 12=0",
         [](const auto& d) {
             EXPECT_TRUE(d.background_data_disabled());
             EXPECT_FALSE(d.auto_sync_disabled());
             EXPECT_FALSE(d.mobile_network_data_disabled());
         }},
        {"unsupported and deprecated settings",
         [](auto& in) {
             in.set_unsupported_first_value(1);
             in.set_unsupported_second_value(2);
             in.set_global_delete(true);
         },
         CCD_ERROR_NOT_IMPLEMENTED, "4=-14113 5=-14113", nullptr},
        {"camera roll on, with a folder to watch",
         [&camera](auto& in) {
             in.set_enable_camera_roll_upload(true);
             in.add_add_camera_roll_dir(camera + "//");
         },
         0, "6=0 13=0",
         [&camera](const auto& d) {
             EXPECT_TRUE(Called("requestVistrelInit(42)"));
             EXPECT_TRUE(Called("Vistrel_Enable(1)"));
             EXPECT_TRUE(Called("Vistrel_AddMonitorDir(" + camera + ",0,1)"));
             ASSERT_EQ(1, d.camera_upload_dirs_size());
             EXPECT_FALSE(d.camera_upload_dirs(0).never_init());
             EXPECT_FALSE(d.vistrel_enable_trigger());
         }},
        {"camera roll off, its pending uploads dropped", [](auto& in) { in.set_enable_camera_roll_upload(false); }, 0,
         "6=0",
         [](const auto&) {
             EXPECT_FALSE(Called("requestVistrelInit")) << "nothing to prepare for switching off";
             EXPECT_TRUE(Called("Vistrel_Enable(0)"));
             EXPECT_TRUE(Called("SyncUp_RemoveJobsByDataset(113)"));
         }},
        {"camera roll on before the backup monitor runs",
         [](auto& in) {
             cache_state_fake::Get().results["Vistrel_Enable"] = CCD_ERROR_NOT_RUNNING;
             in.set_enable_camera_roll_upload(true);
         },
         0, "6=0", [](const auto& d) { EXPECT_TRUE(d.vistrel_enable_trigger()) << "kept for its set-up"; }},
        {"notes in a folder, their dataset created",
         [this](auto& in) {
             ccd::SyncFeatureSettingsRequest* notes = in.mutable_notes_sync_settings();
             notes->set_enable_sync_feature(true);
             notes->set_sync_feature_path(root_.file("notes") + "/");
         },
         0, "26=0",
         [this](const auto& d) {
             EXPECT_TRUE(d.notes_sync_enabled());
             EXPECT_EQ(root_.file("notes"), d.notes_sync_path());
             EXPECT_EQ("Notes", directory().datasets(kAlice).back().name);
         }},
        {"notes without a folder", [](auto& in) { in.mutable_notes_sync_settings()->set_enable_sync_feature(true); },
         CCD_ERROR_PARAMETER, "26=-14101", nullptr},
        {"cloud documents on, their dataset created", [](auto& in) { in.set_enable_clouddoc_sync(true); }, 0, "30=0",
         [this](const auto& d) {
             EXPECT_TRUE(d.enable_clouddoc_sync());
             EXPECT_EQ("Cloud Doc", directory().datasets(kAlice).back().name);
             EXPECT_EQ("CACHE", directory().datasets(kAlice).back().type);
         }},
        {"cloud documents off", [](auto& in) { in.set_enable_clouddoc_sync(false); }, 0, "30=0",
         [](const auto& d) { EXPECT_FALSE(d.enable_clouddoc_sync()); }},
        {"a full scan of a folder never added, with a setting that works",
         [](auto& in) {
             in.set_full_sync_camera_roll_dir("/nowhere");
             in.set_enable_auto_sync(false);
         },
         CCD_ERROR_FOLDER_NOT_FOUND, "11=0 15=-14176", nullptr},
        {"a full-resolution download folder",
         [&fullRes](auto& in) { *in.mutable_add_camera_roll_full_res_download_dir() = DirSpec(fullRes); }, 0, "18=0",
         [&fullRes](const auto& d) {
             EXPECT_TRUE(Called("SyncDown_AddJobs(113,0)"));
             ASSERT_EQ(1, d.camera_download_full_res_dirs_size());
             EXPECT_TRUE(std::filesystem::is_directory(fullRes)) << "created";
         }},
        {"thumbnail types without the switch",
         [](auto& in) { in.add_thumb_sync_types(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL); }, CCD_ERROR_PARAMETER,
         "29=-14101", nullptr},
        {"thumbnails of two kinds off, then the deprecated notes switch",
         [](auto& in) {
             in.set_enable_thumb_sync(false);
             in.add_thumb_sync_types(ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL);
             in.add_thumb_sync_types(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL);
             in.add_thumb_sync_types(ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL);
             in.set_enable_notes_sync(true);
         },
         0, "27=0 29=0",
         [this](const auto& d) {
             ASSERT_EQ(2, d.thumb_sync_disabled_size());
             EXPECT_EQ(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, d.thumb_sync_disabled(0));
             EXPECT_EQ(ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL, d.thumb_sync_disabled(1));
             EXPECT_TRUE(d.notes_sync_enabled());
             EXPECT_EQ(UserDir("/notes"), d.notes_sync_path());
         }},
        {"sync feature manager busy ends the call before its settings",
         [](auto& in) {
             cache_state_fake::Get().results["SyncFeatureMgr_Lock"] = -14129;
             in.set_device_name("hall");
             in.set_enable_auto_sync(true);
         },
         -14129, "1=0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_state_fake::Reset();
        ccd::UpdateSyncSettingsOutput out;
        EXPECT_EQ(c.result, Update(c.fill, out));
        EXPECT_EQ(c.answers, Answers(out));
        if (c.result != -14129) {
            EXPECT_TRUE(Called("SyncFeatureMgr_Unlock(")) << "the feature manager lock is given back";
        }
        if (c.check) {
            c.check(Record());
        }
    }
}

// Without the backup-stream dataset nothing of the backup stream may run: every
// backup setting of the request carries the creation's code, the others
// still apply, and the call fails with that code.
TEST_F(SyncSettingsTest, FailedBackupDatasetAnswersEveryBackupSetting)
{
    directory().FailNext("AddDataSet", 9011);
    ccd::UpdateSyncSettingsOutput out;
    int rv = Update(
        [this](auto& in) {
            in.set_enable_camera_roll_upload(true);
            in.set_enable_index_syncdown(true);
            in.add_add_camera_roll_dir(root_.file("DCIM"));
            *in.mutable_add_camera_roll_full_res_download_dir() = DirSpec(root_.file("full"));
            *in.mutable_add_camera_roll_low_res_download_dir() = DirSpec(root_.file("low"));
            *in.mutable_add_camera_roll_thumb_download_dir() = DirSpec(root_.file("thumb"));
            in.set_send_file_to_camera_roll(root_.file("a.jpg"));
            in.set_enable_background_data(false);
        },
        out);
    int code = out.camera_roll_upload_err();
    ASSERT_LT(code, 0);
    EXPECT_EQ(code, rv) << "a negative code, never a count";
    std::string c = std::to_string(code);
    EXPECT_EQ("6=" + c + " 10=0 13=" + c + " 18=" + c + " 20=" + c + " 22=" + c + " 32=" + c + " 38=" + c,
              Answers(out));
    for (const char* call : {"Vistrel_Enable", "Vistrel_AddMonitorDir", "Vistrel_SendToCameraRoll", "SyncDown_AddJobs",
                             "SyncDown_NotifyDatasetContentChange"}) {
        EXPECT_FALSE(Called(call)) << call;
    }
    ccd::CachedUserDetails d = Record();
    EXPECT_EQ(0, d.camera_upload_dirs_size());
    EXPECT_EQ(0, d.camera_download_full_res_dirs_size());
    EXPECT_FALSE(d.enable_index_syncdown());
    EXPECT_TRUE(d.background_data_disabled());
    EXPECT_FALSE(std::filesystem::is_directory(root_.file("DCIM"))) << "no folder made for a refused setting";
}

// A recorded download folder: the same request changes nothing, other limits
// replace it, another folder is refused, and removal needs the recorded one.
TEST_F(SyncSettingsTest, DownloadFolderIsSetOnce)
{
    HaveVistrel();
    const std::string low = root_.file("low");
    struct Step {
        ccd::CameraRollDownloadDirSpec add;
        std::string remove;
        int answer;
        const char* jobs; // a download job call expected, or null
        uint32_t maxFiles;
    };
    const Step steps[] = {
        {DirSpec(low + "/"), "", 0, "SyncDown_AddJobs(113,1)", 0},
        {DirSpec(low), "", 0, nullptr, 0},
        {DirSpec(low, 50), "", 0, nullptr, 50},
        {DirSpec(root_.file("other")), "", CCD_ERROR_LIMIT_REACHED, nullptr, 50},
        {DirSpec(low, 60), "", 0, nullptr, 60},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.add.dir() + " " + std::to_string(s.add.max_files()));
        cache_state_fake::Reset();
        ccd::UpdateSyncSettingsOutput out;
        int rv = Update([&s](auto& in) { *in.mutable_add_camera_roll_low_res_download_dir() = s.add; }, out);
        EXPECT_EQ(s.answer, rv);
        EXPECT_EQ("20=" + std::to_string(s.answer), Answers(out));
        EXPECT_EQ(s.jobs != nullptr, Called("SyncDown_AddJobs"));
        if (s.jobs != nullptr) {
            EXPECT_TRUE(Called(s.jobs));
        }
        ccd::CachedUserDetails d = Record();
        ASSERT_EQ(1, d.camera_download_low_res_dirs_size());
        EXPECT_EQ(s.maxFiles, d.camera_download_low_res_dirs(0).max_files());
    }

    ccd::UpdateSyncSettingsOutput out;
    EXPECT_EQ(CCD_ERROR_FOLDER_NOT_FOUND,
              Update([this](auto& in) { in.set_remove_camera_roll_low_res_download_dir(root_.file("other")); }, out));
    EXPECT_EQ(1, Record().camera_download_low_res_dirs_size());
    cache_state_fake::Reset();
    EXPECT_EQ(0, Update([&low](auto& in) { in.set_remove_camera_roll_low_res_download_dir(low + "/"); }, out));
    EXPECT_TRUE(Called("SyncDown_RemoveJobsByDataset(113)"));
    EXPECT_EQ(0, Record().camera_download_low_res_dirs_size());
}

// Removing a watched folder stops watching it and drops its upload jobs, and
// only those inside it.
TEST_F(SyncSettingsTest, RemovedCameraFolderDropsItsJobsOnly)
{
    HaveVistrel();
    const std::string camera = root_.file("cam");
    ccd::UpdateSyncSettingsOutput out;
    ASSERT_EQ(0, Update([&camera](auto& in) { in.add_add_camera_roll_dir(camera); }, out));
    cache_state_fake::Reset();
    EXPECT_EQ(0, Update([&camera](auto& in) { in.add_remove_camera_roll_dir(camera); }, out));
    EXPECT_EQ("14=0", Answers(out));
    EXPECT_TRUE(Called("Vistrel_RemoveMonitorDir(0)"));
    EXPECT_TRUE(Called("SyncUp_RemoveJobsByDatasetSourcePathPrefix(113," + camera + "/)"));
    EXPECT_EQ(0, Record().camera_upload_dirs_size());
    EXPECT_EQ(CCD_ERROR_FOLDER_NOT_FOUND, Update([&camera](auto& in) { in.add_remove_camera_roll_dir(camera); }, out));
}

// The synced folder is checked before anything changes; enabling records it,
// disabling removes its sync configuration first.
TEST_F(SyncSettingsTest, QuilletChecks)
{
    const std::string folder = root_.file("q");
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    zaz::test::WriteFile(root_.file("plain"), "x");
    // The synced folder's dataset, hosted by another device.
    CacheDataset(0x30, "Quillet", rudiz::vsDirectory::QUILLET, 0x5ca1);
    struct Case {
        const char* what;
        bool enabledBefore;
        bool enable;
        const char* path; // below the root; null for none
        bool archive;
        int answer;
        bool enabledAfter;
    };
    const Case cases[] = {
        {"no path", false, true, nullptr, false, CCD_ERROR_PARAMETER, false},
        {"a missing folder", false, true, "missing", false, VPL_ERR_NOENT, false},
        {"a file", false, true, "plain", false, CCD_ERROR_FOLDER_NOT_FOUND, false},
        {"archive storage", false, true, "q", true, CCD_ERROR_ARCHIVE_NOT_SUPPORTED, false},
        {"enabled already", true, true, "q", false, CCD_ERROR_FEATURE_ENABLED, true},
        {"a folder", false, true, "q/", false, 0, true},
        {"disabled", true, false, nullptr, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditRecord([&c](ccd::CachedUserDetails& d) {
            d.clear_quillet_settings();
            d.mutable_quillet_settings()->set_enable_sync(c.enabledBefore);
        });
        cache_state_fake::Reset();
        ccd::UpdateSyncSettingsOutput out;
        int rv = Update(
            [&](auto& in) {
                ccd::SyncFeatureSettingsRequest* q = in.mutable_synced_folder_settings();
                q->set_enable_sync_feature(c.enable);
                if (c.path != nullptr) {
                    q->set_sync_feature_path(root_.file(c.path));
                }
                q->set_host_archive_storage(c.archive);
            },
            out);
        EXPECT_EQ(c.answer, rv);
        EXPECT_EQ("31=" + std::to_string(c.answer), Answers(out));
        ccd::QuilletSettings q = Record().quillet_settings();
        EXPECT_EQ(c.enabledAfter, q.enable_sync());
        EXPECT_EQ(!c.enable, Called("SyncFeatureMgr_Remove(42,48,30)"));
        if (c.enable && c.answer == 0) {
            EXPECT_EQ(folder, q.sync_path());
            EXPECT_TRUE(q.archive_storage_set());
            EXPECT_FALSE(q.archive_storage());
        }
    }
}

// Moving the thumbnails: refused to the folder they are in, recorded with
// the thumbnail configurations stopped, and a second move stops the first.
TEST_F(SyncSettingsTest, ThumbnailMigration)
{
    CacheDataset(kMediaMetadataId, "Media MetaData VCS", rudiz::vsDirectory::USER_CONTENT_METADATA);
    const std::string mm = UserDir("/mm");
    char alice[32];
    snprintf(alice, sizeof(alice), "/%016llx/mm", (unsigned long long)kAlice);
    struct Step {
        const char* target; // null: the default folder
        int answer;
        bool stopsRunning;
        std::string src, dst; // the migration recorded afterwards
    };
    const Step steps[] = {
        {nullptr, CCD_ERROR_ALREADY_PRESENT, false, "", ""},
        {"/media/a//", 0, false, mm, "/media/a" + std::string(alice)},
        {"/media/b", 0, true, mm, "/media/b" + std::string(alice)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.target ? s.target : "default");
        cache_state_fake::Reset();
        ccd::UpdateSyncSettingsOutput out;
        int rv = Update(
            [&s](auto& in) {
                ccd::MediaMetadataThumbMigrate* m = in.mutable_media_metadata_thumb_migrate();
                if (s.target != nullptr) {
                    m->set_target_dir(s.target);
                }
            },
            out);
        EXPECT_EQ(s.answer, rv);
        EXPECT_EQ("28=" + std::to_string(s.answer), Answers(out));
        EXPECT_EQ(s.stopsRunning, Called("McaThumbStopMigrate("));
        EXPECT_EQ(s.answer == 0, Called("McaThumbResumeMigrate(7)"));
        for (int feature : {2, 4, 6}) {
            EXPECT_EQ(s.answer == 0, Called("SyncFeatureMgr_Remove(42,24," + std::to_string(feature) + ")"));
        }
        ccd::CachedUserDetails d = Record();
        EXPECT_EQ(s.src, d.thumb_migrate().src_dir());
        EXPECT_EQ(s.dst, d.thumb_migrate().dst_dir());
    }
}

// With real thumbnail downloads, switching them off removes each kind's
// configuration; switching them on again empties the list.
TEST_F(SyncSettingsTest, ThumbnailSyncOffAndOn)
{
    CacheDataset(kMediaMetadataId, "Media MetaData VCS", rudiz::vsDirectory::USER_CONTENT_METADATA);
    ccdConfig.mediaMetadataThumbVirtDownload = 0;
    ccd::UpdateSyncSettingsOutput out;
    EXPECT_EQ(0, Update([](auto& in) { in.set_enable_thumb_sync(false); }, out));
    EXPECT_EQ("29=0", Answers(out));
    EXPECT_EQ(3, Record().thumb_sync_disabled_size());
    for (int feature : {2, 4, 6}) {
        EXPECT_TRUE(Called("SyncFeatureMgr_Remove(42,24," + std::to_string(feature) + ")")) << feature;
    }
    cache_state_fake::Reset();
    EXPECT_EQ(0, Update([](auto& in) { in.set_enable_thumb_sync(true); }, out));
    EXPECT_EQ(0, Record().thumb_sync_disabled_size());
    EXPECT_FALSE(Called("SyncFeatureMgr_Remove"));
}

// Nobody signed in: the call ends at the user lookup and answers nothing.
TEST_F(SyncSettingsTest, NobodySignedIn)
{
    SignOut();
    ccd::UpdateSyncSettingsOutput out;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Update([](auto& in) { in.set_enable_auto_sync(true); }, out));
    EXPECT_EQ("", Answers(out));
    EXPECT_FALSE(Called("SyncFeatureMgr_Lock"));
}

} // namespace
