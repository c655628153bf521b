// A fresh application for the viewer's tests: the bundle, a phone screen, a
// key window with a navigation controller, the main loop on a manual clock,
// the driver, "viewer.queue" held by a serial executor, the recorders of the
// views the viewer reaches, and a photo source that answers generated
// pictures (thumbnails can be held back and released).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "fake_app_facade.h"
#include "fw_bundle.h"
#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_graphics.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "photo_fixtures.h"
#include "recording_app_shell_view.h"
#include "recording_cast_manager_view.h"
#include "recording_download_manager_view.h"
#include "recording_share_manager_view.h"
#include "recording_slideshow_manager_view.h"
#include "viewer_photo_source.h"
#include "vql_photo_data_source.h"
#include "vql_photo_viewer_view_controller.h"

namespace viewer_test {

// A picture of the size filled with `fill`, its top-left quarter `mark`.
fw::ui::Image markedImage(uint32_t width, uint32_t height, fw::cg::Rgba fill, fw::cg::Rgba mark);
// Where the mark's colour is in the bitmap: 0 top left, 1 top right, 2
// bottom right, 3 bottom left; -1 when no corner shows it.
int markCorner(const fw::ui::Image& image, fw::cg::Rgba mark);
inline const fw::cg::Rgba kFill{0, 0, 255, 255};
inline const fw::cg::Rgba kMark{255, 0, 0, 255};

// Thumbnails answer on the asking thread (or are held while `holdThumbnails`
// is set); full-screen loads are operations that answer the picture set for
// the photo's object id (nothing when none is set).
class FixtureImageSource final : public ViewerPhotoSource, public app_testing::CallLog {
public:
    void getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const ThumbnailBlock& block) override;
    std::shared_ptr<fw::Operation> makeResizeOperation(int32_t index, const VQLPhotoPtr& photo,
                                                       PhotoImageCallback callback) override;
    void getAssetByPhoto(const VQLPhotoPtr& photo, const AssetBlock& block) override;
    void removeLocalAssetFromDB(const VQLPhotoPtr& photo) override;
    void removeAssetURLDataFromDB(const VQLPhotoPtr& photo) override;
    bool makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool highPriority) override;
    bool makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority) override;
    void cancelDownloadPhoto(const VQLPhotoPtr& photo) override;
    int32_t isDownloadedPhoto(const VQLPhotoPtr& photo) override;

    // Runs the held thumbnail answers, oldest first (only those for the
    // object id when one is given); how many ran.
    size_t releaseThumbnails(const std::optional<std::string>& objectId = std::nullopt);
    // The thumbnail answered for the object id instead of `thumbnail`.
    void setThumbnail(const std::string& objectId, const fw::ui::Image& image);
    void setFullScreen(const std::string& objectId, const fw::ui::Image& image);

    std::atomic<bool> holdThumbnails{false};
    // Download states answered by the photo facade from the download queue's
    // entries, instead of the photo's own status.
    std::atomic<bool> downloadStateFromQueue{false};
    fw::ui::Image thumbnail = markedImage(40, 30, kFill, kMark);

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::function<void()>>> held_;
    std::map<std::string, fw::ui::Image> fullScreen_;
    std::map<std::string, fw::ui::Image> thumbnails_;
};

// A queued full-screen load of the fixture.
class FixtureOperation final : public fw::Operation {
public:
    FixtureOperation(int32_t index, VQLPhotoPtr photo, std::optional<fw::ui::Image> image, PhotoImageCallback callback)
        : index_(index), photo_(std::move(photo)), image_(std::move(image)), callback_(std::move(callback))
    {
    }
    void main() override;
    int32_t index() const { return index_; }

private:
    int32_t index_;
    VQLPhotoPtr photo_;
    std::optional<fw::ui::Image> image_;
    PhotoImageCallback callback_;
};

// The viewer with the operations later work writes recorded instead.
// Switching interactive mode flips the flag as that work will.
class RecordingViewer final : public VQLPhotoViewerViewController, public app_testing::CallLog {
public:
    void switchInteractiveMode(const VQLPhotoPtr& photo) override;
    void stopCastToVideo() override { record("stopCastToVideo"); }
    void stopLocalVideo() override { record("stopLocalVideo"); }
    void startSlideShow() override { record("startSlideShow"); }
    void pauseSlideShow(bool pause) override { record("pauseSlideShow", {fw::Value(pause)}); }
    void showCastIndicator() override { record("showCastIndicator"); }
    void removeCastIndicator() override { record("removeCastIndicator"); }
    void playbackCurrentTimeChange(const fw::Notification&) override { record("playbackCurrentTimeChange"); }
    void seekBarValueChange(const fw::Notification&) override { record("seekBarValueChange"); }
    void seekBarValueChangeDone(const fw::Notification&) override { record("seekBarValueChangeDone"); }
    void onDownloadComplete(const fw::Notification&) override { record("onDownloadComplete"); }
    void onProgressUpdate(const fw::Notification&) override { record("onProgressUpdate"); }
    void setNeedsInteractiveModeForTesting(bool on) { isInteractiveMode_ = on; }
};

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A key window of the screen's size with a navigation controller.
    void useScreen(fw::ui::Size portrait, bool tablet = false);
    // Pushes a recording viewer over the list at the index and lets it load.
    std::shared_ptr<RecordingViewer> open(const std::vector<VQLPhotoPtr>& photos, int32_t start, int32_t status = 0);
    // Runs the held viewer-queue blocks and settles, until nothing is left.
    void pump();
    // Waits (real time) until the viewer's operation queue is empty, then
    // pumps.
    void finishLoads(const std::shared_ptr<RecordingViewer>& viewer);
    // The indexes whose slot holds a page.
    static std::vector<int32_t> loadedPages(const VQLPhotoViewerViewController& viewer);
    void snapshot(const std::string& name) { driver_.snapshotIfEnabled(name); }

    // Cloud photos "obj-<first>" ... with JPG format.
    static std::vector<VQLPhotoPtr> cloudPhotos(int32_t count, int32_t first = 0);
    static VQLPhotoPtr cloudPhoto(const std::string& id, std::optional<uint64_t> orientation = std::nullopt,
                                  const std::string& format = "JPG");
    // Camera-roll photos over a folder library of generated pictures.
    std::vector<VQLPhotoPtr> cameraRollPhotos(int32_t count);
    std::unique_ptr<fw::testing::PhotoLibraryFixture> library_;

    fw::testing::TempAppRoot appRoot_;
    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop loop_{&clock_};
    fw::testing::Screen screen_;
    fw::uidriver::UiDriver driver_;
    fw::testing::SerialExecutor serial_{{VQLPhotoViewerViewController::kViewerQueueLabel}};
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
    std::shared_ptr<app_testing::RecordingCastManagerView> cast_ =
        std::make_shared<app_testing::RecordingCastManagerView>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<app_testing::RecordingSlideshowManagerView> slideshow_ =
        std::make_shared<app_testing::RecordingSlideshowManagerView>();
    std::shared_ptr<app_testing::RecordingShareManagerView> share_ =
        std::make_shared<app_testing::RecordingShareManagerView>();
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<FixtureImageSource> source_ = std::make_shared<FixtureImageSource>();
    std::shared_ptr<fw::ui::Window> window_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
};

} // namespace viewer_test
