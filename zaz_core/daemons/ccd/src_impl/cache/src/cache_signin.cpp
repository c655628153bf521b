// Sign-in, sign-out and account creation: a session from the identity
// service, its tickets and notification credentials, the user's cache file,
// then the activation; and the way back.
#include <cstring>
#include <string>

#include "EventManagerPb.h"
#include "cache_power.h"
#include "cache_sync_configs.h"
#include "cache_internal.h"
#include "cache_signin_internal.h"
#include "cache_user.h"
#include "cache_user_hold.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccd_types_util.h"
#include "log.h"
#include "photo_sync.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"
#include "ts_external.h"
#include "virtual_device.h"
#include "vpl_trace.h"

namespace {

constexpr int kLoginLogMaxSize = 0x40000;
constexpr char kLinkedItem[] = "is_device_linked";
constexpr char kUnlinkingItem[] = "is_device_unlinking";

const char* orNull(const std::string& s)
{
    return s.empty() ? nullptr : s.c_str();
}

// Caller holds the lock. The namespace the engine recorded at first start.
std::string mainNamespace()
{
    return s_mainState.ccd_namespace();
}

std::string readNamespace()
{
    return cache_readMainState([](const ccd::CCDMainState& s) { return s.ccd_namespace(); });
}

// Caller holds the lock: the signed-in user of that name, or null.
CachePlayer* getSignedInUserByUsername(const std::string& userName)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    CachePlayer* p = cache_getTheUser();
    return (p != nullptr && p->username() == userName) ? p : nullptr;
}

// The second sign-in that gives the family's other programs a session of
// their own through the shared store.
int privSetupSSOSession(const std::string& userName, const char* password, const char* pairingToken,
                        const std::string& nameSpace, rudiz::ias::LoginResponseType& out)
{
    rudiz::ias::LoginResponseType answer;
    int rv = Query_Login(&answer, userName.c_str(), password, pairingToken, nullptr, nameSpace.c_str(), nullptr);
    if (rv != 0) {
        LOG_ERROR("Query_Login() for SSO session returned %d", rv);
        if (answer.header().has_errormessage()) {
            out = answer;
            LOG_ERROR("Query_Login() for SSO session returned error message: %s",
                      answer.header().errormessage().c_str());
        }
        return rv;
    }
    if (answer.userid() == 0) {
        out = answer;
        LOG_ERROR("Query_Login() for SSO session returned userId 0");
        return CCD_ERROR_USER_ID_ZERO;
    }
    rudiz::sharedCredential::UserCredential credential;
    credential.set_user_name(userName);
    credential.set_ias_output(answer.SerializeAsString());
    rv = WriteUserCredential(nameSpace.c_str(), credential);
    if (rv != 0) {
        LOG_WARN("WriteUserCredential returned %d", rv);
    }
    DeleteCredentialItem(nameSpace.c_str(), kUnlinkingItem);
    out = answer;
    return 0;
}

// The sign-in steps both forms share once the checks passed. What differs
// between them comes in the options.
struct LoginOptions {
    std::string userName;
    std::string password;
    std::string pairingToken;
    std::string hardwareInfo;
    std::string titleId;
    const int* eulaAgreed = nullptr;
    bool callInterface = true; // hardware checks and -14048 are its own
    bool singleSignOn = true;
    bool sharedSignIn = true;
};

