// Discovery of services on the local network through multicast DNS: browse
// service types, resolve each instance to host, address and port, and report
// instances as they come and go.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "vpl_types.h"

// One discovered, resolved service instance.
struct VPLmDNS_ServiceInfo {
    std::string name;      // instance name, as browsed
    std::string type;      // service type as browsed, with its trailing '.'
    std::string host;      // target host of the resolve
    uint8_t ipv4[4] = {0}; // network byte order; 0 until an address arrives
    uint8_t ipv6[16] = {0};
    uint32_t interfaceIndex = 0;
    uint16_t port = 0; // host byte order
    std::string txt;   // raw TXT record (length-prefixed strings)
};

typedef std::vector<VPLmDNS_ServiceInfo> VPLmDNS_ServiceList;

enum {
    VPLMDNS_SERVICE_CHANGED = 1, // found or updated
    VPLMDNS_SERVICE_REMOVED = 2,
};

// Called with the kind of change and the instance; the record is valid only
// during the call. Runs on a discovery thread with the discovered-list lock
// held: it must not call back into discovery (stop, update request), which
// would wait for that same thread or lock.
typedef std::function<void(int change, const VPLmDNS_ServiceInfo* info)> VPLmDNS_ServiceChangeCallback;
// Called when the connection to the mDNS service has gone bad.
typedef std::function<void()> VPLmDNS_SystemErrorCallback;

// Starts browsing the types (such as "_orvo._tcp"). 0; VPL_ERR_INVALID for an
// empty list; VPL_ERR_MDNS_NOT_RUNNING when the mDNS service does not run;
// VPL_ERR_FAIL for other service errors.
int VPLmDNS_InitDiscovery(const std::vector<std::string>& serviceTypes, VPLmDNS_ServiceChangeCallback onChange,
                          VPLmDNS_SystemErrorCallback onSystemError);

// Stops discovery if it runs. Every discovery thread has ended when it
// returns, whatever the join flag says.
void VPLmDNS_StopDiscovery(int join);

// Stops every service this process advertises (it advertises none).
void VPLmDNS_StopService(void);

// Asks the mDNS service to re-verify a discovered instance, so that one that
// has gone is reported removed. 0; VPL_ERR_INVALID for a null name;
// VPL_ERR_NOENT for an unknown instance or no discovery; VPL_ERR_TIMEOUT when
// the service does not answer in time.
int VPLmDNS_RequestBonjourUpdate(const char* serviceName);

// How long VPLmDNS_RequestBonjourUpdate waits for the answer (default 5 s).
void VPLmDNS_SetBonjourUpdateTimeout(VPLTime_t timeout);
