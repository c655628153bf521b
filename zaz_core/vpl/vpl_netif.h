// The machine's network interfaces, a watch on the kernel's routing changes,
// the host name and a first-address look-up, for the reachability stand-in
// and whoever needs the Wi-Fi address.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vpl_net.h"

struct VPLNet_Interface {
    std::string name;
    bool up = false;
    bool loopback = false;
    // IPv4 address and netmask in network byte order; 0 when the interface
    // has none.
    VPLNet_addr_t address = 0;
    VPLNet_addr_t netmask = 0;
    // /sys/class/net/<name>/wireless exists.
    bool wireless = false;
    // The name matches the setting ZAZ_MOBILE_INTERFACES (comma-separated
    // shell patterns; default "wwan*").
    bool mobile = false;
    // The Wi-Fi interface: the one the setting ZAZ_WIFI_INTERFACE names when
    // set, else any wireless one.
    bool wifi = false;
};

// Every interface, one entry per IPv4 address (and one without address for
// an interface that has none). VPL_OK, or a negative code when the list is
// unreadable.
int VPLNet_GetInterfaces(std::vector<VPLNet_Interface>& out);

// Calls `callback` on a thread of its own after each change of links,
// addresses or routes (several changes may give one call). One watch at a
// time: VPL_ERR_BUSY while one runs. VPL_OK, or a negative code.
int VPLNet_StartRouteWatch(std::function<void()> callback);
// Wakes and joins the watch thread; nothing when none runs. Not from inside
// the callback.
void VPLNet_StopRouteWatch(void);

// The machine's host name (at most 255 bytes). VPL_OK, or a negative code.
int VPL_GetHostName(std::string& out);

// The first IPv4 address the resolver lists for host. VPL_OK; else a
// negative code with the resolver's own text in *errorText (when given).
int VPLNet_ResolveFirstAddr(const char* host, VPLNet_addr_t* addr, std::string* errorText);
