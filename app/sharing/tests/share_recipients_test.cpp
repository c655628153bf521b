// The share screen's recipients entry, driven by typing, Return and pastes:
// addresses checked whole, pasted lists trimmed and checked piece by piece,
// suggestions that leave chosen recipients out, and the e-mail row growing
// with the picker.
#include <gtest/gtest.h>

#include "share_screen_fixture.h"
#include "vql_toasts.h"

namespace {

class ShareRecipientsTest : public ShareScreenFixture {
protected:
    std::shared_ptr<VQLOrvoShareViewController> show(int32_t type)
    {
        screen_ = type == VQLOrvoSharePageTypeShareAlbums
                      ? VQLOrvoShareViewController::initShareAlbumPage({})
                      : VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {}, type);
        return ShareScreenFixture::show(screen_);
    }
    std::shared_ptr<fw::ui::TextField> field() const { return screen_->contactPickerView()->textField(); }
    void typeAndReturn(const std::string& typed)
    {
        ASSERT_TRUE(driver_.tap(field()));
        ASSERT_TRUE(driver_.type(field(), typed));
        ASSERT_TRUE(driver_.pressReturn(field()));
        driver_.advance(0.2);
    }
    void paste(const std::string& pasted)
    {
        ASSERT_TRUE(driver_.tap(field()));
        // The picker inserts nothing: the pasted text goes to the screen.
        driver_.paste(field(), pasted);
        driver_.advance(0.2);
    }
    std::vector<std::string> bubbles() const { return screen_->contactPickerView()->contactKeys(); }
    // How many times the address-format toast was put up.
    size_t formatToasts() const
    {
        const std::string line = "message = " + text("STRING_EMAIL_FORMAT_INVALID");
        const std::string log = app_log::textForTesting();
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    }
    std::shared_ptr<VQLOrvoShareViewController> screen_;
};

TEST_F(ShareRecipientsTest, ReturnTogglesATypedAddress)
{
    show(VQLOrvoSharePageTypeSharePhotos);
    EXPECT_FALSE(screen_->shareButtonItem()->isEnabled());
    typeAndReturn("ann@mail.io");
    EXPECT_EQ(bubbles(), std::vector<std::string>{"ann@mail.io"});
    EXPECT_TRUE(screen_->shareButtonItem()->isEnabled());
    driver_.snapshotIfEnabled("share_recipient_typed.png");
    typeAndReturn("ann@mail.io");
    EXPECT_TRUE(bubbles().empty());
    EXPECT_EQ(screen_->selectedCount(), 0);
}

// Addresses are checked whole; the top-level label has one to five letters.
TEST_F(ShareRecipientsTest, TypedAddressesAreCheckedWhole)
{
    show(VQLOrvoSharePageTypeShareAlbums);
    struct Case {
        const char* typed;
        bool added;
    };
    for (const Case& c : std::vector<Case>{{"a@b.museum", false}, {" a@b.io", false}, {"a@b", false},
                                           {"a@b.c", true}, {"x.y+z@d-e.co.uk", true}}) {
        SCOPED_TRACE(c.typed);
        const size_t toasts = formatToasts();
        const size_t before = bubbles().size();
        typeAndReturn(c.typed);
        EXPECT_EQ(bubbles().size(), before + (c.added ? 1 : 0));
        EXPECT_EQ(formatToasts(), toasts + (c.added ? 0 : 1));
        if (!c.added) {
            // The text stays for the user to mend.
            EXPECT_EQ(screen_->contactPickerView()->typedText(), c.typed);
            ASSERT_TRUE(driver_.select(field(), fw::ui::TextRange{0, std::string(c.typed).size()}));
            ASSERT_TRUE(driver_.deleteBackward(field()));
        }
    }
}

// Pasted lists: each piece trimmed, empty pieces skipped, each checked like
// typed text.
TEST_F(ShareRecipientsTest, PastedPiecesAreTrimmedAndChecked)
{
    show(VQLOrvoSharePageTypeSharePhotos);
    paste("a@b.io, c@d.io,");
    EXPECT_EQ(bubbles(), (std::vector<std::string>{"a@b.io", "c@d.io"}));
    EXPECT_EQ(formatToasts(), 0u);

    paste("x@y.io\nbad");
    EXPECT_EQ(bubbles(), (std::vector<std::string>{"a@b.io", "c@d.io", "x@y.io"}));
    EXPECT_EQ(formatToasts(), 1u);
}