int loginAfterChecks(const LoginOptions& o, uint64_t* userIdOut, std::string* errorMessage,
                     std::string* ssoErrorMessage)
{
    std::string nameSpace = readNamespace();
    std::string hardwareInfo = o.hardwareInfo;
    int rv;
    if (o.callInterface) {
        bool usedStored = false;
        rv = Cache_CheckAndCreateHardwareinfo(hardwareInfo, usedStored);
        if (rv != 0) {
            LOG_ERROR("Failed to check hardware information");
            return rv;
        }
    }
    if (!VirtualDevice_CredentialFilesExist()) {
        std::string registerError;
        rv = VirtualDevice_Register(o.userName, orNull(o.password), orNull(o.pairingToken), nameSpace.c_str(),
                                    hardwareInfo, registerError);
        if (rv != 0) {
            LOG_ERROR("Failed to register device");
            if (!registerError.empty() && errorMessage != nullptr) {
                *errorMessage = registerError;
            }
            return rv;
        }
        LOG_INFO("Device registered successfully");
        if (o.callInterface) {
            rv = Cache_SetHardwareInfo(hardwareInfo.c_str());
            if (rv != 0) {
                LOG_ERROR("Failed to set hardware information to cache");
                return rv;
            }
            LOG_INFO("Hardware information set successfully");
        }
        rv = VirtualDevice_LoadCredentials();
        if (rv < 0) {
            LOG_ERROR("Failed to load credentials");
            return rv;
        }
        LOG_INFO("Device credentials loaded successfully");
    }
    uint64_t guid = 0;
    rv = cache_getDeviceGuid(&guid);
    if (rv != 0) {
        return rv;
    }
    rudiz::ias::LoginResponseType answer;
    rv = Query_Login(&answer, o.userName.c_str(), orNull(o.password), orNull(o.pairingToken), o.eulaAgreed,
                     nameSpace.c_str(), o.titleId.c_str());
    if (rv != 0) {
        LOG_ERROR("Query_Login() returned %d", rv);
        if (answer.header().has_errormessage()) {
            if (errorMessage != nullptr) {
                *errorMessage = answer.header().errormessage();
            }
            LOG_ERROR("Query_Login() returned error message: %s", answer.header().errormessage().c_str());
        }
        return rv;
    }
    if (answer.userid() == 0) {
        LOG_ERROR("Query_Login() returned userId 0");
        return CCD_ERROR_USER_ID_ZERO;
    }
    uint64_t userId = answer.userid();

    ccd::UserSession session;
    bool activated = false;
    rv = cache_completeSession(session, o.userName, answer, o.titleId.c_str());
    if (rv == 0) {
        if (o.titleId != CCDGetTitleId()) {
            LOG_INFO("Updating CCD app ID from %s to %s", CCDGetTitleId(), o.titleId.c_str());
            CCDSetTitleId(o.titleId.c_str());
        }
        // The local service's sign-in stays pending until its application
        // has the credential: a start that finds the mark undoes it.
        rv = o.callInterface ? 0 : cache_setPendingSignIn(userId);
        if (rv == 0) {
            rv = Cache_ActivateOrDeactivateUser(userId, CACHE_ACTIVATE_LOGIN, o.singleSignOn);
            if (rv != 0) {
                LOG_ERROR("activateUser failed: %d", rv);
            }
        }
        if (rv == 0) {
            activated = true;
            if (userIdOut != nullptr) {
                *userIdOut = userId;
            }
        }
    }
    if (rv == 0 && o.sharedSignIn) {
        std::string acceptedToken;
        if (!o.pairingToken.empty()) {
            rv = Query_CreateAcceptedPairingToken(session.session_handle(), session.ias_ticket(), userId,
                                                  kCacheAcceptedTokenType, nullptr, acceptedToken);
        }
        rudiz::ias::LoginResponseType ssoAnswer;
        if (rv == 0) {
            rv = privSetupSSOSession(o.userName, orNull(o.password), orNull(acceptedToken), nameSpace, ssoAnswer);
        }
        if (rv != 0 && ssoAnswer.header().has_errormessage() && ssoErrorMessage != nullptr) {
            *ssoErrorMessage = ssoAnswer.header().errormessage();
        }
    }
    if (rv != 0) {
        // A failed sign-in leaves nothing active: the user goes before the
        // session is signed out.
        if (activated) {
            Cache_DeactivateUserForLogout(session.session_handle(), ccd::LOGOUT_REASON_USER_LOGOUT);
            if (userIdOut != nullptr) {
                *userIdOut = 0;
            }
        }
        if (!o.callInterface) {
            (void)Cache_EndPendingSignIn(userId);
        }
        int logoutRv = Query_LogoutWithSession(session, o.titleId);
        if (logoutRv != 0) {
            LOG_WARN("Query_Logout returned %d during abort login", logoutRv);
        }
        return rv;
    }
    return 0;
}

