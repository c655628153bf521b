/*
 * Gathers the helpers the photo screens share: ids and URLs, texts for details and albums,
 * orientation conversions, reading and redrawing pictures, and the checks made before an action.
 * Apart from one atomic flag for the welcome page they keep no state here, so they do not depend
 * on an order of calls. The calls that read pictures wait for the bytes and therefore refuse to
 * run on the main thread. Some checks merely answer, while others also show the user an alert, so
 * the choice between them matters to a caller. The shell reaches a few of the helpers through an
 * object that is handed to AppViews.
 */
#include "vql_photo_handler.h"

#include <atomic>
#include <cmath>

#include "app_log.h"
#include "fw_assets.h"
#include "fw_bundle.h"
#include "fw_date.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_graphics.h"
#include "fw_sysconfig.h"
#include "fw_thread.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_urlloading.h"
#include "photo_codes.h"
#include "shell_functions.h"
#include "vql_preferences.h"

namespace {

// Used both to build cache ids and to recognise them, so a change here also stops ids built
// earlier from being recognised.
constexpr const char* kCachePrefix = "cache-";
// At or below this the camera is not offered: its pictures would not fit.
constexpr uint64_t kCameraMinimumFreeBytes = 3145728;
// The most a URL read is allowed to bring into memory.
constexpr size_t kMaxImageBytes = 64u << 20;

// Atomic, so it can be set and read from different threads without a lock. It starts as false in
// each run of the app.
std::atomic<bool> gTouchWelcomePage{false};

std::string localized(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// Puts the count into the localized pattern for the key. Singular or plural is the caller's choice
// of key.
std::string countText(const char* key, int64_t count)
{
    return fw::substitute(localized(key), {fw::Value(count)});
}

bool hasPrefix(const VQLPhotoHandler::Text& id, std::string_view prefix)
{
    // An id shorter than the prefix is compared as far as it goes and does not match: "cac" fails
    // against "cache-", while "cache-" alone passes. No id at all is false.
    return id && id->compare(0, prefix.size(), prefix) == 0;
}

// "yyyy/MM/dd a hh:mm(:ss)" for a reader, in the user's locale.
std::string readableDate(const fw::Date& date, bool seconds)
{
    // hh is the 12-hour clock, so the a field is what tells 03:00 in the morning from 03:00 in the
    // afternoon.
    fw::DateFormatter formatter(seconds ? "yyyy/MM/dd a hh:mm:ss" : "yyyy/MM/dd a hh:mm", fw::TimeZone::local(),
                                fw::Locale::current());
    return formatter.toString(date);
}

// EXIF writes dates with colons, as in "2021:03:04 05:06:07", and this form names no time zone, so
// it is read as local time.
std::optional<fw::Date> exifDate(const std::string& text)
{
    return fw::DateFormatter("yyyy:MM:dd HH:mm:ss", fw::TimeZone::local()).fromString(text);
}

std::string nullText(const std::optional<std::string>& text)
{
    return text ? *text : std::string("(null)");
}

// The bytes a URL names: a file read directly, the local service through its
// own request (which alone carries its credential); nothing else.
std::optional<fw::Data> readURL(const std::optional<fw::URL>& url)
{
    if (!url) {
        return std::nullopt;
    }
    if (url->isFileURL()) {
        // Bounded by kMaxImageBytes, 64 << 20 = 67108864 bytes.
        return fw::readFile(url->path(), kMaxImageBytes);
    }
    std::optional<fw::URLRequest> request = localServiceRequest(*url);
    if (!request) {
        return std::nullopt;
    }
    std::shared_ptr<fw::HTTPURLResponse> response;
    fw::ErrorPtr error;
    // Blocks the calling thread until the answer is there, which is why the public image readers
    // refuse the main thread.
    std::optional<fw::Data> body = fw::URLConnection::sendSynchronousRequest(*request, &response, &error);
    // A body that came with another status, such as an error page for 404, must not be taken for
    // picture bytes.
    if (!body || !response || response->statusCode() != 200) {
        return std::nullopt;
    }
    return body;
}

// Does not check the thread itself; both callers have to refuse the main thread before they come
// here.
std::optional<fw::ui::Image> imageFromURL(const std::optional<fw::URL>& url)
{
    std::optional<fw::Data> data = readURL(url);
    if (!data) {
        return std::nullopt;
    }
    return fw::ui::Image::fromData(*data);
}

// Lets the shell ask these questions through the PhotoHandlerView interface without including this
// handler. It holds no state of its own.
class PhotoHandlerAppView final : public PhotoHandlerView {
public:
    bool hasCellular() override { return VQLPhotoHandler::hasCellular(); }
    std::optional<std::string> getAlbumCountStringFromAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        return VQLPhotoHandler::getAlbumCountStringFromAlbum(album);
    }
    std::optional<std::string> getAlbumNameFromAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        return album ? album->albumName() : std::nullopt;
    }
};

} // namespace

