/*
 * Test doubles for the application's facade, engine manager and view seams: most calls append
 * their name and arguments to a call log, then answer from state the test scripted beforehand. The
 * log has its own lock and wakes waiters, while scripted state sits behind separate locks or
 * atomics, so code under test may call from several threads. Test hooks held behind a lock are
 * copied out and run after it is released, so a hook can script the same fake again. Where the
 * order matters, state is stored before the call is logged, so a test that waits for the log entry
 * finds the state in place. Missing optional values and null objects are mostly logged as null
 * values, which keeps them apart from empty text and empty lists.
 */
#include "app_fakes.h"

#include <algorithm>
#include <chrono>

#include "fw_file.h"
#include "fw_thread.h"
#include "fw_ui_controller.h"
#include "fw_ui_sheet.h"
#include "vql_photo_data_source.h"
#include "vql_photo.h"

namespace app_testing {

// Appends one entry to the log and wakes the threads blocked in waitFor. Fakes call it from
// whatever thread they run on, so it takes the log's own mutex and not the one guarding their
// scripted state.
void CallLog::record(std::string name, std::vector<fw::Value> arguments)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The calling thread's id is kept with the entry, so a test can check which thread made
        // the call and not just that it was made.
        calls_.push_back(Call{std::move(name), std::move(arguments), std::this_thread::get_id()});
    }
    // The block above has released the mutex by now, so a woken waiter can take it at once.
    // notify_all is needed because several threads may wait for different names, and notify_one
    // could wake the wrong one.
    changed_.notify_all();
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// recording. Calls made later do not show up in it.
std::vector<Call> CallLog::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Filters the snapshot from calls(), keeping the order of recording. It must not hold mutex_
// itself, because calls() locks it and a std::mutex cannot be locked twice by one thread.
std::vector<Call> CallLog::calls(const std::string& name) const
{
    std::vector<Call> out;
    for (Call& call : calls()) {
        if (call.name == name) {
            // Moving out of the entry empties only the temporary snapshot; the log itself keeps
            // its entries.
            out.push_back(std::move(call));
        }
    }
    return out;
}

size_t CallLog::count(const std::string& name) const
{
    return calls(name).size();
}

// Blocks until the log holds at least `count` entries of that name, or the limit passes, and tells
// which of the two happened. Entries already in the log count: with one "start" logged, asking for
// 1 returns true at once, while asking for 2 waits for one more. To wait for new calls only, clear
// the log first or add the present count.
bool CallLog::waitFor(const std::string& name, size_t count, int realLimitMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with mutex_ held, on entry and after each wake, so it reads calls_
    // directly. Calling count() here would lock the same mutex again.
    auto reached = [&] {
        size_t n = 0;
        for (const Call& call : calls_) {
            n += call.name == name ? 1 : 0;
        }
        return n >= count;
    };
    return changed_.wait_for(lock, std::chrono::milliseconds(realLimitMs), reached);
}

// Drops the entries without waking anyone. A waitFor that is running counts from zero at its next
// wake.
void CallLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// Common answer of the scripted list queries. The caller's error is overwritten even when the
// scripted one is null, which wipes an error left from an earlier query. List and error are
// independent, so a test can script both or neither.
template <typename List>
std::optional<List> FakeAppFacade::answer(const Scripted<List>& scripted, fw::ErrorPtr* error)
{
    // The scripted pair comes in by reference and is read under this lock, so a setter on another
    // thread cannot change it between the error and the list.
    std::lock_guard<std::mutex> lock(fakeMutex_);
    if (error != nullptr) {
        *error = scripted.error;
    }
    return scripted.list;
}

namespace {
// Logs a missing text as a null value, so a test can tell "no selection" from an empty selection.
fw::Value textOrNull(const std::optional<std::string>& text)
{
    return text ? fw::Value(*text) : fw::Value();
}
} // namespace

std::optional<AppFacadePort::MediaList> FakeAppFacade::readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error)
{
    record("readPhotoAlbumsFromCCDWithError");
    return answer(albums_, error);
}

std::optional<AppFacadePort::MediaList> FakeAppFacade::readPhotosFromCCDWithError(fw::ErrorPtr* error)
{
    record("readPhotosFromCCDWithError");
    return answer(photos_, error);
}

std::optional<AppFacadePort::PhotoList> FakeAppFacade::readVistrelPhotosByIndexWithError(fw::ErrorPtr* error)
{
    record("readVistrelPhotosByIndexWithError");
    return answer(vistrelPhotos_, error);
}

// Selection and sort are logged but not applied: the whole scripted list comes back whatever they
// say. A test of the filtering therefore checks the logged arguments, not the result.
std::optional<AppFacadePort::SharingList> FakeAppFacade::photoSharingQuerySharedWithMeWithSelection(
    const std::optional<std::string>& selection, const std::optional<std::string>& sort, fw::ErrorPtr* error)
{
    record("photoSharingQuerySharedWithMeWithSelection", {textOrNull(selection), textOrNull(sort)});
    return answer(sharedWithMe_, error);
}

std::optional<AppFacadePort::SharingList> FakeAppFacade::photoSharingQuerySharedByMeWithSelection(
    const std::optional<std::string>& selection, const std::optional<std::string>& sort, fw::ErrorPtr* error)
{
    record("photoSharingQuerySharedByMeWithSelection", {textOrNull(selection), textOrNull(sort)});
    return answer(sharedByMe_, error);
}

// Replaces list and error together under one lock, so a query sees either the old pair or the new
// pair. The other list setters below do the same for their own pair.
void FakeAppFacade::setPhotoAlbums(std::optional<MediaList> albums, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    albums_ = {std::move(albums), std::move(error)};
}

void FakeAppFacade::setPhotos(std::optional<MediaList> photos, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    photos_ = {std::move(photos), std::move(error)};
}

void FakeAppFacade::setVistrelPhotos(std::optional<PhotoList> photos, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    vistrelPhotos_ = {std::move(photos), std::move(error)};
}

void FakeAppFacade::setSharedWithMe(std::optional<SharingList> items, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    sharedWithMe_ = {std::move(items), std::move(error)};
}

void FakeAppFacade::setSharedByMe(std::optional<SharingList> items, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    sharedByMe_ = {std::move(items), std::move(error)};
}

std::shared_ptr<const VQDevice> FakeAppFacade::getMediaServer()
{
    record("getMediaServer");
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return mediaServer_;
}

// Runs the hook, stores the event, then logs the call, in that order. A test that waits for the
// log entry can therefore read the event from sentEvents() straight away.
fw::ErrorPtr FakeAppFacade::sendEventWithEventType(const std::string& eventType, const std::string& action,
                                                   const std::optional<fw::Dictionary>& parameters)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        // Copied so that it runs without fakeMutex_. A hook that calls a setter of this fake would
        // otherwise deadlock on the same mutex.
        hook = onSendEvent_;
    }
    if (hook) {
        hook();
    }
    fw::ErrorPtr answer;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        sentEvents_.push_back(SentEvent{eventType, action, parameters, std::this_thread::get_id()});
        // Read after the hook has run, so a hook that calls setSendEventError decides the answer
        // of this very event.
        answer = sendEventError_;
    }
    record("sendEventWithEventType",
           {fw::Value(eventType), fw::Value(action), parameters ? fw::Value(*parameters) : fw::Value()});
    return answer;
}

// Logged under the short name "launch" with the title and partner ids alone; the two unnamed texts
// are ignored. A scripted refusal ends it with false and stores no delegate. Otherwise the
// delegate is kept and, if a finish queue was set, answered on that queue. Without a valid queue
// the launch stays open until the test answers through callDelegate.
bool FakeAppFacade::launchYubClientWithTitleId(const std::string& titleId, const std::string& partnerId,
                                               const std::string&, const std::string&,
                                               std::shared_ptr<AppFacadeDelegate> delegate, fw::ErrorPtr* error)
{
    record("launch", {fw::Value(titleId), fw::Value(partnerId)});
    fw::dispatch::Queue queue;
    fw::ErrorPtr launchError;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        if (launchRefusal_) {
            // The caller's error is written only on a refusal. An accepted launch leaves it as it
            // was, and its launch error travels to the delegate instead.
            if (error) {
                *error = launchRefusal_;
            }
            return false;
        }
        delegate_ = delegate;
        queue = finishQueue_;
        launchError = launchError_;
    }
    if (queue.valid() && delegate) {
        // The sign-in state is read now, not when the block runs, so a change made while the block
        // is still queued does not affect this launch.
        const bool signedIn = loggedIn_.load();
        const uint64_t userId = userId_.load();
        // The delegate hears the launch result first and the user session second, in one block, so
        // nothing else on a serial queue gets between them. The session follows even when the
        // launch error is set, as long as the user is signed in.
        queue.async([delegate, launchError, signedIn, userId] {
            delegate->didFinishLaunchingWithError(launchError);
            if (signedIn) {
                delegate->didChangeUserSession(AppUserSession{userId, 0, 0});
            }
        });
    }
    return true;
}

void FakeAppFacade::stopYubClient()
{
    record("stopYubClient");
}

std::optional<std::string> FakeAppFacade::getUserName()
{
    return loggedIn_.load() ? std::optional<std::string>("alice") : std::nullopt;
}

std::optional<std::string> FakeAppFacade::getInfraDomain()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return infraDomain_;
}

// A feature without a scripted status reports 0. The call is not logged and the error argument is
// left untouched.
int32_t FakeAppFacade::getSyncStatusForFeature(int32_t feature, fw::ErrorPtr*)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    auto found = syncStatus_.find(feature);
    return found == syncStatus_.end() ? 0 : found->second;
}

int32_t FakeAppFacade::setUseMobileNetwork(bool use)
{
    record("setUseMobileNetwork", {fw::Value(use)});
    return 0;
}

// Turns the pages into five logged arguments: whether a controller was given, the titles, the
// texts, the client id or null, and the animation flag. Tests read them by position, so a new
// argument belongs at the end.
fw::ErrorPtr FakeAppFacade::presentWelcomeOnViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                                           const AppWelcomePages& pages)
{
    fw::Array titles(pages.titles.begin(), pages.titles.end());
    fw::Array texts(pages.texts.begin(), pages.texts.end());
    record("presentWelcome", {fw::Value(viewController != nullptr), fw::Value(std::move(titles)),
                              fw::Value(std::move(texts)), pages.clientID ? fw::Value(*pages.clientID) : fw::Value(),
                              fw::Value(pages.animated)});
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return welcomeError_;
}

void FakeAppFacade::setLaunchRefusal(fw::ErrorPtr refusal)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    launchRefusal_ = std::move(refusal);
}

// Sets where accepted launches report back and with which error; a null error reports success. It
// affects launches made after it, since a launch copies both values when it is called.
void FakeAppFacade::setFinishLaunchOn(fw::dispatch::Queue queue, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    finishQueue_ = std::move(queue);
    launchError_ = std::move(error);
}

void FakeAppFacade::setSyncStatus(int32_t feature, int32_t status)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    syncStatus_[feature] = status;
}

void FakeAppFacade::setInfraDomain(std::optional<std::string> domain)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    infraDomain_ = std::move(domain);
}

void FakeAppFacade::setWelcomeError(fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    welcomeError_ = std::move(error);
}

std::shared_ptr<AppFacadeDelegate> FakeAppFacade::launchDelegate() const
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return delegate_;
}

// Posts a call to the delegate of the last accepted launch. The block holds a reference, so the
// delegate lives until the call has run. If no launch was accepted yet, the call is dropped and
// nothing is posted.
void FakeAppFacade::callDelegate(const fw::dispatch::Queue& queue, std::function<void(AppFacadeDelegate&)> call)
{
    std::shared_ptr<AppFacadeDelegate> delegate = launchDelegate();
    if (delegate) {
        queue.async([delegate, call = std::move(call)] { call(*delegate); });
    }
}

// Scripts the error one call returns for one id. The key is the call name, a space and the id, for
// example "deleteMedia o1", so other ids still succeed. Setting a null error makes that id succeed
// again.
void FakeAppFacade::setEditError(const std::string& call, const std::string& id, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    editErrors_[call + " " + id] = std::move(error);
}

// Looks up what setEditError stored, with null meaning success. Call name and id must be spelled
// as in the script, and calls without an id of their own pass an empty one, which the script must
// pass too.
fw::ErrorPtr FakeAppFacade::editError(const std::string& call, const std::string& id) const
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    auto found = editErrors_.find(call + " " + id);
    return found == editErrors_.end() ? nullptr : found->second;
}

fw::ErrorPtr FakeAppFacade::rotateImage(const std::string& mediaType, const std::string& objectId,
                                        int32_t orientation, const std::string& format)
{
    record("rotateImage", {fw::Value(mediaType), fw::Value(objectId), fw::Value(orientation), fw::Value(format)});
    return editError("rotateImage", objectId);
}

