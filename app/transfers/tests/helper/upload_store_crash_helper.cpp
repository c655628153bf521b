// The upload store's writes in a process of its own, for the crash-point
// sweep: one upload that finishes (insert, status, delete) and one that
// fails (insert, status 2). Argument: the application root. Exits 0 when
// both ended as expected.
#include <condition_variable>
#include <mutex>
#include <string>

#include "crash_runner.h"
#include "fake_app_facade.h"
#include "fw_file.h"
#include "fw_notification.h"
#include "manual_clock.h"
#include "recording_photo_manager_view.h"
#include "vq_upload_manager.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    const std::string root = argv[1];
    fw::FileManager::setApplicationRootForTesting(root);
    // Kept to the end: the process leaves with _Exit, nothing torn down. The
    // polls' pauses pass on the test clock.
    new zaz::faults::ManualClock();
    auto facade = std::make_shared<app_testing::FakeAppFacade>();
    auto photos = std::make_shared<app_testing::RecordingPhotoManagerView>();
    std::mutex mutex;
    std::condition_variable changed;
    size_t completions = 0;
    const int result = zaz::faults::RunHelperScenario(
        [&] {
            photos->uploadFolder = root + "/tmp/upload";
            AppViews::installFacade(facade);
            AppViews::installPhotoManager(photos);
            facade->scriptUploadPolls(1, {{"active", 10, 5}, {"done", 10, 10}});
            facade->scriptUploadPolls(2, {{"error"}});
            for (const char* name : {"a.jpg", "b.jpg"}) {
                fw::FileManager::defaultManager()->createDirectory(root + "/picked", true);
                if (!fw::writeFileAtomically(root + "/picked/" + name, fw::Data(std::string("bytes")))) {
                    return 1;
                }
            }
            fw::NotificationCenter::defaultCenter()->addObserverForName(VQNotificationOnUploadComplete, nullptr,
                                                                        [&](const fw::Notification&) {
                                                                            std::lock_guard<std::mutex> lock(mutex);
                                                                            ++completions;
                                                                            changed.notify_all();
                                                                        });
            return 0;
        },
        [&] {
            auto manager = VQUploadManager::sharedManager();
            manager->uploadLocalPhotoPath("file://" + root + "/picked/a.jpg", "a.jpg", "Album A", "ca", 1);
            manager->uploadLocalPhotoPath("file://" + root + "/picked/b.jpg", "b.jpg", "Album B", "cb", 1);
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return completions == 2; });
            return manager->getAllUploadItems().size() == 1 ? 0 : 1;
        });
    std::_Exit(result);
}
