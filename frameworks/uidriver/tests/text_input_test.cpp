/*
 * Drives text fields and a text view through a simulated driver and checks text, selection, focus,
 * keyboard frames and secrecy of secure text. Most tests build one fixture, whose constructor
 * makes a main loop on a manual clock, a screen and a key window, then settles the driver, so that
 * animations end only when a test advances the time. Keys, pastes and deletions go through the
 * driver to the field, which asks its delegate and then sends control events; the fixture logs
 * those events as strings such as "A begin". The device model, the pasteboard and the keyboard are
 * shared objects reached from outside the fixture, so the tests set or read them directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_graphics.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_ui_renderer.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace text_input_test {
namespace {

using namespace fw::ui;
using fw::testing::NotificationRecorder;
using fw::uidriver::UiDriver;

// Records what the field's delegate is asked and answers by a rule.
struct Delegate : TextFieldDelegate {
    // A deletion is recorded with an empty replacement, so it ends in a space: taking out one unit
    // at 0 gives "0,1 ".
    std::vector<std::string> asked; // "location,length replacement"
    // Left empty it accepts each change, so a test sets it only when it wants a refusal. The
    // question is recorded before the rule runs, which is why refused changes show up in the list
    // too.
    std::function<bool(TextField&, size_t, size_t, const std::string&)> rule;
    // Set to false, it makes the field refuse focus, so that neither the keyboard nor any typing
    // gets through.
    bool begin = true;
    int returns = 0;

    bool shouldChangeCharactersInRange(TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override
    {
        asked.push_back(std::to_string(location) + "," + std::to_string(length) + " " + replacement);
        return !rule || rule(field, location, length, replacement);
    }
    bool textFieldShouldBeginEditing(TextField&) override { return begin; }
    bool textFieldShouldReturn(TextField&) override
    {
        ++returns;
        return true;
    }
};

// A phone-sized window with two fields, A above B, and a button low on the
// screen where the keyboard comes up.
struct FieldScreen {
    // The clock stands first because the main loop takes its address, and members are built in the
    // order of declaration and destroyed in reverse. The driver and the views come after the loop
    // and the screen for the same reason.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    UiDriver driver;
    std::shared_ptr<Window> window = create<Window>();
    std::shared_ptr<TextField> a = create<TextField>();
    std::shared_ptr<TextField> b = create<TextField>();
    std::shared_ptr<Button> low = create<Button>();
    // One delegate serves both fields, so its questions and return count mix A and B unless a test
    // uses only one of them.
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::vector<std::string> events;

    FieldScreen()
    {
        a->setFrame(Rect::make(20, 100, 300, 30));
        a->setAccessibilityIdentifier("A");
        b->setFrame(Rect::make(20, 150, 300, 30));
        b->setAccessibilityIdentifier("B");
        // It spans 600 to 644. On the 667 high phone screen a keyboard of 216 starts at 451, so
        // the button is free without the keys and covered with them.
        low->setFrame(Rect::make(20, 600, 120, 44));
        low->setTitle("Next", ControlState::normal);
        for (auto* f : {a.get(), b.get()}) {
            f->setDelegate(delegate);
            window->addSubview(f->shared_from_this());
            const std::string name = f->accessibilityIdentifier();
            // Four events per field are enough to tell a change made by the user from one made in
            // code, and a return from a plain end of editing.
            for (const auto& [e, what] : {std::pair<ControlEvent, std::string>{ControlEvent::editingDidBegin, "begin"},
                                          {ControlEvent::editingChanged, "changed"},
                                          {ControlEvent::editingDidEnd, "end"},
                                          {ControlEvent::editingDidEndOnExit, "exit"}}) {
                const std::string said = name + " " + what;
                // The handler keeps the fixture's address, so a fixture has to stay where it was
                // built for as long as its fields can send events. The label is captured by value
                // because it is a local of the loop.
                f->addTarget([this, said](Control&) { events.push_back(said); }, e);
            }
        }
        window->addSubview(low);
        window->makeKeyAndVisible();
        driver.settle();
    }
};

// One field goes through typing, deleting, typing inside the text and return. The logs are cleared
// between stages, so that each expected list holds just the stage before it.
TEST(TextInputTest, TypingAppliesOnlyAcceptedChangesAndDeletesTheRealSelection)
{
    FieldScreen s;
    s.delegate->rule = [](TextField&, size_t, size_t, const std::string& r) { return r != "b"; };
    // The result is false as soon as one key is refused, yet the accepted "a" stays. The refused
    // "b" was asked at location 1, behind that "a", and sent no changed event.
    EXPECT_FALSE(s.driver.type(s.a, "ab")) << "one key was refused";
    EXPECT_EQ(s.a->text(), "a");
    EXPECT_EQ(s.events, (std::vector<std::string>{"A begin", "A changed"}));
    EXPECT_EQ(s.delegate->asked, (std::vector<std::string>{"0,0 a", "1,0 b"}));

    s.delegate->asked.clear();
    s.events.clear();
    // With a range selected, deleting asks for that range, "0,1 ", and not for the character
    // before a caret.
    ASSERT_TRUE(s.driver.select(s.a, TextRange{0, 1}));
    EXPECT_TRUE(s.driver.deleteBackward(s.a));
    EXPECT_EQ(s.delegate->asked, (std::vector<std::string>{"0,1 "}));
    EXPECT_EQ(s.a->text(), "");
    EXPECT_FALSE(s.driver.deleteBackward(s.a)) << "nothing before the caret";
    // With an empty text there is nothing to delete, so the delegate isn't asked a second time.
    EXPECT_EQ(s.delegate->asked.size(), 1u);

    // The caret goes where the typing left it, also inside the text.
    ASSERT_TRUE(s.driver.type(s.a, "pic.jpg"));
    // The caret stands behind "pic". Four typed letters move it from 3 to 7, and the next deletion
    // removes the "e" at 6, which shows that typing does not jump to the end of the text.
    ASSERT_TRUE(s.driver.select(s.a, TextRange{3, 0}));
    ASSERT_TRUE(s.driver.type(s.a, "ture"));
    EXPECT_EQ(s.a->text(), "picture.jpg");
    EXPECT_EQ(s.a->selectedTextRange(), (TextRange{7, 0}));
    ASSERT_TRUE(s.driver.deleteBackward(s.a));
    EXPECT_EQ(s.a->text(), "pictur.jpg");

    // Setting the text in code is no edit.
    s.events.clear();
    // The field is still editing here, so the empty event list shows that it is the source of the
    // change that counts, not the focus.
    s.a->setText("x");
    EXPECT_TRUE(s.events.empty());

    // Return: the delegate, then the exit event.
    ASSERT_TRUE(s.driver.pressReturn(s.a));
    EXPECT_EQ(s.delegate->returns, 1);
    EXPECT_EQ(s.events, (std::vector<std::string>{"A exit"}));
}

// The limit and the ranges are both measured in UTF-16 units, while the strings themselves hold
// UTF-8 bytes. The emoji here has four bytes and two units, the kanji three bytes and one unit, so
// counting bytes or characters would give other results.
TEST(TextInputTest, LimitsCountUtf16UnitsAndAPasteIsOneChange)
{
    // The account field's rule: at most 320 units after the change.
    const auto limit = [](TextField& f, size_t, size_t length, const std::string& r) {
        // The units being replaced are subtracted last. The values are unsigned, and a replaced
        // range is never longer than the text, so this order keeps the result from wrapping below
        // zero. Example: 319 units plus an emoji is 321 and is refused, plus a kanji is 320 and is
        // accepted.
        return fw::utf16Length(f.text()) + fw::utf16Length(r) - length <= 320;
    };
    const std::string emoji = "\xF0\x9F\x93\xB7"; // two units
    const std::string kanji = "\xE5\x86\x99";     // one unit
    struct Case {
        const char* name;
        std::string before;
        std::string pasted;
        bool accepted;
    };
    std::string emoji160;
    for (int i = 0; i < 160; ++i) {
        emoji160 += emoji;
    }
    // The cases sit on both sides of the limit. 160 emoji make exactly 320 units and fit, but with
    // one kanji already there the same paste makes 321.
    const std::vector<Case> cases = {
        {"330 letters", "", std::string(330, 'x'), false},
        {"320 letters", "", std::string(320, 'x'), true},
        {"160 emoji are 320 units", "", emoji160, true},
        {"160 emoji after one kanji", kanji, emoji160, false},
        {"one emoji onto 319 units", std::string(319, 'x'), emoji, false},
        {"one kanji onto 319 units", std::string(319, 'x'), kanji, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen per case keeps the questions and events of one paste apart from the next.
        FieldScreen s;
        s.delegate->rule = limit;
        s.a->setText(c.before);
        // A paste is taken whole or not at all: when refused, the old text stays as it was and is
        // not filled up to the limit.
        EXPECT_EQ(s.driver.paste(s.a, c.pasted), c.accepted);
        EXPECT_EQ(s.a->text(), c.accepted ? c.before + c.pasted : c.before);
        EXPECT_EQ(s.delegate->asked.size(), 1u) << "one change";
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "A changed"), c.accepted ? 1 : 0);
    }

    // Typed one character at a time, the ranges count units.
    FieldScreen s;
    // The kanji goes in at 0 and takes one unit, the emoji at 1 and takes two, so the "a" is asked
    // for at 3.
    ASSERT_TRUE(s.driver.type(s.a, kanji + emoji + "a"));
    EXPECT_EQ(s.delegate->asked, (std::vector<std::string>{"0,0 " + kanji, "1,0 " + emoji, "3,0 a"}));
    ASSERT_TRUE(s.driver.deleteBackward(s.a));
    ASSERT_TRUE(s.driver.deleteBackward(s.a));
    // The first deletion took the "a" at 3. The second finds the emoji before the caret and asks
    // for both of its units at once, starting at 1.
    EXPECT_EQ(s.delegate->asked.back(), "1,2 ") << "the whole emoji";
    EXPECT_EQ(s.a->text(), kanji);
}

// A selection out of range is neither refused nor an error. It is cut to the part that lies in the
// text, and then widened where an end would split a character.
TEST(TextInputTest, SelectionsAreClampedToTheTextAndToWholeCharacters)
{
    FieldScreen s;
    s.a->setText("photo.jpg");
    struct Case {
        int64_t location;
        int64_t length;
        TextRange expected;
    };
    // The caret move "towards the start" of the rename alert can pass 0.
    const std::vector<Case> cases = {
        {-3, 2, {0, 0}}, {9, 0, {9, 0}}, {4, 100, {4, 5}}, {-2, 7, {0, 5}}, {12, 3, {9, 0}},
    };
    for (const Case& c : cases) {
        s.a->setSelectedTextRange(c.location, c.length);
        EXPECT_EQ(s.a->selectedTextRange(), c.expected) << c.location << "," << c.length;
    }
    // The literal is split because a hex escape takes in as many hex digits as follow it, and "b"
    // is one.
    s.a->setText("a\xF0\x9F\x93\xB7"
                 "b");
    // The units are "a" at 0, the emoji at 1 and 2, "b" at 3. A range starting at 2 begins inside
    // the emoji, so the start moves back to 1 and the end stays at 3.
    s.a->setSelectedTextRange(2, 1);
    EXPECT_EQ(s.a->selectedTextRange(), (TextRange{1, 2})) << "never half an emoji";
}

// Rectangles of the keyboard notifications, in posting order.
std::vector<std::string> keyboardNames(const NotificationRecorder& r)
{
    // Only the names are kept, so that a whole sequence can be compared as one list of strings.
    std::vector<std::string> out;
    for (const auto& e : r.entries()) {
        out.push_back(e.notification.name);
    }
    return out;
}

// Each case shows the keyboard for A, moves the focus to B and then resigns, and compares the full
// list of notifications and their frames.
TEST(TextInputTest, TheKeyboardShowsPerDeviceAndOrientationAndFollowsFocus)
{
    struct Case {
        const char* name;
        const char* model;
        int orientation;
        double width;
        double height; // the screen's, as turned
        double keyboard;
    };
    const std::vector<Case> cases = {
        {"phone portrait", "Phone", 1, 375, 667, 216},
        {"phone landscape", "Phone", 3, 667, 375, 162},
        {"tablet portrait", "iPad", 1, 768, 1024, 264},
        {"tablet landscape", "iPad", 4, 1024, 768, 352},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is set before the fixture is built, because the fixture creates the screen and
        // window in its own constructor.
        Device::currentDevice().setModelForTesting(c.model);
        FieldScreen s;
        Application::sharedApplication()->setStatusBarOrientation(c.orientation, false);
        ASSERT_EQ(Screen::main().bounds().size.height, c.height);
        // The recorder starts after the turn, so only what focus causes is in its list.
        NotificationRecorder recorder({KeyboardWillShowNotification, KeyboardDidShowNotification,
                                       KeyboardWillHideNotification, KeyboardDidHideNotification,
                                       KeyboardWillChangeFrameNotification, KeyboardDidChangeFrameNotification});
        const Rect shown = Rect::make(0, c.height - c.keyboard, c.width, c.keyboard);
        // The hidden frame has the same size and lies just below the screen's lower edge. On the
        // upright phone the keyboard moves from y 667 to y 451.
        const Rect hidden = Rect::make(0, c.height, c.width, c.keyboard);

        ASSERT_TRUE(s.driver.tap(s.a));
        EXPECT_TRUE(Keyboard::shared().isVisible());
        EXPECT_EQ(s.driver.keyboardFrame(), shown);
        EXPECT_EQ(recorder.count(KeyboardDidShowNotification), 0u) << "after the animation, on the clock";
        s.driver.advance(Keyboard::kAnimationDuration);
        // Moving the focus ends A before B begins. The keyboard stays up, so no hide is posted in
        // between.
        ASSERT_TRUE(s.driver.tap(s.b));
        EXPECT_EQ(s.window->firstResponder(), s.b);
        EXPECT_EQ(s.events, (std::vector<std::string>{"A begin", "A end", "B begin"}));
        ASSERT_TRUE(s.b->resignFirstResponder());
        EXPECT_EQ(s.window->firstResponder(), nullptr);
        EXPECT_FALSE(Keyboard::shared().isVisible());
        s.driver.advance(Keyboard::kAnimationDuration);
        // The first two rows are the show for A, the next two the one for B, the last two the
        // hide. On showing, the show notification comes before the frame change. On hiding, the
        // frame change comes first.
        EXPECT_EQ(keyboardNames(recorder),
                  (std::vector<std::string>{KeyboardWillShowNotification, KeyboardWillChangeFrameNotification,
                                            KeyboardDidShowNotification, KeyboardDidChangeFrameNotification,
                                            KeyboardWillShowNotification, KeyboardWillChangeFrameNotification,
                                            KeyboardDidShowNotification, KeyboardDidChangeFrameNotification,
                                            KeyboardWillChangeFrameNotification, KeyboardWillHideNotification,
                                            KeyboardDidChangeFrameNotification, KeyboardDidHideNotification}));
        const auto frames = [&](const char* name, size_t i) {
            const fw::Dictionary info = recorder.entries(name).at(i).notification.userInfo;
            return std::pair{rectFromValue(info.at(KeyboardFrameBeginUserInfoKey)),
                             rectFromValue(info.at(KeyboardFrameEndUserInfoKey))};
        };
        EXPECT_EQ(frames(KeyboardWillShowNotification, 0), (std::pair{std::optional{hidden}, std::optional{shown}}));
        // The second show starts and ends at the same frame, since the keys were already up when B
        // took over.
        EXPECT_EQ(frames(KeyboardWillShowNotification, 1), (std::pair{std::optional{shown}, std::optional{shown}}));
        EXPECT_EQ(frames(KeyboardWillHideNotification, 0), (std::pair{std::optional{shown}, std::optional{hidden}}));
        const fw::Dictionary info = recorder.entries(KeyboardWillShowNotification).at(0).notification.userInfo;
        EXPECT_EQ(info.at(KeyboardAnimationDurationUserInfoKey).asDouble(), 0.25);
        EXPECT_EQ(info.at(KeyboardAnimationCurveUserInfoKey).asInt64(), 7);
        // The model is set on the shared device and outlives the fixture, so it is taken back
        // here, before the next case or test sees it.
        Device::currentDevice().setModelForTesting(std::nullopt);
    }
}

// The same button is tapped before, during and after the keyboard's stay, which ties the refusal
// to the keys and not to the button.
TEST(TextInputTest, TheKeyboardCoversWhatIsUnderItAndTurnsWithTheInterface)
{
    FieldScreen s;
    // Collects the driver's complaints, so that the expected refusal can be read here as text and
    // does not fail the test.
    fw::testing::DriverFailures failures;
    int taps = 0;
    s.low->addTarget([&](Control&) { ++taps; }, ControlEvent::touchUpInside);
    // The button's centre is at y 622, well below the keyboard's top edge of 451.
    ASSERT_TRUE(s.driver.tap(s.low));
    ASSERT_TRUE(s.driver.tap(s.a));
    EXPECT_FALSE(s.driver.tap(s.low));
    EXPECT_EQ(taps, 1);
    ASSERT_EQ(failures.messages().size(), 1u);
    EXPECT_NE(failures.all().find("covered by fw::ui::KeyboardWindow"), std::string::npos) << failures.all();

    // The show animation has to finish before the recorder starts. Its closing frame notification
    // would otherwise be counted with the one for the turn, and the count below would be 2.
    s.driver.advance(Keyboard::kAnimationDuration);
    NotificationRecorder recorder(
        {KeyboardWillChangeFrameNotification, KeyboardDidChangeFrameNotification, KeyboardWillShowNotification});
    Application::sharedApplication()->setStatusBarOrientation(3, false);
    Keyboard::shared().orientationChanged();
    s.driver.advance(Keyboard::kAnimationDuration);
    ASSERT_EQ(recorder.count(KeyboardDidChangeFrameNotification), 1u);
    // A turn changes the frame of a keyboard that is already up, so it isn't announced as a new
    // show.
    EXPECT_EQ(recorder.count(KeyboardWillShowNotification), 0u);
    const fw::Dictionary info = recorder.entries(KeyboardWillChangeFrameNotification).at(0).notification.userInfo;
    EXPECT_EQ(rectFromValue(info.at(KeyboardFrameEndUserInfoKey)), Rect::make(0, 375 - 162, 667, 162));
    EXPECT_EQ(s.driver.keyboardFrame(), Rect::make(0, 375 - 162, 667, 162));

    // endEditing from an ancestor resigns, and the keys go away.
    EXPECT_TRUE(s.window->endEditing(false));
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_TRUE(s.driver.tap(s.low));
}

// A custom input view and its toolbar sit in the keyboard's own window, where the driver can tap
// them like other views.
TEST(TextInputTest, AnInputViewTakesTheKeyboardsPlaceAndIsTouchable)
{
    FieldScreen s;
    // Landscape is chosen because the phone's keys are 162 high there. Upright they are 216, the
    // same as the picker, and the height would not tell the two apart.
    Application::sharedApplication()->setStatusBarOrientation(3, false);
    auto picker = create<View>();
    picker->setFrame(Rect::make(0, 0, 320, 216));
    auto done = create<Button>();
    done->setFrame(Rect::make(0, 0, 80, 44));
    done->setTitle("Done", ControlState::normal);
    auto toolbar = create<View>();
    toolbar->setFrame(Rect::make(0, 0, 320, 44));
    toolbar->addSubview(done);
    s.a->setInputView(picker);
    s.a->setInputAccessoryView(toolbar);
    done->addTarget([&](Control&) { s.a->resignFirstResponder(); }, ControlEvent::touchUpInside);

    ASSERT_TRUE(s.driver.tap(s.a));
    // The height adds up the two views as they were made, while the width follows the screen: both
    // were 320 wide and the frame is 667.
    EXPECT_EQ(s.driver.keyboardFrame(), Rect::make(0, 375 - 260, 667, 260)) << "216 + 44, not the 162 of the keys";
    EXPECT_EQ(picker->window(), Keyboard::shared().window());
    ASSERT_TRUE(s.driver.tap(done));
    EXPECT_FALSE(s.a->isFirstResponder());
    EXPECT_FALSE(Keyboard::shared().isVisible());
}

// Ending is asked for by moving the focus, by resigning, by endEditing and by removing the field.
// The delegate can stop the first three, but not a forced end or a removal.
TEST(TextInputTest, EditingEndsOnlyWhenTheDelegateAgreesOrIsForced)
{
    FieldScreen s;
    struct Keeping : Delegate {
        bool keep = true;
        bool textFieldShouldEndEditing(TextField&) override { return !keep; }
    };
    auto keeping = std::make_shared<Keeping>();
    s.a->setDelegate(keeping);
    ASSERT_TRUE(s.driver.tap(s.a));
    // The tap succeeds although B gets no focus. Its result tells that the touch was delivered,
    // not what the field made of it.
    ASSERT_TRUE(s.driver.tap(s.b));
    EXPECT_TRUE(s.a->isFirstResponder()) << "A keeps editing";
    EXPECT_FALSE(s.b->isFirstResponder());
    EXPECT_FALSE(s.a->resignFirstResponder());
    // Without force, endEditing asks the delegate and passes its refusal on. With true, the answer
    // doesn't matter.
    EXPECT_FALSE(s.window->endEditing(false));
    EXPECT_TRUE(Keyboard::shared().isVisible());
    EXPECT_TRUE(s.window->endEditing(true));
    EXPECT_FALSE(s.a->isFirstResponder());
    EXPECT_FALSE(Keyboard::shared().isVisible());
    // The refused attempts left no trace: A ended once, by force, and B never began.
    EXPECT_EQ(s.events, (std::vector<std::string>{"A begin", "A end"}));

    // A field taken off the screen while editing stops, whatever its
    // delegate says, and the keys go down with it.
    ASSERT_TRUE(s.driver.tap(s.a));
    s.events.clear();
    s.a->removeFromSuperview();
    EXPECT_FALSE(s.a->isFirstResponder());
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(s.events, (std::vector<std::string>{"A end"}));
    // The field goes back without regaining focus, and the log is emptied for the clear button's
    // part.
    s.window->addSubview(s.a);
    s.events.clear();

    // The clear button, while editing: asks, then empties as one change.
    keeping->keep = false;
    s.b->setClearButtonMode(TextFieldViewMode::whileEditing);
    s.b->setText("beach");
    EXPECT_FALSE(s.b->clear()) << "not editing";
    ASSERT_TRUE(s.driver.tap(s.b));
    s.events.clear();
    EXPECT_TRUE(s.b->clear());
    EXPECT_EQ(s.b->text(), "");
    // The begin event of the tap was cleared above, so this is all that clearing sends: one change
    // for five letters, and no end.
    EXPECT_EQ(s.events, (std::vector<std::string>{"B changed"}));
}

// A field that may not begin is a driver failure with a message. A text view then shows one
// refused key in the middle of typing.
TEST(TextInputTest, EditingBeginsOnlyWhenTheDelegateAgreesAndTextViewsPostTheirChanges)
{
    FieldScreen s;
    fw::testing::DriverFailures failures;
    s.delegate->begin = false;
    EXPECT_FALSE(s.driver.type(s.a, "x"));
    EXPECT_EQ(s.a->text(), "");
    EXPECT_NE(failures.all().find("did not begin editing"), std::string::npos);
    EXPECT_FALSE(Keyboard::shared().isVisible());

    auto notes = create<TextView>();
    notes->setFrame(Rect::make(20, 200, 300, 100));
    s.window->addSubview(notes);
    // Questions and changes go into one list, which makes their order visible: each accepted key
    // is asked for first and reported as changed right after.
    struct ViewDelegate : TextViewDelegate {
        std::vector<std::string> seen;
        bool shouldChangeTextInRange(TextView&, TextRange range, const std::string& r) override
        {
            seen.push_back(std::to_string(range.location) + " " + r);
            return r != "\n";
        }
        void textViewDidChange(TextView& v) override { seen.push_back("changed " + v.text()); }
    };
    auto viewDelegate = std::make_shared<ViewDelegate>();
    notes->setDelegate(viewDelegate);
    NotificationRecorder recorder({TextViewTextDidChangeNotification});
    // The newline is refused at 1 and typing goes on, so "i" is asked for at 1 as well. Two
    // changes get through and one key doesn't, hence false with the text "hi".
    EXPECT_FALSE(s.driver.type(notes, "h\ni"));
    EXPECT_EQ(notes->text(), "hi");
    EXPECT_EQ(recorder.count(TextViewTextDidChangeNotification), 2u);
    EXPECT_EQ(viewDelegate->seen, (std::vector<std::string>{"0 h", "changed h", "1 \n", "1 i", "changed hi"}));
    notes->setText("");
    EXPECT_EQ(recorder.count(TextViewTextDidChangeNotification), 2u) << "code sets no notification";
}

// The secret is sent through copying, failing, drawing and logging, and each resulting text is
// then searched for it. The field's own text() still returns it, since the program needs the
// value.
TEST(TextInputTest, ASecureFieldsTextNeverLeavesIt)
{
    FieldScreen s;
    fw::testing::DriverFailures failures;
    fw::testing::ConsoleCapture console;
    s.a->setSecureTextEntry(true);
    ASSERT_TRUE(s.driver.type(s.a, "pw-SECRET"));
    ASSERT_EQ(s.a->text(), "pw-SECRET");
    Pasteboard::general().setString("before");
    // The count is compared along with the string, as it would also reveal a write that left the
    // same content.
    const int64_t changes = Pasteboard::general().changeCount();
    // All nine units are selected, so the copy is refused because the field is secure and not
    // because nothing is selected.
    s.a->setSelectedTextRange(0, 9);
    EXPECT_FALSE(s.a->copy());
    EXPECT_EQ(Pasteboard::general().string(), "before");
    EXPECT_EQ(Pasteboard::general().changeCount(), changes);

    // Failures about the field: hidden while editing, then hidden so it
    // cannot be tapped.
    s.a->setHidden(true);
    EXPECT_FALSE(s.driver.type(s.a, "x"));
    s.a->resignFirstResponder();
    EXPECT_FALSE(s.driver.type(s.a, "x"));
    // Both failures have to be there, or the search through their messages below would prove
    // nothing.
    ASSERT_EQ(failures.messages().size(), 2u);
    // Shown again before drawing, as a hidden field would leave no bullets to look for.
    s.a->setHidden(false);
    EXPECT_EQ(s.a->text(), "pw-SECRET");

    fw::cg::RecordingContext recording(1);
    fw::cg::ScreenRenderer::drawView(*s.window, recording);
    std::string drawn;
    for (const auto& e : recording.entries()) {
        drawn += e.args.text + "\n";
    }
    // Without this check an empty drawing would pass the search for the secret.
    EXPECT_NE(drawn.find("\u2022\u2022\u2022"), std::string::npos) << "bullets are drawn";
    std::string logged;
    for (const auto& line : console.lines()) {
        logged += line + "\n";
    }
    // The texts are taken when this array is built, so it comes after the typing, the failures and
    // the drawing that fill them.
    const struct {
        const char* where;
        std::string text;
    } places[] = {
        {"describe", s.a->describe()},
        {"window tree", s.driver.windowTree()},
        {"failure", failures.all()},
        {"drawing", drawn},
        {"log", logged},
        {"match text", s.a->matchText()},
    };
    for (const auto& p : places) {
        // Only a part of the secret is searched for, so a text that shows it incompletely, without
        // the first letters, is caught as well.
        EXPECT_EQ(p.text.find("SECRET"), std::string::npos) << p.where << ": " << p.text;
    }
    // A plain field copies its selection.
    ASSERT_TRUE(s.driver.type(s.b, "shared"));
    s.b->setSelectedTextRange(0, 6);
    EXPECT_TRUE(s.b->copy());
    EXPECT_EQ(Pasteboard::general().string(), "shared");
}

// Calls from another thread leave the field as it was and write to the log. They neither throw nor
// wait for the main thread.
TEST(TextInputTest, AFieldTouchedFromAWorkerRefusesAndLogs)
{
    FieldScreen s;
    fw::testing::ConsoleCapture console;
    s.a->setText("kept");
    std::thread worker([&] {
        s.a->setText("changed");
        s.a->setSecureTextEntry(true);
        s.a->becomeFirstResponder();
    });
    // The worker is joined before the field is read, so the two threads never touch it at the same
    // moment.
    worker.join();
    EXPECT_EQ(s.a->text(), "kept");
    EXPECT_FALSE(s.a->isSecureTextEntry());
    EXPECT_FALSE(s.a->isFirstResponder());
    EXPECT_TRUE(console.contains("TextField::setText called off the main thread"));
}

} // namespace
} // namespace text_input_test
