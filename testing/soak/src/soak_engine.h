// The engine's process: a helper program that runs engine modules until they
// settle, started, troubled and restarted by the soak.
#pragma once

#include <string>
#include <vector>

#include "soak.h"

namespace zaz::soak {

// How long one start of the engine may take to settle before that counts as
// a finding (it is then killed).
constexpr int kSettleLimitMs = 180000;
// The exit status of a helper the soak killed.
constexpr int kKilledStatus = 128 + 9;
// The exit status of the sync helper whose configuration could not be made.
constexpr int kNotMadeStatus = 3;

// Runs the helper at argv with the fault, and again without it as long as
// the fault ended it, until a start ends settled (status 0). Empty, or the
// finding: a helper that did not settle in time, that ended otherwise than
// the fault explains (an abort, a sanitizer's report), or that never
// settled after its restarts. A start under a failing system call may also
// end with one of `failCallStatuses` (its helper's own "could not go on"),
// and is then started again. `environment` (NAME=VALUE entries) goes to
// every start, the restarts too.
std::string RunUntilSettled(const std::vector<std::string>& argv, const Fault& fault,
                            const std::vector<int>& failCallStatuses = {kNotMadeStatus},
                            const std::vector<std::string>& environment = {});

// The stand-in's CA in a file, and a session ticket as the helpers take it
// on their command line (hexadecimal).
std::string Hex(const std::string& bytes);

} // namespace zaz::soak
