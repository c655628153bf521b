// The device's own credentials: its hardware information, registration at
// the identity service, the credential files below the storage root and the
// keychain, and their loading into the security core.
#pragma once

#include <cstdint>
#include <string>

#include "rudiz_ias_service_types.pb.h"
#include "rudiz_shared_credential.pb.h"

// The platform word in the hardware information and the registered device name.
#define VIRTUAL_DEVICE_PLATFORM_TAG "Linux"

// Starts the security core once per process with the master key and the
// configuration record named by the engine configuration (esMasterKeyFile,
// esConfigRecordFile). A missing setting or file is an error, never a
// built-in default. 0 or a negative code.
int VirtualDevice_StartSecurityCore(void);

// Fills an empty hwInfo with the device's hardware information. 0 or a
// negative code (hwInfo then untouched).
int CreateHardwareinfo(std::string& hwInfo);
// The hardware information for the given parts: "V1_<tag>#<user>#<n>@<hw>",
// or with SHA-1 digests of user and hw as "V2_..." when that would reach 256
// characters.
int VirtualDevice_FormatHardwareinfo(const std::string& osUserId, int testInstanceNum, const std::string& hwUuid,
                                     std::string& out);

// Registers the device (password when not null, else the pairing token) and
// stores its credentials; the service's error text goes to errorMessage.
int VirtualDevice_Register(const std::string& userName, const char* password, const char* pairingToken,
                           const char* namespaceName, std::string& hwInfo, std::string& errorMessage);

// Loads the credential files into the security core: a non-negative value
// when loaded, -14156 when there are none yet. Credentials the core refuses
// are removed; a file that cannot be read is left for the next attempt.
int VirtualDevice_LoadCredentials(void);
// Writes credentials received in a sign-in blob, then loads them.
int VirtualDevice_LoadCredentials(const rudiz::ias::RenewVirtualDeviceCredentialsResponseType& creds);
// Writes credentials found in the shared keychain store, then loads them.
int VirtualDevice_LoadSharedCredentials(const rudiz::sharedCredential::DeviceCredential& credential);
// Marks the credentials unloaded; harmless when none are loaded.
void VirtualDevice_UnloadCredentials(void);
// The local device id; 0 when no credentials are loaded.
uint64_t VirtualDevice_GetDeviceId(void);
bool VirtualDevice_CredentialFilesExist(void);
void VirtualDevice_ClearCredentialFiles(void);
// The files and the keychain item; with notify, a credentials-change event.
void VirtualDevice_ClearCredentials(bool notify);