fw::ErrorPtr FakeAppFacade::deleteMedia(const std::string& mediaType, const std::string& objectId)
{
    record("deleteMedia", {fw::Value(mediaType), fw::Value(objectId)});
    return editError("deleteMedia", objectId);
}

// A scripted error is matched by the collection, not by the object id, although both are logged.
fw::ErrorPtr FakeAppFacade::deleteFolder(const std::string& mediaType, const std::string& collection,
                                         const std::string& objectId)
{
    record("deleteFolder", {fw::Value(mediaType), fw::Value(collection), fw::Value(objectId)});
    return editError("deleteFolder", collection);
}

// A scripted error is matched by the comp id here; the title is only logged.
fw::ErrorPtr FakeAppFacade::deleteVistrelItemByTitle(const std::string& title, const std::string& compId)
{
    record("deleteVistrelItemByTitle", {fw::Value(title), fw::Value(compId)});
    return editError("deleteVistrelItemByTitle", compId);
}

// Logs, runs the hook with the path, then looks up the error, so the hook can still set the error
// of this call. The error is scripted with an empty id and so applies to whichever path is sent.
fw::ErrorPtr FakeAppFacade::sendFileToVistrel(const std::string& path)
{
    record("sendFileToVistrel", {fw::Value(path)});
    if (onSendFileToVistrel) {
        onSendFileToVistrel(path);
    }
    return editError("sendFileToVistrel", "");
}

// Returns the upload folder and creates it when needed, so callers can write into it at once. With
// no path set it is "CR_UPLOAD" under the documents directory.
std::string FakeAppFacade::getVistrelUploadPath()
{
    std::optional<std::string> set;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        set = uploadPath_;
    }
    const std::string folder = set ? *set : fw::FileManager::documentsDirectory() + "/CR_UPLOAD";
    // A path set to empty text is handed back as it is and nothing is created. That differs from
    // an unset path, which falls back to the default folder.
    if (!folder.empty()) {
        fw::FileManager::defaultManager()->createDirectory(folder, true);
    }
    return folder;
}

void FakeAppFacade::setVistrelUploadPath(std::optional<std::string> path)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    uploadPath_ = std::move(path);
}

// Accepts an upload unless an error is scripted under an empty id. A refused upload uses up no
// request id and leaves the caller's variable alone.
fw::ErrorPtr FakeAppFacade::uploadPhotoAtPath(const std::string& path, const std::optional<std::string>& collectionId,
                                              const std::string& albumName, int32_t* requestId)
{
    record("uploadPhotoAtPath",
           {fw::Value(path), collectionId ? fw::Value(*collectionId) : fw::Value(), fw::Value(albumName)});
    if (fw::ErrorPtr error = editError("uploadPhotoAtPath", "")) {
        return error;
    }
    std::lock_guard<std::mutex> lock(fakeMutex_);
    // The counter moves only when the caller asks for the id, so accepted uploads that ask get
    // consecutive numbers.
    if (requestId) {
        *requestId = ++lastRequestId_;
    }
    return nullptr;
}

// Answers one progress poll from the list scripted for that request, or with "done" when none is
// scripted. A scripted error is returned before the dictionary is touched.
fw::ErrorPtr FakeAppFacade::getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress)
{
    record("getMediaAsyncUploadProgressByRequestId", {fw::Value(requestId)});
    std::function<void(int32_t)> hook;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        hook = onUploadPoll_;
    }
    // Runs with no lock held and before the script is read, so the hook may call scriptUploadPolls
    // and change the answer of this same poll.
    if (hook) {
        hook(requestId);
    }
    UploadPoll poll{std::string("done")};
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        auto scripted = uploadPolls_.find(requestId);
        // An empty script counts as no script and leaves "done" in place. The check also keeps
        // size() - 1 below from wrapping round at zero.
        if (scripted != uploadPolls_.end() && !scripted->second.empty()) {
            size_t& taken = uploadPollsTaken_[requestId];
            // The last entry repeats once the list is used up. With two entries the first poll
            // takes index 0, the second index 1, and the third min(2, 1), which is index 1 again.
            poll = scripted->second[std::min(taken, scripted->second.size() - 1)];
            ++taken;
        }
    }
    if (poll.error) {
        return poll.error;
    }
    if (progress) {
        if (poll.status) {
            (*progress)["uploadStatus"] = fw::Value(*poll.status);
        } else {
            // Removes the key so that a dictionary reused from an earlier poll does not keep the
            // old status when this answer has none.
            progress->erase("uploadStatus");
        }
        (*progress)["totalSize"] = fw::Value(poll.totalSize);
        (*progress)["uploadSize"] = fw::Value(poll.uploadSize);
    }
    return nullptr;
}

fw::ErrorPtr FakeAppFacade::cancelMediaAsyncUploadByRequestId(int32_t requestId)
{
    record("cancelMediaAsyncUploadByRequestId", {fw::Value(requestId)});
    return nullptr;
}

// Logs the call, runs the share hook, then either fails or hands out a new comp id and stored
// name. On failure neither output is written and no id is used up.
fw::ErrorPtr FakeAppFacade::photoSharingStoreFile(const std::optional<std::string>& file,
                                                  const std::optional<std::string>& metadata,
                                                  const std::optional<std::string>& previewFile,
                                                  uint64_t* returningCompId, std::optional<std::string>* name)
{
    auto text = [](const std::optional<std::string>& t) { return t ? fw::Value(*t) : fw::Value(); };
    record("photoSharingStoreFile", {text(file), text(metadata), text(previewFile)});
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        hook = onShareCall_;
    }
    if (hook) {
        hook("photoSharingStoreFile");
    }
    // The script is matched by the file's last path component, so a test can name "a.jpg" without
    // knowing the folder. A call without a file is matched by an empty id.
    if (fw::ErrorPtr error = editError("photoSharingStoreFile", file ? fw::path::lastPathComponent(*file) : "")) {
        return error;
    }
    std::lock_guard<std::mutex> lock(fakeMutex_);
    // The id is taken whether or not the caller wants it back, so the numbers follow the
    // successful stores. Id 7 goes with the name "stored-7".
    const uint64_t id = ++lastCompId_;
    if (returningCompId) {
        *returningCompId = id;
    }
    if (name) {
        *name = "stored-" + std::to_string(id);
    }
    return nullptr;
}

fw::ErrorPtr FakeAppFacade::photoSharingShareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                          const std::optional<std::string>& recipient, bool isSendMail)
{
    record("photoSharingShareFileByCompId", {fw::Value(compId), name ? fw::Value(*name) : fw::Value(),
                                             recipient ? fw::Value(*recipient) : fw::Value(), fw::Value(isSendMail)});
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        hook = onShareCall_;
    }
    if (hook) {
        hook("photoSharingShareFileByCompId");
    }
    // Matched by recipient, so one recipient can fail while the same file is shared with the
    // others. The lookup comes after the hook, which may still change it.
    return editError("photoSharingShareFileByCompId", recipient.value_or(""));
}

// Logs first, then refuses a zero comp id whatever is scripted. Other ids are matched by id and
// recipient joined with a space, so the id part of the script for file 7 and recipient "r1" is "7
// r1".
fw::ErrorPtr FakeAppFacade::photoSharingUnshareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                            const std::optional<std::string>& recipient)
{
    record("photoSharingUnshareFileByCompId", {fw::Value(compId), name ? fw::Value(*name) : fw::Value(),
                                               recipient ? fw::Value(*recipient) : fw::Value()});
    if (compId == 0) {
        return fw::Error::make("YubErrorDomain", -50009, std::string("invalid argument"));
    }
    return editError("photoSharingUnshareFileByCompId", std::to_string(compId) + " " + recipient.value_or(""));
}

// Takes the same zero check as unsharing, but a scripted error is matched by the comp id alone;
// the name is only logged.
fw::ErrorPtr FakeAppFacade::photoSharingDeleteFileByCompId(uint64_t compId, const std::optional<std::string>& name)
{
    record("photoSharingDeleteFileByCompId", {fw::Value(compId), name ? fw::Value(*name) : fw::Value()});
    if (compId == 0) {
        return fw::Error::make("YubErrorDomain", -50009, std::string("invalid argument"));
    }
    return editError("photoSharingDeleteFileByCompId", std::to_string(compId));
}

// The hook is told which call runs it. Storing and sharing a file run it; unsharing and deleting
// do not.
void FakeAppFacade::setOnShareCall(std::function<void(const std::string& call)> hook)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    onShareCall_ = std::move(hook);
}

void FakeAppFacade::scriptUploadPolls(int32_t requestId, std::vector<UploadPoll> polls)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    uploadPolls_[requestId] = std::move(polls);
    // Forgets how many answers were taken, so a new list for the same request starts at its first
    // entry and not where the old one stopped.
    uploadPollsTaken_.erase(requestId);
}

void FakeAppFacade::setOnUploadPoll(std::function<void(int32_t requestId)> hook)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    onUploadPoll_ = std::move(hook);
}

bool FakeAppFacade::handleURL(const fw::URL& url, const std::string& sourceApplication, const fw::Value&)
{
    record("handleURL", {fw::Value(url.absoluteString()), fw::Value(sourceApplication)});
    return handlesURL_.load();
}

bool RecordingShareManagerView::handleOpenURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                                              const fw::Value&)
{
    record("handleOpenURL",
           {fw::Value(url.absoluteString()), sourceApplication ? fw::Value(*sourceApplication) : fw::Value()});
    return answer_.load();
}

fw::ErrorPtr FakeAppFacade::photoSharingSetEnabled(bool enabled)
{
    record("photoSharingSetEnabled", {fw::Value(enabled)});
    return nullptr;
}

void RecordingCloudPhotoManagerView::start()
{
    record("start");
}

void RecordingCloudPhotoManagerView::resetAllData()
{
    record("resetAllData");
}

// Only the orientation is logged, not which photo it was for. The answer is whatever the test set
// last.
int32_t RecordingCloudPhotoManagerView::setPhoto(const std::shared_ptr<VQLPhoto>&, int32_t orientation)
{
    record("setPhoto", {fw::Value(orientation)});
    return setPhotoAnswer_.load();
}

bool RecordingCloudPhotoManagerView::deletePhoto(const std::shared_ptr<VQLPhoto>&)
{
    record("deletePhoto");
    return true;
}

// Logs how many photos were passed, not which ones; the photos that went through are read from
// `deleted`. Photos are matched for failure by object id, and deleteVistrels below matches by comp
// id.
fw::ErrorPtr RecordingCloudPhotoManagerView::deletePhotos(const PhotoList& photos, PhotoList* deleted)
{
    record("deletePhotos", {fw::Value(static_cast<int64_t>(photos.size()))});
    return deleteUntilFailure(photos, deleted, false);
}

fw::ErrorPtr RecordingCloudPhotoManagerView::deleteVistrels(const PhotoList& items, PhotoList* deleted)
{
    record("deleteVistrels", {fw::Value(static_cast<int64_t>(items.size()))});
    return deleteUntilFailure(items, deleted, true);
}

// Makes later deletions stop at the item with this id; nullopt lets them all through again. The
// same value serves object ids and comp ids, depending on which deletion runs.
void RecordingCloudPhotoManagerView::failDeletesAt(std::optional<std::string> id)
{
    std::lock_guard<std::mutex> lock(listsMutex_);
    failAt_ = std::move(id);
}

// Walks the photos in order and stops at the one scripted to fail. With o1, o2, o3 and a failure
// at o2, `deleted` receives o1 and the error comes back, and o3 is not reached. `deleted` is
// appended to, not cleared.
fw::ErrorPtr RecordingCloudPhotoManagerView::deleteUntilFailure(const PhotoList& photos, PhotoList* deleted,
                                                                bool byCompId)
{
    std::optional<std::string> failAt;
    {
        std::lock_guard<std::mutex> lock(listsMutex_);
        failAt = failAt_;
    }
    for (const auto& photo : photos) {
        std::optional<std::string> id = photo ? (byCompId ? photo->compId() : photo->objectID()) : std::nullopt;
        // Testing failAt first matters: two empty optionals compare equal, so without it a photo
        // that has no id would fail when nothing is scripted.
        if (failAt && id == failAt) {
            return fw::Error::make("YubErrorDomain", -1, std::string("refused"));
        }
        if (deleted) {
            deleted->push_back(photo);
        }
    }
    return nullptr;
}

bool RecordingCloudPhotoManagerView::deleteAlbum(const std::shared_ptr<VQLAlbum>&)
{
    record("deleteAlbum");
    return true;
}

void RecordingCloudPhotoManagerView::stopRefreshes()
{
    record("stopRefreshes");
}

