// Points in time, time zones, date patterns (fixed Gregorian ones, and the
// locale's through ICU), and locales with the user's preferred languages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// An instant: seconds since 1970-01-01 00:00:00 UTC.
class Date {
public:
    Date() = default;
    explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}
    static Date dateWithTimeIntervalSince1970(double seconds) { return Date(seconds); }
    // The platform's wall clock (so a test clock moves it).
    static Date now();

    double timeIntervalSince1970() const { return seconds_; }
    double timeIntervalSinceDate(const Date& other) const { return seconds_ - other.seconds_; }
    Date dateByAddingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    bool operator==(const Date&) const = default;
    auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

// A time zone: the process's own (with its daylight-saving rules), or a fixed
// offset from UTC.
class TimeZone {
public:
    static TimeZone local();
    static TimeZone fixed(int32_t secondsEastOfUtc);
    static TimeZone utc() { return fixed(0); }

    bool isLocal() const { return local_; }
    // Offset from UTC at the given instant.
    int32_t secondsFromGMT(const Date& at) const;
    // The zone's short name at the given instant ("CST", "CEST"); for a
    // fixed offset "GMT", "GMT+8", "GMT-3:30".
    std::string abbreviation(const Date& at) const;

private:
    TimeZone(bool local, int32_t offset) : local_(local), offset_(offset) {}
    bool local_;
    int32_t offset_;
};

// A locale: language, script and region ("zh_Hant_TW"), with the names ICU
// gives regions and languages in it. The current one comes from LC_ALL, else
// LANG ("zh_TW.UTF-8" is "zh_TW"; unset, C or POSIX is "en_US").
class Locale {
public:
    explicit Locale(std::string identifier);
    static Locale current();
    // The fixed locale of stored and stamped dates (digits and English
    // markers whatever the user's settings).
    static Locale posix();
    // The platform's system locale: the root of the locale data, with no
    // language or region of its own (not the user's choice).
    static Locale system();
    // Replaces what the environment says (empty: the environment again).
    static void setCurrentForTesting(const std::string& identifier);

    const std::string& identifier() const { return identifier_; }
    // "zh_Hant_TW" gives "TW"; none when the identifier names no region.
    std::optional<std::string> regionCode() const;
    // The region's or language's name in this locale's language; none where
    // ICU has no name of its own for the code (it answers the code itself,
    // the unknown region, or a retired code whose land is now several), so
    // the caller shows the code.
    std::optional<std::string> displayNameForRegion(const std::string& code) const;
    std::optional<std::string> displayNameForLanguage(const std::string& code) const;
    // The zone's name in this locale in the short generic style, the same
    // in summer and winter: "ET" or "MEZ" where the locale has an
    // abbreviation, else ICU's fallback from the zone's country ("China
    // Time"; the system locale gives the region code, "CN").
    std::string timeZoneShortName(const TimeZone& zone = TimeZone::local()) const;

    // Languages the user prefers, as language tags ("zh-TW"), from LC_ALL,
    // else LANG ("zh_TW.UTF-8" gives "zh-TW"; unset, C or POSIX gives "en").
    static std::vector<std::string> preferredLanguages();
    static std::string currentLanguageCode();
    // Replaces what the environment says (an empty list puts it back).
    static void setPreferredLanguagesForTesting(std::vector<std::string> languages);

private:
    std::string identifier_;
};

enum class DateStyle { kNone, kShort, kMedium, kLong, kFull };
using TimeStyle = DateStyle;

namespace detail {
struct LocaleDateFormat;
}

// Formats and reads dates by a pattern in a time zone.
//
// Without a locale, by a fixed pattern: the fields yyyy, MM, dd, HH, mm, ss
// (each of exactly that many digits) and any other character, which stands
// for itself ('quoted' text too). Reading takes the whole text, exact digits
// and fields in range: month 13 or 31 February is refused, never rolled over.
//
// With a locale, ICU's pattern letters ("yyyy/MM/dd a hh:mm",
// "yyyyMMdd_HHmmss_A") or a date and time style in that locale's form;
// reading is strict in the same way (the whole text, no field out of range).
// Stored and stamped dates use Locale::posix(), what the user reads the
// current locale.
//
// A formatter may be shared by threads: the fixed one is immutable, and each
// call of an ICU one holds that formatter's lock.
class DateFormatter {
public:
    explicit DateFormatter(std::string pattern, TimeZone zone = TimeZone::local());
    DateFormatter(const std::string& pattern, TimeZone zone, const Locale& locale);
    static DateFormatter withDateStyle(DateStyle dateStyle, TimeStyle timeStyle, const Locale& locale,
                                       TimeZone zone = TimeZone::local());

    // Empty when the pattern holds a letter that is not one of the fields
    // (or ICU refused the pattern or locale).
    std::string toString(const Date& date) const;
    std::optional<Date> fromString(const std::string& text) const;
    bool isValid() const { return valid_; }

private:
    struct Token {
        char field; // 'y', 'M', 'd', 'H', 'm', 's', or 0 for literal text
        std::string literal;
    };
    DateFormatter(std::shared_ptr<detail::LocaleDateFormat> icu, TimeZone zone);

    std::vector<Token> tokens_;
    TimeZone zone_;
    bool valid_ = true;
    std::shared_ptr<detail::LocaleDateFormat> icu_; // set: ICU does the work
};

} // namespace fw
