// Credentials derived from the signed-in user's session and the identity
// look-ups of the cache. Ticket and credential values never reach the log.
#include "cache_credentials.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>

#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_user_hold.h"
#include "ccd_error.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "virtual_device.h"
#include "vpl_trace.h"

namespace {

// The refusals of the credential calls, as each names them.
const CacheHoldTexts kPairingToken = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_ERROR, "User not signed-in"};
const CacheHoldTexts kTunnelCredential = {LOG_LEVEL_ERROR, "Cannot obtain lock:%d", LOG_LEVEL_ERROR,
                                          "user for userId %llu is no longer signed-in"};
const CacheHoldTexts kUserById = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_INFO,
                                  "User is no longer logged in"};

// The engine's own protocol version.
constexpr int kLocalProtocolVersion = 5;

int encodeBase64(const std::string& bytes, std::string& out)
{
    out.clear();
    if (bytes.empty()) {
        return 0;
    }
    char* text = nullptr;
    size_t len = 0;
    int rv = Util_EncodeBase64(bytes.data(), bytes.size(), &text, &len, 0, 0);
    if (rv != 0) {
        return rv;
    }
    out.assign(text, len);
    free(text);
    return 0;
}

// The fields of the application credential header in their order on the wire.
struct VqlCredHeader {
    uint16_t version = 1;
    uint64_t userId = 0;
    std::string accountId;
    uint64_t deviceId = 0;
    std::string partnerId;
    uint64_t appId = 0;
    uint64_t storageCluster = 0;
    uint64_t sessionHandle = 0;
    std::string iasServiceTicket;
    std::string vsServiceTicket;
    std::string gksServiceTicket;

    void putU16(std::string& b, uint16_t v) const
    {
        b.push_back((char)(v >> 8));
        b.push_back((char)(v & 0xff));
    }
    void putU32(std::string& b, uint32_t v) const
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            b.push_back((char)((v >> shift) & 0xff));
        }
    }
    void putU64(std::string& b, uint64_t v) const
    {
        for (int shift = 56; shift >= 0; shift -= 8) {
            b.push_back((char)((v >> shift) & 0xff));
        }
    }
    void putText(std::string& b, const std::string& t) const
    {
        putU32(b, (uint32_t)t.size());
        b += t;
    }

    // Base64 of the record; empty when the encoding failed.
    std::string serializeToBase64() const
    {
        std::string b;
        putU16(b, version);
        putU64(b, userId);
        putText(b, accountId);
        putU64(b, deviceId);
        putText(b, partnerId);
        putU64(b, appId);
        putU64(b, storageCluster);
        putU64(b, sessionHandle);
        putText(b, iasServiceTicket);
        putText(b, vsServiceTicket);
        putText(b, gksServiceTicket);
        std::string text;
        int rv = encodeBase64(b, text);
        if (rv != 0) {
            LOG_ERROR("Unable to encode base64:%i", rv);
            text.clear();
        }
        return text;
    }
};

// Reads the application id as a hexadecimal number; 0 for none or a text
// that is not one.
uint64_t parseAppId(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 16);
    if (errno != 0 || *end != '\0') {
        LOG_WARN("App ID \"%s\" is not a hexadecimal number", text.c_str());
        return 0;
    }
    return v;
}

// Base64 of one of the session's tickets; a failure is logged with the
// ticket's name.
int encodeTicket(const std::string& ticket, const char* name, std::string& out)
{
    int rv = encodeBase64(ticket, out);
    if (rv != 0) {
        LOG_ERROR("error %d when generating %s service ticket", rv, name);
    }
    return rv;
}

bool hasSummaryField(const CachePlayer& p, bool (ccd::CachedUserSummary::*has)() const)
{
    return p.cachedData.has_summary() && (p.cachedData.summary().*has)();
}

// Stores a credential text in the details of the user in the slot.
int setCredential(const std::string& value, void (ccd::CachedUserDetails::*setter)(const std::string&))
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdTheUser(lock, CacheHold::Write, &p, kCacheHoldCacheLock);
    if (rv != 0) {
        return rv;
    }
    (p->cachedData.mutable_details()->*setter)(value);
    return 0;
}

