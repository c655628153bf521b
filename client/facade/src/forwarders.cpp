// The facade's calls that pass one request to the engine manager: the
// guarded ones (started, signed in, required arguments) answer with the
// layer's errors, in one of four result kinds; the unguarded ones read the
// engine manager's state.
#include <cctype>
#include <cstdint>
#include <limits>

#include "client_log.h"
#include "fw_user_defaults.h"
#include "vq_ccd_manager.h"
#include "vq_media_records.h"
#include "vq_records.h"
#include "yub_client_manager.h"
#include "yub_error_manager.h"
#include "yub_event_report_manager.h"

namespace {

// Passes the facade's requests to the shared engine manager. A guarded call first works out the
// guard's answer and gives it, with a lambda for the engine call, to one of four helpers; the
// helper runs the lambda only if nothing was refused and turns the engine's answer into an error,
// a list or a value with an error slot. Document calls use the same helpers with a null refusal,
// and plain getters read the engine manager directly. Apart from these, the file keeps one event
// report manager for each engine manager and parses hexadecimal text.
constexpr int32_t kSharedByMe = 81;
constexpr int32_t kSharedWithMe = 82;
// updateUseMobileNetwork stores the preference under this key, so a changed name would leave
// values already stored unread.
constexpr const char* kUseMobileNetworkKey = "keyUseMobileNetwork";
constexpr const char* kEventTypeAppTracking = "appEventTracking";

// The result kinds. Each takes the guard's refusal first: with one, the
// engine manager is not asked.

// The error of the engine manager's code (none for 0).
template <class Call>
fw::ErrorPtr errorOf(const fw::ErrorPtr& refused, Call call)
{
    // The guard has already run as an argument of this call, but the engine call has not. That is
    // why the lambdas may dereference optional arguments which the guard was told to require.
    if (refused) {
        return refused;
    }
    // The temporary shared pointer lives to the end of this statement, so the engine manager
    // cannot go away while the call runs, even if it is replaced meanwhile.
    return YUBErrorManager::errorWithErrorCode(call(*VQCCDManager::sharedCCDManager()));
}

// The engine manager's error object, wrapped.
template <class Call>
fw::ErrorPtr wrappedOf(const fw::ErrorPtr& refused, Call call)
{
    // For engine calls that answer with an error object instead of a number; the refusal comes
    // from the facade and is returned without being wrapped.
    if (refused) {
        return refused;
    }
    return YUBErrorManager::errorWithError(call(*VQCCDManager::sharedCCDManager()));
}

// The list the engine manager filled, also when its code is not 0 (then the
// code's error in the slot).
template <class List, class Call>
std::optional<List> listOf(const fw::ErrorPtr& refused, fw::ErrorPtr* error, Call call)
{
    // Only a refusal gives no list at all. That lets a caller tell "not asked" from "asked, and
    // nothing found", which is an empty list.
    if (refused) {
        fw::setError(error, refused);
        return std::nullopt;
    }
    List list;
    // The slot is written only for a non-zero code. On success it keeps what the caller had in it,
    // so a caller who tests the slot should start with an empty one.
    if (const int32_t code = call(*VQCCDManager::sharedCCDManager(), list); code != 0) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(code));
    }
    return list;
}

// The engine manager's value and the error of its code in the slot;
// `refusedValue` when the guard refused.
template <class Value, class Call>
Value valueOf(const fw::ErrorPtr& refused, fw::ErrorPtr* error, Value refusedValue, Call call)
{
    // The refused value is the caller's choice because no single value suits all types: it is 0
    // for a sync status and an empty optional for a text or a list.
    if (refused) {
        fw::setError(error, refused);
        return refusedValue;
    }
    // Starts as success, so a call that has something to report must set it through the reference.
    int32_t code = 0;
    Value value = call(*VQCCDManager::sharedCCDManager(), code);
    // Unlike listOf, this writes the slot after each call that was made, so an error left from
    // before does not survive a success.
    fw::setError(error, YUBErrorManager::errorWithErrorCode(code));
    return value;
}

