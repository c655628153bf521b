// The "filechanges" resource of /cloud: the changes of a cloud-storage
// dataset since a version, as JSON. Version 1 reads the user's "IoT Files"
// dataset and names each change's source device.
#include <cinttypes>
#include <map>

#include <nlohmann/json.hpp>

#include "HttpStream.h"
#include "ccd_error.h"
#include "cloud_storage.h"
#include "handler_iot.h"
#include "log.h"
#include "vcs_ops.h"
#include "vpl_http_uri.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

// Asks the storage once for a dataset's changes and turns the answer into one JSON document. The
// entry point picks the version, and both helpers meet in sendFileChanges, where a flag decides
// where the dataset id comes from and how each name is shown. Failures come back as a code and a
// detail text, which the entry point hands to the error translation in one place. The limit here
// is both the default and the ceiling for the number of changes requested.
constexpr uint64_t kMaxChanges = 500;

// "1234/a.jpg" into 1234 and "a.jpg"; false for a name that is not of that
// form (logged).
bool SplitNameToSrcDeviceIdAndExposedName(const std::string& name, uint64_t& device, std::string& exposed)
{
    // Only the first slash splits, so "12/sub/a.jpg" gives device 12 and the exposed name
    // "sub/a.jpg".
    size_t slash = name.find('/');
    if (slash == std::string::npos) {
        LOG_ERROR("Missing forward-slash (%s)", name.c_str());
        return false;
    }
    const std::string deviceText = name.substr(0, slash);
    exposed = name.substr(slash + 1);
    // Catches "/a.jpg" and "12/". The exposed output is already written by now, so a caller may
    // use the outputs only after a true result.
    if (deviceText.empty() || exposed.empty()) {
        LOG_ERROR("Missing parameters (%s, %s, %s)", name.c_str(), deviceText.c_str(), exposed.c_str());
        return false;
    }
    if (!CloudAllDigits(deviceText)) {
        LOG_ERROR("srcDeviceId(%s, %s) contains non-digits.  Continuing anyways", name.c_str(), deviceText.c_str());
        return false;
    }
    // More digits than a device id holds name no device either.
    return HttpSvc_ParseDecimalU64(deviceText, device);
}

} // namespace

int Handler_iot::handle_cloud_filechanges()
{
    std::string detail;
    int rv = 0;
    // Version 1 takes no dataset id from the URI, so only the other branch needs a fourth segment.
    // sendFileChanges reads uriSegments[3] without testing the count again.
    if (apiVerNum == 1) {
        rv = handle_cloud_filechanges_helper_v1(detail);
    } else if (uriSegments.size() >= 4) {
        rv = handle_cloud_filechanges_helper(detail);
    } else {
        rv = CCD_ERROR_REST_MALFORMED_REQUEST;
        detail = "Invalid URI:" + uri;
    }
    return translateReturnCodeForErrorHttpResponse(__LINE__, rv, detail);
}

int Handler_iot::handle_cloud_filechanges_helper_v1(std::string& detail)
{
    return sendFileChanges(true, detail);
}

int Handler_iot::handle_cloud_filechanges_helper(std::string& detail)
{
    return sendFileChanges(false, detail);
}

int Handler_iot::sendFileChanges(bool v1, std::string& detail)
{
    std::map<std::string, std::string> query;
    VPLHttp_SplitQueryString(uri, query);
    uint64_t changeSince = 0;
    uint64_t max = kMaxChanges;
    if (query.count("changeSince") != 0) {
        changeSince = CloudLeadingU64(query["changeSince"]);
    }
    if (query.count("max") != 0) {
        // The client can lower the limit but not raise it: 20 stays 20, while 9000 becomes 500.
        max = std::min(CloudLeadingU64(query["max"]), kMaxChanges);
    }
    uint64_t datasetId = v1 ? 0 : CloudLeadingU64(uriSegments[3]);
    VcsSession session;
    uint64_t iotDatasetId = 0;
    // Both versions need the session; the dataset id found along with it is used by version 1
    // only.
    int rv = GetVcsSessionAndDatasetId(session, iotDatasetId);
    if (rv != 0) {
        // The caller gets one general code, so the number the lookup returned survives only in the
        // detail text and the log.
        detail = "GetVcsSessionAndDatasetId:" + std::to_string(rv);
        LOG_ERROR("%s", detail.c_str());
        return CCD_ERROR_REST_REMOTE_UNREACHABLE;
    }
    if (v1) {
        datasetId = iotDatasetId;
    }
    VcsGetDatasetChangesResponse changes;
    {
        VPLHttp2 request;
        rv = vcs_get_dataset_changes(session, request, VcsDataset{datasetId, kCloudFileCategory}, changeSince, max,
                                     false, 1, changes);
    }
    if (rv != 0) {
        detail = "vcs_get_dataset_changes(dsetId:" + std::to_string(datasetId) +
                 ",changeSince:" + std::to_string(changeSince) + ",maxEtnries:" + std::to_string(max) +
                 "):" + std::to_string(rv);
        LOG_ERROR("%s", detail.c_str());
        return CCD_ERROR_REST_REMOTE_UNREACHABLE;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const VcsDatasetChange& change : changes.changeList) {
        if (!v1) {
            list.push_back({{"path", change.name}, {"compId", change.compId}});
            continue;
        }
        uint64_t device = 0;
        std::string exposed;
        // A skipped entry does not stop the reply, so changeList can be shorter than the storage's
        // list while the version fields still cover the whole of it.
        if (!SplitNameToSrcDeviceIdAndExposedName(change.name, device, exposed)) {
            LOG_ERROR("Bad entry name(%s):%d, Continuing to not allow 1 a bad entry to mess up response",
                      change.name.c_str(), CCD_ERROR_INTERNAL);
            continue;
        }
        list.push_back({{"sourceDeviceId", device}, {"path", exposed}, {"compId", change.compId}});
    }
    nlohmann::ordered_json reply;
    reply["currentVersion"] = changes.currentVersion;
    // Without a next version the current one is repeated, so the field is present in each reply:
    // current 40 and no next version gives 40 twice.
    reply["nextVersion"] = changes.hasNextVersion ? changes.nextVersion : changes.currentVersion;
    reply["changeList"] = std::move(list);
    std::string body;
    body.reserve(4096);
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // of dump would throw on such a name.
    body = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    HttpSvc_Utils_AddStdRespHeaders(hs);
    // Taken from the finished text, because replaced bytes can change its length.
    hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(body.size()));
    hs->SetStatusCode(200);
    size_t written = 0;
    // Write may take only a part, so each round goes on at the offset reached: of 5000 bytes with
    // 4096 taken, the next call offers the last 904.
    while (written < body.size()) {
        ssize_t n = hs->Write(body.data() + written, body.size() - written);
        if (n <= 0) {
            LOG_ERROR("Write failed:%zd, written bytes:(%zu/%zu), but closing connection", n, written, body.size());
            // The status and the full length are set by now and part of the body may be out, so
            // this code is returned instead of one that asks for an error reply.
            return kReplyPartlySent;
        }
        written += (size_t)n;
    }
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
