// Feeds outside bytes to the transfer's response handling the way libcurl
// does: header lines one at a time (interim answers, trailers and broken
// lines included) until a final response's header ends, then the rest as the
// body, then the end of the transfer. Whatever the bytes, the status, the
// fields and the expected length stay consistent, and nothing is read
// outside them.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ns_url_connection_helper.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    NSURLConnectionHelper helper;
    // The first byte turns on the debug log of headers and body, which masks
    // credentials as it goes.
    helper.isDebugging = size > 0 && (data[0] & 1) != 0;
    size_t at = 0;
    while (at < size && !helper.responseSeen) {
        size_t end = at;
        while (end < size && text[end] != '\n') {
            end++;
        }
        if (end == size) {
            break; // a header line without its end: the rest is not header
        }
        helper.didReceiveHeaderLine(text + at, end + 1 - at);
        at = end + 1;
    }
    if (helper.responseSeen) {
        if (helper.getStatusCode() < 200) {
            abort();
        }
        std::string length;
        bool has = helper.findHeader("Content-Length", length);
        if (helper.expectedLength < -1 || (!has && helper.expectedLength != -1)) {
            abort();
        }
        // The body in two pieces, as it often arrives.
        size_t half = at + (size - at) / 2;
        helper.didReceiveData(text + at, half - at);
        helper.didReceiveData(text + half, size - half);
        // A body declared (or found) larger than the in-memory cap is
        // refused and nothing of it is kept; any other is kept whole.
        if (helper.bodyOverMemoryCap ? !helper.responseData.empty() : helper.responseData.size() != size - at) {
            abort();
        }
    }
    helper.didFinishLoading();
    return 0;
}
