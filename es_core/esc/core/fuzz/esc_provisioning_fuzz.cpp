// Feeds outside bytes to what the security core reads from the device's
// provisioning: the configuration record, the secret and clear credentials,
// the master key as text and as a file, the configuration record as a file.
//
// Input: the first byte picks the form. Even: two bytes of configuration
// length, two of secret length, then the configuration record, the secret
// credential and the clear credential; bit 1 of the first byte gives the
// secret as already decrypted. Odd: three-byte edits (offset, xor) of a
// valid provisioning made at start-up, which reaches the decryption, the
// digests and the chain check that random bytes never get to.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "esc_core.h"
#include "esc_internal.h"
#include "esc_testgen.h"
#include "zaz_fuzz.h"

namespace {

using esctest::Bytes;

const uint8_t kMasterKey[ESCORE_MASTER_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Provisioning {
    Bytes config;
    Bytes secret;
    Bytes clear;
};

const Provisioning& Valid()
{
    static const Provisioning p = [] {
        esctest::Credentials c = esctest::MakeCredentials(kMasterKey);
        return Provisioning{esctest::MakeConfigRecord(esctest::Pki::Get().root2048), c.secret, c.clear};
    }();
    return p;
}

std::string g_file;

// Every part sits in a buffer of exactly its size.
void Load(const Bytes& config, const Bytes& secret, const Bytes& clear, uint32_t flags)
{
    esc_ResetForTest();
    ESCore_SetMasterSecretKey(kMasterKey);
    if (ESCore_Init(config.data(), static_cast<uint32_t>(config.size())) != 0) {
        return;
    }
    if (ESCore_LoadCredentials(secret.data(), static_cast<uint32_t>(secret.size()), clear.data(),
                               static_cast<uint32_t>(clear.size()), flags) == 0) {
        uint32_t id = 0;
        uint32_t type = 0;
        uint64_t guid = 0;
        ESCore_GetDeviceId(&id);
        ESCore_GetDeviceType(&type);
        ESCore_GetDeviceGuid(&guid);
        ESCore_UnloadCredentials();
    }
}

void Files(const uint8_t* data, size_t size)
{
    if (!esctest::WriteFileMode(g_file, Bytes(data, data + size), 0600)) {
        abort();
    }
    uint8_t record[1024];
    uint32_t length = 0;
    if (ESCore_LoadConfigRecordFile(g_file.c_str(), record, sizeof(record), &length) == 0 && length > sizeof(record)) {
        abort();
    }
    ESCore_LoadMasterSecretKeyFile(g_file.c_str());
    std::string text(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    ESCore_SetMasterSecretKeyHex(text.c_str());
    unlink(g_file.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    // The security core reports on stdout; the fuzzer speaks on stderr.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    g_file = ZazFuzz_ScratchDir("esc_provisioning_fuzz") + "/provisioned";
    // The edits must start from a provisioning that loads.
    const Provisioning& p = Valid();
    esc_ResetForTest();
    ESCore_SetMasterSecretKey(kMasterKey);
    if (ESCore_Init(p.config.data(), static_cast<uint32_t>(p.config.size())) != 0 ||
        ESCore_LoadCredentials(p.secret.data(), static_cast<uint32_t>(p.secret.size()), p.clear.data(),
                               static_cast<uint32_t>(p.clear.size()), 0) != 0) {
        fprintf(stderr, "the start-up provisioning does not load\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384) {
        return 0;
    }
    Files(data, size);
    if ((data[0] & 1) == 0) {
        if (size < 5) {
            return 0;
        }
        size_t rest = size - 5;
        size_t configLength = ((static_cast<size_t>(data[1]) << 8) | data[2]) % (rest + 1);
        size_t secretLength = ((static_cast<size_t>(data[3]) << 8) | data[4]) % (rest - configLength + 1);
        const uint8_t* at = data + 5;
        Bytes config(at, at + configLength);
        Bytes secret(at + configLength, at + configLength + secretLength);
        Bytes clear(at + configLength + secretLength, data + size);
        Load(config, secret, clear, (data[0] & 2) != 0 ? ESCORE_LOAD_FLAG_DECRYPTED : 0);
        return 0;
    }
    const Provisioning& valid = Valid();
    Bytes parts[3] = {valid.config, valid.secret, valid.clear};
    for (size_t i = 1; i + 3 <= size; i += 3) {
        Bytes& part = parts[data[i] % 3];
        size_t at = (static_cast<size_t>(data[i + 1]) << 4 | (data[i + 2] >> 4)) % part.size();
        part[at] ^= static_cast<uint8_t>(data[i + 2] | 1);
    }
    Load(parts[0], parts[1], parts[2], 0);
    return 0;
}
