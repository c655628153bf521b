// Big numbers, the binary field GF(2^233), the curve sect233r1 and the two
// signature checks built on them (ECDSA and RSASSA-PKCS1-v1_5); verify only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EC233_WORDS 8
#define EC233_KEY_BYTES 60
#define EC233_SIG_BYTES 60

#define ESC_SIG_VALID 0
#define ESC_SIG_INVALID 7

// Big numbers: 32-bit words, least significant word first.
uint32_t BigNum_Add(uint32_t* result, const uint32_t* a, const uint32_t* b, int words);
uint32_t BigNum_Sub(uint32_t* result, const uint32_t* a, const uint32_t* b, int words);
// result holds 2 x words words.
void BigNum_Mul(uint32_t* result, const uint32_t* a, const uint32_t* b, int words);
int BigNum_Cmp(const uint32_t* a, const uint32_t* b, int words);
int BigNum_Digits(const uint32_t* a, int words);
// remainder has modWords words, quotient (optional) numWords words; -1 for a
// zero modulus.
int BigNum_Mod(uint32_t* remainder, uint32_t* quotient, const uint32_t* number, int numWords, const uint32_t* modulus,
               int modWords);
// -1 when no inverse exists.
int BigNum_ModInv(uint32_t* result, const uint32_t* a, const uint32_t* modulus, int words);
// x to the power of a one-word exponent modulo the modulus; -1 for a zero modulus.
int BigNum_ModExp(uint32_t* result, const uint32_t* x, uint32_t exponent, const uint32_t* modulus, int words);
void BigNum_Decode(uint32_t* result, int words, const uint8_t* bytes, int byteCount);
void BigNum_Encode(uint8_t* bytes, int byteCount, const uint32_t* a, int words);

// Curve side: field elements and scalars are 8 words, most significant first.
// The point at infinity is written (0, 0).
typedef struct Ec233Point {
    uint32_t x[EC233_WORDS];
    uint32_t y[EC233_WORDS];
} Ec233Point;

typedef struct Ec233Domain {
    uint32_t a[EC233_WORDS];
    uint32_t b[EC233_WORDS];
    uint32_t order[EC233_WORDS];
    Ec233Point base;
} Ec233Domain;

void Gf233_Mul(uint32_t result[EC233_WORDS], const uint32_t a[EC233_WORDS], const uint32_t b[EC233_WORDS]);
// -1 for the zero element.
int Gf233_Inv(uint32_t result[EC233_WORDS], const uint32_t a[EC233_WORDS]);
// Point operations return 0, or -1 when a point is not on the curve.
int Ec233_Add(Ec233Point* result, const Ec233Point* p, const Ec233Point* q);
int Ec233_Double(Ec233Point* result, const Ec233Point* p);
int Ec233_Sub(Ec233Point* result, const Ec233Point* p, const Ec233Point* q);
int Ec233_MulNaf(Ec233Point* result, const Ec233Point* p, const uint32_t scalar[EC233_WORDS]);
int Ec233_MulBaseComb(Ec233Point* result, const uint32_t scalar[EC233_WORDS]);
// The digest as a number: whole up to 29 bytes, else its leftmost 233 bits.
void Ec233_DigestToScalar(uint32_t scalar[EC233_WORDS], const uint8_t* digest, int digestLen);
int Ec233_InitCurve(void);
int Ec233_LoadDomain(Ec233Domain* domain);

// 0 valid, 7 invalid. Key: x then y, 30 bytes each; signature: r then s.
int Ec233_VerifySignature(const uint8_t* digest, int digestLen, const uint8_t publicKey[EC233_KEY_BYTES],
                          const uint8_t signature[EC233_SIG_BYTES]);
// 0 valid, 7 invalid or a digest length other than 20 or 32.
int Rsa_VerifyPkcs1(const uint8_t* digest, int digestLen, const uint8_t* modulus, const uint8_t* signature,
                    const uint8_t* exponent, int exponentLen, int modulusLen);
// signature ^ exponent mod modulus, written as modulusLen bytes; 0 or -1.
int Rsa_PublicOp(const uint8_t* modulus, int modulusLen, const uint8_t* exponent, int exponentLen,
                 const uint8_t* signature, uint8_t* out);

#ifdef __cplusplus
}
#endif
