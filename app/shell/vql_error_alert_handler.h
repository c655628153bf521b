// The application's common error and permission alerts: one informing
// alert each (one "OK" button, no delegate), in one wording from anywhere.
// The alert queue decides what the user sees: a visible alert steps aside
// for a new one and comes back after it; nothing checks whether the same
// alert is already showing.
#pragma once

class VQLErrorAlertHandler {
public:
    static constexpr const char* kLogClass = "VQLErrorAlertHandler";

    // From any thread: each schedules its alert on the main queue and
    // returns at once.
    static void showThereWasAProblemWhenDeletingFileAlert();
    static void showCannotDeleteFileYourConnectionIsLostAlert();
    // The message by the system version the delegate stored at launch.
    static void showAccessPhotoAlert();
    static void showNoOpenInAlert();
    static void showCannotConnectToYourCloudPc();
    static void showYourConnectionIsLost();
    static void showUnexpectedError();
    static void showAccessCameraAlert();
    static void showUnsupportedItemFormatAlert();

    // On the calling thread, which is the main thread; a call from another
    // thread is logged and moves to the main queue.
    static void showLocationServiceDenied();
    // Its title and message stay English; only the button is localized.
    static void showNoFreeSpace();

    VQLErrorAlertHandler() = delete;
};
