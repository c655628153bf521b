// The local service's per-launch credential as the engine's own modules use
// it: they take it in the process (never from the file beside the port file)
// to call the service, and sign the URLs of the service that players and
// viewers open, which cannot carry the credential's header.
#pragma once

#include <string>

struct evp_mac_ctx_st; // OpenSSL's EVP_MAC_CTX

// The query parameter that carries a URL's signature: the hex HMAC-SHA256 of
// the path and query before it, keyed by the credential. It is always the
// last parameter, so a signed URL names exactly one resource of one launch.
#define CCD_LOCAL_URL_SIGNATURE_PARAM "zazsig"

// Set by the local service when it makes a new credential; cleared when it
// removes it.
void CCDLocalCredential_Set(const std::string& credential);
void CCDLocalCredential_Clear(void);
// The current credential; CCD_ERROR_NOT_RUNNING while the service has none.
int CCDLocalCredential_Get(std::string& credential);

// Appends the signature parameter to a path with its query ("/mm/...",
// "/mm/...?a=b"). CCD_ERROR_NOT_RUNNING while the service has no credential;
// the text is left untouched then.
int CCDLocalCredential_SignPath(std::string& pathAndQuery);
// Whether a request target ends in a signature parameter that matches the
// rest of it under the given credential (compared in constant time).
// Signs many paths under one reading of the credential, keyed once: a list
// of media objects signs two URLs for each. Each path is signed exactly as
// CCDLocalCredential_SignPath signs it; ready() is false while the service
// has no credential, and sign() then leaves the text untouched. sign() only
// reads the keyed state, so threads may sign with one signer at once.
class CCDLocalCredential_Signer {
public:
    CCDLocalCredential_Signer();
    ~CCDLocalCredential_Signer();
    CCDLocalCredential_Signer(const CCDLocalCredential_Signer&) = delete;
    CCDLocalCredential_Signer& operator=(const CCDLocalCredential_Signer&) = delete;

    bool ready() const { return keyed_ != nullptr; }
    int sign(std::string& pathAndQuery) const;
    // The same for a URL whose path begins at `pathAt` (after its scheme and
    // host): the path and query from there are signed, as sign() signs them,
    // and the parameter goes on the end. CCD_ERROR_PARAMETER past the end.
    int sign(std::string& url, size_t pathAt) const;

private:
    struct Keyed;
    Keyed* keyed_ = nullptr;
};

bool CCDLocalCredential_SignatureOk(const std::string& credential, const std::string& target);

// The request target as it may be logged: a signature's value replaced by
// stars (it opens its resource until the engine stops).
std::string CCDLocalCredential_MaskSignature(const std::string& target);
