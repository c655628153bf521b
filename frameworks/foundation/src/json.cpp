/*
 * Converts between JSON text and Value trees, with a limit on nesting depth in both directions and
 * one on input length. Reading checks the text first and then lets the nlohmann parser send events
 * to a Builder, which assembles the tree on its own stack. Writing copies a Value or a
 * JSON::Object into an ordered_json and dumps that, so members keep their order. The typed form is
 * a layer on top: it wraps data, dates and URLs in one-key dictionaries before writing and unwraps
 * them after parsing. Failures end up as an Error with a fixed description and a specific reason.
 */
#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>

#include "fw_json.h"

namespace fw {

namespace {

// Shared by all parses in the process. Relaxed access is enough, because the number stands alone
// and no other data is published through it.
std::atomic<size_t> g_maxInputLength{JSON::kDefaultMaxInputLength};

constexpr char kReadFailure[] = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
constexpr char kWriteFailure[] = "The data couldn\u2019t be written because it isn\u2019t in the correct format.";

// Read and write failures carry the same error code, so only the description and reason tell them
// apart.
ErrorPtr jsonError(const char* description, std::string reason)
{
    return Error::make(kFoundationErrorDomain, kPropertyListReadCorruptError, std::string(description),
                       std::move(reason));
}

// Builds values straight from the parser's events; containers under
// construction wait on a stack, so no depth of input recurses here.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(bool allowFragments) : allowFragments_(allowFragments) {}

    // In each of these callbacks a false result makes the parser stop, and the reason is then
    // found in reason_.
    bool null() override { return put(Value()); }
    bool boolean(bool b) override { return put(Value(b)); }
    bool number_integer(number_integer_t i) override { return put(Value(static_cast<int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) override
    {
        // Non-negative integers read as int64 where they fit, so both kinds
        // of reader see them.
        if (u <= uint64_t(INT64_MAX)) {
            return put(Value(static_cast<int64_t>(u)));
        }
        return put(Value(static_cast<uint64_t>(u)));
    }
    bool number_float(number_float_t d, const string_t& token) override
    {
        if (!std::isfinite(d)) {
            return fail("Number wound up as NaN or infinity.");
        }
        // An integer reaches here only when it is outside 64 bits: read as a
        // double it would round, and a lenient reader would saturate it into
        // a valid-looking id.
        if (token.find_first_of(".eE") == string_t::npos) {
            // The token 18446744073709551616 is 2 to the power 64 and is refused, while 1e20 has
            // an exponent and is read as a double.
            return fail("Number is an integer outside 64 bits.");
        }
        return put(Value(static_cast<double>(d)));
    }
    bool string(string_t& s) override { return put(Value(std::move(s))); }
    bool binary(binary_t&) override { return fail("Binary values are not JSON."); }
    bool start_object(std::size_t) override { return open(Value(Dictionary())); }
    bool key(string_t& k) override
    {
        // The name waits in the slot of the innermost open container until its value is complete,
        // which may be many events later.
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Array())); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        // Keeps a more specific reason if fail() has already set one.
        if (reason_.empty()) {
            reason_ = "Invalid JSON text around byte " + std::to_string(position) + ".";
        }
        return false;
    }

    // Moves the result out, so it is meant to be called once. A value here does not prove success:
    // with extra text after a complete value, root_ is set before the parser reports the error.
    std::optional<Value> take() { return std::move(root_); }
    const std::string& reason() const { return reason_; }

private:
    bool fail(std::string reason)
    {
        reason_ = std::move(reason);
        return false;
    }
    // Only the first event of a document is judged. A bare number or string there is refused
    // unless fragments are allowed.
    bool topLevel(bool container)
    {
        if (!started_) {
            started_ = true;
            if (!container && !allowFragments_) {
                return fail("JSON text did not start with array or object and option to allow fragments not set.");
            }
        }
        return true;
    }
    // Files a finished value where it belongs: as the root if no container is open, otherwise in
    // the innermost one.
    bool put(Value v)
    {
        if (!topLevel(false)) {
            return false;
        }
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Value& top = stack_.back();
        // Only open() pushes onto the stack, and it is given arrays and dictionaries alone, so a
        // top that is no array is a dictionary.
        if (Array* a = top.asArray()) {
            a->push_back(std::move(v));
        } else {
            // Keys in order (the common case) go in at the end without a search.
            Dictionary& d = *top.asDictionary();
            // After "a", the key "b" is appended directly. After "b", the key "a" takes the
            // searching branch, and so does a repeated key, whose later value replaces the earlier
            // one.
            if (d.empty() || d.rbegin()->first < keys_.back()) {
                d.emplace_hint(d.end(), std::move(keys_.back()), std::move(v));
            } else {
                d.insert_or_assign(std::move(keys_.back()), std::move(v));
            }
        }
        return true;
    }
    bool open(Value container)
    {
        if (!topLevel(true)) {
            return false;
        }
        // Tested before the push, so at most kMaxDepth containers are open at once.
        if (stack_.size() >= JSON::kMaxDepth) {
            return fail("Too many nested arrays or dictionaries.");
        }
        stack_.push_back(std::move(container));
        // Arrays get an unused slot too. This keeps keys_ and stack_ the same length, and
        // keys_.back() then belongs to stack_.back().
        keys_.emplace_back();
        return true;
    }
    // The finished container is taken off both stacks before put() runs, so that put() sees the
    // parent and the key waiting there. The check for fragments cannot refuse it, since started_
    // was set when it was opened.
    bool close()
    {
        Value done = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return put(std::move(done));
    }

