// Analytics as the tracker receives it: the production test, the launch
// event, the hashed ids of the category, and the base screen's name,
// rotation and toasts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "fake_app_engine_manager.h"
#include "fw_analytics.h"
#include "fw_file.h"
#include "fw_log.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "shell_fixture.h"
#include "vql_analytics_manager.h"
#include "vql_toasts.h"

namespace {

using namespace fw::ui;
using fw::analytics::Analytics;
using fw::analytics::Hit;

std::vector<Hit> events()
{
    std::vector<Hit> found;
    for (const Hit& hit : Analytics::shared().hits()) {
        if (hit.type == Hit::Type::event) {
            found.push_back(hit);
        }
    }
    return found;
}

class AnalyticsTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        Analytics::shared().resetForTesting();
        Analytics::shared().trackerWithTrackingId("UA-test");
        VQLAnalyticsManager::resetForTesting();
        AppViews::installEngineManager(engine_);
        auto device = std::make_shared<VQDevice>();
        device->setDeviceId(kDeviceId);
        engine_->setLocalDevice(device);
        facade_->setLoggedIn(true, kUserId);
    }
    void TearDown() override
    {
        VQLAnalyticsManager::resetForTesting();
        Analytics::shared().resetForTesting();
        ShellTest::TearDown();
    }
    static size_t skips()
    {
        const std::string log = app_log::textForTesting();
        const std::string line = "Not run on production server, skip analytics (category=";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    static constexpr uint64_t kDeviceId = 9182736455463728190ull;
    static constexpr uint64_t kUserId = 5647382910ull;
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
};

TEST_F(AnalyticsTest, EventsReachTheTrackerOnlyOutsideDevelopmentTestAndFactoryServices)
{
    struct Case {
        std::optional<std::string> domain;
        bool sent;
    };
    const Case cases[] = {
        {std::string("x.test.y"), false}, {std::string("www.dev.orvo.com"), false},
        {std::string("odm.orvo.com"), false}, {std::string("Dev.x"), true}, // case-sensitive
        {std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain.value_or("(none)"));
        facade_->setInfraDomain(c.domain);
        auto manager = VQLAnalyticsManager::sharedManager();
        Analytics::shared().resetForTesting();
        Analytics::shared().trackerWithTrackingId("UA-test");
        const size_t skipsBefore = skips();

        manager->sendEventWithAction(std::string("album_view"), std::string("grid"), 3);

        EXPECT_EQ(manager->isRunOnProductionServer(), c.sent);
        ASSERT_EQ(events().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(skips(), skipsBefore + (c.sent ? 0 : 1));
        if (c.sent) {
            EXPECT_EQ(events()[0].action, "album_view");
            EXPECT_EQ(events()[0].label, std::optional<std::string>("grid"));
            EXPECT_EQ(events()[0].value, std::optional<int64_t>(3));
        }
    }
}

TEST_F(AnalyticsTest, TheFirstManagerSendsTheLaunchEventOnce)
{
    auto first = VQLAnalyticsManager::sharedManager();
    auto second = VQLAnalyticsManager::sharedManager();
    EXPECT_EQ(first, second);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].action, "launch_ap");
    EXPECT_EQ(events()[0].label, std::optional<std::string>("launch_ap"));
    EXPECT_EQ(events()[0].value, std::nullopt);
}

