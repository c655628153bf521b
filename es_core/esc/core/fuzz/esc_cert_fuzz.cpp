// Feeds outside bytes to the certificate functions the way the security core
// receives them: a device certificate and a run of chain certificates. Every
// certificate sits in a buffer exactly as long as its bytes, and every field
// a function hands back is read to its stated end, so that a read past the
// bytes is caught.
//
// Input: the first byte picks the form. Even: two bytes of split point, then
// the device certificate and the run. Odd: three-byte edits (offset, xor)
// of a valid chain made at start-up, which reaches the signature checks and
// the signer cache that random bytes never get to.
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "esc_cert.h"
#include "esc_internal.h"
#include "esc_testgen.h"
#include "zaz_fuzz.h"

namespace {

using esctest::Bytes;

constexpr uint32_t kCapacity = 8;

struct Base {
    Bytes device;
    Bytes run;
};

const Base& TheBase()
{
    static const Base* base = [] {
        const auto& pki = esctest::Pki::Get();
        auto* b = new Base();
        const Bytes ca = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root", "CA00000001", {&pki.ca, nullptr},
                                           {&pki.root2048, nullptr});
        const Bytes ms = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root-CA00000001", "MS00000002",
                                           {nullptr, &pki.ms}, {&pki.ca, nullptr});
        const Bytes ng = esctest::MakeCert(esctest::kSigEccSha256, "Root-CA00000001-MS00000002", "NG00000003",
                                           {nullptr, &pki.ng}, {nullptr, &pki.ms});
        const Bytes xEcc = esctest::MakeX509("Root-CA00000001", "XD00000005", pki.device.key.get());
        const Bytes xRsa = esctest::MakeX509("Root", "XR00000006", pki.ca.key.get());
        b->device = esctest::MakeCert(esctest::kSigEccSha256, "Root-CA00000001-MS00000002-NG00000003", "VP0000abcd",
                                      {nullptr, &pki.device}, {nullptr, &pki.ng});
        for (const Bytes* part : {&ca, &ms, &ng, &xEcc, &xRsa}) {
            b->run.insert(b->run.end(), part->begin(), part->end());
        }
        return b;
    }();
    return *base;
}

// Reads every byte of a field so that the sanitizer sees the whole range.
volatile uint8_t g_sink;
void Touch(const uint8_t* p, uint32_t n)
{
    uint8_t acc = 0;
    for (uint32_t i = 0; p != nullptr && i < n; i++) {
        acc ^= p[i];
    }
    g_sink = acc;
}

void CheckFields(const uint8_t* cert, uint32_t len)
{
    uint32_t size = 0;
    if (GetCertSize(cert, len, &size) == 0 && (size == 0 || size > len)) {
        __builtin_trap();
    }
    const uint8_t* issuer = nullptr;
    const uint8_t* name = nullptr;
    const uint8_t* key = nullptr;
    uint32_t keySize = 0;
    uint32_t exponent = 0;
    if (GetCertFields(cert, len, &issuer, &name, &key, &keySize, &exponent) == 0) {
        // Native fields are 64 bytes; those of an X.509 certificate are
        // terminated strings of the module.
        Touch(issuer, static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(issuer), 64)));
        Touch(name, static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(name), 64)));
        Touch(key, keySize);
    }
}

// One certificate buffer per certificate, each exactly its size.
struct Split {
    std::vector<Bytes> owned;
    std::vector<const uint8_t*> certs;
    std::vector<uint32_t> sizes;
};

