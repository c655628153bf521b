// POST /self/v1/activate brings the engine in line with the credentials the
// family's applications share on this device: first the device identity,
// then the signed-in user (the shared user with single sign-on, else the
// user this engine has cached). No credential goes to the log.
#include <cinttypes>
#include <map>
#include <string>

#include "HttpStream.h"
#include "cache.h"
#include "cache_player.h"
#include "cache_power.h"
#include "cache_user.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "handler_iot.h"
#include "log.h"
#include "rudiz_ias_service_types.pb.h"
#include "rudiz_shared_credential_util.h"
#include "virtual_device.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

namespace {

// Sign-out reasons the activation gives.
constexpr int kLogoutMigrationFailed = 4;
constexpr int kLogoutOtherUser = 6;
constexpr int kLogoutNoSharedUser = 7;

// Migration failures of the network or of the moment: the cached session
// is kept for them instead of signing the user out.
bool IsTransientMigrationFailure(int rv)
{
    static const int kTransient[] = {-9003, -9028, -9029, -9031, -9032, -9033, -9034, -9039, -9096, -9601, -14179};
    for (int code : kTransient) {
        if (rv == code) {
            return true;
        }
    }
    return false;
}

// Signs out whoever is signed in; a failure is only warned.
void LogoutAnyUser(int reason)
{
    int rv = Cache_Logout(0, 0, false, reason);
    if (rv != 0) {
        LOG_WARN("Cache_Logout failed: %d", rv);
    }
}

std::string WithCode(const char* text, int rv)
{
    return text + std::to_string(rv);
}

// What the engine knows of its signed-in user, copied under the lock.
struct CachedUser {
    uint64_t userId = 0;
    bool activated = false;
    std::string userName;
    std::string sessionAppId;
    ccd::UserSession session;
};

} // namespace

int Handler_iot::handle_self_activate()
{
    if (hs->GetMethod() != "POST") {
        return replyPostOnly();
    }
    std::string errorText;
    int rv = handle_self_activate_POST(errorText);
    if (rv == 0) {
        return 0;
    }
    // A code the frame does not name becomes 500 "Internal Error" with the
    // error text as detail; an invalid user session carries no detail.
    if (rv == CCD_ERROR_REST_INVALID_USER_SESSION || rv == CCD_ERROR_REST_LOCAL_NETWORK) {
        errorText.clear();
    }
    return translateReturnCodeForErrorHttpResponse(__LINE__, rv, errorText);
}

int Handler_iot::clearLocalDeviceCredentials()
{
    LOG_INFO("Logging out and clearing local device credentials.");
    int rv = Cache_Logout(0, 0, false, kLogoutNoSharedUser);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Cache_Logout failed: %d", (void*)this, rv);
        return rv;
    }
    // The running engine drops the old identity at once: the shared
    // credential loaded next, or the next registration, brings the new one.
    VirtualDevice_UnloadCredentials();
    VirtualDevice_ClearCredentialFiles();
    if (VirtualDevice_CredentialFilesExist()) {
        LOG_ERROR("Handler_iot[%p]: The device credential files could not be deleted", (void*)this);
        return CCD_ERROR_INTERNAL;
    }
    return 0;
}

