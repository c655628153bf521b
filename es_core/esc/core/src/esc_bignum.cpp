#include "esc_bignum.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <string.h>

#include <memory>
#include <vector>

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

Bn NewBn()
{
    return Bn(BN_new());
}

// Little-endian word arrays to and from libcrypto's numbers.
Bn FromWords(const uint32_t* a, int words)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(words) * 4);
    BigNum_Encode(bytes.data(), static_cast<int>(bytes.size()), a, words);
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Writes the low `words` words of n; false when n does not fit.
bool ToWords(uint32_t* out, int words, const BIGNUM* n)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(words) * 4);
    if (BN_bn2binpad(n, bytes.data(), static_cast<int>(bytes.size())) < 0) {
        return false;
    }
    BigNum_Decode(out, words, bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

// Curve-side elements: 8 words, most significant first.
Bn FromElement(const uint32_t e[EC233_WORDS])
{
    uint8_t bytes[EC233_WORDS * 4];
    for (int i = 0; i < EC233_WORDS; i++) {
        bytes[i * 4] = static_cast<uint8_t>(e[i] >> 24);
        bytes[i * 4 + 1] = static_cast<uint8_t>(e[i] >> 16);
        bytes[i * 4 + 2] = static_cast<uint8_t>(e[i] >> 8);
        bytes[i * 4 + 3] = static_cast<uint8_t>(e[i]);
    }
    return Bn(BN_bin2bn(bytes, sizeof(bytes), nullptr));
}

void ToElement(uint32_t e[EC233_WORDS], const BIGNUM* n)
{
    uint8_t bytes[EC233_WORDS * 4];
    if (BN_bn2binpad(n, bytes, sizeof(bytes)) < 0) {
        memset(bytes, 0, sizeof(bytes));
    }
    for (int i = 0; i < EC233_WORDS; i++) {
        e[i] = (static_cast<uint32_t>(bytes[i * 4]) << 24) | (static_cast<uint32_t>(bytes[i * 4 + 1]) << 16) |
               (static_cast<uint32_t>(bytes[i * 4 + 2]) << 8) | bytes[i * 4 + 3];
    }
}

bool IsZeroElement(const uint32_t e[EC233_WORDS])
{
    uint32_t acc = 0;
    for (int i = 0; i < EC233_WORDS; i++) {
        acc |= e[i];
    }
    return acc == 0;
}

// The curve is built once and only read afterwards, so it is shared freely.
const EC_GROUP* Group()
{
    static const EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_sect233r1);
    return group;
}

const int kReduction[] = {233, 74, 0, -1};

Point ToPoint(const Ec233Point* p, BN_CTX* ctx)
{
    const EC_GROUP* g = Group();
    if (g == nullptr) {
        return nullptr;
    }
    Point point(EC_POINT_new(g));
    if (!point) {
        return nullptr;
    }
    if (IsZeroElement(p->x) && IsZeroElement(p->y)) {
        EC_POINT_set_to_infinity(g, point.get());
        return point;
    }
    Bn x = FromElement(p->x);
    Bn y = FromElement(p->y);
    if (!x || !y || EC_POINT_set_affine_coordinates(g, point.get(), x.get(), y.get(), ctx) != 1) {
        return nullptr;
    }
    return point;
}

int FromPoint(Ec233Point* out, const EC_POINT* point, BN_CTX* ctx)
{
    const EC_GROUP* g = Group();
    memset(out, 0, sizeof(*out));
    if (EC_POINT_is_at_infinity(g, point)) {
        return 0;
    }
    Bn x = NewBn();
    Bn y = NewBn();
    if (!x || !y || EC_POINT_get_affine_coordinates(g, point, x.get(), y.get(), ctx) != 1) {
        return -1;
    }
    ToElement(out->x, x.get());
    ToElement(out->y, y.get());
    return 0;
}

std::unique_ptr<EVP_PKEY, PkeyFree> PkeyFromData(const char* type, OSSL_PARAM* params)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

} // namespace

