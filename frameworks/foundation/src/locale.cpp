/*
 * Answers locale questions (the current locale, region and language names, zone names) and formats
 * and parses dates through ICU. Identifiers are kept as plain strings and turned into ICU locales
 * at each use. A date formatter is built once, from a pattern or from styles, is given its zone
 * and strict parsing, and then sits behind a mutex that formatting and parsing both take. Failure
 * to build one travels as a null pointer and leaves the DateFormatter marked invalid.
 */
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/region.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "fw_date.h"
#include "fw_log.h"

namespace fw {

namespace detail {
// The locale the environment names (LC_ALL, else LANG) without its encoding;
// empty when unset, "C" or "POSIX".
std::string environmentLocaleName();
} // namespace detail

namespace {

std::mutex g_currentMutex;
std::string g_currentForTesting; // guarded by g_currentMutex

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString unicode(const std::string& text)
{
    // The length is passed explicitly, so a NUL inside the text does not cut it short. Ill-formed
    // UTF-8 becomes U+FFFD rather than an error.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The caller owns the result: a formatter adopts it, and timeZoneShortName() holds it in a
// unique_ptr.
icu::TimeZone* icuZone(const TimeZone& zone)
{
    if (zone.isLocal()) {
        // Read from the environment each time, so a zone a test sets holds.
        return icu::TimeZone::detectHostTimeZone();
    }
    // A zone that is not local becomes a fixed offset, taken at the one instant Date() and applied
    // to whatever date is formatted later. ICU counts in milliseconds, so 3600 seconds becomes
    // 3600000.
    const int32_t offset = zone.secondsFromGMT(Date());
    return new icu::SimpleTimeZone(offset * 1000, unicode(zone.abbreviation(Date())));
}

// Time styles pass through here as well, so TimeStyle has to convert to DateStyle.
icu::DateFormat::EStyle icuStyle(DateStyle style)
{
    switch (style) {
    case DateStyle::kShort:
        return icu::DateFormat::kShort;
    case DateStyle::kMedium:
        return icu::DateFormat::kMedium;
    case DateStyle::kLong:
        return icu::DateFormat::kLong;
    case DateStyle::kFull:
        return icu::DateFormat::kFull;
    case DateStyle::kNone:
        break;
    }
    return icu::DateFormat::kNone;
}

} // namespace

namespace detail {

// One ICU formatter behind its lock: ICU's formatters keep state while they
// work, so two threads must never use one at once.
struct LocaleDateFormat {
    std::mutex mutex;
    std::unique_ptr<icu::DateFormat> format; // guarded by mutex

