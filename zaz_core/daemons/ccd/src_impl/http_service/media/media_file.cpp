// Media files of the local file system, and their transcoded form.
#include "media_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "ccd_error.h"
#include "http_svc.h"
#include "image_transcode.h"
#include "log.h"
#include "vpl_error.h"

namespace HttpSvc {
namespace Ccd {

namespace {

// Transcodes that may run at once. Each holds its whole decoded picture in
// memory (up to the decoder's budget of kImageMaxDecodedPixels, 128 MiB in
// RGBA) besides its scaled copy (up to 64 MiB for the largest box), so four
// stay well under a gigabyte however the requests come. The work is bound
// by the processor, and four already keep the cores of a typical machine
// busy while the service's other requests still get theirs. A request past
// them is answered at once (503) instead of holding its connection.
constexpr int kMaxConcurrentTranscodes = 4;
std::atomic<int> g_transcodes{0};

} // namespace

MediaFile_TranscodePlace::MediaFile_TranscodePlace()
{
    int running = g_transcodes.load();
    while (running < kMaxConcurrentTranscodes && !g_transcodes.compare_exchange_weak(running, running + 1)) {
    }
    taken_ = running < kMaxConcurrentTranscodes;
}

MediaFile_TranscodePlace::~MediaFile_TranscodePlace()
{
    if (taken_) {
        g_transcodes--;
    }
}

int MediaFile_TranscodePlace::Max()
{
    return kMaxConcurrentTranscodes;
}

MediaFile::~MediaFile()
{
    if (transcodeHandle != -1) {
        (void)TranscodeHandleMap_erase(transcodeHandle);
    }
}

int64_t MediaFile::getTranscodedSize()
{
    uint32_t size = 0;
    int rv = GetTranscodedSize(transcodeHandle, &size);
    if (rv < 0) {
        LOG_ERROR("Failed to get transcoded image size: err %d", rv);
        return rv;
    }
    return (int64_t)size;
}

int64_t MediaFile::readTranscodedAt(uint64_t offset, char* buf, uint32_t len)
{
    // The image is held in memory: an offset past 32 bits is past its end.
    if (offset > UINT32_MAX) {
        return 0;
    }
    int rv = ReadTranscodedAt(transcodeHandle, buf, len, (uint32_t)offset);
    if (rv < 0) {
        LOG_ERROR("Failed to read transcoded image: err %ld", (long)rv);
    }
    return rv;
}

MediaFsFile::MediaFsFile(const std::string& path) : path(path)
{
    LOG_INFO("MediaFsFile[%p]: Created for path %s", (void*)this, path.c_str());
}

MediaFsFile::~MediaFsFile()
{
    (void)Close();
    LOG_INFO("MediaFsFile[%p]: Destroyed", (void*)this);
}

int MediaFsFile::Open()
{
    if (isTranscoded()) {
        return 0;
    }
    // The file whose size was just taken is the one opened: it passed the
    // check then, and its bytes are those of the size announced.
    if (sized >= 0) {
        (void)closeDescriptor(fd);
        fd = sized;
        sized = -1;
        return 0;
    }
    uint64_t size = 0;
    int f = -1;
    if (HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Client, "", f, size) != 0) {
        LOG_ERROR("Failed to open file: path %s", path.c_str());
        return -1;
    }
    (void)Close();
    fd = f;
    return 0;
}

int MediaFsFile::closeDescriptor(int& f)
{
    if (f < 0) {
        return 0;
    }
    int rv = close(f);
    f = -1;
    return rv == 0 ? 0 : -errno;
}

int MediaFsFile::Close()
{
    (void)closeDescriptor(sized);
    return closeDescriptor(fd);
}

int MediaFsFile::Transcode(int32_t width, int32_t height, int type)
{
    if (width <= 0 || height <= 0) {
        LOG_ERROR("Failed to transcode image: path %s, err %d (size %dx%d)", path.c_str(), CCD_ERROR_PARAMETER, width,
                  height);
        return CCD_ERROR_PARAMETER;
    }
    // The transcoder renders the whole image in memory: a box beyond any
    // screen would only let a request make it allocate without bound.
    width = std::min(width, kMediaFileMaxSide);
    height = std::min(height, kMediaFileMaxSide);
    MediaFile_TranscodePlace place;
    if (!place.taken()) {
        LOG_WARN("Too many transcodes at once: path %s", path.c_str());
        return VPL_ERR_BUSY;
    }
    // The transcoder reads the file the check opened, not the path again.
    (void)closeDescriptor(sized);
    int f = -1;
    uint64_t size = 0;
    int rv = HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Client, "", f, size);
    if (rv != 0) {
        LOG_ERROR("Failed to transcode image: path %s, err %d", path.c_str(), rv);
        return rv;
    }
    const std::string opened = "/proc/self/fd/" + std::to_string(f);
    int32_t handle = -1;
    rv = ::Transcode(opened.c_str(), (uint32_t)opened.size(), nullptr, 0, type, (uint32_t)width, (uint32_t)height,
                     &handle);
    close(f);
    if (rv != 0) {
        LOG_ERROR("Failed to transcode image: path %s, err %d", path.c_str(), rv);
        if (handle != -1) {
            (void)TranscodeHandleMap_erase(handle);
        }
        return rv;
    }
    transcodeHandle = handle;
    return 0;
}

int64_t MediaFsFile::GetSize()
{
    if (isTranscoded()) {
        return getTranscodedSize();
    }
    struct stat st {};
    if (fd >= 0) {
        if (fstat(fd, &st) != 0) {
            int rv = -errno;
            LOG_ERROR("Failed to stat file: path %s, err %d", path.c_str(), rv);
            return rv;
        }
        return (int64_t)st.st_size;
    }
    // The size is checked anew each time; the file checked is kept for the
    // Open that follows (a reply asks its size first), which then has
    // nothing left to look up.
    (void)closeDescriptor(sized);
    int f = -1;
    uint64_t size = 0;
    int rv = HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Client, "", f, size);
    if (rv != 0) {
        LOG_ERROR("Failed to stat file: path %s, err %d", path.c_str(), rv);
        return rv;
    }
    sized = f;
    return (int64_t)size;
}

int64_t MediaFsFile::ReadAt(uint64_t offset, char* buf, uint32_t len)
{
    if (isTranscoded()) {
        return readTranscodedAt(offset, buf, len);
    }
    if (fd < 0) {
        LOG_ERROR("Failed to read from file: path %s, err %ld", path.c_str(), (long)CCD_ERROR_WRONG_STATE);
        return CCD_ERROR_WRONG_STATE;
    }
    for (;;) {
        ssize_t n = pread(fd, buf, len, (off_t)offset);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            long rv = -errno;
            LOG_ERROR("Failed to read from file: path %s, err %ld", path.c_str(), rv);
            return rv;
        }
    }
}

MediaFile* MediaFsFile_Create(const std::string& path)
{
    return new (std::nothrow) MediaFsFile(path);
}

} // namespace Ccd
} // namespace HttpSvc