TEST_F(AnalyticsTest, TheCategoryCarriesSaltedHashesNeverTheIdsAndKeepsThemAcrossLaunches)
{
    fw::testing::ConsoleCapture console;
    auto manager = VQLAnalyticsManager::sharedManager();
    manager->sendEventWithAction(std::string("faq_main"), std::nullopt, std::nullopt);
    const std::string category = events().back().category;
    ASSERT_EQ(category.rfind("zolia_phone_", 0), 0u) << category;
    const std::string ids = category.substr(std::string("zolia_phone_").size());
    ASSERT_EQ(ids.size(), 16u + 1u + 16u) << category;
    EXPECT_EQ(ids[16], '_');
    EXPECT_EQ(ids.find_first_not_of("0123456789abcdef_"), std::string::npos);

    // No trace of either id, in the hits, the log or the console.
    std::string everything = app_log::textForTesting();
    for (const Hit& hit : Analytics::shared().hits()) {
        everything += hit.describe() + "\n";
    }
    for (const std::string& line : console.lines()) {
        everything += line + "\n";
    }
    for (uint64_t id : {kDeviceId, kUserId}) {
        EXPECT_EQ(everything.find(std::to_string(id)), std::string::npos) << id;
    }

    const std::string salt = fw::FileManager::preferencesDirectory() + "/" + VQLAnalyticsManager::kSaltFileName;
    struct stat st {};
    ASSERT_EQ(::stat(salt.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(VQLAnalyticsManager::kSaltBytes));

    // The next launch reads the same salt: the same device and user keep
    // their category.
    VQLAnalyticsManager::resetForTesting();
    EXPECT_EQ(VQLAnalyticsManager::sharedManager()->eventCategory(), category);

    // A tablet says so.
    Device::currentDevice().setModelForTesting(std::string("iPad"));
    EXPECT_EQ(VQLAnalyticsManager::sharedManager()->eventCategory(), "zolia_tablet_" + ids);
}

class TrackedScreen final : public VQLBaseViewController {
public:
    std::string screenClassName() const override { return "VQLTrackedScreen"; }
};

class BaseScreenTest : public AnalyticsTest {
protected:
    void SetUp() override
    {
        AnalyticsTest::SetUp();
        window_ = app_testing::ScreenTestEnvironment::useScreen(
            Size{375, 667}, false, nullptr, [this] { return screen_ = std::make_shared<TrackedScreen>(); });
        driver_.settle();
    }
    void TearDown() override
    {
        Animator::shared().finishAll();
        window_.reset();
        screen_.reset();
        AnalyticsTest::TearDown();
    }

    fw::testing::Screen fixtureScreen_;
    fw::uidriver::UiDriver driver_;
    std::shared_ptr<TrackedScreen> screen_;
    std::shared_ptr<Window> window_;

    bool showing(const std::string& text) const
    {
        for (const auto& window : Application::sharedApplication()->windows()) {
            if (driver_.find(window, {.text = text})) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(BaseScreenTest, EachAppearanceReportsTheScreenUnderItsClassName)
{
    EXPECT_EQ(screen_->screenName(), "VQLTrackedScreen");
    bool viewed = false;
    for (const Hit& hit : Analytics::shared().hits()) {
        viewed = viewed || (hit.type == Hit::Type::screenView && hit.screenName == "VQLTrackedScreen");
    }
    EXPECT_TRUE(viewed);
}

TEST_F(BaseScreenTest, TurningToLandscapeHidesTheStatusBarFromSystemEightOn)
{
    struct Case {
        const char* version;
        bool hidden;
    };
    for (const Case& c : {Case{"8.0", true}, Case{"7.1", false}}) {
        SCOPED_TRACE(c.version);
        Device::currentDevice().setSystemVersionForTesting(std::string(c.version));
        Application::sharedApplication()->setStatusBarHidden(false, 0);
        screen_->willRotateToInterfaceOrientation(3, 0.3);
        driver_.settle();
        EXPECT_EQ(Application::sharedApplication()->isStatusBarHidden(), c.hidden);
        screen_->willRotateToInterfaceOrientation(1, 0.3);
        EXPECT_FALSE(Application::sharedApplication()->isStatusBarHidden());
    }
}

TEST_F(BaseScreenTest, ASecondToastTakesThePlaceOfTheFirst)
{
    // Toasts cover the selected tab's top screen.
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({NavigationController::initWithRootViewController(screen_)});
    window_->setRootViewController(tabs);
    driver_.settle();

    screen_->showVQToast("first");
    driver_.settle();
    auto first = screen_->popupToast();
    ASSERT_TRUE(first);
    EXPECT_TRUE(showing("first")) << driver_.windowTree();

    screen_->showVQToast("second", false);
    driver_.settle();
    driver_.advance(1.0);
    EXPECT_NE(screen_->popupToast(), first);
    EXPECT_FALSE(showing("first"));
    EXPECT_TRUE(showing("second"));
    driver_.advance(3.0);
    EXPECT_FALSE(showing("second"));
}

} // namespace
