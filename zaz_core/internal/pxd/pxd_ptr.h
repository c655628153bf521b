// Owning handles for the rendezvous records, for C++ callers.
#ifndef ZAZ_PXD_PTR_H
#define ZAZ_PXD_PTR_H

#include <memory>

#include "pxd.h"

namespace pxd {

// The deleters hold no state, so a handle is as small as a raw pointer. unique_ptr skips the
// deleter for null, so a failed pxd_pack can be wrapped directly.
struct PacketFree {
    void operator()(pxd_packet_t* p) const { pxd_free_packet(p); }
};
// Call release() before passing a record to code that frees it, or it is freed twice.
struct RecordFree {
    void operator()(pxd_unpacked_t* r) const { pxd_free_unpacked(r); }
};
struct BlobFree {
    void operator()(pxd_blob_t* b) const { pxd_free_blob(b); }
};
struct KeyFree {
    void operator()(pxd_key_t* k) const { pxd_free_key(k); }
};
using PacketPtr = std::unique_ptr<pxd_packet_t, PacketFree>;
using RecordPtr = std::unique_ptr<pxd_unpacked_t, RecordFree>;
using BlobPtr = std::unique_ptr<pxd_blob_t, BlobFree>;
using KeyPtr = std::unique_ptr<pxd_key_t, KeyFree>;

} // namespace pxd

#endif
