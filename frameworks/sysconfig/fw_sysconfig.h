// Network reachability: a target (an IPv4 address or a host name) and the
// flags that say whether and how it can be reached now. Flags are judged from
// the machine's interfaces, which a NetworkSource lists; a change of the
// source calls back the targets whose flags changed, on each run loop they
// are scheduled on.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_run_loop.h"
#include "vpl_netif.h"

namespace fw::sysconfig {

inline constexpr uint32_t kReachabilityFlagsTransientConnection = 0x1;
inline constexpr uint32_t kReachabilityFlagsReachable = 0x2;
inline constexpr uint32_t kReachabilityFlagsConnectionRequired = 0x4;
inline constexpr uint32_t kReachabilityFlagsConnectionOnTraffic = 0x8;
inline constexpr uint32_t kReachabilityFlagsInterventionRequired = 0x10;
inline constexpr uint32_t kReachabilityFlagsConnectionOnDemand = 0x20;
inline constexpr uint32_t kReachabilityFlagsIsLocalAddress = 0x10000;
inline constexpr uint32_t kReachabilityFlagsIsDirect = 0x20000;
inline constexpr uint32_t kReachabilityFlagsIsWWAN = 0x40000;

// Where flags come from: the interface list and a change signal.
class NetworkSource {
public:
    using Listener = std::function<void()>;

    virtual ~NetworkSource() = default;
    // None when the list cannot be read.
    virtual std::optional<std::vector<VPLNet_Interface>> interfaces() = 0;
    // Flags every target answers, whatever the interfaces (a test's
    // shortcut); none for the real judgement.
    virtual std::optional<uint32_t> rawFlags() { return std::nullopt; }

    // Listeners are called after each change, on a thread of the source's
    // choosing; a call already under way may still run after a removal, so
    // a listener holds what it touches.
    uint64_t addListener(Listener listener);
    void removeListener(uint64_t id);

    // The source new targets use: the machine's, unless a test set one.
    static std::shared_ptr<NetworkSource> current();
    static void setCurrentForTesting(std::shared_ptr<NetworkSource> source);

protected:
    // Calls every listener.
    void notifyListeners();
    // The first listener came, the last one left (called one at a time).
    virtual void watchStarted() {}
    virtual void watchStopped() {}

private:
    // Starts or stops the watch to match whether anyone listens.
    void updateWatch();

    struct Entry {
        uint64_t id;
        std::shared_ptr<Listener> listener;
    };
    std::mutex mutex_;
    std::vector<Entry> listeners_;
    uint64_t nextId_ = 1;
    std::mutex watchMutex_; // before mutex_
    bool watching_ = false; // under watchMutex_
};

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
public:
    using Callback = std::function<void(uint32_t flags)>;

    // None for an empty name.
    static std::shared_ptr<NetworkReachability> createWithName(const std::string& host,
                                                               std::shared_ptr<NetworkSource> source = nullptr);
    // None unless the family is AF_INET.
    static std::shared_ptr<NetworkReachability> createWithAddress(const sockaddr_in& address,
                                                                  std::shared_ptr<NetworkSource> source = nullptr);
    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    // The flags now; false when the interfaces cannot be read. A host name
    // is resolved on the calling thread; an unresolvable one has flags 0.
    bool getFlags(uint32_t* flags);
    // Replaces the callback (none: no calls). True.
    bool setCallback(Callback callback);
    // Calls back on that loop when the flags change, and keeps the loop
    // running meanwhile. False when already scheduled there.
    bool scheduleWithRunLoop(RunLoop& loop);
    // False when not scheduled there.
    bool unscheduleFromRunLoop(RunLoop& loop);

    // The judgement of an address (network byte order) over a list.
    static uint32_t flagsForAddress(in_addr_t address, const std::vector<VPLNet_Interface>& interfaces);

private:
    struct Scheduled {
        std::weak_ptr<RunLoop> loop;
        std::shared_ptr<RunLoop::Source> keepRunning;
        uint32_t lastFlags = 0;
    };
    // What the source's listener reaches: the loops to post to. The listener
    // never holds the target itself, so a target is never destroyed on the
    // source's thread.
    struct Loops {
        std::mutex mutex;
        std::vector<std::weak_ptr<RunLoop>> loops;
    };

    NetworkReachability(std::shared_ptr<NetworkSource> source, std::optional<std::string> host, in_addr_t address);
    void deliverOn(const RunLoop* loop);
    void publishLoops();

    const std::shared_ptr<NetworkSource> source_;
    const std::optional<std::string> host_;
    const in_addr_t address_;

    std::recursive_mutex mutex_;
    Callback callback_;
    std::map<const RunLoop*, Scheduled> scheduled_;
    const std::shared_ptr<Loops> loops_ = std::make_shared<Loops>();
    uint64_t listenerId_ = 0;
};

} // namespace fw::sysconfig
