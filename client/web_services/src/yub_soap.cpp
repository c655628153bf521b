#include "yub_soap.h"

#include <algorithm>
#include <cctype>

#include "client_log.h"
#include "fw_bundle.h"
#include "fw_date.h"
#include "fw_security.h"
#include "fw_urlloading.h"

namespace {

// Entry i is served by the link numbered kFirstLink + i.
constexpr int32_t kFirstLink = 10089;
constexpr int32_t kDefaultLink = 10161;

fw::Atomic<YUBSoap::Maker>& maker()
{
    static fw::Atomic<YUBSoap::Maker> slot;
    return slot;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Character data: "&", "<" and ">" escaped.
std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string element(const std::string& name, const std::string& value)
{
    return "<" + name + ">" + escaped(value) + "</" + name + ">";
}

bool isSecureURL(const std::optional<fw::URL>& url)
{
    return url && lowered(url->scheme()) == "https" && !url->host().empty();
}

struct Answer {
    int status = 0;
    std::optional<std::string> text;
};

Answer post(const fw::URL& url, const fw::HTTPHeaderFields& headers, const std::string& body)
{
    fw::URLRequest request(url);
    request.httpMethod = "POST";
    request.allHTTPHeaderFields = headers;
    if (!body.empty()) {
        request.httpBody = fw::Data(body);
    }
    std::shared_ptr<fw::HTTPURLResponse> response;
    fw::ErrorPtr error;
    const std::optional<fw::Data> data = fw::URLConnection::sendSynchronousRequest(request, &response, &error);
    Answer answer;
    answer.status = response && !error ? response->statusCode() : 0;
    if (data && !error) {
        answer.text = data->utf8();
    }
    return answer;
}

} // namespace

YUBSoap::YUBSoap(const std::string& orvoId, const std::string& password, const std::string& countryCode,
                 const std::optional<std::string>& firstName, const std::optional<std::string>& lastName,
                 bool isContactAgreement)
    : orvoId_(orvoId), password_(password), countryCode_(countryCode), firstName_(firstName), lastName_(lastName),
      isContactAgreement_(isContactAgreement)
{
    httpBody_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
                "xmlns:urn=\"urn:orvogroup.registration\">"
                "<soap:Header><WebServiceSecurity xmlns=\"urn:orvogroup.registration\">";
    wrapHeader();
    httpBody_ += "</WebServiceSecurity></soap:Header><soap:Body><urn:RegisterProductV4><urn:registration>";
    wrapBodyTarget();
    wrapCustomer();
    httpBody_ += "</urn:registration></urn:RegisterProductV4></soap:Body></soap:Envelope>";
    YUBLOG("redirect table: %zu codes, %zu links", countryCodeRedirectionArray().size(),
           countryCodeRedirectionArray().size());
}

YUBSoap::~YUBSoap()
{
    fw::security::WipeSecret(password_);
    fw::security::WipeSecret(httpBody_);
}

std::shared_ptr<YUBSoap> YUBSoap::make(const std::string& orvoId, const std::string& password,
                                       const std::string& countryCode, const std::optional<std::string>& firstName,
                                       const std::optional<std::string>& lastName, bool isContactAgreement)
{
    if (const Maker installed = maker().get()) {
        return installed(orvoId, password, countryCode, firstName, lastName, isContactAgreement);
    }
    return std::make_shared<YUBSoap>(orvoId, password, countryCode, firstName, lastName, isContactAgreement);
}

void YUBSoap::setMakerForTesting(Maker installed)
{
    maker().set(std::move(installed));
}

void YUBSoap::wrapHeader()
{
    httpBody_ += element("Version", kVersion);
    httpBody_ += "<Token></Token>";
    httpBody_ += element("Signature", std::string(kVersion) + ClientSettings::get(kRegistrationSignature));
}

void YUBSoap::wrapBodyTarget()
{
    const auto bundle = fw::Bundle::mainBundle();
    const auto version = bundle ? bundle->infoValue("CFBundleShortVersionString") : std::nullopt;
    httpBody_ += element("urn:Brand", "Orvo");
    httpBody_ += element("urn:Version", kVersion);
    httpBody_ += element("urn:Client", version ? version->stringValue() : std::string());
}

void YUBSoap::wrapCustomer()
{
    const std::vector<std::string> languages = fw::Locale::preferredLanguages();
    httpBody_ += "<urn:Customer>";
    httpBody_ += element("urn:UserName", orvoId_);
    httpBody_ += element("urn:Password", password_);
    httpBody_ += element("urn:Gender", "0");
    httpBody_ += element("urn:CountryCode", countryCode_);
    httpBody_ += element("urn:LanguageCode", languages.empty() ? std::string() : languages.front());
    httpBody_ += element("urn:CultureLcid", "0");
    if (firstName_) {
        httpBody_ += element("urn:FirstName", *firstName_);
    }
    if (lastName_) {
        httpBody_ += element("urn:LastName", *lastName_);
    }
    httpBody_ += "<urn:EmailAddressCollection><urn:EmailAddress>";
    httpBody_ += element("urn:Email", orvoId_);
    httpBody_ += element("urn:EmailType", "EmailAddress");
    httpBody_ += element("urn:ContactAgreement", isContactAgreement_ ? "true" : "false");
    httpBody_ += element("urn:ContactAgreementThirdParty", "false");
    httpBody_ += element("urn:Preference", "1");
    httpBody_ += "</urn:EmailAddress></urn:EmailAddressCollection></urn:Customer>";
}

const std::vector<std::string>& YUBSoap::countryCodeRedirectionArray()
{
    static const std::vector<std::string> codes{
        "AF", "AL", "DZ", "AS", "AD", "AO", "AI", "AQ", "AG", "AR", "AM", "AW", "AU", "AT", "AZ", "BS", "BH", "BD", "BB", "BY",
        "BE", "BZ", "BJ", "BM", "BT", "BO", "BA", "BW", "BV", "BR", "IO", "VG", "BN", "BG", "BF", "BI", "KH", "CM", "CA", "CV",
        "KY", "CF", "TD", "CL", "CN", "CX", "CC", "CO", "KM", "CD", "CG", "CK", "CR", "CI", "CU", "CY", "CZ", "DK", "DJ", "DM",
        "DO", "EC", "EG", "SV", "GQ", "ER", "EE", "ET", "FO", "FK", "FJ", "FI", "FR", "GF", "PF", "TF", "GA", "GM", "GE", "DE",
        "GH", "GI", "GR", "GL", "GD", "GP", "GU", "GT", "GN", "GW", "GY", "HT", "HM", "VA", "HN", "HK", "HR", "HU", "IS", "IN",
        "ID", "IR", "IQ", "IE", "IL", "IT", "JM", "JP", "JO", "KZ", "KE", "KI", "KP", "KR", "KW", "KG", "LA", "LV", "LB", "LS",
        "LR", "LY", "LI", "LT", "LU", "MO", "MK", "MG", "MW", "MY", "MV", "ML", "MT", "MH", "MQ", "MR", "MU", "YT", "MX", "FM",
        "MD", "MC", "MN", "MS", "MA", "MZ", "MM", "NA", "NR", "NP", "AN", "NL", "NC", "NZ", "NI", "NE", "NG", "NU", "NF", "MP",
        "NO", "OM", "PK", "PW", "PS", "PA", "PG", "PY", "PE", "PH", "PN", "PL", "PT", "PR", "QA", "RE", "RO", "RU", "RW", "SH",
        "KN", "LC", "PM", "VC", "WS", "SM", "ST", "SA", "SN", "SC", "SL", "SG", "SK", "SI", "SB", "SO", "ZA", "GS", "ES", "LK",
        "SD", "SR", "SJ", "SZ", "SE", "CH", "SY", "TW", "TJ", "TZ", "TH", "TL", "TG", "TK", "TO", "TT", "TN", "TR", "TM", "TC",
        "TV", "VI", "UG", "UA", "AE", "GB", "UM", "US", "UY", "UZ", "VU", "VE", "VN", "WF", "EH", "YE", "ZM", "ZW", "AX", "GG",
        "IM", "JE", "ME", "BL", "MF", "RS",
    };
    return codes;
}

int32_t YUBSoap::linkNumberOf(const std::string& countryCode)
{
    const std::vector<std::string>& codes = countryCodeRedirectionArray();
    const std::string wanted = lowered(countryCode);
    for (size_t i = 0; i < codes.size(); ++i) {
        if (lowered(codes[i]) == wanted) {
            return kFirstLink + static_cast<int32_t>(i);
        }
    }
    return kDefaultLink;
}

std::string YUBSoap::getURLStringFromCountryCode(const std::string& countryCode) const
{
    std::string base = ClientSettings::get(kRegistrationRedirectBase);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    if (!isSecureURL(fw::URL::fromString(base))) {
        YUBLOG("No https redirect service is set.");
        return std::string();
    }
    return base + "/?id=" + std::to_string(linkNumberOf(countryCode));
}

std::optional<std::string> YUBSoap::getRedirectURL()
{
    const auto link = fw::URL::fromString(getURLStringFromCountryCode(countryCode_));
    if (!link) {
        return std::nullopt;
    }
    const Answer answer = post(*link, {}, std::string());
    if (answer.status != 200 || !answer.text) {
        YUBLOG("redirect service answered %d", answer.status);
        return std::nullopt;
    }
    const std::optional<std::string> named = endpointOfRedirectAnswer(*answer.text);
    if (!named) {
        YUBLOG("The redirect answer names no endpoint.");
        return std::nullopt;
    }
    const std::string endpoint = *named;
    // The password goes only to an https endpoint on a host of the list.
    const auto url = fw::URL::fromString(endpoint);
    if (!isSecureURL(url)) {
        YUBLOG("Refused: the endpoint is not https.");
        return std::nullopt;
    }
    const std::vector<std::string> hosts = ClientSettings::get(kRegistrationEndpointHosts);
    const std::string host = lowered(url->host());
    if (std::none_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return lowered(h) == host; })) {
        YUBLOG("Refused: the endpoint's host is not on the list.");
        return std::nullopt;
    }
    return endpoint;
}

