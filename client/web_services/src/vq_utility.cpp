/*
 * Turns text, locales, values and requests into what the web services take or give:
 * percent-encoding, language codes, JSON text and a synchronous HTTP exchange. A locale is matched
 * by prefix, then by its language part, against one of three tables built from the same rows. The
 * JSON and HTTP calls report through their return value and an optional error, and log on the way.
 */
#include "vq_utility.h"

#include <array>

#include "client_log.h"
#include "fw_date.h"
#include "fw_urlloading.h"

namespace {

// The unreserved URL characters plus '&', which urlEncodedString thus leaves as a separator; a
// single value needs urlEncodedQueryValue.
bool keptUnencoded(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '&';
}

// key, reset-password page, terms and privacy pages, help FAQ service
struct LangRow {
    const char* key;
    const char* resetPassword;
    const char* eulaAndPrivacy;
    const char* helpFaq;
};

// The services name the same language differently: nb gives nb, no and NOR. The en row is the
// fallback for unknown keys and must stay. Keep the array size equal to the number of rows, since
// spare rows would hold null pointers.
constexpr std::array<LangRow, 29> kLangRows{{
    {"zh-Hant", "zh-TW", "zh-TW", "CHT"}, {"zh-TW", "zh-TW", "zh-TW", "CHT"}, {"zh-HK", "zh-TW", "zh-TW", "CHT"},
    {"zh-Hans", "zh-CN", "zh-CN", "CHS"}, {"zh-CN", "zh-CN", "zh-CN", "CHS"}, {"ja", "ja", "ja", "JPN"},
    {"fr", "fr", "fr", "FRE"},            {"cs", "cs", "cs", "CZE"},          {"da", "da", "da", "DAN"},
    {"de", "de", "de", "GER"},            {"el", "el", "el", "GRE"},          {"es", "es", "es", "SPA"},
    {"fi", "fi", "fi", "FIN"},            {"hu", "hu", "hu", "HUN"},          {"it", "it", "it", "ITA"},
    {"ko", "ko", "ko", "KOR"},            {"nb", "nb", "no", "NOR"},          {"nl", "nl", "nl", "NLA"},
    {"pl", "pl", "pl", "POL"},            {"pt-BR", "pt-BR", "bp", "PTB"},    {"pt", "pt", "pt", "POR"},
    {"ru", "ru", "ru", "RUS"},            {"sv", "sv", "sv", "SWE"},          {"th", "th", "th", "THA"},
    {"tr", "tr", "tr", "TUR"},            {"ar", "ar", "ar", "ARA"},          {"ro", "ro", "ro", "ROM"},
    {"hr", "hr", "hr", "HRV"},            {"en", "en", "en", "ENG"},
}};

VQUtility::LangTable makeTable(const char* LangRow::*column)
{
    VQUtility::LangTable table;
    for (const LangRow& row : kLangRows) {
        table.emplace(row.key, row.*column);
    }
    return table;
}

std::string firstPreferredLanguage()
{
    std::vector<std::string> languages = fw::Locale::preferredLanguages();
    return languages.empty() ? std::string("en") : languages.front();
}

// The language component of a locale identifier ("nb-NO" gives "nb").
std::string languageOf(const std::string& locale)
{
    // Without a separator the search gives npos and substr returns the whole text, so "ja" stays
    // "ja".
    return locale.substr(0, locale.find_first_of("-_"));
}

std::string lookUp(const VQUtility::LangTable& table, const std::string& key)
{
    auto it = table.find(key);
    if (it != table.end()) {
        return it->second;
    }
    // An unknown language gets the English row, ENG in the help table; the literal is for a table
    // that lacks that row.
    it = table.find("en");
    return it != table.end() ? it->second : std::string("en");
}

} // namespace

