// The share managers as the viewer uses them: mail, print, preview and open
// in on the platform's stand-ins, driven through the driver on a manual
// clock in a private application root, with the console lines read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_app_facade.h"
#include "faults.h"
#include "fw_assets_testing.h"
#include "app_log.h"
#include "app_views.h"
#include "fw_dispatch_testing.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_social.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "recording_app_shell_view.h"
#include "recording_photo_manager_view.h"
#include "share_folder.h"
#include "vq_file_path_manager.h"
#include "vq_share_activities.h"
#include "vq_share_manager.h"
#include "vql_china_share_manager.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"
#include "vql_share_manager.h"

namespace share_manager_test {
namespace {

using app_testing::RecordingAppShellView;
using fw::testing::ScopedEnv;

// A file that cannot be read gives an empty string, so two missing files would compare as equal. A
// comparison built on this therefore needs one side known to have bytes. The limit passed is 64
// MiB, far above any file these tests write.
std::string contents(const std::string& path)
{
    std::optional<fw::Data> data = fw::readFile(path, 64u << 20);
    return data ? data->bytes() : std::string();
}

// What the activity sheet answered.
struct SheetCall {
    // None when the sheet is closed without an activity being chosen, as the cancel tests check;
    // otherwise the identifier of the chosen activity.
    std::optional<std::string> type;
    bool completed = false;
};

// Every test starts from a shown home screen, no mail account, no open-in application and an empty
// application root. Tests switch features on with ScopedEnv, so a setting ends with its scope.
// Time moves only when a test advances the driver or drains the loop.
class ShareManagerTest : public ::testing::Test {
protected:
    fw::testing::TempAppRoot root;
    zaz::faults::ManualClock clock;
    // Takes the address of the clock, so the clock has to be declared before it. Members are
    // destroyed in reverse order, which also keeps the clock alive until the loop is gone.
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<fw::ui::Window> window = fw::ui::create<fw::ui::Window>();
    std::shared_ptr<fw::ui::ViewController> home = std::make_shared<fw::ui::ViewController>();
    std::shared_ptr<RecordingAppShellView> shell = std::make_shared<RecordingAppShellView>();
    // Guards console: the observer appends on whatever thread logs a line, while the test body
    // reads it through consoleHas.
    std::mutex consoleMutex;
    std::vector<std::string> console;

    void SetUp() override
    {
        // These variables may be set in the environment the tests run in. Without the three calls,
        // the tests that expect no account or no application would depend on the machine.
        unsetenv("ZAZ_MAIL_ACCOUNT");
        unsetenv("ZAZ_OPEN_IN_APPS");
        unsetenv("ZAZ_PRINTING");
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        AppViews::installAppShell(shell);
        // The lambda holds a bare pointer to the fixture, so TearDown has to take the observer
        // away before the fixture is destroyed.
        fw::SetSystemLogObserver([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(consoleMutex);
            console.push_back(line);
        });
        window->setRootViewController(home);
        home->view()->setBackgroundColor(fw::ui::Color::whiteColor());
        window->makeKeyAndVisible();
        driver.settle();
    }
    void TearDown() override
    {
        // Goes first, so that lines logged during the resets below no longer reach the console of
        // a test that is ending.
        fw::SetSystemLogObserver(nullptr);
        VQShareManager::resetForTesting();
        fw::shareui::DocumentInteractionController::resetForTesting();
        fw::shareui::PrintInteractionController::sharedPrintController()->resetForTesting();
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
    }

    // Matches any part of a line and looks at all lines since SetUp, as nothing empties the
    // console within a test. A text logged by an earlier step therefore still counts in a later
    // check.
    bool consoleHas(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(consoleMutex);
        for (const std::string& line : console) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The bytes are JPEG whatever extension the name has, so "plain.png" also holds a JPEG. The
    // same name written twice replaces the first file. A failed write marks the test as failed,
    // but the URL is still returned.
    fw::URL jpeg(const std::string& name, uint32_t width = 64)
    {
        const std::string path = root.file(name);
        fw::testing::LibraryPicture picture;
        picture.width = width;
        EXPECT_TRUE(fw::writeFileAtomically(path, fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes(picture))));
        return fw::URL::fileURL(path);
    }

    // An absent folder and an empty one both give an empty list, so callers can check that nothing
    // was left without the folder having been made.
    std::vector<std::string> shareFolderFiles()
    {
        std::optional<std::string> folder = ShareFolder::folder();
        if (!folder) {
            return {};
        }
        return fw::FileManager::defaultManager()->contentsOfDirectory(*folder).value_or(std::vector<std::string>());
    }

    void snapshot(const std::string& name) { driver.snapshotIfEnabled(name); }

