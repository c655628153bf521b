/*
 * Keeps the current credential in process memory under a mutex and uses it to sign and check URL
 * paths with HMAC-SHA256. Signing has two routes that must give identical results: a one-off call
 * through OpenSSL's HMAC, and a signer object that prepares the key once and reuses it. Both
 * append the parameter through the same helper, and the check recomputes the signature over the
 * text before that parameter. An empty credential stands for none. Copies of the credential made
 * for signing are wiped after use.
 */
#include "ccd_local_credential.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>

#include <string.h>

#include <mutex>

#include "ccd_error.h"
#include "esc_hash.h"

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

// A SHA-256 digest has 32 bytes, written as two hex digits each.
constexpr size_t kSignatureHexLen = 64;

// Appends the MAC's lower-case hex digits, written in place.
void appendHex(std::string& out, const unsigned char* mac, size_t macLen)
{
    static const char kHex[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + 2 * macLen);
    // Taken after the resize, which may move the buffer. A byte 0xa7 is then written as "a7".
    char* digits = out.data() + at;
    for (size_t i = 0; i < macLen; i++) {
        digits[2 * i] = kHex[mac[i] >> 4];
        digits[2 * i + 1] = kHex[mac[i] & 0xf];
    }
}

// Returns an empty string when the HMAC fails; both callers test for that.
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
    // The search starts at pathAt, so text before the path cannot affect the choice. "/mm/x" gets
    // "?zazsig=", while "/mm/x?a=b" gets "&zazsig=".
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
    // Wiped before clear(), which only sets the length to 0 and can leave the old characters in
    // the buffer.
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

int CCDLocalCredential_Get(std::string& credential)
{
    std::lock_guard<std::mutex> lock(credentialMutex());
    if (credentialText().empty()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    // The caller gets its own copy, which a later Clear does not wipe.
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
    // Computed before anything is appended, so a failure leaves the path unchanged.
    std::string sig = signature(credential, pathAndQuery);
    OPENSSL_cleanse(credential.data(), credential.size());
    if (sig.empty()) {
        return CCD_ERROR_INTERNAL;
    }
    appendSignature(pathAndQuery, sig);
    return 0;
}

// HMAC-SHA256 with the key's inner and outer pads hashed once: each path
// then costs its own blocks and the outer one, run on copies of the two
// states (no allocation and no look-up of the algorithm per path).
struct CCDLocalCredential_Signer::Keyed {
    CSL_Sha256Context inner;
    CSL_Sha256Context outer;
};

// Reads the credential once, so this signer goes on using it even after a later Set or Clear.
// Without a credential, or if a hash step fails, keyed_ stays null and ready() is false.
CCDLocalCredential_Signer::CCDLocalCredential_Signer()
{
    std::string credential;
    if (CCDLocalCredential_Get(credential) != 0) {
        return;
    }
    constexpr size_t kBlock = 64;
    uint8_t key[kBlock] = {};
    uint8_t pad[kBlock];
    bool ok = true;
    // HMAC's key rule, needed to match signature(): a key over 64 bytes is replaced by its 32-byte
    // hash, a shorter one is used as it is, and zeros fill the rest of the block.
    if (credential.size() > kBlock) {
        CSL_Sha256Context hash;
        ok = CSL_ResetSha256(&hash) == 0 &&
             CSL_InputSha256(&hash, reinterpret_cast<const uint8_t*>(credential.data()), credential.size()) == 0 &&
             CSL_ResultSha256(&hash, key) == 0;
        OPENSSL_cleanse(&hash, sizeof hash);
    } else {
        memcpy(key, credential.data(), credential.size());
    }
    auto* keyed = new Keyed;
    for (size_t i = 0; i < kBlock; i++) {
        pad[i] = key[i] ^ 0x36;
    }
    // A failure is carried in ok instead of returning, so that the wipes below always run.
    ok = ok && CSL_ResetSha256(&keyed->inner) == 0 && CSL_InputSha256(&keyed->inner, pad, kBlock) == 0;
    for (size_t i = 0; i < kBlock; i++) {
        pad[i] = key[i] ^ 0x5c;
    }
    ok = ok && CSL_ResetSha256(&keyed->outer) == 0 && CSL_InputSha256(&keyed->outer, pad, kBlock) == 0;
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(credential.data(), credential.size());
    if (ok) {
        keyed_ = keyed;
    } else {
        OPENSSL_cleanse(keyed, sizeof *keyed);
        delete keyed;
    }
}

CCDLocalCredential_Signer::~CCDLocalCredential_Signer()
{
    if (keyed_ != nullptr) {
        OPENSSL_cleanse(keyed_, sizeof *keyed_);
        delete keyed_;
    }
}

int CCDLocalCredential_Signer::sign(std::string& pathAndQuery) const
{
    return sign(pathAndQuery, 0);
}

int CCDLocalCredential_Signer::sign(std::string& url, size_t pathAt) const
{
    if (keyed_ == nullptr) {
        return CCD_ERROR_NOT_RUNNING;
    }
    if (pathAt > url.size()) {
        return CCD_ERROR_PARAMETER;
    }
    uint8_t inner[CSL_SHA256_DIGESTSIZE];
    uint8_t mac[CSL_SHA256_DIGESTSIZE];
    // Works on a copy, leaving the keyed state ready for the next path and for other threads.
    CSL_Sha256Context hash = keyed_->inner;
    bool ok = CSL_InputSha256(&hash, reinterpret_cast<const uint8_t*>(url.data() + pathAt), url.size() - pathAt) == 0 &&
              CSL_ResultSha256(&hash, inner) == 0;
    hash = keyed_->outer;
    ok = ok && CSL_InputSha256(&hash, inner, sizeof inner) == 0 && CSL_ResultSha256(&hash, mac) == 0;
    OPENSSL_cleanse(&hash, sizeof hash);
    if (!ok) {
        return CCD_ERROR_INTERNAL;
    }
    // Reached only after both hashes succeeded, so on an error the URL is unchanged.
    appendSignatureName(url, pathAt);
    appendHex(url, mac, sizeof mac);
    return 0;
}

bool CCDLocalCredential_SignatureOk(const std::string& credential, const std::string& target)
{
    static const std::string kParam = CCD_LOCAL_URL_SIGNATURE_PARAM "=";
    // The extra 1 leaves room for the separator, so at is at least 1 and target[at - 1] below is
    // in range.
    if (credential.empty() || target.size() < kParam.size() + kSignatureHexLen + 1) {
        return false;
    }
    const size_t at = target.size() - kSignatureHexLen - kParam.size();
    const char before = target[at - 1];
    if ((before != '?' && before != '&') || target.compare(at, kParam.size(), kParam) != 0) {
        return false;
    }
    // The separator is left out, as it was when signing. For "/a?zazsig=" plus 64 digits, 74
    // characters in all, at is 74 - 64 - 7 = 3 and the signed part is "/a".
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
    // Everything after the first "zazsig=" is cut, not just 64 digits, so a malformed or longer
    // value is hidden too. A target without the parameter comes back unchanged.
    return at == std::string::npos ? target : target.substr(0, at + kParam.size()) + "*****";
}