// The text that get reads from the user in the slot, under a read hold;
// CCD_ERROR_NOT_FOUND when has says the record lacks it.
template <typename Has, typename Get>
int readUserText(std::string& out, Has has, Get get)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdTheUser(lock, CacheHold::Read, &p, kCacheHoldCacheLock);
    if (rv != 0) {
        return rv;
    }
    if (!has(*p)) {
        return CCD_ERROR_NOT_FOUND;
    }
    out = get(*p);
    return 0;
}

int getCredential(std::string& out, bool (ccd::CachedUserDetails::*has)() const,
                  const std::string& (ccd::CachedUserDetails::*get)() const)
{
    return readUserText(
        out, [has](const CachePlayer& p) { return (p.details().*has)(); },
        [get](const CachePlayer& p) { return (p.details().*get)(); });
}

// The stored tunnel credential of the query, if the session holds it.
bool storedTsCredential(const ccd::UserSession& s, TsCredQuery* q)
{
    switch (q->type) {
    case TS_CRED_QUERY_SVR_KEY:
        if (!s.has_ccd_server_key()) {
            return false;
        }
        q->credential = s.ccd_server_key();
        return true;
    case TS_CRED_QUERY_PXD_CRED:
        if (!s.has_pxd_session_key() || !s.has_pxd_login_blob()) {
            return false;
        }
        q->credential = s.pxd_session_key();
        q->key = s.pxd_login_blob();
        q->instanceId = s.instance_id();
        return true;
    default:
        for (const ccd::CCDToCCDCredential& c : s.ccd_credentials()) {
            if (c.server_user_id() == q->serverUserId && c.server_device_id() == q->serverDeviceId &&
                c.server_instance_id() == q->serverInstanceId) {
                q->credential = c.session_key();
                q->key = c.login_blob();
                q->instanceId = s.instance_id();
                return true;
            }
        }
        return false;
    }
}

void resetTsCredential(ccd::UserSession& s, const TsCredQuery* q)
{
    switch (q->type) {
    case TS_CRED_QUERY_SVR_KEY:
        s.clear_ccd_server_key();
        break;
    case TS_CRED_QUERY_PXD_CRED:
        s.clear_pxd_login_blob();
        s.clear_pxd_session_key();
        break;
    default: {
        auto* list = s.mutable_ccd_credentials();
        for (int i = 0; i < list->size();) {
            const ccd::CCDToCCDCredential& c = list->Get(i);
            if (c.server_user_id() == q->serverUserId && c.server_device_id() == q->serverDeviceId &&
                c.server_instance_id() == q->serverInstanceId) {
                list->SwapElements(i, list->size() - 1);
                list->RemoveLast();
            } else {
                i++;
            }
        }
        break;
    }
    }
}

} // namespace

int Cache_CreateYubCredential(std::string& out)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdTheUser(lock, CacheHold::Write, &p, kCacheHoldCacheLock);
    if (rv != 0) {
        return rv;
    }
    rv = encodeTicket(p->details().session().app_ticket(), "app", out);
    if (rv != 0) {
        return rv;
    }
    LOG_DEBUG("Open-platform credential created for user %" PRIu64, p->user_id());
    return 0;
}

int Cache_SetYubCredential(const std::string& credential)
{
    return setCredential(credential, &ccd::CachedUserDetails::set_yub_credential);
}

int Cache_GetYubCredential(std::string& out)
{
    return getCredential(out, &ccd::CachedUserDetails::has_yub_credential, &ccd::CachedUserDetails::yub_credential);
}

