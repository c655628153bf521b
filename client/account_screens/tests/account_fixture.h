// What the account screens' tests start from: the test's thread as the main
// thread on a manual clock, a fresh application and application root (its
// keychain), the engine manager's and the facade's fake views, the
// recording social sign-in manager, Wi-Fi up, a driver, and a strings table
// whose every text is its key with "%@" in it, so each text is told apart
// from every other and a text used as a format would show.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client_log.h"
#include "client_settings.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_sysconfig_testing.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "recording_social_sign_in.h"
#include "yub_floating_controller.h"
#include "vq_reachability.h"

namespace account_testing {

// The text the test table gives a key ("[KEY %@]").
inline std::string T(const std::string& key)
{
    return "[" + key + " %@]";
}

// A table case's name as a test name ("-" cannot be part of one).
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    }
};
inline constexpr CaseName caseName{};

// The upload a Report button sends: the code between "<" and ">", every
// flag on, the address, off the main thread.
inline void expectReportUpload(const FakeEngineManagerView::LogUploadCall& upload, const std::string& description,
                               const std::string& email)
{
    EXPECT_EQ(upload.description, description);
    EXPECT_TRUE(upload.shareData && upload.notifyByMail && upload.errorReport);
    EXPECT_EQ(upload.email, email);
    EXPECT_FALSE(upload.onMainThread);
}

struct AccountFixture {
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::TempAppRoot root;
    fw::testing::Screen screen;
    fw::testing::FakeNetworkSource network;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<FakeEngineManagerView> manager = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade = std::make_shared<FakeClientFacadeView>();
    std::shared_ptr<RecordingSocialSignInManager> social = std::make_shared<RecordingSocialSignInManager>();

    explicit AccountFixture(const std::vector<std::string>& keys = {})
    {
        client_log::resetForTesting();
        network.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
        ClientViews::installForTesting(manager, facade);
        YUBSocialSignInManager::install(social);
        writeStrings(keys);
        copyImages();
    }
    ~AccountFixture()
    {
        ClientSettings::resetForTesting();
        client_log::resetForTesting();
        YUBSocialSignInManager::install(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }
    AccountFixture(const AccountFixture&) = delete;
    AccountFixture& operator=(const AccountFixture&) = delete;

    std::string sdkBundle() const { return root.bundlePath() + "/YubSdk.bundle"; }

    // The table: every key given reads "[KEY %@]", unless given a text of
    // its own.
    void writeStrings(const std::vector<std::string>& keys,
                      const std::vector<std::pair<std::string, std::string>>& texts = {}) const
    {
        std::string table;
        for (const auto& key : keys) {
            table += "\"" + key + "\" = \"" + T(key) + "\";\n";
        }
        for (const auto& [key, text] : texts) {
            table += "\"" + key + "\" = \"" + text + "\";\n";
        }
        fw::FileManager::defaultManager()->createDirectory(sdkBundle() + "/en.lproj", true);
        fw::writeFileAtomically(sdkBundle() + "/en.lproj/YubSdk.strings", fw::Data(table));
    }
    // The layer's own image list, as the program's bundle holds it.
    void copyImages() const
    {
        fw::FileManager::defaultManager()->createDirectory(sdkBundle() + "/images", true);
        copy("/images/manifest.json");
    }
    // The layer's real English texts instead of the test table.
    void useEnglishTexts() const
    {
        copy("/en.lproj/YubSdk.strings");
    }
    // A file of the layer's bundle into the test's.
    void copy(const std::string& relative) const
    {
        const auto data = fw::readFile(YUB_SDK_BUNDLE_DIR + relative, 1u << 20);
        fw::writeFileAtomically(sdkBundle() + relative, data.value_or(fw::Data()));
    }
    // How often the layer's log holds the text.
    static size_t logged(const std::string& text)
    {
        const std::string log = client_log::textForTesting();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }
    void networkOff() { network.setInterfaces({}); }
    void mobileOnly()
    {
        network.setInterfaces({fw::testing::FakeNetworkSource::interface("wwan0", "10.1.0.2", 24, true, false)});
    }
};

// A phone's screen (320 x 568) with a window showing a plain screen, the
// host the dialogs float over.
struct HostedFixture : AccountFixture {
    std::shared_ptr<fw::ui::Window> window = fw::ui::create<fw::ui::Window>();
    std::shared_ptr<fw::ui::ViewController> host = std::make_shared<fw::ui::ViewController>();

    explicit HostedFixture(const std::vector<std::string>& keys = {}) : AccountFixture(keys)
    {
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{320, 568}, 2);
        YUBFloatingController::resetForTesting();
        window->setFrame({{0, 0}, {320, 568}});
        window->setRootViewController(host);
        window->makeKeyAndVisible();
        driver.settle();
    }
    ~HostedFixture()
    {
        YUBFloatingController::resetForTesting();
        fw::ui::Screen::main().resetForTesting();
    }
    // Writes the window to $ZAZ_SNAPSHOT_DIR when that is set.
    void snapshot(const std::string& name) const { driver.snapshotIfEnabled(name); }
    // The titles of the alerts on screen, bottom first.
    std::vector<std::string> alertTitles() const
    {
        std::vector<std::string> out;
        for (const auto& shown : driver.visibleAlerts()) {
            out.push_back(shown->title());
        }
        return out;
    }
};

} // namespace account_testing
