// ccd [application-data folder [title id [partner id]]]: runs the engine
// until SIGINT or SIGTERM. Without a folder the engine uses its default
// below the platform's home directory.
#include <signal.h>

#include <cstdio>

#include "ccd_core.h"

int main(int argc, char** argv)
{
    // Blocked before any engine thread exists, so every thread inherits the
    // mask and the signals wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const char* appData = argc > 1 ? argv[1] : nullptr;
    const char* titleId = argc > 2 ? argv[2] : nullptr;
    const char* partnerId = argc > 3 ? argv[3] : nullptr;
    int rv = CCDStart(argv[0], appData, nullptr, titleId, partnerId);
    if (rv != 0) {
        fprintf(stderr, "ccd: engine start failed: %d\n", rv);
        return 1;
    }
    int sig = 0;
    sigwait(&stopSignals, &sig);
    CCDShutdown();
    CCDWaitForExit();
    return 0;
}
