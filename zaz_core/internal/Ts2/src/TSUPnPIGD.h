// Port forwarding on the local network's Internet gateway for the tunnel's
// server side. Callers queue commands; one worker thread of the mapper finds
// the gateway and talks to it, so no caller ever waits on the network.
#pragma once

#include <miniupnpc/miniupnpc.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "vpl_th.h"

namespace Ts2 {

class TSUPnPIGD {
public:
    // Told when "INITADD" finds the port held by another mapping.
    using ConflictCallback = void (*)(int event, void* context);
    static constexpr int kEventPortConflict = 25;

    explicit TSUPnPIGD(std::string description);
    // Stops and joins the worker and releases the gateway handles.
    ~TSUPnPIGD();
    TSUPnPIGD(const TSUPnPIGD&) = delete;
    TSUPnPIGD& operator=(const TSUPnPIGD&) = delete;

    void setConflictCallback(ConflictCallback callback, void* context);

    // 1 when the worker runs, already ran or was spawned now; 0 when it
    // could not be spawned. A mapper whose worker ended never starts again.
    int startWorkerThread();
    // Queues "QUERYADD", "INITADD" or "DELETE" for protocol "TCP" or "UDP";
    // replaces a pending action of the same command.
    void insertCommand(const std::string& command, const std::string& protocol, uint64_t port);

    // Ends the worker (pending actions stay unperformed) and joins it.
    void stopWorkerThread();

    bool workerEnded();
    size_t pendingActions();
    // The last mapping made ("" and 0 before any).
    std::string lastProtocol();
    uint64_t lastPort();

private:
    struct Action {
        std::string protocol;
        uint64_t port = 0;
    };

    static void* workerMain(void* self);
    void workerThread();
    void perform(const std::string& command, const Action& action);
    void releaseHandles();

    std::recursive_mutex mutex_;
    std::condition_variable_any cond_;
    const std::string description_;
    bool started_ = false;
    bool ended_ = false;
    bool stopRequested_ = false;
    bool joinable_ = false;
    VPLThread__t thread_ = VPLTHREAD_INVALID;
    std::map<std::string, Action> actions_;
    std::string lastProtocol_;
    uint64_t lastPort_ = 0;
    ConflictCallback conflictCallback_ = nullptr;
    void* conflictContext_ = nullptr;

    // Only the worker touches the gateway handles while it runs.
    UPNPDev* devlist_ = nullptr;
    UPNPUrls urls_{};
    IGDdatas data_{};
    char lanaddr_[64] = {};
};

} // namespace Ts2
