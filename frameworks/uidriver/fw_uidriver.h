// The user-interface driver: finds views by what a user sees, taps them
// through hit testing (a hidden, disabled, transparent, non-interactive,
// off-window, clipped or covered view is not tapped: the driver reports why,
// naming the view in the way), settles the main queue and layout between
// steps, and advances the clock. A failure goes to the installed handler
// with a dump of the visible windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_location.h"
#include "fw_media.h"
#include "fw_shareui.h"
#include "fw_signin.h"
#include "fw_ui_collection.h"
#include "fw_ui_page_controller.h"
#include "fw_ui_picker.h"
#include "fw_ui_scroll.h"
#include "fw_ui_table.h"
#include "fw_uikit.h"

namespace fw::uidriver {

// True for a view of type T (subclasses included); for Match::type.
template <class T>
bool isA(const ui::View& view)
{
    return dynamic_cast<const T*>(&view) != nullptr;
}

// Every given field must match. text: a label's text, a button's current
// title, a field's text or else its placeholder.
struct Match {
    std::optional<std::string> text;
    std::optional<int64_t> tag;
    bool (*type)(const ui::View&) = nullptr;
    std::optional<std::string> accessibilityId;
};

class UiDriver {
public:
    using FailureHandler = std::function<void(const std::string& message)>;
    // Moves the platform clock forward, deadline by deadline, running what
    // falls due on the main thread.
    using Advancer = std::function<void(double seconds)>;

    // Process-wide; none: failures are logged.
    static void setFailureHandler(FailureHandler handler);
    // Process-wide; none: the main run loop runs for the span of real time.
    static void setAdvancer(Advancer advancer);

    // Runs the main queue and run-loop blocks and lays out every visible
    // window until nothing is left to do; false (and a failure) when a
    // block keeps posting work past a bounded number of rounds.
    bool settle();
    // Advances the clock, then settles.
    bool advance(double seconds);

    // Depth first in `root` (none: every visible window, the top-most
    // first); hidden views are searched too.
    std::shared_ptr<ui::View> find(const std::shared_ptr<ui::View>& root, const Match& match) const;
    std::vector<std::shared_ptr<ui::View>> findAll(const std::shared_ptr<ui::View>& root, const Match& match) const;

    // Taps the view's centre as a user would: a finger goes down and up
    // there, through the top-most visible window's touch delivery (its
    // recognisers first, then the view). Only when the view the window
    // hit-tests there is the target or inside it; otherwise nothing is sent
    // and a failure says why (the hidden, disabled, transparent or covering
    // view named). True when the tap was delivered.
    bool tap(const std::shared_ptr<ui::View>& view);
    // The same at a point in the view's coordinates.
    bool tapAt(const std::shared_ptr<ui::View>& view, const ui::Point& point);
    // Two taps at the point (none: the centre), 0.1 s of the clock apart.
    bool doubleTap(const std::shared_ptr<ui::View>& view, std::optional<ui::Point> point = std::nullopt);
    // A finger held on the view's centre for that long on the clock, then
    // lifted where it went down.
    bool longPress(const std::shared_ptr<ui::View>& view, double seconds = 0.6);
    // A finger down on the view's centre, moved to each translation from
    // there in turn, the seconds of the clock spread evenly over the moves,
    // and lifted at the last.
    bool pan(const std::shared_ptr<ui::View>& view, const std::vector<ui::Point>& translations, double seconds);
    // A tap on the switch.
    bool toggle(const std::shared_ptr<ui::Switch>& control);
    // A tap on the middle of the segment.
    bool selectSegment(const std::shared_ptr<ui::SegmentedControl>& control, size_t index);
    // A finger down on the thumb, dragged to where each value lies in turn
    // (0.1 s of the clock per move; past either end as a finger may go),
    // and lifted at the last.
    bool slide(const std::shared_ptr<ui::Slider>& slider, const std::vector<double>& values);
    // A finger moved 100 pt from the view's centre in one direction
    // (SwipeRight...) within 0.2 s.
    bool swipe(const std::shared_ptr<ui::View>& view, unsigned direction);

