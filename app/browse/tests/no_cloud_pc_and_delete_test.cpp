// The no-cloud-PC bar along the bottom of a content screen while no PC is
// assigned, deleting the selection through the photo handler (its toast,
// the delete-problem alert and a refused delete), and the text-input
// alerts of the screens built on the base.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "content_screen_fixture.h"
#include "fw_file.h"
#include "fw_ui_alert.h"
#include "fw_ui_text.h"
#include "shell_functions.h"
#include "vql_no_cloud_pc_info_panel.h"
#include "vql_photo_manager.h"
#include "vql_small_views.h"
#include "vql_toasts.h"

namespace browse_test {
namespace {

// Each case puts the probe screen up with chosen items, sets the PC or network state on the fakes,
// drives the screen by taps, and reads the result back from the view tree, the alerts and the
// fakes' call counts. The photo manager and the alert registry are shared by the whole process, so
// they are reset on both sides of a case.
class NoCloudPCAndDeleteTest : public ContentScreenFixture {
protected:
    void SetUp() override
    {
        ContentScreenFixture::SetUp();
        VQLPhotoManager::resetForTesting();
        fw::ui::AlertRegistry::shared().resetForTesting();
    }
    void TearDown() override
    {
        // The base goes first here, so alerts or photo manager state left by its own teardown are
        // cleared as well.
        ContentScreenFixture::TearDown();
        fw::ui::AlertRegistry::shared().resetForTesting();
        VQLPhotoManager::resetForTesting();
    }
    // The strings table with the message of the bar given.
    void useBarMessage(const std::string& message)
    {
        // The message goes between quotes unescaped, so one holding a quote or a backslash would
        // break the table. The main bundle is replaced whole: while it is in use, the two keys
        // written here are its only strings.
        const std::string bundle = appRoot_.file("Bar.bundle");
        ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(bundle + "/en.lproj", true));
        ASSERT_TRUE(fw::writeFileAtomically(bundle + "/en.lproj/Localizable.strings",
                                            fw::Data("\"STRING_NO_CLOUD_PC_MESSAGE\" = \"" + message + "\";\n"
                                                     "\"STRING_SELECT\" = \"Select\";\n")));
        fw::Bundle::setMainBundlePathForTesting(bundle);
    }
    void checkPC()
    {
        // The notice carries no state. The screen has to look the PC up again, so a case sets the
        // media server first and calls this afterwards.
        fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationCloudPCStatusChange);
        driver_.settle();
    }
    // Counting, rather than looking for one, tells a rule stacked by a repeated check (2) from a
    // rule kept (1) and a rule removed (0).
    size_t rulesNamed(const char* name)
    {
        size_t count = 0;
        for (const auto& rule : probe_->view()->constraints()) {
            count += rule->identifier() == name ? 1 : 0;
        }
        return count;
    }
    // The selection deleted through the tool bar's delete sheet.
    void deleteSelection()
    {
        ASSERT_TRUE(probe_->deleteButtonItem->isEnabled());
        ASSERT_TRUE(driver_.tap(probe_->deleteButtonItem->customView()));
        // Time runs on the driver's clock. The sheet has to finish opening before its button is
        // chosen, and finish closing before the caller looks at the screen.
        driver_.advance(fw::ui::kSheetTransitionSeconds);
        ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_DELETE")));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
    }
    // A missing toast or a label already gone gives a marker text, so the comparison fails with a
    // readable value instead of following a null pointer.
    std::string toastText()
    {
        auto toast = probe_->popupToast();
        auto label = toast ? toast->label.lock() : nullptr;
        return label ? label->text() : "<no toast>";
    }
};

