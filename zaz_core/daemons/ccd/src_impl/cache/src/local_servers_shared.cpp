// The parts of the local servers' record that the cache hands out: the IoT
// notifier.
#include "iot_notifier.h"
#include "local_servers.h"
#include "log.h"

IotNotifier* LocalServers_GetIotNotifier(void)
{
    return &IotNotifier_Get();
}
