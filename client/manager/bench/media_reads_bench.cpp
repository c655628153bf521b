// Two reads of the engine manager beside outside tools, in turns in one run:
//   - readPhotosFromCCD over a catalogue of 100,000 photo-album pairs (100
//     albums of 1,000 photos) in the engine running in this process, beside
//     the sqlite3 tool running the catalogue's own photo SELECT on the same
//     file, after both gave the same rows;
//   - readVistrelPhotos over 1,000 JPEGs of the backup stream's download
//     folder, beside "exiv2 -g" reading the same digitised dates.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_catalogue.h"
#include "fw_dispatch_testing.h"
#include "image_fixtures.h"
#include "log.h"
#include "mca.h"
#include "test_support.h"
#include "vq_ccd_manager.h"
#include "vq_media_records.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

// POSIX leaves it to the program to declare this; posix_spawnp takes the child's environment as an
// explicit argument.
extern char** environ;

namespace {

constexpr int kAlbums = 100;
constexpr int kPhotosPerAlbum = 1000;
constexpr int kPairs = kAlbums * kPhotosPerAlbum;
constexpr int kJpegs = 1000;
// One id for three uses: the catalogue is written under it, the photo SELECT is built with it, and
// the manager's media server carries it. They have to agree for both sides to list the same rows.
constexpr uint64_t kPc = 0xaa;

using Objects = VQCCDManager::MediaList;

using bench_catalogue::Engine;

// Runs the program; its standard output goes to `outFile`.
bool run(const std::vector<std::string>& args, const std::string& outFile)
{
    // The pointers borrow the strings in `args`, which outlive the spawn. The cast is there
    // because posix_spawnp wants non-const pointers, and the list has to end in a null.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as descriptor 1, so this process keeps its own output. Truncating lets a
    // repeated run replace the earlier listing.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: after a failed spawn there is no child to wait for. A program ended by a
    // signal counts as failed, as does a non-zero exit.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rows and titles are compared once before the timing, so the timed loops are known to do the same
// reading.
void photosBeside(VQCCDManager& manager, const std::string& db)
{
    const std::string script = bench_catalogue::writePhotoSelect(db, kPc);
    Objects objects;
    zaz_bench::Require(manager.readPhotosFromCCD(&objects) == 0, "photos listed");
    zaz_bench::Require(objects.size() == kPairs, "every photo-album pair listed");
    const std::string toolRows = zaz_bench::RunSqlite3(SQLITE3_TOOL, db, script, true);
    zaz_bench::Require(bench_catalogue::ourTitles(objects) == bench_catalogue::toolTitles(toolRows),
                       "the same rows and titles");
    zaz_bench::Options o;
    o.rounds = 5;
    o.roundSeconds = 0;
    // One operation reads the whole catalogue, 100 * 1000 = 100000 pairs, so the unit is a single
    // photo.
    o.unitsPerOp = kPairs;
    o.unit = "photo";
    zaz_bench::Compare(
        "media_reads/sqlite3: readPhotosFromCCD of 100000 photo-album pairs",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                zaz_bench::Require(manager.readPhotosFromCCD(&objects) == 0, "photos listed");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                zaz_bench::RunSqlite3(SQLITE3_TOOL, db, script, false);
            }
        },
        o);
}

