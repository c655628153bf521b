// The share screen's actions: Create, Share and Share albums, the run that
// hands the groups to the e-mail share manager one after another under the
// progress alert, the Done of the edit page, and the one result that closes
// every page.
#include <algorithm>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "vq_alert_view.h"
#include "vql_analytics_manager.h"
#include "vql_loading_activity_alert.h"
#include "vql_orvo_share_view_controller.h"

namespace {

std::string actionText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "Localizable");
}

constexpr int32_t kCloudVideo = 4;
constexpr int32_t kSharedByMeAlbum = 7;
// The progress alert's one button, its cancel button.
constexpr int64_t kCancelButtonIndex = 0;

void sendEvent(const std::optional<std::string>& action, const std::optional<std::string>& label,
               const std::optional<int64_t>& value)
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(action, label, value);
}

std::vector<std::string> addressesOf(const std::vector<VQLOrvoShareContact>& contacts)
{
    std::vector<std::string> addresses;
    addresses.reserve(contacts.size());
    for (const VQLOrvoShareContact& contact : contacts) {
        addresses.push_back(contact.email);
    }
    return addresses;
}

// The photos without cloud videos, order kept, and their bytes.
VQLOrvoShareManager::PhotoList withoutCloudVideos(const VQLOrvoShareManager::PhotoList& photos, uint64_t* bytes)
{
    // Null photos are dropped too. The size is added to *bytes without resetting it, so the caller
    // starts it at 0 and can sum over several albums.
    VQLOrvoShareManager::PhotoList kept;
    for (const auto& photo : photos) {
        if (photo && photo->type() != kCloudVideo) {
            *bytes += photo->fileSize();
            kept.push_back(photo);
        }
    }
    return kept;
}

std::string sizeText(uint64_t bytes, size_t groups)
{
    // The group count multiplies the size because each group is sent all the photos: 3145728 bytes
    // to 2 groups give 6.0 MB. The product is taken in double, so it cannot wrap as an integer
    // would.
    return fw::format("%4.1f MB", static_cast<double>(bytes) * static_cast<double>(groups) / 1048576.0);
}

} // namespace

// One group of a run as the run hands it to the manager.
struct VQLOrvoShareViewController::ShareGroupJob {
    // Filled from the screen's albums before the background block starts, so the run's thread
    // reads no list that the page may change or clear meanwhile.
    VQLOrvoShareManager::PhotoList photos;
    std::vector<std::string> recipients;
    bool createAlbum = true;
    std::optional<std::string> albumName;
    std::optional<std::string> albumId;
};

// What a run and the reports of all its groups share; every field under
// the mutex.
struct VQLOrvoShareViewController::ShareRun {
    std::mutex mutex;
    bool completed = false;
    bool failed = false;
    // The page closed: the run waits no more.
    bool closed = false;
    // One counter for each group, of all its reports but Started. The group is done when it equals
    // the group's photo count.
    std::vector<size_t> reportCounts;
    std::function<void(int32_t status)> completion;
    std::shared_ptr<fw::dispatch::Semaphore> semaphore;

    // Marks the run completed under the lock; true when this call did.
    bool completeLocked()
    {
        // The caller must hold the mutex. The first call wins and every later one gets false,
        // which is what keeps a run to one final status.
        if (completed) {
            return false;
        }
        completed = true;
        return true;
    }
    void deliver(int32_t status)
    {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            first = completeLocked();
        }
        // Called after the lock is released, so a completion that looks at the run does not block
        // on a mutex its own thread holds.
        if (first && completion) {
            completion(status);
        }
    }
    bool ended()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return completed || closed;
    }
};

// The progress alert's delegate: the screen, through a weak reference.
class VQLOrvoShareViewController::AlertDelegate final : public VQAlertViewDelegate {
public:
    // The screen owns this delegate through alertDelegate_; a strong reference back would keep
    // both alive for ever. A click after the screen is gone does nothing.
    explicit AlertDelegate(std::weak_ptr<VQLOrvoShareViewController> screen) : screen_(std::move(screen)) {}
    uint32_t optionalMethods() const override { return kClickedButtonAtIndex; }
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override
    {
        if (auto screen = screen_.lock()) {
            screen->alertViewClickedButtonAtIndex(alert, buttonIndex);
        }
    }

private:
    std::weak_ptr<VQLOrvoShareViewController> screen_;
};

