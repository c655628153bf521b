// The media-metadata cache: the folders the dataset sync keeps below the
// user's "mm" folder, and the collection files the media servers publish.
#include <google/protobuf/io/coded_stream.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "media_catalog.h"
#include "metadata_cache.h"
#include "protobuf_file_reader.h"
#include "vpl_error.h"
#include "vpl_fs.h"

namespace {

constexpr int kCollectionFormatVersion = 1;
constexpr int kStreamLimit = 64 << 20;

// Every thumbnail path holds one: formed without the printf machinery.
std::string hex16(uint64_t v)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; i--, v >>= 4) {
        out[(size_t)i] = kDigits[v & 0xf];
    }
    return out;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of exactly 16 hexadecimal digits; 0 for any other text.
uint64_t parseHexU64(const std::string& text)
{
    if (text.size() != 16) {
        return 0;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (!isHexDigit(c)) {
            return 0;
        }
        v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

std::string cleanCatalogDir(const std::string& root, int catalogType, uint64_t deviceId)
{
    std::string dir;
    Util_CleanupPath(formMetadataCatalogDir(root, catalogType, MCA_FORMAT_INDEX, deviceId).c_str(), dir);
    return dir;
}

// Calls visit with the name of every regular file of dir. 0, 0 for a
// missing folder (missing is set), or the folder's error.
int forEachFile(const std::string& dir, bool& missing, const std::function<bool(const std::string&)>& visit,
                const char* closeLog)
{
    missing = false;
    VPLFS_dir__t handle = nullptr;
    int rc = VPLFS_Opendir(dir.c_str(), &handle);
    if (rc == VPL_ERR_NOENT) {
        missing = true;
        return 0;
    }
    if (rc != 0) {
        LOG_ERROR("Error opening (%s) err=%d", dir.c_str(), rc);
        return rc;
    }
    VPLFS_dirent__t entry;
    while (VPLFS_Readdir(&handle, &entry) == 0) {
        if (entry.type == VPLFS_TYPE_FILE && !visit(entry.filename)) {
            break;
        }
    }
    rc = VPLFS_Closedir(&handle);
    if (rc != 0) {
        LOG_ERROR(closeLog, dir.c_str(), rc);
        return rc;
    }
    return 0;
}

// The entries of one collection file, by object id (a later entry replaces
// an earlier one with the same id); the number read. Damage inside the file
// is logged and ends or skips only what it touches.
uint64_t readEntries(google::protobuf::io::ZeroCopyInputStream* in, const std::string& file,
                     std::map<std::string, media_metadata::ContentDirectoryObject>& objects)
{
    google::protobuf::io::CodedInputStream cis(in);
    cis.SetTotalBytesLimit(kStreamLimit);
    uint32_t version = 0;
    if (!cis.ReadVarint32(&version)) {
        LOG_ERROR("Failed to read version in %s", file.c_str());
        return 0;
    }
    if (version != kCollectionFormatVersion) {
        LOG_INFO("Metadata collection %s format version %d is not %d.  Ignoring.", file.c_str(),
                 static_cast<int>(version), kCollectionFormatVersion);
        return 0;
    }
    uint64_t count = 0;
    if (!cis.ReadVarint64(&count)) {
        LOG_ERROR("Failed to read numEntries in %s", file.c_str());
        return 0;
    }
    uint64_t read = 0;
    // The stated count is not trusted: the loop ends with the bytes.
    for (uint64_t j = 0; j < count; j++) {
        uint32_t size = 0;
        if (!cis.ReadVarint32(&size)) {
            // Without the size the rest of the file cannot be located.
            LOG_ERROR("Failed to read size of entry[%" PRIu64 "] (of %" PRIu64 "), %s", j, count, file.c_str());
            break;
        }
        if (size > static_cast<uint32_t>(cis.BytesUntilTotalBytesLimit())) {
            LOG_ERROR("Failed to read entry[%" PRIu64 "] (of %" PRIu64 "), %s", j, count, file.c_str());
            break;
        }
        auto limit = cis.PushLimit(static_cast<int>(size));
        media_metadata::ContentDirectoryObject object;
        // An entry is its whole size: one cut short by the end of the file
        // is damaged even when its bytes parse.
        if (object.ParseFromCodedStream(&cis) && cis.ConsumedEntireMessage() && cis.BytesUntilLimit() == 0) {
            std::string id = object.object_id();
            objects[id] = std::move(object);
            read++;
        } else {
            LOG_ERROR("Failed to read entry[%" PRIu64 "] (of %" PRIu64 "), %s", j, count, file.c_str());
            if (!cis.Skip(cis.BytesUntilLimit())) {
                cis.PopLimit(limit);
                break;
            }
        }
        cis.PopLimit(limit);
    }
    return read;
}

} // namespace

std::string formMetadataTypeDir(const std::string& root, int catalogType)
{
    static const char* const kTypes[] = {"mu", "ph", "vi"}; // types 1, 2, 3
    if (catalogType < MCA_CATALOG_MUSIC || catalogType > MCA_CATALOG_VIDEO) {
        LOG_ERROR("Should never happen:%d", catalogType);
        return std::string();
    }
    const char* type = kTypes[catalogType - MCA_CATALOG_MUSIC];
    return root.empty() ? std::string(type) : root + "/" + type;
}

std::string formMetadataFormatDir(const std::string& root, int catalogType, int format)
{
    static const char* const kFormats[] = {"i", "t", "replay"}; // formats 0, 1, 2
    if (format < MCA_FORMAT_INDEX || format > MCA_FORMAT_REPLAY) {
        LOG_ERROR("%d not recognized", format);
        return std::string();
    }
    std::string dir = formMetadataTypeDir(root, catalogType);
    return dir.empty() ? dir : dir + "/" + kFormats[format];
}

std::string formMetadataCatalogDir(const std::string& root, int catalogType, int format, uint64_t deviceId)
{
    std::string dir = formMetadataFormatDir(root, catalogType, format);
    return dir.empty() ? dir : dir + "/ca" + hex16(deviceId);
}

std::string formCollectionFilePath(const std::string& root, int catalogType, int format, uint64_t deviceId,
                                   const std::string& collectionId, bool withTimestamp, uint64_t timestamp)
{
    std::string name = "co" + collectionId;
    if (withTimestamp) {
        name += "_" + hex16(timestamp);
    }
    std::string dir = formMetadataCatalogDir(root, catalogType, format, deviceId);
    if (dir.empty() || collectionId.empty() || !Util_IsSafePathComponent(name)) {
        return std::string();
    }
    return dir + "/" + name;
}

int formThumbnailFilename(const std::string& objectId, const std::string& extension, std::string& out)
{
    out.clear();
    char* encoded = nullptr;
    size_t len = 0;
    int rv = Util_EncodeBase64(objectId.data(), objectId.size(), &encoded, &len, 0, 1);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Util_EncodeBase64", rv);
        return rv;
    }
    std::string name(encoded, len);
    free(encoded);
    name += "." + extension;
    if (!Util_IsSafePathComponent(name)) {
        LOG_ERROR("Not a thumbnail name: %s", name.c_str());
        return CCD_ERROR_PARAMETER;
    }
    out = name;
    return 0;
}

