/*
 * Reports whether a host, an address or the network in general can be reached, and posts a
 * notification when that changes. The factories make a platform reachability reference and pass it
 * through withRef, which turns a failed creation into a null pointer. Status queries read the
 * flags afresh and map them to 0 for unreachable, 1 for reachable without the WWAN flag, or 2 for
 * WWAN. The notifier is tied to the run loop of the thread that starts it, and the destructor
 * takes it off again.
 */
#include "vq_reachability.h"

#include <arpa/inet.h>

#include "fw_log.h"
#include "fw_notification.h"
#include "vpl_netif.h"

using namespace fw::sysconfig;

namespace {

// Takes the address in host byte order and converts it, so callers pass plain constants such as
// INADDR_ANY.
sockaddr_in ipv4(uint32_t hostOrderAddress)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

void logFlags(uint32_t flags, const char* rule)
{
    // A set flag prints its letter and a clear one a dash: reachable and direct alone give "-R
    // ------d".
    auto bit = [flags](uint32_t mask, char c) { return (flags & mask) != 0 ? c : '-'; };
    fw::SystemLog("Reachability Flag Status: %c%c %c%c%c%c%c%c%c %s", bit(kReachabilityFlagsIsWWAN, 'W'),
                  bit(kReachabilityFlagsReachable, 'R'), bit(kReachabilityFlagsTransientConnection, 't'),
                  bit(kReachabilityFlagsConnectionRequired, 'c'), bit(kReachabilityFlagsConnectionOnTraffic, 'C'),
                  bit(kReachabilityFlagsInterventionRequired, 'i'), bit(kReachabilityFlagsConnectionOnDemand, 'D'),
                  bit(kReachabilityFlagsIsLocalAddress, 'l'), bit(kReachabilityFlagsIsDirect, 'd'), rule);
}

} // namespace

VQReachability::VQReachability(std::shared_ptr<NetworkReachability> ref, bool localWiFi)
    : reachabilityRef_(std::move(ref)), localWiFiRef_(localWiFi)
{
}

// Ownership by a shared_ptr is required, not just convenient: startNotifier calls weak_from_this,
// which yields an empty pointer for an object held in any other way.
std::shared_ptr<VQReachability> VQReachability::withRef(std::shared_ptr<NetworkReachability> ref, bool localWiFi)
{
    if (!ref) {
        return nullptr;
    }
    return std::shared_ptr<VQReachability>(new VQReachability(std::move(ref), localWiFi));
}

std::shared_ptr<VQReachability> VQReachability::reachabilityWithHostName(const std::string& hostName)
{
    return withRef(NetworkReachability::createWithName(hostName), false);
}

std::shared_ptr<VQReachability> VQReachability::reachabilityForServer(const std::string& hostName)
{
    return reachabilityWithHostName(hostName);
}

std::shared_ptr<VQReachability> VQReachability::reachabilityWithAddress(const sockaddr_in& address)
{
    return withRef(NetworkReachability::createWithAddress(address), false);
}

std::shared_ptr<VQReachability> VQReachability::reachabilityForInternetConnection()
{
    return reachabilityWithAddress(ipv4(INADDR_ANY));
}

std::shared_ptr<VQReachability> VQReachability::sharedReachabilityWithZeroAddress()
{
    // The first caller creates the object and concurrent callers wait for it. A null result would
    // be kept as well, since call_once does not run again after a normal return.
    static std::once_flag once;
    static std::shared_ptr<VQReachability>* shared = nullptr;
    // Kept for the life of the process, never destroyed (its notifier may
    // run until the end).
    std::call_once(once, [] { shared = new std::shared_ptr<VQReachability>(reachabilityForInternetConnection()); });
    return *shared;
}

std::shared_ptr<VQReachability> VQReachability::reachabilityForLocalWiFi()
{
    // The true argument selects the stricter flag rule in currentReachabilityStatus.
    return withRef(NetworkReachability::createWithAddress(ipv4(0xA9FE0000u)), true);
}

