// Stand-ins for the engine modules that are not built yet, so that every
// entry point the engine calls links. Only programs link this library (the
// engine daemon and tests); engine libraries never do. A test links either
// these stand-ins or recording fakes of the same declarations, one object
// library per module: ccd_nyb_<module>.
//
// Each entry point is declared in the header of the module that will own it,
// in that module's folder (src_impl/<module>/). Start, stop, init and quit hooks
// return 0 and do nothing; every other stand-in logs "<name>: not built yet"
// once per process and returns CCD_ERROR_NOT_RUNNING (-14141), or false or
// null, leaving its outputs untouched.
//
// How it grows: an issue whose module calls an entry point of a module not
// built yet declares it in that module's header (creating the header in the
// module's folder when needed) and adds its stand-in here.
//
// How it shrinks: the issue that builds a module gives its folder a
// CMakeLists.txt with the real library, deletes that module's stand-in file
// here with its object library and header target in CMakeLists.txt, and links the real
// library where ccd_engine links the header target. The local HTTP service is
// built (ccd_http_service, which the engine start links); local_http_service.cpp
// keeps the stand-ins of its later parts. The tunnel is built (ts2_tunnel). When nothing is left, this folder
// goes.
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