// One scripted time serves every feature; the feature is only logged.
double RecordingCloudPhotoManagerView::getUpdateTimeForSyncFeature(int32_t feature)
{
    record("getUpdateTimeForSyncFeature", {fw::Value(feature)});
    return updateTime_.load();
}

// The time is logged but not compared with anything: the answer is the flag the test set.
bool RecordingCloudPhotoManagerView::hasUpdateSince(double time, int32_t feature)
{
    record("hasUpdateSince", {fw::Value(time), fw::Value(feature)});
    return hasUpdate_.load();
}

void RecordingCloudPhotoManagerView::refreshMetadataAndVistrel()
{
    record("refreshMetadataAndVistrel");
}

void RecordingCloudPhotoManagerView::refreshMetadata()
{
    record("refreshMetadata");
}

void RecordingCloudPhotoManagerView::refreshVistrel()
{
    record("refreshVistrel");
}

void RecordingCloudPhotoManagerView::refreshShareWithMe()
{
    record("refreshShareWithMe");
}

void RecordingCloudPhotoManagerView::refreshShareByMe()
{
    record("refreshShareByMe");
}

namespace {
// A null photo and a photo without a comp id both log as null, so the log alone cannot tell them
// apart.
fw::Value compIdOf(const std::shared_ptr<VQLPhoto>& photo)
{
    auto compId = photo ? photo->compId() : std::nullopt;
    return compId ? fw::Value(*compId) : fw::Value();
}
fw::Value filterOf(const std::optional<std::string>& filter)
{
    return filter ? fw::Value(*filter) : fw::Value();
}
} // namespace

// Returns a list that is present but empty, meaning "no albums", as opposed to nullopt. The list
// queries of this fake that follow take the same line.
std::optional<CloudPhotoManagerView::ShareGroupList>
RecordingCloudPhotoManagerView::getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    record("getAllSWMAlbumsIsContainPhotos", {fw::Value(withPhotos), fw::Value(sortType), fw::Value(offlineOnly)});
    return ShareGroupList{};
}

std::optional<CloudPhotoManagerView::ShareGroupList>
RecordingCloudPhotoManagerView::getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    record("getAllSBMAlbumsIsContainPhotos", {fw::Value(withPhotos), fw::Value(sortType), fw::Value(offlineOnly)});
    return ShareGroupList{};
}

std::optional<CloudPhotoManagerView::PhotoList> RecordingCloudPhotoManagerView::getPhotosInSWMAlbumByIDAndAccount(
    const std::string& shareAlbumId, const std::string& shareAccount, int32_t sortType, bool offlineOnly,
    const std::optional<std::string>& dateFilter)
{
    record("getPhotosInSWMAlbumByIDAndAccount", {fw::Value(shareAlbumId), fw::Value(shareAccount), fw::Value(sortType),
                                                 fw::Value(offlineOnly), filterOf(dateFilter)});
    return PhotoList{};
}

std::optional<CloudPhotoManagerView::PhotoList> RecordingCloudPhotoManagerView::getPhotosInSBMAlbumByIDAndAccount(
    const std::string& shareAlbumId, int32_t sortType, bool offlineOnly, const std::optional<std::string>& dateFilter)
{
    record("getPhotosInSBMAlbumByIDAndAccount",
           {fw::Value(shareAlbumId), fw::Value(sortType), fw::Value(offlineOnly), filterOf(dateFilter)});
    return PhotoList{};
}

void RecordingCloudPhotoManagerView::deleteOrvoShareWithMePhotos(const PhotoList& photos)
{
    fw::Array compIds;
    for (const auto& photo : photos) {
        compIds.push_back(compIdOf(photo));
    }
    record("deleteOrvoShareWithMePhotos", {fw::Value(std::move(compIds))});
}

// Logs the comp id first and the recipients as one array second, so even a single recipient has to
// be read from inside an array.
void RecordingCloudPhotoManagerView::deleteOrvoShareByMePhoto(const std::shared_ptr<VQLPhoto>& photo,
                                                              const std::vector<std::string>& recipients)
{
    fw::Array list;
    for (const std::string& recipient : recipients) {
        list.push_back(fw::Value(recipient));
    }
    record("deleteOrvoShareByMePhoto", {compIdOf(photo), fw::Value(std::move(list))});
}

void RecordingCloudPhotoManagerView::setSWMPhotoReadedWithCompID(const std::string& compId)
{
    record("setSWMPhotoReadedWithCompID", {fw::Value(compId)});
}

void RecordingCloudPhotoManagerView::setSWMAlbumReadedWithShareAlbumID(const std::string& shareAlbumId,
                                                                       const std::string& shareAccount)
{
    record("setSWMAlbumReadedWithShareAlbumID", {fw::Value(shareAlbumId), fw::Value(shareAccount)});
}

int32_t RecordingCloudPhotoManagerView::getUnreadNewSharedPhotosCountFromSWM()
{
    record("getUnreadNewSharedPhotosCountFromSWM");
    return unreadCount_.load();
}

namespace {
// Writes one entry per photo in the order given, with null for a photo that is missing or has no
// id. The logged array thus has the same length and positions as the list passed in.
fw::Value objectIdsOf(const CloudPhotoManagerView::PhotoList& photos)
{
    fw::Array ids;
    for (const auto& photo : photos) {
        auto id = photo ? photo->objectID() : std::nullopt;
        ids.push_back(id ? fw::Value(*id) : fw::Value());
    }
    return fw::Value(std::move(ids));
}
fw::Value orderOf(PhotoOrder order)
{
    return fw::Value(static_cast<int32_t>(order));
}
} // namespace

// Answers within the call with a single empty batch and the stop flag set. The completion must be
// callable, because it is invoked without a check, and it must not keep the two pointers: they
// point at locals.
void RecordingCloudPhotoManagerView::getAllPhotosIsOfflineOnly(bool offlineOnly,
                                                               const std::optional<std::string>& monthFilter,
                                                               PhotoOrder order, const PhotoBatchCallback& completion)
{
    record("getAllPhotosIsOfflineOnly", {fw::Value(offlineOnly), filterOf(monthFilter), orderOf(order)});
    PhotoList none;
    bool stop = true;
    completion(&none, 1, &stop);
}

std::optional<CloudPhotoManagerView::AlbumList>
RecordingCloudPhotoManagerView::getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    record("getAllAlbumsIsContainPhotos", {fw::Value(withPhotos), fw::Value(sortType), fw::Value(offlineOnly)});
    return AlbumList{};
}

// Answers null, so callers take the path for an album that was not found. The arguments still show
// what was asked for.
std::shared_ptr<VQLAlbum> RecordingCloudPhotoManagerView::getAlbumByCollectionIdRef(
    const std::string& collectionId, bool withPhotos, bool offlineOnly, bool newestFirst,
    const std::optional<std::string>& monthFilter)
{
    record("getAlbumByCollectionIdRef", {fw::Value(collectionId), fw::Value(withPhotos), fw::Value(offlineOnly),
                                         fw::Value(newestFirst), filterOf(monthFilter)});
    return nullptr;
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getAllPhotoDateFiltersSortBy(PhotoOrder order)
{
    record("getAllPhotoDateFiltersSortBy", {orderOf(order)});
    return DateFilterList{};
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getDateFiltersInAlbum(const std::string& collectionId)
{
    record("getDateFiltersInAlbum", {fw::Value(collectionId)});
    return DateFilterList{};
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getDateFiltersInSWMAlbum(const std::string& shareAlbumId,
                                                         const std::string& shareAccount)
{
    record("getDateFiltersInSWMAlbum", {fw::Value(shareAlbumId), fw::Value(shareAccount)});
    return DateFilterList{};
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getDateFiltersInSBMAlbum(const std::string& shareAlbumId)
{
    record("getDateFiltersInSBMAlbum", {fw::Value(shareAlbumId)});
    return DateFilterList{};
}

void RecordingCloudPhotoManagerView::downloadPhotos(const PhotoList& photos, bool highPriority)
{
    record("downloadPhotos", {objectIdsOf(photos), fw::Value(highPriority)});
}

void RecordingCloudPhotoManagerView::cancelDownloadForPhotos(const PhotoList& photos)
{
    record("cancelDownloadForPhotos", {objectIdsOf(photos)});
}

// Returns a copy of the list the test set. downloadPhotos and cancelDownloadForPhotos only log and
// do not change that list.
CloudPhotoManagerView::PhotoList RecordingCloudPhotoManagerView::getDownloadingPhotos()
{
    record("getDownloadingPhotos");
    std::lock_guard<std::mutex> lock(listsMutex_);
    return downloading_;
}

void RecordingCloudPhotoManagerView::setDownloadingPhotos(PhotoList photos)
{
    std::lock_guard<std::mutex> lock(listsMutex_);
    downloading_ = std::move(photos);
}

void RecordingCloudPhotoManagerView::addImportContent(const PhotoList& items)
{
    record("addImportContent", {objectIdsOf(items)});
}

void RecordingCloudPhotoManagerView::removeCacheForPhotos(const PhotoList& photos)
{
    record("removeCacheForPhotos", {objectIdsOf(photos)});
}

// The photo is wrapped in a list of one, so the logged argument is an array holding one id and not
// a bare id.
void RecordingCloudPhotoManagerView::removeLocalAssetFromDB(const std::shared_ptr<VQLPhoto>& photo)
{
    record("removeLocalAssetFromDB", {objectIdsOf({photo})});
}

void RecordingCloudPhotoManagerView::removeLocalAssetDataFromDB(const std::shared_ptr<VQLPhoto>& photo)
{
    record("removeLocalAssetDataFromDB", {objectIdsOf({photo})});
}

void RecordingCloudPhotoManagerView::removeImportContent(const std::vector<std::string>& localUrls)
{
    fw::Array urls;
    for (const std::string& url : localUrls) {
        urls.push_back(fw::Value(url));
    }
    record("removeImportContent", {fw::Value(std::move(urls))});
}

// Every new album gets the same fixed id, so creating two albums in one test gives equal ids; the
// logged names tell them apart.
std::optional<std::string> RecordingCloudPhotoManagerView::createNewVirtualAlbum(const std::string& albumName)
{
    record("createNewVirtualAlbum", {fw::Value(albumName)});
    return std::string("new-album");
}

// Succeeds only for a list with photos in it, which lets a test reach the caller's failure path by
// passing an empty one.
bool RecordingCloudPhotoManagerView::addPhotos(const PhotoList& photos, const std::string& collectionId)
{
    record("addPhotos", {objectIdsOf(photos), fw::Value(collectionId)});
    return !photos.empty();
}

// Reports all albums as done. An empty list gives a count of 0 and false.
bool RecordingCloudPhotoManagerView::deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount)
{
    fw::Array ids;
    for (const auto& album : albums) {
        ids.push_back(album && album->collectionID ? fw::Value(*album->collectionID) : fw::Value());
    }
    record("deleteVirtualAlbum", {fw::Value(std::move(ids))});
    if (doneCount) {
        *doneCount = static_cast<int32_t>(albums.size());
    }
    return !albums.empty();
}

// Same rule as deleting albums: the count is the number of photos passed, and the result is false
// only when that is 0.
bool RecordingCloudPhotoManagerView::removePhoto(const PhotoList& photos, const std::string& collectionId,
                                                 int32_t* doneCount)
{
    record("removePhoto", {objectIdsOf(photos), fw::Value(collectionId)});
    if (doneCount) {
        *doneCount = static_cast<int32_t>(photos.size());
    }
    return !photos.empty();
}

bool RecordingCloudPhotoManagerView::renameVirtualAlbum(const std::string& collectionId, const std::string& newName)
{
    record("renameVirtualAlbum", {fw::Value(collectionId), fw::Value(newName)});
    return true;
}

// Copies the fields into the log at once, so a test can check them after the item itself has gone.
// Missing texts are logged as null.
void RecordingCloudPhotoManagerView::insertCaptureItemToDb(const VQPhoto& photo, const std::string& localPath)
{
    auto text = [](const VQText& t) { return t ? fw::Value(*t) : fw::Value(); };
    record("insertCaptureItemToDb", {text(photo.id), text(photo.title), text(photo.url),
                                     fw::Value(photo.dateTime), fw::Value(localPath)});
}

namespace {
fw::Value textOf(const std::optional<std::string>& text)
{
    return text ? fw::Value(*text) : fw::Value();
}
fw::Value collectionIdOf(const std::shared_ptr<VQLAlbum>& album)
{
    return album ? textOf(album->collectionID) : fw::Value();
}
fw::Value objectIdOf(const std::shared_ptr<VQLPhoto>& photo)
{
    return photo ? textOf(photo->objectID()) : fw::Value();
}
// Answers a batch query at once with one empty batch and stop set. A missing completion is allowed
// here. The list and the flag are locals, so they are valid only during the call.
void emptyBatch(const PhotoManagerView::PhotoBatchCallback& completion)
{
    PhotoManagerView::PhotoList none;
    bool stop = true;
    if (completion) {
        completion(&none, 1, &stop);
    }
}
// Answers a list query at once with an empty list, marked finished. The list type cannot be
// deduced from the callback, so the caller names it, as in emptyList<AlbumList>(completion).
template <class List, class Callback>
void emptyList(const Callback& completion)
{
    List none;
    bool finished = true;
    if (completion) {
        completion(&finished, &none);
    }
}
} // namespace

// Both overloads log under one name and differ only in the number of arguments: four here, two in
// the short form. A test that cares which one ran checks the size of the argument list.
void RecordingPhotoManagerView::getAllPhotosSortBy(int32_t sortValue, bool onlineOnly,
                                                   const std::optional<std::string>& dateFilter,
                                                   const std::optional<std::string>& placeFilter,
                                                   const PhotoBatchCallback& completion)
{
    record("getAllPhotosSortBy", {fw::Value(sortValue), fw::Value(onlineOnly), textOf(dateFilter), textOf(placeFilter)});
    emptyBatch(completion);
}

void RecordingPhotoManagerView::getAllPhotosSortBy(int32_t sortValue, bool onlineOnly,
                                                   const PhotoBatchCallback& completion)
{
    record("getAllPhotosSortBy", {fw::Value(sortValue), fw::Value(onlineOnly)});
    emptyBatch(completion);
}

void RecordingPhotoManagerView::getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly,
                                                   const std::optional<std::string>& dateFilter,
                                                   const std::optional<std::string>& placeFilter,
                                                   const AlbumListCallback& completion)
{
    record("getAllAlbumsSortBy", {fw::Value(sortValue), fw::Value(onlineOnly), textOf(dateFilter), textOf(placeFilter)});
    emptyList<AlbumList>(completion);
}

void RecordingPhotoManagerView::getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly,
                                                   const AlbumListCallback& completion)
{
    record("getAllAlbumsSortBy", {fw::Value(sortValue), fw::Value(onlineOnly)});
    emptyList<AlbumList>(completion);
}

std::optional<PhotoManagerView::AlbumList> RecordingPhotoManagerView::getAlbums(int32_t sortValue)
{
    record("getAlbums", {fw::Value(sortValue)});
    return AlbumList{};
}

// The three overloads share one logged name and have five, three and one arguments. The
// one-argument form returns its list, while the other two answer through the completion before
// they return.
void RecordingPhotoManagerView::getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue,
                                                 bool onlineOnly, const std::optional<std::string>& dateFilter,
                                                 const std::optional<std::string>& placeFilter,
                                                 const PhotoListCallback& completion)
{
    record("getPhotosInAlbum", {collectionIdOf(album), fw::Value(sortValue), fw::Value(onlineOnly),
                                textOf(dateFilter), textOf(placeFilter)});
    emptyList<PhotoList>(completion);
}

