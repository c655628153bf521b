// Sync settings and the backup stream's folders: what each command sends,
// and which folders the reconciliation registers, removes and deletes.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_test_support.h"

namespace backup_settings_test {
namespace {

namespace fs = std::filesystem;

class BackupSettingsTest : public command_test::CommandFixture {
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        commander_->setServiceType(1);
        signIn(7);
    }

    std::vector<ccd::UpdateSyncSettingsInput> updates() const
    {
        return ccdi_->inputs<ccd::UpdateSyncSettingsInput>("CCDIUpdateSyncSettings");
    }

    static ccd::CameraRollDownloadDirSpec dir(const std::string& path)
    {
        ccd::CameraRollDownloadDirSpec spec;
        spec.set_dir(path);
        return spec;
    }

    std::string documents() const { return VQFilePathManager::getDocumentDirectory(); }
};

TEST_F(BackupSettingsTest, BackupSwitchNeedsServiceTypeOneAndSendsItsUpdateWhateverTheFoldersAnswer)
{
    commander_->setServiceType(0);
    EXPECT_EQ(commander_->setVistrelEnabled(true), YUBCCDICommander::kErrorMissingObject);
    EXPECT_TRUE(ccdi_->calls().empty());
    EXPECT_EQ(command_test::clientLogText().find("setVistrel"), std::string::npos);

    commander_->setServiceType(1);
    ccdi_->script("CCDIGetSyncState", -14120);
    ccdi_->script("CCDIUpdateSyncSettings", 2);
    EXPECT_EQ(commander_->setVistrelEnabled(true), 2);
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user_id(), 7u);
    EXPECT_TRUE(sent[0].enable_camera_roll_upload());
    EXPECT_TRUE(sent[0].enable_index_syncdown());
    EXPECT_TRUE(command_test::loggedLine("End updateSyncSettings, setVistrelEnabled --- FAIL! Error Code: 2"));
}

TEST_F(BackupSettingsTest, SettingsSendOnlyTheirOwnFields)
{
    EXPECT_EQ(commander_->setCameraUploadEnabled(false), 0);
    EXPECT_EQ(commander_->setCameraUploadEnabled(true), 0);
    EXPECT_EQ(commander_->photoSharingSetEnabled(false), 0);
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].has_enable_camera_roll_upload());
    EXPECT_FALSE(sent[0].enable_camera_roll_upload());
    EXPECT_EQ(sent[0].add_camera_roll_dir_size(), 0);
    EXPECT_TRUE(sent[1].enable_camera_roll_upload());
    ASSERT_EQ(sent[1].add_camera_roll_dir_size(), 1);
    EXPECT_EQ(sent[1].add_camera_roll_dir(0), documents() + "/CR_DUMMY_UPLOAD");
    EXPECT_TRUE(fs::is_directory(sent[1].add_camera_roll_dir(0)));
    EXPECT_EQ(fs::status(sent[1].add_camera_roll_dir(0)).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(sent[2].has_enable_shared_by_me() && sent[2].has_enable_shared_with_me());
    EXPECT_FALSE(sent[2].enable_shared_by_me() || sent[2].enable_shared_with_me());
    EXPECT_FALSE(sent[2].has_enable_camera_roll_upload());
    EXPECT_TRUE(command_test::loggedLine("photoSharingSetEnabled: NO"));
}

TEST_F(BackupSettingsTest, MobileNetworkWritesTheEngineResultsOnly)
{
    ccd::UpdateSyncSettingsOutput answer;
    answer.set_background_data_err(-3);
    answer.set_auto_sync_err(-2);
    answer.set_mobile_network_data_err(-4);
    ccdi_->script("CCDIUpdateSyncSettings", -4, answer);
    EXPECT_EQ(commander_->setUseMobileNetwork(true), -4);
    EXPECT_TRUE(updates()[0].enable_mobile_network_data());
    const std::string log = command_test::clientLogText();
    const size_t autoSync = log.find("]:has_auto_sync_err: -2\n");
    const size_t background = log.find("]:has_background_data_err: -3\n");
    const size_t mobile = log.find("]:has_mobile_network_data_err: -4\n");
    ASSERT_NE(mobile, std::string::npos);
    EXPECT_LT(autoSync, background);
    EXPECT_LT(background, mobile);
    EXPECT_EQ(log.find("PASS"), std::string::npos);
    EXPECT_EQ(log.find("FAIL"), std::string::npos);
}

TEST_F(BackupSettingsTest, ClearingTheUploadFolderRemovesLinksNotTheirTargets)
{
    const std::string upload = commander_->getVistrelUploadPath();
    ASSERT_EQ(upload, documents() + "/CR_UPLOAD");
    ASSERT_TRUE(zaz::test::WriteFile(upload + "/a.jpg", "a"));
    ASSERT_TRUE(zaz::test::WriteFile(upload + "/b.jpg", "b"));
    ASSERT_TRUE(fs::create_directory(upload + "/sub"));
    ASSERT_TRUE(zaz::test::WriteFile(upload + "/sub/c.jpg", "c"));
    EXPECT_EQ(commander_->clearCrUploadFolder(), 0);
    EXPECT_TRUE(fs::is_empty(upload));
    EXPECT_EQ(command_test::occurrences(command_test::clientLogText(), "]:Remove file: "), 3u);

    const std::string outside = root_.file("outside.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(outside, "keep"));
    fs::create_symlink(outside, upload + "/link.jpg");
    fs::create_directory_symlink(root_.path(), upload + "/rootlink");
    // A name no removal accepts: the others still go, its failure comes back.
    ASSERT_TRUE(zaz::test::WriteFile(upload + "/bad\nname", "x"));
    ASSERT_TRUE(zaz::test::WriteFile(upload + "/z.jpg", "z"));
    EXPECT_EQ(commander_->clearCrUploadFolder(), -14101);
    EXPECT_EQ(zaz::test::ReadFile(outside), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(upload + "/link.jpg")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(upload + "/rootlink")));
    EXPECT_FALSE(fs::exists(upload + "/z.jpg"));
    EXPECT_TRUE(fs::is_directory(root_.path()));
}

