// The parts of the local servers' record that the cache hands out: the IoT
// notifier and the mutex of the tunnel layer's local-information object.
#include <mutex>

#include "iot_notifier.h"
#include "local_servers.h"
#include "log.h"

IotNotifier* LocalServers_GetIotNotifier(void)
{
    return &IotNotifier_Get();
}

VPLMutex__t* LocalServers_GetMutex(void)
{
    static VPLMutex__t mutex;
    static std::once_flag once;
    std::call_once(once, [] {
        if (VPLMutex_Init(&mutex) != 0) {
            LOG_CRITICAL("Failed to create the local servers' mutex");
        }
    });
    return &mutex;
}
