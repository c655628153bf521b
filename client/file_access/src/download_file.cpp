/*
 * Writes a download to disk, either straight into the target or into a hidden temporary file
 * beside it that takes the target's name at the end. One of the two open calls comes first, then
 * write() for each piece, then commit() or discard(), which both close the handle. The handle and
 * the temporary path are shared under one mutex, and a second open call drops what the first had
 * open.
 */
#include "download_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "connection_worker.h"
#include "fw_bundle.h"

#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_random.h"

namespace file_access {
namespace {

std::string randomSuffix()
{
    // Each random byte picks a character by its remainder: 47 % 36 is 11, which gives "b".
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[12] = {};
    VPLRandom_Bytes(bytes, sizeof bytes);
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += kDigits[byte % 36];
    }
    return suffix;
}

// A new file of this user only; an existing one (or a link) is refused.
// 0 or the errno.
int createExclusively(const std::string& path)
{
    const VPLFile_handle_t fd =
        VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return VPLError_ToErrno(fd);
    }
    // Only the creation counts here: callers open the path again through FileHandle.
    VPLFile_Close(fd);
    return 0;
}

} // namespace

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

fw::ErrorPtr freeSpaceError(uint64_t needed, uint64_t free)
{
    if (free >= needed) {
        return nullptr;
    }
    char text[160];
    std::snprintf(text, sizeof text, "Free disk space is not enough, content size = %llu, free disk space = %llu",
                  static_cast<unsigned long long>(needed), static_cast<unsigned long long>(free));
    return fw::Error::make(text, kFreeSpaceCode);
}

fw::ErrorPtr httpStatusError(const char* domain, int status)
{
    const std::string format = fw::Bundle::mainBundle()->localizedString("HTTP Error: %ld");
    char text[256];
    std::snprintf(text, sizeof text, format.c_str(), static_cast<long>(status));
    return fw::Error::make(domain, status, std::string(text));
}

fw::ErrorPtr DownloadFile::openInPlace(uint64_t offset, bool* created)
{
    *created = false;
    if (!fw::FileManager::defaultManager()->attributesOfItem(target_)) {
        if (const int failed = createExclusively(target_)) {
            return fw::Error::posix(failed, target_);
        }
        *created = true;
    }
    fw::ErrorPtr error;
    std::shared_ptr<fw::FileHandle> handle = fw::FileHandle::forUpdating(target_, &error);
    // A failed seek drops the handle, as writing from another position could damage the bytes kept
    // before the offset.
    if (handle && !handle->seek(offset, &error)) {
        handle.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
    handle_ = std::move(handle);
    return nullptr; // without a handle, the first write fails
}

fw::ErrorPtr DownloadFile::openTemporary()
{
    const std::string folder = folderOf(target_);
    const std::string name = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    std::string path;
    // Starting at EEXIST lets the loop run once; after that only a taken name is tried again, with
    // a new suffix. For "/d/a.bin" the path is "/d/.a.bin.", 12 characters and ".part".
    int failed = EEXIST;
    for (int attempt = 0; attempt < 16 && failed == EEXIST; ++attempt) {
        path = folder + "/." + name + "." + randomSuffix() + ".part";
        failed = createExclusively(path);
    }
    if (failed != 0) {
        return fw::Error::posix(failed, path);
    }
    fw::ErrorPtr error;
    std::shared_ptr<fw::FileHandle> handle = fw::FileHandle::forUpdating(path, &error);
    if (!handle) {
        // temporaryPath_ is not set yet, so closeLocked() would not find this file.
        fw::FileManager::defaultManager()->removeItem(path);
        return error;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
    handle_ = std::move(handle);
    temporaryPath_ = path;
    return nullptr;
}

fw::ErrorPtr DownloadFile::write(const fw::Data& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) {
        return fw::Error::make(kNoHandleDomain, kNoHandleCode);
    }
    fw::ErrorPtr error;
    if (!handle_->write(data, &error)) {
        return fw::Error::make(kWriteFailedDomain, error ? error->code() : EIO);
    }
    return nullptr;
}

fw::ErrorPtr DownloadFile::commit(uint64_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fw::ErrorPtr result;
    fw::ErrorPtr error;
    // A temporary file is on disk before it takes the target's name, so the
    // name never shows a torn file; the target written in place has no
    // other content to protect and is left to the system's write-back.
    const bool replacing = !temporaryPath_.empty();
    // Cuts off an old tail: a 500-byte file resumed at 300 that received 100 more bytes ends at
    // 400.
    if (handle_ && (!handle_->truncate(length, &error) || (replacing && !handle_->synchronize(&error)))) {
        result = fw::Error::make(kWriteFailedDomain, error ? error->code() : EIO);
    }
    if (handle_) {
        handle_->close();
        handle_.reset();
    }
    // After a failure temporaryPath_ stays set, so closeLocked() below deletes the temporary file
    // and the target keeps its old content.
    if (!result && !temporaryPath_.empty()) {
        if (fw::FileManager::defaultManager()->replaceItem(target_, temporaryPath_, &error)) {
            temporaryPath_.clear(); // it is the target now
        } else {
            result = error ? error : fw::Error::posix(EIO, target_);
        }
    }
    closeLocked();
    return result;
}

void DownloadFile::discard()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An in-place target keeps the bytes written so far, which a later download can resume from.
    closeLocked();
}

// The caller must hold mutex_; locking it again here would deadlock, since std::mutex is not
// recursive.
void DownloadFile::closeLocked()
{
    if (handle_) {
        handle_->close();
        handle_.reset();
    }
    if (!temporaryPath_.empty()) {
        fw::FileManager::defaultManager()->removeItem(temporaryPath_);
        temporaryPath_.clear();
    }
}

} // namespace file_access
