// Kept thumbnails are the decoded pixels themselves (premultiplied ARGB32
// rows, packed), behind a header with the key and a checksum: reading one
// back gives exactly the bitmap a fresh decode gives, at the cost of a read
// of at most 256 x 256 x 4 bytes.
#include "thumbnail_store.h"

#include <fcntl.h>
#include <string.h>

#include <cstring>

#include "file_utils_safe.h"
#include "fw_imageio.h"
#include "media.h"
#include "store.h"

namespace fw::assets::detail {

namespace {

constexpr char kMagic[8] = {'Z', 'A', 'Z', 'T', 'H', 'M', 'B', '1'};
constexpr uint32_t kLargestSide = 256;

struct Header {
    char magic[8];
    uint32_t kind;
    uint32_t width;
    uint32_t height;
    uint32_t reserved;
    uint64_t size;
    uint64_t mtimeNs;
    uint64_t checksum;
};
static_assert(sizeof(Header) == 48, "the header is laid out without padding");

struct KindInfo {
    const char* suffix;
    uint32_t longSide;
    bool square;
};

KindInfo infoOf(ThumbnailKind kind)
{
    return kind == ThumbnailKind::square ? KindInfo{"square", 150, true} : KindInfo{"aspect", 256, false};
}

uint64_t rotl(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// A checksum of the pixels and the key, in four independent lanes so it
// costs little beside the read; it is there to catch a damaged file, not
// an attacker (the folder is ours alone).
uint64_t checksumOf(const Header& header, const uint8_t* bytes, size_t length)
{
    constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t lanes[4] = {header.size ^ kPrime1, header.mtimeNs ^ kPrime2,
                         (uint64_t(header.width) << 32 | header.height) ^ kPrime1, uint64_t(header.kind) ^ kPrime2};
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        for (int l = 0; l < 4; ++l) {
            uint64_t word;
            memcpy(&word, bytes + i + size_t(l) * 8, 8);
            lanes[l] = rotl(lanes[l] + word * kPrime2, 31) * kPrime1;
        }
    }
    uint64_t h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18) + length;
    for (; i < length; ++i) {
        h = rotl(h ^ (bytes[i] * kPrime1), 11) * kPrime2;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    return h;
}

// Reads exactly `length` bytes at `offset`.
bool readExactly(VPLFile_handle_t fd, void* buffer, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n =
            VPLFile_ReadAt(fd, static_cast<uint8_t*>(buffer) + done, length - done, VPLFile_offset_t(offset + done));
        if (n == VPL_ERR_INTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace

std::optional<std::string> ThumbnailStore::pathOf(const std::string& id, ThumbnailKind kind) const
{
    // The id comes from the index file: only the form we write names a file.
    std::optional<UUID> uuid = UUID::fromString(id);
    if (!uuid) {
        return std::nullopt;
    }
    return folder_ + "/" + uuid->UUIDString() + "." + infoOf(kind).suffix;
}

std::optional<cg::Bitmap> ThumbnailStore::read(const ThumbnailKey& key, ThumbnailKind kind) const
{
    std::optional<std::string> path = pathOf(key.id, kind);
    if (!path) {
        return std::nullopt;
    }
    const VPLFile_handle_t fd = VPLFile_Open(path->c_str(), VPLFILE_OPENFLAG_READONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<cg::Bitmap> out;
    VPLFS_stat__t st;
    Header header;
    if (VPLFS_FStat(fd, &st) == VPL_OK && st.type == VPLFS_TYPE_FILE && uint64_t(st.size) >= sizeof header &&
        readExactly(fd, &header, sizeof header, 0) && memcmp(header.magic, kMagic, sizeof kMagic) == 0 &&
        header.kind == uint32_t(kind) && header.size == key.size && header.mtimeNs == key.mtimeNs &&
        header.width > 0 && header.height > 0 && header.width <= kLargestSide && header.height <= kLargestSide &&
        uint64_t(st.size) == sizeof header + uint64_t(header.width) * header.height * 4) {
        std::vector<uint8_t> pixels(size_t(header.width) * header.height * 4);
        if (readExactly(fd, pixels.data(), pixels.size(), sizeof header) &&
            checksumOf(header, pixels.data(), pixels.size()) == header.checksum) {
            out = cg::Bitmap::fromARGB32(header.width, header.height, header.width * 4, std::move(pixels));
        }
    }
    VPLFile_Close(fd);
    return out;
}

void ThumbnailStore::keep(const ThumbnailKey& key, ThumbnailKind kind, const cg::Bitmap& bitmap)
{
    std::optional<std::string> path = pathOf(key.id, kind);
    if (!path || bitmap.isEmpty() || bitmap.width() > kLargestSide || bitmap.height() > kLargestSide) {
        return;
    }
    Header header{};
    memcpy(header.magic, kMagic, sizeof kMagic);
    header.kind = uint32_t(kind);
    header.width = bitmap.width();
    header.height = bitmap.height();
    header.size = key.size;
    header.mtimeNs = key.mtimeNs;
    const size_t row = size_t(bitmap.width()) * 4;
    std::string bytes(sizeof header + row * bitmap.height(), '\0');
    uint8_t* pixels = reinterpret_cast<uint8_t*>(bytes.data()) + sizeof header;
    for (uint32_t y = 0; y < bitmap.height(); ++y) {
        memcpy(pixels + row * y, bitmap.data() + size_t(bitmap.stride()) * y, row);
    }
    header.checksum = checksumOf(header, pixels, row * bitmap.height());
    memcpy(bytes.data(), &header, sizeof header);
    if (!folderMade_.load()) {
        folderMade_ = FileManager::defaultManager()->createDirectory(folder_, true, 0700);
    }
    // Whole or not at all, but not synced: a thumbnail a power cut takes
    // away, or leaves short, fails its checks and is made again.
    int rc = Util_WriteFileWhole(path->c_str(), bytes.data(), bytes.size(), 0600);
    if (rc != 0 && FileManager::defaultManager()->createDirectory(folder_, true, 0700)) {
        // The folder was taken away since it was made.
        rc = Util_WriteFileWhole(path->c_str(), bytes.data(), bytes.size(), 0600);
    }
    if (rc != 0 && !failureLogged_.exchange(true)) {
        SystemLog("Photo thumbnails are not kept in %s (%d); they are made again each time", folder_.c_str(), rc);
    }
}

void ThumbnailStore::forget(const std::string& id)
{
    for (ThumbnailKind kind : {ThumbnailKind::square, ThumbnailKind::aspectRatio}) {
        if (std::optional<std::string> path = pathOf(id, kind)) {
            VPLFile_Delete(path->c_str());
        }
    }
}

void ThumbnailStore::forgetAll()
{
    FileManager::defaultManager()->removeItem(folder_);
    folderMade_ = false;
}

std::optional<ui::Image> keptThumbnailOf(Store& store, const AssetRecord& record, ThumbnailKind kind)
{
    if (record.type != AssetType::photo) {
        return std::nullopt;
    }
    // The key is the file as it is now, read through the same descriptor
    // the picture is decoded from, so a photo changed in place since the
    // scan is never answered with the old one's thumbnail.
    const int fd = openRecordFile(store.folder(), record, nullptr);
    if (fd < 0) {
        return std::nullopt;
    }
    VPLFS_stat__t st;
    if (VPLFS_FStat(fd, &st) != VPL_OK) {
        VPLFile_Close(fd);
        return std::nullopt;
    }
    const ThumbnailKey key{record.id, uint64_t(st.size), st.mtime_ns};
    if (std::optional<cg::Bitmap> kept = store.thumbnails().read(key, kind)) {
        VPLFile_Close(fd);
        return ui::Image::withBitmap(*kept, 1.0, 0);
    }
    std::optional<Data> bytes = readOpenFile(fd, imageio::kImageSourceMaxBytes);
    VPLFile_Close(fd);
    std::optional<imageio::ImageSource> source = bytes ? imageio::ImageSource::fromData(*bytes) : std::nullopt;
    const KindInfo info = infoOf(kind);
    std::optional<ui::Image> image =
        source ? thumbnailOfSource(*source, record, info.longSide, info.square) : std::nullopt;
    std::optional<cg::Bitmap> bitmap = image ? image->cgImage() : std::nullopt;
    if (bitmap) {
        store.thumbnails().keep(key, kind, *bitmap);
    }
    return image;
}

} // namespace fw::assets::detail
