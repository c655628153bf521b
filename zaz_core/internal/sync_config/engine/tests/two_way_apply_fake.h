// The two-way apply step as the two-way tests see it: every pass is
// recorded; upload rows stay queued; a download row whose file is already in
// place (the tests put it there) is settled as a download of that content
// would settle it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vpl_time.h"

namespace two_way_fake {

struct Recorder {
    std::mutex mutex;
    std::vector<std::string> calls; // "U<mode>", "D<mode>", "conflict <path>"
    std::atomic<bool> settleDownloads{true};
    std::atomic<uint64_t> stagingDelay{VPLTIME_INVALID}; // next cleanup this long after one
    std::atomic<int> stagingCleanups{0};

    void Reset();
    void Record(const std::string& call);
    std::vector<std::string> Calls();
};

Recorder& Fakes();

} // namespace two_way_fake
