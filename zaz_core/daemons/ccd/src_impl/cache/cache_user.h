// The signed-in user: sign-in, sign-out, account creation, migration to a new
// session, and the activation that starts and stops the user's modules.
// Every entry point here is called without any cache hold (the process stops
// otherwise) and returns 0 or a negative engine code unless said otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "ccd_types.pb.h"
#include "ccdi_rpc.pb.h"
#include "rudiz_ias_service_types.pb.h"
#include "rudiz_shared_credential.pb.h"

#include "ccd_types.pb.h"

// Reasons for activation and deactivation.
enum CacheActivationReason {
    CACHE_ACTIVATE_LOGIN = 1,
    CACHE_ACTIVATE_CCD_RESTART = 2,
    CACHE_DEACTIVATE_LOGOUT = 3,
    CACHE_DEACTIVATE_CCD_STOP = 4,
    CACHE_DEACTIVATE_MIGRATION = 5,
};

// ---- activation ----------------------------------------------------------

// Activates (reasons 1, 2) or deactivates (3, 4, 5) the user. Deactivation for
// engine stop and migration keeps the user recorded as signed in and the
// session alive; sign-out clears both. activationId (may be null) is 0 unless
// an activation succeeded.
int Cache_ActivateOrDeactivateUser(uint64_t userId, int reason, bool singleSignOn, uint32_t* activationId);
int Cache_ActivateOrDeactivateUser(uint64_t userId, int reason, bool singleSignOn);
// Starts (stop false) or stops the user's modules; logout makes the stopped
// modules discard the user's pending work. A stop always returns 0.
int privStartOrStopModulesForUser(uint64_t userId, bool stop, bool logout);

// ---- sign-in ---------------------------------------------------------------

// The call interface's sign-in.
int Cache_Login(const ccd::LoginInput& request, ccd::LoginOutput& response);
// The local service's sign-in: texts may be null; the shared sign-in runs only
// for singleSignOn 1.
int Cache_Login(const char* userName, const char* password, const char* pairingToken, const char* hardwareInfo,
                const char* partnerId, const char* titleId, int singleSignOn, uint64_t* userId,
                std::string* errorMessage);
// Ends the local service's sign-in of userId once its application has the
// credential (nothing when no sign-in of that user is pending). Until then a
// start of the engine undoes the sign-in. 0 or the main state's write code.
int Cache_EndPendingSignIn(uint64_t userId);
// For a sign-in that finds its own user signed in already (an application
// that never got the answer of an earlier one): 0 when the user of that name
// is the one signed in and the identity service accepts the password (the
// session this check opens is closed again), with the user's id in
// *userIdOut; CCD_ERROR_OTHER_USER_SIGNED_IN for another user, or the
// service's code (its message in *errorMessage).
int Cache_CheckSignedInUserPassword(const char* userName, const char* password, uint64_t* userIdOut,
                                    std::string* errorMessage);
// Signs in with the session the family's shared store holds, or with a
// session and device credentials handed over whole.
int Cache_LoginWithSession(const rudiz::sharedCredential::UserCredential& credential);
int Cache_LoginWithSession(const rudiz::ias::DeviceSessionInfoBlob& blob);
// Exchange a social provider's credentials for a user name and pairing
// token, and create an account; neither signs anybody in.
int Cache_ExternalLogin(const ccd::ExternalLoginInput& request, ccd::ExternalLoginOutput& response);
int Cache_CreateUserAndAccount(const ccd::CreateUserAndAccountInput& request,
                               ccd::CreateUserAndAccountOutput& response);
// Stores the device's hardware information (null changes nothing).
int Cache_SetHardwareInfo(const char* hardwareInfo);

// ---- sign-out --------------------------------------------------------------

// playerIndex -1 selects by userId (which must not be 0); with a player index
// userId 0 accepts any user and another id must be the slot's (-14121).
// strict reports a user who is not signed in (-14118); reason is a
// ccd::LogoutReason_t.
int Cache_Logout(int playerIndex, uint64_t userId, bool strict, int reason);
// Signs out the signed-in user when its session is still sessionHandle.
void Cache_DeactivateUserForLogout(uint64_t sessionHandle, int reason);
// Unlinks the local device at the directory service, then signs out locally
// in any case; the directory's refusal is the result.
int Cache_Logout_Unlink(uint64_t userId, const ccd::UserSession& session, uint64_t deviceId);

// ---- migration to a session of the engine's own ----------------------------

// Stops the user's modules and unloads the record, keeping the session.
void Cache_DeactivateUserForMigrate(uint64_t userId);
// Signs the user in again through a pairing token that the old session
// obtains, writes the new session and activates the user.
int Cache_MigrateUser(uint64_t userId, const std::string& userName, uint64_t oldSessionHandle,
                      const std::string& oldSessionSecret);
