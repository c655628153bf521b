#include "vistrel_photo_date.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "exif_reader.h"

namespace {

// How much of a file is read at a time, and at most, looking for its EXIF
// block (which a JPEG carries in its first segments).
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kReadLimit = 1024 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ExifDataPtr readExifBlock(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        return nullptr;
    }
    ExifBlockReader reader;
    std::vector<uint8_t> chunk(kReadChunk);
    size_t total = 0;
    while (total < kReadLimit) {
        const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
        if (!reader.Write(chunk.data(), static_cast<size_t>(n))) {
            break;
        }
    }
    return reader.Take();
}

// The ASCII value of a tag of a directory that holds at least one entry.
bool tagText(ExifData* data, ExifIfd ifd, ExifTag tag, std::string* text)
{
    ExifContent* content = data->ifd[ifd];
    if (content == nullptr || content->count == 0) {
        return false;
    }
    ExifEntry* entry = exif_content_get_entry(content, tag);
    if (entry == nullptr || entry->format != EXIF_FORMAT_ASCII || entry->data == nullptr) {
        return false;
    }
    const char* value = reinterpret_cast<const char*>(entry->data);
    text->assign(value, strnlen(value, entry->size));
    return true;
}

uint64_t leadingDigits(const std::string& text)
{
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return std::numeric_limits<uint64_t>::max();
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string without(std::string text, const char* characters)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        if (std::strchr(characters, c) == nullptr) {
            kept += c;
        }
    }
    return kept;
}

} // namespace

uint64_t vistrelPhotoDateTime(const std::string& path)
{
    std::string text;
    if (const ExifDataPtr data = readExifBlock(path);
        data && (tagText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, &text) ||
                 tagText(data.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME, &text))) {
        return leadingDigits(without(std::move(text), ": "));
    }
    std::string name = path.substr(path.rfind('/') + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return leadingDigits(without(std::move(name), "_"));
}
