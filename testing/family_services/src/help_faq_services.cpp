#include "help_faq_services.h"

namespace familysvc {

HelpFaqServices::HelpFaqServices(FamilyServices& server)
{
    for (const char* route : {"dept", "category", "faq", "deptfaq"}) {
        server.Handle("GET", std::string(kBasePath) + "/" + route,
                      [this, name = std::string(route)](const Request& r) { return answer(name, r); });
    }
}

void HelpFaqServices::ScriptReply(const std::string& route, int status, const std::string& body)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = body;
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_[route].push_back(reply);
}

std::vector<std::string> HelpFaqServices::targets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

Reply HelpFaqServices::answer(const std::string& route, const Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(request.target);
    auto& queue = scripted_[route];
    if (!queue.empty()) {
        Reply reply = queue.front();
        queue.pop_front();
        return reply;
    }
    Reply reply;
    reply.contentType = "application/json";
    reply.body = R"({"intStatus":0,"Data":[]})";
    return reply;
}

} // namespace familysvc
