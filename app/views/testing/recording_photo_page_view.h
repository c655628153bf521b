#pragma once

#include <cstdint>
#include <optional>

#include "call_log.h"
#include "photo_page_views.h"

namespace app_testing {

// A viewer page recording "setImage" with the image (as imageValue of
// recorded_values.h records it) and the media code.
class RecordingPhotoPageView final : public PhotoPageView, public CallLog {
public:
    void setImage(const std::optional<fw::ui::Image>& image, int32_t mediaCode) override;
};

} // namespace app_testing
