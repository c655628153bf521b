// Feeds arbitrary session tokens to their decoder: the input as the token
// itself (first byte 0), or as the JSON the token carries (Base64-encoded
// here first), so that the fuzzer reaches the members without having to
// find Base64. Whatever the token: it decodes, with the ids the halves
// name, or it is refused with the name of what is missing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session_token_decode.h"
#include "vplex_base64.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1 << 16)) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string token = rest;
    if (data[0] != 0) {
        std::vector<char> buf(rest.size() / 3 * 4 + 8);
        size_t len = buf.size();
        VPL_EncodeBase64(rest.data(), rest.size(), buf.data(), &len, false, false);
        token.assign(buf.data(), len);
    }
    rudiz::ias::DeviceSessionInfoBlob blob;
    uint64_t userId = 0, deviceId = 0;
    const char* missing = SessionToken_Decode(token, blob, userId, deviceId);
    if (missing != nullptr) {
        ZazFuzz_Require(*missing != '\0');
        return 0;
    }
    ZazFuzz_Require(blob.has_usercreds() && blob.has_devicecreds());
    ZazFuzz_Require(userId == blob.usercreds().userid());
    ZazFuzz_Require(deviceId == blob.devicecreds().header().deviceid());
    return 0;
}
