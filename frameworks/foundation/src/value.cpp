/*
 * Implements a variant value with its conversions, a byte container with Base64, and the UTF-8 and
 * number parsing both rely on. The as... methods are strict and give nullopt or null when the
 * stored kind does not fit, while the ...Value methods always answer, converting where they can
 * and falling back to zero, false or empty text. Numbers out of range are clamped to the nearest
 * limit and do not wrap. Number texts are read from the front, after blanks and a sign, and what
 * follows the number is ignored.
 */
#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "fw_value.h"

namespace fw {

namespace {

// A fixed list, so the outcome does not depend on the locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where the digits of a number in text begin: after blanks and one sign.
size_t numberStart(std::string_view text, bool* negative)
{
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        i++;
    }
    *negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        *negative = text[i] == '-';
        i++;
    }
    return i;
}

// Decodes one UTF-8 sequence at text[i]; answers its length, 0 when invalid.
size_t utf8Sequence(std::string_view text, size_t i, uint32_t* cp)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t len;
    uint32_t v;
    // The smallest code point that needs this many bytes. Anything below it is an overlong form:
    // C0 80 would decode to 0 and is refused.
    uint32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // i must be inside the text. Comparing what remains, and not i + len, keeps the sum from
    // overflowing.
    if (text.size() - i < len) {
        return 0;
    }
    for (size_t k = 1; k < len; k++) {
        unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 and then to 0x20AC.
        v = (v << 6) | (cc & 0x3F);
    }
    // Surrogates, D800 to DFFF, belong to UTF-16 alone and are not valid in UTF-8.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return 0;
    }
    *cp = v;
    return len;
}

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

template <class To, class From>
To saturate(From v)
{
    if constexpr (std::is_floating_point_v<From>) {
        if (std::isnan(v)) {
            return 0;
        }
        // Casting a floating-point number that does not fit is undefined behaviour, so the limits
        // have to be tested before the cast.
        if (v <= static_cast<From>(std::numeric_limits<To>::min())) {
            return std::numeric_limits<To>::min();
        }
        // The comparison must include equality: the largest int64_t rounds up to 2^63 as a double,
        // and a v of exactly 2^63 no longer fits.
        if (v >= static_cast<From>(std::numeric_limits<To>::max())) {
            return std::numeric_limits<To>::max();
        }
        return static_cast<To>(v);
    } else {
        // cmp_less compares the true numbers. With a plain "<" a signed -1 would turn into a huge
        // unsigned number, and the clamp to 0 for uint64_t would be missed.
        if (std::cmp_less(v, std::numeric_limits<To>::min())) {
            return std::numeric_limits<To>::min();
        }
        if (std::cmp_greater(v, std::numeric_limits<To>::max())) {
            return std::numeric_limits<To>::max();
        }
        return static_cast<To>(v);
    }
}

// Text of a leading unsigned integer, saturating; negative text gives 0.
uint64_t leadingUnsigned(std::string_view text)
{
    bool negative;
    size_t i = numberStart(text, &negative);
    if (negative) {
        return 0;
    }
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        unsigned d = text[i] - '0';
        // Tests before multiplying, as the product could wrap. After 1844674407370955161 a 5 still
        // fits and gives the maximum; a 6 saturates.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            return std::numeric_limits<uint64_t>::max();
        }
        v = v * 10 + d;
    }
    return v;
}

double leadingDouble(std::string_view text)
{
    bool negative;
    size_t i = numberStart(text, &negative);
    double v = 0;
    // from_chars takes neither leading blanks nor "+", which is why numberStart runs first. It
    // ignores the locale, so the decimal point is always "."; "1.5abc" reads as 1.5.
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // The text names a number beyond the range: the nearest infinity or 0.
        size_t digits = i;
        while (digits < text.size() && (text[digits] == '0' || text[digits] == '.')) {
            digits++;
        }
        v = (digits < text.size() && text[digits] >= '1' && text[digits] <= '9') ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc()) {
        return 0;
    }
    return negative ? -v : v;
}

