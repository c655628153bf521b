// Feeds arbitrary text to the engine's JSON reader. Whatever the text: a
// refused one leaves a null root; an accepted one is valid JSON to the
// library the reader sits on once bytes that are not UTF-8 are replaced (the
// reader reads them as U+FFFD), nests no deeper than the limit, and every
// member reader agrees with the node it finds (same type, same value).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "ccd_json.h"
#include "file_utils_safe.h"
#include "zaz_fuzz.h"

namespace {

void CheckNode(const JSON_Node& node, int depth)
{
    ZazFuzz_Require(depth <= JSON_MAX_DEPTH + 1);
    ZazFuzz_Require(node.type >= JSON_FALSE && node.type <= JSON_OBJECT);
    ZazFuzz_Require(node.children.empty() || node.type == JSON_ARRAY || node.type == JSON_OBJECT);
    for (const JSON_Node& child : node.children) {
        CheckNode(child, depth + 1);
        if (node.type != JSON_OBJECT) {
            continue;
        }
        // The readers find the first member of the name without regard to
        // case: that one may be another member than this child.
        const JSON_Node* found = nullptr;
        ZazFuzz_Require(JSON_getJSONObject(&node, child.name.c_str(), found) == 0 && found != nullptr);
        std::string text;
        int rv = JSON_getString(&node, child.name.c_str(), text);
        ZazFuzz_Require(rv == (found->type == JSON_STRING ? 0 : -2));
        ZazFuzz_Require(rv != 0 || text == found->valueString);
        int64_t number = 0;
        rv = JSON_getInt64(&node, child.name.c_str(), number);
        ZazFuzz_Require(rv == (found->type == JSON_NUMBER ? 0 : -2));
        ZazFuzz_Require(rv != 0 || number == found->valueInt64);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    JSON_Node root;
    int rv = JSON_Parse(text, root);
    ZazFuzz_Require(rv == 0 || rv == -1);
    if (rv != 0) {
        ZazFuzz_Require(root.type == JSON_NULL && root.children.empty());
        return 0;
    }
    ZazFuzz_Require(nlohmann::json::accept(Util_ReplaceInvalidUtf8(text)));
    CheckNode(root, 0);
    const JSON_Node* none = nullptr;
    ZazFuzz_Require(JSON_getJSONObject(nullptr, "x", none) == -1);
    return 0;
}
