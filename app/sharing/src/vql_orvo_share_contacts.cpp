// The e-mail share manager itself and its contacts: the stored recipients
// with their share counts, and the address book's addresses.
#include <algorithm>

#include "app_log.h"
#include "fw_addressbook.h"
#include "fw_file.h"
#include "fw_sync.h"
#include "fw_text.h"
#include "share_folder.h"
#include "vq_file_path_manager.h"
#include "vql_orvo_share_manager.h"

namespace {

using fw::db::Sql;

// EMAIL as primary key is what the ON CONFLICT(EMAIL) clause below relies on. IF NOT EXISTS lets
// the statement run at each opening without touching stored rows.
const Sql kCreateContacts = "CREATE TABLE IF NOT EXISTS ORVOSHARE (EMAIL VARCHAR PRIMARY KEY, NAME VARCHAR, FREQUENCY "
                            "INTEGER DEFAULT 0, FAVORITE BOOLEAN DEFAULT 0, IS_DELETED BOOLEAN DEFAULT 0)";
// The same order as sortByFrequency gives, so a list read from disk and one updated in memory
// agree on who comes first.
const Sql kSelectContacts = "SELECT * FROM ORVOSHARE ORDER BY FREQUENCY DESC";
// A known address is counted once more; a new one is stored with its name
// and count. So the count is right whether or not the list was loaded.
const Sql kCountContact = "INSERT INTO ORVOSHARE (EMAIL, NAME, FREQUENCY, FAVORITE, IS_DELETED) VALUES (?, ?, ?, ?, 0) "
                          "ON CONFLICT(EMAIL) DO UPDATE SET FREQUENCY = FREQUENCY + 1";
// Fetches the row as stored, because on a conflict the count goes up but the stored name and
// favourite mark stay, whatever the caller passed in.
const Sql kReadContact = "SELECT EMAIL, NAME, FREQUENCY, FAVORITE FROM ORVOSHARE WHERE EMAIL = ?";

// Allocated once and never freed, so a thread that is still running while the process exits finds
// a valid mutex.
std::mutex& orvoSharedMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Kept alive like the mutex. Hold orvoSharedMutex while using the reference, as the slot itself
// has no lock.
std::shared_ptr<VQLOrvoShareManager>& orvoSharedSlot()
{
    static std::shared_ptr<VQLOrvoShareManager>* slot = new std::shared_ptr<VQLOrvoShareManager>();
    return *slot;
}

// A NULL name stays absent and is not turned into an empty one; a NULL address becomes the empty
// string.
VQLOrvoShareContact contactFromRow(const fw::db::ResultSet& row)
{
    VQLOrvoShareContact contact;
    contact.email = row.stringForColumn("EMAIL").value_or("");
    contact.name = row.stringForColumn("NAME");
    contact.frequency = row.intForColumn("FREQUENCY");
    contact.isFavorite = row.intForColumn("FAVORITE") != 0;
    return contact;
}

// Highest count first. The sort is stable, so contacts with equal counts keep their order and the
// list does not jump about between updates.
void sortByFrequency(VQLOrvoShareManager::Contacts& contacts)
{
    std::stable_sort(contacts.begin(), contacts.end(), [](const VQLOrvoShareContact& a, const VQLOrvoShareContact& b) {
        return a.frequency > b.frequency;
    });
}

} // namespace

// ---- The contact ------------------------------------------------------------------

VQLOrvoShareContact VQLOrvoShareContact::initWithEmail(std::string email)
{
    VQLOrvoShareContact contact;
    contact.email = std::move(email);
    return contact;
}

// Carries over the address and the name only; the count and the favourite mark start at their
// defaults.
VQLOrvoShareContact VQLOrvoShareContact::copy() const
{
    VQLOrvoShareContact contact;
    contact.email = email;
    contact.name = name;
    return contact;
}

std::string VQLOrvoShareContact::description() const
{
    return fw::format("(frequency:[%ld]), name:%@, email:%@, * favorite:%@", static_cast<long>(frequency),
                      name.value_or("(null)"), email, isFavorite ? "YES" : "NO");
}

// ---- The manager --------------------------------------------------------------------

