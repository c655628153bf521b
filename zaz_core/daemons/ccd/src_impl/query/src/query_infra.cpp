#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ccd_error.h"
#include "ccd_util.h"
#include "config.h"
#include "http_service.h"
#include "local_servers.h"
#include "log.h"
#include "query.h"
#include "rudiz_ias_client.h"
#include "rudiz_nus_client.h"
#include "rudiz_vsds_client.h"
#include "vpl_plat.h"
#include "vpl_th.h"
#include "vplhttp2.h"

namespace {

// The host-name buffers and the locks live for the whole process: a proxy
// keeps a pointer to its buffer, and callers may lock before the engine
// starts (they then get a null proxy).
struct ServiceRecord {
    char host[QUERY_HOSTNAME_SIZE];
    VPLSoapProxy* proxy;
    VPLMutex__t mutex;
};

ServiceRecord s_ias;
ServiceRecord s_nus;
ServiceRecord s_vsds;

std::once_flag s_mutexOnce;
int s_mutexInitResult = 0;

// Initialising a mutex that others may hold would break it: the three are
// made once per process, however often the engine starts.
int initMutexesOnce()
{
    std::call_once(s_mutexOnce, [] {
        for (ServiceRecord* r : {&s_ias, &s_nus, &s_vsds}) {
            int rv = VPLMutex_Init(&r->mutex);
            if (rv != 0) {
                LOG_ERROR("VPLMutex_Init returned %d", rv);
                s_mutexInitResult = CCD_ERROR_INTERNAL;
            }
        }
    });
    return s_mutexInitResult;
}

// A name that does not fit would be left unterminated: refused, the buffer
// keeps its old text.
int setHost(ServiceRecord& r, const char* host)
{
    if (host == nullptr || strnlen(host, QUERY_HOSTNAME_SIZE) >= QUERY_HOSTNAME_SIZE) {
        LOG_ERROR("Host name missing or too long");
        return CCD_ERROR_PARAMETER;
    }
    MutexAutoLock lock(&r.mutex);
    memcpy(r.host, host, strlen(host) + 1);
    return 0;
}

typedef int (*CreateProxyFn)(const char*, uint16_t, VPLSoapProxy**);
typedef int (*DestroyProxyFn)(VPLSoapProxy*);

int initService(ServiceRecord& r, const char* host, uint16_t port, CreateProxyFn create, const char* createName)
{
    if (initMutexesOnce() != 0) {
        return CCD_ERROR_INTERNAL;
    }
    int rv = setHost(r, host);
    if (rv != 0) {
        return rv;
    }
    MutexAutoLock lock(&r.mutex);
    rv = create(r.host, port, &r.proxy);
    if (rv != 0) {
        LOG_ERROR("%s returned %d.", createName, rv);
    }
    return rv;
}

int quitService(ServiceRecord& r, DestroyProxyFn destroy)
{
    if (initMutexesOnce() != 0) {
        return CCD_ERROR_INTERNAL;
    }
    MutexAutoLock lock(&r.mutex);
    int rv = destroy(r.proxy);
    r.proxy = nullptr;
    return rv;
}

VPLSoapProxy* lockProxy(ServiceRecord& r)
{
    if (initMutexesOnce() != 0) {
        return nullptr;
    }
    VPLMutex_Lock(&r.mutex);
    return r.proxy;
}

// The central host of the infrastructure, or the user's cluster host.
int formatHost(char* buf, size_t size, const ccd::CachedUserSummary* user)
{
    int n;
    if (user == nullptr) {
        n = snprintf(buf, size, "www.%s", ccdConfig.infraDomain);
    } else {
        n = snprintf(buf, size, "www-c%" PRId64 ".%s", (int64_t)user->cluster_id(), ccdConfig.infraDomain);
    }
    if (n < 0 || (size_t)n >= size) {
        LOG_ERROR("Host name too long");
        return CCD_ERROR_PARAMETER;
    }
    return 0;
}

} // namespace

int Query_Init(void)
{
    LOG_DEBUG("%s", "Query_Init");
    int rv = VPL_IsInit() ? VPLHttp2::Init() : VPL_ERR_NOT_INIT;
    if (rv != 0) {
        LOG_ERROR("VPLHttp2::Init returned %d", rv);
    }
    char host[QUERY_HOSTNAME_SIZE];
    rv = formatHost(host, sizeof(host), nullptr);
    if (rv != 0) {
        LOG_ERROR("Failure initializing IAS queries: %d", rv);
        return rv;
    }
    rv = Query_InitIAS(host, (uint16_t)ccdConfig.iasPort);
    if (rv != 0) {
        LOG_ERROR("Failure initializing IAS queries: %d", rv);
        return rv;
    }
    rv = Query_InitNUS(host, (uint16_t)ccdConfig.nusPort);
    if (rv != 0) {
        LOG_ERROR("Failure initializing NUS queries: %d", rv);
        return rv;
    }
    rv = Query_InitVSDS(host, (uint16_t)ccdConfig.vsdsContentPort);
    if (rv != 0) {
        LOG_ERROR("Failure initializing VSDS queries: %d", rv);
        return rv;
    }
    return 0;
}

