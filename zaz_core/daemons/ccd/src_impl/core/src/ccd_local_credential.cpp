#include "ccd_local_credential.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <mutex>

#include "ccd_error.h"

namespace {

std::mutex& credentialMutex()
{
    static std::mutex m;
    return m;
}

std::string& credentialText()
{
    static std::string text;
    return text;
}

constexpr size_t kSignatureHexLen = 64;

// Appends the MAC's lower-case hex digits, written in place.
void appendHex(std::string& out, const unsigned char* mac, size_t macLen)
{
    static const char kHex[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + 2 * macLen);
    char* digits = out.data() + at;
    for (size_t i = 0; i < macLen; i++) {
        digits[2 * i] = kHex[mac[i] >> 4];
        digits[2 * i + 1] = kHex[mac[i] & 0xf];
    }
}

std::string signature(const std::string& credential, const std::string& signedPart)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha256(), credential.data(), (int)credential.size(),
             reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), mac, &macLen) == nullptr) {
        return std::string();
    }
    std::string hex;
    appendHex(hex, mac, macLen);
    return hex;
}

// The separator and name of the signature parameter after the signed part
// (which has a query already when it holds a '?').
void appendSignatureName(std::string& pathAndQuery, size_t pathAt)
{
    pathAndQuery += (pathAndQuery.find('?', pathAt) == std::string::npos ? "?" : "&");
    pathAndQuery += CCD_LOCAL_URL_SIGNATURE_PARAM "=";
}

void appendSignature(std::string& pathAndQuery, const std::string& sig)
{
    appendSignatureName(pathAndQuery, 0);
    pathAndQuery += sig;
}

} // namespace

void CCDLocalCredential_Set(const std::string& credential)
{
    std::lock_guard<std::mutex> lock(credentialMutex());
    credentialText() = credential;
}

void CCDLocalCredential_Clear(void)
{
    std::lock_guard<std::mutex> lock(credentialMutex());
    std::string& text = credentialText();
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

int CCDLocalCredential_Get(std::string& credential)
{
    std::lock_guard<std::mutex> lock(credentialMutex());
    if (credentialText().empty()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    credential = credentialText();
    return 0;
}

int CCDLocalCredential_SignPath(std::string& pathAndQuery)
{
    std::string credential;
    int rv = CCDLocalCredential_Get(credential);
    if (rv != 0) {
        return rv;
    }
    std::string sig = signature(credential, pathAndQuery);
    OPENSSL_cleanse(credential.data(), credential.size());
    if (sig.empty()) {
        return CCD_ERROR_INTERNAL;
    }
    appendSignature(pathAndQuery, sig);
    return 0;
}

CCDLocalCredential_Signer::CCDLocalCredential_Signer()
{
    std::string credential;
    if (CCDLocalCredential_Get(credential) != 0) {
        return;
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx != nullptr &&
        EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(credential.data()), credential.size(), params) == 1) {
        keyed_ = ctx;
    } else {
        EVP_MAC_CTX_free(ctx);
    }
    OPENSSL_cleanse(credential.data(), credential.size());
}

CCDLocalCredential_Signer::~CCDLocalCredential_Signer()
{
    EVP_MAC_CTX_free(keyed_);
}

int CCDLocalCredential_Signer::sign(std::string& pathAndQuery)
{
    return sign(pathAndQuery, 0);
}

int CCDLocalCredential_Signer::sign(std::string& url, size_t pathAt)
{
    if (keyed_ == nullptr) {
        return CCD_ERROR_NOT_RUNNING;
    }
    if (pathAt > url.size()) {
        return CCD_ERROR_PARAMETER;
    }
    // Started again without a key, the context keeps the one it was given:
    // the key's pads are hashed once for the whole list.
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    bool ok = EVP_MAC_init(keyed_, nullptr, 0, nullptr) == 1 &&
              EVP_MAC_update(keyed_, reinterpret_cast<const unsigned char*>(url.data() + pathAt),
                             url.size() - pathAt) == 1 &&
              EVP_MAC_final(keyed_, mac, &macLen, sizeof mac) == 1;
    if (!ok) {
        return CCD_ERROR_INTERNAL;
    }
    appendSignatureName(url, pathAt);
    appendHex(url, mac, macLen);
    return 0;
}

bool CCDLocalCredential_SignatureOk(const std::string& credential, const std::string& target)
{
    static const std::string kParam = CCD_LOCAL_URL_SIGNATURE_PARAM "=";
    if (credential.empty() || target.size() < kParam.size() + kSignatureHexLen + 1) {
        return false;
    }
    const size_t at = target.size() - kSignatureHexLen - kParam.size();
    const char before = target[at - 1];
    if ((before != '?' && before != '&') || target.compare(at, kParam.size(), kParam) != 0) {
        return false;
    }
    std::string expected = signature(credential, target.substr(0, at - 1));
    if (expected.size() != kSignatureHexLen) {
        return false;
    }
    return CRYPTO_memcmp(expected.data(), target.data() + at + kParam.size(), kSignatureHexLen) == 0;
}

std::string CCDLocalCredential_MaskSignature(const std::string& target)
{
    static const std::string kParam = CCD_LOCAL_URL_SIGNATURE_PARAM "=";
    size_t at = target.find(kParam);
    return at == std::string::npos ? target : target.substr(0, at + kParam.size()) + "*****";
}
