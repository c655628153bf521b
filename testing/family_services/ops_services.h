// The operations service of the stand-in: every GET and POST below "/ops/"
// is recorded with the headers the engine's infrastructure requests carry
// and answered with a scripted reply (by default 200 and a small JSON text
// naming the path).
#ifndef FAMILY_SERVICES_OPS_SERVICES_H
#define FAMILY_SERVICES_OPS_SERVICES_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

struct OpsCall {
    std::string method;
    std::string target; // after "/ops/", with the query as sent
    std::string body;
    // "request_locale", "Content-Type", "sessionHandle" and "serviceTicket",
    // each only when the request carried it.
    std::map<std::string, std::string> headers;
    std::string host;
    // A multipart form's parts (the log upload's fields and archive).
    std::vector<Request::FormPart> parts;
};

// Its routes stay in the server's table: stop the server before destroying it.
class OpsServices {
public:
    explicit OpsServices(FamilyServices& server);

    // The answer to every later request (until the next call).
    void SetReply(const Reply& reply);
    // The answer to later requests of one path after "/ops/" (without the
    // query, such as "json/getVideoUrl"); it comes before SetReply's.
    void SetReplyFor(const std::string& path, const Reply& reply);
    std::vector<OpsCall> calls() const;
    // Forgets the calls and the scripted answers, so that a server kept for
    // many cases starts each one as it started the first.
    void Reset();

private:
    Reply answer(const Request& request);

    mutable std::mutex mutex_;
    std::vector<OpsCall> calls_;
    bool scripted_ = false;
    Reply reply_;
    std::map<std::string, Reply> pathReplies_;
};

} // namespace familysvc

#endif
