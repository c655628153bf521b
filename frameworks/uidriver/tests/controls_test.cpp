#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace controls_test {
namespace {

using namespace fw::ui;
using fw::uidriver::UiDriver;

using Events = std::vector<std::string>;

const char* nameOf(ControlEvent e)
{
    switch (e) {
    case ControlEvent::touchDown: return "touchDown";
    case ControlEvent::touchUpInside: return "touchUpInside";
    case ControlEvent::touchUpOutside: return "touchUpOutside";
    case ControlEvent::valueChanged: return "valueChanged";
    default: return "other";
    }
}

// Records every touch and value event of a control, in order.
void record(Control& control, Events& events)
{
    for (ControlEvent e : {ControlEvent::touchDown, ControlEvent::touchUpInside, ControlEvent::touchUpOutside,
                           ControlEvent::valueChanged}) {
        control.addTarget([&events, e](Control&) { events.push_back(nameOf(e)); }, e);
    }
}

// The driver's failures, collected instead of failing the test.
struct Failures {
    std::vector<std::string> messages;
    Failures()
    {
        UiDriver::setFailureHandler([this](const std::string& m) { messages.push_back(m); });
    }
    std::string first() const { return messages.empty() ? std::string() : messages.front(); }
};

// A window with a panel and a button at (20, 100, 120, 44).
struct ButtonScreen {
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    UiDriver driver;
    std::shared_ptr<Window> window = create<Window>();
    std::shared_ptr<View> panel = create<View>();
    std::shared_ptr<Button> button = create<Button>();
    Events events;

