#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "manager_views.h"

namespace app_testing {

// Records every call (photos by object id); the state members answer the
// public fields, which a test sets, and the setters change them. The button,
// the now-playing button (both 32 x 32) and the strip are plain ones while `connectStatus_`
// is set (the now-playing one also needs `playbackStatus_` 1); the chooser
// is a sheet titled "cast" with one button per entry of `deviceNames_` and
// a cancel button, and `handleCastActionSheet` answers true for it only.
class RecordingCastManagerView final : public CastManagerView, public CallLog {
public:
    void startService() override;
    bool connectStatus() override { return connectStatus_; }
    int32_t playbackStatus() override { return playbackStatus_; }
    int32_t castStatus() override { return castStatus_; }
    std::shared_ptr<VQLPhoto> getNowPlayPhoto() override { return nowPlayPhoto_; }
    PhotoList datasource() override { return datasource_; }
    void setDatasource(const PhotoList& photos) override;
    int32_t currentIndex() override { return currentIndex_; }
    void setCurrentIndex(int32_t index) override;
    double streamPosition() override { return streamPosition_; }
    void setStreamPosition(double seconds) override;
    double streamDuration() override { return streamDuration_; }
    void setStreamDuration(double seconds) override;
    std::optional<std::string> getCurrentDeviceName() override { return currentDevice_; }
    std::shared_ptr<fw::ui::Button> getCastButton() override;
    std::shared_ptr<fw::ui::Button> getNowPlayToButton() override;
    std::shared_ptr<fw::ui::ActionSheet> getCastDevicesListActionSheet() override;
    bool handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex) override;
    std::shared_ptr<fw::ui::View> getIndicatorView() override;
    void playPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    void playPhoto(const std::shared_ptr<VQLPhoto>& photo, double position) override;
    void stopPlay() override;
    void pausePlay() override { record("pausePlay"); }
    void resumePlay() override { record("resumePlay"); }
    void setVideoPosition(double seconds) override;
    void startPlaySlideShow() override { record("startPlaySlideShow"); }
    void stopPlaySlideShow() override { record("stopPlaySlideShow"); }

    bool connectStatus_ = false;
    int32_t playbackStatus_ = 0;
    int32_t castStatus_ = 0;
    std::shared_ptr<VQLPhoto> nowPlayPhoto_;
    PhotoList datasource_;
    int32_t currentIndex_ = 0;
    double streamPosition_ = 0.0;
    double streamDuration_ = 0.0;
    std::vector<std::string> deviceNames_;
    // The cast device chosen; none while playing on this device.
    std::optional<std::string> currentDevice_;
    // The chooser made last.
    std::weak_ptr<fw::ui::ActionSheet> chooser_;
};

} // namespace app_testing
