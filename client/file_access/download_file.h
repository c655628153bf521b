// The local file a download writes: the target itself (a new or empty file,
// or the kept bytes of a resume), or a new temporary file beside it that
// replaces the target only once the download is complete and on disk. One
// writer at a time: every call takes the file's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fw_error.h"
#include "fw_file.h"
#include "fw_value.h"

namespace file_access {

inline constexpr const char* kNoHandleDomain = "File handle is nil";
inline constexpr int64_t kNoHandleCode = 789;
inline constexpr const char* kWriteFailedDomain = "File write failed";
inline constexpr int64_t kFreeSpaceCode = 456;

// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path);
// The free-space error when `needed` bytes do not fit in `free`; else none.
fw::ErrorPtr freeSpaceError(uint64_t needed, uint64_t free);

class DownloadFile {
public:
    explicit DownloadFile(std::string target) : target_(std::move(target)) {}
    ~DownloadFile() { discard(); }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    const std::string& target() const { return target_; }
    // Writes the target itself from `offset`; a missing target is created
    // (of this user only, never through a link) and `*created` set.
    fw::ErrorPtr openInPlace(uint64_t offset, bool* created);
    // Writes a new temporary file in the target's folder (random name, 0600,
    // made exclusively); a file open before is closed.
    fw::ErrorPtr openTemporary();
    // "File write failed" with the errno; 789 when no file is open.
    fw::ErrorPtr write(const fw::Data& data);
    // The download is complete: the file ends at `length`; a temporary file
    // is then put on disk and replaces the target. A failure leaves the target
    // as it was and removes the temporary file.
    fw::ErrorPtr commit(uint64_t length);
    // Closes the file; a temporary file is removed.
    void discard();

private:
    void closeLocked();

    const std::string target_;
    std::mutex mutex_;
    std::shared_ptr<fw::FileHandle> handle_;
    std::string temporaryPath_; // empty when writing in place
};

} // namespace file_access