// A paste only adds: a piece named twice, or one already chosen, ends up
// chosen once (a toggle would drop it without a word).
TEST_F(ShareRecipientsTest, APasteAddsAndNeverTakesOut)
{
    show(VQLOrvoSharePageTypeSharePhotos);
    typeAndReturn("kept@b.io");
    paste("dup@x.io, dup@x.io, kept@b.io");
    EXPECT_EQ(bubbles(), (std::vector<std::string>{"kept@b.io", "dup@x.io"}));
    EXPECT_EQ(screen_->selectedCount(), 2);
    paste("dup@x.io");
    EXPECT_EQ(bubbles(), (std::vector<std::string>{"kept@b.io", "dup@x.io"}));
}

// However long the pasted list: one toast for its bad pieces, and at most
// the limit of recipients, with a toast that says so.
TEST_F(ShareRecipientsTest, ALongPasteKeepsTheLimitWithOneToastEach)
{
    show(VQLOrvoSharePageTypeSharePhotos);
    std::string bad;
    for (int i = 0; i < 2000; ++i) {
        bad += "not an address " + std::to_string(i) + ",";
    }
    const size_t toastsBefore = formatToasts();
    paste(bad);
    EXPECT_TRUE(bubbles().empty());
    EXPECT_EQ(formatToasts(), toastsBefore);
    const std::string counted = "message = " + fw::substitute(text("STRING_N_EMAIL_FORMATS_INVALID"), {fw::Value(2000u)});
    EXPECT_NE(app_log::textForTesting().find(counted), std::string::npos);

    std::string many;
    for (size_t i = 0; i < 10'000; ++i) {
        many += "r" + std::to_string(i) + "@mail.io\n";
    }
    paste(many);
    const size_t limit = VQLOrvoShareManager::kMaxRecipients;
    ASSERT_EQ(bubbles().size(), limit);
    EXPECT_EQ(bubbles().front(), "r0@mail.io");
    EXPECT_EQ(bubbles().back(), "r" + std::to_string(limit - 1) + "@mail.io");
    const std::string full = "message = " + fw::substitute(text("STRING_TOO_MANY_RECIPIENTS"), {fw::Value(limit)});
    EXPECT_NE(app_log::textForTesting().find(full), std::string::npos);
}

// A stored contact or an address-book entry is checked as a typed address
// is: a History row or a suggestion that holds no address is refused with
// the address toast and never becomes a recipient.
TEST_F(ShareRecipientsTest, RecipientsFromTheHistoryAreCheckedAsTypedOnes)
{
    seedContacts({{"Evil", "x\"y\r\nBcc: z@evil.io"}, {"Nobody", "not an address"}, {"Good", "good@mail.io"},
                  {"Otto", "otto@mail.io"}});
    show(VQLOrvoSharePageTypeShareAlbums);
    auto table = screen_->shareTableView();
    for (size_t row = 0; row < 3; ++row) {
        ASSERT_TRUE(driver_.tapRow(table, fw::ui::IndexPath{1, row}));
        driver_.advance(0.5);
    }
    EXPECT_EQ(bubbles(), std::vector<std::string>{"good@mail.io"});
    EXPECT_EQ(screen_->selectedCount(), 1);
    EXPECT_EQ(formatToasts(), 2u);

    ASSERT_TRUE(driver_.tap(field()));
    ASSERT_TRUE(driver_.type(field(), "o"));
    driver_.advance(0.2);
    auto suggestions = screen_->suggestionTableView();
    // Suggestions offer only contacts that hold an address (and not those
    // already chosen).
    EXPECT_EQ(driver_.visibleRowTexts(suggestions), std::vector<std::string>{"Otto(otto@mail.io)"});
}

TEST_F(ShareRecipientsTest, PastedKnownAddressShowsTheContactsName)
{
    seedContacts({{"Berta Known", "berta@mail.io"}});
    show(VQLOrvoSharePageTypeShareAlbums);
    paste("berta@mail.io");
    EXPECT_EQ(bubbles(), std::vector<std::string>{"berta@mail.io"});
    EXPECT_TRUE(driver_.find(screen_->contactPickerView(), fw::uidriver::Match{.text = std::string("Berta Known")}));
}