extern "C" {

uint32_t BigNum_Add(uint32_t* result, const uint32_t* a, const uint32_t* b, int words)
{
    Bn x = FromWords(a, words);
    Bn y = FromWords(b, words);
    Bn sum = NewBn();
    if (!x || !y || !sum || BN_add(sum.get(), x.get(), y.get()) != 1) {
        return 0;
    }
    const uint32_t carry = BN_is_bit_set(sum.get(), words * 32) ? 1 : 0;
    BN_mask_bits(sum.get(), words * 32);
    ToWords(result, words, sum.get());
    return carry;
}

uint32_t BigNum_Sub(uint32_t* result, const uint32_t* a, const uint32_t* b, int words)
{
    Bn x = FromWords(a, words);
    Bn y = FromWords(b, words);
    Bn diff = NewBn();
    if (!x || !y || !diff || BN_sub(diff.get(), x.get(), y.get()) != 1) {
        return 0;
    }
    uint32_t borrow = 0;
    if (BN_is_negative(diff.get())) {
        // Wrap around modulo 2^(32 x words), as word-wise subtraction would.
        Bn wrap = NewBn();
        BN_set_bit(wrap.get(), words * 32);
        BN_add(diff.get(), diff.get(), wrap.get());
        borrow = 1;
    }
    ToWords(result, words, diff.get());
    return borrow;
}

void BigNum_Mul(uint32_t* result, const uint32_t* a, const uint32_t* b, int words)
{
    BnCtx ctx(BN_CTX_new());
    Bn x = FromWords(a, words);
    Bn y = FromWords(b, words);
    Bn product = NewBn();
    if (!ctx || !x || !y || !product || BN_mul(product.get(), x.get(), y.get(), ctx.get()) != 1) {
        memset(result, 0, static_cast<size_t>(words) * 2 * sizeof(uint32_t));
        return;
    }
    ToWords(result, words * 2, product.get());
}

int BigNum_Cmp(const uint32_t* a, const uint32_t* b, int words)
{
    for (int i = words - 1; i >= 0; i--) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

int BigNum_Digits(const uint32_t* a, int words)
{
    int n = words;
    while (n > 0 && a[n - 1] == 0) {
        n--;
    }
    return n;
}

int BigNum_Mod(uint32_t* remainder, uint32_t* quotient, const uint32_t* number, int numWords, const uint32_t* modulus,
               int modWords)
{
    BnCtx ctx(BN_CTX_new());
    Bn n = FromWords(number, numWords);
    Bn m = FromWords(modulus, modWords);
    Bn q = NewBn();
    Bn r = NewBn();
    if (!ctx || !n || !m || !q || !r || BN_is_zero(m.get()) ||
        BN_div(q.get(), r.get(), n.get(), m.get(), ctx.get()) != 1) {
        return -1;
    }
    ToWords(remainder, modWords, r.get());
    if (quotient != nullptr) {
        ToWords(quotient, numWords, q.get());
    }
    return 0;
}

int BigNum_ModInv(uint32_t* result, const uint32_t* a, const uint32_t* modulus, int words)
{
    BnCtx ctx(BN_CTX_new());
    Bn x = FromWords(a, words);
    Bn m = FromWords(modulus, words);
    Bn inv = NewBn();
    if (!ctx || !x || !m || !inv || BN_is_zero(m.get())) {
        return -1;
    }
    ERR_set_mark();
    const BIGNUM* found = BN_mod_inverse(inv.get(), x.get(), m.get(), ctx.get());
    ERR_pop_to_mark();
    if (found == nullptr) {
        return -1;
    }
    ToWords(result, words, inv.get());
    return 0;
}

int BigNum_ModExp(uint32_t* result, const uint32_t* x, uint32_t exponent, const uint32_t* modulus, int words)
{
    BnCtx ctx(BN_CTX_new());
    Bn base = FromWords(x, words);
    Bn m = FromWords(modulus, words);
    Bn e = NewBn();
    Bn r = NewBn();
    if (!ctx || !base || !m || !e || !r || BN_is_zero(m.get()) || BN_set_word(e.get(), exponent) != 1 ||
        BN_mod_exp(r.get(), base.get(), e.get(), m.get(), ctx.get()) != 1) {
        return -1;
    }
    ToWords(result, words, r.get());
    return 0;
}

void BigNum_Decode(uint32_t* result, int words, const uint8_t* bytes, int byteCount)
{
    for (int i = 0; i < words; i++) {
        uint32_t w = 0;
        for (int j = 0; j < 4; j++) {
            const int pos = byteCount - 1 - (i * 4 + j);
            if (pos >= 0) {
                w |= static_cast<uint32_t>(bytes[pos]) << (8 * j);
            }
        }
        result[i] = w;
    }
}

void BigNum_Encode(uint8_t* bytes, int byteCount, const uint32_t* a, int words)
{
    for (int k = 0; k < byteCount; k++) {
        const int i = k / 4; // word, counted from the least significant
        const int j = k % 4; // byte within the word
        bytes[byteCount - 1 - k] = i < words ? static_cast<uint8_t>(a[i] >> (8 * j)) : 0;
    }
}

void Gf233_Mul(uint32_t result[EC233_WORDS], const uint32_t a[EC233_WORDS], const uint32_t b[EC233_WORDS])
{
    BnCtx ctx(BN_CTX_new());
    Bn x = FromElement(a);
    Bn y = FromElement(b);
    Bn r = NewBn();
    if (!ctx || !x || !y || !r || BN_GF2m_mod_mul_arr(r.get(), x.get(), y.get(), kReduction, ctx.get()) != 1) {
        memset(result, 0, EC233_WORDS * sizeof(uint32_t));
        return;
    }
    ToElement(result, r.get());
}

int Gf233_Inv(uint32_t result[EC233_WORDS], const uint32_t a[EC233_WORDS])
{
    BnCtx ctx(BN_CTX_new());
    Bn x = FromElement(a);
    Bn r = NewBn();
    if (!ctx || !x || !r || BN_is_zero(x.get())) {
        return -1;
    }
    Bn poly = NewBn();
    if (!poly || BN_GF2m_arr2poly(kReduction, poly.get()) != 1 ||
        BN_GF2m_mod_inv(r.get(), x.get(), poly.get(), ctx.get()) != 1) {
        return -1;
    }
    ToElement(result, r.get());
    return 0;
}

int Ec233_Add(Ec233Point* result, const Ec233Point* p, const Ec233Point* q)
{
    BnCtx ctx(BN_CTX_new());
    Point a = ToPoint(p, ctx.get());
    Point b = ToPoint(q, ctx.get());
    if (!ctx || !a || !b || EC_POINT_add(Group(), a.get(), a.get(), b.get(), ctx.get()) != 1) {
        return -1;
    }
    return FromPoint(result, a.get(), ctx.get());
}

int Ec233_Double(Ec233Point* result, const Ec233Point* p)
{
    BnCtx ctx(BN_CTX_new());
    Point a = ToPoint(p, ctx.get());
    if (!ctx || !a || EC_POINT_dbl(Group(), a.get(), a.get(), ctx.get()) != 1) {
        return -1;
    }
    return FromPoint(result, a.get(), ctx.get());
}

int Ec233_Sub(Ec233Point* result, const Ec233Point* p, const Ec233Point* q)
{
    BnCtx ctx(BN_CTX_new());
    Point a = ToPoint(p, ctx.get());
    Point b = ToPoint(q, ctx.get());
    if (!ctx || !a || !b || EC_POINT_invert(Group(), b.get(), ctx.get()) != 1 ||
        EC_POINT_add(Group(), a.get(), a.get(), b.get(), ctx.get()) != 1) {
        return -1;
    }
    return FromPoint(result, a.get(), ctx.get());
}

int Ec233_MulNaf(Ec233Point* result, const Ec233Point* p, const uint32_t scalar[EC233_WORDS])
{
    BnCtx ctx(BN_CTX_new());
    Point a = ToPoint(p, ctx.get());
    Point r(Group() ? EC_POINT_new(Group()) : nullptr);
    Bn k = FromElement(scalar);
    if (!ctx || !a || !r || !k || EC_POINT_mul(Group(), r.get(), nullptr, a.get(), k.get(), ctx.get()) != 1) {
        return -1;
    }
    return FromPoint(result, r.get(), ctx.get());
}

int Ec233_MulBaseComb(Ec233Point* result, const uint32_t scalar[EC233_WORDS])
{
    BnCtx ctx(BN_CTX_new());
    Point r(Group() ? EC_POINT_new(Group()) : nullptr);
    Bn k = FromElement(scalar);
    if (!ctx || !r || !k || EC_POINT_mul(Group(), r.get(), k.get(), nullptr, nullptr, ctx.get()) != 1) {
        return -1;
    }
    return FromPoint(result, r.get(), ctx.get());
}

void Ec233_DigestToScalar(uint32_t scalar[EC233_WORDS], const uint8_t* digest, int digestLen)
{
    Bn e(BN_bin2bn(digest, digestLen, nullptr));
    if (!e) {
        memset(scalar, 0, EC233_WORDS * sizeof(uint32_t));
        return;
    }
    if (digestLen * 8 > 233) {
        BN_rshift(e.get(), e.get(), digestLen * 8 - 233);
    }
    ToElement(scalar, e.get());
}

int Ec233_InitCurve(void)
{
    return Group() != nullptr ? 0 : -1;
}

int Ec233_LoadDomain(Ec233Domain* domain)
{
    const EC_GROUP* g = Group();
    BnCtx ctx(BN_CTX_new());
    Bn p = NewBn();
    Bn a = NewBn();
    Bn b = NewBn();
    if (domain == nullptr || g == nullptr || !ctx || !p || !a || !b ||
        EC_GROUP_get_curve(g, p.get(), a.get(), b.get(), ctx.get()) != 1) {
        return -1;
    }
    ToElement(domain->a, a.get());
    ToElement(domain->b, b.get());
    ToElement(domain->order, EC_GROUP_get0_order(g));
    return FromPoint(&domain->base, EC_GROUP_get0_generator(g), ctx.get());
}

int Ec233_VerifySignature(const uint8_t* digest, int digestLen, const uint8_t publicKey[EC233_KEY_BYTES],
                          const uint8_t signature[EC233_SIG_BYTES])
{
    if (digest == nullptr || digestLen <= 0 || publicKey == nullptr || signature == nullptr) {
        return ESC_SIG_INVALID;
    }
    uint8_t encoded[1 + EC233_KEY_BYTES];
    encoded[0] = 0x04; // uncompressed point: x then y
    memcpy(encoded + 1, publicKey, EC233_KEY_BYTES);
    char group[] = "sect233r1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded)),
        OSSL_PARAM_construct_end(),
    };
    ERR_set_mark();
    int verdict = ESC_SIG_INVALID;
    auto key = PkeyFromData("EC", params);
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature, EC233_SIG_BYTES / 2, nullptr);
    BIGNUM* s = BN_bin2bn(signature + EC233_SIG_BYTES / 2, EC233_SIG_BYTES / 2, nullptr);
    if (key && sig && r && s && ECDSA_SIG_set0(sig.get(), r, s) == 1) {
        r = s = nullptr; // owned by sig now
        unsigned char* der = nullptr;
        const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (derLen > 0 && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen), digest, static_cast<size_t>(digestLen)) == 1) {
            verdict = ESC_SIG_VALID;
        }
        OPENSSL_free(der);
    }
    BN_free(r);
    BN_free(s);
    ERR_pop_to_mark();
    return verdict;
}

