#include "ans_credentials.h"

namespace familysvc {

void IdentityDirectory::SetAnsCredentials(const std::string& sessionKey, const std::string& loginBlob)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_.ansSessionKey = sessionKey;
    options_.ansLoginBlob = loginBlob;
}

AnsCredentials::AnsCredentials(IdentityDirectory& identity, zaz::test::AnsTestServer& server)
    : identity_(identity), server_(server), key_(IdentityDirectory::Options().ansSessionKey),
      blob_(IdentityDirectory::Options().ansLoginBlob)
{
    identity_.SetAnsCredentials(key_, blob_);
    server_.SetCredentials(key_, blob_);
}

int AnsCredentials::RejectCredentials()
{
    std::lock_guard<std::mutex> lock(mutex_);
    int rv = server_.RejectCredentials();
    if (rv != 0) {
        return rv;
    }
    generation_++;
    // Same length as the default key: the client signs with any length, but
    // a fixed width keeps the packets the tests read alike.
    key_ = "renewed-key-" + std::to_string(100000000 + generation_);
    blob_ = "login-blob-" + std::to_string(generation_);
    identity_.SetAnsCredentials(key_, blob_);
    server_.SetCredentials(key_, blob_);
    return 0;
}

std::string AnsCredentials::sessionKey() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return key_;
}

std::string AnsCredentials::loginBlob() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blob_;
}

} // namespace familysvc