void RecordingPhotoManagerView::getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue,
                                                 bool onlineOnly, const PhotoListCallback& completion)
{
    record("getPhotosInAlbum", {collectionIdOf(album), fw::Value(sortValue), fw::Value(onlineOnly)});
    emptyList<PhotoList>(completion);
}

std::optional<PhotoManagerView::PhotoList> RecordingPhotoManagerView::getPhotosInAlbum(
    const std::shared_ptr<VQLAlbum>& album)
{
    record("getPhotosInAlbum", {collectionIdOf(album)});
    return PhotoList{};
}

void RecordingPhotoManagerView::getPhotosInLocalAlbum(const std::shared_ptr<VQLAlbum>& album,
                                                      const PhotoListCallback& completion)
{
    record("getPhotosInLocalAlbum", {collectionIdOf(album)});
    emptyList<PhotoList>(completion);
}

// The answer is a fixed 0 for each feature, so a caller that compares times sees no refresh later
// than zero.
double RecordingPhotoManagerView::getRefreshTimeForSyncFeature(int32_t feature)
{
    record("getRefreshTimeForSyncFeature", {fw::Value(feature)});
    return 0;
}

std::optional<PhotoManagerView::DateFilterList> RecordingPhotoManagerView::getAllPhotoDateFilters()
{
    record("getAllPhotoDateFilters");
    return DateFilterList{};
}

std::optional<PhotoManagerView::DateFilterList>
RecordingPhotoManagerView::getAllPhotoDateFiltersWithCollectionId(const std::string& collectionId)
{
    record("getAllPhotoDateFiltersWithCollectionId", {fw::Value(collectionId)});
    return DateFilterList{};
}

std::optional<PhotoManagerView::DateFilterList>
RecordingPhotoManagerView::getAllPhotoDateFiltersInShareAlbum(const std::string& shareAlbumId,
                                                              const std::string& shareAccount)
{
    record("getAllPhotoDateFiltersInShareAlbum", {fw::Value(shareAlbumId), fw::Value(shareAccount)});
    return DateFilterList{};
}

std::optional<PhotoManagerView::DateFilterList>
RecordingPhotoManagerView::getAllPhotoDateFiltersInSBMAlbum(const std::string& shareAlbumId)
{
    record("getAllPhotoDateFiltersInSBMAlbum", {fw::Value(shareAlbumId)});
    return DateFilterList{};
}

void RecordingPhotoManagerView::getDownloadStatus(const std::shared_ptr<VQLPhoto>& photo)
{
    record("getDownloadStatus", {objectIdOf(photo)});
}

// The overload without a priority logs one argument and does not fill in a default, so the log
// shows which form the caller used.
bool RecordingPhotoManagerView::downloadPhotos(const PhotoList& photos)
{
    record("downloadPhotos", {objectIdsOf(photos)});
    return true;
}

bool RecordingPhotoManagerView::downloadPhotos(const PhotoList& photos, bool highPriority)
{
    record("downloadPhotos", {objectIdsOf(photos), fw::Value(highPriority)});
    return true;
}

// Logs a bare id, unlike the list form above, and succeeds only when a photo was passed.
bool RecordingPhotoManagerView::downloadPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("downloadPhoto", {objectIdOf(photo)});
    return photo != nullptr;
}

bool RecordingPhotoManagerView::downloadPhoto(const std::shared_ptr<VQLPhoto>& photo, bool highPriority)
{
    record("downloadPhoto", {objectIdOf(photo), fw::Value(highPriority)});
    return photo != nullptr;
}

// Completes at once with an empty list, as if nothing had been downloading, even if downloads were
// requested before.
void RecordingPhotoManagerView::cancelDownloadingPhotos(const std::function<void(const PhotoList&)>& completion)
{
    record("cancelDownloadingPhotos");
    if (completion) {
        completion(PhotoList{});
    }
}

// Besides logging, it sets download status 1 on the photos themselves, so code that reads the
// photo afterwards sees the change. Null entries are skipped but still take a place in the logged
// ids.
bool RecordingPhotoManagerView::makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority)
{
    record("makeAvailableOfflineForPhotos", {objectIdsOf(photos), fw::Value(highPriority)});
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        if (photo) {
            photo->setDownloadStatus(1);
        }
    }
    return true;
}

void RecordingPhotoManagerView::makeUnavailableOfflineForPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("makeUnavailableOfflineForPhoto", {objectIdOf(photo)});
    if (photo) {
        photo->setDownloadStatus(0);
    }
}

void RecordingPhotoManagerView::cancelDownloadPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("cancelDownloadPhoto", {objectIdOf(photo)});
    // A photo with status 3 keeps it, and other values go to 0. So a photo that
    // makeAvailableOfflineForPhotos has just set to 1 goes back to 0 here.
    if (photo && photo->downloadStatus() != 3) {
        photo->setDownloadStatus(0);
    }
}

// The list form only logs. Unlike the single-photo form it leaves the download status of the
// photos as it is.
void RecordingPhotoManagerView::cancelDownloadPhotos(const PhotoList& photos)
{
    record("cancelDownloadPhotos", {objectIdsOf(photos)});
}

bool RecordingPhotoManagerView::cancelAllDownloadPhotos()
{
    record("cancelAllDownloadPhotos");
    return true;
}

// A missing list is logged as null and refused. An empty list is logged as an empty array and
// accepted.
bool RecordingPhotoManagerView::addImportContent(const std::optional<PhotoList>& items)
{
    record("addImportContent", {items ? objectIdsOf(*items) : fw::Value()});
    return items.has_value();
}

bool RecordingPhotoManagerView::removeImportContentByLocalFilePaths(
    const std::optional<std::vector<std::string>>& paths)
{
    fw::Array list;
    for (const std::string& path : paths.value_or(std::vector<std::string>{})) {
        list.push_back(fw::Value(path));
    }
    // The loop above treats a missing list like an empty one, so the difference is restored here:
    // null for missing, an array otherwise.
    record("removeImportContentByLocalFilePaths", {paths ? fw::Value(std::move(list)) : fw::Value()});
    return paths.has_value();
}

void FakeAppFacade::setMediaServer(std::shared_ptr<const VQDevice> device)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    mediaServer_ = std::move(device);
}

// Logs the attempt before it waits at the latch, so a test can wait for "loginWithName" in the
// log, look at the screen while the sign-in is pending, and then release it.
fw::ErrorPtr FakeAppFacade::loginWithName(const std::string& name, const std::string& password, bool eulaAgreement)
{
    record("loginWithName", {fw::Value(name), fw::Value(password), fw::Value(eulaAgreement)});
    std::unique_lock<std::mutex> lock(fakeMutex_);
    // The wait gives up fakeMutex_ while blocked, so setters and releaseLogin can still run. The
    // predicate lets the call straight through when no hold is set and guards against spurious
    // wakes.
    loginReleased_.wait(lock, [this] { return !loginHeld_; });
    // The code is read after the release, so a test can decide the outcome while the sign-in is
    // held: hold, start, setLoginCode(5), release gives an error with code 5. Zero means success.
    if (loginCode_ == 0) {
        return nullptr;
    }
    return fw::Error::make("YUBClientManager", loginCode_, std::string("scripted sign-in failure"));
}

void FakeAppFacade::setLoginCode(int64_t code)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    loginCode_ = code;
}

void FakeAppFacade::holdLogin()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    loginHeld_ = true;
}

// Lowers the flag under the lock and wakes everyone waiting. Later sign-ins also pass freely until
// holdLogin is called again.
void FakeAppFacade::releaseLogin()
{
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        loginHeld_ = false;
    }
    loginReleased_.notify_all();
}

void FakeAppFacade::setSendEventError(fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    sendEventError_ = std::move(error);
}

void FakeAppFacade::setOnSendEvent(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    onSendEvent_ = std::move(hook);
}

std::vector<FakeAppFacade::SentEvent> FakeAppFacade::sentEvents() const
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return sentEvents_;
}

std::optional<fw::URL> FakeAppEngineManager::getLocalHostUrl()
{
    record("getLocalHostUrl");
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return localHostUrl_;
}

fw::HTTPHeaderFields FakeAppEngineManager::getLocalHttpHeaders()
{
    record("getLocalHttpHeaders");
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return localHttpHeaders_;
}

// Goes through the accessor of localDevice_ and not through fakeMutex_. The read is not logged.
std::shared_ptr<const VQDevice> FakeAppEngineManager::localDevice()
{
    return localDevice_.get();
}

void FakeAppEngineManager::setLocalDevice(std::shared_ptr<const VQDevice> device)
{
    localDevice_.set(std::move(device));
}

std::optional<AppEngineAccount> FakeAppEngineManager::userAccount()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return account_;
}

void FakeAppEngineManager::setUserAccount(std::optional<AppEngineAccount> account)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    account_ = std::move(account);
}

void FakeAppEngineManager::updateNetworkStatus()
{
    record("updateNetworkStatus");
}

int32_t FakeAppEngineManager::setUseMobileNetwork(bool use)
{
    record("setUseMobileNetwork", {fw::Value(use)});
    return 0;
}

int32_t FakeAppEngineManager::setupConfigWithCache(bool cache)
{
    record("setupConfigWithCache", {fw::Value(cache)});
    return 0;
}

bool FakeAppEngineManager::logUpload(const std::string& description, bool shareData, bool notifyByMail,
                                     const std::string& email, bool errorReport)
{
    record("logUpload", {fw::Value(description), fw::Value(shareData), fw::Value(notifyByMail), fw::Value(email),
                         fw::Value(errorReport)});
    return true;
}

namespace {
// The engine manager's time-out of one local-service request, in seconds.
constexpr double kRemoteProcessTimeout = 60;
} // namespace