    // Scrolling as a finger does it: through the scroll view's own pan,
    // from its centre, with the delegate calls a drag makes. A drag ends
    // still (no velocity); a fling ends moving at `velocity` points per
    // second. Neither advances the clock after the finger lifts.
    bool drag(const std::shared_ptr<ui::ScrollView>& view, double dy);
    bool dragBy(const std::shared_ptr<ui::ScrollView>& view, ui::Point translation);
    bool fling(const std::shared_ptr<ui::ScrollView>& view, double dy, double velocity);
    bool flingBy(const std::shared_ptr<ui::ScrollView>& view, ui::Point translation, double velocity);
    // Drags (each ending still) until the offset is the one asked (kept
    // within the limits), advancing the clock past each deceleration.
    bool scroll(const std::shared_ptr<ui::ScrollView>& view, ui::Point offset);
    // Pulls the content 70 pt past its top and lets go; the clock advances
    // past the bounce.
    bool pullToRefresh(const std::shared_ptr<ui::ScrollView>& view);
    // Two fingers about the point (the scroll view's coordinates; none: the
    // centre of what it shows) moved apart or together over a few steps of
    // the clock, by the ratio of the scale asked to the scroll view's.
    bool zoom(const std::shared_ptr<ui::ScrollView>& view, double scale,
              std::optional<ui::Point> centre = std::nullopt);
    // Flings a page at a time, the clock advanced past each, until the
    // paging view shows page n (counted from 0 by its width).
    bool swipeToPage(const std::shared_ptr<ui::ScrollView>& view, size_t n);
    // Swipes the page view controller that many pages forward (negative:
    // back), one fling a page, the clock advanced past each.
    bool swipeToPage(const std::shared_ptr<ui::PageViewController>& pages, long n);

    // Scrolls the table by drags until the row shows whole, then taps its
    // centre (hit-tested: a covered row fails, naming the cover).
    bool tapRow(const std::shared_ptr<ui::TableView>& table, const ui::IndexPath& indexPath);
    // A swipe to the left across the row, then a tap on its delete button.
    bool deleteRow(const std::shared_ptr<ui::TableView>& table, const ui::IndexPath& indexPath);
    // The text of each row that has a cell, top to bottom.
    std::vector<std::string> visibleRowTexts(const std::shared_ptr<ui::TableView>& table) const;

    // The same for an item of a collection view.
    bool tapItem(const std::shared_ptr<ui::CollectionView>& collection, const ui::IndexPath& indexPath);
    // The items that have cells, in order.
    std::vector<ui::IndexPath> visibleItems(const std::shared_ptr<ui::CollectionView>& collection) const;

    // Spins the component to the row as a finger does: a vertical drag on
    // its wheel by whole rows (the delegate hears didSelectRow).
    bool pickRow(const std::shared_ptr<ui::PickerView>& picker, size_t component, size_t row);

    // Controllers and bars, each followed by a settle. A bar button item is
    // tapped through the view its bar shows it with; an item in no bar, a
    // space or a disabled item fails, named by its title.
    bool tap(const std::shared_ptr<ui::BarButtonItem>& item);
    // Taps the tab's view in the tab bar of the top-most window that has one.
    bool selectTab(size_t index);
    // Taps the navigation bar's back button; fails when it shows none.
    bool tapBackButton(const std::shared_ptr<ui::NavigationController>& nav);
    // Turns the interface to the orientation (ui::InterfaceOrientationPortrait
    // 1, ...PortraitUpsideDown 2, ...LandscapeRight 3, ...LandscapeLeft 4)
    // when the top full-screen controller supports it and agrees to turn:
    // the device's orientation notification, the status bar's orientation,
    // the rotation calls to every controller of the visible windows (the
    // old form's didRotate 0.3 s of the clock later), the windows' bounds
    // turned and laid out, and the keyboard told. False, with nothing
    // changed, when the controller refuses.
    bool rotate(int orientation);
    // A swipe from the left edge: pops (animated) only while the pop
    // gesture is enabled and the stack holds two or more; false otherwise.
    bool swipeBack(const std::shared_ptr<ui::NavigationController>& nav);
    // The application's memory-warning notification and its delegate's
    // call, then didReceiveMemoryWarning on every controller of the
    // visible windows whose view is loaded.
    bool receiveMemoryWarning();
    // Another application hands over the URL: the application delegate's
    // answer (false without a delegate).
    bool openURL(const URL& url, const std::optional<std::string>& sourceApplication);
    // The controller a user sees on top in the key window: through tab bar
    // controllers' selected tabs, navigation stacks' tops and presentations.
    std::shared_ptr<ui::ViewController> topViewController() const;
    std::vector<std::shared_ptr<ui::ViewController>>
    navigationStack(const std::shared_ptr<ui::NavigationController>& nav) const;
    // The key window's root controller, then each controller presented over
    // the one before (from wherever in its tree the presenter is).
    std::vector<std::shared_ptr<ui::ViewController>> presentedChain() const;
    // The URLs the application opened, in order.
    std::vector<std::string> openedURLs() const;

