// The facade's pictures of camera-roll photos, 60 12-megapixel JPEGs of the
// library folder: the grid's thumbnails through getThumbnailByPhoto (the
// asset's aspect-ratio thumbnail, long side 256, decoded at a reduced scale)
// beside one `vipsthumbnail --size 256` run over the same files, and the
// full-screen pictures of a tall screen (long side 1280) beside
// `vipsthumbnail --size 1280`. vipsthumbnail writes its pixels raw in its
// own format (.v), the cheapest output it has, as ours stay in memory.
// Every output's size is checked against the reference's before timing.
#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_dispatch.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "image_fixtures.h"
#include "test_support.h"
#include "vql_photo_manager.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

constexpr int kPhotos = 60;
// Distinct pictures; the other files are copies of them (the library counts
// a hard link as the file it names).
constexpr int kPictures = 6;
constexpr int kRounds = 5;
constexpr const char* kThumbnailsPath = "facade/thumbnails 60 12MP JPEGs into 256 vipsthumbnail";
constexpr const char* kFullScreenPath = "facade/fullscreen 60 12MP JPEGs into 1280 vipsthumbnail";

using Pixels = zaz_bench::VipsSize;

Pixels vipsFileSize(const std::string& path)
{
    return zaz_bench::VipsFileSize(zaz::test::ReadFile(path));
}

Pixels pixelsOf(const std::shared_ptr<fw::ui::Image>& image)
{
    return image ? Pixels{image->pixelWidth(), image->pixelHeight()} : Pixels{};
}
// One vipsthumbnail run over every file, each output beside its photo as
// <name>_vips.v.
std::vector<std::string> vipsCommand(const std::vector<std::string>& files, uint32_t size)
{
    std::vector<std::string> command = {"vipsthumbnail", "--size", std::to_string(size), "-o", "%s_vips.v"};
    command.insert(command.end(), files.begin(), files.end());
    return command;
}

std::string vipsOutput(const std::string& file)
{
    return file.substr(0, file.rfind('.')) + "_vips.v";
}

} // namespace

int main()
{
    const bool thumbnails = zaz_bench::Wanted(kThumbnailsPath);
    const bool fullScreen = zaz_bench::Wanted(kFullScreenPath);
    if (!thumbnails && !fullScreen) {
        return 0;
    }
    if (!zaz_bench::Spawn({"vipsthumbnail", "--vips-version"})) {
        printf("%-52s skipped: vipsthumbnail is not installed\n", thumbnails ? kThumbnailsPath : kFullScreenPath);
        return 0;
    }
    fw::testing::TempAppRoot root;
    fw::testing::PhotoLibraryFixture fixture(root);
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("bench.delivery"));
    std::vector<std::string> pictures;
    for (int i = 0; i < kPictures; i++) {
        pictures.push_back(zaz::test::EncodeJpeg(zaz_bench::PhotoLike(4000, 3000, 2024 + i), 92));
    }
    const std::vector<std::string> files = fixture.addNumberedFiles(kPhotos, pictures);
    fixture.rescan();
    std::optional<std::vector<fw::assets::AssetPtr>> listed =
        fw::testing::PhotoLibraryFixture::photoAssets(fixture.library(), 600);
    zaz_bench::Require(listed.has_value(), "the library lists its groups");
    std::vector<fw::assets::AssetPtr> assets = *listed;
    zaz_bench::Require(assets.size() == kPhotos, "the library lists every photo");
    std::vector<VQLPhotoPtr> photos;
    for (const fw::assets::AssetPtr& asset : assets) {
        photos.push_back(VQLPhoto::init());
        photos.back()->setAsset(asset);
    }
    std::shared_ptr<VQLPhotoManager> facade = VQLPhotoManager::defaultPhotoManager();
    // Ours, one per asset in the library's order, against what the last
    // vipsthumbnail run wrote beside each file.
    auto sameSizes = [&](const std::vector<Pixels>& ours, const char* what) {
        zaz_bench::Require(ours.size() == kPhotos, what);
        for (int i = 0; i < kPhotos; i++) {
            const std::string file = fixture.path(assets[i]->defaultRepresentation().filename());
            zaz_bench::Require(ours[i].width != 0 && ours[i] == vipsFileSize(vipsOutput(file)), what);
        }
    };

    if (thumbnails) {
        const std::vector<std::string> vips = vipsCommand(files, 256);
        zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed");
        // A camera-roll photo with its asset answers before the call returns.
        std::vector<Pixels> answered;
        auto grid = [&] {
            answered.clear();
            for (const VQLPhotoPtr& photo : photos) {
                facade->getThumbnailByPhoto(photo, [&](const VQLPhotoPtr&, std::shared_ptr<fw::ui::Image> image) {
                    answered.push_back(pixelsOf(image));
                });
            }
        };
        auto check = [&] { sameSizes(answered, "thumbnail sizes"); };
        grid();
        check();
        // Each round decodes again: the ring cache would answer otherwise.
        zaz_bench::CompareTurns(
            stdout, kThumbnailsPath, kRounds, kPhotos, "picture", grid,
            [&] { zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed"); },
            [&] {
                // Made from the files each round, as vipsthumbnail makes
                // them, not read back from what the library kept.
                facade->removeThumbnailCache();
                fw::assets::PhotoLibrary::forgetKeptThumbnailsForTesting();
            },
            check);
    }

    if (fullScreen) {
        // A tall screen: full-screen pictures are 1280 pixels long.
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{375, 667}, 2.0);
        const std::vector<std::string> vips = vipsCommand(files, 1280);
        zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed");
        std::vector<Pixels> made;
        auto screens = [&] {
            made.clear();
            for (const fw::assets::AssetPtr& asset : assets) {
                std::optional<fw::ui::Image> image =
                    VQLPhotoManager::fullSizeImageForAssetRepresentation(asset->defaultRepresentation());
                made.push_back(image ? Pixels{image->pixelWidth(), image->pixelHeight()} : Pixels{});
            }
        };
        auto check = [&] { sameSizes(made, "full-screen sizes"); };
        screens();
        check();
        zaz_bench::CompareTurns(
            stdout, kFullScreenPath, kRounds, kPhotos, "picture", screens,
            [&] { zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed"); }, {}, check);
        fw::ui::Screen::main().setBoundsForTesting(std::nullopt, std::nullopt);
    }
    VQLPhotoManager::resetForTesting();
    return 0;
}
