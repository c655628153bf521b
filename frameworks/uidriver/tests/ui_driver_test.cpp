/*
 * Checks the UI driver itself: finding views, tapping, settling, advancing the clock, spotting
 * alert windows and writing snapshots. A fixture builds a main loop on a manual clock, a screen
 * and a window with one counted button inside a panel, and tests change the panel or the button to
 * make a tap possible or not. Where a refusal is expected, a collector made after the fixture
 * gathers the driver's messages for the test to read; without it they fail the running test. The
 * last tests render the windows and read pixels back.
 */
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_imageio.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_ui_renderer.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

#include <sys/stat.h>

#include <cstdlib>

namespace ui_driver_test {
namespace {

using namespace fw::ui;
using fw::uidriver::Match;
using fw::uidriver::UiDriver;

// A window on the default screen with a button at (20, 100, 120, 44) whose
// touchUpInside is counted, with the thread it ran on.
struct TapFixture {
    // Declared ahead of the main loop, which holds its address; members are built in this order
    // and destroyed in reverse.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    UiDriver driver;
    std::shared_ptr<Window> window = create<Window>();
    // The button sits in this panel and not directly in the window, so that a test can hide, clip,
    // disable or remove an ancestor without touching the button itself.
    std::shared_ptr<View> panel = create<View>();
    std::shared_ptr<Button> button = create<Button>();
    int taps = 0;
    // Tells about the latest tap only, and stays false until there is one.
    bool onMain = false;

