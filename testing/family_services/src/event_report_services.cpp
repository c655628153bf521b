#include "event_report_services.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

namespace familysvc {

namespace {

std::string encodeBase64(const unsigned char* bytes, size_t length)
{
    std::string out(4 * ((length + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes, static_cast<int>(length));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

std::string lowerHex(const unsigned char* bytes, size_t length)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xf];
    }
    return out;
}

Reply textReply(int status)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    return reply;
}

} // namespace

EventReportServices::EventReportServices(FamilyServices& server)
{
    server.Handle("POST", kPath, [this](const Request& r) { return answer(r); });
}

void EventReportServices::ScriptStatus(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.push_back(status);
}

std::vector<EventReport> EventReportServices::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::string EventReportServices::ExpectedSignature(const std::string& body, const std::string& modelNum)
{
    const std::string source = std::string(kTestSigningConstant) + modelNum;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
    const std::string key = encodeBase64(digest, sizeof digest);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), mac, &macLength);
    return lowerHex(mac, macLength);
}

Reply EventReportServices::answer(const Request& request)
{
    EventReport report;
    report.host = request.header("Host");
    report.contentLength = request.header("Content-Length");
    report.signature = request.header("X-yub-signature");
    report.body = request.body;
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("modelNum") && body["modelNum"].is_string()) {
        report.modelNum = body["modelNum"].get<std::string>();
        report.signatureValid = !report.signature.empty() &&
                                report.signature == ExpectedSignature(request.body, report.modelNum);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    report.status = 401;
    if (report.signatureValid) {
        report.status = 200;
        if (!scripted_.empty()) {
            report.status = scripted_.front();
            scripted_.pop_front();
        }
    }
    reports_.push_back(report);
    return textReply(report.status);
}

} // namespace familysvc
