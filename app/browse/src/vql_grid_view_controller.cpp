/*
 * Shows an album's photos as a grid of thumbnails and opens the tapped one. The cell size and the
 * screen width give one margin, which the flow layout uses for side insets and gaps alike. A cell
 * takes its thumbnail from the cache, or else turns grey and asks for it on a serial queue; the
 * answer returns to the main queue and is drawn only if the same photo still stands at that place.
 * That check relies on the index and section written into the photo when its cell was configured.
 */
#include "vql_grid_view_controller.h"

#include <algorithm>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_application.h"
#include "fw_ui_controls.h"
#include "shell_functions.h"
#include "vql_event_reporter.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"

using namespace fw::ui;

namespace {

bool gridOnTablet()
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
}

// The source constants are compared with sourceType(), but kGridDownloaded with downloadStatus().
// They are separate scales, which is why 3 occurs twice.
constexpr int32_t kGridCloudSource = 1;
constexpr int32_t kGridSharedWithMeSource = 3;
constexpr int32_t kGridSharedByMeSource = 4;
constexpr int32_t kGridCameraRollSource = 0;
constexpr int32_t kGridBackupStreamSource = 2;
constexpr int32_t kGridDownloaded = 3;

} // namespace

// ---- life cycle -----------------------------------------------------------------------------

void VQLGridViewController::viewDidLoad()
{
    VQLViewController::viewDidLoad();
    navigationTitle = myAlbum_ ? myAlbum_->albumName().value_or("") : "";
    updateNavigationTitle();
    // Has to exist before the first cell without a cached thumbnail is configured, since that cell
    // puts its request on this queue.
    queue_ = fw::dispatch::createSerial(kThumbnailQueueLabel);
    updateCellSize();
}

void VQLGridViewController::viewWillAppear(bool animated)
{
    VQLViewController::viewWillAppear(animated);
    // Installed before the next line reads the item, so that leftButtonItem remembers this back
    // button and not an earlier one.
    setBackButton();
    leftButtonItem = navigationItem()->leftBarButtonItem();
}

void VQLGridViewController::setBackButton()
{
    auto button = create<Button>();
    button->setFrame(Rect::make(0, 0, kBackButtonSide, kBackButtonSide));
    button->setImage(imageNamed("ic_back"), ControlState::normal);
    button->addTarget(std::static_pointer_cast<VQLGridViewController>(shared_from_this()),
                      [](VQLGridViewController& screen, Control&) { screen.backButtonTapped(); },
                      ControlEvent::touchUpInside);
    navigationItem()->setLeftBarButtonItem(BarButtonItem::withCustomView(button));
}

void VQLGridViewController::backButtonTapped()
{
    std::shared_ptr<NavigationController> nav = navigationController();
    // The root screen has nothing beneath it to go back to, so the tap is ignored there.
    if (nav && nav->viewControllers().size() > 1) {
        nav->popViewController(true);
    }
}

void VQLGridViewController::updateCellSize()
{
    const Size size = VQLPhotoHandler::getGridCellSize();
    // Fractions are cut off, because the margin is worked out with whole numbers.
    cellWidth_ = static_cast<int32_t>(size.width);
    cellHeight_ = static_cast<int32_t>(size.height);
}

// Spreads the width left over by the columns evenly over the gaps. It needs the size from
// updateCellSize: with a cell width of 0 the margin is left as it was, which also avoids a
// division by zero.
void VQLGridViewController::updateCollectionLayout(int orientation)
{
    const Rect bounds = Screen::main().bounds();
    const bool landscape = orientation == InterfaceOrientationLandscapeLeft || orientation == InterfaceOrientationLandscapeRight;
    // The side is chosen by the orientation passed in, so the result is the same whether or not
    // the screen bounds have already turned: a 320 by 480 screen gives 480 for landscape either
    // way.
    const double side = landscape ? std::max(bounds.width(), bounds.height()) : std::min(bounds.width(), bounds.height());
    const int32_t width = static_cast<int32_t>(side);
    if (cellWidth_ > 0) {
        const int32_t columns = width / cellWidth_;
        const int32_t rest = width % cellWidth_;
        // There is one gap more than there are columns, counting both edges. For a width of 320
        // and cells of 78 there are 4 columns and 8 left over, and 8 / 5 gives a margin of 1.
        // Rounding down matters: 4 * 78 + 5 * 1 = 317 still fits, while a rounded-up 2 would need
        // 322 and push a column out.
        gridMargin_ = static_cast<double>(rest / (columns + 1));
    }
    VQLViewController::updateCollectionLayout(orientation);
}

