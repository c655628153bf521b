// Seams of the interface list for the platform layer's tests.
#pragma once

#include <string>

#include "vpl_netif.h"

namespace vpl_netif_internal {

// Sets `mobile` and `wifi` of an entry from its name, its `wireless` mark and
// the two settings' values (null: unset).
void Classify(VPLNet_Interface& entry, const char* mobilePatterns, const char* wifiName);

} // namespace vpl_netif_internal