void backupDatesBeside(VQCCDManager& manager)
{
    const std::string folder = manager.ccdiCommander()->getVistrelDownloadPath() + "/Album";
    std::filesystem::create_directories(folder);
    const zaz::test::Picture small = zaz::test::Quarters(64, 48);
    std::vector<std::string> files;
    for (int i = 0; i < kJpegs; i++) {
        zaz::test::ExifTags tags;
        char text[32];
        // Spreads the dates while keeping each one valid: the day stops at 28, which every month
        // has. For i = 13 the text is "2015:02:14 13:13:31", with 91 % 60 giving the seconds.
        snprintf(text, sizeof text, "2015:%02d:%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                 (i * 7) % 60);
        tags.dateTimeDigitized = text;
        // Starting at 1000 keeps the numbers at four digits, p1000 to p1999, so name order is also
        // creation order. The comparison by index below depends on both lists having one order.
        files.push_back(folder + "/p" + std::to_string(1000 + i) + ".jpg");
        zaz::test::WriteFile(files.back(), zaz::test::EncodeJpeg(small, 85, zaz::test::ExifBlock(tags)));
    }
    std::vector<std::string> exiv2 = {"exiv2", "-g", "Exif.Photo.DateTimeDigitized", "-Pv"};
    // All files go to a single exiv2 process, so its start is spread over 1000 files.
    exiv2.insert(exiv2.end(), files.begin(), files.end());
    // Resolves to the folder above the album, which keeps the listing out from among the JPEGs.
    const std::string listed = folder + "/../exiv2.out";
    zaz_bench::Require(run(exiv2, listed), "exiv2 ran");
    std::ifstream in(listed);
    std::vector<std::string> dates;
    for (std::string line; std::getline(in, line);) {
        // "<file>  yyyy:MM:dd HH:mm:ss": the date's digits.
        std::string digits;
        // The date is the last 19 characters, so cutting there drops the digits of the file name.
        // "2015:02:14 13:13:31" becomes "20150214131331", the form the manager's numeric dateTime
        // prints as. A shorter line is taken whole.
        for (const char c : line.substr(line.size() >= 19 ? line.size() - 19 : 0)) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
        dates.push_back(digits);
    }
    VQCCDManager::PhotoList photos;
    zaz_bench::Require(manager.readVistrelPhotos(photos) == 0 && photos.size() == kJpegs, "backup photos read");
    // Together with the size check above, this makes indexing `dates` by photo position valid.
    zaz_bench::Require(dates.size() == kJpegs, "exiv2 listed every file");
    for (size_t i = 0; i < photos.size(); i++) {
        zaz_bench::Require(std::to_string(photos[i]->dateTime) == dates[i], "the same dates");
    }
    zaz_bench::Options o;
    o.rounds = 7;
    o.roundSeconds = 0.25;
    o.unitsPerOp = kJpegs;
    o.unit = "file";
    zaz_bench::Compare(
        "media_reads/exiv2: readVistrelPhotos of 1,000 JPEGs vs exiv2 -g",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                // A new list for each read, so no operation starts with the photos of the one
                // before.
                VQCCDManager::PhotoList read;
                manager.readVistrelPhotos(read);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                run(exiv2, listed);
            }
        },
        o);
}

} // namespace

int main()
{
    // Switches off the levels below error, leaving error itself as it was.
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    Engine::SetUpTestSuite();
    {
        Engine engine;
        engine.start();
        MCASetUser(Engine::kAliceUserId);
        const std::string db =
            bench_catalogue::writePhotoCatalogue(Engine::kAliceUserId, kPc, kAlbums, kPhotosPerAlbum);
        engine.signIn();
        {
            fw::testing::MainLoop mainLoop;
            VQCCDManager::Wiring wiring;
            // The manager calls the engine running in this process through this port.
            wiring.engine = engine.port();
            VQCCDManager::resetForTesting(wiring);
            const auto manager = VQCCDManager::sharedCCDManager();
            manager->userAccount()->setUserId(Engine::kAliceUserId);
            manager->ccdiCommander()->updateAccount(manager->userAccount());
            auto server = std::make_shared<VQDevice>();
            server->setDeviceId(kPc);
            manager->setMediaServer(server);
            photosBeside(*manager, db);
            backupDatesBeside(*manager);
            // Done while the main loop and the engine still exist; engine.end() runs only after
            // this block has closed.
            VQCCDManager::resetForTesting();
        }
        engine.end();
    }
    Engine::TearDownTestSuite();
    return 0;
}
