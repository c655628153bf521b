#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app_views.h"
#include "call_log.h"

namespace app_testing {

class RecordingVistrelManagerView final : public VistrelManagerView, public CallLog {
public:
    // The argument: the date's seconds since 1970, or null.
    void setVistrelInitialTime(std::optional<fw::Date> date) override;
    void defaultVistrelManager() override { record("defaultVistrelManager"); }
    std::optional<fw::Date> checkVistrelInitalTime() override;
    void resetUserDatebase() override { record("resetUserDatebase"); }
    void stopUploads() override { record("stopUploads"); }
    void startUploads() override { record("startUploads"); }
    // Not recorded: the scripted count and date.
    int64_t getUploadingPhotosCount() override { return uploadingCount_.load(); }
    std::optional<fw::Date> lastBackupDate() override;
    // Recorded with the photo's title; answers true.
    bool importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo) override;
    void signalUploadQueue() override { record("signalUploadQueue"); }
    void updateUploadPhotos() override { record("updateUploadPhotos"); }
    // Not recorded: now.
    fw::Date getCurrentDate() override { return fw::Date::now(); }
    std::atomic<int64_t> uploadingCount_{0};
    void setLastBackupDate(std::optional<fw::Date> date);
    // Runs inside every setVistrelInitialTime (to see what was stored then).
    std::function<void()> onSetVistrelInitialTime;

private:
    mutable std::mutex dateMutex_;
    std::optional<fw::Date> lastBackupDate_;
};

} // namespace app_testing
