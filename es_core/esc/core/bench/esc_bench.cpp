// SHA-1, MD5 and AES-128-CBC through this module's interfaces beside the same
// work through libcrypto's EVP calls, on 1 KiB and 1 MiB buffers. Compare the
// pairs' bytes per second: a ratio well below 1 means a slow wrapper.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "esc_aes.h"
#include "esc_hash.h"

namespace {

std::vector<uint8_t> Buffer(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

void Ours_Sha1(benchmark::State& state)
{
    const auto data = Buffer(static_cast<size_t>(state.range(0)));
    uint8_t out[20];
    for (auto _ : state) {
        CSL_ShaContext ctx;
        CSL_ResetSha(&ctx);
        CSL_InputSha(&ctx, data.data(), data.size());
        CSL_ResultSha(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Ours_Md5(benchmark::State& state)
{
    const auto data = Buffer(static_cast<size_t>(state.range(0)));
    uint8_t out[16];
    for (auto _ : state) {
        MD5Context ctx;
        MD5Reset(&ctx);
        MD5Input(&ctx, data.data(), data.size());
        MD5Result(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Evp_Digest(benchmark::State& state, const EVP_MD* md)
{
    const auto data = Buffer(static_cast<size_t>(state.range(0)));
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Evp_Sha1(benchmark::State& state) { Evp_Digest(state, EVP_sha1()); }
void Evp_Md5(benchmark::State& state) { Evp_Digest(state, EVP_md5()); }

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

void Ours_Aes128Cbc(benchmark::State& state)
{
    const auto data = Buffer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        aes_SwEncrypt(kKey, kIv, data.data(), static_cast<uint32_t>(data.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Evp_Aes128Cbc(benchmark::State& state)
{
    const auto data = Buffer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(Ours_Sha1)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Evp_Sha1)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Ours_Md5)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Evp_Md5)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Ours_Aes128Cbc)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Evp_Aes128Cbc)->Arg(1024)->Arg(1 << 20);
