/*
 * Parses a line-based UI script and runs it against a UiDriver. Script::parse takes each line
 * through parseLine, which splits it into tokens, looks the first word up in kGrammar and fills a
 * ScriptCommand. Script::run then hands the commands in order to a Runner, which finds views in
 * the visible windows and acts on them through the driver. Parsing touches no user interface and
 * refuses the whole script at its first bad line, while running needs the main thread and stops at
 * the first failing command. The hook behind the open command is process-wide state under a mutex,
 * and run swaps the driver's shared failure handler for its own until it returns.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_uidriver_script.h"

namespace fw::uidriver {

namespace {

using Kind = ScriptCommand::Kind;

// Guards g_openHook, which setOpenHook writes and Runner::open reads. It is held just long enough
// to move or copy the hook, never while the hook runs.
std::mutex g_hookMutex;
// One hook for the whole process, shared by all scripts. While it is empty, the open command fails
// with a reason instead of calling anything.
Script::OpenHook g_openHook;

// ---- reading ----------------------------------------------------------------

// Bounds on the numbers a line may carry: a count names a tab, a section, a
// row or an item; a scroll moves by at most this many points each way.
constexpr size_t kMaxCountDigits = 9;
// Eighteen digits at most give 999999999999999999, which is below the int64_t limit of about
// 9.22e18, so converting a tag cannot overflow. The nine digits of a count fit a 32-bit size_t in
// the same way.
constexpr size_t kMaxTagDigits = 18;
// parseDecimal alone would let through values up to nine whole digits, so checkCommand applies
// this tighter bound to scroll.
constexpr double kMaxScrollPoints = 100000;

// One piece of a line. The kind is kept apart from the value so that a quoted "tap" or "#5" stays
// a text and is not taken for a command or a tag.
struct Token {
    enum class Kind { word, text, tag };
    Kind kind = Kind::word;
    // For a text this is the content without its outer quotes and with escapes resolved; for a tag
    // it still includes the leading #.
    std::string value;
    // Meaningful only when kind is tag; it stays 0 otherwise.
    int64_t tag = 0;
};

// Tab is the one control character that parseLine lets through, and here it separates tokens just
// as a space does.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Compares against the ASCII range instead of calling std::isdigit, so the locale has no say and a
// negative char (a UTF-8 byte where char is signed) is simply not a digit.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Splits a line into words, quoted texts (\" and \\ the only escapes) and
// tags (# and digits); false and why for anything else.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& why)
{
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        Token token;
        // A text runs to its closing quote and may hold blanks. For example, "say \"hi\"" becomes
        // say "hi". Inside a text // and # are ordinary characters.
        if (line[i] == '"') {
            token.kind = Token::Kind::text;
            bool closed = false;
            for (++i; i < line.size(); ++i) {
                const char c = line[i];
                if (c == '"') {
                    closed = true;
                    // The break skips the loop's own increment, so the closing quote has to be
                    // stepped over here; otherwise the check below would see the quote itself and
                    // refuse every quoted text.
                    ++i;
                    break;
                }
                if (c == '\\') {
                    // Both tests are needed in this order: a backslash as the last character has
                    // nothing after it to look at. An unknown escape such as \n is refused, not
                    // passed on as a plain n.
                    if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
                        why = "a backslash in a quoted text must be followed by \" or \\";
                        return false;
                    }
                    token.value += line[++i];
                    continue;
                }
                token.value += c;
            }
            if (!closed) {
                why = "a quoted text is not closed";
                return false;
            }
            // Keeps "a"b from being read as two arguments without a space between them.
            if (i < line.size() && !isBlank(line[i])) {
                why = "a quoted text must be followed by a space or the end of the line";
                return false;
            }
        } else {
            const size_t start = i;
            while (i < line.size() && !isBlank(line[i])) {
                ++i;
            }
            // The word has at least one character, because the outer loop has already skipped
            // blanks; that is what makes reading value[0] below valid.
            token.value = std::string(line.substr(start, i - start));
            if (token.value.find('"') != std::string::npos) {
                why = "a quote inside a word";
                return false;
            }
            if (token.value[0] == '#') {
                const std::string digits = token.value.substr(1);
                // The length is checked before conversion, so a lone # and a tag of 19 digits are
                // both refused and from_chars below only sees input it can hold. That is why its
                // result is not examined.
                bool allDigits = !digits.empty() && digits.size() <= kMaxTagDigits;
                for (const char c : digits) {
                    allDigits = allDigits && isDigit(c);
                }
                if (!allDigits) {
                    why = fw::format("a tag is # followed by 1 to %zu digits", kMaxTagDigits);
                    return false;
                }
                token.kind = Token::Kind::tag;
                std::from_chars(digits.data(), digits.data() + digits.size(), token.tag);
            }
        }
        out.push_back(std::move(token));
    }
    return true;
}

// Accepts digits only, so a sign, a point or an empty word gives false and leaves out untouched.
// Leading zeros are allowed: 007 is 7.
bool parseCount(const std::string& word, size_t& out)
{
    if (word.empty() || word.size() > kMaxCountDigits) {
        return false;
    }
    for (const char c : word) {
        if (!isDigit(c)) {
            return false;
        }
    }
    std::from_chars(word.data(), word.data() + word.size(), out);
    return true;
}

// A plain decimal: an optional minus, digits, and a fraction; no exponent,
// no infinity.
bool parseDecimal(const std::string& word, double& out)
{
    // Scans the word by hand first, counting digits on each side of the point. For -12.50 the scan
    // starts at 1, finds two whole and two fraction digits and ends at the word's length.
    size_t i = word.empty() || word[0] != '-' ? 0 : 1;
    size_t whole = 0;
    size_t fraction = 0;
    for (; i < word.size() && isDigit(word[i]); ++i) {
        ++whole;
    }
    if (i < word.size() && word[i] == '.') {
        for (++i; i < word.size() && isDigit(word[i]); ++i) {
            ++fraction;
        }
    }
    // Stopping short of the end means a stray character, as in 1e5 or 2.5x. A digit is required
    // before the point and, if there is a point, after it, so .5 and 5. are refused while 0.5 and
    // 5 pass. Each side may have at most nine digits.
    if (i != word.size() || whole == 0 || whole > 9 || fraction > 9 || (word.find('.') != std::string::npos && fraction == 0)) {
        return false;
    }
    return std::from_chars(word.data(), word.data() + word.size(), out).ec == std::errc();
}

// Argument letters: s a quoted text, t a quoted text or a tag, n a count,
// d a decimal, o an orientation, f a file name or path (a word or a quoted
// text), w a secret's name (a word).
struct Grammar {
    // The tables and parseLine compare this exactly, so command names are case-sensitive.
    const char* name;
    Kind kind;
    // One letter per argument, in order. The string's length is also the number of arguments the
    // command takes, so an empty string means none.
    const char* arguments;
    // Shown to the script's writer in the messages for a wrong number of arguments or an argument
    // that does not fit.
    const char* usage;
};

// The single list of commands. Each letter used here needs a case in takeArgument; besides the
// letters named above, m is a mail result, p a print result and x a swipe direction. A new row
// also needs a case in Runner::step, and one in checkCommand if its values have bounds or have to
// move to another field.
constexpr Grammar kGrammar[] = {
    {"tap", Kind::tap, "t", "tap \"text\" or tap #tag"},
    {"tab", Kind::tab, "n", "tab index"},
    {"type", Kind::type, "ss", "type \"placeholder\" \"text\""},
    {"return", Kind::returnKey, "", "return"},
    {"choose", Kind::choose, "s", "choose \"button title\""},
    {"row", Kind::row, "nn", "row section row"},
    {"item", Kind::item, "nn", "item section item"},
    {"scroll", Kind::scroll, "dd", "scroll dx dy"},
    {"rotate", Kind::rotate, "o", "rotate portrait|landscape"},
    {"wait", Kind::wait, "d", "wait seconds"},
    {"settle", Kind::settle, "", "settle"},
    {"snapshot", Kind::snapshot, "f", "snapshot name.png"},
    {"expect", Kind::expect, "s", "expect \"text\""},
    {"open", Kind::open, "f", "open path"},
    {"mail", Kind::mail, "m", "mail sent|saved|cancelled|failed"},
    {"print", Kind::print, "p", "print done|cancel"},
    {"secret", Kind::secret, "sw", "secret \"placeholder\" name"},
    {"back", Kind::back, "", "back"},
    {"swipe", Kind::swipe, "x", "swipe next|previous"},
};

// A secret's name: letters, digits, '.', '_' and '-'.
bool isSecretName(const std::string& name)
{
    // The length test counts bytes, which equals characters here, since the loop below admits only
    // ASCII.
    if (name.empty() || name.size() > Script::kMaxSecretNameBytes) {
        return false;
    }
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !isDigit(c) && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

// One argument into the command; false and why when it does not fit.
bool takeArgument(char letter, const Token& token, ScriptCommand& command, size_t& counts, size_t& decimals,
                  std::string& why)
{
    // The token's kind decides as much as its value: counts, decimals and keywords must be bare
    // words, so wait "2" is refused although the quoted text holds a number.
    const bool quoted = token.kind == Token::Kind::text;
    const bool word = token.kind == Token::Kind::word;
    switch (letter) {
    case 's':
    case 't':
    case 'f':
        // Only t takes a tag. For s or f a tag falls through to the refusal below, so a file whose
        // name starts with # has to be quoted.
        if (token.kind == Token::Kind::tag && letter == 't') {
            command.tag = token.tag;
            return true;
        }
        if (!quoted && !(word && letter == 'f')) {
            why = letter == 'f' ? "expected a name" : "expected a quoted text";
            return false;
        }
        // An empty text has to be refused because the assignment after it uses
        // command.text.empty() to tell the first text from the second. With type "Name" "Ann",
        // Name goes to text and Ann to text2; an empty first text would be overwritten by the
        // second.
        if (token.value.empty()) {
            why = "an empty text";
            return false;
        }
        (command.text.empty() ? command.text : command.text2) = token.value;
        return true;
    // The caller's counter sends the first count to section and the second to index, so row 1 3
    // gives section 1 and index 3. A lone count also lands in section, and checkCommand moves it
    // for tab.
    case 'n': {
        size_t value = 0;
        if (!word || !parseCount(token.value, value)) {
            why = fw::format("expected a count of at most %zu digits", kMaxCountDigits);
            return false;
        }
        (counts++ == 0 ? command.section : command.index) = value;
        return true;
    }
    // Works like the counts: the first decimal goes to dx and the second to dy. For wait the lone
    // value sits in dx until checkCommand moves it to seconds.
    case 'd': {
        double value = 0;
        if (!word || !parseDecimal(token.value, value)) {
            why = "expected a decimal number such as 2.5";
            return false;
        }
        (decimals++ == 0 ? command.dx : command.dy) = value;
        return true;
    }
    case 'o':
        if (word && token.value == "portrait") {
            command.orientation = ui::InterfaceOrientationPortrait;
            return true;
        }
        if (word && token.value == "landscape") {
            command.orientation = ui::InterfaceOrientationLandscapeRight;
            return true;
        }
        why = "expected portrait or landscape";
        return false;
    case 'm': {
        // The position in this array is the number that step passes to finishMail: cancelled is 0,
        // saved 1, sent 2 and failed 3. The order therefore matters and differs from the order in
        // the usage text.
        static const char* const results[] = {"cancelled", "saved", "sent", "failed"};
        for (int i = 0; i < 4; ++i) {
            if (word && token.value == results[i]) {
                command.index = static_cast<size_t>(i);
                return true;
            }
        }
        why = "expected sent, saved, cancelled or failed";
        return false;
    }
    case 'w':
        if (!word || !isSecretName(token.value)) {
            why = fw::format("expected a secret's name: at most %zu letters, digits, '.', '_' and '-'",
                             Script::kMaxSecretNameBytes);
            return false;
        }
        // Written straight to text2, because text already holds the placeholder. This is only the
        // secret's name; its value is asked for when the command runs.
        command.text2 = token.value;
        return true;
    case 'x':
        if (word && (token.value == "next" || token.value == "previous")) {
            // 1 stands for next and 0 for previous; step turns it back into a bool by comparing
            // with 1. The print result below uses 1 for done in the same way.
            command.index = token.value == "next" ? 1 : 0;
            return true;
        }
        why = "expected next or previous";
        return false;
    case 'p':
        if (word && (token.value == "done" || token.value == "cancel")) {
            command.index = token.value == "done" ? 1 : 0;
            return true;
        }
        why = "expected done or cancel";
        return false;
    default:
        why = "unknown argument kind";
        return false;
    }
}

// The checks that need the whole command: the bounds of each kind.
bool checkCommand(ScriptCommand& command, std::string& why)
{
    switch (command.kind) {
    case Kind::tab:
        // tab 2 arrives as section 2 with index 0 and leaves as index 2 with section 0, which is
        // where step reads it.
        command.index = command.section;
        command.section = 0;
        return true;
    case Kind::wait:
        command.seconds = command.dx;
        command.dx = 0;
        // The lower bound is needed since parseDecimal accepts a minus sign. Both ends are
        // allowed, so wait 0 is a valid command.
        if (command.seconds < 0 || command.seconds > Script::kMaxWaitSeconds) {
            why = fw::format("a wait is between 0 and %g seconds", Script::kMaxWaitSeconds);
            return false;
        }
        return true;
    case Kind::scroll:
        // The limit applies to each axis by itself and to its absolute value, so scroll -100000
        // 100000 passes and scroll 0 100000.5 does not.
        if (std::fabs(command.dx) > kMaxScrollPoints || std::fabs(command.dy) > kMaxScrollPoints) {
            why = fw::format("a scroll moves at most %g points each way", kMaxScrollPoints);
            return false;
        }
        return true;
    case Kind::snapshot:
        // Checked at parse time, so a bad name refuses the script before any command has run.
        // Runner::snapshot joins the name to a folder and relies on this check having passed.
        if (!UiDriver::isSafeSnapshotName(command.text)) {
            // Only a file name inside the snapshot folder, never a path.
            why = "a snapshot name is one file name of letters, digits, '-', '_' and '.' ending in \".png\"";
            return false;
        }
        return true;
    default:
        return true;
    }
}

// One line: none and why when it is not a command; a blank line or a
// comment gives a command of no kind (`ignored` set).
std::optional<ScriptCommand> parseLine(std::string_view line, bool& ignored, std::string& why)
{
    ignored = false;
    for (const char c : line) {
        // Where char is signed, UTF-8 bytes are negative and would count as below 0x20; the cast
        // keeps non-ASCII texts valid. The check covers the whole line, so a control character is
        // refused inside a comment too.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            why = "a control character";
            return std::nullopt;
        }
    }
    size_t first = 0;
    while (first < line.size() && isBlank(line[first])) {
        ++first;
    }
    const std::string_view rest = line.substr(first);
    // Only a line that starts with // after its blanks is a comment. After a command, // is just
    // another word and makes the number of arguments wrong.
    if (rest.empty() || rest.substr(0, 2) == "//") {
        ignored = true;
        return std::nullopt;
    }
    std::vector<Token> tokens;
    if (!tokenize(rest, tokens, why)) {
        return std::nullopt;
    }
    // There is at least one token here: rest is not empty and starts with a non-blank, so tokenize
    // either produced one or returned false.
    const Token& name = tokens.front();
    const Grammar* grammar = nullptr;
    for (const Grammar& g : kGrammar) {
        if (name.kind == Token::Kind::word && name.value == g.name) {
            grammar = &g;
        }
    }
    if (grammar == nullptr) {
        why = "unknown command \"" + (name.value.size() > 40 ? name.value.substr(0, 40) + "..." : name.value) + "\"";
        return std::nullopt;
    }
    const std::string_view letters = grammar->arguments;
    // The exact count is settled before any argument is read, so tokens[i + 1] below stays in
    // range for every letter.
    if (tokens.size() - 1 != letters.size()) {
        why = fw::format("%s takes %zu argument%s: %s", grammar->name, letters.size(), letters.size() == 1 ? "" : "s",
                         grammar->usage);
        return std::nullopt;
    }
    ScriptCommand command;
    command.kind = grammar->kind;
    size_t counts = 0;
    size_t decimals = 0;
    for (size_t i = 0; i < letters.size(); ++i) {
        // takeArgument gives only the bare reason; the command's name and usage are put around it
        // here, as in: tab: expected a count of at most 9 digits (tab index).
        if (!takeArgument(letters[i], tokens[i + 1], command, counts, decimals, why)) {
            why = std::string(grammar->name) + ": " + why + " (" + grammar->usage + ")";
            return std::nullopt;
        }
    }
    if (!checkCommand(command, why)) {
        why = std::string(grammar->name) + ": " + why;
        return std::nullopt;
    }
    return command;
}

// ---- running ----------------------------------------------------------------

// Whether the eye sees some of the view: it and its ancestors are shown, its
// window is visible, and it lies partly inside the window and every ancestor
// that clips.
bool isSeen(const ui::View& view)
{
    // A view outside any window is not seen, whatever its own flags say.
    const std::shared_ptr<ui::Window> window = view.window();
    if (!window || window->isHidden()) {
        return false;
    }
    // Both this rectangle and those of the ancestors are converted to the same target, nullptr, so
    // they can be intersected directly.
    std::optional<ui::Rect> seen = view.convertRectTo(view.bounds(), nullptr);
    for (const ui::View* v = &view; v != nullptr && seen; v = v->superview().get()) {
        if (v->isHidden() || v->alpha() <= 0.01) {
            return false;
        }
        // The view's own clipping concerns only its content, so it is left out. The window cuts
        // even when clipsToBounds is off: in a window 320 wide, a view from x 300 to 400 keeps a
        // strip of 20 and is seen, while one starting at 330 is not.
        if (v != &view && (v->clipsToBounds() || v == window.get())) {
            seen = seen->intersection(v->convertRectTo(v->bounds(), nullptr));
        }
    }
    return seen.has_value() && !seen->isEmpty();
}

// Reverses the application's window order and drops hidden windows. Callers take the first match
// as the front-most one, so the order is part of the result.
std::vector<std::shared_ptr<ui::Window>> visibleWindowsTopFirst()
{
    std::vector<std::shared_ptr<ui::Window>> out;
    const auto windows = ui::Application::sharedApplication()->windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (!(*it)->isHidden()) {
            out.push_back(*it);
        }
    }
    return out;
}

// Walks the tree depth first. A hidden or nearly transparent view ends its branch, as nothing in
// it can be seen. A match that is clipped away does not: its subviews are still searched, because
// a subview may lie outside a parent that does not clip.
void collectSeen(const std::shared_ptr<ui::View>& view, const std::function<bool(const ui::View&)>& wanted,
                 std::vector<std::shared_ptr<ui::View>>& out)
{
    if (view->isHidden() || view->alpha() <= 0.01) {
        return;
    }
    if (wanted(*view) && isSeen(*view)) {
        // What a matching view holds is part of it (a button's title label).
        out.push_back(view);
        return;
    }
    for (const auto& sub : view->subviews()) {
        collectSeen(sub, wanted, out);
    }
}

// Puts each view on its own indented line, starting with a line break, so the result can be
// appended directly to a message that ends in a colon.
std::string describeAll(const std::vector<std::shared_ptr<ui::View>>& views)
{
    std::string out;
    for (const auto& v : views) {
        out += "\n  " + v->describe();
    }
    return out;
}

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

// Carries out single commands for Script::run. It holds references to the driver and the options,
// so both must outlive it, and it keeps nothing from one command to the next: every command
// searches the windows anew. Its methods return false on failure and either set why or leave the
// reason to the failures the driver reports.
class Runner {
public:
    Runner(UiDriver& driver, ClockMode mode, const Script::RunOptions& options)
        : driver_(driver), mode_(mode), options_(options)
    {
    }

    // Runs one command; false and why when it failed.
    bool step(const ScriptCommand& c, std::string& why)
    {
        switch (c.kind) {
        case Kind::tap:
            // Tests whether a tag is present and not its value, so tap #0 looks for views with tag
            // 0 and does not fall back to the text.
            return c.tag ? tapTag(*c.tag, why) : tapText(c.text, why);
        case Kind::type:
            return type(c.text, c.text2, why);
        case Kind::returnKey:
            return pressReturn(why);
        case Kind::row:
            return tapInList<ui::TableView>("table", c, why);
        case Kind::item:
            return tapInList<ui::CollectionView>("collection view", c, why);
        case Kind::scroll:
            return scroll(c.dx, c.dy, why);
        case Kind::wait:
            return wait(c.seconds);
        case Kind::settle:
            return driver_.settle();
        case Kind::snapshot:
            return snapshot(c.text, why);
        case Kind::expect:
            return expect(c.text, why);
        case Kind::open:
            return open(c.text, why);
        case Kind::tab:
            // Selecting a tab does not go through tapOne, so the alert check that guards taps has
            // to be made here.
            return noAlertInFront(why) && driver_.selectTab(c.index);
        case Kind::choose:
            return choose(c.text, why);
        case Kind::rotate:
            return driver_.rotate(c.orientation);
        case Kind::mail:
            // The index is the result's position in takeArgument's list of mail results.
            return driver_.finishMail(static_cast<int>(c.index));
        case Kind::print:
            return driver_.finishPrint(c.index == 1);
        case Kind::secret:
            return typeSecret(c.text, c.text2, why);
        case Kind::back:
            return back(why);
        case Kind::swipe:
            return swipe(c.index == 1, why);
        }
        return false;
    }

private:
    // The top-most visible window that holds a view the eye sees and
    // `wanted` accepts: those views (outermost only).
    static std::vector<std::shared_ptr<ui::View>> seenInTopWindow(const std::function<bool(const ui::View&)>& wanted)
    {
        // Matches in lower windows are ignored once a higher one has any, so the same text in a
        // window underneath does not make a tap ambiguous.
        for (const auto& window : visibleWindowsTopFirst()) {
            std::vector<std::shared_ptr<ui::View>> found;
            collectSeen(window, wanted, found);
            if (!found.empty()) {
                return found;
            }
        }
        return {};
    }

    // A platform alert is modal: nothing beneath it takes a tap.
    bool noAlertInFront(std::string& why) const
    {
        const auto alerts = driver_.visibleAlerts();
        if (alerts.empty()) {
            return true;
        }
        // Names the last alert in the list, the one the script has to answer first if several are
        // up.
        why = "the alert " + inQuotes(alerts.back()->title()) + " is in front; answer it with choose";
        return false;
    }

    // Taps the one view the eye sees of those found: a finger on it lands on
    // the view, something inside it, or (for a label and the like that take
    // no touches) the view behind it that does.
    bool tapOne(const std::string& what, const std::vector<std::shared_ptr<ui::View>>& found, std::string& why)
    {
        if (found.empty()) {
            why = "nothing on screen shows " + what;
            return false;
        }
        // Ambiguity is an error instead of a pick of the first match, so a script does not
        // silently tap another view when the layout changes. The message describes every
        // candidate.
        if (found.size() > 1) {
            why = fw::format("%zu views show %s; name one with #tag:", found.size(), what.c_str()) + describeAll(found);
            return false;
        }
        // Comes after the search, so a missing or ambiguous text is reported as such even while an
        // alert is up.
        if (!noAlertInFront(why)) {
            return false;
        }
        const std::shared_ptr<ui::View>& view = found.front();
        const std::shared_ptr<ui::View> touched = driver_.viewTouchedAt(view);
        // True when the touch goes to an ancestor, as for a label in a cell. The tap is then sent
        // to that ancestor at the label's middle, not the ancestor's own: a label of 80 by 20
        // placed at (10, 5) in the cell gives (50, 15).
        if (touched && touched != view && view->isDescendantOfView(*touched)) {
            const ui::Rect b = view->bounds();
            return driver_.tapAt(touched, view->convertPointTo({b.midX(), b.midY()}, touched.get()));
        }
        // The driver names what covers, hides or disables it.
        return driver_.tap(view);
    }

    // A sheet's button first, else a platform alert's, else a button of an
    // alert the application draws itself; the driver fails a title that is
    // missing or shown twice.
    bool choose(const std::string& title, std::string& why)
    {
        // Takes its argument as auto because sheets and alerts are different types that share
        // these two button calls.
        const auto hasButton = [&title](const auto& shown) {
            for (int64_t i = 0; i < shown->numberOfButtons(); ++i) {
                if (shown->buttonTitleAtIndex(i) == title) {
                    return true;
                }
            }
            return false;
        };
        // The order settles a title that appears in more than one place: a sheet's button wins
        // over an alert's, then come the activity entries, and the application's own alert window
        // is last.
        for (const auto& sheet : driver_.visibleSheets()) {
            if (hasButton(sheet)) {
                return driver_.chooseSheetButton(title);
            }
        }
        for (const auto& alert : driver_.visibleAlerts()) {
            if (hasButton(alert)) {
                return driver_.tapAlertButton(title);
            }
        }
        for (const std::string& entry : driver_.visibleActivityEntries()) {
            if (entry == title) {
                return driver_.chooseActivity(title);
            }
        }
        const std::shared_ptr<ui::Window> window = driver_.alertWindowShowing(title);
        if (!window) {
            why = "no sheet or alert on screen has the button " + inQuotes(title);
            return false;
        }
        std::vector<std::shared_ptr<ui::View>> buttons;
        // Searches just the window the driver named, not all of them. The result goes through
        // tapOne, so two equal buttons are refused and a platform alert in front still blocks the
        // tap.
        collectSeen(window,
                    [&title](const ui::View& v) { return uidriver::isA<ui::Button>(v) && v.matchText() == title; },
                    buttons);
        return tapOne(inQuotes(title), buttons, why);
    }

    // The segment of a segmented control with that title; none for any
    // other view, or a control without one.
    static std::optional<size_t> segmentTitled(const ui::View& view, const std::string& text)
    {
        const auto* control = dynamic_cast<const ui::SegmentedControl*>(&view);
        // For any other kind of view control is null and the loop does not start. If two segments
        // share a title, the first one is returned.
        for (size_t i = 0; control != nullptr && i < control->numberOfSegments(); ++i) {
            if (control->titleForSegmentAtIndex(i) == text) {
                return i;
            }
        }
        return std::nullopt;
    }

    bool tapText(const std::string& text, std::string& why)
    {
        // A segmented control shows every segment's title, not only the
        // selected one's: a finger on a title taps that segment.
        std::vector<std::shared_ptr<ui::View>> found = seenInTopWindow(
            [&](const ui::View& v) { return v.matchText() == text || segmentTitled(v, text).has_value(); });
        // With a label Save above a button Save, two views are found but only one is a control, so
        // the button is kept. With two buttons Save the list is left as it is, and tapOne refuses
        // it with both described.
        if (found.size() > 1) {
            // A screen's title over its button of the same words: a finger
            // meant for the words goes to the one control that shows them.
            std::vector<std::shared_ptr<ui::View>> controls;
            for (const auto& v : found) {
                if (dynamic_cast<const ui::Control*>(v.get()) != nullptr) {
                    controls.push_back(v);
                }
            }
            if (controls.size() == 1) {
                found = controls;
            }
        }
        if (found.size() == 1) {
            if (const std::optional<size_t> segment = segmentTitled(*found.front(), text)) {
                // Goes to selectSegment because tapOne aims at a view as a whole: the middle of a
                // control with three segments lies in the second one, whichever title was asked
                // for. As this path bypasses tapOne, it makes the alert check itself.
                return noAlertInFront(why) &&
                       driver_.selectSegment(std::static_pointer_cast<ui::SegmentedControl>(found.front()), *segment);
            }
        }
        return tapOne(inQuotes(text), found, why);
    }

    // Tags are matched in the same way as texts, but without the preference for controls: two seen
    // views with one tag in the top-most matching window are refused.
    bool tapTag(int64_t tag, std::string& why)
    {
        return tapOne(fw::format("#%lld", static_cast<long long>(tag)),
                      seenInTopWindow([&](const ui::View& v) { return v.tag() == tag; }), why);
    }

    // The one field on screen with the placeholder, or none and why.
    std::shared_ptr<ui::TextField> fieldWithPlaceholder(const std::string& placeholder, std::string& why) const
    {
        // Shared by type and typeSecret. Only fields that are seen count, in the top-most window
        // that has a match, and anything but exactly one gives null with why set.
        const auto found = seenInTopWindow([&](const ui::View& v) {
            const auto* field = dynamic_cast<const ui::TextField*>(&v);
            return field != nullptr && field->placeholder() == placeholder;
        });
        if (found.size() != 1) {
            why = found.empty() ? "no text field on screen has the placeholder " + inQuotes(placeholder)
                                : fw::format("%zu text fields have the placeholder %s:", found.size(),
                                             inQuotes(placeholder).c_str()) +
                                      describeAll(found);
            return nullptr;
        }
        return std::dynamic_pointer_cast<ui::TextField>(found.front());
    }

    bool type(const std::string& placeholder, const std::string& text, std::string& why)
    {
        const std::shared_ptr<ui::TextField> field = fieldWithPlaceholder(placeholder, why);
        if (!field) {
            return false;
        }
        // A false result means the driver did not take the whole text; what it reports itself is
        // appended to this reason by Script::run.
        if (!driver_.type(field, text)) {
            why = "not every character was taken";
            return false;
        }
        return true;
    }

    // Types the secret the run gives by that name. Only into a field that
    // hides what it holds: its text then never shows in a description, a
    // failure or the tree, and the secret is named, never quoted.
    bool typeSecret(const std::string& placeholder, const std::string& name, std::string& why)
    {
        // The checks run from the program to the field to the secret, so the provider is asked for
        // a value only once there is a single field that hides its text.
        if (!options_.secrets) {
            why = "the program gives the script no secrets, so the secret " + inQuotes(name) + " cannot be typed";
            return false;
        }
        const std::shared_ptr<ui::TextField> field = fieldWithPlaceholder(placeholder, why);
        if (!field) {
            return false;
        }
        if (!field->isSecureTextEntry()) {
            why = "the field with the placeholder " + inQuotes(placeholder) +
                  " shows what is typed; a secret goes only into a field that hides it";
            return false;
        }
        std::optional<std::string> secret = options_.secrets(name);
        // No value means that the provider does not know the name; that is a different failure
        // from having no provider at all.
        if (!secret) {
            why = "the program gives no secret named " + inQuotes(name);
            return false;
        }
        const bool typed = driver_.type(field, *secret);
        std::fill(secret->begin(), secret->end(), '\0');
        if (!typed) {
            why = "not every character of the secret " + inQuotes(name) + " was taken";
            return false;
        }
        return true;
    }

    bool pressReturn(std::string& why)
    {
        // Looks for the first responder window by window from the top, since the key belongs to
        // whatever is being edited and the command names no field.
        for (const auto& window : visibleWindowsTopFirst()) {
            const std::shared_ptr<ui::View> editing = window->firstResponder();
            if (!editing) {
                continue;
            }
            if (auto field = std::dynamic_pointer_cast<ui::TextField>(editing)) {
                return driver_.pressReturn(field);
            }
            // In a text view the return key starts a new line.
            return driver_.type(editing, "\n");
        }
        why = "nothing is editing, so there is no return key";
        return false;
    }

    // The one list of the kind a finger can reach, in the top-most window
    // that shows one; lists inside another list of the kind win, as the
    // finger lands on them.
    template <class List>
    std::shared_ptr<List> theList(const char* noun, std::string& why) const
    {
        // Filled from one window at a time; the search stops at the first window that contributes
        // a list.
        std::vector<std::shared_ptr<ui::View>> reachable;
        for (const auto& window : visibleWindowsTopFirst()) {
            std::vector<std::shared_ptr<ui::View>> all;
            // Uses collectAll because collectSeen stops at the outermost match and would miss a
            // list inside another list. The dynamic_cast also accepts classes derived from List.
            collectAll(window, [](const ui::View& v) { return dynamic_cast<const List*>(&v) != nullptr; }, all);
            for (const auto& v : all) {
                const auto touched = driver_.viewTouchedAt(v);
                // Being seen is not enough, as something may lie over the list. The touch has to
                // land on the list itself or on a view inside it.
                if (isSeen(*v) && touched && (touched == v || touched->isDescendantOfView(*v))) {
                    reachable.push_back(v);
                }
            }
            if (!reachable.empty()) {
                break;
            }
        }
        std::vector<std::shared_ptr<ui::View>> innermost;
        for (const auto& v : reachable) {
            bool holdsAnother = false;
            for (const auto& w : reachable) {
                // Compares every pair. If an outer table holds an inner one and both are
                // reachable, the outer is dropped and the inner remains; two tables side by side
                // both remain and are refused below. The w != v test keeps a list from counting as
                // its own content.
                holdsAnother = holdsAnother || (w != v && w->isDescendantOfView(*v));
            }
            if (!holdsAnother) {
                innermost.push_back(v);
            }
        }
        if (innermost.size() != 1) {
            why = innermost.empty() ? std::string("no ") + noun + " on screen"
                                    : fw::format("%zu %ss on screen; the script cannot tell which:", innermost.size(),
                                                 noun) +
                                          describeAll(innermost);
            return nullptr;
        }
        return std::dynamic_pointer_cast<List>(innermost.front());
    }

    // Unlike collectSeen, this goes on below a match and leaves out only hidden branches.
    // Transparency and clipping are not looked at, so its callers apply isSeen to the result.
    static void collectAll(const std::shared_ptr<ui::View>& view, const std::function<bool(const ui::View&)>& wanted,
                           std::vector<std::shared_ptr<ui::View>>& out)
    {
        if (view->isHidden()) {
            return;
        }
        if (wanted(*view)) {
            out.push_back(view);
        }
        for (const auto& sub : view->subviews()) {
            collectAll(sub, wanted, out);
        }
    }

    // The shared body of row and item. theList sets why when it gives null, and the alert check is
    // then skipped, so the first reason is kept.
    template <class List>
    bool tapInList(const char* noun, const ScriptCommand& c, std::string& why)
    {
        const std::shared_ptr<List> list = theList<List>(noun, why);
        if (!list || !noAlertInFront(why)) {
            return false;
        }
        const ui::IndexPath at{c.section, c.index};
        // Decided at compile time so that each instantiation contains only the driver call that
        // fits its list type; an ordinary if would have to compile both calls for both types.
        if constexpr (std::is_same_v<List, ui::TableView>) {
            return driver_.tapRow(list, at);
        } else {
            return driver_.tapItem(list, at);
        }
    }

    bool scroll(double dx, double dy, std::string& why)
    {
        const std::shared_ptr<ui::ScrollView> view = theList<ui::ScrollView>("scroll view", why);
        if (!view || !noAlertInFront(why)) {
            return false;
        }
        // The command gives a distance but the driver takes a target offset, so the current offset
        // is added: scroll 0 200 at offset (0, 50) asks for (0, 250). The sum is passed on without
        // being limited to the content.
        const ui::Point at = view->contentOffset();
        return driver_.scroll(view, {at.x + dx, at.y + dy});
    }

    // The one navigation bar on screen: its top item's left item when it has
    // one (a screen's own way back), else its back button.
    bool back(std::string& why)
    {
        if (!noAlertInFront(why)) {
            return false;
        }
        const std::vector<std::shared_ptr<ui::View>> bars =
            seenInTopWindow([](const ui::View& v) { return dynamic_cast<const ui::NavigationBar*>(&v) != nullptr; });
        // A lower window's bar is not counted if a higher window shows one, as the search stops at
        // the first window with a match.
        if (bars.size() != 1) {
            why = bars.empty() ? std::string("no navigation bar on screen")
                               : fw::format("%zu navigation bars on screen; the script cannot tell which:", bars.size()) +
                                     describeAll(bars);
            return false;
        }
        const auto bar = std::static_pointer_cast<ui::NavigationBar>(bars[0]);
        const std::shared_ptr<ui::NavigationItem> top = bar->topItem();
        // The left item is tried first, and the bar's own back button is not looked at when there
        // is one.
        if (top && top->leftBarButtonItem()) {
            return driver_.tap(top->leftBarButtonItem());
        }
        const std::shared_ptr<ui::Button> button = bar->backButton();
        // The bar may have a button object that is not displayed, so being non-null is not enough.
        if (!button || !isSeen(*button)) {
            why = "the navigation bar shows no way back";
            return false;
        }
        return driver_.tap(button);
    }

    // The one paging scroll view on screen, one page on.
    bool swipe(bool next, std::string& why)
    {
        if (!noAlertInFront(why)) {
            return false;
        }
        std::vector<std::shared_ptr<ui::View>> paging;
        for (const auto& window : visibleWindowsTopFirst()) {
            collectAll(
                window,
                [](const ui::View& v) {
                    const auto* scroll = dynamic_cast<const ui::ScrollView*>(&v);
                    return scroll != nullptr && scroll->isPagingEnabled();
                },
                paging);
            // collectAll does not check visibility, so unseen views are removed before deciding
            // whether this window has a paging view; otherwise one scrolled out of sight would end
            // the search too early.
            std::erase_if(paging, [](const std::shared_ptr<ui::View>& v) { return !isSeen(*v); });
            if (!paging.empty()) {
                break;
            }
        }
        if (paging.size() != 1) {
            why = paging.empty() ? std::string("no paging view on screen")
                                 : fw::format("%zu paging views on screen; the script cannot tell which:", paging.size()) +
                                       describeAll(paging);
            return false;
        }
        const auto view = std::static_pointer_cast<ui::ScrollView>(paging[0]);
        const double width = view->bounds().width();
        // Rounds to the nearest page, so a slightly uneven offset still counts: 330 in a view 320
        // wide is page 1, and 640 is page 2. A width of 0 counts as page 0 and avoids a division
        // by zero.
        const long page = width > 0 ? std::lround(view->contentOffset().x / width) : 0;
        // Without this, previous on page 0 would compute -1, which becomes a huge number when cast
        // to size_t.
        if (!next && page == 0) {
            why = "the paging view shows its first page";
            return false;
        }
        return driver_.swipeToPage(view, static_cast<size_t>(next ? page + 1 : page - 1));
    }

    bool wait(double seconds)
    {
        // With a manual clock the driver is told to advance by the given time. Otherwise the main
        // run loop runs until that much real time has passed, so work scheduled on it goes on
        // meanwhile, and the interface is settled afterwards.
        if (mode_ == ClockMode::manual) {
            return driver_.advance(seconds);
        }
        RunLoop::mainRunLoop()->runUntil(
            Date::dateWithTimeIntervalSince1970(Date::now().timeIntervalSince1970() + seconds));
        return driver_.settle();
    }

    bool snapshot(const std::string& name, std::string& why)
    {
        // A folder given in the run's options takes precedence, and the environment variable is
        // then not read.
        if (options_.snapshotFolder) {
            if (!driver_.snapshot(*options_.snapshotFolder + "/" + name)) {
                why = inQuotes(name) + " was not written in the snapshot folder";
                return false;
            }
            return true;
        }
        const char* dir = std::getenv("ZAZ_SNAPSHOT_DIR");
        // An unset or empty variable makes the command succeed without writing anything, so one
        // script can run with or without snapshots.
        if (dir == nullptr || *dir == '\0') {
            // Snapshots are off.
            return true;
        }
        if (!driver_.snapshotIfEnabled(name)) {
            why = inQuotes(name) + " was not written in the snapshot folder";
            return false;
        }
        return true;
    }

    // Looks once and does not wait; a script that needs time puts wait before it. One match
    // anywhere is enough: platform alerts count by title, message or button, and all visible
    // windows are searched, even those behind an alert.
    bool expect(const std::string& text, std::string& why) const
    {
        for (const auto& alert : driver_.visibleAlerts()) {
            bool shows = alert->title() == text || alert->message() == text;
            for (int64_t i = 0; i < alert->numberOfButtons(); ++i) {
                shows = shows || alert->buttonTitleAtIndex(i) == text;
            }
            if (shows) {
                return true;
            }
        }
        for (const auto& window : visibleWindowsTopFirst()) {
            std::vector<std::shared_ptr<ui::View>> found;
            collectSeen(window, [&](const ui::View& v) { return v.matchText() == text; }, found);
            if (!found.empty()) {
                return true;
            }
        }
        why = inQuotes(text) + " is not shown";
        return false;
    }

    bool open(const std::string& path, std::string& why) const
    {
        Script::OpenHook hook;
        {
            // The hook is copied under the lock and called after its release. A hook that itself
            // calls setOpenHook would otherwise lock the same std::mutex twice on one thread,
            // which is undefined behaviour and typically hangs.
            std::lock_guard<std::mutex> lock(g_hookMutex);
            hook = g_openHook;
        }
        if (!hook) {
            why = "the program opens no files";
            return false;
        }
        if (!hook(path)) {
            why = inQuotes(path) + " was not opened";
            return false;
        }
        return true;
    }

    UiDriver& driver_;
    ClockMode mode_;
    const Script::RunOptions& options_;
};

// The reason of a driver failure, without the tree the run gives once.
std::string reasonOf(const std::string& driverMessage)
{
    // If the marker is absent, find gives npos and substr returns the whole message. The marker
    // has to match the driver's wording exactly for the tree to be cut off.
    return driverMessage.substr(0, driverMessage.find("\nVisible windows:\n"));
}

} // namespace

// Replaces any earlier hook. Passing an empty one turns the open command off again.
void Script::setOpenHook(OpenHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_openHook = std::move(hook);
}

std::optional<Script> Script::parse(std::string_view text, ScriptFailure* failure)
{
    const auto refuse = [failure](size_t line, std::string message) {
        if (failure != nullptr) {
            *failure = ScriptFailure{line, std::move(message), {}};
        }
        return std::nullopt;
    };
    if (text.size() > kMaxTextBytes) {
        return refuse(0, fw::format("the script is %zu bytes; at most %zu", text.size(), kMaxTextBytes));
    }
    Script script;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        ++lineNumber;
        // Without a further line break find gives npos, and min turns that into the end of the
        // text. start then becomes size + 1 and the loop ends; a final line break likewise adds no
        // empty last line.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Measured before the carriage return is removed, so in a text with CRLF line ends that
        // byte counts toward the limit.
        if (line.size() > kMaxLineBytes) {
            return refuse(lineNumber, fw::format("the line is %zu bytes; at most %zu", line.size(), kMaxLineBytes));
        }
        // Has to come before parseLine, which refuses a carriage return as a control character.
        // Only one is removed, so a second is still refused.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        bool ignored = false;
        std::string why;
        std::optional<ScriptCommand> command = parseLine(line, ignored, why);
        // Must be tested before command: parseLine returns none both for a skipped line and for a
        // bad one, and only this flag tells them apart.
        if (ignored) {
            continue;
        }
        if (!command) {
            return refuse(lineNumber, why);
        }
        // Skipped lines are counted as well, so the number matches the line in the script's text.
        // run uses it in its failure messages.
        command->line = lineNumber;
        script.commands_.push_back(std::move(*command));
    }
    return script;
}

std::optional<ScriptFailure> Script::run(UiDriver& driver, ClockMode mode, const RunOptions& options) const
{
    // The driver's failures while the script runs stop it at their line.
    std::vector<std::string> driverFailures;
    // The handler is shared by all drivers and the one installed below refers to the local
    // driverFailures. It must therefore be replaced again on every way out, which stopped and the
    // last lines of this method do.
    const UiDriver::FailureHandler previous = UiDriver::failureHandler();
    UiDriver::setFailureHandler([&driverFailures](const std::string& m) { driverFailures.push_back(m); });
    const auto stopped = [&](size_t line, const std::string& why) {
        UiDriver::setFailureHandler(previous);
        std::string message = line == 0 ? why : fw::format("line %zu: %s", line, why.c_str());
        for (const std::string& m : driverFailures) {
            // Only the reason of each driver failure is added; the window tree is returned once,
            // as its own part of the ScriptFailure.
            message += "\n" + reasonOf(m);
        }
        return ScriptFailure{line, message, driver.windowTree()};
    };
    if (!isMainThread()) {
        return stopped(0, "a script runs on the main thread");
    }
    if (!driver.settle() || !driverFailures.empty()) {
        return stopped(0, "the user interface did not settle before the script");
    }
    Runner runner(driver, mode, options);
    for (const ScriptCommand& command : commands_) {
        std::string why;
        // Settling after each command lets the next one see its finished result. It is skipped
        // when the command failed, which leaves the interface as it was for the window tree.
        const bool ran = runner.step(command, why) && driver.settle();
        // Both are checked because the driver can report a failure through the handler even when
        // the call itself returned true.
        if (!ran || !driverFailures.empty()) {
            return stopped(command.line, why.empty() ? "the action failed" : why);
        }
    }
    UiDriver::setFailureHandler(previous);
    return std::nullopt;
}

} // namespace fw::uidriver
