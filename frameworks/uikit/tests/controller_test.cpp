#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace controller_test {
namespace {

using namespace fw::ui;

// A screen shaped like the developer tool: a partner field, a save button,
// connected by name from its nib.
class ToolScreen : public ViewController, public TextFieldDelegate {
public:
    ToolScreen()
    {
        registerOutlet("partnerIDTextField", [this](std::shared_ptr<View> v) {
            partnerField = std::dynamic_pointer_cast<TextField>(v);
        });
        registerOutlet("saveButton", [this](std::shared_ptr<View> v) { saveButton = std::dynamic_pointer_cast<Button>(v); });
        registerAction("editPartnerIDAction", [this](Control&) { events.push_back("edit"); });
        registerAction("saveAction", [this](Control&) { events.push_back("save"); });
    }
    void viewDidLoad() override { loads++; }
    void viewDidUnload() override
    {
        unloads++;
        partnerField.reset();
        saveButton.reset();
    }
    bool textFieldShouldReturn(TextField& field) override
    {
        events.push_back("return");
        field.resignFirstResponder();
        return true;
    }
    bool shouldChangeCharactersInRange(TextField&, size_t location, size_t length, const std::string& text) override
    {
        events.push_back("change " + std::to_string(location) + "," + std::to_string(length) + " " + text);
        return text != "!";
    }

    std::shared_ptr<TextField> partnerField;
    std::shared_ptr<Button> saveButton;
    std::vector<std::string> events;
    int loads = 0;
    int unloads = 0;
};

void registerToolNib()
{
    NibRegistry::shared().registerNib("ToolScreen", [](NibConnector& c) {
        auto root = std::make_shared<View>();
        auto field = std::make_shared<TextField>();
        auto save = std::make_shared<Button>();
        save->setTitle("Save", ControlState::normal);
        root->addSubview(field);
        root->addSubview(save);
        c.connectOutlet("partnerIDTextField", field);
        c.connectOutlet("saveButton", save);
        c.connectOutlet("noSuchOutlet", save);
        c.connectAction(*field, ControlEvent::editingChanged, "editPartnerIDAction");
        c.connectAction(*save, ControlEvent::touchUpInside, "saveAction");
        return root;
    });
}

TEST(ControllerTest, NibConnectsOutletsAndActionsAndReloadsAfterUnload)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::ConsoleCapture console;
    NibRegistry::shared().resetForTesting();
    registerToolNib();
    auto tool = std::make_shared<ToolScreen>();
    tool->initWithNibName("ToolScreen", nullptr);
    EXPECT_FALSE(tool->isViewLoaded());

    auto view = tool->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(tool->view(), view);
    EXPECT_EQ(tool->loads, 1);
    ASSERT_TRUE(tool->partnerField && tool->saveButton);
    EXPECT_EQ(view->subviews().size(), 2u);
    EXPECT_TRUE(console.contains("no outlet \"noSuchOutlet\""));

    // On screen, so the keys and the finger reach the outlets as a user's.
    auto window = create<Window>();
    view->setFrame(Rect::make(0, 0, 320, 480));
    tool->partnerField->setFrame(Rect::make(20, 40, 280, 30));
    tool->saveButton->setFrame(Rect::make(20, 90, 120, 44));
    window->addSubview(view);
    window->makeKeyAndVisible();
    tool->partnerField->setDelegate(tool);
    EXPECT_TRUE(screen.typeText(*tool->partnerField, "or"));
    EXPECT_TRUE(tool->partnerField->isFirstResponder()) << "tapped to edit";
    EXPECT_FALSE(screen.typeText(*tool->partnerField, "!"));
    EXPECT_EQ(tool->partnerField->text(), "or");
    EXPECT_TRUE(screen.pressReturn(*tool->partnerField));
    EXPECT_FALSE(tool->partnerField->isFirstResponder());
    EXPECT_TRUE(screen.tap(*tool->saveButton));
    tool->saveButton->setHidden(true);
    {
        fw::testing::DriverFailures failures;
        EXPECT_FALSE(screen.tap(*tool->saveButton));
        EXPECT_NE(failures.all().find("is hidden"), std::string::npos) << failures.all();
        EXPECT_FALSE(screen.pressReturn(*tool->partnerField)) << "nothing is editing";
    }
    EXPECT_EQ(tool->events, (std::vector<std::string>{"change 0,0 o", "edit", "change 1,0 r", "edit", "change 2,0 !",
                                                      "return", "save"}));
    window->setHidden(true);
    view->removeFromSuperview();