// The slot checks of both forms under one read hold. skip is set when the
// requested user is signed in already and the caller asked to skip.
int checkSlot(const std::string& userName, bool callInterface, int playerIndex, bool skipIfSignedIn,
              bool haveCredential, uint64_t* userIdOut, bool* skip)
{
    *skip = false;
    CacheAutoLock lock;
    // The local service's sign-in words the refused lock its own way.
    int rv = cache_hold(lock, CacheHold::Read,
                        {LOG_LEVEL_ERROR, callInterface ? "Failed to obtain lock" : "Failed to obtain lock rv(%d)",
                         LOG_LEVEL_INFO, nullptr});
    if (rv != 0) {
        return rv;
    }
    if (callInterface && (userName.empty() || playerIndex != 0)) {
        LOG_ERROR("playerIndex=%d, username=%p", playerIndex, (const void*)userName.c_str());
        return CCD_ERROR_PARAMETER;
    }
    CachePlayer* signedIn = cache_getTheUser();
    if (signedIn != nullptr) {
        if (callInterface && skipIfSignedIn && signedIn->username() == userName) {
            LOG_INFO("%s is already logged-in at index %d; skipping login", userName.c_str(), 0);
            if (userIdOut != nullptr) {
                *userIdOut = signedIn->user_id();
            }
            *skip = true;
            return 0;
        }
        LOG_ERROR("__cache().players[%d].isSignedIn() = true", 0);
        return CCD_ERROR_OTHER_USER_SIGNED_IN;
    }
    if (getSignedInUserByUsername(userName) != nullptr) {
        LOG_ERROR("Requested user already signed in under index %d", 0);
        return CCD_ERROR_OTHER_USER_SIGNED_IN;
    }
    if (callInterface && !haveCredential) {
        LOG_ERROR("Cannot use an empty password and empty pairingToken");
        return CCD_ERROR_NO_CREDENTIAL;
    }
    return 0;
}

// Signs in with a session that already exists (shared store or blob).
int loginWithExistingSession(const rudiz::ias::LoginResponseType& answer, const std::string& userName, bool compareName,
                             const rudiz::ias::RenewVirtualDeviceCredentialsResponseType* deviceCreds)
{
    int rv = cache_beginLogin();
    if (rv != 0) {
        return rv;
    }
    CacheGuardRelease guard(CCDPrivEndLogin);
    bool mustSignOut = false;
    {
        CacheAutoLock lock;
        rv = cache_hold(lock, CacheHold::Read);
        if (rv != 0) {
            return rv;
        }
        CachePlayer* p = cache_getTheUser();
        if (p != nullptr) {
            bool sameSession = p->details().session().session_handle() == answer.sessionhandle();
            if (sameSession && (!compareName || p->username() == userName)) {
                if (compareName) {
                    LOG_INFO("%s is already logged-in; skipping login", userName.c_str());
                } else {
                    LOG_INFO("User already logged-in; skipping login");
                }
                return 0;
            }
            mustSignOut = true;
        }
    }
    if (mustSignOut) {
        rv = Cache_Logout(0, 0, true, ccd::LOGOUT_REASON_REPLACED_BY_LOGIN);
        if (rv != 0) {
            LOG_ERROR("Failed to logout index %d", 0);
            return rv;
        }
    }
    if (deviceCreds != nullptr) {
        rv = VirtualDevice_LoadCredentials(*deviceCreds);
        if (rv < 0) {
            LOG_ERROR("Failed to load credentials");
            return rv;
        }
        LOG_INFO("Device credentials loaded successfully");
    } else {
        uint64_t guid = 0;
        rv = cache_getDeviceGuid(&guid);
        if (rv != 0) {
            return rv;
        }
    }
    ccd::UserSession session;
    rv = cache_completeSession(session, userName, answer, nullptr);
    if (rv != 0) {
        return rv;
    }
    rv = Cache_ActivateOrDeactivateUser(answer.userid(), CACHE_ACTIVATE_LOGIN, true);
    if (rv != 0) {
        LOG_ERROR("activateUser failed: %d", rv);
    }
    return rv;
}

