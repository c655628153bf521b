// One save of a new photo into the library of ZAZ_PHOTO_LIBRARY, run in a
// process of its own so that the crash-point sweep can end it at any write,
// sync or rename. Argument: the application root. Exits 0 once the photo is
// saved.
#include <cstdlib>
#include <memory>
#include <string>

#include "crash_runner.h"
#include "fw_assets.h"
#include "fw_assets_testing.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    fw::FileManager::setApplicationRootForTesting(argv[1]);
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("helper.delivery"));
    std::shared_ptr<fw::assets::PhotoLibrary> library;
    const int result = zaz::faults::RunHelperScenario(
        [&] {
            // The first look at the folder, before the points are counted.
            library = fw::assets::PhotoLibrary::create();
            auto scanned = std::make_shared<fw::dispatch::Semaphore>(0);
            library->rescan([scanned] { scanned->signal(); });
            return scanned->wait(fw::dispatch::Deadline::in(60)) ? 0 : 1;
        },
        [&] {
            auto done = std::make_shared<fw::dispatch::Semaphore>(0);
            auto saved = std::make_shared<bool>(false);
            library->writeImageDataToSavedPhotosAlbum(
                fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes({24, 24, "", 0})), {},
                [done, saved](const std::optional<fw::URL>& url, const fw::ErrorPtr&) {
                    *saved = url.has_value();
                    done->signal();
                });
            return done->wait(fw::dispatch::Deadline::in(60)) && *saved ? 0 : 1;
        });
    std::_Exit(result);
}
