/*
 * Plays the application's facade for tests, recording most calls and answering with the values,
 * errors and hooks a test has set. List queries go through answer(); edits, uploads and shares
 * look up a scripted failure by call name and id in editError(), where no entry means success.
 * fakeMutex_ guards the scripted state, and the hooks stored under it are copied out and run
 * unlocked, so a hook may block or change the script. The delegate of an accepted launch is kept,
 * so that a test can make later calls to it through callDelegate().
 */
#include "fake_app_facade.h"

#include <algorithm>

#include "fw_file.h"
#include "fw_ui_controller.h"
#include "recorded_values.h"

namespace app_testing {

// Copies list and error under one lock, so a caller cannot get the list of one setting with the
// error of another. The argument refers to a guarded member and is read only once the lock is
// held. A null scripted error is written too, which clears what the caller's pointer held before.
// List and error are independent: a test may script both.
template <typename List>
std::optional<List> FakeAppFacade::answer(const Scripted<List>& scripted, fw::ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    if (error != nullptr) {
        *error = scripted.error;
    }
    return scripted.list;
}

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

// Selection and sort are recorded but not applied: the scripted list comes back whole and in the
// order the test gave it.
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

void FakeAppFacade::setPhotoAlbums(std::optional<MediaList> albums, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    // List and error are replaced in one locked step, which is what lets answer() hand out a
    // matching pair.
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

// Runs the hook, then stores the event and picks the answer, and records last. A test that waits
// for "sendEventWithEventType" in the log therefore finds the event already in sentEvents();
// recording first would leave a gap between the two.
fw::ErrorPtr FakeAppFacade::sendEventWithEventType(const std::string& eventType, const std::string& action,
                                                   const std::optional<fw::Dictionary>& parameters)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        hook = onSendEvent_;
    }
    // Runs before the answer is read, so the hook can still choose this call's result with
    // setSendEventError(). It must be called unlocked, because that setter takes the same mutex.
    if (hook) {
        hook();
    }
    fw::ErrorPtr answer;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        sentEvents_.push_back(SentEvent{eventType, action, parameters, std::this_thread::get_id()});
        answer = sendEventError_;
    }
    record("sendEventWithEventType",
           {fw::Value(eventType), fw::Value(action), parameters ? fw::Value(*parameters) : fw::Value()});
    return answer;
}

// Refuses at once, or accepts and reports the end of the launch later through the delegate. The
// log entry is named "launch" and holds the first two ids; the other two texts are ignored.
bool FakeAppFacade::launchYubClientWithTitleId(const std::string& titleId, const std::string& partnerId,
                                               const std::string&, const std::string&,
                                               std::shared_ptr<AppFacadeDelegate> delegate, fw::ErrorPtr* error)
{
    record("launch", {fw::Value(titleId), fw::Value(partnerId)});
    fw::dispatch::Queue queue;
    fw::ErrorPtr launchError;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        // A refusal returns before the delegate is stored, so launchDelegate() still gives the one
        // from an earlier accepted launch, if there was one.
        if (launchRefusal_) {
            if (error) {
                *error = launchRefusal_;
            }
            return false;
        }
        delegate_ = delegate;
        queue = finishQueue_;
        launchError = launchError_;
    }
    // Without a valid queue the launch is accepted but the delegate hears nothing, and the test
    // reports the finish itself with callDelegate().
    if (queue.valid() && delegate) {
        // Taken at launch time, not when the queue gets to the block: a sign-in scripted in
        // between does not change what the delegate hears.
        const bool signedIn = loggedIn_.load();
        const uint64_t userId = userId_.load();
        // The captured pointer keeps the delegate alive until the block has run. The launch result
        // comes before the session change, and a signed-in session is reported even when the
        // launch carries an error.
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
    // The sign-in flag alone decides whether there is a name; the name itself is fixed.
    return loggedIn_.load() ? std::optional<std::string>("alice") : std::nullopt;
}

std::optional<std::string> FakeAppFacade::getInfraDomain()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return infraDomain_;
}

