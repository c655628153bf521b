#include "image_transcode.h"

#include <string.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "image_transcode_helper.h"
#include "vpl_error.h"
#include "vpl_th.h"

namespace {

struct TranscodedImage {
    std::vector<uint8_t> bytes;
};

// One a process. The counter and the map each have their own mutex, never
// held together; the map's mutex also guards every entry's bytes, so an
// erase never frees bytes a read is copying.
struct TranscodeHandleMap {
    VPLMutex__t counterMutex;
    VPLMutex__t mapMutex;
    int initResult;
    int32_t counter = 0;
    std::map<uint32_t, TranscodedImage> entries;

    TranscodeHandleMap()
    {
        initResult = VPLMutex_Init(&counterMutex);
        if (initResult == VPL_OK) {
            initResult = VPLMutex_Init(&mapMutex);
        }
    }
};

// Made on first use and kept to the end of the process: threads of the HTTP
// service may still read it while the process exits.
TranscodeHandleMap& Map()
{
    static TranscodeHandleMap* map = new TranscodeHandleMap();
    return *map;
}

int TranscodeImageFile(const std::string& path, ImageTranscodeFormat format, uint32_t width, uint32_t height,
                       std::vector<uint8_t>* out)
{
    if (path.find('\0') != std::string::npos) {
        return IMAGE_TRANSCODE_ERR_FAILED;
    }
    if (format == IMAGE_FORMAT_UNKNOWN) {
        format = ImageTranscodeHelper::guessImageType(path.c_str());
        if (format == IMAGE_FORMAT_UNKNOWN) {
            return IMAGE_TRANSCODE_ERR_FAILED;
        }
    }
    std::optional<std::vector<uint8_t>> encoded =
        ImageTranscodeHelper::resizeImage(path.c_str(), width, height, format);
    if (!encoded) {
        return IMAGE_TRANSCODE_ERR_FAILED;
    }
    encoded->shrink_to_fit();
    *out = std::move(*encoded);
    return VPL_OK;
}

} // namespace

int Transcode(const char* path, uint32_t pathLen, const void* image, uint32_t imageLen, ImageTranscodeFormat format,
              uint32_t width, uint32_t height, int32_t* handle)
{
    TranscodeHandleMap& map = Map();
    if (map.initResult != VPL_OK) {
        return map.initResult;
    }
    if (handle == nullptr) {
        return VPL_ERR_INVALID;
    }
    std::vector<uint8_t> bytes;
    int rc;
    if (path != nullptr && pathLen > 0) {
        rc = TranscodeImageFile(std::string(path, pathLen), format, width, height, &bytes);
    } else if (image != nullptr && imageLen > 0) {
        rc = IMAGE_TRANSCODE_ERR_FAILED; // in-memory sources are not transcoded
    } else {
        return VPL_ERR_INVALID;
    }
    if (rc == VPL_OK) {
        MutexAutoLock lock(&map.counterMutex);
        if (map.counter == INT32_MAX) {
            // Handles are never reused, and this is the last one.
            rc = IMAGE_TRANSCODE_ERR_FAILED;
        } else {
            *handle = map.counter++;
        }
    }
    if (rc != VPL_OK) {
        *handle = -1;
        return rc;
    }
    MutexAutoLock lock(&map.mapMutex);
    map.entries[static_cast<uint32_t>(*handle)].bytes = std::move(bytes);
    return VPL_OK;
}

namespace {

// Runs use(entry) on the handle's entry under the map's mutex; -4 when
// there is none.
template <typename Use>
int WithEntry(int32_t handle, Use&& use)
{
    TranscodeHandleMap& map = Map();
    if (map.initResult != VPL_OK) {
        return map.initResult;
    }
    MutexAutoLock lock(&map.mapMutex);
    auto it = map.entries.find(static_cast<uint32_t>(handle));
    if (it == map.entries.end()) {
        return IMAGE_TRANSCODE_ERR_NO_HANDLE;
    }
    return use(map.entries, it);
}

using Entries = std::map<uint32_t, TranscodedImage>;

} // namespace

int GetTranscodedSize(int32_t handle, uint32_t* size)
{
    return WithEntry(handle, [size](Entries&, Entries::iterator it) {
        if (size != nullptr) {
            *size = static_cast<uint32_t>(it->second.bytes.size());
        }
        return VPL_OK;
    });
}

int ReadTranscodedAt(int32_t handle, void* buf, uint32_t len, uint32_t offset)
{
    return WithEntry(handle, [=](Entries&, Entries::iterator it) {
        const std::vector<uint8_t>& bytes = it->second.bytes;
        // In 64 bits, and nothing for an offset at or past the end.
        const uint64_t size = bytes.size();
        if (offset >= size) {
            return 0;
        }
        uint64_t n = size - offset;
        if (n > len) {
            n = len;
        }
        if (n > static_cast<uint64_t>(INT_MAX)) {
            n = INT_MAX;
        }
        if (buf == nullptr) {
            return VPL_ERR_INVALID;
        }
        memcpy(buf, bytes.data() + offset, static_cast<size_t>(n));
        return static_cast<int>(n);
    });
}

int TranscodeHandleMap_erase(int32_t handle)
{
    return WithEntry(handle, [](Entries& entries, Entries::iterator it) {
        entries.erase(it);
        return VPL_OK;
    });
}