// ---- the flow layout's answers --------------------------------------------------------------

std::optional<Size> VQLGridViewController::sizeForItemAtIndexPath(CollectionView&, const IndexPath&)
{
    return Size{static_cast<double>(cellWidth_), static_cast<double>(cellHeight_)};
}

std::optional<EdgeInsets> VQLGridViewController::insetForSectionAtIndex(CollectionView&, size_t)
{
    // Only top and bottom depend on the device. Left and right must stay equal to the spacing
    // between items, as the margin was divided on that basis.
    const double topAndBottom = gridOnTablet() ? kTabletInset : kPhoneInset;
    return EdgeInsets{topAndBottom, gridMargin_, topAndBottom, gridMargin_};
}

std::optional<double> VQLGridViewController::minimumLineSpacingForSectionAtIndex(CollectionView&, size_t)
{
    return gridMargin_;
}

std::optional<double> VQLGridViewController::minimumInteritemSpacingForSectionAtIndex(CollectionView&, size_t)
{
    return gridMargin_;
}

std::optional<Size> VQLGridViewController::referenceSizeForHeaderInSection(CollectionView&, size_t)
{
    return Size{0, 0};
}

// ---- the photos -----------------------------------------------------------------------------

std::vector<std::shared_ptr<VQLPhoto>> VQLGridViewController::photoList() const
{
    std::vector<std::shared_ptr<VQLPhoto>> photos;
    for (const ContentItem& item : dataSource()) {
        // Items of another kind and null photos are left out; the rest keep their order.
        if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item); photo && *photo) {
            photos.push_back(*photo);
        }
    }
    return photos;
}

std::shared_ptr<VQLPhoto> VQLGridViewController::photoAt(size_t index) const
{
    const std::optional<ContentItem> item = itemAt(index);
    const auto* photo = item ? std::get_if<std::shared_ptr<VQLPhoto>>(&*item) : nullptr;
    // Null stands for both no item at this index and an item that is not a photo, so callers need
    // a single check. The pointer is copied out before the local item it points into goes away.
    return photo ? *photo : nullptr;
}

// Turns the filter text chosen on screen into a value for the catalogue: no value means no
// restriction, and other dates pass through unchanged.
std::optional<std::string> VQLGridViewController::catalogueDateFilter() const
{
    const auto text = [](const char* key) { return fw::Bundle::mainBundle()->localizedString(key); };
    // The filter holds display text, so it is compared with the localized strings and not with
    // their keys.
    if (dateFilterString.empty() || dateFilterString == text("STRING_ANY_DATE")) {
        return std::nullopt;
    }
    // The catalogue gets a fixed word here, independent of the display language.
    if (dateFilterString == text("STRING_UNKNOWN")) {
        return std::string("unknown");
    }
    return dateFilterString;
}

// ---- cells ----------------------------------------------------------------------------------

