#include "vq_local_data_cleaner.h"

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"

void VQLocalDataCleaner::checkForLocalData()
{
    auto defaults = fw::UserDefaults::standardUserDefaults();
    const std::optional<std::string> dataVersion = defaults->stringForKey(kDataVersionKey);
    std::optional<fw::Value> info = fw::Bundle::mainBundle()->infoValue("CFBundleShortVersionString");
    const std::string appVersion = info ? info->stringValue() : std::string();
    VQLLOG("Checking for local data.....");
    VQLLOG("App version:%@. Data version:%@", appVersion, dataVersion.value_or("(null)"));
    if (dataVersion && *dataVersion == appVersion) {
        return;
    }
    // Without a stored version nothing says the files are an older
    // version's: an upgrade from a version that never stored one keeps them.
    if (dataVersion) {
        VQLLOG("Version doesn't match. Clean the temporary directory");
        removeContentsAtPath(fw::FileManager::temporaryDirectory());
    }
    defaults->setObject(fw::Value(appVersion), kDataVersionKey);
    defaults->synchronize();
}

void VQLocalDataCleaner::removeContentsAtPath(const std::string& path)
{
    auto files = fw::FileManager::defaultManager();
    const std::vector<std::string> names = files->contentsOfDirectory(path).value_or(std::vector<std::string>());
    for (const std::string& name : names) {
        fw::ErrorPtr error;
        if (!files->removeItem(path + "/" + name, &error)) {
            VQLLOG("Error removing file:%@", error ? error->localizedDescription() : std::string("(null)"));
        }
    }
}

void VQLocalNotifier::presentLocalNotificationNow(const std::string& text)
{
    fw::ui::LocalNotification notification;
    notification.alertBody = text;
    notification.soundName = kSoundName;
    fw::ui::Application::sharedApplication()->presentLocalNotificationNow(notification);
}
