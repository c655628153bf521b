// The family's e-mail album share, its manager and its contacts: the
// addresses the user has shared with, counted by how often, in
// OrvoShare.db, and the e-mail addresses of the device's address book.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "fw_db.h"

// One recipient. Equal by exact address, also to a bare address.
class VQLOrvoShareContact {
public:
    VQLOrvoShareContact() = default;
    static VQLOrvoShareContact initWithEmail(std::string email);

    std::string email;
    std::optional<std::string> name;
    int32_t frequency = 0;
    bool isFavorite = false;

    bool operator==(const VQLOrvoShareContact& other) const { return email == other.email; }
    bool operator==(const std::string& address) const { return email == address; }
    // Address and name only: frequency 0, not a favourite.
    VQLOrvoShareContact copy() const;
    std::string description() const;
};

class VQLOrvoShareManager final : public EmailShareManagerView,
                                  public std::enable_shared_from_this<VQLOrvoShareManager> {
public:
    static constexpr const char* kLogClass = "VQLOrvoShareManager";
    static constexpr int kUserVersion = 30;
    // How long the address book's permission answer is awaited.
    static constexpr double kAddressBookWaitSeconds = 10.0;

    using Contacts = std::vector<VQLOrvoShareContact>;
    using ContactsCompletion = std::function<void(const Contacts& contacts)>;

    static std::shared_ptr<VQLOrvoShareManager> sharedInstance();
    // Forgets the manager; the next use opens the database again.
    static void resetForTesting();
    // Makes the shared manager AppViews' e-mail share manager.
    static void installAppView();

    void cleanShareFolderAtLaunch() override;

    // ---- Contacts ------------------------------------------------------------
    // Every stored contact, most frequent first, read on a connection of its
    // own; also becomes orvoShareContacts.
    Contacts getContactsFromDatabase();
    // The address book's contacts after a fresh read, asking for permission
    // the first time and waiting for the answer at most 10 s of clock; the
    // previous list when the answer did not come or access was refused.
    std::optional<Contacts> getEmailsFromLocalContacts();
    // One contact per e-mail address of the address book, in its order;
    // also becomes localContacts.
    Contacts queryLocalContacts();
    // The stored contacts, then the address book's.
    Contacts getAllContacts();
    // Counts one share to each recipient in one transaction: a new address
    // is stored with its frequency, a known one gets one more. The lists in
    // memory change only once it is committed, from the rows written; then
    // the completion gets the stored contacts most frequent first followed
    // by the address book's, before this returns. A failed write leaves the
    // table and memory as they were and calls nothing. Always false.
    bool addContactToDB(const std::optional<Contacts>& contacts, const ContactsCompletion& completion);
    // The worker of addContactToDB, inside its transaction: the rows as
    // written, in list order, in `written`; false at the first failure.
    bool updateContact(const Contacts& contacts, fw::db::Database& db, bool* hasUpdated, Contacts* written);
    // True when the text has a character besides blanks and tabs.
    static bool checkStringEmpty(const std::optional<std::string>& text);

    Contacts orvoShareContacts() const;
    void setOrvoShareContacts(Contacts contacts);
    std::optional<Contacts> localContacts() const;
    void setLocalContacts(std::optional<Contacts> contacts);
    const std::string& databasePath() const { return databasePath_; }
    const fw::db::DatabaseQueuePtr& databaseQueue() const { return queue_; }

private:
    VQLOrvoShareManager() = default;
    void createTable();

    std::string databasePath_;
    fw::db::DatabaseQueuePtr queue_;
    mutable std::mutex listsMutex_;
    Contacts orvoShareContacts_;
    std::optional<Contacts> localContacts_;
};
