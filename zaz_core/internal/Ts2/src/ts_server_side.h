// The process-wide record of the tunnel's server side: a listening pool that
// accepts direct links from peers, and the mapper that asks the gateway to
// forward the pool's port. The engine never starts a server side, so the
// record stays empty there; a server side fills it once it listens and
// clears it before it stops.
#pragma once

#include "Vtunnel.h"

namespace Ts2 {
class LocalInfo;
class TSUPnPIGD;
namespace Transport {
class Pool;
}
} // namespace Ts2

// The pool and the mapper stay owned by the server side and must outlive
// the record's hold on them (until TSS_ClearServerRecord returns).
void TSS_FillServerRecord(const Ts2::Transport::VtAddress& udi, Ts2::LocalInfo* localInfo,
                          Ts2::Transport::Pool* pool, Ts2::TSUPnPIGD* mapper);
void TSS_ClearServerRecord(void);
// The listen port of the recorded server side's pool: 0, or -14607 (port
// unchanged) while no server side is recorded.
int TSS_QueryServerListenPort(int& port);

// Called when a relayed route from a peer came up: with the server side
// running, starts its mapper and asks it to make sure that the pool's listen
// port is forwarded. Does nothing otherwise.
void TSS_InsertUPnPConfigCMD(void);
