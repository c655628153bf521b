#include "recording_onboarding_page_factory.h"

#include "fw_ui_controller.h"

namespace app_testing {

std::shared_ptr<fw::ui::ViewController> RecordingOnboardingPageFactory::makeImportPage(
    std::weak_ptr<FirstRunPageDelegate> delegate)
{
    record("make", {fw::Value("import")});
    return std::make_shared<RecordingImportPage>("import", std::move(delegate));
}

std::shared_ptr<fw::ui::ViewController> RecordingOnboardingPageFactory::makeEnableArchivePage(
    std::weak_ptr<FirstRunPageDelegate> delegate)
{
    record("make", {fw::Value("enableArchive")});
    return std::make_shared<RecordingPage>("enableArchive", std::move(delegate));
}

std::shared_ptr<fw::ui::ViewController> RecordingOnboardingPageFactory::makeConnectDevicesPage(
    const std::string& setUpPC, const std::string& appName, const std::string& urlString,
    const std::string& qrCodeImageName, std::weak_ptr<FirstRunPageDelegate> delegate)
{
    record("make", {fw::Value("connectDevices"), fw::Value(setUpPC), fw::Value(appName), fw::Value(urlString),
                    fw::Value(qrCodeImageName)});
    return std::make_shared<RecordingConnectDevicesPage>("connectDevices", std::move(delegate));
}

} // namespace app_testing
