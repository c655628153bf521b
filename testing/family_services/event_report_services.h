// The family's event-report REST service of the stand-in: the
// first-app-start report, POST "/cloud/v1/eventReports". The "X-yub-signature"
// header must be the lower-case hex HMAC-SHA1 of the body under the key that
// both sides build: Base64 of SHA-1 of the signing constant followed by the
// body's "modelNum". A report whose body is not a JSON object with a
// "modelNum", or whose signature does not match, is answered 401; a good one
// 200, or the next scripted status. Every request is recorded.
#ifndef FAMILY_SERVICES_EVENT_REPORT_SERVICES_H
#define FAMILY_SERVICES_EVENT_REPORT_SERVICES_H

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

struct EventReport {
    std::string host;          // the Host header as sent
    std::string contentLength; // the Content-Length header as sent
    std::string signature;
    std::string body;
    std::string modelNum;
    bool signatureValid = false;
    int status = 0; // what the stand-in answered
};

// Its routes stay in the server's table: stop the server before destroying it.
class EventReportServices {
public:
    static constexpr const char* kPath = "/cloud/v1/eventReports";
    // The stand-in's signing constant (Base64 of 20 bytes); a client under
    // test is given the same one.
    static constexpr const char* kTestSigningConstant = "c3RhbmQtaW4gc2lnbmluZyBrZXk=";

    explicit EventReportServices(FamilyServices& server);

    // The status for the next report whose signature holds.
    void ScriptStatus(int status);
    std::vector<EventReport> reports() const;
    // The signature the service expects for the body and the model.
    static std::string ExpectedSignature(const std::string& body, const std::string& modelNum);

private:
    Reply answer(const Request& request);

    mutable std::mutex mutex_;
    std::vector<EventReport> reports_;
    std::deque<int> scripted_;
};

} // namespace familysvc

#endif
