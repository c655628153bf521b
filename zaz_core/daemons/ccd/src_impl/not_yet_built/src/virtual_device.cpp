#include "not_yet_built.h"
#include "virtual_device.h"

int VirtualDevice_LoadCredentials(void)
{
    CCD_NOT_YET_BUILT("VirtualDevice_LoadCredentials");
    return CCD_ERROR_NOT_RUNNING;
}

void VirtualDevice_UnloadCredentials(void) {}
