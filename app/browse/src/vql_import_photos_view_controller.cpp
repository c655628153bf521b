#include "vql_import_photos_view_controller.h"

#include <algorithm>
#include <functional>

#include "browse_support.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "fw_ui_bars.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text.h"
#include "vql_analytics_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_cell.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"
#include "vql_scene_handler.h"
#include "vql_toasts.h"

using namespace fw::ui;

namespace {

std::string importText(const char* key)
{
    return browse::localizedText(key);
}

// A cell's tag: the photo object's identity, as the thumbnail answer finds
// its cell again once it arrives.
int64_t tagOf(const std::shared_ptr<VQLPhoto>& photo)
{
    return static_cast<int64_t>(std::hash<const VQLPhoto*>{}(photo.get()) & 0x7fffffffffffffffULL);
}

constexpr double kImportTitleFontSize = 20;
constexpr double kImportCancelFontSize = 16;

} // namespace

std::shared_ptr<VQLImportPhotosViewController> VQLImportPhotosViewController::init()
{
    return std::shared_ptr<VQLImportPhotosViewController>(new VQLImportPhotosViewController());
}

std::shared_ptr<VQLImportPhotosViewController> VQLImportPhotosViewController::initInAlbum(std::shared_ptr<VQLAlbum> album)
{
    std::shared_ptr<VQLImportPhotosViewController> picker = init();
    picker->album_ = std::move(album);
    return picker;
}

// ---- life cycle -----------------------------------------------------------------------------

void VQLImportPhotosViewController::loadView()
{
    // The grid above a bar with the select-all and add buttons.
    const Size size = browse::orientedScreenSize();
    auto root = create<View>();
    root->setFrame(Rect::make(0, 0, size.width, size.height));
    root->setBackgroundColor(Color::whiteColor());
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    auto grid = create<CollectionView>(layout);
    grid->setFrame(Rect::make(0, 0, size.width, size.height - kButtonBarHeight));
    grid->setBackgroundColor(Color::whiteColor());
    grid->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    root->addSubview(grid);
    auto bar = create<View>();
    bar->setFrame(Rect::make(0, size.height - kButtonBarHeight, size.width, kButtonBarHeight));
    bar->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    bar->setBackgroundColor(Color::lightGrayColor());
    auto self = std::static_pointer_cast<VQLImportPhotosViewController>(shared_from_this());
    auto selection = create<Button>();
    selection->setFrame(Rect::make(0, 0, size.width / 2, kButtonBarHeight));
    selection->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleRightMargin);
    selection->addTarget(self, [](VQLImportPhotosViewController& picker, Control&) { picker.selectionButtonTouchDown(); },
                         ControlEvent::touchDown);
    auto add = create<Button>();
    add->setFrame(Rect::make(size.width / 2, 0, size.width / 2, kButtonBarHeight));
    add->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleLeftMargin);
    add->addTarget(self, [](VQLImportPhotosViewController& picker, Control&) { picker.clickAddButton(); },
                   ControlEvent::touchUpInside);
    add->setEnabled(false);
    for (const std::shared_ptr<Button>& button : {selection, add}) {
        button->setTitleColor(Color::blackColor(), ControlState::normal);
        button->setTitleColor(Color::grayColor(), ControlState::disabled);
    }
    bar->addSubview(selection);
    bar->addSubview(add);
    root->addSubview(bar);
    collectionView_ = grid;
    selectionButton_ = selection;
    addButton_ = add;
    setView(root);
}

void VQLImportPhotosViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<VQLImportPhotosViewController>(shared_from_this());
    if (auto grid = collectionView()) {
        VQLCell::registerNibs();
        grid->registerNib(kCellID, kCellID);
        grid->setDataSource(std::static_pointer_cast<CollectionViewDataSource>(self));
        grid->setDelegate(std::static_pointer_cast<CollectionViewDelegateFlowLayout>(self));
        grid->setAlwaysBounceVertical(true);
        grid->setAllowsMultipleSelection(true);
    }
    const std::string name = album_ ? album_->albumName().value_or("") : "";
    navigationItem()->setTitle(name);
    if (auto nav = navigationController()) {
        nav->navigationBar()->setTranslucent(false);
        TextAttributes title;
        title.font = Font::fontWithName("Helvetica Neue", kImportTitleFontSize);
        title.color = Color::whiteColor();
        nav->navigationBar()->setTitleTextAttributes(title);
        VQLSceneHandler::setNavigationColor(nav);
    }
    if (auto button = selectionButton()) {
        button->setTitle(importText("STRING_SELECT_ALL"), ControlState::normal);
    }
    if (auto button = addButton()) {
        button->setTitle(importText("STRING_ADD"), ControlState::normal);
    }
    const Size cell = VQLPhotoHandler::getGridCellSize();
    cellWidth_ = static_cast<int32_t>(cell.width);
    cellHeight_ = static_cast<int32_t>(cell.height);
}

void VQLImportPhotosViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    updateNavigationItem();
    loadContent();
    updateCollectionLayout(Application::sharedApplication()->statusBarOrientation());
}

void VQLImportPhotosViewController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    if (album_) {
        album_->alassetsGroup = nullptr;
    }
}

void VQLImportPhotosViewController::willRotateToInterfaceOrientation(int orientation, double duration)
{
    ViewController::willRotateToInterfaceOrientation(orientation, duration);
    updateCollectionLayout(orientation);
}

void VQLImportPhotosViewController::updateNavigationItem()
{
    std::weak_ptr<VQLImportPhotosViewController> weak =
        std::static_pointer_cast<VQLImportPhotosViewController>(shared_from_this());
    cancelButton_ = BarButtonItem::withTitle(importText("STRING_CANCEL"), BarButtonItemStyle::plain,
                                             [weak](BarButtonItem&) {
                                                 if (auto picker = weak.lock()) {
                                                     picker->clickCancelButton();
                                                 }
                                             });
    TextAttributes attributes;
    attributes.font = Font::fontWithName("Helvetica-Bold", kImportCancelFontSize);
    attributes.color = Color::whiteColor();
    cancelButton_->setTitleTextAttributes(attributes, ControlState::normal);
    navigationItem()->setRightBarButtonItem(cancelButton_);
}

// ---- the album's photos ---------------------------------------------------------------------

void VQLImportPhotosViewController::loadContent()
{
    std::weak_ptr<VQLImportPhotosViewController> weak =
        std::static_pointer_cast<VQLImportPhotosViewController>(shared_from_this());
    AppViews::photoManager()->getPhotosInLocalAlbum(album_, [weak](bool*, PhotoManagerView::PhotoList* photos) {
        std::vector<std::shared_ptr<VQLPhoto>> listed;
        if (photos) {
            listed = *photos;
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, listed = std::move(listed)]() mutable {
            if (auto picker = weak.lock()) {
                picker->dataSource_ = std::move(listed);
                if (auto grid = picker->collectionView()) {
                    grid->reloadData();
                }
            }
        });
    });
}

bool VQLImportPhotosViewController::isSelected(const std::shared_ptr<VQLPhoto>& photo) const
{
    return selectedArray_ && std::find(selectedArray_->begin(), selectedArray_->end(), photo) != selectedArray_->end();
}

size_t VQLImportPhotosViewController::numberOfItemsInSection(CollectionView&, size_t)
{
    return dataSource_.size();
}

