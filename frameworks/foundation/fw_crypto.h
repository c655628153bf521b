// Random identifiers and the digests the application signs and checks with:
// UUIDs and random bytes from the platform's kernel generator (never a
// seeded pseudo-random one), MD5, SHA-1, SHA-256 and HMAC-SHA1 over libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fw_value.h"

namespace fw {

class UUID {
public:
    // Version 4 from the platform's random bytes; none when the kernel
    // generator fails.
    static std::optional<UUID> random();
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in either case; none otherwise.
    static std::optional<UUID> fromString(std::string_view text);

    // Upper-case hexadecimal in the 8-4-4-4-12 form.
    std::string UUIDString() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const UUID&) const = default;

private:
    explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<uint8_t, 16> bytes_;
};

namespace crypto {

// Lower-case hexadecimal digests.
std::string md5Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);
std::string hmacSha1Hex(std::string_view key, std::string_view bytes);
// The 20 raw bytes.
Data sha1(std::string_view bytes);
// `count` bytes from the platform's kernel generator, for salts and keys;
// none when it fails.
std::optional<Data> randomBytes(size_t count);

inline std::string md5Hex(const Data& data) { return md5Hex(std::string_view(data.bytes())); }
inline std::string sha256Hex(const Data& data) { return sha256Hex(std::string_view(data.bytes())); }
inline Data sha1(const Data& data) { return sha1(std::string_view(data.bytes())); }

} // namespace crypto
} // namespace fw
