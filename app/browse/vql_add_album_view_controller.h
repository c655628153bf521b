// The add-to-album picker: the user's albums (and, when allowed, the
// shared-by-me e-mail albums) below a create-album entry; exactly one album
// is chosen and the add button puts the selection into it: an e-mail album
// gets the photos through the e-mail share to its recipients; otherwise
// the catalogue's command adds them or, for photos shared with the user,
// their full-resolution files are uploaded into the album on the PC. Each
// add ends exactly once and pops the picker; its later events are ignored.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vql_view_controller.h"

class VQLAddAlbumViewController : public VQLViewController {
public:
    static constexpr int64_t kCreateAlbumTag = 1002;
    static constexpr double kTileWidth = 192;
    static constexpr double kTileHeight = 232;
    static constexpr double kRowHeight = 80;
    static constexpr int64_t kResultToastSeconds = 3;
    static constexpr const char* kAlbumExistTitle = "The album name is exist";
    static constexpr int32_t kSharedWithMeAlbum = 6;
    static constexpr int32_t kSharedByMeAlbum = 7;
    static constexpr int32_t kSharedByMeFeature = 81;
    enum Result : int32_t { failed = 0, done = 1, cancelled = 2 };

    // Shared-by-me albums are offered unless a photo is a video.
    static std::shared_ptr<VQLAddAlbumViewController> initAddAlbumWithListView(
        std::vector<std::shared_ptr<VQLPhoto>> photos);
    static std::shared_ptr<VQLAddAlbumViewController> initAddAlbumWithListView(
        std::vector<std::shared_ptr<VQLPhoto>> photos, bool showShareAlbum);

    std::string screenClassName() const override { return "VQLAddAlbumViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didMoveToParentViewController(const std::shared_ptr<fw::ui::ViewController>& parent) override;
    void updateNavigationItem() override;
    void loadContent() override;
    void checkIfNeedReloadContent() override;
    void updateCollectionLayout(int orientation) override;
    void setIsSelectedMode(bool mode) override { isSelectedMode = mode; }
    // The chosen album may be gone from the new list: the buttons follow.
    void selectionCarriedOver() override { updateChosenState(); }

    // ---- the list
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                       const fw::ui::IndexPath& indexPath) override;
    void didSelectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath) override;
    void didDeselectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath) override;
    void selectItemInSelectMode(const fw::ui::IndexPath& indexPath) override;
    std::optional<fw::ui::Size> sizeForItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath&) override;
    std::optional<fw::ui::EdgeInsets> insetForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumLineSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumInteritemSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;

    // ---- create
    void createAlbum();
    void createAlbum(const std::optional<std::string>& name);
    void showAlbumIsExist();
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    using fw::ui::ActionSheetDelegate::clickedButtonAtIndex;

    // ---- the add
    void importButtonTouchUp();
    // Ends the add once: the first call wins, later ones are ignored.
    void addAlbumComplete(const std::shared_ptr<VQLAlbum>& album, int32_t result);
    void handleOrvoShareUploadProgressUpdate(const fw::Notification& notification);
    void handleOrvoShareUploadComplete(const fw::Notification& notification);
    // The add's progress alert and its Cancel.
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override;
    // The e-mail album path: the selected cloud and shared-by-me photos not
    // on the device are downloaded first, then shared into the album.
    int64_t checkIfNeedDownload() override;
    void doOrvoShare() override;
    // The name an upload gets on the PC: the share's file name when it is a
    // plain base name, else the photo's object id with its extension.
    static std::string uploadFileName(const std::shared_ptr<VQLPhoto>& photo);

    const std::vector<std::shared_ptr<VQLPhoto>>& selectedPhotos() const { return selectedPhotos_; }
    bool isShowShareAlbum() const { return isShowShareAlbum_; }
    bool isCancleUpload() const { return isCancleUpload_.load(); }
    double gridMargin() const { return gridMargin_; }
    std::shared_ptr<fw::ui::Button> importButton() const { return importButton_; }
    std::shared_ptr<fw::ui::Button> createAlbumButton() const { return createAlbumButton_; }
    std::shared_ptr<fw::ui::AlertView> createAlert() const { return createAlert_; }

protected:
    VQLAddAlbumViewController() = default;

private:
    std::shared_ptr<VQLAlbum> chosenAlbum() const;
    void runCataloguePath(const std::shared_ptr<VQLAlbum>& album);
    void runUploadPath(const std::shared_ptr<VQLAlbum>& album);
    void uploadFetched(const std::shared_ptr<VQLAlbum>& album, const std::shared_ptr<VQLPhoto>& photo,
                       const std::optional<fw::URL>& file, uint64_t add);
    // The selected photo uploading from that local path, if any.
    std::shared_ptr<VQLPhoto> photoAtPath(const std::string& path);
    void updateChosenState();
    // Ends the add numbered `add` when it is still the running one.
    void endAdd(uint64_t add, const std::shared_ptr<VQLAlbum>& album, int32_t result);
    void stopObservingUploads();
    // An upload notification of this add on the main queue: an error ends
    // the add, anything else goes to `next`.
    void onUploadEvent(const fw::Notification& notification,
                       std::function<void(VQLAddAlbumViewController&, uint64_t add)> next);
    void showUploadProgress(const std::string& done);
    // Claims the end of the add numbered `add` and closes its alerts; false
    // when that add ended already.
    bool claimEnd(uint64_t add);
    void popPicker();
    void showResultToast(const std::string& text);
    // The end the share reported: 0 failed, anything else done.
    void endShare(uint64_t add, const std::shared_ptr<VQLAlbum>& album, int32_t status);
    // A running e-mail share: its stop flag while it runs, and whether the
    // user cancelled it (the flag is then set at its next report).
    struct ShareRun {
        std::mutex mutex;
        std::atomic<bool>* stop = nullptr;
        bool cancelled = false;
    };

    std::vector<std::shared_ptr<VQLPhoto>> selectedPhotos_;
    bool isShowShareAlbum_ = true;
    std::shared_ptr<fw::ui::Button> importButton_, createAlbumButton_;
    std::shared_ptr<fw::ui::AlertView> createAlert_;
    double gridMargin_ = 0;
    std::atomic<double> shareAlbumRefreshTime_{0};
    std::atomic<bool> isCancleUpload_{false};
    // Which add is running (0 none) and whether it ended; the upload paths
    // of it, so that only they are cancelled.
    std::atomic<uint64_t> runningAdd_{0};
    uint64_t addCounter_ = 0;
    std::mutex uploadMutex_;
    std::vector<std::string> uploadPaths_;
    size_t uploadCompleted_ = 0;
    std::shared_ptr<VQLAlbum> uploadAlbum_;
    std::vector<fw::ObserverToken> uploadObservers_;
    std::weak_ptr<VQAlertView> progressAlert_;
    std::shared_ptr<ShareRun> shareRun_;
};
