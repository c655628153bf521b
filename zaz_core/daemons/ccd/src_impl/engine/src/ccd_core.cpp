#include "ccd_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <csignal>
#include <cstring>
#include <string>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "SyncFeatureMgr.h"
#include "ado_docpondra.h"
#include "cache.h"
#include "ccd_error.h"
#include "ccd_root.h"
#include "ccd_storage.h"
#include "config.h"
#include "esc_core.h"
#include "file_utils.h"
#include "http_service.h"
#include "local_servers.h"
#include "log.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"
#include "rudiz_soap_call.h"
#include "swupdate.h"
#include "virtual_device.h"
#include "vpl_connect_to.h"
#include "vpl_fs.h"
#include "vpl_plat.h"
#include "vpl_th.h"
#include "vpl_trace.h"
#include "vplex_powerman.h"
#include "vplhttp2.h"

#ifndef ZAZ_BUILD_DESCRIPTION
#define ZAZ_BUILD_DESCRIPTION "zaz engine, development build"
#endif

namespace {

const char* const kDefaultTitleId = "0";
const char* const kDefaultPartnerId = "orvo";
// The main thread only waits and then runs the stop; the platform raises
// every thread's stack to its floor anyway.
constexpr size_t kMainLoopStackSize = 0x4000;
// A failed condition wait is retried after this pause rather than spinning.
constexpr VPLTime__t kWaitRetryPause = 500000;

// Touched only by the start/stop entry and CCDWaitForExit, which the client
// layer serialises.
bool s_running = false;
int s_startCount = 0;
bool s_iotEnabled = false;
VPLSem__t s_mainLoopSem;
VPLDetachableThreadHandle_t s_mainLoopThread = VPLTHREAD_INVALID;
std::string s_processName;
std::string s_osUserId;
std::string s_titleId = kDefaultTitleId;

// The guard mutex and condition are set up on first use and kept for the
// life of the process, so that guard calls from late threads, or before a
// start, never meet a lock that is not there.
struct Guards {
    VPLMutex__t mutex;
    VPLCond__t cond;
    // Guarded by mutex.
    bool shutdownRequested = false;
    int inProgressLogin = 0;
    int inProgressLogout = 0;
    int inProgressOther = 0;
    uint64_t owner = 0;
    int waiters = 0;
};

Guards& G()
{
    static Guards* guards = [] {
        auto* g = new Guards;
        if (VPLMutex_Init(&g->mutex) != 0 || VPLCond_Init(&g->cond) != 0) {
            FAILED_ASSERT("%s", "operation guard set-up");
        }
        return g;
    }();
    return *guards;
}

void BroadcastGuards()
{
    int rv = VPLCond_Broadcast(&G().cond);
    if (rv != 0) {
        LOG_ERROR("VPLCond_Broadcast failed: %d", rv);
    }
}

// Waits for the next change of the guard state; the guard mutex is held.
void WaitForGuards()
{
    G().waiters++;
    int rv = VPLCond_TimedWait(&G().cond, &G().mutex, VPLTIME_INVALID);
    G().waiters--;
    if (rv != 0) {
        LOG_ERROR("VPLCond_TimedWait failed: %d", rv);
        // Paused without the lock, so that the End calls that would release
        // this waiter are not held up by it.
        VPLMutex_Unlock(&G().mutex);
        VPLThread_Sleep(kWaitRetryPause);
        VPLMutex_Lock(&G().mutex);
    }
}

void CheckNoCacheLock()
{
    if (Cache_ThreadHasLock()) {
        FAILED_ASSERT("%s", "!Cache_ThreadHasLock()");
    }
}

// A shutdown ends every wait for the guards; the guard mutex is held.
bool ShuttingDown()
{
    if (G().shutdownRequested) {
        LOG_WARN("Shutdown in progress!");
        return true;
    }
    return false;
}

// Where the unwinding of a failed start (or the whole stop) begins; every
// later link runs too.
enum UnwindFrom {
    U1_CACHE = 1,
    U2_SYNC_FEATURES,
    U3_SERVICES,
    U4_DEVICE,
    U5_HTTP,
    U6_POWER,
    U7_EVENTS,
    U8_LOGS,
};

void StopLocalHttpService()
{
    if (s_iotEnabled) {
        HttpService_Stop(&LocalServers_Get()->httpService);
    }
}

void Unwind(UnwindFrom from)
{
    switch (from) {
    case U1_CACHE:
        LOG_INFO("Calling Cache_Quit");
        Cache_Quit();
        LOG_INFO("Back from Cache_Quit");
        [[fallthrough]];
    case U2_SYNC_FEATURES:
        LOG_INFO("Calling SyncFeatureMgr_Stop()");
        SyncFeatureMgr_Stop();
        LOG_INFO("Back from SyncFeatureMgr_Stop()");
        [[fallthrough]];
    case U3_SERVICES:
        LOG_INFO("Calling ADO_Release_DocPondra");
        ADO_Release_DocPondra();
        LOG_INFO("Back from ADO_Release_DocPondra");
        LOG_INFO("Calling SWUpdate_Quit");
        SWUpdate_Quit();
        LOG_INFO("Back from SWUpdate_Quit");
        LOG_INFO("Calling Query_Quit");
        Query_Quit();
        LOG_INFO("Back from Query_Quit");
        [[fallthrough]];
    case U4_DEVICE:
        LOG_INFO("Unloading device credentials");
        VirtualDevice_UnloadCredentials();
        LOG_INFO("Calling DeviceStateCache_Shutdown");
        DeviceStateCache_Shutdown();
        [[fallthrough]];
    case U5_HTTP:
        StopLocalHttpService();
        [[fallthrough]];
    case U6_POWER:
        LOG_INFO("Calling VPLPowerMan_Stop");
        VPLPowerMan_Stop();
        [[fallthrough]];
    case U7_EVENTS:
        LOG_INFO("Calling EventManagerPb_Quit");
        EventManagerPb_Quit();
        LOG_INFO("Back from EventManagerPb_Quit");
        [[fallthrough]];
    case U8_LOGS:
        LOG_INFO("Calling LOGStopSpecialLogs");
        LOGStopSpecialLogs();
        LOG_INFO("Back from LOGStopSpecialLogs");
        break;
    }
}

// The port as decimal text, no sign, newline or terminator, in a file only
// the user can read; written whole or not at all so that a reader never sees
// half a number.
void WritePortFile(uint16_t port)
{
    std::string path = std::string(CCDStorage_GetRoot()) + "/iotp";
    std::string text = std::to_string(port);
    int rv = Util_WriteFile(path.c_str(), text.data(), text.size());
    if (rv != 0) {
        LOG_WARN("Failed to write port file %s: %d", path.c_str(), rv);
    }
}

void WaitUntilSafeToShutdown()
{
    if (!G().shutdownRequested) {
        FAILED_ASSERT("%s", "shutdownRequested");
    }
    while (G().inProgressLogout > 0 || G().inProgressLogin > 0) {
        LOG_INFO("inProgressLogout=%d, inProgressLogin=%d; waiting.", G().inProgressLogout, G().inProgressLogin);
        WaitForGuards();
    }
    LOG_INFO("Safe to begin shutdown");
}

void* MainLoop(void*)
{
    VPLSem_Wait(&s_mainLoopSem);
    LOG_INFO("CCD main loop thread shutting down");
    if (s_iotEnabled) {
        // A sign-in of the local service waiting on the network would hold
        // the shutdown below until its own time-out.
        HttpService_CancelCalls(LocalServers_Get()->httpService);
    }
    {
        MutexAutoLock lock(&G().mutex);
        WaitUntilSafeToShutdown();
    }
    ccdStartOrStop(nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    LOG_INFO("CCD main loop thread has finished shutting down");
    return nullptr;
}

int Start(const char* processName, const char* localAppDataPath, const char* osUserId, const char* titleId,
          const char* partnerId)
{
    if (s_running) {
        LOG_INFO("Already running; ignoring call");
        return 0;
    }
    if (s_startCount == 0) {
        int rv = VPL_Init();
        if (rv != 0 && rv != VPL_ERR_IS_INIT) {
            LOG_ERROR("%s failed: %d", "VPL_Init", rv);
            return rv;
        }
    }
    s_startCount++;
    signal(SIGPIPE, SIG_IGN);

    std::string root;
    // An empty folder would put the engine's files at the top of the file
    // system: it means no folder, as null does.
    bool defaultRoot = localAppDataPath == nullptr || localAppDataPath[0] == '\0';
    if (!defaultRoot) {
        Util_CleanupPath(localAppDataPath, root);
    } else {
        int rv = CCD_GetDefaultAppDataPath(root);
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "VPL_GetHomeDirectory", rv);
            Unwind(U8_LOGS);
            return rv;
        }
    }

