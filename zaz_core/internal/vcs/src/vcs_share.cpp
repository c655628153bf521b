#include "vcs_share.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "vcs_common.h"

namespace {

const std::string kSharedByMe = "sbm";
const std::string kSharedWithMe = "swm";

std::string context(uint64_t datasetId, const std::string& path, uint64_t compId)
{
    char text[128];
    snprintf(text, sizeof(text), "dset:%llu,path:", (unsigned long long)datasetId);
    std::string out = text + path;
    snprintf(text, sizeof(text), ",compId:%llu", (unsigned long long)compId);
    return out + text;
}

int post(const char* op, const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const char* word,
         const std::string& path, const VcsQuery& query, uint64_t compId, std::string body, bool jsonBody, int debug)
{
    VcsCall call{op,
                 "POST",
                 vcs_make_url(session, dataset, word, &path, query),
                 std::move(body),
                 jsonBody,
                 context(dataset.id, path, compId),
                 debug,
                 nullptr};
    std::string response;
    return vcs_run_request(session, request, call, response);
}

} // namespace

std::string VcsShare_recipientsBody(const std::vector<std::string>& recipients)
{
    // The JSON library escapes quotes, backslashes and control bytes, so an
    // address cannot break out of its string; bytes that are not UTF-8 are
    // replaced rather than failing the request.
    nlohmann::ordered_json body;
    body["recipients"] = nlohmann::ordered_json::array();
    for (const std::string& r : recipients)
        body["recipients"].push_back(r);
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int VcsShare_share(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                   uint64_t compId, const std::vector<std::string>& recipients, int sendMail, int debug)
{
    VcsDataset dataset{datasetId, kSharedByMe};
    return post("VcsShare_share", session, request, dataset, "share", path,
                {{"compId", vcs_u64(compId)}, {"isSendPhotoSharingMail", sendMail != 0 ? "true" : "false"}}, compId,
                VcsShare_recipientsBody(recipients), true, debug);
}

int VcsShare_unshare(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                     uint64_t compId, const std::vector<std::string>& recipients, int debug)
{
    VcsDataset dataset{datasetId, kSharedByMe};
    return post("VcsShare_unshare", session, request, dataset, "unshare", path, {{"compId", vcs_u64(compId)}}, compId,
                VcsShare_recipientsBody(recipients), true, debug);
}

int VcsShare_deleteFileSharedWithMe(const VcsSession& session, VPLHttp2& request, uint64_t datasetId,
                                    const std::string& path, uint64_t compId, int debug)
{
    VcsDataset dataset{datasetId, kSharedWithMe};
    return post("VcsShare_deleteFileSharedWithMe", session, request, dataset, "unshare", path,
                {{"compId", vcs_u64(compId)}}, compId, std::string(), false, debug);
}
