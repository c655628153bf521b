// Activation, deactivation and sign-out of the cache's user: the cache's
// start, stop and clean-up call them without any cache hold.
#pragma once

#include <cstdint>

// Reasons for activation and deactivation.
enum CacheActivationReason {
    CACHE_ACTIVATE_LOGIN = 1,
    CACHE_ACTIVATE_CCD_RESTART = 2,
    CACHE_DEACTIVATE_LOGOUT = 3,
    CACHE_DEACTIVATE_CCD_STOP = 4,
    CACHE_ACTIVATE_MIGRATION = 5,
};

// Starts (reasons 1, 2, 5) or stops (3, 4) the user's modules.
int Cache_ActivateOrDeactivateUser(uint64_t userId, int reason, bool singleSignOn);
// playerIndex -1 selects by userId; strict reports a user who is not signed
// in as an error; reason is a ccd::LogoutReason_t.
int Cache_Logout(int playerIndex, uint64_t userId, bool strict, int reason);

// ---- called by the cache monitor and the infrastructure notifications ----
// Signs the user of that session out (reason: a ccd::LogoutReason_t) and
// deactivates the user's modules. Called without any cache hold.
void Cache_DeactivateUserForLogout(uint64_t sessionHandle, int reason);
