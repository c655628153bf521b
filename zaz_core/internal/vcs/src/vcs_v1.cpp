#include "vcs_v1.h"

#include <stdio.h>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "ccd_error.h"
#include "file_utils.h"
#include "vcs_common.h"
#include "vcs_json.h"
#include "vcs_log.h"
#include "vpl_http_util.h"
#include "vplhttp2.h"

namespace {

typedef unsigned long long ull;

std::string encodedPath(const std::string& path)
{
    std::string trimmed;
    Util_TrimSlashes(path, trimmed);
    return VPLHttp_EncodeUri(trimmed, "/");
}

std::string datasetPath(const VcsSession& session, const char* word, uint64_t datasetId)
{
    return session.urlPrefix + "/vcs/" + word + "/" + vcs_u64(datasetId);
}

// Steps shared by the four operations up to the send: request logging, the
// URI, and the version-1 session headers. The session rides in the headers,
// so it goes only to a server whose certificate is checked.
int prepare(const char* op, const VcsSession& session, VPLHttp2& request, const std::string& url, int debug)
{
    int rv = request.SetDebug(debug != 0);
    if (rv != 0)
        VCS_WRN(op, "SetDebug failed(%d), Not critical. Continuing.", rv);
    rv = request.SetUri(url);
    if (rv != 0) {
        VCS_ERR(op, "SetUri:%d, %s", rv, url.c_str());
        return rv;
    }
    if (strncasecmp(url.c_str(), "https://", 8) != 0 && !VPLHttp2_GetAllowCredentialsOverHttp()) {
        VCS_ERR(op, "Refusing to send the session to a server that is not reached over https: %s", url.c_str());
        return VPL_ERR_INVALID;
    }
    rv = addSessionHeadersHelper(session, request, 1);
    if (rv != 0) {
        VCS_ERR(op, "addSessionHeadersHelper:%d", rv);
        VCS_ERR(op, "Error adding session headers:%d", rv);
        return rv;
    }
    request.useOnce();
    return 0;
}

// ---- answer readers: members matched by key and type, in document order

bool isObject(const char* step, const VcsJsonNode& node)
{
    if (node.type != VCS_JSON_OBJECT) {
        VCS_ERR(step, "Not an object type:%d", node.type);
        return false;
    }
    return true;
}

bool isNumber(const VcsJsonNode& n, const char* key)
{
    return n.type == VCS_JSON_NUMBER && n.key == key;
}

bool isString(const VcsJsonNode& n, const char* key)
{
    return n.type == VCS_JSON_STRING && n.key == key;
}

bool isArray(const VcsJsonNode& n, const char* key)
{
    return n.type == VCS_JSON_ARRAY && n.key == key;
}

// Reads a member that both kinds of revision carry; false when it is none of
// them, so the caller can try the members of its own kind.
template <typename Revision>
bool readSharedRevisionMember(const VcsJsonNode& m, Revision& r)
{
    if (isNumber(m, "revision"))
        r.revision = m.u64();
    else if (isNumber(m, "size"))
        r.size = m.u64();
    else if (isNumber(m, "lastChanged"))
        r.lastChanged = m.u64() * 1000000ULL;
    else if (isNumber(m, "updateDevice"))
        r.updateDevice = m.u64();
    else if (isString(m, "previewUri"))
        r.previewUri = m.text;
    else
        return false;
    return true;
}

// A list of revisions; an entry that is not an object is logged and skipped.
// The member keys are distinct, so trying the shared ones first matches the
// same members as any other order would.
template <typename Revision, typename ReadOwnMember>
void readRevisions(const VcsJsonNode& list, const char* entryStep, const char* listStep, std::vector<Revision>& out,
                   ReadOwnMember readOwnMember)
{
    out.clear();
    for (const VcsJsonNode& element : list.children) {
        if (!isObject(entryStep, element)) {
            VCS_ERR(listStep, "Revision entry parsing:%d Skipping and continuing.", -1);
            continue;
        }
        Revision r;
        for (const VcsJsonNode& m : element.children) {
            if (!readSharedRevisionMember(m, r))
                readOwnMember(m, r);
        }
        out.push_back(r);
    }
}

void readPostRevisions(const VcsJsonNode& list, std::vector<VcsV1PostRevision>& out)
{
    readRevisions(list, "parseRevision", "parseRevisionListArray", out, [](const VcsJsonNode&, VcsV1PostRevision&) {});
}

void readGetRevisions(const VcsJsonNode& list, std::vector<VcsV1Revision>& out)
{
    readRevisions(list, "parseGetRevision", "parseGetRevisionListArray", out,
                  [](const VcsJsonNode& m, VcsV1Revision& r) {
                      if (m.key == "noVQR" && (m.type == VCS_JSON_TRUE || m.type == VCS_JSON_FALSE))
                          r.noVQR = m.type == VCS_JSON_TRUE;
                      else if (isString(m, "downloadUrl"))
                          r.downloadUrl = m.text;
                  });
}

} // namespace

