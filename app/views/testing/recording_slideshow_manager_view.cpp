/*
 * Keeps slideshow state that tests can drive and inspect directly. Calls that change state are
 * logged first and then applied under one mutex; the getters return copies under that mutex and
 * log nothing. Starting needs a playlist to be set beforehand.
 */
#include "recording_slideshow_manager_view.h"

#include <algorithm>

#include "recorded_values.h"

namespace app_testing {

void RecordingSlideshowManagerView::addSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer)
{
    record("addSlideshowRegister");
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Shared pointers compare by address, so registering the same observer twice keeps one entry.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void RecordingSlideshowManagerView::removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer)
{
    record("removeSlideshowRegister");
    std::lock_guard<std::mutex> lock(stateMutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    // With two observers registered, removing one leaves the show running and removing the second
    // stops it. The check also runs when the observer was not found.
    if (observers_.empty()) {
        running_ = false;
    }
}

void RecordingSlideshowManagerView::slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>&)
{
    record("slideshowRegisterActionIsDone");
}

void RecordingSlideshowManagerView::startTimerOnce()
{
    record("startTimerOnce");
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Only presence is tested, so an empty playlist still starts the show. With none set, the call
    // is logged and the flag keeps its value.
    if (playlist_) {
        running_ = true;
    }
}

void RecordingSlideshowManagerView::stop()
{
    record("stop");
    std::lock_guard<std::mutex> lock(stateMutex_);
    running_ = false;
}

void RecordingSlideshowManagerView::removeAllObservers()
{
    record("removeAllObservers");
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Unlike removing the last observer singly, this leaves the running flag alone.
    observers_.clear();
}

std::optional<SlideshowManagerView::Playlist> RecordingSlideshowManagerView::playlist()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return playlist_;
}

void RecordingSlideshowManagerView::setPlaylist(const std::optional<Playlist>& playlist)
{
    record("setPlaylist", {playlist ? objectIdsOf(*playlist) : fw::Value()});
    std::lock_guard<std::mutex> lock(stateMutex_);
    playlist_ = playlist;
}

int32_t RecordingSlideshowManagerView::index()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return index_;
}

void RecordingSlideshowManagerView::setIndex(int32_t index)
{
    record("setIndex", {fw::Value(static_cast<int64_t>(index))});
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Stored as given, with no check against the playlist's length.
    index_ = index;
}

bool RecordingSlideshowManagerView::isSlideshowing()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return running_;
}

std::vector<std::shared_ptr<SlideshowObserver>> RecordingSlideshowManagerView::observers() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return observers_;
}

} // namespace app_testing