void VQLOrvoShareViewController::storeContacts(const VQLOrvoShareManager::Contacts& contacts)
{
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    // contacts_ belongs to the main thread, while the contact store's callback calls this from a
    // background path, so a copy of the list is carried over. A screen that has gone is not kept
    // alive for it.
    fw::dispatch::mainQueue().async([weak, contacts] {
        if (auto self = weak.lock()) {
            self->contacts_ = suggestible(contacts);
        }
    });
}

// ---- Buttons --------------------------------------------------------------------------

void VQLOrvoShareViewController::didClickCreateButton()
{
    checkInputContact();
    setSuggestionsHidden(true);
    if (contactPickerView_) {
        contactPickerView_->resignFirstResponder();
    }
    auto album = std::make_shared<VQLAlbum>();
    album->setAlbumName(albumNameTextField_ ? albumNameTextField_->text() : std::string());
    album->recipientList = addressesOf(privateSelectedContacts_);
    // Nothing is sent here: the album is only added to createAlbumList_ and the page pops. Without
    // a list the album is dropped.
    if (createAlbumList_) {
        createAlbumList_->push_back(album);
    }
    sendEvent(std::string("create_orvo_share_album_click"), std::nullopt,
              static_cast<int64_t>(album->recipientList.size()));
    if (auto nav = navigationController()) {
        nav->popViewController(true);
    }
}

void VQLOrvoShareViewController::didClickShareButton()
{
    sendEvent(std::string("orvo_share_done"), std::nullopt, std::nullopt);
    checkInputContact();
    sendEvent(std::nullopt, std::string("as_share_groups_count"), static_cast<int64_t>(selectedGroupArray_.size()));
    sendEvent(std::nullopt, std::string("as_share_emails_count"), static_cast<int64_t>(privateSelectedContacts_.size()));
    sendEvent(std::nullopt, std::string("as_share_photos_count"), static_cast<int64_t>(sharePhotos_.size()));
    setSuggestionsHidden(true);
    if (contactPickerView_) {
        contactPickerView_->resignFirstResponder();
    }
    // The lists are the main thread's: the block works on copies and hands
    // its result back there.
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    fw::dispatch::globalQueue().async([weak, groups = selectedGroupArray_, contacts = privateSelectedContacts_,
                                       photos = sharePhotos_]() mutable {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // With 2 chosen groups and 3 typed recipients the run gets 3 groups, the last an unnamed
        // album for those three people. Without typed recipients the chosen groups go on as they
        // are and the contact store is left alone.
        if (!contacts.empty()) {
            VQLOrvoShareManager::sharedInstance()->addContactToDB(
                contacts, [self](const VQLOrvoShareManager::Contacts& stored) { self->storeContacts(stored); });
            // Typed recipients always form a new album, the last group.
            auto album = std::make_shared<VQLAlbum>();
            album->setAlbumName(std::string());
            album->recipientList = addressesOf(contacts);
            groups.push_back(album);
        }
        uint64_t bytes = 0;
        VQLOrvoShareManager::PhotoList kept = withoutCloudVideos(photos, &bytes);
        fw::dispatch::mainQueue().async([weak, groups = std::move(groups), kept = std::move(kept), bytes] {
            auto screen = weak.lock();
            if (!screen) {
                return;
            }
            screen->selectedGroupArray_ = groups;
            screen->sharePhotos_ = kept;
            if (groups.empty()) {
                return;
            }
            screen->doOrvoShareWithSize(sizeText(bytes, groups.size()));
        });
    });
}

void VQLOrvoShareViewController::didClickShareAlbumButton()
{
    checkInputContact();
    setSuggestionsHidden(true);
    if (contactPickerView_) {
        contactPickerView_->resignFirstResponder();
    }
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    fw::dispatch::globalQueue().async([weak, albums = shareAlbums_, contacts = privateSelectedContacts_] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        VQLOrvoShareManager::sharedInstance()->addContactToDB(
            contacts, [self](const VQLOrvoShareManager::Contacts& stored) { self->storeContacts(stored); });
        const std::vector<std::string> recipients = addressesOf(contacts);
        // One sum over all the albums, so the size text uses a factor of 1: albums of 2 MB and 3
        // MB show 5.0 MB, however many groups there are.
        uint64_t bytes = 0;
        AlbumList groups;
        // The groups are the page's own records: the caller's albums stay
        // as they were.
        for (const auto& album : albums) {
            if (!album) {
                continue;
            }
            auto group = std::make_shared<VQLAlbum>();
            group->setAlbumName(album->albumName());
            group->collectionID = album->collectionID;
            group->albumType = album->albumType;
            group->recipientList = recipients;
            group->photos = withoutCloudVideos(album->photos, &bytes);
            groups.push_back(group);
        }
        fw::dispatch::mainQueue().async([weak, groups = std::move(groups), bytes] {
            if (auto screen = weak.lock()) {
                // Appended, not assigned: groups already in the list stay in front and are shared
                // as well.
                screen->selectedGroupArray_.insert(screen->selectedGroupArray_.end(), groups.begin(), groups.end());
                // An empty page still runs: it ends at once, Failed.
                screen->doOrvoShareWithSize(groups.empty() ? std::string() : sizeText(bytes, 1));
            }
        });
    });
}

