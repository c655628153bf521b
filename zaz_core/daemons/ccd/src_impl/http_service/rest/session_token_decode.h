// The session token an application may sign in with: Base64 of a JSON
// object with the identity service's login answer ("login") and
// device-credential answer ("deviceCredentials"), as another engine of the
// family kept them.
#pragma once

#include <cstdint>
#include <string>

#include "rudiz_ias_service_types.pb.h"

// Fills blob, userId and deviceId from the token. Null when it decodes;
// otherwise the name of what is missing or invalid ("JSON" for a token that
// is no Base64 of a JSON object), for the log.
const char* SessionToken_Decode(const std::string& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& userId,
                                uint64_t& deviceId);