// Logs a failed account call of the identity service and hands the message
// it sent, if any, to setMessage.
template <typename Answer, typename SetMessage>
void reportIdentityFailure(const char* call, int rv, const Answer& answer, SetMessage setMessage)
{
    LOG_ERROR("Error in %s: %d", call, rv);
    if (answer.header().has_errormessage()) {
        setMessage(answer.header().errormessage());
        LOG_ERROR("%s returned error message: %s", call, answer.header().errormessage().c_str());
    }
}

} // namespace

static int privSetupSession(ccd::UserSession& session, const rudiz::ias::LoginResponseType& answer)
{
    session.set_session_handle(answer.sessionhandle());
    session.set_session_secret(answer.sessionsecret());
    LOG_INFO("Session handle = %llu", (unsigned long long)session.session_handle());
    return Query_FillSessionServiceTickets(session);
}

static int fillAnsCredentials(ccd::UserSession& session)
{
    std::string key;
    std::string blob;
    uint32_t instance = 0;
    int rv = Query_GetAnsLoginBlob(session.session_handle(), session.ias_ticket(), key, blob, instance);
    if (rv == 0) {
        session.set_ans_session_key(key);
        session.set_ans_login_blob(blob);
        session.set_instance_id(instance);
    }
    return rv;
}

// The summary of a cached user of that name, under a read hold.
bool findCachedSummary(const std::string& userName)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Read, kCacheHoldLockWithCode);
    if (rv != 0) {
        return false;
    }
    for (const ccd::CachedUserSummary& s : s_userSummaries.summaries()) {
        if (s.username() == userName) {
            return true;
        }
    }
    return false;
}

// Writes the user's userdata.bin with the new session: a returning user keeps
// the settings and loses the lists the monitor fills again; a null titleId
// keeps the stored one.
static int privWriteUserCacheFileAfterLogin(const ccd::UserSession& session, const std::string& userName,
                                            const rudiz::ias::LoginResponseType& answer, const char* titleId)
{
    uint64_t userId = answer.userid();
    char vistrelDir[kCachePathLen];
    CCDStorage_GetUserVistrelDir(userId, sizeof(vistrelDir), vistrelDir);
    int rv = Vistrel_UnInitClearEnable(vistrelDir);
    if (rv != 0) {
        LOG_ERROR("Vistrel_UnInitClearEnable:%d", rv);
    }
    bool found = findCachedSummary(userName);

    CacheAutoLock lock;
    rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        return rv;
    }
    CachePlayer record;
    bool fresh = !found;
    if (found) {
        rv = readCachedUserData(userId, record.cachedData.mutable_summary(), record.cachedData.mutable_details());
        if (rv != 0) {
            LOG_ERROR("Failed to read from disk cache, %d", rv);
            record.cachedData.Clear();
            fresh = true;
        } else {
            // The monitor fills these again for the new session.
            ccd::CachedUserDetails* d = record.cachedData.mutable_details();
            d->clear_datasets();
            d->clear_linked_devices();
            d->clear_user_storage();
        }
    }
    if (fresh) {
        record.initSummary(userId, userName, answer.accountid());
    }
    record.cachedData.mutable_summary()->set_cluster_id(answer.storageclusterid());
    if (titleId != nullptr) {
        record.cachedData.mutable_summary()->set_app_id(titleId);
    }
    cache_getMutableSession(record).CopyFrom(session);
    cache_setupMmThumbSync(record);
    rv = writeCachedData(&record, 1);
    if (rv != 0) {
        LOG_ERROR("writeCachedData() returned %d", rv);
    }
    return rv;
}