std::shared_ptr<CollectionViewCell> VQLGridViewController::cellForItemAtIndexPath(CollectionView& collection,
                                                                                  const IndexPath& indexPath)
{
    std::shared_ptr<CollectionViewCell> made = VQLViewController::cellForItemAtIndexPath(collection, indexPath);
    auto cell = std::dynamic_pointer_cast<VQLCell>(made);
    std::shared_ptr<VQLPhoto> photo = photoAt(indexPath.item());
    // Whatever the base class made is still returned, since the collection needs a cell even where
    // there is no photo to configure.
    if (!cell || !photo) {
        return made;
    }
    // The thumbnail answer finds its cell again through these two values, so they must be written
    // before the request is queued.
    photo->setIndex(static_cast<int32_t>(indexPath.item()));
    photo->setSection(static_cast<int32_t>(indexPath.section));
    updateCellIcon(*cell, photo);
    std::shared_ptr<ImageView> imageView = cell->imageView();
    if (std::shared_ptr<Image> cached = AppViews::photoManager()->getCachedThumbnailByPhoto(photo)) {
        if (imageView) {
            imageView->setImage(*cached);
        }
    } else {
        if (imageView) {
            imageView->setBackgroundColor(Color::lightGrayColor());
            // A reused cell may still show another photo; without clearing it that picture would
            // stay until the answer arrives, or for good if none does.
            imageView->setImage(std::nullopt);
        }
        if (auto download = cell->downloadButton.lock()) {
            download->setHidden(true);
        }
        // The request holds the screen weakly, also while the facade works on
        // the queue: a screen gone meanwhile asks for nothing, and a screen
        // that goes during the request is let go on the main thread, never on
        // the queue's.
        std::weak_ptr<VQLGridViewController> weak =
            std::static_pointer_cast<VQLGridViewController>(shared_from_this());
        queue_.async([weak, photo] {
            // Tests expired() and does not lock(): a strong reference taken here could become the
            // last one and destroy the screen on this queue. The photo is captured strongly and so
            // outlives the wait.
            if (!weak.expired()) {
                updateThumbnail(weak, photo);
            }
        });
    }
    if (photo->sourceType() == kGridSharedWithMeSource) {
        // Both outcomes are set explicitly, because a reused cell keeps the badge state of its
        // former photo.
        if (photo->isUnread()) {
            cell->showBadge();
        } else {
            cell->hideBadge();
        }
    }
    return made;
}

// Runs when a cell is configured and again when its thumbnail answer arrives, so it must give the
// same result if repeated for one photo.
void VQLGridViewController::updateCellIcon(VQLCell& cell, const std::shared_ptr<VQLPhoto>& photo)
{
    cell.setSourceType(photo->sourceType());
    cell.setCellType(photo->mediaType());
    if ((photo->sourceType() == kGridCameraRollSource || photo->sourceType() == kGridBackupStreamSource) && VQLGetDebugFlag()) {
        cell.setNeedsDisplay();
    }
    std::shared_ptr<AppShellView> shell = VQLGetAppDelegate();
    // The order of the tests matters: the shell may be null, and the photo is asked about only
    // once the shell reports that its launch has finished. Before that the plain status is shown.
    const bool offline = shell && shell->isYUBDidFinishLaunch() && VQLPhotoHandler::showCloudPCOfflineIcon(photo);
    cell.setStatus(offline ? kCellStatusPCOffline : kCellStatusPlain);
}

// Returns the picture tagged with the orientation it should be drawn in. Null stays null, which
// the caller takes as no picture; sources without a rotation rule get their image back unchanged.
std::shared_ptr<Image> VQLGridViewController::uprightThumbnail(const std::shared_ptr<VQLPhoto>& photo,
                                                              const std::shared_ptr<Image>& image)
{
    if (!image) {
        return nullptr;
    }
    int32_t orientation = 0;
    switch (photo->sourceType()) {
    case kGridCloudSource:
        // A cloud photo's rotation already answers the image orientation of
        // the EXIF value the PC reported (the photo maps it when read); the
        // other cloud items store the code itself.
        orientation = photo->rotation();
        break;
    case kGridSharedWithMeSource:
    case kGridSharedByMeSource:
        // Shared photos keep the EXIF value as delivered.
        orientation = VQLPhotoHandler::getCloudImageOrientation(photo->rotation());
        break;
    default:
        return image;
    }
    std::optional<fw::cg::Bitmap> bitmap = image->cgImage();
    // Image orientations are the codes 0 to 7. With a value such as 8, or without a bitmap, the
    // picture is shown as it came instead of being dropped.
    if (!bitmap || orientation < 0 || orientation > 7) {
        return image;
    }
    return std::make_shared<Image>(Image::withBitmap(*bitmap, 1.0, orientation));
}

