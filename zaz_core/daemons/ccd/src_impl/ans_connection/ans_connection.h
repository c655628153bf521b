// The engine's side of the connection to the notification service for the
// signed-in user.
#pragma once

#include <stdint.h>

#include <vector>

// Asks the notification service to report state changes of exactly these
// devices. True when the list was handed over (or kept for a suspended
// connection), false when the connection is stopped or the request refused.
bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>& deviceIds);
