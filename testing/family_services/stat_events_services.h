// The usage statistics intake of the operations service:
// POST "/ops/json/storeEvents?&serviceIdParam=OPS&accountId=...&eventInfo=..."
// with the "sessionHandle" and "serviceTicket" headers of a live session of
// the identity stand-in (its "OPS" ticket), answered with
// {"redirectUrl", "nextReportTime"} as scripted. A redirect the test hands
// out may point below kRedirectPrefix, which is answered the same way.
#ifndef FAMILY_SERVICES_STAT_EVENTS_SERVICES_H
#define FAMILY_SERVICES_STAT_EVENTS_SERVICES_H

#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"
#include "identity_directory.h"

namespace familysvc {

struct StoreEventsCall {
    std::string path; // "/ops/json/storeEvents", or below kRedirectPrefix
    std::string serviceIdParam;
    std::string accountId;
    std::string eventInfo; // percent-decoded: the JSON text of the report
    bool sessionOk = false;
};

struct StoreEventsAnswer {
    int status = 200;
    std::string redirectUrl; // empty: not in the answer
    bool withNextReport = false;
    int64_t nextReportTime = 0; // minutes
};

// Its routes stay in the server's table: stop the server before destroying it.
class StatEventsServices {
public:
    static constexpr const char* kRedirectPrefix = "/ops/redirected/";

    StatEventsServices(FamilyServices& server, const IdentityDirectory& identity);

    // Answers to the next requests with a valid session, in order; once they
    // run out, 200 with "{}". A request without a valid session gets 401 and
    // takes no scripted answer.
    void Script(const std::vector<StoreEventsAnswer>& answers);
    std::vector<StoreEventsCall> calls() const;
    void Clear();

    // The answer to one request, for a server of the test's own (such as a
    // LongTargetServer, for reports longer than the stand-in takes).
    Reply answer(const Request& request);

private:
    const IdentityDirectory& identity_;
    mutable std::mutex mutex_;
    std::vector<StoreEventsCall> calls_;
    std::deque<StoreEventsAnswer> script_;
};

} // namespace familysvc

#endif
