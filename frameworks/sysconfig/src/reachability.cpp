/*
 * Answers whether an address or a host name can be reached, judged from the machine's network
 * interfaces, and calls back on run loops when that answer changes. A target asks its source for
 * raw flags first, then for the interface list. A change travels from the source's listeners to a
 * block on each scheduled run loop, where the flags are judged afresh and compared with those last
 * seen for that loop. A target listens only while it is scheduled somewhere, and a source watches
 * only while it has listeners.
 */
#include <arpa/inet.h>

#include <algorithm>

#include "fw_sysconfig.h"

namespace fw::sysconfig {

// ---- sources ------------------------------------------------------------------

uint64_t NetworkSource::addListener(Listener listener)
{
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextId_++;
        listeners_.push_back({id, std::make_shared<Listener>(std::move(listener))});
    }
    // Called after the block above releases mutex_, because updateWatch() takes that non-recursive
    // mutex again.
    updateWatch();
    return id;
}

void NetworkSource::removeListener(uint64_t id)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
    }
    updateWatch();
}

void NetworkSource::updateWatch()
{
    // Decided under one lock, so an add racing a removal never leaves
    // listeners without a watch.
    std::lock_guard<std::mutex> watch(watchMutex_);
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted = !listeners_.empty();
    }
    // Acts only on the edges: the first listener starts the watch, a second finds watching_ set
    // and changes nothing, and the last removal stops it. The hooks run with watchMutex_ held, so
    // one that adds or removes a listener would deadlock.
    if (wanted && !watching_) {
        watching_ = true;
        watchStarted();
    } else if (!wanted && watching_) {
        watching_ = false;
        watchStopped();
    }
}

// Listeners run from a snapshot with no lock held, so they may add or remove listeners themselves.
// The shared pointers keep a listener alive when it is removed meanwhile; it can then still be
// called once after its removal.
void NetworkSource::notifyListeners()
{
    std::vector<std::shared_ptr<Listener>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : listeners_) {
            snapshot.push_back(e.listener);
        }
    }
    for (const auto& l : snapshot) {
        (*l)();
    }
}

namespace {

// The machine's interfaces, with the kernel's route watch running while
// anyone listens.
class SystemNetworkSource : public NetworkSource {
public:
    ~SystemNetworkSource() override
    {
        if (watching_) {
            VPLNet_StopRouteWatch();
        }
    }

    // No value means the list could not be read, which getFlags() reports as a failure; an empty
    // list is a valid answer and gives no reachability.
    std::optional<std::vector<VPLNet_Interface>> interfaces() override
    {
        std::vector<VPLNet_Interface> list;
        if (VPLNet_GetInterfaces(list) != 0) {
            return std::nullopt;
        }
        return list;
    }

protected:
    // This class's own watching_ is separate from the one updateWatch() keeps: it is set only when
    // the platform returned 0, so a watch that failed to start is not stopped later.
    void watchStarted() override { watching_ = VPLNet_StartRouteWatch([this] { notifyListeners(); }) == 0; }
    void watchStopped() override
    {
        if (watching_) {
            VPLNet_StopRouteWatch();
            watching_ = false;
        }
    }

private:
    bool watching_ = false; // the platform's watch runs
};

std::mutex g_sourceMutex;
std::shared_ptr<NetworkSource> g_testSource;

} // namespace

std::shared_ptr<NetworkSource> NetworkSource::current()
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    if (g_testSource) {
        return g_testSource;
    }
    // Made once and kept for the process: targets of any thread share it.
    static const std::shared_ptr<NetworkSource> system = std::make_shared<SystemNetworkSource>();
    return system;
}

// Affects only targets created afterwards, since each target keeps the source it was made with.
// Null brings the system source back.
void NetworkSource::setCurrentForTesting(std::shared_ptr<NetworkSource> source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_testSource = std::move(source);
}

// ---- targets ------------------------------------------------------------------

NetworkReachability::NetworkReachability(std::shared_ptr<NetworkSource> source, std::optional<std::string> host,
                                         in_addr_t address)
    : source_(std::move(source)), host_(std::move(host)), address_(address)
{
}

// The name is not resolved here: the address stays 0 and getFlags() looks the name up on each
// call. An empty name gives null.
std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(const std::string& host,
                                                                         std::shared_ptr<NetworkSource> source)
{
    if (host.empty()) {
        return nullptr;
    }
    return std::shared_ptr<NetworkReachability>(
        new NetworkReachability(source ? std::move(source) : NetworkSource::current(), host, 0));
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithAddress(const sockaddr_in& address,
                                                                            std::shared_ptr<NetworkSource> source)
{
    if (address.sin_family != AF_INET) {
        return nullptr;
    }
    return std::shared_ptr<NetworkReachability>(new NetworkReachability(
        source ? std::move(source) : NetworkSource::current(), std::nullopt, address.sin_addr.s_addr));
}

NetworkReachability::~NetworkReachability()
{
    uint64_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        id = listenerId_;
        scheduled_.clear();
    }
    // Removed outside mutex_, as in unscheduleFromRunLoop(), so the target's lock is not held
    // while the source takes its own locks and perhaps stops its watch.
    if (id != 0) {
        source_->removeListener(id);
    }
}

