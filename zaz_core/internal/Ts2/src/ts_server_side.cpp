#include "ts_server_side.h"

#include <cinttypes>
#include <mutex>

#include "Pool.h"
#include "RouteManager.h"
#include "TSUPnPIGD.h"
#include "ccd_error.h"
#include "log.h"

namespace {

struct ServerRecord {
    std::mutex mutex;
    uint8_t running = 0;
    Ts2::Transport::VtAddress udi;
    Ts2::LocalInfo* localInfo = nullptr;
    Ts2::Transport::Pool* pool = nullptr;
    Ts2::TSUPnPIGD* mapper = nullptr;
};

ServerRecord& record()
{
    static ServerRecord* r = new ServerRecord; // outlives every thread at exit
    return *r;
}

} // namespace

void TSS_FillServerRecord(const Ts2::Transport::VtAddress& udi, Ts2::LocalInfo* localInfo,
                          Ts2::Transport::Pool* pool, Ts2::TSUPnPIGD* mapper)
{
    ServerRecord& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.udi = udi;
    r.localInfo = localInfo;
    r.pool = pool;
    r.mapper = mapper;
    r.running = 1;
    Ts2::Network::SetIncomingRelayHook(&TSS_InsertUPnPConfigCMD);
}

void TSS_ClearServerRecord(void)
{
    ServerRecord& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.running = 0;
    r.udi = Ts2::Transport::VtAddress{};
    r.localInfo = nullptr;
    r.pool = nullptr;
    r.mapper = nullptr;
}

int TSS_QueryServerListenPort(int& port)
{
    ServerRecord& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.running == 0 || r.pool == nullptr) {
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    port = r.pool->GetListenPort();
    return 0;
}

void TSS_InsertUPnPConfigCMD(void)
{
    ServerRecord& r = record();
    // Held while the mapper queues the command (a short lock of its own), so
    // that a clearing server side cannot destroy the mapper or the pool.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.running != 1 || r.mapper == nullptr) {
        return;
    }
    r.mapper->startWorkerThread();
    if (r.pool == nullptr) {
        return;
    }
    uint64_t port = (uint64_t)r.pool->GetListenPort();
    LOG_INFO("ANS detect connection active: config port forwarding setting: protocol = %s, port = %" PRIu64, "TCP",
             port);
    r.mapper->insertCommand("QUERYADD", "TCP", port);
}
