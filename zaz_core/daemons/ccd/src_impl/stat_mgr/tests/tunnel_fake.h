// The tunnel as the statistics tests see it: its statistics query answers
// the records a test scripts, on a thread of its own, and record deletions
// are recorded.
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
// Waits for the query threads to end, then forgets everything.
void Reset();

} // namespace tunnel_fake