    // The activity sheet with the items shown over the home screen; each of
    // its answers goes to `calls`.
    void presentSheet(const std::vector<fw::Value>& items, std::vector<SheetCall>& calls, bool deleteFile)
    {
        // The completion keeps a reference to the caller's vector, which must outlive the sheet.
        // Tests declare it before this call and close the sheet before it goes out of scope.
        VQShareManager::sharedManager()->presentActivityViewControllerWithItems(
            items, home,
            [&calls](std::optional<std::string> type, bool completed) {
                // Appended rather than stored in a single slot, so a size check of 1 also catches
                // a completion that is called twice.
                calls.push_back({type, completed});
            },
            deleteFile);
        // A second on the manual clock lets the presentation finish before the test looks for the
        // sheet.
        driver.advance(1);
    }
};

// Four items go in and three attachments come out. Two items are files, the third brings its own
// bytes, and the web URL has neither a file nor bytes and is left out without stopping the mail.
TEST_F(ShareManagerTest, MailAttachesFilesAndAssetBytesUnderDecodedNamesAndTheSentMailReachesTheOutbox)
{
    ScopedEnv account("ZAZ_MAIL_ACCOUNT", "me@example.invalid");
    auto manager = VQShareManager::sharedManager();
    // The space is percent-encoded inside the URL. The attachment must carry the decoded name "a
    // b.jpg" again.
    const fw::URL spaced = jpeg("a b.jpg");
    const fw::URL plain = jpeg("plain.png", 32);
    // This URL names no file on disk, so the attachment can only come from the data and the file
    // name handed over with the item.
    const fw::URL asset = *fw::URL::fromString("assets-library://asset/asset.JPG?id=1&ext=JPG");
    const fw::URL web = *fw::URL::fromString("http://example.invalid/c.jpg");
    manager->sendEmail({VQShareItem::initWithURL(spaced, std::optional<std::string>()),
                        // The given type wins over the one the extension names.
                        VQShareItem::initWithURL(plain, std::optional<std::string>("image/x-given")),
                        VQShareItem::initWithURL(asset, std::optional<fw::Data>(fw::Data(std::string("ASSET"))),
                                                 std::optional<std::string>("camera.jpg")),
                        VQShareItem::initWithURL(web, std::optional<std::string>())},
                       home);
    driver.advance(1);
    auto composer = driver.visibleMailComposer();
    ASSERT_TRUE(composer);
    ASSERT_EQ(composer->attachments().size(), 3u);
    EXPECT_EQ(composer->attachments()[0].fileName, "a b.jpg");
    EXPECT_EQ(composer->attachments()[0].mimeType, "image/jpeg");
    EXPECT_EQ(composer->attachments()[0].data.bytes(), contents(spaced.path()));
    EXPECT_EQ(composer->attachments()[1].mimeType, "image/x-given");
    EXPECT_EQ(composer->attachments()[2].fileName, "camera.jpg");
    EXPECT_EQ(composer->attachments()[2].data.bytes(), "ASSET");
    EXPECT_EQ(manager->presentedNavigationController, home);
    snapshot("share-manager-mail.png");

    // The 2 leads to the console line "Result: sent" and one mail in the outbox. The older
    // manager's test passes 0 and reads "Result: canceled".
    ASSERT_TRUE(driver.finishMail(2));
    driver.advance(1);
    EXPECT_FALSE(driver.visibleMailComposer());
    EXPECT_EQ(driver.outbox().size(), 1u);
    EXPECT_TRUE(consoleHas("Result: sent"));
}

TEST_F(ShareManagerTest, MailShowsNothingWithoutAnAccountOrWithoutContent)
{
    auto manager = VQShareManager::sharedManager();
    // SetUp removed the account variable, so this valid file is turned down for the missing
    // account alone.
    manager->sendEmail({VQShareItem::initWithURL(jpeg("a.jpg"), std::optional<std::string>())}, home);
    driver.advance(1);
    EXPECT_TRUE(consoleHas("No email account"));
    EXPECT_FALSE(driver.visibleMailComposer());

    // Set only now, so the second send gets past the account check and stops because its one item,
    // a web URL, gives nothing to attach.
    ScopedEnv account("ZAZ_MAIL_ACCOUNT", "me@example.invalid");
    manager->sendEmail(
        {VQShareItem::initWithURL(*fw::URL::fromString("http://example.invalid/c.jpg"), std::optional<std::string>())},
        home);
    driver.advance(1);
    EXPECT_FALSE(driver.visibleMailComposer());
    // Still empty after both sends although each was given home. The mail test above finds home
    // here once a composer is up.
    EXPECT_FALSE(manager->presentedNavigationController);
}

// No file is written at these paths, so the type comes from the extension and not from the
// content. Upper case counts as well: "JPG" gives image/jpeg. An unknown extension and a missing
// one both answer none, not a general type.
TEST_F(ShareManagerTest, MimeTypeComesFromTheRegisteredExtensionOnly)
{
    auto manager = VQShareManager::sharedManager();
    EXPECT_EQ(manager->checkMimeType(fw::URL::fileURL("/x/a.JPG")), std::optional<std::string>("image/jpeg"));
    EXPECT_EQ(manager->checkMimeType(fw::URL::fileURL("/x/a.zzunknown")), std::nullopt);
    EXPECT_EQ(manager->checkMimeType(fw::URL::fileURL("/x/noextension")), std::nullopt);
}

TEST_F(ShareManagerTest, ShareCopyTakesABaseNameOnlyAndNeverReplacesAnotherFile)
{
    auto manager = VQShareManager::sharedManager();
    const fw::URL source = jpeg("source.jpg");
    // A name from outside never reaches another folder.
    for (const char* name : {"../x", "a/b", "..", ".", ""}) {
        SCOPED_TRACE(name);
        // Such names are refused outright and not cut down to their last part: "a/b" does not
        // become "b". ShareFolder::createUniqueFile behaves differently and turns
        // "../../outside.txt" into a file inside the folder.
        EXPECT_EQ(manager->createFileForSharingWithName(name, source), std::nullopt);
    }
    EXPECT_TRUE(shareFolderFiles().empty());
    // Shows that the refused calls left the source alone. It also gives the comparisons below
    // their worth, since contents() answers an empty string for an unreadable file.
    EXPECT_EQ(contents(source.path()).empty(), false);

    const std::optional<fw::URL> first = manager->createFileForSharingWithName("a.jpg", source);
    const std::optional<fw::URL> second = manager->createFileForSharingWithName("a.jpg", source);
    ASSERT_TRUE(first && second);
    // The same name asked for twice has to give two paths; otherwise the second share would
    // overwrite a copy the first may still be handing out.
    EXPECT_NE(first->path(), second->path());
    EXPECT_TRUE(ShareFolder::owns(first->path()));
    EXPECT_TRUE(ShareFolder::owns(second->path()));
    EXPECT_EQ(contents(first->path()), contents(source.path()));
    EXPECT_EQ(contents(second->path()), contents(source.path()));
    // sharedPath follows the latest copy only. The first copy stays on disk but is no longer the
    // one the manager remembers.
    EXPECT_EQ(manager->sharedPath, std::optional<std::string>(second->path()));

    // A failed copy answers none and leaves nothing behind.
    EXPECT_EQ(manager->createFileForSharingWithName("b.jpg", fw::URL::fileURL(root.file("missing.jpg"))), std::nullopt);
    // The two copies made earlier are still there, so a failed call cleans up after itself alone.
    EXPECT_EQ(shareFolderFiles().size(), 2u);
    // A failure clears the remembered path as well. Were the old value kept, a later open-in could
    // delete the second copy although the latest request made none.
    EXPECT_EQ(manager->sharedPath, std::nullopt);
}

// A copy that fails once its file exists (a read or a write of the copy
// failing midway) answers none and leaves no partial file behind.
TEST_F(ShareManagerTest, AShareCopyThatFailsMidwayLeavesNoPartialFile)
{
    auto manager = VQShareManager::sharedManager();
    const std::string big = root.file("big.bin");
    // 3 MiB, or 3,145,728 bytes, is large enough that the copy takes more than one read and one
    // write, which the fault on the second call relies on.
    ASSERT_TRUE(fw::writeFileAtomically(big, fw::Data(std::string(3u << 20, 'x'))));
    const fw::URL source = fw::URL::fileURL(big);
    struct Case {
        const char* call;
        int error;
    };
    for (const Case& c : {Case{"read", EIO}, Case{"write", ENOSPC}}) {
        SCOPED_TRACE(c.call);
        std::optional<fw::URL> copy;
        {
            // The faults last only for this inner block. Listing the folder and comparing contents
            // further down use file calls of their own, which must not fail.
            zaz::faults::Faults faults;
            // The second chunk's call: the copy has its file and a first
            // chunk in it by then.
            faults.FailNth(c.call, 2, c.error, 1000);
            copy = manager->createFileForSharingWithName("big.bin", source);
            // At least two calls show that the copy got as far as the failing one and did not give
            // up earlier for some other reason.
            EXPECT_GE(faults.Calls(c.call), 2);
        }
        EXPECT_EQ(copy, std::nullopt);
        // The first chunk was already written when the fault struck, so an empty folder means that
        // the started file was removed and not merely left unreported.
        EXPECT_TRUE(shareFolderFiles().empty());
        EXPECT_EQ(manager->sharedPath, std::nullopt);
    }
    // Without a fault the same copy is whole.
    const std::optional<fw::URL> copy = manager->createFileForSharingWithName("big.bin", source);
    ASSERT_TRUE(copy);
    // The 3 MiB are well within the limit of contents(), so this compares the whole file and not
    // just its beginning.
    EXPECT_EQ(contents(copy->path()), contents(big));
}

// Deletion needs two things together: the file is the one in sharedPath, and it lies in the share
// folder. The first half of the test meets both; the second half sets only sharedPath.
TEST_F(ShareManagerTest, OpenInAnswersByTheRegisteredApplicationsAndDeletesOnlyTheSharedCopy)
{
    auto manager = VQShareManager::sharedManager();
    const fw::URL original = jpeg("holiday.jpg");
    auto originalItem = VQShareItem::initWithURL(original, std::optional<std::string>());
    // No application is registered yet, so opening and probing both answer false and no menu has
    // to be closed afterwards.
    EXPECT_FALSE(manager->openDocumentIn(*originalItem, home->view()));
    EXPECT_FALSE(manager->canOpenItemWithURL(original, home->view()));
    EXPECT_FALSE(manager->openDocumentIn(
        *VQShareItem::initWithURL(*fw::URL::fromString("http://example.invalid/c.jpg"), std::optional<std::string>()),
        home->view()));

    // The setting pairs a MIME type with an application name. From here on JPEG files can be
    // opened in "Viewer", the name the driver picks in the menu.
    ScopedEnv apps("ZAZ_OPEN_IN_APPS", "image/jpeg=Viewer");
    std::optional<fw::URL> copy = manager->createFileForSharingWithName("holiday.jpg", original);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(manager->openDocumentIn(*VQShareItem::initWithURL(*copy, std::optional<std::string>()), home->view()));
    driver.advance(1);
    snapshot("share-manager-open-in.png");
    ASSERT_TRUE(driver.chooseOpenInApplication("Viewer"));
    driver.advance(1);
    EXPECT_EQ(fw::shareui::DocumentInteractionController::deliveries().size(), 1u);
    // The copy goes once the application has received it. The original it was made from is another
    // file and is used again below.
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(copy->path()));
    EXPECT_TRUE(consoleHas("opening..."));
    EXPECT_TRUE(consoleHas("sending..."));