// Suggestions match name or address, folded, and leave out chosen
// recipients and anyone sharing a chosen recipient's name.
TEST_F(ShareRecipientsTest, SuggestionsLeaveChosenRecipientsOut)
{
    seedContacts({{"Anna Lind", "anna@mail.io"},
                  {"Anna Lind", "anna.work@mail.io"},
                  {"Hanna Berg", "hanna@mail.io"},
                  {"Otto", "otto@mail.io"}});
    show(VQLOrvoSharePageTypeShareAlbums);
    ASSERT_TRUE(driver_.tap(field()));
    ASSERT_TRUE(driver_.type(field(), "ANN"));
    driver_.advance(0.2);
    auto suggestions = screen_->suggestionTableView();
    EXPECT_FALSE(suggestions->isHidden());
    EXPECT_EQ(driver_.visibleRowTexts(suggestions),
              (std::vector<std::string>{"Anna Lind(anna@mail.io)", "Anna Lind(anna.work@mail.io)",
                                        "Hanna Berg(hanna@mail.io)"}));
    driver_.snapshotIfEnabled("share_suggestions.png");

    // Choosing one hides the list; the other Anna Lind is left out from now on.
    ASSERT_TRUE(driver_.tapRow(suggestions, fw::ui::IndexPath{0, 0}));
    driver_.advance(0.2);
    EXPECT_TRUE(suggestions->isHidden());
    EXPECT_EQ(bubbles(), std::vector<std::string>{"anna@mail.io"});
    ASSERT_TRUE(driver_.type(field(), "ann"));
    driver_.advance(0.2);
    EXPECT_EQ(driver_.visibleRowTexts(suggestions), std::vector<std::string>{"Hanna Berg(hanna@mail.io)"});
}

// Bubbles wrapping onto more lines grow the e-mail row, and the suggestion
// list starts below it.
TEST_F(ShareRecipientsTest, PickerGrowthMovesTheRowAndTheList)
{
    show(VQLOrvoSharePageTypeShareAlbums);
    paste("first.long.address@mail.io,second.long.address@mail.io,third.long.address@mail.io,"
          "fourth.long.address@mail.io,fifth.long.address@mail.io");
    driver_.advance(0.5);
    auto picker = screen_->contactPickerView();
    const double height = picker->frame().size.height;
    EXPECT_GT(height, 80.0);
    ASSERT_TRUE(screen_->contactPickerViewLayoutConstraintHeight());
    EXPECT_EQ(screen_->contactPickerViewLayoutConstraintHeight()->constant(), height);
    auto table = screen_->shareTableView();
    const fw::ui::Rect row = table->rectForRow(fw::ui::IndexPath{0, 0});
    EXPECT_EQ(row.size.height, height);
    EXPECT_EQ(screen_->suggestionTableView()->frame().origin.y, row.origin.y + row.size.height);
    driver_.snapshotIfEnabled("share_picker_grown.png");
}

// The suggestion list's bottom inset keeps its last rows above the keyboard,
// in either orientation.
TEST_F(ShareRecipientsTest, KeyboardInsetClearsTheKeyboard)
{
    seedContacts({{"Anna Lind", "anna@mail.io"}});
    show(VQLOrvoSharePageTypeShareAlbums);
    for (int orientation : {fw::ui::InterfaceOrientationPortrait, fw::ui::InterfaceOrientationLandscapeLeft}) {
        SCOPED_TRACE(orientation);
        if (orientation != fw::ui::InterfaceOrientationPortrait) {
            ASSERT_TRUE(driver_.rotate(orientation));
        }
        ASSERT_TRUE(driver_.tap(field()));
        ASSERT_TRUE(driver_.type(field(), "an"));
        driver_.advance(0.5);
        auto list = screen_->suggestionTableView();
        const fw::ui::Rect keyboard = screen_->view()->convertRectFrom(driver_.keyboardFrame(), window_.get());
        ASSERT_GT(keyboard.size.height, 0.0);
        const fw::ui::Rect frame = list->frame();
        EXPECT_EQ(list->contentInset().bottom, frame.origin.y + frame.size.height - keyboard.origin.y);
        ASSERT_TRUE(driver_.deleteBackward(field()));
        ASSERT_TRUE(driver_.deleteBackward(field()));
        // The keyboard goes before the turn and comes back after it.
        screen_->contactPickerView()->resignFirstResponder();
        driver_.advance(0.5);
    }
}

} // namespace
