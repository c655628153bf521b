#include "vcs_json.h"

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "file_utils_safe.h"

namespace {

// Builds the tree through the library's event interface: the events carry
// the original text of every number that does not fit a 64-bit integer, and
// members arrive one by one, so nothing is merged or rounded.
class NodeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit NodeBuilder(VcsJsonNode& root) : root_(root) {}

    bool null() override { return add(VCS_JSON_NULL, std::string()); }
    bool boolean(bool value) override { return add(value ? VCS_JSON_TRUE : VCS_JSON_FALSE, std::string()); }
    bool number_integer(number_integer_t value) override { return add(VCS_JSON_NUMBER, std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(VCS_JSON_NUMBER, std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return add(VCS_JSON_NUMBER, text); }
    bool string(string_t& value) override { return add(VCS_JSON_STRING, std::move(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(VCS_JSON_OBJECT); }
    bool key(string_t& name) override
    {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(VCS_JSON_ARRAY); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool add(int type, std::string text)
    {
        place(type, std::move(text));
        return true;
    }

    VcsJsonNode* place(int type, std::string text)
    {
        VcsJsonNode* node;
        if (open_.empty()) {
            node = &root_;
        } else {
            VcsJsonNode& parent = *open_.back();
            parent.children.emplace_back();
            node = &parent.children.back();
            if (parent.type == VCS_JSON_OBJECT)
                node->key = std::move(key_);
        }
        node->type = type;
        node->text = std::move(text);
        return node;
    }

    // Only the chain of open containers is held: a container's child list
    // grows only while that container is the innermost open one, so the
    // pointers stay valid.
    bool open(int type)
    {
        if (open_.size() >= VCS_JSON_MAX_DEPTH)
            return false;
        open_.push_back(place(type, std::string()));
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    VcsJsonNode& root_;
    std::vector<VcsJsonNode*> open_;
    std::string key_;
};

} // namespace

uint64_t VcsJsonNode::u64() const
{
    return strtoull(text.c_str(), nullptr, 10);
}

bool VcsJson_Parse(const std::string& text, VcsJsonNode& root)
{
    root = VcsJsonNode();
    // The reader would take a NUL for the end of the text; JSON has no
    // place for one.
    if (text.size() > VCS_JSON_MAX_TEXT || text.find('\0') != std::string::npos)
        return false;
    NodeBuilder builder(root);
    // A byte that is not UTF-8 inside a string is read as U+FFFD, never a
    // reason to refuse the whole answer.
    bool ok = nlohmann::json::sax_parse(Util_ReplaceInvalidUtf8(text), &builder, nlohmann::json::input_format_t::json,
                                        true, false);
    if (!ok)
        root = VcsJsonNode();
    return ok;
}
