#include "fake_modules.h"

#include <mutex>
#include <vector>

#include "DeviceStateCache.h"
#include "SyncFeatureMgr.h"
#include "ado_docpondra.h"
#include "cache.h"
#include "ccd_error.h"
#include "http_service.h"
#include "local_servers.h"
#include "query.h"
#include "swupdate.h"
#include "virtual_device.h"

namespace ccd_fake {
namespace {

std::mutex s_mutex;
std::vector<std::string> s_calls;
std::map<std::string, int> s_failures;
std::string s_cacheNamespace;
bool s_cacheReactivate = false;

int Call(const char* name, int success = 0)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.push_back(name);
    auto it = s_failures.find(name);
    return it != s_failures.end() ? it->second : success;
}

} // namespace

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_calls;
}

void Reset()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.clear();
    s_failures.clear();
}

void FailWith(const std::string& call, int code)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_failures[call] = code;
}

std::string CacheNamespace()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_cacheNamespace;
}

bool CacheReactivate()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_cacheReactivate;
}

} // namespace ccd_fake

using ccd_fake::Call;

struct HttpService {
    bool started = false;
};

int Cache_Init(const char* nameSpace, bool reactivate)
{
    {
        std::lock_guard<std::mutex> lock(ccd_fake::s_mutex);
        ccd_fake::s_cacheNamespace = nameSpace != nullptr ? nameSpace : "(null)";
        ccd_fake::s_cacheReactivate = reactivate;
    }
    return Call("Cache_Init");
}
int Cache_Quit(void)
{
    return Call("Cache_Quit");
}
void Cache_LogSummary(void)
{
    Call("Cache_LogSummary");
}
bool Cache_ThreadHasLock(void)
{
    return false;
}
int Query_Init(void)
{
    return Call("Query_Init");
}
int Query_Quit(void)
{
    return Call("Query_Quit");
}
void SWUpdate_Quit(void)
{
    Call("SWUpdate_Quit");
}
int ADO_Release_DocPondra(void)
{
    return Call("ADO_Release_DocPondra");
}
int SyncFeatureMgr_Start(void)
{
    return Call("SyncFeatureMgr_Start");
}
int SyncFeatureMgr_Stop(void)
{
    return Call("SyncFeatureMgr_Stop");
}
int VirtualDevice_StartSecurityCore(void)
{
    return Call("VirtualDevice_StartSecurityCore");
}
int VirtualDevice_LoadCredentials(void)
{
    return Call("VirtualDevice_LoadCredentials", CCD_ERROR_NOT_RUNNING);
}
void VirtualDevice_UnloadCredentials(void)
{
    Call("VirtualDevice_UnloadCredentials");
}
int DeviceStateCache_Init(void)
{
    return Call("DeviceStateCache_Init");
}
void DeviceStateCache_Shutdown(void)
{
    Call("DeviceStateCache_Shutdown");
}
// The device state cache's one call into the notification connection, which
// the start never opens.
bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>&)
{
    return false;
}

LocalServers* LocalServers_Get(void)
{
    static LocalServers servers;
    return &servers;
}
void HttpService_Construct(HttpService** service, VPLNet_addr_t, uint16_t)
{
    *service = new HttpService;
}
int HttpService_Start(HttpService* service)
{
    int rv = Call("HttpService_Start");
    service->started = rv == 0;
    return rv;
}
uint16_t HttpService_GetPort(LocalServers* servers)
{
    return servers->httpService != nullptr && servers->httpService->started ? 4242 : 0;
}
void HttpService_Stop(HttpService** service)
{
    if (*service != nullptr) {
        Call("HttpService_Stop");
        delete *service;
        *service = nullptr;
    }
}

void HttpService_CancelCalls(HttpService*) {}
