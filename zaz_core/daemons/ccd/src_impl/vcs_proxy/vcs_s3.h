// Object downloads from the storage data path for a transfer record: the
// access info comes from the storage proxy, then one GET of the access URL
// runs on the caller's thread (on the record's request object when it has
// one, so that its owner can cancel it from another thread).
#pragma once

#include <cstdint>

class VPLHttp2;
struct VcsTransaction;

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
