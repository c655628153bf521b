// Runs outside text through every URI and Range helper the server side uses
// on a request: path, segments, query parameters, percent-decoding, Range
// parsing and the byte interval of each range over an entity size taken from
// the input. Besides staying inside the text, the results must hold what the
// helpers promise: decoding undoes encoding, and an accepted interval lies
// inside the entity.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vpl_http_uri.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t entitySize = 0;
    if (size >= 8) {
        memcpy(&entitySize, data, 8);
        entitySize %= 1ull << 40;
    }
    std::string text(reinterpret_cast<const char*>(data), size);

    std::string path;
    VPLHttp_GetUriPath(text, path);
    std::vector<std::string> segments;
    VPLHttp_SplitUri(text, segments);
    std::map<std::string, std::string> params;
    VPLHttp_SplitQueryString(text, params);
    std::string decoded;
    VPLHttp_DecodeUri(text, decoded);
    VPLHttp_DecodeUriOrEmpty(text);

    std::string again;
    if (VPLHttp_DecodeUri(VPLHttp_EncodeUri(text, "/"), again) != 0 || again != text) {
        abort();
    }

    std::vector<std::pair<std::string, std::string>> ranges;
    VPLHttp_ParseRangeHeader(text, ranges);
    for (const auto& range : ranges) {
        uint64_t first = 0, last = 0;
        if (VPLHttp_GetRangeInterval(range, entitySize, first, last) == 0 && (first > last || last >= entitySize)) {
            abort();
        }
    }
    std::string trimmed = text;
    VPLHttp_Trim(trimmed);
    return 0;
}