int Rsa_VerifyPkcs1(const uint8_t* digest, int digestLen, const uint8_t* modulus, const uint8_t* signature,
                    const uint8_t* exponent, int exponentLen, int modulusLen)
{
    const char* md = digestLen == 20 ? "SHA1" : digestLen == 32 ? "SHA256" : nullptr;
    if (md == nullptr || digest == nullptr || modulus == nullptr || signature == nullptr || exponent == nullptr ||
        exponentLen <= 0 || exponentLen > 4 || modulusLen <= 0) {
        return ESC_SIG_INVALID;
    }
    ERR_set_mark();
    int verdict = ESC_SIG_INVALID;
    Bn n(BN_bin2bn(modulus, modulusLen, nullptr));
    Bn e(BN_bin2bn(exponent, exponentLen, nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (n && e && bld && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1) {
        std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
        auto key = params ? PkeyFromData("RSA", params.get()) : nullptr;
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr)
                                                           : nullptr);
        EVP_MD* digestType = EVP_MD_fetch(nullptr, md, nullptr);
        if (ctx && digestType && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), digestType) == 1 &&
            EVP_PKEY_verify(ctx.get(), signature, static_cast<size_t>(modulusLen), digest,
                            static_cast<size_t>(digestLen)) == 1) {
            verdict = ESC_SIG_VALID;
        }
        EVP_MD_free(digestType);
    }
    ERR_pop_to_mark();
    return verdict;
}

int Rsa_PublicOp(const uint8_t* modulus, int modulusLen, const uint8_t* exponent, int exponentLen,
                 const uint8_t* signature, uint8_t* out)
{
    if (modulus == nullptr || exponent == nullptr || signature == nullptr || out == nullptr || modulusLen <= 0 ||
        exponentLen <= 0) {
        return -1;
    }
    BnCtx ctx(BN_CTX_new());
    Bn n(BN_bin2bn(modulus, modulusLen, nullptr));
    Bn e(BN_bin2bn(exponent, exponentLen, nullptr));
    Bn s(BN_bin2bn(signature, modulusLen, nullptr));
    Bn m = NewBn();
    if (!ctx || !n || !e || !s || !m || BN_is_zero(n.get()) ||
        BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()) != 1 || BN_bn2binpad(m.get(), out, modulusLen) < 0) {
        return -1;
    }
    return 0;
}

} // extern "C"
