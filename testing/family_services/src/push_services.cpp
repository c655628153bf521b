#include "push_services.h"

#include <nlohmann/json.hpp>

namespace familysvc {

namespace {

constexpr const char* kRegistrations = "/notifications/v1/registrations";

Reply jsonReply(int status, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = std::move(body);
    return reply;
}

} // namespace

PushServices::PushServices(FamilyServices& server)
{
    const auto handler = [this](const Request& r) { return answer(r); };
    server.Handle("POST", kRegistrations, handler);
    server.HandlePrefix("PUT", std::string(kRegistrations) + "/", handler);
    server.HandlePrefix("DELETE", std::string(kRegistrations) + "/", handler);
    server.Handle("POST", "/notifications/v1/messages", handler);
}

void PushServices::ScriptReply(int status, const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.push_back(jsonReply(status, body));
}

std::vector<PushCall> PushServices::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

Reply PushServices::answer(const Request& request)
{
    PushCall call{request.method,          request.path, request.header("PartnerId"), request.header("AppName"),
                  request.header("Content-type"), request.body};
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    if (call.partnerId.empty() || call.appName.empty() || call.contentType != "application/json")
        return jsonReply(400, R"({"error":"missing header"})");
    if (!scripted_.empty()) {
        Reply reply = scripted_.front();
        scripted_.pop_front();
        return reply;
    }
    if (request.method == "POST" && request.path == kRegistrations)
        return jsonReply(201, nlohmann::json{{"RegistrationId", "reg-" + std::to_string(++registrations_)}}.dump());
    return jsonReply(200, "");
}

} // namespace familysvc