int VcsV1Parse_PostFileMetadata(const std::string& body, VcsV1PostFileMetadataResponse& out)
{
    out.clear();
    VcsJsonNode root;
    if (!VcsJson_Parse(body, root)) {
        VCS_ERR("VcsV1_share_postFileMetadata", "cJSON2_Parse error!%.*s", VCS_BODY_ARGS(body));
        return -1;
    }
    if (!isObject("parseVcsPostFileMetadataResponse", root)) {
        VCS_ERR("VcsV1_share_postFileMetadata", "parseVcsPostFileMetadataResponse:%d, %.*s", -1, VCS_BODY_ARGS(body));
        return -1;
    }
    for (const VcsJsonNode& m : root.children) {
        if (isNumber(m, "compId"))
            out.compId = m.u64();
        else if (isNumber(m, "originDevice"))
            out.originDevice = m.u64();
        else if (isNumber(m, "numOfRevisions"))
            out.numOfRevisions = m.u64();
        else if (isString(m, "name"))
            out.name = m.text;
        else if (isArray(m, "revisionList"))
            readPostRevisions(m, out.revisionList);
    }
    return 0;
}

int VcsV1Parse_GetFileMetadata(const std::string& body, VcsV1FileMetadataResponse& out)
{
    out.clear();
    VcsJsonNode root;
    if (!VcsJson_Parse(body, root)) {
        VCS_ERR("VcsV1_getFileMetadata", "Failed cJSON2_Parse(%.*s)", VCS_BODY_ARGS(body));
        return -1;
    }
    if (!isObject("parseVcsGetFileMetadataResponse", root)) {
        VCS_ERR("VcsV1_getFileMetadata", "parseVcsGetFileMetadataResponse:%d", -1);
        return -1;
    }
    for (const VcsJsonNode& m : root.children) {
        if (isNumber(m, "compId")) {
            out.compId = m.u64();
        } else if (isNumber(m, "originDevice")) {
            out.originDevice = m.u64();
        } else if (isNumber(m, "numOfRevisions")) {
            out.numOfRevisions = m.u64();
        } else if (isString(m, "name")) {
            out.name = m.text;
        } else if (isString(m, "opaqueMetadata")) {
            out.opaqueMetadata = m.text;
        } else if (isString(m, "lastChangedNanoSecs")) {
            out.lastChangedNanoSecs = m.u64();
        } else if (isString(m, "createDateNanoSecs")) {
            out.createDateNanoSecs = m.u64();
        } else if (isArray(m, "revisionList")) {
            readGetRevisions(m, out.revisionList);
        } else if (isArray(m, "recipientList")) {
            out.recipientList.clear();
            for (const VcsJsonNode& e : m.children)
                if (e.type == VCS_JSON_STRING)
                    out.recipientList.push_back(e.text);
        }
    }
    return 0;
}

int VcsV1_getAccessInfo(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, int debug,
                        VcsAccessInfo& accessInfo)
{
    static const char* const op = "VcsV1_getAccessInfo";
    accessInfo.clear();
    const std::string url = datasetPath(session, "accessinfo", datasetId) + "?method=PUT";
    int rv = prepare(op, session, request, url, debug);
    if (rv != 0)
        return rv;
    std::string response;
    rv = request.Get(response);
    if (rv != 0) {
        VCS_TRANSFER_ERR(rv, op, "http GET returned:%d", rv);
        return rv;
    }
    rv = vcs_translate_http_status_code(request.GetStatusCode());
    if (rv != 0) {
        VCS_ERR(op, "translateHttpStatusCode:%d, dset:%llu", rv, (ull)datasetId);
    } else {
        VcsJsonNode root;
        if (!VcsJson_Parse(response, root)) {
            VCS_ERR(op, "Failed cJSON2_Parse(%.*s)", VCS_BODY_ARGS(response));
            rv = -1;
        } else {
            rv = parseVcsAccessInfoResponse(root, accessInfo);
            if (rv != 0)
                VCS_ERR(op, "parseVcsAccessInfoResponse:%d", rv);
        }
    }
    if (rv != 0) {
        accessInfo.clear();
        vcs_log_failed_answer(op, rv, url, response);
    }
    return rv;
}

