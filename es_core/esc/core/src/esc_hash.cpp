// The contexts are owned by the caller and have no release call, so they
// hold libcrypto's fixed-size low-level records rather than EVP contexts on
// the heap; OpenSSL 3 marks those calls deprecated but keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "esc_hash.h"

#include <openssl/crypto.h>
#include <string.h>

namespace {

// Bits still countable before the 64-bit message length would carry out.
uint64_t BitsLeft(uint32_t low, uint32_t high)
{
    const uint64_t used = (static_cast<uint64_t>(high) << 32) | low;
    return UINT64_MAX - used;
}

// SHA-256 and MD5 share their checks: a block index above 64 (or at 64 when
// finishing) can only come from a context that was never reset or was
// overwritten, and is refused rather than trusted.
template <typename Ctx, int (*Update)(Ctx*, const void*, size_t)>
int BlockInput(Ctx* ctx, const uint8_t* bytes, size_t length)
{
    if (ctx == nullptr || bytes == nullptr || ctx->num > 64) {
        return CSL_SHA256_ERROR;
    }
    if (length == 0) {
        return 0;
    }
    Update(ctx, bytes, length);
    return 0;
}

template <typename Ctx, int (*Final)(unsigned char*, Ctx*)>
int BlockResult(Ctx* ctx, uint8_t* digest)
{
    if (ctx == nullptr || digest == nullptr || ctx->num >= 64) {
        return CSL_SHA256_ERROR;
    }
    Final(digest, ctx);
    // The block and the length are cleared; a new message starts with a reset.
    ctx->Nl = 0;
    ctx->Nh = 0;
    return 0;
}

} // namespace

extern "C" {

int CSL_ResetSha(CSL_ShaContext* context)
{
    if (context == nullptr) {
        return CSL_SHA_ERROR;
    }
    SHA1_Init(&context->ctx);
    return 0;
}

int CSL_InputSha(CSL_ShaContext* context, const uint8_t* bytes, size_t length)
{
    if (context == nullptr || bytes == nullptr) {
        return CSL_SHA_ERROR;
    }
    // The message length is a 64-bit bit count: the bytes that still fit are
    // taken in, and the first one that would overflow it is refused.
    const uint64_t fit = BitsLeft(context->ctx.Nl, context->ctx.Nh) / 8;
    if (static_cast<uint64_t>(length) > fit) {
        SHA1_Update(&context->ctx, bytes, static_cast<size_t>(fit));
        return CSL_SHA_ERROR;
    }
    SHA1_Update(&context->ctx, bytes, length);
    return 0;
}

int CSL_ResultSha(CSL_ShaContext* context, uint8_t digest[CSL_SHA1_DIGESTSIZE])
{
    if (context == nullptr || digest == nullptr) {
        return CSL_SHA_ERROR;
    }
    SHA1_Final(digest, &context->ctx);
    // The block and the length are cleared; a new message starts with a reset.
    context->ctx.Nl = 0;
    context->ctx.Nh = 0;
    return 0;
}

int CSL_ResetHmac(CSL_HmacContext* context, const uint8_t key[CSL_HMAC_KEYSIZE])
{
    if (context == nullptr || key == nullptr) {
        return CSL_SHA_ERROR;
    }
    memset(context->keyBlock, 0, sizeof(context->keyBlock));
    memcpy(context->keyBlock, key, CSL_HMAC_KEYSIZE);
    uint8_t pad[64];
    for (size_t i = 0; i < sizeof(pad); i++) {
        pad[i] = context->keyBlock[i] ^ 0x36;
    }
    CSL_ResetSha(&context->sha);
    CSL_InputSha(&context->sha, pad, sizeof(pad));
    OPENSSL_cleanse(pad, sizeof(pad));
    return 0;
}

int CSL_InputHmac(CSL_HmacContext* context, const uint8_t* bytes, size_t length)
{
    if (context == nullptr) {
        return CSL_SHA_ERROR;
    }
    return CSL_InputSha(&context->sha, bytes, length);
}

int CSL_ResultHmac(CSL_HmacContext* context, uint8_t digest[CSL_SHA1_DIGESTSIZE])
{
    if (context == nullptr || digest == nullptr) {
        return CSL_SHA_ERROR;
    }
    uint8_t inner[CSL_SHA1_DIGESTSIZE];
    CSL_ResultSha(&context->sha, inner);
    uint8_t pad[64];
    for (size_t i = 0; i < sizeof(pad); i++) {
        pad[i] = context->keyBlock[i] ^ 0x5C;
    }
    CSL_ResetSha(&context->sha);
    CSL_InputSha(&context->sha, pad, sizeof(pad));
    CSL_InputSha(&context->sha, inner, sizeof(inner));
    CSL_ResultSha(&context->sha, digest);
    // The key block is a secret: it does not outlive the computation.
    OPENSSL_cleanse(pad, sizeof(pad));
    OPENSSL_cleanse(inner, sizeof(inner));
    OPENSSL_cleanse(context->keyBlock, sizeof(context->keyBlock));
    return 0;
}

int CSL_ResetSha256(CSL_Sha256Context* context)
{
    if (context == nullptr) {
        return CSL_SHA256_ERROR;
    }
    SHA256_Init(&context->ctx);
    return 0;
}

int CSL_InputSha256(CSL_Sha256Context* context, const uint8_t* bytes, size_t length)
{
    return BlockInput<SHA256_CTX, SHA256_Update>(context != nullptr ? &context->ctx : nullptr, bytes, length);
}

int CSL_ResultSha256(CSL_Sha256Context* context, uint8_t digest[CSL_SHA256_DIGESTSIZE])
{
    return BlockResult<SHA256_CTX, SHA256_Final>(context != nullptr ? &context->ctx : nullptr, digest);
}

int MD5Reset(MD5Context* context)
{
    if (context == nullptr) {
        return CSL_SHA256_ERROR;
    }
    MD5_Init(&context->ctx);
    return 0;
}

int MD5Input(MD5Context* context, const uint8_t* bytes, size_t length)
{
    return BlockInput<MD5_CTX, MD5_Update>(context != nullptr ? &context->ctx : nullptr, bytes, length);
}

int MD5Result(MD5Context* context, uint8_t digest[MD5_DIGESTSIZE])
{
    return BlockResult<MD5_CTX, MD5_Final>(context != nullptr ? &context->ctx : nullptr, digest);
}

} // extern "C"