    // The platform's own alerts on screen.
    std::vector<std::shared_ptr<ui::AlertView>> visibleAlerts() const;
    // Alerts the application draws itself, as a user sees them: the visible
    // windows between the status bar's level and the keyboard's that show a
    // button a finger can reach (a dimming window with nothing to press is
    // not one), the top-most first. Their buttons are found by title with
    // find(window, {.text = ...}) and tapped like any other.
    std::vector<std::shared_ptr<ui::Window>> visibleAlertWindows() const;
    // The top-most of those windows that shows the text (an alert by its
    // title, message or a button); none when no alert on screen shows it.
    std::shared_ptr<ui::Window> alertWindowShowing(const std::string& text) const;

    // Alerts, sheets, popovers and web pages. A button is found by its title
    // on the newest alert or sheet on screen; a title that is missing or
    // shown twice fails (the index form tells such buttons apart). Alerts:
    // the tap is queued on the main queue (the delegate's click, then the
    // dismissal), then the driver settles. Sheets: the button's view is
    // tapped through hit testing, then the driver settles; the did-dismiss
    // call comes once the clock passes the sheet's transition.
    bool tapAlertButton(const std::string& title);
    bool tapAlertButtonAtIndex(size_t index);
    bool chooseSheetButton(const std::string& title);
    bool chooseSheetButtonAtIndex(size_t index);
    // A tap on the screen beside the top-most popover (a tablet's sheet
    // included); fails when none is shown.
    bool tapOutside();
    // A link of the page tapped: the web view asks its delegate with the
    // link navigation type and loads when it agrees. Fails for a web view
    // in no visible window.
    bool followLink(const std::shared_ptr<ui::WebView>& webView, const std::string& url);
    // The sheets on screen, in the order they appeared.
    std::vector<std::shared_ptr<ui::ActionSheet>> visibleSheets() const;
    // A text dump of the visible windows and their views, with frames,
    // texts and flags.
    std::string windowTree() const;

    // A PNG of the whole screen: every visible window by level, alerts
    // included, at the screen's scale; written atomically, 0600.
    bool snapshot(const std::string& path) const;
    // Writes `name` into $ZAZ_SNAPSHOT_DIR, only when that is set. Names come
    // from script files: one path component ending in ".png", nothing else
    // (refused and logged).
    bool snapshotIfEnabled(const std::string& name) const;
    // Whether the name may be a snapshot's file name.
    static bool isSafeSnapshotName(const std::string& name);

    // Reports a failure (with the window tree) to the handler.
    void fail(const std::string& message) const;

    // Typing into a text field or text view as a user does: the input is
    // tapped first when it is not editing (a hidden, disabled or covered
    // one, the keyboard included, fails); then each character asks the
    // delegate with the current selection and, when accepted, replaces it
    // (caret after it, one editingChanged); a refused one changes nothing.
    // True when every change was accepted. A failure never names the text
    // of a secure field.
    bool type(const std::shared_ptr<ui::View>& input, const std::string& text);
    // The delete key: the selection, else the character before the caret.
    bool deleteBackward(const std::shared_ptr<ui::View>& input);
    // Selects the range (clamped to the text) in the input, tapping it
    // first when it is not editing.
    bool select(const std::shared_ptr<ui::View>& input, ui::TextRange range);
    // Puts the text on the pasteboard and pastes it over the selection: one
    // change for the delegate.
    bool paste(const std::shared_ptr<ui::View>& input, const std::string& text);
    // The return key of the editing field: the delegate's shouldReturn, then
    // editingDidEndOnExit. Fails when the field is not editing.
    bool pressReturn(const std::shared_ptr<ui::TextField>& field);
    // Taps the centre of the first rectangle of the label's link to the URL;
    // fails when the label has no such link or it is not shown.
    bool tapLink(const std::shared_ptr<ui::LinkLabel>& label, const std::string& url);
    // In screen coordinates; below the screen while hidden.
    ui::Rect keyboardFrame() const;

