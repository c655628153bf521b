// The daemon's console lines about what the engine does (console_lines.h
// says which), read from the engine's event queue and from the tunnel's
// route reports on a thread of their own.
#pragma once

#include <cstdio>

// Starts the reporter once the engine runs; false when it cannot.
bool ConsoleProgress_Start(FILE* lines);
// Ends it; call before the engine stops.
void ConsoleProgress_Stop();
