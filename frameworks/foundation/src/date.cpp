/*
 * Converts between instants, kept as seconds since 1970 in UTC, and text in a given pattern and
 * time zone, and reports the user's languages. DateFormatter splits its pattern into tokens once;
 * toString and fromString then walk the same tokens, one writing fields and the other reading
 * them, unless icu_ is set and the locale helpers take over. The calendar arithmetic is done here
 * on whole days, and TimeZone supplies the offset for the instant in question. The language list
 * comes from the environment unless a test has set one.
 */
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "fw_date.h"
#include "vpl_time.h"

namespace fw {

namespace detail {
struct LocaleDateFormat;
std::string formatWithLocale(LocaleDateFormat& format, const Date& date);
std::optional<Date> parseWithLocale(LocaleDateFormat& format, const std::string& text);

std::string environmentLocaleName()
{
    const char* value = getenv("LC_ALL");
    // An empty LC_ALL counts as unset.
    if (value == nullptr || *value == '\0') {
        value = getenv("LANG");
    }
    std::string name = value != nullptr ? value : "";
    // Cuts off the encoding and modifier: "en_US.UTF-8" becomes "en_US". This comes before the
    // comparison below, so "C.UTF-8" counts as "C" and gives an empty name.
    name = name.substr(0, name.find_first_of(".@"));
    return name == "C" || name == "POSIX" ? std::string() : name;
}
} // namespace detail

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
    // doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    // Rounds down for negative days too, so that doe stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0 here. Day 0 has doy 306, so mp is 10 and d is 1, which the next
    // lines turn into January and the following year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// m must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
unsigned daysInMonth(int64_t y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// value as exactly `width` decimal digits (it has no more).
void appendDigits(std::string& out, unsigned value, int width)
{
    // Room for four digits, the widest field. They are filled from the right, so 7 with width 2
    // gives "07".
    char digits[4];
    for (int i = width - 1; i >= 0; i--) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

// The one source of field widths: the constructor accepts no other count, and fromString reads
// exactly this many digits.
int fieldWidth(char field)
{
    return field == 'y' ? 4 : 2;
}

std::mutex g_languagesMutex;
std::vector<std::string> g_languagesForTesting;

} // namespace

Date Date::now()
{
    return Date(static_cast<double>(VPLTime_GetWallClockTime()) / 1e6);
}

TimeZone TimeZone::local()
{
    return TimeZone(true, 0);
}

TimeZone TimeZone::fixed(int32_t secondsEastOfUtc)
{
    return TimeZone(false, secondsEastOfUtc);
}

int32_t TimeZone::secondsFromGMT(const Date& at) const
{
    if (!local_) {
        return offset_;
    }
    // Floor, not truncation, so that half a second before 1970 falls in second -1 and not 0.
    time_t t = static_cast<time_t>(std::floor(at.timeIntervalSince1970()));
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(tm.tm_gmtoff);
}

std::string TimeZone::abbreviation(const Date& at) const
{
    if (local_) {
        time_t t = static_cast<time_t>(std::floor(at.timeIntervalSince1970()));
        struct tm tm;
        // The system's own name is used when there is one; a fixed zone, or a local zone without a
        // name, gets the GMT form below.
        if (localtime_r(&t, &tm) != nullptr && tm.tm_zone != nullptr && *tm.tm_zone != '\0') {
            return tm.tm_zone;
        }
    }
    const int32_t offset = local_ ? secondsFromGMT(at) : offset_;
    if (offset == 0) {
        return "GMT";
    }
    const int32_t magnitude = offset < 0 ? -offset : offset;
    std::string text = std::string("GMT") + (offset < 0 ? "-" : "+") + std::to_string(magnitude / 3600);
    // An offset of -12600 gives "GMT-3:30". A whole hour has no minutes part, and leftover seconds
    // are dropped.
    if (const int32_t minutes = magnitude / 60 % 60; minutes != 0) {
        text += (minutes < 10 ? ":0" : ":") + std::to_string(minutes);
    }
    return text;
}

DateFormatter::DateFormatter(std::string pattern, TimeZone zone) : zone_(zone)
{
    // Token field 0 marks literal text; otherwise it is the pattern letter. "yyyy-MM-dd" becomes
    // five tokens.
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            // Quoted literal text; '' is one quote.
            size_t end = i + 1;
            std::string text;
            while (end < pattern.size()) {
                if (pattern[end] == '\'') {
                    if (end + 1 < pattern.size() && pattern[end + 1] == '\'') {
                        text += '\'';
                        end += 2;
                        continue;
                    }
                    // At the closing quote, end stays on it. Without one, the rest of the pattern
                    // is literal and end is the pattern's size.
                    break;
                }
                text += pattern[end++];
            }
            if (end == i + 1 && end < pattern.size()) {
                text = "'"; // '' outside quotes
            }
            tokens_.push_back(Token{0, text});
            i = end + 1;
            continue;
        }
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter) {
            tokens_.push_back(Token{0, std::string(1, c)});
            i++;
            continue;
        }
        size_t run = i;
        while (run < pattern.size() && pattern[run] == c) {
            run++;
        }
        size_t count = run - i;
        bool known = (c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's') &&
                     count == static_cast<size_t>(fieldWidth(c));
        if (!known) {
            valid_ = false;
        }
        tokens_.push_back(Token{c, {}});
        i = run;
    }
}