// ---- The run ----------------------------------------------------------------------------

void VQLOrvoShareViewController::doOrvoShareWithSize(const std::string& size)
{
    // Weak, because the screen holds the run and the run holds this completion; a strong pointer
    // would close a circle. If the screen is gone the status is dropped.
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    // The run delivers its first status only; finishSharePage keeps the
    // screen alive until it closed the page.
    doOrvoShareWithSize(size, [weak](int32_t status) {
        if (auto self = weak.lock()) {
            self->finishSharePage(status);
        }
    });
}

void VQLOrvoShareViewController::showProgressAlert()
{
    // A report's request that arrives after the run ended (another group's
    // thread may have finished it first) shows nothing.
    if (run_ && run_->ended()) {
        return;
    }
    if (!alertDelegate_) {
        alertDelegate_ = std::make_shared<AlertDelegate>(
            std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this()));
    }
    VQLLoadingActivityAlert::showShareFileDelegate(alertDelegate_);
    // Must follow the show call: the click handler accepts a click only from the alert remembered
    // here.
    progressAlert_ = VQLLoadingActivityAlert::currentAlert();
}

void VQLOrvoShareViewController::doOrvoShareWithSize(const std::string& size, std::function<void(int32_t)> completion)
{
    VQLLOG("doOrvoShareWithSize:%@, groups: %zu", size, selectedGroupArray_.size());
    // Clears a cancel left from an earlier share, or the new run would stop before its first
    // group.
    cancelShare_->store(false);
    auto run = std::make_shared<ShareRun>();
    run->completion = std::move(completion);
    // The run keeps its own reference, so a finishing page can reset semaphore_key_ while the
    // run's thread is still waiting on it.
    run->semaphore = semaphore_key_;
    run_ = run;
    // Each group's recipients and album settings, chosen by the page.
    std::vector<ShareGroupJob> groups;
    for (const auto& album : selectedGroupArray_) {
        if (!album) {
            continue;
        }
        ShareGroupJob job;
        job.albumName = album->albumName();
        job.recipients = album->recipientList;
        job.albumId = album->collectionID;
        // On the albums page each group has its own photos and always asks for a new album.
        // Elsewhere all groups send sharePhotos_, and an album of type 7 is passed with its id and
        // without asking for a new one.
        if (type_ == VQLOrvoSharePageTypeShareAlbums) {
            job.createAlbum = true;
            job.photos = album->photos;
        } else {
            job.createAlbum = album->albumType != kSharedByMeAlbum;
            job.photos = sharePhotos_;
        }
        // A group with nothing to send or no one to send it to would never
        // be answered in full: it is left out.
        if (job.recipients.empty() || job.photos.empty()) {
            VQLLOG("share group skipped: %zu recipients, %zu photos", job.recipients.size(), job.photos.size());
            continue;
        }
        groups.push_back(std::move(job));
    }
    // Sized after the skipping, so index g means the same group here and in groups: 3 albums with
    // 1 skipped give 2 counters.
    run->reportCounts.assign(groups.size(), 0);
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    // runGroups blocks on the semaphore, so it must not run on the main thread, which shows the
    // alerts and receives the cancel click. The first alert is queued before the run starts and so
    // comes ahead of the ones its reports ask for.
    fw::dispatch::globalQueue().async([weak, run, groups = std::move(groups)]() mutable {
        fw::dispatch::mainQueue().async([weak] {
            if (auto self = weak.lock()) {
                VQLLoadingActivityAlert::dismiss();
                self->showProgressAlert();
            }
        });
        // Held until runGroups returns, so the screen lives through the whole run even if its page
        // has gone.
        std::shared_ptr<VQLOrvoShareViewController> self = weak.lock();
        if (!self) {
            return;
        }
        self->runGroups(run, std::move(groups));
    });
}

