// The tunnel's server side, for test peers: a listening pool whose front end
// accepts direct and relayed links, and which opens an accepting tunnel for
// every connection request (a SYN to tunnel id 0) from a device of the user.
// Each accepted tunnel is handed, once open, to the service handler on one
// of the serving threads the side keeps (one per tunnel being served and a
// spare); when the handler returns the tunnel is closed and forgotten. One
// server side per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LocalInfo.h"
#include "Vtunnel.h"

// Runs the service the peer asked for (the SYN's service name) over an open
// tunnel; returns when done. A stop force-closes the tunnel, which ends the
// handler's reads and writes.
using TSS_ServiceHandler = std::function<void(const std::string& serviceName, Ts2::Transport::Vtunnel& tunnel)>;

// Told (on the port mapper's thread) when the gateway would not forward the
// listen port to this device.
struct TSS_UPnPConflict {
    void (*callback)(int event, void* context) = nullptr;
    void* context = nullptr;
};
// The description of the server side's port mapping on the gateway.
inline constexpr char kMappingDescription[] = "ts_peer tunnel server";

// Starts the server side for the local device, with its port mapper, which
// asks the gateway at once to forward the listen port unless another holder
// has it (a refusal goes to the conflict callback with event 25): 0,
// CCD_ERROR_TS_WRONG_STATE when it already runs, CCD_ERROR_NOMEM when no
// serving thread can be made, or the pool's start error (message set).
int TSS_Init(Ts2::LocalInfo* localInfo, TSS_ServiceHandler handler, std::string& errorMessage,
             TSS_UPnPConflict conflict = {});
// Stops the pool (closing every tunnel), waits for the service handlers and
// forgets the pool. Does nothing when not running.
void TSS_Shutdown(void);
// The listening port of the direct links (host order); 0 when not running.
int TSS_GetListenPort(void);

// What the standard services did; owned by the caller and kept until
// TSS_Shutdown returns.
struct TSS_ServiceCounters {
    std::atomic<uint64_t> sunk{0};    // bytes "sink" read
    std::atomic<uint64_t> sourced{0}; // bytes "source" wrote
    std::atomic<int> ended{0};        // services that returned
};

// What "http" answers, as another engine's local service would over a
// tunnel: one request (its header, then the body its Content-Length
// announces) is kept in requests, the next scripted raw reply is written as
// it is (status line, headers, body), and the tunnel closes. A request for a
// path of byPath, or below it ("/" or "?" next), takes that path's reply
// instead (every time: a PC serving its files). With no reply left
// the answer is a bare 503. Each request is handed to kept, when set, under
// the mutex and before its reply goes out, so that whoever has the reply
// also finds the request. Owned by the caller and kept until TSS_Shutdown
// returns.
struct TSS_HttpScript {
    std::mutex mutex;
    std::deque<std::string> replies;
    std::vector<std::pair<std::string, std::string>> byPath; // prefix, raw reply
    std::vector<std::string> requests;
    std::function<void(size_t number, const std::string& request)> kept; // number from 1
};

// A program the peer registered for remote execution, under its name and
// application key, at a version; run takes the request's body (the command
// line) and gives the program's answer, which goes back with 200.
struct TSS_RemoteProgram {
    std::string name;
    std::string key;
    uint64_t version = 0;
    std::function<std::string(const std::string& commandLine)> run;
};

// The services of a test peer: "echo" writes back what it reads; "sink"
// counts what it reads; "source" reads an 8-byte big-endian count and writes
// that many bytes (a counting pattern: byte i is i mod 251); "http" as
// above, when a script is given, and so "rf", "media_rf" and "mm", the names
// under which an engine's local service relays its remote-file and media
// requests; "rexe", the relayed remote-execution requests
// (/rexe/execute/<device>/<name>/<key>/<minimum version>), runs one of the
// programs (404 for a name and key not registered, or older than the
// minimum). Other names end at once.
TSS_ServiceHandler TSS_StandardServices(TSS_ServiceCounters* counters, TSS_HttpScript* http = nullptr,
                                        std::vector<TSS_RemoteProgram> programs = {});
// The PC's play-to programs, as a PC of the family has them registered:
// each answers every command line {"ErrorCode":0}.
std::vector<TSS_RemoteProgram> TSS_PlayToPrograms();
// Byte i of what "source" sends.
inline char TSS_SourceByte(uint64_t i)
{
    return (char)(i % 251);
}
