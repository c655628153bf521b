// The share sheets as a user meets them: through the driver's taps on a
// manual clock, in a private application root, with what they write read
// back from the Outbox, the OpenIn folders and the photo library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_shareui.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uidriver_script.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace shareui_test {
namespace {

using fw::shareui::ActivityViewController;
using fw::shareui::MailComposeResult;
using fw::shareui::MailComposeViewController;
using fw::testing::ScopedEnv;


int modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::string contents(const std::string& path)
{
    std::optional<fw::Data> data = fw::readFile(path, 64u << 20);
    return data ? data->bytes() : std::string();
}

// An activity of the application's own that takes exactly one file URL and,
// when performed, finishes as often as it is told.
class OneFileActivity : public fw::shareui::Activity {
public:
    int finishes = 1;
    std::vector<std::string> calls;
    std::string activityType() const override { return "com.orvo.tests.one-file"; }
    std::string activityTitle() const override { return "One File"; }
    bool canPerformWithActivityItems(const std::vector<fw::Value>& items) override
    {
        size_t files = 0;
        for (const fw::Value& item : items) {
            files += item.asURL() && item.asURL()->isFileURL() ? 1 : 0;
        }
        return files == 1;
    }
    void prepareWithActivityItems(const std::vector<fw::Value>&) override { calls.push_back("prepare"); }
    void performActivity() override
    {
        calls.push_back("perform");
        for (int i = 0; i < finishes; ++i) {
            activityDidFinish(true);
        }
    }
};

struct HandlerCall {
    std::optional<std::string> type;
    bool completed = false;
    bool onMainThread = false;
};

class ShareUiTest : public ::testing::Test {
protected:
    fw::testing::TempAppRoot root;
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<fw::ui::Window> window = fw::ui::create<fw::ui::Window>();
    std::shared_ptr<fw::ui::ViewController> home = std::make_shared<fw::ui::ViewController>();
    std::vector<HandlerCall> handled;

    void SetUp() override
    {
        unsetenv("ZAZ_MAIL_ACCOUNT");
        unsetenv("ZAZ_OPEN_IN_APPS");
        unsetenv("ZAZ_PRINTING");
        window->setRootViewController(home);
        home->view()->setBackgroundColor(fw::ui::Color::whiteColor());
        window->makeKeyAndVisible();
        driver.settle();
    }
    void TearDown() override
    {
        fw::shareui::DocumentInteractionController::resetForTesting();
        fw::shareui::PrintInteractionController::sharedPrintController()->resetForTesting();
        fw::ui::Pasteboard::general().resetForTesting();
    }

    fw::URL jpeg(const std::string& name, uint32_t width = 64)
    {
        const std::string path = root.file(name);
        fw::testing::LibraryPicture picture;
        picture.width = width;
        EXPECT_TRUE(fw::writeFileAtomically(path, fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes(picture))));
        return fw::URL::fileURL(path);
    }

    std::shared_ptr<ActivityViewController> present(std::vector<fw::Value> items,
                                                    std::vector<std::shared_ptr<fw::shareui::Activity>> own = {})
    {
        auto sheet = std::make_shared<ActivityViewController>(std::move(items), std::move(own));
        sheet->setCompletionHandler([this](std::optional<std::string> type, bool completed) {
            handled.push_back(HandlerCall{std::move(type), completed, fw::isMainThread()});
        });
        home->presentViewController(sheet, true, nullptr);
        driver.advance(1);
        return sheet;
    }

    void snapshot(const std::string& name) { driver.snapshotIfEnabled(name); }
};