std::string VQUtility::urlEncodedString(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The byte must be unsigned: 0xC3 in a signed char is negative and would give a negative
    // index. Here it picks kHex[12] and kHex[3], so "%C3".
    for (unsigned char c : text) {
        if (keptUnencoded(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> VQUtility::urlEncodedString(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    return urlEncodedString(*text);
}

std::string VQUtility::urlEncodedQueryValue(const std::string& text)
{
    std::string out;
    // Any '&' left by the first pass comes from the input itself, so it can be replaced now:
    // "a&b=c" becomes "a&b%3Dc", then "a%26b%3Dc".
    for (const char c : urlEncodedString(text)) {
        if (c == '&') {
            out += "%26";
        } else {
            out += c;
        }
    }
    return out;
}

std::string VQUtility::urlEncodedSegment(const std::string& text)
{
    // urlEncodedString keeps dots, and a segment of just "." or ".." would be read as a step in
    // the path. Dots inside a longer segment, as in "a..b", stay as they are.
    if (text == "." || text == "..") {
        return text == "." ? "%2E" : "%2E%2E";
    }
    return urlEncodedString(text);
}

const VQUtility::LangTable& VQUtility::nonOrvoResetPasswordTable()
{
    // Built on the first call and shared afterwards; the language guarantees one initialisation
    // even with several threads.
    static const LangTable table = makeTable(&LangRow::resetPassword);
    return table;
}

const VQUtility::LangTable& VQUtility::eulaAndPrivacyTable()
{
    static const LangTable table = makeTable(&LangRow::eulaAndPrivacy);
    return table;
}

const VQUtility::LangTable& VQUtility::helpFapTable()
{
    static const LangTable table = makeTable(&LangRow::helpFaq);
    return table;
}

std::string VQUtility::getLangCodeFromNonOrvoResetPasswordTableWithLocale(const std::optional<std::string>& locale)
{
    return getLangCodeWithTable(nonOrvoResetPasswordTable(), locale);
}

std::string VQUtility::getLangCodeFromEulaAndPrivacyTableWithLocale(const std::optional<std::string>& locale)
{
    return getLangCodeWithTable(eulaAndPrivacyTable(), locale);
}

std::string VQUtility::getLangCodeFromHelpFapTableWithLocale(const std::optional<std::string>& locale)
{
    return getLangCodeWithTable(helpFapTable(), locale);
}

std::string VQUtility::getLangCodeWithTable(const LangTable& table, const std::optional<std::string>& locale)
{
    const std::string identifier = locale ? *locale : firstPreferredLanguage();
    YUBLOG("locale: %s", identifier.c_str());
    // For these the language part alone is not enough: "pt-BR" gives PTB in the help table, while
    // "pt-PT" falls through to "pt" and gives POR. No prefix here begins another, so their order
    // does not matter.
    for (const char* prefix : {"zh-Hant", "zh-TW", "zh-HK", "zh-Hans", "zh-CN", "pt-BR"}) {
        if (identifier.starts_with(prefix)) {
            return lookUp(table, prefix);
        }
    }
    const std::string language = languageOf(identifier);
    std::string code = lookUp(table, language);
    YUBLOG("language: %s, code: %s", language.c_str(), code.c_str());
    return code;
}

std::string VQUtility::getLangCodeWithLocaleIdentifier()
{
    return languageOf(firstPreferredLanguage());
}

std::optional<std::string> VQUtility::loggedJSON(std::optional<std::string> text, fw::ErrorPtr* error)
{
    // Callers must set the error before coming here, as it is read now; without an out-parameter
    // nothing is logged.
    if (error != nullptr) {
        YUBLOG("JSON writer error: %s", *error ? (*error)->localizedDescription().c_str() : "(none)");
    }
    return text;
}

std::optional<std::string> VQUtility::createJSONStringWithJSONObject(const fw::Value& object, fw::ErrorPtr* error)
{
    // A bare string, number or null is refused before the writer sees it; the overload for objects
    // needs no such check.
    if (object.asDictionary() == nullptr && object.asArray() == nullptr) {
        fw::setError(error, fw::Error::make(fw::kFoundationErrorDomain, fw::kPropertyListReadCorruptError,
                                            std::string("Invalid top-level type in JSON write")));
        return loggedJSON(std::nullopt, error);
    }
    fw::ErrorPtr writerError;
    std::optional<std::string> text = fw::JSON::write(object, fw::JSON::Style::pretty, &writerError);
    fw::setError(error, writerError);
    return loggedJSON(std::move(text), error);
}

std::optional<std::string> VQUtility::createJSONStringWithJSONObject(const fw::JSON::Object& object,
                                                                     fw::ErrorPtr* error)
{
    fw::ErrorPtr writerError;
    std::optional<std::string> text = fw::JSON::write(object, fw::JSON::Style::pretty, &writerError);
    fw::setError(error, writerError);
    return loggedJSON(std::move(text), error);
}

// Returns true only for status 200 or 201, and result is written only then. The error is set for
// successful replies too, so callers must go by the return value.
bool VQUtility::sendURLRequest(const fw::URLRequest& request, std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    std::shared_ptr<fw::HTTPURLResponse> response;
    fw::ErrorPtr transportError;
    std::optional<fw::Data> body = fw::URLConnection::sendSynchronousRequest(request, &response, &transportError);
    const long status = response ? response->statusCode() : 0;
    const size_t length = body ? body->length() : 0;

    // The body may carry credentials: only its length is logged.
    YUBLOG("----------------------------------------");
    YUBLOG("response URL: %s", response ? response->url().absoluteString().c_str() : "(none)");
    YUBLOG("error: %s", transportError ? transportError->localizedDescription().c_str() : "(none)");
    YUBLOG("data length: %zu", length);
    YUBLOG("status code: %li", status);
    YUBLOG("----------------------------------------");

    const std::string reason = std::to_string(status);
    if (transportError || !response) {
        const std::string text = transportError ? transportError->localizedDescription() : std::string();
        YUBLOG("%s", text.c_str());
        fw::setError(error, fw::Error::make(kVQCCDManagerErrorDomain, status, text, reason));
        return false;
    }
    // A missing body becomes empty data, so result holds a value whenever true is returned.
    const fw::Data data = body ? std::move(*body) : fw::Data();
    // The message is the reply's text and the code its status, so a caller can read what the
    // service said along with a 404.
    fw::setError(error, fw::Error::make(kVQCCDManagerErrorDomain, status, data.utf8(), reason));
    if (status != 200 && status != 201) {
        return false;
    }
    if (result != nullptr) {
        *result = data;
    }
    return true;
}
