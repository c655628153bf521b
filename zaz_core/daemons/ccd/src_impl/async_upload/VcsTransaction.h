// The in-memory record of one transfer between a local request and the cloud
// storage: queued uploads are read into it, and the storage proxy and the
// local HTTP service keep their own transfers in it.
#pragma once

#include <stdint.h>

#include <string>

#include "http_response.h"
#include "vpl_fs.h"
#include "vpl_th.h"

class http_request;
class HttpStream;
class VPLHttp2;

struct VcsTransaction {
    // No request object; the default kind 0.
    VcsTransaction();
    // With a request object of its own, for a transfer of the given kind.
    explicit VcsTransaction(int kind);
    ~VcsTransaction();
    VcsTransaction(const VcsTransaction&) = delete;
    VcsTransaction& operator=(const VcsTransaction&) = delete;

    int kind = 0;
    int reserved = 0;
    HttpStream* stream = nullptr; // not owned
    // Flags of the storage proxy; the fourth is set once a download's
    // response headers are ready.
    uint8_t flags[4] = {0, 1, 0, 0};
    http_request* request = nullptr; // owned
    http_response response;          // status 500 until set
    uint64_t created = 0;            // monotonic microseconds
    uint64_t counters[2] = {0, 0};

    // A queue row.
    uint64_t id = 0;
    uint64_t uid = 0;
    uint64_t deviceid = 0;
    uint64_t sent = 0;
    uint64_t size = 0;
    std::string requestContent;
    int status = 0;

    VPLFile_handle_t file = VPLFILE_INVALID_HANDLE; // closed by the destructor
    // Guards the buffers shared with transfer callbacks; cond is signalled
    // when a consumer has taken buffered data.
    VPLMutex__t mutex;
    VPLCond__t cond;
    VPLFile_handle_t outFile = VPLFILE_INVALID_HANDLE; // not closed here
    int flag = 1;
    // The running transfer's client, so that another thread can cancel it;
    // owned and deleted by the destructor.
    VPLHttp2* http = nullptr;
};