std::shared_ptr<VQLOrvoShareManager> VQLOrvoShareManager::sharedInstance()
{
    // Held through the whole set-up, so two first callers cannot build two managers. The slot is
    // filled last, after createTable, so nobody receives one without its table step done. If the
    // database cannot be opened the manager is kept all the same, with no queue.
    std::lock_guard<std::mutex> lock(orvoSharedMutex());
    if (!orvoSharedSlot()) {
        std::shared_ptr<VQLOrvoShareManager> manager(new VQLOrvoShareManager());
        manager->databasePath_ =
            fw::path::appendingPathComponent(VQFilePathManager::getCachesDirectory(), "OrvoShare.db");
        manager->createTable();
        orvoSharedSlot() = manager;
    }
    return orvoSharedSlot();
}

void VQLOrvoShareManager::resetForTesting()
{
    std::shared_ptr<VQLOrvoShareManager> manager;
    {
        std::lock_guard<std::mutex> lock(orvoSharedMutex());
        // Moving empties the slot, so the next sharedInstance builds a new manager. The queue is
        // closed after the lock is released; whoever still holds the old manager holds one with a
        // closed queue.
        manager = std::move(orvoSharedSlot());
    }
    if (manager && manager->queue_) {
        manager->queue_->close();
    }
}

void VQLOrvoShareManager::installAppView()
{
    AppViews::installEmailShareManager(sharedInstance());
}

void VQLOrvoShareManager::cleanShareFolderAtLaunch()
{
    ShareFolder::cleanAtLaunch();
}

void VQLOrvoShareManager::createTable()
{
    // The directory has to exist before the database file can be created in it.
    fw::FileManager::defaultManager()->createDirectory(VQFilePathManager::getCachesDirectory(), true);
    queue_ = fw::db::DatabaseQueue::create(databasePath_);
    if (!queue_) {
        VQLLOG("open db fail");
        return;
    }
    queue_->inTransaction([](fw::db::Database& db, bool* rollback) {
        if (!db.executeUpdate(kCreateContacts)) {
            VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
            *rollback = true;
            return;
        }
        const int version = db.userVersion();
        VQLLOG("userVersion=[%d]", version);
        // SQLite gives a new database the user version 0, so only a file not yet stamped gets
        // kUserVersion; a later version is left alone.
        if (version == 0) {
            db.setUserVersion(kUserVersion);
        }
    });
}

// Reads through a connection of its own, not through queue_, and replaces the list in memory with
// the result. When the database does not open, the result is empty and so is the list in memory.
VQLOrvoShareManager::Contacts VQLOrvoShareManager::getContactsFromDatabase()
{
    Contacts contacts;
    std::shared_ptr<fw::db::Database> db = fw::db::Database::databaseWithPath(databasePath_);
    if (db && db->open()) {
        auto rows = db->executeQuery(kSelectContacts);
        while (rows && rows->next()) {
            contacts.push_back(contactFromRow(*rows));
        }
        // The result set goes before the connection: SQLite does not fully close a connection
        // while a statement on it is open.
        rows.reset();
        db->close();
    } else {
        VQLLOG("open db fail");
    }
    setOrvoShareContacts(contacts);
    return contacts;
}

// Writes each contact and reads its row back, inside the caller's transaction. It stops at the
// first failure and returns false; undoing the earlier writes is left to the caller's rollback.
// hasUpdated and written may be null, and after a failure they can already hold results of earlier
// contacts.
bool VQLOrvoShareManager::updateContact(const Contacts& contacts, fw::db::Database& db, bool* hasUpdated,
                                        Contacts* written)
{
    for (size_t index = 0; index < contacts.size(); ++index) {
        const VQLOrvoShareContact& contact = contacts[index];
        // Recipients are named in the log by their place in the list only.
        if (!db.executeUpdate(kCountContact, {contact.email, contact.name ? fw::Value(*contact.name) : fw::Value(),
                                              contact.frequency, contact.isFavorite})) {
            VQLLOG("store contact %u, DB Error %d: %@", static_cast<unsigned>(index), db.lastErrorCode(),
                   db.lastErrorMessage());
            return false;
        }
        if (hasUpdated) {
            *hasUpdated = true;
        }
        auto row = db.executeQuery(kReadContact, {contact.email});
        if (!row || !row->next()) {
            VQLLOG("read back contact %u, DB Error %d: %@", static_cast<unsigned>(index), db.lastErrorCode(),
                   db.lastErrorMessage());
            return false;
        }
        if (written) {
            // An address listed twice is counted twice and appears twice here: new with a count of
            // 1, it yields rows with 1 and then 2.
            written->push_back(contactFromRow(*row));
        }
    }
    return true;
}

