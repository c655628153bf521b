// 60 thumbnails of 12-megapixel camera JPEGs for boxes of 160 and 800 pixels
// the way the photo library makes them (an image source's thumbnail,
// decoded at a reduced scale, written as a JPEG file through a destination)
// beside one vipsthumbnail run over the same 60 files.
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fw_imageio.h"
#include "image_fixtures.h"
#include "test_support.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

using namespace fw::imageio;

constexpr int kThumbnails = 60;
// Distinct pictures; the rest of the 60 files are links to them, which
// leaves every file to be read and decoded alike.
constexpr int kPictures = 6;

bool OurThumbnail(const std::string& photo, const std::string& out, uint32_t box)
{
    std::optional<ImageSource> source = ImageSource::fromURL(fw::URL::fileURL(photo));
    if (!source) {
        return false;
    }
    ThumbnailOptions options;
    options.maxPixelSize = box;
    options.createAlways = true;
    options.transform = true;
    std::optional<fw::cg::Bitmap> thumbnail = source->thumbnailAtIndex(0, options);
    std::unique_ptr<ImageDestination> d = ImageDestination::toURL(fw::URL::fileURL(out), UniformType::jpeg(), 1);
    if (!thumbnail || !d) {
        return false;
    }
    fw::Dictionary properties;
    properties[kImageDestinationLossyCompressionQuality] = 0.9;
    d->addImage(*thumbnail, properties);
    return d->finalize();
}

bool SameSize(const std::string& a, const std::string& b)
{
    zaz::test::Picture x;
    zaz::test::Picture y;
    return zaz::test::Decode(zaz::test::ReadFile(a), &x) == zaz::test::Format::Jpeg &&
           zaz::test::Decode(zaz::test::ReadFile(b), &y) == zaz::test::Format::Jpeg && x.width == y.width &&
           x.height == y.height;
}

} // namespace

int main()
{
    zaz::test::TempDir dir;
    std::vector<std::string> photos;
    for (int i = 0; i < kThumbnails; i++) {
        photos.push_back(dir.file("photo" + std::to_string(i) + ".jpg"));
    }
    bool written = false;
    for (uint32_t box : {160u, 800u}) {
        const std::string size = std::to_string(box) + "x" + std::to_string(box);
        const std::string path = "fw/imageio-thumbnail 12MP JPEG into " + size + " vipsthumbnail";
        if (!zaz_bench::Wanted(path)) {
            continue;
        }
        if (!written) {
            for (int i = 0; i < kThumbnails; i++) {
                if (i < kPictures) {
                    zaz::test::WriteFile(photos[i],
                                         zaz::test::EncodeJpeg(zaz_bench::PhotoLike(4000, 3000, 2024 + i), 92));
                } else {
                    zaz_bench::Require(link(photos[i % kPictures].c_str(), photos[i].c_str()) == 0, "link");
                }
            }
            written = true;
        }
        // One run over all the files, each thumbnail beside its photo as
        // <name>_vips.jpg.
        std::vector<std::string> vips = {"vipsthumbnail", "--size", size, "-o", "%s_vips.jpg[Q=90]"};
        vips.insert(vips.end(), photos.begin(), photos.end());
        if (!zaz_bench::Spawn(vips)) {
            printf("%-52s skipped: vipsthumbnail is not installed\n", path.c_str());
            return 0;
        }
        auto ourOutput = [&](int i) { return dir.file("ours" + std::to_string(i) + ".jpg"); };
        for (int i = 0; i < kThumbnails; i++) {
            zaz_bench::Require(OurThumbnail(photos[i], ourOutput(i), box), "thumbnail failed");
            zaz_bench::Require(SameSize(ourOutput(i), dir.file("photo" + std::to_string(i) + "_vips.jpg")),
                               "thumbnail sizes");
        }
        zaz_bench::CompareTurns(
            stdout, path.c_str(), 5, kThumbnails, "picture",
            [&] {
                for (int i = 0; i < kThumbnails; i++) {
                    zaz_bench::Require(OurThumbnail(photos[i], ourOutput(i), box), "thumbnail failed");
                }
            },
            [&] { zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed"); });
    }
    return 0;
}
