#include "cloud_rest_services.h"

namespace familysvc {

CloudRestServices::CloudRestServices(FamilyServices& server)
{
    server.HandlePrefix("POST", "/cloud/v1/users/", [this](const Request& r) { return answer(r); });
    server.Handle("POST", "/cloud/v5/eventReports", [this](const Request& r) { return answer(r); });
}

void CloudRestServices::SetStatuses(std::vector<int> statuses)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.assign(statuses.begin(), statuses.end());
}

std::vector<CloudRestCall> CloudRestServices::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

Reply CloudRestServices::answer(const Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(CloudRestCall{request.path, request.headers, request.body, request.header("Host")});
    Reply reply;
    reply.contentType = "application/json";
    if (!statuses_.empty()) {
        reply.status = statuses_.front();
        statuses_.pop_front();
    }
    reply.body = "{\"status\":" + std::to_string(reply.status) + "}";
    return reply;
}

} // namespace familysvc
