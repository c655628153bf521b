/*
 * Logs URL and share requests without presenting anything. A URL gets the answer the test set
 * beforehand, while a share stays open until the test calls the kept completion.
 */
#include "recording_share_manager_view.h"

#include "fw_ui_controller.h"
#include "recorded_values.h"
#include "vql_photo.h"

namespace app_testing {

bool RecordingShareManagerView::handleOpenURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                                              const fw::Value&)
{
    // The annotation is left out. A missing source is logged as null, so the entry has two
    // arguments either way.
    record("handleOpenURL",
           {fw::Value(url.absoluteString()), sourceApplication ? fw::Value(*sourceApplication) : fw::Value()});
    return answer_.load();
}

void RecordingShareManagerView::shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                           const std::shared_ptr<fw::ui::ViewController>&,
                                           const std::shared_ptr<fw::ui::BarButtonItem>& barItem,
                                           const std::function<void(bool shared)>& completion)
{
    record("shareItems", {objectIdsOf(photos), fw::Value(barItem != nullptr)});
    // A second share replaces the completion kept from the first.
    shareCompletion_ = completion;
}

} // namespace app_testing
