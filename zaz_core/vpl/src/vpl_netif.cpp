#include "vpl_netif.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fnmatch.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "src/vpl_netif_internal.h"
#include "src/vpl_syscall_internal.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_th.h"

namespace vpl_netif_internal {

namespace {

bool matchesAny(const std::string& name, const char* patterns)
{
    std::string list = patterns;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string pattern = list.substr(start, end - start);
        if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

void Classify(VPLNet_Interface& entry, const char* mobilePatterns, const char* wifiName)
{
    entry.mobile = matchesAny(entry.name, mobilePatterns != nullptr ? mobilePatterns : "wwan*");
    if (wifiName != nullptr && *wifiName != '\0') {
        entry.wifi = entry.name == wifiName;
    } else {
        entry.wifi = entry.wireless;
    }
}

} // namespace vpl_netif_internal

namespace {

bool isWireless(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return false;
    }
    const std::string path = "/sys/class/net/" + name + "/wireless";
    return vplsys::access(path.c_str(), F_OK) == 0;
}

} // namespace

int VPLNet_GetInterfaces(std::vector<VPLNet_Interface>& out)
{
    out.clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return VPLError_FromErrno(errno);
    }
    const char* mobile = getenv("ZAZ_MOBILE_INTERFACES");
    const char* wifi = getenv("ZAZ_WIFI_INTERFACE");
    // Interfaces without an IPv4 address appear once, without address.
    std::vector<VPLNet_Interface> bare;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr) {
            continue;
        }
        VPLNet_Interface entry;
        entry.name = ifa->ifa_name;
        entry.up = (ifa->ifa_flags & IFF_UP) != 0;
        entry.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        const bool inet = ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET;
        if (inet) {
            entry.address = reinterpret_cast<struct sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
            if (ifa->ifa_netmask != nullptr) {
                entry.netmask = reinterpret_cast<struct sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr;
            }
        }
        entry.wireless = isWireless(entry.name);
        vpl_netif_internal::Classify(entry, mobile, wifi);
        if (inet) {
            out.push_back(std::move(entry));
        } else {
            bool known = false;
            for (const auto& b : bare) {
                known = known || b.name == entry.name;
            }
            if (!known) {
                bare.push_back(std::move(entry));
            }
        }
    }
    freeifaddrs(list);
    for (auto& b : bare) {
        bool hasAddress = false;
        for (const auto& e : out) {
            hasAddress = hasAddress || e.name == b.name;
        }
        if (!hasAddress) {
            out.push_back(std::move(b));
        }
    }
    return VPL_OK;
}

// ---- route watch --------------------------------------------------------------

namespace {

struct RouteWatch {
    int netlinkFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::function<void()> callback;
    VPLDetachableThreadHandle_t thread;
};

std::mutex g_watchMutex;
// Owned here while the watch runs (under g_watchMutex). Never destroyed at
// the program's end: a program may end with the watch running, and its
// thread reads this state until the process is gone.
RouteWatch* g_watch = nullptr;

void closeAll(RouteWatch& w)
{
    for (int fd : {w.netlinkFd, w.wakeRead, w.wakeWrite}) {
        if (fd >= 0) {
            vplsys::close(fd);
        }
    }
}

void* watchMain(void* arg)
{
    auto* w = static_cast<RouteWatch*>(arg);
    char buf[8192];
    for (;;) {
        struct pollfd fds[2] = {{w->netlinkFd, POLLIN, 0}, {w->wakeRead, POLLIN, 0}};
        const int n = vplsys::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;
        }
        if (fds[1].revents != 0) {
            return nullptr;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        // Several messages of one change arrive together: read them all,
        // then tell once.
        bool changed = false;
        for (;;) {
            const ssize_t got = vplsys::recv(w->netlinkFd, buf, sizeof(buf), MSG_DONTWAIT);
            if (got > 0) {
                changed = true;
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // ENOBUFS: the kernel dropped messages; something changed.
            changed = changed || (got < 0 && errno == ENOBUFS);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)) {
                if (changed && w->callback) {
                    w->callback();
                }
                return nullptr;
            }
            break;
        }
        if (changed && w->callback) {
            w->callback();
        }
    }
}

} // namespace

int VPLNet_StartRouteWatch(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(g_watchMutex);
    if (g_watch) {
        return VPL_ERR_BUSY;
    }
    auto w = std::make_unique<RouteWatch>();
    w->callback = std::move(callback);
    w->netlinkFd = vplsys::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (w->netlinkFd < 0) {
        return VPLError_FromErrno(errno);
    }
    struct sockaddr_nl local;
    memset(&local, 0, sizeof(local));
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (vplsys::bind(w->netlinkFd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
        const int rv = VPLError_FromErrno(errno);
        closeAll(*w);
        return rv;
    }
    int pipeFds[2];
    if (vplsys::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int rv = VPLError_FromErrno(errno);
        closeAll(*w);
        return rv;
    }
    w->wakeRead = pipeFds[0];
    w->wakeWrite = pipeFds[1];
    const int rv = Util_SpawnThread(&watchMain, w.get(), 64 * 1024, 1, &w->thread);
    if (rv != VPL_OK) {
        closeAll(*w);
        return rv;
    }
    g_watch = w.release();
    return VPL_OK;
}

void VPLNet_StopRouteWatch(void)
{
    std::unique_ptr<RouteWatch> w;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        w.reset(g_watch);
        g_watch = nullptr;
    }
    if (!w) {
        return;
    }
    const char byte = 1;
    while (vplsys::write(w->wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    VPLDetachableThread_Join(&w->thread);
    closeAll(*w);
}

// ---- names --------------------------------------------------------------------

int VPL_GetHostName(std::string& out)
{
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) {
        return VPLError_FromErrno(errno);
    }
    name[sizeof(name) - 1] = '\0';
    out = name;
    return VPL_OK;
}

int VPLNet_ResolveFirstAddr(const char* host, VPLNet_addr_t* addr, std::string* errorText)
{
    if (host == nullptr || addr == nullptr) {
        if (errorText != nullptr) {
            *errorText = "invalid argument";
        }
        return VPL_ERR_INVALID;
    }
    if (!VPLNet_MayLookUp(host)) {
        if (errorText != nullptr) {
            *errorText = "look-up refused";
        }
        return VPL_ERR_FAIL;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0) {
        if (errorText != nullptr) {
            *errorText = rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc);
        }
        return VPL_ERR_FAIL;
    }
    int result = VPL_ERR_FAIL;
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
            *addr = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            result = VPL_OK;
            break;
        }
    }
    freeaddrinfo(res);
    if (result != VPL_OK && errorText != nullptr) {
        *errorText = gai_strerror(EAI_NODATA);
    }
    return result;
}
