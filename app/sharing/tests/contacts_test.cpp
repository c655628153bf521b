// The e-mail share contacts: counts that stay right in the table and in
// memory whatever was loaded or failed, and an address book whose
// permission answer may never come.
#include <gtest/gtest.h>

#include <thread>

#include "app_log.h"
#include "fw_addressbook.h"
#include "fw_db.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "vql_orvo_share_manager.h"
#include "vq_file_path_manager.h"

namespace {

using Contacts = VQLOrvoShareManager::Contacts;
using fw::addressbook::AddressBook;

VQLOrvoShareContact contact(const std::string& email, std::optional<std::string> name = std::nullopt)
{
    VQLOrvoShareContact c = VQLOrvoShareContact::initWithEmail(email);
    c.name = std::move(name);
    return c;
}

class ContactsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AddressBook::resetForTesting();
    }
    void TearDown() override
    {
        VQLOrvoShareManager::resetForTesting();
        AddressBook::resetForTesting();
        VQFilePathManager::resetForTesting();
    }
    std::shared_ptr<VQLOrvoShareManager> manager() { return VQLOrvoShareManager::sharedInstance(); }

    // (EMAIL, NAME, FREQUENCY) of every row, by address.
    std::vector<std::vector<std::string>> rows()
    {
        std::vector<std::vector<std::string>> out;
        manager()->databaseQueue()->inDatabase([&](fw::db::Database& db) {
            auto result = db.executeQuery("SELECT EMAIL, NAME, FREQUENCY FROM ORVOSHARE ORDER BY EMAIL");
            while (result && result->next()) {
                out.push_back({result->stringForColumnIndex(0).value_or("NULL"),
                               result->stringForColumnIndex(1).value_or("NULL"),
                               result->stringForColumnIndex(2).value_or("NULL")});
            }
        });
        return out;
    }
    std::vector<std::pair<std::string, int32_t>> counts(const Contacts& contacts)
    {
        std::vector<std::pair<std::string, int32_t>> out;
        for (const auto& c : contacts) {
            out.emplace_back(c.email, c.frequency);
        }
        return out;
    }

    fw::testing::TempAppRoot root_;
    zaz::faults::ManualClock clock_;
};

TEST_F(ContactsTest, ANewDatabaseGetsTheTableAndUserVersion30)
{
    int version = -1;
    manager()->databaseQueue()->inDatabase([&](fw::db::Database& db) { version = db.userVersion(); });
    EXPECT_EQ(version, 30);
    EXPECT_TRUE(rows().empty());
}

