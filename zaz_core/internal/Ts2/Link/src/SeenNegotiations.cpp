#include "SeenNegotiations.h"

#include "esc_hash.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"

namespace Ts2 {
namespace Link {

namespace {

// Told apart from any other digest of the same bytes.
const char kDigestLabel[] = "ts2 link negotiation";
const size_t kKeyBlockSize = 64;
const size_t kIvSize = 16;

void PutU64(uint8_t* out, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        out[i] = (uint8_t)v;
        v >>= 8;
    }
}

bool WriteAll(VPLFile_handle_t h, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = VPLFile_Write(h, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

} // namespace

SeenNegotiations::SeenNegotiations(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

SeenNegotiations& SeenNegotiations::Process()
{
    static SeenNegotiations memory;
    return memory;
}

bool SeenNegotiations::Remember(uint64_t userId, uint64_t deviceId, const uint8_t* iv, const uint8_t* keyBlock)
{
    uint8_t ids[16];
    PutU64(ids, userId);
    PutU64(ids + 8, deviceId);
    CSL_Sha256Context ctx;
    uint8_t digest[kDigestSize];
    CSL_ResetSha256(&ctx);
    CSL_InputSha256(&ctx, reinterpret_cast<const uint8_t*>(kDigestLabel), sizeof(kDigestLabel));
    CSL_InputSha256(&ctx, ids, sizeof(ids));
    CSL_InputSha256(&ctx, iv, kIvSize);
    CSL_InputSha256(&ctx, keyBlock, kKeyBlockSize);
    CSL_ResultSha256(&ctx, digest);
    const Digest d(reinterpret_cast<const char*>(digest), sizeof(digest));

    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.count(d) != 0) {
        return false;
    }
    add(d);
    if (!path_.empty()) {
        VPLFile_handle_t h = VPLFile_Open(path_.c_str(),
                                          VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_APPEND,
                                          0600);
        if (!VPLFile_IsValidHandle(h) || !WriteAll(h, d)) {
            LOG_WARN("SeenNegotiations: cannot add to %s", path_.c_str());
        } else {
            fileEntries_++;
        }
        if (VPLFile_IsValidHandle(h)) {
            VPLFile_Close(h);
        }
        // The file holds what was forgotten too: it is written anew before
        // it grows beyond twice the memory.
        if (fileEntries_ > 2 * capacity_) {
            rewriteLocked();
        }
    }
    return true;
}

int SeenNegotiations::KeepIn(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t entries = 0;
    VPLFile_handle_t h = VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
    if (VPLFile_IsValidHandle(h)) {
        char digest[kDigestSize];
        size_t have = 0;
        for (;;) {
            const ssize_t n = VPLFile_Read(h, digest + have, sizeof(digest) - have);
            if (n <= 0) {
                break;
            }
            have += (size_t)n;
            if (have == sizeof(digest)) {
                const Digest d(digest, sizeof(digest));
                if (seen_.count(d) == 0) {
                    add(d);
                }
                entries++;
                have = 0;
            }
        }
        VPLFile_Close(h);
    } else if (h != VPL_ERR_NOENT) {
        LOG_WARN("SeenNegotiations: cannot read %s: %d", path.c_str(), h);
        return h;
    }
    path_ = path;
    fileEntries_ = entries;
    // What the memory holds goes to the file at once: those remembered
    // before, and a torn last entry is dropped.
    rewriteLocked();
    return 0;
}

void SeenNegotiations::add(const Digest& d)
{
    order_.push_back(d);
    seen_.insert(d);
    while (order_.size() > capacity_) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
}

void SeenNegotiations::rewriteLocked()
{
    const std::string fresh = path_ + ".new";
    VPLFile_handle_t h = VPLFile_Open(
        fresh.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, 0600);
    if (!VPLFile_IsValidHandle(h)) {
        LOG_WARN("SeenNegotiations: cannot write %s: %d", fresh.c_str(), h);
        return;
    }
    std::string all;
    all.reserve(order_.size() * kDigestSize);
    for (const Digest& d : order_) {
        all += d;
    }
    const bool written = WriteAll(h, all) && VPLFile_Sync(h) == 0;
    VPLFile_Close(h);
    if (!written || VPLFile_Rename(fresh.c_str(), path_.c_str()) != 0) {
        LOG_WARN("SeenNegotiations: cannot write %s", path_.c_str());
        VPLFile_Delete(fresh.c_str());
        return;
    }
    fileEntries_ = order_.size();
}

} // namespace Link
} // namespace Ts2