int32_t FakeAppFacade::getSyncStatusForFeature(int32_t feature, fw::ErrorPtr*)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    // Looked up with find, as operator[] would add an entry for each feature asked about. A
    // feature with no script answers 0, and the error argument is left alone.
    auto found = syncStatus_.find(feature);
    return found == syncStatus_.end() ? 0 : found->second;
}

int32_t FakeAppFacade::setUseMobileNetwork(bool use)
{
    record("setUseMobileNetwork", {fw::Value(use)});
    return 0;
}

// Shows nothing on screen. The log notes whether a controller was given, not which one, followed
// by the page contents, the client id (null for none) and the animation flag.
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

// Queue and error change together, so a launch on another thread sees either the old pair or the
// new one. A launch already accepted keeps the pair it copied.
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

// Does nothing until a launch with a delegate has been accepted. The delegate is chosen here and
// not when the block runs, so a later launch does not redirect a call already queued.
void FakeAppFacade::callDelegate(const fw::dispatch::Queue& queue, std::function<void(AppFacadeDelegate&)> call)
{
    std::shared_ptr<AppFacadeDelegate> delegate = launchDelegate();
    if (delegate) {
        queue.async([delegate, call = std::move(call)] { call(*delegate); });
    }
}

// The key is call name, blank, id: "deleteMedia" and "42" give "deleteMedia 42". Calls that have
// no id are scripted with an empty one. Setting a null error makes the call succeed again.
void FakeAppFacade::setEditError(const std::string& call, const std::string& id, fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    editErrors_[call + " " + id] = std::move(error);
}

// Reading does not use up the entry, so a scripted failure repeats until it is replaced. What
// counts as the id differs between the callers.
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

fw::ErrorPtr FakeAppFacade::deleteFolder(const std::string& mediaType, const std::string& collection,
                                         const std::string& objectId)
{
    record("deleteFolder", {fw::Value(mediaType), fw::Value(collection), fw::Value(objectId)});
    // The failure is looked up by collection, so script it under that and not under the object id.
    return editError("deleteFolder", collection);
}

fw::ErrorPtr FakeAppFacade::deleteVistrelItemByTitle(const std::string& title, const std::string& compId)
{
    record("deleteVistrelItemByTitle", {fw::Value(title), fw::Value(compId)});
    // Scripted by compId; the title appears in the log only.
    return editError("deleteVistrelItemByTitle", compId);
}

fw::ErrorPtr FakeAppFacade::sendFileToVistrel(const std::string& path)
{
    record("sendFileToVistrel", {fw::Value(path)});
    // Runs before the lookup below, so it can script this very call with setEditError(). It is
    // read without a lock and has to be set before other threads can call.
    if (onSendFileToVistrel) {
        onSendFileToVistrel(path);
    }
    return editError("sendFileToVistrel", "");
}

// Creates the folder at each call, parents requested too, so the caller need not make it before
// writing files. The disk work is done after the lock is released.
std::string FakeAppFacade::getVistrelUploadPath()
{
    std::optional<std::string> set;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        set = uploadPath_;
    }
    const std::string folder = set ? *set : fw::FileManager::documentsDirectory() + "/CR_UPLOAD";
    // A path set to empty text is passed on as it is, with no folder made; that differs from no
    // path set, which selects the default.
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

fw::ErrorPtr FakeAppFacade::uploadPhotoAtPath(const std::string& path, const std::optional<std::string>& collectionId,
                                              const std::string& albumName, int32_t* requestId)
{
    record("uploadPhotoAtPath",
           {fw::Value(path), collectionId ? fw::Value(*collectionId) : fw::Value(), fw::Value(albumName)});
    // Comes before the counter, so a failed upload uses up no request id.
    if (fw::ErrorPtr error = editError("uploadPhotoAtPath", "")) {
        return error;
    }
    std::lock_guard<std::mutex> lock(fakeMutex_);
    // With a null pointer the counter does not move, and the next caller gets the number this one
    // would have had.
    if (requestId) {
        *requestId = ++lastRequestId_;
    }
    return nullptr;
}