TEST_F(ShareUiTest, SheetOffersTheSystemActivitiesThatCanActThenTheApplicationsThatCanPerform)
{
    const fw::URL a = jpeg("a.jpg");
    const fw::URL b = jpeg("b.jpg");
    std::optional<fw::URL> text = fw::URL::fromString("https://example.invalid/page");
    ASSERT_TRUE(text);
    struct Case {
        const char* name;
        std::vector<fw::Value> items;
        std::set<std::string> excluded;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"two files", {a, b}, {}, {"Mail", "Copy", "Print", "Save Image"}},
        {"one file", {a}, {}, {"Mail", "Copy", "Print", "Save Image", "One File"}},
        {"one file, mail and save excluded",
         {a},
         {fw::shareui::kActivityTypeMail, fw::shareui::kActivityTypeSaveToCameraRoll},
         {"Copy", "Print", "One File"}},
        {"a web address only", {*text}, {}, {"Copy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = std::make_shared<ActivityViewController>(
            c.items, std::vector<std::shared_ptr<fw::shareui::Activity>>{std::make_shared<OneFileActivity>()});
        sheet->setExcludedActivityTypes(c.excluded);
        home->presentViewController(sheet, true, nullptr);
        driver.advance(1);
        EXPECT_EQ(driver.visibleActivityEntries(), c.expected);
        if (std::string(c.name) == "one file") {
            snapshot("activity-sheet.png");
        }
        ASSERT_TRUE(driver.cancelActivitySheet());
        EXPECT_FALSE(driver.visibleActivitySheet());
    }
}

TEST_F(ShareUiTest, HandlerRunsOnceOnTheMainQueueOnEveryPathAndNeverForAnUnfinishedActivity)
{
    struct Case {
        const char* name;
        int finishes;      // of the application activity; -1: cancel the sheet
        size_t calls;      // of the handler
        bool sheetGone;
    };
    const std::vector<Case> cases = {
        {"cancel", -1, 1, true},
        {"activity that never finishes", 0, 0, false},
        {"activity that finishes twice", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handled.clear();
        auto activity = std::make_shared<OneFileActivity>();
        activity->finishes = c.finishes;
        auto sheet = present({jpeg("one.jpg")}, {activity});
        if (c.finishes < 0) {
            ASSERT_TRUE(driver.cancelActivitySheet());
        } else {
            ASSERT_TRUE(driver.chooseActivity("One File"));
            EXPECT_EQ(activity->calls, (std::vector<std::string>{"prepare", "perform"}));
        }
        driver.advance(2);
        ASSERT_EQ(handled.size(), c.calls);
        if (c.calls == 1) {
            EXPECT_EQ(handled[0].type, c.finishes < 0 ? std::nullopt : std::optional<std::string>(activity->activityType()));
            EXPECT_EQ(handled[0].completed, c.finishes > 0);
            EXPECT_TRUE(handled[0].onMainThread);
        }
        EXPECT_EQ(driver.visibleActivitySheet() == nullptr, c.sheetGone);
        if (!c.sheetGone) {
            // A late finish still ends it, once.
            activity->activityDidFinish(true);
            activity->activityDidFinish(true);
            driver.advance(2);
            EXPECT_EQ(handled.size(), 1u);
            EXPECT_FALSE(driver.visibleActivitySheet());
        }
    }
}

TEST_F(ShareUiTest, MailWithoutAnAccountCompletesAsNotDoneWithNoComposer)
{
    present({jpeg("a.jpg")});
    ASSERT_TRUE(driver.chooseActivity("Mail"));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].type, std::optional<std::string>(fw::shareui::kActivityTypeMail));
    EXPECT_FALSE(handled[0].completed);
    EXPECT_FALSE(driver.visibleMailComposer());
    EXPECT_TRUE(driver.outbox().empty());
}

TEST_F(ShareUiTest, SentMailIsAnEmlWithTheAttachmentsInThePrivateOutbox)
{
    ScopedEnv account("ZAZ_MAIL_ACCOUNT", "me@example.invalid");
    const fw::URL a = jpeg("first photo.jpg");
    const fw::URL b = jpeg("b.jpg", 32);
    present({a, b});
    ASSERT_TRUE(driver.chooseActivity("Mail"));
    auto composer = driver.visibleMailComposer();
    ASSERT_TRUE(composer);
    ASSERT_EQ(composer->attachments().size(), 2u);
    EXPECT_EQ(composer->attachments()[0].fileName, "first photo.jpg");
    EXPECT_EQ(composer->attachments()[0].mimeType, "image/jpeg");
    snapshot("mail-composer.png");
    EXPECT_TRUE(handled.empty());
    ASSERT_TRUE(driver.finishMail(2));

    EXPECT_FALSE(driver.visibleMailComposer());
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_TRUE(handled[0].completed);
    const std::vector<std::string> outbox = driver.outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(fw::path::pathExtension(outbox[0]), "eml");
    EXPECT_EQ(modeOf(outbox[0]), 0600);
    EXPECT_EQ(modeOf(fw::path::deletingLastPathComponent(outbox[0])), 0700);
    const std::string eml = contents(outbox[0]);
    EXPECT_NE(eml.find("From: me@example.invalid\r\n"), std::string::npos);
    EXPECT_NE(eml.find("filename=\"=?UTF-8?B?" + fw::Data(std::string("first photo.jpg")).base64EncodedString()),
              std::string::npos);
    // The second attachment's bytes, as Base64 lines.
    const std::string b64 = fw::readFile(b.path(), 1 << 20)->base64EncodedString();
    EXPECT_NE(eml.find(b64.substr(0, 76) + "\r\n"), std::string::npos);
}

