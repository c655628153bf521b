// The address book: the vCard reader on a fixture with folds, escapes, a
// card without a name and a person with two addresses; its limits; access
// answered on a worker thread; and the bubble picker driven by keys and
// taps as a user uses it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw_addressbook.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace addressbook_test {
namespace {

using fw::addressbook::AddressBook;
using fw::addressbook::AuthorizationStatus;
using fw::addressbook::Person;
using fw::addressbook::readVCards;
using fw::addressbook::VCardLimits;
using fw::testing::ScopedEnv;

// Folded lines (CRLF, LF, a tab), escapes, a card without N, a card of an
// old version, a card that is not UTF-8, a value ending in a backslash, group
// prefixes and parameters.
constexpr const char kFixture[] =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "FN:Jane Doe\r\n"
    "N:Doe;Jane;;;\r\n"
    "item1.EMAIL;TYPE=INTERNET,HOME:jane@example.invalid\r\n"
    "EMAIL;TYPE=WORK:jane.doe@work.\r\n"
    " example.invalid\r\n"
    "TEL:+1 555 0100\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\n"
    "VERSION:4.0\n"
    "N:O\\,Brien\\;Smith;Se\n"
    "\tán\\nJr;;;\n"
    "EMAIL:sean@example.invalid\n"
    "END:VCARD\n"
    "BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "EMAIL:nameless@example.invalid\n"
    "END:VCARD\n"
    "BEGIN:VCARD\n"
    "VERSION:2.1\n"
    "N:Old;Version\n"
    "END:VCARD\n"
    "BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "N:Bad;\xff\xfe\n"
    "END:VCARD\n"
    "BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "N:Back\\\n"
    "EMAIL:back@example.invalid\n"
    "END:VCARD\n"
    "begin:vcard\n"
    "version:3.0\n"
    "n:last;first\n"
    "end:vcard\n";

// The people the fixture must yield, in file order, shared by the reader test and the access test.
// Seven cards go in and five people come out, because the 2.1 card and the card with bytes that
// are not UTF-8 are dropped.
std::vector<Person> expectedPeople()
{
    // N holds the family name first, while Person takes the given name first. A fold drops the
    // line break and the one space or tab after it, so "Se" and "án" join to "Seán"; the escapes
    // then turn into a comma, a semicolon and a line break. The last card shows that lower-case
    // keywords are read too.
    return {
        Person{"Jane", "Doe", {"jane@example.invalid", "jane.doe@work.example.invalid"}},
        Person{"Seán\nJr", "O,Brien;Smith", {"sean@example.invalid"}},
        Person{std::nullopt, std::nullopt, {"nameless@example.invalid"}},
        // A lone backslash at the end of a value stays as it is.
        Person{std::nullopt, "Back\\", {"back@example.invalid"}},
        Person{"first", "last", {}},
    };
}

TEST(VCardTest, ReadsNamesAndAddressesAndSkipsMalformedCards)
{
    // Made before the reader runs, so that the lines about skipped cards are caught.
    fw::testing::ConsoleCapture console;
    const fw::addressbook::VCardResult result = readVCards(kFixture);
    EXPECT_EQ(result.people, expectedPeople());
    EXPECT_EQ(result.skippedCards, 2u);
    EXPECT_FALSE(result.truncated);
    // Card numbers in the log start at 1 and count skipped cards as well: the 2.1 card is the
    // fourth in the fixture and the badly encoded one the fifth.
    EXPECT_TRUE(console.contains("card 4 left out (the version is neither 3.0 nor 4.0)"));
    EXPECT_TRUE(console.contains("card 5 left out (text that is not UTF-8)"));
}

TEST(VCardTest, LimitsRefuseOrTruncateCleanlyWithALogLine)
{
    const std::string card = "BEGIN:VCARD\nVERSION:3.0\nEMAIL:a@b\nEND:VCARD\n";
    // The inputs are sized from the default limits, but the expected log lines below spell out
    // 100000 and 16777216. A changed default needs those strings changed too.
    const VCardLimits real;
    std::string overCards;
    for (size_t i = 0; i < real.maxCards + 1; ++i) {
        overCards += card;
    }
    // A line over the limit only once it is unfolded.
    const std::string half(real.maxLineBytes / 2 + 1, 'x');
    // Each half is just over half the limit, so neither line as written is too long, yet the
    // joined value is. With a limit of 1000 each half would be 501 bytes and the two together
    // 1002. The good card after it shows that reading goes on past the skipped one.
    const std::string longLine = "BEGIN:VCARD\nVERSION:3.0\nN:" + half + "\n " + half + "\nEND:VCARD\n" + card;
    std::string overFile = card;
    // Padding a good card with line breaks to one byte over the limit shows that size alone
    // refuses the file: no person comes out, not even the one at its start.
    overFile.resize(real.maxFileBytes + 1, '\n');
    // truncated and refused are different outcomes: a truncated result keeps the people read up to
    // the limit, a refused one has none.
    struct Case {
        const char* name;
        std::string text;
        size_t people;
        size_t skipped;
        bool truncated;
        bool refused;
        const char* log;
    };
    // The card beyond the limit sets truncated but does not count as skipped, while a card cut off
    // by the end of the file does count, and the card before it is kept.
    const std::vector<Case> cases = {
        {"more cards than the limit", overCards, real.maxCards, 0, true, false, "only the first 100000 cards"},
        {"an unfolded line over the limit", longLine, 1, 1, false, false, "a line is longer than the limit"},
        {"a file over the limit", overFile, 0, 0, false, true, "larger than 16777216 bytes"},
        {"a card that never ends", card + "BEGIN:VCARD\nVERSION:3.0\nN:x;y\n", 1, 1, false, false,
         "the file ends inside a card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture for each case, so a line logged by an earlier case cannot satisfy this one.
        fw::testing::ConsoleCapture console;
        const fw::addressbook::VCardResult result = readVCards(c.text);
        EXPECT_EQ(result.people.size(), c.people);
        EXPECT_EQ(result.skippedCards, c.skipped);
        EXPECT_EQ(result.truncated, c.truncated);
        EXPECT_EQ(result.refused, c.refused);
        EXPECT_TRUE(console.contains(c.log));
    }
}


// What an answer carried and where it came.
struct Answer {
    // Guards the fields below, which the callback writes on another thread.
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    bool granted = false;
    // Starts as true, so a test that expects false passes only if the callback really stored its
    // thread.
    bool onMain = true;
    // False after ten seconds without an answer. The predicate covers an answer that came before
    // the wait began as well as spurious wakeups.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [this] { return calls > 0; });
    }
};

// Access state is static and outlives a single book, so it is reset on both sides of each test.
class AddressBookTest : public ::testing::Test {
protected:
    fw::testing::TempAppRoot root;
    fw::testing::MainLoop main;
    void SetUp() override
    {
        // A value inherited from the shell that runs the tests would otherwise decide the status.
        unsetenv("ZAZ_CONTACTS_ACCESS");
        AddressBook::resetForTesting();
    }
    void TearDown() override { AddressBook::resetForTesting(); }
    // The callback holds a reference to the answer, which must therefore outlive the request.
    void request(AddressBook& book, Answer& answer)
    {
        book.requestAccess([&answer](bool granted, fw::ErrorPtr) {
            std::lock_guard<std::mutex> lock(answer.mutex);
            ++answer.calls;
            answer.granted = granted;
            answer.onMain = fw::isMainThread();
            // Notified with the lock held, so wait() cannot return before this call is done with
            // cv.
            answer.cv.notify_all();
        });
    }
};

TEST_F(AddressBookTest, AccessIsAnsweredOnAWorkerThreadAndOpensThePeopleInFileOrder)
{
    ASSERT_TRUE(fw::writeFileAtomically(root.file("contacts.vcf"), fw::Data(std::string(kFixture))));
    std::shared_ptr<AddressBook> book = AddressBook::create(nullptr);
    ASSERT_TRUE(book);
    EXPECT_EQ(AddressBook::authorizationStatus(), AuthorizationStatus::notDetermined);
    // The file is already in place, so the empty list comes from access not having been granted
    // yet.
    EXPECT_TRUE(book->copyArrayOfAllPeople().empty());
    Answer answer;
    request(*book, answer);
    // The main thread blocks here as the caller does: the answer needs none
    // of it.
    ASSERT_TRUE(answer.wait());
    EXPECT_TRUE(answer.granted);
    EXPECT_FALSE(answer.onMain);
    EXPECT_EQ(AddressBook::authorizationStatus(), AuthorizationStatus::authorized);
    // The same object that gave nothing before now gives everyone: access is looked at when the
    // people are asked for, not when the book is made.
    EXPECT_EQ(book->copyArrayOfAllPeople(), expectedPeople());

    // Another file by the setting; a missing one is an empty book.
    ScopedEnv elsewhere("ZAZ_CONTACTS", root.file("none.vcf"));
    // Again the same object, so the path is looked up at each call too.
    EXPECT_TRUE(book->copyArrayOfAllPeople().empty());
}

TEST_F(AddressBookTest, StatusComesFromTheSettingAndTheTestAnswers)
{
    struct Case {
        const char* setting; // none: not determined
        AddressBook::TestAnswer answer;
        // Whether the callback runs at all; granted is compared only when it does.
        bool answers;
        bool granted;
        AuthorizationStatus after;
    };
    // Without a setting the test answer decides. With one the setting wins: "denied" stays denied
    // although the test answer is grant, and "3" is answered as authorized although the test
    // answer is never.
    const std::vector<Case> cases = {
        {nullptr, AddressBook::TestAnswer::deny, true, false, AuthorizationStatus::denied},
        {nullptr, AddressBook::TestAnswer::never, false, false, AuthorizationStatus::notDetermined},
        {"denied", AddressBook::TestAnswer::grant, true, false, AuthorizationStatus::denied},
        {"3", AddressBook::TestAnswer::never, true, true, AuthorizationStatus::authorized},
        {"restricted", AddressBook::TestAnswer::grant, true, false, AuthorizationStatus::restricted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "not determined");
        // An answer sticks: the first case ends as denied, and the second has to start as not
        // determined.
        AddressBook::resetForTesting();
        // Touches the environment only when the case has a setting, and lives to the end of the
        // loop body so that the last status check still sees it.
        std::optional<ScopedEnv> setting;
        if (c.setting) {
            setting.emplace("ZAZ_CONTACTS_ACCESS", c.setting);
        }
        AddressBook::setAccessAnswerForTesting(c.answer);
        auto book = AddressBook::create(nullptr);
        Answer answer;
        request(*book, answer);
        if (c.answers) {
            ASSERT_TRUE(answer.wait());
            EXPECT_EQ(answer.granted, c.granted);
        } else {
            // Nothing was sent anywhere to answer later.
            main.drain();
            std::lock_guard<std::mutex> lock(answer.mutex);
            EXPECT_EQ(answer.calls, 0);
        }
        EXPECT_EQ(AddressBook::authorizationStatus(), c.after);
    }
}

// ---------------------------------------------------------------------------
// The bubble picker

class PickerRecorder : public fw::addressbook::BubbleContactPickerDelegate {
public:
    // One list for every kind of callback, so the tests check the order between kinds and also
    // that nothing unexpected was reported.
    std::vector<std::string> calls;
    void textDidChange(fw::addressbook::BubbleContactPicker&, const std::string& t) override
    {
        calls.push_back("text " + t);
    }
    void didClickEnter(fw::addressbook::BubbleContactPicker&, const std::string& t) override
    {
        calls.push_back("enter " + t);
    }
    void willPaste(fw::addressbook::BubbleContactPicker&, const std::string& t) override
    {
        calls.push_back("paste " + t);
    }
    void didRemoveContact(fw::addressbook::BubbleContactPicker&, const std::string& k) override
    {
        calls.push_back("removed " + k);
    }
    void didResize(fw::addressbook::BubbleContactPicker& p) override
    {
        // Cut to whole points; the expected strings in the wrapping test are built with the same
        // cast.
        calls.push_back("resize " + std::to_string(static_cast<int>(p.frame().height())));
    }
};

class PickerTest : public ::testing::Test {
protected:
    // Declared before the loop that takes its address: members are built in this order and
    // destroyed in reverse.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<fw::ui::Window> window = fw::ui::create<fw::ui::Window>();
    std::shared_ptr<fw::addressbook::BubbleContactPicker> picker =
        fw::ui::create<fw::addressbook::BubbleContactPicker>();
    std::shared_ptr<PickerRecorder> recorder = std::make_shared<PickerRecorder>();

