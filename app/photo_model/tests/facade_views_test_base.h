// The views the photo facade's image requests reach, installed for a test:
// the catalogue, the download queue, the shell and the engine manager, on a
// 375 by 667 point screen at scale 2, with JPEG files made in the test's root.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "app_log.h"
#include "fake_app_engine_manager.h"
#include "fw_assets_testing.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "recording_app_shell_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_download_manager_view.h"
#include "vql_assets_manager.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"

class FacadeViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        AppViews::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQLPhotoHandler::resetForTesting();
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installDownloadManager(downloads_);
        AppViews::installAppShell(shell_);
        AppViews::installEngineManager(engine_);
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{375, 667}, 2.0);
    }
    void TearDown() override
    {
        fw::ui::Screen::main().setBoundsForTesting(std::nullopt, std::nullopt);
        VQLPhotoManager::resetForTesting();
        VQLAssetsManager::resetForTesting();
        VQLPhotoHandler::resetForTesting();
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    std::shared_ptr<VQLPhotoManager> facade() { return VQLPhotoManager::defaultPhotoManager(); }

    // A JPEG of that size in the test's root.
    std::string jpeg(const std::string& name, uint32_t width, uint32_t height)
    {
        const std::string path = root_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << fw::testing::PhotoLibraryFixture::jpegBytes({width, height, "", 0});
        return path;
    }
    // A complete download of that id whose file is `path`.
    void hold(const std::string& objectId, const std::string& path)
    {
        downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{objectId, 1, path, 4, 100}));
    }

    fw::testing::TempAppRoot root_;
    std::shared_ptr<app_testing::RecordingCloudPhotoManagerView> catalogue_ =
        std::make_shared<app_testing::RecordingCloudPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
};
