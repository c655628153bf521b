#include <stdlib.h>

#include <string>

#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "esc_core.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "rudiz_ias_client.h"

namespace {

// The header of a request made for a signed-in user's session.
void initSessionHeader(rudiz::ias::AbstractRequestType& header, uint64_t sessionHandle, const std::string& iasTicket)
{
    Query_InitIasAbstractRequest(header);
    header.set_sessionhandle(sessionHandle);
    header.set_serviceticket(iasTicket);
    header.set_serviceid("IAS");
}

int deviceGuid(const char* caller, uint64_t& guid)
{
    int rv = ESCore_GetDeviceGuid(&guid);
    if (rv != 0) {
        LOG_ERROR("%s: ESCore_GetDeviceGuid failed: %d", caller, rv);
    }
    return rv;
}

void addAttribute(rudiz::ias::GetSessionKeyRequestType& request, const char* name, const std::string& value)
{
    rudiz::ias::StrAttributeType* a = request.add_keyattributes();
    a->set_attributename(name);
    a->set_attributevalue(value);
}

// The three session-key queries differ only in the key type, the blob they
// send back and the two server attributes of the engine-to-engine key.
int getLoginBlob(const char* caller, const char* type, uint64_t sessionHandle, const std::string& iasTicket,
                 const std::string* encryptedSessionKey, const uint64_t* serverIds, std::string& sessionKey,
                 std::string& loginBlob, uint32_t& instanceId)
{
    LOG_DEBUG("%s", caller);
    uint64_t guid = 0;
    int rv = deviceGuid(caller, guid);
    if (rv != 0) {
        return rv;
    }
    rudiz::ias::GetSessionKeyRequestType request;
    initSessionHeader(*request.mutable_header(), sessionHandle, iasTicket);
    request.mutable_header()->set_deviceid(guid);
    request.set_type(type);
    if (encryptedSessionKey != nullptr) {
        request.set_encryptedsessionkey(*encryptedSessionKey);
    }
    if (serverIds != nullptr) {
        addAttribute(request, "CCDServerDeviceId", std::to_string(serverIds[1]));
        addAttribute(request, "CCDServerUserId", std::to_string(serverIds[0]));
    }
    addAttribute(request, "DeviceType", "3");
    addAttribute(request, "TitleId", CCDGetTitleId());
    addAttribute(request, "CCDProtocolVersion", "5");
    rudiz::ias::GetSessionKeyResponseType response;
    rv = Query_Ias("VPLIas_GetSessionKey", VPLIas_GetSessionKey, request, response);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VPLIas_GetSessionKey", rv);
        return rv;
    }
    LOG_DEBUG("%s success", caller);
    sessionKey = response.sessionkey();
    loginBlob = response.encryptedsessionkey();
    instanceId = response.instanceid();
    return 0;
}

// Module ids are hexadecimal texts.
uint64_t hexValue(const char* text)
{
    return strtoull(text, nullptr, 16);
}

struct TicketSlot {
    const char* service;
    std::string* (ccd::UserSession::*field)();
};

} // namespace

