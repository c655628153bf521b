// The one process-wide slideshow coordinator: it keeps the playlist and the
// current slide, hands each new slide to every registered display (the
// viewer, the cast controller) and paces the slides by their reports.
//
// Pacing: a slide comes 3.0 s after every observer reported the previous one
// as shown; an observer silent for 10.0 s after a hand-out is passed over and
// the next slide comes then. After the last item comes the first. A step that
// finds no photo at the index (the playlist was emptied or removed) stops the
// slideshow. The last observer to leave stops it too.
//
// Threads: every member may be called from any thread. The slide timer is
// always made on the main queue and both timers run on the main run loop, so
// slides are handed out on the main thread. Observers are called from a
// snapshot taken under the lock, after it is released: an observer may call
// back into the coordinator from `timesup`.
//
// Locks, in the order they are taken: `observersMutex_`, then the playlist's
// and the timers' own locks (fw::Atomic), each held only to copy or swap.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fw_timer.h"
#include "fw_value.h"
#include "viewer_views.h"

// One registered observer and whether it reported the slide handed out last.
struct VQLSlideshowItem {
    // Held strongly: a display stays alive while it is registered.
    std::shared_ptr<SlideshowObserver> slideshowRegister;
    bool actionDone = false;
};

class VQLSlideshowManager final : public SlideshowManagerView,
                                  public std::enable_shared_from_this<VQLSlideshowManager> {
public:
    static constexpr const char* kLogClass = "VQLSlideshowManager";
    // Between the readiness of a slide and the next one.
    static constexpr double kSlideshowInterval = 3.0;
    // How long a handed-out slide waits for its reports.
    static constexpr double kTimeOutInterval = 10.0;

    // Made once, on first use, from any thread.
    static std::shared_ptr<VQLSlideshowManager> shareInstance();
    // Puts the coordinator back as it was made: stopped, no observer, no
    // playlist, index 0; steps and timers of earlier tests do nothing.
    static void resetForTesting();

    // Registers the observer with its done flag cleared; an object already
    // registered keeps its record. Records are kept per object, so two
    // displays of one kind are both registered.
    void addSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer) override;
    // Removes that object's record; stops the coordinator when none is left
    // (the playlist and the index stay).
    void removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer) override;
    // The observer has shown the current slide. Ignored while stopped or from
    // an object that is not registered. Once every observer reported, the
    // slide timer starts.
    void slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>& observer) override;
    // With a playlist: marks the slideshow running at once and, on the main
    // queue, cancels the recorded time-out and schedules the next slide after
    // the interval. A slide timer already pending still fires; the slide it
    // brings cancels the one recorded last. Without a playlist: nothing.
    void startTimerOnce() override;
    void stop() override;
    // Forgets every record; the next registration starts afresh.
    void removeAllObservers() override;
    std::optional<Playlist> playlist() override;
    void setPlaylist(const std::optional<Playlist>& playlist) override;
    int32_t index() override { return index_.load(); }
    void setIndex(int32_t index) override { index_.store(index); }
    bool isSlideshowing() override { return isSlideshowing_.load(); }

    // Made only by shareInstance(); public for make_shared.
    struct Made {};
    explicit VQLSlideshowManager(Made) {}

private:
    // The next slide: advance the index, hand the slide out, start the
    // time-out. On the main thread, from the timers.
    void handleSlideshowAction(uint64_t epoch);
    void handleTimeOut(uint64_t epoch);
    // Under observersMutex_: starts the slide timer once every record
    // reported.
    void checkReadyTogo();
    // index + 1, back to 0 at the playlist's end; answers the new index.
    int32_t changeIndex(size_t count);
    void stopTimer();
    void startTimeOutTimer(uint64_t epoch);
    void stopTimeOutTimer();
    // Runs `action` on this coordinator (if the epoch is still current) when
    // the timer fires.
    std::weak_ptr<fw::Timer> schedule(double seconds, uint64_t epoch, void (VQLSlideshowManager::*action)(uint64_t));

    std::atomic<bool> isSlideshowing_{false};
    std::atomic<int32_t> index_{0};
    // Bumped by resetForTesting: queued steps and timers of an older epoch
    // do nothing.
    std::atomic<uint64_t> epoch_{0};
    // Shared, not copied, by each step that reads it; none when no playlist
    // is set.
    fw::Atomic<std::shared_ptr<const Playlist>> playlist_;
    // Only the timers recorded last; the run loop owns them until they fire
    // or are cancelled.
    fw::Atomic<std::weak_ptr<fw::Timer>> slideShowTimer_;
    fw::Atomic<std::weak_ptr<fw::Timer>> timeoutTimer_;

    std::recursive_mutex observersMutex_;
    // In registration order; none after removeAllObservers.
    std::optional<std::vector<VQLSlideshowItem>> slideshowObserver_; // guarded by observersMutex_
};
