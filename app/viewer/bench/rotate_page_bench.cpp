// The viewer's turn of the page picture: the shown 12-megapixel picture drawn
// upright and then turned a quarter (the two draws of a rotate button) beside
// `vips rot d90` of the same decoded picture. The outputs are compared by
// their sides and by PSNR (at least 40 dB) before the turns are timed.
#include <stdio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw_graphics.h"
#include "fw_testing.h"
#include "fw_ui_geometry.h"
#include "image_fixtures.h"
#include "orientation.h"
#include "test_support.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;
constexpr int kRounds = 7;
// The orientation code of a quarter turn clockwise, as the rotate-right
// button asks.
constexpr int32_t kTurnRight = 3;
constexpr const char* kPath = "viewer/rotate-page vips";

// The picture as a binary PPM (what vips reads without a codec of note).
std::string ppmOf(const zaz::test::Picture& picture)
{
    std::string out = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    out.reserve(out.size() + size_t(picture.width) * picture.height * 3);
    for (size_t i = 0; i < size_t(picture.width) * picture.height; i++) {
        out.append(reinterpret_cast<const char*>(&picture.rgba[i * 4]), 3);
    }
    return out;
}

// A vips file's pixels (three bands of bytes after its 64-byte header) as a
// picture; empty when the file is not that.
zaz::test::Picture vipsPicture(const std::string& bytes)
{
    zaz::test::Picture picture;
    const zaz_bench::VipsSize size = zaz_bench::VipsFileSize(bytes);
    const size_t pixels = size_t(size.width) * size.height;
    if (pixels == 0 || bytes.size() < 64 + pixels * 3) {
        return picture;
    }
    picture.width = size.width;
    picture.height = size.height;
    picture.rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; i++) {
        for (int c = 0; c < 3; c++) {
            picture.rgba[i * 4 + c] = static_cast<uint8_t>(bytes[64 + i * 3 + c]);
        }
        picture.rgba[i * 4 + 3] = 255;
    }
    return picture;
}

zaz::test::Picture pictureOf(const fw::ui::Image& image)
{
    zaz::test::Picture picture;
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    if (!bitmap) {
        return picture;
    }
    picture.width = bitmap->width();
    picture.height = bitmap->height();
    picture.rgba = bitmap->premultipliedRGBA();
    return picture;
}

} // namespace

int main()
{
    if (!zaz_bench::Wanted(kPath)) {
        return 0;
    }
    if (!zaz_bench::Spawn({"vips", "--version"})) {
        printf("%-52s skipped: vips is not installed\n", kPath);
        return 0;
    }
    fw::testing::TempAppRoot root;
    const zaz::test::Picture source = zaz_bench::PhotoLike(kWidth, kHeight);
    std::optional<fw::cg::Bitmap> bitmap = fw::cg::Bitmap::fromPremultipliedRGBA(kWidth, kHeight, source.rgba);
    zaz_bench::Require(bitmap.has_value(), "the picture makes a bitmap");
    const fw::ui::Image shown = fw::ui::Image::withBitmap(*bitmap, 1.0, 0);

    // vips starts from the same decoded picture, in its own file format.
    const std::string ppm = root.path() + "/page.ppm";
    const std::string input = root.path() + "/page.v";
    const std::string output = root.path() + "/turned.v";
    zaz::test::WriteFile(ppm, ppmOf(source));
    zaz_bench::Require(zaz_bench::Spawn({"vips", "copy", ppm, input}), "vips copies the picture");

    std::optional<fw::ui::Image> turned;
    auto ours = [&] {
        std::optional<fw::ui::Image> upright = scaleAndRotateImage(shown, shown.imageOrientation());
        turned = upright ? scaleAndRotateImage(*upright, kTurnRight) : std::nullopt;
    };
    auto reference = [&] { zaz_bench::Require(zaz_bench::Spawn({"vips", "rot", input, output, "d90"}), "vips rot"); };
    auto check = [&] {
        zaz_bench::Require(turned.has_value(), "the page picture turns");
        const zaz::test::Picture mine = pictureOf(*turned);
        const zaz::test::Picture theirs = vipsPicture(zaz::test::ReadFile(output));
        zaz_bench::Require(mine.width == theirs.width && mine.height == theirs.height && mine.width == kHeight,
                           "both turned pictures have the turned sides");
        zaz_bench::Require(zaz_bench::Psnr(mine, theirs) >= 40.0, "both turned the same way (PSNR >= 40 dB)");
    };
    ours();
    reference();
    check();
    zaz_bench::CompareTurns(stdout, kPath, kRounds, 1, "turn", ours, reference, {}, check);
    return 0;
}