// Plays one request to a device: logs it, asks the test's answerer, and turns the answer into
// result, error and return value. Success is status 200 or 201 without a transport failure or
// time-out.
bool FakeAppEngineManager::executeRemoteProcessInDevice(const VQDevice& device, const std::string& appName,
                                                        const std::string& appKey, const std::string& minVersion,
                                                        const std::optional<std::string>& parameters,
                                                        std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    // remoteCommandLines reads the parameters back from position 4 of this list, so the order here
    // and the index there must change together.
    record("executeRemoteProcessInDevice", {fw::Value(device.deviceId()), fw::Value(appName), fw::Value(appKey),
                                            fw::Value(minVersion), parameters ? fw::Value(*parameters) : fw::Value()});
    std::function<RemoteAnswer(const std::string&)> answerer;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        // Copied out so the answerer runs unlocked and may call this fake again. Without an
        // answerer a default RemoteAnswer is used.
        answerer = answerer_;
    }
    const RemoteAnswer answer = answerer ? answerer(parameters.value_or("")) : RemoteAnswer{};
    // A time-out lasts as long as the limit before it fails, so the caller lives through the wait.
    // A transport failure returns the same error without waiting.
    if (answer.timedOut) {
        fw::Thread::sleepForTimeInterval(kRemoteProcessTimeout);
    }
    if (answer.transportFailed || answer.timedOut) {
        if (error) {
            *error = fw::Error::make("VQCCDManager", 0, std::string("The request timed out."));
        }
        return false;
    }
    // The error is filled for successful answers too, carrying the status as its code. Callers
    // must judge by the return value and not by whether an error was set.
    if (error) {
        *error = fw::Error::make("VQCCDManager", answer.status, answer.body, std::to_string(answer.status));
    }
    const bool ok = answer.status == 200 || answer.status == 201;
    // Written only on success, so a failed request leaves the caller's data as it was. resultData
    // is used when the answer has it, and the body text otherwise.
    if (ok && result) {
        *result = fw::Data(answer.resultData.value_or(answer.body));
    }
    return ok;
}

// Replaces each "%@" in the pattern with the next value, quoting where needed. The pattern "copy
// %@ %@" with the values "a b" and "c" gives copy "a b" c. It returns nullopt if the number of
// values does not fit the placeholders or a value is refused, so a caller gets either a whole line
// or none.
std::optional<std::string> FakeAppEngineManager::pcCommandLine(const std::string& pattern,
                                                               const std::vector<std::string>& values)
{
    std::string line;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // At the last character compare() sees just one character, which cannot equal "%@", so a
        // single "%" at the end is copied as plain text.
        if (pattern.compare(i, 2, "%@") != 0) {
            line += pattern[i];
            continue;
        }
        // The pattern has more placeholders than there are values. The opposite case, values left
        // over, is caught after the loop.
        if (next == values.size()) {
            return std::nullopt;
        }
        const std::string& value = values[next++];
        // A value that begins with "--" could be read as an option by the receiving program, and
        // quotes would not change that, so the whole line is refused.
        if (value.rfind("--", 0) == 0) {
            return std::nullopt;
        }
        // An empty value must be quoted as well. Otherwise it would vanish from the line and the
        // values after it would move up one place.
        bool wrap = value.empty();
        // Read as unsigned so that bytes of 0x80 and above, as in UTF-8 text, do not turn negative
        // and get caught by the control-character test.
        for (unsigned char c : value) {
            // Control characters, line breaks among them, refuse the line. A tab is let through
            // and forces quoting like a space does.
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                return std::nullopt;
            }
            wrap = wrap || c == ' ' || c == '\t' || c == '"';
        }
        if (!wrap) {
            line += value;
        } else {
            line += '"';
            for (char c : value) {
                // A quote inside the value gets a backslash so that it does not end the quoted
                // part: the value a"b becomes "a\"b".
                line += c == '"' ? std::string("\\\"") : std::string(1, c);
            }
            line += '"';
        }
        // Steps over the "@"; the loop's own increment then moves past it to the next character.
        ++i;
    }
    if (next != values.size()) {
        return std::nullopt;
    }
    return line;
}

void FakeAppEngineManager::setRemoteProcessAnswerer(std::function<RemoteAnswer(const std::string&)> answerer)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    answerer_ = std::move(answerer);
}

// Rebuilds the list of command lines from the log, in the order of the calls. Clearing the log
// therefore clears this list too.
std::vector<std::string> FakeAppEngineManager::remoteCommandLines() const
{
    std::vector<std::string> lines;
    for (const Call& call : calls("executeRemoteProcessInDevice")) {
        lines.push_back(call.arguments.at(4).stringValue());
    }
    return lines;
}

void FakeAppEngineManager::setLocalHostUrl(std::optional<fw::URL> url)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    localHostUrl_ = std::move(url);
}

bool FakeAppEngineManager::isAutoSyncEnabled()
{
    record("isAutoSyncEnabled");
    return autoSync_.load();
}

std::shared_ptr<const VQDevice> FakeAppEngineManager::mediaServer()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return mediaServer_;
}

// Asks the test's wakeUp function for the outcome. Without one the wake-up fails.
bool FakeAppEngineManager::remoteWakeUpCloudPC(const VQDevice& device)
{
    record("remoteWakeUpCloudPC", {fw::Value(static_cast<int64_t>(device.deviceId()))});
    return wakeUp ? wakeUp(device) : false;
}

// Appends the size request to the URL, with height ahead of width. A URL ending in "p", format
// "jpg", width 200 and height 100 ends in "p?fmt=jpg&height=100&width=200". The "?" is added as it
// stands, so the URL passed in should not have a query already.
std::optional<fw::URL> FakeAppEngineManager::readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                                          int64_t height)
{
    record("readPhotoURL", {fw::Value(url.absoluteString()), fw::Value(format), fw::Value(width), fw::Value(height)});
    return fw::URL::fromString(url.absoluteString() + "?fmt=" + format + "&height=" + std::to_string(height) +
                               "&width=" + std::to_string(width));
}

// Three sources in order: the test's publicUrlFor if set, then the local path behind a fixed host,
// then the content URL unchanged, which may be nullopt. The path is joined without a separator, so
// it should begin with "/".
std::optional<std::string> FakeAppEngineManager::getPublicUrlWithContentUrl(const std::optional<std::string>& contentUrl,
                                                                            const std::optional<std::string>& localPath,
                                                                            const std::optional<std::string>& contentId)
{
    auto orNull = [](const std::optional<std::string>& text) { return text ? fw::Value(*text) : fw::Value(); };
    record("getPublicUrlWithContentUrl", {orNull(contentUrl), orNull(localPath), orNull(contentId)});
    if (publicUrlFor) {
        return publicUrlFor(contentUrl, localPath, contentId);
    }
    if (localPath) {
        return "http://192.168.0.2:8080" + *localPath;
    }
    return contentUrl;
}

void RecordingAppShellView::setCurrentPlayType(int32_t type)
{
    record("setCurrentPlayType", {fw::Value(type)});
    currentPlayType_.store(type);
}

void FakeAppEngineManager::setMediaServer(std::shared_ptr<const VQDevice> device)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    mediaServer_ = std::move(device);
}

void FakeAppEngineManager::setLocalHttpHeaders(fw::HTTPHeaderFields headers)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    localHttpHeaders_ = std::move(headers);
}

void RecordingAppShellView::setDebugFlag(bool on)
{
    // Stored before the call is logged, so a test woken by the log entry already reads the new
    // flag.
    debugFlag_ = on;
    record("setDebugFlag", {fw::Value(on)});
}

void RecordingAppShellView::startMonitoringSignificantLocationChanges()
{
    record("startMonitoringSignificantLocationChanges");
}

void RecordingAppShellView::stopMonitoringSignificantLocationChanges()
{
    record("stopMonitoringSignificantLocationChanges");
}

// The four arguments keep the order title, message, cancel button, other buttons. The others form
// one array, which is empty and not null when there are none.
void RecordingAppShellView::showAlertView(const std::optional<std::string>& title,
                                          const std::optional<std::string>& message,
                                          const std::optional<std::string>& cancelButtonTitle,
                                          const std::vector<std::string>& otherButtonTitles)
{
    auto text = [](const std::optional<std::string>& t) { return t ? fw::Value(*t) : fw::Value(); };
    fw::Array others(otherButtonTitles.begin(), otherButtonTitles.end());
    record("showAlertView", {text(title), text(message), text(cancelButtonTitle), fw::Value(std::move(others))});
}

void RecordingAppShellView::showYourConnectionIsLost()
{
    record("showYourConnectionIsLost");
}

void RecordingAppShellView::showCannotConnectToYourCloudPc()
{
    record("showCannotConnectToYourCloudPc");
}

void RecordingAppShellView::showNoFreeSpace()
{
    record("showNoFreeSpace");
}

void RecordingAppShellView::showAccessCameraAlert()
{
    record("showAccessCameraAlert");
}

void RecordingAppShellView::presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                                                std::shared_ptr<fw::ui::ViewController> controller)
{
    record("presentCameraPicker", {fw::Value::object(std::move(delegate)), fw::Value::object(std::move(controller))});
}

// The date is logged as seconds since 1970, or null when the time is cleared. The hook runs after
// logging, so it finds this call already in the log.
void RecordingVistrelManagerView::setVistrelInitialTime(std::optional<fw::Date> date)
{
    record("setVistrelInitialTime", {date ? fw::Value(date->timeIntervalSince1970()) : fw::Value()});
    if (onSetVistrelInitialTime) {
        onSetVistrelInitialTime();
    }
}

// Looks among the items set through setItem or answerDownload, not in the queue filled by
// queueItem. An unknown id gives null, and the lookup is not logged.
std::shared_ptr<const VQDownloadItem> RecordingDownloadManagerView::getVQDownloadItemByObjectID(
    const std::string& objectId)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    auto it = items_.find(objectId);
    return it != items_.end() ? it->second : nullptr;
}

// Logs the ids and runs the hook, but leaves the stored items alone: a file scripted as downloaded
// still counts as downloaded afterwards unless the test replaces the item.
void RecordingDownloadManagerView::deleteFileByObjectIds(const std::vector<std::string>& objectIds)
{
    fw::Array ids;
    for (const std::string& id : objectIds) {
        ids.push_back(fw::Value(id));
    }
    record("deleteFileByObjectIds", {fw::Value(std::move(ids))});
    if (onDeleteFileByObjectIds) {
        onDeleteFileByObjectIds();
    }
}

namespace {
fw::Value textArray(const std::vector<std::string>& texts)
{
    fw::Array out;
    for (const std::string& text : texts) {
        out.push_back(fw::Value(text));
    }
    return fw::Value(std::move(out));
}
} // namespace

void RecordingDownloadManagerView::downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items) {
        ids.push_back(item.objectId);
    }
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        // Stored before the call is logged, so a test that waits for the log entry finds the
        // requests in requests(). Items are appended across calls, and downloadURL adds to the
        // same list.
        requests_.insert(requests_.end(), items.begin(), items.end());
    }
    record("downloadVQDownloadRequestItems", {textArray(ids)});
    if (onDownloadRequests) {
        onDownloadRequests();
    }
}

// Goes by the queue the test filled with queueItem, in the order it was filled. Requests made
// through this fake do not enter that queue.
std::vector<std::shared_ptr<const VQDownloadItem>> RecordingDownloadManagerView::getVQDownloadItemsByPriority(
    int32_t priority)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    std::vector<std::shared_ptr<const VQDownloadItem>> out;
    for (const auto& item : queue_) {
        if (item->priority == priority) {
            out.push_back(item);
        }
    }
    return out;
}

// Counts queued items of the priority whose status is not 1. With statuses 0, 1 and 2 queued at
// that priority the count is 2.
uint32_t RecordingDownloadManagerView::getActiveCountWithPriority(int32_t priority)
{
    record("getActiveCountWithPriority", {fw::Value(priority)});
    std::lock_guard<std::mutex> lock(itemsMutex_);
    uint32_t count = 0;
    for (const auto& item : queue_) {
        if (item->priority == priority && item->status != 1) {
            ++count;
        }
    }
    return count;
}

void RecordingDownloadManagerView::cancelDownloadForObjectIds(const std::vector<std::string>& objectIds)
{
    record("cancelDownloadForObjectIds", {textArray(objectIds)});
}

void RecordingDownloadManagerView::deleteFileByObjectId(const std::string& objectId)
{
    record("deleteFileByObjectId", {fw::Value(objectId)});
}

void RecordingDownloadManagerView::setSuspended(bool suspended, int32_t priority)
{
    record("setSuspended", {fw::Value(suspended), fw::Value(priority)});
}