int Cache_Login(const ccd::LoginInput& request, ccd::LoginOutput& response)
{
    LOG_DEBUG("%s", "Cache_Login");
    LoginOptions o;
    o.userName = request.user_name();
    o.password = request.password();
    o.pairingToken = request.pairing_token();
    o.hardwareInfo = request.hardware_info();
    o.titleId = request.app_id().empty() ? CCDGetTitleId() : request.app_id();
    int eula = request.eula_agreed() ? 1 : 0;
    if (request.has_eula_agreed()) {
        o.eulaAgreed = &eula;
    }
    response.set_user_id(0);

    int rv = cache_beginLogin();
    if (rv != 0) {
        return rv;
    }
    CacheGuardRelease guard(CCDPrivEndLogin);
    uint64_t userId = 0;
    bool skip = false;
    rv = checkSlot(o.userName, true, request.player_index(), request.skip_if_already_logged_in(),
                   !o.password.empty() || !o.pairingToken.empty(), &userId, &skip);
    if (rv != 0) {
        return rv;
    }
    if (skip) {
        response.set_user_id(userId);
        return 0;
    }
    LOGStartSpecialLog("CCDLogin.log", kLoginLogMaxSize);
    std::string error;
    std::string ssoError;
    rv = loginAfterChecks(o, &userId, &error, &ssoError);
    if (!ssoError.empty()) {
        error = ssoError;
    }
    if (!error.empty()) {
        response.set_error_message(error);
    }
    response.set_user_id(rv == 0 ? userId : 0);
    return rv;
}

int Cache_CheckSignedInUserPassword(const char* userName, const char* password, uint64_t* userIdOut,
                                    std::string* errorMessage)
{
    if (userName == nullptr || password == nullptr || *password == '\0' || userIdOut == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    uint64_t userId = 0;
    {
        CacheAutoLock lock;
        int rv = cache_hold(lock, CacheHold::Read);
        if (rv != 0) {
            return rv;
        }
        CachePlayer* p = cache_getTheUser();
        if (p == nullptr || p->username() != userName) {
            return CCD_ERROR_OTHER_USER_SIGNED_IN;
        }
        userId = p->user_id();
    }
    rudiz::ias::LoginResponseType answer;
    int rv = Query_Login(&answer, userName, password, nullptr, nullptr, readNamespace().c_str(), nullptr);
    if (rv != 0) {
        if (answer.header().has_errormessage() && errorMessage != nullptr) {
            *errorMessage = answer.header().errormessage();
        }
        LOG_ERROR("Query_Login() for the signed-in user returned %d", rv);
        return rv;
    }
    ccd::UserSession checked;
    if (privSetupSession(checked, answer) == 0) {
        (void)Query_LogoutWithSession(checked, CCDGetTitleId());
    }
    if (answer.userid() != userId) {
        LOG_ERROR("The identity service names user %llu, not the signed-in %llu", (unsigned long long)answer.userid(),
                  (unsigned long long)userId);
        return CCD_ERROR_OTHER_USER_SIGNED_IN;
    }
    *userIdOut = userId;
    return 0;
}

int Cache_Login(const char* userName, const char* password, const char* pairingToken, const char* hardwareInfo,
                const char*, const char* titleId, int singleSignOn, uint64_t* userIdOut, std::string* errorMessage)
{
    LOG_DEBUG("%s", "Cache_Login");
    LoginOptions o;
    o.userName = userName != nullptr ? userName : "";
    o.password = password != nullptr ? password : "";
    o.pairingToken = pairingToken != nullptr ? pairingToken : "";
    o.hardwareInfo = hardwareInfo != nullptr ? hardwareInfo : "";
    o.titleId = titleId != nullptr ? titleId : CCDGetTitleId();
    o.callInterface = false;
    o.singleSignOn = singleSignOn != 0;
    o.sharedSignIn = singleSignOn == 1;
    if (userIdOut != nullptr) {
        *userIdOut = 0;
    }
    int rv = cache_beginLogin();
    if (rv != 0) {
        return rv;
    }
    CacheGuardRelease guard(CCDPrivEndLogin);
    bool skip = false;
    rv = checkSlot(o.userName, false, 0, false, true, nullptr, &skip);
    if (rv != 0) {
        return rv;
    }
    LOGStartSpecialLog("CCDLogin.log", kLoginLogMaxSize);
    return loginAfterChecks(o, userIdOut, errorMessage, nullptr);
}

namespace {

// Under the write hold: the pending mark becomes `to`; with onlyFrom, only
// when it names *onlyFrom.
int movePendingSignIn(const uint64_t* onlyFrom, uint64_t to)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        return rv;
    }
    const uint64_t now = s_mainState.sign_in_pending_user();
    if (now == to || (onlyFrom != nullptr && now != *onlyFrom)) {
        return 0;
    }
    if (to == 0) {
        s_mainState.clear_sign_in_pending_user();
    } else {
        s_mainState.set_sign_in_pending_user(to);
    }
    rv = cache_writeMainState(0);
    if (rv != 0) {
        LOG_ERROR("Failed to persist main CCD state: %d", rv);
    }
    return rv;
}

} // namespace