    s_processName = processName != nullptr ? processName : "";
    bool osUserIdGiven = osUserId != nullptr;
    if (osUserIdGiven) {
        s_osUserId = osUserId;
    } else {
        char* id = nullptr;
        int rv = VPL_GetOSUserId(&id);
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "VPL_GetOSUserId", rv);
            Unwind(U8_LOGS);
            return rv;
        }
        s_osUserId = id;
        VPL_ReleaseOSUserId(id);
    }

    LOGInit(processName, root.c_str());
    LOGEnableLevel(LOG_LEVEL_DEBUG, false);
    LOGStartSpecialLog("CCDStart.log", 262144);

    LOG_INFO(" ");
    LOG_INFO(" ");
    LOG_INFO("CCD(regular) START (count = %d)", s_startCount);
    LOG_INFO("BUILD: %s", ZAZ_BUILD_DESCRIPTION);
    LOG_INFO("localAppDataPath%s: \"%s\"", defaultRoot ? " (default)" : "", root.c_str());

    if (titleId != nullptr && titleId[0] != '\0' && strcmp(titleId, "\"\"") != 0) {
        LOG_INFO("Title ID: %s", titleId);
        s_titleId = titleId;
    } else {
        LOG_INFO("Title ID not specified, use default value: 0");
        s_titleId = kDefaultTitleId;
    }
    bool defaultTitle = s_titleId == kDefaultTitleId;

    std::string partner = kDefaultPartnerId;
    if (partnerId == nullptr) {
        LOG_INFO("Partner ID not specified, use default value: orvo");
    } else if (partnerId[0] == '\0') {
        LOG_INFO("Partner ID is blank, use default value: orvo");
    } else {
        LOG_INFO("Partner ID: %s", partnerId);
        partner = partnerId;
    }

    // A configuration that cannot be read leaves the defaults.
    CCDConfig_SetPartnerId(partner.c_str());
    (void)CCDConfig_Init(root.c_str());
    CCDConfig_Print();

    LOGSetMaxTotalLogSize((uint64_t)ccdConfig.maxTotalLogSize);
    if (ccdConfig.enableLogFiles == 0) {
        LOG_INFO("Disabling log file now");
        LOGSetWriteToFile(false);
    }
    LOG_INFO(">>>>>>>>>>>>>>>>>>>>>  CCD has initialized log <<<<<<<<<<<<<<<<<<<<<<<<");

    {
        MutexAutoLock lock(&G().mutex);
        G().shutdownRequested = false;
    }
    if (ccdConfig.debugLog) {
        LOGEnableLevel(LOG_LEVEL_DEBUG, true);
    }

    CCDStorage_Init(root.c_str());

    s_iotEnabled = ccdConfig.iotEnabled != 0;
    if (s_iotEnabled) {
        LOG_INFO("Start local http service.....");
        LocalServers* servers = LocalServers_Get();
        HttpService_Construct(&servers->httpService, htonl(INADDR_LOOPBACK), (uint16_t)ccdConfig.iotApiPort);
        int rv = HttpService_Start(servers->httpService);
        if (rv != 0) {
            LOG_ERROR("Fail to start IoT API Server, rv %d", rv);
            Unwind(U5_HTTP);
            return rv;
        }
        uint16_t port = HttpService_GetPort(servers);
        if (port != 0) {
            WritePortFile(port);
        }
    }

    LOG_INFO("Storage Root = \"%s\"", CCDStorage_GetRoot());
    if (osUserIdGiven) {
        LOG_INFO("Using specified osUserId \"%s\"", s_osUserId.c_str());
    } else {
        LOG_INFO("Retrieved osUserId \"%s\"", s_osUserId.c_str());
    }

    MigrateCredential();

    int rv = EventManagerPb_Init();
    if (rv != 0 && rv != CCD_ERROR_ALREADY_INIT) {
        // The event manager's own lock may not exist: skip its quit.
        LOG_ERROR("EventManagerPb_Init failed: %d", rv);
        StopLocalHttpService();
        Unwind(U8_LOGS);
        return rv;
    }

    rv = VPLPowerMan_Start();
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VPLPowerMan_Start", rv);
        StopLocalHttpService();
        Unwind(U7_EVENTS);
        return rv;
    }
    VPLPowerMan_ConfigureIdleTime((VPLTime__t)ccdConfig.serveDataKeepAwakeTimeSec * 1000000);

    rv = DeviceStateCache_Init();
    if (rv != 0) {
        LOG_ERROR("DeviceStateCache_Init failed: %d", rv);
        Unwind(U5_HTTP);
        return rv;
    }

    // The service clients and the security core take their settings before
    // the first credential load; the core has no built-in key or record. An
    // empty CA file or connect-to list leaves what the client layer set.
    if (ccdConfig.caFile[0] != '\0') {
        VPLHttp2_SetCaFile(ccdConfig.caFile);
    }
    rv = ccdConfig.connectTo[0] != '\0' ? VPLNet_SetConnectTo(ccdConfig.connectTo) : 0;
    if (rv != 0) {
        LOG_ERROR("connectTo is not a list of host:port=address:port: %d", rv);
        Unwind(U4_DEVICE);
        return rv;
    }
    VPLSoap_SetServiceDomain(ccdConfig.infraDomain);
    rv = VirtualDevice_StartSecurityCore();
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VirtualDevice_StartSecurityCore", rv);
        Unwind(U4_DEVICE);
        return rv;
    }

    // Without credentials the start goes on: the device registers at sign-in.
    if (VirtualDevice_LoadCredentials() == 0) {
        uint64_t guid = 0;
        rv = ESCore_GetDeviceGuid(&guid);
        if (rv != 0) {
            LOG_ERROR("ESCore_GetDeviceGuid:%d", rv);
            Unwind(U4_DEVICE);
            return rv;
        }
    }

    if (VPLFile_CheckAccess(CCDStorage_GetRoot(), VPLFILE_CHECKACCESS_EXISTS) != 0) {
        if (VPLFS_Mkdir(CCDStorage_GetRoot()) != 0) {
            LOG_WARN("Failed to create dir at %s", CCDStorage_GetRoot());
        }
    }

    rv = Query_Init();
    if (rv != 0) {
        LOG_ERROR("Query_Init failed with error code %d", rv);
        Unwind(U4_DEVICE);
        return rv;
    }
    rv = SyncFeatureMgr_Start();
    if (rv != 0) {
        LOG_ERROR("SyncFeatureMgr_Start returned %d", rv);
        Unwind(U3_SERVICES);
        return rv;
    }
    rv = Cache_Init(partner.c_str(), defaultTitle);
    if (rv != 0) {
        LOG_ERROR("Cache_Init failed with error code %d", rv);
        Unwind(U2_SYNC_FEATURES);
        return rv;
    }
    if (defaultTitle) {
        Cache_LogSummary();
    }

    rv = VPLSem_Init(&s_mainLoopSem, 1, 0);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VPLSem_Init", rv);
        Unwind(U1_CACHE);
        return rv;
    }
    rv = Util_SpawnThread(&MainLoop, nullptr, kMainLoopStackSize, 1, &s_mainLoopThread);
    if (rv != 0) {
        LOG_ERROR("Util_SpawnThread returned %d", rv);
        VPLSem_Destroy(&s_mainLoopSem);
        Unwind(U1_CACHE);
        return rv;
    }
    s_running = true;
    return 0;
}

