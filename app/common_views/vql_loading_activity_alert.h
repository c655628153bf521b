// Showing that the application is busy: the one "busy" alert at a time
// (loading, download progress, sharing, add-to-album) with a full-screen
// loading cover, the application's own animated indicator, and the
// full-screen loading view with a spinner.
//
// Main thread only: a call from another thread is logged in the application
// log and refused; progress reporters hop to the main queue first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_ui_controls.h"
#include "fw_ui_view.h"
#include "vq_alert_view.h"

// Class operations only. The current alert and the cover are process-wide
// main-thread state: the progress operations reuse whatever alert is
// current (they change only its message), so switching from one kind of
// busy alert to another takes a dismiss first.
class VQLLoadingActivityAlert {
public:
    static constexpr const char* kLogClass = "VQLLoadingActivityAlert";
    static constexpr const char* kCoverNib = "VQLLoadingActivityAlert";

    // Removes the cover; dismisses the current alert (index 0, not
    // animated) after clearing its delegate, so no callback comes of it.
    static void dismiss();
    // False, changing nothing, for no view. Else dismisses, then lays the
    // cover over the view, sized to the screen in the status bar's
    // orientation.
    static bool fullViewLoadingIndicator(const std::shared_ptr<fw::ui::View>& view);
    // A titled alert with room for a started indicator at (120, 75), made
    // when none is current; then the current alert is shown.
    static void showLoadingAlert(const std::string& title);
    // Dismisses the current alert first, then shows a new one with one
    // button (texts as given) and the delegate. The flag adds no indicator.
    static void showLoadingAlert(const std::string& title, const std::string& message, bool showLoadingIndicator,
                                 const std::string& buttonTitle, std::weak_ptr<VQAlertViewDelegate> delegate);
    // "\n<done> bytes / <total> bytes", followed by the filled
    // "STRING_DOWNLOADING_X_OF_Y" in parentheses when the count is positive.
    static void setDownloadFileSize(uint64_t doneSize, uint64_t totalSize, int64_t currentItem, int64_t totalCount,
                                    std::weak_ptr<VQAlertViewDelegate> delegate);
    static void showShareFileDelegate(std::weak_ptr<VQAlertViewDelegate> delegate);
    // Message "<done> / <total>" when the done text is present, else "".
    static void setAddAlbumWaitingAlert(const std::string& albumName, const std::optional<std::string>& doneSize,
                                        const std::string& totalSize, std::weak_ptr<VQAlertViewDelegate> delegate);

    // The progress message of setDownloadFileSize.
    static std::string downloadMessage(uint64_t doneSize, uint64_t totalSize, int64_t currentItem, int64_t totalCount);
    static std::shared_ptr<VQAlertView> currentAlert();
    static std::shared_ptr<fw::ui::View> cover();
    // The cover nib and the loading views' nibs registered (once).
    static void registerNibs();
    static void resetForTesting();

private:
    static void showCurrent();
};

// A 32 by 32 button whose image view plays the 21 frames "ic_loading_01" ...
// "ic_loading_21" over 2 s, repeating on the platform clock; paused it shows
// the still frame "ic_loading_21" in the normal, disabled and highlighted
// states.
class VQLIndicator : public fw::ui::Button {
public:
    static constexpr const char* kStillImage = "ic_loading_21";
    static constexpr int kFrameCount = 21;
    static constexpr double kPassSeconds = 2.0;

    // Bounds 32 by 32 and the still image.
    static std::shared_ptr<VQLIndicator> init();
    // The plain button (no images).
    static std::shared_ptr<VQLIndicator> initWithFrame(const fw::ui::Rect& frame);

    void startAnimating();
    void pausePlayingIndicator();
    int64_t statusType() const { return statusType_; }
    // 0 pauses, any other value plays.
    void setStatusType(int64_t type);
    void drawRect(const fw::ui::Rect&) override {}

private:
    void setStillImage();
    int64_t statusType_ = 0;
};

// A full-screen loading view from the nib of the device: "VQLoadingView_iPad"
// on a tablet, else "VQLoadingView_iPhone5" on a screen taller than 480
// points, else "VQLoadingView".
class VQLoadingView : public fw::ui::View {
public:
    static constexpr const char* kLogClass = "VQLoadingView";

    static std::shared_ptr<VQLoadingView> setupLoadingView();
    static std::shared_ptr<VQLoadingView> setupView() { return setupLoadingView(); }
    // The nib setupLoadingView loads on this device.
    static std::string nibName();

    void setFrameWhenRotateWidth(double width, double height);
    // The size of the key window's root controller's view, at 0, 0.
    void setDefaultFrame();
    void setBackground(const std::string& imageName);
    void showLoadingView(const std::shared_ptr<fw::ui::View>& view);
    void showDefaultLoadingView();
    // A dark cover without the spinner.
    void showView(const std::shared_ptr<fw::ui::View>& view);
    void removeLoadingView();
    void removeView();
    void startLoadingView(const std::shared_ptr<fw::ui::View>& fromView, unsigned options, double duration);
    void endAnimationLoadingView(const std::shared_ptr<fw::ui::View>& toView, unsigned options, double duration);

    std::shared_ptr<fw::ui::ActivityIndicatorView> indicatorView;
    bool stopRotate() const { return stopRotate_; }
    // Which nib made the view.
    const std::string& loadedFrom() const { return nibName_; }
    void setLoadedFrom(std::string nib) { nibName_ = std::move(nib); }

private:
    friend class VQLLoadingActivityAlert;
    void coverWithSpinner(const std::shared_ptr<fw::ui::View>& view, bool spinner);
    bool stopRotate_ = false;
    std::string nibName_;
};
