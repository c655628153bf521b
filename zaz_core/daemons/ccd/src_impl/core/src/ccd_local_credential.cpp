#include "ccd_local_credential.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>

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

std::string signature(const std::string& credential, const std::string& signedPart)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha256(), credential.data(), (int)credential.size(),
             reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), mac, &macLen) == nullptr) {
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * macLen);
    for (unsigned int i = 0; i < macLen; i++) {
        hex += kHex[mac[i] >> 4];
        hex += kHex[mac[i] & 0xf];
    }
    return hex;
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
    pathAndQuery += (pathAndQuery.find('?') == std::string::npos ? "?" : "&");
    pathAndQuery += CCD_LOCAL_URL_SIGNATURE_PARAM "=" + sig;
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
