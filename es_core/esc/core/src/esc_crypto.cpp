/*
 * Keeps key objects in a fixed table of handles and their bytes in a shared pool of 32-byte chunks
 * linked into chains, and uses them to verify signatures and import certified public keys. An
 * object gets its chain when it is created, its public bytes through the set-key or import path,
 * and gives the chunks back on deletion. The root key stands outside the table and is answered
 * from a borrowed modulus. Entry points that touch these tables take the core lock first, then
 * call helpers that expect it held.
 */
#include "esc_crypto.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include "esc_bignum.h"
#include "esc_cert_layout.h"
#include "esc_internal.h"

namespace {

constexpr int kChunkCount = 100;
constexpr int kChunkBytes = 32;
// Lies above every valid chunk index, so loops bounded by kChunkCount stop on it at once.
constexpr uint16_t kNoChunk = 0xFFFF;
// KindSize refuses 0xFF, so no stored object can carry the value that marks a free entry.
constexpr uint8_t kFreeKind = 0xFF;

// One handle's record. The bytes live in the chunk pool; firstChunk is kNoChunk for a kind that
// has no bytes.
struct KeyEntry {
    uint8_t inUse;
    uint8_t kind;
    uint32_t protection;
    // Holds the RSA exponent for an RSA public key and the plain value for a data object, which
    // needs no chunk.
    uint32_t dataWord;
    uint16_t firstChunk;
};

struct Chunk {
    uint8_t inUse;
    uint8_t data[kChunkBytes];
    uint16_t next; // 0 ends the chain: chunk 0 is only ever a first chunk
};

struct Tables {
    KeyEntry keys[IOSC_NUM_HANDLES];
    Chunk chunks[kChunkCount];
    // Borrowed, not copied: the caller of IosCrypto_SetRootKey must keep the modulus alive until
    // it is replaced or cleared.
    const uint8_t* rootModulus;
    uint32_t rootModulusLen;
    uint32_t rootExponent;
    // Increases with each table reset, so a holder of old handles can notice that they are gone.
    uint32_t generation;
};

// Static storage starts zeroed, so every entry and chunk reads as free even before the first
// reset.
Tables g_tables;

// Packs type into the high nibble and subtype into the low one: type 1 with subtype 2 gives 0x12.
// Readers split it again with a shift by 4 and a mask of 0x0F.
uint8_t Kind(uint32_t type, uint32_t subtype)
{
    return static_cast<uint8_t>((type << 4) | (subtype & 0x0F));
}

// Data bytes of each kind; -1 for a kind that is refused.
int KindSize(uint8_t kind)
{
    // These sizes must agree with the buffers in VerifyLocked: the largest elliptic-curve kind
    // needs 90 bytes there, the largest RSA kind 512. A new or larger kind means checking those
    // buffers too. Kinds of size 0 keep their value in dataWord alone.
    switch (kind) {
    case 0x00:
        return 16;
    case 0x01:
        return 20;
    case 0x04:
        return 30;
    case 0x12:
        return 256;
    case 0x13:
        return 512;
    case 0x14:
        return 60;
    case 0x24:
        return 90;
    case 0x35:
    case 0x36:
        return 0;
    default:
        return -1;
    }
}

int KindFor(uint32_t type, uint32_t subtype)
{
    // Both halves must fit a nibble before packing. Otherwise type 0x11 with subtype 2 would be
    // cut down to 0x12 and pass as a different, valid kind.
    if (type > 0x0F || subtype > 0x0F) {
        return -1;
    }
    const uint8_t kind = Kind(type, subtype);
    return KindSize(kind) < 0 ? -1 : kind;
}

// Wipes and releases a whole chain. Passing kNoChunk does nothing, which AllocChain relies on when
// the pool was full from the start.
void FreeChain(uint16_t first)
{
    // Index 0 only ever starts a chain, so a next index of 0 ends it.
    for (uint16_t c = first; c < kChunkCount;) {
        Chunk& chunk = g_tables.chunks[c];
        // The link has to be read before the chunk is reset below, or the rest of the chain would
        // be lost.
        const uint16_t next = chunk.next;
        OPENSSL_cleanse(chunk.data, sizeof(chunk.data));
        chunk.inUse = 0;
        chunk.next = 0;
        c = next == 0 ? kNoChunk : next;
    }
}

// Takes free chunks from index 0 upward until n bytes are covered.
int AllocChain(int n, uint16_t* first)
{
    *first = kNoChunk;
    // A kind without bytes succeeds with no chain, leaving *first at kNoChunk.
    if (n <= 0) {
        return 0;
    }
    // Rounds up to whole chunks: 60 bytes need (60 + 31) / 32 = 2, 90 bytes need 3, and 512 bytes
    // need 16 of the 100 in the pool.
    int needed = (n + kChunkBytes - 1) / kChunkBytes;
    uint16_t prev = kNoChunk;
    // Scanning upward from 0 is what keeps chunk 0 from ever being a successor. Any other order
    // could store a next index of 0, which readers take as the end of the chain.
    for (uint16_t i = 0; i < kChunkCount && needed > 0; i++) {
        Chunk& chunk = g_tables.chunks[i];
        if (chunk.inUse) {
            continue;
        }
        // A new object therefore reads as zeros until its data is written.
        memset(chunk.data, 0, sizeof(chunk.data));
        chunk.inUse = 1;
        chunk.next = 0;
        if (prev == kNoChunk) {
            *first = i;
        } else {
            g_tables.chunks[prev].next = i;
        }
        prev = i;
        needed--;
    }
    // The pool ran out partway. The chunks taken so far are already linked, so freeing from the
    // first returns all of them and the call leaves no trace.
    if (needed > 0) {
        FreeChain(*first);
        *first = kNoChunk;
        return IOSC_ERROR_MAX;
    }
    return 0;
}

// Reads or writes n bytes of an object's data along its chunk chain.
int ChainCopy(uint16_t first, uint8_t* out, const uint8_t* in, int n)
{
    uint16_t c = first;
    int done = 0;
    while (done < n) {
        // The chain ended before n bytes were covered, or it leads to a free chunk. Pieces copied
        // before this point stay copied.
        if (c == kNoChunk || c >= kChunkCount || !g_tables.chunks[c].inUse) {
            return IOSC_ERROR_FAIL_INTERNAL;
        }
        // The last piece may be short: 90 bytes go as 32, 32 and 26.
        const int piece = n - done < kChunkBytes ? n - done : kChunkBytes;
        if (out != nullptr) {
            memcpy(out + done, g_tables.chunks[c].data, static_cast<size_t>(piece));
        } else {
            memcpy(g_tables.chunks[c].data, in + done, static_cast<size_t>(piece));
        }
        done += piece;
        c = g_tables.chunks[c].next == 0 ? kNoChunk : g_tables.chunks[c].next;
    }
    return 0;
}

// Indexes the table directly, so callers check the handle's range first. It also undoes a
// half-made object, provided firstChunk was stored before the failure.
void FreeEntry(uint32_t handle)
{
    KeyEntry& e = g_tables.keys[handle];
    if (e.firstChunk != kNoChunk) {
        FreeChain(e.firstChunk);
    }
    e.inUse = 0;
    e.kind = kFreeKind;
    e.protection = 0;
    e.dataWord = 0;
    e.firstChunk = kNoChunk;
}

bool IsRoot(uint32_t handle)
{
    return handle == IOSC_ROOT_KEY_HANDLE;
}

// The kind a handle reads as: 0xFF for a free or unknown handle.
uint8_t KindOf(uint32_t handle)
{
    if (IsRoot(handle)) {
        // Any length other than 256 reads as RSA-4096, including 0 when no root key is set;
        // VerifyLocked checks for the missing modulus itself.
        return g_tables.rootModulusLen == 256 ? Kind(IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048)
                                              : Kind(IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA4096);
    }
    if (handle >= IOSC_NUM_HANDLES || !g_tables.keys[handle].inUse) {
        return kFreeKind;
    }
    return g_tables.keys[handle].kind;
}

// The kind of an existing object (or of the root key); false for a handle
// outside the table or one that names no object.
bool ObjectKind(uint32_t handle, uint8_t* kind)
{
    *kind = KindOf(handle);
    return *kind != kFreeKind;
}

void PrintBytes(const char* label, const uint8_t* bytes, int n)
{
    printf("%s", label);
    for (int i = 0; i < n; i++) {
        printf("%02x ", bytes[i]);
    }
    printf("\n");
}

// Writes the word out big-endian and reports how many bytes count. 0x00010001 becomes 00 01 00 01
// with length 4, while 0x03000000 becomes 03 00 00 00 with length 1. Leading zeros are kept, and a
// zero word gives length 0.
void ExponentBytes(uint32_t word, uint8_t out[4], int* len)
{
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
    // The length is 4 less the trailing zero bytes (an RSA exponent is odd).
    int n = 4;
    while (n > 0 && out[n - 1] == 0) {
        n--;
    }
    *len = n;
}

// Needs the core lock held. It picks the elliptic-curve or RSA check from the kind of the key
// behind the handle, and turns any verdict other than valid into IOSC_ERROR_FAIL_CHECKVALUE.
int VerifyLocked(const uint8_t* digest, uint32_t digestLen, uint32_t handle, const uint8_t* signature)
{
    // The digest length is the only sign of which hash was used, so just the SHA-1 and SHA-256
    // sizes are accepted.
    if (digestLen != CSL_SHA1_DIGESTSIZE && digestLen != CSL_SHA256_DIGESTSIZE) {
        return IOSC_ERROR_INVALID_SIZE;
    }
    const uint8_t kind = KindOf(handle);
    const uint8_t type = kind >> 4;
    const uint8_t subtype = kind & 0x0F;
    if (kind == kFreeKind || (type != IOSC_OBJ_TYPE_PUBLIC && type != IOSC_OBJ_TYPE_KEYPAIR)) {
        return IOSC_ERROR_INVALID_OBJTYPE;
    }
    if (digest == nullptr || signature == nullptr) {
        return IOSC_ERROR_INVALID;
    }
    if (subtype == IOSC_SUBTYPE_ECC233) {
        // A key pair keeps the private scalar first and the public point behind it.
        uint8_t data[90];
        const int size = KindSize(kind);
        if (ChainCopy(g_tables.keys[handle].firstChunk, data, nullptr, size) != 0) {
            return IOSC_ERROR_FAIL_INTERNAL;
        }
        const uint8_t* point = type == IOSC_OBJ_TYPE_KEYPAIR ? data + 30 : data;
        const int verdict = Ec233_VerifySignature(digest, static_cast<int>(digestLen), point, signature);
        // For a key pair the buffer held the private scalar, so it is wiped before the verdict is
        // returned, whichever way it went.
        OPENSSL_cleanse(data, sizeof(data));
        return verdict == ESC_SIG_VALID ? 0 : IOSC_ERROR_FAIL_CHECKVALUE;
    }
    // Key pairs are usable here only with the curve subtype handled above; RSA needs a public key
    // object.
    if (type != IOSC_OBJ_TYPE_PUBLIC || (subtype != IOSC_SUBTYPE_RSA2048 && subtype != IOSC_SUBTYPE_RSA4096)) {
        return IOSC_ERROR_INVALID_OBJTYPE;
    }
    uint8_t modulusCopy[512];
    const uint8_t* modulus = modulusCopy;
    uint32_t exponentWord = 0;
    const int modLen = subtype == IOSC_SUBTYPE_RSA2048 ? 256 : 512;
    if (IsRoot(handle)) {
        // A cleared root key still reads as an RSA-4096 public key from KindOf, so its absence is
        // caught here, before the pointer is used.
        if (g_tables.rootModulus == nullptr) {
            return IOSC_ERROR_FAIL_INTERNAL;
        }
        modulus = g_tables.rootModulus;
        exponentWord = g_tables.rootExponent;
    } else {
        if (ChainCopy(g_tables.keys[handle].firstChunk, modulusCopy, nullptr, modLen) != 0) {
            return IOSC_ERROR_FAIL_INTERNAL;
        }
        // The exponent is not part of the chunk data, which holds the modulus alone.
        exponentWord = g_tables.keys[handle].dataWord;
    }
    uint8_t exponent[4];
    int exponentLen = 0;
    ExponentBytes(exponentWord, exponent, &exponentLen);
    if (Rsa_VerifyPkcs1(digest, static_cast<int>(digestLen), modulus, signature, exponent, exponentLen, modLen) ==
        ESC_SIG_VALID) {
        return 0;
    }
    // Only a failed 2048-bit check dumps its inputs. All four exponent bytes are printed, even
    // when fewer were passed to the check.
    if (modLen == 256) {
        printf("[ES] %s:%d\n", "esc_crypto.cpp", 1348);
        PrintBytes("digest: ", digest, static_cast<int>(digestLen));
        PrintBytes("rsa public key: ", modulus, modLen);
        PrintBytes("cert sig: ", signature, modLen);
        PrintBytes("exponent: ", exponent, 4);
    }
    return IOSC_ERROR_FAIL_CHECKVALUE;
}

// Needs the core lock held. It overwrites the bytes of an existing public object, whose kind fixes
// how many bytes are read from key: 60, 256 or 512.
int SetPublicKeyLocked(const uint8_t* key, const uint8_t* exponent, uint32_t handle)
{
    // Reserved handles and the root key cannot be changed this way. A handle beyond the table is
    // stopped just below, because KindOf reports it as free, so the later indexing stays in range.
    if (handle < IOSC_FIRST_FREE_HANDLE || IsRoot(handle)) {
        return IOSC_ERROR_ACCESS;
    }
    const uint8_t kind = KindOf(handle);
    if (kind == kFreeKind || (kind >> 4) != IOSC_OBJ_TYPE_PUBLIC) {
        return IOSC_ERROR_INVALID_OBJTYPE;
    }
    const uint8_t subtype = kind & 0x0F;
    const bool rsa = subtype == IOSC_SUBTYPE_RSA2048 || subtype == IOSC_SUBTYPE_RSA4096;
    // A curve key has no exponent, so a null one is refused for RSA only.
    if (key == nullptr || (rsa && exponent == nullptr)) {
        return IOSC_ERROR_INVALID;
    }
    if (ChainCopy(g_tables.keys[handle].firstChunk, nullptr, key, KindSize(kind)) != 0) {
        return IOSC_ERROR_FAIL_INTERNAL;
    }
    if (rsa) {
        // Stored big-endian, the inverse of ExponentBytes: the bytes 00 01 00 01 become
        // 0x00010001.
        g_tables.keys[handle].dataWord = (static_cast<uint32_t>(exponent[0]) << 24) |
                                         (static_cast<uint32_t>(exponent[1]) << 16) |
                                         (static_cast<uint32_t>(exponent[2]) << 8) | exponent[3];
    }
    return 0;
}

// One step of a hash: start, feed, or finish. It works on the caller's context alone and touches
// no table, so it can run without the core lock.
int HashLocked(IosCryptoHashContext* context, const uint8_t* data, uint32_t length, uint32_t mode, uint8_t* digest)
{
    if (mode >= 512) {
        return IOSC_ERROR_INVALID;
    }
    if (context == nullptr || (length > 0 && data == nullptr)) {
        return IOSC_ERROR_INVALID;
    }
    // Mode carries two things: 256 and up selects SHA-256, and the low byte names the step. A step
    // that is neither first nor final just feeds data.
    const bool sha256 = mode >= 256;
    const uint32_t step = mode & 0xFF;
    if (step == IOSC_HASH_FIRST) {
        if (sha256) {
            CSL_ResetSha256(&context->sha256);
        } else {
            CSL_ResetSha(&context->sha1);
        }
    }
    // Data is taken in after a reset and before a result, so both the first and the final call may
    // carry bytes of the message.
    if (length > 0) {
        if (sha256) {
            CSL_InputSha256(&context->sha256, data, length);
        } else {
            CSL_InputSha(&context->sha1, data, length);
        }
    }
    if (step == IOSC_HASH_FINAL) {
        if (digest == nullptr) {
            return IOSC_ERROR_INVALID;
        }
        if (sha256) {
            CSL_ResultSha256(&context->sha256, digest);
        } else {
            CSL_ResultSha(&context->sha1, digest);
        }
    }
    return 0;
}

} // namespace