    // A shared path that is not one of the share folder's files is never
    // deleted, whoever set it.
    manager->sharedPath = original.path();
    // The overload that takes a rectangle in the view to show the menu from. Its result follows
    // the same rules as the one without.
    ASSERT_TRUE(manager->openDocumentIn(*originalItem, fw::ui::Rect::make(10, 10, 1, 1), home->view()));
    driver.advance(1);
    ASSERT_TRUE(driver.chooseOpenInApplication("Viewer"));
    driver.advance(1);
    // Deliveries add up over the test until TearDown resets them, so this second hand-over makes
    // two.
    EXPECT_EQ(fw::shareui::DocumentInteractionController::deliveries().size(), 2u);
    EXPECT_TRUE(fw::FileManager::defaultManager()->fileExists(original.path()));
}

// The probe has to open a real menu to learn whether an application takes the file, then close it
// again. The user must not see any of this, on either system version.
TEST_F(ShareManagerTest, OpenInProbeOpensAndClosesTheMenuByTheSystemVersion)
{
    ScopedEnv apps("ZAZ_OPEN_IN_APPS", "image/jpeg=Viewer");
    const fw::URL file = jpeg("a.jpg");
    for (float version : {7.1f, 8.0f}) {
        SCOPED_TRACE(version);
        // The shell stands in for the system version that the manager asks for, so one run covers
        // both versions.
        shell->osVersion_ = version;
        auto manager = VQShareManager::sharedManager();
        EXPECT_TRUE(manager->canOpenItemWithURL(file, home->view()));
        // The controller is kept after the probe and only its menu is gone. The older manager,
        // tested further down, drops the controller as well.
        ASSERT_TRUE(manager->documentController);
        EXPECT_FALSE(manager->documentController->menu());
        driver.advance(1);
        EXPECT_TRUE(driver.visibleSheets().empty());
    }
    // Probing is a question only: after two rounds no file has been handed to an application.
    EXPECT_EQ(fw::shareui::DocumentInteractionController::deliveries().size(), 0u);
}

// The print controller is one shared object, so its records and its delegate outlive a manager.
// TearDown resets it for the next test.
TEST_F(ShareManagerTest, PrintShowsTheOptionsAndPrintsTheItemUnderItsJobName)
{
    auto manager = VQShareManager::sharedManager();
    const fw::URL file = jpeg("to print.jpg");
    manager->printItem(*VQShareItem::initWithURL(file, std::optional<std::string>()));
    driver.advance(1);
    auto controller = fw::shareui::PrintInteractionController::sharedPrintController();
    ASSERT_TRUE(controller->optionsWindow());
    ASSERT_TRUE(controller->printInfo());
    // The job name keeps the percent-encoded form: "to print.jpg" becomes "to%20print.jpg". Mail
    // attachments, by contrast, carry the decoded name.
    EXPECT_EQ(controller->printInfo()->jobName, "to%20print.jpg");
    EXPECT_EQ(controller->printInfo()->duplex, 1);
    EXPECT_TRUE(controller->showsPageRange());
    EXPECT_TRUE(consoleHas("print item : "));
    snapshot("share-manager-print.png");
    ASSERT_TRUE(driver.finishPrint(true));
    driver.advance(1);
    ASSERT_EQ(controller->records().size(), 1u);
    EXPECT_EQ(controller->records()[0].jobName, "to%20print.jpg");
    // The options closed: this manager no longer listens.
    EXPECT_FALSE(controller->delegate());
}

TEST_F(ShareManagerTest, PreviewShowsTheOneItemOnTheGivenController)
{
    auto manager = VQShareManager::sharedManager();
    const fw::URL file = jpeg("look.jpg");
    manager->preview(VQShareItem::initWithURL(file, std::optional<std::string>()), home);
    driver.advance(1);
    // The cast gives null when home presents nothing or a different kind of controller, and the
    // assertion then ends the test before the pointer is used.
    auto preview = std::dynamic_pointer_cast<fw::shareui::PreviewController>(home->presentedViewController());
    ASSERT_TRUE(preview);
    EXPECT_EQ(manager->numberOfPreviewItems(*preview), 1u);
    // There is one item, yet index 3 answers it too: the index plays no part in the lookup.
    EXPECT_EQ(manager->previewItemAtIndex(*preview, 3), std::optional<fw::URL>(file));
    snapshot("share-manager-preview.png");
}

TEST_F(ShareManagerTest, OlderManagerShowsOnItsNavigationControllerAndDropsItsMenuWhenClosed)
{
    ScopedEnv account("ZAZ_MAIL_ACCOUNT", "me@example.invalid");
    ScopedEnv apps("ZAZ_OPEN_IN_APPS", "image/jpeg=Viewer");
    auto top = std::make_shared<fw::ui::ViewController>();
    auto nav = fw::ui::NavigationController::initWithRootViewController(top);
    // The older manager is tied to one navigation controller at creation. It has to be on screen
    // already, as everything the manager shows is presented on it.
    home->presentViewController(nav, false, nullptr);
    driver.advance(1);
    auto manager = QXShareManager::initWithController(nav);
    const fw::URL file = jpeg("a.jpg");
    auto item = VQShareItem::initWithURL(file, std::optional<std::string>());

    EXPECT_TRUE(manager->canOpenItemWithURL(file));
    // The probe answered true and left no controller behind, so a controller found after
    // openDocumentIn belongs to that call alone.
    EXPECT_FALSE(manager->documentController);

    ASSERT_TRUE(manager->openDocumentIn(*item));
    driver.advance(1);
    ASSERT_TRUE(manager->documentController);
    ASSERT_TRUE(driver.dismissOpenInMenu());
    driver.advance(1);
    // Dismissing the menu without a choice also releases the controller, so the next request
    // starts from nothing.
    EXPECT_FALSE(manager->documentController);

    // The preview item is one for every instance.
    auto other = QXShareManager::initWithController(nav);
    other->preview(item);
    driver.advance(1);
    // The item was set through other and is read through the class: the value is shared, and a
    // preview started by one instance replaces that of another.
    EXPECT_EQ(QXShareManager::previewItem(), item);
    ASSERT_TRUE(nav->presentedViewController());
    // The preview is taken down first, which leaves the navigation controller free to present the
    // mail composer that follows.
    nav->dismissViewController(false, nullptr);
    driver.advance(1);

    manager->sendEmail({item});
    driver.advance(1);
    ASSERT_TRUE(driver.visibleMailComposer());
    ASSERT_TRUE(driver.finishMail(0));
    driver.advance(1);
    EXPECT_FALSE(driver.visibleMailComposer());
    EXPECT_TRUE(consoleHas("Result: canceled"));

    manager->printItem(*item);
    driver.advance(1);
    EXPECT_TRUE(consoleHas("can print :1"));
    ASSERT_TRUE(driver.finishPrint(false));
}

TEST_F(ShareManagerTest, CallsFromAnotherThreadAreRefused)
{
    ScopedEnv account("ZAZ_MAIL_ACCOUNT", "me@example.invalid");
    auto manager = VQShareManager::sharedManager();
    auto item = VQShareItem::initWithURL(jpeg("a.jpg"), std::optional<std::string>());
    // Starts with a value on purpose. Had it started empty, the check for none below would also
    // pass if the worker never got to the assignment.
    std::optional<fw::URL> copy = fw::URL::fileURL("/placeholder");
    // The lambda captures local variables by reference, so the join has to come before they are
    // read and before the test returns.
    std::thread worker([&] {
        manager->sendEmail({item}, home);
        copy = manager->createFileForSharingWithName("a.jpg", item->localURL);
    });
    worker.join();
    // Gives anything the worker may have queued for the main thread its chance to run. Without
    // this a composer that appears late would go unnoticed.
    driver.advance(1);
    EXPECT_FALSE(driver.visibleMailComposer());
    EXPECT_EQ(copy, std::nullopt);
    EXPECT_TRUE(shareFolderFiles().empty());
}

TEST_F(ShareManagerTest, InstalledViewHandsOpenedURLsToTheSocialKit)
{
    fw::social::ShareKit& kit = fw::social::ShareKit::shared();
    // The kit is one object for the whole process and TearDown does not reset it, so the test
    // clears it before and after its own registrations.
    kit.resetForTesting();
    kit.registerApp("app");
    ASSERT_TRUE(kit.connectNetwork(fw::social::kNetworkWeChatSession, {"wx", "", "", ""}));
    VQShareManager::installAppView();
    const auto view = AppViews::shareManager();
    // The scheme decides. "wx" is the value the network was connected with and the scheme of this
    // URL; the next URL has "wx" only after another scheme and is not taken.
    EXPECT_TRUE(view->handleOpenURL(*fw::URL::fromString("wx://oauth?code=1"), "com.other.app", fw::Value()));
    EXPECT_FALSE(view->handleOpenURL(*fw::URL::fromString("other://wx"), std::nullopt, fw::Value()));
    kit.resetForTesting();
}

// Looks the text up in the "SignIn" table of the bundle chosen in SetUp, so the tests follow the
// shipped wording. The coordinator's alerts and its More entry are looked up without naming a
// table.
std::string signIn(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "SignIn");
}

