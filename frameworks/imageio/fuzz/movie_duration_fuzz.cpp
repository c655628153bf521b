// Arbitrary bytes as a movie: a duration, when one reads, is a finite number
// of seconds not below 0; nothing reads outside the bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fw_imageio.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<double> seconds = fw::imageio::probeMovieDuration(fw::Data(data, size));
    if (seconds) {
        ZazFuzz_Require(std::isfinite(*seconds) && *seconds >= 0);
    }
    return 0;
}
