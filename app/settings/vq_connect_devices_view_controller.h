// The connect-devices page: how to set up the Windows PC as the personal
// storage (a text and an address to visit on the PC) and how to link another
// mobile device (a QR code and a text naming the application), one at a time
// through a segmented control. Pushed from the Settings tab without a
// delegate, or presented during the first run with the application delegate
// as its delegate. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app_views.h"
#include "fw_ui_controller.h"
#include "fw_ui_controls.h"
#include "fw_ui_view.h"

class VQConnectDevicesViewController final : public fw::ui::ViewController, public ConnectDevicesPage {
public:
    static constexpr const char* kLogClass = "VQConnectDevicesViewController";
    static constexpr const char* kNibName = "VQConnectDevicesViewController";
    // The page's registrations while it is on screen; nothing posts them.
    static constexpr const char* kDeviceLinkNotification = "YUBAllDeviceStatusChangeTypeLink";
    static constexpr const char* kUserLogoutNotification = "YUBNotificationUserLogout";
    // The layout constants the page sets by system version and idiom.
    static constexpr const char* kSetUpPersonalLabelTop = "setUpPersonalLabelTopConstraint";
    static constexpr const char* kSetUpPersonalWithDownloadInterval =
        "setUpPersonalLabelWithDownloadLabelIntervelConstraint";
    static constexpr const char* kScanWithQrInterval = "scanThisORLabelWithqrCodeImageViewVerticalIntervelConstraint";
    static constexpr const char* kSetUpLaterInterval = "setUpLaterLabelVerticalIntervelConstraint";
    static constexpr const char* kQrWidth = "qrCodeImageViewWidthConstraint";
    static constexpr const char* kQrHeight = "qrCodeImageViewHeightConstraint";
    // The text labels' fixed width on a tablet below system 8.
    static constexpr double kTabletLabelWidth = 373;

    // The URL text's first link (without a leading "http://") is kept, and
    // the text shown gets a line break before it.
    VQConnectDevicesViewController(std::string setUpPC, std::string appName, const std::string& urlString,
                                   std::string qrCodeImage);
    ~VQConnectDevicesViewController() override;

    std::weak_ptr<VQConnectDevicesViewControllerDelegate> delegate;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void updateViewConstraints() override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

    void changeConnectDevicesPage(int64_t index);
    void setUpLaterLabelTap();
    void closeConnectDevicesPage();
    // The frames of systems before 7.
    void changeLayoutToPortrait();
    void changeLayoutToLandscape();

    const std::optional<std::string>& url() const { return url_; }
    const std::string& downloadUrlString() const { return downloadUrlString_; }
    std::shared_ptr<fw::ui::SegmentedControl> segmentedControl() const { return segmentedControl_; }
    std::shared_ptr<fw::ui::Label> setUpPersonalLabel() const { return setUpPersonalLabel_; }
    std::shared_ptr<fw::ui::Label> pleaseDownloadLabel() const { return pleaseDownloadLabel_; }
    std::shared_ptr<fw::ui::Label> setUpLaterLabel() const { return setUpLaterLabel_; }
    std::shared_ptr<fw::ui::Label> scanThisORLabel() const { return scanThisORLabel_; }
    std::shared_ptr<fw::ui::ImageView> qrCodeImageView() const { return qrCodeImageView_; }
    // The constant of the named constraint (none when the file has none).
    std::optional<double> constant(const char* name);

private:
    void showDownloadText();
    void setConstant(const char* name, double value);
    void applyFrames(bool landscape);

    std::string setUpPC_;
    std::string appNameString_;
    std::optional<std::string> url_;
    std::string downloadUrlString_;
    std::string qrCode_;
    std::shared_ptr<fw::ui::SegmentedControl> segmentedControl_;
    std::shared_ptr<fw::ui::Label> setUpPersonalLabel_, pleaseDownloadLabel_, setUpLaterLabel_, scanThisORLabel_;
    std::shared_ptr<fw::ui::ImageView> qrCodeImageView_;
    bool observing_ = false;
};