uint32_t NetworkReachability::flagsForAddress(in_addr_t address, const std::vector<VPLNet_Interface>& interfaces)
{
    const in_addr_t linkLocal = htonl(0xA9FE0000u); // 169.254.0.0
    if (address == linkLocal) {
        for (const auto& i : interfaces) {
            if (i.wifi && i.up && i.address != 0) {
                return kReachabilityFlagsReachable | kReachabilityFlagsIsDirect;
            }
        }
        return 0;
    }
    if (address != INADDR_ANY) {
        for (const auto& i : interfaces) {
            if (i.up && i.address != 0 && i.netmask != 0 && (address & i.netmask) == (i.address & i.netmask)) {
                uint32_t flags = kReachabilityFlagsReachable | kReachabilityFlagsIsDirect;
                if (i.mobile) {
                    flags |= kReachabilityFlagsIsWWAN;
                }
                if (address == i.address) {
                    flags |= kReachabilityFlagsIsLocalAddress;
                }
                return flags;
            }
        }
    }
    // The general internet: any up link other than the loopback, or the
    // loopback when it is the one named as the Wi-Fi interface (a machine
    // whose services all answer on loopback runs the application online).
    bool any = false;
    // Holds until a usable link that is not mobile appears: a mobile link alone adds the WWAN
    // flag, a mobile and a wired one together do not.
    bool allMobile = true;
    for (const auto& i : interfaces) {
        if (i.up && (!i.loopback || i.wifi) && i.address != 0) {
            any = true;
            allMobile = allMobile && i.mobile;
        }
    }
    if (!any) {
        return 0;
    }
    return kReachabilityFlagsReachable | (allMobile ? kReachabilityFlagsIsWWAN : 0);
}

// False means no judgement could be made, and *flags is left untouched. A name that does not
// resolve is a judgement: true, with flags 0.
bool NetworkReachability::getFlags(uint32_t* flags)
{
    if (flags == nullptr) {
        return false;
    }
    if (auto raw = source_->rawFlags()) {
        *flags = *raw;
        return true;
    }
    auto list = source_->interfaces();
    if (!list) {
        return false;
    }
    in_addr_t address = address_;
    if (host_) {
        address = VPLNet_ResolveAddr(host_->c_str());
        if (address == VPLNET_ADDR_INVALID) {
            *flags = 0;
            return true;
        }
    }
    *flags = flagsForAddress(address, *list);
    return true;
}

bool NetworkReachability::setCallback(Callback callback)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    callback_ = std::move(callback);
    return true;
}

// Call with mutex_ held. Copies the scheduled loops into the list shared with the source's
// listener, which can then read them without the target or its lock.
void NetworkReachability::publishLoops()
{
    std::vector<std::weak_ptr<RunLoop>> loops;
    for (const auto& [key, s] : scheduled_) {
        loops.push_back(s.loop);
    }
    std::lock_guard<std::mutex> lock(loops_->mutex);
    loops_->loops = std::move(loops);
}

bool NetworkReachability::scheduleWithRunLoop(RunLoop& loop)
{
    // This first judgement becomes the loop's lastFlags, so scheduling alone calls nobody; an
    // unreadable list counts as 0.
    uint32_t flags = 0;
    if (!getFlags(&flags)) {
        flags = 0;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (scheduled_.count(&loop) != 0) {
        return false;
    }
    std::shared_ptr<RunLoop> shared = loop.shared_from_this();
    scheduled_[&loop] = Scheduled{shared, shared->addSource(), flags};
    publishLoops();
    // One listener serves all loops. It holds the target weakly, so the source does not keep the
    // target alive, and it owns a share of the loop list, which stays valid after the target is
    // gone.
    if (listenerId_ == 0) {
        std::weak_ptr<NetworkReachability> weakSelf = weak_from_this();
        std::shared_ptr<Loops> loops = loops_;
        listenerId_ = source_->addListener([weakSelf, loops] {
            std::vector<std::weak_ptr<RunLoop>> targets;
            {
                std::lock_guard<std::mutex> l(loops->mutex);
                targets = loops->loops;
            }
            for (const auto& weakLoop : targets) {
                if (auto target = weakLoop.lock()) {
                    const RunLoop* key = target.get();
                    target->performBlock([weakSelf, key] {
                        if (auto self = weakSelf.lock()) {
                            self->deliverOn(key);
                        }
                    });
                }
            }
        });
    }
    return true;
}

bool NetworkReachability::unscheduleFromRunLoop(RunLoop& loop)
{
    uint64_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (scheduled_.erase(&loop) == 0) {
            return false;
        }
        publishLoops();
        if (scheduled_.empty()) {
            id = listenerId_;
            listenerId_ = 0;
        }
    }
    if (id != 0) {
        source_->removeListener(id);
    }
    return true;
}

// Runs on the scheduled loop and judges the flags now, not as they were when the change was
// signalled, so several queued changes that end in the same flags give one callback.
void NetworkReachability::deliverOn(const RunLoop* loop)
{
    uint32_t flags = 0;
    if (!getFlags(&flags)) {
        flags = 0;
    }
    Callback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = scheduled_.find(loop);
        // The loop may have been unscheduled after the block was posted; then nothing is
        // delivered.
        if (it == scheduled_.end() || it->second.lastFlags == flags) {
            return;
        }
        it->second.lastFlags = flags;
        callback = callback_;
    }
    // Called on a copy and without the lock, so the callback may replace itself or unschedule the
    // target.
    if (callback) {
        callback(flags);
    }
}

} // namespace fw::sysconfig