// Stores the recipients in one transaction, brings the list in memory up to date and hands the
// completion the stored contacts followed by the local ones. The completion runs only when the
// writes went through; with no list, no queue or a failed write it is not called.
bool VQLOrvoShareManager::addContactToDB(const std::optional<Contacts>& contacts, const ContactsCompletion& completion)
{
    if (!contacts) {
        return false;
    }
    VQLLOG("contact count = %u", static_cast<unsigned>(contacts->size()));
    if (!queue_) {
        VQLLOG("open db fail");
        return false;
    }
    Contacts written;
    bool committed = false;
    // Capturing by reference relies on the block having finished when inTransaction returns.
    // committed stays false on a rollback, so memory is not changed by writes that were undone.
    queue_->inTransaction([&](fw::db::Database& db, bool* rollback) {
        bool updated = false;
        written.clear();
        if (!updateContact(*contacts, db, &updated, &written)) {
            *rollback = true;
            return;
        }
        committed = true;
    });
    if (!committed) {
        return false;
    }
    Contacts all;
    {
        // The rows as they now stand replace their contacts in memory; an
        // address written twice takes its last row.
        std::lock_guard<std::mutex> lock(listsMutex_);
        for (const VQLOrvoShareContact& row : written) {
            auto known = std::find(orvoShareContacts_.begin(), orvoShareContacts_.end(), row);
            if (known != orvoShareContacts_.end()) {
                *known = row;
            } else {
                orvoShareContacts_.push_back(row);
            }
        }
        // Counts have changed and new contacts sit at the end, so the order is restored before the
        // list is copied.
        sortByFrequency(orvoShareContacts_);
        all = orvoShareContacts_;
        if (localContacts_) {
            all.insert(all.end(), localContacts_->begin(), localContacts_->end());
        }
    }
    // Called after listsMutex_ is released, on a copy. A completion that asks for
    // orvoShareContacts() or localContacts() would otherwise wait for a lock its own thread holds.
    if (completion) {
        completion(all);
    }
    return false;
}

// True when the text has at least one character other than a space or tab: " a " gives true, while
// an absent, empty or blank text gives false. A line break counts as content.
bool VQLOrvoShareManager::checkStringEmpty(const std::optional<std::string>& text)
{
    if (!text) {
        return false;
    }
    return text->find_first_not_of(" \t") != std::string::npos;
}

// The whole text must match, so an address with something before or after it is refused. A match
// that yields no result also counts as a refusal.
bool VQLOrvoShareManager::isShareableAddress(const std::string& address)
{
    return fw::matchesWholeRegex(address, kAddressPattern).value_or(false);
}

// One bad address refuses the whole list, and so does one recipient over kMaxRecipients. An empty
// list is accepted.
bool VQLOrvoShareManager::acceptsRecipients(const std::vector<std::string>& emails)
{
    return emails.size() <= kMaxRecipients && std::all_of(emails.begin(), emails.end(), isShareableAddress);
}

