// The hole-punching module's shared state and its worker.
#pragma once

#include "p2p.h"

namespace p2p {

struct Job {
    uint32_t handle = 0;
    int precheck = 0;
    VPLNet_addr__t local{};
    VPLNet_addr__t remote{};
    void* opaque = nullptr;
    p2p_done_cb_t done = nullptr;
    uint64_t netns = 0; // the proxy socket's network namespace, 0 unknown
};

// Records the write end of the worker's command pair so that p2p_stop can
// wake it.
void RecordCommandEnd(uint32_t handle, VPLSocket_t commandEnd);
// Takes the handle out of the table (before the worker's callback).
void RemoveHandle(uint32_t handle);

// One attempt on the calling worker thread, up to and with its callback;
// frees the job.
void RunAttempt(Job* job);

} // namespace p2p
