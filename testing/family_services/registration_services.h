// The product-registration services of the stand-in: the redirect service
// (POST "/?id=N", answering text that ends with the version marker and the
// endpoint set) and the SOAP endpoint (POST "/register"), which records each
// envelope with its headers and answers "<tns:Code>N</tns:Code>".
#ifndef FAMILY_SERVICES_REGISTRATION_SERVICES_H
#define FAMILY_SERVICES_REGISTRATION_SERVICES_H

#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

struct RegistrationCall {
    std::string body;
    std::string contentType;
    std::string contentLength;
};

// Its routes stay in the server's table: stop the server before destroying it.
class RegistrationServices {
public:
    explicit RegistrationServices(FamilyServices& server);

    // The endpoint the redirect service names (the server's own by default).
    void SetEndpoint(const std::string& endpoint);
    // The code the endpoint answers (0 by default).
    void SetCode(int code);
    // The ids the redirect service was asked for, in order.
    std::vector<std::string> redirectIds() const;
    std::vector<RegistrationCall> calls() const;

private:
    mutable std::mutex mutex_;
    std::string endpoint_;
    int code_ = 0;
    std::vector<std::string> ids_;
    std::vector<RegistrationCall> calls_;
};

} // namespace familysvc

#endif