void VQLGridViewController::updateThumbnail(const std::weak_ptr<VQLGridViewController>& weak,
                                            const std::shared_ptr<VQLPhoto>& photo)
{
    // The weak reference is passed on into the answer, so a slow request does not keep a closed
    // screen alive.
    AppViews::photoManager()->getThumbnailByPhoto(
        photo, photo->index(), [weak](const std::shared_ptr<VQLPhoto>& answered, int32_t, std::shared_ptr<Image> image) {
            if (!answered) {
                return;
            }
            // Views may be touched only on the main thread, and the screen is locked only there,
            // so its last reference is not dropped elsewhere.
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, answered, image] {
                auto screen = weak.lock();
                auto collection = screen ? screen->collectionView() : nullptr;
                if (!collection) {
                    return;
                }
                // The cell on screen at the photo's place now; a place
                // scrolled away has none and the answer is dropped.
                const IndexPath at = IndexPath::forItem(static_cast<size_t>(std::max(answered->index(), 0)),
                                                        static_cast<size_t>(std::max(answered->section(), 0)));
                // Negative positions were raised to 0 above, as casting -1 to size_t would give a
                // huge item number.
                auto cell = std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(at));
                if (!cell) {
                    return;
                }
                // A request made before the page loaded again can answer
                // after the new one: once another photo stands at that
                // place its picture is not this one's, and a request that
                // found nothing takes away no picture the cell already got
                // (a cell is configured without one unless it is this
                // photo's).
                std::shared_ptr<VQLPhoto> shown = screen->photoAt(at.item());
                // The same object passes at once. After a reload the place can hold a new object
                // for the same photo, which isEqual still accepts.
                if (!shown || (shown != answered && !shown->isEqual(*answered))) {
                    return;
                }
                // Comes before the picture check, so the icons are refreshed even when the request
                // brought no image.
                screen->updateCellIcon(*cell, answered);
                std::shared_ptr<Image> upright = uprightThumbnail(answered, image);
                if (!upright) {
                    return;
                }
                if (auto imageView = cell->imageView()) {
                    imageView->setImage(*upright);
                }
            });
        });
}

// ---- the tap --------------------------------------------------------------------------------

void VQLGridViewController::didSelectItemAtIndexPath(CollectionView& collection, const IndexPath& indexPath)
{
    VQLViewController::didSelectItemAtIndexPath(collection, indexPath);
    // In selection mode a tap only marks the item, which is left to the base class call above, and
    // opens nothing.
    if (isSelectedMode) {
        return;
    }
    std::shared_ptr<VQLPhoto> photo = photoAt(indexPath.item());
    if (!photo) {
        return;
    }
    // A photo that is downloaded or is a local asset opens without looking at the network. For the
    // others, status 0 or 1 ends the tap with an alert, and nothing is reported or opened.
    if (photo->downloadStatus() != kGridDownloaded && !VQLPhotoHandler::isLocalAssetUrl(photo)) {
        const int32_t status = getUsableNetworkStatus();
        if (status == 0 || status == 1) {
            // The connection-lost alert, or the mobile-network alert with
            // its Settings button.
            getNetworkStatus();
            return;
        }
    }
    // Reported only once the tap is certain to open the photo, with a separate event for videos.
    VQLEventReporter::sendReport(photo->isVideo() ? "launch_player_video_cloud" : "launch_player_photo_cloud",
                                 std::nullopt);
    didClickPhotoItem(indexPath.item(), photoList());
}
