#include "collection_file_writer.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "media_catalog.h"
#include "metadata_cache.h"

namespace mm_testing {

namespace {

void putVarint(std::string& out, uint64_t v)
{
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

} // namespace

std::string CollectionFileBytes(const std::vector<std::string>& entries, uint64_t count, uint32_t version)
{
    std::string out;
    putVarint(out, version);
    putVarint(out, count);
    for (const auto& e : entries) {
        putVarint(out, e.size());
        out += e;
    }
    return out;
}

std::string CollectionFileBytes(const std::vector<media_metadata::ContentDirectoryObject>& objects)
{
    std::vector<std::string> entries;
    for (const auto& o : objects) {
        entries.push_back(o.SerializeAsString());
    }
    return CollectionFileBytes(entries, entries.size());
}

std::string PutCollectionFile(const std::string& root, int catalogType, uint64_t deviceId,
                              const std::string& collectionId, uint64_t timestamp, const std::string& bytes)
{
    const std::string dir = formMetadataCatalogDir(root, catalogType, MCA_FORMAT_INDEX, deviceId);
    std::filesystem::create_directories(dir);
    char name[64];
    std::snprintf(name, sizeof name, "_%016" PRIx64, timestamp);
    const std::string path = dir + "/m_" + collectionId + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

} // namespace mm_testing
