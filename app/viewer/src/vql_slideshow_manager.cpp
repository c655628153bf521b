#include "vql_slideshow_manager.h"

#include <algorithm>
#include <utility>

#include "app_log.h"
#include "fw_queue.h"
#include "fw_sync.h"

namespace {

fw::dispatch::OnceFlag gSharedOnce;
std::shared_ptr<VQLSlideshowManager> gShared; // written once, inside gSharedOnce

void invalidate(const std::weak_ptr<fw::Timer>& recorded)
{
    if (std::shared_ptr<fw::Timer> timer = recorded.lock()) {
        timer->invalidate();
    }
}

} // namespace

std::shared_ptr<VQLSlideshowManager> VQLSlideshowManager::shareInstance()
{
    fw::dispatch::once(gSharedOnce, [] { gShared = std::make_shared<VQLSlideshowManager>(Made{}); });
    return gShared;
}

void VQLSlideshowManager::resetForTesting()
{
    std::shared_ptr<VQLSlideshowManager> manager = shareInstance();
    ++manager->epoch_;
    manager->stop();
    manager->removeAllObservers();
    manager->playlist_.set(nullptr);
    manager->index_.store(0);
}

// ---- registration -------------------------------------------------------------

void VQLSlideshowManager::addSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer)
{
    if (!observer) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(observersMutex_);
    if (!slideshowObserver_) {
        slideshowObserver_.emplace();
    }
    const bool known = std::any_of(slideshowObserver_->begin(), slideshowObserver_->end(),
                                   [&](const VQLSlideshowItem& item) { return item.slideshowRegister == observer; });
    if (!known) {
        slideshowObserver_->push_back(VQLSlideshowItem{observer, false});
    }
}

void VQLSlideshowManager::removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer)
{
    // The record may hold the last reference to its observer: it is let go
    // after the lock, so an observer's destructor may call back in.
    std::optional<VQLSlideshowItem> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(observersMutex_);
        if (slideshowObserver_) {
            auto it = std::find_if(slideshowObserver_->begin(), slideshowObserver_->end(),
                                   [&](const VQLSlideshowItem& item) { return item.slideshowRegister == observer; });
            if (it != slideshowObserver_->end()) {
                removed = std::move(*it);
                slideshowObserver_->erase(it);
            }
        }
        if (!slideshowObserver_ || slideshowObserver_->empty()) {
            stop();
        }
    }
}

void VQLSlideshowManager::slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>& observer)
{
    std::lock_guard<std::recursive_mutex> lock(observersMutex_);
    if (!isSlideshowing_.load() || !slideshowObserver_) {
        return;
    }
    auto it = std::find_if(slideshowObserver_->begin(), slideshowObserver_->end(),
                           [&](const VQLSlideshowItem& item) { return item.slideshowRegister == observer; });
    if (it == slideshowObserver_->end()) {
        return;
    }
    it->actionDone = true;
    checkReadyTogo();
}

void VQLSlideshowManager::checkReadyTogo()
{
    const bool allDone =
        !slideshowObserver_ || std::all_of(slideshowObserver_->begin(), slideshowObserver_->end(),
                                           [](const VQLSlideshowItem& item) { return item.actionDone; });
    if (allDone) {
        startTimerOnce();
    }
}

void VQLSlideshowManager::removeAllObservers()
{
    std::optional<std::vector<VQLSlideshowItem>> dropped;
    {
        std::lock_guard<std::recursive_mutex> lock(observersMutex_);
        dropped = std::exchange(slideshowObserver_, std::nullopt);
    }
}

// ---- the playlist -------------------------------------------------------------

std::optional<SlideshowManagerView::Playlist> VQLSlideshowManager::playlist()
{
    std::shared_ptr<const Playlist> list = playlist_.get();
    if (!list) {
        return std::nullopt;
    }
    return *list;
}

