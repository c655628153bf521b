// The cloud-document request being carried out: the queue creates it from
// its request row and hands it to the ticket handler, whose storage calls
// read these fields and write the service's answer back into them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class VPLHttp2;

struct DocPondraTicket {
    uint64_t id = 0;  // request id
    uint64_t uid = 0; // user id
    uint64_t did = 0; // dataset id
    std::string dloc; // dataset location
    // Component id (0 when not known) and base revision; hasBaserev says
    // whether baserev came from the request row.
    uint64_t compid = 0;
    uint64_t baserev = 0;
    bool hasBaserev = false;
    std::string docname;  // the document's path in the dataset
    std::string conttype; // content type
    int type = 0;         // 1 upload, 2 rename, 3 delete
    std::string fpath;    // the queue's copy of the content
    std::string tpath;    // the queue's copy of the preview picture; empty when none
    std::string name;
    std::string newname;
    uint64_t mtime = 0; // last-changed time, microseconds

    // Progress of the running transfers, read by the status query while the
    // transfer's own thread writes them.
    std::atomic<bool> inProgress{false};
    std::atomic<uint64_t> xferTotal1{0};
    std::atomic<uint64_t> xferDone1{0};
    std::atomic<uint64_t> xferTotal2{0};
    std::atomic<uint64_t> xferDone2{0};

    int result = 0; // the request's outcome, set by the handler

    // The running transfer, so that a cancel from another thread can stop
    // it; set and cleared by the handler's thread under mutex.
    std::mutex mutex;
    VPLHttp2* connection = nullptr;
};
