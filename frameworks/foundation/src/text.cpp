/*
 * Finds the first web link in a text, searches without regard to case and accents, matches whole
 * strings against regular expressions, and builds sort keys. The link scan works on raw UTF-8
 * bytes; the other functions convert to UTF-16 and let ICU do the work. Collators and compiled
 * patterns are made afresh in each call, so the calls share no state here.
 */
#include <unicode/coll.h>
#include <unicode/regex.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <memory>

#include "fw_date.h"
#include "fw_log.h"
#include "fw_text.h"

namespace fw {

namespace {

// About a second of matching on a current machine: far beyond any sound
// address, and short of a frozen screen.
constexpr int32_t kRegexTimeLimitSteps = 1000;

bool isAsciiAlnum(char c)
{
    // Bytes of non-ASCII characters fail this test, so a link straight after an accented letter is
    // still found.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The prefix must be in lower case, since only the text is folded. The position must not exceed
// text.size(), or the subtraction below would wrap around.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Bytes that end a link: white space, controls, and the characters that
// never stand unescaped in one.
bool endsLink(unsigned char c)
{
    return c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '`' || c == '{' || c == '}' ||
           c == '|' || c == '\\' || c == '^';
}

bool isTrailingPunctuation(char c)
{
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')';
}

} // namespace

std::optional<LinkMatch> detectFirstLink(std::string_view text)
{
    for (size_t at = 0; at < text.size(); ++at) {
        if (at > 0 && (isAsciiAlnum(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '-' ||
                       text[at - 1] == '_' || text[at - 1] == '@' || text[at - 1] == '/')) {
            continue; // inside a word, a host name or another link
        }
        size_t hostAt = 0;
        bool bare = false;
        if (startsWithNoCase(text, at, "https://")) {
            hostAt = at + 8;
        } else if (startsWithNoCase(text, at, "http://")) {
            hostAt = at + 7;
        } else if (startsWithNoCase(text, at, "www.")) {
            hostAt = at + 4;
            bare = true;
        } else {
            continue;
        }
        size_t end = hostAt;
        while (end < text.size() && !endsLink(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        while (end > hostAt && isTrailingPunctuation(text[end - 1])) {
            --end;
        }
        if (end == hostAt) {
            continue;
        }
        const std::string_view found = text.substr(at, end - at);
        // The added scheme goes into the URL alone. The returned position and length are bytes of
        // the original text.
        const std::string urlText = bare ? "http://" + std::string(found) : std::string(found);
        auto url = URL::fromString(urlText);
        if (!url || url->host().empty() || (url->scheme() != "http" && url->scheme() != "https")) {
            continue;
        }
        return LinkMatch{*url, at, end - at};
    }
    return std::nullopt;
}

bool foldedContains(std::string_view text, std::string_view needle)
{
    // An empty needle is found nowhere, not everywhere.
    if (needle.empty() || text.empty()) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The root collation's primary strength ignores case and accents alike.
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return false;
    }
    collator->setStrength(icu::Collator::PRIMARY);
    // StringSearch accepts only a rule-based collator, so another kind means no search and a false
    // result.
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (rules == nullptr) {
        return false;
    }
    const icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), int32_t(needle.size())));
    icu::StringSearch search(pattern, haystack, rules, nullptr, status);
    if (U_FAILURE(status)) {
        return false;
    }
    // The collator decides what is equal, so "CAFE" is found in "un café".
    const int32_t found = search.first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

// Returns nullopt when the pattern does not compile or no matcher can be made. Once matching has
// begun, failures count as false.
std::optional<bool> matchesWholeRegex(std::string_view text, std::string_view pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    const icu::UnicodeString patternText =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(patternText, 0, where, status));
    if (U_FAILURE(status)) {
        SystemLog("Regular expression does not compile (%s at offset %d)", u_errorName(status), where.offset);
        return std::nullopt;
    }
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The matcher refers to both the compiled pattern and the input without copying them, so they
    // are declared first and outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    matcher->setTimeLimit(kRegexTimeLimitSteps, status);
    // The match must span the whole input: pattern "a" does not match "ab".
    const bool matched = matcher->matches(status);
    if (status == U_REGEX_TIME_OUT) {
        SystemLog("Regular expression match ran past its time limit; taken as no match");
        return false;
    }
    if (U_FAILURE(status)) {
        SystemLog("Regular expression match failed (%s)", u_errorName(status));
        return false;
    }
    return matched;
}

// Keys compare meaningfully only with keys built under the same locale, and the current locale is
// looked up on each call.
std::string localizedCaseInsensitiveSortKey(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::createFromName(Locale::current().identifier().c_str());
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        // Without a collator the text serves as its own key, which orders by bytes and so keeps
        // case distinct.
        return std::string(text);
    }
    // Secondary strength: letters and accents count, case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The first call, with no buffer, just measures the key, including its final NUL; the second
    // fills a string of that size.
    const int32_t size = collator->getSortKey(unicode, nullptr, 0);
    std::string key(static_cast<size_t>(size), '\0');
    collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), size);
    // The key ends in a NUL of its own; std::string's < compares bytes.
    return key;
}

} // namespace fw