// Has three outcomes. A request without a URL is only logged. If the file is already held, the
// completion runs at once and the result is false. Otherwise the request is stored, its completion
// waits for answerDownload, and the result is true.
bool RecordingDownloadManagerView::downloadURL(const VQDownloadRequestItem& request, DownloadCompletion completion)
{
    std::optional<fw::URL> held;
    bool queued = false;
    if (request.url) {
        // Must come before the lock below, because this lookup takes itemsMutex_ itself.
        held = isFileDownloadedByObjectId(request.objectId);
        if (!held) {
            std::lock_guard<std::mutex> lock(itemsMutex_);
            requests_.push_back(request);
            // Several requests for one id can wait side by side; answerDownload answers them all
            // together.
            waiting_.emplace(request.objectId, std::move(completion));
            queued = true;
        }
    }
    // Recorded once the request waits, so a test that sees the call can
    // answer it at once.
    record("downloadURL", {request.url ? fw::Value(*request.url) : fw::Value(), fw::Value(request.objectId),
                           request.fileName ? fw::Value(*request.fileName) : fw::Value(), fw::Value(request.offline),
                           fw::Value(request.priority)});
    // The completion has been moved away only when the file was not held, so it is still intact in
    // this branch. It runs without the lock and may start another download.
    if (held && completion) {
        completion(held);
    }
    return queued;
}

// Plays the end of a download for an id: a path means the file arrived, nullopt that it failed.
// Returns how many requests were waiting, 0 if none were, in which case a given path is still
// stored as downloaded.
size_t RecordingDownloadManagerView::answerDownload(const std::string& objectId,
                                                     const std::optional<std::string>& filePath)
{
    std::vector<DownloadCompletion> answers;
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        auto [first, last] = waiting_.equal_range(objectId);
        for (auto it = first; it != last; ++it) {
            // The completions are taken out under the lock and run after it is released. One that
            // requests the same id again then waits for the next answer and is not caught up in
            // this one.
            answers.push_back(std::move(it->second));
        }
        waiting_.erase(first, last);
        // The finished item is stored before the completions run, so one that asks
        // isFileDownloadedByObjectId gets the file. A failure stores nothing and leaves an earlier
        // item in place.
        if (filePath) {
            auto item = std::make_shared<VQDownloadItem>();
            item->objectId = objectId;
            item->status = 1;
            item->filePath = filePath;
            items_[objectId] = std::move(item);
        }
    }
    for (const DownloadCompletion& answer : answers) {
        if (answer) {
            answer(filePath ? std::optional<fw::URL>(fw::URL::fileURL(*filePath)) : std::nullopt);
        }
    }
    return answers.size();
}

std::optional<fw::URL> RecordingDownloadManagerView::isFileDownloadedByObjectId(const std::string& objectId)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    auto it = items_.find(objectId);
    // Status 1 and a file path are both required: an item in another state, or a finished one
    // without a path, counts as not downloaded.
    if (it == items_.end() || it->second->status != 1 || !it->second->filePath) {
        return std::nullopt;
    }
    return fw::URL::fileURL(*it->second->filePath);
}

void RecordingDownloadManagerView::queueItem(std::shared_ptr<const VQDownloadItem> item)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    queue_.push_back(std::move(item));
}

std::vector<VQDownloadRequestItem> RecordingDownloadManagerView::requests() const
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    return requests_;
}

void RecordingDownloadManagerView::setItem(std::shared_ptr<const VQDownloadItem> item)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    // std::move is only a cast, so the key is still read from the item before the assignment takes
    // it over. The item must not be null, and an earlier one with the same id is replaced.
    items_[item->objectId] = std::move(item);
}

void RecordingDownloadManagerView::setDownloadPriorityQueue(int32_t priority, int32_t policy)
{
    record("setDownloadPriorityQueue", {fw::Value(priority), fw::Value(policy)});
}

void RecordingDownloadManagerView::resumeDownload()
{
    record("resumeDownload");
}

void RecordingDownloadManagerView::removeAllCache(bool offline)
{
    record("removeAllCache", {fw::Value(offline)});
}

void RecordingDownloadManagerView::cleanAllData()
{
    record("cleanAllData");
}

void RecordingCastManagerView::startService()
{
    record("startService");
}

void RecordingCastManagerView::setDatasource(const PhotoList& photos)
{
    record("setDatasource", {objectIdsOf(photos)});
    datasource_ = photos;
}

void RecordingCastManagerView::setCurrentIndex(int32_t index)
{
    record("setCurrentIndex", {fw::Value(static_cast<int64_t>(index))});
    currentIndex_ = index;
}

void RecordingCastManagerView::setStreamPosition(double seconds)
{
    record("setStreamPosition", {fw::Value(seconds)});
    streamPosition_ = seconds;
}

void RecordingCastManagerView::setStreamDuration(double seconds)
{
    record("setStreamDuration", {fw::Value(seconds)});
    streamDuration_ = seconds;
}

// Gives a button only while the connect status is set, and a new one on each call, so callers
// should not compare buttons by identity.
std::shared_ptr<fw::ui::Button> RecordingCastManagerView::getCastButton()
{
    record("getCastButton");
    if (!connectStatus_) {
        return nullptr;
    }
    auto button = fw::ui::create<fw::ui::Button>();
    button->setFrame(fw::ui::Rect::make(0, 0, 32, 32));
    return button;
}

// Needs both a connection and playback status 1. In other states it returns null, though the
// request is still logged.
std::shared_ptr<fw::ui::Button> RecordingCastManagerView::getNowPlayToButton()
{
    record("getNowPlayToButton");
    if (!connectStatus_ || playbackStatus_ != 1) {
        return nullptr;
    }
    auto button = fw::ui::create<fw::ui::Button>();
    button->setFrame(fw::ui::Rect::make(0, 0, 32, 32));
    return button;
}

// Builds a chooser with the scripted device names and no delegate. The newest sheet is remembered
// so that handleCastActionSheet can recognise it.
std::shared_ptr<fw::ui::ActionSheet> RecordingCastManagerView::getCastDevicesListActionSheet()
{
    record("getCastDevicesListActionSheet");
    auto sheet = std::make_shared<fw::ui::ActionSheet>("cast", std::weak_ptr<fw::ui::ActionSheetDelegate>(),
                                                       std::string("cancel"), std::nullopt, deviceNames_);
    chooser_ = sheet;
    return sheet;
}

bool RecordingCastManagerView::handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet,
                                                     int64_t buttonIndex)
{
    // The null test is needed: once the remembered sheet is gone, lock() gives null, and a null
    // argument would otherwise count as a match. Only the last sheet handed out is recognised, and
    // an unknown one is logged with false.
    const bool mine = sheet && sheet == chooser_.lock();
    record("handleCastActionSheet", {fw::Value(mine), fw::Value(buttonIndex)});
    return mine;
}

std::shared_ptr<fw::ui::View> RecordingCastManagerView::getIndicatorView()
{
    record("getIndicatorView");
    return connectStatus_ ? fw::ui::create<fw::ui::View>() : nullptr;
}

void RecordingCastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("playPhoto", {objectIdsOf({photo})});
}

void RecordingCastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>& photo, double position)
{
    record("playPhoto", {objectIdsOf({photo}), fw::Value(position)});
}

// Puts position and duration back to zero after logging. The data source and the current index
// stay as they were.
void RecordingCastManagerView::stopPlay()
{
    record("stopPlay");
    streamPosition_ = 0.0;
    streamDuration_ = 0.0;
}

void RecordingCastManagerView::setVideoPosition(double seconds)
{
    record("setVideoPosition", {fw::Value(seconds)});
}

RecordingViewerScreen::RecordingViewerScreen(std::shared_ptr<VQLPhotoDataSource> dataSource, int32_t startIndex)
    : dataSource_(std::move(dataSource)), startIndex_(startIndex),
      controller_(std::make_shared<fw::ui::ViewController>())
{
}

std::shared_ptr<PhotoViewerScreen> RecordingViewerFactory::makeViewer(
    const std::shared_ptr<VQLPhotoDataSource>& dataSource, int32_t startIndex)
{
    // A missing data source is logged as -1, which keeps it apart from a source that holds no
    // photos and logs 0.
    record("makeViewer", {fw::Value(static_cast<int64_t>(dataSource ? dataSource->numberOfPhotos() : -1)),
                          fw::Value(static_cast<int64_t>(startIndex))});
    auto viewer = std::make_shared<RecordingViewerScreen>(dataSource, startIndex);
    std::lock_guard<std::mutex> lock(mutex_);
    viewers_.push_back(viewer);
    return viewer;
}

std::vector<std::shared_ptr<RecordingViewerScreen>> RecordingViewerFactory::viewers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return viewers_;
}

// Registers an observer once: a second call with the same one is logged but adds nothing, so a
// single removal is always enough.
void RecordingSlideshowManagerView::addSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer)
{
    record("addSlideshowRegister");
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void RecordingSlideshowManagerView::removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer)
{
    record("removeSlideshowRegister");
    std::lock_guard<std::mutex> lock(stateMutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    // When the last observer leaves, the slideshow stops by itself. With two registered, removing
    // one keeps it running.
    if (observers_.empty()) {
        running_ = false;
    }
}

void RecordingSlideshowManagerView::slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>&)
{
    record("slideshowRegisterActionIsDone");
}

void RecordingSlideshowManagerView::startTimerOnce()
{
    record("startTimerOnce");
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Starting without a playlist is logged but changes nothing. An empty playlist still counts as
    // set and does start.
    if (playlist_) {
        running_ = true;
    }
}

void RecordingSlideshowManagerView::stop()
{
    record("stop");
    std::lock_guard<std::mutex> lock(stateMutex_);
    running_ = false;
}

// Clears the observers only; whether the slideshow runs is left to stop() and to the single
// removal above.
void RecordingSlideshowManagerView::removeAllObservers()
{
    record("removeAllObservers");
    std::lock_guard<std::mutex> lock(stateMutex_);
    observers_.clear();
}

std::optional<SlideshowManagerView::Playlist> RecordingSlideshowManagerView::playlist()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return playlist_;
}

// A null argument in the log means the playlist was taken away; an empty array means one without
// photos was set. Clearing it does not stop a slideshow that is already running.
void RecordingSlideshowManagerView::setPlaylist(const std::optional<Playlist>& playlist)
{
    record("setPlaylist", {playlist ? objectIdsOf(*playlist) : fw::Value()});
    std::lock_guard<std::mutex> lock(stateMutex_);
    playlist_ = playlist;
}

int32_t RecordingSlideshowManagerView::index()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return index_;
}

void RecordingSlideshowManagerView::setIndex(int32_t index)
{
    record("setIndex", {fw::Value(static_cast<int64_t>(index))});
    std::lock_guard<std::mutex> lock(stateMutex_);
    index_ = index;
}

bool RecordingSlideshowManagerView::isSlideshowing()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return running_;
}

std::vector<std::shared_ptr<SlideshowObserver>> RecordingSlideshowManagerView::observers() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return observers_;
}

void RecordingPlayToManagerView::cloudPCDeviceChange()
{
    record("cloudPCDeviceChange");
}

std::optional<fw::Date> RecordingVistrelManagerView::checkVistrelInitalTime()
{
    record("checkVistrelInitalTime");
    return std::nullopt;
}

// The screen gets the same log as the factory, so the making of screens and what they record later
// appear in one sequence.
std::shared_ptr<fw::ui::ViewController> RecordingContentScreenFactory::make(const std::string& name)
{
    log->record("make", {fw::Value(name)});
    return std::make_shared<RecordingContentScreen>(name, log);
}

// The page factories all log as "make" with the page's name as first argument, so tests tell pages
// apart by that argument and not by the call. The delegate is passed on weakly, so the page does
// not keep it alive.
std::shared_ptr<fw::ui::ViewController> RecordingOnboardingPageFactory::makeImportPage(
    std::weak_ptr<FirstRunPageDelegate> delegate)
{
    record("make", {fw::Value("import")});
    return std::make_shared<RecordingImportPage>("import", std::move(delegate));
}

std::shared_ptr<fw::ui::ViewController> RecordingOnboardingPageFactory::makeEnableArchivePage(
    std::weak_ptr<FirstRunPageDelegate> delegate)
{
    record("make", {fw::Value("enableArchive")});
    return std::make_shared<RecordingPage>("enableArchive", std::move(delegate));
}

std::shared_ptr<fw::ui::ViewController> RecordingOnboardingPageFactory::makeConnectDevicesPage(
    const std::string& setUpPC, const std::string& appName, const std::string& urlString,
    const std::string& qrCodeImageName, std::weak_ptr<FirstRunPageDelegate> delegate)
{
    record("make", {fw::Value("connectDevices"), fw::Value(setUpPC), fw::Value(appName), fw::Value(urlString),
                    fw::Value(qrCodeImageName)});
    return std::make_shared<RecordingConnectDevicesPage>("connectDevices", std::move(delegate));
}

void RecordingPasswordChangeDialog::show()
{
    record("show");
    visible_ = true;
}