    bool allowFragments_;
    bool started_ = false;
    std::vector<Value> stack_;
    std::vector<std::string> keys_;
    // Empty until the outermost value is complete.
    std::optional<Value> root_;
    std::string reason_;
};

// Copies v into out recursively. After false, out may be half filled and must not be used.
bool toJson(const Value& v, nlohmann::ordered_json& out, size_t depth, std::string* reason)
{
    // The top value has depth 0. With kMaxDepth arrays inside each other, a number in the
    // innermost has depth kMaxDepth and still passes, which matches what the parser accepts.
    if (depth > JSON::kMaxDepth) {
        *reason = "Too many nested arrays or dictionaries.";
        return false;
    }
    switch (v.kind()) {
    case Value::Kind::Null:
        out = nullptr;
        return true;
    case Value::Kind::Bool:
        out = *v.asBool();
        return true;
    case Value::Kind::Int64:
        out = *v.asInt64();
        return true;
    case Value::Kind::UInt64:
        out = *v.asUInt64();
        return true;
    case Value::Kind::Double: {
        double d = *v.asDouble();
        // JSON has no form for these numbers, and the library would silently write null.
        if (!std::isfinite(d)) {
            *reason = "Invalid number value (NaN or infinity) in JSON write.";
            return false;
        }
        out = d;
        return true;
    }
    case Value::Kind::String:
        // Checked here because the strict dump throws on invalid UTF-8. This way the caller gets
        // an Error instead of an exception.
        if (!isValidUtf8(*v.stringPtr())) {
            *reason = "Invalid UTF-8 text in JSON write.";
            return false;
        }
        out = *v.stringPtr();
        return true;
    case Value::Kind::Array: {
        out = nlohmann::ordered_json::array();
        for (const Value& e : *v.asArray()) {
            nlohmann::ordered_json item;
            if (!toJson(e, item, depth + 1, reason)) {
                return false;
            }
            out.push_back(std::move(item));
        }
        return true;
    }
    case Value::Kind::Dictionary: {
        out = nlohmann::ordered_json::object();
        for (const auto& [key, e] : *v.asDictionary()) {
            if (!isValidUtf8(key)) {
                *reason = "Invalid UTF-8 key in JSON write.";
                return false;
            }
            nlohmann::ordered_json item;
            if (!toJson(e, item, depth + 1, reason)) {
                return false;
            }
            out[key] = std::move(item);
        }
        return true;
    }
    // Kinds without a plain JSON form end here. Data, dates and URLs can be written through
    // toTyped().
    default:
        *reason = "Invalid type in JSON write.";
        return false;
    }
}

std::optional<std::string> dump(const nlohmann::ordered_json& j, JSON::Style style)
{
    return j.dump(style == JSON::Style::pretty ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

// The common last step of both write() overloads: either the reason becomes an Error or the tree
// becomes text.
std::optional<std::string> written(bool ok, const nlohmann::ordered_json& j, JSON::Style style,
                                   const std::string& reason, ErrorPtr* error)
{
    if (!ok) {
        setError(error, jsonError(kWriteFailure, reason));
        return std::nullopt;
    }
    return dump(j, style);
}

} // namespace

// Members keep the order in which they were added. A repeated key is stored again here and settled
// only when the object is written.
JSON::Object& JSON::Object::add(std::string key, Value value)
{
    members_.push_back(Member{std::move(key), std::move(value), {}, Member::Kind::value});
    return *this;
}

// The object is stored in a list of one. Its kind is what separates it from an array that happens
// to hold a single object.
JSON::Object& JSON::Object::add(std::string key, Object object)
{
    std::vector<Object> one;
    one.push_back(std::move(object));
    members_.push_back(Member{std::move(key), Value(), std::move(one), Member::Kind::object});
    return *this;
}

JSON::Object& JSON::Object::add(std::string key, std::vector<Object> objects)
{
    members_.push_back(Member{std::move(key), Value(), std::move(objects), Member::Kind::objects});
    return *this;
}

// Does for JSON::Object what toJson does for Value, in the order of the add() calls rather than
// that of a Dictionary.
struct ObjectWriter {
    static bool write(const JSON::Object& object, nlohmann::ordered_json& out, size_t depth, std::string* reason)
    {
        if (depth > JSON::kMaxDepth) {
            *reason = "Too many nested arrays or dictionaries.";
            return false;
        }
        out = nlohmann::ordered_json::object();
        for (const auto& m : object.members_) {
            if (!isValidUtf8(m.key)) {
                *reason = "Invalid UTF-8 key in JSON write.";
                return false;
            }
            nlohmann::ordered_json item;
            bool ok = true;
            switch (m.kind) {
            case JSON::Object::Member::Kind::value:
                ok = toJson(m.value, item, depth + 1, reason);
                break;
            case JSON::Object::Member::Kind::object:
                // front() is valid because a member of this kind is built with exactly one object.
                ok = write(m.objects.front(), item, depth + 1, reason);
                break;
            case JSON::Object::Member::Kind::objects:
                item = nlohmann::ordered_json::array();
                for (const JSON::Object& o : m.objects) {
                    nlohmann::ordered_json e;
                    // The array itself sits at depth + 1, so its elements are one level further
                    // down.
                    if (!write(o, e, depth + 2, reason)) {
                        return false;
                    }
                    item.push_back(std::move(e));
                }
                break;
            }
            if (!ok) {
                return false;
            }
            // Later members of the same key replace earlier ones in place.
            out[m.key] = std::move(item);
        }
        return true;
    }
};

std::optional<Value> JSON::parse(std::string_view text, Options options, ErrorPtr* error)
{
    // Text of exactly the maximum length is still accepted.
    if (text.size() > g_maxInputLength.load(std::memory_order_relaxed)) {
        setError(error, jsonError(kReadFailure, "JSON text is longer than " +
                                                    std::to_string(g_maxInputLength.load()) + " bytes."));
        return std::nullopt;
    }
    // The parser takes a NUL byte for the end of the text, so a value
    // followed by NUL and anything at all would pass; JSON text never holds
    // one outside a string, and a string may not hold it raw either.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        setError(error, jsonError(kReadFailure, "Invalid JSON text around byte " + std::to_string(nul) + "."));
        return std::nullopt;
    }
    Builder builder(options.allowFragments);
    // The last two arguments make the parser refuse anything but white space after the value, and
    // refuse comments.
    bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                        nlohmann::json::input_format_t::json, true, false);
    std::optional<Value> root = builder.take();
    if (!ok || !root) {
        setError(error, jsonError(kReadFailure, builder.reason().empty() ? "No value." : builder.reason()));
        return std::nullopt;
    }
    return root;
}

