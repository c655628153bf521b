// Where to connect for a service host: a process-wide list of
// "host:port=address:port" entries that sends a host's connections to another
// address while TLS still checks the certificate against the host name. Empty
// by default; tests and the run command point the service hosts at loopback.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Entries separated by commas or blanks. 0, or VPL_ERR_INVALID for a
// malformed list (the previous list then stays). Null or "" clears it.
int VPLNet_SetConnectTo(const char* list);
// The entries as libcurl's connect-to option takes them ("host:port:address:port").
std::vector<std::string> VPLNet_GetConnectToCurlList(void);
// The address and port to connect to for host:port; false when no entry names it.
bool VPLNet_MapConnectTo(const std::string& host, uint16_t port, std::string& address, uint16_t& toPort);

// Whether a host name may be looked up through the machine's resolver. The
// platform layer asks before each look-up it makes and before each one the
// HTTP library would make; without a check every name may. Test programs set
// one that refuses every name but an address and localhost, so a host a test
// did not send to its stand-in fails at once instead of sending a query off
// the machine.
typedef bool (*VPLNet_LookupCheck_t)(const char* host);
// Null removes the check; the one it replaces is returned.
VPLNet_LookupCheck_t VPLNet_SetLookupCheck(VPLNet_LookupCheck_t check);
// True when there is a check in force.
bool VPLNet_HasLookupCheck(void);
// True when host may be looked up (always when no check is in force).
bool VPLNet_MayLookUp(const char* host);