bool RecordingPasswordChangeDialog::isVisible() const
{
    // The query is const but logging changes the object, hence the cast. It is valid because the
    // factory creates the dialogs as non-const objects. Being asked is logged as well, so polling
    // code adds an entry each time.
    const_cast<RecordingPasswordChangeDialog*>(this)->record("isVisible");
    return visible_.load();
}

// Hides the dialog whichever button index is given; the index is only logged.
void RecordingPasswordChangeDialog::dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated)
{
    record("dismissWithClickedButtonIndex", {fw::Value(static_cast<long long>(buttonIndex)), fw::Value(animated)});
    visible_ = false;
}

std::shared_ptr<PasswordChangeDialogView> RecordingPasswordChangeDialogFactory::makeDialog()
{
    record("makeDialog");
    auto dialog = std::make_shared<RecordingPasswordChangeDialog>();
    // Kept in the order of creation, so a test can reach the dialog the code under test was given
    // and close it.
    made.push_back(dialog);
    return dialog;
}

} // namespace app_testing

namespace app_testing {

// Shared body of the three page pushes, logged under the name of the calling method. A scripted
// error comes first, then a missing navigation controller is refused. In both cases nothing is
// pushed.
fw::ErrorPtr FakeAppFacade::push(const char* call,
                                 const std::shared_ptr<fw::ui::NavigationController>& navigationController,
                                 bool animated)
{
    record(call, {fw::Value(animated)});
    if (fw::ErrorPtr error = editError(call, "")) {
        return error;
    }
    if (!navigationController) {
        return fw::Error::make("YUBClientManager", -50009, std::string("no navigation controller"));
    }
    auto page = std::make_shared<fw::ui::ViewController>();
    // The page's title is the name of the call, so a test can see from the navigation stack which
    // page was pushed.
    page->navigationItem()->setTitle(call);
    navigationController->pushViewController(page, animated);
    return nullptr;
}

fw::ErrorPtr FakeAppFacade::pushAccountViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return push("pushAccountViewControllerOnNavigationController", navigationController, animated);
}

fw::ErrorPtr FakeAppFacade::pushFeedbackViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return push("pushFeedbackViewControllerOnNavigationController", navigationController, animated);
}

fw::ErrorPtr FakeAppFacade::pushHelpViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return push("pushHelpViewControllerOnNavigationController", navigationController, animated);
}

// Scripted through setEditError with the call name and an empty id; without a script the check
// succeeds.
fw::ErrorPtr FakeAppFacade::checkAppUpdate()
{
    record("checkAppUpdate");
    return editError("checkAppUpdate", "");
}

void RecordingPhotoManagerView::clearAllCache()
{
    record("clearAllCache");
    if (onClearAllCache) {
        onClearAllCache();
    }
}

} // namespace app_testing

namespace app_testing {

std::optional<fw::Date> RecordingVistrelManagerView::lastBackupDate()
{
    std::lock_guard<std::mutex> lock(dateMutex_);
    return lastBackupDate_;
}

void RecordingVistrelManagerView::setLastBackupDate(std::optional<fw::Date> date)
{
    std::lock_guard<std::mutex> lock(dateMutex_);
    lastBackupDate_ = date;
}

// A photo without a title is logged as empty text and a missing photo as null. The import is
// accepted in both cases.
bool RecordingVistrelManagerView::importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo)
{
    record("importPhotoByVistrel", {photo ? fw::Value(photo->title().value_or("")) : fw::Value()});
    return true;
}

} // namespace app_testing

namespace app_testing {

// Logged as "make" like the other screens, under the name "import " plus the album's name, which
// is also the title. An album called "Trip" gives "import Trip"; without an album the name ends
// after the space. The delegate is not used.
std::shared_ptr<fw::ui::ViewController> RecordingContentScreenFactory::makeImportPhotosScreen(
    const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate>)
{
    const std::string name = "import " + (album ? album->albumName().value_or("") : std::string());
    log->record("make", {fw::Value(name)});
    auto screen = std::make_shared<fw::ui::ViewController>();
    screen->navigationItem()->setTitle(name);
    return screen;
}

std::shared_ptr<fw::ui::CollectionViewCell> RecordingContentScreenFactory::dequeueListCell(
    const std::shared_ptr<fw::ui::CollectionView>& collection, const fw::ui::IndexPath& indexPath)
{
    return dequeuePlainListCell(collection, indexPath);
}

void RecordingPhotoManagerView::getCameraRollAlbum(const CameraRollBlock& block)
{
    record("getCameraRollAlbum");
    if (block) {
        block(cameraRoll);
    }
}

// Reports no cached poster whatever is scripted, so a poster reaches the caller only through
// getThumbnailByAlbum.
std::optional<fw::ui::Image> RecordingPhotoManagerView::getCachedThumbnailByAlbum(const std::shared_ptr<VQLAlbum>&)
{
    record("getCachedThumbnailByAlbum");
    return std::nullopt;
}

// Answers within the call. The hook runs first, so it can still change the poster this request
// delivers.
void RecordingPhotoManagerView::getThumbnailByAlbum(const std::shared_ptr<VQLAlbum>& album,
                                                    const AlbumPosterBlock& completion)
{
    record("getThumbnailByAlbum");
    if (onGetThumbnail) {
        onGetThumbnail();
    }
    // A set thumbnailFor decides alone: when it returns nothing the completion gets null, and the
    // common thumbnail is not used as a fallback.
    std::optional<fw::ui::Image> poster = thumbnailFor ? thumbnailFor(album) : thumbnail;
    if (completion) {
        completion(album, poster ? std::make_shared<fw::ui::Image>(*poster) : nullptr);
    }
}

// With an answer scripted, the completion runs at once and gets the caller's request code back to
// match it. Without one it is not called at all, which leaves the request pending for tests of
// loading states.
void RecordingPhotoManagerView::getImageByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                                                const ImageRequestCallback& completion)
{
    record("getImageByPhoto", {objectIdOf(photo), fw::Value(requestCode)});
    if (imageAnswer && completion) {
        completion(photo, requestCode, *imageAnswer);
    }
}

// Uses the same scripted fileAnswer as the full-screen and thumbnail URL requests below, so one
// setting answers all three. Unset, none of them completes.
void RecordingPhotoManagerView::getUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                                              const FileRequestCallback& completion)
{
    record("getUrlByPhoto", {objectIdOf(photo), fw::Value(requestCode)});
    if (fileAnswer && completion) {
        completion(photo, requestCode, fileAnswer);
    }
}

void RecordingPhotoManagerView::getFullScreenSizeUrl(const std::shared_ptr<VQLPhoto>& photo,
                                                     const FileRequestCallback& completion, int32_t requestCode)
{
    record("getFullScreenSizeUrl", {objectIdOf(photo), fw::Value(requestCode)});
    if (fileAnswer && completion) {
        completion(photo, requestCode, fileAnswer);
    }
}

void RecordingPhotoManagerView::getThumbnailUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo,
                                                       const FileCallback& completion)
{
    record("getThumbnailUrlByPhoto", {objectIdOf(photo)});
    if (fileAnswer && completion) {
        completion(photo, fileAnswer);
    }
}

} // namespace app_testing

namespace app_testing {

// Logs an image as its pixel width, pixel height and orientation number, since the picture itself
// cannot be compared in a log. An image of 40 by 30 pixels starts with 40, 30. No image is logged
// as null.
fw::Value imageValue(const std::optional<fw::ui::Image>& image)
{
    if (!image) {
        return fw::Value();
    }
    return fw::Value(fw::Array{fw::Value(static_cast<int64_t>(image->pixelWidth())),
                               fw::Value(static_cast<int64_t>(image->pixelHeight())),
                               fw::Value(static_cast<int64_t>(image->imageOrientation()))});
}

void RecordingPhotoThumbnailView::setAlpha(double alpha)
{
    record("setAlpha", {fw::Value(alpha)});
}

void RecordingPhotoThumbnailView::setStatusButtonEnabled(bool enabled)
{
    record("setStatusButtonEnabled", {fw::Value(enabled)});
}

void RecordingPhotoThumbnailView::setStatusButtonHidden(bool hidden)
{
    record("setStatusButtonHidden", {fw::Value(hidden)});
}

void RecordingPhotoThumbnailView::setPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("setPhoto", {objectIdOf(photo)});
}

// Logs the status the photo has at this moment. A later change to the photo does not alter the
// entry.
void RecordingPhotoThumbnailView::setDownloadStatus(const std::shared_ptr<VQLPhoto>& photo)
{
    record("setDownloadStatus", {photo ? fw::Value(photo->downloadStatus()) : fw::Value()});
}

void RecordingPhotoThumbnailView::setImageLayoutStyle(int32_t style)
{
    record("setImageLayoutStyle", {fw::Value(style)});
}

void RecordingPhotoThumbnailView::setDispalyThumbnail(const std::optional<fw::ui::Image>& image)
{
    record("setDispalyThumbnail", {imageValue(image)});
}

void RecordingPhotoThumbnailView::setImageViewContentMode(int32_t mode)
{
    record("setImageViewContentMode", {fw::Value(mode)});
}

void RecordingPhotoPageView::setImage(const std::optional<fw::ui::Image>& image, int32_t mediaCode)
{
    record("setImage", {imageValue(image), fw::Value(mediaCode)});
}

namespace {
fw::Value collectionIdsOf(const PhotoManagerView::AlbumList& albums)
{
    fw::Array ids;
    for (const auto& album : albums) {
        ids.push_back(collectionIdOf(album));
    }
    return fw::Value(std::move(ids));
}
void setDone(int32_t* doneCount, size_t done)
{
    if (doneCount) {
        *doneCount = static_cast<int32_t>(done);
    }
}
} // namespace

std::optional<std::string> RecordingPhotoManagerView::createNewVirtualAlbum(const std::string& albumName)
{
    record("createNewVirtualAlbum", {fw::Value(albumName)});
    return std::string("new-album");
}

// Succeeds for an empty list too, where the cloud manager's fake reports false. A test of the
// empty case must know which of the two it drives.
bool RecordingPhotoManagerView::addPhotos(const PhotoList& photos, const std::string& collectionId)
{
    record("addPhotos", {objectIdsOf(photos), fw::Value(collectionId)});
    return true;
}

bool RecordingPhotoManagerView::deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount)
{
    record("deleteVirtualAlbum", {collectionIdsOf(albums)});
    setDone(doneCount, albums.size());
    return true;
}

bool RecordingPhotoManagerView::removePhoto(const PhotoList& photos, const std::string& collectionId,
                                            int32_t* doneCount)
{
    record("removePhoto", {objectIdsOf(photos), fw::Value(collectionId)});
    setDone(doneCount, photos.size());
    return true;
}

bool RecordingPhotoManagerView::renameVirtualAlbum(const std::string& collectionId, const std::string& newName)
{
    record("renameVirtualAlbum", {fw::Value(collectionId), fw::Value(newName)});
    return true;
}

void RecordingPhotoManagerView::saveToCloudPC(const PhotoList& photos)
{
    record("saveToCloudPC", {objectIdsOf(photos)});
}

std::optional<PhotoManagerView::ShareGroupList> RecordingPhotoManagerView::getSWMAlbums(int32_t sortValue)
{
    record("getSWMAlbums", {fw::Value(sortValue)});
    return ShareGroupList{};
}

void RecordingPhotoManagerView::getAllSWMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion)
{
    record("getAllSWMAlbumsSortBy", {fw::Value(sortValue)});
    emptyList<ShareGroupList>(completion);
}

void RecordingPhotoManagerView::getPhotosInSWMAlbum(const std::string& albumId, const std::string& shareAccount,
                                                    int32_t sortValue, bool showOnlineOnly,
                                                    const std::optional<std::string>& dateFilter,
                                                    const PhotoListCallback& completion)
{
    record("getPhotosInSWMAlbum", {fw::Value(albumId), fw::Value(shareAccount), fw::Value(sortValue),
                                   fw::Value(showOnlineOnly), textOf(dateFilter)});
    emptyList<PhotoList>(completion);
}

// Unlike the overload with a completion, which answers with an empty list, this one returns the
// photos scripted in sharedAlbumPhotos. They are found by album id alone; the account is only
// logged.
PhotoManagerView::PhotoList RecordingPhotoManagerView::getPhotosInSWMAlbum(const std::string& albumId,
                                                                           const std::string& shareAccount)
{
    record("getPhotosInSWMAlbum", {fw::Value(albumId), fw::Value(shareAccount)});
    auto it = sharedAlbumPhotos.find(albumId);
    return it == sharedAlbumPhotos.end() ? PhotoList{} : it->second;
}

std::optional<PhotoManagerView::ShareGroupList> RecordingPhotoManagerView::getSBMAlbums(int32_t sortValue)
{
    record("getSBMAlbums", {fw::Value(sortValue)});
    return ShareGroupList{};
}

