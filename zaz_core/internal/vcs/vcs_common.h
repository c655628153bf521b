// What every operation of the storage client shares: the session headers,
// the translation of HTTP statuses and in-body service errors into engine
// codes, the answer parsers, and the one request sequence.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ccd_error.h"
#include "vcs_json.h"
#include "vcs_types.h"

class VPLHttp2;

// Adds the session headers for the given protocol version: "X-vq-version"
// (only above 1), "X-vq-userId", "X-vq-deviceId" (only when not 0),
// "X-vq-sessionHandle" (signed), "X-vq-serviceTicket" (Base64) and
// "Content-Type: application/json". The first refusal ends it.
int addSessionHeadersHelper(const VcsSession& session, VPLHttp2& request, unsigned version);
// Version 3, the form of every REST operation.
int addSessionHeaders(const VcsSession& session, VPLHttp2& request);

// 2xx 0; 401 and 5xx CCD_ERROR_TRANSIENT; other 4xx CCD_ERROR_HTTP_REQUEST;
// anything else CCD_ERROR_USER_ID_ZERO (-14143).
int vcs_translate_http_status_code(int status);

// True when a (2xx) body begins "ERRCODE(" + four digits + ")"; code is then
// -(30000 + the number), else 0.
bool parseVcsErrCode(const std::string& body, int& code);

// Answer parsers. Each clears its record first and leaves it cleared after a
// failure. The node forms take an already parsed answer; the text forms parse
// it too (-1 when the text is not JSON) and log a failure under the parser's
// name.
// Access info: 0, -2 (object without members) or -3 (not an object).
int parseVcsAccessInfoResponse(const VcsJsonNode& root, VcsAccessInfo& out);
// File metadata and one revision: 0, or -1 for a missing node or one that is
// not an object. Bad revisions are dropped, the rest kept.
int parseVcsFileMetadataResponse(const VcsJsonNode* node, VcsFileMetadataResponse& out);
int parseRevision(const VcsJsonNode* node, VcsRevision& out);

int VcsParse_AccessInfo(const std::string& body, VcsAccessInfo& out);
int VcsParse_FileMetadata(const std::string& body, VcsFileMetadataResponse& out);
int VcsParse_GetDir(const std::string& body, VcsGetDirResponse& out);
int VcsParse_MakeDir(const std::string& body, VcsMakeDirResponse& out);
int VcsParse_CompId(const std::string& body, uint64_t& compId);
int VcsParse_DatasetInfo(const std::string& body, uint64_t& currentVersion);

// ---------------------------------------------------------------------------
// The request sequence shared by every operation (internal to the storage
// client, declared here for its operation files).

using VcsQuery = std::vector<std::pair<std::string, std::string>>;

// urlPrefix + "/vcs/" + category + "/" + word + "/" + dataset id, then, with a
// path, "/" + the path without leading or trailing "/" and percent-encoded
// with "/" kept, then "?" + the "&"-joined pairs.
std::string vcs_make_url(const VcsSession& session, const VcsDataset& dataset, const char* word,
                         const std::string* path, const VcsQuery& query);

struct VcsCall {
    const char* op;     // operation name, the function name of its log lines
    const char* method; // "GET", "POST" or "DELETE"
    std::string url;
    std::string body;    // sent with POST (possibly empty)
    bool jsonBody;       // the body is logged with debug 1
    std::string context; // what a status failure is logged with
    int debug;
    // Reads the answer after a 2xx status without ERRCODE; empty: the
    // answer is ignored.
    std::function<int(const std::string& body)> parse;
};

// Runs the sequence from SetDebug to the final warning and returns the
// result; the whole answer body is left in response.
int vcs_run_request(const VcsSession& session, VPLHttp2& request, const VcsCall& call, std::string& response);

// Logs the frame's final warning for a failure found after the send.
void vcs_log_failed_answer(const char* op, int rv, const std::string& url, const std::string& response);

// Unsigned decimal text, the form of every number in URLs.
std::string vcs_u64(uint64_t value);
