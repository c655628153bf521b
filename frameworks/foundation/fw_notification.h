// The notification centre: named notifications delivered synchronously on the
// posting thread to every matching observer, in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fw_value.h"

namespace fw {

struct Notification {
    std::string name;
    std::shared_ptr<void> object; // the sender, or none
    Dictionary userInfo;
};

// Names one registration, for removeObserver; unique in the process, so a
// token kept past a centre's replacement removes nothing from the new one.
struct ObserverToken {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const ObserverToken&) const = default;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static std::shared_ptr<NotificationCenter> defaultCenter();
    // A fresh default centre (observers of the old one are forgotten).
    static void resetForTesting();
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name observes every name; no object observes every sender.
    // The sender is held weakly and matched by identity of ownership, so a
    // new object at a freed sender's address never matches.
    ObserverToken addObserverForName(const std::string& name, const std::shared_ptr<void>& object, Block block);
    // The same, removable as a group by owner (the observing object).
    ObserverToken addObserver(const void* owner, const std::string& name, const std::shared_ptr<void>& object,
                              Block block);
    // A removal returns once no other thread is delivering to the removed
    // observers (a delivery on the calling thread itself may go on): after
    // it, the observer may be destroyed. A removed observer is not called
    // again, also not by a post already in progress.
    void removeObserver(ObserverToken token);
    void removeObserver(const void* owner);
    // Only the owner's registrations for that name and sender (an empty name
    // or no object: any).
    void removeObserver(const void* owner, const std::string& name, const std::shared_ptr<void>& object);

    // Delivers to the observers registered when the post starts. The name
    // and the user info are taken by value: a caller's temporaries move into
    // the notification instead of being copied once more.
    void postNotificationName(std::string name, const std::shared_ptr<void>& object = nullptr,
                              Dictionary userInfo = {});
    void postNotification(const Notification& notification);

private:
    struct Observer;
    ObserverToken add(const void* owner, const std::string& name, const std::shared_ptr<void>& object, Block block);
    template <class Pred>
    void removeWhere(Pred pred);

    using List = std::vector<std::shared_ptr<Observer>>;

    std::mutex mutex_;
    // In registration order; replaced whole on every change, so a post
    // walks the list of its start without holding the lock.
    std::shared_ptr<const List> observers_ = std::make_shared<const List>();
};

} // namespace fw
