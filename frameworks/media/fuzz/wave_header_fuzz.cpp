// Arbitrary bytes as a sound: the WAVE walk ends, reads nothing outside the
// bytes, and a duration, when one reads, is a finite number not below 0; the
// player is made exactly when a duration reads or the bytes are a movie.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fw_media.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fw::Data bytes(data, size);
    std::optional<double> seconds = fw::media::probeWaveDuration(bytes);
    if (seconds) {
        ZazFuzz_Require(std::isfinite(*seconds) && *seconds >= 0);
    }
    fw::ErrorPtr error;
    auto player = fw::media::AudioPlayer::create(bytes, &error);
    const bool movie = size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0;
    ZazFuzz_Require((player != nullptr) == (seconds.has_value() || movie));
    ZazFuzz_Require((player == nullptr) == (error != nullptr));
    return 0;
}
