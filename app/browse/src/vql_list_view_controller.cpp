#include "vql_list_view_controller.h"

#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_application.h"
#include "fw_ui_text_input.h"
#include "vql_cell.h"
#include "vql_filter_button.h"
#include "vql_photo.h"

using namespace fw::ui;

namespace {

std::string listText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

bool listOnTablet()
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
}

using browse::countText;

} // namespace

// ---- life cycle and filters -----------------------------------------------------------------

void VQLListViewController::viewDidLoad()
{
    VQLViewController::viewDidLoad();
    updateNavigationTitle();
}

void VQLListViewController::initDateFilter()
{
    dateFilterString.clear();
    if (auto button = dateFilterButton.lock()) {
        button->setEnabled(false);
        button->setHidden(true);
    }
}

void VQLListViewController::initSortFilter()
{
    // Shown as they are, in every language.
    sortTypeArray = {"A to Z", "Z to A"};
    sortFilter = 2;
    if (auto button = sortFilterButton.lock()) {
        button->setTitle(getSortByString(sortFilter), ControlState::normal);
    }
}

std::shared_ptr<View> VQLListViewController::titleView() const
{
    std::lock_guard<std::mutex> lock(titleViewMutex_);
    return titleView_;
}

void VQLListViewController::setTitleView(std::shared_ptr<View> view)
{
    std::lock_guard<std::mutex> lock(titleViewMutex_);
    titleView_ = std::move(view);
}

// ---- the default load -----------------------------------------------------------------------

void VQLListViewController::loadContent()
{
    setRefreshTime(AppViews::photoManager()->getRefreshTimeForSyncFeature(kPhotosFeature));
    std::weak_ptr<VQLListViewController> weak = std::static_pointer_cast<VQLListViewController>(shared_from_this());
    const std::optional<std::string> date = dateFilterString.empty() ? std::nullopt : std::optional(dateFilterString);
    const std::optional<std::string> place =
        placeFilterString.empty() ? std::nullopt : std::optional(placeFilterString);
    AppViews::photoManager()->getAllAlbumsSortBy(
        sortFilter, false, date, place, [weak](bool*, PhotoManagerView::AlbumList* albums) {
            std::optional<PhotoManagerView::AlbumList> found;
            if (albums) {
                found = *albums;
            }
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, found] {
                auto screen = weak.lock();
                if (!screen) {
                    return;
                }
                if (!found) {
                    // The catalogue could not be read: the albums on show stay.
                    screen->endFailedLoadContent();
                    return;
                }
                std::vector<ContentItem> items;
                if (listOnTablet()) {
                    // The place of the create-album tile.
                    items.emplace_back(std::make_shared<VQLAlbum>());
                }
                items.insert(items.end(), found->begin(), found->end());
                screen->setDataSource(std::move(items));
                screen->reloadCollectionView();
                screen->endLoadContent();
            });
        });
}

void VQLListViewController::download()
{
    VQLViewController::download();
    refreshContent();
}

// ---- rows -----------------------------------------------------------------------------------

bool VQLListViewController::isNeedShowDownloadButton(const std::shared_ptr<VQLAlbum>& album)
{
    if (!album || album->itemCount == 0) {
        return false;
    }
    return album->itemCount != album->downloadCount + album->downloadingCount;
}

std::optional<std::string> VQLListViewController::getSubStringFromAlbum(const std::shared_ptr<VQLAlbum>& album)
{
    if (!album) {
        return std::nullopt;
    }
    std::optional<std::string> photos, videos;
    if (album->photoCount >= 2) {
        photos = countText("STRING_COUNT_PHOTOS", album->photoCount);
    } else if (album->photoCount == 1) {
        photos = countText("STRING_COUNT_PHOTO", 1);
    }
    if (album->videoCount >= 2) {
        videos = countText("STRING_COUNT_VIDEOS", album->videoCount);
    } else if (album->videoCount == 1) {
        videos = countText("STRING_COUNT_VIDEO", 1);
    }
    if (photos && videos) {
        return fw::substitute("%@, %@", {fw::Value(*photos), fw::Value(*videos)});
    }
    if (photos || videos) {
        return photos ? photos : videos;
    }
    return countText("STRING_COUNT_PHOTOS", 0);
}

