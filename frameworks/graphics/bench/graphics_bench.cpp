// A 12-megapixel JPEG into boxes of 160x160 and 800x800 the way the client
// makes thumbnails (decoded at a reduced scale, then drawn to size) beside
// vipsthumbnail run as a program; and a window of 60 image views and 60
// labels rendered and encoded to PNG, as a driver snapshot does.
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_graphics.h"
#include "fw_testing.h"
#include "fw_ui_drawing.h"
#include "fw_ui_renderer.h"
#include "fw_ui_view.h"
#include "image_fixtures.h"
#include "test_support.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

using fw::ui::Image;
using fw::ui::Rect;
using fw::ui::Size;

// The picture decoded for the box, then drawn to fit it and encoded as the
// thumbnail file's JPEG.
std::optional<Size> Thumbnail(const std::string& path, uint32_t box)
{
    // The box goes to the decoder so that it can decode at a reduced scale; the size that comes
    // back may still differ from the box.
    std::optional<Image> image = Image::fromFile(path, box);
    if (!image) {
        return std::nullopt;
    }
    Size s = image->size();
    // Scales the longer side to the box and keeps the proportions: a 4:3 picture in a box of 160
    // becomes 160x120. Rounding to whole pixels comes after.
    double fit = box / std::max(s.width, s.height);
    auto w = static_cast<uint32_t>(std::lround(s.width * fit)), h = static_cast<uint32_t>(std::lround(s.height * fit));
    std::unique_ptr<fw::cg::BitmapContext> ctx = fw::cg::BitmapContext::make(w, h, 1, true);
    if (!ctx) {
        return std::nullopt;
    }
    ctx->setInterpolationQuality(fw::cg::InterpolationQuality::high);
    {
        // drawInRect takes no context, so this scope supplies the one it draws on until the block
        // ends.
        fw::ui::ContextScope scope(*ctx);
        image->drawInRect(Rect::make(0, 0, w, h));
    }
    // The bytes are dropped, but encoding belongs to the measured work; quality 0.9 is the
    // counterpart of the Q=90 given to vipsthumbnail.
    if (Image::withBitmap(ctx->makeImage(), 1, 0).jpegRepresentation(0.9).length() == 0) {
        return std::nullopt;
    }
    return Size{static_cast<double>(w), static_cast<double>(h)};
}

void Thumbnails(const zaz::test::TempDir& dir)
{
    const std::string photo = dir.file("photo.jpg");
    bool written = false;
    for (uint32_t box : {160u, 800u}) {
        const std::string size = std::to_string(box) + "x" + std::to_string(box);
        const std::string path = "fw/image 12MP JPEG into " + size + " vs vipsthumbnail";
        if (!zaz_bench::Wanted(path)) {
            continue;
        }
        // The 4000x3000 photo is made on first need and reused for the second box, so a run that
        // filters both out never pays for it.
        if (!written) {
            zaz::test::WriteFile(photo, zaz::test::EncodeJpeg(zaz_bench::PhotoLike(4000, 3000), 92));
            written = true;
        }
        const std::string thumb = dir.file("thumb.jpg");
        const std::vector<std::string> vips = {"vipsthumbnail", photo, "--size", size, "-o", thumb + "[Q=90]"};
        // This untimed run tests whether the program starts and also leaves the thumbnail whose
        // size is compared below. On failure the function returns, as the other box needs the same
        // program.
        if (!zaz_bench::Spawn(vips)) {
            printf("%-52s skipped: vipsthumbnail is not installed\n", path.c_str());
            return;
        }
        zaz::test::Picture theirs;
        std::optional<Size> ours = Thumbnail(photo, box);
        // The order matters: Decode fills theirs before its width and height are read, and ours is
        // tested before it is dereferenced.
        zaz_bench::Require(zaz::test::Decode(zaz::test::ReadFile(thumb), &theirs) == zaz::test::Format::Jpeg &&
                               ours && ours->width == theirs.width && ours->height == theirs.height,
                           "thumbnail sizes");
        zaz_bench::Options o;
        o.rounds = 7;
        o.roundSeconds = 0.25;
        o.unit = "picture";
        zaz_bench::Compare(
            path.c_str(),
            [&](int64_t n) {
                for (int64_t i = 0; i < n; i++) {
                    zaz_bench::Require(Thumbnail(photo, box).has_value(), "thumbnail failed");
                }
            },
            [&](int64_t n) {
                for (int64_t i = 0; i < n; i++) {
                    // Starts a new process for each picture, so start-up time counts in this
                    // side's figure.
                    zaz_bench::Spawn(vips);
                }
            },
            o);
    }
}

