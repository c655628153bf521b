// Object downloads from the storage data path for a transfer record: the
// access info comes from the storage proxy, then one GET of the access URL
// runs on the caller's thread (on the record's request object when it has
// one, so that its owner can cancel it from another thread).
#pragma once

#include <cstdint>
#include <string>

class VPLHttp2;
struct VcsTransaction;
struct DocPondraTicket;

// The record's response body holds at most this much while no file takes it.
#define VCS_S3_RESPONSE_BODY_MAX 32768
// How long a piece waits for room in the response body.
#define VCS_S3_BODY_WAIT_US 30000000ULL

// One revision of the cloud file that the record's request URI names
// ("/clouddoc/file/<path>?..." or "/vcs/file/<datasetId>/<path>?...") into
// the record's open file (or its response body when it has none). Reads the
// file's size from its metadata first, forwards an acceptable "Range" of the
// request, and prepares the response header a local media client expects.
// Only a 2xx answer's body is kept. 0 or a negative code.
int S3_getFile(VcsTransaction* transaction);

// The same file into the record's open file and, piece by piece as it
// arrives, to the record's stream (either may be absent). The stream gets
// status 200 with the first piece of a 2xx answer; an error answer's status
// is relayed with no body, and nothing of it reaches the file. A file that
// fails part-way is closed (its handle becomes -1) while the stream goes on.
int S3_getFile2HttpStreamAndFile(VcsTransaction* transaction);

int s3_get_recv_callback(VPLHttp2* http, void* ctx, const char* buf, uint32_t count);
int s3_write_file_and_httpstream_callback(VPLHttp2* http, void* ctx, const char* buf, uint32_t count);
void s3_progress_callback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar);

// ---- uploads ------------------------------------------------------------------
//
// A positive result is a drop code: the job can never succeed (the service
// refused it for good, or the local file cannot be read) and is removed
// without a retry. A negative result is retried later.


// Puts the local file through an access URL of the dataset and records it
// as the new revision of path (percent-encoded by the caller); answer
// receives the record's answer. http, when given, carries the PUT so that
// its owner can cancel it. A file whose size, modification or change time
// moved while it was sent is not recorded: VPL_ERR_AGAIN, to be sent again.
int S3_putFileSyncUp(const std::string& serviceWord, const std::string& path, uint64_t time, uint64_t userId,
                     uint64_t datasetId, int hasBaseRevision, uint64_t baseRevision, uint64_t compId,
                     const std::string& contentType, const std::string& localPath, VPLHttp2* http, std::string& answer);
// The content of a cloud-document upload request into the user's "Cloud
// Doc" dataset, then its record and, when it has one, its preview. The
// ticket's connection is the running PUT, so that a cancel stops it
// (-9087); compid, baserev and mtime come from the record's answer.
int S3_putFile(DocPondraTicket* ticket);
void s3_put_progress_callback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar);

// Reads the storage service's answer about a file's revisions: "compId"
// into compid, the highest "revision" into baserev (unchanged when none
// is above 0), and that revision's "lastChanged" (seconds) into mtime in
// microseconds, 0 when it has none. Member names are compared without
// regard to case when caseBlind. An answer that does not parse changes
// nothing and gives -1.
int VcsCloudDoc_ReadRevisions(const std::string& answer, bool caseBlind, uint64_t& compid, uint64_t& baserev,
                              uint64_t& mtime);
