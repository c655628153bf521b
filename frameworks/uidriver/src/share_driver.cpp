// The share sheets as a user answers them: every choice is a tap on what
// the sheet shows, hit-tested like any other; the clock then passes the
// transitions it started (the sheet's dismissal, the composer's
// presentation).
#include <algorithm>

#include "fw_shareui.h"
#include "fw_social.h"
#include "fw_uidriver.h"

namespace fw::uidriver {

namespace {

// Long enough for a dismissal followed by a presentation.
constexpr double kTransitionsSeconds = 1.0;

// Walks the whole presented chain and keeps the last match, so with several of the type the one
// furthest along wins. A controller whose view is not loaded is passed over without being asked
// for that view, and one outside a window does not count as shown. Returns null when nothing
// matches.
template <class T>
std::shared_ptr<T> presentedOfType(const UiDriver& driver)
{
    std::shared_ptr<T> found;
    for (const auto& vc : driver.presentedChain()) {
        if (auto cast = std::dynamic_pointer_cast<T>(vc); cast && cast->isViewLoaded() && cast->view()->window()) {
            found = cast;
        }
    }
    return found;
}

// Looks for a button with this title below root and taps it. The text in what opens the failure
// message, as in "the activity sheet shows no Cancel". The clock is left to the callers, which
// advance or settle after a successful tap.
bool tapButton(UiDriver& driver, const std::shared_ptr<ui::View>& root, const std::string& title,
               const std::string& what)
{
    std::shared_ptr<ui::View> button = driver.find(root, Match{.text = title, .type = &isA<ui::Button>});
    if (!button) {
        driver.fail(what + " shows no " + title);
        return false;
    }
    return driver.tap(button);
}

bool newestSheetTitled(const UiDriver& driver, const std::string& title)
{
    const auto sheets = driver.visibleSheets();
    // The emptiness test must come first, as back() needs an element. An older sheet with the
    // title does not count while a newer one lies above it.
    return !sheets.empty() && sheets.back()->title() == title;
}

} // namespace

std::shared_ptr<shareui::ActivityViewController> UiDriver::visibleActivitySheet() const
{
    // A tablet's sheet is a popover's content; the newest one on screen.
    const auto popovers = ui::PopoverController::visiblePopovers();
    // Popovers are searched from the back of the list and before the presented chain, so a sheet
    // in a popover wins over one presented in the usual way.
    for (auto it = popovers.rbegin(); it != popovers.rend(); ++it) {
        if (auto sheet = std::dynamic_pointer_cast<shareui::ActivityViewController>((*it)->contentViewController())) {
            return sheet;
        }
    }
    return presentedOfType<shareui::ActivityViewController>(*this);
}

std::shared_ptr<shareui::MailComposeViewController> UiDriver::visibleMailComposer() const
{
    return presentedOfType<shareui::MailComposeViewController>(*this);
}

// An empty list can mean either that no sheet is shown or that the sheet has no entries.
std::vector<std::string> UiDriver::visibleActivityEntries() const
{
    std::vector<std::string> titles;
    if (auto sheet = visibleActivitySheet()) {
        for (const auto& [type, title] : sheet->entries()) {
            titles.push_back(title);
        }
    }
    return titles;
}

bool UiDriver::chooseActivity(const std::string& title)
{
    auto sheet = visibleActivitySheet();
    if (!sheet) {
        fail("chooseActivity: no activity sheet is shown");
        return false;
    }
    const std::vector<std::string> entries = visibleActivityEntries();
    // Two entries with one title would leave it to the search which of them is tapped, so anything
    // but a single match is refused and the count reported.
    if (std::count(entries.begin(), entries.end(), title) != 1) {
        fail("chooseActivity: the sheet shows " + std::to_string(std::count(entries.begin(), entries.end(), title)) +
             " entries titled " + title);
        return false;
    }
    return tapButton(*this, sheet->view(), title, "the activity sheet") && advance(kTransitionsSeconds);
}

bool UiDriver::cancelActivitySheet()
{
    auto sheet = visibleActivitySheet();
    if (!sheet) {
        fail("cancelActivitySheet: no activity sheet is shown");
        return false;
    }
    return tapButton(*this, sheet->view(), "Cancel", "the activity sheet") && advance(kTransitionsSeconds);
}

// The menu is recognised by its title alone. That check has to come before chooseSheetButton(),
// which presses a button on whatever action sheet is newest.
bool UiDriver::chooseOpenInApplication(const std::string& name)
{
    if (!newestSheetTitled(*this, "Open in")) {
        fail("chooseOpenInApplication: no open-in menu is shown");
        return false;
    }
    return chooseSheetButton(name) && advance(kTransitionsSeconds);
}

bool UiDriver::dismissOpenInMenu()
{
    if (!newestSheetTitled(*this, "Open in")) {
        fail("dismissOpenInMenu: no open-in menu is shown");
        return false;
    }
    return chooseSheetButton("Cancel") && advance(kTransitionsSeconds);
}

// Results 0, 1 and 2 are answered by tapping a button, so the composer goes through its own
// handling. The failed result is handed to the composer directly, and other values are refused.
bool UiDriver::finishMail(int result)
{
    auto composer = visibleMailComposer();
    if (!composer) {
        fail("finishMail: no mail composer is shown");
        return false;
    }
    // The order is part of the contract, because the result is the index: 1 taps Save.
    static const char* const buttons[] = {"Cancel", "Save", "Send"};
    if (result >= 0 && result <= 2) {
        return tapButton(*this, composer->view(), buttons[result], "the mail composer") &&
               advance(kTransitionsSeconds);
    }
    if (result != static_cast<int>(shareui::MailComposeResult::failed)) {
        fail("finishMail: a result is 0 to 3");
        return false;
    }
    // No button fails a mail: the transport does.
    composer->finishWithResult(shareui::MailComposeResult::failed);
    return advance(kTransitionsSeconds);
}

// The options have a window of their own, so the search starts from that window and not from the
// presented chain.
bool UiDriver::finishPrint(bool printed)
{
    std::shared_ptr<ui::Window> options = shareui::PrintInteractionController::sharedPrintController()->optionsWindow();
    if (!options) {
        fail("finishPrint: no printer options are shown");
        return false;
    }
    return tapButton(*this, options, printed ? "Print" : "Cancel", "the printer options") && settle();
}

// ShareKit is asked just whether its sheet is up; the tap itself goes through chooseSheetButton(),
// so the title must belong to the newest action sheet.
bool UiDriver::chooseShareEntry(const std::string& title)
{
    if (!social::ShareKit::shared().visibleSheet()) {
        fail("chooseShareEntry: no share sheet is shown");
        return false;
    }
    return chooseSheetButton(title) && advance(kTransitionsSeconds);
}

bool UiDriver::cancelShareSheet()
{
    if (!social::ShareKit::shared().visibleSheet()) {
        fail("cancelShareSheet: no share sheet is shown");
        return false;
    }
    return chooseSheetButton("Cancel") && advance(kTransitionsSeconds);
}

// Joins each file name to the Outbox folder under the caches directory and keeps the order in
// which outboxFiles() lists them.
std::vector<std::string> UiDriver::outbox() const
{
    std::vector<std::string> paths;
    const std::string folder = FileManager::cachesDirectory() + "/Outbox";
    for (const std::string& name : shareui::outboxFiles()) {
        paths.push_back(folder + "/" + name);
    }
    return paths;
}

} // namespace fw::uidriver