// The shared files of one side (shared by me, shared with me).
std::optional<YUBClientManager::SharingList> sharedFiles(const fw::ErrorPtr& refused, fw::ErrorPtr* error,
                                                         int32_t feature, const YUBClientManager::Text& selection,
                                                         const YUBClientManager::Text& sort)
{
    using List = YUBClientManager::SharingList;
    // The value type is spelled out because it cannot be deduced from std::nullopt. The lambda
    // returns the list even with a non-zero code, so an empty optional here means that the guard
    // refused.
    return valueOf<std::optional<List>>(refused, error, std::nullopt, [&](VQCCDManager& m, int32_t& code) {
        List result;
        code = m.photoSharingQueryWithSyncFeature(feature, selection, sort, &result);
        return std::optional<List>(std::move(result));
    });
}

} // namespace

// An installed shared instance comes first. Otherwise all callers get the same report manager for
// as long as the engine manager stays the same.
std::shared_ptr<YUBEventReportManager> YUBClientManager::eventReportManager()
{
    if (auto installed = YUBEventReportManager::sharedInstance()) {
        return installed;
    }
    // The reports of the process's engine manager, made again only when the
    // manager was replaced (as tests do), so their launch and action marks
    // live as long as the manager.
    static std::mutex mutex;
    // Weak, so that this note does not itself keep a replaced engine manager alive. Once that
    // manager is gone the lock gives null, which differs from the new one even if the new one sits
    // at the same address.
    static std::weak_ptr<VQCCDManager> madeFor;
    static std::shared_ptr<YUBEventReportManager> reports;
    const auto manager = VQCCDManager::sharedCCDManager();
    // Covers the test and both assignments, so two threads arriving together cannot make two
    // report managers. The returned pointer is copied before the lock is released.
    std::lock_guard<std::mutex> guard(mutex);
    if (!reports || madeFor.lock() != manager) {
        reports = std::make_shared<YUBEventReportManager>(manager);
        madeFor = manager;
    }
    return reports;
}

// ---- error ---------------------------------------------------------------------------------------

fw::ErrorPtr YUBClientManager::syncPelna()
{
    return errorOf(guard(Needs::signedIn, true), [](VQCCDManager& m) { return m.syncPelna(); });
}

fw::ErrorPtr YUBClientManager::deleteVistrelItemByTitle(const std::string& title, const std::string& compId)
{
    // Capturing by reference is sound here and in the other forwarders, because the helper runs
    // the lambda before it returns and does not keep it.
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.deleteVistrelItemByTitle(title, compId); });
}

fw::ErrorPtr YUBClientManager::triggerVistrelUpload()
{
    return errorOf(guard(Needs::signedIn, true), [](VQCCDManager& m) { return m.triggerVistrelUpload(); });
}

fw::ErrorPtr YUBClientManager::sendFileToVistrel(const std::string& path)
{
    return errorOf(guard(Needs::signedIn, true), [&](VQCCDManager& m) { return m.sendFileToVistrel(path); });
}

fw::ErrorPtr YUBClientManager::clearCrUploadFolder()
{
    return errorOf(guard(Needs::signedIn, true), [](VQCCDManager& m) { return m.clearCrUploadFolder(); });
}

fw::ErrorPtr YUBClientManager::deleteMedia(const std::string& media, const std::string& objectId)
{
    return errorOf(guard(Needs::signedIn, true), [&](VQCCDManager& m) { return m.deleteMedia(media, objectId); });
}

fw::ErrorPtr YUBClientManager::deleteFolder(const std::string& folder, const std::string& collection,
                                            const std::string& objectId)
{
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.deleteFolder(folder, collection, objectId); });
}

fw::ErrorPtr YUBClientManager::rotateImage(const std::string& image, const std::string& objectId, int32_t orientation,
                                           const std::string& format)
{
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.rotateImage(image, objectId, orientation, format); });
}

fw::ErrorPtr YUBClientManager::removePhoto(const std::string& photo, const std::string& fromVirtualAlbum)
{
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.removePhoto(photo, fromVirtualAlbum); });
}

fw::ErrorPtr YUBClientManager::addPhoto(const std::string& photo, const std::string& toNewVirtualAlbum,
                                        const std::string& albumName)
{
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.addPhoto(photo, toNewVirtualAlbum, albumName); });
}