void VQLPhotoHandler::installAppView()
{
    AppViews::installPhotoHandler(std::make_shared<PhotoHandlerAppView>());
}

// ---- ids and URLs ------------------------------------------------------------

VQLPhotoHandler::Text VQLPhotoHandler::getThumbnailObjectId(const Text& id)
{
    return id ? Text(photo_codes::getThumbnailObjectId(*id)) : std::nullopt;
}

// Turns "42" into "cache-42". An existing prefix is not looked for, so a second pass gives
// "cache-cache-42". No id gives no id.
VQLPhotoHandler::Text VQLPhotoHandler::getCacheObjectId(const Text& id)
{
    return id ? Text(kCachePrefix + *id) : std::nullopt;
}

bool VQLPhotoHandler::isThumbnailPhotoObject(const Text& id)
{
    return hasPrefix(id, photo_codes::kThumbnailPrefix);
}

bool VQLPhotoHandler::isCachePhotoObject(const Text& id)
{
    return hasPrefix(id, kCachePrefix);
}

bool VQLPhotoHandler::isThumbnailOrCachePhotoObject(const Text& id)
{
    return isThumbnailPhotoObject(id) || isCachePhotoObject(id);
}

std::optional<fw::URL> VQLPhotoHandler::getEncodingURL(const Text& text)
{
    return photo_codes::getEncodingURL(text);
}

std::optional<fw::URL> VQLPhotoHandler::getFileURL(const Text& path)
{
    return photo_codes::getFileURL(path);
}

// Looks for the text anywhere in the URL instead of comparing the scheme. A photo without an asset
// URL is not local.
bool VQLPhotoHandler::isLocalAssetUrl(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return false;
    }
    std::optional<fw::URL> url = photo->assetUrl();
    return url && url->absoluteString().find("assets-library") != std::string::npos;
}

// An empty URL text counts the same as a missing one.
bool VQLPhotoHandler::checkVistrelUrl(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return false;
    }
    Text url = photo->vistrelFullResolutionURL();
    return url && !url->empty();
}

// Decided by exclusion: not shared in either direction, no asset library URL and no
// full-resolution URL. showCloudPCOfflineIcon() builds on this to mark items that cannot be
// reached.
bool VQLPhotoHandler::isCloudPCOnlyItem(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return false;
    }
    int32_t source = photo->sourceType();
    return source != VQLSourceTypeSWM && source != VQLSourceTypeSBM && !isLocalAssetUrl(photo) &&
           !checkVistrelUrl(photo);
}

// ---- texts -------------------------------------------------------------------

std::string VQLPhotoHandler::getFileSize(int64_t bytes)
{
    // The limit itself still reads in KB: 1048576 bytes give "1024.0 KB", and 1572864 give "1.5
    // MB".
    if (bytes <= 1048576) {
        return fw::format("%.1f KB", static_cast<double>(bytes) / 1024.0);
    }
    return fw::format("%.1f MB", static_cast<double>(bytes) / 1048576.0);
}

