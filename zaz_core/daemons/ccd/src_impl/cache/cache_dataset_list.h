// The processing of a user's fresh dataset list (sync configurations and
// the sync engines that depend on the datasets), as the cache monitor calls it
// after each successful refresh.
#pragma once

#include <cstdint>

// Registers and removes the user's sync configurations for the cached
// dataset list. Called without any cache hold.
void cache_processUpdatedDatasetList(uint64_t userId);
