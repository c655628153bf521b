/*
 * Turns each setter call on a grid cell's thumbnail into one log entry and leaves the tag
 * untouched. Photos and images are reduced to plain values before logging.
 */
#include "recording_photo_thumbnail_view.h"

#include "recorded_values.h"
#include "vql_photo.h"

namespace app_testing {

void RecordingPhotoThumbnailView::setAlpha(double alpha)
{
    record("setAlpha", {fw::Value(alpha)});
}

void RecordingPhotoThumbnailView::setStatusButtonEnabled(bool enabled)
{
    record("setStatusButtonEnabled", {fw::Value(enabled)});
}

void RecordingPhotoThumbnailView::setStatusButtonHidden(bool hidden)
{
    record("setStatusButtonHidden", {fw::Value(hidden)});
}

void RecordingPhotoThumbnailView::setPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("setPhoto", {objectIdOf(photo)});
}

void RecordingPhotoThumbnailView::setDownloadStatus(const std::shared_ptr<VQLPhoto>& photo)
{
    // The status is read during the call, so a later change to the photo leaves the entry as it
    // was. A null photo gives a null value.
    record("setDownloadStatus", {photo ? fw::Value(photo->downloadStatus()) : fw::Value()});
}

void RecordingPhotoThumbnailView::setImageLayoutStyle(int32_t style)
{
    record("setImageLayoutStyle", {fw::Value(style)});
}

void RecordingPhotoThumbnailView::setDispalyThumbnail(const std::optional<fw::ui::Image>& image)
{
    // The entry name is spelled exactly like the method, and a test must look for that spelling.
    record("setDispalyThumbnail", {imageValue(image)});
}

void RecordingPhotoThumbnailView::setImageViewContentMode(int32_t mode)
{
    record("setImageViewContentMode", {fw::Value(mode)});
}

} // namespace app_testing