std::string DateFormatter::toString(const Date& date) const
{
    if (icu_) {
        return detail::formatWithLocale(*icu_, date);
    }
    if (!valid_) {
        return {};
    }
    double t = date.timeIntervalSince1970();
    // Beyond some three billion years (a stored value gone wrong) there is
    // no date to write, and the conversion to whole seconds would overflow.
    constexpr double kLimit = 1e17;
    // Has to come before the cast to int64_t, which is undefined for NaN and for values out of
    // range.
    if (!std::isfinite(t) || std::fabs(t) > kLimit) {
        return {};
    }
    int64_t secs = static_cast<int64_t>(std::floor(t)) + zone_.secondsFromGMT(date);
    // Division rounded down, so rem is always 0 to 86399. For secs = -1, days is -1 and rem 86399,
    // which is 23:59:59 on 1969-12-31.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    std::string out;
    out.reserve(32);
    for (const Token& tok : tokens_) {
        switch (tok.field) {
        case 'y':
            if (y >= 0 && y <= 9999) {
                appendDigits(out, static_cast<unsigned>(y), 4);
            } else {
                char buf[32];
                // Years outside 0 to 9999 may take a sign or more digits; fromString reads exactly
                // four digits and does not take them back.
                snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
                out += buf;
            }
            break;
        case 'M':
            appendDigits(out, m, 2);
            break;
        case 'd':
            appendDigits(out, d, 2);
            break;
        case 'H':
            appendDigits(out, static_cast<unsigned>(rem / 3600), 2);
            break;
        case 'm':
            appendDigits(out, static_cast<unsigned>(rem / 60 % 60), 2);
            break;
        case 's':
            appendDigits(out, static_cast<unsigned>(rem % 60), 2);
            break;
        default:
            out += tok.literal;
            break;
        }
    }
    return out;
}

std::optional<Date> DateFormatter::fromString(const std::string& text) const
{
    if (icu_) {
        return detail::parseWithLocale(*icu_, text);
    }
    if (!valid_) {
        return std::nullopt;
    }
    // Fields that the pattern lacks keep these values, so a pattern with only a time gives a time
    // on 1970-01-01.
    int64_t y = 1970;
    unsigned mo = 1, d = 1, h = 0, mi = 0, s = 0;
    size_t pos = 0;
    for (const Token& tok : tokens_) {
        if (tok.field == 0) {
            // A literal has to match in full, so pos never passes the end of text and the
            // subtraction below cannot wrap.
            if (text.compare(pos, tok.literal.size(), tok.literal) != 0) {
                return std::nullopt;
            }
            pos += tok.literal.size();
            continue;
        }
        int width = fieldWidth(tok.field);
        if (text.size() - pos < static_cast<size_t>(width)) {
            return std::nullopt;
        }
        unsigned v = 0;
        for (int k = 0; k < width; k++) {
            char c = text[pos + k];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        pos += width;
        switch (tok.field) {
        case 'y':
            y = v;
            break;
        case 'M':
            mo = v;
            break;
        case 'd':
            d = v;
            break;
        case 'H':
            h = v;
            break;
        case 'm':
            mi = v;
            break;
        default:
            s = v;
            break;
        }
    }
    // Text left over is an error. The month is tested before daysInMonth uses it as an index.
    if (pos != text.size() || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 ||
        s > 59) {
        return std::nullopt;
    }
    int64_t wall = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    // The zone's offset at the instant itself: two steps settle it, also
    // next to a daylight-saving change.
    int64_t utc = wall - zone_.secondsFromGMT(Date(static_cast<double>(wall)));
    // Starts again from wall, with the offset at the first estimate. Say the offset goes from +1
    // to +2 hours at 01:00 UTC and wall is 01:30: the first step uses +2 and gives 23:30 the day
    // before, where +1 holds, so this one gives 00:30.
    utc = wall - zone_.secondsFromGMT(Date(static_cast<double>(utc)));
    return Date(static_cast<double>(utc));
}

std::vector<std::string> Locale::preferredLanguages()
{
    {
        // The inner block releases the lock before currentLanguageCode takes the same mutex;
        // holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(g_languagesMutex);
        if (!g_languagesForTesting.empty()) {
            return g_languagesForTesting;
        }
    }
    return {currentLanguageCode()};
}

std::string Locale::currentLanguageCode()
{
    {
        std::lock_guard<std::mutex> lock(g_languagesMutex);
        if (!g_languagesForTesting.empty()) {
            return g_languagesForTesting.front();
        }
    }
    std::string name = detail::environmentLocaleName();
    if (name.empty()) {
        return "en";
    }
    // Language names use dashes here: "en_US" from the environment becomes "en-US".
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

// An empty list brings back the environment's language.
void Locale::setPreferredLanguagesForTesting(std::vector<std::string> languages)
{
    std::lock_guard<std::mutex> lock(g_languagesMutex);
    g_languagesForTesting = std::move(languages);
}

} // namespace fw
