#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "call_log.h"
#include "fw_ui_controller.h"
#include "viewer_views.h"

namespace app_testing {

// A viewer made by the recording factory: its setters are kept, and its
// controller is a plain screen.
class RecordingViewerScreen final : public PhotoViewerScreen {
public:
    RecordingViewerScreen(std::shared_ptr<VQLPhotoDataSource> dataSource, int32_t startIndex);
    std::shared_ptr<fw::ui::ViewController> viewController() override { return controller_; }
    void setCurrentStatus(int32_t status) override { status_ = status; }
    void setIsReplay(bool replay) override { replay_ = replay; }
    void setIsNeedToCastFirstPhoto(bool castFirst) override { castFirst_ = castFirst; }
    void setSeekBarCurrentTime(float seconds) override { seekBarTime_ = seconds; }
    void setCurrentIndex(int32_t index) override { currentIndex_ = index; }

    std::shared_ptr<VQLPhotoDataSource> dataSource_;
    int32_t startIndex_ = 0;
    int32_t status_ = 0;
    bool replay_ = false;
    bool castFirst_ = false;
    std::optional<float> seekBarTime_;
    std::optional<int32_t> currentIndex_;
    std::shared_ptr<fw::ui::ViewController> controller_;
};

// Records "makeViewer" with the data source's photo count and the start
// index, and keeps every viewer it made.
class RecordingViewerFactory final : public ViewerFactory, public CallLog {
public:
    std::shared_ptr<PhotoViewerScreen> makeViewer(const std::shared_ptr<VQLPhotoDataSource>& dataSource,
                                                  int32_t startIndex) override;
    std::vector<std::shared_ptr<RecordingViewerScreen>> viewers() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RecordingViewerScreen>> viewers_;
};

} // namespace app_testing