// Takes a date as it is, or a text in EXIF form. Anything else, including a text that does not
// parse, gives no string.
VQLPhotoHandler::Text VQLPhotoHandler::getFormatDateString(const fw::Value& dateOrText)
{
    std::optional<fw::Date> date = dateOrText.asDate();
    if (!date) {
        if (const std::string* text = dateOrText.stringPtr()) {
            date = exifDate(*text);
        }
    }
    if (!date) {
        return std::nullopt;
    }
    return readableDate(*date, true);
}

void VQLPhotoHandler::showPhotoDetail(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return;
    }
    // Stays unset for the types handled by neither branch and for a library item without its
    // asset; then no alert is shown.
    std::optional<std::string> message;
    int32_t type = photo->type();
    if ((type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeAssetsVideo) && photo->asset()) {
        fw::assets::Representation representation = photo->asset()->defaultRepresentation();
        fw::Dictionary metadata = representation.metadata();
        // A key missing from the metadata reads as "(null)" instead of leaving a gap in the
        // message.
        auto member = [&metadata](const char* key) {
            auto it = metadata.find(key);
            return it == metadata.end() ? std::string("(null)") : fw::describe(it->second);
        };
        std::optional<fw::Date> date;
        // The time the picture was taken sits in a nested dictionary. Each level may be missing or
        // of another kind, so each is tested, and the asset's own date is used when no date comes
        // out of it.
        auto exif = metadata.find("{Exif}");
        if (exif != metadata.end()) {
            if (const fw::Value* original = exif->second.find("DateTimeOriginal")) {
                if (const std::string* text = original->stringPtr()) {
                    date = exifDate(*text);
                }
            }
        }
        if (!date) {
            date = photo->asset()->date();
        }
        std::string dateText = date ? readableDate(*date, false) : std::string();
        std::string size = getFileSize(static_cast<int64_t>(representation.size()));
        if (!dateText.empty()) {
            message = fw::format("Photo name: %s\nResolution: %sx%s pixels\nFile size: %s\nDate & time: %s",
                                 representation.filename(), member("PixelWidth"), member("PixelHeight"), size,
                                 dateText);
        } else {
            // Without a date its line is left out altogether, unlike the cloud branch below, which
            // prints "(null)" there.
            message = fw::format("Photo name: %s\nResolution: %sx%s pixels\nFile size: %s\n",
                                 representation.filename(), member("PixelWidth"), member("PixelHeight"), size);
        }
    } else if (type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeCloudVideo || type == VQLPhotoTypeVistrel) {
        std::optional<fw::Date> date = photo->dateTime();
        message = fw::format("Photo name: %s\nResolution: %s pixels\nFile size: %s\nDate & time: %s",
                             nullText(photo->title()), nullText(photo->dimensions()),
                             getFileSize(static_cast<int64_t>(photo->fileSize())),
                             date ? readableDate(*date, false) : std::string("(null)"));
    }
    if (!message) {
        return;
    }
    AppViews::appShell()->showAlertView(localized("STRING_DETAIL_TITLE"), message, localized("STRING_OK"), {});
}

// Joins the two counts, leaving out a part that is zero or negative. One photo and two videos use
// the singular photo key and the plural video key, joined by ", ".
std::string VQLPhotoHandler::getAlbumDescription(int32_t photos, int32_t videos)
{
    std::string videoText = countText(videos == 1 ? "STRING_COUNT_VIDEO" : "STRING_COUNT_VIDEOS", videos);
    if (photos <= 0) {
        // An empty album uses the singular key with 0, whereas getAlbumCountStringFromAlbum() uses
        // the plural one.
        return videos > 0 ? videoText : countText("STRING_COUNT_PHOTO", 0);
    }
    std::string photoText = countText(photos == 1 ? "STRING_COUNT_PHOTO" : "STRING_COUNT_PHOTOS", photos);
    return videos > 0 ? photoText + ", " + videoText : photoText;
}

