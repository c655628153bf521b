// A 12-megapixel JPEG into boxes of 800x800 and 160x160 beside
// vipsthumbnail, and the EXIF time of 1,000 JPEGs beside exiv2, each tool
// run as a program the way a user runs it, in turns with ours.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exif_parser.h"
#include "image_fixtures.h"
#include "image_transcode.h"
#include "test_support.h"
#include "zaz_bench_compare.h"

// Handed to posix_spawnp, so that a tool runs with this program's own environment.
extern char** environ;

namespace {

// Runs the program with the arguments; its standard output is returned
// when wanted (through a file, to keep this simple).
bool Run(const std::vector<std::string>& args, const std::string& outFile, std::string* out)
{
    // The pointers borrow the strings in args, which outlive the spawn; the cast only satisfies
    // the parameter type.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncated on each run, so the file never mixes in the output of an earlier one.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    // The output file is complete only once the child has ended, so the wait comes before the
    // read; it also makes a timed run cover the whole life of the tool.
    waitpid(pid, &status, 0);
    if (out != nullptr) {
        *out = zaz::test::ReadFile(outFile);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Smooth gradients with fine detail, so the coded data is photo-like.
zaz::test::Picture Photo(uint32_t w, uint32_t h)
{
    zaz::test::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<size_t>(w) * h * 4);
    // A fixed start value gives the same picture, and so the same work, on every run.
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            // The unsigned product wraps at 32 bits by design. The colours below take their noise
            // from the top bits, because the low bits of such a generator repeat after short
            // periods.
            noise = noise * 1103515245u + 12345u;
            uint8_t* q = p.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            q[0] = static_cast<uint8_t>(x * 255 / w + (noise >> 28));
            q[1] = static_cast<uint8_t>(y * 255 / h + ((noise >> 24) & 7));
            q[2] = static_cast<uint8_t>((x + y) & 0xFF);
            q[3] = 255;
        }
    }
    return p;
}

// Takes one picture through the whole life of a handle: transcode, ask the size, copy the bytes,
// erase. An empty result means the transcode failed.
std::vector<uint8_t> Ours(const std::string& path, uint32_t box)
{
    int32_t h = -1;
    if (Transcode(path.c_str(), static_cast<uint32_t>(path.size()), nullptr, 0, IMAGE_FORMAT_JPEG, box, box, &h) != 0) {
        return {};
    }
    uint32_t size = 0;
    GetTranscodedSize(h, &size);
    std::vector<uint8_t> bytes(size);
    ReadTranscodedAt(h, bytes.data(), size, 0);
    // Without this, every timed call would leave another encoded picture in memory.
    TranscodeHandleMap_erase(h);
    return bytes;
}

// Compares format and dimensions only, since two different scalers need not give equal pixels.
bool SameSize(const std::vector<uint8_t>& ours, const std::string& theirs)
{
    zaz::test::Picture a;
    zaz::test::Picture b;
    return zaz::test::Decode(std::string(ours.begin(), ours.end()), &a) == zaz::test::Format::Jpeg &&
           zaz::test::Decode(theirs, &b) == zaz::test::Format::Jpeg && a.width == b.width && a.height == b.height;
}

} // namespace

int main()
{
    zaz::test::TempDir dir;
    const std::string scratch = dir.file("tool-output");
    const std::string photo = dir.file("photo.jpg");
    zaz::test::WriteFile(photo, zaz::test::EncodeJpeg(Photo(4000, 3000), 92));
    // The 4:3 photo is bound by the width of a square box: 800 gives 800x600 and 160 gives
    // 160x120.
    for (uint32_t box : {800u, 160u}) {
        const std::string size = std::to_string(box) + "x" + std::to_string(box);
        const std::string thumb = dir.file("thumb.jpg");
        // Q=100 is the save quality, the same one our side encodes JPEG with, so both write at
        // equal quality.
        const std::vector<std::string> vips = {"vipsthumbnail", photo, "-s", size, "-o", thumb + "[Q=100]"};
        // Both sides are checked once before any timing, so a missing tool or a different result
        // stops the program instead of being measured.
        zaz_bench::Require(Run(vips, scratch, nullptr), "vipsthumbnail failed");
        zaz_bench::Require(SameSize(Ours(photo, box), zaz::test::ReadFile(thumb)), "thumbnail sizes");
        const std::string path = "image_transcode/12MP JPEG into " + size + " vs vipsthumbnail";
        zaz_bench::Options o;
        o.rounds = 7;
        o.roundSeconds = 0.25;
        o.unit = "picture";
        zaz_bench::Compare(
            path.c_str(),
            [&](int64_t n) {
                for (int64_t i = 0; i < n; i++) {
                    zaz_bench::Require(!Ours(photo, box).empty(), "transcode failed");
                }
            },
            [&](int64_t n) {
                for (int64_t i = 0; i < n; i++) {
                    // The time includes starting the process and writing the thumbnail; our side
                    // runs in this process and returns bytes in memory.
                    Run(vips, scratch, nullptr);
                }
            },
            o);
    }

    // 1,000 small camera files, each with its own DateTimeOriginal.
    std::vector<std::string> files;
    std::vector<std::string> expected;
    const zaz::test::Picture small = Photo(320, 240);
    for (int i = 0; i < 1000; i++) {
        zaz::test::ExifTags tags;
        char text[32];
        // Days stop at 28, so every month has them. File 13 gets "2019:02:14 13:13:31", its
        // seconds being 91 % 60. The pattern repeats after 840 files.
        snprintf(text, sizeof(text), "2019:%02d:%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                 (i * 7) % 60);
        tags.dateTimeOriginal = text;
        tags.orientation = 1;
        files.push_back(dir.file("p" + std::to_string(i) + ".jpg"));
        expected.push_back(text);
        zaz::test::WriteFile(files.back(), zaz::test::EncodeJpeg(small, 85, zaz::test::ExifBlock(tags)));
    }
    // All paths go on one command line, so exiv2 starts once for the thousand files, not once for
    // each.
    std::vector<std::string> exiv2 = {"exiv2", "-g", "Exif.Photo.DateTimeOriginal", "-Pv"};
    exiv2.insert(exiv2.end(), files.begin(), files.end());
    std::string listed;
    zaz_bench::Require(Run(exiv2, scratch, &listed), "exiv2 failed");
    for (size_t i = 0; i < files.size(); i++) {
        ExifDateTimeFields f;
        int64_t t;
        zaz_bench::Require(EXIFGetImageTimestamp(files[i].c_str(), &f, &t) == 0, "no time read");
        char text[32];
        snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                 f.second);
        // Our time must equal the text written into the file, and the exiv2 listing must hold both
        // the path and that time. The space after the path makes the name match to its end.
        zaz_bench::Require(text == expected[i] && listed.find(files[i] + " ") != std::string::npos &&
                               listed.find(expected[i]) != std::string::npos,
                           "EXIF times");
    }
    zaz_bench::Options o;
    o.rounds = 7;
    o.roundSeconds = 0.25;
    // One operation reads all 1,000 files, so this brings the result down to a single file.
    o.unitsPerOp = 1000;
    o.unit = "file";
    zaz_bench::Compare(
        "exif_parser/EXIF time of 1,000 JPEGs vs exiv2 -g",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                for (const std::string& f : files) {
                    ExifDateTimeFields fields;
                    int64_t t;
                    EXIFGetImageTimestamp(f.c_str(), &fields, &t);
                }
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                // No string is passed for the output, which keeps reading the listing back out of
                // the measured time.
                Run(exiv2, scratch, nullptr);
            }
        },
        o);
    return 0;
}
