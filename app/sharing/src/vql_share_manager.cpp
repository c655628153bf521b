#include "vql_share_manager.h"

#include <mutex>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_date.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "vq_alert_view.h"
#include "vq_share_manager.h"
#include "vql_china_share_manager.h"
#include "vql_event_reporter.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"

namespace {

// One request's answers: every photo answers once, URL or none; the last
// answer moves the request on.
struct ShareRequest {
    std::mutex mutex;
    size_t expected = 0;
    size_t answered = 0;
    std::vector<fw::Value> urls;
    // Set once, by the last answer or by the wait's end, whichever comes
    // first: the other then does nothing.
    bool ended = false;
    // The answers counted when the wait was last armed.
    size_t answeredAtArming = 0;
};

void showExportFailed()
{
    auto alert = VQAlertView::initWithTitle(fw::Bundle::mainBundle()->localizedString("STRING_EXPORT_FAILED"),
                                            fw::Bundle::mainBundle()->localizedString("STRING_EXPORT_FAILED_MSG"), {},
                                            fw::Bundle::mainBundle()->localizedString("STRING_OK"), {});
    alert->show();
}

// The modal "Exporting" alert stays up only while answers keep coming: a
// photo whose file never comes (a request the photo model drops, a PC that
// went away mid-download) ends the whole share as failed once no answer has
// come for this long.
void armExportWait(const std::shared_ptr<ShareRequest>& request, const std::function<void()>& expired)
{
    {
        std::lock_guard<std::mutex> lock(request->mutex);
        request->answeredAtArming = request->answered;
    }
    fw::dispatch::after(VQLShareManager::kExportWaitSeconds, fw::dispatch::mainQueue(), [request, expired] {
        bool progressed = false;
        {
            std::lock_guard<std::mutex> lock(request->mutex);
            if (request->ended) {
                return;
            }
            progressed = request->answered != request->answeredAtArming;
            request->ended = !progressed;
        }
        if (progressed) {
            armExportWait(request, expired);
        } else {
            expired();
        }
    });
}

std::string describe(const std::vector<fw::Value>& urls)
{
    std::string text = "(";
    for (const fw::Value& url : urls) {
        if (auto u = url.asURL()) {
            text += (text.size() > 1 ? ", " : "") + u->absoluteString();
        }
    }
    return text + ")";
}

} // namespace

std::shared_ptr<VQLShareManager> VQLShareManager::shareInstance()
{
    static const std::shared_ptr<VQLShareManager> instance = std::make_shared<VQLShareManager>();
    return instance;
}

void VQLShareManager::shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                 const std::shared_ptr<fw::ui::ViewController>& onViewController, Completion completion)
{
    share(photos, onViewController, nullptr, std::move(completion));
}

void VQLShareManager::shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                 const std::shared_ptr<fw::ui::ViewController>& onViewController,
                                 const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem, Completion completion)
{
    share(photos, onViewController, fromBarButtonItem, std::move(completion));
}

void VQLShareManager::share(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                            const std::shared_ptr<fw::ui::ViewController>& onViewController,
                            const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem, Completion completion)
{
    if (!vq_share::onMainThread("shareItems")) {
        return;
    }
    VQLLOG("share photos=%zu", photos.size());
    if (photos.empty()) {
        return;
    }
    const bool china = isChina();
    auto request = std::make_shared<ShareRequest>();
    request->expected = photos.size();
    VQLLoadingActivityAlert::showLoadingAlert(fw::Bundle::mainBundle()->localizedString("STRING_EXPORTING"));

    auto finish = [request, photos, china, onViewController, fromBarButtonItem, completion]() {
        VQLLOG("shareItems=%s", describe(request->urls).c_str());
        VQLLoadingActivityAlert::dismiss();
        VQLShareManager::shareInstance()->callViewWillDisappear(onViewController);
        if (request->urls.empty()) {
            // Not one photo became a file: nothing to share, and the caller
            // hears so.
            showExportFailed();
            if (completion) {
                completion(false);
            }
            return;
        }
        auto handler = [completion](std::optional<std::string>, bool completed) {
            if (completion) {
                completion(completed);
            }
        };
        if (china) {
            // Tablets keep the exported files, as with the system sheet.
            VQLChinaShareManager::sharedManager()->presentActivityViewControllerWithItems(
                request->urls, photos, onViewController, fromBarButtonItem, fromBarButtonItem ? 15 : 0,
                !fromBarButtonItem, handler);
            return;
        }
        auto manager = VQShareManager::sharedManager();
        if (fromBarButtonItem) {
            manager->presentActivityViewControllerWithItems(request->urls, onViewController, fromBarButtonItem, 15,
                                                            true, handler, false);
        } else {
            manager->presentActivityViewControllerWithItems(request->urls, onViewController, handler, true);
        }
    };

    armExportWait(request, [request, onViewController, completion] {
        VQLLOG("shareItems: %zu of %zu photos answered in time; the share ends", request->answered,
               request->expected);
        VQLLoadingActivityAlert::dismiss();
        VQLShareManager::shareInstance()->callViewWillDisappear(onViewController);
        showExportFailed();
        if (completion) {
            completion(false);
        }
    });
    fw::dispatch::async(fw::dispatch::globalQueue(), [photos, request, finish] {
        for (const auto& photo : photos) {
            fw::Dictionary parameters;
            parameters["fileFormat"] = photo && photo->fileFormat() ? fw::Value(*photo->fileFormat()) : fw::Value();
            VQLEventReporter::sendReport("share_out", parameters);
            AppViews::photoManager()->getUrlByPhoto(
                photo, 0, [request, finish](const std::shared_ptr<VQLPhoto>&, int32_t, std::optional<fw::URL> file) {
                    bool last = false;
                    {
                        std::lock_guard<std::mutex> lock(request->mutex);
                        // A photo without a file counts as answered and is
                        // left out.
                        if (request->ended) {
                            return;
                        }
                        if (file) {
                            request->urls.push_back(*file);
                        }
                        last = ++request->answered == request->expected;
                        request->ended = last;
                    }
                    if (last) {
                        fw::dispatch::async(fw::dispatch::mainQueue(), finish);
                    }
                });
        }
    });
}

void VQLShareManager::dismissShareMenu()
{
    VQShareManager::sharedManager()->askPopoverControllerToDismissAnimated(true);
}

bool VQLShareManager::isChina() const
{
    // The zone alone decides, named as the system locale names it: the
    // region's zones answer its code there.
    return fw::Locale::system().timeZoneShortName(fw::TimeZone::local()) == "CN";
}

void VQLShareManager::callViewWillDisappear(const std::shared_ptr<fw::ui::ViewController>& viewController) const
{
    if (viewController && VQShareSystemMajorVersion() == 7) {
        viewController->viewWillDisappear(true);
    }
}