    TapFixture()
    {
        panel->setFrame(Rect::make(0, 0, 375, 667));
        window->addSubview(panel);
        button->setFrame(Rect::make(20, 100, 120, 44));
        button->setTitle("Upload", ControlState::normal);
        button->addTarget(
            [this](Control&) {
                ++taps;
                onMain = fw::isMainThread();
            },
            ControlEvent::touchUpInside);
        panel->addSubview(button);
        window->makeKeyAndVisible();
        // Work and layout left over from showing the window are done here, so that a test starts
        // from a quiet state.
        driver.settle();
    }
};

using driver_testing::Failures;

// A window at the level, full screen, with a title label and, when given, a
// button (hidden on request) that counts its taps.
std::shared_ptr<Window> levelWindow(double level, const std::string& title, const char* buttonTitle, int* taps,
                                    bool hideButton = false)
{
    auto window = create<Window>();
    window->setFrame(Rect::make(0, 0, 375, 667));
    window->setWindowLevel(level);
    auto label = create<Label>();
    label->setFrame(Rect::make(40, 200, 295, 30));
    label->setText(title);
    window->addSubview(label);
    // A null title means a window with nothing to press, and the tap counter is then never used.
    if (buttonTitle) {
        auto button = create<Button>();
        button->setFrame(Rect::make(40, 300, 295, 44));
        button->setTitle(buttonTitle, ControlState::normal);
        button->setHidden(hideButton);
        // The pointer is copied into the handler, so the counter has to outlive the window.
        // Several windows may share one counter.
        button->addTarget([taps](Control&) { ++*taps; }, ControlEvent::touchUpInside);
        window->addSubview(button);
    }
    // Shown without being made key, so the fixture's window keeps that role.
    window->setHidden(false);
    return window;
}

// A window counts when it is raised above the normal level and has a visible button. The levels
// are deliberately not in the order of creation, so that the result shows sorting by level.
TEST(UiDriverTest, AlertWindowsAreTheRaisedWindowsWithSomethingToPress)
{
    TapFixture f;
    int taps = 0;
    auto dimming = levelWindow(1985, "", nullptr, &taps);
    auto alert = levelWindow(1996, "Delete photo", "OK", &taps);
    auto below = levelWindow(1990, "Below", "Below OK", &taps);
    auto pressless = levelWindow(2003, "Hidden button", "Gone", &taps, true);
    auto raised = levelWindow(2004, "Pass code", "Enter", &taps);
    // Neither covers the alert's button.
    raised->setFrame(Rect::make(0, 0, 375, 100));
    pressless->setFrame(Rect::make(0, 600, 375, 67));
    f.driver.settle();

    EXPECT_EQ(f.driver.visibleAlertWindows(), (std::vector<std::shared_ptr<Window>>{raised, alert, below}))
        << "top-most first; the normal window, the dimming one and one whose only button is hidden are none";
    struct Case {
        const char* text;
        std::shared_ptr<Window> expected;
    };
    // Labels and button titles are both searched. "Upload" is on screen, but in the normal window,
    // and "Gone" belongs to a hidden button, so both give null.
    for (const Case& c : {Case{"Delete photo", alert}, Case{"OK", alert}, Case{"Pass code", raised},
                          Case{"Upload", nullptr}, Case{"Gone", nullptr}, Case{"Nowhere", nullptr}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f.driver.alertWindowShowing(c.text), c.expected);
    }

    // The alert's button, found by its title in its window, takes a tap as
    // any button does.
    ASSERT_TRUE(f.driver.tap(f.driver.find(f.driver.alertWindowShowing("Delete photo"), Match{.text = "OK"})));
    EXPECT_EQ(taps, 1);
    alert->setHidden(true);
    EXPECT_FALSE(f.driver.alertWindowShowing("Delete photo")) << "gone with its window";
}

// The button is first found by its title and then tapped twice, the second time with a view on top
// of its centre and a window above.
TEST(UiDriverTest, TapOnAReachableButtonRunsItsActionOnceOnTheMainThread)
{
    TapFixture f;
    auto found = f.driver.find(nullptr, Match{.text = "Upload"});
    ASSERT_EQ(found, f.button);
    EXPECT_TRUE(f.driver.tap(found));
    EXPECT_EQ(f.taps, 1);
    EXPECT_TRUE(f.onMain);

    // A touch that lands on an interactive view inside the button is the
    // button's; a window above that does not cover the centre is no cover.
    auto badge = create<View>();
    // The badge's centre is (60, 22) in the button, which is also the centre of the 120 by 44
    // button, so the touch lands on the badge.
    badge->setFrame(Rect::make(40, 12, 40, 20));
    f.button->addSubview(badge);
    auto banner = create<Window>();
    // The banner ends at y 20, and the button's centre on the screen is (80, 122).
    banner->setFrame(Rect::make(0, 0, 375, 20));
    banner->setWindowLevel(WindowLevelStatusBar);
    banner->setHidden(false);
    EXPECT_TRUE(f.driver.tap(f.button));
    EXPECT_EQ(f.taps, 2);
}

// Each case spoils one condition for reaching the button. A refused tap must run no action and
// give exactly one message that names the reason.
TEST(UiDriverTest, TapOnAnUnreachableButtonSendsNothingAndSaysWhy)
{
    struct Case {
        const char* name;
        // Returns what must stay alive for the tap.
        std::function<std::shared_ptr<void>(TapFixture&)> arrange;
        // Only a part of the message is compared, since the visible tree follows the reason.
        std::string expected; // in the failure message
    };
    const std::vector<Case> cases = {
        {"under a transparent but interactive view",
         [](TapFixture& f) -> std::shared_ptr<void> {
             auto cover = create<View>();
             // The cover spans y 80 to 180 and so lies over the button's centre at 122. Its clear
             // colour doesn't matter, as a view takes touches whether or not it paints anything.
             cover->setFrame(Rect::make(0, 80, 375, 100));
             cover->setBackgroundColor(Color::clearColor());
             cover->setAccessibilityIdentifier("glass");
             f.panel->addSubview(cover);
             return nullptr;
         },
         "covered by fw::ui::View frame=(0 80; 375 100) id=glass"},
        {"hidden", [](TapFixture& f) -> std::shared_ptr<void> {
             f.button->setHidden(true);
             return nullptr;
         }, "it is hidden"},
        {"in a hidden superview", [](TapFixture& f) -> std::shared_ptr<void> {
             f.panel->setHidden(true);
             return nullptr;
         }, "is hidden"},
        {"disabled", [](TapFixture& f) -> std::shared_ptr<void> {
             f.button->setEnabled(false);
             return nullptr;
         }, "it is disabled"},
        {"clipped by its parent",
         [](TapFixture& f) -> std::shared_ptr<void> {
             // The centre at y 122 is now below the panel's edge at 90. It takes the clipping in
             // the next line for that to hide the button.
             f.panel->setFrame(Rect::make(0, 0, 375, 90));
             f.panel->setClipsToBounds(true);
             return nullptr;
         },
         "is not visible: its centre lies outside fw::ui::View frame=(0 0; 375 90) clips, which clips it"},
        {"nearly transparent", [](TapFixture& f) -> std::shared_ptr<void> {
             // Not quite zero, to show that a view too faint to see is treated like an invisible
             // one.
             f.button->setAlpha(0.005);
             return nullptr;
         }, "transparent"},
        {"not interactive", [](TapFixture& f) -> std::shared_ptr<void> {
             // Switched off on the panel, not on the button: a view takes no touches when an
             // ancestor refuses them.
             f.panel->setUserInteractionEnabled(false);
             return nullptr;
         }, "not interactive"},
        {"off its window", [](TapFixture& f) -> std::shared_ptr<void> {
             f.panel->removeFromSuperview();
             return nullptr;
         }, "not in a visible window"},
        {"under another window",
         [](TapFixture&) -> std::shared_ptr<void> {
             auto top = create<Window>();
             top->setWindowLevel(WindowLevelAlert);
             top->setAccessibilityIdentifier("alert window");
             top->makeKeyAndVisible();
             return top;
         },
         "covered by fw::ui::Window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the arrangements change the panel and button for good.
        // The collector comes after it, so only the tap's message is counted.
        TapFixture f;
        Failures failures;
        const auto kept = c.arrange(f);
        EXPECT_FALSE(f.driver.tap(f.button));
        EXPECT_EQ(f.taps, 0);
        ASSERT_EQ(failures.messages.size(), 1u);
        EXPECT_NE(failures.first().find(c.expected), std::string::npos) << failures.first();
        // Every failure carries the visible tree.
        EXPECT_NE(failures.first().find("Visible windows:"), std::string::npos);
    }
}

// No collector is made here, so the driver's message reaches the test framework. The macro takes
// in that failure and passes only if there is exactly one with this text.
TEST(UiDriverTest, TheInstalledHandlerFailsTheRunningTest)
{
    EXPECT_NONFATAL_FAILURE(
        {
            TapFixture f;
            f.button->setHidden(true);
            f.driver.tap(f.button);
        },
        "it is hidden");
}

// Settling goes on until the queue is empty, including work posted by other work, and gives up
// with a message when the queue never empties.
TEST(UiDriverTest, SettleRunsPostedWorkAndLayoutAndFailsOnABlockThatKeepsPosting)
{
    TapFixture f;
    int ran = 0;
    // The inner block is posted only while the outer one runs. One pass over what was queued at
    // the start would leave the count at 0.
    fw::dispatch::async(fw::dispatch::mainQueue(),
                        [&] { fw::dispatch::async(fw::dispatch::mainQueue(), [&] { ++ran; }); });
    f.panel->setNeedsLayout();
    EXPECT_TRUE(f.driver.settle());
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(f.panel->needsLayout());

    Failures failures;
    // The block refers to itself by reference, so the variable has to exist before the block is
    // assigned to it.
    std::function<void()> again;
    bool stop = false;
    again = [&] {
        if (!stop) {
            fw::dispatch::async(fw::dispatch::mainQueue(), again);
        }
    };
    fw::dispatch::async(fw::dispatch::mainQueue(), again);
    EXPECT_FALSE(f.driver.settle());
    ASSERT_EQ(failures.messages.size(), 1u);
    EXPECT_NE(failures.first().find("did not settle"), std::string::npos);
    // The last posted copy is still in the queue and refers to the locals of this test. The flag
    // stops it from posting again, and the drain runs it before those locals are gone.
    stop = true;
    f.main.drain();
}

// The animation lasts 0.3 seconds. After 0.2 its completion has not run; at 0.4 in total the
// deadline is passed, and it runs once with true.
TEST(UiDriverTest, AdvanceMovesTheClockDeadlineByDeadlineThenSettles)
{
    TapFixture f;
    std::vector<std::string> seen;
    View::animate(0.3, [&] { f.button->setAlpha(0.5); }, [&](bool finished) {
        seen.push_back(finished ? "finished" : "interrupted");
    });
    f.driver.advance(0.2);
    EXPECT_TRUE(seen.empty());
    f.driver.advance(0.2);
    EXPECT_EQ(seen, std::vector<std::string>{"finished"});
}

// The fields given in a match must all fit: tag 4 with the label type finds the label, the same
// tag with the button type finds nothing.
TEST(UiDriverTest, FindMatchesByEveryGivenField)
{
    TapFixture f;
    auto label = create<Label>();
    label->setText("Photos");
    label->setTag(4);
    f.panel->addSubview(label);
    auto field = create<TextField>();
    field->setPlaceholder("Search");
    field->setAccessibilityIdentifier("search");
    f.panel->addSubview(field);

    EXPECT_EQ(f.driver.find(nullptr, Match{.text = "Photos"}), label);
    // While the field is empty its placeholder counts as its text. Once "beach" is set, that is
    // what it is found by.
    EXPECT_EQ(f.driver.find(nullptr, Match{.text = "Search"}), field);
    EXPECT_EQ(f.driver.find(nullptr, Match{.tag = 4, .type = &fw::uidriver::isA<Label>}), label);
    EXPECT_EQ(f.driver.find(nullptr, Match{.tag = 4, .type = &fw::uidriver::isA<Button>}), nullptr);
    EXPECT_EQ(f.driver.find(nullptr, Match{.accessibilityId = "search"}), field);
    // The two are the fixture's button and the text field. The label is a view but no control.
    EXPECT_EQ(f.driver.findAll(f.panel, Match{.type = &fw::uidriver::isA<Control>}).size(), 2u);
    field->setText("beach");
    EXPECT_EQ(f.driver.find(nullptr, Match{.text = "beach"}), field);
    EXPECT_NE(f.driver.windowTree().find("text=\"Photos\""), std::string::npos);
}

// Snapshot names come from script files: only one plain file name ending
// in ".png" is written, and only into the folder the environment names.
TEST(UiDriverTest, SnapshotsGoOnlyIntoTheSnapshotFolderUnderASafeName)
{
    TapFixture f;
    fw::testing::TempAppRoot root;
    fw::testing::ConsoleCapture console;
    const std::string dir = root.file("");
    ::unsetenv("ZAZ_SNAPSHOT_DIR");
    // Without the variable the call returns false and writes nothing, even for a good name.
    EXPECT_FALSE(f.driver.snapshotIfEnabled("a.png")) << "not enabled";
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(dir + "a.png"));
    ::setenv("ZAZ_SNAPSHOT_DIR", dir.c_str(), 1);
    // The list tries a parent folder, a subfolder, an absolute path, a wrong ending, a bare
    // ending, a leading dot and an empty name. All are refused while the variable is set, so it is
    // the name that stops them.
    for (const char* bad : {"../a.png", "sub/a.png", "a.txt", ".png", "/tmp/a.png", ".hidden.png", ""}) {
        EXPECT_FALSE(f.driver.snapshotIfEnabled(bad)) << bad;
    }
    EXPECT_TRUE(console.contains("snapshot name refused"));
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(root.file("../a.png")));
    ASSERT_TRUE(f.driver.snapshotIfEnabled("a.png"));
    ::unsetenv("ZAZ_SNAPSHOT_DIR");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "a.png").c_str(), &st), 0);
    // Only the owner may read and write the picture, since a screen can show private content.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::optional<fw::Data> png = fw::readFile(dir + "a.png", 1 << 24);
    ASSERT_TRUE(png.has_value());
    // A PNG file starts with one byte outside ASCII followed by these three letters, hence the
    // offset of 1.
    EXPECT_EQ(png->bytes().substr(1, 3), "PNG");
}

