// The identity and directory stand-in as the engine's tests use it: one
// account, alice (password "alice-password", user 42), on HTTPS on loopback.
#pragma once

#include <string>

#include "family_services.h"
#include "identity_directory.h"

namespace familysvc {

struct IdentityStandIn {
    FamilyServices server;
    InfraServices infra{server};
    IdentityDirectory identity{infra};

    IdentityStandIn() { identity.AddAccount(Account{"alice", "alice-password", 42, "acct-42", 7}); }

    // Writes the certificate a client must trust to caFile, then serves.
    bool Start(const std::string& caFile) { return server.authority().writeCaFile(caFile) && server.Start(); }
};

} // namespace familysvc
