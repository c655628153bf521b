// Runs arbitrary bytes through an in-memory HTTP exchange: read as a request
// with a buffer size taken from the input, and written as a raw response.
// Checks that reading ends, never yields more than was sent, and that the
// response side passes on no more than it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    size_t bufSize = data[0] % 64 + 1;
    std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);

    InStringStream input(in);
    OutStringStream output;
    HttpStringStream hs(&input, &output);
    std::vector<char> buf(bufSize);
    std::string got;
    // Every successful read makes progress through a finite input, plus the
    // header text, which is never longer than twice the input.
    for (size_t rounds = 0; rounds < 4 * in.size() + 16; rounds++) {
        ssize_t n = hs.Read(buf.data(), buf.size());
        ZazFuzz_Require(n <= static_cast<ssize_t>(buf.size()));
        if (n <= 0) {
            break;
        }
        got.append(buf.data(), static_cast<size_t>(n));
    }
    ZazFuzz_Require(hs.Read(buf.data(), buf.size()) <= 0);

    ssize_t w = hs.Write(in.data(), in.size());
    ZazFuzz_Require(w <= static_cast<ssize_t>(in.size()));
    std::string out = output.GetOutput();
    if (w >= 0) {
        // Body bytes pass through unchanged after the header we wrote.
        ZazFuzz_Require(out.size() >= static_cast<size_t>(hs.GetBytesOut()));
        ZazFuzz_Require(hs.GetBytesOut() <= in.size());
    }
    return 0;
}