TEST_F(NoCloudPCAndDeleteTest, BarSpansTheBottomSizedByOrientationAndMessage)
{
    useScreen({320, 568});
    // The missing media server is what brings the bar up, so it is set before the screen is shown.
    facade_->setMediaServer(nullptr);
    show({cloudItem("a", 3)});
    auto bar = probe_->noCloudPCInfoBar();
    ASSERT_TRUE(bar);
    const fw::ui::Rect view = probe_->view()->bounds();
    EXPECT_EQ(bar->frame().width(), 320);
    EXPECT_EQ(bar->frame().height(), 86); // the portrait minimum 54 + 32
    EXPECT_EQ(bar->frame().maxY(), view.height());
    snapshot("no_cloud_pc_bar.png");
    // Repeated checks must keep the same bar object and one rule of each kind; a check that built
    // anew would fail the pointer comparison or raise a count to 2 or more.
    for (int i = 0; i < 3; ++i) {
        checkPC();
    }
    EXPECT_EQ(probe_->noCloudPCInfoBar(), bar);
    EXPECT_EQ(rulesNamed(VQLViewController::kNoCloudPCHorizontalRule), 1u);
    EXPECT_EQ(rulesNamed(VQLViewController::kNoCloudPCVerticalRule), 1u);

    // Turned outside selection mode: the layout that follows sizes the bar
    // for the orientation and keeps it on the bottom edge; a check after it
    // changes nothing.
    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeRight));
    EXPECT_EQ(bar->frame().width(), 568);
    EXPECT_EQ(bar->frame().height(), 68);
    EXPECT_EQ(bar->frame().maxY(), probe_->view()->bounds().height());
    checkPC();
    EXPECT_EQ(bar->frame().width(), 568);
    EXPECT_EQ(bar->frame().height(), 68); // the landscape minimum 36 + 32
    EXPECT_EQ(bar->frame().maxY(), probe_->view()->bounds().height());
    // In selection mode the rotation itself checks again.
    tapSelect();
    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationPortrait));
    EXPECT_EQ(bar->frame().width(), 320);
    EXPECT_EQ(bar->frame().height(), 86);
    EXPECT_EQ(rulesNamed(VQLViewController::kNoCloudPCVerticalRule), 1u);

    // A PC assigned, online or not: no bar, and no rule left behind.
    facade_->setMediaServer(std::make_shared<VQDevice>());
    // Status 1 is not the online state, so the bar's going is shown to hang on a PC being assigned
    // and not on its being reachable.
    shell_->cloudPCConnectionStatus_ = 1;
    checkPC();
    EXPECT_FALSE(probe_->noCloudPCInfoBar());
    // The test still holds the bar, so an empty superview proves it left the view tree and was not
    // merely forgotten by the screen.
    EXPECT_FALSE(bar->superview());
    EXPECT_EQ(rulesNamed(VQLViewController::kNoCloudPCVerticalRule), 0u);
}

TEST_F(NoCloudPCAndDeleteTest, BarGrowsWithAMessageTallerThanTheMinimum)
{
    const std::string message = "There is no personal cloud PC assigned to this account yet, so photos kept only "
                                "there cannot be shown; set one up from a computer at home and come back here.";
    useBarMessage(message);
    useScreen({320, 568});
    facade_->setMediaServer(nullptr);
    show({cloudItem("a", 3)});
    auto bar = probe_->noCloudPCInfoBar();
    ASSERT_TRUE(bar);
    auto label = bar->noCloudPCMessage.lock();
    ASSERT_TRUE(label);
    // Measured with the label's own font and line breaking, at width 203 and with a height limit
    // too large to matter. The width has to agree with the one the bar wraps at, or the expected
    // height drifts from the real one.
    const double textHeight = fw::ui::TextMetrics::shared()
                                  .sizeWithFont(message, label->font(), fw::ui::Size{203, 1e6}, label->lineBreakMode())
                                  .height;
    // At 54 or less the bar would stay at its minimum of 86 and the case would prove nothing about
    // growing.
    ASSERT_GT(textHeight, 54);
    // The fraction of the text height is dropped before the margin is added: a text 90.7 high
    // would give a bar of 122, not 122.7.
    EXPECT_EQ(bar->frame().height(), std::trunc(textHeight) + 32);
    EXPECT_EQ(bar->frame().maxY(), probe_->view()->bounds().height());
    snapshot("no_cloud_pc_bar_long.png");
}