    void SetUp() override
    {
        window->setRootViewController(std::make_shared<fw::ui::ViewController>());
        window->rootViewController()->view()->setBackgroundColor(fw::ui::Color::whiteColor());
        picker->setFrame(fw::ui::Rect::make(0, 64, 320, 44));
        picker->setPlaceholder("To:");
        picker->setDelegate(recorder);
        window->rootViewController()->view()->addSubview(picker);
        window->makeKeyAndVisible();
        // Lets the window finish its first layout before a test sends keys or reads frames.
        driver.settle();
    }
    // The general pasteboard is shared between tests, so pasted text must not stay on it.
    void TearDown() override { fw::ui::Pasteboard::general().resetForTesting(); }
};

TEST_F(PickerTest, KeysReachTheDelegateAsThePickerMeansThem)
{
    picker->addContact("k1", "Jane Doe");
    // A key already present is ignored: the list below still holds one k1.
    picker->addContact("k1", "Jane Doe");
    EXPECT_EQ(picker->contactKeys(), std::vector<std::string>{"k1"});
    ASSERT_TRUE(driver.type(picker->textField(), "bo"));
    EXPECT_EQ(picker->typedText(), "bo");
    ASSERT_TRUE(driver.pressReturn(picker->textField()));
    // One report for each typed letter, and no resize, since a single bubble leaves the height as
    // it was.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"text b", "text bo", "enter bo"}));

    // Adding clears the typed text.
    picker->addContact("k2", "Sean");
    EXPECT_EQ(picker->typedText(), "");
    recorder->calls.clear();
    // Backspace in an empty field takes two steps: the first selects the last bubble and reports
    // nothing, the second removes it and reports its key.
    ASSERT_TRUE(driver.deleteBackward(picker->textField()));
    EXPECT_EQ(picker->selectedContact(), std::optional<std::string>("k2"));
    EXPECT_TRUE(recorder->calls.empty());
    ASSERT_TRUE(driver.deleteBackward(picker->textField()));
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"removed k2"});
    EXPECT_EQ(picker->contactKeys(), std::vector<std::string>{"k1"});

    // A paste inserts nothing: the pasteboard's text is handed over.
    recorder->calls.clear();
    driver.paste(picker->textField(), "a@b.invalid, c@d.invalid");
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"paste a@b.invalid, c@d.invalid"});
    EXPECT_EQ(picker->typedText(), "");
    driver.snapshotIfEnabled("bubble-picker.png");
}

