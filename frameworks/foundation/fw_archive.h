// Keyed archives: objects that encode their fields under keys, written as
// one typed-JSON document {"$archive":1,"$root":...} whose root is one object,
// a list of objects or nothing. Decoding is tolerant: damaged data gives no
// root, a missing or differently typed field reads as absent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_value.h"

namespace fw {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be archived; its class name selects the factory that
// decodes it (KeyedUnarchiver::registerClass).
class Coding {
public:
    virtual ~Coding() = default;
    virtual std::string className() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

using CodingPtr = std::shared_ptr<Coding>;

class KeyedArchiver {
public:
    static Data archivedDataWithRootObject(const std::shared_ptr<const Coding>& root); // none: an empty root
    static Data archivedDataWithRootObject(const std::vector<CodingPtr>& root);

    // An object or a text of none is not written (it decodes as absent).
    void encodeObject(const std::string& key, const std::shared_ptr<const Coding>& object);
    void encodeString(const std::string& key, const std::optional<std::string>& text);
    void encodeUInt64(const std::string& key, uint64_t value);
    void encodeInt32(const std::string& key, int32_t value);
    void encodeInt64(const std::string& key, int64_t value);
    void encodeBool(const std::string& key, bool value);
    void encodeDouble(const std::string& key, double value);
    void encodeData(const std::string& key, const Data& value);
    void encodeArray(const std::string& key, const std::vector<CodingPtr>& objects);

private:
    KeyedArchiver() = default;
    static Value encodeRoot(const Coding& object, int depth);
    void put(const std::string& key, Value value);

    Dictionary fields_;
    int depth_ = 0;
};

class KeyedUnarchiver {
public:
    // Builds an object of the class from the unarchiver's fields.
    using Factory = std::function<CodingPtr(KeyedUnarchiver& coder)>;
    static void registerClass(const std::string& className, Factory factory);

    struct Root {
        CodingPtr object;                            // the root was one object
        std::optional<std::vector<CodingPtr>> array; // the root was a list
        template <class T>
        std::shared_ptr<T> objectAs() const
        {
            return std::dynamic_pointer_cast<T>(object);
        }
    };
    // None when the data is not a complete archive of known classes; a root
    // with neither member for an archive of nothing.
    static std::optional<Root> unarchiveObjectWithData(const Data& data);

    bool containsValueForKey(const std::string& key) const;
    CodingPtr decodeObjectForKey(const std::string& key) const;
    std::optional<std::string> decodeStringForKey(const std::string& key) const;
    std::optional<uint64_t> decodeUInt64ForKey(const std::string& key) const;
    std::optional<int32_t> decodeInt32ForKey(const std::string& key) const;
    std::optional<int64_t> decodeInt64ForKey(const std::string& key) const;
    std::optional<bool> decodeBoolForKey(const std::string& key) const;
    std::optional<double> decodeDoubleForKey(const std::string& key) const;
    std::optional<Data> decodeDataForKey(const std::string& key) const;
    std::optional<std::vector<CodingPtr>> decodeArrayForKey(const std::string& key) const;

private:
    explicit KeyedUnarchiver(const Dictionary& fields) : fields_(fields) {}
    static CodingPtr decodeObject(const Value& plain);
    static std::optional<std::vector<CodingPtr>> decodeList(const Value& plain);
    const Value* field(const std::string& key) const;

    const Dictionary& fields_; // plain (still typed-encoded) fields
};

} // namespace fw