std::optional<std::string> VQReachability::getIPAddressForHost(const std::string& hostName)
{
    VPLNet_addr_t addr = 0;
    std::string error;
    if (VPLNet_ResolveFirstAddr(hostName.c_str(), &addr, &error) != 0) {
        fw::SystemLog("resolv: %s", error.c_str());
        return std::nullopt;
    }
    // INET_ADDRSTRLEN has room for the longest dotted IPv4 text and its terminating NUL.
    char text[INET_ADDRSTRLEN];
    if (VPLNet_Ntop(&addr, text, sizeof(text)) == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

VQReachability::~VQReachability()
{
    unschedule();
}

bool VQReachability::startNotifier()
{
    // A strong pointer in the callback would form a cycle with the reference this object owns, and
    // the destructor would never run.
    std::weak_ptr<VQReachability> weakSelf = weak_from_this();
    // The callback holds the object weakly: a change that arrives while the
    // object is being destroyed finds nobody to post for.
    if (!reachabilityRef_->setCallback([weakSelf](uint32_t) {
            if (auto self = weakSelf.lock()) {
                fw::NotificationCenter::defaultCenter()->postNotificationName(kVQNetworkReachabilityChangedNotification,
                                                                              self);
            }
        })) {
        return false;
    }
    std::shared_ptr<fw::RunLoop> loop = fw::RunLoop::currentRunLoop();
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated start from another thread moves the notifier: it leaves the earlier loop before
    // it joins the current one.
    if (auto previous = scheduledLoop_.lock(); previous && previous != loop) {
        reachabilityRef_->unscheduleFromRunLoop(*previous);
    }
    // A refused scheduling is accepted when this same loop is already the recorded one, so
    // starting twice on one thread still answers true.
    if (!reachabilityRef_->scheduleWithRunLoop(*loop) && scheduledLoop_.lock() != loop) {
        return false;
    }
    scheduledLoop_ = loop;
    return true;
}

void VQReachability::stopNotifier()
{
    unschedule();
}

void VQReachability::unschedule()
{
    // The loop is taken out under the lock and unscheduled after it is released. A second call
    // finds nothing recorded, so stopping twice, or stopping and then destroying, does the work
    // once.
    std::shared_ptr<fw::RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = scheduledLoop_.lock();
        scheduledLoop_.reset();
    }
    if (loop) {
        reachabilityRef_->unscheduleFromRunLoop(*loop);
    }
}

// The order of the tests matters. WWAN is answered before the connection flags are looked at, so
// reachable, WWAN and connection-required give 2. Without WWAN, reachable and connection-required
// give 0, but adding on-demand gives 1 as long as no intervention is required.
int VQReachability::networkStatusForFlags(uint32_t flags)
{
    logFlags(flags, "networkStatusForFlags");
    if ((flags & kReachabilityFlagsReachable) == 0) {
        return 0;
    }
    if ((flags & kReachabilityFlagsIsWWAN) != 0) {
        return 2;
    }
    if ((flags & (kReachabilityFlagsConnectionOnDemand | kReachabilityFlagsConnectionOnTraffic)) != 0 &&
        (flags & kReachabilityFlagsInterventionRequired) == 0) {
        return 1;
    }
    if ((flags & kReachabilityFlagsConnectionRequired) == 0) {
        return 1;
    }
    return 0;
}

int VQReachability::localWiFiStatusForFlags(uint32_t flags)
{
    logFlags(flags, "localWiFiStatusForFlags");
    // Both bits must be set; reachable through a router, without the direct flag, counts as 0
    // here.
    const uint32_t both = kReachabilityFlagsReachable | kReachabilityFlagsIsDirect;
    return (flags & both) == both ? 1 : 0;
}

int VQReachability::currentReachabilityStatus()
{
    uint32_t flags = 0;
    // Flags that cannot be read count as unreachable.
    if (!reachabilityRef_->getFlags(&flags)) {
        return 0;
    }
    return localWiFiRef_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

bool VQReachability::connectionRequired()
{
    uint32_t flags = 0;
    return reachabilityRef_->getFlags(&flags) && (flags & kReachabilityFlagsConnectionRequired) != 0;
}

bool VQReachability::isNetworkReachability()
{
    return currentReachabilityStatus() != 0;
}

// True for any status of 1, which networkStatusForFlags also gives to reachable connections that
// merely lack the WWAN flag.
bool VQReachability::isWifiReachability()
{
    return currentReachabilityStatus() == 1;
}

bool VQReachability::is3GNetworkReachability()
{
    return currentReachabilityStatus() == 2;
}

std::optional<std::string> VQReachability::hostname()
{
    std::string name;
    if (VPL_GetHostName(name) != 0) {
        return std::nullopt;
    }
    return name + ".local";
}
