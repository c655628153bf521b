// AES-128-CBC on the small buffers the engine encrypts (notification packets,
// tunnel packets) and SHA-1 / MD5 on a large one, each beside libcrypto's EVP
// interface with one context reused, as a careful caller of it would write.
#include <openssl/evp.h>

#include <vector>

#include "esc_aes.h"
#include "esc_hash.h"
#include "zaz_bench_compare.h"

namespace {

std::vector<uint8_t> Buffer(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++) {
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return b;
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// The reference: one context, key set once, the IV set for every message.
struct EvpAes {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EvpAes()
    {
        EVP_EncryptInit_ex2(ctx, EVP_aes_128_cbc(), kKey, kIv, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~EvpAes() { EVP_CIPHER_CTX_free(ctx); }
    void Encrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
    {
        int len = 0;
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, kIv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    }
};

struct EvpDigest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md;
    explicit EvpDigest(const EVP_MD* md) : md(md) {}
    ~EvpDigest() { EVP_MD_CTX_free(ctx); }
    void Run(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
    {
        unsigned len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, out.data(), &len);
    }
};

void AesRows()
{
    const auto in = Buffer(64);
    std::vector<uint8_t> ours(64);
    std::vector<uint8_t> theirs(64);
    EvpAes evp;
    aes_SwEncrypt(kKey, kIv, in.data(), 64, ours.data());
    evp.Encrypt(in, theirs);
    zaz_bench::Require(ours == theirs, "aes_SwEncrypt against EVP");

    AesKeyInstance key;
    Aes_MakeKey(&key, AES_DIR_ENCRYPT, 128, kKey);
    AesCipherInstance cipher;
    Aes_CipherInit(&cipher, AES_MODE_CBC, kIv);
    std::vector<uint8_t> kept(64);
    Aes_BlockEncrypt(&cipher, &key, in.data(), 64 * 8, kept.data());
    zaz_bench::Require(kept == theirs, "Aes_BlockEncrypt against EVP");

    zaz_bench::Options o;
    o.unit = "B";
    o.unitsPerOp = 64;
    auto ref = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            evp.Encrypt(in, theirs);
        }
    };
    zaz_bench::Compare(
        "AES-128-CBC 64 B, aes_SwEncrypt",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                aes_SwEncrypt(kKey, kIv, in.data(), 64, ours.data());
            }
        },
        ref, o);
    zaz_bench::Compare(
        "AES-128-CBC 64 B, Aes_BlockEncrypt, key kept",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                Aes_CipherInit(&cipher, AES_MODE_CBC, kIv);
                Aes_BlockEncrypt(&cipher, &key, in.data(), 64 * 8, kept.data());
            }
        },
        ref, o);
}

void DigestRows()
{
    const auto in = Buffer(1 << 20);
    zaz_bench::Options o;
    o.unit = "B";
    o.unitsPerOp = static_cast<double>(in.size());

    std::vector<uint8_t> ours(CSL_SHA1_DIGESTSIZE);
    std::vector<uint8_t> theirs(CSL_SHA1_DIGESTSIZE);
    EvpDigest sha1(EVP_sha1());
    auto oursSha1 = [&] {
        CSL_ShaContext ctx;
        CSL_ResetSha(&ctx);
        CSL_InputSha(&ctx, in.data(), in.size());
        CSL_ResultSha(&ctx, ours.data());
    };
    oursSha1();
    sha1.Run(in, theirs);
    zaz_bench::Require(ours == theirs, "SHA-1");
    zaz_bench::Compare(
        "SHA-1 1 MiB",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                oursSha1();
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                sha1.Run(in, theirs);
            }
        },
        o);

    std::vector<uint8_t> oursMd5(MD5_DIGESTSIZE);
    std::vector<uint8_t> theirsMd5(MD5_DIGESTSIZE);
    EvpDigest md5(EVP_md5());
    auto runOursMd5 = [&] {
        MD5Context ctx;
        MD5Reset(&ctx);
        MD5Input(&ctx, in.data(), in.size());
        MD5Result(&ctx, oursMd5.data());
    };
    runOursMd5();
    md5.Run(in, theirsMd5);
    zaz_bench::Require(oursMd5 == theirsMd5, "MD5");
    zaz_bench::Compare(
        "MD5 1 MiB",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                runOursMd5();
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                md5.Run(in, theirsMd5);
            }
        },
        o);
}

} // namespace

int main()
{
    AesRows();
    DigestRows();
    return 0;
}