extern "C" {

int IosCrypto_ResetKeyTables(void)
{
    // The whole pool is wiped directly instead of chain by chain, so the result does not depend on
    // the chains being intact. The root key fields are left as they are.
    esc::CoreLock lock;
    for (uint32_t h = 0; h < IOSC_NUM_HANDLES; h++) {
        g_tables.keys[h] = KeyEntry{0, kFreeKind, 0, 0, kNoChunk};
    }
    for (Chunk& c : g_tables.chunks) {
        OPENSSL_cleanse(c.data, sizeof(c.data));
        c.inUse = 0;
        c.next = 0;
    }
    g_tables.generation++;
    return 0;
}

// Creates an object with its contents under a handle the caller chooses from the reserved range,
// below IOSC_FIRST_FREE_HANDLE. CreateObject hands out the handles from there on.
int IosCrypto_CreateFixedObject(uint32_t handle, uint32_t type, uint32_t subtype, const uint8_t* data, uint32_t dataLen,
                                const uint32_t* dataWord)
{
    esc::CoreLock lock;
    const int kind = KindFor(type, subtype);
    if (handle >= IOSC_FIRST_FREE_HANDLE || kind < 0) {
        return IOSC_ERROR_INVALID;
    }
    const int size = KindSize(static_cast<uint8_t>(kind));
    // The length must match the kind exactly, so a kind of size 0 takes only 0. Widening to 64
    // bits keeps a huge unsigned length from turning negative in the comparison.
    if (static_cast<int64_t>(dataLen) != size || (size > 0 && data == nullptr)) {
        return IOSC_ERROR_INVALID_SIZE;
    }
    KeyEntry& e = g_tables.keys[handle];
    // An occupied handle is not overwritten; IosCrypto_DeleteFixedObject has to free it first.
    if (e.inUse) {
        return IOSC_ERROR_EXISTS;
    }
    uint16_t first = kNoChunk;
    const int rv = AllocChain(size, &first);
    if (rv != 0) {
        return rv;
    }
    // The entry is filled in before the copy so that FreeEntry can find and release the chain if
    // the copy fails.
    e.inUse = 1;
    e.kind = static_cast<uint8_t>(kind);
    e.firstChunk = first;
    if (size > 0 && ChainCopy(first, nullptr, data, size) != 0) {
        FreeEntry(handle);
        return IOSC_ERROR_FAIL_INTERNAL;
    }
    e.dataWord = dataWord != nullptr ? *dataWord : 0;
    e.protection = 0;
    return 0;
}

// Gives out the lowest free handle above the reserved range. The object starts with zeroed bytes
// and a zero dataWord.
int IosCrypto_CreateObject(uint32_t* handle, uint32_t type, uint32_t subtype)
{
    esc::CoreLock lock;
    const int kind = KindFor(type, subtype);
    if (kind < 0 || handle == nullptr) {
        return IOSC_ERROR_MAX;
    }
    uint32_t h = IOSC_FIRST_FREE_HANDLE;
    while (h < IOSC_NUM_HANDLES && g_tables.keys[h].inUse) {
        h++;
    }
    if (h == IOSC_NUM_HANDLES) {
        return IOSC_ERROR_MAX;
    }
    uint16_t first = kNoChunk;
    // Chunks are taken before the entry is claimed, so a full pool leaves the handle free and
    // *handle unwritten.
    const int rv = AllocChain(KindSize(static_cast<uint8_t>(kind)), &first);
    if (rv != 0) {
        return rv;
    }
    g_tables.keys[h] = KeyEntry{1, static_cast<uint8_t>(kind), 0, 0, first};
    *handle = h;
    return 0;
}

int IosCrypto_DeleteObject(uint32_t handle)
{
    esc::CoreLock lock;
    if (handle < IOSC_FIRST_FREE_HANDLE || IsRoot(handle)) {
        return IOSC_ERROR_ACCESS;
    }
    if (handle >= IOSC_NUM_HANDLES || !g_tables.keys[handle].inUse) {
        return IOSC_ERROR_MAX;
    }
    FreeEntry(handle);
    return 0;
}

// Counterpart of DeleteObject for the reserved range: each refuses the other's handles with
// IOSC_ERROR_ACCESS.
int IosCrypto_DeleteFixedObject(uint32_t handle)
{
    esc::CoreLock lock;
    if (handle >= IOSC_FIRST_FREE_HANDLE) {
        return IOSC_ERROR_ACCESS;
    }
    if (!g_tables.keys[handle].inUse) {
        return IOSC_ERROR_MAX;
    }
    FreeEntry(handle);
    return 0;
}

// Also answers for the root key. Either output may be null if the caller does not want it.
int IosCrypto_GetObjectType(uint32_t handle, uint32_t* type, uint32_t* subtype)
{
    esc::CoreLock lock;
    uint8_t kind = kFreeKind;
    if (!ObjectKind(handle, &kind)) {
        return IOSC_ERROR_INVALID;
    }
    if (type != nullptr) {
        *type = kind >> 4;
    }
    if (subtype != nullptr) {
        *subtype = kind & 0x0F;
    }
    return 0;
}

int IosCrypto_GetObjectSize(uint32_t handle, uint32_t* size)
{
    esc::CoreLock lock;
    uint8_t kind = kFreeKind;
    if (!ObjectKind(handle, &kind)) {
        return IOSC_ERROR_INVALID;
    }
    const int n = KindSize(kind);
    if (n < 0 || size == nullptr) {
        return IOSC_ERROR_FAIL_INTERNAL;
    }
    *size = static_cast<uint32_t>(n);
    return 0;
}

// Accepted for secrets and key pairs only; public keys and data objects are refused by type.
int IosCrypto_SetProtection(uint32_t handle, uint32_t value)
{
    esc::CoreLock lock;
    if (IsRoot(handle) || handle >= IOSC_NUM_HANDLES) {
        return IOSC_ERROR_INVALID;
    }
    const uint8_t kind = KindOf(handle);
    if (kind == kFreeKind) {
        return IOSC_ERROR_INVALID;
    }
    const uint8_t type = kind >> 4;
    if (type != IOSC_OBJ_TYPE_SECRET && type != IOSC_OBJ_TYPE_KEYPAIR) {
        return IOSC_ERROR_INVALID_OBJTYPE;
    }
    g_tables.keys[handle].protection = value;
    return 0;
}

int IosCrypto_SetPublicKey(const uint8_t* key, const uint8_t* exponent, uint32_t handle)
{
    esc::CoreLock lock;
    return SetPublicKeyLocked(key, exponent, handle);
}

int IosCrypto_GetData(uint32_t handle, uint32_t* value)
{
    esc::CoreLock lock;
    if (IsRoot(handle) || handle >= IOSC_NUM_HANDLES || !g_tables.keys[handle].inUse) {
        return IOSC_ERROR_INVALID;
    }
    if ((g_tables.keys[handle].kind >> 4) != IOSC_OBJ_TYPE_DATA) {
        return IOSC_ERROR_INVALID_OBJTYPE;
    }
    if (value == nullptr) {
        return IOSC_ERROR_INVALID;
    }
    *value = g_tables.keys[handle].dataWord;
    return 0;
}

int IosCrypto_GenerateHash(IosCryptoHashContext* context, const uint8_t* data, uint32_t length, uint32_t mode,
                           uint8_t* digest)
{
    // Takes no lock, since the context belongs to the caller; two threads must not share one
    // context.
    return HashLocked(context, data, length, mode, digest);
}

int IosCrypto_VerifySignature(const uint8_t* digest, uint32_t digestLen, uint32_t handle, const uint8_t* signature)
{
    esc::CoreLock lock;
    return VerifyLocked(digest, digestLen, handle, signature);
}

// Checks a certificate against the signer's public key and, if it holds, loads the certified key
// into the target object. The target is written by the last call alone, so every earlier failure
// leaves it unchanged.
int IosCrypto_ImportCertificate(const uint8_t* certificate, uint32_t certLen, uint32_t signerHandle,
                                uint32_t targetHandle)
{
    esc::CoreLock lock;
    const uint8_t signerKind = KindOf(signerHandle);
    const uint8_t targetKind = KindOf(targetHandle);
    if (signerKind == kFreeKind || (signerKind >> 4) != IOSC_OBJ_TYPE_PUBLIC || targetKind == kFreeKind ||
        (targetKind >> 4) != IOSC_OBJ_TYPE_PUBLIC) {
        return IOSC_ERROR_INVALID_OBJTYPE;
    }
    if (certificate == nullptr || certLen < 4) {
        return IOSC_ERROR_INVALID_SIZE;
    }
    const uint32_t sigType = esc::ReadBe32(certificate);
    esc::NativeLayout layout;
    if (!esc::NativeHeader(sigType, &layout)) {
        return IOSC_ERROR_INVALID_FORMAT;
    }
    // Ensures that the four bytes of the key type can be read. The full length is checked later,
    // once the key type has settled the body size.
    if (certLen < layout.headerSize + esc::kKeyTypeOffset + 4) {
        return IOSC_ERROR_INVALID_SIZE;
    }
    const uint8_t* body = certificate + layout.headerSize;
    const uint32_t keyType = esc::ReadBe32(body + esc::kKeyTypeOffset);
    uint32_t bodySize = 0;
    uint8_t wantedSubtype = 0;
    // The signature size limits which key may be certified: 512 bytes only RSA-2048, 256 bytes
    // RSA-2048 or a curve key, and the remaining size only a curve key.
    if (layout.sigBytes == 512) {
        if (keyType != esc::kKeyTypeRsa2048) {
            return IOSC_ERROR_INVALID_FORMAT;
        }
        bodySize = esc::kRsaBodySize;
        wantedSubtype = IOSC_SUBTYPE_RSA2048;
    } else if (layout.sigBytes == 256) {
        if (keyType == esc::kKeyTypeRsa2048) {
            bodySize = esc::kRsaBodySize;
            wantedSubtype = IOSC_SUBTYPE_RSA2048;
        } else if (keyType == esc::kKeyTypeEcc) {
            bodySize = esc::kEccBodySize;
            wantedSubtype = IOSC_SUBTYPE_ECC233;
        } else {
            return IOSC_ERROR_INVALID_FORMAT;
        }
    } else {
        if (keyType != esc::kKeyTypeEcc) {
            return IOSC_ERROR_INVALID_FORMAT;
        }
        bodySize = esc::kEccBodySize;
        wantedSubtype = IOSC_SUBTYPE_ECC233;
    }
    // Everything read below lies inside the bytes the caller vouched for.
    if (certLen < layout.headerSize + bodySize) {
        return IOSC_ERROR_INVALID_SIZE;
    }
    // A signature of another size than the signer's key cannot match; it is
    // refused without reading beyond the signature field.
    const uint8_t signerSubtype = signerKind & 0x0F;
    const uint32_t signerSigBytes = signerSubtype == IOSC_SUBTYPE_ECC233    ? 60u
                                    : signerSubtype == IOSC_SUBTYPE_RSA2048 ? 256u
                                                                            : 512u;
    if (signerSigBytes != layout.sigBytes) {
        return IOSC_ERROR_FAIL_CHECKVALUE;
    }
    IosCryptoHashContext hash;
    uint8_t digest[CSL_SHA256_DIGESTSIZE];
    const uint32_t mode = (layout.sha256 ? IOSC_HASH_SHA256 : IOSC_HASH_SHA1);
    // Hashes exactly bodySize bytes after the signature header; bytes beyond that are ignored. The
    // context needs no prior setup because the first step resets it.
    HashLocked(&hash, body, bodySize, mode | IOSC_HASH_FIRST, nullptr);
    HashLocked(&hash, nullptr, 0, mode | IOSC_HASH_FINAL, digest);
    const int rv = VerifyLocked(digest, layout.sha256 ? CSL_SHA256_DIGESTSIZE : CSL_SHA1_DIGESTSIZE, signerHandle,
                                certificate + esc::kSignatureOffset);
    if (rv != 0) {
        return rv;
    }
    // The key proved genuine, but the target must have been created with the same subtype, since
    // its chain has room for that size only.
    if ((targetKind & 0x0F) != wantedSubtype) {
        return IOSC_ERROR_INVALID_OBJTYPE;
    }
    const uint8_t* key = body + esc::kPublicKeyOffset;
    // In an RSA body the exponent follows the 256-byte modulus directly. Reserved or root targets
    // are still refused inside this call.
    return SetPublicKeyLocked(key, wantedSubtype == IOSC_SUBTYPE_RSA2048 ? key + 256 : nullptr, targetHandle);
}

// Stores the pointer, not the bytes. A length of 0 drops the pointer whatever was passed, and
// VerifyLocked then fails for the root handle.
void IosCrypto_SetRootKey(const uint8_t* modulus, uint32_t modulusLen, uint32_t exponentWord)
{
    esc::CoreLock lock;
    g_tables.rootModulus = modulusLen != 0 ? modulus : nullptr;
    g_tables.rootModulusLen = modulusLen;
    g_tables.rootExponent = exponentWord;
}

uint32_t IosCrypto_TableGeneration(void)
{
    esc::CoreLock lock;
    return g_tables.generation;
}

} // extern "C"