// Hands over one group, waits until its photos are answered, then takes the next. A run can end in
// a refused group, a cancel or a final report; whichever comes first sets the status and the
// others are ignored.
void VQLOrvoShareViewController::runGroups(std::shared_ptr<ShareRun> run, std::vector<ShareGroupJob> groups)
{
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->failed = false;
    }
    if (groups.empty()) {
        run->deliver(VQLOrvoShareStatusFailed);
        return;
    }
    const std::shared_ptr<std::atomic<bool>> cancel = cancelShare_;
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    const std::shared_ptr<EmailShareManagerView> manager = AppViews::emailShareManager();
    for (size_t g = 0; g < groups.size(); ++g) {
        {
            std::unique_lock<std::mutex> lock(run->mutex);
            if (cancel->load() || run->failed) {
                // deliver takes the same mutex, so it must be released first. After a failed
                // report the run is already completed and this call changes nothing; it counts for
                // a cancel made between two groups.
                lock.unlock();
                run->deliver(VQLOrvoShareStatusCancelled);
                return;
            }
            run->reportCounts[g] = 0;
        }
        const ShareGroupJob& job = groups[g];
        const size_t photoCount = job.photos.size();
        const bool last = g + 1 == groups.size();
        // May run after runGroups has returned, so it holds the run and the cancel flag by shared
        // pointer and the numbers by value. stop works both ways: true on entry is read as the
        // manager's closing report, and the value left there tells the manager whether to stop. It
        // may be null.
        auto report = [run, cancel, weak, g, photoCount, last](std::atomic<bool>* stop, const std::shared_ptr<VQLPhoto>&,
                                                             int32_t status) {
            std::optional<int32_t> final;
            bool showAlert = false;
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                if (run->completed) {
                    return;
                }
                if (status != VQLOrvoShareStatusStarted) {
                    ++run->reportCounts[g];
                }
                // A cancel outranks the status in the report: even a Succeeded report ends the run
                // as Cancelled.
                if (cancel->load()) {
                    if (stop) {
                        stop->store(true);
                    }
                    run->failed = true;
                    final = VQLOrvoShareStatusCancelled;
                } else if (status == VQLOrvoShareStatusFailed || status == VQLOrvoShareStatusCancelled) {
                    run->failed = true;
                    final = status;
                } else {
                    showAlert = true;
                    // For 3 photos, a Started report leaves the count at 0 and three Succeeded
                    // reports take it to 3; the third wakes the run for the next group.
                    if (run->reportCounts[g] == photoCount && run->semaphore) {
                        run->semaphore->signal();
                    }
                    // Read before stop is overwritten below. A closing report of an earlier group
                    // does not end the run; only the last group's status becomes the result.
                    if (last && stop && stop->load()) {
                        final = status;
                    }
                    if (stop) {
                        stop->store(cancel->load());
                    }
                }
                if (final) {
                    run->completeLocked();
                }
            }
            if (showAlert) {
                fw::dispatch::mainQueue().async([weak] {
                    if (auto self = weak.lock()) {
                        self->showProgressAlert();
                    }
                });
            }
            if (final && run->completion) {
                run->completion(*final);
            }
        };
        VQLLOG("share group %zu of %zu: %zu photos, %zu recipients", g + 1, groups.size(), photoCount,
               job.recipients.size());
        // A refused group ends the run as Failed and the groups after it are not started; those
        // already handed over are not taken back.
        if (!manager->sharePhotos(job.photos, job.recipients, job.createAlbum, job.albumName, job.albumId, report)) {
            run->deliver(VQLOrvoShareStatusFailed);
            return;
        }
        if (!run->semaphore) {
            continue;
        }
        // Woken by the group's last report or by the page closing; the
        // second-long steps let the run see a completion or a closed page
        // that came without a signal.
        while (!run->semaphore->wait(fw::dispatch::Deadline::in(1.0))) {
            if (run->ended()) {
                break;
            }
        }
        // A wake-up does not prove the group was answered, as finishSharePage signals the same
        // semaphore; the run's state decides.
        if (run->ended()) {
            return;
        }
    }
}

void VQLOrvoShareViewController::alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex)
{
    // Compares by address with the alert remembered last, so a click from an earlier alert or on
    // another button is ignored.
    const std::shared_ptr<VQAlertView> shown = progressAlert_.lock();
    if (!shown || shown.get() != &alert || buttonIndex != kCancelButtonIndex) {
        return;
    }
    // Only raises the flag; the run sees it at its next report or before its next group and then
    // delivers Cancelled. Clearing progressAlert_ below makes a second click do nothing.
    cancelShare_->store(true);
    VQLLoadingActivityAlert::dismiss();
    VQLLoadingActivityAlert::showLoadingAlert(actionText("STRING_CANCEL"));
    progressAlert_.reset();
}