    tool->unloadView();
    EXPECT_EQ(tool->unloads, 1);
    EXPECT_FALSE(tool->isViewLoaded());
    EXPECT_FALSE(tool->partnerField);
    EXPECT_NE(tool->view(), view);
    EXPECT_EQ(tool->loads, 2);
    EXPECT_TRUE(tool->partnerField);
}

TEST(ControllerTest, MissingNibLeavesAnEmptyViewAndLogs)
{
    fw::testing::MainLoop main;
    fw::testing::ConsoleCapture console;
    NibRegistry::shared().resetForTesting();
    auto tool = std::make_shared<ToolScreen>();
    tool->initWithNibName("Missing", nullptr);
    auto view = tool->view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->subviews().empty());
    EXPECT_EQ(tool->loads, 1);
    EXPECT_TRUE(console.contains("Could not load the nib \"Missing\""));
}

// The root view's layout pass reaches its controller after every bounds
// change, with the new bounds already set, whether the view came from
// loadView or setView; a pass with nothing marked calls nothing, and a
// subview's own layout does not call the controller.
TEST(ControllerTest, EveryLayoutOfTheRootViewAfterABoundsChangeCallsItsController)
{
    fw::testing::MainLoop main;
    struct Placer : ViewController {
        void viewDidLayoutSubviews() override { seen.push_back(view()->bounds().size); }
        std::vector<Size> seen;
    };
    for (const bool ownView : {false, true}) {
        SCOPED_TRACE(ownView ? "setView" : "loadView");
        auto screen = std::make_shared<Placer>();
        if (ownView) {
            screen->setView(create<View>());
        }
        auto root = screen->view();
        auto child = create<View>();
        root->addSubview(child);
        root->setFrame(Rect::make(0, 0, 375, 618));
        root->layoutIfNeeded();
        ASSERT_EQ(screen->seen.size(), 1u);
        EXPECT_EQ(screen->seen[0], (Size{375, 618}));
        root->layoutIfNeeded();
        child->setFrame(Rect::make(0, 0, 10, 10));
        root->layoutIfNeeded();
        EXPECT_EQ(screen->seen.size(), 1u);
        root->setFrame(Rect::make(0, 0, 667, 326)); // turned
        root->layoutIfNeeded();
        ASSERT_EQ(screen->seen.size(), 2u);
        EXPECT_EQ(screen->seen[1], (Size{667, 326}));
    }
}

