// One request to a receiver, sent on the calling (worker) thread.
#pragma once

#include <cstdint>
#include <string>

#include "fw_cast.h"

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

} // namespace fw::cast::detail
