#include "stat_events_services.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace familysvc {

namespace {

std::string base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize((size_t)n);
    return out;
}

std::string param(const Request& request, const char* name)
{
    auto it = request.params.find(name);
    return it == request.params.end() ? std::string() : it->second;
}

} // namespace

StatEventsServices::StatEventsServices(FamilyServices& server, const IdentityDirectory& identity) : identity_(identity)
{
    server.Handle("POST", "/ops/json/storeEvents", [this](const Request& r) { return answer(r); });
    server.HandlePrefix("POST", kRedirectPrefix, [this](const Request& r) { return answer(r); });
}

void StatEventsServices::Script(const std::vector<StoreEventsAnswer>& answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(answers.begin(), answers.end());
}

std::vector<StoreEventsCall> StatEventsServices::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void StatEventsServices::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    script_.clear();
}

Reply StatEventsServices::answer(const Request& request)
{
    StoreEventsCall call;
    call.path = request.path;
    call.serviceIdParam = param(request, "serviceIdParam");
    call.accountId = param(request, "accountId");
    call.eventInfo = param(request, "eventInfo");
    // The handle goes as a signed decimal number.
    const std::string handleText = request.header("sessionHandle");
    const uint64_t handle = (uint64_t)strtoll(handleText.c_str(), nullptr, 10);
    const std::string secret = handleText.empty() ? std::string() : identity_.sessionSecret(handle);
    call.sessionOk =
        !secret.empty() && request.header("serviceTicket") == base64(IdentityDirectory::Ticket(secret, "OPS"));

    Reply reply;
    reply.contentType = "application/json";
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    if (!call.sessionOk) {
        reply.status = 401;
        reply.body = "{\"errorCode\":-32230}";
        return reply;
    }
    StoreEventsAnswer scripted;
    if (!script_.empty()) {
        scripted = script_.front();
        script_.pop_front();
    }
    reply.status = scripted.status;
    nlohmann::json body = nlohmann::json::object();
    if (!scripted.redirectUrl.empty()) {
        body["redirectUrl"] = scripted.redirectUrl;
    }
    if (scripted.withNextReport) {
        body["nextReportTime"] = scripted.nextReportTime;
    }
    reply.body = body.dump();
    return reply;
}

} // namespace familysvc
