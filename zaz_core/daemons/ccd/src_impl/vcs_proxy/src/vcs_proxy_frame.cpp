// Credentials, dataset look-ups and the shared request steps of the proxy.
#include <string.h>

#include <memory>

#include "VcsTransaction.h"
#include "cache.h"
#include "cache_monitor.h"
#include "ccd_error.h"
#include "ccdi_rpc.pb.h"
#include "config.h"
#include "log.h"
#include "vcs_common.h"
#include "vcs_proxy.h"
#include "vcs_proxy_request.h"
#include "vpl_error.h"
#include "vplex_base64.h"
#include "virtual_device.h"

// Reads the user's session from the cache. Whatever the cache's code, the caller sees -1, and both
// outputs then keep their old values.
int VCSGetCredentials(uint64_t userId, uint64_t& sessionHandle, std::string& serviceTicket)
{
    VsdsSessionInfo session;
    int rv = Cache_GetSessionForVsdsCommon(&userId, -1, session);
    if (rv != 0) {
        LOG_ERROR("[%llu]: Cache_GetSessionForVsdsByUser fail %d", (unsigned long long)userId, rv);
        return -1;
    }
    sessionHandle = session.sessionHandle;
    serviceTicket = session.serviceTicket;
    return 0;
}

// Turns the cached session into the texts the request headers carry: the handle as a signed
// decimal, the ticket as base64. A handle with all 64 bits set becomes "-1". Both outputs are
// cleared first, so after a failure they are empty rather than left over from an earlier call.
int getCredential(uint64_t userId, std::string& sessionHandle, std::string& serviceTicket)
{
    sessionHandle.clear();
    serviceTicket.clear();
    uint64_t handle = 0;
    std::string ticket;
    if (VCSGetCredentials(userId, handle, ticket) != 0) {
        return -1;
    }
    if (ticket.empty()) {
        return -1;
    }
    // Base64 makes 4 characters of each started group of 3 bytes, plus one for the end of the
    // string: a ticket of 20 bytes needs 7 * 4 + 1 = 29. The terminator matters because buf is
    // read back as a C string below.
    size_t size = (ticket.size() + 2) / 3 * 4 + 1;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) {
        return -1;
    }
    VPL_EncodeBase64(ticket.data(), ticket.size(), buf.get(), &size, false, false);
    // The session handle is signed on the wire: a handle with the top bit
    // set goes out with a minus sign.
    sessionHandle = std::to_string((int64_t)handle);
    serviceTicket = buf.get();
    return 0;
}

// Adds the log line to the shared mapping, so callers can return the code without logging the
// status themselves. 0 means success.
int translateHttpStatusCode(int status)
{
    int rv = vcs_translate_http_status_code(status);
    if (rv != 0) {
        LOG_ERROR("HTTP error: %d", status);
    }
    return rv;
}

int VCS_getOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out)
{
    // The cached list first; a refresh from the directory service only when
    // the cache cannot give one at all.
    int rv = Cache_ListOwnedDatasets(userId, out, true);
    if (rv == 0) {
        return 0;
    }
    // The code of this second try is the one returned; that of the cache read is dropped.
    rv = Cache_ListOwnedDatasets(userId, out, false);
    if (rv == 0) {
        return 0;
    }
    LOG_ERROR("Failed to get list of owned datasets: uid=%llu err=%d", (unsigned long long)userId, rv);
    return rv;
}

namespace {

// Copies the first entry that match accepts; out is untouched if there is none. A list from the
// cache that lacks the dataset ends in CCD_ERROR_NOT_FOUND without a refresh, because
// VCS_getOwnedDatasets refreshes only when the cached read fails.
template <typename Match>
int findOwnedDataset(uint64_t userId, rudiz::vsDirectory::DatasetDetail& out, Match match)
{
    ccd::ListOwnedDatasetsOutput list;
    int rv = VCS_getOwnedDatasets(userId, list);
    if (rv != 0) {
        return rv;
    }
    for (const auto& detail : list.dataset_details()) {
        if (match(detail)) {
            out = detail;
            return 0;
        }
    }
    return CCD_ERROR_NOT_FOUND;
}

// Host and port as they stand in a URL, "host:443" for instance. An empty host name gives ":443",
// which VcsProxy_Prepare recognises by the leading colon.
std::string serverAddress(const rudiz::vsDirectory::DatasetDetail& detail)
{
    return detail.storageclusterhostname() + ":" + std::to_string(detail.storageclusterport());
}

} // namespace

