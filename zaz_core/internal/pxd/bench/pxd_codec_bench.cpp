// Building, signing, decoding and checking an 8 KiB rendezvous packet, beside
// libcrypto's SHA-1 over the same bytes for the signature and its check.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "pxd.h"
#include "pxd_ptr.h"
#include "zaz_bench_compare.h"

int main()
{
    const std::string key(20, '\x3A');
    pxd::KeyPtr k(pxd_create_key(key.data(), (int)key.size()));
    const std::string challenge(16, 'c');
    // 8110 bytes: the 16-byte challenge and 66 bytes for the rest of the packet bring the total to
    // exactly 8192, which is checked after packing.
    std::string blob(8192 - 66 - 16, 'b');
    for (size_t i = 0; i < blob.size(); i++) {
        // The multiplier is odd, so the low byte runs through all 256 values (7, 38, 69 and so on)
        // before it repeats.
        blob[i] = (char)(i * 31 + 7);
    }
    pxd_unpacked_t record{};
    record.type = Send_pxd_login;
    record.tag = 1700000000000ull;
    record.connection_id = 9;
    record.challenge = (const uint8_t*)challenge.data();
    record.challenge_length = 16;
    record.blob = (const uint8_t*)blob.data();
    record.blob_length = (int)blob.size();

    pxd::PacketPtr sample(pxd_pack(&record, 0, nullptr));
    zaz_bench::Require(sample != nullptr && sample->length == 8192, "packet size");
    pxd_sign_packet(k.get(), sample.get());
    std::string bytes((const char*)sample->buffer, (size_t)sample->length);

    // The reference: SHA-1 of key and packet to sign it, and again to check it.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Hashes the key, then the packet without its last 20 bytes, where the signature sits: 20 +
    // 8172 = 8192 bytes. The context is reused, as each init starts it afresh.
    auto digest = [&](const std::string& packet, uint8_t out[20]) {
        EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
        EVP_DigestUpdate(md, key.data(), key.size());
        EVP_DigestUpdate(md, packet.data(), packet.size() - 20);
        EVP_DigestFinal_ex(md, out, nullptr);
    };
    uint8_t ref[20];
    digest(bytes, ref);
    // Shows before timing that the reference computes the same signature as pxd_sign_packet, so
    // both sides of the comparison do the same hashing.
    zaz_bench::Require(memcmp(ref, bytes.data() + bytes.size() - 20, 20) == 0, "signature");

    zaz_bench::Options o;
    o.unit = "B";
    o.unitsPerOp = 8192;
    zaz_bench::Compare(
        "rendezvous 8 KiB pack+sign+unpack+verify vs libcrypto SHA-1 twice",
        [&](int64_t count) {
            for (int64_t i = 0; i < count; i++) {
                pxd::PacketPtr p(pxd_pack(&record, 0, nullptr));
                pxd_sign_packet(k.get(), p.get());
                // Declared after the packet and so freed before it, which matters because a
                // decoded record can point into the packet's bytes. The tag passed is the one that
                // was packed.
                pxd::RecordPtr r(pxd_unpack(p.get(), nullptr, record.tag));
                zaz_bench::Require(r != nullptr && pxd_verify_packet(k.get(), p.get()), "our round trip");
            }
        },
        [&](int64_t count) {
            uint8_t out[20];
            for (int64_t i = 0; i < count; i++) {
                // Once for signing and once for checking, matching the two hashes on the other
                // side.
                digest(bytes, out);
                digest(bytes, out);
                zaz_bench::Require(CRYPTO_memcmp(out, ref, 20) == 0, "reference check");
            }
        },
        o);
    EVP_MD_CTX_free(md);
    return 0;
}