VQLPhotoHandler::Text VQLPhotoHandler::getAlbumCountStringFromAlbum(const std::shared_ptr<VQLAlbum>& album)
{
    if (!album) {
        return std::nullopt;
    }
    // A count of zero or less gives no text, so that half and its comma are left out below.
    auto part = [](int32_t count, const char* one, const char* many) -> Text {
        if (count == 1) {
            return countText(one, 1);
        }
        if (count >= 2) {
            return countText(many, count);
        }
        return std::nullopt;
    };
    Text photos = part(album->photoCount, "STRING_COUNT_PHOTO", "STRING_COUNT_PHOTOS");
    Text videos = part(album->videoCount, "STRING_COUNT_VIDEO", "STRING_COUNT_VIDEOS");
    if (photos && videos) {
        return *photos + ", " + *videos;
    }
    if (photos) {
        return photos;
    }
    if (videos) {
        return videos;
    }
    // Reached when both parts are missing, so an empty album still gets a text.
    return countText("STRING_COUNT_PHOTOS", 0);
}

// ---- orientation -----------------------------------------------------------------

int32_t VQLPhotoHandler::getCloudImageOrientation(int32_t exif)
{
    return photo_codes::getCloudImageOrientation(exif);
}

int32_t VQLPhotoHandler::getOrientationForPlayto(int32_t exif)
{
    return photo_codes::getOrientationForPlayto(exif);
}

int32_t VQLPhotoHandler::getOrientationForPlaytoByImageOrientation(int32_t imageOrientation)
{
    // Values 2 and 3 trade places, while 0 and 1 stay. The mirrored orientations and values out of
    // range give 0.
    static constexpr int32_t kTable[] = {0, 1, 3, 2};
    return imageOrientation >= 0 && imageOrientation <= 3 ? kTable[imageOrientation] : 0;
}

int32_t VQLPhotoHandler::getUIimageOrientationFromExifOrientation(int32_t exif)
{
    // Only the three turns are known; mirrored forms read as up.
    switch (exif) {
    case 3:
        return 1;
    case 6:
        return 3;
    case 8:
        return 2;
    default:
        return 0;
    }
}

// The inverse of getUIimageOrientationFromExifOrientation() for the unmirrored forms: 3 gives 6,
// and 6 gives 3 back. Other values give 1, the EXIF code for upright.
int32_t VQLPhotoHandler::getExifOrientationFromUIimageOrientation(int32_t imageOrientation)
{
    static constexpr int32_t kTable[] = {1, 3, 8, 6};
    return imageOrientation >= 0 && imageOrientation <= 3 ? kTable[imageOrientation] : 1;
}

// Combines the stored turn with the photo's own rotation into one image orientation. Without a
// valid stored turn the photo's rotation is returned unchanged; without a photo the rotation
// counts as 0, so the stored turn comes back.
int32_t VQLPhotoHandler::mappingVistrelPhotoOrientation(int32_t stored, const VQLPhotoPtr& photo)
{
    int32_t rotation = photo ? photo->rotation() : 0;
    if (stored < 1 || stored > 3) {
        return rotation;
    }
    // Rows: the stored turn 1-3; columns: the photo's rotation 0-3, then any
    // other value.
    static constexpr int32_t kTable[3][5] = {{1, 0, 3, 2, 2}, {2, 3, 1, 0, 0}, {3, 2, 0, 1, 1}};
    // Stored 2 with rotation 2 reads row 1, column 2, which is 1: two quarter turns to the same
    // side make a half turn. A rotation outside 0 to 3 takes the last column, which has the same
    // values as the one for 3.
    int32_t column = rotation >= 0 && rotation <= 3 ? rotation : 4;
    return kTable[stored - 1][column];
}

