#include "ops_services.h"

#include <ctype.h>

#include <nlohmann/json.hpp>

namespace familysvc {

OpsServices::OpsServices(FamilyServices& server)
{
    for (const char* method : {"GET", "POST"})
        server.HandlePrefix(method, "/ops/", [this](const Request& r) { return answer(r); });
}

void OpsServices::SetReply(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_ = true;
    reply_ = reply;
}

void OpsServices::SetReplyFor(const std::string& path, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pathReplies_[path] = reply;
}

std::vector<OpsCall> OpsServices::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void OpsServices::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    scripted_ = false;
    reply_ = Reply();
    pathReplies_.clear();
}

Reply OpsServices::answer(const Request& request)
{
    OpsCall call;
    call.method = request.method;
    call.target = request.target.substr(request.target.find("/ops/") + 5);
    call.body = request.body;
    call.parts = request.formParts;
    call.host = request.header("Host");
    for (const char* name : {"request_locale", "Content-Type", "sessionHandle", "serviceTicket"}) {
        std::string lower(name);
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        if (request.headers.count(lower))
            call.headers[name] = request.header(name);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    const auto byPath = pathReplies_.find(request.path.substr(request.path.find("/ops/") + 5));
    if (byPath != pathReplies_.end())
        return byPath->second;
    if (scripted_)
        return reply_;
    Reply reply;
    reply.contentType = "application/json";
    reply.body = nlohmann::json{{"path", call.target}}.dump();
    return reply;
}

} // namespace familysvc
