// The download store's writes in a process of its own, for the crash-point
// sweep: a bulk request of 20 rows, one completed low-priority download and
// one failed one (a status change). Argument: the application root. Exits 0
// when all three ended as expected.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "crash_runner.h"
#include "fake_app_engine_manager.h"
#include "fw_file.h"
#include "fw_notification.h"
#include "local_service_fake.h"
#include "qx_download_manager.h"

namespace {

constexpr size_t kBulk = 20;
constexpr size_t kFileSize = 200 * 1024;

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 marks a wrong call, apart from the 1 that a failed scenario gives.
    if (argc != 2) {
        return 2;
    }
    fw::FileManager::setApplicationRootForTesting(argv[1]);
    // Kept to the end: the process leaves with _Exit, nothing torn down.
    auto* service = new localsvc::LocalServiceFake();
    auto engine = std::make_shared<app_testing::FakeAppEngineManager>();
    std::mutex mutex;
    std::condition_variable changed;
    size_t completions = 0;
    const int result = zaz::faults::RunHelperScenario(
        [&] {
            engine->setLocalHostUrl(fw::URL::fromString(service->baseUrl()));
            engine->setLocalHttpHeaders({{"X-zaz-local", service->credential()}});
            AppViews::installEngineManager(engine);
            service->ServeFile("/file", std::string(kFileSize, 'f'), 16 * 1024);
            // The observer is in place before the second step queues a download, so no completion
            // is missed. It counts completions of any download, successful or not.
            fw::NotificationCenter::defaultCenter()->addObserverForName(
                QXNotificationOnComplete, nullptr, [&](const fw::Notification&) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++completions;
                    changed.notify_all();
                });
            return 0;
        },
        [&] {
            auto queue = QXDownloadManager::sharedQXDownloadManager();
            // The bulk items go to a suspended queue: their requests are handed over, but they
            // don't run, so none adds to the two completions awaited below.
            queue->getOperationQ(kQXPriorityHigh)->setSuspended(true);
            std::vector<VQDownloadRequestItem> items;
            for (size_t i = 0; i < kBulk; ++i) {
                VQDownloadRequestItem item;
                // The index makes each URL and object id distinct, from bulk-0 to bulk-19, so no
                // item repeats another.
                item.url = service->baseUrl() + "/bulk?id=" + std::to_string(i);
                item.objectId = "bulk-" + std::to_string(i);
                item.priority = kQXPriorityHigh;
                item.contentSize = 1000;
                items.push_back(item);
            }
            queue->downloadVQDownloadRequestItems(items);
            // The size passed here is that of the served body, 204800 bytes. Both single downloads
            // use the low priority, whose queue still runs.
            queue->downloadURL(fw::URL::fromString(service->baseUrl() + "/file"), std::string("done"),
                               std::string("done.jpg"), false, int64_t(kFileSize), kQXPriorityLow, std::nullopt,
                               std::nullopt);
            queue->downloadURL(fw::URL::fromString(service->baseUrl() + "/missing"), std::string("failed"),
                               std::string("failed.jpg"), false, 10, kQXPriorityLow, std::nullopt, std::nullopt);
            std::unique_lock<std::mutex> lock(mutex);
            // A completion that came before the lock was taken is already counted, and the
            // predicate is tested before the first sleep, so its notification can't be lost. After
            // 60 seconds the wait gives false and the scenario returns 1.
            const bool ended =
                changed.wait_for(lock, std::chrono::seconds(60), [&] { return completions == 2; });
            return ended && queue->getStatusByObjectId("done") == 1 && queue->getStatusByObjectId("failed") == 5 ? 0
                                                                                                               : 1;
        });
    // Returning from main would destroy the mutex, condition and counter that the observer, never
    // removed, still holds by reference; _Exit runs no destructors.
    std::_Exit(result);
}