// A snapshot is the screen as a person sees it: an alert's own window is
// key, and the screen under it shows around the alert's panel.
TEST(UiDriverTest, ASnapshotShowsEveryWindowNotOnlyTheKeyOneAndThoseAbove)
{
    TapFixture f;
    f.panel->setBackgroundColor(Color::redColor());
    auto alertWindow = create<Window>();
    alertWindow->setFrame(Rect::make(0, 0, 375, 667));
    // Together with the clear background this lets the window below show around the panel.
    alertWindow->setOpaque(false);
    alertWindow->setBackgroundColor(Color::clearColor());
    alertWindow->setWindowLevel(1996);
    auto alertPanel = create<View>();
    alertPanel->setFrame(Rect::make(100, 300, 175, 60));
    alertPanel->setBackgroundColor(Color::whiteColor());
    alertWindow->addSubview(alertPanel);
    alertWindow->makeKeyAndVisible();
    f.driver.settle();

    fw::testing::TempAppRoot root;
    const std::string path = root.file("screen.png");
    ASSERT_TRUE(f.driver.snapshot(path));
    const std::optional<fw::Data> png = fw::readFile(path, 1 << 24);
    ASSERT_TRUE(png);
    const auto source = fw::imageio::ImageSource::fromData(*png);
    ASSERT_TRUE(source);
    const std::optional<fw::cg::Bitmap> shot = source->imageAtIndex(0);
    ASSERT_TRUE(shot);
    // The picture may have more pixels than the screen has points, so positions are given in
    // points and scaled by the ratio of the widths.
    const double scale = static_cast<double>(shot->width()) / 375;
    const auto at = [&](double x, double y) {
        return shot->pixelAt(static_cast<uint32_t>(x * scale), static_cast<uint32_t>(y * scale));
    };
    // The point (10, 10) is outside the alert's panel. The next one, (180, 330), is inside it, as
    // the panel spans 100 to 275 across and 300 to 360 down.
    EXPECT_EQ(at(10, 10), (fw::cg::Rgba{255, 0, 0, 255})) << "the screen under the alert";
    EXPECT_EQ(at(180, 330), (fw::cg::Rgba{255, 255, 255, 255})) << "the alert's panel";
}

