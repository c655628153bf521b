// What the thumbnail benchmarks share: photo-like pictures to encode as the
// camera files, reference programs run quietly, and the ZAZ_BENCH_FILTER
// choice of comparisons.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "test_support.h"
#include "zaz_bench_compare.h"

extern char** environ;

namespace zaz_bench {

// Runs the program with its output and errors thrown away; false when it
// cannot start or fails.
inline bool Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ramps crossed with a little noise, so the coded data is photo-like; the
// seed makes pictures that differ.
inline zaz::test::Picture PhotoLike(uint32_t w, uint32_t h, uint32_t seed = 2024)
{
    zaz::test::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
        uint8_t* q = &p.rgba[i * 4];
        q[0] = static_cast<uint8_t>((x * 200 / w) + (seed >> 29));
        q[1] = static_cast<uint8_t>((y * 200 / h) + ((seed >> 26) & 7));
        q[2] = static_cast<uint8_t>((x ^ y) & 0x7F);
        q[3] = 255;
    }
    return p;
}

// The peak signal-to-noise ratio of two pictures of equal sides over their
// red, green and blue values; infinity when they are the same.
inline double Psnr(const zaz::test::Picture& a, const zaz::test::Picture& b)
{
    double sum = 0;
    const size_t pixels = static_cast<size_t>(a.width) * a.height;
    for (size_t i = 0; i < pixels; i++) {
        for (int c = 0; c < 3; c++) {
            const double d = double(a.rgba[i * 4 + c]) - double(b.rgba[i * 4 + c]);
            sum += d * d;
        }
    }
    const double mse = sum / double(pixels * 3);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// The picture of a JPEG's bytes; stops the program when they are none.
inline zaz::test::Picture DecodedJpeg(const std::string& bytes)
{
    zaz::test::Picture picture;
    Require(zaz::test::Decode(bytes, &picture) == zaz::test::Format::Jpeg, "an output is a JPEG");
    return picture;
}

// The sides a vips image file (.v, vipsthumbnail's cheapest output) records
// in its header, in this machine's byte order; 0 x 0 for other bytes.
struct VipsSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const VipsSize&) const = default;
};
inline VipsSize VipsFileSize(const std::string& bytes)
{
    const uint8_t magic[4] = {0xB6, 0xA6, 0xF2, 0x08};
    if (bytes.size() < 12 || memcmp(bytes.data(), magic, 4) != 0) {
        return {};
    }
    VipsSize size;
    memcpy(&size.width, bytes.data() + 4, 4);
    memcpy(&size.height, bytes.data() + 8, 4);
    return size;
}

// One vipsthumbnail run making `size`-pixel thumbnails of every file, each
// beside its file as <name>_vips.v.
inline std::vector<std::string> VipsThumbnailCommand(const std::vector<std::string>& files, uint32_t size)
{
    std::vector<std::string> command = {"vipsthumbnail", "--size", std::to_string(size), "-o", "%s_vips.v"};
    command.insert(command.end(), files.begin(), files.end());
    return command;
}

// The sides of the thumbnail that command made of `file`.
inline VipsSize VipsThumbnailSize(const std::string& file)
{
    return VipsFileSize(zaz::test::ReadFile(file.substr(0, file.rfind('.')) + "_vips.v"));
}

// ZAZ_BENCH_FILTER=text runs only the comparisons whose path holds it.
inline bool Wanted(const std::string& path)
{
    const char* filter = getenv("ZAZ_BENCH_FILTER");
    return filter == nullptr || strstr(path.c_str(), filter) != nullptr;
}

// Whether the comparison at `path` runs: wanted, and vipsthumbnail there
// (its absence printed as the comparison's line).
inline bool WantedBesideVips(const std::string& path)
{
    if (!Wanted(path)) {
        return false;
    }
    if (!Spawn({"vipsthumbnail", "--vips-version"})) {
        printf("%-52s skipped: vipsthumbnail is not installed\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace zaz_bench