// Records its appearance calls.
class Page : public ViewController {
public:
    explicit Page(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    void viewWillAppear(bool) override { log_->push_back(name_ + " will appear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + " did appear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + " will disappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + " did disappear"); }

protected:
    std::vector<std::string>* log_;
    std::string name_;
};

// A fresh interface on a manual clock, with one log for the recorders.
struct Clocked {
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    std::vector<std::string> log;
};

TEST(ControllerTest, PushPopPresentAndDismissCompleteOnceTheTransitionIsOver)
{
    Clocked fixture;
    auto& [clock, main, screen, log] = fixture;
    auto root = std::make_shared<Page>(&log, "root");
    auto account = std::make_shared<Page>(&log, "account");
    auto welcome = std::make_shared<Page>(&log, "welcome");
    auto nav = NavigationController::initWithRootViewController(root);

    nav->pushViewController(account, true);
    EXPECT_EQ(screen.navigationStack(*nav), (std::vector<std::shared_ptr<ViewController>>{root, account}));
    EXPECT_EQ(account->navigationController(), nav);
    EXPECT_EQ(log, (std::vector<std::string>{"root will disappear", "account will appear"}));
    main.advance(ControllerTransitionDuration);
    EXPECT_EQ(log.size(), 4u);
    nav->pushViewController(account, true); // already on the stack
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    int completions = 0;
    account->presentViewController(welcome, true, [&] { completions++; });
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(nav->visibleViewController(), welcome);
    EXPECT_EQ(welcome->presentingViewController(), account);
    EXPECT_EQ(screen.presentedChain(account), (std::vector<std::shared_ptr<ViewController>>{account, welcome}));
    main.advance(ControllerTransitionDuration);
    EXPECT_EQ(completions, 1);
    account->presentViewController(std::make_shared<ViewController>(), false, [&] { completions++; });
    EXPECT_EQ(account->presentedViewController(), welcome); // refused while presenting

    welcome->dismissViewController(true, [&] { completions++; });
    EXPECT_FALSE(account->presentedViewController());
    EXPECT_FALSE(welcome->presentingViewController());
    main.advance(ControllerTransitionDuration);
    EXPECT_EQ(completions, 2);

    EXPECT_EQ(nav->popViewController(true), account);
    EXPECT_FALSE(account->navigationController());
    EXPECT_FALSE(nav->popViewController(true)); // the root stays
    log.clear();
    main.advance(ControllerTransitionDuration);
    EXPECT_EQ(log, (std::vector<std::string>{"account did disappear", "root did appear"}));
}

// Records its moves between parents too.
class Recorder : public Page {
public:
    using Page::Page;
    void willMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override
    {
        log_->push_back(name_ + (parent ? " will move in" : " will move out"));
    }
    void didMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override
    {
        log_->push_back(name_ + (parent ? " did move in" : " did move out"));
    }
};

struct TransitionCase {
    const char* name;
    // Starts the transition from a window showing `nav` (root "a") with "b"
    // pushed or presented as the case needs.
    std::function<void(NavigationController&, const std::shared_ptr<Recorder>& b)> setUp;
    std::function<void(NavigationController&, const std::shared_ptr<Recorder>& b)> act;
    std::vector<std::string> atOnce;
    std::vector<std::string> afterTransition;
};

TEST(ControllerTest, AnimatedTransitionsCallDidOnlyOnceTheClockPassesTheirEnd)
{
    const std::vector<TransitionCase> cases = {
        {"push",
         [](NavigationController&, const std::shared_ptr<Recorder>&) {},
         [](NavigationController& nav, const std::shared_ptr<Recorder>& b) { nav.pushViewController(b, true); },
         {"b will move in", "b did move in", "a will disappear", "b will appear"},
         {"a did disappear", "b did appear"}},
        {"pop",
         [](NavigationController& nav, const std::shared_ptr<Recorder>& b) { nav.pushViewController(b, false); },
         [](NavigationController& nav, const std::shared_ptr<Recorder>&) { nav.popViewController(true); },
         {"b will move out", "b did move out", "b will disappear", "a will appear"},
         {"b did disappear", "a did appear"}},
        {"present",
         [](NavigationController&, const std::shared_ptr<Recorder>&) {},
         [](NavigationController& nav, const std::shared_ptr<Recorder>& b) {
             nav.topViewController()->presentViewController(b, true, nullptr);
         },
         {"a will disappear", "b will appear"},
         {"a did disappear", "b did appear"}},
        {"dismiss",
         [](NavigationController& nav, const std::shared_ptr<Recorder>& b) {
             nav.topViewController()->presentViewController(b, false, nullptr);
         },
         [](NavigationController&, const std::shared_ptr<Recorder>& b) { b->dismissViewController(true, nullptr); },
         {"b will disappear", "a will appear"},
         {"b did disappear", "a did appear"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clocked fixture;
        auto& [clock, main, screen, log] = fixture;
        auto a = std::make_shared<Recorder>(&log, "a");
        auto b = std::make_shared<Recorder>(&log, "b");
        auto nav = NavigationController::initWithRootViewController(a);
        auto window = create<Window>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        c.setUp(*nav, b);
        main.drain();
        log.clear();

        c.act(*nav, b);
        EXPECT_EQ(log, c.atOnce);
        main.advance(0.3);
        EXPECT_EQ(log, c.atOnce) << "nothing more before the transition's end";
        log.clear();
        main.advance(0.06);
        EXPECT_EQ(log, c.afterTransition);
        EXPECT_FALSE(nav->isInTransition());
    }
}

TEST(ControllerTest, PresentingDuringATransitionIsRefusedAndAChainLeavesWithItsRoot)
{
    fw::testing::ConsoleCapture console;
    Clocked fixture;
    auto& [clock, main, screen, log] = fixture;
    auto root = std::make_shared<Recorder>(&log, "root");
    auto window = create<Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto first = std::make_shared<Recorder>(&log, "first");
    auto second = std::make_shared<Recorder>(&log, "second");
    auto third = std::make_shared<Recorder>(&log, "third");
    std::map<std::string, int> completions;
    auto count = [&](const std::string& name) { return [&completions, name] { completions[name]++; }; };

    root->presentViewController(first, true, count("first"));
    // While the presentation runs: from the presented one, and from the
    // presenter again.
    first->presentViewController(second, true, count("refused during"));
    root->presentViewController(second, true, count("refused presenting"));
    EXPECT_TRUE(console.contains("while a transition is in progress; refused"));
    EXPECT_TRUE(console.contains("already presents; refused"));
    EXPECT_EQ(screen.presentedChain(root), (std::vector<std::shared_ptr<ViewController>>{root, first}));
    main.advance(ControllerTransitionDuration);
    first->presentViewController(second, true, count("second"));
    main.advance(ControllerTransitionDuration);
    second->presentViewController(third, true, count("third"));
    main.advance(ControllerTransitionDuration);
    EXPECT_EQ(screen.presentedChain(root), (std::vector<std::shared_ptr<ViewController>>{root, first, second, third}));
    // Each presented view covers the window; only the top one is in it.
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{third->view()}));

    log.clear();
    root->dismissViewController(true, count("dismissed"));
    EXPECT_FALSE(root->presentedViewController());
    for (const auto& vc : {first, second, third}) {
        EXPECT_FALSE(vc->presentingViewController());
        EXPECT_FALSE(vc->presentedViewController());
    }
    main.advance(ControllerTransitionDuration);
    main.advance(10);
    EXPECT_EQ(completions, (std::map<std::string, int>{{"first", 1}, {"second", 1}, {"third", 1}, {"dismissed", 1}}));
    EXPECT_EQ(log, (std::vector<std::string>{"third will disappear", "second will disappear", "first will disappear",
                                             "root will appear", "third did disappear", "second did disappear",
                                             "first did disappear", "root did appear"}));
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{root->view()}));
}

class ShowRecorder : public NavigationControllerDelegate {
public:
    explicit ShowRecorder(std::vector<std::string>* log) : log_(log) {}
    void willShowViewController(NavigationController&, const std::shared_ptr<ViewController>& vc, bool) override
    {
        log_->push_back("will show " + *vc->navigationItem()->title());
    }
    void didShowViewController(NavigationController&, const std::shared_ptr<ViewController>& vc, bool) override
    {
        log_->push_back("did show " + *vc->navigationItem()->title());
    }

private:
    std::vector<std::string>* log_;
};

struct StackCase {
    const char* name;
    std::function<std::vector<std::string>(NavigationController&, const std::vector<std::shared_ptr<Recorder>>&)> act;
    std::vector<std::string> stack;      // after the call
    std::vector<std::string> answered;   // what the call answered
    std::vector<std::string> transition; // the calls, will and did
};

TEST(ControllerTest, StackChangesShowTheNewTopWithOneTransition)
{
    auto names = [](const std::vector<std::shared_ptr<ViewController>>& vcs) {
        std::vector<std::string> out;
        for (const auto& vc : vcs) {
            out.push_back(*vc->navigationItem()->title());
        }
        return out;
    };
    const std::vector<StackCase> cases = {
        {"pop to root",
         [&](NavigationController& nav, const std::vector<std::shared_ptr<Recorder>>&) {
             return names(nav.popToRootViewController(true));
         },
         {"a"},
         {"b", "c"},
         {"c will disappear", "a will appear", "will show a", "c did disappear", "a did appear", "did show a"}},
        {"pop to the middle",
         [&](NavigationController& nav, const std::vector<std::shared_ptr<Recorder>>& vcs) {
             return names(nav.popToViewController(vcs[1], true));
         },
         {"a", "b"},
         {"c"},
         {"c will disappear", "b will appear", "will show b", "c did disappear", "b did appear", "did show b"}},
        {"pop to the top",
         [&](NavigationController& nav, const std::vector<std::shared_ptr<Recorder>>& vcs) {
             return names(nav.popToViewController(vcs[2], true));
         },
         {"a", "b", "c"},
         {},
         {}},
        {"a new stack",
         [&](NavigationController& nav, const std::vector<std::shared_ptr<Recorder>>& vcs) {
             nav.setViewControllers({vcs[2], vcs[0]}, true);
             return std::vector<std::string>{};
         },
         {"c", "a"},
         {},
         {"c will disappear", "a will appear", "will show a", "c did disappear", "a did appear", "did show a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clocked fixture;
        auto& [clock, main, screen, log] = fixture;
        std::vector<std::shared_ptr<Recorder>> vcs;
        for (const char* name : {"a", "b", "c"}) {
            vcs.push_back(std::make_shared<Recorder>(&log, name));
            vcs.back()->navigationItem()->setTitle(std::string(name));
        }
        auto nav = NavigationController::initWithRootViewController(vcs[0]);
        auto shows = std::make_shared<ShowRecorder>(&log);
        nav->setDelegate(shows);
        nav->pushViewController(vcs[1], false);
        nav->pushViewController(vcs[2], false);
        main.drain();
        log.clear();

        EXPECT_EQ(c.act(*nav, vcs), c.answered);
        EXPECT_EQ(names(nav->viewControllers()), c.stack);
        main.advance(ControllerTransitionDuration);
        std::erase_if(log, [](const std::string& l) { return l.find(" move ") != std::string::npos; });
        EXPECT_EQ(log, c.transition);
        const auto bar = nav->navigationBar();
        EXPECT_EQ(bar->items().size(), c.stack.size());
        EXPECT_EQ(bar->topItem(), nav->topViewController()->navigationItem());
    }
}

TEST(ControllerTest, DismissingDuringAPresentationFinishesItFirst)
{
    Clocked fixture;
    auto& [clock, main, screen, log] = fixture;
    auto root = std::make_shared<Recorder>(&log, "root");
    auto sheet = std::make_shared<Recorder>(&log, "sheet");
    int presented = 0;
    int dismissed = 0;
    root->presentViewController(sheet, true, [&] { presented++; });
    sheet->dismissViewController(true, [&] { dismissed++; });
    EXPECT_EQ(presented, 1) << "the presentation finished before the dismissal began";
    EXPECT_EQ(log, (std::vector<std::string>{"root will disappear", "sheet will appear", "root did disappear",
                                             "sheet did appear", "sheet will disappear", "root will appear"}));
    main.advance(ControllerTransitionDuration);
    main.advance(ControllerTransitionDuration);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(log.back(), "root did appear");
}

// Wants the light status bar, hidden; counts its constraint updates.
class Sheet : public Page {
public:
    using Page::Page;
    int preferredStatusBarStyle() const override { return StatusBarStyleLightContent; }
    bool prefersStatusBarHidden() const override { return true; }
    void updateViewConstraints() override { updates++; }
    int updates = 0;
};

struct StyleCase {
    const char* name;
    const char* model;
    ModalPresentationStyle style;
    Rect frame;  // the presented view's, in the window
    bool covers; // the presenter disappears, its view leaves the window
};

TEST(ControllerTest, ThePresentationStyleDecidesWhatIsCoveredAndTheTopControllerTheStatusBar)
{
    const std::vector<StyleCase> cases = {
        {"full screen", "Phone", ModalPresentationStyle::fullScreen, Rect::make(0, 0, 375, 667), true},
        {"form sheet on a phone", "Phone", ModalPresentationStyle::formSheet, Rect::make(0, 0, 375, 667), true},
        {"form sheet on a tablet", "iPad", ModalPresentationStyle::formSheet, Rect::make(114, 202, 540, 620), false},
        {"page sheet on a tablet", "iPad", ModalPresentationStyle::pageSheet, Rect::make(0, 0, 768, 1024), false},
        {"over the current context", "Phone", ModalPresentationStyle::overCurrentContext, Rect::make(0, 100, 375, 300),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::faults::ManualClock clock;
        fw::testing::MainLoop main(&clock);
        fw::testing::Screen screen;
        Device::currentDevice().setModelForTesting(std::string(c.model));
        std::vector<std::string> log;
        auto root = std::make_shared<Page>(&log, "root");
        auto context = std::make_shared<Page>(&log, "context");
        auto window = create<Window>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        context->view()->setFrame(Rect::make(0, 100, 375, 300));
        root->view()->addSubview(context->view());
        root->addChildViewController(context);
        context->didMoveToParentViewController(root);
        auto sheet = std::make_shared<Sheet>(&log, "sheet");
        sheet->setModalPresentationStyle(c.style);

        context->presentViewController(sheet, true, nullptr);
        main.advance(ControllerTransitionDuration);
        EXPECT_EQ(sheet->view()->superview(), window);
        EXPECT_EQ(sheet->view()->frame(), c.frame);
        EXPECT_EQ(root->view()->superview() == window, !c.covers);
        EXPECT_EQ(std::count(log.begin(), log.end(), "context did disappear"), c.covers ? 1 : 0);
        auto app = Application::sharedApplication();
        EXPECT_EQ(app->statusBarStyle(), c.covers ? StatusBarStyleLightContent : StatusBarStyleDefault);
        EXPECT_EQ(app->isStatusBarHidden(), c.covers);

        sheet->dismissViewController(true, nullptr);
        main.advance(ControllerTransitionDuration);
        EXPECT_FALSE(sheet->view()->superview());
        EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{root->view()}));
        EXPECT_EQ(app->statusBarStyle(), StatusBarStyleDefault);
        EXPECT_FALSE(app->isStatusBarHidden());
        Device::currentDevice().setModelForTesting(std::nullopt);
    }
}

TEST(ControllerTest, ConstraintUpdatesAskedTwiceRunOnceBeforeTheNextLayout)
{
    fw::testing::MainLoop main;
    std::vector<std::string> log;
    auto sheet = std::make_shared<Sheet>(&log, "sheet");
    sheet->setNeedsUpdateConstraints();
    sheet->setNeedsUpdateConstraints();
    EXPECT_EQ(sheet->updates, 0);
    main.drain();
    EXPECT_EQ(sheet->updates, 1);
    sheet->setNeedsUpdateConstraints();
    main.drain();
    EXPECT_EQ(sheet->updates, 2);
}

TEST(ControllerTest, ContainersForwardAppearanceToTheChildrenTheyShow)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    std::vector<std::string> log;
    auto parent = std::make_shared<Recorder>(&log, "parent");
    auto shown = std::make_shared<Recorder>(&log, "shown");
    auto offscreen = std::make_shared<Recorder>(&log, "offscreen");
    for (const auto& child : {shown, offscreen}) {
        parent->addChildViewController(child);
    }
    parent->view()->addSubview(shown->view());
    shown->didMoveToParentViewController(parent);
    parent->addChildViewController(shown); // has a place already
    EXPECT_EQ(parent->childViewControllers(), (std::vector<std::shared_ptr<ViewController>>{shown, offscreen}));
    log.clear();
    parent->beginAppearanceTransition(true, false);
    parent->endAppearanceTransition(true, false);
    EXPECT_EQ(log, (std::vector<std::string>{"parent will appear", "shown will appear", "parent did appear",
                                             "shown did appear"}));
    log.clear();
    offscreen->willMoveToParentViewController(nullptr);
    offscreen->removeFromParentViewController();
    EXPECT_EQ(log, (std::vector<std::string>{"offscreen will move out", "offscreen did move out"}));
    EXPECT_FALSE(offscreen->parentViewController());
    EXPECT_EQ(parent->childViewControllers(), (std::vector<std::shared_ptr<ViewController>>{shown}));
}

TEST(ControllerTest, TheRootControllerAppearsWithItsWindowAndLeavesWhenReplacedOrHidden)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    std::vector<std::string> log;
    auto photos = std::make_shared<Page>(&log, "photos");
    auto settings = std::make_shared<Page>(&log, "settings");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({NavigationController::initWithRootViewController(photos), settings});
    auto window = create<Window>();
    window->setRootViewController(tabs);
    main.drain();
    EXPECT_TRUE(log.empty()) << "not shown yet";
    window->makeKeyAndVisible();
    main.drain();
    EXPECT_EQ(log, (std::vector<std::string>{"photos will appear", "photos did appear"}))
        << "through the selected tab and its stack";

