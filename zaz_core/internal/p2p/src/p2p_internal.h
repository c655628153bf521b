// The hole-punching module's shared state and its worker.
#pragma once

#include "p2p.h"

namespace p2p {

// The attempt's sockets; whatever is not the result is closed at the end.
// command[0] is polled by the worker, command[1] is written by p2p_stop.
struct Sockets {
    VPLSocket_t active = VPLSOCKET_INVALID;
    VPLSocket_t passive = VPLSOCKET_INVALID;
    VPLSocket_t command[2] = {VPLSOCKET_INVALID, VPLSOCKET_INVALID};

    void CloseAll();
};

struct Job {
    uint32_t handle = 0;
    int precheck = 0;
    VPLNet_addr__t local{};
    VPLNet_addr__t remote{};
    void* opaque = nullptr;
    p2p_done_cb_t done = nullptr;
    Sockets sockets;
    int rv = 0;                             // the attempt's result so far
    VPLSocket_t result = VPLSOCKET_INVALID; // the connected socket, once there
};

// Records the write end of the worker's command pair so that p2p_stop can
// wake it.
void RecordCommandEnd(uint32_t handle, VPLSocket_t commandEnd);
// Takes the handle out of the table (before the worker's callback).
void RemoveHandle(uint32_t handle);

// The attempt up to its wait for the first event, on the calling thread:
// none of its calls waits. True when that wait is due (p2p_stop reaches the
// attempt from then on); false when the attempt is settled already.
bool StartAttempt(Job* job);
// The wait for the first event, then EndAttempt.
void AwaitAndEndAttempt(Job* job);
// Takes the handle out, closes every socket but the result, frees the job and
// calls back, on the calling thread.
void EndAttempt(Job* job);

} // namespace p2p
