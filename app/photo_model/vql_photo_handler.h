// The photo utilities every layer of the application shares: cache ids,
// orientation codes, size, date and count texts, upright drawing, private
// temporary files, free space, the network and PC checks with their alerts,
// the grid's cell size, tab badges and the camera.
//
// Class operations only, callable from any thread except where noted: the
// alerts and the camera go through AppViews::appShell(), which moves them to
// the main queue; getImageFromURL and the file writers block and refuse the
// main thread (getImageFromURL) or should be kept off it (the writers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "fw_ui_geometry.h"
#include "fw_url.h"
#include "fw_value.h"
#include "vql_photo.h"

namespace fw::ui {
class ViewController;
} // namespace fw::ui

class VQLPhotoHandler {
public:
    static constexpr const char* kLogClass = "VQLPhotoHandler";
    using Text = std::optional<std::string>;

    VQLPhotoHandler() = delete;

    // Installs the utilities' view into AppViews.
    static void installAppView();

    // ---- ids and URLs --------------------------------------------------------
    static Text getThumbnailObjectId(const Text& id);
    static Text getCacheObjectId(const Text& id);
    static bool isThumbnailPhotoObject(const Text& id);
    static bool isCachePhotoObject(const Text& id);
    static bool isThumbnailOrCachePhotoObject(const Text& id);
    static std::optional<fw::URL> getEncodingURL(const Text& text);
    static std::optional<fw::URL> getFileURL(const Text& path);
    // The photo came from this device's own library.
    static bool isLocalAssetUrl(const VQLPhotoPtr& photo);
    static bool checkVistrelUrl(const VQLPhotoPtr& photo);
    // Neither shared, nor in this device's library, nor in the backup
    // stream: only the PC has it.
    static bool isCloudPCOnlyItem(const VQLPhotoPtr& photo);

    // ---- texts ---------------------------------------------------------------
    // "%.1f KB" up to 1,048,576 bytes (and below 0), else "%.1f MB".
    static std::string getFileSize(int64_t bytes);
    // A date, or an EXIF date text in the default zone, as
    // "yyyy/MM/dd a hh:mm:ss"; none for anything else.
    static Text getFormatDateString(const fw::Value& dateOrText);
    // The photo-detail alert; main thread.
    static void showPhotoDetail(const VQLPhotoPtr& photo);
    static std::string getAlbumDescription(int32_t photos, int32_t videos);
    static Text getAlbumCountStringFromAlbum(const std::shared_ptr<VQLAlbum>& album);

    // ---- orientation ---------------------------------------------------------
    static int32_t getCloudImageOrientation(int32_t exif);
    static int32_t getOrientationForPlayto(int32_t exif);
    static int32_t getOrientationForPlaytoByImageOrientation(int32_t imageOrientation);
    static int32_t getUIimageOrientationFromExifOrientation(int32_t exif);
    static int32_t getExifOrientationFromUIimageOrientation(int32_t imageOrientation);
    // The stored turn of a backup-stream item followed by the photo's own.
    static int32_t mappingVistrelPhotoOrientation(int32_t stored, const VQLPhotoPtr& photo);

    // ---- images and files ----------------------------------------------------
    // The image drawn upright on a canvas of the target size (sides swapped
    // for the quarter turns), orientation up; none, logged, for an
    // orientation outside 0-7 or an image without pixels.
    static std::optional<fw::ui::Image> scaleAndRotateImage(const fw::ui::Image& image, fw::ui::Size target,
                                                            int32_t orientation);
    // Reads a file URL directly, a URL of the local service through its
    // request; any other URL, or a call on the main thread, answers none.
    static std::optional<fw::ui::Image> getImageFromURL(const VQLPhotoPtr& photo, bool thumbnail);
    // The image at a file URL or a URL of the local service (through its
    // own request); none for any other URL, and on the main thread.
    static std::optional<fw::ui::Image> imageWithURL(const std::optional<fw::URL>& url);
    static std::optional<fw::ui::Image> getResizableImage(const std::string& imageName);
    static fw::ui::Image imageWithColor(const fw::ui::Color& color);
    // Writes the data (a photo drawn upright first: PNG for the extension
    // "PNG", else JPEG at quality 1.0) as `fileName` in the private folder
    // "share" of the temporary directory, 0600, atomically; the path, or none
    // when the name is not a plain base name or nothing was written.
    static Text saveTmpImageFile(const fw::Data& data, const Text& fileName, bool isPhoto);
    // The same in the private folder "upload".
    static Text saveTmpImageFileForUpload(const fw::Data& data, const Text& fileName, bool isPhoto);
    // Removes the upload folder (links inside are removed, never followed);
    // the outcome is only logged.
    static void removeTmpUploadFolderWithError(fw::ErrorPtr* error = nullptr);
    // Free bytes of the documents directory's file system; 0, logged, when
    // it cannot be read.
    static uint64_t getFreeDiskspace();

    // ---- checks --------------------------------------------------------------
    static bool getNetworkStatus();
    static bool checkNetworkStatus();
    static bool checkNetworkAndCloudPCStatus();
    static bool checkCloudPCStatus();
    static bool showCloudPCOfflineIcon(const VQLPhotoPtr& photo);
    // An up interface the platform counts as mobile (ZAZ_MOBILE_INTERFACES).
    static bool hasCellular();
    static bool checkCanDeletable(const VQLPhotoPtr& photo);
    // Still photos among them: types 1, 3 and 5.
    static int32_t getPhotosCount(const std::vector<VQLPhotoPtr>& photos);

    // ---- deletion and the shared-with-me badge ---------------------------------
    // Deletes what these screens may delete of the photos: never camera-roll
    // photos, backup-stream items only while the PC is offline. First the
    // gate: with a cloud photo in the list the network and the PC must be
    // usable, else the network (each failure shows its alert). Each kind
    // goes its own way: shared-with-me photos to the e-mail share manager,
    // shared-by-me photos to it once per recipient list, so each is unshared
    // from its own recipients, the others to the facade's delete (an empty
    // list when nothing is kept). The completion runs once, after every
    // group answered, with the number deleted. False, with no completion,
    // for no list or a failed gate; true once handed on. It blocks for the
    // deletes: screens call it off the main queue (the alerts move there).
    // The progress, when given, hears the facade's batches as they end
    // (VQLPhotoManager::deletePhotos), on the deleting thread.
    static bool deletePhotos(const std::optional<std::vector<VQLPhotoPtr>>& photos,
                             const std::function<void(int32_t deleted)>& completion,
                             const std::function<void(int32_t deleted, int32_t total)>& progress = nullptr);
    // The controller's tab badge shows the number of unread shared-with-me
    // photos. Main thread only: another thread is logged and refused.
    static void
    updateSWMNewPhotosBadgeWithCountToNavigationbar(const std::shared_ptr<fw::ui::ViewController>& controller);

    // ---- grid, badge, camera, welcome page ------------------------------------
    static fw::ui::Size getGridCellSize();
    // The controller's tab-bar item shows the count ("%ld") above 0, no badge
    // otherwise; nothing for no controller. Main thread.
    static void seBadgeWithCount(int64_t count, const std::shared_ptr<fw::ui::ViewController>& controller);
    // Enumerates the saved photos (asking for access when not asked yet),
    // records the answer, then asks the shell for the camera's picker unless
    // free space is 3 MiB or less.
    static void callSystemCamera(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                                 std::shared_ptr<fw::ui::ViewController> controller);
    static bool isTouchWelcomePage();
    static void setIsTouchWelcomePage(bool touched);

    // The folders' first-use clean-up runs again; the welcome flag is NO.
    static void resetForTesting();
};
