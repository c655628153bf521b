#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_ports.h"
#include "call_log.h"
#include "fw_queue.h"
#include "fw_ui_controller.h"

namespace app_testing {

class FakeAppFacade final : public AppFacadePort, public CallLog {
public:
    struct SentEvent {
        std::string eventType;
        std::string action;
        std::optional<fw::Dictionary> parameters;
        std::thread::id thread;
    };

    // Recorded as "launch" with the title and partner ids (never the
    // password). Refused with the scripted refusal; else, when a finishing
    // queue is scripted, the launch-finished callback and (signed in) the
    // session of status 0 follow on that queue.
    bool launchYubClientWithTitleId(const std::string& titleId, const std::string& partnerId,
                                    const std::string& guid, const std::string& password,
                                    std::shared_ptr<AppFacadeDelegate> delegate, fw::ErrorPtr* error) override;
    void stopYubClient() override;
    bool isLoggedIn() override { return loggedIn_.load(); }
    uint64_t getUserId() override { return loggedIn_.load() ? userId_.load() : 0; }
    std::optional<std::string> getUserName() override;
    std::optional<std::string> getInfraDomain() override;
    // Not recorded (asked at every refresh); the scripted status, else 0.
    int32_t getSyncStatusForFeature(int32_t feature, fw::ErrorPtr* error) override;
    int32_t setUseMobileNetwork(bool use) override;
    // Recorded with the controller, the titles and texts and the client id.
    fw::ErrorPtr presentWelcomeOnViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                                const AppWelcomePages& pages) override;

    std::shared_ptr<const VQDevice> getMediaServer() override;
    // Recorded with the flag; answers no error.
    fw::ErrorPtr photoSharingSetEnabled(bool enabled) override;
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override;

    // The lists read for the catalogue: each answers what the test set
    // (empty and no error until then) and records its call; the two share
    // queries record their selection and sort (null for none).
    std::optional<MediaList> readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error) override;
    std::optional<MediaList> readPhotosFromCCDWithError(fw::ErrorPtr* error) override;
    std::optional<PhotoList> readVistrelPhotosByIndexWithError(fw::ErrorPtr* error) override;
    std::optional<SharingList> photoSharingQuerySharedWithMeWithSelection(const std::optional<std::string>& selection,
                                                                          const std::optional<std::string>& sort,
                                                                          fw::ErrorPtr* error) override;
    std::optional<SharingList> photoSharingQuerySharedByMeWithSelection(const std::optional<std::string>& selection,
                                                                        const std::optional<std::string>& sort,
                                                                        fw::ErrorPtr* error) override;

    // The PC and backup-stream edits: recorded with their arguments; each
    // answers the error the test set for its call and id (the object id,
    // the collection or the component id), none until then.
    fw::ErrorPtr rotateImage(const std::string& mediaType, const std::string& objectId, int32_t orientation,
                             const std::string& format) override;
    fw::ErrorPtr deleteMedia(const std::string& mediaType, const std::string& objectId) override;
    fw::ErrorPtr deleteFolder(const std::string& mediaType, const std::string& collection,
                              const std::string& objectId) override;
    fw::ErrorPtr deleteVistrelItemByTitle(const std::string& title, const std::string& compId) override;
    void setEditError(const std::string& call, const std::string& id, fw::ErrorPtr error);
    // Recorded with the path; answers the error set with
    // setEditError("sendFileToVistrel", "", error), none until then.
    fw::ErrorPtr sendFileToVistrel(const std::string& path) override;
    // Runs inside every sendFileToVistrel before it answers (to see the
    // file as handed over, or to act while a hand-over is in progress).
    std::function<void(const std::string& path)> onSendFileToVistrel;
    // Not recorded: "<documents>/CR_UPLOAD" of the application root, made
    // on each call, or the folder the test set (empty: none).
    std::string getVistrelUploadPath() override;
    void setVistrelUploadPath(std::optional<std::string> path);
    // Recorded with the URL and the source; answers setHandlesURL's answer.
    bool handleURL(const fw::URL& url, const std::string& sourceApplication, const fw::Value& annotation) override;
    void setHandlesURL(bool handles) { handlesURL_ = handles; }

    // Recorded as "loginWithName" with the name, the password and the
    // terms flag; answers the scripted code (0: no error). While held, the
    // call waits on its thread until released.
    fw::ErrorPtr loginWithName(const std::string& name, const std::string& password, bool eulaAgreement) override;
    void setLoginCode(int64_t code);
    // The three pushes are recorded with the animated flag; each answers
    // the error set with setEditError(<call>, "", error), else pushes a
    // plain page titled by the call's name. checkAppUpdate is recorded and
    // answers its set error the same way.
    fw::ErrorPtr pushAccountViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr pushFeedbackViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr pushHelpViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr checkAppUpdate() override;
    void holdLogin();
    void releaseLogin();

    // ---- Manual uploads ------------------------------------------------------
    // One answer of a progress poll: the status (none leaves it out), the
    // sizes, or the error the call answers instead.
    struct UploadPoll {
        std::optional<std::string> status;
        uint64_t totalSize = 0;
        uint64_t uploadSize = 0;
        fw::ErrorPtr error = nullptr;
    };
    // Recorded with the path, the collection id (null for none) and the
    // album; answers setEditError("uploadPhotoAtPath", "", error), else the
    // next request id from 1.
    fw::ErrorPtr uploadPhotoAtPath(const std::string& path, const std::optional<std::string>& collectionId,
                                   const std::string& albumName, int32_t* requestId) override;
    // Recorded with the request id; runs the poll hook, then answers the
    // next scripted poll of that request (the last one again once they are
    // used up; "done" 0 of 0 when none was scripted).
    fw::ErrorPtr getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress) override;
    // Recorded with the request id; answers none.
    fw::ErrorPtr cancelMediaAsyncUploadByRequestId(int32_t requestId) override;
    // ---- The e-mail album share ------------------------------------------------
    // Recorded with the file, the metadata and the preview (null for none);
    // answers setEditError("photoSharingStoreFile", <file's last path
    // component>, error), else component ids from 1001 and names
    // "stored-<id>". The files named are read at the call (onStoreFile sees
    // them before the caller removes them).
    fw::ErrorPtr photoSharingStoreFile(const std::optional<std::string>& file,
                                       const std::optional<std::string>& metadata,
                                       const std::optional<std::string>& previewFile, uint64_t* returningCompId,
                                       std::optional<std::string>* name) override;
    // Recorded with the component id, name, recipient and mail flag;
    // answers setEditError("photoSharingShareFileByCompId", <recipient>,
    // error), none until then.
    fw::ErrorPtr photoSharingShareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                               const std::optional<std::string>& recipient, bool isSendMail) override;
    // Recorded with the component id, name and recipient; a zero component
    // id is refused with -50009 as the client does, else answers
    // setEditError("photoSharingUnshareFileByCompId", "<compId> <recipient>",
    // error), none until then.
    fw::ErrorPtr photoSharingUnshareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                 const std::optional<std::string>& recipient) override;
    // Recorded with the component id and name; a zero component id is
    // refused with -50009, else answers
    // setEditError("photoSharingDeleteFileByCompId", "<compId>", error).
    fw::ErrorPtr photoSharingDeleteFileByCompId(uint64_t compId, const std::optional<std::string>& name) override;
    // Runs inside every store and every share, on the caller's thread.
    void setOnShareCall(std::function<void(const std::string& call)> hook);
    void scriptUploadPolls(int32_t requestId, std::vector<UploadPoll> polls);
    // Runs on the polling thread before each answer (a test holds or
    // cancels an upload there).
    void setOnUploadPoll(std::function<void(int32_t requestId)> hook);

    void setMediaServer(std::shared_ptr<const VQDevice> device);
    void setLoggedIn(bool loggedIn, uint64_t userId = 42) { userId_ = userId, loggedIn_ = loggedIn; }
    void setLaunchRefusal(fw::ErrorPtr refusal);
    // The queue the launch's callbacks come on and the launch's error.
    void setFinishLaunchOn(fw::dispatch::Queue queue, fw::ErrorPtr error = nullptr);
    void setSyncStatus(int32_t feature, int32_t status);
    void setInfraDomain(std::optional<std::string> domain);
    void setWelcomeError(fw::ErrorPtr error);
    // The delegate the last launch was given.
    std::shared_ptr<AppFacadeDelegate> launchDelegate() const;
    // Calls the launch delegate on `queue`, as the facade's handlers do.
    void callDelegate(const fw::dispatch::Queue& queue, std::function<void(AppFacadeDelegate&)> call);
    void setSendEventError(fw::ErrorPtr error);
    void setPhotoAlbums(std::optional<MediaList> albums, fw::ErrorPtr error = nullptr);
    void setPhotos(std::optional<MediaList> photos, fw::ErrorPtr error = nullptr);
    void setVistrelPhotos(std::optional<PhotoList> photos, fw::ErrorPtr error = nullptr);
    void setSharedWithMe(std::optional<SharingList> items, fw::ErrorPtr error = nullptr);
    void setSharedByMe(std::optional<SharingList> items, fw::ErrorPtr error = nullptr);
    // Runs at the start of every sendEventWithEventType, on the caller's
    // thread (a test holds the call there).
    void setOnSendEvent(std::function<void()> hook);
    std::vector<SentEvent> sentEvents() const;

