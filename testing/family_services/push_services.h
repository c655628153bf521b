// The push-registration service of the stand-in: registrations
// ("/notifications/v1/registrations", then PUT and DELETE of ".../{id}") and
// messages ("/notifications/v1/messages"). Every request is recorded; one
// without "PartnerId", "AppName" or "Content-type: application/json" is
// answered 400. Scripted replies are used in order; without one, a new
// registration answers 201 {"RegistrationId": "reg-<n>"} and the rest 200.
#ifndef FAMILY_SERVICES_PUSH_SERVICES_H
#define FAMILY_SERVICES_PUSH_SERVICES_H

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

struct PushCall {
    std::string method;
    std::string path;
    std::string partnerId;
    std::string appName;
    std::string contentType;
    std::string body;
};

// Its routes stay in the server's table: stop the server before destroying it.
class PushServices {
public:
    explicit PushServices(FamilyServices& server);

    // The answer to the next request that passes the header check.
    void ScriptReply(int status, const std::string& body = "");
    std::vector<PushCall> calls() const;

private:
    Reply answer(const Request& request);

    mutable std::mutex mutex_;
    std::vector<PushCall> calls_;
    std::deque<Reply> scripted_;
    int registrations_ = 0;
};

} // namespace familysvc

#endif
