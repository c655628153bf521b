// Small non-modal messages: the screens' toast over the current tab, the
// notification bar that fades in at the bottom and out again, and the
// one-line hint sized to its text. Each is laid out by a nib of its own;
// the code sets sizes, places, timing and fades. Main thread only; the
// delays run on the main run loop's platform clock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_view.h"

// Covers the screen shown in the selected tab (or the one below it on the
// navigation stack) until it is tapped or its seconds pass. No queue: each
// show puts a new toast up; a caller that keeps one dismisses it first.
class VQLPopupToast : public fw::ui::View {
public:
    static constexpr const char* kLogClass = "VQLPopupToast";
    static constexpr const char* kNib = "VQLPopupToast";

    // The nib's toast; none when the nib makes nothing.
    static std::shared_ptr<VQLPopupToast> init();
    void showWithText(const std::string& text, int64_t seconds);
    // The host is the selected tab's top screen, or with `onParentView` the
    // one below it when the stack holds two or more; without a host (no
    // tab bar at the key window's root, as while a modal alert is key) the
    // line "error, cannot show toast" is logged and nothing shows.
    void showWithText(const std::string& text, bool onParentView, int64_t seconds);
    // Takes its two covering constraints off the host, then leaves it; a
    // second call changes nothing.
    void dismiss();
    void tapOnToast();

    std::weak_ptr<fw::ui::View> toastBackgroundView;
    std::weak_ptr<fw::ui::Label> label;
    // The names of the two constraints that pin the toast to its host's
    // edges.
    static constexpr const char* kHorizontalConstraint = "H:|-0-[self]-0-|";
    static constexpr const char* kVerticalConstraint = "V:|-0-[self]-0-|";

    static void registerNib();

private:
    std::vector<std::shared_ptr<fw::ui::LayoutConstraint>> pins_;
    std::weak_ptr<fw::ui::View> host_;
};

// A notification bar with a close button: fades in (0.5 s), stays, fades
// out (0.5 s) and leaves.
class VQLToast : public fw::ui::View {
public:
    static constexpr const char* kLogClass = "VQLToast";
    static constexpr const char* kNib = "VQLToast";
    static constexpr double kFadeSeconds = 0.5;
    static constexpr double kShowSeconds = 3.0;

    static std::shared_ptr<VQLToast> initVQToast();
    // The close button removes the bar at once.
    void setupToast();
    void closeNotification();
    void setBackgroundImage(const std::string& imageName);
    // "MVP_info_bar" stretched over the whole bar.
    void setBackgroundImageToStretch();
    // Over the key window's root screen, at the bottom of the screen above
    // a bar of `underViewHeight`, for 3 s.
    void appearedAndSetTextWithOriginLocaiton(const std::string& text, double underViewHeight);
    // In the view where the owner placed it, for the seconds given.
    void appearedAndSetText(const std::string& text, const std::shared_ptr<fw::ui::View>& view, double seconds);
    void setLocation(const std::shared_ptr<fw::ui::View>& host, const std::shared_ptr<fw::ui::View>& viewUnder);
    void setLocation(const std::shared_ptr<fw::ui::View>& host, int64_t marginBottom);
    void disappeared();

    std::shared_ptr<fw::ui::Button> closeButton;
    std::shared_ptr<fw::ui::Label> notificationText;

    static void registerNib();

private:
    void fadeIn(const std::string& text, double seconds);
    bool closeConnected_ = false;
};

// A one-line hint, 37 high, as wide as its text (at most 260).
class VQLHintView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLHintView";
    static constexpr double kHeight = 37;
    static constexpr double kMaxWidth = 260;

    // None for an empty text or a nib without objects.
    static std::shared_ptr<VQLHintView> initWithTitle(const std::string& text);
    static std::shared_ptr<VQLHintView> initWithFrame(const fw::ui::Rect& frame);
    void setPosition(const fw::ui::Point& point);
    double getWidth() const { return frame().width(); }

    std::weak_ptr<fw::ui::Label> title;

    static void registerNib();
};