    ButtonScreen()
    {
        panel->setFrame(Rect::make(0, 0, 375, 667));
        window->addSubview(panel);
        button->setFrame(Rect::make(20, 100, 120, 44));
        button->setTitle("Upload", ControlState::normal);
        record(*button, events);
        panel->addSubview(button);
        window->makeKeyAndVisible();
        driver.settle();
    }
};

TEST(ControlsTest, AButtonTappedThroughTheWindowSeesTheTouchAsAUserMakesIt)
{
    ButtonScreen s;
    bool highlightedOnDown = false;
    s.button->addTarget([&](Control& c) { highlightedOnDown = c.isHighlighted(); }, ControlEvent::touchDown);
    ASSERT_TRUE(s.driver.tap(s.button));
    EXPECT_EQ(s.events, (Events{"touchDown", "touchUpInside"}));
    EXPECT_TRUE(highlightedOnDown);
    EXPECT_FALSE(s.button->isHighlighted());

    // A touch on a plain view inside the button is the button's.
    auto icon = create<View>();
    icon->setFrame(Rect::make(50, 12, 20, 20));
    s.button->addSubview(icon);
    s.events.clear();
    ASSERT_TRUE(s.driver.tap(icon));
    EXPECT_EQ(s.events, (Events{"touchDown", "touchUpInside"}));
}

TEST(ControlsTest, AButtonAUserCannotTouchGetsNothingAndTheDriverNamesWhy)
{
    struct Case {
        const char* name;
        std::function<void(ButtonScreen&)> arrange;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"hidden", [](ButtonScreen& s) { s.button->setHidden(true); }, "it is hidden"},
        {"disabled", [](ButtonScreen& s) { s.button->setEnabled(false); }, "it is disabled"},
        {"inside a disabled control",
         [](ButtonScreen& s) {
             auto outer = create<Control>();
             outer->setFrame(Rect::make(0, 50, 375, 200));
             outer->setEnabled(false);
             s.panel->addSubview(outer);
             s.button->setFrame(Rect::make(20, 50, 120, 44));
             outer->addSubview(s.button);
         },
         "its superview fw::ui::Control frame=(0 50; 375 200) is disabled"},
        {"covered by another view",
         [](ButtonScreen& s) {
             auto cover = create<View>();
             cover->setFrame(Rect::make(0, 90, 375, 80));
             cover->setAccessibilityIdentifier("banner");
             s.panel->addSubview(cover);
         },
         "covered by fw::ui::View frame=(0 90; 375 80) id=banner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonScreen s;
        Failures failures;
        c.arrange(s);
        EXPECT_FALSE(s.driver.tap(s.button));
        EXPECT_TRUE(s.events.empty());
        ASSERT_EQ(failures.messages.size(), 1u);
        EXPECT_NE(failures.first().find(c.expected), std::string::npos) << failures.first();
    }
}

TEST(ControlsTest, ATouchOnADisabledControlGoesToWhatLiesBehindIt)
{
    ButtonScreen s;
    auto behind = create<Button>();
    behind->setFrame(Rect::make(0, 80, 375, 100));
    s.panel->insertSubview(behind, 0);
    Events behindEvents;
    record(*behind, behindEvents);
    s.button->setEnabled(false);
    ASSERT_TRUE(s.driver.tap(behind));
    EXPECT_EQ(behindEvents, (Events{"touchDown", "touchUpInside"}));
    EXPECT_TRUE(s.events.empty());
}

// Targets added with an owner hold it weakly: once it is gone its blocks
// never run (the sanitizer sees any call into a freed owner), and
// removeTarget takes only the events named off only that owner.
TEST(ControlsTest, TargetsHoldTheirOwnersWeaklyAndAreRemovedByOwnerAndEvent)
{
    ButtonScreen s;
    struct Owner {
        Events seen;
    };
    auto kept = std::make_shared<Owner>();
    auto removed = std::make_shared<Owner>();
    auto dropped = std::make_shared<Owner>();
    for (const auto& o : {kept, removed, dropped}) {
        s.button->addTarget(
            o, [](Owner& owner, Control&) { owner.seen.push_back("up"); }, ControlEvent::touchUpInside);
        s.button->addTarget(
            o, [](Owner& owner, Control&) { owner.seen.push_back("down"); }, ControlEvent::touchDown);
    }
    s.button->removeTarget(removed, ControlEvent::touchUpInside);
    dropped.reset();
    ASSERT_TRUE(s.driver.tap(s.button));
    EXPECT_EQ(kept->seen, (Events{"down", "up"}));
    EXPECT_EQ(removed->seen, (Events{"down"}));
    // The owner-less actions of the fixture still run.
    EXPECT_EQ(s.events, (Events{"touchDown", "touchUpInside"}));

    // An owner removed from every event is gone from the control; a target
    // removed with no owner named takes the events off every target.
    s.button->removeTarget(nullptr, ControlEvent::touchDown | ControlEvent::touchUpInside);
    s.events.clear();
    kept->seen.clear();
    ASSERT_TRUE(s.driver.tap(s.button));
    EXPECT_TRUE(kept->seen.empty());
    EXPECT_TRUE(s.events.empty());
}

TEST(ControlsTest, StatesAreBitsAndAnUnsetStateFallsBackToNormal)
{
    ButtonScreen s;
    EXPECT_EQ(static_cast<unsigned>(ControlState::highlighted), 1u);
    EXPECT_EQ(static_cast<unsigned>(ControlState::disabled), 2u);
    EXPECT_EQ(static_cast<unsigned>(ControlState::selected), 4u);
    s.button->setTitle("Off", ControlState::disabled);
    s.button->setTitle("Chosen", ControlState::selected | ControlState::highlighted);
    EXPECT_EQ(s.button->currentTitle(), "Upload");
    s.button->setSelected(true);
    EXPECT_EQ(s.button->state(), ControlState::selected);
    EXPECT_EQ(s.button->currentTitle(), "Upload");
    s.button->setHighlighted(true);
    EXPECT_EQ(s.button->currentTitle(), "Chosen");
    s.button->setHighlighted(false);
    s.button->setSelected(false);
    s.button->setEnabled(false);
    EXPECT_EQ(s.button->currentTitle(), "Off");
}

} // namespace
} // namespace controls_test
