// What the upload engine's source files share of the process: its running
// dispatchers and the test hook.
#pragma once

#include "photo_sync_dispatchers.h"

namespace syncup {

PhotoSyncDispatchers& dispatchers();
// Calls the test's hook, when one is set.
void reportSleep();

} // namespace syncup
