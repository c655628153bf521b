/*
 * Turns each page image update into one "setImage" log entry and keeps no image.
 */
#include "recording_photo_page_view.h"

#include "recorded_values.h"

namespace app_testing {

void RecordingPhotoPageView::setImage(const std::optional<fw::ui::Image>& image, int32_t mediaCode)
{
    record("setImage", {imageValue(image), fw::Value(mediaCode)});
}

} // namespace app_testing
