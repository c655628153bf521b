// The metadata post that makes uploaded content a file's new revision, and
// the preview upload of a cloud document.
#include <nlohmann/json.hpp>

#include "ccd_json.h"
#include "config.h"
#include "docpondra_ticket.h"
#include "log.h"
#include "vcs_proxy.h"
#include "vcs_proxy_request.h"
#include "virtual_device.h"
#include "vpl_http_uri.h"

int VCSpostUpload(const std::string& serviceWord, const std::string& path, uint64_t time, uint64_t userId,
                  uint64_t datasetId, int hasBaseRevision, uint64_t baseRevision, uint64_t compId, std::string& answer,
                  const std::string& accessUrl, int64_t size)
{
    LOG_INFO("comppath ==========================> %s", path.c_str());
    if (!VcsProxy_PathIsSafe(path)) {
        LOG_ERROR("Unexpected path %s", path.c_str());
        return -1;
    }

    // Written by the JSON library so that whatever the access URL holds is
    // escaped; the members keep the order the service has always seen.
    nlohmann::ordered_json body;
    body["size"] = size;
    body["updateDevice"] = VirtualDevice_GetDeviceId();
    body["accessUrl"] = accessUrl;
    if (time != 0 && compId == 0 && hasBaseRevision == 0) {
        body["createDate"] = time; // a new file
    }
    if (time != 0) {
        body["lastChanged"] = time;
    }
    std::string bodyText = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    LOG_DEBUG("cJSON2 for VCS======>%s", bodyText.c_str());

    std::string server;
    VCS_getServer(server, userId, datasetId);
    std::string url =
        VcsProxy_Url(server, "/" + serviceWord + "/filemetadata/" + std::to_string(datasetId) + "/" + path);
    const char* sep = "?";
    if (hasBaseRevision == 1) {
        url += sep + std::string("baseRevision=") + std::to_string(baseRevision);
        sep = "&";
    }
    if (compId != 0) {
        url += sep + std::string("compId=") + std::to_string(compId);
    }

    VPLHttp2 http;
    int rv = VcsProxy_Prepare(http, userId, url, "", "", ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        return rv;
    }
    rv = http.Post(bodyText, answer);
    rv = VcsProxy_Result(http, rv, true);
    if (rv != 0) {
        return rv;
    }
    JSON_Node root;
    if (JSON_Parse(answer, root) != 0) {
        LOG_ERROR("cJSON2_Parse error!");
        return -1;
    }
    return 0;
}

int VCSpostUploadForTicket(const DocPondraTicket& ticket, std::string& answer, const std::string& accessUrl,
                           int64_t size)
{
    // The request keeps the document's name as the user gave it; a blank,
    // "?" or "#" in it must stay part of the path.
    return VCSpostUpload("vcs", VPLHttp_EncodeUri(ticket.docname, "/"), ticket.mtime, ticket.uid, ticket.did,
                         ticket.hasBaserev ? 1 : 0, ticket.baserev, ticket.compid, answer, accessUrl, size);
}

int VCSuploadPreview(const DocPondraTicket& ticket, const std::string& postAnswer)
{
    LOG_INFO("VCSuploadPreview ========================");
    JSON_Node root;
    if (JSON_Parse(postAnswer, root) != 0) {
        LOG_ERROR("cJSON2_Parse error!");
        return -1;
    }
    int64_t compId = 0;
    if (JSON_getInt64(&root, "compId", compId) != 0) {
        LOG_ERROR("Get compId error!");
        return -1;
    }
    LOG_INFO("compId: ================>%llu", (unsigned long long)compId);
    const JSON_Node* list = nullptr;
    if (JSON_getJSONObject(&root, "revisionList", list) != 0) {
        LOG_ERROR("cJSON2_Parse error!");
        LOG_ERROR("ErrorPtr: %s", "revisionList");
        return -1;
    }
    LOG_INFO("revisionList array size: ================>%d", (int)list->children.size());
    uint64_t revision = 0;
    for (const JSON_Node& element : list->children) {
        int64_t value = 0;
        if (JSON_getInt64(&element, "revision", value) != 0) {
            LOG_ERROR("Get revision error!");
            return -1;
        }
        LOG_INFO("tmpRevision: ================>%llu", (unsigned long long)value);
        // Revisions are unsigned on the wire; the newest is the largest.
        if ((uint64_t)value > revision) {
            revision = (uint64_t)value;
        }
    }
    LOG_INFO("revision: ================>%llu", (unsigned long long)revision);
    std::string path = VPLHttp_EncodeUri(ticket.docname, "/");
    if (!VcsProxy_PathIsSafe(path)) {
        LOG_ERROR("Unexpected path %s", ticket.docname.c_str());
        return -1;
    }

    std::string server;
    VCS_getServer(server, ticket.uid, VCS_PROXY_CLOUD_DOC_DATASET);
    std::string url = VcsProxy_Url(server, "/vcs/preview/" + std::to_string(ticket.did) + "/" + path +
                                               "?compId=" + std::to_string((uint64_t)compId) +
                                               "&revision=" + std::to_string(revision));
    VPLHttp2 http;
    int rv = VcsProxy_Prepare(http, ticket.uid, url, "", "", ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        return rv;
    }
    std::string response;
    rv = http.Put(ticket.tpath, nullptr, nullptr, response);
    return VcsProxy_Result(http, rv, false);
}
