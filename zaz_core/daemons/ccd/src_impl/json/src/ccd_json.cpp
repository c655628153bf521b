#include "ccd_json.h"

#include <stdlib.h>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "file_utils_safe.h"

#include "log.h"

namespace {

// The integer of a number's own text. strtoull reads the digits up to the
// first non-digit, negates after a leading minus (modulo 2^64) and gives all
// bits set for a number past 2^64 - 1.
int64_t exactInteger(const std::string& text)
{
    return static_cast<int64_t>(strtoull(text.c_str(), nullptr, 10));
}

// Builds the tree through the library's event interface: it hands over the
// original text of every number that is not a plain 64-bit integer, and
// members one by one, so nothing is rounded, merged or reordered.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(JSON_Node& root) : root_(root) {}

    bool null() override
    {
        place(JSON_NULL);
        return true;
    }
    bool boolean(bool value) override
    {
        place(value ? JSON_TRUE : JSON_FALSE);
        return true;
    }
    bool number_integer(number_integer_t value) override
    {
        JSON_Node* node = place(JSON_NUMBER);
        node->valueInt64 = value;
        node->valueDouble = static_cast<double>(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        JSON_Node* node = place(JSON_NUMBER);
        node->valueInt64 = static_cast<int64_t>(value);
        node->valueDouble = static_cast<double>(value);
        return true;
    }
    bool number_float(number_float_t value, const string_t& text) override
    {
        JSON_Node* node = place(JSON_NUMBER);
        node->valueInt64 = exactInteger(text);
        node->valueDouble = value;
        return true;
    }
    bool string(string_t& value) override
    {
        place(JSON_STRING)->valueString = std::move(value);
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JSON_OBJECT); }
    bool key(string_t& name) override
    {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JSON_ARRAY); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    JSON_Node* place(int type)
    {
        JSON_Node* node;
        if (open_.empty()) {
            node = &root_;
        } else {
            JSON_Node& parent = *open_.back();
            parent.children.emplace_back();
            node = &parent.children.back();
            if (parent.type == JSON_OBJECT) {
                node->name = std::move(key_);
            }
        }
        node->type = type;
        return node;
    }

    // Only the chain of open containers is held: a container's children grow
    // only while it is the innermost open one, so these pointers stay valid.
    // The cap also bounds the recursion of the tree's destructor.
    bool open(int type)
    {
        if (open_.size() >= JSON_MAX_DEPTH) {
            return false;
        }
        open_.push_back(place(type));
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    JSON_Node& root_;
    std::vector<JSON_Node*> open_;
    std::string key_;
};

// The member of the wanted type, found as the typed readers find it: the
// lookup logs a missing member and so does the reader, as it always has.
int typedMember(const JSON_Node* object, const char* name, int wanted, const JSON_Node*& member)
{
    int rc = JSON_getJSONObject(object, name, member);
    if (rc != 0) {
        if (object != nullptr) {
            LOG_INFO("Can't find \"%s\"", name == nullptr ? "" : name);
        }
        return rc;
    }
    if (member->type != wanted) {
        LOG_INFO("\"%s\" has wrong type value: expected %d, got %d", name, wanted, member->type);
        return -2;
    }
    return 0;
}

} // namespace

int JSON_Parse(const std::string& text, JSON_Node& root)
{
    root = JSON_Node();
    // The reader would take a NUL for the end of the text; JSON has no
    // place for one.
    if (text.find('\0') != std::string::npos) {
        return -1;
    }
    TreeBuilder builder(root);
    // A byte that is not UTF-8 inside a string is read as U+FFFD, never a
    // reason to refuse the whole text.
    bool ok = nlohmann::json::sax_parse(Util_ReplaceInvalidUtf8(text), &builder, nlohmann::json::input_format_t::json,
                                        true, false);
    if (!ok) {
        root = JSON_Node();
        return -1;
    }
    return 0;
}

int JSON_getJSONObject(const JSON_Node* object, const char* name, const JSON_Node*& member)
{
    if (object == nullptr) {
        LOG_ERROR("Node is null");
        return -1;
    }
    if (name != nullptr && object->type == JSON_OBJECT) {
        for (const JSON_Node& child : object->children) {
            if (strcasecmp(child.name.c_str(), name) == 0) {
                member = &child;
                return 0;
            }
        }
    }
    LOG_INFO("Can't find \"%s\"", name == nullptr ? "" : name);
    return -1;
}

int JSON_getInt64(const JSON_Node* object, const char* name, int64_t& value)
{
    const JSON_Node* member = nullptr;
    int rc = typedMember(object, name, JSON_NUMBER, member);
    if (rc == 0) {
        value = member->valueInt64;
    }
    return rc;
}

int JSON_getString(const JSON_Node* object, const char* name, std::string& value)
{
    const JSON_Node* member = nullptr;
    int rc = typedMember(object, name, JSON_STRING, member);
    if (rc == 0) {
        value = member->valueString;
    }
    return rc;
}