// Returns whatever localContacts() holds at the end, so after a denial or a missed deadline that
// is the previous list, or no value if there was none. It may block for up to
// kAddressBookWaitSeconds while access is undecided.
std::optional<VQLOrvoShareManager::Contacts> VQLOrvoShareManager::getEmailsFromLocalContacts()
{
    using fw::addressbook::AddressBook;
    using fw::addressbook::AuthorizationStatus;
    fw::ErrorPtr error;
    std::shared_ptr<AddressBook> book = AddressBook::create(&error);
    const AuthorizationStatus status = AddressBook::authorizationStatus();
    if (status == AuthorizationStatus::authorized) {
        VQLLOG("ABAddressBookRef kABAuthorizationStatusAuthorized");
        queryLocalContacts();
    } else if (status == AuthorizationStatus::notDetermined && book) {
        // The answer comes on another thread, perhaps never: the caller may
        // be the main thread, so the wait ends after its deadline.
        auto answered = std::make_shared<fw::dispatch::Semaphore>(0);
        std::weak_ptr<VQLOrvoShareManager> weak = weak_from_this();
        book->requestAccess([weak, answered](bool granted, fw::ErrorPtr) {
            static constexpr const char* kLogClass = "VQLOrvoShareManager";
            VQLLOG("ABAddressBookRef AuthorizationStatus granted=%d", granted ? 1 : 0);
            if (auto self = weak.lock(); self && granted) {
                self->queryLocalContacts();
            }
            // Signalled after the query, so a caller that wakes finds the new list, and also on a
            // refusal, so it need not sit out the deadline.
            answered->signal();
        });
        if (!answered->wait(fw::dispatch::Deadline::in(kAddressBookWaitSeconds))) {
            VQLLOG("no answer about the address book in time: the previous contacts stand");
        }
    } else {
        VQLLOG("ABAddressBookRef kABAuthorizationStatus denied");
    }
    return localContacts();
}

// Makes one contact per address: a person with two addresses gives two contacts of the same name,
// one without any gives none. The result replaces the local contacts, also when it is empty
// because the address book could not be created.
VQLOrvoShareManager::Contacts VQLOrvoShareManager::queryLocalContacts()
{
    fw::ErrorPtr error;
    std::shared_ptr<fw::addressbook::AddressBook> book = fw::addressbook::AddressBook::create(&error);
    Contacts contacts;
    size_t refused = 0;
    if (book) {
        const std::vector<fw::addressbook::Person> people = book->copyArrayOfAllPeople();
        VQLLOG("get people count=%ld", static_cast<long>(people.size()));
        for (const auto& person : people) {
            // The first name, then a blank and the last name when there is
            // one; without a first name no name at all.
            std::optional<std::string> name;
            if (person.firstName) {
                name = *person.firstName;
                if (person.lastName) {
                    *name += " " + *person.lastName;
                }
            }
            for (const std::string& email : person.emails) {
                // An entry that is no address (a vCard can carry line
                // breaks and anything else) is never offered as a recipient.
                if (!isShareableAddress(email)) {
                    // Refused entries are only counted, so the log tells how many there were
                    // without showing their text.
                    ++refused;
                    continue;
                }
                VQLOrvoShareContact contact = VQLOrvoShareContact::initWithEmail(email);
                contact.name = name;
                contacts.push_back(std::move(contact));
            }
        }
    }
    if (refused > 0) {
        VQLLOG("address book entries that are no address: %zu", refused);
    }
    VQLLOG("allEmails count=%lu", static_cast<unsigned long>(contacts.size()));
    setLocalContacts(contacts);
    return contacts;
}

// Stored contacts come first, by count, then the address book's. The two are not merged, so an
// address in both appears twice. The call can block while access to the address book is undecided.
VQLOrvoShareManager::Contacts VQLOrvoShareManager::getAllContacts()
{
    Contacts all = getContactsFromDatabase();
    std::optional<Contacts> local = getEmailsFromLocalContacts();
    if (local) {
        all.insert(all.end(), local->begin(), local->end());
    }
    return all;
}

// Returns a copy made under the lock, so the caller can go through it while another thread changes
// the list.
VQLOrvoShareManager::Contacts VQLOrvoShareManager::orvoShareContacts() const
{
    std::lock_guard<std::mutex> lock(listsMutex_);
    return orvoShareContacts_;
}

void VQLOrvoShareManager::setOrvoShareContacts(Contacts contacts)
{
    // The list arrives by value, so any copying is done before the lock is taken and only a move
    // happens under it.
    std::lock_guard<std::mutex> lock(listsMutex_);
    orvoShareContacts_ = std::move(contacts);
}

// No value and an empty list differ: the first means no list has been set, the second that a query
// found no usable address.
std::optional<VQLOrvoShareManager::Contacts> VQLOrvoShareManager::localContacts() const
{
    std::lock_guard<std::mutex> lock(listsMutex_);
    return localContacts_;
}

void VQLOrvoShareManager::setLocalContacts(std::optional<Contacts> contacts)
{
    std::lock_guard<std::mutex> lock(listsMutex_);
    localContacts_ = std::move(contacts);
}
