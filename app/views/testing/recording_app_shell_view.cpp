#include "recording_app_shell_view.h"

#include "fw_ui_controller.h"

namespace app_testing {

void RecordingAppShellView::setCurrentPlayType(int32_t type)
{
    record("setCurrentPlayType", {fw::Value(type)});
    currentPlayType_.store(type);
}

void RecordingAppShellView::setDebugFlag(bool on)
{
    debugFlag_ = on;
    record("setDebugFlag", {fw::Value(on)});
}

void RecordingAppShellView::startMonitoringSignificantLocationChanges()
{
    record("startMonitoringSignificantLocationChanges");
}

void RecordingAppShellView::stopMonitoringSignificantLocationChanges()
{
    record("stopMonitoringSignificantLocationChanges");
}

void RecordingAppShellView::showAlertView(const std::optional<std::string>& title,
                                          const std::optional<std::string>& message,
                                          const std::optional<std::string>& cancelButtonTitle,
                                          const std::vector<std::string>& otherButtonTitles)
{
    auto text = [](const std::optional<std::string>& t) { return t ? fw::Value(*t) : fw::Value(); };
    fw::Array others(otherButtonTitles.begin(), otherButtonTitles.end());
    record("showAlertView", {text(title), text(message), text(cancelButtonTitle), fw::Value(std::move(others))});
}

void RecordingAppShellView::showYourConnectionIsLost()
{
    record("showYourConnectionIsLost");
}

void RecordingAppShellView::showCannotConnectToYourCloudPc()
{
    record("showCannotConnectToYourCloudPc");
}

void RecordingAppShellView::showNoFreeSpace()
{
    record("showNoFreeSpace");
}

void RecordingAppShellView::showAccessCameraAlert()
{
    record("showAccessCameraAlert");
}

void RecordingAppShellView::presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                                                std::shared_ptr<fw::ui::ViewController> controller)
{
    record("presentCameraPicker", {fw::Value::object(std::move(delegate)), fw::Value::object(std::move(controller))});
}

} // namespace app_testing
