// The product-registration client: one object per registration builds the
// whole request envelope once, finds the service's endpoint through the
// redirect service of the user's country and posts the envelope, reducing
// the answer to a small result code. The redirect base, the endpoint hosts
// allowed and the client signature are settings; without them, or with an
// endpoint that is not https on an allowed host, nothing is sent (-1).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_settings.h"

// "https://..." of the redirect service; links are "<base>/?id=<number>".
inline const ClientSetting<std::string> kRegistrationRedirectBase{"registrationRedirectBase", ""};
// The host names a registration endpoint may have.
inline const ClientSetting<std::vector<std::string>> kRegistrationEndpointHosts{"registrationEndpointHosts", {}};
// The 25-character signature that names this client to the service.
inline const ClientSetting<std::string> kRegistrationSignature{"registrationSignature", "", true};

class YUBSoap {
public:
    using Maker = std::function<std::shared_ptr<YUBSoap>(const std::string& orvoId, const std::string& password,
                                                         const std::string& countryCode,
                                                         const std::optional<std::string>& firstName,
                                                         const std::optional<std::string>& lastName,
                                                         bool isContactAgreement)>;

    // Stores the values and builds the envelope (initRequestWithOrvoId).
    YUBSoap(const std::string& orvoId, const std::string& password, const std::string& countryCode,
            const std::optional<std::string>& firstName, const std::optional<std::string>& lastName,
            bool isContactAgreement);
    virtual ~YUBSoap();
    YUBSoap(const YUBSoap&) = delete;
    YUBSoap& operator=(const YUBSoap&) = delete;

    // The maker a test installed, else the real client.
    static std::shared_ptr<YUBSoap> make(const std::string& orvoId, const std::string& password,
                                         const std::string& countryCode, const std::optional<std::string>& firstName,
                                         const std::optional<std::string>& lastName, bool isContactAgreement);
    static void setMakerForTesting(Maker maker);

    // The registration's result: 0, 2, 3, 4 or 5 from the answer, else -1.
    virtual int32_t request();
    // Posts the envelope to the endpoint; the answer's text, none when no
    // endpoint or answer.
    std::optional<std::string> sendSoapRequest();
    // The endpoint the redirect service names for the country (https on an
    // allowed host only); none otherwise.
    std::optional<std::string> getRedirectURL();
    // The redirect link of a country (case-insensitive; the link numbered
    // 10161 for any other); empty without a redirect base of https.
    std::string getURLStringFromCountryCode(const std::string& countryCode) const;
    static int32_t parseSoapResponse(const std::optional<std::string>& response);
    // The text between the last version marker ('7.0.0.0" url="') and the
    // last double quote; none without them in that order.
    static std::optional<std::string> endpointOfRedirectAnswer(const std::string& text);

    const std::string& httpBody() const { return httpBody_; }
    // The redirect table: a country code and its link's number, in order.
    static const std::vector<std::string>& countryCodeRedirectionArray();
    static int32_t linkNumberOf(const std::string& countryCode);

    static constexpr const char* kVersion = "7.0.0.0";
    static constexpr const char* kLogClass = "YUBSoap";

private:
    void wrapHeader();
    void wrapBodyTarget();
    void wrapCustomer();

    std::string orvoId_;
    std::string password_;
    std::string countryCode_;
    std::optional<std::string> firstName_;
    std::optional<std::string> lastName_;
    bool isContactAgreement_ = false;
    std::string httpBody_;
};
