#include "vql_shell_screens.h"

#include "fw_ui_view.h"
#include "vq_connect_devices_view_controller.h"
#include "vql_setting_view_controller.h"

std::shared_ptr<fw::ui::ViewController> VQLShellContentScreens::makeSettingScreen()
{
    return std::make_shared<VQLSettingViewController>();
}

void VQLShellContentScreens::install()
{
    AppViews::installContentScreens(std::make_shared<VQLShellContentScreens>(AppViews::contentScreens()));
}

std::shared_ptr<fw::ui::ViewController> VQLShellOnboardingPages::makeConnectDevicesPage(
    const std::string& setUpPC, const std::string& appName, const std::string& urlString,
    const std::string& qrCodeImageName, std::weak_ptr<FirstRunPageDelegate> delegate)
{
    auto page = std::make_shared<VQConnectDevicesViewController>(setUpPC, appName, urlString, qrCodeImageName);
    if (std::shared_ptr<FirstRunPageDelegate> target = delegate.lock()) {
        page->delegate = std::shared_ptr<VQConnectDevicesViewControllerDelegate>(target, target.get());
    }
    return page;
}

void VQLShellOnboardingPages::install()
{
    AppViews::installOnboardingPages(std::make_shared<VQLShellOnboardingPages>(AppViews::onboardingPages()));
}
