#include <memory>
#include <string>

#include "shell_fixture.h"
#include "vql_app_delegate.h"

namespace {

class CameraPickerTest : public ShellTest {};

// There is no camera: asked for its picker, the delegate says so in the log
// and shows nothing.
TEST_F(CameraPickerTest, ThePickerIsOnlyLogged)
{
    auto delegate = VQLAppDelegate::create();
    delegate->presentCameraPicker(std::make_shared<ImagePickerControllerDelegate>(), nullptr);
    loop_.drain();
    EXPECT_NE(app_log::textForTesting().find("no camera"), std::string::npos);
    EXPECT_TRUE(fw::ui::AlertRegistry::shared().visibleAlerts().empty());
    EXPECT_TRUE(fw::ui::Application::sharedApplication()->windows().empty());
}

} // namespace
