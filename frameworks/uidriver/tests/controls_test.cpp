/*
 * Taps, drags and changes controls through a driver that stands in for a finger, and compares the
 * events they send with lists of names. The fixtures put the controls at fixed frames, so expected
 * positions can be worked out by hand, and record connects a control's events to a list. A rule
 * that returns in several tests is that a change by touch sends valueChanged while one made in
 * code stays silent. Animated views move as the driver advances the clock, and rendering tests
 * probe pixels at twice the point coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_screen.h"
#include "fw_testing.h"
#include "fw_ui_renderer.h"

namespace controls_test {
namespace {

using namespace fw::ui;
using fw::uidriver::UiDriver;

using Events = std::vector<std::string>;

const char* nameOf(ControlEvent e)
{
    switch (e) {
    case ControlEvent::touchDown:
        return "touchDown";
    case ControlEvent::touchUpInside:
        return "touchUpInside";
    case ControlEvent::touchUpOutside:
        return "touchUpOutside";
    case ControlEvent::valueChanged:
        return "valueChanged";
    default:
        return "other";
    }
}

// Records every touch and value event of a control, in order.
void record(Control& control, Events& events)
{
    // Adds one target for each event, because a block receives the control but not the event that
    // fired, and one target for the joined bits could not tell them apart. The event is captured
    // by value, the list by reference, as it is filled by later touches.
    for (ControlEvent e : {ControlEvent::touchDown, ControlEvent::touchUpInside, ControlEvent::touchUpOutside,
                           ControlEvent::valueChanged}) {
        control.addTarget([&events, e](Control&) { events.push_back(nameOf(e)); }, e);
    }
}

using driver_testing::Failures;

// A window with a panel and a button at (20, 100, 120, 44).
struct ButtonScreen : driver_testing::DriverScreen {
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

// A tap is a whole touch, down and up. The highlight lasts just as long as the finger is down, so
// it is read inside the touchDown handler; once tap has returned it is off again.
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
    // These are the button's own coordinates: the icon's middle is (60, 22), which is (80, 122) in
    // the window. The touch lands on the plain view and passes up to the button around it.
    icon->setFrame(Rect::make(50, 12, 20, 20));
    s.button->addSubview(icon);
    s.events.clear();
    ASSERT_TRUE(s.driver.tap(icon));
    EXPECT_EQ(s.events, (Events{"touchDown", "touchUpInside"}));
}

// A table of reasons why a tap cannot land. In each case the button logs nothing and the driver
// gives one message, of which the expected text is a part.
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
             // Frames count from the superview, so y = 50 inside a control that starts at 50 keeps
             // the button at 100 in the panel. What changes is the disabled parent, not the place.
             s.button->setFrame(Rect::make(20, 50, 120, 44));
             outer->addSubview(s.button);
         },
         "its superview fw::ui::Control frame=(0 50; 375 200) is disabled"},
        {"covered by another view",
         [](ButtonScreen& s) {
             auto cover = create<View>();
             // Spans y 90 to 170 and is added after the button, so it lies over the button's 100
             // to 144.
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
    // Index 0 is the bottom of the panel's order, which puts this button behind the fixture's.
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
    // The braces hold copies of the three pointers, and these are gone when the loop ends. From
    // then on dropped is the last strong reference, so resetting it below frees its owner.
    for (const auto& o : {kept, removed, dropped}) {
        // The owner comes in as an argument; a block that captured o would keep its owner alive.
        s.button->addTarget(
            o, [](Owner& owner, Control&) { owner.seen.push_back("up"); }, ControlEvent::touchUpInside);
        s.button->addTarget(
            o, [](Owner& owner, Control&) { owner.seen.push_back("down"); }, ControlEvent::touchDown);
    }
    s.button->removeTarget(removed, ControlEvent::touchUpInside);
    dropped.reset();
    ASSERT_TRUE(s.driver.tap(s.button));
    // "down" comes first although the "up" target was added first: the order is the touch's, not
    // the registration's.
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

// States are bits and can be joined: selected with highlighted is 4 + 1 = 5. A title belongs to
// one exact combination, and a combination without its own title shows the normal one.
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
    // The state is 4 while "Chosen" is stored under 5. A partial match does not count, so the
    // normal title is used.
    EXPECT_EQ(s.button->currentTitle(), "Upload");
    s.button->setHighlighted(true);
    EXPECT_EQ(s.button->currentTitle(), "Chosen");
    s.button->setHighlighted(false);
    s.button->setSelected(false);
    s.button->setEnabled(false);
    EXPECT_EQ(s.button->currentTitle(), "Off");
}

// The image sits left of the title; the pair is centred (or aligned) in the
// bounds by the text metrics' width, and each is moved by its insets.
TEST(ControlsTest, AButtonLaysOutItsImageAndTitleByStateAlignmentAndInsets)
{
    ButtonScreen s;
    const Image icon = Image::withPath("ic_upload.png", 20, 20);
    const Image pressed = Image::withPath("ic_upload_press.png", 20, 20);
    s.button->setFrame(Rect::make(20, 100, 200, 44));
    s.button->setImage(icon, ControlState::normal);
    s.button->setImage(pressed, ControlState::highlighted);
    s.button->setTitleColor(Color::redColor(), ControlState::normal);
    s.button->setTitleColor(Color::grayColor(), ControlState::disabled);
    // "Upload" at 15 pt: 6 x 8.25 = 49.5, measured as 50.
    struct Case {
        ContentHorizontalAlignment alignment;
        EdgeInsets titleInsets;
        double imageX;
        double titleX;
    };
    // Image and title are 20 + 50 = 70 wide in 200. Centred, the image starts at (200 - 70) / 2 =
    // 65 and the title at 85. A left inset of 10 moves a centred title by half, to 90, but a
    // left-aligned one by the full 10, to 20 + 10 = 30. Aligned right, the title starts at 200 -
    // 50 = 150 and the image at 130. The title's insets leave the image where it is.
    const std::vector<Case> cases = {
        {ContentHorizontalAlignment::center, {}, 65, 85},
        {ContentHorizontalAlignment::center, {0, 10, 0, 0}, 65, 90},
        {ContentHorizontalAlignment::left, {0, 10, 0, 0}, 0, 30},
        {ContentHorizontalAlignment::right, {}, 130, 150},
    };
    for (const Case& c : cases) {
        s.button->setContentHorizontalAlignment(c.alignment);
        s.button->setTitleEdgeInsets(c.titleInsets);
        // Layout sets the frames, so it has to run before they are read. Both parts are centred in
        // the height of 44: (44 - 20) / 2 = 12 and (44 - 18) / 2 = 13.
        s.driver.settle();
        EXPECT_EQ(s.button->imageView()->frame(), Rect::make(c.imageX, 12, 20, 20));
        EXPECT_EQ(s.button->titleLabel()->frame(), Rect::make(c.titleX, 13, 50, 18));
    }
    EXPECT_EQ(s.button->titleLabel()->text(), "Upload");
    EXPECT_EQ(s.button->titleLabel()->textColor(), Color::redColor());
    EXPECT_EQ(s.button->imageView()->image(), icon);

    // While the finger is down the highlighted image shows; the title
    // colour falls back to the normal one.
    std::optional<Image> shownWhileDown;
    std::optional<Color> colourWhileDown;
    s.button->addTarget(
        [&](Control&) {
            // Settling in the middle of the touch lets the button's views take on the highlighted
            // state. What they show is copied out here because that state is over by the time tap
            // returns.
            s.driver.settle();
            shownWhileDown = s.button->imageView()->image();
            colourWhileDown = s.button->titleLabel()->textColor();
        },
        ControlEvent::touchDown);
    ASSERT_TRUE(s.driver.tap(s.button));
    EXPECT_EQ(shownWhileDown, pressed);
    EXPECT_EQ(colourWhileDown, Color::redColor());
    s.driver.settle();
    EXPECT_EQ(s.button->imageView()->image(), icon);
    s.button->setEnabled(false);
    s.driver.settle();
    EXPECT_EQ(s.button->titleLabel()->textColor(), Color::grayColor());

    // A button whose image view plays frames (a download ring) shows them
    // on the clock without an image of its own.
    auto ring = create<Button>();
    ring->setFrame(Rect::make(20, 200, 30, 30));
    s.panel->addSubview(ring);
    auto frames = ring->imageView();
    // Four frames in one second last 0.25 s each, so after half a second the third one, index 2,
    // is showing.
    frames->setAnimationImages({icon, pressed, icon, pressed});
    frames->setAnimationDuration(1);
    frames->startAnimating();
    s.driver.settle();
    EXPECT_FALSE(frames->isHidden());
    s.driver.advance(0.5);
    EXPECT_EQ(frames->currentFrameIndex(), 2u);
}

// A screen with one control of each kind on a panel.
struct ControlScreen : driver_testing::DriverScreen {
    std::shared_ptr<Switch> toggle = create<Switch>();
    std::shared_ptr<SegmentedControl> segments = create<SegmentedControl>(std::vector<std::string>{"With me", "By me"});
    std::shared_ptr<Slider> slider = create<Slider>();
    std::shared_ptr<PageControl> pages = create<PageControl>();

    ControlScreen()
    {
        toggle->setFrame(Rect::make(20, 40, 51, 31));
        segments->setFrame(Rect::make(20, 100, 200, 30));
        slider->setFrame(Rect::make(20, 160, 228, 34));
        pages->setFrame(Rect::make(20, 220, 200, 37));
        // The four pointers have different types, and the vector turns them into the one type the
        // loop needs.
        for (const std::shared_ptr<View>& v : std::vector<std::shared_ptr<View>>{toggle, segments, slider, pages}) {
            window->addSubview(v);
        }
        window->makeKeyAndVisible();
        driver.settle();
    }
};

TEST(ControlsTest, ASwitchTurnsOverOnATapAndSaysSoOnlyThen)
{
    ControlScreen s;
    Events events;
    record(*s.toggle, events);
    ASSERT_TRUE(s.driver.toggle(s.toggle));
    EXPECT_TRUE(s.toggle->isOn());
    EXPECT_EQ(events, (Events{"touchDown", "valueChanged", "touchUpInside"}));
    events.clear();
    s.toggle->setOn(false, true);
    EXPECT_FALSE(s.toggle->isOn());
    EXPECT_TRUE(events.empty());
    s.toggle->sizeToFit();
    EXPECT_EQ(s.toggle->frame().size, (Size{51, 31}));
}

TEST(ControlsTest, ASegmentTappedIsSelectedWithOneEventAndACodeChangeSendsNone)
{
    ControlScreen s;
    Events events;
    record(*s.segments, events);
    EXPECT_EQ(s.segments->selectedSegmentIndex(), -1);
    s.segments->setSelectedSegmentIndex(0);
    EXPECT_TRUE(events.empty());

    struct Step {
        size_t tapped;
        int64_t selected;
        bool changed;
    };
    // Segment 0 is selected at the start, so the steps are a change, a repeat and a change back.
    // The repeat is still a touch, but the value stays and no valueChanged is sent.
    for (const Step& step : {Step{1, 1, true}, Step{1, 1, false}, Step{0, 0, true}}) {
        SCOPED_TRACE(step.tapped);
        events.clear();
        ASSERT_TRUE(s.driver.selectSegment(s.segments, step.tapped));
        EXPECT_EQ(s.segments->selectedSegmentIndex(), step.selected);
        EXPECT_EQ(std::count(events.begin(), events.end(), "valueChanged"), step.changed ? 1 : 0);
    }
    fw::testing::ConsoleCapture console;
    // Two segments have the indexes 0 and 1, so 2 is refused and the selection stays at 0. The -1
    // below is accepted, because it stands for no selection.
    s.segments->setSelectedSegmentIndex(2);
    EXPECT_EQ(s.segments->selectedSegmentIndex(), 0);
    EXPECT_TRUE(console.contains("segment 2 of 2 selected; refused"));
    s.segments->setSelectedSegmentIndex(-1);
    EXPECT_EQ(s.segments->selectedSegmentIndex(), -1);
}

// The seek bar of the video viewer: a finger dragged past either end keeps
// the value within the range, and a slider that is not continuous reports
// once, as the drag ends.
TEST(ControlsTest, ASliderDraggedPastItsEndsStaysInItsRange)
{
    struct Case {
        bool continuous;
        std::vector<double> reported;
    };
    // The drag asks for 3, 12.7 and -1, and the last two are held to 10 and 0. A continuous slider
    // reports at each stop, the other one just the final 0.
    for (const Case& c : {Case{true, {3, 10, 0}}, Case{false, {0}}}) {
        SCOPED_TRACE(c.continuous);
        ControlScreen s;
        s.slider->setMaximumValue(10);
        s.slider->setContinuous(c.continuous);
        Events events;
        record(*s.slider, events);
        std::vector<double> reported;
        // The block receives a plain Control. The cast holds because this target is added to a
        // slider alone.
        s.slider->addTarget([&](Control& sl) { reported.push_back(static_cast<Slider&>(sl).value()); },
                            ControlEvent::valueChanged);
        // One finger passes through the three values without lifting, so the list starts with
        // touchDown and ends with touchUpInside.
        ASSERT_TRUE(s.driver.slide(s.slider, {3, 12.7, -1}));
        ASSERT_EQ(reported.size(), c.reported.size());
        for (size_t i = 0; i < reported.size(); ++i) {
            EXPECT_NEAR(reported[i], c.reported[i], 1e-9) << i;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "touchDown");
        EXPECT_EQ(events.back(), "touchUpInside");
        EXPECT_DOUBLE_EQ(s.slider->value(), 0);
    }

    ControlScreen s;
    s.slider->setMaximumValue(10);
    s.slider->setValue(8);
    // Lowering the maximum pulls a higher value down at once, here from 8 to 5. The later -3 is
    // held to the lower end, 0.
    s.slider->setMaximumValue(5);
    EXPECT_DOUBLE_EQ(s.slider->value(), 5);
    s.slider->setValue(-3);
    EXPECT_DOUBLE_EQ(s.slider->value(), 0);

    // A drag starts only on the thumb: a touch on the track elsewhere
    // moves nothing.
    Events events;
    record(*s.slider, events);
    // At value 0 the thumb stands at the left end, far from x = 200 on a slider 228 wide.
    ASSERT_TRUE(s.driver.tapAt(s.slider, {200, 17}));
    EXPECT_DOUBLE_EQ(s.slider->value(), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "valueChanged"), 0);
}

// A pan recogniser of the page under a slider leaves the thumb's drag to the
// slider; a drag elsewhere on the page is the pan's.
TEST(ControlsTest, APanAboveASliderDoesNotTakeTheThumbsDrag)
{
    ControlScreen s;
    s.slider->setMaximumValue(10);
    int pans = 0;
    auto owner = std::make_shared<int>(0);
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->addTarget(owner, [&](int&, GestureRecognizer&) { ++pans; });
    // Added to the window, which contains the slider, the recogniser is in line for touches on the
    // thumb too and has to give way there.
    s.window->addGestureRecognizer(pan);
    ASSERT_TRUE(s.driver.slide(s.slider, {5}));
    EXPECT_NEAR(s.slider->value(), 5, 1e-9);
    EXPECT_EQ(pans, 0);
    ASSERT_TRUE(s.driver.pan(s.window, {{0, 40}}, 0.2));
    // This counts calls of the target, not drags: the one drag brings two.
    EXPECT_EQ(pans, 2);
}

// The control is 200 wide, so x = 100 divides the halves. With three pages, 150 goes from 0 to 1
// and 190 from 1 to 2. The second 190 has nowhere to go and sends no event, and 10 goes back to 1.
TEST(ControlsTest, APageControlMovesOnePageTowardsTheTappedHalf)
{
    ControlScreen s;
    s.pages->setNumberOfPages(3);
    Events events;
    record(*s.pages, events);
    struct Step {
        double x;
        int64_t page;
        bool changed;
    };
    for (const Step& step : {Step{150, 1, true}, Step{190, 2, true}, Step{190, 2, false}, Step{10, 1, true}}) {
        SCOPED_TRACE(step.x);
        events.clear();
        ASSERT_TRUE(s.driver.tapAt(s.pages, {step.x, 18}));
        EXPECT_EQ(s.pages->currentPage(), step.page);
        EXPECT_EQ(std::count(events.begin(), events.end(), "valueChanged"), step.changed ? 1 : 0);
    }
    // An index past the end is held to the last page, 2 of 0 to 2. With no pages it falls to 0.
    s.pages->setCurrentPage(7);
    EXPECT_EQ(s.pages->currentPage(), 2);
    EXPECT_EQ(s.pages->dotRects().size(), 3u);
    s.pages->setNumberOfPages(0);
    EXPECT_EQ(s.pages->currentPage(), 0);
    EXPECT_TRUE(s.pages->dotRects().empty());
    s.pages->setNumberOfPages(1);
    s.pages->setHidesForSinglePage(true);
    EXPECT_TRUE(s.pages->dotRects().empty());
    Failures failures;
    EXPECT_FALSE(s.driver.tap(s.pages)) << "a page control hidden for one page takes no touch";
}

TEST(ControlsTest, TheViewsThatShowAStateKeepItInRange)
{
    ControlScreen s;
    auto progress = create<ProgressView>();
    for (const auto& [set, shown] : std::vector<std::pair<double, double>>{{0.4, 0.4}, {1.7, 1}, {-2, 0}}) {
        progress->setProgress(set);
        EXPECT_DOUBLE_EQ(progress->progress(), shown) << set;
    }

    auto badge = create<BadgeView>();
    badge->setText("4");
    Size one = badge->sizeThatFits({});
    // The width never falls below the height, which makes a single digit a circle. A longer text
    // widens the badge to at least its own width, and an empty one takes no room.
    EXPECT_EQ(one.width, one.height) << "a short count is a circle";
    badge->setText("99+");
    Size wide = badge->sizeThatFits({});
    EXPECT_GT(wide.width, wide.height);
    EXPECT_GE(wide.width, TextMetrics::shared().widthOf("99+", badge->font()));
    badge->setText("");
    EXPECT_EQ(badge->sizeThatFits({}), (Size{0, 0}));
}

TEST(ControlsTest, ASpinnerTurnsOnTheClockOnlyInAWindowAndHidesWhenStopped)
{
    ControlScreen s;
    auto spinner = create<ActivityIndicatorView>(ActivityIndicatorViewStyle::gray);
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    s.driver.advance(0.25);
    EXPECT_EQ(spinner->frameIndex(), 0u) << "outside a window it rests";
    s.window->addSubview(spinner);
    s.driver.advance(0.25);
    // The quarter second spent outside the window does not count. A full second later the same
    // frame is back, so one turn takes a second.
    EXPECT_EQ(spinner->frameIndex(), 3u);
    s.driver.advance(1);
    EXPECT_EQ(spinner->frameIndex(), 3u) << "once a second";
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(spinner->frameIndex(), 0u);
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
}

// The filter button's title: a text 60 pt wider than the label scrolls at
// 10 pt/s to its end, rests 1 s, scrolls back; a text that fits never moves.
TEST(ControlsTest, AMarqueeScrollsATextTooWideForItOnTheClock)
{
    ControlScreen s;
    auto marquee = create<MarqueeLabel>();
    marquee->setFont(Font::systemFont(10));
    marquee->setRate(10);
    // 40 characters of 5.5 pt: 220 pt of text in 160 pt.
    marquee->setText(std::string(40, 'a'));
    marquee->setFrame(Rect::make(0, 300, 160, 20));
    // The offsets below hold just for an overflow of 60, so it is checked before they are used.
    ASSERT_NEAR(TextMetrics::shared().widthOf(marquee->text(), marquee->font()) - 160, 60, 1e-9);
    s.driver.advance(2);
    EXPECT_DOUBLE_EQ(marquee->scrollOffset(), 0) << "still outside a window";
    s.window->addSubview(marquee);
    struct Step {
        double advance;
        double offset;
    };
    // Counted in time spent in the window, 3 s gives 30 and 6 s reaches the end at 60. It rests
    // until 7 s, so 6.9 s still gives 60, and 8 s is one second into the way back, 50. At 13 s it
    // is at 0, rests until 14 s, and at 14.5 s is off again at 5.
    for (const Step& step :
         {Step{3, 30}, Step{3, 60}, Step{0.9, 60}, Step{1.1, 50}, Step{5, 0}, Step{1, 0}, Step{0.5, 5}}) {
        s.driver.advance(step.advance);
        EXPECT_NEAR(marquee->scrollOffset(), step.offset, 1e-6) << step.advance;
    }
    marquee->setText("fits");
    s.driver.advance(3);
    EXPECT_DOUBLE_EQ(marquee->scrollOffset(), 0);
}

bool near(fw::cg::Rgba p, int r, int g, int b)
{
    // Allows 12 steps either way in a channel, so 77 accepts 65 to 89. Alpha is not compared.
    return std::abs(p.red - r) <= 12 && std::abs(p.green - g) <= 12 && std::abs(p.blue - b) <= 12;
}

TEST(ControlsTest, TheRendererDrawsTheControlsAsTheyAreAndTheSameTreeToTheSameBytes)
{
    ControlScreen s;
    s.window->setBackgroundColor(Color::whiteColor());
    s.toggle->setOn(true);
    s.segments->setSelectedSegmentIndex(1);
    s.slider->setMaximumValue(10);
    s.slider->setValue(5);
    s.pages->setNumberOfPages(4);
    s.pages->setCurrentPage(1);
    s.pages->setBackgroundColor(Color::darkGrayColor());
    auto progress = create<ProgressView>();
    progress->setFrame(Rect::make(20, 280, 200, 2));
    progress->setProgress(0.5);
    auto spinner = create<ActivityIndicatorView>(ActivityIndicatorViewStyle::gray);
    spinner->setFrame(Rect::make(240, 40, 37, 37));
    auto badge = create<BadgeView>();
    badge->setText("12");
    // Sized before it is centred: the centre places the frame by its current size, and the pixel
    // probe below counts from that point.
    badge->sizeToFit();
    badge->setCenter({300, 115});
    auto marquee = create<MarqueeLabel>();
    marquee->setFrame(Rect::make(20, 300, 160, 20));
    marquee->setRate(10);
    marquee->setText("Any date of the whole photo library, newest first");
    auto button = create<Button>();
    button->setFrame(Rect::make(20, 340, 200, 44));
    button->setTitle("Sign in", ControlState::normal);
    button->setTitleColor(Color::whiteColor(), ControlState::normal);
    button->setBackgroundColor(Color::colorWithRed(0, 0.48, 1, 1));
    for (const std::shared_ptr<View>& v :
         std::vector<std::shared_ptr<View>>{progress, spinner, badge, marquee, button}) {
        s.window->addSubview(v);
    }
    spinner->startAnimating();
    // Leaves the spinner and the marquee in mid-motion, so that the two equal renders also show
    // that drawing does not move the animations on.
    s.driver.advance(2.25);

    const std::optional<fw::cg::Bitmap> first = fw::cg::ScreenRenderer::render(*s.window, 2);
    const std::optional<fw::cg::Bitmap> second = fw::cg::ScreenRenderer::render(*s.window, 2);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->height(), second->height());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data()), first->stride() * first->height()),
              std::string(reinterpret_cast<const char*>(second->data()), second->stride() * second->height()));
    // Probes at twice the points: the switch is on, the right segment is
    // selected, the slider's left half and the progress's first half are
    // the tint, the badge is red, the button's title sits in its middle.
    EXPECT_TRUE(near(first->pixelAt(2 * 28, 2 * 55), 77, 217, 99)) << "switch track";
    // Segment 1 spans x 120 to 220. The probe sits 4 points below the top edge, clear of the
    // title.
    EXPECT_TRUE(near(first->pixelAt(2 * 200, 2 * 104), 0, 122, 255)) << "selected segment";
    EXPECT_TRUE(near(first->pixelAt(2 * 50, 2 * 104), 255, 255, 255)) << "other segment";
    // Value 5 of 10 puts the thumb in the middle, near x = 134, so 40 and 220 lie well to either
    // side. The height is 160 + 17, half way down the slider.
    EXPECT_TRUE(near(first->pixelAt(2 * 40, 2 * 177), 0, 122, 255)) << "slider, left of the thumb";
    EXPECT_TRUE(near(first->pixelAt(2 * 220, 2 * 177), 184, 184, 184)) << "slider, right of the thumb";
    EXPECT_TRUE(near(first->pixelAt(2 * 60, 2 * 281), 0, 122, 255)) << "progress";
    EXPECT_TRUE(near(first->pixelAt(2 * 200, 2 * 281), 184, 184, 184)) << "progress track";
    // Takes a pixel 6 points above the badge's middle, to miss the digits.
    EXPECT_TRUE(near(first->pixelAt(2 * 300, 2 * 115 - 12), 255, 59, 48)) << "badge";
    s.driver.snapshotIfEnabled("controls.png");
}

// An attributed title stands in for the plain one where it is set (the
// "Not now" and "Skip" buttons of the first-run pages), and the title's
// shadow is drawn beneath it in the state's shadow colour.
TEST(ControlsTest, AnAttributedTitleIsShownInsteadOfThePlainOneAndTheShadowBeneathTheTitle)
{
    ButtonScreen s;
    s.window->setBackgroundColor(Color::blackColor());
    AttributedString notNow("Not now", TextAttributes{.color = Color::whiteColor()});
    ASSERT_TRUE(notNow.addAttributes(TextAttributes{.underline = UnderlineStyle::single}, {0, notNow.length()}));
    s.button->setAttributedTitle(notNow, ControlState::normal);
    s.driver.settle();

    // Found by what it shows, in every state through the normal fallback.
    EXPECT_EQ(s.driver.find(s.window, {.text = "Not now"}), s.button);
    // The plain title is still stored, as the next check shows, but the search goes by what is on
    // the screen.
    EXPECT_EQ(s.driver.find(s.window, {.text = "Upload"}), nullptr);
    EXPECT_EQ(s.button->currentTitle(), "Upload");
    s.button->setHighlighted(true);
    s.driver.settle();
    EXPECT_EQ(s.button->titleLabel()->text(), "Not now");
    s.button->setHighlighted(false);
    s.driver.settle();

    // Lists the pixel rows of the button's frame, at scale 2, that hold the colour at least once.
    // The break enters a row once, and rows run from top to bottom, so front() is the topmost and
    // an empty list means the colour is absent.
    const auto inkRows = [&](const fw::cg::Bitmap& bitmap, int r, int g, int b) {
        std::vector<int> rows;
        for (int y = 2 * 100; y < 2 * 144; ++y) {
            for (int x = 2 * 20; x < 2 * 140; ++x) {
                if (near(bitmap.pixelAt(x, y), r, g, b)) {
                    rows.push_back(y);
                    break;
                }
            }
        }
        return rows;
    };
    std::optional<fw::cg::Bitmap> shown = fw::cg::ScreenRenderer::render(*s.window, 2);
    ASSERT_TRUE(shown);
    const std::vector<int> white = inkRows(*shown, 255, 255, 255);
    ASSERT_FALSE(white.empty());
    // The underline: one white row spanning most of the title's width.
    int widest = 0;
    for (int y : white) {
        int run = 0;
        for (int x = 2 * 20; x < 2 * 140; ++x) {
            // Counts the white pixels of a row, not an unbroken run. Letters leave gaps and an
            // underline does not, so more than 80 pixels, or 40 points, points to the line.
            run += near(shown->pixelAt(x, y), 255, 255, 255) ? 1 : 0;
        }
        widest = std::max(widest, run);
    }
    EXPECT_GT(widest, 2 * 40) << "no underline under the attributed title";

    s.button->setAttributedTitle(std::nullopt, ControlState::normal);
    s.button->setTitleColor(Color::whiteColor(), ControlState::normal);
    s.button->setTitleShadowColor(Color::colorWithRed(1, 0, 0, 1), ControlState::normal);
    // A negative height moves the shadow up, by 2 points or 4 pixels here, so its top shows above
    // the white text.
    s.button->titleLabel()->setShadowOffset({0, -2});
    s.driver.settle();
    shown = fw::cg::ScreenRenderer::render(*s.window, 2);
    ASSERT_TRUE(shown);
    const std::vector<int> red = inkRows(*shown, 255, 0, 0);
    const std::vector<int> title = inkRows(*shown, 255, 255, 255);
    ASSERT_FALSE(red.empty()) << "no title shadow";
    ASSERT_FALSE(title.empty());
    EXPECT_LT(red.front(), title.front()) << "the shadow sits 2 pt above the title";
    s.driver.snapshotIfEnabled("button-titles.png");
}

// UI objects belong to the main thread: a control made and changed on a
// worker is refused, with a line in the log.
TEST(ControlsTest, AControlTouchedOnAWorkerIsRefusedAndLogged)
{
    ControlScreen s;
    fw::testing::ConsoleCapture console;
    // Both start as the opposite of what is expected, so the checks fail if the worker never sets
    // them.
    bool enabledAfter = false;
    bool onAfter = true;
    // The worker just stores what it reads. The checks wait until after join, which also makes its
    // writes visible to this thread.
    std::thread worker([&] {
        auto control = create<Switch>();
        control->setEnabled(false);
        control->setOn(true);
        enabledAfter = control->isEnabled();
        onAfter = control->isOn();
    });
    worker.join();
    EXPECT_TRUE(enabledAfter);
    EXPECT_FALSE(onAfter);
    EXPECT_TRUE(console.contains("Control::setEnabled called off the main thread; refused"));
    EXPECT_TRUE(console.contains("Switch::setOn called off the main thread; refused"));
}

} // namespace
} // namespace controls_test
