// Media files: what the media file sender streams, something with a size
// that opens, reads at any offset and closes. One kind reads a file of the
// local file system; any kind may first be transcoded into an image held in
// memory, which then answers every size and read request.
#pragma once

#include <cstdint>
#include <string>

namespace HttpSvc {
namespace Ccd {

class MediaFile {
public:
    MediaFile() = default;
    // Releases the transcoded image, when there is one.
    virtual ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    // 0 when opened for reading or when transcoded (nothing to open); -1.
    virtual int Open() = 0;
    // 0 when nothing is open; a second call does nothing.
    virtual int Close() = 0;
    // Fits the image into width x height (never enlarged; sides above 4096
    // count as 4096) in the image type code (0 JPEG, 1 PNG, 2 TIFF, 3 BMP,
    // 5 the source's type). CCD_ERROR_PARAMETER for a side of 0 or below;
    // VPL_ERR_BUSY when as many transcodes as may run at once are running;
    // otherwise 0 or the transcoder's error, after which the file stays
    // untranscoded. Called on a closed, untranscoded file.
    virtual int Transcode(int32_t width, int32_t height, int type) = 0;
    // The byte size, or a negative error.
    virtual int64_t GetSize() = 0;
    // Bytes copied (0 at or beyond the end), or a negative error.
    virtual int64_t ReadAt(uint64_t offset, char* buf, uint32_t len) = 0;

    bool isTranscoded() const { return transcodeHandle != -1; }

protected:
    int64_t getTranscodedSize();
    int64_t readTranscodedAt(uint64_t offset, char* buf, uint32_t len);
    int32_t transcodeHandle = -1;
};

// A file of the local file system named by a client. Every size, open and
// transcoder's read passes the local-file check anew, so a file replaced by
// a link to somewhere else since it was named is refused; an open right
// after a size takes the file that size was checked on.
class MediaFsFile : public MediaFile {
public:
    explicit MediaFsFile(const std::string& path);
    ~MediaFsFile() override;

    int Open() override;
    int Close() override;
    int Transcode(int32_t width, int32_t height, int type) override;
    int64_t GetSize() override;
    int64_t ReadAt(uint64_t offset, char* buf, uint32_t len) override;

    // The open file itself, for a sender that has the kernel send its bytes
    // from it; -1 while closed, and when transcoded (the bytes are the
    // image in memory then).
    int OpenDescriptor() const { return isTranscoded() ? -1 : fd; }

private:
    // Closes the descriptor if open and sets it to -1; the close's result.
    static int closeDescriptor(int& f);

    std::string path;
    int fd = -1;
    // The file the last size of a closed file was taken from, checked, for
    // the Open that follows; -1 when none is kept.
    int sized = -1;
};

// The largest side a transcoded image is asked for.
constexpr int32_t kMediaFileMaxSide = 4096;

// One of the places of the transcodes that may run at once, held for its
// scope; taken() is false when every place was in use.
class MediaFile_TranscodePlace {
public:
    MediaFile_TranscodePlace();
    ~MediaFile_TranscodePlace();
    MediaFile_TranscodePlace(const MediaFile_TranscodePlace&) = delete;
    MediaFile_TranscodePlace& operator=(const MediaFile_TranscodePlace&) = delete;
    bool taken() const { return taken_; }
    // How many places there are.
    static int Max();

private:
    bool taken_ = false;
};

// A new MediaFsFile for the path; null when memory runs out. The caller
// destroys it.
MediaFile* MediaFsFile_Create(const std::string& path);

} // namespace Ccd
} // namespace HttpSvc
