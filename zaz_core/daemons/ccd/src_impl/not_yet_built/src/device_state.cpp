#include "DeviceStateCache.h"
#include "not_yet_built.h"

int DeviceStateCache_Init(void)
{
    return 0;
}

void DeviceStateCache_Shutdown(void) {}
