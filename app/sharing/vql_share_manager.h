// The way photos are shared to other applications: each photo becomes a
// shareable file through the photo manager while a progress alert shows,
// then the system share sheet opens with them. Main thread only; the
// completion runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fw_uikit.h"

class VQLPhoto;

class VQLShareManager {
public:
    static constexpr const char* kLogClass = "VQLShareManager";
    using Completion = std::function<void(bool completed)>;
    // How long the "Exporting" alert waits for the next photo's file: after
    // that long without one the share ends as failed.
    static constexpr double kExportWaitSeconds = 180;

    static std::shared_ptr<VQLShareManager> shareInstance();

    // Phones: the modal sheet, and the exported files go when it closes.
    void shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                    const std::shared_ptr<fw::ui::ViewController>& onViewController, Completion completion);
    // Tablets: the sheet hangs from the bar button item; the files stay.
    void shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                    const std::shared_ptr<fw::ui::ViewController>& onViewController,
                    const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem, Completion completion);
    void dismissShareMenu();
    // The region of the social sharing sheet.
    bool isChina() const;
    // The old system needs the presenting screen told it disappears.
    void callViewWillDisappear(const std::shared_ptr<fw::ui::ViewController>& viewController) const;

private:
    void share(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
               const std::shared_ptr<fw::ui::ViewController>& onViewController,
               const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem, Completion completion);
};
