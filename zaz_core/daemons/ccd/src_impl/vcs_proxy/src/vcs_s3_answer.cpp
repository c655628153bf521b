// The storage service's answer about a file's revisions, as the upload
// reads it after its PUT.
#include <strings.h>

#include <nlohmann/json.hpp>

#include "file_utils_safe.h"
#include "vcs_s3.h"

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* name, bool caseBlind)
{
    if (!object.is_object()) {
        return nullptr;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (caseBlind ? strcasecmp(it.key().c_str(), name) == 0 : it.key() == name) {
            return &it.value();
        }
    }
    return nullptr;
}

bool unsignedValue(const nlohmann::json* value, uint64_t& out)
{
    if (!value || !value->is_number_integer()) {
        return false;
    }
    out = value->get<uint64_t>();
    return true;
}

} // namespace

int VcsCloudDoc_ReadRevisions(const std::string& answer, bool caseBlind, uint64_t& compid, uint64_t& baserev,
                              uint64_t& mtime)
{
    // A byte that is not UTF-8 inside a string is read as U+FFFD.
    nlohmann::json root = nlohmann::json::parse(Util_ReplaceInvalidUtf8(answer), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return -1;
    }
    uint64_t value = 0;
    if (unsignedValue(member(root, "compId", caseBlind), value)) {
        compid = value;
    }
    const nlohmann::json* list = member(root, "revisionList", caseBlind);
    if (list && list->is_array()) {
        // The newest revision is the highest, wherever it stands in the
        // list; its own time goes with it.
        uint64_t highest = 0;
        uint64_t changed = 0;
        for (const auto& element : *list) {
            uint64_t revision = 0;
            if (unsignedValue(member(element, "revision", caseBlind), revision) && revision > highest) {
                highest = revision;
                changed = 0;
                unsignedValue(member(element, "lastChanged", caseBlind), changed);
            }
        }
        if (highest != 0) {
            baserev = highest;
        }
        mtime = changed * 1000000ULL;
    }
    return 0;
}

