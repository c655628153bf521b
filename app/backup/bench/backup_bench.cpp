// The camera-roll backup's two heavy steps beside the tools that do the same
// work, taking turns after checking that both give the same result:
//
// - backup/scan: a library folder of 20,000 photos of which the last 20 were
//   taken after the backup's start time; ours is the library's look at the
//   folder (an unchanged rescan, as a folder watch runs it) and the backup's
//   scan that selects the photos taken after the start time and not yet
//   known and queues them, beside `find <folder> -type f -newer <marker>`
//   with the marker at the start time. The same 20 files must be selected.
// - backup/prepare: the upload file of a 12-megapixel JPEG (the asset's full
//   picture decoded and written again as JPEG at quality 1.0 with its
//   metadata, through saveImage) beside `djpeg <photo> | cjpeg -quality 100`.
//   The outputs must have the same sides and a PSNR of at least 40 dB
//   against each other.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "fake_app_facade.h"
#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_testing.h"
#include "fw_user_defaults.h"
#include "image_fixtures.h"
#include "recording_app_shell_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "test_support.h"
#include "vql_assets_manager.h"
#include "vql_preferences.h"
#include "vql_vistrel_manager.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

constexpr int kFiles = 20000;
constexpr int kNew = 20;
constexpr int kPhotos = 3;
constexpr double kMinimumPsnr = 40.0;
constexpr const char* kScanPath = "app/backup-scan find -newer (20000 files, 20 new)";
constexpr const char* kPreparePath = "app/backup-prepare djpeg|cjpeg -quality 100 (12MP)";

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void run(const std::string& command, const char* what)
{
    zaz_bench::Require(system(command.c_str()) == 0, what);
}

std::vector<std::string> lines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

void rescan(const std::shared_ptr<fw::assets::PhotoLibrary>& library)
{
    auto done = std::make_shared<fw::dispatch::Semaphore>(0);
    library->rescan([done] { done->signal(); });
    zaz_bench::Require(done->wait(fw::dispatch::Deadline::in(600)), "the rescan ends");
}

// The backup's scan, from the trigger to the last photo queued.
void backupScan(const std::shared_ptr<VQLVistrelManager>& manager)
{
    manager->checkVistrelInitalTime();
    while (manager->waitingCounts().first < static_cast<size_t>(kNew) || manager->scanInProgress()) {
        std::this_thread::yield();
    }
}

// Forgets what a scan queued and marked known, so the next one selects the
// same photos again.
void forgetScan(const std::shared_ptr<VQLVistrelManager>& manager)
{
    manager->clearCoreData();
    manager->deleteAllUploadVistrelItemsFromDB();
    manager->updateUploadArray();
}

} // namespace

