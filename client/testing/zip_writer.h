// ZIP archives for tests of the update-package reader, written as a packager
// on a Unix host writes them (entries may be symbolic links).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

} // namespace client_testing