// Only files count towards the limit of one: two files hide the entry, while a file with a text
// beside it keeps it.
TEST_F(ShareManagerTest, OpenInIsOfferedOnlyForExactlyOneFile)
{
    auto manager = VQShareManager::sharedManager();
    struct Case {
        const char* name;
        std::vector<fw::Value> items;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"two files", {jpeg("a.jpg"), jpeg("b.jpg")}, false},
        {"one file and a text", {jpeg("c.jpg"), fw::Value(std::string("look"))}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No completion is passed here. The sheet has to cope with that when it is cancelled at
        // the end of each round.
        manager->presentActivityViewControllerWithItems(c.items, home, nullptr, false);
        driver.advance(1);
        const std::vector<std::string> entries = driver.visibleActivityEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(std::find(entries.begin(), entries.end(), signIn("STRING_OPENIN")) != entries.end(), c.offered);
        if (c.offered) {
            snapshot("activity-sheet-open-in.png");
        }
        // Each round closes its sheet; otherwise the next request would find one still shown.
        ASSERT_TRUE(driver.cancelActivitySheet());
        driver.advance(1);
    }
}

// Deletion is asked for, and both items are files on the sheet. Only the one in the share folder
// may go, because the other belongs to whoever cached it.
TEST_F(ShareManagerTest, CancelledSheetDeletesOnlyTheCopiesMadeForTheShare)
{
    const fw::URL source = jpeg("source.jpg");
    const std::optional<fw::URL> copy = vq_share::createFileForSharing("copy.jpg", source);
    ASSERT_TRUE(copy);
    // A download queue's own file under the caches.
    ASSERT_TRUE(
        fw::FileManager::defaultManager()->createDirectory(fw::FileManager::cachesDirectory() + "/cache", true));
    const std::string cached = fw::FileManager::cachesDirectory() + "/cache/d.jpg";
    ASSERT_TRUE(fw::writeFileAtomically(cached, fw::Data(contents(source.path()))));
    std::vector<SheetCall> calls;
    presentSheet({*copy, fw::URL::fileURL(cached)}, calls, true);
    ASSERT_TRUE(driver.cancelActivitySheet());
    driver.advance(1);
    ASSERT_EQ(calls.size(), 1u);
    // A cancelled sheet still answers once, with no activity and not completed, so a waiting
    // caller is released.
    EXPECT_EQ(calls[0].type, std::nullopt);
    EXPECT_FALSE(calls[0].completed);
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(copy->path()));
    EXPECT_TRUE(fw::FileManager::defaultManager()->fileExists(cached));
    EXPECT_TRUE(fw::FileManager::defaultManager()->fileExists(source.path()));
}

