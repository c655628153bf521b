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

#include <atomic>

#include "app_views.h"
#include "fw_db.h"
#include "fw_graphics.h"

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

class VQLPhoto;
class VQLAlbum;

// The outcome a share run reports.
inline constexpr int32_t VQLOrvoShareStatusFailed = 0;
inline constexpr int32_t VQLOrvoShareStatusSucceeded = 1;
inline constexpr int32_t VQLOrvoShareStatusCancelled = 2;
inline constexpr int32_t VQLOrvoShareStatusStarted = 3;

// One photo prepared for a share: the photo's copy (also what the run
// reports), the file to store and its preview; a missing path makes it
// incomplete. Files the preparation made itself live in the share folder.
struct VQLOrvoShareItem {
    std::shared_ptr<VQLPhoto> copy;
    std::optional<std::string> filePath;
    std::optional<std::string> previewPath;
    bool madeCopies = false;
    bool complete() const { return copy && filePath && previewPath; }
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

    // The e-mail share screen the content screens and the viewer push.
    std::shared_ptr<fw::ui::ViewController> makeShareScreen(const std::optional<std::vector<std::string>>& recipients,
                                                            const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                                            int32_t pageType) override;
    std::shared_ptr<fw::ui::ViewController> makeShareAlbumScreen(
        const std::vector<std::shared_ptr<VQLAlbum>>& albums) override;

    // ---- Unsharing and deleting ------------------------------------------------
    using PhotoList = std::vector<std::shared_ptr<VQLPhoto>>;
    using CountCompletion = std::function<void(int32_t count)>;
    using AlbumList = std::vector<std::shared_ptr<VQLAlbum>>;
    // Each photo goes by its own source: shared with me (3) is deleted,
    // shared by me (4) is unshared for every recipient, any other is not
    // removed. Shared-by-me photos without recipients refuse the whole list
    // before anything is removed. The completion runs once, before this
    // returns, with the number of photos fully removed; true when all were.
    bool photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                    const std::optional<std::vector<std::string>>& recipients,
                                    const std::function<void(int32_t removed)>& completion) override;
    // Unshares photo after photo for each recipient in order, stopping at
    // the first error (returned). Fully unshared photos are appended to
    // `deleted`; the catalogue is told every recipient that was unshared,
    // also for the photo the error stopped.
    fw::ErrorPtr photoShareByMeUnshareFiles(const PhotoList& photos, const std::vector<std::string>& recipients,
                                            PhotoList* deleted);
    // Deletes photo after photo, stopping at the first error (returned);
    // the deleted photos are appended to `deleted`.
    fw::ErrorPtr photoShareWithMeDeleteFiles(const PhotoList& photos, PhotoList* deleted);
    // Every photo of every album, unshared for the album's recipients (shared
    // by me) or deleted (shared with me). One completion with the number of
    // albums whose photos were all removed; true when every album was.
    bool unshareSBMByAlbums(const AlbumList& albums, const CountCompletion& completion) override;
    bool unshareSWMByAlbums(const AlbumList& albums, const CountCompletion& completion) override;
    // A component id's decimal text as a number; 0 when it is not one.
    static uint64_t compIdNumber(const std::optional<std::string>& text);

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
    // The address rule of every recipient, whether typed, pasted, or taken
    // from the history or the address book: the whole text matches the
    // pattern (a top-level label of one to five letters).
    static constexpr const char* kAddressPattern = "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{1,5}";
    static bool isShareableAddress(const std::string& address);
    // The most recipients one share goes to: each recipient costs a share
    // request per photo and a usage report.
    static constexpr size_t kMaxRecipients = 100;
    // True when there are at most kMaxRecipients and each is shareable.
    static bool acceptsRecipients(const std::vector<std::string>& emails);

    // ---- Sharing photos --------------------------------------------------------
    using ItemList = std::vector<VQLOrvoShareItem>;
    // (the cancel flag, the photo or none, the status). Exactly one final
    // report (0 or 2, or 1 for the last photo) ends every run.
    using ShareCallback =
        std::function<void(std::atomic<bool>* cancel, const std::shared_ptr<VQLPhoto>& photo, int32_t status)>;
    using StoredShareCallback = std::function<void(std::atomic<bool>* cancel, int32_t status)>;
    // How long the photo library's answer about one asset is awaited.
    static constexpr double kAssetWaitSeconds = 60.0;

    // 32 hex digits naming a new share album, "ScrapBook" without a name.
    std::string getShareAlbumId(const std::optional<std::string>& albumName);
    // The 13 metadata values in their fixed order, and the JSON of them.
    std::vector<std::string> getJsonValuesFromPhoto(const std::shared_ptr<VQLPhoto>& photo,
                                                    const std::optional<std::string>& albumName,
                                                    const std::string& shareAlbumId);
    std::optional<std::string> shareMetadata(const std::shared_ptr<VQLPhoto>& photo,
                                             const std::optional<std::string>& albumName,
                                             const std::string& shareAlbumId);
    // The pixels turned by the photo library's orientation code 0-7; none
    // for any other code.
    static std::optional<fw::cg::Bitmap> rotationImage(const fw::cg::Bitmap& image, int32_t orientation);
    // One item per photo; the completion runs once, after the last, with
    // the photos that could not be prepared as incomplete items.
    void getSharePhotosUrl(const PhotoList& photos, const std::function<void(const ItemList& items)>& completion);
    // Removes a file the share folder owns; any other path is left alone.
    void removeImage(const std::optional<std::string>& path);
    bool sharePhotos(const std::optional<PhotoList>& photos, const std::optional<std::vector<std::string>>& emails,
                     bool createAlbum, const std::optional<std::string>& albumName,
                     const std::optional<std::string>& albumId, const ShareCallback& callback) override;
    bool shareStoredPhotos(const PhotoList& photos, const std::vector<std::string>& emails,
                           const StoredShareCallback& callback) override;

    Contacts orvoShareContacts() const;
    void setOrvoShareContacts(Contacts contacts);
    std::optional<Contacts> localContacts() const;
    void setLocalContacts(std::optional<Contacts> contacts);
    const std::string& databasePath() const { return databasePath_; }
    const fw::db::DatabaseQueuePtr& databaseQueue() const { return queue_; }

private:
    VQLOrvoShareManager() = default;
    void createTable();
    VQLOrvoShareItem prepareCameraRollPhoto(const std::shared_ptr<VQLPhoto>& copy);
    void runShare(const ItemList& items, const std::vector<std::string>& emails,
                  const std::optional<std::string>& albumName, const std::string& shareAlbumId,
                  const ShareCallback& callback);
    void removeItemFiles(const VQLOrvoShareItem& item);
    bool unshareAlbums(const AlbumList& albums, const std::function<PhotoList(const VQLAlbum& album)>& photosOf,
                       const CountCompletion& completion);

    std::string databasePath_;
    fw::db::DatabaseQueuePtr queue_;
    mutable std::mutex listsMutex_;
    Contacts orvoShareContacts_;
    std::optional<Contacts> localContacts_;
    std::atomic<bool> cancel_{false};
};
