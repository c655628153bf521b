// Login blobs as the infrastructure issues them: signed with the receiving
// side's blob key, the session key and tokens encrypted under it.
#ifndef ZAZ_PXD_MINT_H
#define ZAZ_PXD_MINT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace pxd_stand_in {

struct BlobContents {
    uint64_t clientUserId = 0;
    uint64_t clientDeviceId = 0;
    uint64_t serverUserId = 0;
    uint64_t serverDeviceId = 0;
    uint64_t extraId = 0;
    std::string sessionKey;
    std::string handle = "handle";
    std::string serviceId = "service";
    std::string ticket = "ticket";
    std::string clientInstance;
    std::string serverInstance;
    // Byte strings after the five fields; readers skip them.
    std::vector<std::string> further;
};

// The encrypted-field content of message under the key's AES half: a random
// vector, then the u16 length, the message and zero padding, encrypted.
std::string EncryptField(const std::string& key, const std::string& message);

// The blob's bytes up to (not including) the signature length and signature.
std::string BlobBody(const BlobContents& contents, const std::string& blobKey);

// A body signed with blobKey: the u16 20 and the SHA-1 of the key (as a
// signing key) followed by the body.
std::string SignBlob(const std::string& body, const std::string& blobKey);

inline std::string MintBlob(const BlobContents& contents, const std::string& blobKey)
{
    return SignBlob(BlobBody(contents, blobKey), blobKey);
}

} // namespace pxd_stand_in

#endif