int main()
{
    const bool scanWanted = zaz_bench::Wanted(kScanPath);
    const bool prepareWanted = zaz_bench::Wanted(kPreparePath);
    if (!scanWanted && !prepareWanted) {
        return 0;
    }
    fw::testing::TempAppRoot root;
    fw::testing::PhotoLibraryFixture fixture(root);
    fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
    // Answers off the main thread: nothing here runs a main loop.
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("bench.delivery"));
    app_log::resetForTesting();
    auto facade = std::make_shared<app_testing::FakeAppFacade>();
    auto shell = std::make_shared<app_testing::RecordingAppShellView>();
    shell->yubDidFinishLaunch_ = true;
    AppViews::installFacade(facade);
    AppViews::installAppShell(shell);
    AppViews::installCloudPhotoManager(std::make_shared<app_testing::RecordingCloudPhotoManagerView>());
    VQLAssetsManager::installAppView();
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(std::string("YES")), KeyVistrel);

    // Small photos, one second apart; the last kNew were taken after the
    // start time.
    const std::string small = fw::testing::PhotoLibraryFixture::jpegBytes({16, 16, "", 0});
    for (int i = 0; i < kFiles; ++i) {
        fixture.addFile("IMG_" + std::to_string(100000 + i) + ".JPG", small);
    }
    auto library = fw::assets::PhotoLibrary::create();
    rescan(library);
    std::optional<std::vector<fw::assets::AssetPtr>> listed =
        fw::testing::PhotoLibraryFixture::photoAssets(library, 600);
    zaz_bench::Require(listed && listed->size() == size_t(kFiles), "the library lists every photo");
    std::vector<fw::assets::AssetPtr> assets = *listed;
    std::sort(assets.begin(), assets.end(),
              [](const fw::assets::AssetPtr& a, const fw::assets::AssetPtr& b) { return a->date() < b->date(); });
    const fw::Date start = assets[kFiles - kNew - 1]->date();
    const double startSeconds = start.timeIntervalSince1970();
    zaz_bench::Require(startSeconds == std::floor(startSeconds), "whole-second modification times");
    VQLVistrelManager::setVistrelInitialTime(start);
    const std::string marker = root.file("start-marker");
    run("touch -d @" + std::to_string(static_cast<long long>(startSeconds)) + " " + shellQuoted(marker),
        "the marker is made");

    auto manager = VQLVistrelManager::create();
    // No hand-over: the engine is busy with an earlier photo.
    manager->setCountsForTesting(1, 0);

    if (scanWanted) {
        // The first scan's selection against find's.
        const std::string listing = root.file("find.txt");
        const std::string find = "find " + shellQuoted(fixture.folder()) + " -type f -newer " + shellQuoted(marker);
        run(find + " > " + shellQuoted(listing), "find runs");
        std::set<std::string> found;
        for (const std::string& line : lines(listing)) {
            found.insert(std::filesystem::path(line).filename().string());
        }
        backupScan(manager);
        std::map<std::string, std::string> nameOfUrl;
        for (const fw::assets::AssetPtr& asset : assets) {
            nameOfUrl[asset->defaultRepresentation().url().absoluteString()] =
                asset->defaultRepresentation().filename();
        }
        std::set<std::string> ours;
        for (const VQLUploadVTItemPtr& item : manager->queryPriorigyHighItems()) {
            ours.insert(nameOfUrl[item->assetUrl]);
        }
        zaz_bench::Require(found.size() == size_t(kNew), "find selects the new photos");
        zaz_bench::Require(ours == found, "the same photos as find");

        const std::string quietFind = find + " > /dev/null";
        zaz_bench::CompareTurns(
            stdout, kScanPath, 15, kFiles, "file",
            [&] {
                rescan(library);
                backupScan(manager);
            },
            [&] { run(quietFind, "find runs"); }, [&] { forgetScan(manager); });
        forgetScan(manager);
    }

    if (prepareWanted) {
        std::vector<std::string> names;
        for (int i = 0; i < kPhotos; i++) {
            zaz::test::ExifTags tags;
            tags.dateTimeOriginal = "2024:05:0" + std::to_string(1 + i) + " 10:00:00";
            names.push_back("Big/DSC_" + std::to_string(100 + i) + ".JPG");
            fixture.addFile(names.back(), zaz::test::EncodeJpeg(zaz_bench::PhotoLike(4000, 3000, 2024 + i), 92,
                                                                zaz::test::ExifBlock(tags)));
        }
        rescan(library);
        std::optional<std::vector<fw::assets::AssetPtr>> all =
            fw::testing::PhotoLibraryFixture::photoAssets(library, 600);
        zaz_bench::Require(all.has_value(), "the library lists its photos");
        std::vector<fw::assets::AssetPtr> big;
        for (const std::string& name : names) {
            const std::string file = std::filesystem::path(name).filename().string();
            for (const fw::assets::AssetPtr& asset : *all) {
                if (asset->defaultRepresentation().filename() == file) {
                    big.push_back(asset);
                }
            }
        }
        zaz_bench::Require(big.size() == size_t(kPhotos), "every large photo is listed");
        const std::string out = root.file("out");
        std::filesystem::create_directories(out);
        std::vector<std::string> oursFiles;
        std::vector<std::string> refFiles;
        std::vector<std::string> refCommands;
        for (int i = 0; i < kPhotos; i++) {
            oursFiles.push_back(out + "/ours_" + std::to_string(i) + ".JPG");
            refFiles.push_back(out + "/ref_" + std::to_string(i) + ".jpg");
            refCommands.push_back(std::string(ZAZ_DJPEG_PATH) + " " + shellQuoted(fixture.path(names[i])) + " | " +
                                  ZAZ_CJPEG_PATH + " -quality 100 > " + shellQuoted(refFiles.back()));
        }
        auto removeOutputs = [&] {
            for (int i = 0; i < kPhotos; i++) {
                std::filesystem::remove(oursFiles[i]);
                std::filesystem::remove(refFiles[i]);
            }
        };
        auto ours = [&] {
            for (int i = 0; i < kPhotos; i++) {
                const fw::assets::Representation representation = big[i]->defaultRepresentation();
                zaz_bench::Require(manager->saveImage(representation.fullResolutionImage(), oursFiles[i],
                                                      representation.metadata(), big[i]->date()),
                                   "saveImage writes the upload file");
            }
        };
        auto reference = [&] {
            for (const std::string& command : refCommands) {
                run(command, "djpeg | cjpeg runs");
            }
        };
        removeOutputs();
        ours();
        reference();
        double worst = INFINITY;
        for (int i = 0; i < kPhotos; i++) {
            const zaz::test::Picture a = zaz_bench::DecodedJpeg(zaz::test::ReadFile(oursFiles[i]));
            const zaz::test::Picture b = zaz_bench::DecodedJpeg(zaz::test::ReadFile(refFiles[i]));
            zaz_bench::Require(a.width == 4000 && a.height == 3000 && b.width == a.width && b.height == a.height,
                               "the outputs' sides");
            worst = std::min(worst, zaz_bench::Psnr(a, b));
        }
        zaz_bench::Require(worst >= kMinimumPsnr, "the outputs' pictures (PSNR below 40 dB)");
        zaz_bench::CompareTurns(stdout, kPreparePath, 5, kPhotos, "photo", ours, reference, removeOutputs);
        removeOutputs();
        printf("  lowest PSNR between the two outputs %.1f dB\n", worst);
    }

    manager->stopUploads();
    manager.reset();
    library.reset();
    AppViews::resetForTesting();
    return 0;
}
