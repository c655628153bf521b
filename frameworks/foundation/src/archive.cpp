#include <limits>
#include <map>
#include <mutex>

#include "fw_archive.h"
#include "fw_json.h"

namespace fw {

namespace {

constexpr char kArchiveKey[] = "$archive";
constexpr char kRootKey[] = "$root";
constexpr char kClassKey[] = "$class";
constexpr int64_t kArchiveVersion = 1;
// Objects inside objects, as deep as the JSON reader allows.
constexpr int kMaxObjectDepth = 200;

std::mutex g_classesMutex;
std::map<std::string, KeyedUnarchiver::Factory>& classes()
{
    static std::map<std::string, KeyedUnarchiver::Factory> registered;
    return registered;
}

Data archiveOf(Value root)
{
    Dictionary doc;
    doc[kArchiveKey] = kArchiveVersion;
    doc[kRootKey] = std::move(root);
    // Every field was put in its typed form already: a plain writer keeps
    // "$class" as it is.
    auto text = JSON::write(Value(std::move(doc)));
    return Data(text.value_or(std::string()));
}

} // namespace

Value KeyedArchiver::encodeRoot(const Coding& object, int depth)
{
    KeyedArchiver coder;
    coder.depth_ = depth;
    object.encodeWithCoder(coder);
    coder.fields_[kClassKey] = object.className();
    return Value(std::move(coder.fields_));
}

Data KeyedArchiver::archivedDataWithRootObject(const std::shared_ptr<const Coding>& root)
{
    return archiveOf(root ? encodeRoot(*root, 0) : Value());
}

Data KeyedArchiver::archivedDataWithRootObject(const std::vector<CodingPtr>& root)
{
    Array list;
    for (const CodingPtr& o : root) {
        list.push_back(o ? encodeRoot(*o, 0) : Value());
    }
    return archiveOf(Value(std::move(list)));
}

void KeyedArchiver::put(const std::string& key, Value value)
{
    // User keys are escaped as the typed form escapes them, so they never
    // meet "$class".
    fields_[!key.empty() && key[0] == '$' ? "$" + key : key] = std::move(value);
}

void KeyedArchiver::encodeObject(const std::string& key, const std::shared_ptr<const Coding>& object)
{
    if (object && depth_ < kMaxObjectDepth) {
        put(key, encodeRoot(*object, depth_ + 1));
    }
}

void KeyedArchiver::encodeString(const std::string& key, const std::optional<std::string>& text)
{
    if (text) {
        put(key, *text);
    }
}

void KeyedArchiver::encodeUInt64(const std::string& key, uint64_t value)
{
    put(key, value);
}

void KeyedArchiver::encodeInt32(const std::string& key, int32_t value)
{
    put(key, static_cast<int64_t>(value));
}

void KeyedArchiver::encodeInt64(const std::string& key, int64_t value)
{
    put(key, value);
}

void KeyedArchiver::encodeBool(const std::string& key, bool value)
{
    put(key, value);
}

void KeyedArchiver::encodeDouble(const std::string& key, double value)
{
    put(key, value);
}

void KeyedArchiver::encodeData(const std::string& key, const Data& value)
{
    put(key, JSON::toTyped(Value(value)).value_or(Value()));
}

void KeyedArchiver::encodeArray(const std::string& key, const std::vector<CodingPtr>& objects)
{
    if (depth_ >= kMaxObjectDepth) {
        return;
    }
    Array list;
    for (const CodingPtr& o : objects) {
        list.push_back(o ? encodeRoot(*o, depth_ + 1) : Value());
    }
    put(key, Value(std::move(list)));
}

void KeyedUnarchiver::registerClass(const std::string& className, Factory factory)
{
    std::lock_guard<std::mutex> lock(g_classesMutex);
    classes()[className] = std::move(factory);
}

CodingPtr KeyedUnarchiver::decodeObject(const Value& plain)
{
    const Dictionary* fields = plain.asDictionary();
    if (fields == nullptr) {
        return nullptr;
    }
    auto cls = fields->find(kClassKey);
    if (cls == fields->end() || !cls->second.stringPtr()) {
        return nullptr;
    }
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(g_classesMutex);
        auto it = classes().find(*cls->second.stringPtr());
        if (it == classes().end()) {
            return nullptr;
        }
        factory = it->second;
    }
    KeyedUnarchiver coder(*fields);
    return factory(coder);
}

std::optional<std::vector<CodingPtr>> KeyedUnarchiver::decodeList(const Value& plain)
{
    const Array* list = plain.asArray();
    if (list == nullptr) {
        return std::nullopt;
    }
    std::vector<CodingPtr> out;
    out.reserve(list->size());
    for (const Value& e : *list) {
        CodingPtr o = decodeObject(e);
        // A list with an element that cannot be decoded is not the list
        // that was stored: it reads as absent rather than shortened.
        if (!o) {
            return std::nullopt;
        }
        out.push_back(std::move(o));
    }
    return out;
}

std::optional<KeyedUnarchiver::Root> KeyedUnarchiver::unarchiveObjectWithData(const Data& data)
{
    auto doc = JSON::parse(data);
    if (!doc) {
        return std::nullopt;
    }
    const Value* version = doc->find(kArchiveKey);
    const Value* root = doc->find(kRootKey);
    if (version == nullptr || version->asInt64() != kArchiveVersion || root == nullptr) {
        return std::nullopt;
    }
    Root out;
    if (root->isNull()) {
        return out;
    }
    if (root->asArray()) {
        out.array = decodeList(*root);
        if (!out.array) {
            return std::nullopt;
        }
        return out;
    }
    out.object = decodeObject(*root);
    if (!out.object) {
        return std::nullopt;
    }
    return out;
}

const Value* KeyedUnarchiver::field(const std::string& key) const
{
    auto it = fields_.find(!key.empty() && key[0] == '$' ? "$" + key : key);
    return it == fields_.end() ? nullptr : &it->second;
}

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const
{
    return field(key) != nullptr;
}

CodingPtr KeyedUnarchiver::decodeObjectForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? decodeObject(*v) : nullptr;
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? v->asString() : std::nullopt;
}

std::optional<uint64_t> KeyedUnarchiver::decodeUInt64ForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? v->asUInt64() : std::nullopt;
}

std::optional<int32_t> KeyedUnarchiver::decodeInt32ForKey(const std::string& key) const
{
    const Value* v = field(key);
    auto i = v ? v->asInt64() : std::nullopt;
    if (!i || *i < std::numeric_limits<int32_t>::min() || *i > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*i);
}

std::optional<int64_t> KeyedUnarchiver::decodeInt64ForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? v->asInt64() : std::nullopt;
}

std::optional<bool> KeyedUnarchiver::decodeBoolForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<double> KeyedUnarchiver::decodeDoubleForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? v->asDouble() : std::nullopt;
}

std::optional<Data> KeyedUnarchiver::decodeDataForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? JSON::fromTyped(*v).asData() : std::nullopt;
}

std::optional<std::vector<CodingPtr>> KeyedUnarchiver::decodeArrayForKey(const std::string& key) const
{
    const Value* v = field(key);
    return v ? decodeList(*v) : std::nullopt;
}

} // namespace fw
