#include "pxd_mint.h"

#include <string.h>

#include "esc_aes.h"
#include "esc_hash.h"
#include "vpl_random.h"

namespace pxd_stand_in {

namespace {

std::string U16(uint16_t v)
{
    return std::string{(char)(v >> 8), (char)v};
}

std::string U64(uint64_t v)
{
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) {
        out += (char)(uint8_t)(v >> shift);
    }
    return out;
}

std::string Item(const std::string& bytes)
{
    return U16((uint16_t)bytes.size()) + bytes;
}

// Key bytes of any length, cut or zero-padded to n.
std::string KeyPart(const std::string& key, size_t n)
{
    std::string out = key.substr(0, n);
    out.resize(n, '\0');
    return out;
}

} // namespace

std::string EncryptField(const std::string& key, const std::string& message)
{
    std::string plain = U16((uint16_t)message.size()) + message;
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    uint8_t iv[16];
    VPLRandom_Bytes(iv, sizeof(iv));
    std::string out((const char*)iv, 16);
    std::string cipher(plain.size(), '\0');
    aes_SwEncrypt((const uint8_t*)KeyPart(key, 16).data(), iv, (const uint8_t*)plain.data(), (uint32_t)plain.size(),
                  (uint8_t*)cipher.data());
    return out + cipher;
}

std::string BlobBody(const BlobContents& contents, const std::string& blobKey)
{
    std::string b = U16(44) + U16(3) + U64(contents.clientUserId) + U64(contents.clientDeviceId) + U64(contents.serverUserId) +
                    U64(contents.serverDeviceId) + U64(contents.extraId) + U16((uint16_t)(5 + contents.further.size()));
    for (const std::string* secret : {&contents.sessionKey, &contents.handle, &contents.serviceId, &contents.ticket}) {
        b += Item(EncryptField(blobKey, *secret));
    }
    b += Item(contents.clientInstance) + Item(contents.serverInstance);
    for (const std::string& f : contents.further) {
        b += Item(f);
    }
    return b;
}

std::string SignBlob(const std::string& body, const std::string& blobKey)
{
    CSL_ShaContext sha;
    uint8_t digest[20];
    CSL_ResetSha(&sha);
    std::string sign = KeyPart(blobKey, 20);
    CSL_InputSha(&sha, (const uint8_t*)sign.data(), sign.size());
    CSL_InputSha(&sha, (const uint8_t*)body.data(), body.size());
    CSL_ResultSha(&sha, digest);
    return body + U16(20) + std::string((const char*)digest, 20);
}

} // namespace pxd_stand_in
