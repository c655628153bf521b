// The device's own credentials: registration, the credential files below the
// storage root and their loading into the security core.
#pragma once

// Loads the device credential files into the security core: 0 (or another
// non-negative value) when loaded, a negative code when there are none yet or
// they cannot be loaded.
int VirtualDevice_LoadCredentials(void);
// Marks the credentials unloaded; harmless when none are loaded.
void VirtualDevice_UnloadCredentials(void);
