/*
 * Puts the Settings screen into the application's screen factory by wrapping the installed one,
 * which still makes the rest.
 */
#include "vql_shell_screens.h"

#include "fw_ui_view.h"
#include "vql_setting_view_controller.h"

std::shared_ptr<fw::ui::ViewController> VQLShellContentScreens::makeSettingScreen()
{
    return std::make_shared<VQLSettingViewController>();
}

void VQLShellContentScreens::install()
{
    AppViews::installContentScreens(std::make_shared<VQLShellContentScreens>(AppViews::contentScreens()));
}
