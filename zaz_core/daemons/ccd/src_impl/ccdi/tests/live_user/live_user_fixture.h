// A signed-in user whose session is a real one of the family-services
// stand-in (identity and directory over HTTPS on loopback), for the calls
// that reach the directory. A program that links this file runs one
// stand-in for all its tests.
#pragma once

#include <vector>

#include "cache_player.h"
#include "identity_stand_in.h"
#include "signed_in_user_fixture.h"

namespace engine_test {

class LiveUserTest : public SignedInUserTest {
protected:
    // The engine's configuration, HTTP and SOAP clients pointed at the
    // stand-in, and a login as "alice" whose session SignInLive uses.
    void SetUp() override;
    void TearDown() override;

    familysvc::IdentityDirectory& directory();
    // SignIn (see SignedInUserTest) with the live session.
    CachePlayer* SignInLive(uint64_t userId, const std::vector<rudiz::vsDirectory::DeviceInfo>& devices = {},
                            const std::vector<rudiz::vsDirectory::UserStorage>& nodes = {});

    ccd::UserSession session_;
};

} // namespace engine_test
