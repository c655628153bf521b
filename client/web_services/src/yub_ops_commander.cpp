#include "yub_ops_commander.h"

#include <algorithm>
#include <cctype>

#include "client_log.h"
#include "fw_date.h"
#include "fw_json.h"
#include "fw_urlloading.h"
#include "vq_utility.h"

namespace {

constexpr int32_t kStatusFormatError = 5002;
constexpr int32_t kErrorEmailNotConfirmed = -10001;

// The keys whose values never reach a log.
constexpr const char* kMaskedKeys[] = {"serviceTicket", "sessionHandle", "userPwd", "reenterUserPwd"};

struct Exchange {
    std::optional<fw::Data> body;
    int32_t status = 0;
    fw::ErrorPtr error;
    std::string description;
};

// The base address's text without a closing "/".
std::string baseOf(const fw::URL& url)
{
    std::string text = url.absoluteString();
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isHttps(const std::optional<fw::URL>& url)
{
    if (!url) {
        return false;
    }
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https";
}

void appendParameters(std::string& address, const YUBOPSCommander::Parameters& parameters, bool first)
{
    for (const auto& [key, value] : parameters) {
        address += first ? "?" : "&";
        address += key + "=" + VQUtility::urlEncodedQueryValue(value);
        first = false;
    }
}

std::string ticketQuery(const std::string& ticket, const std::string& handle)
{
    return "?serviceTicket=" + VQUtility::urlEncodedQueryValue(ticket) +
           "&sessionHandle=" + VQUtility::urlEncodedQueryValue(handle);
}

// A JSON number, or a text of decimal digits with an optional sign.
std::optional<int64_t> integerOf(const fw::Value* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->isInteger()) {
        return value->asInt64();
    }
    const auto text = value->asString();
    if (!text || text->empty()) {
        return std::nullopt;
    }
    const size_t digits = (*text)[0] == '-' || (*text)[0] == '+' ? 1 : 0;
    if (digits == text->size() || text->size() > 18 ||
        !std::all_of(text->begin() + static_cast<std::ptrdiff_t>(digits), text->end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return std::stoll(*text);
}

// Sends without cookies and without a time-out of its own, and logs the
// exchange with the credentials of the address masked.
Exchange sendOps(const std::string& address, const std::string& method)
{
    static constexpr const char* kLogClass = YUBOPSCommander::kLogClass;
    Exchange exchange;
    const std::string logged = YUBOPSCommander::maskedAddress(address);
    YUBLOG("----------------------------------------");
    YUBLOG("request: %s %s", method.c_str(), logged.c_str());
    const auto url = fw::URL::fromString(address);
    if (!url) {
        YUBLOG("Error! The address is not a URL.");
        exchange.description = YUBOPSCommander::httpErrorParser(0);
        return exchange;
    }
    fw::URLRequest request(*url, 0);
    request.httpMethod = method;
    request.httpShouldHandleCookies = false;
    std::shared_ptr<fw::HTTPURLResponse> response;
    exchange.body = fw::URLConnection::sendSynchronousRequest(request, &response, &exchange.error);
    exchange.status = response ? response->statusCode() : 0;
    if (exchange.error) {
        exchange.body.reset();
        exchange.description = exchange.error->localizedDescription();
    }
    YUBLOG("status: %d", exchange.status);
    YUBLOG("error: %s", exchange.error ? exchange.description.c_str() : "(none)");
    YUBLOG("reply length: %zu", exchange.body ? exchange.body->length() : size_t{0});
    YUBLOG("----------------------------------------");
    return exchange;
}

} // namespace

std::optional<fw::Data> YUBOPSCommander::sendOpsRequest(const std::string& path, const std::string& method,
                                                        const Parameters& parameters, int32_t* status,
                                                        fw::ErrorPtr* error)
{
    if (path.empty() || method.empty()) {
        return std::nullopt;
    }
    const auto handle = sessionHandle();
    const auto ticket = serviceTicket();
    const auto base = infraURL();
    if (!handle || !ticket) {
        YUBLOG("Refused: no session handle or service ticket.");
        return std::nullopt;
    }
    if (!isHttps(base)) {
        YUBLOG("Refused: the service address is not https.");
        return std::nullopt;
    }
    std::string address = baseOf(*base) + path + ticketQuery(*ticket, *handle);
    appendParameters(address, parameters, false);
    Exchange exchange = sendOps(address, method);
    if (status != nullptr) {
        *status = exchange.status;
    }
    fw::setError(error, exchange.error);
    return std::move(exchange.body);
}

std::string YUBOPSCommander::request(const std::string& path, const std::string& method,
                                     const Parameters& parameters)
{
    const std::string refused = "Error:" + httpErrorParser(0);
    const auto handle = sessionHandle();
    const auto ticket = serviceTicket();
    const auto base = infraURL();
    // Without credentials, with a POST (whose parameters would go out
    // unencoded) or over plain http nothing is sent.
    if (!handle || !ticket) {
        YUBLOG("Refused %s: no session handle or service ticket.", path.c_str());
        return refused;
    }
    if (method == "POST") {
        YUBLOG("Refused %s: parameters are not sent by POST.", path.c_str());
        return refused;
    }
    if (!isHttps(base)) {
        YUBLOG("Refused %s: the service address is not https.", path.c_str());
        return refused;
    }
    std::string address = baseOf(*base) + path + ticketQuery(*ticket, *handle);
    appendParameters(address, parameters, false);
    const Exchange exchange = sendOps(address, method);
    if (exchange.error || exchange.status == 0) {
        // A transport failure is never mistaken for a body.
        return refused;
    }
    if (exchange.status != 200) {
        return "Error:" + httpErrorParser(exchange.status);
    }
    return exchange.body ? exchange.body->utf8().value_or(std::string()) : std::string();
}

std::optional<std::string> YUBOPSCommander::requestVideoLink()
{
    const auto base = infraURL();
    if (!base) {
        YUBLOG("Refused: no service address.");
        return std::nullopt;
    }
    const std::vector<std::string> languages = fw::Locale::preferredLanguages();
    const std::string language = languages.empty() ? std::string() : languages.front();
    std::string address = baseOf(*base) + "/ops/json/getVideoUrl?OS=iOS";
    if (language == "zh-Hant") {
        address += "&language=CHT";
    } else if (language == "zh-Hans") {
        address += "&language=CHS";
    } else {
        address += "&language=Default";
    }
    address += "&VideoID=video1";
    const Exchange exchange = sendOps(address, "GET");
    if (exchange.error || exchange.status == 0) {
        return std::nullopt;
    }
    if (exchange.status != 200) {
        return "Error:" + httpErrorParser(exchange.status);
    }
    return exchange.body ? exchange.body->utf8() : std::nullopt;
}

int32_t YUBOPSCommander::registeNewAccount(const Parameters& fields)
{
    auto textOf = [&](const char* key) {
        const auto it = fields.find(key);
        return it != fields.end() ? it->second : std::string("(none)");
    };
    YUBLOG("register: country %s, language %s, email %s, name %s %s", textOf("countryCode").c_str(),
           textOf("language").c_str(), textOf("userEmail").c_str(), textOf("userFirstName").c_str(),
           textOf("userLastName").c_str());
    const auto base = infraURL();
    if (!isHttps(base)) {
        YUBLOG("Refused: the service address is not https.");
        return -1;
    }
    std::string address = baseOf(*base) + "/ops/json/registerAutoActivate";
    appendParameters(address, fields, true);
    const Exchange exchange = sendOps(address, "POST");
    return registrationResult(exchange.error ? 0 : exchange.status, exchange.body);
}

int32_t YUBOPSCommander::registrationResult(int32_t status, const std::optional<fw::Data>& body)
{
    if (status != 200 || !body) {
        YUBLOG("Error! No registration answer (status %d).", status);
        return -1;
    }
    const auto reply = fw::JSON::parse(*body);
    const fw::Dictionary* object = reply ? reply->asDictionary() : nullptr;
    const auto statusCode = object != nullptr ? integerOf(reply->find("statusCode")) : std::nullopt;
    if (!statusCode) {
        YUBLOG("Error! The registration answer holds no status code.");
        return -1;
    }
    const int64_t code = *statusCode;
    if (code == kStatusFormatError) {
        const fw::Value* errors = reply->find("actionErrors");
        const fw::Array* list = errors != nullptr ? errors->asArray() : nullptr;
        if (list != nullptr && !list->empty()) {
            return signUpDataFormatErrorParser(list->front().stringValue());
        }
        return kStatusFormatError;
    }
    if (code != 0) {
        return static_cast<int32_t>(code);
    }
    return integerOf(reply->find("emailStatus")).value_or(0) != 0 ? kErrorEmailNotConfirmed : 0;
}

bool YUBOPSCommander::logUpload(const std::string&, const std::optional<std::string>&,
                                const std::optional<std::string>&, bool, bool, bool)
{
    YUBLOG("not built yet");
    return false;
}

std::optional<std::string> YUBOPSCommander::hideURLPassword(const std::optional<fw::URL>& url)
{
    if (!url) {
        return std::nullopt;
    }
    return maskedAddress(url->absoluteString());
}

std::string YUBOPSCommander::maskedAddress(const std::string& address)
{
    const size_t query = address.find('?');
    if (query == std::string::npos) {
        return address;
    }
    std::string out = address.substr(0, query);
    size_t at = query;
    while (at < address.size()) {
        // address[at] is "?" or "&": one parameter follows.
        out += address[at];
        const size_t start = at + 1;
        const size_t end = std::min(address.find('&', start), address.size());
        const std::string pair = address.substr(start, end - start);
        const size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        const bool masked = equals != std::string::npos &&
                            std::any_of(std::begin(kMaskedKeys), std::end(kMaskedKeys),
                                        [&](const char* name) { return key == name; });
        out += masked ? key + "=*" : pair;
        at = end;
    }
    return out;
}

int32_t YUBOPSCommander::signUpDataFormatErrorParser(const std::optional<std::string>& text)
{
    if (!text || text->find("rangePwd") != std::string::npos) {
        return -106;
    }
    return text->find("invalidEmail") != std::string::npos ? -107 : kStatusFormatError;
}
