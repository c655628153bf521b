// The dispatcher threads of one photo sync engine still running, counted as
// every engine's are (engine_dispatcher.h): a start waits for the dispatcher
// of the engine stopped before it.
#pragma once

#include "engine_dispatcher.h"

using PhotoSyncDispatchers = DispatcherCount;