std::optional<std::string> YUBSoap::sendSoapRequest()
{
    if (ClientSettings::get(kRegistrationSignature).empty()) {
        YUBLOG("No client signature is set: nothing is sent.");
        return std::nullopt;
    }
    const std::optional<std::string> endpoint = getRedirectURL();
    YUBLOG("endpoint: %s", endpoint ? endpoint->c_str() : "(none)");
    const auto url = endpoint ? fw::URL::fromString(*endpoint) : std::nullopt;
    if (!url) {
        return std::nullopt;
    }
    // The envelope holds the password: it is never logged.
    const Answer answer = post(*url,
                               {{"Content-Type", "application/soap+xml; charset=utf-8"},
                                {"Content-Length", std::to_string(httpBody_.size())}},
                               httpBody_);
    YUBLOG("registration answered %d, %zu bytes", answer.status, answer.text ? answer.text->size() : size_t{0});
    return answer.text;
}

std::optional<std::string> YUBSoap::endpointOfRedirectAnswer(const std::string& text)
{
    const std::string marker = std::string(kVersion) + "\" url=\"";
    const size_t at = text.rfind(marker);
    const size_t quote = text.rfind('"');
    if (at == std::string::npos || quote == std::string::npos || quote < at + marker.size()) {
        return std::nullopt;
    }
    return text.substr(at + marker.size(), quote - at - marker.size());
}

int32_t YUBSoap::parseSoapResponse(const std::optional<std::string>& response)
{
    if (!response) {
        return -1;
    }
    for (const int32_t code : {0, 2, 3, 4, 5}) {
        if (response->find("<tns:Code>" + std::to_string(code) + "</tns:Code>") != std::string::npos) {
            return code;
        }
    }
    return -1;
}

int32_t YUBSoap::request()
{
    return parseSoapResponse(sendSoapRequest());
}
