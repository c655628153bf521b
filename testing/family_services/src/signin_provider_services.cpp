#include "signin_provider_services.h"

namespace familysvc {

namespace {

Reply providerReply(int status, const std::string& body)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = body;
    return reply;
}

// Ids and pictures are the test's own texts: keep them plain in JSON.
std::string providerText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (static_cast<unsigned char>(c) >= 0x20) {
            out += c;
        }
    }
    return out + "\"";
}

const char* kUnauthorized = R"({"error":{"message":"Invalid OAuth access token.","type":"OAuthException","code":190}})";

} // namespace

SignInProviderServices::SignInProviderServices(FamilyServices& server)
{
    for (const char* route : {kKitOneMe, kKitTwoProfile}) {
        server.Handle("GET", route, [this, name = std::string(route)](const Request& r) { return answer(name, r); });
    }
}

void SignInProviderServices::IssueToken(const std::string& token, const std::string& userId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_[token] = userId;
}

void SignInProviderServices::SetPicture(const std::string& url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    picture_ = url;
}

void SignInProviderServices::ScriptFailure(const std::string& route, Failure failure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[route].push_back(failure);
}

std::vector<SignInProviderServices::Seen> SignInProviderServices::seen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

Reply SignInProviderServices::answer(const std::string& route, const Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string authorization = request.header("authorization");
    seen_.push_back({request.target, authorization});
    auto& scripted = failures_[route];
    if (!scripted.empty()) {
        const Failure failure = scripted.front();
        scripted.pop_front();
        if (failure == Failure::serverError) {
            return providerReply(500, R"({"error":{"message":"Internal error"}})");
        }
        if (failure == Failure::wrongToken) {
            return providerReply(401, kUnauthorized);
        }
        Reply cut = providerReply(200, route == kKitOneMe ? R"({"id":"0000000000"})" : R"({"picture":"https://x.test/p"})");
        cut.cutAfter = cut.body.size() / 2;
        return cut;
    }
    const std::string prefix = "Bearer ";
    auto user = authorization.rfind(prefix, 0) == 0 ? tokens_.find(authorization.substr(prefix.size())) : tokens_.end();
    if (user == tokens_.end()) {
        return providerReply(401, kUnauthorized);
    }
    if (route == kKitOneMe) {
        return providerReply(200, "{\"id\":" + providerText(user->second) + "}");
    }
    return providerReply(200, "{\"picture\":" + providerText(picture_) + "}");
}

} // namespace familysvc