    static std::shared_ptr<LocaleDateFormat> make(std::unique_ptr<icu::DateFormat> made, const TimeZone& zone)
    {
        // Null in gives null out, so an object made here has a format, and formatWithLocale() and
        // parseWithLocale() dereference it unchecked.
        if (!made) {
            return nullptr;
        }
        // The formatter takes ownership of the zone, so nothing here deletes it.
        made->adoptTimeZone(icuZone(zone));
        // Strict: out-of-range fields are refused, never rolled over.
        made->setLenient(false);
        auto result = std::make_shared<LocaleDateFormat>();
        result->format = std::move(made);
        return result;
    }
};

} // namespace detail

// ---- Locale -------------------------------------------------------------------

Locale::Locale(std::string identifier) : identifier_(std::move(identifier)) {}

Locale Locale::current()
{
    {
        // The lock covers just the override and is released before the environment is read.
        std::lock_guard<std::mutex> lock(g_currentMutex);
        if (!g_currentForTesting.empty()) {
            return Locale(g_currentForTesting);
        }
    }
    const std::string name = detail::environmentLocaleName();
    return Locale(name.empty() ? "en_US" : name);
}

Locale Locale::posix()
{
    return Locale("en_US_POSIX");
}

Locale Locale::system()
{
    return Locale("root");
}

void Locale::setCurrentForTesting(const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    // An empty identifier removes the override, and current() goes back to the environment.
    g_currentForTesting = identifier;
}

std::optional<std::string> Locale::regionCode() const
{
    const icu::Locale locale = icu::Locale::createFromName(identifier_.c_str());
    const std::string region = locale.getCountry();
    // "en_US" gives "US"; plain "en" names no region and gives nullopt.
    if (region.empty()) {
        return std::nullopt;
    }
    return region;
}

std::optional<std::string> Locale::displayNameForRegion(const std::string& code) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Region* region = icu::Region::getInstance(code.c_str(), status);
    // A retired code whose land is now several regions would get one
    // successor's name; the unknown region is no place at all.
    if (U_FAILURE(status) || region == nullptr || region->getType() == URGN_DEPRECATED ||
        region->getType() == URGN_UNKNOWN) {
        return std::nullopt;
    }
    icu::UnicodeString name;
    // An empty language with the code as country makes ICU name the region alone: "DE" asked for
    // in en_US gives "Germany".
    icu::Locale("", code.c_str()).getDisplayCountry(icu::Locale::createFromName(identifier_.c_str()), name);
    const std::string text = utf8(name);
    // ICU hands the code itself back when it has no name for it, so an echo counts as no name.
    if (text.empty() || text == code) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> Locale::displayNameForLanguage(const std::string& code) const
{
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::createFromName(identifier_.c_str()), name);
    const std::string text = utf8(name);
    if (text.empty() || text == code) {
        return std::nullopt;
    }
    return text;
}

std::string Locale::timeZoneShortName(const TimeZone& zone) const
{
    std::unique_ptr<icu::TimeZone> icu(icuZone(zone));
    if (!icu) {
        return {};
    }
    icu::UnicodeString name;
    // A generic name such as "PT" covers standard and daylight time alike, so no date is needed to
    // choose between them.
    icu->getDisplayName(false, icu::TimeZone::SHORT_GENERIC, icu::Locale::createFromName(identifier_.c_str()), name);
    return utf8(name);
}

// ---- DateFormatter over ICU -------------------------------------------------------

DateFormatter::DateFormatter(std::shared_ptr<detail::LocaleDateFormat> icu, TimeZone zone)
    : zone_(zone), valid_(icu != nullptr), icu_(std::move(icu))
{
}

DateFormatter::DateFormatter(const std::string& pattern, TimeZone zone, const Locale& locale)
    : DateFormatter(
          [&]() -> std::shared_ptr<detail::LocaleDateFormat> {
              // ICU reports a bad pattern through status and does not throw. Returning null here
              // is what makes the delegated constructor set valid_ to false.
              UErrorCode status = U_ZERO_ERROR;
              auto made = std::make_unique<icu::SimpleDateFormat>(
                  unicode(pattern), icu::Locale::createFromName(locale.identifier().c_str()), status);
              if (U_FAILURE(status)) {
                  SystemLog("Date pattern %s refused in %s (%s)", pattern.c_str(), locale.identifier().c_str(),
                            u_errorName(status));
                  return nullptr;
              }
              return detail::LocaleDateFormat::make(std::move(made), zone);
          }(),
          zone)
{
}

DateFormatter DateFormatter::withDateStyle(DateStyle dateStyle, TimeStyle timeStyle, const Locale& locale,
                                           TimeZone zone)
{
    // ICU returns null when it cannot build the formatter; make() passes that on, and the result
    // is an invalid DateFormatter.
    std::unique_ptr<icu::DateFormat> made(icu::DateFormat::createDateTimeInstance(
        icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale::createFromName(locale.identifier().c_str())));
    return DateFormatter(detail::LocaleDateFormat::make(std::move(made), zone), zone);
}

namespace detail {

std::string formatWithLocale(LocaleDateFormat& format, const Date& date)
{
    const double seconds = date.timeIntervalSince1970();
    // NaN and infinities have no calendar date, so they give an empty string before ICU sees them.
    if (!std::isfinite(seconds)) {
        return {};
    }
    icu::UnicodeString out;
    {
        std::lock_guard<std::mutex> lock(format.mutex);
        format.format->format(static_cast<UDate>(seconds * 1000.0), out);
    }
    return utf8(out);
}

std::optional<Date> parseWithLocale(LocaleDateFormat& format, const std::string& text)
{
    const icu::UnicodeString input = unicode(text);
    icu::ParsePosition position(0);
    UDate when = 0;
    {
        std::lock_guard<std::mutex> lock(format.mutex);
        when = format.format->parse(input, position);
    }
    // The whole text has to be used up: with "yyyy-MM-dd", "2024-01-02x" stops at index 10 of 11
    // and is refused. Both numbers count UTF-16 units, so the comparison is with input.length()
    // and not text.size().
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    return Date(when / 1000.0);
}

} // namespace detail

} // namespace fw
