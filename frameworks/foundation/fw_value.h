// Property-list values: null, numbers with exact 64-bit integers, text, bytes,
// dates, URLs, arrays, dictionaries and typed objects; the lenient number and
// text readers the client layer uses; and a value behind its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "fw_date.h"
#include "fw_url.h"

namespace fw {

// The platform's null object: a value that is present and empty.
struct Null {
    bool operator==(const Null&) const = default;
};

// Bytes.
class Data {
public:
    Data() = default;
    explicit Data(std::string bytes) : bytes_(std::move(bytes)) {}
    Data(const void* bytes, size_t length) : bytes_(static_cast<const char*>(bytes), length) {}

    const std::string& bytes() const { return bytes_; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    size_t length() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    // Standard Base64 with padding, no line breaks.
    std::string base64EncodedString() const;
    // None unless the text is standard Base64 with correct padding.
    static std::optional<Data> fromBase64(std::string_view text);
    // The bytes as text; none when they are not valid UTF-8.
    std::optional<std::string> utf8() const;

    bool operator==(const Data&) const = default;

private:
    std::string bytes_;
};

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::string_view text);
// Length in UTF-16 code units (characters above U+FFFF count twice); invalid
// bytes count one each.
size_t utf16Length(std::string_view text);
// The integer at the start of text: blanks skipped, an optional sign, then
// decimal digits; saturates at the int64 limits; 0 when there are no digits.
int64_t leadingInteger(std::string_view text);

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

class Value {
public:
    enum class Kind { Null, Bool, Int64, UInt64, Double, String, Data, Date, URL, Array, Dictionary, Object };

    Value() : v_(Null{}) {}
    Value(Null) : v_(Null{}) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t(i)) {}
    Value(long i) : v_(int64_t(i)) {}
    Value(long long i) : v_(int64_t(i)) {}
    Value(unsigned u) : v_(uint64_t(u)) {}
    Value(unsigned long u) : v_(uint64_t(u)) {}
    Value(unsigned long long u) : v_(uint64_t(u)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(fw::Data d) : v_(std::move(d)) {}
    Value(fw::Date d) : v_(d) {}
    Value(fw::URL u) : v_(std::make_shared<const fw::URL>(std::move(u))) {}
    Value(fw::Array a) : v_(std::move(a)) {}
    Value(fw::Dictionary d) : v_(std::move(d)) {}

    // An object of type T, read back only as exactly that type.
    template <class T>
    static Value object(std::shared_ptr<T> object)
    {
        Value v;
        v.v_ = ObjectRef{std::shared_ptr<void>(std::move(object)), std::type_index(typeid(T))};
        return v;
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const;
    bool isInteger() const { return kind() == Kind::Int64 || kind() == Kind::UInt64; }

    // Typed readers: none when the value is of another kind. Integers are
    // read across their two kinds when the value fits.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInt64() const;
    std::optional<uint64_t> asUInt64() const;
    std::optional<double> asDouble() const; // a double or an integer
    std::optional<std::string> asString() const;
    std::optional<fw::Data> asData() const;
    std::optional<fw::Date> asDate() const;
    std::optional<fw::URL> asURL() const;
    // Containers by reference: null when of another kind.
    const fw::Array* asArray() const { return std::get_if<fw::Array>(&v_); }
    const fw::Dictionary* asDictionary() const { return std::get_if<fw::Dictionary>(&v_); }
    fw::Array* asArray() { return std::get_if<fw::Array>(&v_); }
    fw::Dictionary* asDictionary() { return std::get_if<fw::Dictionary>(&v_); }
    const std::string* stringPtr() const { return std::get_if<std::string>(&v_); }
    template <class T>
    std::shared_ptr<T> asObject() const
    {
        const ObjectRef* o = std::get_if<ObjectRef>(&v_);
        if (o == nullptr || o->type != std::type_index(typeid(T))) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(o->ptr);
    }

    // Lenient readers: a number as text (booleans "1" and "0"), text as a
    // number by its leading integer (doubleValue by its leading decimal
    // number); every other kind gives "" or 0. Integer results saturate, so a
    // uint64 above the range never reads negative.
    std::string stringValue() const;
    int32_t intValue() const;
    int64_t longLongValue() const;
    uint64_t unsignedLongLongValue() const;
    double doubleValue() const;
    // Numbers: not zero. Text: "Y", "y", "T", "t" or a digit 1-9 after blanks,
    // a sign and leading zeros.
    bool boolValue() const;

    // Dictionary member, or null when this is not a dictionary or lacks it.
    const Value* find(const std::string& key) const;

    // Integers compare by value across their kinds; objects by identity.
    bool operator==(const Value& other) const;

private:
    struct ObjectRef {
        std::shared_ptr<void> ptr;
        std::type_index type;
        bool operator==(const ObjectRef& o) const { return ptr == o.ptr && type == o.type; }
    };
    // A URL is held by pointer: it is several texts, and every value (each
    // member of every array and dictionary) is as large as its largest kind.
    std::variant<Null, bool, int64_t, uint64_t, double, std::string, fw::Data, fw::Date,
                 std::shared_ptr<const fw::URL>, fw::Array,
                 fw::Dictionary, ObjectRef>
        v_;
};

// A value behind its own lock, read by copy: the form of every property that
// several threads read and write.
template <class T>
class Atomic {
public:
    Atomic() = default;
    explicit Atomic(T value) : value_(std::move(value)) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    T get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void set(T value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The old value is released after the lock: its destructor may run
        // code that reads this property again.
        std::swap(value_, value);
    }
    // Replaces the value and answers the old one.
    T exchange(T value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(value_, value);
        return value;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace fw