    log.clear();
    auto signIn = std::make_shared<Page>(&log, "sign-in");
    window->setRootViewController(signIn);
    main.drain();
    EXPECT_EQ(log, (std::vector<std::string>{"photos will disappear", "sign-in will appear", "photos did disappear",
                                             "sign-in did appear"}));
    log.clear();
    window->setHidden(true);
    main.drain();
    EXPECT_EQ(log, (std::vector<std::string>{"sign-in will disappear", "sign-in did disappear"}));
}

TEST(ControllerTest, ControllerCallsFromAWorkerAreLoggedAndRefused)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::ConsoleCapture console;
    auto root = std::make_shared<ViewController>();
    auto nav = NavigationController::initWithRootViewController(root);
    auto pushed = std::make_shared<ViewController>();
    auto presented = std::make_shared<ViewController>();
    std::thread worker([&] {
        nav->pushViewController(pushed, false);
        root->presentViewController(presented, false, [] { ADD_FAILURE() << "no completion for a refusal"; });
        nav->navigationBar()->setTintColor(Color::redColor());
    });
    worker.join();
    main.drain();
    EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{root}));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(nav->navigationBar()->tintColor());
    EXPECT_TRUE(console.contains("NavigationController::pushViewController called off the main thread; refused"));
    EXPECT_TRUE(console.contains("ViewController::presentViewController called off the main thread; refused"));
}

