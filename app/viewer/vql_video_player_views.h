// The two small views of video playback in the viewer: the seek bar with
// the elapsed and total time, and the gauge that covers a cloud video page
// while it waits for or makes its way to the device. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "fw_ui_controls.h"
#include "fw_ui_view.h"

// Posted while the seek bar's slider is dragged, and when the drag ends;
// the value is under kSeekBarValueKey as "%f" text.
inline constexpr const char* kSeekBarValueChangeNotification = "SeekBarValueChangeNotification";
inline constexpr const char* kSeekBarValueChangeDoneNotification = "SeekBarValueChangeDoneNotification";
inline constexpr const char* kSeekBarValueKey = "SeekBarValueChange";

class VQLVideoPlayerSeekBarView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLVideoPlayerSeekBarView";
    static constexpr double kHeight = 44;

    // The bar of the interface file; none when the file is missing.
    static std::shared_ptr<VQLVideoPlayerSeekBarView> init();
    // Full width of the screen for the status bar's orientation at the
    // height `y`; the tablet's bar lives in the title view and keeps its
    // frame.
    void setSeekBarFrame(float y);
    void seekBarValueChange(fw::ui::Slider& slider);
    void seekBarValueChangeDone(fw::ui::Slider& slider);

    std::shared_ptr<fw::ui::Label> currentTime() const { return currentTime_.lock(); }
    std::shared_ptr<fw::ui::Label> durationTime() const { return durationTime_.lock(); }
    std::shared_ptr<fw::ui::Slider> seekBar() const { return seekBar_.lock(); }
    std::shared_ptr<fw::ui::ImageView> bg() const { return bg_.lock(); }
    void connect(const std::shared_ptr<fw::ui::Label>& current, const std::shared_ptr<fw::ui::Label>& duration,
                 const std::shared_ptr<fw::ui::Slider>& slider, const std::shared_ptr<fw::ui::ImageView>& bg);

private:
    std::weak_ptr<fw::ui::Label> currentTime_;
    std::weak_ptr<fw::ui::Label> durationTime_;
    std::weak_ptr<fw::ui::Slider> seekBar_;
    std::weak_ptr<fw::ui::ImageView> bg_;
};

class VQLDownloadViewDelegate {
public:
    virtual ~VQLDownloadViewDelegate() = default;
    virtual void clickCancelButton() = 0;
};

class VQLDownloadView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLDownloadView";

    // The gauge of the interface file with its progress bar's artwork; none
    // when the file is missing.
    static std::shared_ptr<VQLDownloadView> init();
    // The cancel button's action: tells the delegate, when there is one.
    void clickCancel();
    // Moves the bar to the download's percentage and shows the downloaded
    // and the whole size ("1.5 MB / 3.0 MB").
    void showProgress(int32_t percent, uint64_t fileSize, bool animated);

    std::shared_ptr<VQLDownloadViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VQLDownloadViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<fw::ui::Label> title() const { return title_.lock(); }
    std::shared_ptr<fw::ui::Label> content() const { return content_.lock(); }
    std::shared_ptr<fw::ui::ProgressView> progress() const { return progress_.lock(); }
    std::shared_ptr<fw::ui::Label> progressTitle() const { return progressTitle_.lock(); }
    std::shared_ptr<fw::ui::Button> cancelButton() const { return cancelButton_.lock(); }
    // The progress bar's artwork, stretched between one-point caps.
    const std::optional<fw::ui::Image>& progressImage() const { return progressImage_; }
    const std::optional<fw::ui::Image>& trackImage() const { return trackImage_; }
    void connect(const std::shared_ptr<fw::ui::Label>& title, const std::shared_ptr<fw::ui::Label>& content,
                 const std::shared_ptr<fw::ui::ProgressView>& progress,
                 const std::shared_ptr<fw::ui::Label>& progressTitle, const std::shared_ptr<fw::ui::Button>& cancel);

private:
    std::weak_ptr<VQLDownloadViewDelegate> delegate_;
    std::weak_ptr<fw::ui::Label> title_;
    std::weak_ptr<fw::ui::Label> content_;
    std::weak_ptr<fw::ui::ProgressView> progress_;
    std::weak_ptr<fw::ui::Label> progressTitle_;
    std::weak_ptr<fw::ui::Button> cancelButton_;
    std::optional<fw::ui::Image> progressImage_;
    std::optional<fw::ui::Image> trackImage_;
};
