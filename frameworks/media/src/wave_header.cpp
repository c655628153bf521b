// The RIFF WAVE header walk. Sound photos come from shared files, so every
// chunk size is checked against the bytes that remain and the walk gives up
// after a fixed number of chunks: garbage ends in "no duration", never in a
// read past the end or an endless loop.
#include <cstring>

#include "fw_media.h"

namespace fw::media {

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::optional<double> probeWaveDuration(const Data& data)
{
    const uint8_t* bytes = data.data();
    const size_t size = data.length();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::optional<uint32_t> byteRate;
    std::optional<uint32_t> dataSize;
    size_t offset = 12;
    for (int chunk = 0; chunk < kMaxWaveChunks; chunk++) {
        if (size - offset < 8) {
            return std::nullopt;
        }
        const uint8_t* header = bytes + offset;
        const uint32_t length = le32(header + 4);
        const size_t remaining = size - offset - 8;
        if (length > remaining) {
            return std::nullopt;
        }
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (length < 16) {
                return std::nullopt;
            }
            byteRate = le32(header + 8 + 8);
        } else if (std::memcmp(header, "data", 4) == 0) {
            dataSize = length;
        }
        if (byteRate && dataSize) {
            if (*byteRate == 0) {
                return std::nullopt;
            }
            return double(*dataSize) / double(*byteRate);
        }
        // Chunks are padded to an even length; the pad byte may be missing
        // after the last one.
        const size_t padded = size_t(length) + (length & 1u);
        offset += 8 + (padded <= remaining ? padded : remaining);
    }
    return std::nullopt;
}

} // namespace fw::media
