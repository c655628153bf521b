/*
 * Parses a JSON model into entities and attributes with their SQLite table and column names, and
 * builds the predicates that fetches carry. While fromJSON checks names, types, flags and
 * defaults, it collects beside the model a canonical copy with entities and attributes sorted by
 * name. The text of that copy and its SHA-256 digest become the canonical text and version hash,
 * so models that differ only in order hash alike. modelNamed feeds the same parser from a bundle
 * resource. The predicate factories only assemble an operator, a key, values and child predicates;
 * nothing here evaluates them.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "fw_coredata.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_log.h"

namespace fw::coredata {

namespace {

// 4 << 20 is 4194304 bytes, 4 MiB. Only modelNamed passes it on, to readFile; fromJSON sets no
// limit on its text.
constexpr size_t kMaxModelBytes = size_t(4) << 20;
constexpr size_t kMaxAttributes = 1000; // well under SQLite's column limit

// Read in both directions: fromJSON finds a type by its exact name, and typeName turns it back for
// the canonical text. Renaming an entry changes the hash of models that use it, and canonical text
// already saved in stores would no longer parse.
const std::pair<const char*, AttributeType> kTypes[] = {
    {"string", AttributeType::String}, {"int64", AttributeType::Int64}, {"uint64", AttributeType::UInt64},
    {"double", AttributeType::Double}, {"bool", AttributeType::Bool},   {"date", AttributeType::Date},
    {"data", AttributeType::Data},
};

// The empty string is reached only for a type without an entry in kTypes; fromJSON passes only
// types it took from that table.
const char* typeName(AttributeType type)
{
    for (const auto& t : kTypes) {
        if (t.second == type) {
            return t.first;
        }
    }
    return "";
}

// Accepts 1 to 64 ASCII letters, digits and underscores, not starting with a digit: x_1 passes, 1x
// and "a b" do not. Table and column names made from these go into SQL text between plain double
// quotes, so a quote character must never get through here.
bool validName(const std::string& name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    // isalpha is undefined for negative values other than EOF, which a plain char above 0x7f can
    // become, hence the cast. The 0x80 test then refuses bytes that a locale may count as letters.
    auto c0 = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(c0) || c0 == '_') || c0 >= 0x80) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c < 0x80 && (std::isalnum(c) || c == '_');
    });
}

std::string upper(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Refusals from fromJSON share domain, code and description; only why tells them apart.
ErrorPtr refused(const std::string& why)
{
    return Error::make(kFoundationErrorDomain, kPropertyListReadCorruptError, "The model is not valid.", why);
}

// A default must be of the attribute's kind; dates are seconds since 1970,
// data is Base64 text.
bool defaultFits(AttributeType type, const Value& v)
{
    // A true result is what lets typedDefault dereference its optionals and string pointer without
    // a check, so the two switches must change together.
    switch (type) {
    case AttributeType::String:
        return v.kind() == Value::Kind::String;
    case AttributeType::Int64:
        return v.asInt64().has_value() && v.isInteger();
    case AttributeType::UInt64:
        return v.asUInt64().has_value() && v.isInteger();
    case AttributeType::Double:
    case AttributeType::Date:
        // Bool is ruled out by kind, so a default of true is not taken as 1.0.
        return v.isNumber() && v.kind() != Value::Kind::Bool;
    case AttributeType::Bool:
        return v.kind() == Value::Kind::Bool;
    case AttributeType::Data:
        return v.stringPtr() != nullptr && Data::fromBase64(*v.stringPtr()).has_value();
    }
    return false;
}

// Converts a JSON default to the attribute's own kind: 5 for a uint64 becomes a Value built from
// an unsigned integer, Base64 text becomes Data. Call it only after defaultFits accepted the same
// type and value. String and Bool pass through unchanged.
Value typedDefault(AttributeType type, const Value& v)
{
    switch (type) {
    case AttributeType::Int64:
        return Value(*v.asInt64());
    case AttributeType::UInt64:
        return Value(*v.asUInt64());
    case AttributeType::Double:
        return Value(*v.asDouble());
    case AttributeType::Date:
        return Value(Date(*v.asDouble()));
    case AttributeType::Data:
        return Value(*Data::fromBase64(*v.stringPtr()));
    default:
        return v;
    }
}

// Has three outcomes: a missing or null key gives the fallback, a bool gives itself, and another
// kind gives an empty optional. So "indexed":"yes" becomes an error in fromJSON instead of
// silently counting as false.
std::optional<bool> flag(const Dictionary& d, const char* key, bool fallback)
{
    auto it = d.find(key);
    if (it == d.end() || it->second.isNull()) {
        return fallback;
    }
    if (it->second.kind() != Value::Kind::Bool) {
        return std::nullopt;
    }
    return it->second.boolValue();
}

// Writes two lowercase digits per byte, high half first, so 0x3a becomes "3a" and a 32-byte digest
// 64 characters. Stores keep this text and compare it literally, so its form must not change.
std::string sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

} // namespace

// Matches the name exactly, case included. Test for -1 before using the result as a size_t index.
int Entity::attributeIndex(const std::string& key) const
{
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].name == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The pointer leads into the model's own vector, so it is good only while the model lives.
const Entity* ManagedObjectModel::entityNamed(const std::string& name) const
{
    for (const auto& e : entities_) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// Returns a complete model or null; the first refusal ends the walk and drops what was built. An
// empty entity list is accepted and gives a model without entities.
std::shared_ptr<const ManagedObjectModel> ManagedObjectModel::fromJSON(std::string_view text, ErrorPtr* error)
{
    auto fail = [&](const std::string& why) {
        setError(error, refused(why));
        return nullptr;
    };
    // The parser's own error is not asked for, so malformed JSON and a missing list both end as
    // "no entity list".
    auto root = JSON::parse(text, JSON::Options{}, nullptr);
    const Dictionary* top = root ? root->asDictionary() : nullptr;
    const Value* list = top ? root->find("entities") : nullptr;
    if (list == nullptr || list->asArray() == nullptr) {
        return fail("no entity list");
    }
    auto model = std::shared_ptr<ManagedObjectModel>(new ManagedObjectModel());
    std::set<std::string> tables;
    Array canonicalEntities;
    for (const Value& ev : *list->asArray()) {
        const Dictionary* ed = ev.asDictionary();
        const Value* name = ed ? ev.find("name") : nullptr;
        if (name == nullptr || name->stringPtr() == nullptr || !validName(*name->stringPtr())) {
            return fail("an entity name is not valid");
        }
        Entity entity;
        entity.name = *name->stringPtr();
        // Doc becomes ZDOC, while _metadata would become Z_METADATA and is refused below.
        entity.table = "Z" + upper(entity.name);
        // SQLite names ignore case; the metadata and id tables are ours.
        if (entity.table == "Z_METADATA" || entity.table == "Z_PRIMARYKEY" || !tables.insert(entity.table).second) {
            return fail("entity " + entity.name + " is named twice or reserved");
        }
        // A missing or null list means an entity without attributes; only a value of another kind
        // is refused.
        const Value* attrs = ev.find("attributes");
        if (attrs != nullptr && !attrs->isNull() && attrs->asArray() == nullptr) {
            return fail("entity " + entity.name + " has no attribute list");
        }
        std::set<std::string> columns;
        Array canonicalAttrs;
        for (const Value& av : attrs && attrs->asArray() ? *attrs->asArray() : Array{}) {
            const Dictionary* ad = av.asDictionary();
            const Value* an = ad ? av.find("name") : nullptr;
            const Value* at = ad ? av.find("type") : nullptr;
            if (an == nullptr || an->stringPtr() == nullptr || !validName(*an->stringPtr())) {
                return fail("an attribute name of " + entity.name + " is not valid");
            }
            Attribute a;
            a.name = *an->stringPtr();
            a.column = "Z" + upper(a.name);
            // Z_PK is the row id column that createTable adds itself; an attribute named _pk would
            // collide with it.
            if (a.column == "Z_PK" || !columns.insert(a.column).second) {
                return fail("attribute " + a.name + " is named twice or reserved");
            }
            auto type = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const auto& t) {
                return at != nullptr && at->stringPtr() != nullptr && *at->stringPtr() == t.first;
            });
            if (type == std::end(kTypes)) {
                return fail("attribute " + a.name + " has no known type");
            }
            a.type = type->second;
            auto optional = flag(*ad, "optional", true);
            auto indexed = flag(*ad, "indexed", false);
            // This tests whether the optionals are empty, not the flags inside them; an explicit
            // false passes.
            if (!optional || !indexed) {
                return fail("attribute " + a.name + " has a flag that is not true or false");
            }
            a.optional = *optional;
            a.indexed = *indexed;
            // Flags go in with their fallbacks filled in, so a model that spells out
            // "optional":true and one that leaves it out have the same hash.
            Dictionary canonical{{"name", Value(a.name)},
                                 {"type", Value(typeName(a.type))},
                                 {"optional", Value(a.optional)},
                                 {"indexed", Value(a.indexed)}};
            const Value* dv = av.find("default");
            if (dv != nullptr && !dv->isNull()) {
                if (!defaultFits(a.type, *dv)) {
                    return fail("attribute " + a.name + " has a default of another kind");
                }
                a.defaultValue = typedDefault(a.type, *dv);
                // The JSON form is kept, not the typed one, so that fromJSON can read the
                // canonical text again when a store is migrated.
                canonical["default"] = *dv;
            }
            entity.attributes.push_back(std::move(a));
            canonicalAttrs.emplace_back(std::move(canonical));
            // Checked after the push, so 1000 attributes pass and number 1001 is refused.
            if (entity.attributes.size() > kMaxAttributes) {
                return fail("entity " + entity.name + " has too many attributes");
            }
        }
        // Only the canonical copy is sorted; entity.attributes keeps the order of the source,
        // which createTable follows for its columns. Names cannot tie, since duplicates were
        // refused above.
        std::sort(canonicalAttrs.begin(), canonicalAttrs.end(), [](const Value& x, const Value& y) {
            return *x.find("name")->stringPtr() < *y.find("name")->stringPtr();
        });
        canonicalEntities.emplace_back(
            Dictionary{{"name", Value(entity.name)}, {"attributes", Value(std::move(canonicalAttrs))}});
        model->entities_.push_back(std::move(entity));
    }
    std::sort(canonicalEntities.begin(), canonicalEntities.end(), [](const Value& x, const Value& y) {
        return *x.find("name")->stringPtr() < *y.find("name")->stringPtr();
    });
    auto canonical = JSON::write(Value(Dictionary{{"entities", Value(std::move(canonicalEntities))}}));
    if (!canonical) {
        return fail("the model cannot be written back");
    }
    model->canonical_ = std::move(*canonical);
    model->hash_ = sha256Hex(model->canonical_);
    return model;
}

// A missing resource gives null silently; a file that cannot be read or parsed gives null and a
// log line.
std::shared_ptr<const ManagedObjectModel> ManagedObjectModel::modelNamed(const Bundle& bundle, const std::string& name)
{
    auto path = bundle.pathForResource(name, "momd");
    if (!path) {
        return nullptr;
    }
    ErrorPtr error;
    auto data = readFile(*path, kMaxModelBytes, &error);
    if (data) {
        auto model = fromJSON(data->bytes(), &error);
        if (model) {
            return model;
        }
    }
    // The reason is preferred, then the description. The strings behind c_str are temporaries that
    // live until this statement ends, so the call must stay in one piece.
    SystemLog("Model %s not loaded: %s", path->c_str(),
              error ? error->localizedFailureReason().value_or(error->localizedDescription()).c_str() : "");
    return nullptr;
}

// The other single-value factories start from this one and then replace op_, so values_ holds
// exactly one element for them. A null value is allowed: the tests use it to find rows whose
// attribute is null.
Predicate Predicate::equal(std::string key, Value value)
{
    Predicate p;
    p.op_ = Op::Equal;
    p.key_ = std::move(key);
    p.values_.push_back(std::move(value));
    return p;
}

Predicate Predicate::notEqual(std::string key, Value value)
{
    Predicate p = equal(std::move(key), std::move(value));
    p.op_ = Op::NotEqual;
    return p;
}

Predicate Predicate::less(std::string key, Value value)
{
    Predicate p = equal(std::move(key), std::move(value));
    p.op_ = Op::Less;
    return p;
}

Predicate Predicate::greater(std::string key, Value value)
{
    Predicate p = equal(std::move(key), std::move(value));
    p.op_ = Op::Greater;
    return p;
}

// An empty list is allowed; the tests expect it to match nothing.
Predicate Predicate::in(std::string key, std::vector<Value> values)
{
    Predicate p;
    p.op_ = Op::In;
    p.key_ = std::move(key);
    p.values_ = std::move(values);
    return p;
}

Predicate Predicate::beginsWith(std::string key, std::string text)
{
    Predicate p = equal(std::move(key), Value(std::move(text)));
    p.op_ = Op::BeginsWith;
    return p;
}

Predicate Predicate::contains(std::string key, std::string text, bool caseInsensitive)
{
    Predicate p = equal(std::move(key), Value(std::move(text)));
    p.op_ = Op::Contains;
    p.caseInsensitive_ = caseInsensitive;
    return p;
}

// With no parts the tests expect it to match every object.
Predicate Predicate::andAll(std::vector<Predicate> parts)
{
    Predicate p;
    p.op_ = Op::And;
    p.parts_ = std::move(parts);
    return p;
}

Predicate Predicate::anyOf(std::vector<Predicate> parts)
{
    Predicate p;
    p.op_ = Op::Or;
    p.parts_ = std::move(parts);
    return p;
}

// A comparison with null stays unknown when negated, so a row with a null attribute is matched
// neither by the comparison nor by its negation.
Predicate Predicate::negate(Predicate part)
{
    Predicate p;
    p.op_ = Op::Not;
    p.parts_.push_back(std::move(part));
    return p;
}

} // namespace fw::coredata