void VQLSlideshowManager::setPlaylist(const std::optional<Playlist>& playlist)
{
    playlist_.set(playlist ? std::make_shared<const Playlist>(*playlist) : nullptr);
}

// ---- the timers ---------------------------------------------------------------

void VQLSlideshowManager::startTimerOnce()
{
    if (!playlist_.get()) {
        return;
    }
    isSlideshowing_.store(true);
    const uint64_t epoch = epoch_.load();
    std::weak_ptr<VQLSlideshowManager> weak = weak_from_this();
    fw::dispatch::mainQueue().async([weak, epoch] {
        std::shared_ptr<VQLSlideshowManager> self = weak.lock();
        if (!self || self->epoch_.load() != epoch) {
            return;
        }
        self->stopTimeOutTimer();
        self->slideShowTimer_.set(
            self->schedule(kSlideshowInterval, epoch, &VQLSlideshowManager::handleSlideshowAction));
    });
}

void VQLSlideshowManager::stop()
{
    isSlideshowing_.store(false);
    stopTimer();
    stopTimeOutTimer();
}

void VQLSlideshowManager::stopTimer()
{
    invalidate(slideShowTimer_.exchange({}));
}

void VQLSlideshowManager::startTimeOutTimer(uint64_t epoch)
{
    timeoutTimer_.set(schedule(kTimeOutInterval, epoch, &VQLSlideshowManager::handleTimeOut));
}

void VQLSlideshowManager::stopTimeOutTimer()
{
    invalidate(timeoutTimer_.exchange({}));
}

std::weak_ptr<fw::Timer> VQLSlideshowManager::schedule(double seconds, uint64_t epoch,
                                                       void (VQLSlideshowManager::*action)(uint64_t))
{
    std::weak_ptr<VQLSlideshowManager> weak = weak_from_this();
    return fw::Timer::scheduled(seconds, false, [weak, epoch, action](fw::Timer&) {
        if (std::shared_ptr<VQLSlideshowManager> self = weak.lock()) {
            ((*self).*action)(epoch);
        }
    });
}

void VQLSlideshowManager::handleTimeOut(uint64_t epoch)
{
    stopTimer();
    handleSlideshowAction(epoch);
}

// ---- the next slide -----------------------------------------------------------

int32_t VQLSlideshowManager::changeIndex(size_t count)
{
    int32_t next = index_.load() + 1;
    if (static_cast<uint32_t>(next) >= count) {
        next = 0;
    }
    index_.store(next);
    return next;
}

void VQLSlideshowManager::handleSlideshowAction(uint64_t epoch)
{
    if (epoch_.load() != epoch) {
        return;
    }
    SlideshowSlide slide;
    size_t count = 0;
    std::vector<std::shared_ptr<SlideshowObserver>> observers;
    {
        std::lock_guard<std::recursive_mutex> lock(observersMutex_);
        if (!isSlideshowing_.load()) {
            return;
        }
        stopTimer();
        std::shared_ptr<const Playlist> list = playlist_.get();
        count = list ? list->size() : 0;
        slide.index = changeIndex(count);
        if (static_cast<size_t>(slide.index) < count) {
            slide.photo = (*list)[static_cast<size_t>(slide.index)];
        }
        if (slide.photo && slideshowObserver_) {
            // Every slide waits for every observer's own report of it.
            for (VQLSlideshowItem& item : *slideshowObserver_) {
                item.actionDone = false;
                observers.push_back(item.slideshowRegister);
            }
        }
    }
    if (!slide.photo) {
        VQLLOG("no photo at index %i of a playlist of %zu: the slideshow stops", slide.index, count);
        stop();
        return;
    }
    for (const std::shared_ptr<SlideshowObserver>& observer : observers) {
        observer->timesup(slide);
    }
    // An observer may have stopped the slideshow from its timesup.
    if (isSlideshowing_.load() && epoch_.load() == epoch) {
        startTimeOutTimer(epoch);
    }
}