fw::ErrorPtr YUBClientManager::addPhoto(const std::string& photo, const std::string& toExistingVirtualAlbum)
{
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.addPhoto(photo, toExistingVirtualAlbum); });
}

fw::ErrorPtr YUBClientManager::createNewVirtualAlbum(const std::string& destination, const std::string& albumName)
{
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.createNewVirtualAlbum(destination, albumName); });
}

fw::ErrorPtr YUBClientManager::deleteVirtualAlbum(const std::string& album)
{
    return errorOf(guard(Needs::signedIn, true), [&](VQCCDManager& m) { return m.deleteVirtualAlbum(album); });
}

fw::ErrorPtr YUBClientManager::photoSharingSetEnabled(bool enabled)
{
    return errorOf(guard(Needs::signedIn, true),
                   [enabled](VQCCDManager& m) { return m.photoSharingSetEnabled(enabled); });
}

fw::ErrorPtr YUBClientManager::photoSharingStoreFile(const Text& file, const Text& metadata, const Text& previewFile,
                                                     uint64_t* returningCompId, Text* name)
{
    // Only the file is required. The metadata and the preview go on as optionals, so their absence
    // reaches the engine manager as such.
    return errorOf(guard(Needs::signedIn, file.has_value()), [&](VQCCDManager& m) {
        return m.photoSharingStoreFile(*file, metadata, previewFile, returningCompId, name);
    });
}

fw::ErrorPtr YUBClientManager::photoSharingShareFileByCompId(uint64_t compId, const Text& name, const Text& recipient,
                                                             bool isSendMail)
{
    // An id of 0 counts as a missing argument, just like an absent name or recipient: id 0 with
    // both texts given is refused and the engine manager is not asked.
    return errorOf(guard(Needs::signedIn, compId != 0 && name && recipient), [&](VQCCDManager& m) {
        return m.photoSharingShareFileByCompId(compId, *name, *recipient, isSendMail);
    });
}

fw::ErrorPtr YUBClientManager::photoSharingUnshareFileByCompId(uint64_t compId, const Text& name,
                                                               const Text& recipient)
{
    return errorOf(guard(Needs::signedIn, compId != 0 && name && recipient), [&](VQCCDManager& m) {
        return m.photoSharingUnshareFileByCompId(compId, *name, *recipient);
    });
}

fw::ErrorPtr YUBClientManager::photoSharingDeleteFileByCompId(uint64_t compId, const Text& name)
{
    return errorOf(guard(Needs::signedIn, compId != 0 && name),
                   [&](VQCCDManager& m) { return m.photoSharingDeleteFileByCompId(compId, *name); });
}

fw::ErrorPtr YUBClientManager::unlinkDevice(uint64_t deviceId)
{
    // The user id is read inside the lambda, thus only after the guard has found a signed-in user.
    return errorOf(guard(Needs::signedIn, true),
                   [&](VQCCDManager& m) { return m.unlinkDevice(deviceId, getUserId()); });
}

// Changes the engine's setting and, if that succeeded, the stored preference. setUseMobileNetwork
// further down changes the engine's setting only.
fw::ErrorPtr YUBClientManager::updateUseMobileNetwork(bool use)
{
    return errorOf(guard(Needs::signedIn, true), [use](VQCCDManager& m) {
        const int32_t code = m.setUseMobileNetwork(use);
        // The preference follows the engine: with a non-zero code the stored value stays as it
        // was, so it does not claim a setting that the engine turned down.
        if (code == 0) {
            const auto defaults = fw::UserDefaults::standardUserDefaults();
            defaults->setObject(fw::Value(use), kUseMobileNetworkKey);
            defaults->synchronize();
        }
        return code;
    });
}

// ---- array and error slot ---------------------------------------------------------------------

std::optional<YUBClientManager::PhotoList> YUBClientManager::readVistrelPhotosByIndexWithError(fw::ErrorPtr* error)
{
    return listOf<PhotoList>(guard(Needs::signedIn, true), error,
                             [](VQCCDManager& m, PhotoList& list) { return m.readVistrelPhotosByIndex(list); });
}

std::optional<YUBClientManager::MediaList> YUBClientManager::readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error)
{
    return listOf<MediaList>(guard(Needs::signedIn, true), error,
                             [](VQCCDManager& m, MediaList& list) { return m.readPhotoAlbumsFromCCD(&list); });
}

