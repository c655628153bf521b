// What both terms components share: the link phrases and the page addresses
// for the user's first preferred language, the links put over the phrases in
// the agreement message, and the handling of a tapped link. The language is
// read again at every call.
#pragma once

#include <optional>
#include <string>

#include "fw_ui_link_label.h"
#include "fw_url.h"

class VQLAgreementTexts {
public:
    VQLAgreementTexts() = delete;

    static constexpr const char* kTermsLink = "action:show-terms_of_service";
    static constexpr const char* kPrivacyLink = "action:show-privacy_policy";

    // One row of the language table; the last row is every other language.
    struct Row {
        const char* language;
        const char* termsPhrase;
        const char* privacyPhrase;
        const char* country;
        const char* pageLanguage;
    };
    // The row of the first preferred language, compared whole and
    // case-sensitively in the table's order.
    static const Row& currentRow();

    static std::string getTermOfServiceString();
    static std::string getPrivacyPolicyString();
    // "https://<servicePagesHost>/ops/showEula?userCountry=<c>&userLanguage=<l>"
    // (and /ops/showPrivacy), the values encoded as query components. None,
    // logged, while the host is not configured or is not a bare host name.
    static std::optional<fw::URL> getTermOfServiceLink();
    static std::optional<fw::URL> getPrivacyPolicyLink();

    // The first occurrence of each phrase in the label's text becomes its
    // link; a phrase the message lacks gets no link (logged).
    static void addLinks(fw::ui::LinkLabel& label);
    // The two link identifiers open their page in the system browser;
    // anything else opens nothing.
    static void handleLink(const fw::URL& url);
};
