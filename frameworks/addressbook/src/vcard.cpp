// The vCard reader. The file is outside input: it is read within the
// limits, a card that breaks the format is left out on its own (logged),
// and nothing in it can make the reader hold more than a line and a card at
// a time besides the people it found.
#include <cctype>
#include <string>

#include "fw_addressbook.h"

namespace fw::addressbook {

namespace {

// Turns vCard text into people in one pass over the bytes. readVCards joins folded lines and hands
// a logical line to the Reader once the next line shows that it is complete, so the last one has
// to be flushed after the loop. The Reader keeps one card at a time: a fault marks it broken but
// leaves it open, its remaining lines are passed over, and its end decides whether it joins the
// people or the skipped count. A false result travels back from the Reader to stop the loop at the
// card limit.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for negative values, which bytes above 127 become
        // where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Undoes \\ \, \; \n (and \N); splits at unescaped `separator` when given.
std::vector<std::string> unescaped(std::string_view value, char separator)
{
    // Starts with one part, so callers may take element 0 even of an empty value. With ';' as
    // separator, "Doe;Ann\;B" gives "Doe" and "Ann;B".
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            parts.back() += (next == 'n' || next == 'N') ? '\n' : next;
        } else if (separator != 0 && c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Trims spaces and tabs at both ends. A name or address of blanks becomes nullopt, so a Person
// never holds an empty string.
std::optional<std::string> nonEmpty(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) {
        ++start;
    }
    text.erase(0, start);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

struct Card {
    bool open = false;
    bool broken = false;
    std::string why;
    std::optional<std::string> version;
    Person person;
};

class Reader {
public:
    Reader(const VCardLimits& limits, VCardResult& result) : limits_(limits), result_(result) {}

    // One unfolded line.
    bool line(std::string_view text)
    {
        if (text.size() > limits_.maxLineBytes) {
            breakCard("a line is longer than the limit");
            return true;
        }
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            // Blank lines are allowed, and stray text between cards does no harm.
            if (card_.open && !text.empty()) {
                breakCard("a line without \":\"");
            }
            return true;
        }
        std::string_view name = text.substr(0, colon);
        const std::string_view value = text.substr(colon + 1);
        // Parameters go first, so a dot inside them is not taken for a group:
        // "item1.EMAIL;TYPE=work" becomes "item1.EMAIL", then "EMAIL".
        name = name.substr(0, std::min(name.find(';'), name.size()));
        if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
            name = name.substr(dot + 1); // a group prefix
        }
        if (equalsIgnoringCase(name, "BEGIN") && equalsIgnoringCase(value, "VCARD")) {
            // The outer card is closed before the limit is tested, so it is counted as skipped
            // even when reading stops here.
            if (card_.open) {
                breakCard("a card begins inside another");
                endCard();
            }
            // Counts cards begun, good or broken: with a limit of 8, the ninth BEGIN stops the
            // reading.
            if (cards_ >= limits_.maxCards) {
                result_.truncated = true;
                return false;
            }
            ++cards_;
            card_ = Card{};
            card_.open = true;
            return true;
        }
        if (!card_.open) {
            return true;
        }
        // Comes before the broken test; otherwise a broken card could not be closed by its own
        // END.
        if (equalsIgnoringCase(name, "END") && equalsIgnoringCase(value, "VCARD")) {
            endCard();
            return true;
        }
        if (card_.broken) {
            return true;
        }
        if (!isValidUtf8(value)) {
            breakCard("text that is not UTF-8");
        } else if (equalsIgnoringCase(name, "VERSION")) {
            card_.version = std::string(value);
        } else if (equalsIgnoringCase(name, "N")) {
            std::vector<std::string> parts = unescaped(value, ';');
            // A second N replaces both names, while EMAIL lines add up. "Doe;Ann;;;" gives last
            // name Doe and first name Ann, and further parts are dropped.
            card_.person.lastName = nonEmpty(parts[0]);
            card_.person.firstName = parts.size() > 1 ? nonEmpty(parts[1]) : std::nullopt;
        } else if (equalsIgnoringCase(name, "EMAIL")) {
            // Separator 0 means no splitting, so element 0 is the whole value.
            if (std::optional<std::string> email = nonEmpty(unescaped(value, 0)[0])) {
                card_.person.emails.push_back(*email);
            }
        }
        return true;
    }

    bool longLine()
    {
        breakCard("a line is longer than the limit");
        return true;
    }

    void finish()
    {
        if (card_.open) {
            breakCard("the file ends inside a card");
            endCard();
        }
    }

private:
    void breakCard(const char* why)
    {
        // The first fault is the one logged; outside a card the call does nothing, so an over-long
        // line there costs no card.
        if (card_.open && !card_.broken) {
            card_.broken = true;
            card_.why = why;
        }
    }

    void endCard()
    {
        // A card without VERSION fails here too, since an empty optional differs from both
        // strings.
        if (!card_.broken && card_.version != "3.0" && card_.version != "4.0") {
            breakCard("the version is neither 3.0 nor 4.0");
        }
        if (card_.broken) {
            ++result_.skippedCards;
            SystemLog("contacts: card %zu left out (%s)", cards_, card_.why.c_str());
        } else {
            result_.people.push_back(std::move(card_.person));
        }
        card_ = Card{};
    }

    const VCardLimits& limits_;
    VCardResult& result_;
    Card card_;
    size_t cards_ = 0;
};

} // namespace

VCardResult readVCards(std::string_view text, const VCardLimits& limits)
{
    VCardResult result;
    if (text.size() > limits.maxFileBytes) {
        SystemLog("contacts: the file is larger than %zu bytes and is not read", limits.maxFileBytes);
        result.refused = true;
        return result;
    }
    Reader reader(limits, result);
    // The logical line being unfolded; it never grows past the line limit
    // (plus one byte, to tell an over-long line).
    std::string logical;
    bool overLong = false;
    // Tells a pending line that is empty from no pending line at all.
    bool have = false;
    size_t pos = 0;
    auto flush = [&]() -> bool {
        if (!have) {
            return true;
        }
        have = false;
        const bool goOn = overLong ? reader.longLine() : reader.line(logical);
        logical.clear();
        overLong = false;
        return goOn;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view physical = text.substr(pos, end - pos);
        pos = end + 1;
        if (!physical.empty() && physical.back() == '\r') {
            physical.remove_suffix(1);
        }
        const bool continuation = !physical.empty() && (physical[0] == ' ' || physical[0] == '\t');
        // Just one blank is removed: "N:Do" followed by " e;Ann" joins to "N:Doe;Ann". With no
        // line pending, a leading blank starts a new line instead.
        if (continuation && have) {
            physical.remove_prefix(1);
        } else {
            if (!flush()) {
                break;
            }
            have = true;
        }
        // Tested before the append, so the buffer stays within the limit. Once set, overLong makes
        // the further folds of this line be dropped until flush resets it.
        if (overLong || logical.size() + physical.size() > limits.maxLineBytes) {
            overLong = true;
            logical.clear();
            continue;
        }
        logical.append(physical);
    }
    // The last flush may itself meet the card limit; finish then has nothing to close, because
    // that BEGIN has already ended any open card.
    if (!result.truncated && flush()) {
        reader.finish();
    }
    if (result.truncated) {
        SystemLog("contacts: only the first %zu cards are read", limits.maxCards);
    }
    return result;
}

} // namespace fw::addressbook
