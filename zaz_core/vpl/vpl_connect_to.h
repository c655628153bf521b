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