void RecordingPhotoManagerView::getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion)
{
    record("getAllSBMAlbumsSortBy", {fw::Value(sortValue)});
    emptyList<ShareGroupList>(completion);
}

void RecordingPhotoManagerView::getPhotosInSBMAlbum(const std::string& albumId, int32_t sortValue, bool showOnlineOnly,
                                                    const std::optional<std::string>& dateFilter,
                                                    const PhotoListCallback& completion)
{
    record("getPhotosInSBMAlbum",
           {fw::Value(albumId), fw::Value(sortValue), fw::Value(showOnlineOnly), textOf(dateFilter)});
    emptyList<PhotoList>(completion);
}

// Reads the same sharedAlbumPhotos as the SWM query, so an id scripted there answers both. Use
// different ids when a test needs the two to differ.
PhotoManagerView::PhotoList RecordingPhotoManagerView::getPhotosInSBMAlbum(const std::string& albumId)
{
    record("getPhotosInSBMAlbum", {fw::Value(albumId)});
    auto it = sharedAlbumPhotos.find(albumId);
    return it == sharedAlbumPhotos.end() ? PhotoList{} : it->second;
}

void RecordingPhotoManagerView::setSWMPhotoReadedByCompID(const std::string& compId)
{
    record("setSWMPhotoReadedByCompID", {fw::Value(compId)});
}

void RecordingPhotoManagerView::setSWMAlbumReadedByShareAlbumID(const std::string& albumId,
                                                                const std::string& shareAccount)
{
    record("setSWMAlbumReadedByShareAlbumID", {fw::Value(albumId), fw::Value(shareAccount)});
}

int32_t RecordingPhotoManagerView::getSWMUnReadPhotos()
{
    record("getSWMUnReadPhotos");
    return unreadCount_.load();
}

namespace {

// Recipients as an array of their addresses, null for none.
fw::Value addressesOf(const std::optional<std::vector<std::string>>& addresses)
{
    if (!addresses) {
        return fw::Value();
    }
    fw::Array list;
    for (const std::string& address : *addresses) {
        list.push_back(fw::Value(address));
    }
    return fw::Value(std::move(list));
}

} // namespace

bool RecordingEmailShareManagerView::photoSharingDeleteFileList(
    const std::vector<std::shared_ptr<VQLPhoto>>& photos, const std::optional<std::vector<std::string>>& recipients,
    const std::function<void(int32_t removed)>& completion)
{
    record("photoSharingDeleteFileList", {objectIdsOf(photos), addressesOf(recipients)});
    // Reads the refusal and clears it in one step, so it hits exactly one call even with several
    // threads. A refused call reports 0 removed, returns false and leaves the scripted counts for
    // the next one.
    if (refuseNext_.exchange(false)) {
        if (completion) {
            completion(0);
        }
        return false;
    }
    return answerRemoval(photos.size(), completion);
}

bool RecordingEmailShareManagerView::unshareSBMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                                                        const std::function<void(int32_t removed)>& completion)
{
    record("unshareSBMByAlbums", {collectionIdsOf(albums)});
    return answerRemoval(albums.size(), completion);
}

// Logs the collection ids and the share accounts as two arrays of equal length, so entry i of one
// belongs to entry i of the other. Missing values are null and keep their place.
bool RecordingEmailShareManagerView::unshareSWMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                                                        const std::function<void(int32_t removed)>& completion)
{
    fw::Array accounts;
    for (const std::shared_ptr<VQLAlbum>& album : albums) {
        accounts.push_back(album && album->shareAccount ? fw::Value(*album->shareAccount) : fw::Value());
    }
    record("unshareSWMByAlbums", {collectionIdsOf(albums), fw::Value(std::move(accounts))});
    return answerRemoval(albums.size(), completion);
}

// Queues the progress counts of one removal. Removals use the queued lists in the order they were
// added, one list each, and then fall back to full success.
void RecordingEmailShareManagerView::scriptCounts(std::vector<int32_t> counts)
{
    std::lock_guard<std::mutex> lock(scriptedMutex_);
    scriptedCounts_.push_back(std::move(counts));
}

// Reports the counts one after another and succeeds if the last equals the whole. For 5 items, the
// script 2, 5 reports both and returns true; the script 2 alone returns false. An empty script
// reports nothing and returns false. With no script the count is 5 at once.
bool RecordingEmailShareManagerView::answerRemoval(size_t whole, const std::function<void(int32_t removed)>& completion)
{
    std::vector<int32_t> counts{static_cast<int32_t>(whole)};
    {
        std::lock_guard<std::mutex> lock(scriptedMutex_);
        if (!scriptedCounts_.empty()) {
            counts = std::move(scriptedCounts_.front());
            scriptedCounts_.pop_front();
        }
    }
    // Runs without the lock, so a completion may script counts for the next removal.
    if (completion) {
        for (int32_t count : counts) {
            completion(count);
        }
    }
    return !counts.empty() && static_cast<size_t>(counts.back()) == whole;
}

// Plays a whole share within the call: report 3 without a photo, report 1 for each photo, and a
// final report. The callback can set the stop flag at any of them.
bool RecordingEmailShareManagerView::sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>& photos,
                                                 const std::optional<std::vector<std::string>>& emails,
                                                 bool createAlbum, const std::optional<std::string>& albumName,
                                                 const std::optional<std::string>& albumId, const ShareReport& callback)
{
    const auto optionalText = [](const std::optional<std::string>& text) {
        return text ? fw::Value(*text) : fw::Value();
    };
    record("sharePhotos", {objectIdsOf(photos.value_or(std::vector<std::shared_ptr<VQLPhoto>>{})), addressesOf(emails),
                           fw::Value(createAlbum), optionalText(albumName), optionalText(albumId)});
    // With photos, recipients or callback missing, or either list empty, it returns false without
    // reporting anything. The call is in the log by then, with a missing photo list logged as an
    // empty one.
    if (!photos || photos->empty() || !emails || emails->empty() || !callback) {
        return false;
    }
    std::atomic<bool> stop{false};
    callback(&stop, nullptr, 3);
    for (const std::shared_ptr<VQLPhoto>& photo : *photos) {
        // Checked before each photo, so one already reported is not taken back. If the callback
        // sets stop at the second of three photos, the reports are 3, 1, 1 and then 2.
        if (stop.load()) {
            break;
        }
        callback(&stop, photo, 1);
        if (afterPhoto_) {
            afterPhoto_(photo);
        }
    }
    // Reads the flag and raises it in one step: a stop set during the last photo still ends with
    // 2, and the final report always sees the flag raised. Without a stop the scripted final code
    // is used.
    const int32_t final = stop.exchange(true) ? 2 : shareFinal_.load();
    callback(&stop, nullptr, final);
    // True means that the share ran and reported. A stop or a scripted failure shows only in the
    // final code.
    return true;
}

} // namespace app_testing

namespace app_testing {

// Writes the data into the test's upload folder and returns the path. The name, the photo flag and
// the length are logged first, so refused copies show in the log too. A second copy with the same
// name goes to the same path.
std::optional<std::string>
RecordingPhotoManagerView::saveTmpImageFileForUpload(const fw::Data& data, const std::optional<std::string>& fileName,
                                                     bool isPhoto)
{
    record("saveTmpImageFileForUpload", {fileName ? fw::Value(*fileName) : fw::Value(), fw::Value(isPhoto),
                                         fw::Value(static_cast<uint64_t>(data.length()))});
    // An unset folder, a missing or empty name and a scripted refusal all give nullopt before the
    // disk is touched.
    if (uploadFolder.empty() || !fileName || fileName->empty() || refuseUploadCopy.load()) {
        return std::nullopt;
    }
    fw::FileManager::defaultManager()->createDirectory(uploadFolder, true);
    const std::string path = fw::path::appendingPathComponent(uploadFolder, *fileName);
    if (!fw::writeFileAtomically(path, data)) {
        return std::nullopt;
    }
    return path;
}

namespace {
// Looks the photo's object id up in the given map and hands the block a file URL, or nullopt for
// an id without a file. A null photo is looked up under empty text. The block runs before the call
// returns.
void answerFile(const std::map<std::string, std::string>& files, const std::shared_ptr<VQLPhoto>& photo,
                const PhotoManagerView::PhotoFileBlock& block)
{
    const std::string id = photo ? photo->objectID().value_or("") : std::string();
    auto it = files.find(id);
    if (block) {
        block(photo, it == files.end() ? std::nullopt : std::optional<fw::URL>(fw::URL::fileURL(it->second)));
    }
}
} // namespace

// A missing photo or id is logged as empty text here, not as null as in most of the other calls.
void RecordingPhotoManagerView::getVistrelFullResolutionUrl(const std::shared_ptr<VQLPhoto>& photo,
                                                            const PhotoFileBlock& block)
{
    record("getVistrelFullResolutionUrl", {fw::Value(photo ? photo->objectID().value_or("") : std::string())});
    answerFile(vistrelFiles, photo, block);
}

void RecordingPhotoManagerView::getVistrelThumbnailUrl(const std::shared_ptr<VQLPhoto>& photo,
                                                       const PhotoFileBlock& block)
{
    record("getVistrelThumbnailUrl", {fw::Value(photo ? photo->objectID().value_or("") : std::string())});
    answerFile(vistrelThumbnails, photo, block);
}

fw::ErrorPtr RecordingPhotoManagerView::removeTmpUploadFolder()
{
    record("removeTmpUploadFolder");
    // With no folder set there is nothing to remove, and the check keeps an empty path from
    // reaching removeItem.
    if (!uploadFolder.empty()) {
        fw::FileManager::defaultManager()->removeItem(uploadFolder);
    }
    return nullptr;
}

} // namespace app_testing

namespace app_testing {

namespace {
fw::Value optionalText(const std::optional<std::string>& text)
{
    return text ? fw::Value(*text) : fw::Value();
}
} // namespace

// Only logs the upload, so the file at the path is neither read nor checked, and a test may pass a
// path that does not exist.
void RecordingUploadManagerView::uploadLocalPhotoPath(const std::string& localPath,
                                                      const std::optional<std::string>& fileName,
                                                      const std::optional<std::string>& albumName,
                                                      const std::optional<std::string>& albumID, int32_t type)
{
    record("uploadLocalPhotoPath", {fw::Value(localPath), optionalText(fileName), optionalText(albumName),
                                    optionalText(albumID), fw::Value(type)});
}

void RecordingUploadManagerView::cancelUploadItems(const std::vector<std::string>& localPaths)
{
    fw::Array paths;
    for (const std::string& path : localPaths) {
        paths.push_back(fw::Value(path));
    }
    record("cancelUploadItems", {fw::Value(paths)});
}

std::shared_ptr<fw::ui::ViewController> RecordingEmailShareManagerView::makeShareScreen(
    const std::optional<std::vector<std::string>>& recipients, const std::vector<std::shared_ptr<VQLPhoto>>& photos,
    int32_t pageType)
{
    fw::Value recipientsValue;
    // Without recipients the value stays null; an empty list becomes an empty array. A test can
    // thus tell "none given" from "none chosen".
    if (recipients) {
        fw::Array list;
        for (const std::string& recipient : *recipients) {
            list.push_back(fw::Value(recipient));
        }
        recipientsValue = fw::Value(std::move(list));
    }
    record("makeShareScreen", {recipientsValue, objectIdsOf(photos), fw::Value(static_cast<int64_t>(pageType))});
    return std::make_shared<fw::ui::ViewController>();
}

std::shared_ptr<fw::ui::ViewController> RecordingEmailShareManagerView::makeShareAlbumScreen(
    const std::vector<std::shared_ptr<VQLAlbum>>& albums)
{
    fw::Array ids;
    int64_t photoCount = 0;
    for (const std::shared_ptr<VQLAlbum>& album : albums) {
        ids.push_back(album && album->collectionID ? fw::Value(*album->collectionID) : fw::Value());
        // Adds up the photos the albums hold at this moment. Albums with 2 and 3 photos and a null
        // one log three ids, the last null, and the number 5.
        photoCount += album ? static_cast<int64_t>(album->photos.size()) : 0;
    }
    record("makeShareAlbumScreen", {fw::Value(std::move(ids)), fw::Value(photoCount)});
    return std::make_shared<fw::ui::ViewController>();
}

// Logs the photos and whether a bar item was given, then keeps the completion without calling it,
// so the share stays open until the test ends it. A second share replaces the completion of the
// first.
void RecordingShareManagerView::shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                           const std::shared_ptr<fw::ui::ViewController>&,
                                           const std::shared_ptr<fw::ui::BarButtonItem>& barItem,
                                           const std::function<void(bool shared)>& completion)
{
    record("shareItems", {objectIdsOf(photos), fw::Value(barItem != nullptr)});
    shareCompletion_ = completion;
}


} // namespace app_testing
