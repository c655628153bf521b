// Layout of the native certificate format, shared by the crypto core and the
// certificate functions.
#pragma once

#include <stdint.h>

namespace esc {

constexpr uint32_t kSigRsa4096Sha1 = 0x00010000;
constexpr uint32_t kSigRsa2048Sha1 = 0x00010001;
constexpr uint32_t kSigEccSha1 = 0x00010002;
constexpr uint32_t kSigRsa4096Sha256 = 0x00010003;
constexpr uint32_t kSigRsa2048Sha256 = 0x00010004;
constexpr uint32_t kSigEccSha256 = 0x00010005;

constexpr uint32_t kKeyTypeRsa4096 = 0;
constexpr uint32_t kKeyTypeRsa2048 = 1;
constexpr uint32_t kKeyTypeEcc = 2;

constexpr uint32_t kSignatureOffset = 4;
// Offsets inside the body.
constexpr uint32_t kIssuerOffset = 0;
constexpr uint32_t kKeyTypeOffset = 64;
constexpr uint32_t kNameOffset = 68;
constexpr uint32_t kPublicKeyOffset = 136;
constexpr uint32_t kNameSize = 64;
constexpr uint32_t kRsaBodySize = 448;
constexpr uint32_t kEccBodySize = 256;

struct NativeLayout {
    uint32_t headerSize;
    uint32_t sigBytes;
    bool sha256;
};

inline uint32_t ReadBe32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// False for anything but the six native signature types.
inline bool NativeHeader(uint32_t sigType, NativeLayout* out)
{
    switch (sigType) {
    case kSigRsa4096Sha1:
        *out = {576, 512, false};
        return true;
    case kSigRsa2048Sha1:
        *out = {320, 256, false};
        return true;
    case kSigEccSha1:
        *out = {128, 60, false};
        return true;
    case kSigRsa4096Sha256:
        *out = {576, 512, true};
        return true;
    case kSigRsa2048Sha256:
        *out = {320, 256, true};
        return true;
    case kSigEccSha256:
        *out = {128, 60, true};
        return true;
    default:
        return false;
    }
}

} // namespace esc
