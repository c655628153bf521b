/*
 * Makes viewers that hold what is set on them. The caller and the factory share each viewer, so a
 * test can read the values set after it was handed out.
 */
#include "recording_viewer_factory.h"

#include "fw_ui_controller.h"
#include "vql_photo.h"
#include "vql_photo_data_source.h"

namespace app_testing {

RecordingViewerScreen::RecordingViewerScreen(std::shared_ptr<VQLPhotoDataSource> dataSource, int32_t startIndex)
    : dataSource_(std::move(dataSource)), startIndex_(startIndex),
      controller_(std::make_shared<fw::ui::ViewController>())
{
}

std::shared_ptr<PhotoViewerScreen> RecordingViewerFactory::makeViewer(
    const std::shared_ptr<VQLPhotoDataSource>& dataSource, int32_t startIndex)
{
    // A null data source is logged as -1, which keeps it distinct from a source with 0 photos.
    record("makeViewer", {fw::Value(static_cast<int64_t>(dataSource ? dataSource->numberOfPhotos() : -1)),
                          fw::Value(static_cast<int64_t>(startIndex))});
    auto viewer = std::make_shared<RecordingViewerScreen>(dataSource, startIndex);
    std::lock_guard<std::mutex> lock(mutex_);
    viewers_.push_back(viewer);
    return viewer;
}

std::vector<std::shared_ptr<RecordingViewerScreen>> RecordingViewerFactory::viewers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is copied, but its pointers lead to the same viewers.
    return viewers_;
}

} // namespace app_testing