    // The handler installed now (none: failures are logged), so a caller
    // that takes the failures for a while can put it back.
    static FailureHandler failureHandler();
    // The view a finger at the point of the view (none: its centre) would
    // touch: the top-most window's hit test there, as tap() makes it; none
    // when nothing takes touches there.
    std::shared_ptr<ui::View> viewTouchedAt(const std::shared_ptr<ui::View>& view,
                                            std::optional<ui::Point> pointInView = std::nullopt) const;

    // Inputs from outside the application, each followed by a settle: the
    // system output volume (clamped to [0, 1], with its notification), one
    // significant location change for every monitoring location manager,
    // the sign-in provider's answers, and a movie player's outside events.
    bool setVolume(double volume);
    bool simulateLocationChange();
    signin::ProviderScript& providerScript();
    media::MoviePlayerScript movieScript(const std::shared_ptr<media::MoviePlayer>& player);

    // Share sheets as a user answers them, each followed by the clock passing
    // the transitions: an activity sheet's entry (or Cancel) tapped; an
    // application of the open-in menu chosen, or the menu's Cancel; the mail
    // composer's Cancel (0), Save (1) or Send (2) tapped, or the transport's
    // failure (3); the printer options' Print or Cancel; the social kit's
    // sheet entry or Cancel. Each fails when its sheet is not on screen.
    // (Backspace on a picker's empty text is deleteBackward above.)
    bool chooseActivity(const std::string& title);
    bool cancelActivitySheet();
    bool chooseOpenInApplication(const std::string& name);
    bool dismissOpenInMenu();
    bool finishMail(int result);
    bool finishPrint(bool printed);
    bool chooseShareEntry(const std::string& title);
    bool cancelShareSheet();
    // The Outbox's files (full paths, by name): what was mailed, printed or
    // shared.
    std::vector<std::string> outbox() const;
    // The entries of the activity sheet on screen, in order; empty when none.
    std::vector<std::string> visibleActivityEntries() const;
    std::shared_ptr<shareui::ActivityViewController> visibleActivitySheet() const;
    std::shared_ptr<shareui::MailComposeViewController> visibleMailComposer() const;

private:
    struct Reached {
        std::shared_ptr<ui::Window> window; // the top-most window there
        ui::Point local;                    // in that window's coordinates
        std::shared_ptr<ui::View> view;
        ui::Point inView;
    };
    // Where a finger reaches the view at the point (none: its centre),
    // after the checks a user's eye makes; none (and a failure naming why)
    // when it cannot.
    std::optional<Reached> reach(const std::string& action, const std::shared_ptr<ui::View>& view,
                                 std::optional<ui::Point> pointInView) const;
    // One finger: down where reached, held for `holdSeconds` of the clock,
    // moved through `path` (the view's coordinates) with `stepSeconds`
    // before each move, and lifted at the last point.
    bool touch(const Reached& at, const std::vector<ui::Point>& path, double holdSeconds, double stepSeconds,
               size_t tapCount);
    // A finger's identifier no other finger had.
    static uint64_t nextTouchIdentifier();
    // Drags the scroll view until the rectangle (content coordinates)
    // shows whole.
    bool scrollToShow(const std::string& action, const std::shared_ptr<ui::ScrollView>& view, const ui::Rect& rect);
    bool stroke(const std::string& action, const std::shared_ptr<ui::ScrollView>& view, ui::Point translation,
                double velocity);
};

} // namespace fw::uidriver