std::optional<YUBClientManager::MediaList> YUBClientManager::readPhotosFromCCDWithError(fw::ErrorPtr* error)
{
    return listOf<MediaList>(guard(Needs::signedIn, true), error,
                             [](VQCCDManager& m, MediaList& list) { return m.readPhotosFromCCD(&list); });
}

std::optional<YUBClientManager::MediaList> YUBClientManager::readPhotosInAlbum(const std::string& album,
                                                                               fw::ErrorPtr* error)
{
    // The same engine call as for all photos, narrowed by the album as a second argument.
    return listOf<MediaList>(guard(Needs::signedIn, true), error,
                             [&](VQCCDManager& m, MediaList& list) { return m.readPhotosFromCCD(&list, album); });
}

std::optional<YUBClientManager::MediaList> YUBClientManager::readSongsWithError(fw::ErrorPtr* error)
{
    return listOf<MediaList>(guard(Needs::signedIn, true), error,
                             [](VQCCDManager& m, MediaList& list) { return m.readSongs(&list); });
}

// ---- wrapped error ------------------------------------------------------------------------------

fw::ErrorPtr YUBClientManager::uploadPhotoAtPath(const std::string& path, const Text& collectionId,
                                                 const std::string& albumName, int32_t* requestId)
{
    return wrappedOf(guard(Needs::signedIn, true), [&](VQCCDManager& m) {
        int64_t id = 0;
        auto failure = m.uploadPhoto(path, collectionId, albumName, &id);
        // The id is handed out only for an upload that was accepted, and the caller may pass null
        // if it does not want it. After a failure or a refusal *requestId is unchanged.
        if (!failure && requestId != nullptr) {
            *requestId = static_cast<int32_t>(id);
        }
        return failure;
    });
}

fw::ErrorPtr YUBClientManager::uploadPhotoAtPath(const std::string& path, const std::string& albumName,
                                                 int32_t* requestId)
{
    // No collection id is given. The guard is left to the longer overload, so it is asked once.
    return uploadPhotoAtPath(path, std::nullopt, albumName, requestId);
}

fw::ErrorPtr YUBClientManager::uploadMusicAtPath(const std::string& path, int32_t* requestId)
{
    return wrappedOf(guard(Needs::signedIn, true), [&](VQCCDManager& m) {
        int64_t id = 0;
        auto failure = m.uploadMusic(path, &id);
        if (!failure && requestId != nullptr) {
            *requestId = static_cast<int32_t>(id);
        }
        return failure;
    });
}

// Takes the id that an upload call handed out; cancelMediaAsyncUploadByRequestId takes the same
// one.
fw::ErrorPtr YUBClientManager::getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress)
{
    return wrappedOf(guard(Needs::signedIn, true),
                     [&](VQCCDManager& m) { return m.getMediaAsyncUploadProgress(progress, requestId); });
}

fw::ErrorPtr YUBClientManager::cancelMediaAsyncUploadByRequestId(int32_t requestId)
{
    return wrappedOf(guard(Needs::signedIn, true),
                     [requestId](VQCCDManager& m) { return m.cancelMediaAsyncUpload(requestId); });
}

// ---- value and error slot -----------------------------------------------------------------------

int32_t YUBClientManager::getSyncStatusForFeature(int32_t feature, fw::ErrorPtr* error)
{
    // A refusal answers 0, so the number alone does not show whether the engine was asked; the
    // slot does.
    return valueOf<int32_t>(guard(Needs::signedIn, true), error, 0, [feature](VQCCDManager& m, int32_t& code) {
        return m.getSyncStatusForFeature(feature, true, &code);
    });
}

std::optional<YUBClientManager::SharingList> YUBClientManager::photoSharingQuerySharedByMeWithSelection(
    const Text& selection, const Text& sort, fw::ErrorPtr* error)
{
    return sharedFiles(guard(Needs::signedIn, true), error, kSharedByMe, selection, sort);
}

std::optional<YUBClientManager::SharingList> YUBClientManager::photoSharingQuerySharedWithMeWithSelection(
    const Text& selection, const Text& sort, fw::ErrorPtr* error)
{
    return sharedFiles(guard(Needs::signedIn, true), error, kSharedWithMe, selection, sort);
}

