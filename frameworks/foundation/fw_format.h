// Text formatting. fw::format takes printf's specifiers, checked against its
// arguments when the program is compiled: a specifier that does not fit its
// argument, a missing or extra argument, or an unknown specifier does not
// compile. fw::substitute fills a translated text's placeholders with given
// values and never interprets anything else in it, so a translation can
// neither read nor write memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fw_value.h"

namespace fw {

// The printed form of a value: text as it is, numbers as numbers, null as
// "(null)", arrays and dictionaries in the platform's nested form.
std::string describe(const Value& value);

// `text` with each control byte (below 0x20, and 0x7f) written as "\\n",
// "\\r", "\\t" or "\\xNN"; everything else, UTF-8 included, as it is.
std::string escapingControls(std::string_view text);

namespace detail {

// What an argument can stand for.
enum class ArgClass : uint8_t { kObject, kText, kSigned, kUnsigned, kFloat, kChar, kOther };

template <class T>
concept Describable = requires(const T& t) {
    { t.describe() } -> std::convertible_to<std::string>;
};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
    using element = T;
};

template <class T>
struct ArgInfo {
    using D = std::remove_cvref_t<T>;
    static constexpr ArgClass cls()
    {
        if constexpr (std::is_same_v<D, bool>) {
            return ArgClass::kOther;
        } else if constexpr (std::is_same_v<D, char>) {
            return ArgClass::kChar;
        } else if constexpr (std::is_integral_v<D>) {
            return std::is_signed_v<D> ? ArgClass::kSigned : ArgClass::kUnsigned;
        } else if constexpr (std::is_floating_point_v<D>) {
            return ArgClass::kFloat;
        } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                             std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
                             (std::is_array_v<D> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>)) {
            return ArgClass::kText;
        } else if constexpr (std::is_same_v<D, Value> || Describable<D>) {
            return ArgClass::kObject;
        } else if constexpr (std::is_pointer_v<D>) {
            return Describable<std::remove_cv_t<std::remove_pointer_t<D>>> ? ArgClass::kObject : ArgClass::kOther;
        } else if constexpr (IsSharedPtr<D>::value) {
            return Describable<std::remove_cv_t<typename IsSharedPtr<D>::element>> ? ArgClass::kObject
                                                                                     : ArgClass::kOther;
        } else {
            return ArgClass::kOther;
        }
    }
    static constexpr size_t size()
    {
        if constexpr (std::is_integral_v<D>) {
            return sizeof(D);
        } else {
            return 0;
        }
    }
};

struct ArgShape {
    ArgClass cls;
    size_t size;
};

// Not constexpr: reaching one while checking a format string stops the
// compilation with its name in the error.
void format_specifier_does_not_fit_its_argument();
void format_has_fewer_arguments_than_specifiers();
void format_has_more_arguments_than_specifiers();
void format_specifier_is_not_known();

// One conversion of a format string.
struct Conversion {
    size_t begin = 0; // at the '%'
    size_t end = 0;   // just past the conversion
    bool leftAlign = false;
    bool zeroPad = false;
    int width = -1;
    int precision = -1;
    int longs = 0; // 'l' count; 'z' and 't' count as 2
    char conversion = 0;
};

// Reads the conversion starting at text[at] == '%'; conversion 0 when it is
// not one of the known ones.
constexpr Conversion parseConversion(std::string_view text, size_t at)
{
    Conversion s;
    s.begin = at;
    size_t i = at + 1;
    for (; i < text.size() && (text[i] == '-' || text[i] == '0'); ++i) {
        (text[i] == '-' ? s.leftAlign : s.zeroPad) = true;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        s.width = (s.width < 0 ? 0 : s.width) * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        s.precision = 0;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            s.precision = s.precision * 10 + (text[i] - '0');
        }
    }
    if (i < text.size() && (text[i] == 'z' || text[i] == 't')) {
        s.longs = 2;
        ++i;
    } else {
        for (; i < text.size() && text[i] == 'l' && s.longs < 2; ++i) {
            ++s.longs;
        }
    }
    s.end = i + 1;
    if (i >= text.size()) {
        return s;
    }
    const char c = text[i];
    const bool sized = s.longs > 0;
    const bool precise = s.precision >= 0;
    switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
        if (!precise) {
            s.conversion = c;
        }
        break;
    case 'f':
    case 'g':
        if (!sized) {
            s.conversion = c;
        }
        break;
    case '@':
    case 's':
    case 'c':
    case '%':
        if (!sized && !precise && (c != '%' || (s.width < 0 && !s.leftAlign && !s.zeroPad))) {
            s.conversion = c;
        }
        break;
    default:
        break;
    }
    return s;
}

