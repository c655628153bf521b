// Moving the signed-in user from a session another program holds to a
// session of the engine's own, without asking for the password again.
#include <cstdlib>
#include <string>

#include "cache_internal.h"
#include "cache_signin_internal.h"
#include "cache_user.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "vpl_trace.h"

namespace {

bool readSingleSignOn(std::string* nameSpace)
{
    return cache_readMainState([nameSpace](const ccd::CCDMainState& s) {
        if (nameSpace != nullptr) {
            *nameSpace = s.ccd_namespace();
        }
        return s.single_sign_on();
    });
}

} // namespace

void Cache_DeactivateUserForMigrate(uint64_t userId)
{
    CACHE_ASSERT(!Cache_ThreadHasLock());
    LOG_INFO("Deactivating user %llu for migration", (unsigned long long)userId);
    bool singleSignOn = readSingleSignOn(nullptr);
    int rv = Cache_ActivateOrDeactivateUser(userId, CACHE_DEACTIVATE_MIGRATION, singleSignOn);
    if (rv != 0) {
        LOG_WARN("Ignoring error during deactivation: %d", rv);
    }
}

int Cache_MigrateUser(uint64_t userId, const std::string& userName, uint64_t oldSessionHandle,
                      const std::string& oldSessionSecret)
{
    int rv = cache_beginLogin();
    if (rv != 0) {
        return rv;
    }
    CacheGuardRelease guard(CCDPrivEndLogin);

    ccd::UserSession session;
    session.set_session_handle(oldSessionHandle);
    session.set_session_secret(oldSessionSecret);
    // The identity service's ticket is a digest over the Base64 text of the
    // secret.
    char* secret64 = nullptr;
    size_t secret64Len = 0;
    rv = Util_EncodeBase64(oldSessionSecret.data(), oldSessionSecret.size(), &secret64, &secret64Len, 0, 0);
    if (rv != 0) {
        free(secret64);
        return rv;
    }
    Util_Buffer ticket{0, nullptr};
    rv = Util_GetServiceTicket(&ticket, "IAS", secret64, secret64Len);
    free(secret64);
    if (rv != 0) {
        Util_FreeBuffer(&ticket);
        return rv;
    }
    session.set_ias_ticket(std::string(reinterpret_cast<const char*>(ticket.data), ticket.len));
    Util_FreeBuffer(&ticket);

    std::string token;
    rv = Query_CreateAcceptedPairingToken(oldSessionHandle, session.ias_ticket(), userId, kCacheAcceptedTokenType, nullptr,
                                          token);
    if (rv != 0) {
        return rv;
    }
    std::string nameSpace;
    readSingleSignOn(&nameSpace);
    rudiz::ias::LoginResponseType answer;
    rv = Query_Login(&answer, userName.c_str(), nullptr, token.empty() ? nullptr : token.c_str(), nullptr,
                     nameSpace.c_str(), CCDGetTitleId());
    if (rv != 0) {
        LOG_ERROR("Query_Login() returned %d", rv);
        if (answer.header().has_errormessage()) {
            LOG_ERROR("Query_Login() returned error message");
        }
        return rv;
    }
    if (answer.userid() == 0) {
        LOG_ERROR("Query_Login() returned userId 0");
        return CCD_ERROR_USER_ID_ZERO;
    }
    rv = cache_completeSession(session, userName, answer, CCDGetTitleId());
    if (rv == 0) {
        bool singleSignOn = readSingleSignOn(nullptr);
        rv = Cache_ActivateOrDeactivateUser(answer.userid(), CACHE_ACTIVATE_LOGIN, singleSignOn);
        if (rv == 0) {
            return 0;
        }
        LOG_ERROR("activateUser failed: %d", rv);
    }
    int logoutRv = Query_LogoutWithSession(session, CCDGetTitleId());
    if (logoutRv != 0) {
        LOG_WARN("Query_Logout returned %d during abort login", logoutRv);
    }
    return rv;
}
