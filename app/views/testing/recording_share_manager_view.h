#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "fw_ui_controller.h"
#include "manager_views.h"

namespace app_testing {

class RecordingShareManagerView final : public ShareManagerView, public CallLog {
public:
    // Recorded with the URL and the source (null for none); answers
    // `answer_`.
    bool handleOpenURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                       const fw::Value& annotation) override;
    std::atomic<bool> answer_{false};
    // Recorded with the photos' object ids and whether a bar item anchors
    // the sheet; the completion is kept (last one) for the test to call.
    void shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                    const std::shared_ptr<fw::ui::ViewController>& presenter,
                    const std::shared_ptr<fw::ui::BarButtonItem>& barItem,
                    const std::function<void(bool shared)>& completion) override;
    void dismissShareMenu() override { record("dismissShareMenu"); }
    std::function<void(bool shared)> shareCompletion_;
};

} // namespace app_testing
