/*
 * Makes and parses UUIDs and wraps OpenSSL digests, HMAC-SHA1 and the platform's random source.
 * The hashing functions share digest descriptions that are fetched at first use and kept for the
 * life of the process. Failures differ by kind: hashing answers an empty result, while random data
 * and UUIDs answer nullopt.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "fw_crypto.h"
#include "fw_log.h"
#include "vpl_random.h"
#include "vpl_types.h"

namespace fw {

namespace {

std::string hex(const unsigned char* bytes, size_t length, const char* digits = "0123456789abcdef")
{
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The digests as the default provider implements them, fetched once: the
// built-in descriptions (EVP_sha1() and the like) are looked up again in
// the provider at each use, which costs as much as hashing a short text.
const EVP_MD* fetched(const char* name, const EVP_MD* builtIn)
{
    // The fetched reference is never released, since the callers below hold it in statics. If the
    // fetch fails, the built-in description still works.
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md != nullptr ? md : builtIn;
}

const EVP_MD* md5()
{
    // A function-local static is initialized once, even when several threads arrive together.
    static const EVP_MD* const md = fetched("MD5", EVP_md5());
    return md;
}

const EVP_MD* sha1Digest()
{
    static const EVP_MD* const md = fetched("SHA1", EVP_sha1());
    return md;
}

const EVP_MD* sha256()
{
    static const EVP_MD* const md = fetched("SHA256", EVP_sha256());
    return md;
}

// Returns raw bytes, not hex. A failure gives an empty string, which hexOf leaves empty, so md5Hex
// then returns "" and not 32 digits.
std::string digest(const EVP_MD* md, std::string_view bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hexOf(const std::string& raw)
{
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

} // namespace

std::optional<UUID> UUID::random()
{
    std::array<uint8_t, 16> b;
    if (VPLRandom_Bytes(b.data(), b.size()) != 0) {
        SystemLog("No random bytes for a UUID");
        return std::nullopt;
    }
    // Only the marked bits are replaced: a random 0xAB in this byte becomes 0x4B, and the other
    // 122 bits of the UUID stay random.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80); // variant 1
    return UUID(b);
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::array<uint8_t, 16> b{};
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The dashes sit where a pair of digits would start, so no pair straddles one. The 36
        // characters less four dashes make 16 pairs, which fill b exactly.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int hi = VPL_HexDigitValue(text[i]);
        const int lo = i + 1 < text.size() ? VPL_HexDigitValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        b[n++] = static_cast<uint8_t>(hi << 4 | lo);
        // Steps over the low digit; the loop itself steps over the high one.
        ++i;
    }
    return UUID(b);
}

std::string UUID::UUIDString() const
{
    const std::string h = hex(bytes_.data(), bytes_.size(), "0123456789ABCDEF");
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

namespace crypto {

std::string md5Hex(std::string_view bytes)
{
    return hexOf(digest(md5(), bytes));
}

std::string sha256Hex(std::string_view bytes)
{
    return hexOf(digest(sha256(), bytes));
}

Data sha1(std::string_view bytes)
{
    return Data(digest(sha1Digest(), bytes));
}

std::string hmacSha1Hex(std::string_view key, std::string_view bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(sha1Digest(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, &length) == nullptr) {
        return {};
    }
    return hex(out, length);
}

std::optional<Data> randomBytes(size_t count)
{
    std::string bytes(count, '\0');
    // A count of zero succeeds with empty data and does not touch the generator.
    if (count != 0 && VPLRandom_Bytes(bytes.data(), count) != 0) {
        SystemLog("No random bytes from the kernel generator");
        return std::nullopt;
    }
    return Data(std::move(bytes));
}

} // namespace crypto
} // namespace fw
