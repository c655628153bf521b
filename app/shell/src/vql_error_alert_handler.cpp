#include "vql_error_alert_handler.h"

#include <functional>
#include <optional>
#include <string>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "shell_functions.h"
#include "vq_alert_view.h"

namespace {

std::string text(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// The alert every method shows: a title (none: the message alone), the
// message and one "OK" button, no delegate.
void showInformingAlert(const std::optional<std::string>& title, const std::string& message)
{
    VQAlertView::initWithTitle(title, message, {}, text("STRING_OK"), {})->show();
}

void onMainQueue(std::function<void()> block)
{
    fw::dispatch::mainQueue().async(std::move(block));
}

} // namespace

void VQLErrorAlertHandler::showThereWasAProblemWhenDeletingFileAlert()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(text("STRING_FAIL"), text("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"));
    });
}

void VQLErrorAlertHandler::showCannotDeleteFileYourConnectionIsLostAlert()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(text("STRING_NETWROK_LOST_TITLE"), text("STRING_ERROR_MESSAGE_LOST_CONNECTION"));
    });
}

void VQLErrorAlertHandler::showAccessPhotoAlert()
{
    onMainQueue([] {
        VQLLOG("");
        const char* message = VQLIsSystem6OrLater() ? "STRING_NO_PERMISSION_TO_USE_CAMERA_MESSAGE_IOS6"
                                                    : "STRING_NO_PERMISSION_TO_USE_CAMERA_MESSAGE_IOS5";
        showInformingAlert(text("STRING_NO_PERMISSION_TO_USE_PHOTO"), text(message));
    });
}

void VQLErrorAlertHandler::showNoOpenInAlert()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(text("STRING_NO_ITEMS_TO_OPEN_IN_TITLE"), text("STRING_NOT_FOUND_ASSOCIATED_APP_MESSAGE"));
    });
}

void VQLErrorAlertHandler::showCannotConnectToYourCloudPc()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(std::nullopt, text("STRING_CANT_CONNECT_TO_YOUR_PC"));
    });
}

void VQLErrorAlertHandler::showYourConnectionIsLost()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(text("STRING_NETWROK_LOST_TITLE"), text("STRING_WIFI_OR_3G_OFF"));
    });
}

void VQLErrorAlertHandler::showUnexpectedError()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(std::nullopt, text("STRING_UNEXPECTED_ERROR_MESSAGE"));
    });
}

void VQLErrorAlertHandler::showAccessCameraAlert()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(text("STRING_NO_PERMISSION_TO_USE_CAMERA"),
                           text("STRING_ERROR_MESSAGE_VISTREL_CANNOT_USE_CAMERA"));
    });
}

void VQLErrorAlertHandler::showUnsupportedItemFormatAlert()
{
    onMainQueue([] {
        VQLLOG("");
        showInformingAlert(std::nullopt, text("STRING_UNSUPPORT_FILE"));
    });
}

void VQLErrorAlertHandler::showLocationServiceDenied()
{
    if (!fw::isMainThread()) {
        VQLLOG("called off the main thread; moved to the main queue");
        onMainQueue([] { showLocationServiceDenied(); });
        return;
    }
    VQLLOG("CLLocationManager AuthorizationStatusDenied");
    showInformingAlert(text("STRING_NO_PERMISSION_TO_ACCESS_LOCATIONS"),
                       text("STRING_NO_PERMISSION_TO_ACCESS_LOCATIONS_DESCRIPTION"));
}

void VQLErrorAlertHandler::showNoFreeSpace()
{
    if (!fw::isMainThread()) {
        VQLLOG("called off the main thread; moved to the main queue");
        onMainQueue([] { showNoFreeSpace(); });
        return;
    }
    VQLLOG("No free space");
    showInformingAlert(std::string("Attention"), "Your device does not have enough memory for saving photos. Please "
                                                 "check it before using Camera");
}
