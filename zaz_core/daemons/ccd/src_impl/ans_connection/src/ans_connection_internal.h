// What the module shares with its tests and its fuzz target: the dispatch
// of one notification payload, apart from the client that delivered it.
#pragma once

#include <cstdint>

// Acts on one unicast or multicast payload (type byte, then the body). Runs
// without the module mutex; every body length and parse is checked here.
void ansConn_dispatchNotification(const uint8_t* payload, uint32_t length, uint64_t asyncId);
