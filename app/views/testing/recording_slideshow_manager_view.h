#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "call_log.h"
#include "viewer_views.h"

namespace app_testing {

// Records every call (the playlist by object ids); keeps the playlist, the
// index and the running flag (startTimerOnce sets it with a playlist, stop
// clears it) and the registered observers, without any timer.
class RecordingSlideshowManagerView final : public SlideshowManagerView, public CallLog {
public:
    void addSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer) override;
    void removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer) override;
    void slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>& observer) override;
    void startTimerOnce() override;
    void stop() override;
    void removeAllObservers() override;
    std::optional<Playlist> playlist() override;
    void setPlaylist(const std::optional<Playlist>& playlist) override;
    int32_t index() override;
    void setIndex(int32_t index) override;
    bool isSlideshowing() override;
    std::vector<std::shared_ptr<SlideshowObserver>> observers() const;

private:
    mutable std::mutex stateMutex_;
    std::optional<Playlist> playlist_;
    int32_t index_ = 0;
    bool running_ = false;
    std::vector<std::shared_ptr<SlideshowObserver>> observers_;
};

} // namespace app_testing