// ---- The end of a page -----------------------------------------------------------------------

void VQLOrvoShareViewController::finishSharePage(int32_t status)
{
    // Can be called from a background thread: all the work is queued to the main one. The strong
    // reference keeps the screen until its page is popped, since the run's completion holds only a
    // weak one.
    auto self = std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    fw::dispatch::mainQueue().async([self, status] {
        if (self->semaphore_key_) {
            self->semaphore_key_->signal();
            self->semaphore_key_.reset();
        }
        if (self->run_) {
            std::lock_guard<std::mutex> lock(self->run_->mutex);
            self->run_->closed = true;
        }
        VQLLoadingActivityAlert::dismiss();
        self->progressAlert_.reset();
        self->showShareResult(status);
        // Clears the screen's own lists; a run still going works on its copies of photos and
        // recipients.
        self->releaseResource();
        if (auto nav = self->navigationController()) {
            nav->popViewController(true);
        }
    });
}

void VQLOrvoShareViewController::showShareResult(int32_t status)
{
    const char* prefix = type_ == VQLOrvoSharePageTypeEditShareList ? "STRING_EDIT" : "STRING_SHARED";
    // Any status but Failed and Cancelled shows the submit text. Failed on the edit page joins the
    // STRING_EDIT and STRING_FAIL texts with a space.
    const char* suffix = status == VQLOrvoShareStatusFailed      ? "STRING_FAIL"
                         : status == VQLOrvoShareStatusCancelled ? "STRING_CANCEL"
                                                                 : "STRING_SUBMIT";
    showVQToast(actionText(prefix) + " " + actionText(suffix), true);
}

void VQLOrvoShareViewController::releaseResource()
{
    if (contactPickerView_) {
        for (const std::string& key : contactPickerView_->contactKeys()) {
            contactPickerView_->removeContact(key);
        }
    }
    contacts_.clear();
    shareAlbums_.clear();
    selectedGroupArray_.clear();
    oriRecipientList_.clear();
    contactPickerCell_.reset();
    albumNameCell_.reset();
    sharePhotos_.clear();
    privateSelectedContacts_.clear();
    recentRecipients_.clear();
    filteredContacts_.clear();
    tableList_.clear();
    albumName_.reset();
    sharedAlbums_.clear();
    groupAlbumList_.clear();
    std::lock_guard<std::mutex> lock(loadMutex_);
    getContentThread_.reset();
}

void VQLOrvoShareViewController::didRotateFromInterfaceOrientation(int fromOrientation)
{
    VQLBaseViewController::didRotateFromInterfaceOrientation(fromOrientation);
    if (contactPickerView_) {
        contactPickerView_->setNeedsLayout();
        contactPickerView_->layoutIfNeeded();
    }
}

// ---- Recipients of an existing share -----------------------------------------------------------

std::optional<std::string>
VQLOrvoShareViewController::getRecipientContacts(const std::optional<std::vector<std::string>>& addresses) const
{
    // No list gives no text, while an empty list gives an empty string.
    if (!addresses) {
        return std::nullopt;
    }
    std::string joined;
    for (const std::string& address : *addresses) {
        auto known = std::find(contacts_.begin(), contacts_.end(), address);
        // A contact's name where there is one, else the address: a known and an unknown address
        // give the name, a comma and the second address.
        const std::string piece = known != contacts_.end() ? known->name.value_or(address) : address;
        joined += (joined.empty() ? "" : ", ") + piece;
    }
    return joined;
}

