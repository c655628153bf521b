// The tunnel as the tests of its callers see it: its statistics query
// answers the records a test scripts, on a thread of its own (or fails as
// when the tunnel is not running), record deletions are recorded, and its
// ports are the ones a test sets.
#pragma once

#include <cstdint>
#include <list>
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
// Waits for the query threads to end, then forgets everything and goes back
// to the defaults.
void Reset();

} // namespace tunnel_fake
