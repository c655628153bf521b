#pragma once

#include <memory>
#include <string>

#include "app_views.h"
#include "call_log.h"
#include "fw_ui_controller.h"

namespace app_testing {

// A first-run page of one kind ("import", "enableArchive", "connectDevices")
// holding the delegate it was made for.
class RecordingPage : public fw::ui::ViewController {
public:
    RecordingPage(std::string kind, std::weak_ptr<FirstRunPageDelegate> delegate)
        : kind(std::move(kind)), delegate(std::move(delegate)) {}
    std::string kind;
    std::weak_ptr<FirstRunPageDelegate> delegate;
};

class RecordingImportPage final : public RecordingPage, public ImportPage {
public:
    using RecordingPage::RecordingPage;
};

class RecordingConnectDevicesPage final : public RecordingPage, public ConnectDevicesPage {
public:
    using RecordingPage::RecordingPage;
};

// Records "make" with the kind (and the connect page's four texts).
class RecordingOnboardingPageFactory final : public OnboardingPageFactory, public CallLog {
public:
    std::shared_ptr<fw::ui::ViewController> makeImportPage(std::weak_ptr<FirstRunPageDelegate> delegate) override;
    std::shared_ptr<fw::ui::ViewController> makeEnableArchivePage(std::weak_ptr<FirstRunPageDelegate> delegate) override;
    std::shared_ptr<fw::ui::ViewController> makeConnectDevicesPage(const std::string& setUpPC,
                                                                   const std::string& appName,
                                                                   const std::string& urlString,
                                                                   const std::string& qrCodeImageName,
                                                                   std::weak_ptr<FirstRunPageDelegate> delegate) override;
};

} // namespace app_testing
