#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_views.h"
#include "call_log.h"
#include "fw_ui_controller.h"

namespace app_testing {

// A tab's root screen that records the shell's calls (into `log`, shared by
// the factory's screens).
class RecordingContentScreen final : public fw::ui::ViewController, public VQLContentScreen {
public:
    RecordingContentScreen(std::string name, std::shared_ptr<CallLog> log) : name_(std::move(name)), log_(std::move(log)) {}
    void showUserGuideView() override { log_->record("showUserGuideView", {fw::Value(name_)}); }
    void refreshContent() override { log_->record("refreshContent", {fw::Value(name_)}); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::shared_ptr<CallLog> log_;
};

// Screens named "photos", "albums", "shared", "settings"; each made one is
// recorded ("make" with the name).
class RecordingContentScreenFactory final : public ContentScreenFactory {
public:
    std::shared_ptr<fw::ui::ViewController> makeAllPhotoScreen() override { return make("photos"); }
    std::shared_ptr<fw::ui::ViewController> makeMyAlbumScreen() override { return make("albums"); }
    std::shared_ptr<fw::ui::ViewController> makeSharedScreen() override { return make("shared"); }
    std::shared_ptr<fw::ui::ViewController> makeSettingScreen() override { return make("settings"); }
    // A plain screen titled "import <album name>", recorded as "make".
    std::shared_ptr<fw::ui::ViewController> makeImportPhotosScreen(
        const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate> delegate) override;
    // The stand-in's plain list cell.
    std::shared_ptr<fw::ui::CollectionViewCell> dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection,
                                                                const fw::ui::IndexPath& indexPath) override;
    // A plain screen titled "add to album", recorded as "makeAddAlbumPicker"
    // with the number of photos and the flag.
    std::shared_ptr<fw::ui::ViewController> makeAddAlbumPicker(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                                               bool showShareAlbums) override
    {
        log->record("makeAddAlbumPicker", {fw::Value(static_cast<uint64_t>(photos.size())), fw::Value(showShareAlbums)});
        auto screen = std::make_shared<fw::ui::ViewController>();
        screen->navigationItem()->setTitle(std::string("add to album"));
        return screen;
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

private:
    std::shared_ptr<fw::ui::ViewController> make(const std::string& name);
};

} // namespace app_testing
