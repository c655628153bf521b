// A 12-megapixel JPEG into boxes of 160x160 and 800x800 the way the client
// makes thumbnails (decoded at a reduced scale, then drawn to size) beside
// vipsthumbnail run as a program; and a window of 60 image views and 60
// labels rendered and encoded to PNG, as a driver snapshot does.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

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

extern char** environ;

namespace {

using fw::ui::Image;
using fw::ui::Rect;
using fw::ui::Size;

// Runs the program quietly; false when it cannot start or fails.
bool Spawn(const std::vector<std::string>& args)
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

// Ramps crossed with a little noise, so the coded data is photo-like.
zaz::test::Picture Photo(uint32_t w, uint32_t h)
{
    zaz::test::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 2024;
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

// The picture decoded for the box, then drawn to fit it and encoded as the
// thumbnail file's JPEG.
std::optional<Size> Thumbnail(const std::string& path, uint32_t box)
{
    std::optional<Image> image = Image::fromFile(path, box);
    if (!image) {
        return std::nullopt;
    }
    Size s = image->size();
    double fit = box / std::max(s.width, s.height);
    auto w = static_cast<uint32_t>(std::lround(s.width * fit)), h = static_cast<uint32_t>(std::lround(s.height * fit));
    std::unique_ptr<fw::cg::BitmapContext> ctx = fw::cg::BitmapContext::make(w, h, 1, true);
    if (!ctx) {
        return std::nullopt;
    }
    ctx->setInterpolationQuality(fw::cg::InterpolationQuality::high);
    {
        fw::ui::ContextScope scope(*ctx);
        image->drawInRect(Rect::make(0, 0, w, h));
    }
    if (Image::withBitmap(ctx->makeImage(), 1, 0).jpegRepresentation(0.9).length() == 0) {
        return std::nullopt;
    }
    return Size{static_cast<double>(w), static_cast<double>(h)};
}

// ZAZ_BENCH_FILTER=text runs only the comparisons whose path holds it.
bool Wanted(const char* path)
{
    const char* filter = getenv("ZAZ_BENCH_FILTER");
    return filter == nullptr || strstr(path, filter) != nullptr;
}

void Thumbnails(const zaz::test::TempDir& dir)
{
    const std::string photo = dir.file("photo.jpg");
    bool written = false;
    for (uint32_t box : {160u, 800u}) {
        const std::string size = std::to_string(box) + "x" + std::to_string(box);
        const std::string path = "fw/image 12MP JPEG into " + size + " vs vipsthumbnail";
        if (!Wanted(path.c_str())) {
            continue;
        }
        if (!written) {
            zaz::test::WriteFile(photo, zaz::test::EncodeJpeg(Photo(4000, 3000), 92));
            written = true;
        }
        const std::string thumb = dir.file("thumb.jpg");
        const std::vector<std::string> vips = {"vipsthumbnail", photo, "--size", size, "-o", thumb + "[Q=90]"};
        if (!Spawn(vips)) {
            printf("%-52s skipped: vipsthumbnail is not installed\n", path.c_str());
            return;
        }
        zaz::test::Picture theirs;
        std::optional<Size> ours = Thumbnail(photo, box);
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
                    Spawn(vips);
                }
            },
            o);
    }
}

// 60 cells of a 160x160 picture over a label, in a 1600x1200 window.
void RenderToPng()
{
    const char* path = "fw/render png";
    if (!Wanted(path)) {
        return;
    }
    fw::testing::MainLoop main;
    auto window = fw::ui::create<fw::ui::Window>();
    window->setFrame(Rect::make(0, 0, 1600, 1200));
    window->setBackgroundColor(fw::ui::Color::whiteColor());
    for (int i = 0; i < 60; ++i) {
        std::unique_ptr<fw::cg::BitmapContext> ctx = fw::cg::BitmapContext::make(160, 160, 1, true);
        zaz_bench::Require(ctx != nullptr, "bitmap context");
        ctx->setFillColor(fw::ui::Color::colorWithRed(i / 60.0, 0.5, 1 - i / 60.0, 1));
        ctx->fillRect(Rect::make(0, 0, 160, 160));
        ctx->setFillColor(fw::ui::Color::colorWithWhite(i % 2, 1));
        ctx->addEllipseInRect(Rect::make(20, 20, 120, 120));
        ctx->fillPath();
        double x = (i % 10) * 160, y = (i / 10) * 200;
        auto image = fw::ui::create<fw::ui::ImageView>(Image::withBitmap(ctx->makeImage(), 1, 0));
        image->setFrame(Rect::make(x, y, 160, 160));
        image->setContentMode(fw::ui::ContentMode::scaleAspectFill);
        window->addSubview(image);
        auto label = fw::ui::create<fw::ui::Label>();
        label->setFrame(Rect::make(x, y + 164, 160, 32));
        label->setText("Picture " + std::to_string(i + 1) + " of the album");
        window->addSubview(label);
    }
    std::vector<double> ms;
    size_t bytes = 0;
    for (int round = 0; round < 15; ++round) {
        ms.push_back(1000 * zaz_bench::Seconds([&] {
            std::optional<fw::cg::Bitmap> shot = fw::cg::ScreenRenderer::render(*window, 1);
            zaz_bench::Require(shot.has_value(), "render failed");
            bytes = fw::cg::encodePNG(*shot).length();
        }));
    }
    zaz_bench::Require(bytes > 0, "PNG encoding failed");
    printf("%-52s ours %.1f ms (%.1f-%.1f) per 1600x1200 window, PNG %zu bytes\n", path, zaz_bench::Median(ms),
           *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), bytes);
}

} // namespace

int main()
{
    zaz::test::TempDir dir;
    Thumbnails(dir);
    RenderToPng();
    return 0;
}
