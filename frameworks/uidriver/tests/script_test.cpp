/*
 * Takes the driver's script language from text to effect on screen. Script::parse turns text into
 * commands or fills a ScriptFailure; run plays the commands through a screen's driver on the
 * manual clock and returns nothing on success, or a failure with its line, message and window
 * tree. The screens defined here build a window, settle it and keep counters or lists that their
 * handlers fill, so a test can compare what a script reported with what the controls felt. Tables
 * of running cases build a fresh screen per case, so counts, selection and clock start over. The
 * open hook is set on Script itself and outlives a run, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "fw_uidriver_script.h"

namespace script_test {
namespace {

using namespace fw::ui;
using fw::uidriver::ClockMode;
using fw::uidriver::Script;
using fw::uidriver::ScriptFailure;

// The reader refuses a script before anything of it runs, naming the line.
TEST(ScriptTest, ParseRefusesBadScriptsWithTheirLine)
{
    // The command word, the space and the two quotes add nine bytes to a text that already fills
    // the limit, so the line as a whole is too long while its syntax is otherwise good.
    const std::string longLine = "expect \"" + std::string(Script::kMaxLineBytes, 'x') + "\"";
    std::string huge;
    // Grows in steps of 7 bytes until it passes 5 MiB, about five times the 1048576 bytes the
    // message allows. The lines themselves are valid, so size is the one ground for refusing it.
    while (huge.size() < 5 * 1024 * 1024) {
        huge += "settle\n";
    }
    struct Case {
        std::string text;
        size_t line;
        const char* says;
    } cases[] = {
        {"snapshot ../x.png", 1, "snapshot name"},
        {"settle\nsnapshot sub/x.png", 2, "snapshot name"},
        {"snapshot \"../x.png\"", 1, "snapshot name"},
        {huge, 0, "at most 1048576"},
        {"settle\n" + longLine, 2, "at most 4096"},
        {"tap \"Sign in", 1, "not closed"},
        {"// fine\n\ntype \"a\\nb\" \"c\"", 3, "backslash"},
        {"tap \"a\"b", 1, "followed by a space"},
        {"tap Sign", 1, "quoted text"},
        {"tap #", 1, "tag"},
        {"tap #12a", 1, "tag"},
        {"tap \"a\" \"b\"", 1, "takes 1 argument"},
        {"type \"Email\"", 1, "takes 2 arguments"},
        {"return now", 1, "takes 0 arguments"},
        {"press \"OK\"", 1, "unknown command"},
        {"row 0 -1", 1, "count"},
        {"tab 1234567890", 1, "count"},
        {"wait 600.5", 1, "between 0 and 600"},
        {"wait -1", 1, "between 0 and 600"},
        {"wait 1e3", 1, "decimal"},
        {"wait inf", 1, "decimal"},
        {"wait 2.", 1, "decimal"},
        {"scroll 0 200000", 1, "at most"},
        {"rotate sideways", 1, "portrait or landscape"},
        {"expect \"\"", 1, "empty"},
        {"settle\r\nexpect \"a\tb\x01\"", 2, "control character"},
        {"secret \"Password\" \"demo.password\"", 1, "secret's name"},
        {"secret \"Password\" demo/password", 1, "secret's name"},
        {"secret \"Password\"", 1, "takes 2 arguments"},
    };
    for (const Case& c : cases) {
        ScriptFailure failure;
        // Texts are cut to 60 characters in the output, as one of the cases is megabytes long.
        EXPECT_FALSE(Script::parse(c.text, &failure)) << c.text.substr(0, 60);
        EXPECT_EQ(failure.line, c.line) << c.text.substr(0, 60);
        EXPECT_NE(failure.message.find(c.says), std::string::npos) << c.text.substr(0, 60) << ": " << failure.message;
    }
}

TEST(ScriptTest, ParseReadsEveryCommandWithItsLine)
{
    const std::string text = "// the sign-in screen\n"
                             "tap \"Sign \\\"in\\\" \\\\ now\"\r\n"
                             "\n"
                             "   tap #42\n"
                             "type \"Email\" \"a@b.c\"\n"
                             "return\n"
                             "row 1 3\n"
                             "item 0 12\n"
                             "scroll -10 800.5\n"
                             "rotate landscape\n"
                             "wait 2.5\n"
                             "snapshot home-1.png\n"
                             "open \"/in box/p.jpg\"\n"
                             "tab 2\n"
                             "choose \"Delete\"";
    ScriptFailure failure;
    const std::optional<Script> script = Script::parse(text, &failure);
    // Stops the test here on failure, because the commands are read through the optional below.
    ASSERT_TRUE(script) << failure.message;
    using Kind = fw::uidriver::ScriptCommand::Kind;
    const auto& c = script->commands();
    // The fixed indices below are valid only with this many commands, so a wrong count has to end
    // the test.
    ASSERT_EQ(c.size(), 13u);
    EXPECT_EQ(c[0].kind, Kind::tap);
    EXPECT_EQ(c[0].line, 2u);
    EXPECT_EQ(c[0].text, "Sign \"in\" \\ now");
    EXPECT_EQ(c[1].line, 4u);
    EXPECT_EQ(c[1].tag, 42);
    EXPECT_EQ(c[2].text, "Email");
    EXPECT_EQ(c[2].text2, "a@b.c");
    EXPECT_EQ(c[3].kind, Kind::returnKey);
    // The section comes first and the row second: "row 1 3" is row 3 of section 1.
    EXPECT_EQ(c[4].section, 1u);
    EXPECT_EQ(c[4].index, 3u);
    EXPECT_EQ(c[5].kind, Kind::item);
    EXPECT_EQ(c[5].index, 12u);
    // Distances may be negative or have a fraction, unlike the counts of row, item and tab.
    EXPECT_EQ(c[6].dx, -10);
    EXPECT_EQ(c[6].dy, 800.5);
    EXPECT_EQ(c[7].orientation, 3);
    EXPECT_EQ(c[8].seconds, 2.5);
    EXPECT_EQ(c[9].text, "home-1.png");
    // The quotes let a path hold a space; an argument without quotes, like the snapshot name
    // above, ends at one.
    EXPECT_EQ(c[10].text, "/in box/p.jpg");
    EXPECT_EQ(c[11].index, 2u);
    EXPECT_EQ(c[12].line, 15u);
}

// Sign in shows the photos 2 s later; the address field answers return; a
// card with a label takes taps by its recogniser.
struct Returns : TextFieldDelegate {
    int count = 0;
    bool textFieldShouldReturn(TextField&) override
    {
        ++count;
        return true;
    }
};

// The base class is built first, so window, driver and clock are ready when the constructor below
// adds its views. The controls are members so that tests can read their state after a run.
struct SignInScreen : driver_testing::DriverScreen {
    std::shared_ptr<Button> signIn = create<Button>();
    std::shared_ptr<Label> photos = create<Label>();
    std::shared_ptr<TextField> email = create<TextField>();
    std::shared_ptr<Button> hidden = create<Button>();
    std::shared_ptr<Button> covered = create<Button>();
    std::shared_ptr<View> card = create<View>();
    std::shared_ptr<Returns> returns = std::make_shared<Returns>();
    // Shared because the recogniser takes it as its target and hands it to the handler as an int&;
    // tests read the same number through the screen.
    std::shared_ptr<int> cardTaps = std::make_shared<int>(0);
    // Counts at the moment of the touch, not when the photos appear, so a script that looks too
    // early still shows one sign-in.
    int signIns = 0;

    SignInScreen()
    {
        signIn->setFrame(Rect::make(20, 100, 200, 44));
        signIn->setTitle("Sign in", ControlState::normal);
        signIn->addTarget(
            [this](Control&) {
                ++signIns;
                // Runs once the clock has moved 2 s past the tap. On the manual clock that takes a
                // wait in the script: 2.5 reaches it and 1.5 does not.
                fw::dispatch::after(2.0, fw::dispatch::mainQueue(), [this] { photos->setHidden(false); });
            },
            ControlEvent::touchUpInside);
        window->addSubview(signIn);
        photos->setFrame(Rect::make(20, 160, 200, 30));
        photos->setText("Photos");
        photos->setHidden(true);
        window->addSubview(photos);
        email->setFrame(Rect::make(20, 220, 200, 30));
        email->setPlaceholder("Email");
        email->setDelegate(returns);
        window->addSubview(email);
        hidden->setFrame(Rect::make(20, 280, 200, 44));
        hidden->setTitle("Later", ControlState::normal);
        // Gives "tap #7" a view that exists but is hidden, so the tag must be looked for among
        // what is shown, not in the whole tree.
        hidden->setTag(7);
        hidden->setHidden(true);
        window->addSubview(hidden);
        covered->setFrame(Rect::make(20, 340, 200, 44));
        covered->setTitle("Help", ControlState::normal);
        window->addSubview(covered);
        card->setFrame(Rect::make(20, 400, 280, 60));
        // The label spans 30 to 230 across and 410 to 450 down in the window, wholly inside the
        // card, so a finger on the words is also on the card that holds the recogniser.
        auto albums = create<Label>();
        albums->setFrame(Rect::make(10, 10, 200, 40));
        albums->setText("Albums");
        card->addSubview(albums);
        auto recognizer = std::make_shared<TapGestureRecognizer>();
        recognizer->addTarget(cardTaps, [](int& taps, GestureRecognizer&) { ++taps; });
        card->addGestureRecognizer(recognizer);
        window->addSubview(card);
        // Spans 330 to 390 down, over all of the Help button at 340 to 384, yet ends above the
        // card at 400. It must be added after the button, since later subviews lie in front of
        // earlier ones.
        auto cover = create<View>();
        cover->setFrame(Rect::make(0, 330, 320, 60));
        window->addSubview(cover);
        // Shown and settled before the constructor ends, so a script starts on a screen that is
        // laid out and at rest.
        window->makeKeyAndVisible();
        driver.settle();
    }
};

TEST(ScriptTest, RunsOnTheManualClockAndStopsAtTheFailingLineWithTheTree)
{
    // The two counts are checked for failing scripts as well. In the case that taps "Sign in"
    // again after a failed line the count stays 1, which shows that nothing after the failing line
    // ran. The same case looks for "Albums " with a trailing space, so words must match exactly.
    struct Case {
        const char* text;
        size_t failedLine; // 0: the script runs through
        const char* says;
        int signIns;
        int cardTaps;
        VPLTime__t waited; // microseconds on the clock, for a script that ran through
    } cases[] = {
        {"tap \"Sign in\"\nwait 2.5\nexpect \"Photos\"", 0, "", 1, 0, 2'500'000},
        // A label takes no touches: the finger on it reaches the card.
        {"tap \"Albums\"\nsettle", 0, "", 0, 1, 0},
        // The photos come 2 s after the tap: an early look misses them.
        {"tap \"Sign in\"\nwait 1.5\nexpect \"Photos\"", 3, "\"Photos\" is not shown", 1, 0, 0},
        {"tap \"Sign in\"\nwait 2.5\nexpect \"Albums \"\ntap \"Sign in\"", 3, "\"Albums \" is not shown", 1, 0, 0},
        {"// the hidden label is not seen\nexpect \"Photos\"", 2, "\"Photos\" is not shown", 0, 0, 0},
        {"tap \"Register\"\ntap \"Sign in\"", 1, "nothing on screen shows \"Register\"", 0, 0, 0},
        {"tap #7", 1, "nothing on screen shows #7", 0, 0, 0},
        {"tap \"Help\"", 1, "covered by", 0, 0, 0},
        {"open \"/x/p.jpg\"", 1, "opens no files", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new screen per case: taps and clock time left by one script would otherwise count
        // towards the next.
        SignInScreen s;
        const std::optional<Script> script = Script::parse(c.text);
        ASSERT_TRUE(script) << c.text;
        // Read after the screen has settled, so only the script's own time is measured. A wait of
        // 2.5 must move the clock by exactly 2500000, which leaves no time for the tap or the
        // expect.
        const VPLTime__t before = s.clock.Monotonic();
        const std::optional<ScriptFailure> failure = script->run(s.driver, ClockMode::manual);
        EXPECT_EQ(s.signIns, c.signIns) << c.text;
        EXPECT_EQ(*s.cardTaps, c.cardTaps) << c.text;
        if (c.failedLine == 0) {
            // The message is read only when the expectation fails, which is when the failure holds
            // a value; on success the streamed part is not evaluated.
            EXPECT_FALSE(failure) << c.text << ": " << failure->message;
            EXPECT_EQ(s.clock.Monotonic() - before, c.waited) << c.text;
            continue;
        }
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(failure->line, c.failedLine) << c.text;
        EXPECT_NE(failure->message.find(c.says), std::string::npos) << c.text << ": " << failure->message;
        // The sign-in button stays on screen in each of these cases, so its title must turn up in
        // the tree whatever the script failed on.
        EXPECT_NE(failure->windowTree.find("text=\"Sign in\""), std::string::npos) << failure->windowTree;
    }
}

// Words shown by a title and by one button are the button's; by two
// buttons, the script must name one.
TEST(ScriptTest, WordsOfATitleAndOneButtonTapTheButton)
{
    // Without the second button the words are on a label and one button, and the tap goes to the
    // button. With it they are on three views, two of them buttons, and the tap is refused.
    for (const bool twoButtons : {false, true}) {
        SignInScreen s;
        auto title = create<Label>();
        title->setFrame(Rect::make(20, 40, 200, 30));
        title->setText("Sign in");
        s.window->addSubview(title);
        auto other = create<Button>();
        other->setFrame(Rect::make(20, 470, 200, 44));
        other->setTitle(twoButtons ? "Sign in" : "Later", ControlState::normal);
        s.window->addSubview(other);
        s.driver.settle();
        // The parsed script is a temporary that lives until the end of this statement, long enough
        // for the run; the failure comes back by value. The wait goes past the 2 s delay, so the
        // block queued by the tap runs while the screen still exists.
        const std::optional<ScriptFailure> failure =
            Script::parse("tap \"Sign in\"\nwait 2.5")->run(s.driver, ClockMode::manual);
        EXPECT_EQ(s.signIns, twoButtons ? 0 : 1);
        EXPECT_EQ(failure.has_value(), twoButtons);
        if (failure) {
            // The label is counted too: three views, not two.
            EXPECT_NE(failure->message.find("3 views show \"Sign in\""), std::string::npos) << failure->message;
        }
    }
}

// A segment is tapped by its own title, selected or not; a label showing
// the same words does not make the tap ambiguous.
TEST(ScriptTest, ASegmentIsTappedByItsTitle)
{
    // Segment 0, "With me", is selected at the start. Tapping it again changes nothing and gives 0
    // changes, while tapping "By me" and then "With me" ends on 0 again after 2 changes. "By" is
    // only part of a title and finds nothing.
    const struct Case {
        const char* script;
        bool withLabel;
        int64_t selected;
        int changes;
        const char* says; // empty: the script runs through
    } cases[] = {
        {"tap \"By me\"", false, 1, 1, ""},
        {"tap \"With me\"", false, 0, 0, ""},
        {"tap \"By me\"\ntap \"With me\"", false, 0, 2, ""},
        {"tap \"By me\"", true, 1, 1, ""},
        {"tap \"By\"", false, 0, 0, "nothing on screen shows \"By\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SignInScreen s;
        auto segments = create<SegmentedControl>(std::vector<std::string>{"With me", "By me"});
        segments->setFrame(Rect::make(20, 40, 280, 30));
        // Set before the handler is attached, so the starting selection cannot be counted as a
        // change.
        segments->setSelectedSegmentIndex(0);
        int changes = 0;
        segments->addTarget([&changes](Control&) { ++changes; }, ControlEvent::valueChanged);
        s.window->addSubview(segments);
        // The label stands far below the control, so a tap that went to it by mistake would leave
        // the selection at 0.
        if (c.withLabel) {
            auto label = create<Label>();
            label->setFrame(Rect::make(20, 470, 200, 30));
            label->setText("By me");
            s.window->addSubview(label);
        }
        s.driver.settle();
        const std::optional<ScriptFailure> failure = Script::parse(c.script)->run(s.driver, ClockMode::manual);
        EXPECT_EQ(segments->selectedSegmentIndex(), c.selected);
        EXPECT_EQ(changes, c.changes);
        if (*c.says == '\0') {
            EXPECT_FALSE(failure) << failure->message;
        } else {
            ASSERT_TRUE(failure);
            EXPECT_NE(failure->message.find(c.says), std::string::npos) << failure->message;
        }
    }
}

TEST(ScriptTest, TypesIntoTheFieldByItsPlaceholderAndPressesReturn)
{
    SignInScreen s;
    // The order matters: return names no field, so it relies on type having left the email field
    // editing.
    const std::optional<Script> script = Script::parse("type \"Email\" \"ann@orvo.example\"\nreturn");
    ASSERT_TRUE(script);
    const std::optional<ScriptFailure> failure = script->run(s.driver, ClockMode::manual);
    EXPECT_FALSE(failure) << failure->message;
    // The text is checked after return as well as after typing, so return must neither clear the
    // field nor add to it.
    EXPECT_EQ(s.email->text(), "ann@orvo.example");
    EXPECT_EQ(s.returns->count, 1);

    // Nothing editing any more: no return key to press.
    s.email->resignFirstResponder();
    const std::optional<ScriptFailure> again = Script::parse("return")->run(s.driver, ClockMode::manual);
    ASSERT_TRUE(again);
    EXPECT_NE(again->message.find("nothing is editing"), std::string::npos) << again->message;
}

// The program gives the secrets a script types by name; one goes only into
// a field that hides it, and never shows in what a run reports.
TEST(ScriptTest, SecretsAreTypedByNameIntoHiddenFieldsAndNeverShown)
{
    // Its middle part is what the check below looks for in the reports, so a secret shown only in
    // part can be caught too.
    const std::string secret = "Kq7-secret-Zp2";
    // The case that types the secret fails on purpose at its second line: a report with a window
    // tree is made only for a failure, and it is needed after the secret is in the field. An
    // unknown name costs one question to the provider; a field that is missing or shows its text
    // costs none.
    struct Case {
        const char* text;
        bool provider;
        size_t failedLine;
        const char* says;
        bool typed;
        size_t asks; // of the provider: only once the field is known to hide what it takes
    } cases[] = {
        {"secret \"Password\" demo.password\nexpect \"Albums today\"", true, 2, "\"Albums today\" is not shown",
         true, 1},
        {"secret \"Password\" demo.passwd", true, 1, "gives no secret named \"demo.passwd\"", false, 1},
        {"secret \"Email\" demo.password", true, 1, "shows what is typed", false, 0},
        {"secret \"Phone\" demo.password", true, 1, "no text field on screen has the placeholder \"Phone\"", false, 0},
        {"secret \"Password\" demo.password", false, 1, "gives the script no secrets", false, 0},
    };
    for (const Case& c : cases) {
        SignInScreen s;
        auto password = create<TextField>();
        password->setFrame(Rect::make(20, 470, 200, 30));
        password->setPlaceholder("Password");
        // This is what sets the field apart from the email field, which shows its text and is
        // therefore refused.
        password->setSecureTextEntry(true);
        s.window->addSubview(password);
        s.driver.settle();
        std::vector<std::string> asked;
        Script::RunOptions options;
        // Without a provider the function stays empty, and the run must stop with a message of its
        // own.
        if (c.provider) {
            // Captures by reference, which holds because the list, the secret and the options all
            // outlive the run below.
            options.secrets = [&](const std::string& name) -> std::optional<std::string> {
                asked.push_back(name);
                // An empty optional means that the name is unknown, which is different from a
                // secret that is an empty string.
                return name == "demo.password" ? std::optional<std::string>(secret) : std::nullopt;
            };
        }
        const std::optional<ScriptFailure> failure = Script::parse(c.text)->run(s.driver, ClockMode::manual, options);
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(failure->line, c.failedLine) << c.text;
        EXPECT_NE(failure->message.find(c.says), std::string::npos) << c.text << ": " << failure->message;
        // A refused secret leaves the field untouched, not partly filled.
        EXPECT_EQ(password->text(), c.typed ? secret : "") << c.text;
        EXPECT_EQ(s.email->text(), "") << c.text;
        // The field is in the tree, as its placeholder or its bullets.
        EXPECT_NE(failure->windowTree.find("text=\"" + password->matchText() + "\""), std::string::npos)
            << failure->windowTree;
        // Message and tree are searched as one string, since either could carry the typed text.
        EXPECT_EQ((failure->message + failure->windowTree).find("secret-"), std::string::npos) << c.text;
        EXPECT_EQ(asked.size(), c.asks) << c.text;
    }
}

TEST(ScriptTest, OpenHandsThePathToTheProgramsHook)
{
    SignInScreen s;
    std::vector<std::string> opened;
    Script::setOpenHook([&opened](const std::string& path) {
        opened.push_back(path);
        return path != "/refused";
    });
    EXPECT_FALSE(Script::parse("open \"/in box/p.jpg\"")->run(s.driver, ClockMode::manual));
    const std::optional<ScriptFailure> refused = Script::parse("settle\nopen /refused")->run(s.driver, ClockMode::manual);
    // Cleared before the first ASSERT, which may leave the test early: the hook refers to a local
    // list, and a later test expects a run without a hook to say that the program opens no files.
    Script::setOpenHook(nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->line, 2u);
    EXPECT_EQ(opened, (std::vector<std::string>{"/in box/p.jpg", "/refused"}));
}

// A snapshot lands in the folder the run names, whole and private, and
// nowhere else.
TEST(ScriptTest, SnapshotsAreWrittenOnlyInTheSnapshotFolder)
{
    SignInScreen s;
    fw::testing::TempAppRoot root;
    const std::string dir = root.file("shots");
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(dir, true));
    Script::RunOptions options;
    // The script names files only; the folder comes from the program through these options. The
    // reader already refuses names that hold a slash.
    options.snapshotFolder = dir;
    const std::optional<ScriptFailure> failure =
        Script::parse("snapshot home.png\nsnapshot \"after.png\"")->run(s.driver, ClockMode::manual, options);
    EXPECT_FALSE(failure) << failure->message;
    const auto names = fw::FileManager::defaultManager()->contentsOfDirectory(dir, nullptr);
    ASSERT_TRUE(names);
    // Compared as a whole, so a leftover temporary file or any extra name fails the test. The
    // names are expected in alphabetical order, although home.png is written first.
    EXPECT_EQ(*names, (std::vector<std::string>{"after.png", "home.png"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/home.png").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 lets the owner read and
    // write and gives nothing to group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::optional<fw::Data> png = fw::readFile(dir + "/home.png", 1 << 24);
    ASSERT_TRUE(png);
    // A PNG file starts with one byte that is not a letter, followed by these three, hence the
    // offset of 1.
    EXPECT_EQ(png->bytes().substr(1, 3), "PNG");
}

// The buttons a delegate heard, by index.
struct Clicks : AlertViewDelegate, ActionSheetDelegate {
    std::vector<int64_t> alert;
    std::vector<int64_t> sheet;
    void clickedButtonAtIndex(AlertView&, int64_t index) override { alert.push_back(index); }
    void clickedButtonAtIndex(ActionSheet&, int64_t index) override { sheet.push_back(index); }
};

// Three tabs over the whole window; what a step puts on screen comes and
// goes with the case.
struct TabsScreen : driver_testing::DriverScreen {
    std::shared_ptr<TabBarController> tabs = std::make_shared<TabBarController>();
    std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>();
    // Held by the screen so that the window lives as long as the case and goes away with it.
    std::shared_ptr<Window> ownAlert;
    int ownTaps = 0;

    TabsScreen()
    {
        std::vector<std::shared_ptr<ViewController>> children;
        for (const char* name : {"STRING_PHOTOS %@", "STRING_ALBUMS %@", "STRING_SETTINGS %@"}) {
            children.push_back(std::make_shared<ViewController>());
            children.back()->tabBarItem()->setTitle(std::string(name));
        }
        // The children and their titles are in place before the controller becomes the root and
        // the window is shown, so the first layout already has all three tabs.
        tabs->setViewControllers(children);
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        driver.settle();
    }

    // An alert the application draws itself, above the status bar, with a
    // button per title.
    void showOwnAlert(const std::vector<std::string>& titles)
    {
        ownAlert = create<Window>();
        ownAlert->setFrame(Rect::make(0, 0, 375, 667));
        // One above the status bar's level puts it in front of the normal window with the tabs.
        ownAlert->setWindowLevel(WindowLevelStatusBar + 1);
        for (size_t i = 0; i < titles.size(); ++i) {
            auto button = create<Button>();
            // Buttons are 50 apart and 44 high, so they never overlap: the first spans 300 to 344
            // and the second 350 to 394.
            button->setFrame(Rect::make(40, 300 + 50.0 * static_cast<double>(i), 295, 44));
            button->setTitle(titles[i], ControlState::normal);
            // All the buttons share one counter; a test tells them apart by the title it chooses,
            // not by the count.
            button->addTarget([this](Control&) { ++ownTaps; }, ControlEvent::touchUpInside);
            ownAlert->addSubview(button);
        }
        ownAlert->setHidden(false);
        driver.settle();
    }
};

// tab, rotate and choose act through the driver as a user would: choose
// answers a sheet, else a platform alert, else the application's own alert
// window, by a title shown once.
TEST(ScriptTest, TabsRotationAndChoosingAnAlertsOrASheetsButton)
{
    // Both functions may be null: a null show starts from the bare tabs, and a null check looks at
    // nothing beyond the failure. Tabs count from 0, so "tab 2" is the last of the three and "tab
    // 3" is out of range.
    struct Case {
        const char* name;
        std::function<void(TabsScreen&)> show; // what is on screen first
        const char* text;
        size_t failedLine;
        const char* says;
        std::function<void(TabsScreen&)> check;
    } cases[] = {
        {"tab", nullptr, "tab 2", 0, "", [](TabsScreen& s) { EXPECT_EQ(s.tabs->selectedIndex(), 2u); }},
        {"tab out of range", nullptr, "tab 3", 1, "no tab 3",
         [](TabsScreen& s) { EXPECT_EQ(s.tabs->selectedIndex(), 0u); }},
        {"rotate", nullptr, "rotate landscape\nwait 0.3", 0, "",
         [](TabsScreen&) { EXPECT_EQ(Screen::main().bounds(), Rect::make(0, 0, 667, 375)); }},
        {"rotate and back", nullptr, "rotate landscape\nwait 0.3\nrotate portrait", 0, "",
         [](TabsScreen&) { EXPECT_EQ(Screen::main().bounds(), Rect::make(0, 0, 375, 667)); }},
        {"alert",
         [](TabsScreen& s) {
             // The test drops its own pointer as soon as show returns, so the alert has to stay
             // alive without it.
             std::make_shared<AlertView>("STRING_DELETE_TITLE %@", "", s.clicks, "STRING_KEEP %@",
                                         std::vector<std::string>{"STRING_DELETE %@"})
                 ->show();
         },
         "choose \"STRING_DELETE %@\"", 0, "",
         [](TabsScreen& s) {
             // The cancel button has index 0 and the first of the other buttons index 1, so Delete
             // is heard as 1.
             EXPECT_EQ(s.clicks->alert, std::vector<int64_t>{1});
             EXPECT_TRUE(s.driver.visibleAlerts().empty());
         }},
        {"a tab behind an alert",
         [](TabsScreen& s) {
             // While an alert is up a finger cannot reach the tab bar, so the script must stop and
             // the first tab must stay selected.
             std::make_shared<AlertView>("STRING_DELETE_TITLE %@", "", s.clicks, "STRING_KEEP %@",
                                         std::vector<std::string>{})
                 ->show();
         },
         "tab 1", 1, "is in front", [](TabsScreen& s) { EXPECT_EQ(s.tabs->selectedIndex(), 0u); }},
        {"alert with the title twice",
         [](TabsScreen& s) {
             // The cancel button and the other button have the same title, so choosing by title
             // cannot pick one. The check then makes sure that neither was pressed.
             std::make_shared<AlertView>("STRING_DELETE_TITLE %@", "", s.clicks, "STRING_MISSING",
                                         std::vector<std::string>{"STRING_MISSING"})
                 ->show();
         },
         "choose \"STRING_MISSING\"", 1, "2 buttons have that title",
         [](TabsScreen& s) { EXPECT_TRUE(s.clicks->alert.empty()); }},
        {"sheet",
         [](TabsScreen& s) {
             std::make_shared<ActionSheet>("", s.clicks, "STRING_CANCEL %@", std::nullopt,
                                           std::vector<std::string>{"STRING_SLIDESHOW %@"})
                 ->showInView(s.tabs->view());
             // Moves the clock over the time the sheet takes to come in, so the script finds it in
             // place.
             s.driver.advance(kSheetTransitionSeconds);
         },
         "choose \"STRING_SLIDESHOW %@\"\nwait 0.3", 0, "",
         [](TabsScreen& s) {
             // No destructive button is given, and the first of the other buttons is heard as 0.
             // That differs from the alert, where 0 is the cancel button.
             EXPECT_EQ(s.clicks->sheet, std::vector<int64_t>{0});
             // The script's own wait of 0.3 gives the sheet time to leave; visibleSheets is read
             // only after that.
             EXPECT_TRUE(s.driver.visibleSheets().empty());
         }},
        {"own alert", [](TabsScreen& s) { s.showOwnAlert({"STRING_OK %@", "STRING_LATER %@"}); },
         "choose \"STRING_OK %@\"", 0, "", [](TabsScreen& s) { EXPECT_EQ(s.ownTaps, 1); }},
        {"own alert with the title twice", [](TabsScreen& s) { s.showOwnAlert({"STRING_OK %@", "STRING_OK %@"}); },
         "choose \"STRING_OK %@\"", 1, "2 views show", [](TabsScreen& s) { EXPECT_EQ(s.ownTaps, 0); }},
        {"nothing to choose", nullptr, "choose \"STRING_OK %@\"", 1,
         "no sheet or alert on screen has the button \"STRING_OK %@\"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TabsScreen s;
        // Testing an empty std::function gives false; calling it would throw, so both hooks are
        // tested first.
        if (c.show) {
            c.show(s);
            s.driver.settle();
        }
        const std::optional<ScriptFailure> failure = Script::parse(c.text)->run(s.driver, ClockMode::manual);
        if (c.failedLine == 0) {
            EXPECT_FALSE(failure) << failure->message;
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->line, c.failedLine);
            EXPECT_NE(failure->message.find(c.says), std::string::npos) << failure->message;
        }
        // Runs after failures as well as successes, because a refused command must also leave the
        // screen as it was.
        if (c.check) {
            c.check(s);
        }
    }
}

// Numbered rows, the selections recorded.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::string> selected;
    size_t numberOfSectionsInTableView(TableView&) override { return 1; }
    size_t numberOfRowsInSection(TableView&, size_t) override { return 40; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override
    {
        // Depends on the class that ListScreen registers under the same "row" name before any cell
        // is asked for.
        auto cell = table.dequeueReusableCell("row", p);
        // Set on each call, since a reused cell still carries the words of the row it showed
        // before.
        cell->textLabel()->setText("row " + std::to_string(p.row));
        return cell;
    }
    void didSelectRowAtIndexPath(TableView&, const IndexPath& p) override
    {
        // The row number alone is enough to tell selections apart, as there is a single section.
        selected.push_back(std::to_string(p.row));
    }
};

// The tables share one data source, so they show the same words and report into the same list.
// That is what makes a command ambiguous when there are two.
struct ListScreen : driver_testing::DriverScreen {
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::vector<std::shared_ptr<TableView>> tables;

    // The tables side by side, each as wide as the screen shares out.
    explicit ListScreen(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            auto table = create<TableView>();
            // With two tables the width is 160, at x 0 and 160. With a count of 0 the loop body
            // never runs, so nothing is divided by zero.
            const double width = 320.0 / static_cast<double>(count);
            table->setFrame(Rect::make(width * static_cast<double>(i), 0, width, 480));
            table->registerClass([] { return create<TableViewCell>(); }, "row");
            table->setDataSource(rows);
            table->setDelegate(rows);
            window->addSubview(table);
            tables.push_back(table);
        }
        window->makeKeyAndVisible();
        driver.settle();
    }
};

// Rows, cells and scrolling act on the one list a finger can reach; with
// two on screen the script cannot tell which and stops.
TEST(ScriptTest, ListCommandsActOnTheOneListOnScreen)
{
    {
        // Selecting row 30 needs a scroll down the list; moving back up by 100 then brings row 25
        // under the finger. The offset must still be above 0 at the end, so the list has not
        // jumped back to the top.
        ListScreen s(1);
        const std::optional<ScriptFailure> failure =
            Script::parse("row 0 30\nscroll 0 -100\ntap \"row 25\"")->run(s.driver, ClockMode::manual);
        EXPECT_FALSE(failure) << failure->message;
        EXPECT_EQ(s.rows->selected, (std::vector<std::string>{"30", "25"}));
        EXPECT_GT(s.tables[0]->contentOffset().y, 0);
    }
    {
        ListScreen s(1);
        EXPECT_FALSE(Script::parse("scroll 0 300")->run(s.driver, ClockMode::manual));
        // A positive distance moves the content offset down by exactly that much, with no run-on
        // after the finger lifts.
        EXPECT_EQ(s.tables[0]->contentOffset().y, 300);
    }
    {
        ListScreen s(2);
        const std::optional<ScriptFailure> failure = Script::parse("row 0 1")->run(s.driver, ClockMode::manual);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->message.find("2 tables on screen"), std::string::npos) << failure->message;
        EXPECT_TRUE(s.rows->selected.empty());
        // Both tables show this row, which makes two views. Rows 10 and up also begin with these
        // words but are not counted, since the whole text must match.
        const std::optional<ScriptFailure> twice = Script::parse("tap \"row 1\"")->run(s.driver, ClockMode::manual);
        ASSERT_TRUE(twice);
        EXPECT_NE(twice->message.find("2 views show \"row 1\""), std::string::npos) << twice->message;
    }
    {
        // A screen with no list at all: the failure must name the kind of view that the command
        // needs.
        ListScreen s(0);
        const std::optional<ScriptFailure> failure = Script::parse("item 0 1")->run(s.driver, ClockMode::manual);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->message.find("no collection view on screen"), std::string::npos) << failure->message;
    }
}

// A pushed screen with a paging view of three pages; its own way back (a
// left item) when asked for, else the bar's back button.
struct PagedScreen : driver_testing::DriverScreen {
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<ViewController> pushed = std::make_shared<ViewController>();
    std::shared_ptr<ScrollView> pages = create<ScrollView>();
    // Holds the controller weakly, so the button's target does not keep alive the controller whose
    // bar it sits in.
    struct OwnBack {
        std::weak_ptr<NavigationController> nav;
        int taps = 0;
    };
    std::shared_ptr<OwnBack> ownBack = std::make_shared<OwnBack>();

    explicit PagedScreen(bool withOwnBack)
    {
        nav = NavigationController::initWithRootViewController(root);
        root->navigationItem()->setTitle(std::string("Root"));
        pages->setFrame(Rect::make(0, 100, 320, 300));
        pages->setPagingEnabled(true);
        // Three pages of 320, the width of the frame; page 2 rests at an offset of 640.
        pages->setContentSize(Size{960, 300});
        pushed->view()->addSubview(pages);
        ownBack->nav = nav;
        if (withOwnBack) {
            auto button = create<Button>();
            button->setFrame(Rect::make(0, 0, 24, 24));
            button->addTarget(
                ownBack,
                [](OwnBack& back, Control&) {
                    back.taps++;
                    // The lock gives null once the controller is gone, and the tap is then counted
                    // without a pop.
                    if (auto n = back.nav.lock()) {
                        n->popViewController(false);
                    }
                },
                ControlEvent::touchUpInside);
            // Set before the push, so the screen arrives with its own way back already in the bar.
            pushed->navigationItem()->setLeftBarButtonItem(BarButtonItem::withCustomView(button));
        }
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        nav->pushViewController(pushed, false);
        driver.settle();
    }
    // Rounds to the nearest page, so a tiny rest in the offset does not matter: 319.6 / 320 is
    // 0.99875 and gives 1.
    long page() const { return std::lround(pages->contentOffset().x / 320); }
};

// Swipes move the one paging view a page at a time; back takes the screen's
// own way back when it has one, else the bar's back button.
TEST(ScriptTest, SwipesPageAndBackLeavesThePushedScreen)
{
    for (const bool ownBack : {true, false}) {
        PagedScreen s(ownBack);
        // The pages run 0, 1, 2 and back to 1, so each swipe must move one page and no more.
        const std::optional<ScriptFailure> failure =
            Script::parse("swipe next\nswipe next\nswipe previous")->run(s.driver, ClockMode::manual);
        EXPECT_FALSE(failure) << failure->message;
        EXPECT_EQ(s.page(), 1);
        const std::optional<ScriptFailure> back = Script::parse("back")->run(s.driver, ClockMode::manual);
        EXPECT_FALSE(back) << back->message;
        // Only the root is left, whichever button was used; the tap count below tells which one it
        // was.
        EXPECT_EQ(s.driver.navigationStack(s.nav), (std::vector<std::shared_ptr<ViewController>>{s.root}));
        EXPECT_EQ(s.ownBack->taps, ownBack ? 1 : 0);
    }
    {
        // On page 0 there is nothing before, so the swipe is reported as a failure and does not
        // pass as a swipe without effect.
        PagedScreen s(false);
        const std::optional<ScriptFailure> failure = Script::parse("swipe previous")->run(s.driver, ClockMode::manual);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->message.find("first page"), std::string::npos) << failure->message;
        EXPECT_EQ(s.page(), 0);
    }
    // These are refused by the reader, before any screen is needed: swipe accepts next or previous
    // here, and back takes no argument.
    EXPECT_FALSE(Script::parse("swipe up"));
    EXPECT_FALSE(Script::parse("back now"));
}

} // namespace
} // namespace script_test
