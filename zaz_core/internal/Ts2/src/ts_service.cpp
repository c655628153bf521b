// The tunnel service: one per process, started for the signed-in user and
// stopped with the user's modules. Every entry point takes the service lock
// to check the state and count itself in as a caller; the stop waits for
// the callers after it closed their tunnels, so no caller ever uses a pool
// or a database that the stop destroyed.
#include <cinttypes>
#include <memory>
#include <vector>

#include "Pool.h"
#include "TSControlDB.h"
#include "ccd_error.h"
#include "file_utils.h"
#include "log.h"
#include "ts_external.h"
#include "ts_server_side.h"
#include "vpl_th.h"
#include "vpl_time.h"

namespace {

using Ts2::Transport::Pool;
using Ts2::Transport::Vtunnel;

enum { TS_STATE_IDLE = 0, TS_STATE_RUNNING = 1, TS_STATE_STOPPING = 2 };

// How long a stop waits for callers and statistics queries to end, on the
// platform's clock.
constexpr VPLTime_t kStopWait = 60ull * 1000 * 1000; // µs
constexpr size_t kQueryThreadStack = 256 * 1024;

struct Service {
    VPLMutex__t lock;
    VPLCond__t idle;
    int state = TS_STATE_IDLE;
    Ts2::Transport::VtAddress udi;
    Ts2::LocalInfo* localInfo = nullptr;
    std::unique_ptr<Pool> pool;
    std::shared_ptr<Ts2::TSControlDB> db;
    int callers = 0;
    int queries = 0;
    // Pools a stop gave up waiting on, kept for the callers still inside.
    std::vector<Pool*> abandoned;
};

Service& service()
{
    static Service* s = [] {
        Service* fresh = new Service; // outlives every thread at exit
        VPLMutex_Init(&fresh->lock);
        VPLCond_Init(&fresh->idle);
        return fresh;
    }();
    return *s;
}

// A caller counted in while the service runs.
class Caller {
public:
    explicit Caller(std::string& errorMessage)
    {
        Service& s = service();
        MutexAutoLock guard(&s.lock);
        if (s.state != TS_STATE_RUNNING) {
            errorMessage = "TS not initialized";
            return;
        }
        s.callers++;
        pool = s.pool.get();
        udi = s.udi;
        localInfo = s.localInfo;
    }
    ~Caller()
    {
        if (pool == nullptr) {
            return;
        }
        Service& s = service();
        MutexAutoLock guard(&s.lock);
        if (--s.callers == 0) {
            VPLCond_Broadcast(&s.idle);
        }
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    Pool* pool = nullptr;
    Ts2::Transport::VtAddress udi;
    Ts2::LocalInfo* localInfo = nullptr;
};

std::shared_ptr<Ts2::TSControlDB> currentDb(Ts2::Transport::VtAddress& udi, uint64_t& appId)
{
    Service& s = service();
    MutexAutoLock guard(&s.lock);
    udi = s.udi;
    appId = s.localInfo != nullptr ? s.localInfo->GetTitleId() : 0;
    return s.db;
}

int analysisSink(const TSAnalysisRecord& counters, uint64_t clock)
{
    Ts2::Transport::VtAddress udi;
    uint64_t appId = 0;
    std::shared_ptr<Ts2::TSControlDB> db = currentDb(udi, appId);
    if (!db) {
        return CCD_ERROR_TS_STATS_DB_NOT_OPEN;
    }
    return db->updateAnalysisData(udi.userId, udi.deviceId, udi.instanceId, appId, clock, counters);
}

void addCounters(TSAnalysisRecord& to, const TSAnalysisRecord& from)
{
    for (int i = 0; i < 3; i++) {
        to.bytes[i] += from.bytes[i];
        to.timeUs[i] += from.timeUs[i];
        to.attempts[i] += from.attempts[i];
        to.connections[i] += from.connections[i];
    }
}

struct QueryJob {
    TSAnalysisRequest* request;
    std::shared_ptr<Ts2::TSControlDB> db;
    Ts2::Transport::VtAddress udi;
    uint64_t appId;
};

void runQuery(const QueryJob& job)
{
    TSAnalysisRequest* request = job.request;
    const uint64_t endClock = request->clock;
    const uint64_t interval = (uint64_t)request->window;
    std::list<TSAnalysisRecord> rows;
    int rv = job.db->getAnalysisDatabyClock(job.udi.userId, job.udi.deviceId, job.udi.instanceId, job.appId, endClock,
                                            rows);
    if (rv == 0 && !rows.empty()) {
        const uint64_t first = rows.front().startClock;
        uint64_t count = (endClock - first + interval - 1) / interval;
        if (count > rows.size()) {
            count = rows.size();
        }
        std::vector<TSAnalysisRecord> buckets(count);
        uint64_t i = 0;
        uint64_t start = first;
        bool firstOfBucket = true;
        for (const TSAnalysisRecord& row : rows) {
            if (row.startClock - start >= interval) {
                i++;
                start = row.startClock;
                firstOfBucket = true;
            }
            if (i >= count) {
                break;
            }
            LOG_DEBUG("is_FirstData = %d, i = %llu, clock = %llu, curclock = %llu, firstDataClock = %llu",
                      firstOfBucket ? 1 : 0, (unsigned long long)i, (unsigned long long)endClock,
                      (unsigned long long)row.startClock, (unsigned long long)first);
            TSAnalysisRecord& bucket = buckets[i];
            if (firstOfBucket) {
                bucket.startClock = row.startClock;
                bucket.userId = job.udi.userId;
                bucket.deviceId = job.udi.deviceId;
                bucket.instanceNum = job.udi.instanceId;
                bucket.applicationId = job.appId;
                firstOfBucket = false;
            }
            addCounters(bucket, row);
        }
        const uint64_t filled = i < count ? i + 1 : count;
        if (request->records != nullptr) {
            request->records->insert(request->records->end(), buckets.begin(), buckets.begin() + filled);
        }
        if (request->done != nullptr) {
            std::list<TSAnalysisRecord> none;
            request->done(request->records != nullptr ? *request->records : none, endClock);
        }
    }
    if (request->done != nullptr) {
        request->pending = false;
    }
}

void* queryThread(void* arg)
{
    std::unique_ptr<QueryJob> job(static_cast<QueryJob*>(arg));
    runQuery(*job);
    job.reset(); // the database reference goes before the stop is told
    Service& s = service();
    MutexAutoLock guard(&s.lock);
    if (--s.queries == 0) {
        VPLCond_Broadcast(&s.idle);
    }
    return nullptr;
}

void openStatistics(uint64_t userId, Ts2::LocalInfo* localInfo, std::shared_ptr<Ts2::TSControlDB>& db)
{
    db = std::make_shared<Ts2::TSControlDB>();
    std::string root;
    Util_CleanupPath(localInfo->GetStorageRoot().c_str(), root);
    char user[24];
    snprintf(user, sizeof user, "%016" PRIx64, userId);
    std::string directory = root + "/cache/users/" + user;
    if (directory.size() > 1023) {
        directory.resize(1023);
    }
    LOG_INFO("TS DB path set to \"%s\"", directory.c_str());
    Util_CreatePathEx(directory.c_str(), 1, 0);
    int rv = db->createOrOpenTSDB(directory, userId, Ts2::TSDB_KIND_ANALYSIS);
    if (rv != 0) {
        LOG_WARN("Opening db: %s, user:%llu", directory.c_str(), (unsigned long long)userId);
    }
}

} // namespace

int TS_Init(uint64_t userId, uint64_t deviceGuid, uint32_t instanceNum, TS_RouteInfoCallback, uint64_t, uint64_t,
            uint64_t, int, Ts2::LocalInfo* localInfo, std::string& errorMessage)
{
    errorMessage.clear();
    Service& s = service();
    MutexAutoLock guard(&s.lock);
    if (s.state != TS_STATE_IDLE) {
        errorMessage = "TS already initialized";
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (localInfo == nullptr) {
        errorMessage = "TS allocation failed";
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    std::unique_ptr<Pool> pool(new (std::nothrow) Pool(false, localInfo));
    if (!pool) {
        errorMessage = "TS allocation failed";
        return CCD_ERROR_TS_NOMEM;
    }
    int rv = pool->Start();
    if (rv != 0) {
        errorMessage = "TS Pool Start failed";
        return rv;
    }
    s.udi = {userId, deviceGuid, instanceNum};
    s.localInfo = localInfo;
    s.pool = std::move(pool);
    s.state = TS_STATE_RUNNING;
    if (localInfo->GetTsAnalysisEnabled() != 0) {
        openStatistics(userId, localInfo, s.db);
    }
    s.pool->SetAnalysisDataSink(analysisSink);
    return 0;
}

void TS_Shutdown(void)
{
    Service& s = service();
    MutexAutoLock guard(&s.lock);
    if (s.state != TS_STATE_RUNNING) {
        return;
    }
    LOG_INFO("Shutting down Client TS");
    s.state = TS_STATE_STOPPING;
    Pool* pool = s.pool.get();
    guard.UnlockNow();
    // Closes every tunnel: callers waiting in them return.
    int rv = pool->Stop();
    LOG_INFO("TS Pool Stop returns %d", rv);
    guard.Relock(&s.lock);
    const VPLTime_t deadline = VPLTime_GetMonotonicTime() + kStopWait;
    bool quiet = false;
    for (;;) {
        quiet = s.callers == 0 && s.queries == 0;
        const VPLTime_t now = VPLTime_GetMonotonicTime();
        if (quiet || now >= deadline) {
            break;
        }
        (void)VPLCond_TimedWait(&s.idle, &s.lock, deadline - now);
    }
    if (quiet) {
        s.pool.reset();
    } else {
        // Kept, never used again: a caller may still be inside it.
        LOG_WARN("TS stop: %d callers and %d queries still running", s.callers, s.queries);
        s.abandoned.push_back(s.pool.release());
    }
    s.db.reset(); // a query still running keeps its own reference
    s.localInfo = nullptr;
    s.state = TS_STATE_IDLE;
    LOG_INFO("Shutting down Client TS complete");
}

int TS_Open(const TsOpenParams* params, TSIOHandle_t& handle, std::string& errorMessage)
{
    errorMessage.clear();
    Caller caller(errorMessage);
    if (caller.pool == nullptr) {
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (params == nullptr) {
        errorMessage = "Vtunnel creation failed";
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    Ts2::Transport::VtAddress remote{params->userId, params->deviceId, params->instanceId};
    Vtunnel* vt = new (std::nothrow)
        Vtunnel(caller.udi, remote, params->serviceName, caller.localInfo, params->ownerMask);
    if (vt == nullptr) {
        errorMessage = "TS allocation failed";
        return CCD_ERROR_TS_NOMEM;
    }
    uint32_t vtId = 0;
    int rv = caller.pool->VtunnelAdd(vt, vtId);
    if (rv != 0) {
        errorMessage = "Vtunnel creation failed";
        delete vt;
        return rv;
    }
    rv = vt->Open(errorMessage);
    LOG_INFO("<%llu,%llu,%u>: svc %s vtid: %u err %d: %s", (unsigned long long)remote.userId,
             (unsigned long long)remote.deviceId, remote.instanceId, params->serviceName.c_str(), vtId, rv,
             errorMessage.c_str());
    caller.pool->VtunnelRelease(vt);
    if (rv != 0) {
        caller.pool->VtunnelRemove(vtId);
        return rv;
    }
    handle = vtId;
    return 0;
}

namespace {

// The state check and the reference on the handle's tunnel around one call;
// with remove, the handle is forgotten afterwards whatever the call gave.
template <typename Fn>
int WithTunnel(TSIOHandle_t handle, std::string& errorMessage, bool remove, Fn&& fn)
{
    errorMessage.clear();
    Caller caller(errorMessage);
    if (caller.pool == nullptr) {
        return CCD_ERROR_TS_WRONG_STATE;
    }
    Vtunnel* vt = nullptr;
    if (caller.pool->VtunnelFind(handle, vt) != 0) {
        errorMessage = "Handle not found";
        return CCD_ERROR_TS_NO_HANDLE;
    }
    int rv = fn(vt);
    caller.pool->VtunnelRelease(vt);
    if (remove) {
        caller.pool->VtunnelRemove(handle);
    }
    return rv;
}

} // namespace

int TS_Read(TSIOHandle_t handle, char* buffer, size_t& length, std::string& errorMessage)
{
    return WithTunnel(handle, errorMessage, false, [&](Vtunnel* vt) {
        LOG_DEBUG("Reading vtId %u vtunnel %p len %lu", handle, (void*)vt, (unsigned long)length);
        int rv = vt->Read(buffer, length, errorMessage);
        LOG_DEBUG("Read vtId %u vtunnel %p len %lu returns %d", handle, (void*)vt, (unsigned long)length, rv);
        return rv;
    });
}

int TS_Write(TSIOHandle_t handle, const char* data, size_t length, std::string& errorMessage)
{
    return WithTunnel(handle, errorMessage, false, [&](Vtunnel* vt) {
        LOG_DEBUG("Writing vtId %u vtunnel %p len %lu", handle, (void*)vt, (unsigned long)length);
        int rv = vt->Write(data, length, errorMessage);
        LOG_INFO("Wrote vtId %u vtunnel %p len %lu returns %d", handle, (void*)vt, (unsigned long)length, rv);
        return rv;
    });
}

int TS_Close(const TSIOHandle_t* handle, std::string& errorMessage)
{
    if (handle == nullptr) {
        errorMessage = "Handle not found";
        return CCD_ERROR_TS_NO_HANDLE;
    }
    const TSIOHandle_t id = *handle;
    return WithTunnel(id, errorMessage, true, [&](Vtunnel* vt) {
        LOG_INFO("Closing vtId %u vtunnel %p", id, (void*)vt);
        return vt->Close(errorMessage, false);
    });
}

int TS_AbortbySpecifyOwner(int owner)
{
    std::string unused;
    Caller caller(unused);
    if (caller.pool == nullptr) {
        return 0;
    }
    LOG_INFO("Abort Client TS transmission by owner(%d)", owner);
    const int rv = caller.pool->VtunnelAbortbySpecifyOwner(owner);
    LOG_INFO("Abort Client TS transmission by owner(%d) complete", owner);
    return rv;
}

int TS_GetAnalysisData(TSAnalysisRequest* request)
{
    if (request == nullptr || request->window <= 0) {
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    Service& s = service();
    std::unique_ptr<QueryJob> job(new QueryJob{request, nullptr, {}, 0});
    {
        MutexAutoLock guard(&s.lock);
        if (s.state == TS_STATE_RUNNING) {
            job->db = s.db;
            job->udi = s.udi;
            job->appId = s.localInfo->GetTitleId();
        }
        if (job->db) {
            s.queries++;
        }
    }
    if (!job->db) {
        // Nothing stored to read: nothing is called.
        if (request->done != nullptr) {
            request->pending = false;
        }
        return 0;
    }
    VPLThread__attr_t attr;
    VPLThread_AttrInit(&attr);
    VPLThread_AttrSetStackSize(&attr, kQueryThreadStack);
    VPLThread_AttrSetDetachState(&attr, 1);
    QueryJob* raw = job.release();
    int rv = VPLDetachableThread_Create(nullptr, queryThread, raw, &attr);
    VPLThread_AttrDestroy(&attr);
    if (rv != 0) {
        LOG_ERROR("Failed to spawn query DB thread: err %d", rv);
        delete raw;
        MutexAutoLock guard(&s.lock);
        if (--s.queries == 0) {
            VPLCond_Broadcast(&s.idle);
        }
    }
    return rv;
}

int TS_DeleteAnalysisData(uint64_t clock)
{
    Ts2::Transport::VtAddress udi;
    uint64_t appId = 0;
    std::shared_ptr<Ts2::TSControlDB> db = currentDb(udi, appId);
    if (!db) {
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    return db->deleteAnalysisDatabyClock(udi.userId, udi.deviceId, udi.instanceId, appId, clock);
}

int TS_QueryListenPort(int& port)
{
    // The engine starts no server side; a process that runs one (a test
    // peer) has its pool in the server record.
    return TSS_QueryServerListenPort(port);
}

int TS_GetSystemStateInfo(int& port)
{
    return TS_QueryListenPort(port);
}

int TS_ReturnId(int id)
{
    return id;
}

void TS_RefreshDevices(uint64_t, uint64_t) {}

void TS_Refresh(uint64_t) {}
