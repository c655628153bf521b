// The storage proxy: cloud storage requests made for a user id. Each call
// finds the dataset's storage server in the user's cached datasets, takes
// the user's session from the engine cache when the caller gives none, and
// carries one request on a request object of its own. Calls may run on any
// thread at once; none holds the cache lock while a request runs.
//
// Results: 0, or a negative code: -1 (no session, empty ticket, unusable URI
// or answer), -14101 (preview URI of the wrong form), -14105 (HTTP 4xx other
// than 401), -14143 (HTTP status outside 2xx, 4xx, 5xx), -14174 (no such
// owned dataset), -14179 (HTTP 401 or 5xx: retry later), -14182 (dataset
// suspended), the request object's codes, or the cache's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class VPLHttp2;
struct VcsTransaction;
struct DocPondraTicket;
namespace ccd {
class ListOwnedDatasetsOutput;
}
namespace rudiz {
namespace vsDirectory {
class DatasetDetail;
}
} // namespace rudiz

// The user's cloud-document dataset, on whose server the delete, move and
// preview-upload requests always go.
#define VCS_PROXY_CLOUD_DOC_DATASET "Cloud Doc"

// False for a local path or URI that must not reach the storage server as it
// stands: control characters, blanks, or a "." or ".." segment, which the
// request object would fold into a path of another operation or dataset.
bool VcsProxy_PathIsSafe(const std::string& path);
// The same for a URL path kept from an earlier answer and sent after the
// storage server's address as it stands: it must also begin with a single
// "/" and hold no "@", "\\" or "//", so that it names a path on that server
// and never another host.
bool VcsProxy_StoredUrlIsSafe(const std::string& path);

// ---- credentials and look-ups ----------------------------------------------

// The signed-in user's session handle and raw service ticket. 0 or -1.
int VCSGetCredentials(uint64_t userId, uint64_t& sessionHandle, std::string& serviceTicket);
// The same as header texts: the handle in signed decimal, the ticket in
// Base64. Both texts are emptied first; -1 when the user has no session or
// an empty ticket.
int getCredential(uint64_t userId, std::string& sessionHandle, std::string& serviceTicket);
// 2xx 0; 401 and 5xx -14179; other 4xx -14105; anything else -14143.
int translateHttpStatusCode(int status);

int VCS_getOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out);
// The first owned dataset of that exact name (or id). 0 or -14174, or the
// list's code.
int VCS_getOwnedDatasetDetail(uint64_t userId, const std::string& datasetName, rudiz::vsDirectory::DatasetDetail& out);
int VCS_getOwnedDatasetDetail(uint64_t userId, uint64_t datasetId, rudiz::vsDirectory::DatasetDetail& out);
// "host:port" of the dataset's storage server; empty when it is not found
// (a request to that address then fails in the request object).
void VCS_getServer(std::string& server, uint64_t userId, const std::string& datasetName);
void VCS_getServer(std::string& server, uint64_t userId, uint64_t datasetId);
// The named dataset's id (0 when not found). 0, -14182 for a suspended
// dataset (the id is still set), -14174, or the list's code.
int VCS_getDatasetID(uint64_t userId, const std::string& datasetName, uint64_t& datasetId);

void vcs_progress_callback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar);

// ---- session texts ------------------------------------------------------------
//
// Operations that take a session handle text and a service ticket text use
// them as given when either is non-empty, and the user's own credentials
// from the cache when both are empty.

// ---- uploads ----------------------------------------------------------------

// Records the content put at accessUrl as the new revision of the file at
// path (already percent-encoded) of the dataset. hasBaseRevision 1 sends
// baseRevision; compId 0 sends none. time 0 sends no dates. The service's
// answer goes to answer whenever the request completed; a 2xx answer must be
// JSON (-1 otherwise).
int VCSpostUpload(const std::string& serviceWord, const std::string& path, uint64_t time, uint64_t userId,
                  uint64_t datasetId, int hasBaseRevision, uint64_t baseRevision, uint64_t compId, std::string& answer,
                  const std::string& accessUrl, int64_t size);
// VCSpostUpload with the values of a cloud-document request.
int VCSpostUploadForTicket(const DocPondraTicket& ticket, std::string& answer, const std::string& accessUrl,
                           int64_t size);
// Puts the request's preview picture under the component id and the
// highest revision named in postAnswer (the answer of the metadata post).
int VCSuploadPreview(const DocPondraTicket& ticket, const std::string& postAnswer);

// ---- file metadata ------------------------------------------------------------

// The metadata of the file a local URI names: "/clouddoc/<word>/<path>" (the
// user's cloud-document dataset) or "/vcs/<word>/<datasetId>/<path>".
int VCSreadFile_helper(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                       uint64_t deviceId, const std::string& uri, std::string& answer);
// The same for a dataset already known; prefixServiceName may be null.
int VCSreadFile_helper(uint64_t userId, uint64_t datasetId, const std::string& sessionHandle,
                       const std::string& serviceTicket, uint64_t deviceId, const std::string& uri,
                       const char* prefixServiceName, std::string& answer);

// ---- delete and move (cloud-document dataset) -------------------------------

// pathAndQuery names the document and carries the service's parameters.
// httpStatus receives the status of a completed request and is left alone
// otherwise; answer receives its body.
int VCSdeleteFile(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                  const std::string& pathAndQuery, std::string& answer, int& httpStatus);
int VCSmoveFile(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                const std::string& pathAndQuery, std::string& answer, int& httpStatus);

// ---- access info, dataset changes, previews ----------------------------------

// Where the bytes of a file can be read ("GET") or written ("PUT"): the
// access URL and the headers to send there, appended to the two lists in
// the answer's order. category may be empty; version is sent as
// "X-vq-version" with a category only. locationName is only for the log.
int VCSgetAccessInfo(uint64_t userId, uint64_t datasetId, const std::string& sessionHandle,
                     const std::string& serviceTicket, const std::string& method, const std::string& path,
                     const std::string& contentType, const std::string& category, const std::string& version,
                     std::string& accessUrl, std::vector<std::string>& headerNames,
                     std::vector<std::string>& headerValues, const std::string& locationName);
int VCSgetAccessInfoForFile(uint64_t userId, uint64_t datasetId, const std::string& sessionHandle,
                            const std::string& serviceTicket, const std::string& method, const std::string& path,
                            const std::string& contentType, std::string& accessUrl,
                            std::vector<std::string>& headerNames, std::vector<std::string>& headerValues,
                            const std::string& locationName);

// One page of a dataset's change list. changeSince 0 and pageSize 0 are not
// sent; includeDeleted 1 asks for deleted entries. httpStatus is -1 until a
// status arrives.
int VCSgetDatasetChanges(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                         uint64_t datasetId, uint64_t changeSince, int pageSize, int includeDeleted, int& httpStatus,
                         std::string& answer);

// Downloads the preview the transaction's request URI names into the
// transaction's open file, on the transaction's request object when it has
// one (so that its owner can cancel it). fullPath 0: the URI is
// "/preview/<rest>", sent as "/vcs/preview/<rest>"; otherwise it is sent as
// it stands.
int VCSgetPreview(VcsTransaction& transaction, uint64_t datasetId, int fullPath);
int vcs_preview_recv_callback(VPLHttp2* http, void* ctx, const char* buf, uint32_t count);