std::shared_ptr<CollectionViewCell> VQLImportPhotosViewController::cellForItemAtIndexPath(CollectionView& collection,
                                                                                          const IndexPath& indexPath)
{
    auto cell = std::dynamic_pointer_cast<VQLCell>(collection.dequeueReusableCell(kCellID, indexPath));
    if (!cell || indexPath.item() >= dataSource_.size()) {
        return cell ? std::static_pointer_cast<CollectionViewCell>(cell) : create<CollectionViewCell>();
    }
    const std::shared_ptr<VQLPhoto> photo = dataSource_[indexPath.item()];
    if (auto imageView = cell->imageView()) {
        imageView->setImage(imageNamed(kDefaultImage));
    }
    const int64_t tag = tagOf(photo);
    cell->setTag(tag);
    cell->setStatus(3);
    cell->setSourceType(photo->sourceType());
    std::weak_ptr<CollectionView> weakGrid = collectionView_;
    AppViews::photoManager()->getThumbnailByPhoto(
        photo, static_cast<int32_t>(indexPath.item()),
        [weakGrid, tag](const std::shared_ptr<VQLPhoto>&, int32_t, std::shared_ptr<Image> image) {
            if (!image) {
                return;
            }
            fw::dispatch::async(fw::dispatch::mainQueue(), [weakGrid, tag, image] {
                auto grid = weakGrid.lock();
                auto shown = grid ? std::dynamic_pointer_cast<VQLCell>(grid->viewWithTag(tag)) : nullptr;
                if (!shown) {
                    return; // the cell went, or shows another photo now
                }
                if (auto imageView = shown->imageView()) {
                    imageView->setImage(*image);
                }
                shown->setNeedsDisplay();
            });
        });
    const bool selected = isSelected(photo);
    browse::showSelection(*cell, collection, indexPath, true, selected);
    return cell;
}

void VQLImportPhotosViewController::didSelectItemAtIndexPath(CollectionView&, const IndexPath& indexPath)
{
    selectItemInSelectMode(indexPath);
}

void VQLImportPhotosViewController::didDeselectItemAtIndexPath(CollectionView&, const IndexPath& indexPath)
{
    selectItemInSelectMode(indexPath);
}

void VQLImportPhotosViewController::selectItemInSelectMode(const IndexPath& indexPath)
{
    if (indexPath.item() >= dataSource_.size()) {
        return;
    }
    const std::shared_ptr<VQLPhoto> photo = dataSource_[indexPath.item()];
    if (!selectedArray_) {
        selectedArray_.emplace();
    }
    const bool nowSelected = !isSelected(photo);
    if (nowSelected) {
        selectedArray_->push_back(photo);
    } else {
        std::erase(*selectedArray_, photo);
    }
    if (auto grid = collectionView()) {
        if (auto cell = std::dynamic_pointer_cast<VQLCell>(grid->cellForItem(indexPath))) {
            cell->setIsSelected(nowSelected);
        }
    }
    updateAddButton();
}

void VQLImportPhotosViewController::updateAddButton()
{
    if (auto button = addButton()) {
        button->setEnabled(selectedArray_ && !selectedArray_->empty());
    }
}

void VQLImportPhotosViewController::selectionButtonTouchDown()
{
    auto button = selectionButton();
    if (button && button->titleForState(ControlState::normal) == importText("STRING_SELECT_ALL")) {
        selectAll();
    } else {
        deselectAll();
    }
    updateAddButton();
}

void VQLImportPhotosViewController::selectAll()
{
    selectedArray_ = dataSource_;
    if (auto grid = collectionView()) {
        grid->reloadData();
    }
    updateSelectButtonTitle();
}

void VQLImportPhotosViewController::deselectAll()
{
    selectedArray_.reset();
    if (auto grid = collectionView()) {
        grid->reloadData();
    }
    updateSelectButtonTitle();
}

void VQLImportPhotosViewController::updateSelectButtonTitle()
{
    auto button = selectionButton();
    if (!button) {
        return;
    }
    const size_t selected = selectedArray_ ? selectedArray_->size() : 0;
    // Without a list nothing is selected, also for an empty album.
    const bool all = selectedArray_ && selected == dataSource_.size();
    button->setTitle(importText(all ? "STRING_DESELECT_ALL" : "STRING_SELECT_ALL"), ControlState::normal);
    if (auto label = button->titleLabel()) {
        label->setNeedsDisplay();
    }
}

