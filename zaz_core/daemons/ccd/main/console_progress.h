// The daemon's console lines about what the engine does, at the level a
// person follows: "photos synced down: N" when the thumbnails of the user's
// photos are in sync, and once at the start when some are there already (N:
// the thumbnails on this device). Read from the engine's event queue on a
// thread of its own; at most one line of a kind a second, and a line only
// when its count changed.
#pragma once

#include <cstdio>

// Starts the reporter once the engine runs; false when it cannot.
bool ConsoleProgress_Start(FILE* lines);
// Ends it; call before the engine stops.
void ConsoleProgress_Stop();
