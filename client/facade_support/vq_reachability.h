// Whether the network can be reached now, and over which kind of link: not
// at all (0), over Wi-Fi or any link that needs no mobile network (1), or
// over the mobile network (2). Once its notifier runs, the object posts
// kVQNetworkReachabilityChangedNotification (object: itself, no user info)
// on the run loop's thread whenever its target's flags change.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_run_loop.h"
#include "fw_sysconfig.h"

inline constexpr const char* kVQNetworkReachabilityChangedNotification = "kVQNetworkReachabilityChangedNotification";

class VQReachability : public std::enable_shared_from_this<VQReachability> {
public:
    // Each answers a new object, or none when the target cannot be made.
    static std::shared_ptr<VQReachability> reachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<VQReachability> reachabilityForServer(const std::string& hostName);
    static std::shared_ptr<VQReachability> reachabilityWithAddress(const sockaddr_in& address);
    // The general internet (0.0.0.0).
    static std::shared_ptr<VQReachability> reachabilityForInternetConnection();
    // The one zero-address object of the process, made on the first call.
    static std::shared_ptr<VQReachability> sharedReachabilityWithZeroAddress();
    // The local link (169.254.0.0), judged by the local Wi-Fi rule.
    static std::shared_ptr<VQReachability> reachabilityForLocalWiFi();
    // The first IPv4 address of the name in dotted form; none (and the line
    // "resolv: <resolver's text>" in the system log) when it cannot be found.
    static std::optional<std::string> getIPAddressForHost(const std::string& hostName);

    // Unschedules from the run loop the notifier was started on, whichever
    // thread destroys the object.
    ~VQReachability();
    VQReachability(const VQReachability&) = delete;
    VQReachability& operator=(const VQReachability&) = delete;

    // Starts change notifications on the calling thread's run loop; false
    // when the callback cannot be set or the target cannot be scheduled.
    bool startNotifier();
    // Stops them (on the loop they were started on).
    void stopNotifier();

    int currentReachabilityStatus();
    bool connectionRequired();
    bool isNetworkReachability();
    bool isWifiReachability();
    bool is3GNetworkReachability();
    // "<host name>.local"; none when the name cannot be read.
    std::optional<std::string> hostname();

    // The two status rules; each writes the "Reachability Flag Status" line.
    int networkStatusForFlags(uint32_t flags);
    int localWiFiStatusForFlags(uint32_t flags);

private:
    VQReachability(std::shared_ptr<fw::sysconfig::NetworkReachability> ref, bool localWiFi);
    static std::shared_ptr<VQReachability> withRef(std::shared_ptr<fw::sysconfig::NetworkReachability> ref,
                                                   bool localWiFi);
    void unschedule();

    const std::shared_ptr<fw::sysconfig::NetworkReachability> reachabilityRef_;
    const bool localWiFiRef_;
    std::mutex mutex_;
    std::weak_ptr<fw::RunLoop> scheduledLoop_; // under mutex_
};
