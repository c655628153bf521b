// A fake's stand-in for an entry point no test of it drives: it logs
// "<name>: not built yet" once per process and returns
// CCD_ERROR_NOT_RUNNING (-14141), or false or null, leaving its outputs
// untouched.
#pragma once

#include <atomic>

#include "ccd_error.h"
#include "log.h"

// Logs "<name>: not built yet" the first time the calling stand-in runs.
#define CCD_NOT_YET_BUILT(name)                                                                                        \
    do {                                                                                                               \
        static std::atomic<bool> logged{false};                                                                        \
        if (!logged.exchange(true)) {                                                                                  \
            LOG_WARN("%s: not built yet", name);                                                                       \
        }                                                                                                              \
    } while (0)
