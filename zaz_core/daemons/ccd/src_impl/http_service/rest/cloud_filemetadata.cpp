// The "filemetadata" resource of /cloud: the storage's metadata of one file,
// relayed as the storage wrote it, or (version 1) its component id, revision
// and size.
#include <cinttypes>

#include "HttpStream.h"
#include "ccd_error.h"
#include "cloud_storage.h"
#include "handler_iot.h"
#include "log.h"
#include "vcs_ops.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

// Looks up one file in the storage and answers with its metadata as JSON. The entry point admits
// GET only, checks the number of segments and picks a reader. Both readers check and build the
// cloud path, open a session, settle the component id and then ask for the metadata, in that
// order, because each step needs the one before. Errors return as a code and a detail text for the
// entry point to translate. The constant is the one failed lookup that CompIdOf leaves unlogged.
constexpr int kVcsNoSuchPath = -35352;
const char kCompIdHeader[] = "X-yub-compId";

// The component id of the path: from the request header when given, else
// looked up in the storage.
int CompIdOf(HttpStream* hs, const VcsSession& session, const VcsDataset& dataset, const std::string& cloudPath,
             uint64_t& compId)
{
    std::string given;
    // A result of 0 means the header is there. It saves one round trip to the storage, and the id
    // then goes out together with the path in the metadata request.
    if (hs->GetReqHeader(kCompIdHeader, given) == 0) {
        compId = CloudLeadingU64(given);
        return 0;
    }
    VPLHttp2 request;
    int rv = vcs_get_comp_id(session, request, dataset, cloudPath, 1, compId);
    if (rv != 0 && rv != kVcsNoSuchPath) {
        LOG_ERROR("vcs_get_comp_id(%" PRIu64 ", %s):%d", dataset.id, cloudPath.c_str(), rv);
    }
    return rv;
}

} // namespace

int Handler_iot::handle_cloud_filemetadata()
{
    if (hs->GetMethod() != "GET") {
        // This already answers the client, so the 0 is returned directly and the error translation
        // is passed by.
        replyMethodNotAllowed(hs, "GET");
        return 0;
    }
    std::string detail;
    int rv = 0;
    // Five is the least that either form can use: the dataset id is at index 3, and the general
    // path begins at index 4.
    if (uriSegments.size() < 5) {
        rv = CCD_ERROR_REST_MALFORMED_REQUEST;
        detail = "Invalid URI:" + uri;
    } else if (uriSegments[1] == "v1") {
        // Version 1 has the device at index 4 and the file at index 5, or a directory and a file
        // at 5 and 6, hence six or seven segments.
        if (uriSegments.size() == 6 || uriSegments.size() == 7) {
            rv = handle_cloud_filemetadata_get_v1(detail);
        } else {
            rv = CCD_ERROR_REST_MALFORMED_REQUEST;
            detail = "Invalid URI:" + uri;
        }
    } else {
        rv = handle_cloud_filemetadata_get(detail);
    }
    return translateReturnCodeForErrorHttpResponse(__LINE__, rv, detail);
}

int Handler_iot::handle_cloud_filemetadata_get(std::string& detail)
{
    std::string parent, name, cloudPath;
    // Only cloudPath is used afterwards; parent and name are filled because the uploads share this
    // helper.
    int rv = cloudGeneralPath(parent, name, cloudPath, detail);
    if (rv != 0) {
        return rv;
    }
    VcsSession session;
    rv = CloudSession(session, detail);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{CloudLeadingU64(uriSegments[3]), kCloudFileCategory};
    uint64_t compId = 0;
    rv = CompIdOf(hs, session, dataset, cloudPath, compId);
    if (rv != 0) {
        return rv;
    }
    std::string document;
    {
        VPLHttp2 request;
        rv = vcs_get_file_metadata_http_response(session, request, dataset, cloudPath, compId, 1, document);
    }
    if (rv != 0) {
        LOG_ERROR("vcs_get_file_metadata(%" PRIu64 ",%s):%d", compId, cloudPath.c_str(), rv);
        return rv;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, document, HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_iot::handle_cloud_filemetadata_get_v1(std::string& detail)
{
    std::string cloudPath;
    int rv = cloudV1SourcePath(cloudPath, detail);
    if (rv != 0) {
        return rv;
    }
    VcsSession session;
    rv = CloudSession(session, detail);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{CloudLeadingU64(uriSegments[3]), kCloudFileCategory};
    uint64_t compId = 0;
    rv = CompIdOf(hs, session, dataset, cloudPath, compId);
    if (rv != 0) {
        return rv;
    }
    VcsFileMetadataResponse metadata;
    {
        VPLHttp2 request;
        rv = vcs_get_file_metadata(session, request, dataset, cloudPath, compId, 1, metadata);
    }
    if (rv != 0) {
        LOG_ERROR("vcs_get_file_metadata(%" PRIu64 ",%s):%d", compId, cloudPath.c_str(), rv);
        return rv;
    }
    // Element 0 is read below, so an empty list must not get past this point, and with two
    // revisions there would be no single one to report.
    if (metadata.revisionList.size() != 1) {
        LOG_ERROR("RevisionList for (%" PRIu64 ",%s) not 1 but %zu", compId, cloudPath.c_str(),
                  metadata.revisionList.size());
        detail = "RevisionListErr(" + cloudPath + ")";
        return CCD_ERROR_REST_INTERNAL;
    }
    // The ids are written as strings and the size as a number, as in
    // {"compId":"77","revisionId":"3","size":1024}. A 64-bit id can exceed what a JSON reader
    // using doubles keeps exactly. All three values are plain digits, so nothing needs escaping.
    const std::string body = "{\"compId\":\"" + std::to_string(compId) + "\",\"revisionId\":\"" +
                             std::to_string(metadata.revisionList[0].revision) +
                             "\",\"size\":" + std::to_string(metadata.revisionList[0].size) + "}";
    HttpSvc_Utils_SetCompleteResponse(hs, 200, body, HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
