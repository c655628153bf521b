// Session tokens as an engine of the family hands them to an application:
// Base64 of a JSON object with the identity service's login answer
// ("login") and device-credential answer ("deviceCredentials").
#ifndef FAMILY_SERVICES_SESSION_TOKEN_H
#define FAMILY_SERVICES_SESSION_TOKEN_H

#include <stdint.h>

#include <string>

namespace familysvc {

struct SessionTokenParts {
    std::string loginJson;  // the "login" object
    std::string deviceJson; // the "deviceCredentials" object
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    uint64_t sessionHandle = 0;
};

// Standard Base64 with padding.
std::string Base64(const std::string& bytes);
// The token text of the two halves.
std::string SessionToken(const SessionTokenParts& parts);

} // namespace familysvc

#endif