// ---- images ------------------------------------------------------------------------

std::optional<fw::ui::Image> VQLPhotoHandler::scaleAndRotateImage(const fw::ui::Image& image, fw::ui::Size target,
                                                                  int32_t orientation)
{
    using fw::ui::AffineTransform;
    // The target is the picture's size before it is turned. The result has its pixels already
    // upright, at scale 1, with its sides swapped for the quarter turns.
    if (orientation < 0 || orientation > 7) {
        VQLLOG("Invalid image orientation");
        return std::nullopt;
    }
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    if (!bitmap) {
        return std::nullopt;
    }
    // At the stored pixel size the drawing below only moves each pixel, so
    // the words are moved as they are, without a fresh surface to draw on
    // and copy out (upright shares them: a bitmap never changes).
    if (!bitmap->isEmpty() && target.width == double(bitmap->width()) && target.height == double(bitmap->height())) {
        std::optional<fw::cg::Bitmap> upright = fw::ui::uprightPixels(*bitmap, orientation);
        return upright ? std::optional(fw::ui::Image::withBitmap(*upright, 1, 0)) : std::nullopt;
    }
    const double w = target.width;
    const double h = target.height;
    // These orientations lay the picture on its side: a target of 400 x 300 needs a canvas of 300
    // x 400.
    const bool quarterTurn = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const double canvasWidth = quarterTurn ? h : w;
    const double canvasHeight = quarterTurn ? w : h;
    // Written as a negation so that a NaN side is refused too, since each comparison with NaN is
    // false. The product is formed in double, so huge sides cannot wrap around an integer.
    if (!(canvasWidth >= 1 && canvasHeight >= 1) || canvasWidth * canvasHeight > double(fw::cg::kMaxBitmapPixels)) {
        VQLLOG("no image for %f x %f", w, h);
        return std::nullopt;
    }
    // The transform moves the w x h picture onto the canvas. A turn about the origin would leave
    // it partly or wholly outside, and the translation brings it back: a half turn sends it to
    // -w..0 and -h..0, and (w, h) shifts it to 0..w and 0..h.
    AffineTransform t = AffineTransform::identity();
    switch (orientation) {
    case 0:
        break;
    case 1:
        t = fw::ui::rotate(AffineTransform::makeTranslation(w, h), M_PI);
        break;
    case 2:
        t = fw::ui::rotate(AffineTransform::makeTranslation(0, w), 3 * M_PI / 2);
        break;
    case 3:
        t = fw::ui::rotate(AffineTransform::makeTranslation(h, 0), M_PI / 2);
        break;
    case 4:
        t = fw::ui::scale(AffineTransform::makeTranslation(w, 0), -1, 1);
        break;
    case 5:
        t = fw::ui::scale(AffineTransform::makeTranslation(0, h), 1, -1);
        break;
    case 6:
        t = fw::ui::rotate(fw::ui::scale(AffineTransform::makeTranslation(h, w), -1, 1), 3 * M_PI / 2);
        break;
    case 7:
        // Turning and then mirroring just swaps the coordinates, (x, y) to (y, x). Both stay
        // within the canvas, so no translation is needed.
        t = fw::ui::rotate(fw::ui::scale(AffineTransform::identity(), -1, 1), M_PI / 2);
        break;
    }
    // Fractional sides are rounded to whole pixels, so 99.5 becomes 100, while the drawing below
    // keeps the exact sides.
    std::unique_ptr<fw::cg::BitmapContext> context = fw::cg::BitmapContext::make(
        static_cast<uint32_t>(std::lround(canvasWidth)), static_cast<uint32_t>(std::lround(canvasHeight)), 1, false);
    if (!context) {
        return std::nullopt;
    }
    // The bitmap's origin is at the bottom left, the context's at the top
    // left: flip by the canvas's own height (w for the mirrored quarter
    // turns, whose pictures would otherwise be shifted by the difference of
    // their sides).
    if (orientation == 2 || orientation == 3) {
        // These two are flipped across the width instead: x becomes h - x, h being the width of
        // their canvas. For orientation 3 a point (x, y) goes to (h - y, x) by the transform and
        // ends at (y, x).
        context->scaleBy(-1, 1);
        context->translate(-h, 0);
    } else {
        context->scaleBy(1, -1);
        context->translate(0, -canvasHeight);
    }
    // Added after the flip, so it acts on the picture's points first and the flip acts on its
    // result. In the other order the translations would no longer match the canvas.
    context->concatCTM(t);
    context->setInterpolationQuality(fw::cg::InterpolationQuality::high);
    // Drawn with the unturned sides, because the transform does the turning; the canvas sides
    // would distort the quarter turns.
    context->drawImage(*bitmap, fw::ui::Rect::make(0, 0, w, h));
    // Marked as upright because the pixels have been moved. Keeping the old orientation would turn
    // the picture a second time when it is shown.
    return fw::ui::Image::withBitmap(context->makeImage(), 1, 0);
}

