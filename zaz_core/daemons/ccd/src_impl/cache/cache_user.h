// Activation, deactivation and sign-out of the cache's user: the cache's
// start, stop and clean-up call them without any cache hold.
#pragma once

#include <cstdint>

#include "ccd_types.pb.h"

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

// ---- unlinking this device (not built yet) ----------------------------------

// Under the logout guard: asks the directory service to unlink the device
// (its refusal only logged), aborts the engine's tunnels and signs the user
// out for unlinking. 0 or a negative code (guard refusal).
int Cache_Logout_Unlink(uint64_t userId, const ccd::UserSession& session, uint64_t deviceId);