int VcsV1_share_postFileMetadata(const VcsSession& session, VPLHttp2& request, uint64_t datasetId,
                                 const std::string& path, uint64_t lastChanged, uint64_t createDate, uint64_t size,
                                 int hasOpaqueMetadata, const std::string& opaqueMetadata, int hasContentHash,
                                 const std::string& contentHash, uint64_t updateDevice, const std::string& accessUrl,
                                 int debug, VcsV1PostFileMetadataResponse& result)
{
    static const char* const op = "VcsV1_share_postFileMetadata";
    result.clear();
    // The service keeps whole seconds; a time before the first second would
    // be recorded as 1970 itself, so such a caller is refused here.
    if (lastChanged < 1000000 || createDate < 1000000) {
        VCS_ERR(op, "Cannot be 0,:(%llu->%llu),(%llu->%llu)", (ull)lastChanged, (ull)(lastChanged / 1000000),
                (ull)createDate, (ull)(createDate / 1000000));
        return CCD_ERROR_PARAMETER;
    }
    // Written by the JSON library: every text member (the access URL too)
    // is escaped, so no metadata, hash or URL can break the document.
    nlohmann::ordered_json json;
    json["lastChanged"] = lastChanged / 1000000;
    json["createDate"] = createDate / 1000000;
    json["size"] = size;
    if (hasOpaqueMetadata == 1)
        json["opaqueMetadata"] = opaqueMetadata;
    if (hasContentHash == 1)
        json["contentHash"] = contentHash;
    json["updateDevice"] = updateDevice;
    json["accessUrl"] = accessUrl;
    const std::string body = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const std::string url =
        datasetPath(session, "filemetadata", datasetId) + "/" + vcs_u64(updateDevice) + "/" + encodedPath(path);

    int rv = prepare(op, session, request, url, debug);
    if (rv != 0)
        return rv;
    if (debug == 1) {
        VCS_LOG(LOG_LEVEL_ALWAYS, op, "Url:%s", url.c_str());
        VCS_LOG(LOG_LEVEL_ALWAYS, op, "Body:%s", body.c_str());
    }
    std::string response;
    rv = request.Post(body, response);
    if (rv != 0) {
        VCS_TRANSFER_ERR(rv, op, "http POST returned:%d", rv);
        return rv;
    }
    if (debug == 1)
        VCS_LOG(LOG_LEVEL_ALWAYS, op, "DEBUG data:%.*s", VCS_BODY_ARGS(response));
    rv = vcs_translate_http_status_code(request.GetStatusCode());
    if (rv != 0) {
        VCS_ERR(op, "translateHttpStatusCode:%d, dset:%llu,path:%s", rv, (ull)datasetId, path.c_str());
        return rv;
    }
    return VcsV1Parse_PostFileMetadata(response, result);
}

int VcsV1_getFileMetadata(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                          uint64_t compId, int debug, VcsV1FileMetadataResponse& result)
{
    static const char* const op = "VcsV1_getFileMetadata";
    result.clear();
    const std::string url =
        datasetPath(session, "filemetadata", datasetId) + "/" + encodedPath(path) + "?compId=" + vcs_u64(compId);
    int rv = prepare(op, session, request, url, debug);
    if (rv != 0)
        return rv;
    std::string response;
    rv = request.Get(response);
    if (rv != 0) {
        VCS_TRANSFER_ERR(rv, op, "http GET returned:%d", rv);
        return rv;
    }
    rv = vcs_translate_http_status_code(request.GetStatusCode());
    if (rv != 0)
        VCS_ERR(op, "vcs_translate_http_status_code:%d, dset:%llu,path:%s", rv, (ull)datasetId, path.c_str());
    else
        rv = VcsV1Parse_GetFileMetadata(response, result);
    if (rv != 0)
        vcs_log_failed_answer(op, rv, url, response);
    return rv;
}

int VcsV1_putPreview(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                     uint64_t compId, uint64_t revision, const std::string& previewPath, int debug)
{
    static const char* const op = "VcsV1_putPreview";
    const std::string url = datasetPath(session, "preview", datasetId) + "/" + encodedPath(path) +
                            "?compId=" + vcs_u64(compId) + "&revision=" + vcs_u64(revision);
    int rv = prepare(op, session, request, url, debug);
    if (rv != 0)
        return rv;
    if (debug == 1)
        VCS_LOG(LOG_LEVEL_ALWAYS, op, "Url:%s", url.c_str());
    std::string response;
    rv = request.Put(previewPath, nullptr, nullptr, response);
    if (rv != 0) {
        VCS_TRANSFER_ERR(rv, op, "http PUT(%s) returned:%d", previewPath.c_str(), rv);
        return rv;
    }
    int status = request.GetStatusCode();
    rv = vcs_translate_http_status_code(status);
    if (rv != 0) {
        VCS_ERR(op, "translateHttpStatusCode:%d, dset:%llu,path:%s, status:%d", rv, (ull)datasetId, path.c_str(),
                status);
        return rv;
    }
    return 0;
}