TEST_F(PickerTest, BubblesWrapAndEachHeightChangeIsReportedOnce)
{
    const double oneRow = picker->frame().height();
    std::vector<double> heights;
    for (int i = 0; i < 8; ++i) {
        picker->addContact("k" + std::to_string(i), "Person Number " + std::to_string(i));
        // Keeps a height only when it differs from the one before, so heights ends up as the
        // sequence of steps. The first contact is always kept.
        if (heights.empty() || heights.back() != picker->frame().height()) {
            heights.push_back(picker->frame().height());
        }
    }
    driver.settle();
    // Each bubble is about 130 pt wide: two to a 320 pt row, then the field.
    ASSERT_GE(heights.size(), 3u);
    EXPECT_EQ(heights.front(), oneRow);
    std::vector<std::string> resizes;
    // Starts at 1 because the first entry equals the single-row height and so was no change to
    // report.
    for (size_t i = 1; i < heights.size(); ++i) {
        resizes.push_back("resize " + std::to_string(static_cast<int>(heights[i])));
    }
    EXPECT_EQ(recorder->calls, resizes);
    auto field = picker->textField();
    // The field sits on the last row. If the picker were 120 high and the field 30, its top would
    // have to be at 82 or lower down.
    EXPECT_GE(field->frame().minY(), heights.back() - field->frame().height() - 8);
    driver.snapshotIfEnabled("bubble-picker-wrapped.png");

    // Back to fewer rows: a report per change again, none for a removal
    // that keeps the rows.
    recorder->calls.clear();
    resizes.clear();
    double last = picker->frame().height();
    // Removes k7 down to k2, which leaves two bubbles.
    for (int i = 7; i >= 2; --i) {
        picker->removeContact("k" + std::to_string(i));
        if (picker->frame().height() != last) {
            last = picker->frame().height();
            resizes.push_back("resize " + std::to_string(static_cast<int>(last)));
        }
    }
    EXPECT_EQ(recorder->calls, resizes);
    // Two bubbles fill a row and push the field to the next, so the picker ends at the first
    // height above a single row.
    EXPECT_EQ(last, heights[1]);
}

} // namespace
} // namespace addressbook_test