// 60 cells of a 160x160 picture over a label, in a 1600x1200 window.
void RenderToPng()
{
    const char* path = "fw/render png";
    if (!zaz_bench::Wanted(path)) {
        return;
    }
    fw::testing::MainLoop main;
    auto window = fw::ui::create<fw::ui::Window>();
    window->setFrame(Rect::make(0, 0, 1600, 1200));
    window->setBackgroundColor(fw::ui::Color::whiteColor());
    for (int i = 0; i < 60; ++i) {
        std::unique_ptr<fw::cg::BitmapContext> ctx = fw::cg::BitmapContext::make(160, 160, 1, true);
        zaz_bench::Require(ctx != nullptr, "bitmap context");
        // The colour shifts with i, and the ellipse alternates between black and white, so the 60
        // pictures all differ.
        ctx->setFillColor(fw::ui::Color::colorWithRed(i / 60.0, 0.5, 1 - i / 60.0, 1));
        ctx->fillRect(Rect::make(0, 0, 160, 160));
        ctx->setFillColor(fw::ui::Color::colorWithWhite(i % 2, 1));
        ctx->addEllipseInRect(Rect::make(20, 20, 120, 120));
        ctx->fillPath();
        // Ten cells a row; i / 10 is a whole-number division on purpose. Cell 37 is column 7, row
        // 3, so x is 1120 and y is 600. Six rows of 200 fill the 1200-point height exactly.
        double x = (i % 10) * 160, y = (i / 10) * 200;
        auto image = fw::ui::create<fw::ui::ImageView>(Image::withBitmap(ctx->makeImage(), 1, 0));
        image->setFrame(Rect::make(x, y, 160, 160));
        image->setContentMode(fw::ui::ContentMode::scaleAspectFill);
        window->addSubview(image);
        auto label = fw::ui::create<fw::ui::Label>();
        // Starts 4 points under the picture and ends at y + 196, inside the 200-point row.
        label->setFrame(Rect::make(x, y + 164, 160, 32));
        label->setText("Picture " + std::to_string(i + 1) + " of the album");
        window->addSubview(label);
    }
    std::vector<double> ms;
    size_t bytes = 0;
    for (int round = 0; round < 15; ++round) {
        // Times rendering and PNG encoding together, in milliseconds; building the views stays
        // outside the clock.
        ms.push_back(1000 * zaz_bench::Seconds([&] {
            std::optional<fw::cg::Bitmap> shot = fw::cg::ScreenRenderer::render(*window, 1);
            zaz_bench::Require(shot.has_value(), "render failed");
            bytes = fw::cg::encodePNG(*shot).length();
        }));
    }
    // Checks the last round's size, since each round overwrites bytes.
    zaz_bench::Require(bytes > 0, "PNG encoding failed");
    printf("%-52s ours %.1f ms (%.1f-%.1f) per 1600x1200 window, PNG %zu bytes\n", path, zaz_bench::Median(ms),
           *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), bytes);
}

} // namespace

// The temporary directory is declared first so that it outlasts the thumbnails written into it.
// When vipsthumbnail is absent just that comparison ends, and the window rendering still runs.
int main()
{
    zaz::test::TempDir dir;
    Thumbnails(dir);
    RenderToPng();
    return 0;
}