int Stop()
{
    if (!s_running) {
        LOG_INFO("Already shut down; ignoring call");
        return 0;
    }
    VPLSem_Destroy(&s_mainLoopSem);
    Unwind(U1_CACHE);
    return 0;
}

} // namespace

int ccdStartOrStop(const char* processName, const char* localAppDataPath, const char* osUserId, const char* titleId,
                   const char* partnerId, int stop)
{
    if (stop) {
        return Stop();
    }
    return Start(processName, localAppDataPath, osUserId, titleId, partnerId);
}

int CCDStart(const char* processName, const char* localAppDataPath, const char* osUserId, const char* titleId,
             const char* partnerId)
{
    return ccdStartOrStop(processName, localAppDataPath, osUserId, titleId, partnerId, 0);
}

void CCDShutdown(void)
{
    LOG_INFO("Exit request received");
    {
        MutexAutoLock lock(&G().mutex);
        G().shutdownRequested = true;
        BroadcastGuards();
    }
    if (s_running) {
        VPLSem_Post(&s_mainLoopSem);
    }
}

void CCDWaitForExit(void)
{
    if (!s_running) {
        LOG_INFO("Not running; ignoring call.");
        return;
    }
    LOG_INFO("Joining mainLoopThread");
    VPLDetachableThread_Join(&s_mainLoopThread);
    s_running = false;
    LOG_INFO("Exited");
}

