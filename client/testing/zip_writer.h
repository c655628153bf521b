// ZIP archives for tests of the update-package reader, written as a packager
// on a Unix host writes them (entries may be symbolic links).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>

#include "test_support.h"

namespace client_testing {

struct ZipEntry {
    std::string name;
    std::string data;
    bool symbolicLink = false;
};

inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        const unsigned mode = entry.symbolicLink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
        info.external_fa = static_cast<uLong>(mode) << 16;
        constexpr uLong kMadeByUnix = (3u << 8) | 20u;
        ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, kMadeByUnix, 0, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// The archive's bytes, written through the scratch file.
inline std::string zipBytes(const std::vector<ZipEntry>& entries, const std::string& scratch)
{
    writeZip(scratch, entries);
    std::string bytes = zaz::test::ReadFile(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

// Entry name to bytes of an archive, read through the scratch file; none
// when it does not open. minizip opens no archive without entries: such an
// archive is its end record alone and answers an empty map.
inline std::optional<std::map<std::string, std::string>> unzipEntries(const std::string& archive,
                                                                      const std::string& scratch)
{
    if (archive == std::string("PK\x05\x06", 4) + std::string(18, '\0')) {
        return std::map<std::string, std::string>();
    }
    zaz::test::WriteFile(scratch, archive);
    unzFile zip = unzOpen64(scratch.c_str());
    std::filesystem::remove(scratch);
    if (zip == nullptr) {
        return std::nullopt;
    }
    std::map<std::string, std::string> entries;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        unzCloseCurrentFile(zip);
        entries[name] = bytes;
    }
    unzClose(zip);
    return entries;
}

} // namespace client_testing
