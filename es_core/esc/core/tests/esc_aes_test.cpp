// AES through the key and cipher records and the two CBC wrappers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "esc_aes.h"

namespace {

// Turns each pair of digits into one byte, so "69c4" gives 0x69 and 0xc4. A single digit left at
// the end is dropped.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Runs each key size through both interfaces, the key and cipher records and the raw schedules,
// and expects the same published ciphertext from both.
TEST(EscAes, Fips197ExamplesInEcbMode)
{
    struct Case {
        int bits;
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto plain = FromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const auto key = FromHex(c.key);
        AesKeyInstance enc;
        AesKeyInstance dec;
        AesCipherInstance cipher;
        // Encryption and decryption need separate key records, because the direction is fixed when
        // the key is made.
        ASSERT_EQ(1, Aes_MakeKey(&enc, AES_DIR_ENCRYPT, c.bits, key.data()));
        ASSERT_EQ(1, Aes_MakeKey(&dec, AES_DIR_DECRYPT, c.bits, key.data()));
        // ECB has no chaining value, so a null IV is fine and one cipher record can serve both
        // directions.
        ASSERT_EQ(1, Aes_CipherInit(&cipher, AES_MODE_ECB, nullptr));
        uint8_t out[16];
        // Lengths here are in bits, and success returns the number of bits processed: 128 is one
        // block.
        ASSERT_EQ(128, Aes_BlockEncrypt(&cipher, &enc, plain.data(), 128, out));
        EXPECT_EQ(FromHex(c.cipher), std::vector<uint8_t>(out, out + 16));
        uint8_t back[16];
        ASSERT_EQ(128, Aes_BlockDecrypt(&cipher, &dec, out, 128, back));
        EXPECT_EQ(plain, std::vector<uint8_t>(back, back + 16));

        // The single-block calls on the round-key schedules give the same.
        uint32_t schedule[AES_MAX_SCHEDULE_WORDS];
        // The return value is the round count: 10, 12 or 14 for 128, 192 or 256 bits.
        const int rounds = Aes_KeyScheduleEnc(schedule, key.data(), c.bits);
        EXPECT_EQ(c.bits / 32 + 6, rounds);
        uint8_t block[16];
        Aes_EncryptBlock(schedule, rounds, plain.data(), block);
        EXPECT_EQ(FromHex(c.cipher), std::vector<uint8_t>(block, block + 16));
        ASSERT_EQ(rounds, Aes_KeyScheduleDec(schedule, key.data(), c.bits));
        // Input and output are the same block, so this also covers single-block decryption in
        // place.
        Aes_DecryptBlock(schedule, rounds, block, block);
        EXPECT_EQ(plain, std::vector<uint8_t>(block, block + 16));
    }
}

TEST(EscAes, RoundKeyWordsAreBigEndianAsInFips197)
{
    // Key expansion examples: the first word, the first word of round key 1
    // and the last word. The decryption schedule starts with the last round
    // key and ends with the first, each word in the same byte order.
    struct Case {
        int bits;
        const char* key;
        uint32_t first;
        uint32_t nextRound;
        uint32_t last;
    };
    // Only for the 128-bit key is the word at index 4 a derived one. The longer keys reach past
    // four words, so there it is still raw key material: 0x62f8ead2 and 0x1f352c07 both appear in
    // the key strings.
    const Case cases[] = {
        {128, "2b7e151628aed2a6abf7158809cf4f3c", 0x2b7e1516, 0xa0fafe17, 0xb6630ca6},
        {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 0x8e73b0f7, 0x62f8ead2, 0x01002202},
        {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 0x603deb10, 0x1f352c07, 0x706c631e},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const auto key = FromHex(c.key);
        uint32_t enc[AES_MAX_SCHEDULE_WORDS];
        uint32_t dec[AES_MAX_SCHEDULE_WORDS];
        const int rounds = Aes_KeyScheduleEnc(enc, key.data(), c.bits);
        ASSERT_EQ(c.bits / 32 + 6, rounds);
        // One round key of four words for each round plus the initial one: 44, 52 or 60 words.
        const int words = 4 * (rounds + 1);
        EXPECT_EQ(c.first, enc[0]);
        EXPECT_EQ(c.nextRound, enc[4]);
        EXPECT_EQ(c.last, enc[words - 1]);
        ASSERT_EQ(rounds, Aes_KeyScheduleDec(dec, key.data(), c.bits));
        // Compares the two outer round keys only. With a 128-bit key, words 40 to 43 of enc must
        // equal words 0 to 3 of dec, and the other way round.
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(enc[words - 4 + i], dec[i]) << i;
            EXPECT_EQ(enc[i], dec[words - 4 + i]) << i;
        }
    }
}

