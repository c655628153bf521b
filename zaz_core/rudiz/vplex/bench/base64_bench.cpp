// Base64 of 1 MiB, encoded and decoded, beside libcrypto's block calls.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "vplex_base64.h"
#include "zaz_bench_compare.h"

int main()
{
    const size_t kSize = 1 << 20;
    std::vector<unsigned char> in(kSize);
    for (size_t i = 0; i < kSize; i++) {
        in[i] = static_cast<unsigned char>(i * 131 + 17);
    }
    size_t textSize = 0;
    VPL_EncodeBase64(in.data(), kSize, nullptr, &textSize, false, false);
    std::vector<char> ours(textSize);
    std::vector<unsigned char> theirs(textSize + 1);
    auto encodeOurs = [&] {
        size_t n = ours.size();
        VPL_EncodeBase64(in.data(), kSize, ours.data(), &n, false, false);
    };
    auto encodeEvp = [&] { EVP_EncodeBlock(theirs.data(), in.data(), static_cast<int>(kSize)); };
    encodeOurs();
    encodeEvp();
    zaz_bench::Require(std::string(ours.data()) == std::string(reinterpret_cast<char*>(theirs.data())), "encode");

    const int textLen = static_cast<int>(textSize - 1);
    std::vector<unsigned char> backOurs(kSize);
    std::vector<unsigned char> backEvp(kSize + 3);
    auto decodeOurs = [&] {
        size_t n = backOurs.size();
        VPL_DecodeBase64(ours.data(), static_cast<size_t>(textLen), backOurs.data(), &n);
    };
    auto decodeEvp = [&] { EVP_DecodeBlock(backEvp.data(), theirs.data(), textLen); };
    decodeOurs();
    decodeEvp();
    zaz_bench::Require(backOurs == in && std::equal(in.begin(), in.end(), backEvp.begin()), "decode");

    zaz_bench::Options o;
    o.unit = "B";
    o.unitsPerOp = static_cast<double>(kSize);
    zaz_bench::Compare(
        "Base64 encode 1 MiB",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                encodeOurs();
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                encodeEvp();
            }
        },
        o);
    zaz_bench::Compare(
        "Base64 decode 1 MiB",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                decodeOurs();
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                decodeEvp();
            }
        },
        o);
    return 0;
}
