// The address book: people with names and e-mail addresses read from a
// vCard file, behind an access permission, and the bubble contact picker
// (typed text beside a bubble per chosen contact).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw_foundation.h"
#include "fw_uikit.h"

namespace fw::addressbook {

struct Person {
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::vector<std::string> emails;
    bool operator==(const Person&) const = default;
};

// The file comes from outside the application: every size is bounded.
struct VCardLimits {
    size_t maxFileBytes = 16u * 1024 * 1024;
    size_t maxLineBytes = 64u * 1024; // an unfolded line
    size_t maxCards = 100000;
};

struct VCardResult {
    std::vector<Person> people; // in file order
    size_t skippedCards = 0;    // malformed: left out with a log line
    bool truncated = false;     // the card limit stopped the reading
    bool refused = false;       // over the file limit: nothing read
};

// vCard 3.0 and 4.0 in UTF-8: lines unfolded, N (family and given names)
// and EMAIL (parameters ignored) with their escapes undone; everything else
// ignored.
VCardResult readVCards(std::string_view text, const VCardLimits& limits = {});

enum class AuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

class AddressBook {
public:
    using AccessCompletion = std::function<void(bool granted, ErrorPtr error)>;

    static std::shared_ptr<AddressBook> create(ErrorPtr* error);

    // The setting ZAZ_CONTACTS_ACCESS (notDetermined, restricted, denied,
    // authorized, or 0-3; not determined by default) until an answer of
    // requestAccess sets it for the process.
    static AuthorizationStatus authorizationStatus();
    // Answers on a worker thread, never on the main queue (a caller on the
    // main thread waits with a deadline). Not determined: the user's
    // answer (granted unless a test chose otherwise) becomes the status.
    void requestAccess(AccessCompletion completion);

    // The people of the file (setting ZAZ_CONTACTS, default
    // <application root>/contacts.vcf) in file order; none without access.
    // A missing file is an empty book.
    std::vector<Person> copyArrayOfAllPeople() const;
    static std::string contactsPath();

    enum class TestAnswer { grant, deny, never };
    static void setAccessAnswerForTesting(TestAnswer answer);
    static void resetForTesting();
};

// ---------------------------------------------------------------------------
// Bubble contact picker

class BubbleContactPicker;

class BubbleContactPickerDelegate {
public:
    virtual ~BubbleContactPickerDelegate() = default;
    virtual void textDidChange(BubbleContactPicker&, const std::string& /*text*/) {}
    virtual void didClickEnter(BubbleContactPicker&, const std::string& /*text*/) {}
    virtual void willPaste(BubbleContactPicker&, const std::string& /*text*/) {}
    virtual void didRemoveContact(BubbleContactPicker&, const std::string& /*key*/) {}
    virtual void didResize(BubbleContactPicker&) {}
};

// A bubble per contact (laid out with the text metrics, wrapping onto new
// lines) followed by the text field. Backspace on empty text selects the
// last bubble; a second one removes it. A paste inserts nothing: the
// pasteboard's text goes to the delegate.
class BubbleContactPicker : public ui::View {
public:
    BubbleContactPicker();

    std::shared_ptr<BubbleContactPickerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<BubbleContactPickerDelegate> d) { delegate_ = std::move(d); }
    void setPlaceholder(const std::string& text);
    void setPlaceholderColor(const ui::Color& color);
    void setFont(const ui::Font& font);
    // Only one contact at a time: adding another replaces it.
    void setLimitToOne(bool limit);

    // A key shown already is not shown twice; clears the typed text.
    void addContact(const std::string& key, const std::string& title);
    void removeContact(const std::string& key);
    std::vector<std::string> contactKeys() const;
    std::optional<std::string> selectedContact() const;
    std::string typedText() const;
    bool resignFirstResponder();
    bool becomeFirstResponder();
    std::shared_ptr<ui::TextField> textField() const { return field_; }

    void layoutSubviews() override;

private:
    class Field;
    class FieldListener;
    struct Bubble {
        std::string key;
        std::string title;
        std::shared_ptr<ui::Button> view;
    };
    void backspaceOnEmpty();
    void pasted(const std::string& text);
    void select(std::optional<std::string> key);
    void relayout();

    std::weak_ptr<BubbleContactPickerDelegate> delegate_;
    std::vector<Bubble> bubbles_;
    std::optional<std::string> selected_;
    std::shared_ptr<ui::TextField> field_;
    std::shared_ptr<FieldListener> listener_;
    ui::Font font_ = ui::Font::systemFont(15);
    bool limitToOne_ = false;
    double laidOutHeight_ = 0;
    bool laidOut_ = false;
};

} // namespace fw::addressbook
