// The tunnel as the tests of its callers see it: its statistics query
// answers the records a test scripts, on a thread of its own (or fails as
// when the tunnel is not running), record deletions are recorded, and its
// ports are the ones a test sets. Virtual tunnels record how they were
// opened and the bytes written to them, and answer the raw bytes a test
// scripts, ending as the script says. A peer answers only once the
// request's header has been written to it; until then reads time out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "ts_external.h"

namespace tunnel_fake {

// The records the next queries append (each query takes them all).
void ScriptRecords(const std::list<TSAnalysisRecord>& records);
// Queries made so far, with the window each asked for.
std::vector<int64_t> QueryWindows();
// The clocks TS_DeleteAnalysisData was called with.
std::vector<uint64_t> Deletions();
// The ports the tunnel and its external server report; negative (the
// default) reports CCD_ERROR_NOT_RUNNING.
void SetPorts(int tunnelPort, int extPort);
// Whether the statistics query answers (the default) or fails with
// CCD_ERROR_NOT_RUNNING, starting no thread.
void SetQueryAnswers(bool answers);
// The refresh hooks' calls so far: "devices(<user>,<device>)" and
// "refresh(<device>)".
std::vector<std::string> Refreshes();
// ---- virtual tunnels ----

// How the peer of the next opened tunnel answers.
struct Answer {
    // TS_Open's result; a failure opens nothing.
    int openResult = 0;
    // The raw bytes the peer sends (status line, headers, body as it
    // frames it: with a length, chunked, or until the close).
    std::string bytes;
    // Reads yield at most this many bytes each (0: as many as fit).
    size_t pieceSize = 0;
    // Called before each piece is handed to a read (index from 0), on the
    // reading thread: paces the answer or holds it.
    std::function<void(size_t index)> beforePiece;
    // What reads get once the bytes are out.
    enum class End {
        Close,   // the peer closed the tunnel: CCD_ERROR_TS_ABORTED
        Timeout, // CCD_ERROR_TS_TIMEOUT on every read until the tunnel is closed
        Stall,   // the read waits until the tunnel is closed here
    } end = End::Close;
};
// Queues the answer of the next TS_Open. A tunnel opened with none queued
// sends nothing and ends as End::Close.
void ScriptAnswer(const Answer& answer);

// One tunnel opened so far, in the order of opening.
struct Opened {
    TsOpenParams params;
    std::string written; // every byte TS_Write took
    bool closed = false;
};
std::vector<Opened> Tunnels();
// Waits (at most limitMs of real time, as a guard) until a read waits on a
// stalled tunnel; false when none did.
bool WaitForStalledRead(int limitMs = 10000);

// Waits for the query threads to end, then forgets everything and goes back
// to the defaults (an open tunnel is forgotten as when closed).
void Reset();

} // namespace tunnel_fake