int cache_setPendingSignIn(uint64_t userId)
{
    return movePendingSignIn(nullptr, userId);
}

int Cache_EndPendingSignIn(uint64_t userId)
{
    return userId == 0 ? 0 : movePendingSignIn(&userId, 0);
}

int Cache_LoginWithSession(const rudiz::sharedCredential::UserCredential& credential)
{
    LOG_DEBUG("%s", "Cache_LoginWithSession");
    rudiz::ias::LoginResponseType answer;
    if (!answer.ParsePartialFromString(credential.ias_output())) {
        LOG_ERROR("Failed to parse the shared session");
        return CCD_ERROR_BAD_DATA;
    }
    LOGStartSpecialLog("CCDLogin.log", kLoginLogMaxSize);
    LOG_INFO("Login with shared session");
    LOG_DEBUG("Shared accountId %s", answer.accountid().c_str());
    LOG_DEBUG("Shared clusterId %llu", (unsigned long long)answer.storageclusterid());
    LOG_DEBUG("Shared userId %llu", (unsigned long long)answer.userid());
    return loginWithExistingSession(answer, credential.user_name(), true, nullptr);
}

int Cache_LoginWithSession(const rudiz::ias::DeviceSessionInfoBlob& blob)
{
    LOG_DEBUG("%s", "Cache_LoginWithSession");
    LOGStartSpecialLog("CCDLogin.log", kLoginLogMaxSize);
    LOG_INFO("Login with session blob");
    return loginWithExistingSession(blob.usercreds(), "user", false, &blob.devicecreds());
}

int Cache_SetHardwareInfo(const char* hardwareInfo)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        return rv;
    }
    if (hardwareInfo != nullptr) {
        s_mainState.set_hardware_info(hardwareInfo);
        return cache_writeMainState(0);
    }
    return 0;
}

int Cache_ExternalLogin(const ccd::ExternalLoginInput& request, ccd::ExternalLoginOutput& response)
{
    LOG_DEBUG("%s", "Cache_ExternalLogin");
    response.set_pairing_token("");
    response.set_username("");
    std::string hardwareInfo = request.hardware_info();
    bool usedStored = false;
    int rv = Cache_CheckAndCreateHardwareinfo(hardwareInfo, usedStored);
    if (rv != 0) {
        LOG_ERROR("Failed to check hardware information");
        return rv;
    }
    if (!usedStored) {
        rv = Cache_SetHardwareInfo(hardwareInfo.c_str());
        if (rv != 0) {
            LOG_ERROR("Failed to set hardware information to cache");
            return rv;
        }
    }
    rudiz::ias::ExternalLoginRequestType req;
    req.set_hardwareinfo(hardwareInfo);
    req.set_namespace_(request.has_partner_namespace() ? request.partner_namespace() : QUERY_DEFAULT_NAMESPACE);
    if (request.has_country()) {
        req.mutable_header()->set_country(request.country());
    }
    Query_InitIasAbstractRequest(*req.mutable_header());
    req.set_providername(request.provider_name());
    for (const ccd::ExternalCredentialAttribute& a : request.provider_credential_attributes()) {
        rudiz::ias::StrAttributeType* out = req.add_providercredentialattributes();
        if (a.has_attribute_name()) {
            out->set_attributename(a.attribute_name());
        }
        if (a.has_attribute_value()) {
            out->set_attributevalue(a.attribute_value());
        }
    }
    rudiz::ias::ExternalLoginResponseType answer;
    rv = Query_ExternalLogin(req, &answer);
    if (rv != 0) {
        reportIdentityFailure("VPLIas_ExternalLogin", rv, answer,
                              [&response](const std::string& m) { response.set_error_message(m); });
        return rv;
    }
    response.set_pairing_token(answer.pairingtoken());
    response.set_username(answer.username());
    CACHE_ASSERT(response.IsInitialized());
    return 0;
}