int Query_Quit(void)
{
    LOG_DEBUG("%s", "Query_Quit");
    int rv = Query_QuitVSDS();
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Query_QuitVSDS", rv);
    }
    rv = Query_QuitNUS();
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Query_QuitNUS", rv);
    }
    rv = Query_QuitIAS();
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Query_QuitIAS", rv);
    }
    return rv;
}

int Query_InitIAS(const char* host, uint16_t port)
{
    return initService(s_ias, host, port, VPLIas_CreateProxy, "VPLIas_CreateProxy");
}

int Query_InitNUS(const char* host, uint16_t port)
{
    return initService(s_nus, host, port, VPLNus_CreateProxy, "VPLNus_CreateProxy");
}

int Query_InitVSDS(const char* host, uint16_t port)
{
    return initService(s_vsds, host, port, VPLVsDirectory_CreateProxy, "VPLVsDirectory_CreateProxy");
}

int Query_QuitIAS(void)
{
    return quitService(s_ias, VPLIas_DestroyProxy);
}

int Query_QuitNUS(void)
{
    return quitService(s_nus, VPLNus_DestroyProxy);
}

int Query_QuitVSDS(void)
{
    return quitService(s_vsds, VPLVsDirectory_DestroyProxy);
}

int Query_SetIasHostname(const char* host)
{
    return initMutexesOnce() != 0 ? CCD_ERROR_INTERNAL : setHost(s_ias, host);
}

int Query_SetNusHostname(const char* host)
{
    return initMutexesOnce() != 0 ? CCD_ERROR_INTERNAL : setHost(s_nus, host);
}

int Query_SetVsdsHostname(const char* host)
{
    return initMutexesOnce() != 0 ? CCD_ERROR_INTERNAL : setHost(s_vsds, host);
}

VPLSoapProxy* Query_LockIasProxy(void)
{
    return lockProxy(s_ias);
}

void Query_UnlockIasProxy(VPLSoapProxy*)
{
    VPLMutex_Unlock(&s_ias.mutex);
}

VPLSoapProxy* Query_LockNusProxy(void)
{
    return lockProxy(s_nus);
}

void Query_UnlockNusProxy(void)
{
    VPLMutex_Unlock(&s_nus.mutex);
}

VPLSoapProxy* Query_LockVsdsProxy(void)
{
    return lockProxy(s_vsds);
}

void Query_UnlockVsdsProxy(VPLSoapProxy*)
{
    VPLMutex_Unlock(&s_vsds.mutex);
}

void Query_InitIasAbstractRequest(rudiz::ias::AbstractRequestType& header)
{
    header.set_version("2.0");
    header.set_messageid(Util_GenerateMessageId());
}

void Query_InitNusAbstractRequest(rudiz::nus::AbstractRequestType& header)
{
    header.set_version("1.0");
    header.set_messageid(Util_GenerateMessageId());
}

int Query_GetUrlPrefix(std::ostringstream& out, ccd::InfraHttpService_t service, bool secure,
                       const ccd::CachedUserSummary* user)
{
    const ccd::CachedUserSummary* hostUser = nullptr;
    switch ((int)service) {
    case ccd::INFRA_HTTP_SERVICE_GLOBAL:
        break;
    case ccd::INFRA_HTTP_SERVICE_REGIONAL:
        if (user == nullptr) {
            LOG_ERROR("Must specify a user for regional");
            return CCD_ERROR_PARAMETER;
        }
        hostUser = user;
        break;
    case ccd::INFRA_HTTP_SERVICE_DEFAULT:
    case ccd::INFRA_HTTP_SERVICE_VCS:
        hostUser = user;
        break;
    default:
        LOG_ERROR("Unknown service: %d", (int)service);
        return CCD_ERROR_PARAMETER;
    }
    char host[QUERY_HOSTNAME_SIZE];
    int rv = formatHost(host, sizeof(host), hostUser);
    if (rv != 0) {
        return rv;
    }
    out << (secure ? "https://" : "http://") << host << (secure ? ":443" : ":80");
    return 0;
}

int Query_GetUrlPrefix(std::ostringstream& out, ccd::LocalHttpService_t service)
{
    if ((int)service != ccd::LOCAL_HTTP_SERVICE_CCD) {
        LOG_ERROR("Unknown service: %d", (int)service);
        return CCD_ERROR_PARAMETER;
    }
    uint16_t port = HttpService_GetPort(LocalServers_Get());
    if (port == 0) {
        LOG_ERROR("No port assigned for streaming");
        return CCD_ERROR_NO_LOCAL_PORT;
    }
    out << "http://127.0.0.1:" << port;
    return 0;
}