constexpr bool fits(const Conversion& s, ArgShape a)
{
    const size_t limit = s.longs > 0 ? 8 : 4;
    switch (s.conversion) {
    case 'd':
    case 'i':
        return (a.cls == ArgClass::kSigned && a.size <= limit) || (a.cls == ArgClass::kUnsigned && a.size < limit);
    case 'u':
    case 'x':
        return a.cls == ArgClass::kUnsigned && a.size <= limit;
    case 'f':
    case 'g':
        return a.cls == ArgClass::kFloat;
    case '@':
        return a.cls == ArgClass::kObject || a.cls == ArgClass::kText;
    case 's':
        return a.cls == ArgClass::kText;
    case 'c':
        return a.cls == ArgClass::kChar;
    default:
        return false;
    }
}

template <size_t N>
consteval void checkFormat(std::string_view text, const ArgShape (&args)[N], size_t count)
{
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        const Conversion s = parseConversion(text, i);
        if (s.conversion == 0) {
            format_specifier_is_not_known();
        }
        i = s.end - 1;
        if (s.conversion == '%') {
            continue;
        }
        if (next >= count) {
            format_has_fewer_arguments_than_specifiers();
        }
        if (!fits(s, args[next])) {
            format_specifier_does_not_fit_its_argument();
        }
        ++next;
    }
    if (next != count) {
        format_has_more_arguments_than_specifiers();
    }
}

// One argument, reduced to what the formatter prints.
struct FormatArg {
    ArgClass cls = ArgClass::kOther;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string text;
    bool null = false;
};

template <class T>
FormatArg toFormatArg(const T& value)
{
    using D = std::remove_cvref_t<T>;
    FormatArg a;
    a.cls = ArgInfo<T>::cls();
    if constexpr (std::is_same_v<D, char>) {
        a.i = value;
    } else if constexpr (std::is_integral_v<D>) {
        if constexpr (std::is_signed_v<D>) {
            a.i = value;
        } else {
            a.u = value;
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        a.d = static_cast<double>(value);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> || std::is_array_v<D>) {
        const char* p = value;
        a.null = p == nullptr;
        a.text = p ? p : "";
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        a.text = std::string(value);
    } else if constexpr (std::is_same_v<D, Value>) {
        a.null = value.isNull();
        a.text = describe(value);
    } else if constexpr (Describable<D>) {
        a.text = value.describe();
    } else {
        // A pointer or shared_ptr to a describable object.
        a.null = value == nullptr;
        a.text = value ? std::string(value->describe()) : std::string();
    }
    return a;
}

std::string formatArgs(std::string_view text, const FormatArg* args, size_t count);
// escapingControls in place; a text without control bytes is left untouched.
void escapeControls(std::string& text);

} // namespace detail

// A format string checked against the argument types at compile time.
template <class... Args>
class FormatString {
public:
    template <class S>
        requires std::is_convertible_v<const S&, std::string_view>
    consteval FormatString(const S& text) : text_(text)
    {
        const detail::ArgShape shapes[sizeof...(Args) + 1] = {{detail::ArgInfo<Args>::cls(), detail::ArgInfo<Args>::size()}...,
                                                            {detail::ArgClass::kOther, 0}};
        detail::checkFormat(text_, shapes, sizeof...(Args));
    }
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// printf's conversions %@ (text, a fw::Value, anything with describe(), or a
// pointer to one; null prints "(null)"), %d %i (32-bit), %u, %ld %lld %zd
// (64-bit signed), %lu %llu %zu %tu (64-bit unsigned), %x, %f %g with a
// precision, %s (text; null prints "(null)"), %c and %%, with the flags '0'
// and '-' and a width.
template <class... Args>
std::string format(FormatString<std::type_identity_t<Args>...> fmt, const Args&... args)
{
    const detail::FormatArg converted[sizeof...(Args) + 1] = {detail::toFormatArg(args)..., detail::FormatArg{}};
    return detail::formatArgs(fmt.text(), converted, sizeof...(Args));
}

// The same for a log line: the text of every argument is written with its
// control bytes escaped ("\\n", "\\r", "\\t", "\\x1b"), so a value that came
// from outside (a device's name, a server's answer) can never start a line
// of its own that reads as another entry. The format's own text is kept.
template <class... Args>
std::string formatForLog(FormatString<std::type_identity_t<Args>...> fmt, const Args&... args)
{
    detail::FormatArg converted[sizeof...(Args) + 1] = {detail::toFormatArg(args)..., detail::FormatArg{}};
    for (detail::FormatArg& arg : converted) {
        detail::escapeControls(arg.text);
    }
    return detail::formatArgs(fmt.text(), converted, sizeof...(Args));
}

// Fills a text from a strings table: "%@" and the integer forms ("%d",
// "%ld", "%lld", "%u", "%lu", "%llu", "%zd", "%zu", "%i") take the next
// value's text, "%n$@" (and "%n$d" ...) the n-th value's; "%%" gives "%".
// Any other "%" sequence is copied unchanged. A placeholder without its
// value gives "" and one log line; nothing beyond the values is ever read.
std::string substitute(std::string_view localizedTemplate, const std::vector<Value>& values);

// Every occurrence of `token` in `text` replaced by `value` (an empty token
// changes nothing).
std::string replacingOccurrences(std::string_view text, std::string_view token, std::string_view value);

} // namespace fw
