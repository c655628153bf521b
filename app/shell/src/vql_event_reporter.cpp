#include "vql_event_reporter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_user_defaults.h"
#include "shell_functions.h"
#include "vql_preferences.h"

namespace {

uint64_t storedAmount(const char* key)
{
    std::optional<fw::Value> value = fw::UserDefaults::standardUserDefaults()->objectForKey(key);
    return value ? value->unsignedLongLongValue() : 0;
}

void storeAmount(const char* key, uint64_t amount)
{
    auto defaults = fw::UserDefaults::standardUserDefaults();
    defaults->setObject(fw::Value(amount), key);
    defaults->synchronize();
}

// Report parameters that carry a person's e-mail address: the report
// itself takes them to the service, the application's log (which the user
// may upload) only says that one was there.
constexpr const char* kAddressKeys[] = {"orvoShareAccountName"};

std::string loggedParameters(fw::Dictionary d)
{
    for (const char* key : kAddressKeys) {
        if (auto at = d.find(key); at != d.end()) {
            at->second = fw::Value(kYUBLogMask);
        }
    }
    return yubMaskedDescription(d);
}

} // namespace

fw::Dictionary VQLEventReporter::stateParameters()
{
    const uint64_t photos = getPhotoAmountCloud();
    const uint64_t videos = getVideoAmountCloud();
    fw::Dictionary d;
    d["PCSEnabled"] = VQLGetCloudPCConnectionStatus() == 1 ? "false" : "true";
    d["autoArchiveEnabled"] = VQLPreferences::getVistrelValue() ? "true" : "false";
    d["photoAmountTotal"] = photos;
    d["photoAmountCloud"] = photos;
    d["photoAmountMPO"] = getPhotoAmountMPO();
    d["videoAmountTotal"] = videos;
    d["videoAmountCloud"] = videos;
    d["albumAmount"] = getAlbumAmount();
    return d;
}

namespace {

// The reports queued and not yet handed to the facade. One background block
// at a time hands them over, taking each report queued while it works, so a
// burst (one report per deleted photo, say) costs the caller a lock and a
// push per report instead of a block and a thread's wake-up.
struct QueuedReports {
    std::mutex mutex;
    std::condition_variable drained;
    size_t count = 0;                         // guarded by mutex, queued and not yet handed over
    std::vector<fw::dispatch::Block> pending; // guarded by mutex, each hands one report over
    bool handing = false;                     // guarded by mutex, a block is on its way or at work
};

QueuedReports& queuedReports()
{
    static QueuedReports* reports = new QueuedReports(); // read until the process ends
    return *reports;
}

void handOverQueued()
{
    QueuedReports& reports = queuedReports();
    std::vector<fw::dispatch::Block> batch;
    while (true) {
        batch.clear();
        {
            std::lock_guard<std::mutex> lock(reports.mutex);
            if (reports.pending.empty()) {
                reports.handing = false;
                return;
            }
            batch.swap(reports.pending);
        }
        for (const fw::dispatch::Block& handOver : batch) {
            handOver();
            {
                std::lock_guard<std::mutex> lock(reports.mutex);
                --reports.count;
            }
            reports.drained.notify_all();
        }
    }
}

} // namespace

bool VQLEventReporter::waitForQueuedReportsForTesting()
{
    QueuedReports& reports = queuedReports();
    std::unique_lock<std::mutex> lock(reports.mutex);
    return reports.drained.wait_for(lock, std::chrono::seconds(10), [&] { return reports.count == 0; });
}

void VQLEventReporter::sendReport(const std::string& name, std::optional<fw::Dictionary> parameters)
{
    fw::dispatch::Block handOver = [name, parameters = std::move(parameters)] {
        fw::Dictionary d = stateParameters();
        if (parameters) {
            for (const auto& [key, value] : *parameters) {
                d[key] = value;
            }
        }
        VQLLOG("action = [%@], parameters = %@", name, loggedParameters(d));
        fw::ErrorPtr error = AppViews::facade()->sendEventWithEventType("appEventTracking", name, d);
        VQLLOG("error = %@", error ? fw::Value(error->localizedDescription()) : fw::Value());
    };
    QueuedReports& reports = queuedReports();
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        ++reports.count;
        reports.pending.push_back(std::move(handOver));
        start = !reports.handing;
        reports.handing = true;
    }
    if (start) {
        fw::dispatch::globalQueue(fw::dispatch::Priority::kBackground).async(handOverQueued);
    }
}

uint64_t VQLEventReporter::getAlbumAmount()
{
    return storedAmount(KeyAlbumAmount);
}

void VQLEventReporter::setAlbumAmount(uint64_t amount)
{
    storeAmount(KeyAlbumAmount, amount);
}

uint64_t VQLEventReporter::getPhotoAmountCloud()
{
    return storedAmount(KeyPhotoAmountCloud);
}

void VQLEventReporter::setPhotoAmountCloud(uint64_t amount)
{
    storeAmount(KeyPhotoAmountCloud, amount);
}

uint64_t VQLEventReporter::getVideoAmountCloud()
{
    return storedAmount(KeyVideoAmountCloud);
}

void VQLEventReporter::setVideoAmountCloud(uint64_t amount)
{
    storeAmount(KeyVideoAmountCloud, amount);
}

uint64_t VQLEventReporter::getPhotoAmountMPO()
{
    return storedAmount(KeyPhotoAmountMPO);
}

void VQLEventReporter::setPhotoAmountMPO(uint64_t amount)
{
    storeAmount(KeyPhotoAmountMPO, amount);
}
