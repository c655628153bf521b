// SHA-1, MD5 and AES-128-CBC through this module's interfaces beside the same
// work through libcrypto's EVP calls, on 1 KiB and 1 MiB buffers. Each of our
// benchmarks also times both for the same number of rounds right after and
// reports throughput_ratio_to_evp (our bytes per second over EVP's): close to
// 1 is expected, well below 1 means a slow wrapper.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <vector>

#include "esc_aes.h"
#include "esc_hash.h"

namespace {

std::vector<uint8_t> Buffer(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

void OursSha1(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    CSL_ShaContext ctx;
    CSL_ResetSha(&ctx);
    CSL_InputSha(&ctx, in.data(), in.size());
    CSL_ResultSha(&ctx, out.data());
}

void OursMd5(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    MD5Context ctx;
    MD5Reset(&ctx);
    MD5Input(&ctx, in.data(), in.size());
    MD5Result(&ctx, out.data());
}

void OursAes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    aes_SwEncrypt(kKey, kIv, in.data(), static_cast<uint32_t>(in.size()), out.data());
}

void EvpDigest(const EVP_MD* md, const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    unsigned len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
}

void EvpSha1(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    EvpDigest(EVP_sha1(), in, out);
}
void EvpMd5(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    EvpDigest(EVP_md5(), in, out);
}

void EvpAes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
}

using Op = void (*)(const std::vector<uint8_t>&, std::vector<uint8_t>&);

double SecondsFor(int64_t rounds, Op op, const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; i++) {
        op(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(benchmark::State& state, Op op, Op reference)
{
    const auto in = Buffer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(in.size() + 64);
    for (auto _ : state) {
        op(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    if (reference != nullptr) {
        const int64_t rounds = static_cast<int64_t>(state.iterations());
        const double ours = SecondsFor(rounds, op, in, out);
        const double evp = SecondsFor(rounds, reference, in, out);
        state.counters["throughput_ratio_to_evp"] = ours > 0 ? evp / ours : 0;
    }
}

void Ours_Sha1(benchmark::State& s)
{
    Run(s, OursSha1, EvpSha1);
}
void Evp_Sha1(benchmark::State& s)
{
    Run(s, EvpSha1, nullptr);
}
void Ours_Md5(benchmark::State& s)
{
    Run(s, OursMd5, EvpMd5);
}
void Evp_Md5(benchmark::State& s)
{
    Run(s, EvpMd5, nullptr);
}
void Ours_Aes128Cbc(benchmark::State& s)
{
    Run(s, OursAes, EvpAes);
}
void Evp_Aes128Cbc(benchmark::State& s)
{
    Run(s, EvpAes, nullptr);
}

} // namespace

BENCHMARK(Ours_Sha1)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Evp_Sha1)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Ours_Md5)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Evp_Md5)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Ours_Aes128Cbc)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Evp_Aes128Cbc)->Arg(1024)->Arg(1 << 20);
