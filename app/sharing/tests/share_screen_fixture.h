// The e-mail share screen in a navigation controller of a visible window,
// with the contacts database of a private application root.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "recording_app_shell_view.h"
#include "recording_photo_manager_view.h"
#include "shell_fixture.h"
#include "vq_file_path_manager.h"
#include "vql_orvo_share_view_controller.h"

// Puts an e-mail share screen on show with its surroundings recorded. SetUp swaps in recording
// photo and shell views, logs the fake facade in and opens the window; a test then seeds contacts
// if it needs them, builds a screen and passes it to show(), which hosts it in that window.
// Contacts go through the shared manager, so TearDown drops it along with the file paths.
class ShareScreenFixture : public ShellScreenTest {
protected:
    void SetUp() override
    {
        ShellScreenTest::SetUp();
        VQFilePathManager::resetForTesting();
        AppViews::installPhotoManager(photos_);
        AppViews::installAppShell(shell_);
        facade_->setLoggedIn(true);
        openWindow();
    }
    void TearDown() override
    {
        // The window closes first, while the manager the screen was working with is still there;
        // the base is torn down last, as it was set up first.
        closeWindow();
        VQLOrvoShareManager::resetForTesting();
        VQFilePathManager::resetForTesting();
        ShellScreenTest::TearDown();
    }
    // Contacts shared with before, (name, address), most frequent first.
    static void seedContacts(const std::vector<std::pair<std::string, std::string>>& contacts)
    {
        VQLOrvoShareManager::Contacts list;
        // List order becomes rank: three contacts get 100, 99 and 98.
        int32_t frequency = 100;
        for (const auto& [name, address] : contacts) {
            VQLOrvoShareContact contact = VQLOrvoShareContact::initWithEmail(address);
            contact.name = name;
            contact.frequency = frequency--;
            list.push_back(contact);
        }
        VQLOrvoShareManager::sharedInstance()->addContactToDB(list, nullptr);
    }
    std::shared_ptr<VQLOrvoShareViewController> show(std::shared_ptr<VQLOrvoShareViewController> screen)
    {
        nav_ = fw::ui::NavigationController::initWithRootViewController(screen);
        window_->setRootViewController(nav_);
        // Lets the driver run on for a second, so callers get a screen already laid out in the
        // window.
        driver_.advance(1.0);
        return screen;
    }
    static std::string text(const char* key) { return fw::Bundle::mainBundle()->localizedString(key, "Localizable"); }

    std::shared_ptr<app_testing::RecordingPhotoManagerView> photos_ =
        std::make_shared<app_testing::RecordingPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
};