private:
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> handlesURL_{false};
    std::atomic<uint64_t> userId_{0};
    mutable std::mutex fakeMutex_;
    fw::ErrorPtr launchRefusal_;
    fw::dispatch::Queue finishQueue_;
    fw::ErrorPtr launchError_;
    std::shared_ptr<AppFacadeDelegate> delegate_;
    std::map<int32_t, int32_t> syncStatus_;
    std::optional<std::string> infraDomain_;
    fw::ErrorPtr welcomeError_;
    std::shared_ptr<const VQDevice> mediaServer_;
    fw::ErrorPtr sendEventError_;
    std::function<void()> onSendEvent_;
    std::vector<SentEvent> sentEvents_;
    template <typename List>
    struct Scripted {
        std::optional<List> list = List{};
        fw::ErrorPtr error;
    };
    template <typename List>
    std::optional<List> answer(const Scripted<List>& scripted, fw::ErrorPtr* error);
    Scripted<MediaList> albums_;
    Scripted<MediaList> photos_;
    Scripted<PhotoList> vistrelPhotos_;
    Scripted<SharingList> sharedWithMe_;
    Scripted<SharingList> sharedByMe_;
    fw::ErrorPtr editError(const std::string& call, const std::string& id) const;
    fw::ErrorPtr push(const char* call, const std::shared_ptr<fw::ui::NavigationController>& navigationController,
                      bool animated);
    std::map<std::string, fw::ErrorPtr> editErrors_;
    std::optional<std::string> uploadPath_;
    int64_t loginCode_ = 0;
    bool loginHeld_ = false;
    std::condition_variable loginReleased_;
    int32_t lastRequestId_ = 0;
    std::map<int32_t, std::vector<UploadPoll>> uploadPolls_;
    std::map<int32_t, size_t> uploadPollsTaken_;
    std::function<void(int32_t)> onUploadPoll_;
    uint64_t lastCompId_ = 1000;
    std::function<void(const std::string&)> onShareCall_;
};

} // namespace app_testing
