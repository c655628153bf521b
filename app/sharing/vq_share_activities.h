// The application's own activities on the system share sheet: open in
// another application (the single shared file) and save images to the
// photo album (one after the other).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_assets.h"
#include "fw_shareui.h"
#include "fw_uikit.h"

// "<bundle identifier>.activity.openin" and ".activity.saveimage".
std::string VQOpenInActivityType();
std::string VQSaveImageActivityType();

namespace vq_share {
// Whether the file is one this application made for the share: a share
// folder file, or an export directly in the private temporary folder,
// reached without a link. Download and cache files never are.
bool isPrivateShareFile(const std::string& path);
} // namespace vq_share

class VQOpenInActivity final : public fw::shareui::Activity, public fw::shareui::DocumentInteractionControllerDelegate {
public:
    static constexpr const char* kLogClass = "VQOpenInActivity";

    static std::shared_ptr<VQOpenInActivity> initWithView(std::shared_ptr<fw::ui::View> view, const fw::ui::Rect& rect);
    static std::shared_ptr<VQOpenInActivity> initWithView(std::shared_ptr<fw::ui::View> view,
                                                          std::shared_ptr<fw::ui::BarButtonItem> barButtonItem);

    std::string activityType() const override;
    std::string activityTitle() const override;
    std::optional<fw::ui::Image> activityImage() const override;
    bool canPerformWithActivityItems(const std::vector<fw::Value>& items) override;
    void prepareWithActivityItems(const std::vector<fw::Value>& items) override;
    void performActivity() override;

    void openDocumentInteractionController();
    void askDocumentInteractionControllerToDismissMenuAnimated(bool animated);
    void didEndSendingToApplication(fw::shareui::DocumentInteractionController& controller,
                                    const std::string& application) override;
    void didDismissOpenInMenu(fw::shareui::DocumentInteractionController& controller) override;

    fw::ui::Rect rect;
    std::shared_ptr<fw::ui::View> superView;
    // The sheet's popover (tablets) or the sheet itself (phones).
    std::weak_ptr<fw::ui::PopoverController> superPopover;
    std::weak_ptr<fw::ui::ViewController> superViewController;
    bool canPerformActivity = false;
    bool deleteFile = false;
    std::optional<fw::URL> fileURL;
    std::shared_ptr<fw::ui::BarButtonItem> barButtonItem;
    std::shared_ptr<fw::shareui::DocumentInteractionController> docController;
};

class VQSaveImageActivity final : public fw::shareui::Activity {
public:
    static constexpr const char* kLogClass = "VQSaveImageActivity";

    std::string activityType() const override;
    std::string activityTitle() const override;
    std::optional<fw::ui::Image> activityImage() const override;
    bool canPerformWithActivityItems(const std::vector<fw::Value>& items) override;
    void performActivity() override;

    // Saves the image at saveIndex on a global queue; the album's answer
    // starts the next one.
    void saveImage(const fw::URL& url);

    int32_t imageCount = 0;
    std::atomic<int32_t> saveIndex{0};
    // Held until the chain ends, so the sheet is still there to hear it.
    std::shared_ptr<fw::ui::PopoverController> superPopover;
    std::shared_ptr<fw::ui::ViewController> superViewController;
    // 0 one image, 1 several, 2 a system older than 7.
    int32_t activityTitleType = 0;
    std::vector<fw::URL> imageURLArray;

private:
    void imageSaved(const fw::ErrorPtr& error);
    void finishOnMain(bool completed);
    std::shared_ptr<fw::assets::PhotoLibrary> library_;
};
