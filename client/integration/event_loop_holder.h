// Holding the engine event loop inside an observer while the test feeds the
// engine's own event queue (the real ring, filled by EventManagerPb_AddEvent).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "EventManagerPb.h"
#include "fw_notification.h"
#include "yub_ccdi_notifications.h"

namespace engine_test {

// Adds one event to every engine queue, as the engine itself does.
inline void addEngineEvent(const std::function<void(ccd::CcdiEvent&)>& fill)
{
    auto* event = new ccd::CcdiEvent;
    fill(*event);
    EventManagerPb_AddEvent(event); // takes ownership
}

// An observer of `name` that holds the loop delivering it until release();
// its state is shared with the observer, which may outlive the test.
class EventLoopHolder {
public:
    explicit EventLoopHolder(const char* name) : gate_(std::make_shared<Gate>())
    {
        token_ = fw::NotificationCenter::defaultCenter()->addObserverForName(
            name, nullptr, [gate = gate_](const fw::Notification&) {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->entered = true;
                gate->changed.notify_all();
                gate->changed.wait(lock, [&] { return gate->open; });
            });
    }
    ~EventLoopHolder()
    {
        release();
        remove();
    }
    EventLoopHolder(const EventLoopHolder&) = delete;
    EventLoopHolder& operator=(const EventLoopHolder&) = delete;

    // Waits until the loop is held.
    void waitHeld()
    {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        gate_->changed.wait(lock, [&] { return gate_->entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->open = true;
        gate_->changed.notify_all();
    }
    // The observer is removed (later deliveries are not held).
    void remove()
    {
        if (token_) {
            fw::NotificationCenter::defaultCenter()->removeObserver(token_);
            token_ = {};
        }
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_;
    fw::ObserverToken token_;
};

// Holds the loop on one event while `count` more go into the engine's ring,
// then lets it go (1,100 overflow the engine's 1,024 slots).
inline void addEventsWhileLoopHeld(int count)
{
    EventLoopHolder holder(VQNotificationTOVUStatusChange);
    addEngineEvent([](ccd::CcdiEvent& e) { e.mutable_tovu_status_change(); });
    holder.waitHeld();
    for (int i = 0; i < count; ++i) {
        addEngineEvent([](ccd::CcdiEvent& e) { e.mutable_lan_devices_change(); });
    }
    holder.release();
}

} // namespace engine_test