// The photos are named c0, c1 and so on, so a failure at c0 stops the delete at its first photo
// and nothing is deleted. The toast still comes, with the singular "item" for 0 as for 1.
TEST_F(NoCloudPCAndDeleteTest, DeleteToastsWhatWasDeletedAndAlertsWhenSomeWereNot)
{
    struct Case {
        const char* name;
        size_t photos;
        std::optional<std::string> failAt;
        const char* toast;
        bool problem;
    };
    const std::vector<Case> cases = {
        {"one photo", 1, std::nullopt, "1 item deleted", false},
        {"five of five", 5, std::nullopt, "5 items deleted", false},
        {"none of three", 3, "c0", "0 item deleted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An alert left from the row before would be counted among this row's visible alerts.
        fw::ui::AlertRegistry::shared().resetForTesting();
        catalogue_->failDeletesAt(c.failAt);
        std::vector<ContentItem> items;
        for (size_t i = 0; i < c.photos; ++i) {
            items.push_back(cloudItem("c" + std::to_string(i), 3));
        }
        show(items);
        tapSelect();
        // The left button selects everything listed, which is how the five-photo row reaches "5
        // items deleted".
        ASSERT_TRUE(driver_.tap(left()));
        deleteSelection();
        ASSERT_TRUE(loop_.drainUntil([&] { return probe_->popupToast() != nullptr; }));
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_FALSE(probe_->isSelectedMode);
        EXPECT_FALSE(busyAlertShown());
        // Looked at before and after the delay: the toast comes first, and the problem alert must
        // not be up together with it.
        EXPECT_TRUE(driver_.visibleAlerts().empty());
        driver_.advance(VQLViewController::kDeleteProblemAlertDelay);
        const auto alerts = driver_.visibleAlerts();
        ASSERT_EQ(alerts.size(), c.problem ? 1u : 0u);
        if (c.problem) {
            EXPECT_EQ(alerts[0]->title(), text("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"));
            snapshot("delete_problem_alert.png");
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        }
    }
}

// The handler's own check fails (the PC went away after the sheet opened):
// its alert, the waiting view closed, no toast.
TEST_F(NoCloudPCAndDeleteTest, RefusedDeleteClosesTheWaitingViewWithoutAToast)
{
    show({cloudItem("c0", 3), cloudItem("c1", 3)});
    tapSelect();
    tapItems({0, 1});
    ASSERT_TRUE(probe_->deleteButtonItem->isEnabled());
    ASSERT_TRUE(driver_.tap(probe_->deleteButtonItem->customView()));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    // Changed only while the sheet is open, so the delete button has already let the user through
    // and the check after the confirmation is the one that refuses.
    shell_->cloudPCConnectionStatus_ = 1;
    ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_DELETE")));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    ASSERT_TRUE(loop_.drainUntil([&] { return shell_->count("showCannotConnectToYourCloudPc") == 1; }));
    ASSERT_TRUE(loop_.drainUntil([&] { return !busyAlertShown(); }));
    // A second more gives a late toast or a waiting view coming back the time to appear before
    // their absence is checked.
    driver_.advance(1.0);
    EXPECT_FALSE(busyAlertShown());
    EXPECT_FALSE(probe_->popupToast());
    EXPECT_EQ(catalogue_->count("deletePhotos"), 0u);
    // A refused delete leaves selection mode on, unlike one that ran, which ends it even when 0
    // photos were deleted.
    EXPECT_TRUE(probe_->isSelectedMode);
}

// No network: the connection-lost alert and nothing else.
TEST_F(NoCloudPCAndDeleteTest, DeleteWithoutNetworkOnlyAlerts)
{
    show({cloudItem("c0", 3)});
    tapSelect();
    tapItems({0});
    ASSERT_TRUE(driver_.tap(probe_->deleteButtonItem->customView()));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    // The network goes after the sheet has opened, so the alert has to come from the check behind
    // the confirmation.
    shell_->canUseMobileNetwork_ = false;
    ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_DELETE")));
    driver_.advance(1.0);
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_WIFI_OR_3G_OFF")));
    EXPECT_FALSE(busyAlertShown());
    EXPECT_EQ(catalogue_->count("deletePhotos"), 0u);
}

// Without a PC, the two tabs ask for one in place of their usual text, while the photo page keeps
// its title and no text. A null key in the table means the label must be empty.
TEST_F(NoCloudPCAndDeleteTest, EmptyContentTextsFollowTheScreenAndWhetherAPCIsAssigned)
{
    using Kind = VQLViewController::EmptyContentKind;
    const char* assign = "STRING_YOU_HAVE_TO_ASSIGN_YOUR_PERSONAL_CLOUD_STORAGE_FIRST_TO_VIEW_CONTENTS_AND_ADD_FILES_TO_LIBRARY";
    struct Case {
        Kind kind;
        bool pc;
        const char* title;
        const char* text;
    };
    const std::vector<Case> cases = {
        {Kind::photosTab, true, "STRING_NO_PHOTOS", "STRING_TAKE_YOUR_FIRST_PHOTO_FOR_AUTO_BACKUP"},
        {Kind::photosTab, false, "STRING_NO_PHOTOS", assign},
        {Kind::albumsTab, true, "STRING_NO_ALBUMS", nullptr},
        {Kind::albumsTab, false, "STRING_NO_ALBUMS", assign},
        {Kind::photoPage, false, "STRING_NO_PHOTOS", nullptr},
        {Kind::other, false, nullptr, nullptr},
    };
    shell_->yubDidFinishLaunch_ = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + (c.pc ? " with a PC" : " without a PC"));
        facade_->setMediaServer(c.pc ? std::make_shared<VQDevice>() : nullptr);
        show({});
        // The screen is already up when its kind is set, so the reload is needed for the empty
        // view to take its texts from this row's kind.
        probe_->emptyKind = c.kind;
        probe_->reloadCollectionView();
        driver_.settle();
        auto empty = probe_->noItemView();
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->noItemsTitle.lock()->text(), c.title ? text(c.title) : "");
        EXPECT_EQ(empty->noItemsContent.lock()->text(), c.text ? text(c.text) : "");
    }
}