int CCDGetStartCount(void)
{
    return s_startCount;
}

const char* CCDGetOsUserId(void)
{
    return s_osUserId.c_str();
}

const char* CCDGetTitleId(void)
{
    return s_titleId.c_str();
}

void CCDSetTitleId(const char* titleId)
{
    s_titleId = titleId != nullptr ? titleId : kDefaultTitleId;
}

int CCDPrivBeginLogin(void)
{
    CheckNoCacheLock();
    MutexAutoLock lock(&G().mutex);
    for (;;) {
        if (ShuttingDown()) {
            return CCD_ERROR_SHUTTING_DOWN;
        }
        if (G().inProgressLogout == 0 && G().inProgressLogin == 0 && G().inProgressOther == 0) {
            LOG_INFO("Safe to begin login");
            G().inProgressLogin++;
            G().owner = VPLThread_GetOSThreadId();
            return 0;
        }
        LOG_INFO("inProgressLogout=%d, inProgressLogin=%d, inProgressOther=%d; waiting.", G().inProgressLogout,
                 G().inProgressLogin, G().inProgressOther);
        WaitForGuards();
    }
}

int CCDPrivBeginLogout(bool failIfLogoutInProgress)
{
    CheckNoCacheLock();
    MutexAutoLock lock(&G().mutex);
    if (ShuttingDown()) {
        return CCD_ERROR_SHUTTING_DOWN;
    }
    for (;;) {
        if (failIfLogoutInProgress && G().inProgressLogout > 0) {
            LOG_WARN("Logout in progress!");
            return CCD_ERROR_ALREADY_PRESENT;
        }
        bool idle = G().inProgressLogout == 0 && G().inProgressLogin == 0 && G().inProgressOther == 0;
        bool owner = (G().inProgressLogin > 0 || G().inProgressLogout > 0) && G().owner == VPLThread_GetOSThreadId();
        if (idle || owner) {
            LOG_INFO("Safe to begin logout");
            G().inProgressLogout++;
            G().owner = VPLThread_GetOSThreadId();
            return 0;
        }
        LOG_INFO("inProgressLogout=%d, inProgressLogin=%d, inProgressOther=%d; waiting.", G().inProgressLogout,
                 G().inProgressLogin, G().inProgressOther);
        WaitForGuards();
        if (ShuttingDown()) {
            return CCD_ERROR_SHUTTING_DOWN;
        }
    }
}