// Each share to an address counts once, in the table and in memory,
// whether the list was loaded first or not.
TEST_F(ContactsTest, EveryShareCountsOnceWhateverWasLoaded)
{
    struct Step {
        const char* name;
        bool loadFirst;
        Contacts given;
        std::vector<std::vector<std::string>> table;
    };
    const std::vector<Step> steps = {
        {"A into an empty table", true, {contact("a@y.example", "Ann")}, {{"a@y.example", "Ann", "0"}}},
        {"A again, with another name", true, {contact("a@y.example", "Other")}, {{"a@y.example", "Ann", "1"}}},
        {"B twice in one call",
         true,
         {contact("b@y.example"), contact("b@y.example")},
         {{"a@y.example", "Ann", "1"}, {"b@y.example", "NULL", "1"}}},
        {"list not loaded, A stored already",
         false,
         {contact("a@y.example")},
         {{"a@y.example", "Ann", "2"}, {"b@y.example", "NULL", "1"}}},
        {"case differs: another address",
         false,
         {contact("A@y.example")},
         {{"A@y.example", "NULL", "0"}, {"a@y.example", "Ann", "2"}, {"b@y.example", "NULL", "1"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        VQLOrvoShareManager::resetForTesting();
        if (step.loadFirst) {
            manager()->getContactsFromDatabase();
        }
        std::optional<Contacts> answered;
        manager()->addContactToDB(step.given, [&](const Contacts& all) { answered = all; });
        EXPECT_EQ(rows(), step.table);
        ASSERT_TRUE(answered);
        // Memory holds the rows written, most frequent first.
        const Contacts memory = manager()->orvoShareContacts();
        EXPECT_EQ(counts(*answered), counts(memory));
        EXPECT_TRUE(std::is_sorted(memory.begin(), memory.end(),
                                   [](const auto& a, const auto& b) { return a.frequency > b.frequency; }));
        for (const auto& row : step.table) {
            auto found = std::find(memory.begin(), memory.end(), row[0]);
            if (found != memory.end()) {
                EXPECT_EQ(found->frequency, std::stoi(row[2])) << row[0];
            }
        }
    }
}

// A write that fails in the middle of a list leaves table and memory as
// they were, and no completion comes.
TEST_F(ContactsTest, AFailingInsertInTheMiddleChangesNothing)
{
    manager()->getContactsFromDatabase();
    manager()->addContactToDB(Contacts{contact("a@y.example")}, nullptr);
    manager()->databaseQueue()->inDatabase([](fw::db::Database& db) {
        ASSERT_TRUE(db.executeUpdate("CREATE TRIGGER refuse BEFORE INSERT ON ORVOSHARE WHEN NEW.EMAIL = 'b@y.example' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    });
    const auto tableBefore = rows();
    const auto memoryBefore = counts(manager()->orvoShareContacts());
    bool called = false;
    manager()->addContactToDB(Contacts{contact("a@y.example"), contact("b@y.example"), contact("c@y.example")},
                              [&](const Contacts&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(rows(), tableBefore);
    EXPECT_EQ(counts(manager()->orvoShareContacts()), memoryBefore);
    // An absent list stores nothing either.
    manager()->addContactToDB(std::nullopt, [&](const Contacts&) { called = true; });
    EXPECT_FALSE(called);
}

// The address book's people give one contact per address, named by first
// and last name, and no contact for an entry that is no address (a card's
// value may carry anything, line breaks included); a permission answer that
// never comes ends the wait after 10 s of clock with the previous list.
TEST_F(ContactsTest, TheAddressBookIsReadAndANeverAnsweredPermissionEndsInTime)
{
    const std::string card = root_.file("contacts.vcf");
    ASSERT_TRUE(fw::writeFileAtomically(
        card,
        fw::Data(std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lind;Eva;;;\r\nEMAIL:eva@y.test\r\nEMAIL:e.lind@y."
                             "test\r\nEMAIL:x\"y\\r\\nBcc: z@evil.io\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;;;;\r\nEMAIL:not an address\r\nEMAIL:berg@y.test\r\n"
                             "EMAIL:\r\nEND:VCARD\r\n"))));
    fw::testing::ScopedEnv file("ZAZ_CONTACTS", card);
    {
        fw::testing::ScopedEnv access("ZAZ_CONTACTS_ACCESS", "authorized");
        std::optional<Contacts> read = manager()->getEmailsFromLocalContacts();
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), 3u);
        EXPECT_EQ((*read)[0].email, "eva@y.test");
        EXPECT_EQ((*read)[0].name, "Eva Lind");
        EXPECT_EQ((*read)[1].email, "e.lind@y.test");
        EXPECT_EQ((*read)[2].email, "berg@y.test");
        EXPECT_EQ((*read)[2].name, std::nullopt);
        const Contacts all = manager()->getAllContacts();
        EXPECT_EQ(all.size(), 3u);
    }
    const Contacts previous{contact("old@y.example")};
    manager()->setLocalContacts(previous);
    AddressBook::setAccessAnswerForTesting(AddressBook::TestAnswer::never);
    std::optional<Contacts> answer;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        answer = manager()->getEmailsFromLocalContacts();
        returned = true;
    });
    while (clock_.Waits() == 0) {
        std::this_thread::yield();
    }
    clock_.Advance(9'900'000);
    EXPECT_FALSE(returned.load());
    clock_.Advance(200'000);
    caller.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(counts(*answer), counts(previous));
}

TEST_F(ContactsTest, ContactsAreEqualByExactAddressAndCopiesDropTheCount)
{
    VQLOrvoShareContact a = contact("a@y.example", "Ann");
    a.frequency = 4;
    a.isFavorite = true;
    EXPECT_TRUE(a == std::string("a@y.example"));
    EXPECT_FALSE(a == std::string("A@y.example"));
    const VQLOrvoShareContact copy = a.copy();
    EXPECT_EQ(copy.email, "a@y.example");
    EXPECT_EQ(copy.name, "Ann");
    EXPECT_EQ(copy.frequency, 0);
    EXPECT_FALSE(copy.isFavorite);
    for (const auto& [text, has] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, false}, {"", false}, {" \t ", false}, {" x ", true}}) {
        EXPECT_EQ(VQLOrvoShareManager::checkStringEmpty(text), has) << text.value_or("(none)");
    }
}

} // namespace
