/*
 * Turns values into text and edits text for output. describe() prints a Value as an indented tree,
 * formatArgs() fills a printf-style format from typed arguments, and substitute() fills
 * placeholders in text whose form is known only at run time. The first two build on private
 * helpers for recursion, number printing and padding, and substitute() renders its values through
 * describe(). The remaining functions escape control characters and replace tokens.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "fw_date.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_url.h"

namespace fw {

namespace {

// Appends to out without indenting the first line, because the caller has already written whatever
// precedes the value. Items are indented one level deeper than the closing bracket: at depth 0
// they get 4 spaces and the bracket none, at depth 1 they get 8 and it gets 4.
void describeInto(const Value& value, int depth, std::string& out)
{
    const std::string indent(size_t(depth + 1) * 4, ' ');
    const std::string closing(size_t(depth) * 4, ' ');
    switch (value.kind()) {
    case Value::Kind::Null:
        out += "(null)";
        return;
    case Value::Kind::Bool:
    case Value::Kind::Int64:
    case Value::Kind::UInt64:
    case Value::Kind::Double:
    case Value::Kind::String:
    case Value::Kind::URL:
        out += value.stringValue();
        return;
    case Value::Kind::Data: {
        static const char kHex[] = "0123456789abcdef";
        out += '<';
        const std::string bytes = value.asData()->bytes();
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Puts a space after every fourth byte, so the six bytes 1 to 6 print as "<01020304
            // 0506>".
            if (i != 0 && i % 4 == 0) {
                out += ' ';
            }
            // The cast matters where char is signed: a byte such as 0xff would otherwise give a
            // negative index.
            out += kHex[static_cast<unsigned char>(bytes[i]) >> 4];
            out += kHex[static_cast<unsigned char>(bytes[i]) & 15];
        }
        out += '>';
        return;
    }
    case Value::Kind::Date:
        // The formatter is fixed to UTC, which is what makes the literal " +0000" true.
        out += DateFormatter("yyyy-MM-dd HH:mm:ss", TimeZone::utc()).toString(*value.asDate()) + " +0000";
        return;
    case Value::Kind::Array: {
        out += "(\n";
        const Array& items = *value.asArray();
        for (size_t i = 0; i < items.size(); ++i) {
            out += indent;
            describeInto(items[i], depth + 1, out);
            // Array items are separated by commas with none after the last, while each dictionary
            // entry below ends in a semicolon.
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        out += closing + ")";
        return;
    }
    case Value::Kind::Dictionary: {
        out += "{\n";
        for (const auto& [key, item] : *value.asDictionary()) {
            out += indent + key + " = ";
            describeInto(item, depth + 1, out);
            out += ";\n";
        }
        out += closing + "}";
        return;
    }
    case Value::Kind::Object:
        out += "<object>";
        return;
    }
}

// printf's own rendering of one number, with the conversion's flags and width.
template <class T>
std::string printNumber(const detail::Conversion& s, const char* length, char conversion, T value)
{
    // Rebuilds a pattern from the parsed parts. Left alignment, width 8, precision 2 and 'f' give
    // "%-8.2f". A negative width or precision means that none was given.
    std::string pattern = "%";
    if (s.leftAlign) {
        pattern += '-';
    }
    if (s.zeroPad) {
        pattern += '0';
    }
    if (s.width >= 0) {
        pattern += std::to_string(s.width);
    }
    if (s.precision >= 0) {
        pattern += "." + std::to_string(s.precision);
    }
    pattern += length;
    pattern += conversion;
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, pattern.c_str(), value);
    if (n < 0) {
        return {};
    }
    // snprintf returns the full length without the NUL. A result of exactly 512 bytes would
    // already have lost its last byte in buf, so it takes the second pass.
    if (static_cast<size_t>(n) < sizeof buf) {
        return std::string(buf, size_t(n));
    }
    // One byte extra for the terminator, which the resize then removes.
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), pattern.c_str(), value);
    big.resize(size_t(n));
    return big;
}

// Pads with spaces only, and counts bytes rather than characters. Text wider than the field is
// kept whole.
std::string padded(const detail::Conversion& s, std::string text)
{
    if (s.width > 0 && text.size() < size_t(s.width)) {
        const std::string fill(size_t(s.width) - text.size(), ' ');
        text = s.leftAlign ? text + fill : fill + text;
    }
    return text;
}

} // namespace

std::string describe(const Value& value)
{
    std::string out;
    describeInto(value, 0, out);
    return out;
}

namespace detail {

// Arguments are taken strictly in order, one for each conversion, and "%%" takes none.
std::string formatArgs(std::string_view text, const FormatArg* args, size_t count)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const Conversion s = parseConversion(text, i);
        // Leaves i on the last character of the conversion, so the loop's own increment moves to
        // the text after it.
        i = s.end - 1;
        if (s.conversion == '%') {
            out += '%';
            continue;
        }
        if (s.conversion == 0 || next >= count) {
            continue; // cannot happen: the format was checked when compiled
        }
        const FormatArg& a = args[next++];
        switch (s.conversion) {
        case 'd':
        case 'i': {
            // The arguments are held as 64-bit values, so the length is "ll" whatever the format
            // text said.
            const long long v = a.cls == ArgClass::kSigned ? a.i : static_cast<long long>(a.u);
            out += printNumber(s, "ll", 'd', v);
            break;
        }
        case 'u':
        case 'x':
            out += printNumber(s, "ll", s.conversion, static_cast<unsigned long long>(a.u));
            break;
        case 'f':
        case 'g':
            out += printNumber(s, "", s.conversion, a.d);
            break;
        case 'c':
            out += padded(s, std::string(1, static_cast<char>(a.i)));
            break;
        default: // '@', 's'
            out += padded(s, a.null ? std::string("(null)") : a.text);
            break;
        }
    }
    return out;
}

} // namespace detail

// Unlike formatArgs, this must cope with malformed text: anything that is no known placeholder is
// copied as it stands.
std::string substitute(std::string_view text, const std::vector<Value>& values)
{
    std::string out;
    size_t next = 0;
    bool missing = false;
    auto valueText = [&](size_t index) -> std::string {
        if (index >= values.size()) {
            // Only noted here, so a text lacking several values is logged once at the end. Each
            // missing value leaves an empty spot.
            missing = true;
            return {};
        }
        return values[index].isNull() ? std::string("(null)") : describe(values[index]);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%n$" names the n-th value (from 1).
        size_t j = i + 1;
        size_t position = 0;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
            // Saturates: past every list of values, so it reads none.
            position = std::min<size_t>(position * 10 + size_t(text[j] - '0'), size_t(1) << 30);
        }
        bool positional = false;
        if (j > i + 1 && j < text.size() && text[j] == '$' && position > 0) {
            positional = true;
            ++j;
        } else {
            // Digits without a following '$' are no position, so the scan goes back to just after
            // the '%'. "%5d" is then no placeholder and comes out unchanged.
            j = i + 1;
        }
        // The conversion: '@', or an integer form.
        size_t k = j;
        // Accepts one 'z' or 't', or up to two 'l', before an integer letter. "%lld" is a
        // placeholder, while "%llld" is not.
        if (k < text.size() && (text[k] == 'z' || text[k] == 't')) {
            ++k;
        } else {
            for (int longs = 0; k < text.size() && text[k] == 'l' && longs < 2; ++longs) {
                ++k;
            }
        }
        // '@' takes no length prefix, so k must not have moved.
        const bool object = k == j && k < text.size() && text[k] == '@';
        const bool integer = k < text.size() && (text[k] == 'd' || text[k] == 'i' || text[k] == 'u');
        if (!object && !integer) {
            out += '%'; // not a placeholder: copied as it is
            continue;
        }
        // A positional placeholder does not advance next. With the values a and b, "%2$@ %@" gives
        // "b a".
        out += valueText(positional ? position - 1 : next++);
        i = k;
    }
    if (missing) {
        SystemLog("A localized text has more placeholders than the %zu values given", values.size());
    }
    return out;
}

// Bytes from 0x80 up pass through, which keeps UTF-8 text intact. A byte of 0x1b becomes "\x1b".
// Backslashes are not escaped, so the result cannot be reliably turned back.
std::string escapingControls(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        out += '\\';
        if (c == '\n') {
            out += 'n';
        } else if (c == '\r') {
            out += 'r';
        } else if (c == '\t') {
            out += 't';
        } else {
            out += 'x';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

namespace detail {
void escapeControls(std::string& text)
{
    // Text without control characters, including empty text, is left alone and costs no new
    // string.
    const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c != 0x7f;
    });
    if (!plain) {
        text = escapingControls(text);
    }
}
} // namespace detail

// Works from left to right without overlaps and does not search inserted values again. Replacing
// "aa" with "b" in "aaa" gives "ba".
std::string replacingOccurrences(std::string_view text, std::string_view token, std::string_view value)
{
    // An empty token would match at each position without moving forward, and the loop would not
    // end.
    if (token.empty()) {
        return std::string(text);
    }
    std::string out;
    size_t at = 0;
    for (size_t found = text.find(token); found != std::string_view::npos; found = text.find(token, at)) {
        out.append(text.substr(at, found - at));
        out.append(value);
        at = found + token.size();
    }
    out.append(text.substr(at));
    return out;
}

} // namespace fw