// SetUp removed the account, so no composer can be shown. Choosing Mail opens a "mailto:" URL
// instead, and the caller gets the mail type as its answer and is not left waiting.
TEST_F(ShareManagerTest, MailWithoutAnAccountOpensTheMailApplicationAndStillAnswers)
{
    std::vector<SheetCall> calls;
    presentSheet({jpeg("a.jpg")}, calls, false);
    ASSERT_TRUE(driver.chooseActivity("Mail"));
    driver.advance(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, std::optional<std::string>(fw::shareui::kActivityTypeMail));
    const std::vector<std::string> opened = driver.openedURLs();
    EXPECT_NE(std::find(opened.begin(), opened.end(), "mailto:"), opened.end());
}

TEST_F(ShareManagerTest, OpenInActivityHandsTheFileOverAndDeletesItOnlyOnceReceived)
{
    ScopedEnv apps("ZAZ_OPEN_IN_APPS", "image/jpeg=Viewer");
    const fw::URL source = jpeg("source.jpg");
    // First round: the menu is dismissed and the copy stays. Second round: an application takes it
    // and the copy goes. Deletion was asked for in both, so the hand-over makes the difference.
    for (bool choose : {false, true}) {
        SCOPED_TRACE(choose);
        // A copy of its own for each round, as the second round deletes the one it uses.
        const std::optional<fw::URL> copy = vq_share::createFileForSharing("copy.jpg", source);
        ASSERT_TRUE(copy);
        std::vector<SheetCall> calls;
        presentSheet({*copy}, calls, true);
        ASSERT_TRUE(driver.chooseActivity(signIn("STRING_OPENIN")));
        driver.advance(1);
        if (choose) {
            ASSERT_TRUE(driver.chooseOpenInApplication("Viewer"));
        } else {
            ASSERT_TRUE(driver.dismissOpenInMenu());
        }
        driver.advance(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].type, std::optional<std::string>(VQOpenInActivityType()));
        // With choose false the file must exist, since false == !false does not hold for a missing
        // file; with choose true it must be gone.
        EXPECT_EQ(fw::FileManager::defaultManager()->fileExists(copy->path()), !choose);
    }
    EXPECT_TRUE(fw::FileManager::defaultManager()->fileExists(source.path()));
}

TEST_F(ShareManagerTest, OpenInActivityWithNoApplicationShowsTheUnableToFindAlert)
{
    std::vector<SheetCall> calls;
    presentSheet({jpeg("a.jpg")}, calls, false);
    ASSERT_TRUE(driver.chooseActivity(signIn("STRING_OPENIN")));
    driver.advance(1);
    auto alert = driver.alertWindowShowing(signIn("STRING_UNABLE_FIND_APP_TITLE"));
    ASSERT_TRUE(alert);
    snapshot("open-in-unable.png");
    // The answer is already there while the alert is still up. The caller does not have to wait
    // for the user to tap OK.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(driver.tap(driver.find(alert, {.text = signIn("STRING_OK")})));
    driver.advance(1);
}

TEST_F(ShareManagerTest, TabletRequestWhilePopoverIsShownAnswersAtOnceWithNothingShown)
{
    // The model and the screen size are set for the whole process, so the end of this test puts
    // both back for the tests that follow.
    fw::ui::Device::currentDevice().setModelForTesting("TestPad");
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{768, 1024});
    // The fixture's window was made before the size changed, so window and home are built anew for
    // the tablet and replace the fixture's own.
    window = fw::ui::create<fw::ui::Window>();
    home = std::make_shared<fw::ui::ViewController>();
    window->setRootViewController(home);
    window->makeKeyAndVisible();
    driver.settle();
    auto manager = VQShareManager::sharedManager();
    // The sheet in a popover from a point of the home view.
    auto presentPopover = [&](const fw::Value& item, std::vector<SheetCall>& calls) {
        manager->presentActivityViewControllerWithItems(
            {item}, fw::ui::Rect::make(300, 40, 10, 10), home->view(), 15, true,
            [&calls](std::optional<std::string> type, bool completed) {
                calls.push_back({type, completed});
            },
            false);
        driver.advance(1);
    };
    std::vector<SheetCall> first;
    std::vector<SheetCall> second;
    presentPopover(jpeg("a.jpg"), first);
    ASSERT_TRUE(manager->activityPopoverController && manager->activityPopoverController->isPopoverVisible());
    auto shown = driver.visibleActivitySheet();
    snapshot("activity-sheet-tablet.png");
    // The first popover is still open. The new request must neither replace it nor wait for it,
    // but answer straight away.
    presentPopover(jpeg("b.jpg"), second);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].type, std::nullopt);
    EXPECT_FALSE(second[0].completed);
    // The same sheet object as before: the first request goes on undisturbed, and its completion,
    // checked next, has not been called.
    EXPECT_EQ(driver.visibleActivitySheet(), shown);
    EXPECT_TRUE(first.empty());
    manager->askPopoverControllerToDismissAnimated(false);
    driver.advance(1);
    // Dismissing hides the popover but keeps the controller, so visibility is the thing to ask
    // about, not whether the pointer is set.
    EXPECT_FALSE(manager->activityPopoverController->isPopoverVisible());
    fw::ui::Device::currentDevice().setModelForTesting(std::nullopt);
    fw::ui::Screen::main().setBoundsForTesting(std::nullopt);
}