int VCS_getOwnedDatasetDetail(uint64_t userId, const std::string& datasetName, rudiz::vsDirectory::DatasetDetail& out)
{
    return findOwnedDataset(userId, out, [&](const auto& d) { return d.datasetname() == datasetName; });
}

int VCS_getOwnedDatasetDetail(uint64_t userId, uint64_t datasetId, rudiz::vsDirectory::DatasetDetail& out)
{
    return findOwnedDataset(userId, out, [&](const auto& d) { return d.datasetid() == datasetId; });
}

// There is no result code: a failed look-up shows as an empty server. Callers may build their URL
// from it all the same, since VcsProxy_Prepare refuses a URL without a host.
void VCS_getServer(std::string& server, uint64_t userId, const std::string& datasetName)
{
    server.clear();
    rudiz::vsDirectory::DatasetDetail detail;
    int rv = VCS_getOwnedDatasetDetail(userId, datasetName, detail);
    if (rv != 0) {
        LOG_ERROR("Failed to find dataset: name=%s err=%d", datasetName.c_str(), rv);
        return;
    }
    server = serverAddress(detail);
}

void VCS_getServer(std::string& server, uint64_t userId, uint64_t datasetId)
{
    server.clear();
    rudiz::vsDirectory::DatasetDetail detail;
    int rv = VCS_getOwnedDatasetDetail(userId, datasetId, detail);
    if (rv != 0) {
        LOG_ERROR("Failed to find dataset: id=%llu err=%d", (unsigned long long)datasetId, rv);
        return;
    }
    server = serverAddress(detail);
}

// Looks up the id by name. datasetId is 0 after a failed look-up, but holds the real id when the
// code is CCD_ERROR_DATASET_SUSPENDED, so a non-zero result does not always mean there is no id.
int VCS_getDatasetID(uint64_t userId, const std::string& datasetName, uint64_t& datasetId)
{
    datasetId = 0;
    rudiz::vsDirectory::DatasetDetail detail;
    int rv = VCS_getOwnedDatasetDetail(userId, datasetName, detail);
    if (rv == CCD_ERROR_NOT_FOUND) {
        // An account has no backup stream until its backup is first turned
        // on, and the photo download looks for it on every cycle: a dataset
        // the account does not own is an answer, not an error.
        LOG_INFO("No dataset: name=%s err=%d", datasetName.c_str(), rv);
        return rv;
    }
    if (rv != 0) {
        LOG_ERROR("Failed to find dataset: name=%s err=%d", datasetName.c_str(), rv);
        return rv;
    }
    // Callers that pause on a suspended dataset still need its id.
    datasetId = detail.datasetid();
    if (detail.suspendedflag()) {
        LOG_WARN("Dataset(%s,%llu) suspended.", datasetName.c_str(), (unsigned long long)datasetId);
        return CCD_ERROR_DATASET_SUSPENDED;
    }
    return 0;
}

// Only logs; ctx is printed and never dereferenced, which is why VCSgetPreview can pass a null
// one.
void vcs_progress_callback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar)
{
    LOG_DEBUG("vcs GET Progress CB: http(%p), ctx(%p), total(%llu), sofar(%llu)", (void*)http, ctx,
              (unsigned long long)total, (unsigned long long)sofar);
}

// ---- the shared request steps ------------------------------------------------

std::string VcsProxy_Url(const std::string& server, const std::string& path)
{
    return "https://" + server + path;
}