void VQLOrvoShareViewController::didClickDoneButton()
{
    setSuggestionsHidden(true);
    if (contactPickerView_) {
        contactPickerView_->resignFirstResponder();
    }
    checkInputContact();
    // Added: chosen recipients the share does not have yet (the others are
    // dropped from the choice); removed: current recipients deleted here.
    std::vector<std::string> added;
    // Walks a copy because the loop erases from privateSelectedContacts_ itself, which would
    // invalidate its iterators.
    for (const VQLOrvoShareContact& contact : std::vector<VQLOrvoShareContact>(privateSelectedContacts_)) {
        if (std::find(recipientList_.begin(), recipientList_.end(), contact.email) != recipientList_.end()) {
            std::erase(privateSelectedContacts_, contact);
        } else {
            added.push_back(contact.email);
        }
    }
    std::vector<std::string> removed;
    // recipientList_ is what the share has and oriRecipientList_ what is left of it on the page.
    // With A and B shared, only A left and C chosen, added is C and removed is B.
    for (const std::string& address : recipientList_) {
        if (std::find(oriRecipientList_.begin(), oriRecipientList_.end(), address) == oriRecipientList_.end()) {
            removed.push_back(address);
        }
    }
    VQLLOG("didClickDoneButton: %zu added, %zu removed", added.size(), removed.size());
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    fw::dispatch::globalQueue().async([weak, added, removed, contacts = privateSelectedContacts_,
                                       photos = sharePhotos_] {
        if (auto self = weak.lock()) {
            self->updateRecipientPhotos(photos, added, removed, contacts);
        }
    });
}

void VQLOrvoShareViewController::updateRecipientPhotos(const VQLOrvoShareManager::PhotoList& photos,
                                                       const std::vector<std::string>& added,
                                                       const std::vector<std::string>& removed,
                                                       const std::vector<VQLOrvoShareContact>& newContacts)
{
    // A Done without changes closes the page with the Failed text.
    if (added.empty() && removed.empty()) {
        finishSharePage(VQLOrvoShareStatusFailed);
        return;
    }
    auto self = std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    VQLOrvoShareManager::sharedInstance()->addContactToDB(
        newContacts, [self](const VQLOrvoShareManager::Contacts& stored) { self->storeContacts(stored); });
    fw::dispatch::mainQueue().async([] { VQLLoadingActivityAlert::showLoadingAlert(actionText("STRING_WAITING")); });
    cancelShare_->store(false);
    const std::shared_ptr<std::atomic<bool>> cancel = cancelShare_;
    // Only the first final report ends the update.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Adding comes first and the removal starts from its closing report, so old recipients are not
    // removed before the outcome of the adding is known.
    std::weak_ptr<VQLOrvoShareViewController> weak = self;
    const bool started = AppViews::emailShareManager()->shareStoredPhotos(
        photos, added, [weak, photos, removed, cancel, finished](std::atomic<bool>* stop, int32_t status) {
            // The order of the tests matters: only a closing report, with stop set, may take the
            // finished flag. exchange returns the old value, so of two closing reports one gets
            // through.
            if (stop && stop->load() && !finished->exchange(true)) {
                if (auto screen = weak.lock()) {
                    const bool addFailed = status != VQLOrvoShareStatusSucceeded;
                    if (!removed.empty()) {
                        screen->unSharePhotos(photos, removed, addFailed);
                    } else {
                        screen->finishSharePage(addFailed ? VQLOrvoShareStatusFailed : VQLOrvoShareStatusSucceeded);
                    }
                }
            }
            if (stop) {
                stop->store(cancel->load());
            }
        });
    // exchange also covers a callback that finished the update before the call returned false.
    // With no one to add, the removal goes on; when recipients were to be added but sharing did
    // not start, the page fails and nothing is removed.
    if (!started && !finished->exchange(true)) {
        // Nothing to share with (no added recipient, or no photo): the
        // removal still runs.
        if (!removed.empty() && added.empty()) {
            unSharePhotos(photos, removed, false);
        } else {
            finishSharePage(VQLOrvoShareStatusFailed);
        }
    }
}

void VQLOrvoShareViewController::unSharePhotos(const VQLOrvoShareManager::PhotoList& photos,
                                               const std::vector<std::string>& removed, bool addFailed)
{
    // -1 stands for no answer. The count is read right after the call, and the callback writes to
    // a local variable, so it has to run before photoSharingDeleteFileList returns. The test for a
    // negative count precedes the cast, which would turn -1 into a huge number.
    int32_t unshared = -1;
    AppViews::emailShareManager()->photoSharingDeleteFileList(photos, removed,
                                                              [&unshared](int32_t count) { unshared = count; });
    // Every photo unshared, and the added recipients reached, or the page
    // tells the user it failed.
    const bool complete = unshared >= 0 && static_cast<size_t>(unshared) == photos.size();
    VQLLOG("unSharePhotos: %d of %zu", unshared, photos.size());
    // For 5 photos, a count of 5 with the adding done gives Succeeded; a count of 4, or a failed
    // adding, gives Failed.
    finishSharePage(complete && !addFailed ? VQLOrvoShareStatusSucceeded : VQLOrvoShareStatusFailed);
}
