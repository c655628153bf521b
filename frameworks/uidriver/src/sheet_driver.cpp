// Alerts, action sheets, popovers and web pages, as a user answers them.
#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_uidriver.h"

namespace fw::uidriver {

namespace {

// The quotes make an empty title visible in a message, as "".
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The titles, for a failure that must say what was there instead.
template <class Titled>
std::string buttonList(const Titled& titled, int64_t count)
{
    // Titles OK and Cancel give [0] "OK" [1] "Cancel", each with a leading space so that the list
    // can follow a colon. The numbers are the ones that the methods taking an index expect.
    std::string out;
    for (int64_t i = 0; i < count; ++i) {
        out += fw::format(" [%lld] ", static_cast<long long>(i)) + quoted(titled(i));
    }
    return out.empty() ? std::string(" none") : out;
}

// The one index shown with the title; none (and the reason) when there is
// none or more than one.
std::optional<int64_t> onlyIndex(const std::vector<int64_t>& found, std::string& why)
{
    // The reason is written just when nothing is returned, so a caller reads it after a failure
    // and not otherwise. Several matches are refused rather than settled by order, since pressing
    // the wrong button could go unnoticed.
    if (found.empty()) {
        why = "no button has that title";
        return std::nullopt;
    }
    if (found.size() > 1) {
        why = fw::format("%zu buttons have that title (a missing text?); tell them apart by index", found.size());
        return std::nullopt;
    }
    return found.front();
}

} // namespace

std::vector<std::shared_ptr<ui::ActionSheet>> UiDriver::visibleSheets() const
{
    return ui::SheetRegistry::shared().visibleSheets();
}

namespace {

// The index must already be in range; both callers make sure of it. A disabled button is reported
// as a failure and not pressed.
bool pressAlertButton(UiDriver& driver, const std::string& action, const std::shared_ptr<ui::AlertView>& alert,
                      int64_t index)
{
    if (!alert->isButtonEnabledAtIndex(index)) {
        driver.fail(action + ": the button " + quoted(alert->buttonTitleAtIndex(index).value_or("")) + " of alert " +
                    quoted(alert->title()) + " is disabled");
        return false;
    }
    // The press is queued on the main queue rather than made from here, so settle() has to follow.
    // The lambda holds its own shared pointer, which keeps the alert alive until the press has
    // run.
    dispatch::async(dispatch::mainQueue(), [alert, index] { alert->tapButtonAtIndex(index); });
    return driver.settle();
}

} // namespace

bool UiDriver::tapAlertButton(const std::string& title)
{
    const std::string action = "tapAlertButton(" + quoted(title) + ")";
    const auto alerts = visibleAlerts();
    if (alerts.empty()) {
        fail(action + ": no alert is shown");
        return false;
    }
    // With several alerts up, the last in the list is the one answered; the others are not
    // searched for the title.
    const std::shared_ptr<ui::AlertView> alert = alerts.back();
    std::vector<int64_t> found;
    for (int64_t i = 0; i < alert->numberOfButtons(); ++i) {
        // A button without a title matches no text, not even an empty one, because an empty
        // optional differs from every string. In the failure list both appear as "".
        if (alert->buttonTitleAtIndex(i) == title) {
            found.push_back(i);
        }
    }
    std::string why;
    const std::optional<int64_t> index = onlyIndex(found, why);
    if (!index) {
        fail(
            action + ": on alert " + quoted(alert->title()) + " " + why + "; its buttons:" +
            buttonList([&](int64_t i) { return alert->buttonTitleAtIndex(i).value_or(""); }, alert->numberOfButtons()));
        return false;
    }
    return pressAlertButton(*this, action, alert, *index);
}

bool UiDriver::tapAlertButtonAtIndex(size_t index)
{
    const std::string action = fw::format("tapAlertButtonAtIndex(%zu)", index);
    const auto alerts = visibleAlerts();
    if (alerts.empty()) {
        fail(action + ": no alert is shown");
        return false;
    }
    const std::shared_ptr<ui::AlertView> alert = alerts.back();
    // Checked here because pressAlertButton() uses the index as it is. With two buttons, 0 and 1
    // pass and 2 is refused.
    if (static_cast<int64_t>(index) >= alert->numberOfButtons()) {
        fail(action + ": alert " + quoted(alert->title()) +
             fw::format(" has %lld buttons", static_cast<long long>(alert->numberOfButtons())));
        return false;
    }
    return pressAlertButton(*this, action, alert, static_cast<int64_t>(index));
}

// Presses a button of the newest action sheet by its title. Unlike an alert's button, it is tapped
// through its view, so a button without a view cannot be chosen.
bool UiDriver::chooseSheetButton(const std::string& title)
{
    const std::string action = "chooseSheetButton(" + quoted(title) + ")";
    const auto sheets = visibleSheets();
    if (sheets.empty()) {
        fail(action + ": no action sheet is shown");
        return false;
    }
    const std::shared_ptr<ui::ActionSheet> sheet = sheets.back();
    // Only what the sheet shows: a tablet's cancel button is not there.
    std::vector<int64_t> found;
    // The index kept is the sheet's own, hidden buttons included. If Delete is 0 and a Cancel
    // without a view is 1, asking for Cancel finds nothing.
    for (int64_t i = 0; i < sheet->numberOfButtons(); ++i) {
        if (sheet->buttonViewAtIndex(i) && sheet->buttonTitleAtIndex(i) == title) {
            found.push_back(i);
        }
    }
    std::string why;
    const std::optional<int64_t> index = onlyIndex(found, why);
    if (!index) {
        fail(action + ": on sheet " + quoted(sheet->title()) + " " + why + "; its buttons shown:" +
             buttonList(
                 [&](int64_t i) {
                     // Hidden buttons stay in the list with a placeholder, so the numbers beside
                     // the others still fit chooseSheetButtonAtIndex().
                     return sheet->buttonViewAtIndex(i) ? sheet->buttonTitleAtIndex(i).value_or("") : "(not shown)";
                 },
                 sheet->numberOfButtons()));
        return false;
    }
    return tap(sheet->buttonViewAtIndex(*index)) && settle();
}

bool UiDriver::chooseSheetButtonAtIndex(size_t index)
{
    const std::string action = fw::format("chooseSheetButtonAtIndex(%zu)", index);
    const auto sheets = visibleSheets();
    if (sheets.empty()) {
        fail(action + ": no action sheet is shown");
        return false;
    }
    const std::shared_ptr<ui::ActionSheet> sheet = sheets.back();
    const std::shared_ptr<ui::Button> button = sheet->buttonViewAtIndex(static_cast<int64_t>(index));
    // A missing view is the one test for a bad index and for a button that is not shown. The
    // message tells the two apart by comparing the index with the sheet's cancel button.
    if (!button) {
        fail(action + ": sheet " + quoted(sheet->title()) +
             (static_cast<int64_t>(index) == sheet->cancelButtonIndex() ? " does not show its cancel button"
                                                                        : " has no such button"));
        return false;
    }
    return tap(button) && settle();
}

// Taps beside the newest popover, on its backdrop. The result tells whether the tap went through,
// not whether the popover closed.
bool UiDriver::tapOutside()
{
    const auto popovers = ui::PopoverController::visiblePopovers();
    if (popovers.empty()) {
        fail("tapOutside: no popover (nor a tablet's action sheet) is shown");
        return false;
    }
    const std::shared_ptr<ui::PopoverController> popover = popovers.back();
    const std::shared_ptr<ui::View> backdrop = popover->backdrop();
    if (!backdrop) {
        fail("tapOutside: the popover has no backdrop");
        return false;
    }
    // The first of a few places on the screen where the backdrop itself
    // takes the finger (not the panel, not its arrow).
    const ui::Rect b = backdrop->bounds();
    // The places are in the backdrop's own coordinates, near its corners and the middles of its
    // top and bottom edges. For a backdrop of 1024 by 768 at the origin, the first is (15, 40) and
    // the last (512, 753).
    const ui::Point places[] = {{b.minX() + 15, b.minY() + 40}, {b.maxX() - 15, b.minY() + 40},
                                {b.minX() + 15, b.maxY() - 15}, {b.maxX() - 15, b.maxY() - 15},
                                {b.midX(), b.minY() + 40},      {b.midX(), b.maxY() - 15}};
    for (const ui::Point& p : places) {
        // The hit test must return the backdrop itself, since another view there would take the
        // tap instead. The first place that passes is used, and a tap that fails is not tried
        // again elsewhere.
        if (backdrop->hitTest(p) == backdrop) {
            return tapAt(backdrop, p) && settle();
        }
    }
    fail("tapOutside: the popover covers the screen; there is nowhere outside it to tap");
    return false;
}

// Hands the address to the web view directly instead of sending a touch, and does not check that
// the page holds such a link.
bool UiDriver::followLink(const std::shared_ptr<ui::WebView>& webView, const std::string& url)
{
    const std::string action = "followLink(" + quoted(url) + ")";
    if (!webView) {
        fail(action + ": no web view");
        return false;
    }
    const std::shared_ptr<ui::Window> window = webView->window();
    // The view must be in a window, and neither of the two may be hidden. The window is tested for
    // null before it is asked whether it is hidden.
    if (!window || window->isHidden() || webView->isHidden()) {
        fail(action + ": " + webView->describe() + " is not shown");
        return false;
    }
    // The text is parsed before the web view is touched, so a malformed address fails without any
    // effect on the page.
    const std::optional<URL> parsed = URL::fromString(url);
    if (!parsed) {
        fail(action + ": not a URL");
        return false;
    }
    webView->followLink(*parsed);
    return settle();
}

} // namespace fw::uidriver