// Four blocks through the wrappers, which take their length in bytes, unlike the record calls that
// count bits.
TEST(EscAes, Sp800_38aCbcVectorThroughTheWrappers)
{
    const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const auto plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const auto expected = FromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                  "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    std::vector<uint8_t> out(plain.size());
    // The wrappers must leave the caller's IV alone; the decryption below starts from the same
    // one.
    const auto ivBefore = iv;
    ASSERT_EQ(0, aes_SwEncrypt(key.data(), iv.data(), plain.data(), static_cast<uint32_t>(plain.size()), out.data()));
    EXPECT_EQ(expected, out);
    EXPECT_EQ(ivBefore, iv);
    std::vector<uint8_t> back(plain.size());
    ASSERT_EQ(0, aes_SwDecrypt(key.data(), iv.data(), out.data(), static_cast<uint32_t>(out.size()), back.data()));
    EXPECT_EQ(plain, back);
}

// Two equal blocks show whether chaining takes place at all: without it both halves of the
// ciphertext would match.
TEST(EscAes, EqualPlainBlocksGiveDifferentCipherBlocksAndDecryptInPlace)
{
    const std::vector<uint8_t> key(16, 0x11);
    const std::vector<uint8_t> iv(16, 0x22);
    const std::vector<uint8_t> plain(32, 0x33);
    std::vector<uint8_t> buf = plain;
    ASSERT_EQ(0, aes_SwEncrypt(key.data(), iv.data(), buf.data(), 32, buf.data()));
    EXPECT_NE(std::vector<uint8_t>(buf.begin(), buf.begin() + 16), std::vector<uint8_t>(buf.begin() + 16, buf.end()));
    std::vector<uint8_t> separate(32);
    // The separate-buffer decryption has to come first, because the in-place one overwrites the
    // ciphertext. In place, each ciphertext block is still needed for the block after it, which is
    // what the second call tests.
    ASSERT_EQ(0, aes_SwDecrypt(key.data(), iv.data(), buf.data(), 32, separate.data()));
    ASSERT_EQ(0, aes_SwDecrypt(key.data(), iv.data(), buf.data(), 32, buf.data()));
    EXPECT_EQ(plain, separate);
    EXPECT_EQ(plain, buf);
}

TEST(EscAes, PartialBlocksAndEmptyInput)
{
    const std::vector<uint8_t> key(16, 1);
    const std::vector<uint8_t> iv(16, 2);
    const std::vector<uint8_t> plain(17, 3);
    // The 0xEE filling shows which bytes a call has written.
    std::vector<uint8_t> out(17, 0xEE);
    // 17 bytes: the whole first block is written, the 17th byte is not.
    EXPECT_EQ(-1, aes_SwEncrypt(key.data(), iv.data(), plain.data(), 17, out.data()));
    // A clean one-block run gives the reference for the block written by the failed call.
    std::vector<uint8_t> ref(16);
    ASSERT_EQ(0, aes_SwEncrypt(key.data(), iv.data(), plain.data(), 16, ref.data()));
    EXPECT_EQ(ref, std::vector<uint8_t>(out.begin(), out.begin() + 16));
    EXPECT_EQ(0xEE, out[16]);
    EXPECT_EQ(-1, aes_SwDecrypt(key.data(), iv.data(), plain.data(), 5, out.data()));
    // Empty input counts as success, unlike a trailing partial block.
    EXPECT_EQ(0, aes_SwEncrypt(key.data(), iv.data(), plain.data(), 0, out.data()));
}

