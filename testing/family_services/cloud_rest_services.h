// The cloud REST service of the stand-in: account attributes
// (POST /cloud/v1/users/<uid>) and usage-event records
// (POST /cloud/v5/eventReports), every request recorded with its headers and
// body and answered with the next status of a scripted sequence (200 once the
// sequence is used up).
#ifndef FAMILY_SERVICES_CLOUD_REST_SERVICES_H
#define FAMILY_SERVICES_CLOUD_REST_SERVICES_H

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

struct CloudRestCall {
    std::string path;
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    std::string host;
};

// Its routes stay in the server's table: stop the server before destroying it.
class CloudRestServices {
public:
    explicit CloudRestServices(FamilyServices& server);

    // The statuses of the next requests, in turn.
    void SetStatuses(std::vector<int> statuses);
    std::vector<CloudRestCall> calls() const;

private:
    Reply answer(const Request& request);

    mutable std::mutex mutex_;
    std::vector<CloudRestCall> calls_;
    std::deque<int> statuses_;
};

} // namespace familysvc

#endif
