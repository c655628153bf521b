// Values the account screens exchange with the family's services, kept byte
// for byte.
#pragma once

// The provider texts of the engine's external login, one per sign-in kit.
inline constexpr const char* kExternalLoginProviderKitOne = "facebook";
inline constexpr const char* kExternalLoginProviderKitTwo = "google";