int CCDPrivBeginOther(void)
{
    CheckNoCacheLock();
    MutexAutoLock lock(&G().mutex);
    for (;;) {
        if (ShuttingDown()) {
            return CCD_ERROR_SHUTTING_DOWN;
        }
        if (G().inProgressLogout == 0 && G().inProgressLogin == 0) {
            LOG_INFO("Safe to begin other");
            G().inProgressOther++;
            return 0;
        }
        LOG_INFO("inProgressLogout=%d, inProgressLogin=%d; waiting.", G().inProgressLogout, G().inProgressLogin);
        WaitForGuards();
    }
}

int CCDPrivGetGuardWaiters(void)
{
    MutexAutoLock lock(&G().mutex);
    return G().waiters;
}

#define CCD_DEFINE_END_GUARD(name, counter)                                                                            \
    void name(void)                                                                                                    \
    {                                                                                                                  \
        MutexAutoLock lock(&G().mutex);                                                                                \
        if (G().counter <= 0) {                                                                                        \
            FAILED_ASSERT("%s", #counter " > 0");                                                                      \
        }                                                                                                              \
        G().counter--;                                                                                                 \
        BroadcastGuards();                                                                                             \
    }
CCD_DEFINE_END_GUARD(CCDPrivEndLogin, inProgressLogin)
CCD_DEFINE_END_GUARD(CCDPrivEndLogout, inProgressLogout)
CCD_DEFINE_END_GUARD(CCDPrivEndOther, inProgressOther)