// Reports the next scripted step of one upload. Each request id has its own script and its own
// count of steps taken, so polls of different uploads do not disturb one another.
fw::ErrorPtr FakeAppFacade::getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress)
{
    record("getMediaAsyncUploadProgressByRequestId", {fw::Value(requestId)});
    std::function<void(int32_t)> hook;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        hook = onUploadPoll_;
    }
    // Runs before the script is read, so the hook can call scriptUploadPolls() and decide the
    // answer to this same poll.
    if (hook) {
        hook(requestId);
    }
    // Used as it is when the request has no script or an empty one: the upload is done at the
    // first poll.
    UploadPoll poll{std::string("done")};
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        auto scripted = uploadPolls_.find(requestId);
        // The test for an empty script is needed by the index below, where size() - 1 would
        // otherwise wrap round to a huge number.
        if (scripted != uploadPolls_.end() && !scripted->second.empty()) {
            // operator[] starts the count at 0 on the first poll of a request.
            size_t& taken = uploadPollsTaken_[requestId];
            // The last step repeats once the script has run out. With three steps, polls one to
            // three take indexes 0, 1 and 2, and the fourth takes min(3, 2) = 2 again.
            poll = scripted->second[std::min(taken, scripted->second.size() - 1)];
            ++taken;
        }
    }
    // A scripted error counts as a step taken but leaves the caller's dictionary as it was.
    if (poll.error) {
        return poll.error;
    }
    if (progress) {
        if (poll.status) {
            (*progress)["uploadStatus"] = fw::Value(*poll.status);
        } else {
            // Removes the key so that a dictionary reused from an earlier poll does not go on
            // showing the old status.
            progress->erase("uploadStatus");
        }
        (*progress)["totalSize"] = fw::Value(poll.totalSize);
        (*progress)["uploadSize"] = fw::Value(poll.uploadSize);
    }
    return nullptr;
}

// Only recorded: a poll after the cancel still follows the request's script.
fw::ErrorPtr FakeAppFacade::cancelMediaAsyncUploadByRequestId(int32_t requestId)
{
    record("cancelMediaAsyncUploadByRequestId", {fw::Value(requestId)});
    return nullptr;
}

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
    // Runs after the call is logged and before the failure is looked up, so a test can hold the
    // call here or script its result.
    if (hook) {
        hook("photoSharingStoreFile");
    }
    // Scripted by file name without the folder: for "/tmp/a.jpg" the id is "a.jpg". With no file
    // the id is empty.
    if (fw::ErrorPtr error = editError("photoSharingStoreFile", file ? fw::path::lastPathComponent(*file) : "")) {
        return error;
    }
    std::lock_guard<std::mutex> lock(fakeMutex_);
    // Counted even if the caller passes no pointer for it, unlike the request id of an upload. A
    // failed store has returned by now and uses none. Id 3 goes with the name "stored-3".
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
    // Looked up by recipient, so a test can make one recipient fail while the same file is shared
    // with the others.
    return editError("photoSharingShareFileByCompId", recipient.value_or(""));
}

fw::ErrorPtr FakeAppFacade::photoSharingUnshareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                            const std::optional<std::string>& recipient)
{
    record("photoSharingUnshareFileByCompId", {fw::Value(compId), name ? fw::Value(*name) : fw::Value(),
                                               recipient ? fw::Value(*recipient) : fw::Value()});
    // Zero is refused whatever the script says, but the call is in the log by then.
    if (compId == 0) {
        return fw::Error::make("YubErrorDomain", -50009, std::string("invalid argument"));
    }
    // The id joins both parts: compId 7 and recipient "bob" are scripted as "7 bob". With no
    // recipient it is "7 ", and the trailing blank is part of the key.
    return editError("photoSharingUnshareFileByCompId", std::to_string(compId) + " " + recipient.value_or(""));
}

fw::ErrorPtr FakeAppFacade::photoSharingDeleteFileByCompId(uint64_t compId, const std::optional<std::string>& name)
{
    record("photoSharingDeleteFileByCompId", {fw::Value(compId), name ? fw::Value(*name) : fw::Value()});
    if (compId == 0) {
        return fw::Error::make("YubErrorDomain", -50009, std::string("invalid argument"));
    }
    // Here the id is the number alone, "7" for compId 7, without the name.
    return editError("photoSharingDeleteFileByCompId", std::to_string(compId));
}

