#include "registration_services.h"

namespace familysvc {

RegistrationServices::RegistrationServices(FamilyServices& server)
{
    server.Handle("POST", "/", [this, &server](const Request& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto id = r.params.find("id");
        ids_.push_back(id != r.params.end() ? id->second : "");
        const std::string endpoint = endpoint_.empty() ? server.baseUrl() + "/register" : endpoint_;
        Reply reply;
        reply.contentType = "text/html";
        reply.body = "<redirect version=\"6.0.0.0\" url=\"https://old.test/r\" version=\"7.0.0.0\" url=\"" +
                     endpoint + "\"";
        return reply;
    });
    server.Handle("POST", "/register", [this](const Request& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(RegistrationCall{r.body, r.header("Content-Type"), r.header("Content-Length")});
        Reply reply;
        reply.contentType = "application/soap+xml; charset=utf-8";
        reply.body = "<soap:Envelope><tns:Code>" + std::to_string(code_) + "</tns:Code></soap:Envelope>";
        return reply;
    });
}

void RegistrationServices::SetEndpoint(const std::string& endpoint)
{
    std::lock_guard<std::mutex> lock(mutex_);
    endpoint_ = endpoint;
}

void RegistrationServices::SetCode(int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
}

std::vector<std::string> RegistrationServices::redirectIds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
}

std::vector<RegistrationCall> RegistrationServices::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

} // namespace familysvc