TEST_F(BackupSettingsTest, ReconciliationRegistersOnlyTheOwnFolders)
{
    const std::string thumbnail = documents() + "/CR_THUMBNAIL";
    const std::string dummy = documents() + "/CR_DUMMY_UPLOAD";
    struct Case {
        const char* what;
        bool enabled;
        std::vector<std::string> thumbnails;
        std::vector<std::string> uploads;
        // The updates sent, as "thumb removed|thumb added|uploads removed|uploads added".
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing held, on", true, {}, {}, {"|1000|0|1"}},
        {"own held, on", true, {thumbnail}, {dummy}, {}},
        {"foreign thumbnail, on", true, {"/elsewhere/thumbs"}, {dummy}, {"/elsewhere/thumbs||0|0", "|1000|0|0"}},
        {"own held, off", false, {thumbnail}, {dummy}, {thumbnail + "||1|0"}},
        {"nothing held, off", false, {}, {}, {}},
        {"foreign upload, on", true, {thumbnail}, {"/elsewhere/up", dummy}, {"||1|0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ccdi = std::make_shared<RecordingCcdi>();
        YUBCCDICommander commander(ccdi, view_);
        commander.setServiceType(1);
        ccd::GetSyncStateOutput held;
        for (const auto& path : c.thumbnails) {
            *held.add_camera_roll_thumb_download_dirs() = dir(path);
        }
        for (const auto& path : c.uploads) {
            held.add_camera_roll_upload_dirs(path);
        }
        ccdi->script("CCDIGetSyncState", 0, held);
        EXPECT_EQ(commander.setVistrelPath(c.enabled), 0);
        const auto query = ccdi->inputs<ccd::GetSyncStateInput>("CCDIGetSyncState");
        ASSERT_EQ(query.size(), 1u);
        EXPECT_TRUE(query[0].get_camera_roll_upload_dirs() && query[0].get_camera_roll_download_dirs());
        std::vector<std::string> sent;
        for (const auto& update : ccdi->inputs<ccd::UpdateSyncSettingsInput>("CCDIUpdateSyncSettings")) {
            std::string added;
            if (update.has_add_camera_roll_thumb_download_dir()) {
                EXPECT_EQ(update.add_camera_roll_thumb_download_dir().dir(), thumbnail);
                added = std::to_string(update.add_camera_roll_thumb_download_dir().max_files());
            }
            for (const auto& path : update.add_camera_roll_dir()) {
                EXPECT_EQ(path, dummy);
            }
            sent.push_back(update.remove_camera_roll_thumb_download_dir() + "|" + added + "|" +
                           std::to_string(update.remove_camera_roll_dir_size()) + "|" +
                           std::to_string(update.add_camera_roll_dir_size()));
        }
        EXPECT_EQ(sent, c.expected);
    }
}

TEST_F(BackupSettingsTest, LowResolutionFoldersAreDeletedOnlyWhenReleasedAndInsideTheDocuments)
{
    const std::string accepted = documents() + "/LOWRES_A";
    const std::string refused = documents() + "/LOWRES_B";
    const std::string outside = root_.file("lowres_outside");
    for (const auto& path : {accepted, refused, outside}) {
        ASSERT_TRUE(fs::create_directories(path));
        ASSERT_TRUE(zaz::test::WriteFile(path + "/p.jpg", "p"));
    }
    ccd::GetSyncStateOutput held;
    *held.add_camera_roll_low_res_download_dirs() = dir(accepted);
    *held.add_camera_roll_low_res_download_dirs() = dir(refused);
    *held.add_camera_roll_low_res_download_dirs() = dir(outside);
    *held.add_camera_roll_low_res_download_dirs() = dir(documents() + "/..");
    ccdi_->script("CCDIGetSyncState", 0, held);
    ccdi_->script("CCDIUpdateSyncSettings", 0);
    ccdi_->script("CCDIUpdateSyncSettings", -14120);
    EXPECT_EQ(commander_->setVistrelPath(false), 0);

    const auto sent = updates();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].remove_camera_roll_low_res_download_dir(), outside);
    EXPECT_FALSE(fs::exists(accepted));
    EXPECT_TRUE(fs::exists(refused + "/p.jpg"));
    EXPECT_TRUE(fs::exists(outside + "/p.jpg"));
    EXPECT_TRUE(fs::exists(documents()));
}

TEST_F(BackupSettingsTest, AFailedQueryIsReturnedAndNothingIsSent)
{
    for (bool enabled : {false, true}) {
        ccdi_->script("CCDIGetSyncState", -14120);
        EXPECT_EQ(commander_->setVistrelPath(enabled), -14120);
    }
    EXPECT_TRUE(updates().empty());
    EXPECT_TRUE(command_test::loggedLine("End getSyncState --- FAIL! Error Code: -14120"));
}

} // namespace
} // namespace backup_settings_test
