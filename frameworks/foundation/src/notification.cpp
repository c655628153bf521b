#include <algorithm>
#include <atomic>
#include <utility>

#include "fw_notification.h"

namespace fw {

struct NotificationCenter::Observer {
    uint64_t id = 0;
    const void* owner = nullptr;
    std::string name;
    bool anySender = true;
    std::weak_ptr<void> sender;
    Block block;
    std::atomic<bool> removed{false};
    std::atomic<int> inFlight{0}; // deliveries running, on any thread

    bool matches(const Notification& n) const
    {
        if (!name.empty() && name != n.name) {
            return false;
        }
        // Compared by ownership: an expired sender still names its own
        // control block, never that of a newer object.
        return anySender || (n.object && !sender.owner_before(n.object) && !n.object.owner_before(sender));
    }
    bool sameSender(const std::shared_ptr<void>& object) const
    {
        return !object || (!anySender && !sender.owner_before(object) && !object.owner_before(sender));
    }
};

namespace {

// The default centre is never destroyed: statics of every library observe
// it and stop observing in their destructors, and threads may still post
// while the process ends, in whatever order the statics end.
struct DefaultSlot {
    std::mutex mutex;
    std::shared_ptr<NotificationCenter> center;
};

DefaultSlot& defaultSlot()
{
    static DefaultSlot* const slot = new DefaultSlot;
    return *slot;
}

// One delivery running on this thread, linked to the one it is nested in.
// The chain lives on the delivering stack, so a post or a removal in a
// static's destructor finds no per-thread state already ended.
struct DeliveryFrame {
    const void* observer;
    const DeliveryFrame* outer;
};
thread_local const DeliveryFrame* t_delivering = nullptr;

// How many of this thread's running deliveries go to `observer`, so that a
// removal from inside a delivery does not wait for itself.
int deliveriesOnThisThread(const void* observer)
{
    int n = 0;
    for (const DeliveryFrame* frame = t_delivering; frame != nullptr; frame = frame->outer) {
        n += frame->observer == observer;
    }
    return n;
}

} // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter()
{
    DefaultSlot& slot = defaultSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.center) {
        slot.center = std::make_shared<NotificationCenter>();
    }
    return slot.center;
}

void NotificationCenter::resetForTesting()
{
    auto fresh = std::make_shared<NotificationCenter>();
    DefaultSlot& slot = defaultSlot();
    std::shared_ptr<NotificationCenter> old;
    std::lock_guard<std::mutex> lock(slot.mutex);
    old = std::exchange(slot.center, std::move(fresh));
}

namespace {
uint64_t nextObserverId()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

ObserverToken NotificationCenter::add(const void* owner, const std::string& name, const std::shared_ptr<void>& object,
                                      Block block)
{
    auto o = std::make_shared<Observer>();
    o->owner = owner;
    o->name = name;
    o->anySender = !object;
    o->sender = object;
    o->block = std::move(block);
    std::shared_ptr<const List> old;
    std::lock_guard<std::mutex> lock(mutex_);
    o->id = nextObserverId();
    auto list = std::make_shared<List>(*observers_);
    list->push_back(o);
    old = std::exchange(observers_, std::move(list));
    return ObserverToken{o->id};
}

ObserverToken NotificationCenter::addObserverForName(const std::string& name, const std::shared_ptr<void>& object,
                                                     Block block)
{
    return add(nullptr, name, object, std::move(block));
}

ObserverToken NotificationCenter::addObserver(const void* owner, const std::string& name,
                                              const std::shared_ptr<void>& object, Block block)
{
    return add(owner, name, object, std::move(block));
}

template <class Pred>
void NotificationCenter::removeWhere(Pred pred)
{
    List gone;
    std::shared_ptr<const List> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto list = std::make_shared<List>();
        for (const auto& o : *observers_) {
            (pred(*o) ? gone : *list).push_back(o);
        }
        if (gone.empty()) {
            return;
        }
        old = std::exchange(observers_, std::move(list));
    }
    for (const auto& o : gone) {
        // Either a delivery sees the mark and skips the observer, or this
        // thread sees the delivery counted and waits for it (both orders
        // are sequentially consistent).
        o->removed.store(true);
        const int own = deliveriesOnThisThread(o.get());
        for (int n = o->inFlight.load(); n > own; n = o->inFlight.load()) {
            o->inFlight.wait(n);
        }
    }
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    if (!token) {
        return;
    }
    removeWhere([id = token.id](const Observer& o) { return o.id == id; });
}

void NotificationCenter::removeObserver(const void* owner)
{
    if (owner == nullptr) {
        return;
    }
    removeWhere([owner](const Observer& o) { return o.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name,
                                        const std::shared_ptr<void>& object)
{
    if (owner == nullptr) {
        return;
    }
    removeWhere([&](const Observer& o) {
        return o.owner == owner && (name.empty() || o.name == name) && o.sameSender(object);
    });
}

void NotificationCenter::postNotificationName(std::string name, const std::shared_ptr<void>& object,
                                              Dictionary userInfo)
{
    postNotification(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::postNotification(const Notification& notification)
{
    std::shared_ptr<const List> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = observers_;
    }
    for (const auto& o : *snapshot) {
        if (!o->matches(notification)) {
            continue;
        }
        o->inFlight.fetch_add(1);
        // The delivery ends however the block leaves.
        struct Delivery {
            Observer* observer;
            DeliveryFrame frame{observer, t_delivering};
            explicit Delivery(Observer* o) : observer(o) { t_delivering = &frame; }
            ~Delivery()
            {
                t_delivering = frame.outer;
                observer->inFlight.fetch_sub(1);
                if (observer->removed.load()) {
                    observer->inFlight.notify_all();
                }
            }
        };
        Delivery delivery{o.get()};
        if (!o->removed.load()) {
            o->block(notification);
        }
    }
}

} // namespace fw