int Query_Login(rudiz::ias::LoginResponseType* response, const char* userName, const char* password,
                const char* pairingToken, const int* eulaAgreed, const char* nameSpace, const char* moduleId)
{
    LOG_DEBUG("%s", "Query_Login");
    if (userName == nullptr) {
        LOG_ERROR("NULL userName");
        return CCD_ERROR_PARAMETER;
    }
    if (password == nullptr && pairingToken == nullptr) {
        LOG_ERROR("Must provide one of password or pairing token");
        return CCD_ERROR_PARAMETER;
    }
    if (response == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    uint64_t guid = 0;
    int rv = deviceGuid("Query_Login", guid);
    if (rv != 0) {
        return rv;
    }
    rudiz::ias::LoginRequestType request;
    Query_InitIasAbstractRequest(*request.mutable_header());
    request.mutable_header()->set_deviceid(guid);
    request.set_username(userName);
    if (password != nullptr) {
        request.set_password(password);
    }
    if (pairingToken != nullptr) {
        request.set_pairingtoken(pairingToken);
    }
    if (eulaAgreed != nullptr) {
        request.set_vqeulaagreed(*eulaAgreed != 0);
    }
    request.set_namespace_(nameSpace != nullptr ? nameSpace : QUERY_DEFAULT_NAMESPACE);
    if (moduleId != nullptr) {
        request.set_moduleid(hexValue(moduleId));
    }
    rv = Query_Ias("VPLIas_Login", VPLIas_Login, request, *response);
    if (rv != 0) {
        LOG_ERROR("VPLIas_Login returned %d", rv);
        return rv;
    }
    LOG_DEBUG("VPLIas_Login success");
    return 0;
}

int Query_ExternalLogin(const rudiz::ias::ExternalLoginRequestType& request,
                        rudiz::ias::ExternalLoginResponseType* response)
{
    LOG_DEBUG("%s", "Query_ExternalLogin");
    if (response == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    return Query_Ias("VPLIas_ExternalLogin", VPLIas_ExternalLogin, request, *response);
}

int Query_CreateUserAndAccount(const rudiz::ias::CreateUserAndAccountRequestType& request,
                               rudiz::ias::CreateUserAndAccountResponseType* response)
{
    LOG_DEBUG("%s", "Query_CreateUserAndAccount");
    if (response == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    return Query_Ias("VPLIas_CreateUserAndAccount", VPLIas_CreateUserAndAccount, request, *response);
}

int Query_Logout(uint64_t sessionHandle, const std::string& iasTicket, const std::string& moduleId)
{
    LOG_DEBUG("%s", "Query_Logout");
    rudiz::ias::LogoutRequestType request;
    initSessionHeader(*request.mutable_header(), sessionHandle, iasTicket);
    if (!moduleId.empty()) {
        request.set_moduleid(hexValue(moduleId.c_str()));
    }
    rudiz::ias::LogoutResponseType response;
    int rv = Query_Ias("VPLIas_Logout", VPLIas_Logout, request, response);
    if (rv != 0) {
        LOG_WARN("%s failed: %d", "VPLIas_Logout", rv);
        return rv;
    }
    LOG_DEBUG("%s success", "VPLIas_Logout");
    return 0;
}

int Query_LogoutWithSession(const ccd::UserSession& session, const std::string& moduleId)
{
    return Query_Logout(session.session_handle(), session.ias_ticket(), moduleId);
}

int Query_GetAnsLoginBlob(uint64_t sessionHandle, const std::string& iasTicket, std::string& sessionKey,
                          std::string& loginBlob, uint32_t& instanceId)
{
    return getLoginBlob("Query_GetAnsLoginBlob", "ANS", sessionHandle, iasTicket, nullptr, nullptr, sessionKey,
                        loginBlob, instanceId);
}

int Query_GetPxdLoginBlob(uint64_t sessionHandle, const std::string& iasTicket, const std::string& encryptedSessionKey,
                          std::string& sessionKey, std::string& loginBlob, uint32_t& instanceId)
{
    return getLoginBlob("Query_GetPxdLoginBlob", "PXD", sessionHandle, iasTicket, &encryptedSessionKey, nullptr,
                        sessionKey, loginBlob, instanceId);
}

int Query_GetCCDLoginBlob(uint64_t sessionHandle, const std::string& iasTicket, uint64_t serverUserId,
                          uint64_t serverDeviceId, const std::string& encryptedSessionKey, std::string& sessionKey,
                          std::string& loginBlob, uint32_t& instanceId)
{
    const uint64_t serverIds[2] = {serverUserId, serverDeviceId};
    return getLoginBlob("Query_GetCCDLoginBlob", "CCD", sessionHandle, iasTicket, &encryptedSessionKey, serverIds,
                        sessionKey, loginBlob, instanceId);
}

int Query_GetCCDServerKey(uint64_t sessionHandle, const std::string& iasTicket, uint64_t userId, std::string& serverKey)
{
    LOG_DEBUG("%s", "Query_GetCCDServerKey");
    uint64_t guid = 0;
    int rv = deviceGuid("Query_GetCCDServerKey", guid);
    if (rv != 0) {
        return rv;
    }
    rudiz::ias::GetServerKeyRequestType request;
    initSessionHeader(*request.mutable_header(), sessionHandle, iasTicket);
    request.mutable_header()->set_deviceid(guid);
    request.set_userid(userId);
    rudiz::ias::GetServerKeyResponseType response;
    rv = Query_Ias("VPLIas_GetServerKey", VPLIas_GetServerKey, request, response);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VPLIas_GetServerKey", rv);
        return rv;
    }
    LOG_DEBUG("%s success", "VPLIas_GetServerKey");
    serverKey = response.serverkey();
    return 0;
}

int Query_CreateAcceptedPairingToken(uint64_t sessionHandle, const std::string& iasTicket, uint64_t userId,
                                     const std::string& hardwareInfo, const char* password, std::string& pairingToken)
{
    LOG_DEBUG("%s", "Query_CreateAcceptedPairingToken");
    uint64_t guid = 0;
    int rv = deviceGuid("Query_CreateAcceptedPairingToken", guid);
    if (rv != 0) {
        return rv;
    }
    rudiz::ias::CreateAcceptedPairingTokenRequestType request;
    initSessionHeader(*request.mutable_header(), sessionHandle, iasTicket);
    request.mutable_header()->set_deviceid(guid);
    request.set_userid(userId);
    request.set_hardwareinfo(hardwareInfo);
    if (password != nullptr) {
        request.set_password(password);
    }
    rudiz::ias::CreateAcceptedPairingTokenResponseType response;
    rv = Query_Ias("VPLIas_CreateAcceptedPairingToken", VPLIas_CreateAcceptedPairingToken, request, response);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VPLIas_CreateAcceptedPairingToken", rv);
        return rv;
    }
    LOG_DEBUG("%s success", "VPLIas_CreateAcceptedPairingToken");
    pairingToken = response.pairingtoken();
    return 0;
}

int Query_FillSessionServiceTickets(ccd::UserSession& session)
{
    // The tickets are digests over the Base64 text of the secret; a failed
    // encoding leaves a null text, which the first derivation refuses.
    char* secret64 = nullptr;
    size_t secret64Len = 0;
    (void)Util_EncodeBase64(session.session_secret().data(), session.session_secret().size(), &secret64, &secret64Len,
                            0, 0);
    static const TicketSlot kSlots[] = {
        {"Virtual Storage", &ccd::UserSession::mutable_vs_ticket},
        {"Community Services", &ccd::UserSession::mutable_community_ticket},
        {"IAS", &ccd::UserSession::mutable_ias_ticket},
        {"OPS", &ccd::UserSession::mutable_ops_ticket},
        {"ECommerce", &ccd::UserSession::mutable_ecommerce_ticket},
        {"App", &ccd::UserSession::mutable_app_ticket},
        {"Key-Value Store", &ccd::UserSession::mutable_gks_ticket},
    };
    int rv = 0;
    for (const TicketSlot& slot : kSlots) {
        Util_Buffer ticket = {0, nullptr};
        rv = Util_GetServiceTicket(&ticket, slot.service, secret64, secret64Len);
        if (rv != 0) {
            Util_FreeBuffer(&ticket);
            break;
        }
        std::string bytes(reinterpret_cast<const char*>(ticket.data), ticket.len);
        Util_FreeBuffer(&ticket);
        *(session.*slot.field)() = bytes;
        if (slot.field == &ccd::UserSession::mutable_vs_ticket) {
            session.set_storage_ticket(bytes);
        }
    }
    free(secret64);
    return rv;
}
