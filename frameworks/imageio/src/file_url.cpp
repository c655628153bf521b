/*
 * Opens the file a URL names, finds its size by seeking to the end, and returns it rewound,
 * writing *size only on success.
 */
#include "file_url.h"

namespace fw::imageio {

std::shared_ptr<fw::FileHandle> openFileURL(const fw::URL& fileURL, uint64_t* size)
{
    if (!fileURL.isFileURL()) {
        return nullptr;
    }
    std::shared_ptr<fw::FileHandle> file = fw::FileHandle::forReading(fileURL.path());
    if (!file) {
        return nullptr;
    }
    std::optional<uint64_t> end = file->seekToEndOfFile();
    if (!end || !file->seek(0)) {
        return nullptr;
    }
    *size = *end;
    return file;
}

} // namespace fw::imageio