void Exercise(const Bytes& device, const Bytes& run, bool twice)
{
    const uint8_t* dev = device.empty() ? nullptr : device.data();
    const uint32_t devLen = static_cast<uint32_t>(device.size());
    CheckFields(dev, devLen);

    Split split;
    if (!run.empty()) {
        uint32_t onlyCount = 0;
        ParseCertList(run.data(), static_cast<uint32_t>(run.size()), nullptr, nullptr, &onlyCount);
        const uint8_t* certs[kCapacity];
        uint32_t sizes[kCapacity];
        uint32_t count = kCapacity;
        if (ParseCertList(run.data(), static_cast<uint32_t>(run.size()), certs, sizes, &count) == 0) {
            if (count > kCapacity) {
                __builtin_trap();
            }
            for (uint32_t i = 0; i < count; i++) {
                const uint8_t* start = certs[i];
                if (start < run.data() || sizes[i] > run.size() ||
                    static_cast<size_t>(start - run.data()) > run.size() - sizes[i]) {
                    __builtin_trap();
                }
                split.owned.emplace_back(start, start + sizes[i]);
            }
        }
    }
    for (const Bytes& c : split.owned) {
        split.certs.push_back(c.data());
        split.sizes.push_back(static_cast<uint32_t>(c.size()));
        CheckFields(c.data(), static_cast<uint32_t>(c.size()));
    }
    const uint32_t count = static_cast<uint32_t>(split.certs.size());

    const uint8_t* issuer = nullptr;
    const uint8_t* name = nullptr;
    if (GetCertFields(dev, devLen, &issuer, &name, nullptr, nullptr, nullptr) == 0) {
        std::string wanted(reinterpret_cast<const char*>(issuer), strnlen(reinterpret_cast<const char*>(issuer), 64));
        for (int both = 0; both < 2; both++) {
            const uint8_t* found = nullptr;
            uint32_t foundSize = 0;
            const uint8_t* foundIssuer = nullptr;
            if (FindCertByName(wanted.c_str(), both, split.certs.data(), split.sizes.data(), count, &found, &foundSize,
                               &foundIssuer) == 0) {
                Touch(found, foundSize);
                Touch(foundIssuer, static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(foundIssuer), 64)));
            }
        }
    }

    ES_ResetSignerCertCache();
    VerifyCert(dev, devLen, split.certs.data(), split.sizes.data(), count);
    if (twice) {
        // A second walk meets the signers the first one cached.
        VerifyCert(dev, devLen, split.certs.data(), split.sizes.data(), count);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    // The certificate functions report on stdout; the fuzzer speaks on stderr.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    const auto& pki = esctest::Pki::Get();
    IosCrypto_SetRootKey(pki.root2048.modulus.data(), static_cast<uint32_t>(pki.root2048.modulus.size()),
                         pki.root2048.exponent);
    // The edits must start from a chain that verifies, or they explore
    // nothing past the first signature.
    const Base& base = TheBase();
    const uint8_t* certs[kCapacity];
    uint32_t sizes[kCapacity];
    uint32_t count = kCapacity;
    if (ParseCertList(base.run.data(), static_cast<uint32_t>(base.run.size()), certs, sizes, &count) != 0 ||
        VerifyCert(base.device.data(), static_cast<uint32_t>(base.device.size()), certs, sizes, count) != 0) {
        fprintf(stderr, "the start-up chain does not verify\n");
        abort();
    }
    ES_ResetSignerCertCache();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        if (size < 3) {
            return 0;
        }
        const size_t rest = size - 3;
        const size_t cut = ((static_cast<size_t>(data[1]) << 8) | data[2]) % (rest + 1);
        const Bytes device(data + 3, data + 3 + cut);
        const Bytes run(data + 3 + cut, data + size);
        Exercise(device, run, false);
        return 0;
    }
    const Base& base = TheBase();
    Bytes all = base.device;
    all.insert(all.end(), base.run.begin(), base.run.end());
    for (size_t i = 1; i + 3 <= size; i += 3) {
        const size_t at = ((static_cast<size_t>(data[i]) << 8) | data[i + 1]) % all.size();
        all[at] ^= data[i + 2];
    }
    // The upper bits of the form byte cut the run short.
    size_t end = all.size();
    const size_t trim = data[0] >> 1;
    if (trim != 0) {
        end -= (trim * 37) % base.run.size();
    }
    const Bytes device(all.begin(), all.begin() + static_cast<long>(base.device.size()));
    const Bytes run(all.begin() + static_cast<long>(base.device.size()), all.begin() + static_cast<long>(end));
    Exercise(device, run, true);
    return 0;
}
