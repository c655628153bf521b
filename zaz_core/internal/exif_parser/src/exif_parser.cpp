#include "exif_parser.h"

#include <string>
#include <vector>

#include "exif_reader.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"

namespace {

// The EXIF block of a JPEG sits in its first segments; reading stops once
// the block is in, and never goes beyond this much of a file.
constexpr size_t kExifReadChunk = 16 * 1024;
constexpr uint64_t kExifReadLimit = 1024 * 1024;

struct FileHandle {
    VPLFile_handle_t h;
    ~FileHandle()
    {
        if (VPLFile_IsValidHandle(h)) {
            VPLFile_Close(h);
        }
    }
};

int64_t HandleReadAt(void* context, void* buffer, size_t len, uint64_t offset)
{
    for (;;) {
        const ssize_t n = VPLFile_ReadAt(*static_cast<VPLFile_handle_t*>(context), buffer, len,
                                         static_cast<VPLFile_offset_t>(offset));
        if (n != VPL_ERR_INTR) {
            return n;
        }
    }
}

bool TiffFileDateTime(const char* path, VPLFile_handle_t h, std::string* text)
{
    VPLFS_stat__t st;
    if (VPLFS_FStat(h, &st) != VPL_OK || st.size <= 0) {
        return false;
    }
    TiffByteSource source{HandleReadAt, &h, static_cast<uint64_t>(st.size), 0};
    TIFF* tif = ExifReader_OpenTiff(path, &source);
    if (tif == nullptr) {
        return false;
    }
    const bool found = ExifReader_TiffDateTimeText(tif, text);
    TIFFClose(tif);
    return found;
}

bool FindDateTimeText(const char* path, std::string* text)
{
    FileHandle file{VPLFile_Open(path, VPLFILE_OPENFLAG_READONLY, 0)};
    if (!VPLFile_IsValidHandle(file.h)) {
        return false;
    }
    // On the heap: the camera-roll monitor calls this on a small stack.
    std::vector<uint8_t> chunk(kExifReadChunk);
    uint8_t* buf = chunk.data();
    const int64_t first = HandleReadAt(&file.h, buf, chunk.size(), 0);
    if (first <= 0) {
        return false;
    }
    if (ExifReader_IsTiff(buf, static_cast<size_t>(first))) {
        return TiffFileDateTime(path, file.h, text);
    }
    ExifBlockReader reader;
    uint64_t offset = 0;
    int64_t n = first;
    while (n > 0 && reader.Write(buf, static_cast<size_t>(n))) {
        offset += static_cast<uint64_t>(n);
        if (offset >= kExifReadLimit) {
            break;
        }
        n = HandleReadAt(&file.h, buf, chunk.size(), offset);
    }
    ExifDataPtr data = reader.Take();
    return data && ExifReader_DateTimeText(data.get(), text);
}

// The file's own bytes as a log line may show them: printable ASCII as it
// is, any other byte (a line break, a byte that is no UTF-8) as \xNN, and
// no more than a date's worth and some.
std::string TextForLog(const std::string& text)
{
    constexpr size_t kShown = 40;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size() && i < kShown; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    if (text.size() > kShown) {
        out += "...";
    }
    return out;
}

} // namespace

int EXIFGetImageTimestamp(const char* path, ExifDateTimeFields* fields, int64_t* timestamp)
{
    if (path == nullptr || fields == nullptr || timestamp == nullptr) {
        return VPL_ERR_INVALID;
    }
    std::string text;
    if (!FindDateTimeText(path, &text)) {
        LOG_WARN("No date time in exif info - %s", path);
        return VPL_ERR_FAIL;
    }
    ExifDateTimeFields read;
    if (!ExifReader_ParseDateTime(text, &read)) {
        // A time made of fields that could not be read would pass for the
        // moment the photo was taken: the caller's fallback time is better.
        LOG_WARN("Got unexpected datetime - %s", TextForLog(text).c_str());
        return VPL_ERR_FAIL;
    }
    *fields = read;
    *timestamp = ExifReader_UtcSeconds(read);
    return VPL_OK;
}
