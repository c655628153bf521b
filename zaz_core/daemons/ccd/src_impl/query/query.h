// The engine's queries to the identity, update and directory services: one
// proxy per service for the engine's life, every call to a service serialised
// behind that service's lock, and the URL prefixes of the HTTP services.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "ccd_types.pb.h"
#include "ccdi_rpc.pb.h"
#include "log.h"
#include "rudiz_ias_service_types.pb.h"
#include "rudiz_nus_service_types.pb.h"
#include "rudiz_soap_call.h"
#include "rudiz_vs_directory_service_types.pb.h"

// Every call through a proxy may take this long (microseconds).
#define QUERY_TIMEOUT_US (30ull * 1000 * 1000)
// Host-name buffers hold at most this many bytes with the terminator.
#define QUERY_HOSTNAME_SIZE 256
// The engine's build, as the directory service and the system information
// report it; the part before ":" is the protocol release.
#define CCD_SDK_VERSION "4.2.1:zaz-linux"
// The engine's default partner id.
#define QUERY_DEFAULT_NAMESPACE "orvo"

// ---- set-up ---------------------------------------------------------------

// Creates the three service proxies on "www.<infraDomain>". 0 or a negative code.
int Query_Init(void);
// Destroys the proxies (directory, update, identity); the identity step's code.
int Query_Quit(void);
int Query_InitIAS(const char* host, uint16_t port);
int Query_InitNUS(const char* host, uint16_t port);
int Query_InitVSDS(const char* host, uint16_t port);
int Query_QuitIAS(void);
int Query_QuitNUS(void);
int Query_QuitVSDS(void);

// A later call to the service goes to this host; a call in progress keeps its
// host. A name that does not fit the buffer is refused (-14101).
int Query_SetIasHostname(const char* host);
int Query_SetNusHostname(const char* host);
int Query_SetVsdsHostname(const char* host);

// The three services at the user's cluster host ("www-c<cluster>.<domain>")
// or back at the central one ("www.<domain>"). 0 or -14101 (name too long).
int Query_SetClusterHostnames(int64_t clusterId);
int Query_RestoreDefaultHostnames(void);
// The user the identity-service queries act for (0: none).
void Query_SetIasUser(uint64_t userId);
uint64_t Query_GetIasUser(void);

// Each lock is paired with exactly one unlock; the proxy is null before
// Query_Init and after Query_Quit. The locks are recursive.
VPLSoapProxy* Query_LockIasProxy(void);
void Query_UnlockIasProxy(VPLSoapProxy* proxy);
VPLSoapProxy* Query_LockNusProxy(void);
void Query_UnlockNusProxy(void);
VPLSoapProxy* Query_LockVsdsProxy(void);
void Query_UnlockVsdsProxy(VPLSoapProxy* proxy);

// Version and a new message id; nothing else of the header is touched.
void Query_InitIasAbstractRequest(rudiz::ias::AbstractRequestType& header);
void Query_InitNusAbstractRequest(rudiz::nus::AbstractRequestType& header);

// "https://<host>:443" or "http://<host>:80" of an infrastructure HTTP
// service: the user's cluster host where the service and the user call for
// it, else the central one. 0 or -14101.
int Query_GetUrlPrefix(std::ostringstream& out, ccd::InfraHttpService_t service, bool secure,
                       const ccd::CachedUserSummary* user);
// "http://127.0.0.1:<port>" of the engine's local HTTP service; -14159 when it
// does not run, -14101 for another service.
int Query_GetUrlPrefix(std::ostringstream& out, ccd::LocalHttpService_t service);

// ---- identity service -------------------------------------------------------

// Each returns 0 or a negative code. Optional texts may be null.
int Query_Login(rudiz::ias::LoginResponseType* response, const char* userName, const char* password,
                const char* pairingToken, const int* eulaAgreed, const char* nameSpace, const char* moduleId);
int Query_ExternalLogin(const rudiz::ias::ExternalLoginRequestType& request,
                        rudiz::ias::ExternalLoginResponseType* response);
int Query_CreateUserAndAccount(const rudiz::ias::CreateUserAndAccountRequestType& request,
                               rudiz::ias::CreateUserAndAccountResponseType* response);
int Query_Logout(uint64_t sessionHandle, const std::string& iasTicket, const std::string& moduleId);
int Query_LogoutWithSession(const ccd::UserSession& session, const std::string& moduleId);
int Query_GetAnsLoginBlob(uint64_t sessionHandle, const std::string& iasTicket, std::string& sessionKey,
                          std::string& loginBlob, uint32_t& instanceId);
