// The engine start as on a device that was never registered: the security
// core starts, no credentials are found. The start tests stay free of
// provisioned keys; the credentials have tests of their own.
#include "ccd_error.h"
#include "virtual_device.h"

int VirtualDevice_StartSecurityCore(void)
{
    return 0;
}

int VirtualDevice_LoadCredentials(void)
{
    return CCD_ERROR_NO_DEVICE_CREDENTIALS;
}

void VirtualDevice_UnloadCredentials(void) {}

int CreateHardwareinfo(std::string& hwInfo)
{
    hwInfo = "V1_" VIRTUAL_DEVICE_PLATFORM_TAG "#1000#0@core-test";
    return 0;
}

// What sign-in asks of the device: nothing is registered, nothing can be.
bool VirtualDevice_CredentialFilesExist(void)
{
    return false;
}

// No credentials, so no device id yet.
uint64_t VirtualDevice_GetDeviceId(void)
{
    return 0;
}

int VirtualDevice_Register(const std::string&, const char*, const char*, const char*, std::string&, std::string&)
{
    return CCD_ERROR_NO_DEVICE_CREDENTIALS;
}

int VirtualDevice_LoadCredentials(const rudiz::ias::RenewVirtualDeviceCredentialsResponseType&)
{
    return CCD_ERROR_NO_DEVICE_CREDENTIALS;
}

// A sign-out through the local service clears what a device has: nothing here.
void VirtualDevice_ClearCredentialFiles(void) {}

// Activation from shared credentials and a local sign-out reach these too.
int VirtualDevice_FormatHardwareinfo(const std::string&, int, const std::string&, std::string& hwInfo)
{
    hwInfo = "V1_" VIRTUAL_DEVICE_PLATFORM_TAG "#1000#0@core-test";
    return 0;
}

int VirtualDevice_LoadSharedCredentials(const rudiz::sharedCredential::DeviceCredential&)
{
    return CCD_ERROR_NO_DEVICE_CREDENTIALS;
}

void VirtualDevice_ClearCredentials(bool) {}
