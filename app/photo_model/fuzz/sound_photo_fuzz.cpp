// Arbitrary bytes as a photo with sound: the buffered search from the end
// finds what a search two bytes at a time finds, and the sound it finds
// starts with the 3GP header inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "fuzz_setup.h"
#include "vql_jpeg_walks.h"

namespace {

constexpr uint8_t kHeader[11] = {0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70, 0x33, 0x67, 0x70};

bool endsWithMarker(const uint8_t* data, size_t size)
{
    static const char kMarker[] = "orvosp";
    if (size < 6) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        uint8_t c = data[size - 6 + i];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != kMarker[i]) {
            return false;
        }
    }
    return true;
}

std::optional<uint64_t> slowSearch(const uint8_t* data, size_t size)
{
    if (!endsWithMarker(data, size)) {
        return std::nullopt;
    }
    for (size_t u = size; u-- > 0;) {
        if (u + 13 <= size && data[u] == 0xFF && data[u + 1] == 0xD9 && std::memcmp(data + u + 2, kHeader, 11) == 0) {
            return u + 2;
        }
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    photoFormatsFuzzSetUp("app_sound_photo_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) {
        return 0;
    }
    const jpeg_walks::MemorySource source(data, size);
    std::optional<uint64_t> start = jpeg_walks::soundStart(source);
    ZazFuzz_Require(start == slowSearch(data, size));
    if (start) {
        ZazFuzz_Require(*start + 11 <= size && std::memcmp(data + *start, kHeader, 11) == 0);
    }
    return 0;
}