int Query_GetPxdLoginBlob(uint64_t sessionHandle, const std::string& iasTicket, const std::string& encryptedSessionKey,
                          std::string& sessionKey, std::string& loginBlob, uint32_t& instanceId);
int Query_GetCCDLoginBlob(uint64_t sessionHandle, const std::string& iasTicket, uint64_t serverUserId,
                          uint64_t serverDeviceId, const std::string& encryptedSessionKey, std::string& sessionKey,
                          std::string& loginBlob, uint32_t& instanceId);
int Query_GetCCDServerKey(uint64_t sessionHandle, const std::string& iasTicket, uint64_t userId,
                          std::string& serverKey);
int Query_CreateAcceptedPairingToken(uint64_t sessionHandle, const std::string& iasTicket, uint64_t userId,
                                     const std::string& hardwareInfo, const char* password, std::string& pairingToken);
// Derives the per-service tickets of the session from its session secret.
int Query_FillSessionServiceTickets(ccd::UserSession& session);

// ---- directory service ------------------------------------------------------

int Query_LinkDevice(uint64_t userId, const ccd::UserSession& session, const std::string& deviceName,
                     const std::string& deviceClass, bool isOrvo, bool hasCamera,
                     rudiz::vsDirectory::LinkDeviceOutput* out);
int Query_UnlinkDevice(uint64_t userId, const ccd::UserSession& session, uint64_t deviceId,
                       rudiz::vsDirectory::UnlinkDeviceOutput* out);
int Query_SetDeviceName(uint64_t userId, const ccd::UserSession& session, const std::string& deviceName,
                        rudiz::vsDirectory::SetDeviceNameOutput* out);
int Query_UpdateDeviceInfo(uint64_t userId, const ccd::UserSession& session, const std::string& deviceName,
                           const std::string& osVersion, const std::string& protocolVersion,
                           const std::string& modelNumber, const std::string& buildInfo,
                           const std::string& applicationId);
int Query_UpdateDeviceInfoWithId(uint64_t userId, uint64_t deviceId, const ccd::UserSession& session,
                                 const std::string& deviceName, const std::string& osVersion,
                                 const std::string& protocolVersion, const std::string& modelNumber,
                                 const std::string& buildInfo, const std::string& applicationId,
                                 const std::string& registrationToken);
int Query_GetCloudInfo(uint64_t userId, const ccd::UserSession& session, uint64_t deviceId,
                       const std::string& applicationId, const std::string& version,
                       rudiz::vsDirectory::GetCloudInfoOutput* out);

// ---- call wrappers ----------------------------------------------------------

// One service operation under the service's lock with the query time-out; the
// operation's result unchanged (logged when not 0).
template <typename Req, typename Resp>
int Query_Ias(const char* name, int (*op)(VPLSoapProxy*, uint64_t, const Req&, Resp&), const Req& request,
              Resp& response)
{
    LOG_DEBUG("Calling %s", name);
    VPLSoapProxy* proxy = Query_LockIasProxy();
    int rv = op(proxy, QUERY_TIMEOUT_US, request, response);
    Query_UnlockIasProxy(proxy);
    if (rv != 0) {
        LOG_ERROR("%s returned %d", name, rv);
    }
    return rv;
}

template <typename Req, typename Resp>
int Query_Nus(const char* name, int (*op)(VPLSoapProxy*, uint64_t, const Req&, Resp&), const Req& request,
              Resp& response)
{
    LOG_DEBUG("Calling %s", name);
    VPLSoapProxy* proxy = Query_LockNusProxy();
    int rv = op(proxy, QUERY_TIMEOUT_US, request, response);
    Query_UnlockNusProxy();
    if (rv != 0) {
        LOG_ERROR("%s returned %d", name, rv);
    }
    return rv;
}

template <typename Req, typename Resp>
int Query_Vsds(const char* name, int (*op)(VPLSoapProxy*, uint64_t, const Req&, Resp&), const Req& request,
               Resp& response)
{
    LOG_DEBUG("Calling %s", name);
    VPLSoapProxy* proxy = Query_LockVsdsProxy();
    int rv = op(proxy, QUERY_TIMEOUT_US, request, response);
    Query_UnlockVsdsProxy(proxy);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", name, rv);
    }
    return rv;
}