int Cache_CreateUserAndAccount(const ccd::CreateUserAndAccountInput& request, ccd::CreateUserAndAccountOutput& response)
{
    LOG_DEBUG("%s", "Cache_CreateUserAndAccount");
    rudiz::ias::CreateUserAndAccountRequestType req;
    if (!request.primary_email_address().empty()) {
        req.set_primaryemailaddress(request.primary_email_address());
    }
    for (const std::string& e : request.email_address()) {
        if (!e.empty()) {
            req.add_emailaddress(e);
        }
    }
    if (!request.primary_phone().empty()) {
        req.set_primaryphone(request.primary_phone());
    }
    for (const std::string& p : request.phone()) {
        if (!p.empty()) {
            req.add_phone(p);
        }
    }
    req.set_username(request.username());
    req.set_namespace_(request.partner_namespace());
    req.set_password(request.password());
    req.set_registerregion(request.register_region());
    req.set_skipidentconfirmation(true);
    if (request.has_country()) {
        req.mutable_header()->set_country(request.country());
    }
    if (request.has_language()) {
        req.mutable_header()->set_language(request.language());
    }
    Query_InitIasAbstractRequest(*req.mutable_header());
    auto addAttribute = [&](const char* id, const std::string& value) {
        rudiz::ias::AttributeType* a = req.add_userattributes();
        a->set_attributeid(id);
        a->set_attributevalue(value);
    };
    if (!request.first_name().empty()) {
        addAttribute("125", request.first_name());
    }
    if (!request.last_name().empty()) {
        addAttribute("126", request.last_name());
    }
    addAttribute("129", CcdTypes_UserAttribute129Json(request));
    rudiz::ias::CreateUserAndAccountResponseType answer;
    int rv = Query_CreateUserAndAccount(req, &answer);
    if (rv != 0) {
        reportIdentityFailure("VPLIas_CreateUserAndAccount", rv, answer,
                              [&response](const std::string& m) { response.set_errormessage(m); });
        return rv;
    }
    LOG_INFO("VPLIas_CreateUserAndAccount success");
    return 0;
}

int Cache_Logout(int playerIndex, uint64_t userId, bool strict, int reason)
{
    LOG_DEBUG("%s", "Cache_Logout");
    CACHE_ASSERT(!Cache_ThreadHasLock());
    int rv = CCDPrivBeginLogout(false);
    if (rv < 0) {
        return rv;
    }
    CacheGuardRelease guard(CCDPrivEndLogout);
    uint64_t sessionHandle = 0;
    {
        CacheAutoLock lock;
        rv = cache_hold(lock, CacheHold::Read);
        if (rv != 0) {
            return rv;
        }
        CachePlayer* p = nullptr;
        rv = cache_getUser(playerIndex, userId, strict, &p);
        if (rv == CCD_ERROR_NOT_SIGNED_IN && !strict) {
            return 0;
        }
        if (rv != 0) {
            return rv;
        }
        sessionHandle = p->details().session().session_handle();
    }
    Cache_DeactivateUserForLogout(sessionHandle, reason);
    return 0;
}

