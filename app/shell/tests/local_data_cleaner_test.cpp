// The clean-up after a version change, on a real application root: what it
// removes, what it must never touch, and the local notification.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fw_file.h"
#include "fw_user_defaults.h"
#include "shell_fixture.h"
#include "vq_local_data_cleaner.h"

namespace {

namespace fs = std::filesystem;

class LocalDataCleanerTest : public ShellTest {
protected:
    static void put(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "kept";
    }
    static std::string appVersion()
    {
        return fw::Bundle::mainBundle()->infoValue("CFBundleShortVersionString")->stringValue();
    }
};

TEST_F(LocalDataCleanerTest, OnlyAChangedVersionEmptiesTheTemporaryFolderAndDocumentsAreNeverTouched)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool tmpEmptied;
    };
    const Case cases[] = {
        {"same version", appVersion(), false},
        {"changed version", std::string("0.9"), true},
        {"no version stored (an upgrade from a version without it)", std::nullopt, false},
    };
    const std::string tmp = fw::FileManager::temporaryDirectory();
    const std::string documents = fw::FileManager::documentsDirectory();
    const std::string outside = root_.file("elsewhere/target.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(tmp + "/upload/part.bin");
        put(tmp + "/aplogs/log.txt");
        put(documents + "/engine/credentials");
        put(outside);
        fs::remove(tmp + "/link");
        fs::create_symlink(outside, tmp + "/link");
        fs::remove(tmp + "/folder-link");
        fs::create_directory_symlink(fs::path(outside).parent_path(), tmp + "/folder-link");
        auto defaults = fw::UserDefaults::standardUserDefaults();
        if (c.stored) {
            defaults->setObject(fw::Value(*c.stored), VQLocalDataCleaner::kDataVersionKey);
        } else {
            defaults->removeObjectForKey(VQLocalDataCleaner::kDataVersionKey);
        }

        VQLocalDataCleaner::checkForLocalData();

        EXPECT_EQ(fs::is_empty(tmp), c.tmpEmptied);
        EXPECT_TRUE(fs::is_directory(tmp));
        EXPECT_TRUE(fs::exists(documents + "/engine/credentials"));
        // What the links pointed at stays where it was.
        EXPECT_TRUE(fs::exists(outside));
        EXPECT_EQ(defaults->stringForKey(VQLocalDataCleaner::kDataVersionKey), appVersion());
    }
}

TEST_F(LocalDataCleanerTest, TheLocalNotificationCarriesItsTextAndTheGlassSound)
{
    fw::ui::Application::resetForTesting();
    VQLocalNotifier::presentLocalNotificationNow("Backup finished");
    const auto shown = fw::ui::Application::sharedApplication()->presentedLocalNotifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (fw::ui::LocalNotification{"Backup finished", "Glass.aiff"}));
}

} // namespace