YUBClientManager::Text YUBClientManager::sendInfraHttpRequest(const Text& path, int32_t method, const Text& postData,
                                                              int32_t* returningresponseCode, fw::ErrorPtr* error)
{
    // The path is the only required argument. Missing post data is passed on as an empty optional.
    return valueOf<Text>(guard(Needs::signedIn, path.has_value()), error, std::nullopt,
                         [&](VQCCDManager& m, int32_t& code) {
                             Text response;
                             int32_t status = 0;
                             code = m.sendInfraHttpRequest(*path, method, postData, &status, &response);
                             // Written whenever the engine was asked, also when its code is not 0;
                             // the status is then whatever the call filled in, or 0. After a
                             // refusal the caller's variable is untouched. The HTTP status and the
                             // error in the slot are separate answers.
                             if (returningresponseCode != nullptr) {
                                 *returningresponseCode = status;
                             }
                             return response;
                         });
}

YUBClientManager::Text YUBClientManager::getObjectIdForPhoto(const std::string& photo, const Text& collectionId,
                                                             const std::string& albumName, fw::ErrorPtr* error)
{
    if (auto refused = guard(Needs::signedIn, true)) {
        fw::setError(error, refused);
        return std::nullopt;
    }
    // The engine call gives no code, so there is none to put in the slot. It is written for a
    // refusal only; an empty result with an unchanged slot means that the engine manager had no id
    // to give.
    return VQCCDManager::sharedCCDManager()->getObjectIdForPhoto(photo, collectionId, albumName);
}

YUBClientManager::Text YUBClientManager::getObjectIdForPhoto(const std::string& photo, const std::string& albumName,
                                                             fw::ErrorPtr* error)
{
    return getObjectIdForPhoto(photo, std::nullopt, albumName, error);
}

// ---- unguarded -------------------------------------------------------------------------------------

YUBClientManager::Text YUBClientManager::getUserName() const
{
    const auto account = VQCCDManager::sharedCCDManager()->userAccount();
    // Empty in two cases that the caller cannot tell apart: there is no account, or the account
    // has no user name. The local pointer keeps the account alive between the test and the read.
    return account ? account->userName() : std::nullopt;
}

YUBClientManager::Text YUBClientManager::getAccountId() const
{
    const auto account = VQCCDManager::sharedCCDManager()->userAccount();
    return account ? account->accountId() : std::nullopt;
}

YUBClientManager::Text YUBClientManager::getDeviceName() const
{
    const auto local = VQCCDManager::sharedCCDManager()->localDevice();
    // The name is wrapped in Text because a plain string and std::nullopt have no common type for
    // the conditional.
    return local ? Text(local->deviceName()) : std::nullopt;
}

std::shared_ptr<const VQDevice> YUBClientManager::getMediaServer() const
{
    return VQCCDManager::sharedCCDManager()->mediaServer();
}

std::shared_ptr<const VQDevice> YUBClientManager::getLocalDevice() const
{
    return VQCCDManager::sharedCCDManager()->localDevice();
}

YUBClientManager::Text YUBClientManager::getInfraDomain() const
{
    return VQCCDManager::sharedCCDManager()->getInfraDomain();
}

std::string YUBClientManager::getVistrelUploadPath() const
{
    return VQCCDManager::sharedCCDManager()->getVistrelUploadPath();
}

YUBClientManager::Text YUBClientManager::getPlaylistPath() const
{
    return VQCCDManager::sharedCCDManager()->getPlaylistPath();
}

bool YUBClientManager::isAutoSyncEnabled() const
{
    return VQCCDManager::sharedCCDManager()->isAutoSyncEnabled();
}

// Answers with the engine's bare code instead of an error object, and does not touch the stored
// preference.
int32_t YUBClientManager::setUseMobileNetwork(bool use)
{
    // The engine keeps the setting for the signed-in user. A screen that
    // hands the stored preference on as it appears does so also when the
    // sign-out has just popped the account page off it, once the engine's
    // user is gone: the engine's answer is known (not signed in), and asking
    // it would only log an error. The next sign-in passes the preference.
    const auto manager = VQCCDManager::sharedCCDManager();
    const auto account = manager->userAccount();
    // An account object alone does not mean that somebody is signed in: with a user id of 0 it is
    // treated like no account.
    if (!account || account->userId() == 0) {
        YUBLOG("setUseMobileNetwork: nobody is signed in");
        return VQCCDManager::kErrorNotSignedIn;
    }
    return manager->setUseMobileNetwork(use);
}

