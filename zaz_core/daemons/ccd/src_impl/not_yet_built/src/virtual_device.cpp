#include "not_yet_built.h"
#include "virtual_device.h"

int VirtualDevice_LoadCredentials(void)
{
    CCD_NOT_YET_BUILT("VirtualDevice_LoadCredentials");
    return CCD_ERROR_NOT_RUNNING;
}

void VirtualDevice_UnloadCredentials(void) {}

uint64_t VirtualDevice_GetDeviceId(void)
{
    CCD_NOT_YET_BUILT("VirtualDevice_GetDeviceId");
    return 0;
}

int CreateHardwareinfo(std::string&)
{
    CCD_NOT_YET_BUILT("CreateHardwareinfo");
    return CCD_ERROR_NOT_RUNNING;
}
