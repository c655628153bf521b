#include "vql_agreement_texts.h"

#include <array>
#include <string_view>
#include <vector>

#include "app_log.h"
#include "client_settings.h"
#include "fw_date.h"
#include "fw_ui_application.h"
#include "fw_ui_text.h"
#include "service_pages.h"

namespace agreement_texts_detail {

using Row = VQLAgreementTexts::Row;

// The phrases are the pieces of each language's message that become links,
// exactly as the message writes them. Kept as they stand: the lower-case
// "tw", the Finnish pair, and "pt-PT" with the Portuguese phrases but the
// default pages.
constexpr std::array<Row, 24> kRows = {{
    {"zh-Hant", "服務條款", "隱私權政策", "tw", "zh"},
    {"zh-Hans", "服务", "隐私政策", "CN", "zh"},
    {"ja", "ご利用条件", "プライバシー ポリシー", "JA", "ja"},
    {"fr", "Termes de service", "Politique de confidentialité", "FR", "fr"},
    {"cs", "podmínky služby", "Zásady ochrany osobních údajů", "CZ", "cs"},
    {"da", "Servicebetingelser", "Politik om beskyttelse", "DA", "da"},
    {"de", "Den Benutzungsbestimmungen", "Datenschutzbestimmungen für", "DE", "de"},
    {"el", "Με τους Όρους χρήσης", "την Πολιτική απορρήτου του", "EL", "el"},
    {"es", "Los Términos de servicio", "Política de privacidad", "ES", "es"},
    {"fi", "Yksityisyyskäytännön", "Palveluehdot", "FI", "fi"},
    {"hu", "Szolgáltatási feltételeit", "Adatvédelmi nyilatkozatát", "HU", "hu"},
    {"it", "I Termini del Servizio", "Politica sulla privacy", "IT", "it"},
    {"ko", "의 서비스 약관 및 개", "인 보호 정책에", "KO", "ko"},
    {"nb", "tjenestevilkår", "personvernpolicy", "NO", "no"},
    {"nl", "Gebruiksvoorwaarden", "Privacybeleid", "NL", "nl"},
    {"pl", "Zasady korzystania z usług", "Politykę prywatności ", "PL", "pl"},
    {"pt", "Os Termos de Serviço", "Política de Privacidade", "PT", "pt"},
    {"pt-PT", "Os Termos de Serviço", "Política de Privacidade", "US", "en"},
    {"ru", "Условиями обслуживания", "Политикой конфиденциальности", "RU", "ru"},
    {"sv", "Användarvillkor", "Integritetspolicy", "SV", "sv"},
    {"th", "ยอมรับในข้อตกลงแ", "และนโยบายความเป็นส่วนตัวของ", "TH", "th"},
    {"tr", "Hizmet Kuralları'nı", "Gizlilik Politikası'nı", "TR", "tr"},
    {"ar", "على شروط الخدمة", "وسياسة الخصوصية لدى", "EG", "ar"},
    {"", "Terms of Service", "Privacy Policy", "US", "en"},
}};

// A host name as the setting must hold it: letters, digits, dots, hyphens,
// and an optional port; nothing that could add a path, a query or a user.
bool isBareHost(std::string_view host)
{
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::optional<fw::URL> pageLink(const char* path)
{
    const std::string host = ClientSettings::get(kServicePagesHost);
    if (!isBareHost(host)) {
        VQLLOG("the service pages' host is not configured as a host name: no page opens");
        return std::nullopt;
    }
    const Row& row = VQLAgreementTexts::currentRow();
    const fw::CharacterSet query = fw::CharacterSet::urlQueryComponent();
    return fw::URL::fromString("https://" + host + path + "?userCountry=" + fw::percentEncode(row.country, query) +
                               "&userLanguage=" + fw::percentEncode(row.pageLanguage, query));
}

void linkPhrase(fw::ui::LinkLabel& label, const std::string& phrase, const char* link)
{
    const std::string& text = label.text();
    const size_t at = phrase.empty() ? std::string::npos : text.find(phrase);
    if (at == std::string::npos) {
        VQLLOG("the agreement message lacks the phrase of %s: no link for it", link);
        return;
    }
    const fw::ui::TextRange range = fw::ui::utf16RangeOf(text, fw::ui::Utf8Span{at, phrase.size()});
    if (auto url = fw::URL::fromString(link)) {
        label.addLinkToURL(*url, range);
    }
}

} // namespace agreement_texts_detail

const VQLAgreementTexts::Row& VQLAgreementTexts::currentRow()
{
    const std::vector<std::string> languages = fw::Locale::preferredLanguages();
    const std::string first = languages.empty() ? std::string() : languages.front();
    const auto& rows = agreement_texts_detail::kRows;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        if (first == rows[i].language) {
            return rows[i];
        }
    }
    return rows.back();
}

std::string VQLAgreementTexts::getTermOfServiceString()
{
    return currentRow().termsPhrase;
}

std::string VQLAgreementTexts::getPrivacyPolicyString()
{
    return currentRow().privacyPhrase;
}

std::optional<fw::URL> VQLAgreementTexts::getTermOfServiceLink()
{
    return agreement_texts_detail::pageLink("/ops/showEula");
}

std::optional<fw::URL> VQLAgreementTexts::getPrivacyPolicyLink()
{
    return agreement_texts_detail::pageLink("/ops/showPrivacy");
}

void VQLAgreementTexts::addLinks(fw::ui::LinkLabel& label)
{
    agreement_texts_detail::linkPhrase(label, getTermOfServiceString(), kTermsLink);
    agreement_texts_detail::linkPhrase(label, getPrivacyPolicyString(), kPrivacyLink);
}

void VQLAgreementTexts::handleLink(const fw::URL& url)
{
    std::optional<fw::URL> page;
    if (url.absoluteString() == kTermsLink) {
        page = getTermOfServiceLink();
    } else if (url.absoluteString() == kPrivacyLink) {
        page = getPrivacyPolicyLink();
    }
    if (page) {
        fw::ui::Application::sharedApplication()->openURL(*page);
    }
}