bool YUBClientManager::getIsOldDocsApi() const
{
    return VQCCDManager::sharedCCDManager()->isOldDocsApi();
}

fw::ErrorPtr YUBClientManager::refreshDocs()
{
    // The null refusal means that no guard is asked, so sign-in is not tested here and the
    // engine's own code is the answer.
    return errorOf(nullptr, [](VQCCDManager& m) { return m.refreshDocs(); });
}

YUBClientManager::DocumentList YUBClientManager::readConflictsForDocs(const VQDocument& document, fw::ErrorPtr* error)
{
    // Dereferencing is sound only because the refusal is null: listOf then always returns a list.
    // If a guard were added here, a refusal would leave nothing to dereference, and the return
    // type would have to become optional as well.
    return *listOf<DocumentList>(nullptr, error,
                                 [&](VQCCDManager& m, DocumentList& list) { return m.readConflictDocs(list, document); });
}

fw::ErrorPtr YUBClientManager::moveDocument(const VQDocument& document, const std::string& toNewDocName)
{
    return errorOf(nullptr, [&](VQCCDManager& m) { return m.moveDocument(document, toNewDocName); });
}

fw::ErrorPtr YUBClientManager::deleteDocument(const VQDocument& document)
{
    return errorOf(nullptr, [&](VQCCDManager& m) { return m.deleteDocument(document); });
}

std::optional<YUBClientManager::DocumentList> YUBClientManager::readDocsWithError(fw::ErrorPtr* error)
{
    fw::ErrorPtr failure;
    // The engine reports an error object next to the list, not a code, so none of the four helpers
    // fits. The list is returned as it came even when there is an error, and without one the slot
    // is left alone.
    auto list = VQCCDManager::sharedCCDManager()->ListDocs(&failure);
    if (failure) {
        fw::setError(error, YUBErrorManager::errorWithError(failure));
    }
    return list;
}

void YUBClientManager::restorePowerMode()
{
    VQCCDManager::sharedCCDManager()->restorePowerMode();
}

fw::ErrorPtr YUBClientManager::sendEventWithEventType(const std::string& /*eventType*/, const std::string& action,
                                                      const std::optional<fw::Dictionary>& parameters)
{
    // Every event goes out as the one type the application reports.
    return eventReportManager()->sendEventWithEventType(kEventTypeAppTracking, action, parameters);
}

// ---- pure -------------------------------------------------------------------------------------------

uint64_t YUBClientManager::convertHexString(const std::string& text)
{
    // The result is a 64-bit number, but it stays within 32 bits: 4294967295 is the largest
    // answer.
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
    // The bounds test comes first, so a position past the end counts as "no digit" and callers
    // need no test of their own. The cast matters because isxdigit is undefined for negative char
    // values.
    const auto isHex = [&](size_t at) { return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); };
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    // The prefix is skipped only if a hex digit follows. "0x1F" is read from the 1 and gives 31;
    // for "0xZZ" the scan starts at the 0, stops at the x and gives 0.
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') && isHex(at + 2)) {
        at += 2;
    }
    uint64_t value = 0;
    // Stops at the first character that is no hex digit, so "12g" gives 18, and a text without
    // leading digits gives 0. The limit works like this: 0FFFFFFF followed by F still fits and
    // gives FFFFFFFF, while 10000000 followed by any digit would pass 32 bits and is set to
    // FFFFFFFF, where further digits leave it.
    for (; isHex(at); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        // After lowering, the decimal digits sort below the letters, so one comparison separates
        // them: '7' gives 7 and 'c' gives 12.
        const uint64_t digit = c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(c - 'a' + 10);
        // The 32-bit scan saturates and reads on.
        value = value > (kLargest - digit) / 16 ? kLargest : value * 16 + digit;
    }
    return value;
}