// Writes the shortest text that reads back as the same double, so 0.1 gives "0.1". That form fits
// easily in 64 characters, hence no check of the result code.
std::string numberText(double d)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    // Plain ASCII, the most of any catalogue's texts, is taken eight bytes
    // at a time; the sequence decoder starts at the first byte above it.
    size_t i = 0;
    for (uint64_t word = 0; i + sizeof word <= text.size(); i += sizeof word) {
        // memcpy reads eight bytes from any address, where a pointer cast would need alignment.
        memcpy(&word, text.data() + i, sizeof word);
        // The mask picks the top bit of each byte, which is set only outside ASCII. On a hit i
        // stays at the start of this word, and the loop below also handles a tail shorter than
        // eight bytes.
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
    }
    while (i < text.size()) {
        uint32_t cp;
        size_t n = utf8Sequence(text, i, &cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Counts the UTF-16 units the text would need. Code points from 0x10000 up take a surrogate pair
// and count as two. An invalid byte counts as one unit and is stepped over, so the count never
// fails.
size_t utf16Length(std::string_view text)
{
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t n = utf8Sequence(text, i, &cp);
        if (n == 0) {
            units++;
            i++;
            continue;
        }
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

int64_t leadingInteger(std::string_view text)
{
    bool negative;
    size_t i = numberStart(text, &negative);
    // Accumulated as a negative number, whose range is one larger.
    int64_t v = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        int d = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. After -922337203685477580
        // a digit 8 just reaches the minimum; a 9 saturates.
        if (v < (kMin + d) / 10) {
            return negative ? kMin : std::numeric_limits<int64_t>::max();
        }
        v = v * 10 - d;
    }
    if (negative) {
        return v;
    }
    // The positive text "9223372036854775808" also arrives at kMin, whose negation does not exist
    // in int64_t.
    return v == kMin ? std::numeric_limits<int64_t>::max() : -v;
}

std::string Data::base64EncodedString() const
{
    if (bytes_.empty()) {
        return {};
    }
    // Four characters for every three bytes begun, plus one for the zero byte EVP_EncodeBlock
    // appends. Four bytes need 8 + 1; the resize below drops the extra one.
    std::string out(4 * ((bytes_.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data(), static_cast<int>(bytes_.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Strict: blanks, line breaks, missing padding and other alphabets give nullopt. Empty text is
// valid and gives empty data.
std::optional<Data> Data::fromBase64(std::string_view text)
{
    // The upper limit exists because the length is passed to EVP_DecodeBlock as an int.
    if (text.size() % 4 != 0 || text.size() > size_t(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '=') {
            // Only the last one or two characters may be padding.
            if (i + 2 < text.size()) {
                return std::nullopt;
            }
            padding++;
        } else if (padding > 0 || !isBase64Char(c)) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return Data();
    }
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) < padding) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as zero bytes, so they are taken off here: "TWE=" decodes to
    // three bytes, of which the two of "Ma" remain.
    out.resize(static_cast<size_t>(n) - padding);
    return Data(std::move(out));
}

std::optional<std::string> Data::utf8() const
{
    if (!isValidUtf8(bytes_)) {
        return std::nullopt;
    }
    return bytes_;
}

// Bool counts as a number here, although asInt64 and asDouble do not accept one.
bool Value::isNumber() const
{
    Kind k = kind();
    return k == Kind::Bool || k == Kind::Int64 || k == Kind::UInt64 || k == Kind::Double;
}

std::optional<bool> Value::asBool() const
{
    if (const bool* b = std::get_if<bool>(&v_)) {
        return *b;
    }
    return std::nullopt;
}

// Accepts a UInt64 as long as it fits. A Double is refused even when it is whole.
std::optional<int64_t> Value::asInt64() const
{
    if (const int64_t* i = std::get_if<int64_t>(&v_)) {
        return *i;
    }
    if (const uint64_t* u = std::get_if<uint64_t>(&v_); u != nullptr && *u <= uint64_t(INT64_MAX)) {
        return static_cast<int64_t>(*u);
    }
    return std::nullopt;
}

std::optional<uint64_t> Value::asUInt64() const
{
    if (const uint64_t* u = std::get_if<uint64_t>(&v_)) {
        return *u;
    }
    if (const int64_t* i = std::get_if<int64_t>(&v_); i != nullptr && *i >= 0) {
        return static_cast<uint64_t>(*i);
    }
    return std::nullopt;
}

// Integers beyond 2^53 may be rounded to the nearest double.
std::optional<double> Value::asDouble() const
{
    switch (kind()) {
    case Kind::Double:
        return std::get<double>(v_);
    case Kind::Int64:
        return static_cast<double>(std::get<int64_t>(v_));
    case Kind::UInt64:
        return static_cast<double>(std::get<uint64_t>(v_));
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Value::asString() const
{
    if (const std::string* s = std::get_if<std::string>(&v_)) {
        return *s;
    }
    return std::nullopt;
}

std::optional<Data> Value::asData() const
{
    if (const Data* d = std::get_if<Data>(&v_)) {
        return *d;
    }
    return std::nullopt;
}

std::optional<Date> Value::asDate() const
{
    if (const Date* d = std::get_if<Date>(&v_)) {
        return *d;
    }
    return std::nullopt;
}

std::optional<URL> Value::asURL() const
{
    if (const auto* u = std::get_if<std::shared_ptr<const URL>>(&v_)) {
        // A stored URL pointer must not be null; it is followed without a check here, in
        // stringValue and in the comparison.
        return **u;
    }
    return std::nullopt;
}

// Bool gives "1" or "0", which boolValue reads back correctly. Kinds without a text form, such as
// arrays and data, give an empty string.
std::string Value::stringValue() const
{
    switch (kind()) {
    case Kind::String:
        return std::get<std::string>(v_);
    case Kind::Bool:
        return std::get<bool>(v_) ? "1" : "0";
    case Kind::Int64:
        return std::to_string(std::get<int64_t>(v_));
    case Kind::UInt64:
        return std::to_string(std::get<uint64_t>(v_));
    case Kind::Double:
        return numberText(std::get<double>(v_));
    case Kind::URL:
        return std::get<std::shared_ptr<const URL>>(v_)->absoluteString();
    default:
        return {};
    }
}

int64_t Value::longLongValue() const
{
    switch (kind()) {
    case Kind::String:
        return leadingInteger(std::get<std::string>(v_));
    case Kind::Bool:
        return std::get<bool>(v_) ? 1 : 0;
    case Kind::Int64:
        return std::get<int64_t>(v_);
    case Kind::UInt64:
        return saturate<int64_t>(std::get<uint64_t>(v_));
    case Kind::Double:
        return saturate<int64_t>(std::get<double>(v_));
    default:
        return 0;
    }
}

int32_t Value::intValue() const
{
    if (kind() == Kind::Double) {
        return saturate<int32_t>(std::get<double>(v_));
    }
    // Clamps in two steps: a huge UInt64 first becomes the largest int64_t, then the largest
    // int32_t.
    return saturate<int32_t>(longLongValue());
}

uint64_t Value::unsignedLongLongValue() const
{
    switch (kind()) {
    case Kind::String:
        // Strings have their own reader because leadingInteger would stop at the int64_t maximum,
        // half the range needed here.
        return leadingUnsigned(std::get<std::string>(v_));
    case Kind::UInt64:
        return std::get<uint64_t>(v_);
    case Kind::Double:
        return saturate<uint64_t>(std::get<double>(v_));
    default:
        // Negative integers come out as 0.
        return saturate<uint64_t>(longLongValue());
    }
}

double Value::doubleValue() const
{
    if (const std::string* s = std::get_if<std::string>(&v_)) {
        return leadingDouble(*s);
    }
    // Handled apart because asDouble gives nothing for a Bool.
    if (const bool* b = std::get_if<bool>(&v_)) {
        return *b ? 1.0 : 0.0;
    }
    return asDouble().value_or(0.0);
}

bool Value::boolValue() const
{
    if (const std::string* s = std::get_if<std::string>(&v_)) {
        bool negative;
        size_t i = numberStart(*s, &negative);
        // Leading zeros say nothing yet; the first character after them decides. "007", "yes" and
        // "True" are true, while "0", "no" and an empty string are false.
        while (i < s->size() && (*s)[i] == '0') {
            i++;
        }
        if (i == s->size()) {
            return false;
        }
        char c = (*s)[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    if (const bool* b = std::get_if<bool>(&v_)) {
        return *b;
    }
    if (kind() == Kind::Double) {
        return std::get<double>(v_) != 0.0;
    }
    if (const int64_t* i = std::get_if<int64_t>(&v_)) {
        return *i != 0;
    }
    if (const uint64_t* u = std::get_if<uint64_t>(&v_)) {
        return *u != 0;
    }
    return false;
}

// Gives null both for a missing key and for a value that is not a dictionary, so lookups need no
// kind check first. The pointer refers into this value and ends with it.
const Value* Value::find(const std::string& key) const
{
    const Dictionary* d = asDictionary();
    if (d == nullptr) {
        return nullptr;
    }
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

// Integers compare by number across signedness, so an Int64 5 equals a UInt64 5. An integer and a
// Double are never equal, since they are different alternatives of the variant.
bool Value::operator==(const Value& other) const
{
    if (isInteger() && other.isInteger()) {
        if (kind() == other.kind()) {
            return v_ == other.v_;
        }
        auto a = asInt64();
        auto b = other.asInt64();
        // A UInt64 above the int64_t maximum has no asInt64 result and so equals no Int64.
        return a && b && *a == *b;
    }
    if (kind() == Kind::URL && other.kind() == Kind::URL) {
        // Compares the URLs themselves; the variant would only compare the two pointers.
        return *asURL() == *other.asURL();
    }
    return v_ == other.v_;
}

} // namespace fw
