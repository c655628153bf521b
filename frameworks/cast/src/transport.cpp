#include "transport.h"

#include <memory>
#include <optional>

#include "fw_url.h"
#include "fw_urlloading.h"

namespace fw::cast::detail {

Reply send(const std::string& host, uint16_t port, const std::string& method, const std::string& path,
           const std::string& query, const std::string& body, double timeout)
{
    Reply reply;
    if (!isLoopbackAddress(host)) {
        reply.error = makeError(kErrorInvalidRequest, "receivers are reached on loopback only");
        return reply;
    }
    std::string text = "http://" + host + ":" + std::to_string(port) + path;
    if (!query.empty()) {
        text += "?" + query;
    }
    std::optional<URL> url = URL::fromString(text);
    if (!url) {
        reply.error = makeError(kErrorInvalidRequest, "no address for the receiver");
        return reply;
    }
    URLRequest request(*url, timeout);
    request.httpMethod = method;
    if (method == "POST") {
        request.httpBody = Data(body.data(), body.size());
        request.setValueForHTTPHeaderField("application/json", "Content-Type");
    }
    std::shared_ptr<HTTPURLResponse> response;
    ErrorPtr error;
    std::optional<Data> data = URLConnection::sendSynchronousRequest(request, &response, &error);
    if (!data || response == nullptr) {
        reply.error = makeError(kErrorNetwork, "the receiver did not answer");
        return reply;
    }
    reply.status = response->statusCode();
    if (data->length() > wire::kMaxBodyBytes) {
        reply.error = makeError(kErrorInvalidRequest, "the receiver's answer is too long");
        reply.body.clear();
        return reply;
    }
    reply.body = std::string(data->bytes());
    return reply;
}

} // namespace fw::cast::detail