TEST_F(ShareUiTest, HeaderValuesNeverCarryALineBreak)
{
    ScopedEnv account("ZAZ_MAIL_ACCOUNT", "me@example.invalid");
    struct Case {
        const char* name;
        std::string subject;
        std::vector<std::string> to;
        std::string attachmentName;
        MailComposeResult expected;
    };
    const std::vector<Case> cases = {
        {"attachment name", "Photos", {"you@example.invalid"}, "a\r\nBcc: x@y", MailComposeResult::sent},
        {"subject", "Hi\r\nBcc: x@y", {"you@example.invalid"}, "a.jpg", MailComposeResult::failed},
        {"recipient", "Photos", {"you@example.invalid\nBcc: x@y"}, "a.jpg", MailComposeResult::failed},
        {"NUL in subject", std::string("Hi\0Bcc: x@y", 11), {}, "a.jpg", MailComposeResult::failed},
    };
    class Delegate : public fw::shareui::MailComposeViewControllerDelegate {
    public:
        std::vector<MailComposeResult> results;
        void mailComposeControllerDidFinish(MailComposeViewController&, MailComposeResult r, fw::ErrorPtr) override
        {
            results.push_back(r);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fw::testing::ConsoleCapture console;
        const size_t before = driver.outbox().size();
        auto delegate = std::make_shared<Delegate>();
        auto composer = std::make_shared<MailComposeViewController>();
        composer->setMailComposeDelegate(delegate);
        composer->setSubject(c.subject);
        composer->setToRecipients(c.to);
        composer->addAttachmentData(fw::Data(std::string("bytes")), "image/jpeg", c.attachmentName);
        home->presentViewController(composer, true, nullptr);
        driver.advance(1);
        ASSERT_TRUE(driver.finishMail(2));
        ASSERT_EQ(delegate->results, std::vector<MailComposeResult>{c.expected});
        const std::vector<std::string> outbox = driver.outbox();
        if (c.expected == MailComposeResult::failed) {
            EXPECT_EQ(outbox.size(), before);
            EXPECT_TRUE(console.contains("mail: not written"));
        } else {
            ASSERT_EQ(outbox.size(), before + 1);
            ASSERT_TRUE(composer->writtenPath());
            const std::string eml = contents(*composer->writtenPath());
            EXPECT_EQ(eml.find("\nBcc:"), std::string::npos);
            EXPECT_EQ(eml.find("\rBcc:"), std::string::npos);
            // The file is named by the composer, not by the attachment.
            EXPECT_EQ(fw::path::lastPathComponent(*composer->writtenPath()).find("Bcc"), std::string::npos);
        }
        composer->dismissViewController(false, nullptr);
        driver.advance(1);
    }
}

TEST_F(ShareUiTest, SaveImageWritesEachPictureAsANewLibraryFile)
{
    fw::testing::PhotoLibraryFixture library(root);
    present({jpeg("x.jpg"), jpeg("x.JPEG"), jpeg("y.jpg")});
    ASSERT_TRUE(driver.chooseActivity("Save Image"));
    driver.advance(1);
    // The library writes on its own queue and answers on the main queue.
    ASSERT_TRUE(main.drainUntil([this] { return !handled.empty(); }));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_TRUE(handled[0].completed);
    std::optional<std::vector<std::string>> files =
        fw::FileManager::defaultManager()->contentsOfDirectory(library.folder());
    ASSERT_TRUE(files);
    std::set<std::string> pictures;
    for (const std::string& f : *files) {
        if (!f.empty() && f[0] != '.') {
            pictures.insert(f);
            EXPECT_EQ(modeOf(library.path(f)), 0600) << f;
            EXPECT_EQ(f.find('x'), std::string::npos) << "named by the source: " << f;
        }
    }
    EXPECT_EQ(pictures.size(), 3u);
}

class OpenInRecorder : public fw::shareui::DocumentInteractionControllerDelegate {
public:
    std::vector<std::string> calls;
    void willBeginSendingToApplication(fw::shareui::DocumentInteractionController&, const std::string& a) override
    {
        calls.push_back("will begin " + a);
    }
    void didEndSendingToApplication(fw::shareui::DocumentInteractionController&, const std::string& a) override
    {
        calls.push_back("did end " + a);
    }
    void didDismissOpenInMenu(fw::shareui::DocumentInteractionController&) override { calls.push_back("did dismiss"); }
};

TEST_F(ShareUiTest, OpenInMenuHandsAPrivateCopyUnderAGeneratedName)
{
    using fw::shareui::DocumentInteractionController;
    EXPECT_FALSE(DocumentInteractionController::interactionControllerWithURL(*fw::URL::fromString("https://a.invalid/x.jpg")));
    const fw::URL file = jpeg("holiday.jpg");
    struct Case {
        const char* name;
        const char* setting;
        bool shown;
        std::optional<std::string> choose; // none: the menu's Cancel
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"no application", nullptr, false, std::nullopt, {}},
        {"one for another type", "image/png=Viewer", false, std::nullopt, {}},
        {"a name that is a path", "image/jpeg=../../x", false, std::nullopt, {}},
        {"one application, chosen", "image/jpeg=Viewer;text/plain=Notes", true, "Viewer",
         {"will begin Viewer", "did end Viewer", "did dismiss"}},
        {"dismissed without choosing", "image/jpeg=Viewer", true, std::nullopt, {"did dismiss"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv apps("ZAZ_OPEN_IN_APPS", c.setting);
        DocumentInteractionController::resetForTesting();
        auto controller = DocumentInteractionController::interactionControllerWithURL(file);
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->uti(), std::optional<std::string>("image/jpeg"));
        EXPECT_EQ(controller->name(), "holiday.jpg");
        auto recorder = std::make_shared<OpenInRecorder>();
        controller->setDelegate(recorder);
        ASSERT_EQ(controller->presentOpenInMenuFromRect(fw::ui::Rect::make(10, 10, 1, 1), home->view(), true), c.shown);
        if (c.shown) {
            driver.advance(1);
            if (c.choose) {
                snapshot("open-in-menu.png");
                ASSERT_TRUE(driver.chooseOpenInApplication(*c.choose));
            } else {
                ASSERT_TRUE(driver.dismissOpenInMenu());
            }
        }
        EXPECT_EQ(recorder->calls, c.calls);
        const auto deliveries = DocumentInteractionController::deliveries();
        ASSERT_EQ(deliveries.size(), c.choose ? 1u : 0u);
        if (c.choose) {
            const std::string folder = fw::FileManager::cachesDirectory() + "/OpenIn/" + *c.choose;
            EXPECT_EQ(fw::path::deletingLastPathComponent(deliveries[0].path), folder);
            EXPECT_EQ(deliveries[0].path.find("holiday"), std::string::npos);
            EXPECT_EQ(modeOf(deliveries[0].path), 0600);
            EXPECT_EQ(contents(deliveries[0].path), contents(file.path()));
        }
    }
}

class PrintRecorder : public fw::shareui::PrintInteractionControllerDelegate {
public:
    std::vector<std::string> calls;
    void printInteractionControllerWillStartJob(fw::shareui::PrintInteractionController&) override
    {
        calls.push_back("will start job");
    }
    void printInteractionControllerWillDismissPrinterOptions(fw::shareui::PrintInteractionController&) override
    {
        calls.push_back("will dismiss options");
    }
};

TEST_F(ShareUiTest, PrintRendersTheItemToAPngOnlyWhenPrinted)
{
    auto printer = fw::shareui::PrintInteractionController::sharedPrintController();
    const fw::Data photo = *fw::readFile(jpeg("p.jpg", 40).path(), 1 << 20);
    EXPECT_TRUE(fw::shareui::PrintInteractionController::canPrintData(photo));
    EXPECT_FALSE(fw::shareui::PrintInteractionController::canPrintData(fw::Data(std::string("plain text"))));
    auto card = fw::ui::create<fw::ui::View>();
    card->setFrame(fw::ui::Rect::make(0, 0, 30, 20));
    card->setBackgroundColor(fw::ui::Color::colorWithRed(1, 0, 0, 1));
    struct Case {
        const char* name;
        bool view;
        bool printed;
        uint32_t pngWidth; // 0: nothing printed
    };
    const std::vector<Case> cases = {
        {"JPEG bytes", false, true, 40},
        {"a view", true, true, static_cast<uint32_t>(30 * fw::ui::Screen::main().scale())},
        {"cancelled", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printer->resetForTesting();
        auto recorder = std::make_shared<PrintRecorder>();
        printer->setDelegate(recorder);
        printer->setPrintInfo(fw::shareui::PrintInfo{0, "job", 1});
        if (c.view) {
            printer->setPrintFormatter(card);
        } else {
            printer->setPrintingItem(photo);
        }
        std::vector<bool> completions;
        ASSERT_TRUE(printer->presentAnimated(true, [&](fw::shareui::PrintInteractionController&, bool done,
                                                       fw::ErrorPtr) { completions.push_back(done); }));
        driver.settle();
        if (c.name == std::string("JPEG bytes")) {
            snapshot("print-options.png");
        }
        ASSERT_TRUE(driver.finishPrint(c.printed));
        EXPECT_EQ(completions, std::vector<bool>{c.pngWidth != 0});
        const auto records = printer->records();
        if (c.pngWidth == 0) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(recorder->calls, std::vector<std::string>{"will dismiss options"});
            continue;
        }
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will dismiss options", "will start job"}));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(modeOf(records[0].pngPath), 0600);
        std::optional<fw::ui::Image> png = fw::ui::Image::fromFile(records[0].pngPath);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->pixelWidth(), c.pngWidth);
    }
    fw::Data none;
    ScopedEnv off("ZAZ_PRINTING", "0");
    EXPECT_FALSE(fw::shareui::PrintInteractionController::isPrintingAvailable());
    EXPECT_FALSE(printer->presentAnimated(true, nullptr));
}

