// The device's own credentials: registration, the credential files below the
// storage root and their loading into the security core.
#pragma once

#include <stdint.h>

#include <string>

// Loads the device credential files into the security core: 0 (or another
// non-negative value) when loaded, a negative code when there are none yet or
// they cannot be loaded.
int VirtualDevice_LoadCredentials(void);
// Marks the credentials unloaded; harmless when none are loaded.
void VirtualDevice_UnloadCredentials(void);
// The local device id; 0 while there is none.
uint64_t VirtualDevice_GetDeviceId(void);

// Fills hardwareInfo with newly made device hardware information; 0 or a
// negative code (hardwareInfo then untouched).
int CreateHardwareinfo(std::string& hardwareInfo);
