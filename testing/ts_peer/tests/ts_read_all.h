// Reading a tunnel to the end of what a test expects, for the tests of the
// test peer.
#pragma once

#include <string>
#include <vector>

#include "ccd_error.h"
#include "ts_external.h"

// Everything the handle gives until want bytes came or a read fails (its
// code in *failure). A read time-out waits again (the peer's threads may be
// slow to run on a loaded machine), up to a generous limit, unless
// timeoutEnds.
inline std::string TsPeer_ReadAll(TSIOHandle_t handle, size_t want, int* failure = nullptr, bool timeoutEnds = false)
{
    std::string got;
    std::vector<char> buf(64 * 1024);
    std::string message;
    int timeouts = 0;
    while (got.size() < want) {
        size_t length = buf.size();
        int rv = TS_Read(handle, buf.data(), length, message);
        if (rv == CCD_ERROR_TS_TIMEOUT && !timeoutEnds && ++timeouts < 60) {
            continue;
        }
        if (rv != 0) {
            if (failure != nullptr) {
                *failure = rv;
            }
            break;
        }
        got.append(buf.data(), length);
    }
    return got;
}
