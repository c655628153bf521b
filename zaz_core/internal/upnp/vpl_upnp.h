// Finds the local network's Internet gateway device and asks it to forward a
// port to this device (the tunnel's UPnP worker is the user).
#pragma once

#include <miniupnpc/miniupnpc.h>

#include "vpl_net.h"

// The device list when a connected gateway that is also the default gateway
// was found (urls, data and lanaddr filled), else null with everything freed.
struct UPNPDev* VPL_UPnPDiscover(struct UPNPUrls* urls, struct IGDdatas* data, char* lanaddr, int lanaddrlen,
                                 int* error);
void VPL_FreeUPnPDeviceList(struct UPNPDev* devlist);
void VPL_FreeUPnPUrls(struct UPNPUrls* urls);

// Mode 0 adds the mapping unless this device's mapping (protocol, port,
// description) is there; mode 1 adds it unless another holder has the port.
// 1 when the mapping was set; 0 when nothing was set because an existing
// mapping made it unnecessary or the arguments were unusable (a null address,
// port or protocol, a protocol other than TCP or UDP; logged); a negative code
// when the gateway refused the mapping.
int VPL_QueryAndSetRedirect(struct UPNPUrls* urls, struct IGDdatas* data, const char* lanaddr, const char* port,
                            const char* proto, const char* description, int mode);

// Adds the mapping (external and internal port alike, no lease limit) and
// reads it back. 0, or a negative code when it was not set for iaddr.
int VPL_SetRedirectAndTest(struct UPNPUrls* urls, struct IGDdatas* data, const char* iaddr, const char* port,
                           const char* proto, const char* description);

// Deletes this device's mapping of port and protocol, if there is one.
void VPL_RemoveRedirect(struct UPNPUrls* urls, struct IGDdatas* data, const char* port, const char* proto,
                        const char* description);

// 1 when the gateway's table has a matching entry (mode as above), else 0.
// This device is known by the address it reaches the gateway from.
int FindIGDDeviceFromList(struct UPNPUrls* urls, struct IGDdatas* data, const char* port, const char* proto,
                          const char* description, int mode);

// "TCP" or "UDP" for those words in any letter case, else null.
const char* VPL_UPnPProtocolName(const char* proto);

// Tests replace network discovery and the default-gateway lookup; null puts
// the real one back.
typedef struct UPNPDev* (*VPL_UPnPDiscoverFn)(int delay, const char* multicastif, const char* minissdpdsock,
                                              int localport, int ipv6, unsigned char ttl, int* error);
typedef VPLNet_addr_t (*VPL_UPnPGatewayFn)(void);
void VPL_UPnPSetDiscoverFn(VPL_UPnPDiscoverFn fn);
void VPL_UPnPSetGatewayFn(VPL_UPnPGatewayFn fn);