// Chooses where the picture comes from by the photo's type. Library items are read through their
// asset instead of a URL, and cloud videos have no picture here. The main thread is refused for
// every type.
std::optional<fw::ui::Image> VQLPhotoHandler::getImageFromURL(const VQLPhotoPtr& photo, bool thumbnail)
{
    if (!photo) {
        return std::nullopt;
    }
    if (fw::isMainThread()) {
        // A read may wait on the network or a large file: the main loop
        // must not.
        VQLLOG("refused on the main thread");
        return std::nullopt;
    }
    switch (photo->type()) {
    case VQLPhotoTypeVistrel:
        return imageFromURL(thumbnail ? photo->thumbnailURL() : photo->localURL());
    case VQLPhotoTypeCloudPhoto:
        // The thumbnail URL serves both requests, so the flag makes no difference for cloud
        // photos.
        return imageFromURL(photo->thumbnailURL());
    case VQLPhotoTypeAssetsPhoto:
    case VQLPhotoTypeAssetsVideo: {
        fw::assets::AssetPtr asset = photo->asset();
        if (!asset) {
            return std::nullopt;
        }
        return thumbnail ? asset->thumbnail() : asset->defaultRepresentation().fullScreenImage();
    }
    default:
        return std::nullopt;
    }
}

// An empty result does not say whether the read failed or the call came from the main thread; just
// the log tells them apart.
std::optional<fw::ui::Image> VQLPhotoHandler::imageWithURL(const std::optional<fw::URL>& url)
{
    if (fw::isMainThread()) {
        // A read may wait on the network or a large file: the main loop
        // must not.
        VQLLOG("refused on the main thread");
        return std::nullopt;
    }
    return imageFromURL(url);
}

std::optional<fw::ui::Image> VQLPhotoHandler::getResizableImage(const std::string& imageName)
{
    std::optional<fw::ui::Image> image = fw::ui::imageNamed(imageName);
    if (!image) {
        return std::nullopt;
    }
    fw::ui::Size size = image->size();
    // The fixed borders meet in the middle: an image of 20 x 10 gets 5 at the top and bottom and
    // 10 at the left and right. The corners thus keep their shape when the image is stretched.
    fw::ui::EdgeInsets insets{size.height / 2, size.width / 2, size.height / 2, size.width / 2};
    return image->resizableImage(insets, fw::ui::Image::ResizingMode::stretch);
}

// One pixel is enough, since a single colour looks the same at any size it is stretched to.
fw::ui::Image VQLPhotoHandler::imageWithColor(const fw::ui::Color& color)
{
    std::unique_ptr<fw::cg::BitmapContext> context = fw::cg::BitmapContext::make(1, 1, 1, false);
    context->setFillColor(color);
    context->fillRect(fw::ui::Rect::make(0, 0, 1, 1));
    return fw::ui::Image::withBitmap(context->makeImage(), 1, 0);
}

