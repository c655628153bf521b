// JSON text to values and back. Integers stay exact to 64 bits; every failure
// is error 3840 of kFoundationErrorDomain and an empty answer, never an
// exception. The typed form keeps bytes, dates and URLs for the stores that
// need them (user defaults, keyed archives).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw_error.h"
#include "fw_value.h"

namespace fw {

struct ObjectWriter;

struct JSONReadOptions {
    // Accept a top level that is neither an array nor an object.
    bool allowFragments = false;
};

class JSON {
public:
    using Options = JSONReadOptions;
    enum class Style { compact, pretty };

    // Members kept in the order they were added, for texts whose key order
    // is fixed. A member is a value, a nested object or a list of objects.
    class Object {
    public:
        Object& add(std::string key, Value value);
        Object& add(std::string key, Object object);
        Object& add(std::string key, std::vector<Object> objects);

    private:
        friend struct ObjectWriter;
        struct Member {
            std::string key;
            Value value;
            std::vector<Object> objects;
            enum class Kind { value, object, objects } kind;
        };
        std::vector<Member> members_;
    };

    // Nesting deeper than this is refused, so no text can exhaust the stack.
    static constexpr size_t kMaxDepth = 512;
    static constexpr size_t kDefaultMaxInputLength = size_t(64) << 20;

    static std::optional<Value> parse(std::string_view text, Options options = {}, ErrorPtr* error = nullptr);
    static std::optional<Value> parse(const Data& data, Options options = {}, ErrorPtr* error = nullptr)
    {
        return parse(std::string_view(data.bytes()), options, error);
    }
    // Refuses data, dates, URLs, objects, NaN and infinities, and text that
    // is not UTF-8. Dictionaries are written in key order.
    static std::optional<std::string> write(const Value& value, Style style = Style::compact,
                                            ErrorPtr* error = nullptr);
    static std::optional<std::string> write(const Object& object, Style style = Style::compact,
                                            ErrorPtr* error = nullptr);

    // The typed form: data as {"$data": base64}, dates as {"$date": seconds},
    // URLs as {"$url": text}; a key that begins with "$" gets one more "$".
    // Keys with a single "$" are left to the stores (an archive's "$class").
    static std::optional<std::string> writeTyped(const Value& value, ErrorPtr* error = nullptr);
    static std::optional<Value> parseTyped(std::string_view text, ErrorPtr* error = nullptr);
    // The typed form as plain values, and back. toTyped refuses objects, NaN
    // and text that is not UTF-8; fromTyped reads what it cannot decode as
    // plain values.
    static std::optional<Value> toTyped(const Value& value, ErrorPtr* error = nullptr);
    static Value fromTyped(const Value& plain);

    // The longest text parse accepts (default 64 MiB), for the whole process.
    static void setMaxInputLength(size_t bytes);
    static size_t maxInputLength();
};

} // namespace fw