// Labels draw each line inside the box the metrics laid out: a bold title
// sized to fit shows whole within its frame, a centred and a right-aligned
// line of narrow letters keep to the middle and the right edge. The
// columns that hold ink are read from the rendered window (scale 2); with
// ZAZ_SNAPSHOT_DIR set the picture is written for a person to look at.
TEST(UiDriverTest, LabelsShowTheirTextWhereTheMetricsPutIt)
{
    TapFixture f;
    struct Case {
        const char* text;
        bool bold;
        TextAlignment alignment;
        Rect frame;
    } cases[] = {
        {"Welcome Back", true, TextAlignment::left, Rect::make(20, 200, 0, 0)},
        {"illicit filling", false, TextAlignment::center, Rect::make(20, 240, 300, 24)},
        {"illicit filling", false, TextAlignment::right, Rect::make(20, 280, 300, 24)},
        {"Mostly Wide Words", true, TextAlignment::center, Rect::make(20, 320, 300, 24)},
    };
    std::vector<std::shared_ptr<Label>> labels;
    for (const Case& c : cases) {
        auto label = create<Label>();
        label->setFont(c.bold ? Font::boldSystemFont(20) : Font::systemFont(17));
        label->setText(c.text);
        label->setTextAlignment(c.alignment);
        label->setBackgroundColor(Color::whiteColor());
        label->setFrame(c.frame);
        // A zero width stands for "fit to the text". This has to come after the font and the text
        // are set, because the fitted size depends on both.
        if (c.frame.width() == 0) {
            label->sizeToFit();
        }
        f.panel->addSubview(label);
        labels.push_back(label);
    }
    f.panel->setBackgroundColor(Color::whiteColor());
    f.driver.settle();
    // The result is ignored on purpose: without the folder variable nothing is written, and the
    // checks below use their own rendering.
    f.driver.snapshotIfEnabled("labels.png");
    std::optional<fw::cg::Bitmap> shot = fw::cg::ScreenRenderer::render(*f.window, 2);
    ASSERT_TRUE(shot.has_value());
    for (size_t i = 0; i < labels.size(); ++i) {
        const Case& c = cases[i];
        Rect frame = labels[i]->frame();
        double model = TextMetrics::shared().widthOf(c.text, labels[i]->font());
        int minX = -1, maxX = -1;
        // Rows are limited to this label, doubled for the scale: a top edge of 240 starts at row
        // 480. Columns run over the whole picture, so that ink outside the frame is found and not
        // missed.
        for (uint32_t y = static_cast<uint32_t>(frame.minY() * 2); y < frame.maxY() * 2; ++y) {
            for (uint32_t x = 0; x < shot->width(); ++x) {
                // White has a red value of 255. The threshold leaves out the palest pixels at the
                // edges of letters.
                if (shot->pixelAt(x, y).red < 160) {
                    int ix = static_cast<int>(x);
                    // Below zero means no ink yet, so the first column found replaces it and later
                    // ones can only lower it.
                    minX = minX < 0 ? ix : std::min(minX, ix);
                    maxX = std::max(maxX, ix);
                }
            }
        }
        ASSERT_GE(minX, 0) << c.text;
        // Back to points. One is added because the last column has a width too: with ink up to
        // column 99 the right edge is 50.0, not 49.5.
        double inkLeft = minX / 2.0, inkRight = (maxX + 1) / 2.0;
        EXPECT_GE(inkLeft, frame.minX()) << c.text;
        EXPECT_LE(inkRight, frame.maxX()) << c.text;
        switch (c.alignment) {
        case TextAlignment::left:
            // A tenth is allowed because the ink of a line is a little narrower than its laid-out
            // width, letters having some space at their sides. A title cut short would fall below
            // it.
            EXPECT_GT(inkRight - inkLeft, model * 0.9) << c.text << ": the whole title shows";
            break;
        case TextAlignment::center: EXPECT_NEAR((inkLeft + inkRight) / 2, frame.midX(), 1.5) << c.text; break;
        case TextAlignment::right: EXPECT_NEAR(inkRight, frame.maxX(), 2) << c.text; break;
        default: break;
        }
    }
}

} // namespace
} // namespace ui_driver_test
