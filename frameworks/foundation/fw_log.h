// The system log: the console lines a program writes for whoever watches the
// device, sent to the platform's trace.
#pragma once

#include <functional>
#include <string>

#include "vpl_types.h"

namespace fw {

// printf-style; one line.
void SystemLog(const char* format, ...) VPL_PRINTF_LIKE(1, 2);

// Receives every line as well as the trace (none: the trace alone); for the
// tests' console capture.
void SetSystemLogObserver(std::function<void(const std::string& line)> observer);

} // namespace fw