// ---- layout ---------------------------------------------------------------------------------

void VQLListViewController::updateCollectionLayout(int orientation)
{
    gridMargin_ = 0;
    if (listOnTablet()) {
        const Rect bounds = Screen::main().bounds();
        const double side = isLandscape(orientation) ? std::max(bounds.width(), bounds.height())
                                                     : std::min(bounds.width(), bounds.height());
        const int32_t width = static_cast<int32_t>(side);
        const int32_t tile = static_cast<int32_t>(kTileWidth);
        gridMargin_ = static_cast<double>((width % tile) / (width / tile + 1));
    }
    VQLViewController::updateCollectionLayout(orientation);
}

std::optional<Size> VQLListViewController::sizeForItemAtIndexPath(CollectionView& collection, const IndexPath&)
{
    if (listOnTablet()) {
        return Size{kTileWidth, kTileHeight};
    }
    return Size{collection.frame().width(), kRowHeight};
}

std::optional<EdgeInsets> VQLListViewController::insetForSectionAtIndex(CollectionView&, size_t)
{
    if (listOnTablet()) {
        return EdgeInsets{5, gridMargin_, 5, gridMargin_};
    }
    return EdgeInsets{0, 0, 2, 0};
}

std::optional<double> VQLListViewController::minimumLineSpacingForSectionAtIndex(CollectionView&, size_t)
{
    return 0.0;
}

std::optional<double> VQLListViewController::minimumInteritemSpacingForSectionAtIndex(CollectionView&, size_t)
{
    return gridMargin_;
}

std::optional<Size> VQLListViewController::referenceSizeForHeaderInSection(CollectionView& collection, size_t)
{
    return Size{collection.frame().width(), 0};
}

// ---- create and rename ----------------------------------------------------------------------

std::shared_ptr<AlertView> VQLListViewController::makeSystemAlert(const std::string& title,
                                                                  std::optional<std::string> cancel,
                                                                  std::vector<std::string> others)
{
    std::weak_ptr<AlertViewDelegate> delegate =
        std::static_pointer_cast<AlertViewDelegate>(std::static_pointer_cast<VQLListViewController>(shared_from_this()));
    return std::make_shared<AlertView>(title, "", delegate, std::move(cancel), std::move(others));
}

void VQLListViewController::createAlbum()
{
    createAlert_ = makeSystemAlert(listText("STRING_CREATE_ALBUM"), listText("STRING_CANCEL"), {listText("STRING_OK")});
    createAlert_->setAlertViewStyle(AlertViewStyle::plainTextInput);
    createAlert_->setTag(kCreateAlbumTag);
    createAlert_->show();
}

void VQLListViewController::showRenameAlbumAlert(const std::string& title)
{
    renameAlert_ = makeSystemAlert(title, listText("STRING_CANCEL"), {listText("STRING_OK")});
    renameAlert_->setAlertViewStyle(AlertViewStyle::plainTextInput);
    renameAlert_->setTag(kRenameAlbumTag);
    renameAlert_->show();
}

void VQLListViewController::clickedButtonAtIndex(AlertView& alert, int64_t buttonIndex)
{
    const bool create = &alert == createAlert_.get();
    const bool rename = &alert == renameAlert_.get();
    if (!create && !rename) {
        return; // an error alert's OK
    }
    if (create) {
        createAlert_.reset();
    } else {
        renameAlert_.reset();
    }
    if (buttonIndex != alert.firstOtherButtonIndex()) {
        return; // cancel
    }
    std::shared_ptr<TextField> field = alert.textFieldAtIndex(0);
    const std::string name = field ? field->text() : std::string();
    if (create) {
        runCreate(name);
        return;
    }
    const auto* album = selectedArray.empty() ? nullptr : std::get_if<std::shared_ptr<VQLAlbum>>(&selectedArray.front());
    if (!album || !*album) {
        return;
    }
    runRename(*album, name);
}

