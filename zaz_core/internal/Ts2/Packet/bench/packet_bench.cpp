// Sealing and checking a 16 KiB DATA packet under full protection (body
// encrypted, header and body signed), beside libcrypto doing the same work
// by itself: the IV block, AES-128-CBC over the body and HMAC-SHA1 over
// header and body, then the same again to open it.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "Packet.h"
#include "zaz_bench_compare.h"

namespace {

// A whole number of AES blocks (1024 of 16 bytes), so no pad is needed and a packet is 68 + 16384
// + 10 = 16462 bytes.
const size_t kBody = 16384;

// Keeps its cipher and MAC contexts for its whole life, so the timed rounds pay for no allocation
// or algorithm lookup.
struct Reference {
    EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // Members initialize in declaration order, so mac must stay declared above hmac.
    EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(mac);
    const uint8_t* key;
    // Held by reference, as key is by pointer: the caller's key storage must outlive this object.
    const std::string& signKey;
    OSSL_PARAM params[2];

    Reference(const uint8_t* k, const std::string& s) : key(k), signKey(s)
    {
        // The AES keys are set once here; Seal and Open later pass only a new IV.
        EVP_EncryptInit_ex2(ecb, EVP_aes_128_ecb(), key, nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(ecb, 0);
        EVP_EncryptInit_ex2(enc, EVP_aes_128_cbc(), key, nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(enc, 0);
        EVP_DecryptInit_ex2(dec, EVP_aes_128_cbc(), key, nullptr, nullptr);
        // With padding on, EVP_DecryptUpdate would hold back the last 16 bytes for a final call,
        // which Open never makes.
        EVP_CIPHER_CTX_set_padding(dec, 0);
        // Static because params stores the pointer, not a copy, and Hash reads it after the
        // constructor has returned.
        static char digest[] = "SHA1";
        params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
        params[1] = OSSL_PARAM_construct_end();
    }
    ~Reference()
    {
        EVP_MAC_CTX_free(hmac);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(ecb);
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
    // Encrypts 16 header bytes (36-39, 20-23, 40-47) into the IV. The header travels in clear, so
    // the opening side derives the same IV and none is sent.
    void Iv(const uint8_t* header, uint8_t iv[16])
    {
        uint8_t block[16];
        memcpy(block, header + 36, 4);
        memcpy(block + 4, header + 20, 4);
        memcpy(block + 8, header + 40, 8);
        int n = 0;
        EVP_EncryptUpdate(ecb, iv, &n, block, 16);
    }
    void Hash(const uint8_t* header, const uint8_t* body, uint8_t out[20])
    {
        size_t n = 0;
        // Starts a new message on the reused context; the key is passed again for each packet.
        EVP_MAC_init(hmac, (const uint8_t*)signKey.data(), signKey.size(), params);
        EVP_MAC_update(hmac, header, 68);
        EVP_MAC_update(hmac, body, kBody);
        EVP_MAC_final(hmac, out, &n, 20);
    }
    // header already in buf; plain body sealed into buf.
    void Seal(uint8_t* buf, const uint8_t* plain)
    {
        uint8_t iv[16];
        uint8_t digest[20];
        // The hash covers the plain body, which is why Open has to decrypt before it can compare.
        Hash(buf, plain, digest);
        memcpy(buf + 68 + kBody, digest, 10);
        Iv(buf, iv);
        int n = 0;
        // Resets the CBC chain, which would otherwise continue from the previous packet's last
        // block.
        EVP_EncryptInit_ex2(enc, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(enc, buf + 68, &n, plain, (int)kBody);
    }
    // Decrypts in place, so buf must be sealed again before the next Open.
    bool Open(uint8_t* buf)
    {
        uint8_t iv[16];
        uint8_t digest[20];
        Iv(buf, iv);
        int n = 0;
        EVP_DecryptInit_ex2(dec, nullptr, nullptr, iv, nullptr);
        EVP_DecryptUpdate(dec, buf + 68, &n, buf + 68, (int)kBody);
        Hash(buf, buf + 68, digest);
        return CRYPTO_memcmp(digest, buf + 68 + kBody, 10) == 0;
    }
};

} // namespace

int main()
{
    uint8_t encKey[16];
    for (int i = 0; i < 16; i++) {
        encKey[i] = (uint8_t)(i * 3 + 1);
    }
    const std::string enc((const char*)encKey, 16);
    const std::string sign(20, '\x5C');
    std::vector<uint8_t> plain(kBody);
    for (size_t i = 0; i < kBody; i++) {
        plain[i] = (uint8_t)(i * 31 + 7);
    }
    Ts2::PacketData packet(plain.data(), (uint32_t)kBody);
    packet.srcVtId = 3;
    packet.dstVtId = 9;
    packet.seqNum = 123456;
    std::vector<uint8_t> ours(packet.GetMaxSerializedSize());
    std::vector<uint8_t> theirs(ours.size());

    // Both seal to the same bytes and both open what they sealed.
    const int n = packet.serialize(2, 1, sign, enc, ours.data(), ours.size());
    // A failed serialize returns a negative number, so this also guards the cast of n to size_t
    // below.
    zaz_bench::Require(n == (int)(68 + kBody + 10), "packet size");
    Reference ref(encKey, sign);
    // Seal writes only from byte 68 on, so this one copy of the header serves every later round.
    memcpy(theirs.data(), ours.data(), 68);
    ref.Seal(theirs.data(), plain.data());
    zaz_bench::Require(memcmp(ours.data(), theirs.data(), (size_t)n) == 0, "sealed bytes");
    // Must follow the byte comparison, since it decrypts ours in place.
    zaz_bench::Require(Ts2::Packet_CheckReceived(ours.data(), ours.data() + 68, kBody + 10, 2, 1, sign, enc) == 0,
                       "our check");
    zaz_bench::Require(ref.Open(theirs.data()), "reference check");
    zaz_bench::Require(memcmp(ours.data() + 68, plain.data(), kBody) == 0, "opened body");

    zaz_bench::Options o;
    o.unit = "B";
    // Counts body bytes only, once per seal and check pair.
    o.unitsPerOp = (double)kBody;
    zaz_bench::Compare(
        "tunnel DATA 16 KiB seal+check (2,1) vs libcrypto AES-128-CBC+HMAC-SHA1",
        [&](int64_t count) {
            for (int64_t i = 0; i < count; i++) {
                // Restores the ciphertext that the previous round's check decrypted, so the two
                // calls must stay paired.
                packet.serialize(2, 1, sign, enc, ours.data(), ours.size());
                Ts2::Packet_CheckReceived(ours.data(), ours.data() + 68, kBody + 10, 2, 1, sign, enc);
            }
        },
        [&](int64_t count) {
            for (int64_t i = 0; i < count; i++) {
                ref.Seal(theirs.data(), plain.data());
                ref.Open(theirs.data());
            }
        },
        o);
    return 0;
}
