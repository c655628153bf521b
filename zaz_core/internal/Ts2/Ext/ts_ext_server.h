// The tunnel's extension server, which serves other devices' requests
// carried over tunnels.
#pragma once

#include <cstdint>

// The listening port of the extension server. 0, or a negative code (port 0)
// while it does not run.
int TSExtGetPort(uint16_t& port);