int parseMetadataCatalogDirname(const std::string& dirname, uint64_t& deviceId)
{
    deviceId = 0;
    if (dirname.rfind("ca", 0) != 0) {
        return -1;
    }
    uint64_t id = parseHexU64(dirname.substr(2));
    if (id == 0) {
        LOG_ERROR("Not a deviceId:%s", dirname.c_str());
        return -2;
    }
    deviceId = id;
    return 0;
}

int parseMetadataCollectionFilename(const std::string& name, std::string& collectionId, uint64_t& timestamp)
{
    collectionId.clear();
    timestamp = 0;
    if (name.rfind("m_", 0) != 0) {
        LOG_DEBUG("Not a metadata file: %s", name.c_str());
        return -1;
    }
    size_t second = name.find('_', 2);
    if (second == std::string::npos) {
        LOG_ERROR("Filename bad format:%s", name.c_str());
        return -2;
    }
    if (name.find('_', second + 1) != std::string::npos) {
        LOG_ERROR("Filename bad format:%s", name.c_str());
        return -3;
    }
    std::string stamp = name.substr(second + 1);
    if (stamp.size() != 16) {
        LOG_WARN("Timestamp not a 16 digit hex:%s (from %s)", stamp.c_str(), name.c_str());
        return -4;
    }
    collectionId = name.substr(2, second - 2);
    timestamp = parseHexU64(stamp);
    return 0;
}

int listCollections(const std::string& cacheDir, int catalogType, uint64_t deviceId,
                    media_metadata::ListCollectionsOutput& out)
{
    const std::string dir = cleanCatalogDir(cacheDir, catalogType, deviceId);
    out.Clear();
    std::map<std::string, uint64_t> found;
    bool missing = false;
    int rc = forEachFile(
        dir, missing,
        [&](const std::string& name) {
            std::string id;
            uint64_t stamp = 0;
            int parsed = parseMetadataCollectionFilename(name, id, stamp);
            if (parsed == 0) {
                auto [it, added] = found.emplace(id, stamp);
                if (!added && it->second < stamp) {
                    it->second = stamp;
                }
            } else if (parsed != -1) {
                LOG_WARN("Parse filename error: %s, %d", name.c_str(), parsed);
            }
            return true;
        },
        "Closing dir:%s (%d)");
    if (rc != 0) {
        return rc;
    }
    for (const auto& [id, stamp] : found) {
        out.add_collection_id(id);
        out.add_timestamp(stamp);
    }
    return 0;
}

int MediaMetadataCache_readCollectionFile(std::map<std::string, media_metadata::ContentDirectoryObject>& objects,
                                          const std::string& cacheDir, const std::string& collectionId,
                                          uint64_t timestamp, int catalogType, uint64_t deviceId)
{
    const std::string dir = cleanCatalogDir(cacheDir, catalogType, deviceId);
    objects.clear();
    uint64_t entries = 0;
    int error = 0;
    bool missing = false;
    int rc = forEachFile(
        dir, missing,
        [&](const std::string& name) {
            std::string id;
            uint64_t stamp = 0;
            int parsed = parseMetadataCollectionFilename(name, id, stamp);
            if (parsed != 0) {
                if (parsed != -1) {
                    LOG_WARN("Parse filename error: %s, %d", name.c_str(), parsed);
                }
                return true;
            }
            if (id != collectionId || stamp != timestamp) {
                return true;
            }
            const std::string file = dir + "/" + name;
            ProtobufFileReader reader;
            int opened = reader.open(file.c_str(), false);
            if (opened != 0) {
                // The dataset sync may have removed it since it was listed.
                LOG_ERROR("Can't open %s: %d", file.c_str(), opened);
                error = opened;
                return false;
            }
            entries += readEntries(reader.getInputStream(), file, objects);
            return true;
        },
        "Closedir failed %s:%d");
    if (missing) {
        LOG_WARN("Cannot open file (%s) that doesn't exist (%d)", dir.c_str(), VPL_ERR_NOENT);
        return 0;
    }
    if (error != 0) {
        return error;
    }
    if (rc != 0) {
        return rc;
    }
    return entries == 0 ? CCD_ERROR_MCA_NOTHING_READ : 0;
}