TEST_F(ShareUiTest, ScriptsChooseSheetEntriesAndFinishMailAndPrint)
{
    ScopedEnv account("ZAZ_MAIL_ACCOUNT", "me@example.invalid");
    struct Case {
        const char* script;
        const char* extension; // of the one new Outbox file
    };
    const std::vector<Case> cases = {
        {"choose \"Mail\"\nexpect \"Attachment: a.jpg\"\nmail sent\n", "eml"},
        {"choose \"Print\"\nexpect \"Printer Options: a.jpg\"\nprint done\n", "png"},
        {"choose \"Print\"\nprint cancel\n", nullptr},
        {"choose \"Mail\"\nmail cancelled\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        handled.clear();
        const size_t before = driver.outbox().size();
        present({jpeg("a.jpg")});
        fw::uidriver::ScriptFailure refused;
        std::optional<fw::uidriver::Script> script = fw::uidriver::Script::parse(c.script, &refused);
        ASSERT_TRUE(script) << refused.message;
        std::optional<fw::uidriver::ScriptFailure> failure = script->run(driver, fw::uidriver::ClockMode::manual);
        ASSERT_FALSE(failure) << failure->line << ": " << failure->message;
        EXPECT_FALSE(driver.visibleMailComposer());
        EXPECT_FALSE(fw::shareui::PrintInteractionController::sharedPrintController()->optionsWindow());
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0].completed, c.extension != nullptr);
        const std::vector<std::string> outbox = driver.outbox();
        ASSERT_EQ(outbox.size(), before + (c.extension ? 1 : 0));
        if (c.extension) {
            bool found = false;
            for (const std::string& f : outbox) {
                found = found || fw::path::pathExtension(f) == c.extension;
            }
            EXPECT_TRUE(found);
        }
    }
    EXPECT_FALSE(fw::uidriver::Script::parse("mail posted\n"));
    EXPECT_FALSE(fw::uidriver::Script::parse("print maybe\n"));
}