TEST_F(ShareManagerTest, SaveImagesStopsAtTheFirstFailureAndTheFilesGoOnlyAfterTheChainEnded)
{
    fw::testing::PhotoLibraryFixture library(root);
    auto manager = VQShareManager::sharedManager();
    // With this set, the sheet offers the application's own save entry with a count, and the
    // system's "Save Image" must not stand beside it.
    manager->fixSaveImage = true;
    const std::optional<fw::URL> one = vq_share::createFileForSharing("one.jpg", jpeg("1.jpg"));
    // The second of three files has a picture's name but holds plain text. The first save
    // therefore succeeds, the second fails, and the third must never be tried.
    const std::string brokenPath = root.file("2.jpg");
    ASSERT_TRUE(fw::writeFileAtomically(brokenPath, fw::Data(std::string("not a picture"))));
    const std::optional<fw::URL> two = vq_share::createFileForSharing("two.jpg", fw::URL::fileURL(brokenPath));
    const std::optional<fw::URL> three = vq_share::createFileForSharing("three.jpeg", jpeg("3.jpg"));
    ASSERT_TRUE(one && two && three);
    std::vector<SheetCall> calls;
    presentSheet({*one, *two, *three}, calls, true);
    // The title counts the files by name before any is decoded, so the broken one is included and
    // the number is 3.
    const std::string title = fw::substitute(signIn("STRING_SAVEIMAGES"), {fw::Value(3)});
    const std::vector<std::string> entries = driver.visibleActivityEntries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), title), entries.end());
    // The system's own save is left out.
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "Save Image"), entries.end());
    snapshot("activity-sheet-save-images.png");
    ASSERT_TRUE(driver.chooseActivity(title));
    // Waits for the answer itself and not for a length of clock time, as the saves run one after
    // another and each has to report back first.
    ASSERT_TRUE(main.drainUntil([&] { return !calls.empty(); }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, std::optional<std::string>(VQSaveImageActivityType()));
    // One picture was saved, yet the whole activity counts as not completed, because the chain
    // broke off at the second.
    EXPECT_FALSE(calls[0].completed);
    std::set<std::string> pictures;
    for (const std::string& f : fw::FileManager::defaultManager()
                                    ->contentsOfDirectory(library.folder())
                                    .value_or(std::vector<std::string>())) {
        // Names that start with a dot are not pictures, so they are kept out of the count.
        if (!f.empty() && f[0] != '.') {
            pictures.insert(f);
        }
    }
    // Only the first picture arrived. Had the chain gone on past the failure, the third would make
    // it two.
    EXPECT_EQ(pictures.size(), 1u);
    // All three copies are gone, the failed and the untried ones included. Deleting them earlier
    // would have pulled files from under saves still to come.
    EXPECT_TRUE(shareFolderFiles().empty());
}

TEST_F(ShareManagerTest, SaveImageTitleFollowsTheCountAndTheSystemVersion)
{
    struct Case {
        float version;
        std::vector<std::string> names;
        int32_t titleType;
        std::string title;
    };
    // The count covers pictures only and ignores upper or lower case: "a.JPG", "b.jpeg" and
    // "c.mov" give 2. On 6.1 even two pictures get the one title without a number.
    const std::vector<Case> cases = {
        {8.0f, {"a.jpg"}, 0, signIn("STRING_SAVEIMAGE")},
        {8.0f, {"a.JPG", "b.jpeg", "c.mov"}, 1, fw::substitute(signIn("STRING_SAVEIMAGES"), {fw::Value(2)})},
        {6.1f, {"a.jpg", "b.png"}, 2, signIn("STRING_SAVETOCAMERAROLL")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        shell->osVersion_ = c.version;
        // A new activity for each case, so that no title type is carried over from the one before.
        auto activity = std::make_shared<VQSaveImageActivity>();
        std::vector<fw::Value> items;
        for (const std::string& name : c.names) {
            items.push_back(fw::URL::fileURL("/x/" + name));
        }
        // Has to come before the title is read: it is the only call here that gets the items, so
        // type and count are worked out from it.
        EXPECT_TRUE(activity->canPerformWithActivityItems(items));
        EXPECT_EQ(activity->activityTitleType, c.titleType);
        EXPECT_EQ(activity->activityTitle(), c.title);
    }
}

// Holds every URL request until the test answers it, from a thread of its
// own, in the order the test chooses.
class HeldPhotoManager final : public app_testing::RecordingPhotoManagerView {
public:
    struct Held {
        std::shared_ptr<VQLPhoto> photo;
        FileRequestCallback completion;
    };
    // Stores the request and returns without answering, which leaves the share waiting. The lock
    // is needed because requests and the test's polling may come from different threads.
    void getUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t, const FileRequestCallback& completion) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back({photo, completion});
    }
    // Tests wait on this before they index held, so that the entry they want is there.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
    std::mutex mutex;
    std::vector<Held> held;
};