// Goes through the error codes one at a time. A null record, a bad direction, a bad key size and a
// bad mode each have their own negative value, while a wrong-direction key and a null cipher
// record share -5.
TEST(EscAes, RecordChecks)
{
    const std::vector<uint8_t> key(32, 7);
    AesKeyInstance k;
    AesCipherInstance c;
    uint8_t block[16] = {};
    EXPECT_EQ(-3, Aes_MakeKey(nullptr, AES_DIR_ENCRYPT, 128, key.data()));
    EXPECT_EQ(-1, Aes_MakeKey(&k, 2, 128, key.data()));
    EXPECT_EQ(-2, Aes_MakeKey(&k, AES_DIR_ENCRYPT, 100, key.data()));
    EXPECT_EQ(-4, Aes_CipherInit(&c, 3, nullptr));
    // CBC accepts a null IV. The record is valid from here on, so the -5 results below come from
    // the key direction or the null pointer, not from the mode.
    ASSERT_EQ(1, Aes_CipherInit(&c, AES_MODE_CBC, nullptr));
    ASSERT_EQ(1, Aes_MakeKey(&k, AES_DIR_DECRYPT, 128, key.data()));
    EXPECT_EQ(-5, Aes_BlockEncrypt(&c, &k, block, 128, block)); // decryption key
    EXPECT_EQ(-5, Aes_BlockEncrypt(nullptr, &k, block, 128, block));
    // The same record is made again for the other direction, so the decryption call now meets an
    // encryption key.
    ASSERT_EQ(1, Aes_MakeKey(&k, AES_DIR_ENCRYPT, 128, key.data()));
    EXPECT_EQ(-5, Aes_BlockDecrypt(&c, &k, block, 128, block)); // encryption key
    // Missing or empty input is no error for the record calls: they report 0 bits processed.
    EXPECT_EQ(0, Aes_BlockEncrypt(&c, &k, nullptr, 128, block));
    EXPECT_EQ(0, Aes_BlockEncrypt(&c, &k, block, 0, block));
    // An unsupported key size is reported as 0 rounds.
    EXPECT_EQ(0, Aes_KeyScheduleEnc(reinterpret_cast<uint32_t*>(block), key.data(), 64));
}

TEST(EscAes, CbcChainingValueCarriesAcrossCalls)
{
    // Two calls of one block each equal one call of two blocks.
    const std::vector<uint8_t> key(16, 9);
    // The wrapper at the end gets the same IV, so any difference could only come from splitting
    // the data.
    const std::vector<uint8_t> iv(16, 8);
    std::vector<uint8_t> plain(32);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<uint8_t>(i);
    AesKeyInstance k;
    AesCipherInstance c;
    ASSERT_EQ(1, Aes_MakeKey(&k, AES_DIR_ENCRYPT, 128, key.data()));
    ASSERT_EQ(1, Aes_CipherInit(&c, AES_MODE_CBC, iv.data()));
    std::vector<uint8_t> pieces(32);
    ASSERT_EQ(128, Aes_BlockEncrypt(&c, &k, plain.data(), 128, pieces.data()));
    // The cipher record is not set up again between the calls: it carries the last ciphertext
    // block forward as the chaining value.
    ASSERT_EQ(128, Aes_BlockEncrypt(&c, &k, plain.data() + 16, 128, pieces.data() + 16));
    std::vector<uint8_t> whole(32);
    ASSERT_EQ(0, aes_SwEncrypt(key.data(), iv.data(), plain.data(), 32, whole.data()));
    EXPECT_EQ(whole, pieces);

    AesKeyInstance d;
    ASSERT_EQ(1, Aes_MakeKey(&d, AES_DIR_DECRYPT, 128, key.data()));
    // After encrypting, the record holds the last ciphertext block, so it must be given the
    // original IV again or the first block would decrypt wrongly.
    ASSERT_EQ(1, Aes_CipherInit(&c, AES_MODE_CBC, iv.data()));
    std::vector<uint8_t> back = whole;
    // In place and split at once: the first ciphertext block is overwritten here, so the record
    // must have kept it for the second call.
    ASSERT_EQ(128, Aes_BlockDecrypt(&c, &d, back.data(), 128, back.data()));
    ASSERT_EQ(128, Aes_BlockDecrypt(&c, &d, back.data() + 16, 128, back.data() + 16));
    EXPECT_EQ(plain, back);
}

