// Masks arbitrary bytes, whole and cut into pieces of sizes the input
// chooses, with a known secret written into them in one of the forms the log
// masks. Masking must never throw, every piece must give one log line, and
// the secret must never show, whole or in pieces, whatever surrounds it.
//
// Input: byte 0 picks the form of the secret (low 2 bits) and how many piece
// sizes follow (high bits); then the piece sizes, one byte each; then the
// text, cut in two where the secret goes.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zaz_fuzz.h"
#include "src/vpl_http_log_internal.h"

namespace {

const char kSecret[] = "QZSECRETQZ";

const char* const kForms[][2] = {
    {"<Password>", "</Password>"},
    {"\nX-vq-sessionHandle: ", "\n"},
    {"&serPwd=", "&"},
    {"?serviceTicket=", "&x=1"},
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const int form = data[0] & 3;
    size_t sizeCount = data[0] >> 2;
    size_t at = 1;
    std::vector<size_t> sizes;
    for (; sizeCount > 0 && at < size; sizeCount--, at++)
        sizes.push_back(data[at] == 0 ? 1 : data[at]);
    if (sizes.empty())
        sizes.push_back(size);
    const std::string text(reinterpret_cast<const char*>(data) + at, size - at);
    // Text that spells the secret itself proves nothing.
    if (text.find(kSecret) != std::string::npos)
        return 0;
    const size_t cut = text.size() / 2;
    const std::string body = text.substr(0, cut) + kForms[form][0] + kSecret + kForms[form][1] + text.substr(cut);

    const std::string whole = VPLHttp_FormatLogBuffer("receive body", body.data(), body.size());
    ZazFuzz_Require(whole.find(kSecret) == std::string::npos);
    ZazFuzz_Require(VPLHttp_MaskCredentials(body).find(kSecret) == std::string::npos);

    VPLHttpLogCarry carry;
    size_t index = 0;
    for (size_t from = 0; from < body.size(); index++) {
        const size_t n = std::min(sizes[index % sizes.size()], body.size() - from);
        const std::string line = VPLHttp_FormatLogPiece("receive body", body.data() + from, n, carry);
        ZazFuzz_Require(line.compare(0, 18, "HTTP receive body:") == 0);
        ZazFuzz_Require(line.find(kSecret) == std::string::npos);
        from += n;
    }
    return 0;
}
