// The file-metadata read for a file named by a local URI.
#include <cstring>

#include "config.h"
#include "log.h"
#include "vcs_proxy.h"
#include "vcs_proxy_request.h"

namespace {

// The closing slash is part of both prefixes, so that a longer first word such as "/vcsx/" does
// not match.
const char kCloudDocPrefix[] = "/clouddoc/";
const char kVcsPrefix[] = "/vcs/";

// A text shorter than the prefix compares as different, so it needs no length test.
bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Position of the n-th "/" of text (1-based), or npos.
size_t nthSlash(const std::string& text, int n)
{
    // npos doubles as "not started yet": the first search begins at 0, later ones just behind the
    // slash last found.
    size_t pos = std::string::npos;
    for (int i = 0; i < n; i++) {
        pos = text.find('/', pos == std::string::npos ? 0 : pos + 1);
        if (pos == std::string::npos) {
            break;
        }
    }
    return pos;
}

} // namespace

// Finds the dataset for the URI, then leaves the request to the overload below. A "/clouddoc/" URI
// takes the id from a look-up by name; a "/vcs/" URI carries it behind the third slash, so
// "/vcs/file/42/a.txt" gives 42.
int VCSreadFile_helper(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                       uint64_t deviceId, const std::string& uri, std::string& answer)
{
    uint64_t datasetId = 0;
    // Stays null for a "/vcs/" URI, and the overload then adds no prefixServiceName parameter.
    const char* prefixServiceName = nullptr;
    if (startsWith(uri, kCloudDocPrefix)) {
        int rv = VCS_getDatasetID(userId, VCS_PROXY_CLOUD_DOC_DATASET, datasetId);
        if (rv < 0) {
            LOG_ERROR("Failed to get datasetid: %d", rv);
            return -1;
        }
        prefixServiceName = "clouddoc";
    } else if (startsWith(uri, kVcsPrefix)) {
        size_t third = nthSlash(uri, 3);
        if (third == std::string::npos || third + 1 == uri.size()) {
            LOG_ERROR("Malformed URI %s", uri.c_str());
            return -1;
        }
        // Digits up to the first non-digit; none give 0, which no dataset has.
        for (size_t i = third + 1; i < uri.size() && uri[i] >= '0' && uri[i] <= '9'; i++) {
            datasetId = datasetId * 10 + (uint64_t)(uri[i] - '0');
        }
    } else {
        LOG_ERROR("Unexpected service name in uri: %s", uri.c_str());
        return -1;
    }
    return VCSreadFile_helper(userId, datasetId, sessionHandle, serviceTicket, deviceId, uri, prefixServiceName,
                              answer);
}

// Rewrites the URI to the server's "/vcs/filemetadata/" form and reads the answer. For a "/vcs/"
// URI datasetId only selects the server, while the id in the path is copied from the URI, so the
// two must agree. deviceId is only logged; the device header is filled by VcsProxy_Prepare.
int VCSreadFile_helper(uint64_t userId, uint64_t datasetId, const std::string& sessionHandle,
                       const std::string& serviceTicket, uint64_t deviceId, const std::string& uri,
                       const char* prefixServiceName, std::string& answer)
{
    LOG_INFO("VCSreadFile ====================================");
    LOG_INFO("transaction uid ======>%llu", (unsigned long long)userId);
    LOG_INFO("transaction device id======>%llu", (unsigned long long)deviceId);
    LOG_INFO("request ======>%s", uri.c_str());

    std::string server;
    VCS_getServer(server, userId, datasetId);
    std::string url = VcsProxy_Url(server, "/vcs/filemetadata/");
    if (startsWith(uri, kCloudDocPrefix)) {
        // The word after "/clouddoc/" is dropped: the dataset is the user's
        // cloud-document dataset, named by id.
        size_t slash = uri.find('/', strlen(kCloudDocPrefix));
        if (slash == std::string::npos) {
            LOG_ERROR("Unexpected format of URI %s", uri.c_str());
            return -1;
        }
        // The kept part starts with its slash: for dataset 42, "/clouddoc/w/d/a.txt" ends in
        // "42/d/a.txt".
        url += std::to_string(datasetId) + uri.substr(slash);
    } else if (startsWith(uri, kVcsPrefix)) {
        // "/vcs/<word>/<datasetId>/..." keeps its dataset; the word becomes
        // "filemetadata".
        size_t third = nthSlash(uri, 3);
        if (third == std::string::npos) {
            LOG_ERROR("Unexpected format of URI %s", uri.c_str());
            return -1;
        }
        // Skips the third slash, since url already ends with one.
        url += uri.substr(third + 1);
    } else {
        LOG_ERROR("Unexpected prefix in URI %s", uri.c_str());
        return -1;
    }
    // Testing uri is enough, as the rest of url comes from the server address, the id and fixed
    // words. It has to happen before the request is prepared.
    if (!VcsProxy_PathIsSafe(uri)) {
        LOG_ERROR("Unexpected format of URI %s", uri.c_str());
        return -1;
    }
    if (prefixServiceName != nullptr) {
        // The rewriting keeps the URI's query, so uri tells whether url already has a "?".
        url += (uri.find('?') == std::string::npos ? "?prefixServiceName=" : "&prefixServiceName=");
        url += prefixServiceName;
    }
    LOG_DEBUG("rewritten uri %s", url.c_str());
    LOG_INFO("VCSreadFile ====================================");
    LOG_INFO("transaction uid ======>%llu", (unsigned long long)userId);
    LOG_INFO("transaction device id======>%llu", (unsigned long long)deviceId);

    VPLHttp2 http;
    int rv = VcsProxy_Prepare(http, userId, url, sessionHandle, serviceTicket, ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        return rv;
    }
    rv = http.Get(answer);
    return VcsProxy_Result(http, rv, false);
}