// ---- import and cancel ----------------------------------------------------------------------

void VQLImportPhotosViewController::clickAddButton()
{
    // The stream gets the selection as it is at the tap; the picker's own
    // list is not read from the worker.
    const std::vector<std::shared_ptr<VQLPhoto>> chosen = selectedArray_.value_or(std::vector<std::shared_ptr<VQLPhoto>>{});
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("import_done"), std::nullopt,
                                                              static_cast<int64_t>(chosen.size()));
    uploadThread_ = std::make_shared<fw::Thread>([chosen] { uploadPhotos(chosen); }, "import.upload");
    uploadThread_->start();
    closeThenTellDelegate();
}

void VQLImportPhotosViewController::uploadPhotos(const std::vector<std::shared_ptr<VQLPhoto>>& photos)
{
    std::shared_ptr<VistrelManagerView> stream = AppViews::vistrelManager();
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        stream->importPhotoByVistrel(photo);
    }
    stream->signalUploadQueue();
    fw::dispatch::async(fw::dispatch::mainQueue(), [] {
        VQLPopupToast::init()->showWithText(browse::localizedText("STRING_UPLOADING_PHOTOS"), kUploadingToastSeconds);
    });
}

void VQLImportPhotosViewController::clickCancelButton()
{
    closeThenTellDelegate();
}

void VQLImportPhotosViewController::closeThenTellDelegate()
{
    std::weak_ptr<VQLImportViewControllerDelegate> delegate = delegate_;
    std::shared_ptr<ViewController> shown = navigationController();
    if (!shown) {
        shown = shared_from_this();
    }
    shown->dismissViewController(true, [delegate] {
        if (auto target = delegate.lock()) {
            target->importPhotoComplete();
        }
    });
}

// ---- layout ---------------------------------------------------------------------------------

void VQLImportPhotosViewController::updateCollectionLayout(int orientation)
{
    const Rect bounds = Screen::main().bounds();
    const double side = isLandscape(orientation) ? std::max(bounds.width(), bounds.height())
                                                 : std::min(bounds.width(), bounds.height());
    const auto width = static_cast<int32_t>(side);
    gridMargin_ = 0;
    if (cellWidth_ > 0) {
        gridMargin_ = static_cast<double>((width % cellWidth_) / (width / cellWidth_ + 1));
    }
    if (auto grid = collectionView()) {
        grid->collectionViewLayout()->invalidateLayout();
    }
}

std::optional<Size> VQLImportPhotosViewController::sizeForItemAtIndexPath(CollectionView&, const IndexPath&)
{
    return Size{static_cast<double>(cellWidth_), static_cast<double>(cellHeight_)};
}

std::optional<EdgeInsets> VQLImportPhotosViewController::insetForSectionAtIndex(CollectionView&, size_t)
{
    const double v = browse::onTablet() ? kTabletInset : kPhoneInset;
    return EdgeInsets{v, gridMargin_, v, gridMargin_};
}

std::optional<double> VQLImportPhotosViewController::minimumLineSpacingForSectionAtIndex(CollectionView&, size_t)
{
    return gridMargin_;
}

std::optional<double> VQLImportPhotosViewController::minimumInteritemSpacingForSectionAtIndex(CollectionView&, size_t)
{
    return gridMargin_;
}

// The picker the Photos tab and the first-run page push for a device album.
std::shared_ptr<ViewController> VQLBrowseContentScreens::makeImportPhotosScreen(
    const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate> delegate)
{
    std::shared_ptr<VQLImportPhotosViewController> picker = VQLImportPhotosViewController::initInAlbum(album);
    picker->setDelegate(std::move(delegate));
    return picker;
}