int Cache_CreateVqlCredential(std::string& out)
{
    LOG_DEBUG("Cache_CreateVqlCredential() called");
    VqlCredHeader header;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        int rv = cache_holdTheUser(lock, CacheHold::Write, &p, kCacheHoldCacheLock);
        if (rv != 0) {
            return rv;
        }
        const ccd::UserSession& session = p->details().session();
        if ((rv = encodeTicket(session.ias_ticket(), "ias", header.iasServiceTicket)) != 0 ||
            (rv = encodeTicket(session.vs_ticket(), "vs", header.vsServiceTicket)) != 0 ||
            (rv = encodeTicket(session.gks_ticket(), "gks", header.gksServiceTicket)) != 0) {
            return rv;
        }
        if ((rv = cache_getDeviceGuid(&header.deviceId)) != 0) {
            return rv;
        }
        header.userId = p->user_id();
        header.accountId = p->account_id();
        header.partnerId = cache_getMainState().ccd_namespace();
        header.storageCluster = (uint64_t)p->cluster_id();
        header.sessionHandle = session.session_handle();
        // The application id, as Cache_GetApplicationId answers it; the
        // write hold is kept so the header describes one state of the user.
        std::string appId = p->app_id();
        if (!hasSummaryField(*p, &ccd::CachedUserSummary::has_app_id)) {
            LOG_INFO("App ID not fround from user cache.  Use 0 instead");
            appId = "0";
        }
        header.appId = parseAppId(appId);
    }
    out = header.serializeToBase64();
    LOG_DEBUG("VqlCredHeader: userid=%" PRIu64 " accountId=%s deviceId=%" PRIu64 " partnerId=%s appId=%" PRIx64
              " storageCluster=%" PRIu64 " sessionHandle=%" PRIu64,
              header.userId, header.accountId.c_str(), header.deviceId, header.partnerId.c_str(), header.appId,
              header.storageCluster, header.sessionHandle);
    return 0;
}

int Cache_SetVqlCredential(const std::string& credential)
{
    return setCredential(credential, &ccd::CachedUserDetails::set_vql_credential);
}

int Cache_GetVqlCredential(std::string& out)
{
    return getCredential(out, &ccd::CachedUserDetails::has_vql_credential, &ccd::CachedUserDetails::vql_credential);
}

int Cache_GetClusterId(std::string& out)
{
    return readUserText(
        out, [](const CachePlayer& p) { return hasSummaryField(p, &ccd::CachedUserSummary::has_cluster_id); },
        [](const CachePlayer& p) { return std::to_string((uint64_t)p.cluster_id()); });
}

int Cache_GetApplicationId(std::string& out)
{
    return readUserText(
        out, [](const CachePlayer& p) { return hasSummaryField(p, &ccd::CachedUserSummary::has_app_id); },
        [](const CachePlayer& p) { return p.app_id(); });
}

int Cache_CreateAcceptedPairingToken(const std::string& tokenType, const char* furtherData, std::string& token)
{
    uint64_t sessionHandle = 0;
    std::string iasTicket;
    uint64_t userId = 0;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        int rv = cache_holdTheUser(lock, CacheHold::Read, &p, kPairingToken);
        if (rv != 0) {
            return rv;
        }
        sessionHandle = p->details().session().session_handle();
        iasTicket = p->details().session().ias_ticket();
        userId = p->user_id();
    }
    return Query_CreateAcceptedPairingToken(sessionHandle, iasTicket, userId, tokenType, furtherData, token);
}

