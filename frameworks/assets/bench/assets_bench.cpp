// An unchanged rescan of a library of 20,000 files (the saved photos and
// ten albums) beside `find <folder> -type f` over the same tree, taking
// turns, after checking that both see the same files.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "zaz_bench_compare.h"

namespace {

// 10 albums of 1000 and 10000 saved photos make the 20000 files named in the benchmark's title,
// which has to be changed along with these.
constexpr int kAlbums = 10;
constexpr int kPerAlbum = 1000;
constexpr int kSaved = 10000;

// Turns the asynchronous rescan into a blocking one, so that a timed turn covers the whole
// comparison. The callback shares ownership of the semaphore.
void rescan(const std::shared_ptr<fw::assets::PhotoLibrary>& library)
{
    auto done = std::make_shared<fw::dispatch::Semaphore>(0);
    library->rescan([done] { done->signal(); });
    zaz_bench::Require(done->wait(fw::dispatch::Deadline::in(600)), "the rescan ends");
}

// Every file the library sees, as paths below the folder.
std::set<std::string> seen(const std::shared_ptr<fw::assets::PhotoLibrary>& library, const std::string& folder)
{
    auto done = std::make_shared<fw::dispatch::Semaphore>(0);
    auto files = std::make_shared<std::set<std::string>>();
    // Both the final call without a group and the failure block signal, so a refused enumeration
    // ends the wait at once; the set is then too small for the count check in main.
    library->enumerateGroups(
        fw::assets::kGroupAll,
        [done, files, folder](const fw::assets::GroupPtr& group, bool*) {
            if (!group) {
                done->signal();
                return;
            }
            // Saved photos lie in the folder itself and albums one level down, giving
            // "<folder>/IMG_10000.JPG" but "<folder>/Album 3/P7.jpg", the same form find prints.
            const std::string prefix =
                folder + "/" + (group->type() == fw::assets::kGroupSavedPhotos ? "" : group->name() + "/");
            // Runs on the calling thread and ends before this block returns, so capturing by
            // reference is enough here.
            group->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t, bool*) {
                if (asset) {
                    files->insert(prefix + asset->defaultRepresentation().filename());
                }
            });
        },
        [done](const fw::ErrorPtr&) { done->signal(); });
    zaz_bench::Require(done->wait(fw::dispatch::Deadline::in(600)), "the enumeration ends");
    return *files;
}

} // namespace

int main()
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // The process id keeps runs at the same time apart.
    const std::string root = std::string(base) + "/fw_assets_bench_" + std::to_string(getpid());
    const std::string folder = root + "/PhotoLibrary";
    std::filesystem::create_directories(folder);
    // The root, the folder setting and the delivery queue are all set before the library is
    // created.
    fw::FileManager::setApplicationRootForTesting(root);
    setenv("ZAZ_PHOTO_LIBRARY", folder.c_str(), 1);
    // The main thread blocks in seen() until the groups have arrived, so answers sent to the main
    // queue could not be delivered.
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("bench.delivery"));

    const std::string photo = fw::testing::PhotoLibraryFixture::jpegBytes({16, 16, "2020:01:01 10:00:00", 1});
    auto put = [&](const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        out.write(photo.data(), std::streamsize(photo.size()));
    };
    for (int i = 0; i < kSaved; ++i) {
        // Counting from 10000 keeps the names at five digits, up to IMG_19999.JPG.
        put(folder + "/IMG_" + std::to_string(10000 + i) + ".JPG");
    }
    for (int a = 0; a < kAlbums; ++a) {
        const std::string album = folder + "/Album " + std::to_string(a);
        std::filesystem::create_directory(album);
        for (int i = 0; i < kPerAlbum; ++i) {
            put(album + "/P" + std::to_string(i) + ".jpg");
        }
    }

    auto library = fw::assets::PhotoLibrary::create();
    // The first look reads every file; what is measured is the look after.
    rescan(library);
    const std::string listing = root + "/find.txt";
    zaz_bench::Require(system(("find '" + folder + "' -type f > '" + listing + "'").c_str()) == 0, "find runs");
    std::set<std::string> found;
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);) {
        found.insert(line);
    }
    const std::set<std::string> ours = seen(library, folder);
    // Paths are held in a set, so a file listed twice cannot make up for a missing one.
    zaz_bench::Require(ours.size() == size_t(kSaved + kAlbums * kPerAlbum), "every file once");
    zaz_bench::Require(ours == found, "the same files as find");

    // Writes no listing, so the timed find does not pay for a file of its own.
    const std::string find = "find '" + folder + "' -type f > /dev/null";
    zaz_bench::CompareTurns(
        stdout, "fw/photo-library-rescan find (unchanged, 20000 files)", 15, kSaved + kAlbums * kPerAlbum, "file",
        [&] { rescan(library); }, [&] { zaz_bench::Require(system(find.c_str()) == 0, "find runs"); });

    // The library goes first, then the shared scanner, and only then the folder they worked on.
    library.reset();
    fw::assets::PhotoLibrary::resetForTesting();
    std::filesystem::remove_all(root);
    return 0;
}
