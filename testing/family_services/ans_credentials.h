// Keeps the notification server and the identity service on one pair of
// notification credentials: after the server rejects a device's credentials,
// the identity service's next GetSessionKey "ANS" issues a new pair, and the
// server accepts only that pair from its next connection on.
#ifndef FAMILY_SERVICES_ANS_CREDENTIALS_H
#define FAMILY_SERVICES_ANS_CREDENTIALS_H

#include <mutex>
#include <string>

#include "ans_test_server.h"
#include "identity_directory.h"

namespace familysvc {

class AnsCredentials {
public:
    // Both services start on the pair the identity service issues by default.
    AnsCredentials(IdentityDirectory& identity, zaz::test::AnsTestServer& server);

    // Rejects the credentials of the live connection and moves both services
    // to a new pair. 0, or -1 when no connection is open.
    int RejectCredentials();

    std::string sessionKey() const;
    std::string loginBlob() const;

private:
    IdentityDirectory& identity_;
    zaz::test::AnsTestServer& server_;
    mutable std::mutex mutex_;
    int generation_ = 0;
    std::string key_;
    std::string blob_;
};

} // namespace familysvc

#endif