// One hook serves both storing and sharing and gets the call's name to tell them apart. Unsharing
// and deleting do not run it.
void FakeAppFacade::setOnShareCall(std::function<void(const std::string& call)> hook)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    onShareCall_ = std::move(hook);
}

void FakeAppFacade::scriptUploadPolls(int32_t requestId, std::vector<UploadPoll> polls)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    uploadPolls_[requestId] = std::move(polls);
    // Forgets the steps taken, so a new script starts at its first entry even for a request that
    // has been polled before.
    uploadPollsTaken_.erase(requestId);
}

void FakeAppFacade::setOnUploadPoll(std::function<void(int32_t requestId)> hook)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    onUploadPoll_ = std::move(hook);
}

// The answer depends on the scripted flag and not on the URL. The third argument is neither used
// nor recorded.
bool FakeAppFacade::handleURL(const fw::URL& url, const std::string& sourceApplication, const fw::Value&)
{
    record("handleURL", {fw::Value(url.absoluteString()), fw::Value(sourceApplication)});
    return handlesURL_.load();
}

fw::ErrorPtr FakeAppFacade::photoSharingSetEnabled(bool enabled)
{
    record("photoSharingSetEnabled", {fw::Value(enabled)});
    return nullptr;
}

void FakeAppFacade::setMediaServer(std::shared_ptr<const VQDevice> device)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    mediaServer_ = std::move(device);
}

fw::ErrorPtr FakeAppFacade::loginWithName(const std::string& name, const std::string& password, bool eulaAgreement)
{
    // Logged before the wait, so a test can wait for this entry to know the sign-in has started
    // and then act while it is held.
    record("loginWithName", {fw::Value(name), fw::Value(password), fw::Value(eulaAgreement)});
    std::unique_lock<std::mutex> lock(fakeMutex_);
    // The wait gives up the mutex while it sleeps, so releaseLogin() and setLoginCode() can get
    // in. The condition is checked again at each wake-up, and if no hold is set the call goes
    // straight on.
    loginReleased_.wait(lock, [this] { return !loginHeld_; });
    // Read after the wait, so a code set during the hold decides the result. Zero is success;
    // another value becomes the error's code.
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

// Pair it with releaseLogin(): a sign-in that finds the hold set blocks its thread until then.
void FakeAppFacade::holdLogin()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    loginHeld_ = true;
}

void FakeAppFacade::releaseLogin()
{
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        loginHeld_ = false;
    }
    // Wakes all waiters, as several sign-ins may be held at once. It comes after the unlock so
    // that they do not wake just to wait for the mutex.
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

// Returns a copy, so a test can go through it while other threads keep sending events.
std::vector<FakeAppFacade::SentEvent> FakeAppFacade::sentEvents() const
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return sentEvents_;
}

// Shared body of the three push methods below. `call` serves as log name, as key for
// setEditError() with an empty id, and as title of the pushed page, so a test can tell from the
// title which method pushed it.
fw::ErrorPtr FakeAppFacade::push(const char* call,
                                 const std::shared_ptr<fw::ui::NavigationController>& navigationController,
                                 bool animated)
{
    record(call, {fw::Value(animated)});
    // A scripted error wins over a missing navigation controller, and in both cases no page is
    // pushed.
    if (fw::ErrorPtr error = editError(call, "")) {
        return error;
    }
    if (!navigationController) {
        return fw::Error::make("YUBClientManager", -50009, std::string("no navigation controller"));
    }
    // A plain controller takes the place of the real page; its title is the one thing that marks
    // it.
    auto page = std::make_shared<fw::ui::ViewController>();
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

fw::ErrorPtr FakeAppFacade::checkAppUpdate()
{
    record("checkAppUpdate");
    // Succeeds unless a test has scripted "checkAppUpdate" with an empty id.
    return editError("checkAppUpdate", "");
}

} // namespace app_testing