int Handler_iot::handle_self_activate_POST(std::string& errorText)
{
    std::map<std::string, std::string> query;
    VPLHttp_SplitQueryString(uri, query);
    auto sso = query.find("singleSignOn");
    const bool singleSignOn = sso != query.end() && sso->second == "true";
    auto finish = [&] {
        Cache_LogSummary();
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
        return 0;
    };

    // The cached user, under the write lock (released before any sign-in,
    // migration or sign-out, which take the lock themselves).
    CachedUser cached;
    {
        CacheAutoLock lock;
        int rv = lock.LockForWrite();
        if (rv != 0) {
            LOG_ERROR("autoLock.LockForWrite():%d", rv);
            errorText = WithCode("autoLock.LockForWrite():", rv);
            return CCD_ERROR_INTERNAL;
        }
        cache_getLoggedInUserId(cached.userId);
        if (cached.userId != 0) {
            LOG_INFO("Logged in user ID: %" PRIu64, cached.userId);
            CachePlayer* user = cache_getTheUser();
            if (user != nullptr && user->user_id() == cached.userId && user->activationId != 0) {
                LOG_INFO("Logged in user is activated");
                cached.activated = true;
            } else {
                LOG_INFO("Logged in user is not activated.  Retrieving user data from disk.");
                user = cache_getDiskUserByUserId(cached.userId);
                if (user == nullptr) {
                    LOG_ERROR("Could not get user:%" PRIu64 " from disk", cached.userId);
                    errorText = "Could not get user:" + std::to_string(cached.userId) + " from disk";
                    return CCD_ERROR_INTERNAL;
                }
            }
            cached.userName = user->username();
            cached.sessionAppId = user->app_id();
            if (!singleSignOn) {
                cached.session = cache_getMutableSession(*user);
            }
        }
    }

    std::string nameSpace;
    int rv = Cache_GetNamespace(nameSpace);
    if (rv != 0) {
        LOG_ERROR("Cache_GetNamespace failed: %d", rv);
        errorText = WithCode("Cache_GetNamespace failed:", rv);
        return rv;
    }

    // The device identity.
    rudiz::sharedCredential::DeviceCredential sharedDevice;
    bool sharedPresent = GetDeviceCredential(nameSpace.c_str(), sharedDevice) == 0 && sharedDevice.has_device_id();
    bool localFiles = VirtualDevice_CredentialFilesExist();
    auto loadShared = [&] {
        int loaded = VirtualDevice_LoadSharedCredentials(sharedDevice);
        if (loaded != 0) {
            LOG_ERROR("VirtualDevice_LoadSharedCredentials failed: %d", loaded);
            errorText = WithCode("VirtualDevice_LoadSharedCredentials failed:", loaded);
        }
        return loaded;
    };
    auto clearLocal = [&] {
        int cleared = clearLocalDeviceCredentials();
        if (cleared != 0) {
            LOG_ERROR("clearLocalDeviceCredentials failed: %d", cleared);
            errorText = WithCode("clearLocalDeviceCredentials failed:", cleared);
        }
        return cleared;
    };
    if (sharedPresent) {
        LOG_INFO("Shared device credentials are present");
        if (localFiles && VirtualDevice_GetDeviceId() == sharedDevice.device_id()) {
            // In line already.
        } else if (localFiles) {
            LOG_WARN("Unexpected: shared device credentials were changed!");
            if ((rv = clearLocal()) != 0 || (rv = loadShared()) != 0) {
                return rv;
            }
            // Whoever was signed in went with the old identity.
            cached = CachedUser();
        } else {
            LOG_INFO("Shared device credentials were added by another CCD instance");
            if ((rv = loadShared()) != 0) {
                return rv;
            }
        }
    } else {
        LOG_INFO("No shared device credentials");
        if (localFiles) {
            LOG_WARN("Unexpected: shared device credentials were removed!");
            if ((rv = clearLocal()) != 0) {
                return rv;
            }
        }
        return finish();
    }

    // The user.
    auto reactivate = [&]() -> int {
        if (cached.userId == 0) {
            return finish();
        }
        LOG_INFO("Activating cached user:%" PRIu64, cached.userId);
        int activated = Cache_ActivateUserCcdRestart(cached.userId);
        if (activated != 0) {
            LOG_ERROR("Failed to activate cached user:%" PRIu64 " rv:%d", cached.userId, activated);
            errorText =
                "Failed to activate cached user:" + std::to_string(cached.userId) + " rv:" + std::to_string(activated);
            return activated;
        }
        return finish();
    };
    auto keepOrReactivate = [&]() -> int {
        if (cached.activated) {
            LOG_INFO("Valid user %" PRIu64 " exists and activated.", cached.userId);
            return finish();
        }
        LOG_INFO("Valid user %" PRIu64 " exists.", cached.userId);
        return reactivate();
    };
    const std::string titleId = CCDGetTitleId();

    if (!singleSignOn) {
        if (cached.userId == 0) {
            return finish();
        }
        if (cached.sessionAppId == titleId) {
            return keepOrReactivate();
        }
        if (cached.activated) {
            Cache_DeactivateUserForMigrate(cached.userId);
        }
        rv = Cache_MigrateUser(cached.userId, cached.userName, cached.session.session_handle(),
                               cached.session.session_secret());
        if (rv == 0) {
            return finish();
        }
        if (IsTransientMigrationFailure(rv)) {
            LOG_WARN("Cache_MigrateUser failed: %d activate user with cached session", rv);
            int activated = Cache_ActivateUserCcdRestart(cached.userId);
            if (activated != 0) {
                LOG_ERROR("Failed to activate cached user:%" PRIu64 " rv:%d", cached.userId, activated);
                errorText = "Failed to activate cached user:" + std::to_string(cached.userId) +
                            " rv:" + std::to_string(activated);
                return activated;
            }
            return CCD_ERROR_REST_LOCAL_NETWORK;
        }
        LOG_ERROR("Cache_MigrateUser failed: %d", rv);
        LogoutAnyUser(kLogoutMigrationFailed);
        return CCD_ERROR_REST_INVALID_USER_SESSION;
    }

    LOG_INFO("Trying to retrieve shared user credentials");
    rudiz::sharedCredential::UserCredential sharedUser;
    rudiz::ias::LoginResponseType login;
    bool found = GetUserCredential(nameSpace.c_str(), sharedUser) == 0 && sharedUser.has_user_name() &&
                 sharedUser.has_ias_output() && login.ParseFromString(sharedUser.ias_output());
    if (!found) {
        LOG_INFO("Shared user not found. Proceed to logout");
        LogoutAnyUser(kLogoutNoSharedUser);
        return finish();
    }
    auto loginShared = [&]() -> int {
        int in = Cache_LoginWithSession(sharedUser);
        if (in != 0) {
            LOG_ERROR("Cache_LoginWithSession failed: %d", in);
            errorText = WithCode("Cache_LoginWithSession failed:", in);
        }
        return in;
    };
    if (titleId == "0") {
        LOG_INFO("Shared user %" PRIu64 " found. Proceed to login", login.userid());
        rv = loginShared();
        return rv != 0 ? rv : finish();
    }
    if (!cached.sessionAppId.empty() && cached.userName == sharedUser.user_name()) {
        if (cached.sessionAppId == titleId) {
            return keepOrReactivate();
        }
    } else if (!cached.sessionAppId.empty()) {
        LogoutAnyUser(kLogoutOtherUser);
        cached.activated = false;
    }
    LOG_INFO("Shared user %" PRIu64 " found. Proceed to migrate user", login.userid());
    if (cached.activated) {
        Cache_DeactivateUserForMigrate(login.userid());
    }
    rv = Cache_MigrateUser(login.userid(), sharedUser.user_name(), login.sessionhandle(), login.sessionsecret());
    if (rv == 0) {
        return finish();
    }
    if (IsTransientMigrationFailure(rv)) {
        LOG_WARN("Cache_MigrateUser failed: %d activate user with cached session", rv);
        rv = loginShared();
        return rv != 0 ? rv : CCD_ERROR_REST_LOCAL_NETWORK;
    }
    LOG_ERROR("Cache_MigrateUser failed: %d", rv);
    LogoutAnyUser(kLogoutMigrationFailed);
    return CCD_ERROR_REST_INVALID_USER_SESSION;
}

} // namespace Ccd
} // namespace HttpSvc