void Cache_DeactivateUserForLogout(uint64_t sessionHandle, int reason)
{
    uint64_t userId = 0;
    bool singleSignOn = false;
    std::string nameSpace;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdTheUser(lock, CacheHold::Write, &p,
                              {LOG_LEVEL_ERROR, "Cannot obtain lock:%d", LOG_LEVEL_WARN, "No logged-in user."}) != 0) {
            return;
        }
        singleSignOn = s_mainState.single_sign_on();
        nameSpace = mainNamespace();
        uint64_t actual = p->details().session().session_handle();
        if (actual != sessionHandle) {
            LOG_WARN("Session handle has changed; expect=%llu, actual=%llu", (unsigned long long)sessionHandle,
                     (unsigned long long)actual);
            return;
        }
        userId = p->user_id();
        LOG_INFO("Deactivating user %llu, activation=%u", (unsigned long long)userId, p->activationId);
        s_mainState.clear_logged_out_users();
        ccd::LoggedOutUser* out = s_mainState.add_logged_out_users();
        out->set_user_id(userId);
        out->set_username(p->username());
        ccd::LogoutReason_t r = ccd::LOGOUT_REASON_USER_LOGOUT;
        if (CcdTypes_ToEnum(reason, ccd::LogoutReason_t_IsValid, &r) != 0) {
            LOG_WARN("Unknown logout reason %d", reason);
        }
        out->set_reason(r);
    }
    int rv = Cache_ActivateOrDeactivateUser(userId, CACHE_DEACTIVATE_LOGOUT, singleSignOn);
    if (rv != 0) {
        LOG_WARN("Ignoring error during deactivation: %d", rv);
    }
    if (singleSignOn && reason != ccd::LOGOUT_REASON_REPLACED_BY_LOGIN) {
        rudiz::sharedCredential::UserCredential shared;
        rudiz::ias::LoginResponseType answer;
        if (GetUserCredential(nameSpace.c_str(), shared) == 0 && answer.ParsePartialFromString(shared.ias_output()) &&
            answer.sessionhandle() == sessionHandle) {
            DeleteCredentialItem(nameSpace.c_str(), "user_credential");
            WriteCredentialItem(nameSpace.c_str(), kLinkedItem, "0");
        }
    }
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    event->mutable_user_logout()->set_user_id(userId);
    ccd::LogoutReason_t r = ccd::LOGOUT_REASON_USER_LOGOUT;
    if (CcdTypes_ToEnum(reason, ccd::LogoutReason_t_IsValid, &r) == 0) {
        event->mutable_user_logout()->set_reason(r);
    }
    EventManagerPb_AddEvent(event);
}

int Cache_Logout_Unlink(uint64_t userId, const ccd::UserSession& session, uint64_t deviceId)
{
    LOG_DEBUG("%s", "Cache_Logout_Unlink");
    CACHE_ASSERT(!Cache_ThreadHasLock());
    int rv = CCDPrivBeginLogout(false);
    if (rv < 0) {
        return rv;
    }
    CacheGuardRelease guard(CCDPrivEndLogout);
    rudiz::vsDirectory::UnlinkDeviceOutput out;
    // The local sign-out happens whatever the directory says; the caller
    // still learns that the device stayed linked there.
    int unlinkRv = Query_UnlinkDevice(userId, session, deviceId, &out);
    if (unlinkRv != 0) {
        LOG_WARN("Query_UnlinkDevice failed: %d", unlinkRv);
    }
    TS_AbortbySpecifyOwner(1);
    Cache_DeactivateUserForLogout(session.session_handle(), ccd::LOGOUT_REASON_USER_LOGOUT);
    return unlinkRv;
}

int cache_completeSession(ccd::UserSession& session, const std::string& userName,
                          const rudiz::ias::LoginResponseType& answer, const char* titleId)
{
    int rv = privSetupSession(session, answer);
    if (rv != 0) {
        LOG_ERROR("privSetupSession() returned %d", rv);
        return rv;
    }
    rv = fillAnsCredentials(session);
    if (rv != 0) {
        return rv;
    }
    rv = privWriteUserCacheFileAfterLogin(session, userName, answer, titleId);
    if (rv != 0) {
        LOG_ERROR("privWriteUserCacheFileAfterLogin failed: %d", rv);
    }
    return rv;
}

int cache_beginLogin(void)
{
    CACHE_ASSERT(!Cache_ThreadHasLock());
    int rv = CCDPrivBeginLogin();
    if (rv != 0) {
        LOG_INFO("CCDPrivBeginLogin returned %d", rv);
    }
    return rv;
}
