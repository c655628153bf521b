#include <algorithm>
#include <thread>

#include "fw_notification.h"

namespace fw {

struct NotificationCenter::Observer {
    uint64_t id;
    const void* owner;
    std::string name;
    bool anySender;
    std::weak_ptr<void> sender;
    Block block;
    // Guarded by the centre's mutex.
    bool removed = false;
    std::vector<std::thread::id> delivering; // one entry per delivery running

    bool matches(const Notification& n) const
    {
        if (!name.empty() && name != n.name) {
            return false;
        }
        if (anySender) {
            return true;
        }
        // Compared by ownership: an expired sender still names its own
        // control block, never that of a newer object.
        return n.object && !sender.owner_before(n.object) && !n.object.owner_before(sender);
    }
    bool sameSender(const std::shared_ptr<void>& object) const
    {
        if (!object) {
            return true;
        }
        return !anySender && !sender.owner_before(object) && !object.owner_before(sender);
    }
};

namespace {

std::mutex g_defaultMutex;
std::shared_ptr<NotificationCenter> g_default;

} // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter()
{
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    if (!g_default) {
        g_default = std::make_shared<NotificationCenter>();
    }
    return g_default;
}

void NotificationCenter::resetForTesting()
{
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    g_default = std::make_shared<NotificationCenter>();
}

ObserverToken NotificationCenter::add(const void* owner, const std::string& name, const std::shared_ptr<void>& object,
                                      Block block)
{
    auto o = std::make_shared<Observer>();
    o->owner = owner;
    o->name = name;
    o->anySender = !object;
    o->sender = object;
    o->block = std::move(block);
    std::lock_guard<std::mutex> lock(mutex_);
    o->id = nextId_++;
    observers_.push_back(o);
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
    std::vector<std::shared_ptr<Observer>> gone;
    std::unique_lock<std::mutex> lock(mutex_);
    auto keep = std::stable_partition(observers_.begin(), observers_.end(),
                                      [&pred](const std::shared_ptr<Observer>& o) { return !pred(*o); });
    gone.assign(keep, observers_.end());
    observers_.erase(keep, observers_.end());
    for (auto& o : gone) {
        o->removed = true;
    }
    const std::thread::id self = std::this_thread::get_id();
    deliveryEnded_.wait(lock, [&gone, self] {
        for (const auto& o : gone) {
            for (std::thread::id t : o->delivering) {
                if (t != self) {
                    return false;
                }
            }
        }
        return true;
    });
    lock.unlock();
    // The blocks (and what they hold) are released outside the lock; a
    // delivery on this thread still holds its own reference.
    gone.clear();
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

void NotificationCenter::postNotificationName(const std::string& name, const std::shared_ptr<void>& object,
                                              const Dictionary& userInfo)
{
    postNotification(Notification{name, object, userInfo});
}

void NotificationCenter::postNotification(const Notification& notification)
{
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& o : observers_) {
            if (o->matches(notification)) {
                snapshot.push_back(o);
            }
        }
    }
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& o : snapshot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (o->removed) {
                continue;
            }
            o->delivering.push_back(self);
        }
        // The delivery ends however the block leaves.
        struct Ended {
            NotificationCenter* centre;
            Observer* observer;
            std::thread::id self;
            ~Ended()
            {
                {
                    std::lock_guard<std::mutex> lock(centre->mutex_);
                    auto& d = observer->delivering;
                    d.erase(std::find(d.begin(), d.end(), self));
                }
                centre->deliveryEnded_.notify_all();
            }
        } ended{this, o.get(), self};
        o->block(notification);
    }
}

} // namespace fw