TEST_F(ShareUiTest, CopyPutsTheFirstAddressOnThePasteboardAndPreviewShowsTheFile)
{
    const fw::URL a = jpeg("a.jpg", 48);
    present({a, jpeg("b.jpg")});
    ASSERT_TRUE(driver.chooseActivity("Copy"));
    EXPECT_EQ(fw::ui::Pasteboard::general().string(), std::optional<std::string>(a.absoluteString()));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_TRUE(handled[0].completed);

    class Source : public fw::shareui::PreviewControllerDataSource {
    public:
        std::vector<fw::URL> urls;
        size_t numberOfPreviewItems(fw::shareui::PreviewController&) override { return urls.size(); }
        std::optional<fw::URL> previewItemAtIndex(fw::shareui::PreviewController&, size_t i) override
        {
            return urls[i];
        }
    };
    const std::string notes = root.file("notes.txt");
    ASSERT_TRUE(fw::writeFileAtomically(notes, fw::Data(std::string("hello"))));
    auto source = std::make_shared<Source>();
    source->urls = {a, fw::URL::fileURL(notes)};
    auto preview = std::make_shared<fw::shareui::PreviewController>();
    preview->setDataSource(source);
    home->presentViewController(preview, true, nullptr);
    driver.advance(1);
    auto image = std::dynamic_pointer_cast<fw::ui::ImageView>(
        driver.find(preview->view(), {.type = &fw::uidriver::isA<fw::ui::ImageView>}));
    ASSERT_TRUE(image && image->image());
    EXPECT_FALSE(image->isHidden());
    EXPECT_EQ(image->frame(), preview->view()->bounds());
    snapshot("preview-image.png");
    preview->setCurrentPreviewItemIndex(1);
    driver.settle();
    EXPECT_TRUE(image->isHidden());
    EXPECT_TRUE(driver.find(preview->view(), {.text = "notes.txt"}));
    snapshot("preview-name.png");
}