// Keys that differ only in their last byte or only in their length, used in
// turns on one thread, each give libcrypto's one-shot answer: a cipher set up
// for one key is never reused for another.
TEST(EscAes, KeysUsedInTurnsEachGiveTheirOwnResult)
{
    // The values 3, 10, 17 up to 220 are all distinct, and the first 16 also serve as the 128-bit
    // key, which then differs from the 256-bit one in length alone.
    std::vector<uint8_t> base(32);
    for (size_t i = 0; i < base.size(); i++)
        base[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> lastByte = base;
    // Byte 15 is the last one a 128-bit key uses; it changes from 108 to 109.
    lastByte[15] ^= 1;
    std::vector<uint8_t> iv(16, 5);
    std::vector<uint8_t> plain(64);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<uint8_t>(i);

    // Captures by reference, so it works with whatever IV the loop has set by the time it is
    // called.
    auto oneShot = [&](const std::vector<uint8_t>& key, int bits, int mode, int encrypt) {
        const EVP_CIPHER* c = mode == AES_MODE_CBC ? (bits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc())
                                                   : (bits == 128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        std::vector<uint8_t> out(plain.size());
        int n = 0;
        EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), encrypt);
        // With padding on, decryption would hold back the last block. Switched off, the update
        // call alone yields all 64 bytes and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
        EVP_CIPHER_CTX_free(ctx);
        return out;
    };
    struct Use {
        const std::vector<uint8_t>* key;
        int bits;
        int mode;
        int direction;
    };
    // Neighbouring entries always differ in key, length, mode or direction, so a cached cipher is
    // wrong for the next use. The fourth follows the third with only the key length changed, and
    // the fifth changes only the mode.
    const Use uses[] = {
        {&base, 128, AES_MODE_CBC, AES_DIR_ENCRYPT},     {&lastByte, 128, AES_MODE_CBC, AES_DIR_ENCRYPT},
        {&base, 256, AES_MODE_CBC, AES_DIR_ENCRYPT},     {&base, 128, AES_MODE_CBC, AES_DIR_ENCRYPT},
        {&base, 128, AES_MODE_ECB, AES_DIR_ENCRYPT},     {&lastByte, 128, AES_MODE_ECB, AES_DIR_ENCRYPT},
        {&base, 128, AES_MODE_CBC, AES_DIR_DECRYPT},     {&lastByte, 128, AES_MODE_CBC, AES_DIR_DECRYPT},
        {&base, 256, AES_MODE_ECB, AES_DIR_DECRYPT},     {&base, 128, AES_MODE_CBC, AES_DIR_DECRYPT},
        {&lastByte, 128, AES_MODE_CBC, AES_DIR_ENCRYPT},
    };
    // The second pass returns to keys that have all been used before, this time in place.
    for (int pass = 0; pass < 2; pass++) {
        for (const Use& u : uses) {
            // A different IV on every call, as packets carry.
            iv[pass % 16] = static_cast<uint8_t>(iv[pass % 16] * 3 + 1);
            // Mixes in the entry's position, 0 to 10. This relies on u being a reference into the
            // array; a copy would have an unrelated address.
            iv[15] ^= static_cast<uint8_t>(&u - uses);
            SCOPED_TRACE(testing::Message() << u.bits << " mode " << u.mode << " dir " << u.direction);
            AesKeyInstance k;
            AesCipherInstance c;
            ASSERT_EQ(1, Aes_MakeKey(&k, u.direction, u.bits, u.key->data()));
            ASSERT_EQ(1, Aes_CipherInit(&c, u.mode, iv.data()));
            // Every other pass in place.
            std::vector<uint8_t> out = plain;
            // On the second pass the input is the output buffer itself, which already holds a copy
            // of plain.
            const uint8_t* in = pass == 0 ? plain.data() : out.data();
            // 64 bytes make 512 bits, the unit the record calls expect and return.
            const int bits = static_cast<int>(plain.size() * 8);
            ASSERT_EQ(bits, u.direction == AES_DIR_ENCRYPT ? Aes_BlockEncrypt(&c, &k, in, bits, out.data())
                                                           : Aes_BlockDecrypt(&c, &k, in, bits, out.data()));
            // Decryption entries treat plain as if it were ciphertext. No round trip is needed,
            // since libcrypto is given the same input.
            EXPECT_EQ(oneShot(*u.key, u.bits, u.mode, u.direction == AES_DIR_ENCRYPT ? 1 : 0), out);
            if (u.mode == AES_MODE_CBC) {
                // The chaining value left for the next call is the last
                // ciphertext block.
                const std::vector<uint8_t>& cipherText = u.direction == AES_DIR_ENCRYPT ? out : plain;
                // When decrypting, plain serves as the untouched copy of the input, because out
                // may have been overwritten in place.
                EXPECT_TRUE(std::equal(c.iv, c.iv + 16, cipherText.end() - 16));
            }
        }
    }
}

} // namespace
