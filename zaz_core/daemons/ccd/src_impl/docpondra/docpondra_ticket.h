// The cloud-document request being carried out: the queue creates it from
// its request row and hands it to the ticket handler, whose storage calls
// read these fields. The queue's own bookkeeping (progress, result, the
// running transfer and its mutex) joins it with the queue itself.
#pragma once

#include <cstdint>
#include <string>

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
    uint64_t mtime = 0; // last-changed time, passed to the service unchanged
};