// Refuses blanks and control characters anywhere in the text, and "." or ".." as a whole segment
// before the "?". "a/../b" is refused, while "a/..b" and "a?x=../b" pass. An empty text passes, so
// a caller that needs a path must test for that itself.
bool VcsProxy_PathIsSafe(const std::string& path)
{
    // The unsigned type matters: as a signed char, a UTF-8 byte of 0x80 or more would be negative
    // and count as a control character.
    for (unsigned char c : path) {
        if (c <= ' ' || c == 0x7f) {
            return false;
        }
    }
    // Only the path part counts: a query may hold anything the service reads.
    std::string p = path.substr(0, path.find('?'));
    size_t start = 0;
    // With "<=" the empty segment after a trailing slash is looked at too; the loop then ends at
    // the break, where no further slash is found.
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        size_t end = slash == std::string::npos ? p.size() : slash;
        std::string segment = p.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

// For a path that is put directly behind "host:port". Without the leading slash its text would
// join the address: "host:443" and "0/x" would give port 4430. Unlike the segment test in
// VcsProxy_PathIsSafe, the searches for "@", backslash and "//" cover the query as well.
bool VcsProxy_StoredUrlIsSafe(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path[1] == '/') {
        return false;
    }
    if (path.find('@') != std::string::npos || path.find('\\') != std::string::npos ||
        path.find("//") != std::string::npos) {
        return false;
    }
    return VcsProxy_PathIsSafe(path);
}

// Sets up a request completely except for method and body; callers send it only after a 0. The
// host test comes first, so a URL without a server fails before any credentials are fetched or
// attached.
int VcsProxy_Prepare(VPLHttp2& http, uint64_t userId, const std::string& url, const std::string& sessionHandle,
                     const std::string& serviceTicket, bool debug)
{
    // A dataset without a storage server leaves the host out: the HTTP
    // library would take the path's first word for the host, look it up and
    // send the credentials there.
    const size_t host = strlen("https://");
    if (url.compare(0, host, "https://") != 0 || url.size() == host || url[host] == '/' || url[host] == ':') {
        LOG_ERROR("No storage server for the request");
        return VPL_ERR_INVALID;
    }
    http.SetUri(url);
    http.SetTimeout(VCS_PROXY_TIMEOUT_US);
    std::string handle = sessionHandle;
    std::string ticket = serviceTicket;
    // The cached credentials are used only if both texts are empty. A caller that gives just one
    // of them has the pair sent as it is, with the other header empty.
    if (handle.empty() && ticket.empty()) {
        int rv = getCredential(userId, handle, ticket);
        if (rv != 0) {
            LOG_ERROR("getCredential failed!! ,%d", rv);
            return rv;
        }
    }
    http.AddRequestHeader("X-vq-userId", std::to_string(userId));
    http.AddRequestHeader("X-vq-sessionHandle", handle);
    http.AddRequestHeader("X-vq-serviceTicket", ticket);
    http.AddRequestHeader("X-vq-deviceId", std::to_string(VirtualDevice_GetDeviceId()));
    if (debug) {
        http.SetDebug(true);
    }
    http.useOnce();
    return 0;
}

// Joins the two ways a request can fail: a negative rv is returned as it is, otherwise the HTTP
// status decides. logFailure affects only the log line for the first.
int VcsProxy_Result(VPLHttp2& http, int rv, bool logFailure)
{
    if (rv < 0) {
        if (logFailure) {
            LOG_ERROR("VPLHttp_Request failed!, %d", rv);
        }
        return rv;
    }
    return translateHttpStatusCode(http.GetStatusCode());
}

// Prefers the transaction's own HTTP object, which stays the transaction's. A new one belongs to
// own, so the returned pointer is valid only as long as own is and must not be deleted.
VPLHttp2* VcsProxy_RequestObject(VcsTransaction& transaction, std::unique_ptr<VPLHttp2>& own)
{
    if (transaction.http != nullptr) {
        return transaction.http;
    }
    own.reset(new VPLHttp2());
    return own.get();
}
