// Shared pieces of the engine core tests: a temporary engine root with the
// keychain stand-in kept inside it, and a loopback HTTP client.
#pragma once

#include <string>

#include "fw_security.h"
#include "test_support.h"

namespace ccd_test {

class EngineRoot {
public:
    EngineRoot() { fw::security::Keychain_Configure({dir_.path() + "/keychain", "SEED1", "com.example.photos"}); }
    ~EngineRoot() { fw::security::Keychain_ResetConfig(); }
    // The application-data folder given to the engine.
    std::string appData() const { return dir_.path() + "/app"; }

private:
    zaz::test::TempDir dir_;
};

// Sends one request to 127.0.0.1:port and returns everything the service
// answered until it closed the connection ("" when it could not connect).
std::string HttpExchange(int port, const std::string& request);

} // namespace ccd_test
