// The backup's test fixture: a library folder in a fresh application root,
// the test's thread as the main thread (the library answers there), the
// facade, shell and catalogue as recorders, and a manager started per case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "fake_app_facade.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_db.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_user_defaults.h"
#include "recording_app_shell_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "shell_functions.h"
#include "vq_file_path_manager.h"
#include "vql_assets_manager.h"
#include "vql_preferences.h"
#include "vql_vistrel_manager.h"

namespace backup_test {

class BackupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        std::filesystem::copy_file(APP_BUNDLE_DIR "/Photo.momd", root_.bundlePath() + "/Photo.momd");
        VQLAssetsManager::resetForTesting();
        VQLAssetsManager::installAppView();
        AppViews::installFacade(facade_);
        AppViews::installAppShell(shell_);
        AppViews::installCloudPhotoManager(catalogue_);
        shell_->yubDidFinishLaunch_ = true;
        setSwitch(true);
    }
    void TearDown() override
    {
        if (manager_) {
            manager_->stopUploads();
        }
        manager_.reset();
        loop_.drain();
        fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(std::nullopt);
        VQLAssetsManager::resetForTesting();
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }

    static void setSwitch(bool on)
    {
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(std::string(on ? "YES" : "NO")), KeyVistrel);
    }
    void start() { manager_ = VQLVistrelManager::create(); }

    // A check that scans, and the wait until that scan (and a rescan it
    // started) has ended.
    void scan()
    {
        const size_t before = counts_.entries(VQLNotificationUpdateVistrelCount).size();
        manager_->checkVistrelInitalTime();
        EXPECT_TRUE(loop_.drainUntil([&] {
            return counts_.entries(VQLNotificationUpdateVistrelCount).size() > before && !manager_->scanInProgress();
        }));
    }

    static std::string dbPath() { return VQFilePathManager::getCachesDirectory() + "/VistrelUpload.db"; }
    // The UPLOAD rows as "<priority> <asset URL>", by ROWID.
    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        auto db = fw::db::Database::databaseWithPath(dbPath());
        if (!db->open()) {
            return out;
        }
        auto set = db->executeQuery("SELECT PRIORITY, ASSET_URL FROM UPLOAD ORDER BY ROWID");
        while (set && set->next()) {
            out.push_back(std::to_string(set->intForColumn("PRIORITY")) + " " +
                          set->stringForColumn("ASSET_URL").value_or(""));
        }
        db->close();
        return out;
    }
    static void exec(const fw::db::Sql& sql, const std::vector<fw::Value>& values = {})
    {
        auto db = fw::db::Database::databaseWithPath(dbPath());
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate(sql, values)) << db->lastErrorMessage();
        db->close();
    }
    // The saved-photos asset whose file has that name.
    fw::assets::AssetPtr asset(const std::string& name)
    {
        fw::assets::AssetPtr found;
        bool done = false;
        auto library = fw::assets::PhotoLibrary::create();
        library->enumerateGroups(
            fw::assets::kGroupSavedPhotos,
            [&](const fw::assets::GroupPtr& group, bool*) {
                if (!group) {
                    done = true;
                    return;
                }
                group->enumerateAssets({}, [&](const fw::assets::AssetPtr& a, size_t, bool*) {
                    if (a && a->defaultRepresentation().filename() == name) {
                        found = a;
                    }
                });
            },
            [&](const fw::ErrorPtr&) { done = true; });
        EXPECT_TRUE(loop_.drainUntil([&] { return done; }));
        return found;
    }
    static std::string urlOf(const fw::assets::AssetPtr& a)
    {
        return a ? a->defaultRepresentation().url().absoluteString() : std::string();
    }
    std::vector<std::string> known()
    {
        std::vector<std::string> out;
        for (const auto& [url, needUpload] : manager_->getAllVistrels().value_or(
                 std::vector<std::pair<std::string, bool>>{})) {
            out.push_back(url + (needUpload ? " YES" : " NO"));
        }
        return out;
    }
    static std::vector<std::string> uploadFiles()
    {
        std::vector<std::string> out;
        const std::string folder = fw::FileManager::documentsDirectory() + "/CR_UPLOAD";
        if (std::filesystem::exists(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                out.push_back(entry.path().filename().string());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static bool logHas(const std::string& text) { return app_log::textForTesting().find(text) != std::string::npos; }

    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop loop_;
    fw::testing::PhotoLibraryFixture library_{root_};
    fw::testing::NotificationRecorder counts_{{VQLNotificationUpdateVistrelCount}};
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
    std::shared_ptr<app_testing::RecordingCloudPhotoManagerView> catalogue_ =
        std::make_shared<app_testing::RecordingCloudPhotoManagerView>();
    std::shared_ptr<VQLVistrelManager> manager_;
};

} // namespace backup_test