// A text-input alert whose delegate is the screen: blanks alone keep the
// first other button off.
TEST_F(NoCloudPCAndDeleteTest, TextInputAlertNeedsMoreThanBlanks)
{
    show({cloudItem("a", 3)});
    auto alert = std::make_shared<fw::ui::AlertView>("Name", "", std::static_pointer_cast<fw::ui::AlertViewDelegate>(probe_),
                                                     std::string("Cancel"), std::vector<std::string>{"OK"});
    alert->setAlertViewStyle(fw::ui::AlertViewStyle::plainTextInput);
    alert->show();
    driver_.settle();
    auto field = alert->textFieldAtIndex(0);
    ASSERT_TRUE(field);
    // Four blanks are not an empty string, so a check of the length alone would turn the button on
    // here.
    ASSERT_TRUE(driver_.type(field, "    "));
    EXPECT_FALSE(alert->isButtonEnabledAtIndex(alert->firstOtherButtonIndex()));
    ASSERT_TRUE(driver_.type(field, "x"));
    EXPECT_TRUE(alert->isButtonEnabledAtIndex(alert->firstOtherButtonIndex()));
    // No button is tapped in this case, so the alert is closed by hand and does not stay up after
    // it.
    alert->dismissWithClickedButtonIndex(0, false);
}

} // namespace
} // namespace browse_test
