/*
 * Free functions that reach the application shell's state and post two status notifications. The
 * getters and the debug switch fetch the shell anew at each call and use it at once, so a shell
 * must be available before they are called.
 */
#include "shell_functions.h"

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_notification.h"
#include "fw_ui_alert.h"

std::shared_ptr<AppShellView> VQLGetAppDelegate()
{
    return AppViews::appShell();
}

int32_t VQLGetNetworkStatus()
{
    return VQLGetAppDelegate()->networkStatus();
}

bool VQLCanUseMobileNetwork()
{
    return VQLGetAppDelegate()->canUseMobileNetwork();
}

int32_t VQLGetCloudPCConnectionStatus()
{
    return VQLGetAppDelegate()->cloudPCConnectionStatus();
}

bool VQLIsSystem6OrLater()
{
    // 6.0 is exact in a float, so the version 6.0 itself counts: 5.1 gives false, 6.0 and 7.0 give
    // true.
    return VQLGetAppDelegate()->osVersion() >= 6.0f;
}

bool VQLIsSystem7OrLater()
{
    return VQLGetAppDelegate()->osVersion() >= 7.0f;
}

bool VQLGetDebugFlag()
{
    return VQLGetAppDelegate()->debugFlag();
}

void VQLSetDebugFlag(bool on)
{
    VQLLOG("SetDebugFlag=[%d]", on ? 1 : 0);
    VQLGetAppDelegate()->setDebugFlag(on);
    // A plain alert, not the application's queued one: no title, no delegate.
    auto alert = std::make_shared<fw::ui::AlertView>(
        std::string(), on ? "Set debug mode on" : "Set debug mode off", std::weak_ptr<fw::ui::AlertViewDelegate>(),
        fw::Bundle::mainBundle()->localizedString("STRING_OK"), std::vector<std::string>());
    alert->show();
}

void VQLPostNetworkStatusChangeNotification()
{
    VQLLOG("");
    // Only the name is posted, so an observer that needs the new value asks VQLGetNetworkStatus()
    // for it.
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationNetworkStatusChange);
}

void VQLPostCloudPCConnectionStatusChangeNotification()
{
    VQLLOG("");
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationCloudPCStatusChange);
}