void Cache_TSCredQuery(TsCredQuery* q)
{
    if (q == nullptr) {
        return;
    }
    q->credential.clear();
    q->key.clear();
    switch (q->type) {
    case TS_CRED_QUERY_SVR_KEY:
        LOG_INFO("Query CCD server key");
        break;
    case TS_CRED_QUERY_PXD_CRED:
        LOG_INFO("Query PXD credential");
        break;
    case TS_CRED_QUERY_CCD_CRED:
        LOG_INFO("Query CCD-to-CCD credential");
        break;
    default:
        LOG_ERROR("Query type %d is not supported.", q->type);
        q->result = CCD_ERROR_NOT_IMPLEMENTED;
        return;
    }

    if (q->resetCred) {
        LOG_INFO("Reset credentials request");
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        int rv = cache_holdUserById(lock, CacheHold::Write, q->userId, &p, kTunnelCredential);
        if (rv != 0) {
            q->result = rv;
            return;
        }
        resetTsCredential(cache_getMutableSession(*p), q);
        rv = writeCachedData(p, 0);
        if (rv != 0) {
            LOG_WARN("writeCachedData failed %d", rv);
        }
        q->result = 0;
        return;
    }

    uint64_t sessionHandle = 0;
    std::string iasTicket;
    std::string encryptedKey;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        int rv = cache_holdUserById(lock, CacheHold::Read, q->userId, &p, kTunnelCredential);
        if (rv != 0) {
            q->result = rv;
            return;
        }
        const ccd::UserSession& s = p->details().session();
        if (storedTsCredential(s, q)) {
            q->result = 0;
            return;
        }
        sessionHandle = s.session_handle();
        iasTicket = s.ias_ticket();
        encryptedKey = s.ans_login_blob();
    }

    std::string credential;
    std::string key;
    uint32_t instanceId = 0;
    int rv = 0;
    if (q->type == TS_CRED_QUERY_SVR_KEY) {
        rv = Query_GetCCDServerKey(sessionHandle, iasTicket, q->userId, credential);
        if (rv != 0) {
            LOG_ERROR("Query_GetCCDServerKey failed: %d", rv);
        }
    } else if (q->type == TS_CRED_QUERY_PXD_CRED) {
        rv = Query_GetPxdLoginBlob(sessionHandle, iasTicket, encryptedKey, credential, key, instanceId);
        if (rv != 0) {
            LOG_ERROR("Query_GetPxdLoginBlob failed: %d", rv);
        }
    } else {
        rv = Query_GetCCDLoginBlob(sessionHandle, iasTicket, q->serverUserId, q->serverDeviceId, encryptedKey,
                                   credential, key, instanceId);
        if (rv != 0) {
            LOG_ERROR("Query_GetCCDLoginBlob failed: %d", rv);
        }
    }
    if (rv != 0) {
        q->result = rv;
        return;
    }

    // The user may have signed out while the lock was free: nothing of the
    // old session is stored then.
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    rv = cache_holdUserById(lock, CacheHold::Write, q->userId, &p, kTunnelCredential);
    if (rv != 0) {
        q->result = rv;
        return;
    }
    ccd::UserSession& s = cache_getMutableSession(*p);
    if (q->type == TS_CRED_QUERY_SVR_KEY) {
        s.set_ccd_server_key(credential);
    } else if (q->type == TS_CRED_QUERY_PXD_CRED) {
        s.set_pxd_session_key(credential);
        s.set_pxd_login_blob(key);
        s.set_instance_id(instanceId);
    } else {
        s.set_instance_id(instanceId);
        ccd::CCDToCCDCredential* c = s.add_ccd_credentials();
        c->set_server_user_id(q->serverUserId);
        c->set_server_device_id(q->serverDeviceId);
        c->set_server_instance_id(q->serverInstanceId);
        c->set_session_key(credential);
        c->set_login_blob(key);
    }
    q->credential = credential;
    q->key = key;
    q->instanceId = instanceId;
    rv = writeCachedData(p, 0);
    if (rv != 0) {
        LOG_WARN("writeCachedData failed %d", rv);
    }
    q->result = 0;
}

int Cache_GetDeviceCcdProtocolVersion(uint64_t userId, bool cachedOnly, uint64_t deviceId)
{
    uint32_t activationId = 0;
    int rv = Cache_GetActivationIdForSyncUser(&activationId, 1, userId);
    if (rv != 0) {
        return rv;
    }
    if (!cachedOnly) {
        CacheItemMask devices;
        devices.items[CACHE_ITEM_LINKED_DEVICES] = true;
        rv = CacheMonitor_UpdateIfNeeded(activationId, devices);
        if (rv != 0) {
            return rv;
        }
    }
    if (deviceId == VirtualDevice_GetDeviceId()) {
        return kLocalProtocolVersion;
    }
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    rv = cache_holdUserByActivation(lock, CacheHold::Read, activationId, &p, kUserById);
    if (rv != 0) {
        return rv;
    }
    for (const rudiz::vsDirectory::DeviceInfo& d : p->details().linked_devices()) {
        if (d.deviceid() == deviceId) {
            return d.has_protocolversion() ? atoi(d.protocolversion().c_str()) : 0;
        }
    }
    return -1;
}

int Cache_GetDeviceInfo(uint64_t userId, std::string& deviceName)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Read, userId, &p, kUserById);
    if (rv != 0) {
        return rv;
    }
    deviceName = p->localDeviceName();
    return 0;
}

int Cache_GetQuilletSettings(uint64_t userId, ccd::QuilletSettings& out)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Read, userId, &p, kUserById);
    if (rv != 0) {
        return rv;
    }
    out.CopyFrom(p->details().quillet_settings());
    return 0;
}