// The walk the facade makes to find the top-most screen.
std::shared_ptr<ViewController> topOf(std::shared_ptr<ViewController> vc)
{
    for (;;) {
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(vc)) {
            vc = tabs->selectedViewController();
        } else if (auto nav = std::dynamic_pointer_cast<NavigationController>(vc)) {
            vc = nav->visibleViewController();
        } else if (vc && vc->presentedViewController()) {
            vc = vc->presentedViewController();
        } else {
            return vc;
        }
    }
}

TEST(ControllerTest, TabSelectionUnderTheKeyWindowAnswersTheWalk)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto photos = std::make_shared<ViewController>();
    auto settings = std::make_shared<ViewController>();
    auto settingsNav = NavigationController::initWithRootViewController(settings);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({photos, settingsNav});
    auto window = std::make_shared<Window>();
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    auto key = Application::sharedApplication()->keyWindow();
    ASSERT_EQ(key, window);

    EXPECT_EQ(topOf(key->rootViewController()), photos);
    tabs->setSelectedIndex(1);
    EXPECT_EQ(tabs->selectedViewController(), settingsNav);
    tabs->setSelectedIndex(2); // out of range: refused
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    auto help = std::make_shared<ViewController>();
    settingsNav->pushViewController(help, false);
    EXPECT_EQ(topOf(key->rootViewController()), help);
    auto signIn = std::make_shared<ViewController>();
    help->presentViewController(signIn, false, nullptr);
    EXPECT_EQ(topOf(key->rootViewController()), signIn);
    main.drain();
}

TEST(ControllerTest, ViewTreeRefusesCyclesAndMovesChildren)
{
    fw::testing::MainLoop main;
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto c = std::make_shared<View>();
    a->addSubview(b);
    b->addSubview(c);
    c->addSubview(a); // a cycle: refused
    EXPECT_FALSE(a->superview());
    a->addSubview(c); // moves c from b to a
    EXPECT_EQ(c->superview(), a);
    EXPECT_TRUE(b->subviews().empty());
    c->setTag(7);
    EXPECT_EQ(a->viewWithTag(7), c);
    c->removeFromSuperview();
    EXPECT_EQ(a->subviews().size(), 1u);
}

} // namespace
} // namespace controller_test
