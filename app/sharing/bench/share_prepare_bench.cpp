// The e-mail share's copies of camera-roll photos: 20 12-megapixel JPEGs of
// the library folder, each with its own EXIF orientation (all eight), taken
// the way the share preparation takes them (the full-resolution picture of
// the asset, VQLOrvoShareManager::rotationImage by the asset's orientation,
// a JPEG at quality 0.8 through fw::imageio, a unique file in the share
// folder), beside one `vips autorot <photo> <out>.jpg[Q=80]` per photo.
// Before timing, every output of ours must have the reference's sides and a
// PSNR of at least 40 dB against it. The peak resident size of both is
// printed beside the line. Built only where vips is.
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_dispatch.h"
#include "fw_imageio.h"
#include "fw_testing.h"
#include "image_fixtures.h"
#include "share_folder.h"
#include "test_support.h"
#include "vql_orvo_share_manager.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_files.h"
#include "zaz_bench_thumbnails.h"

namespace {

constexpr int kPhotos = 20;
// Distinct pictures; each file adds its own orientation tag.
constexpr int kPictures = 4;
constexpr int kRounds = 5;
constexpr double kMinimumPsnr = 40.0;
constexpr const char* kPath = "app/share-prepare 20 12MP JPEGs rotated Q80 vips";

// Starts the process's high-water resident size again from what it holds
// now, so the next peak is that of the work that follows.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The share preparation's copy of one camera-roll photo: its path in the
// share folder, none when a step failed.
std::optional<std::string> shareCopy(const fw::assets::AssetPtr& asset)
{
    const fw::assets::Representation representation = asset->defaultRepresentation();
    std::optional<fw::ui::Image> full = representation.fullResolutionImage();
    std::optional<fw::cg::Bitmap> pixels = full ? full->cgImage() : std::nullopt;
    std::optional<fw::cg::Bitmap> upright =
        pixels ? VQLOrvoShareManager::rotationImage(*pixels, representation.orientation()) : std::nullopt;
    if (!upright) {
        return std::nullopt;
    }
    auto destination = fw::imageio::ImageDestination::toData(fw::imageio::UniformType::jpeg(), 1);
    destination->addImage(*upright, {{fw::imageio::kImageDestinationLossyCompressionQuality, fw::Value(0.8)}});
    if (!destination->finalize()) {
        return std::nullopt;
    }
    const std::string stem = representation.filename();
    std::optional<std::string> path = ShareFolder::createUniqueFile(stem.substr(0, stem.rfind('.')) + ".jpg");
    if (!path || !ShareFolder::writeFile(*path, destination->data())) {
        return std::nullopt;
    }
    return path;
}

} // namespace

int main()
{
    if (!zaz_bench::Wanted(kPath)) {
        return 0;
    }
    fw::testing::TempAppRoot root;
    fw::testing::PhotoLibraryFixture fixture(root);
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("bench.delivery"));
    {
        std::vector<zaz::test::Picture> pictures;
        for (int i = 0; i < kPictures; i++) {
            pictures.push_back(zaz_bench::PhotoLike(4000, 3000, 2024 + i));
        }
        for (int i = 0; i < kPhotos; i++) {
            zaz::test::ExifTags tags;
            tags.orientation = 1 + i % 8;
            fixture.addFile("IMG_" + std::to_string(1000 + i) + ".JPG",
                            zaz::test::EncodeJpeg(pictures[i % kPictures], 92, zaz::test::ExifBlock(tags)));
        }
    }
    fixture.rescan();
    std::optional<std::vector<fw::assets::AssetPtr>> listed =
        fw::testing::PhotoLibraryFixture::photoAssets(fixture.library(), 600);
    zaz_bench::Require(listed.has_value(), "the library lists its groups");
    const std::vector<fw::assets::AssetPtr> assets = *listed;
    zaz_bench::Require(assets.size() == kPhotos, "the library lists every photo");

    const std::string vipsFolder = root.file("vips");
    zaz_bench::Require(::mkdir(vipsFolder.c_str(), 0700) == 0, "the reference's folder is made");
    std::vector<std::vector<std::string>> vipsCommands;
    std::vector<std::string> vipsOutputs;
    for (const fw::assets::AssetPtr& asset : assets) {
        const std::string name = asset->defaultRepresentation().filename();
        vipsOutputs.push_back(vipsFolder + "/" + name.substr(0, name.rfind('.')) + ".jpg");
        vipsCommands.push_back({ZAZ_VIPS_PATH, "autorot", fixture.path(name), vipsOutputs.back() + "[Q=80]"});
    }
    std::vector<std::optional<std::string>> ours;
    auto prepare = [&] {
        ours.clear();
        for (const fw::assets::AssetPtr& asset : assets) {
            ours.push_back(shareCopy(asset));
        }
    };
    auto reference = [&] {
        for (const std::vector<std::string>& command : vipsCommands) {
            zaz_bench::Require(zaz_bench::Spawn(command), "vips autorot failed");
        }
    };
    // vips's own peak, followed while each runs: its rusage would count this
    // program's, as a child starts in our memory before its exec.
    auto referencePeak = [&] {
        long peak = 0;
        for (const std::vector<std::string>& command : vipsCommands) {
            zaz_bench::Require(zaz_bench::runTool(ZAZ_VIPS_PATH, command, &peak) == 0, "vips autorot failed");
        }
        return peak;
    };
    auto removeOurs = [&] {
        for (const std::optional<std::string>& path : ours) {
            if (path) {
                ShareFolder::remove(*path);
            }
        }
        ours.clear();
    };

    // The first run of each side is checked, picture by picture, and gives
    // the peaks: ours is the whole program's high-water mark over the run,
    // beside what the program held before it.
    resetPeak();
    const long heldKiB = zaz_bench::peakKiB("self");
    prepare();
    const long oursPeakKiB = zaz_bench::peakKiB("self");
    const long vipsPeakKiB = referencePeak();
    double worstPsnr = INFINITY;
    for (int i = 0; i < kPhotos; i++) {
        zaz_bench::Require(ours[i].has_value(), "ours made every copy");
        const zaz::test::Picture a = zaz_bench::DecodedJpeg(zaz::test::ReadFile(*ours[i]));
        const zaz::test::Picture b = zaz_bench::DecodedJpeg(zaz::test::ReadFile(vipsOutputs[i]));
        zaz_bench::Require(a.width == b.width && a.height == b.height, "the copies' sides");
        // Left and right, mirrored or not (2, 3, 6, 7), stand the picture up.
        const int orientation = assets[i]->defaultRepresentation().orientation();
        const bool turned = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
        zaz_bench::Require(a.width == (turned ? 3000u : 4000u), "the copies stand upright");
        worstPsnr = std::min(worstPsnr, zaz_bench::Psnr(a, b));
    }
    zaz_bench::Require(worstPsnr >= kMinimumPsnr, "the copies' pictures (PSNR below 40 dB)");
    removeOurs();

    zaz_bench::CompareTurns(stdout, kPath, kRounds, kPhotos, "photo", prepare, reference, removeOurs);
    removeOurs();
    printf("  lowest PSNR against vips %.1f dB; peak resident memory: ours %ld MiB (the program held %ld MiB "
           "before), vips %ld MiB (its largest run)\n",
           worstPsnr, oursPeakKiB / 1024, heldKiB / 1024, vipsPeakKiB / 1024);
    return 0;
}
