// Points in time, fixed Gregorian date patterns in an explicit time zone, and
// the user's preferred languages.
#pragma once

#include <cstdint>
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

private:
    TimeZone(bool local, int32_t offset) : local_(local), offset_(offset) {}
    bool local_;
    int32_t offset_;
};

// Formats and reads dates by a fixed pattern: the fields yyyy, MM, dd, HH,
// mm, ss (each of exactly that many digits) and any other character, which
// stands for itself ('quoted' text too). Reading takes the whole text, exact
// digits and fields in range: month 13 or 31 February is refused, never
// rolled over. Immutable, so it may be shared between threads.
class DateFormatter {
public:
    explicit DateFormatter(std::string pattern, TimeZone zone = TimeZone::local());

    // Empty when the pattern holds a letter that is not one of the fields.
    std::string toString(const Date& date) const;
    std::optional<Date> fromString(const std::string& text) const;
    bool isValid() const { return valid_; }

private:
    struct Token {
        char field; // 'y', 'M', 'd', 'H', 'm', 's', or 0 for literal text
        std::string literal;
    };
    std::vector<Token> tokens_;
    TimeZone zone_;
    bool valid_ = true;
};

// Languages the user prefers, as language tags ("zh-TW"), from LC_ALL, else
// LANG ("zh_TW.UTF-8" gives "zh-TW"; unset, C or POSIX gives "en").
class Locale {
public:
    static std::vector<std::string> preferredLanguages();
    static std::string currentLanguageCode();
    // Replaces what the environment says (an empty list puts it back).
    static void setPreferredLanguagesForTesting(std::vector<std::string> languages);
};

} // namespace fw