TEST_F(ShareManagerTest, CoordinatorSharesTheAnsweredFilesInArrivalOrderOnTheMainQueue)
{
    // Outside the social sheet's region, whatever zone the machine is in.
    ScopedEnv zone("TZ", "Europe/Berlin");
    // Records the usage events that the coordinator sends. Each round clears it, so the counts
    // checked below belong to that round alone.
    auto facade = std::make_shared<app_testing::FakeAppFacade>();
    facade->setLoggedIn(true);
    AppViews::installFacade(facade);
    struct Case {
        const char* name;
        std::vector<bool> answers; // per photo, in the order answered: a file or none
        size_t shared;             // items on the sheet; 0: no sheet
    };
    const std::vector<Case> cases = {
        {"all three", {true, true, true}, 3},
        {"one missing", {true, false, true}, 2},
        {"all missing", {false, false, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade->clear();
        auto photos = std::make_shared<HeldPhotoManager>();
        AppViews::installPhotoManager(photos);
        std::vector<std::shared_ptr<VQLPhoto>> list;
        std::vector<fw::URL> files;
        for (int i = 0; i < 3; ++i) {
            auto photo = std::make_shared<VQLPhoto>();
            photo->setFileFormat(std::string("JPG"));
            list.push_back(photo);
            files.push_back(*vq_share::createFileForSharing("p" + std::to_string(i) + ".jpg", jpeg("p.jpg")));
        }
        std::vector<bool> completions;
        VQLShareManager::shareInstance()->shareItems(list, home,
                                                     [&](bool completed) { completions.push_back(completed); });
        // All three requests have to arrive while none is answered, so the coordinator asks for
        // every photo up front and not one after another.
        ASSERT_TRUE(main.drainUntil([&] { return photos->count() == 3; }));
        EXPECT_TRUE(facade->waitFor("sendEventWithEventType", 3));
        // Answered in reverse order, each from a thread of its own.
        std::vector<fw::Value> expected;
        for (size_t k = 0; k < 3; ++k) {
            // Turns the order round: k = 0, 1, 2 gives i = 2, 1, 0. In "one missing" the answers
            // are a file for photo 2, none for photo 1 and a file for photo 0, so the sheet must
            // list p2 and then p0.
            const size_t i = 2 - k;
            std::optional<fw::URL> file = c.answers[k] ? std::optional<fw::URL>(files[i]) : std::nullopt;
            if (file) {
                expected.push_back(*file);
            }
            // A copy, so the thread below works on its own data. Each thread is joined before the
            // next starts, which makes the arrival order certain.
            auto held = photos->held[i];
            std::thread([held, file] { held.completion(held.photo, 0, file); }).join();
        }
        driver.advance(1);
        if (c.shared > 0) {
            auto sheet = driver.visibleActivitySheet();
            ASSERT_TRUE(sheet);
            // Compares order as well as content: the files must stand as they arrived, not as the
            // photos were listed.
            EXPECT_EQ(sheet->activityItems(), expected);
            snapshot("coordinator-sheet.png");
            ASSERT_TRUE(driver.cancelActivitySheet());
            driver.advance(1);
            // The phone's sheet took the exported copies with it.
            for (const fw::Value& item : expected) {
                EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(item.asURL()->path()));
            }
        } else {
            // With no file at all there is nothing to share, so an alert takes the place of an
            // empty sheet.
            EXPECT_FALSE(driver.visibleActivitySheet());
            auto alert = driver.alertWindowShowing(fw::Bundle::mainBundle()->localizedString("STRING_EXPORT_FAILED"));
            ASSERT_TRUE(alert);
            snapshot("coordinator-nothing-exported.png");
            EXPECT_TRUE(
                driver.tap(driver.find(alert, {.text = fw::Bundle::mainBundle()->localizedString("STRING_OK")})));
            driver.advance(1);
        }
        // Exactly one false in every case, either because the sheet was cancelled or because
        // nothing was exported.
        EXPECT_EQ(completions, std::vector<bool>{false});
        // One event for each photo asked for, including those that gave no file.
        EXPECT_EQ(facade->count("sendEventWithEventType"), 3u);
        for (const auto& call : facade->calls("sendEventWithEventType")) {
            EXPECT_EQ(call.arguments[1].stringValue(), "share_out");
        }
        for (const fw::URL& file : files) {
            // Copies whose photo was answered with none never reached the sheet and are still on
            // disk, so the round removes them itself.
            ShareFolder::remove(file.path());
        }
    }
}

// A photo whose file never comes does not hold the modal "Exporting" alert
// for good: once no answer has come for the wait's length the share ends as
// failed, and an answer that comes after that changes nothing.
TEST_F(ShareManagerTest, CoordinatorEndsAsFailedWhenAPhotoNeverAnswers)
{
    ScopedEnv zone("TZ", "Europe/Berlin");
    auto facade = std::make_shared<app_testing::FakeAppFacade>();
    facade->setLoggedIn(true);
    AppViews::installFacade(facade);
    auto photos = std::make_shared<HeldPhotoManager>();
    AppViews::installPhotoManager(photos);
    std::vector<std::shared_ptr<VQLPhoto>> list;
    for (int i = 0; i < 2; ++i) {
        auto photo = std::make_shared<VQLPhoto>();
        photo->setFileFormat(std::string("JPG"));
        list.push_back(photo);
    }
    const fw::URL file = *vq_share::createFileForSharing("p0.jpg", jpeg("p.jpg"));
    std::vector<bool> completions;
    VQLShareManager::shareInstance()->shareItems(list, home, [&](bool completed) { completions.push_back(completed); });
    ASSERT_TRUE(main.drainUntil([&] { return photos->count() == 2; }));
    const double wait = VQLShareManager::kExportWaitSeconds;
    // Stops ten seconds short of the limit, so the share is still waiting when the first answer
    // comes.
    driver.advance(wait - 10);
    // The first photo answers late in the wait: the alert waits on for it.
    std::thread([held = photos->held[0], file] { held.completion(held.photo, 0, file); }).join();
    // Each answer starts the wait again. With a wait of W seconds, 2W - 20 have passed since the
    // start but only W - 10 since the answer, so the alert must still be up.
    driver.advance(wait - 10);
    EXPECT_TRUE(VQLLoadingActivityAlert::currentAlert());
    EXPECT_TRUE(completions.empty());
    // Now 2W - 10 seconds have gone by since the only answer, which is past the limit. The share
    // ends as failed although one of the two files had come.
    driver.advance(wait);
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
    EXPECT_EQ(completions, std::vector<bool>{false});
    auto alert = driver.alertWindowShowing(fw::Bundle::mainBundle()->localizedString("STRING_EXPORT_FAILED"));
    ASSERT_TRUE(alert);
    EXPECT_TRUE(driver.tap(driver.find(alert, {.text = fw::Bundle::mainBundle()->localizedString("STRING_OK")})));
    driver.advance(1);
    // The last answer, after the end: no sheet, no second completion.
    std::thread([held = photos->held[1], file] { held.completion(held.photo, 0, file); }).join();
    driver.advance(1);
    // The share has already reported its end, so the late file must neither open a sheet nor call
    // the completion again.
    EXPECT_FALSE(driver.visibleActivitySheet());
    EXPECT_EQ(completions, std::vector<bool>{false});
    ShareFolder::remove(file.path());
}

TEST_F(ShareManagerTest, CoordinatorInTheSocialSheetsRegionHandsItTheFilesInArrivalOrder)
{
    auto facade = std::make_shared<app_testing::FakeAppFacade>();
    facade->setLoggedIn(true);
    AppViews::installFacade(facade);
    fw::social::ShareKit::shared().resetForTesting();
    struct Case {
        const char* zone;
        bool social; // the region's sheet first, then its More entry
    };
    // The zone alone decides; the system locale names the region's zones by
    // its code.
    for (const Case& c : {Case{"Asia/Shanghai", true}, Case{"Asia/Taipei", false}, Case{"Europe/Berlin", false}}) {
        SCOPED_TRACE(c.zone);
        ScopedEnv zone("TZ", c.zone);
        // Read while the zone variable is set. Shanghai gives true; Taipei and Berlin give false,
        // so being close by does not count.
        EXPECT_EQ(VQLShareManager::shareInstance()->isChina(), c.social);
        facade->clear();
        auto photos = std::make_shared<HeldPhotoManager>();
        AppViews::installPhotoManager(photos);
        std::vector<std::shared_ptr<VQLPhoto>> list;
        std::vector<fw::URL> files;
        for (int i = 0; i < 3; ++i) {
            list.push_back(std::make_shared<VQLPhoto>());
            files.push_back(*vq_share::createFileForSharing("p" + std::to_string(i) + ".jpg", jpeg("p.jpg")));
        }
        std::vector<bool> completions;
        VQLShareManager::shareInstance()->shareItems(list, home,
                                                     [&](bool completed) { completions.push_back(completed); });
        ASSERT_TRUE(main.drainUntil([&] { return photos->count() == 3; }));
        std::vector<fw::Value> expected;
        for (size_t k = 0; k < 3; ++k) {
            // k = 0, 1, 2 gives i = 1, 2, 0. This is neither the order of the list nor its
            // reverse, so sorting either way would be noticed.
            const size_t i = (k + 1) % 3;
            expected.push_back(files[i]);
            auto held = photos->held[i];
            std::thread([held, file = files[i]] { held.completion(held.photo, 0, file); }).join();
        }
        driver.advance(1);
        EXPECT_TRUE(facade->waitFor("sendEventWithEventType", 3));
        if (c.social) {
            EXPECT_FALSE(driver.visibleActivitySheet());
            // The region's sheet comes first and the activity sheet must not be up yet. It opens
            // only once More is chosen.
            EXPECT_EQ(
                fw::social::ShareKit::shared().visibleEntryTitles(),
                (std::vector<std::string>{"Network 1", fw::Bundle::mainBundle()->localizedString("STRING_MORE")}));
            ASSERT_TRUE(driver.chooseShareEntry(fw::Bundle::mainBundle()->localizedString("STRING_MORE")));
            driver.advance(1);
        }
        // From here on both ways are the same: the same files in the same order, one completion,
        // and the copies deleted with the sheet.
        auto sheet = driver.visibleActivitySheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->activityItems(), expected);
        ASSERT_TRUE(driver.cancelActivitySheet());
        driver.advance(1);
        // A phone's request lets the files go with the sheet, by either way.
        for (const fw::URL& file : files) {
            EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(file.path()));
        }
        EXPECT_EQ(completions, std::vector<bool>{false});
        EXPECT_EQ(facade->count("sendEventWithEventType"), 3u);
    }
    fw::social::ShareKit::shared().resetForTesting();
    // The region's manager is kept between calls and TearDown does not reset it, so it is cleared
    // here together with the kit.
    VQLChinaShareManager::resetForTesting();
}

