// The upload's log archive of the application's and the layer's log folders,
// 60 files of 1 MiB of log text, beside zip -6 -r of the same two folders.
// The files stay within what the upload takes (its newest logs up to
// kLogBytesLimit), so both sides archive every file. The entries (names
// mapped, sizes and checksums) must agree first.
#include <minizip/unzip.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "fw_file.h"
#include "fw_testing.h"
#include "yub_ops_commander.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kFilesPerFolder = 30;
constexpr size_t kFileSize = size_t(1) << 20;
static_assert(2 * kFilesPerFolder * kFileSize <= YUBOPSCommander::kLogBytesLimit);

// Log lines with varying times, threads, sources and values, as the
// layer's hourly files hold them.
std::string logText(uint32_t seed)
{
    static const char* kSources[] = {"YUBOPSCommander::logUpload", "VQCCDManager::refreshDevices",
                                     "YUBCCDLHCommander::sendHttpRequest", "YUBDocsCommander::ListDocs",
                                     "QXDownloadOperation::main"};
    std::string text;
    text.reserve(kFileSize + 256);
    uint32_t state = seed * 2654435761u + 1;
    while (text.size() < kFileSize) {
        state = state * 1664525u + 1013904223u;
        char line[256];
        snprintf(line, sizeof line, "2026-12-17 %02u:%02u:%02u.%03u [0x%08x] %s:%u status: %u, reply length: %u\n",
                 (state >> 27) % 24, (state >> 20) % 60, (state >> 14) % 60, (state >> 4) % 1000,
                 0x7f000000u | ((state >> 8) & 0xfff), kSources[(state >> 3) % 5], 100 + (state >> 9) % 900,
                 (state >> 5) % 2 == 0 ? 200u : 404u, (state >> 7) % 65536);
        text += line;
    }
    text.resize(kFileSize);
    return text;
}

using Entry = std::tuple<std::string, uint64_t, unsigned long>;

// Name (folder entries left out), uncompressed size and checksum of each
// entry, names as `rename` gives them, in order.
template <class Rename>
std::vector<Entry> entries(const std::string& archive, Rename rename)
{
    std::vector<Entry> out;
    unzFile zip = unzOpen64(archive.c_str());
    if (zip == nullptr) {
        return out;
    }
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        const std::string text = name;
        if (!text.empty() && text.back() != '/') {
            out.emplace_back(rename(text), info.uncompressed_size, info.crc);
        }
    }
    unzClose(zip);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

int main()
{
    fw::testing::TempAppRoot root;
    const std::string temporary = fw::FileManager::temporaryDirectory();
    for (const char* folder : {"aplogs", "yub_sdk_logs"}) {
        fw::FileManager::defaultManager()->createDirectory(temporary + "/" + folder, true);
    }
    for (int i = 0; i < 2 * kFilesPerFolder; ++i) {
        const std::string folder = i < kFilesPerFolder ? "/aplogs/" : "/yub_sdk_logs/";
        std::ofstream file(temporary + folder + "log_" + std::to_string(i) + ".txt", std::ios::binary);
        const std::string text = logText(static_cast<uint32_t>(i));
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        zaz_bench::Require(file.good(), "log file");
    }
    const std::string reference = root.path() + "/reference.zip";
    const std::string command = "cd '" + temporary + "' && rm -f '" + reference + "' && " + ZIP_TOOL + " -6 -r -q '" +
                                reference + "' aplogs yub_sdk_logs";

    // The same entries first: the layer's files are named with their prefix
    // in the upload, zip keeps each folder's name.
    const std::string ours = YUBOPSCommander::compressLogFiles();
    zaz_bench::Require(!ours.empty(), "archive");
    zaz_bench::Require(std::system(command.c_str()) == 0, "zip");
    const auto oursEntries = entries(ours, [](const std::string& name) { return name; });
    const auto zipEntries = entries(reference, [](const std::string& name) {
        return name.starts_with("yub_sdk_logs/") ? "yub_sdk_log_" + name.substr(13) : name.substr(name.find('/') + 1);
    });
    zaz_bench::Require(oursEntries.size() == 2 * kFilesPerFolder && oursEntries == zipEntries, "archive entries");
    fw::FileManager::defaultManager()->removeItem(ours);

    zaz_bench::CompareTurns(
        stdout, "client/log-zip zip", 5, double(2 * kFilesPerFolder) * double(kFileSize), "B",
        [] {
            const std::string archive = YUBOPSCommander::compressLogFiles();
            zaz_bench::Require(!archive.empty(), "archive");
            fw::FileManager::defaultManager()->removeItem(archive);
        },
        [&] { zaz_bench::Require(std::system(command.c_str()) == 0, "zip"); });
    return 0;
}
