// The file share menu's buttons by index, and the one download badge: its
// count, its place on the view's corner, its replacement and its removal.
#include <gtest/gtest.h>

#include "app_views.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "recording_download_manager_view.h"
#include "shell_fixture.h"
#include "vql_menu_handler.h"
#include "vql_small_views.h"

namespace {

class MenuHandlerTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        AppViews::installDownloadManager(downloads_);
        window_->makeKeyAndVisible();
        holder_->setFrame(fw::ui::Rect::make(100, 100, 60, 44));
        window_->addSubview(holder_);
        driver_.settle();
    }
    void TearDown() override
    {
        VQLMenuHandler::hideDownloadPopView();
        window_.reset();
        ShellTest::TearDown();
    }
    // `count` unfinished low-priority downloads, and one of another queue.
    void queueDownloads(size_t count)
    {
        downloads_ = std::make_shared<app_testing::RecordingDownloadManagerView>();
        AppViews::installDownloadManager(downloads_);
        for (size_t i = 0; i < count; ++i) {
            auto item = std::make_shared<VQDownloadItem>();
            item->objectId = "o" + std::to_string(i);
            item->priority = VQLMenuHandler::kBadgePriority;
            downloads_->queueItem(item);
        }
        auto other = std::make_shared<VQDownloadItem>();
        other->objectId = "other";
        other->priority = 0;
        downloads_->queueItem(other);
    }
    static std::string title(const std::shared_ptr<VQLPopView>& badge)
    {
        auto label = badge ? badge->title.lock() : nullptr;
        return label ? label->text() : std::string();
    }

    fw::testing::Screen screenSetup_;
    fw::uidriver::UiDriver driver_;
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<fw::ui::Window> window_ = fw::ui::create<fw::ui::Window>();
    std::shared_ptr<fw::ui::View> holder_ = fw::ui::create<fw::ui::View>();
};

TEST_F(MenuHandlerTest, ShareMenuButtonsByType)
{
    struct Case {
        int32_t type;
        std::vector<std::string> buttons;
        int64_t cancel;
    };
    const auto t = [](const char* key) { return fw::Bundle::mainBundle()->localizedString(key, "Localizable"); };
    const std::vector<Case> cases = {
        {1, {t("STRING_SEND_VIA_EMAIL"), t("STRING_OPEN_IN"), t("STRING_PRINT"), t("STRING_CANCEL")}, 3},
        {0, {t("STRING_SEND_VIA_EMAIL"), t("STRING_CANCEL")}, 1},
        {2, {t("STRING_SEND_VIA_EMAIL"), t("STRING_CANCEL")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto sheet = VQLMenuHandler::addActionSheetShareMenu(c.type, {});
        ASSERT_TRUE(sheet);
        std::vector<std::string> buttons;
        for (int64_t i = 0; i < sheet->numberOfButtons(); ++i) {
            buttons.push_back(sheet->buttonTitleAtIndex(i).value_or(""));
        }
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(sheet->cancelButtonIndex(), c.cancel);
        EXPECT_TRUE(sheet->title().empty());
    }
}

// One badge at a time on the view's top right corner; a count of none takes
// the old one away; a show without a view leaves it.
TEST_F(MenuHandlerTest, DownloadBadgeShowsTheLowPriorityCount)
{
    struct Case {
        size_t downloads;
        std::optional<std::string> title;
    };
    const std::vector<Case> cases = {
        {99, "99"}, {0, std::nullopt}, {100, "99+"}, {250, "99+"}, {1, "1"},
    };
    std::shared_ptr<VQLPopView> before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.downloads);
        queueDownloads(c.downloads);
        VQLMenuHandler::showDownloadPopViewOnView(holder_, {});
        driver_.settle();
        std::shared_ptr<VQLPopView> badge = VQLMenuHandler::downloadPopView();
        if (before) {
            EXPECT_FALSE(before->superview());
        }
        if (!c.title) {
            EXPECT_FALSE(badge);
            before.reset();
            continue;
        }
        ASSERT_TRUE(badge);
        EXPECT_EQ(title(badge), *c.title);
        EXPECT_EQ(badge->superview().get(), holder_.get());
        EXPECT_EQ(badge->frame().origin.x, 60 - badge->frame().size.width + 5);
        EXPECT_EQ(badge->frame().origin.y, -2);
        EXPECT_EQ(downloads_->calls("getActiveCountWithPriority").at(0).arguments.at(0).intValue(),
                  VQLMenuHandler::kBadgePriority);
        before = badge;
    }
    VQLMenuHandler::showDownloadPopViewOnView(nullptr, {});
    driver_.settle();
    EXPECT_EQ(VQLMenuHandler::downloadPopView(), before);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->superview());
    VQLMenuHandler::hideDownloadPopView();
    EXPECT_FALSE(VQLMenuHandler::downloadPopView());
    EXPECT_FALSE(before->superview());
}

} // namespace
