#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "call_log.h"
#include "photo_page_views.h"

namespace app_testing {

// A grid cell's thumbnail view recording every call (with its thread): an
// image as [pixel width, pixel height, orientation] (null for none), a photo
// by object id. `tag_` is the row it claims to show.
class RecordingPhotoThumbnailView final : public PhotoThumbnailView, public CallLog {
public:
    int64_t tag() const override { return tag_.load(); }
    void setAlpha(double alpha) override;
    void setStatusButtonEnabled(bool enabled) override;
    void setStatusButtonHidden(bool hidden) override;
    void setPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    // Recorded with the photo's download status.
    void setDownloadStatus(const std::shared_ptr<VQLPhoto>& photo) override;
    void resetDefaultImage() override { record("resetDefaultImage"); }
    void showMPOIcon() override { record("showMPOIcon"); }
    void showVideoIcon() override { record("showVideoIcon"); }
    void hideVideoIcon() override { record("hideVideoIcon"); }
    void setImageLayoutStyle(int32_t style) override;
    void setDispalyThumbnail(const std::optional<fw::ui::Image>& image) override;
    void setImageViewContentMode(int32_t mode) override;
    std::atomic<int64_t> tag_{0};
};

} // namespace app_testing