uint64_t VQLPhotoHandler::getFreeDiskspace()
{
    fw::ErrorPtr error;
    std::optional<uint64_t> bytes =
        fw::FileManager::defaultManager()->freeSpaceOfFileSystem(fw::FileManager::documentsDirectory(), &error);
    if (!bytes) {
        VQLLOG("Error Obtaining System Memory Info: Domain = %s, Code = %lld", error ? error->domain() : "",
               static_cast<long long>(error ? error->code() : 0));
        // A failed query reads as a full disk, so callSystemCamera() then reports missing space
        // instead of opening the camera.
        return 0;
    }
    return *bytes;
}

// ---- checks ------------------------------------------------------------------------

bool VQLPhotoHandler::getNetworkStatus()
{
    int32_t status = VQLGetNetworkStatus();
    return status == 2 || status == 3;
}

// Tells the user why when it answers false. Any status other than 0 and 1 passes, whereas
// getNetworkStatus() accepts just 2 and 3.
bool VQLPhotoHandler::checkNetworkStatus()
{
    switch (VQLGetNetworkStatus()) {
    case 1:
        // Both buttons only close it.
        AppViews::appShell()->showAlertView(localized("STRING_NETWROK_LOST_TITLE"),
                                            localized("STRING_YOU_HAVE_USE_MOBILE_NETWORK"),
                                            localized("STRING_CANCEL"), {localized("STRING_SETTINGS")});
        return false;
    case 0:
        AppViews::appShell()->showYourConnectionIsLost();
        return false;
    default:
        return true;
    }
}

bool VQLPhotoHandler::checkNetworkAndCloudPCStatus()
{
    // The network is checked first, so a user without one gets that single notice and not a second
    // one about the PC.
    if (!checkNetworkStatus()) {
        return false;
    }
    if (checkCloudPCStatus()) {
        return true;
    }
    AppViews::appShell()->showCannotConnectToYourCloudPc();
    return false;
}

// Shows nothing itself. Deleting a selection also relies on it: photos of the Vistrel source are
// skipped while the PC is online.
bool VQLPhotoHandler::checkCloudPCStatus()
{
    return VQLGetCloudPCConnectionStatus() == 2;
}

bool VQLPhotoHandler::showCloudPCOfflineIcon(const VQLPhotoPtr& photo)
{
    // Both the PC and the network must be there for the icon to stay away. With PC status 2 but
    // network status 1 it is shown. Both tests are silent, so drawing many cells raises no alerts.
    return photo && isCloudPCOnlyItem(photo) && !(checkCloudPCStatus() && getNetworkStatus());
}

bool VQLPhotoHandler::hasCellular()
{
    std::optional<std::vector<VPLNet_Interface>> interfaces =
        fw::sysconfig::NetworkSource::current()->interfaces();
    if (!interfaces) {
        return false;
    }
    for (const VPLNet_Interface& interface : *interfaces) {
        // One interface has to be both up and mobile; a mobile one that is down does not count. If
        // the interfaces cannot be listed, the answer is false.
        if (interface.up && interface.mobile) {
            return true;
        }
    }
    return false;
}

// Goes by the type alone: library items are not deletable here, and a null photo is not either.
bool VQLPhotoHandler::checkCanDeletable(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return false;
    }
    int32_t type = photo->type();
    return type == VQLPhotoTypeVistrel || type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeCloudVideo;
}

// Counts still pictures and passes over videos and null entries. A library photo, a cloud video, a
// null and a VQLPhotoTypeVistrel item give 2.
int32_t VQLPhotoHandler::getPhotosCount(const std::vector<VQLPhotoPtr>& photos)
{
    int32_t count = 0;
    for (const VQLPhotoPtr& photo : photos) {
        if (!photo) {
            continue;
        }
        int32_t type = photo->type();
        if (type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeVistrel) {
            ++count;
        }
    }
    return count;
}

