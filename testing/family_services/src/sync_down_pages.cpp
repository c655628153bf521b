/*
 * Builds the scripted answers of a paged change list and a revision list, plus a plain-text error.
 * The two JSON builders finish in one helper that sets the content type, while the error reply
 * sets its own status and text.
 */
#include "sync_down_pages.h"

#include <nlohmann/json.hpp>

namespace familysvc {

namespace {

using Json = nlohmann::ordered_json;

Reply jsonReply(const std::string& body)
{
    Reply r;
    r.contentType = "application/json";
    r.body = body;
    return r;
}

} // namespace

Reply ChangePage(uint64_t currentVersion, uint64_t nextVersion, const std::vector<ChangeEntry>& entries)
{
    // Built as text: the numbers go out exactly, above 2^53 too.
    std::string list;
    for (const ChangeEntry& e : entries) {
        // Still empty only before the first entry, so two entries join as {..},{..} with no stray
        // comma.
        if (!list.empty()) {
            list += ",";
        }
        list += Json{{"name", e.name},
                     {"type", e.type},
                     {"compId", e.compId},
                     {"isDeleted", e.isDeleted},
                     {"lastChanged", 1700000000}}
                    .dump();
    }
    std::string body = "{\"currentVersion\":" + std::to_string(currentVersion);
    // Zero stands for no next version: the key is then left out rather than sent as 0.
    if (nextVersion != 0) {
        body += ",\"nextVersion\":" + std::to_string(nextVersion);
    }
    body += ",\"changeList\":[" + list + "]}";
    return jsonReply(body);
}

Reply RevisionList(uint64_t compId, const std::vector<std::pair<uint64_t, uint64_t>>& revisions)
{
    Json list = Json::array();
    for (const auto& r : revisions) {
        // The ordered JSON type keeps the keys in the order written here.
        list.push_back(
            Json{{"revision", r.first}, {"size", 1}, {"lastChanged", 1700000000}, {"updateDevice", r.second}});
    }
    return jsonReply(Json{{"compId", compId}, {"numOfRevisions", revisions.size()}, {"revisionList", list}}.dump());
}

Reply ErrorReply(int status)
{
    Reply r;
    r.status = status;
    r.contentType = "text/plain";
    r.body = "scripted error";
    return r;
}

} // namespace familysvc