void VQLListViewController::runCreate(const std::string& name)
{
    showWaitingView();
    std::weak_ptr<VQLListViewController> weak = std::static_pointer_cast<VQLListViewController>(shared_from_this());
    // The command waits for the PC: never on the main queue.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, name] {
        const std::optional<std::string> collectionId = AppViews::photoManager()->createNewVirtualAlbum(name);
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, name, collectionId] {
            if (auto screen = weak.lock()) {
                screen->finishNameCommand(
                    collectionId.has_value(),
                    fw::substitute("%@ %@ created!", {fw::Value(listText("STRING_ALBUM")), fw::Value(name)}),
                    "Create Album Error");
            }
        });
    });
}

void VQLListViewController::runRename(const std::shared_ptr<VQLAlbum>& album, const std::string& name)
{
    showWaitingView();
    std::weak_ptr<VQLListViewController> weak = std::static_pointer_cast<VQLListViewController>(shared_from_this());
    const std::string collectionId = album->collectionID.value_or("");
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, name, collectionId] {
        const bool renamed = AppViews::photoManager()->renameVirtualAlbum(collectionId, name);
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, name, renamed] {
            if (auto screen = weak.lock()) {
                screen->finishNameCommand(
                    renamed, fw::substitute("%@ %@ Rename!", {fw::Value(listText("STRING_ALBUM")), fw::Value(name)}),
                    "Rename Album Error");
            }
        });
    });
}

void VQLListViewController::finishNameCommand(bool succeeded, const std::string& toast, const char* errorTitle)
{
    // The waiting view goes first: a toast needs the tab's screen as the
    // key window's content to find its place.
    dismissWaitingView();
    if (succeeded) {
        showVQToast(toast);
    } else {
        makeSystemAlert(errorTitle, std::nullopt, {listText("STRING_OK")})->show();
    }
    reloadCollectionView();
    if (isSelectedMode) {
        setIsSelectedMode(false);
    }
}

void VQLListViewController::updatePoster(const std::shared_ptr<VQLAlbum>& album)
{
    std::weak_ptr<VQLListViewController> weak = std::static_pointer_cast<VQLListViewController>(shared_from_this());
    AppViews::photoManager()->getThumbnailByAlbum(
        album, [weak](const std::shared_ptr<VQLAlbum>& which, std::shared_ptr<fw::ui::Image> image) {
            if (!image) {
                return;
            }
            // Looked up on the main queue, where the list lives: an album that
            // scrolled away or left the list gets nothing.
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, which, image] {
                auto screen = weak.lock();
                std::shared_ptr<fw::ui::CollectionView> collection = screen ? screen->collectionView() : nullptr;
                if (!collection) {
                    return;
                }
                const std::optional<fw::ui::IndexPath> at = screen->indexPathOfAlbum(which);
                auto cell = at ? std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(*at)) : nullptr;
                if (!cell) {
                    return;
                }
                if (auto imageView = cell->imageView()) {
                    imageView->setImage(*image);
                }
                cell->setNeedsDisplay();
            });
        });
}

std::optional<fw::ui::IndexPath> VQLListViewController::indexPathOfAlbum(const std::shared_ptr<VQLAlbum>& album) const
{
    const std::vector<ContentItem> items = dataSource();
    auto it = std::find(items.begin(), items.end(), ContentItem(album));
    if (it == items.end()) {
        return std::nullopt;
    }
    return fw::ui::IndexPath::forItem(static_cast<size_t>(it - items.begin()), 0);
}

void VQLListViewController::fillAlbumRow(VQLCell& cell, const std::shared_ptr<VQLAlbum>& album, const std::string& title)
{
    if (auto label = cell.title()) {
        label->setText(title);
    }
    if (auto subtitle = cell.subTitle()) {
        subtitle->setText(getSubStringFromAlbum(album).value_or(""));
    }
    cell.setCellType(1);
    std::optional<fw::ui::Image> poster = AppViews::photoManager()->getCachedThumbnailByAlbum(album);
    if (auto imageView = cell.imageView()) {
        imageView->setImage(poster);
    }
    if (!poster) {
        updatePoster(album);
    }
}