// The content screens and the viewer share through the installed view: the
// phone's modal sheet answers its completion when it closes; the tablet's
// sheet hangs from the bar item and goes with the view's dismissal.
TEST_F(ShareManagerTest, InstalledViewSharesThroughTheCoordinatorAndDismissesItsMenu)
{
    ScopedEnv zone("TZ", "Europe/Berlin");
    auto facade = std::make_shared<app_testing::FakeAppFacade>();
    facade->setLoggedIn(true);
    AppViews::installFacade(facade);
    VQShareManager::installAppView();
    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        if (tablet) {
            fw::ui::Device::currentDevice().setModelForTesting("TestPad");
            fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{768, 1024});
        }
        auto screenWithBar = std::make_shared<fw::ui::ViewController>();
        auto barItem = fw::ui::BarButtonItem::withTitle("Share", fw::ui::BarButtonItemStyle::plain, nullptr);
        screenWithBar->navigationItem()->setRightBarButtonItem(barItem);
        auto nav = fw::ui::NavigationController::initWithRootViewController(screenWithBar);
        // Made after the model and size are set, so each round has a window for its own device.
        window = fw::ui::create<fw::ui::Window>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        driver.settle();
        auto photos = std::make_shared<HeldPhotoManager>();
        AppViews::installPhotoManager(photos);
        auto photo = std::make_shared<VQLPhoto>();
        photo->setFileFormat(std::string("JPG"));
        const fw::URL file = *vq_share::createFileForSharing("one.jpg", jpeg("one-source.jpg"));
        std::vector<bool> completions;
        // The bar item decides where the sheet is shown: none on the phone for a modal sheet, the
        // button on the tablet for a popover to hang from.
        AppViews::shareManager()->shareItems({photo}, screenWithBar, tablet ? barItem : nullptr,
                                             [&](bool shared) { completions.push_back(shared); });
        ASSERT_TRUE(main.drainUntil([&] { return photos->count() == 1; }));
        auto held = photos->held[0];
        std::thread([held, file] { held.completion(held.photo, 0, file); }).join();
        driver.advance(1);
        auto sheet = driver.visibleActivitySheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->activityItems(), std::vector<fw::Value>{file});
        auto manager = VQShareManager::sharedManager();
        if (tablet) {
            ASSERT_TRUE(manager->activityPopoverController);
            EXPECT_TRUE(manager->activityPopoverController->isPopoverVisible());
            // Closes the popover through the installed view, the way a screen would, without going
            // to the manager directly.
            AppViews::shareManager()->dismissShareMenu();
            driver.advance(1);
            EXPECT_FALSE(manager->activityPopoverController->isPopoverVisible());
            // The tablet's copy stays for the next request.
            EXPECT_TRUE(fw::FileManager::defaultManager()->fileExists(file.path()));
            ShareFolder::remove(file.path());
            fw::ui::Device::currentDevice().setModelForTesting(std::nullopt);
            fw::ui::Screen::main().setBoundsForTesting(std::nullopt);
        } else {
            // Either no popover controller was ever made or it is not shown. The null check has to
            // come first, as the phone has no need for one.
            EXPECT_FALSE(manager->activityPopoverController && manager->activityPopoverController->isPopoverVisible());
            ASSERT_TRUE(driver.cancelActivitySheet());
            driver.advance(1);
            EXPECT_EQ(completions, std::vector<bool>{false});
            EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(file.path()));
        }
    }
}

TEST_F(ShareManagerTest, ViewWillDisappearIsSentOnlyOnSystemSeven)
{
    // Counts the calls and passes them on to the base class. The local variable screen below hides
    // the fixture's member of the same name.
    class Screen final : public fw::ui::ViewController {
    public:
        int disappearing = 0;
        void viewWillDisappear(bool animated) override
        {
            ++disappearing;
            fw::ui::ViewController::viewWillDisappear(animated);
        }
    };
    for (float version : {7.1f, 8.0f, 6.1f}) {
        SCOPED_TRACE(version);
        shell->osVersion_ = version;
        auto screen = std::make_shared<Screen>();
        VQLShareManager::shareInstance()->callViewWillDisappear(screen);
        // Only 7.1 leads to a call; the versions on both sides of it, 6.1 and 8.0, do not.
        // Comparing the floats exactly works because both come from the same literal.
        EXPECT_EQ(screen->disappearing, version == 7.1f ? 1 : 0);
    }
}

} // namespace
} // namespace share_manager_test