// ---- grid, camera, welcome page ---------------------------------------------------------

fw::ui::Size VQLPhotoHandler::getGridCellSize()
{
    fw::ui::Screen& screen = fw::ui::Screen::main();
    fw::ui::Rect bounds = screen.bounds();
    // The stand-in screen has one scale; it is the native one too.
    VQLLOG("bounds=%f x %f, scale=%f, nativeScale=%f", bounds.size.width, bounds.size.height, screen.scale(),
           screen.scale());
    // The side for any screen not matched below. Three such cells take 312 of a width of 320.
    double side = 104;
    if (fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad) {
        side = 164;
    } else {
        // The shorter side stays the same when the device is turned, so the cells keep their size.
        // Three cells take 408 of 414 or 372 of 375. The comparison is exact, so other widths keep
        // 104.
        double shorter = std::min(bounds.size.width, bounds.size.height);
        if (shorter == 414) {
            side = 136;
        } else if (shorter == 375) {
            side = 124;
        }
    }
    return fw::ui::Size{side, side};
}

// A count of zero or less clears the badge instead of showing "0". The thread is not checked here;
// updateSWMNewPhotosBadgeWithCountToNavigationbar() does that before it calls.
void VQLPhotoHandler::seBadgeWithCount(int64_t count, const std::shared_ptr<fw::ui::ViewController>& controller)
{
    if (!controller) {
        return;
    }
    std::optional<std::string> badge;
    if (count > 0) {
        badge = fw::format("%ld", static_cast<long>(count));
    }
    controller->tabBarItem()->setBadgeValue(badge);
}

// Listing the saved photos serves as the test for access: a group answer counts as permission and
// an error as refusal. The stored preference follows that first answer.
void VQLPhotoHandler::callSystemCamera(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                                       std::shared_ptr<fw::ui::ViewController> controller)
{
    std::shared_ptr<fw::assets::PhotoLibrary> library = fw::assets::PhotoLibrary::create();
    // The library answers once per group and once more at the end: only the
    // first answer counts. The blocks keep the library until they ran.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    library->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [answered, delegate, controller, library](const fw::assets::GroupPtr&, bool* stop) {
            if (stop) {
                *stop = true;
            }
            // The exchange sets the flag and reads its old value in one step, so a single call
            // gets through even if answers come on different threads.
            if (answered->exchange(true)) {
                return;
            }
            VQLPreferences::setAccessPhotoPermissionValue(true);
            VQLPreferences::setAccessAssetsOnceValue(true);
            // Exactly 3145728 free bytes are still refused. The permission is stored before this
            // check, because access was granted whatever the space is.
            if (getFreeDiskspace() <= kCameraMinimumFreeBytes) {
                AppViews::appShell()->showNoFreeSpace();
                return;
            }
            AppViews::appShell()->presentCameraPicker(delegate, controller);
        },
        [answered, library](const fw::ErrorPtr&) {
            // Shares its flag with the block above, so an error that follows a group answer
            // neither raises the alert nor takes back the stored permission.
            if (answered->exchange(true)) {
                return;
            }
            AppViews::appShell()->showAccessCameraAlert();
            VQLPreferences::setAccessPhotoPermissionValue(false);
        });
}

bool VQLPhotoHandler::isTouchWelcomePage()
{
    // Read once, so the logged value and the returned one agree even if another thread changes the
    // flag in between.
    bool touched = gTouchWelcomePage.load();
    VQLLOG("isTouchWelcomePage=%d", touched ? 1 : 0);
    return touched;
}

void VQLPhotoHandler::setIsTouchWelcomePage(bool touched)
{
    VQLLOG("setIsTouchWelcomePage=%d", touched ? 1 : 0);
    gTouchWelcomePage.store(touched);
}