std::optional<std::string> JSON::write(const Value& value, Style style, ErrorPtr* error)
{
    nlohmann::ordered_json j;
    std::string reason;
    bool ok = toJson(value, j, 0, &reason);
    return written(ok, j, style, reason, error);
}

std::optional<std::string> JSON::write(const Object& object, Style style, ErrorPtr* error)
{
    nlohmann::ordered_json j;
    std::string reason;
    bool ok = ObjectWriter::write(object, j, 0, &reason);
    return written(ok, j, style, reason, error);
}

namespace {

// The keys that mark a wrapped value in the typed form. Typed bytes are written as {"$data":
// "<base64 text>"}.
constexpr char kDataKey[] = "$data";
constexpr char kDateKey[] = "$date";
constexpr char kURLKey[] = "$url";

Value marker(const char* key, Value v)
{
    Dictionary d;
    d.emplace(key, std::move(v));
    return Value(std::move(d));
}

// Builds a copy of v that plain JSON can hold. Data, dates and URLs become one-key dictionaries,
// containers are converted item by item, and other values are copied after a check where one is
// needed.
bool typedOf(const Value& v, Value& out, size_t depth, std::string* reason)
{
    if (depth > JSON::kMaxDepth) {
        *reason = "Too many nested arrays or dictionaries.";
        return false;
    }
    switch (v.kind()) {
    case Value::Kind::Data:
        out = marker(kDataKey, v.asData()->base64EncodedString());
        return true;
    case Value::Kind::Date:
        out = marker(kDateKey, v.asDate()->timeIntervalSince1970());
        return true;
    case Value::Kind::URL:
        out = marker(kURLKey, v.asURL()->absoluteString());
        return true;
    case Value::Kind::Object:
        *reason = "Objects have no typed JSON form.";
        return false;
    case Value::Kind::Double:
        if (!std::isfinite(*v.asDouble())) {
            *reason = "Invalid number value (NaN or infinity).";
            return false;
        }
        out = v;
        return true;
    case Value::Kind::String:
        if (!isValidUtf8(*v.stringPtr())) {
            *reason = "Invalid UTF-8 text.";
            return false;
        }
        out = v;
        return true;
    case Value::Kind::Array: {
        Array a;
        a.reserve(v.asArray()->size());
        for (const Value& e : *v.asArray()) {
            // The element is added first and then filled in place. The reference stays valid
            // because the nested call does not touch this array.
            a.emplace_back();
            if (!typedOf(e, a.back(), depth + 1, reason)) {
                return false;
            }
        }
        out = Value(std::move(a));
        return true;
    }
    case Value::Kind::Dictionary: {
        Dictionary d;
        for (const auto& [key, e] : *v.asDictionary()) {
            Value item;
            if (!typedOf(e, item, depth + 1, reason)) {
                return false;
            }
            // A key that begins with '$' gets a second one, so the caller's own {"$date": 5} is
            // written as {"$$date": 5} and is not read back as a date.
            d.emplace(!key.empty() && key[0] == '$' ? "$" + key : key, std::move(item));
        }
        out = Value(std::move(d));
        return true;
    }
    default:
        out = v;
        return true;
    }
}

// Recognizes a dictionary holding exactly one marker key. If the content has the wrong type or
// cannot be decoded, the result is nullopt, and fromTyped() treats it as an ordinary dictionary.
std::optional<Value> markerValue(const Dictionary& d)
{
    if (d.size() != 1) {
        return std::nullopt;
    }
    const auto& [key, v] = *d.begin();
    if (key == kDataKey) {
        if (const std::string* s = v.stringPtr()) {
            if (auto data = Data::fromBase64(*s)) {
                return Value(std::move(*data));
            }
        }
    } else if (key == kDateKey) {
        if (auto seconds = v.asDouble()) {
            return Value(Date(*seconds));
        }
    } else if (key == kURLKey) {
        if (const std::string* s = v.stringPtr()) {
            if (auto url = URL::fromString(*s)) {
                return Value(std::move(*url));
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Value> JSON::toTyped(const Value& value, ErrorPtr* error)
{
    Value out;
    std::string reason;
    if (!typedOf(value, out, 0, &reason)) {
        setError(error, jsonError(kWriteFailure, reason));
        return std::nullopt;
    }
    return out;
}

// Reverses toTyped() and has no failure result: what it does not recognize is kept as plain data.
Value JSON::fromTyped(const Value& plain)
{
    if (const Array* a = plain.asArray()) {
        Array out;
        out.reserve(a->size());
        for (const Value& e : *a) {
            out.push_back(fromTyped(e));
        }
        return Value(std::move(out));
    }
    if (const Dictionary* d = plain.asDictionary()) {
        // Markers are looked for under the raw key, before any '$' is removed. Doing it the other
        // way round would turn an escaped "$$date" into a date.
        if (auto v = markerValue(*d)) {
            return std::move(*v);
        }
        Dictionary out;
        for (const auto& [key, e] : *d) {
            // Removes one '$' from "$$date" to give "$date". A key with a single '$' that was no
            // valid marker stays as it is.
            bool escaped = key.size() >= 2 && key[0] == '$' && key[1] == '$';
            out[escaped ? key.substr(1) : key] = fromTyped(e);
        }
        return Value(std::move(out));
    }
    return plain;
}

std::optional<std::string> JSON::writeTyped(const Value& value, ErrorPtr* error)
{
    auto typed = toTyped(value, error);
    if (!typed) {
        return std::nullopt;
    }
    return write(*typed, Style::compact, error);
}

std::optional<Value> JSON::parseTyped(std::string_view text, ErrorPtr* error)
{
    // Fragments are allowed because writeTyped() accepts a bare string or number at the top, and
    // that has to be readable again.
    auto plain = parse(text, Options{true}, error);
    if (!plain) {
        return std::nullopt;
    }
    return fromTyped(*plain);
}

// Applies to parses that start afterwards, as the length is checked once at the beginning of
// parse().
void JSON::setMaxInputLength(size_t bytes)
{
    g_maxInputLength.store(bytes, std::memory_order_relaxed);
}

size_t JSON::maxInputLength()
{
    return g_maxInputLength.load(std::memory_order_relaxed);
}

} // namespace fw
