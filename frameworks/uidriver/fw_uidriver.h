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
    // A text dump of the visible windows and their views, with frames,
    // texts and flags.
    std::string windowTree() const;

    // A PNG of the key window and every visible window above it, alerts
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

    // Inputs from outside the application, each followed by a settle: the
    // system output volume (clamped to [0, 1], with its notification), one
    // significant location change for every monitoring location manager,
    // the sign-in provider's answers, and a movie player's outside events.
    bool setVolume(double volume);
    bool simulateLocationChange();
    signin::ProviderScript& providerScript();
    media::MoviePlayerScript movieScript(const std::shared_ptr<media::MoviePlayer>& player);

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