TEST_F(ShareUiTest, OnATabletTheSheetInAPopoverClosesWithTheChoice)
{
    fw::ui::Device::currentDevice().setModelForTesting("TestPad");
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{768, 1024});
    window = fw::ui::create<fw::ui::Window>();
    home = std::make_shared<fw::ui::ViewController>();
    window->setRootViewController(home);
    window->makeKeyAndVisible();
    driver.settle();
    struct Case {
        const char* choice; // none: a tap beside the popover
        std::optional<std::string> type;
    };
    const std::vector<Case> cases = {
        {"Copy", std::string(fw::shareui::kActivityTypeCopy)},
        {"Cancel", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        handled.clear();
        auto sheet = std::make_shared<ActivityViewController>(std::vector<fw::Value>{jpeg("t.jpg")},
                                                              std::vector<std::shared_ptr<fw::shareui::Activity>>{});
        sheet->setCompletionHandler([this](std::optional<std::string> type, bool completed) {
            handled.push_back(HandlerCall{std::move(type), completed, fw::isMainThread()});
        });
        auto popover = std::make_shared<fw::ui::PopoverController>(sheet);
        popover->setPopoverContentSize(fw::ui::Size{320, 320});
        ASSERT_TRUE(popover->presentFromRect(fw::ui::Rect::make(300, 40, 10, 10), home->view(), 15, true));
        driver.advance(1);
        EXPECT_EQ(driver.visibleActivitySheet(), sheet);
        if (std::string(c.choice) == "Copy") {
            driver.snapshotIfEnabled("activity-popover.png");
            ASSERT_TRUE(driver.chooseActivity("Copy"));
        } else {
            ASSERT_TRUE(driver.cancelActivitySheet());
        }
        EXPECT_FALSE(popover->isPopoverVisible());
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0].type, c.type);
    }
    fw::ui::Device::currentDevice().setModelForTesting(std::nullopt);
    fw::ui::Screen::main().setBoundsForTesting(std::nullopt);
}

} // namespace
} // namespace shareui_test
