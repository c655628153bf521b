/*
 * Builds small MP4 streams byte by byte and checks which duration, if any, probeMovieDuration
 * reads from them. The helpers nest: be32 and be64 write big-endian numbers, box and bigBox put a
 * size and a type before a payload, and mvhd0 and mvhd1 make the header that goes inside a moov
 * box. One test probes streams in memory, the other a file by its URL.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fw_imageio.h"
#include "test_support.h"

using fw::imageio::probeMovieDuration;

namespace {

std::string be32(uint64_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be64(uint64_t v) { return be32(v >> 32) + be32(v & 0xFFFFFFFFu); }

std::string box(const char* type, const std::string& payload) { return be32(8 + payload.size()) + type + payload; }
// The same with its size in the 64-bit field.
std::string bigBox(const char* type, const std::string& payload)
{
    // A 32-bit size of 1 says that the real size follows the type; the header is then 4 + 4 + 8 =
    // 16 bytes, all counted in the size.
    return be32(1) + type + be64(16 + payload.size()) + payload;
}

// The rest of a movie header after the duration: rate, volume, matrix and
// the next track's id (80 bytes), as files carry them.
const std::string kHeaderTail(80, '\0');

std::string mvhd0(uint32_t timescale, uint32_t duration)
{
    return box("mvhd", std::string(4, '\0') + be32(1) + be32(2) + be32(timescale) + be32(duration) + kHeaderTail);
}
std::string mvhd1(uint32_t timescale, uint64_t duration)
{
    // The explicit length 4 keeps the zero bytes, at which a plain C string would end.
    return bigBox("mvhd", std::string("\x01\0\0\0", 4) + be64(1) + be64(2) + be32(timescale) + be64(duration) +
                              kHeaderTail);
}

const std::string kFtyp = box("ftyp", "isom" + be32(0) + "isomiso2mp41");

} // namespace

TEST(MovieDurationTest, BoxWalkTable)
{
    std::string tiny;
    // Each box is well formed and a good movie box follows them, so the none expected below stands
    // for a limit on how far the walk goes.
    for (int i = 0; i < 2000; i++) {
        tiny += box("free", "");
    }
    const std::string moov = box("moov", mvhd0(1000, 12500));
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> seconds;
    };
    // Seconds are duration over timescale: 12500 / 1000 = 12.5, 600 * 90 / 600 = 90, 4000 / 8000 =
    // 0.5. In "header longer than its movie box", moov has room for 20 bytes while the mvhd inside
    // takes 8 + 100 = 108. The version 2 header has the full 100-byte body of version 0, so its
    // length is no reason to refuse it.
    const Case cases[] = {
        {"12.5-s mp4", kFtyp + box("mdat", std::string(100, 'x')) + moov, 12.5},
        {"version 1 with 64-bit sizes", kFtyp + bigBox("moov", box("trak", "") + mvhd1(600, 600ull * 90)), 90.0},
        {"3gp brand, movie box first", box("moov", mvhd0(8000, 4000)) + box("ftyp", "3gp4" + be32(0)), 0.5},
        {"box size past the end", kFtyp + be32(5000) + "moov" + mvhd0(1000, 12500), std::nullopt},
        {"size 0 at the top runs to the end", kFtyp + be32(0) + "moov" + mvhd0(1000, 12500), 12.5},
        {"2,000 tiny boxes", kFtyp + tiny + moov, std::nullopt},
        {"header longer than its movie box", kFtyp + be32(8 + 20) + "moov" + mvhd0(1000, 12500), std::nullopt},
        {"header cut short", kFtyp + box("moov", box("mvhd", std::string(12, '\0'))), std::nullopt},
        {"timescale 0", kFtyp + box("moov", mvhd0(0, 12500)), std::nullopt},
        {"duration not known", kFtyp + box("moov", mvhd0(1000, 0xFFFFFFFFu)), std::nullopt},
        {"header version 2", kFtyp + box("moov", box("mvhd", std::string("\x02\0\0\0", 4) + std::string(96, '\0'))),
         std::nullopt},
        {"box smaller than its header", kFtyp + be32(4) + "moov" + mvhd0(1000, 1), std::nullopt},
        {"64-bit size past the end", kFtyp + be32(1) + "moov" + be64(1ull << 62) + mvhd0(1000, 1), std::nullopt},
        {"no movie box", kFtyp + box("mdat", "x"), std::nullopt},
        {"not mp4", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'j'), std::nullopt},
        {"text", "just some words, not a movie at all", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probeMovieDuration(fw::Data(c.bytes)), c.seconds);
    }
}

TEST(MovieDurationTest, FilesAreReadWithoutFollowingLinks)
{
    zaz::test::TempDir dir;
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is probed. The movie box comes after 1 MiB of media data.
        std::ofstream(dir.file("a.mp4"), std::ios::binary)
            << kFtyp + box("mdat", std::string(1 << 20, 'm')) + box("moov", mvhd0(1000, 12500));
    }
    // Asserted, since without the link the none expected for link.mp4 would hold merely because
    // the file is absent.
    ASSERT_EQ(symlink(dir.file("a.mp4").c_str(), dir.file("link.mp4").c_str()), 0);
    EXPECT_EQ(probeMovieDuration(fw::URL::fileURL(dir.file("a.mp4"))), 12.5);
    EXPECT_EQ(probeMovieDuration(fw::URL::fileURL(dir.file("link.mp4"))), std::nullopt);
    EXPECT_EQ(probeMovieDuration(fw::URL::fileURL(dir.file("missing.mp4"))), std::nullopt);
    EXPECT_EQ(probeMovieDuration(fw::URL::fileURL(dir.path())), std::nullopt);
}
