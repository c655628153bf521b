// One request to a receiver, sent on the calling (worker) thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "fw_cast.h"
#include "fw_queue.h"

namespace fw::cast::detail {

struct Reply {
    int status = 0;   // 0 when no answer came
    std::string body; // at most wire::kMaxBodyBytes + 1 bytes are kept
    ErrorPtr error;   // set when no answer came or the body was too long
};

// `query` is appended as is: its parts are made by the kit (a session id of
// checked characters, a number).
Reply send(const std::string& host, uint16_t port, const std::string& method, const std::string& path,
           const std::string& query, const std::string& body, double timeout);

// Runs `block` on `queue` as work of the kit on a worker (a connect, a long
// poll, a request, a probe), counted until it returns, so a test can let all
// of it end before what it talks to (the receivers, the clock) goes away.
void runCounted(const dispatch::Queue& queue, dispatch::Block block);
// Waits until no counted work runs, `limit` of the platform clock at most;
// false when some still does.
bool waitForWork(std::chrono::milliseconds limit);

} // namespace fw::cast::detail
