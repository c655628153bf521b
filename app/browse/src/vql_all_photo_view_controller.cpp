/*
 * Shows the grid of photos and doubles as a picker that fills a new album, the flag
 * isAddToAlbumMode_ choosing between the two. Loads ask the photo manager for pages, hop to the
 * main queue with each page and end in applyPage, which updates the grid and then has the date
 * filters rebuilt on taskQueue_. In picker mode the overrides run the base behaviour first and
 * then put the picker's own title and buttons back. Work that outlasts a call holds the screen
 * weakly or, when creating an album, not at all, so the screen may go away at any time.
 */
#include "vql_all_photo_view_controller.h"

#include "app_log.h"
#include "browse_support.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_application.h"
#include "fw_ui_controls.h"
#include "vql_event_reporter.h"
#include "vql_onboarding_pages.h"
#include "vql_photo.h"
#include "vql_toasts.h"

using namespace fw::ui;

namespace {

std::string allPhotoText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// Replaces each occurrence and resumes the search after the inserted value, so a value that
// contains the placeholder itself is not expanded again. With placeholder "%N%" and value "a%N%",
// the text "%N% and %N%" is changed at 0, searched on from 4, changed at 9, and ends as "a%N% and
// a%N%". The placeholder must not be empty, since an empty one matches at every position.
std::string replacePlaceholder(std::string text, const std::string& placeholder, const std::string& value)
{
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// The toast outlives the picker: it goes over the selected tab's top screen.
void showAlbumResultToast(const std::string& text)
{
    if (std::shared_ptr<VQLPopupToast> toast = VQLPopupToast::init()) {
        toast->showWithText(text, false, 3);
    }
}

// A page reported at this position is a failed read, not a place in the list; loadContent turns it
// into the failed flag.
constexpr int32_t kCatalogueFailure = 2147483647;

} // namespace

// What one load gathers over its pages.
struct VQLAllPhotoViewController::LoadState {
    std::vector<ContentItem> accumulated;
    // True when no refresh time had been recorded as the load began; applyPage then shows pages as
    // they arrive.
    bool firstLoad = false;
};

std::shared_ptr<VQLAllPhotoViewController> VQLAllPhotoViewController::make()
{
    std::shared_ptr<VQLAllPhotoViewController> screen(new VQLAllPhotoViewController());
    // Runs only once a shared_ptr owns the object, because shared_from_this cannot work during
    // construction.
    screen->initWithGridView();
    return screen;
}

std::shared_ptr<VQLAllPhotoViewController> VQLAllPhotoViewController::initForAddToAlbumModeWithAlbumName(const std::string& name)
{
    std::shared_ptr<VQLAllPhotoViewController> screen(new VQLAllPhotoViewController());
    screen->initWithGridView();
    screen->createNewAlbumName_ = name;
    // Name and flag are set before the screen is handed out, so the life cycle methods already
    // find it in picker mode.
    screen->isAddToAlbumMode_ = true;
    return screen;
}

// ---- life cycle -----------------------------------------------------------------------------

void VQLAllPhotoViewController::viewDidLoad()
{
    VQLGridViewController::viewDidLoad();
    // Has to exist before a load finishes, as applyPage queues the filter rebuild on it.
    taskQueue_ = fw::dispatch::createSerial(kDateFilterQueueLabel);
    navigationTitle = allPhotoText("STRING_PHOTOS");
    updateNavigationTitle();
    updateAddToAlbumTitle();
}

void VQLAllPhotoViewController::viewWillAppear(bool animated)
{
    VQLGridViewController::viewWillAppear(animated);
    if (isAddToAlbumMode_) {
        // The base left selection mode on appearing: every appearance starts
        // with an empty selection.
        setIsSelectedMode(true);
        if (auto nav = navigationController()) {
            nav->setToolbarHidden(true, false);
        }
        hideFilterView();
        return;
    }
    auto button = create<Button>();
    button->setFrame(Rect::make(0, 0, kAddButtonSide, kAddButtonSide));
    button->setImage(imageNamed("ic_add"), ControlState::normal);
    button->addTarget(std::static_pointer_cast<VQLAllPhotoViewController>(shared_from_this()),
                      [](VQLAllPhotoViewController& screen, Control&) { screen.addButtonPressed(); },
                      ControlEvent::touchUpInside);
    leftButtonItem = BarButtonItem::withCustomView(button);
    navigationItem()->setLeftBarButtonItems({leftButtonItem});
}

void VQLAllPhotoViewController::setIsSelectedMode(bool mode)
{
    // The base goes first so that the picker's hidden tool bar and title are what remains.
    VQLGridViewController::setIsSelectedMode(mode);
    if (isAddToAlbumMode_) {
        // The picker has no tool bar, whatever the mode.
        if (auto nav = navigationController()) {
            nav->setToolbarHidden(true, false);
        }
        updateAddToAlbumTitle();
    }
}

void VQLAllPhotoViewController::updateToolBarStatusInSelectMode()
{
    VQLGridViewController::updateToolBarStatusInSelectMode();
    // Every change of the selection ends here: the picker puts its own
    // title and its back button back over the selection's.
    if (isAddToAlbumMode_) {
        updateAddToAlbumTitle();
        navigationItem()->setLeftBarButtonItem(leftButtonItem);
    }
}

void VQLAllPhotoViewController::updateAddToAlbumTitle()
{
    if (isAddToAlbumMode_) {
        navigationItem()->setTitle(
            replacePlaceholder(allPhotoText("STRING_ADD_PHOTOS_TO_ALBUM_NAME"), kAlbumNamePlaceholder, createNewAlbumName_));
    }
}

// The picker offers Done as its sole right-hand button; browse mode leaves the bar to the base.
void VQLAllPhotoViewController::updateNavigationItem()
{
    if (!isAddToAlbumMode_) {
        VQLGridViewController::updateNavigationItem();
        return;
    }
    auto done = BarButtonItem::withTitle(allPhotoText("STRING_DONE"), BarButtonItemStyle::plain);
    done->setTarget(std::static_pointer_cast<VQLAllPhotoViewController>(shared_from_this()),
                    [](VQLAllPhotoViewController& screen, BarButtonItem&) { screen.doneButtonClick(); });
    navigationItem()->setRightBarButtonItems({done});
    navigationItem()->setLeftBarButtonItem(leftButtonItem);
}

// ---- loads ----------------------------------------------------------------------------------

void VQLAllPhotoViewController::loadContent()
{
    auto load = std::make_shared<LoadState>();
    const std::optional<std::string> filter = catalogueDateFilter();
    // Must be read before the next line stores a new refresh time, or no load would count as the
    // first.
    load->firstLoad = refreshTime() == 0;
    setRefreshTime(AppViews::photoManager()->getRefreshTimeForSyncFeature(kPhotosFeature));
    std::weak_ptr<VQLAllPhotoViewController> weak =
        std::static_pointer_cast<VQLAllPhotoViewController>(shared_from_this());
    // An empty place filter is passed as no filter at all.
    AppViews::photoManager()->getAllPhotosSortBy(
        sortFilter, false, filter, placeFilterString.empty() ? std::nullopt : std::optional<std::string>(placeFilterString),
        [weak, load](PhotoManagerView::PhotoList* photos, int32_t position, bool* stop) {
            // The flag is the catalogue's and moves on its thread: each page
            // carries the value it had when the page came.
            const bool last = stop == nullptr || *stop;
            const bool failed = position == kCatalogueFailure;
            std::optional<PhotoManagerView::PhotoList> page;
            if (photos) {
                // Copied here so that the main-queue block owns its photos and does not keep the
                // caller's pointer. A page without a list may still be the last one.
                page = *photos;
            }
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, load, page = std::move(page), failed, last]() mutable {
                if (auto screen = weak.lock()) {
                    screen->applyPage(load, std::move(page), failed, last);
                }
            });
        });
}

// Runs on the main queue, once per page. For pages of 100, 100 and 50 photos, a first load shows
// 100, 200 and then 250, while a later load leaves the old list up until all 250 are in.
void VQLAllPhotoViewController::applyPage(const std::shared_ptr<LoadState>& load,
                                          std::optional<PhotoManagerView::PhotoList> page, bool failed, bool last)
{
    auto show = [this] {
        reloadCollectionView();
        if (auto collection = collectionView()) {
            collection->setHidden(false);
        }
    };
    if (failed) {
        // The list on show stays: a read that failed says nothing of what
        // the catalogue holds.
        endFailedLoadContent();
        show();
        return;
    }
    if (page) {
        load->accumulated.insert(load->accumulated.end(), page->begin(), page->end());
    }
    std::weak_ptr<VQLAllPhotoViewController> weak =
        std::static_pointer_cast<VQLAllPhotoViewController>(shared_from_this());
    // Called only within applyPage, so capturing this is fine here; the queued block outlives the
    // call and takes the weak pointer instead.
    auto rebuildFilters = [this, weak] {
        taskQueue_.async([weak] {
            if (auto screen = weak.lock()) {
                screen->updateDateFilter();
                // Hands on the strong reference instead of dropping it on this queue, where it
                // could be the last one.
                browse::letGoOnMain(std::move(screen));
            }
        });
    };
    if (load->firstLoad) {
        setDataSource(load->accumulated);
        show();
        if (last) {
            endLoadContent();
            rebuildFilters();
        }
        return;
    }
    if (last) {
        endLoadContent();
        rebuildFilters();
        setDataSource(load->accumulated);
        show();
    }
}

// Runs on taskQueue_, which is why the screen's array is set through onMain. No result keeps the
// old filters, whereas an empty list replaces them.
void VQLAllPhotoViewController::updateDateFilter()
{
    std::optional<PhotoManagerView::DateFilterList> keys = AppViews::photoManager()->getAllPhotoDateFilters();
    if (!keys) {
        return; // the lists the screen has stay
    }
    onMain([keys](VQLViewController& screen) { screen.dateFilterArray = *keys; });
    initDateFilterList(*keys);
}

void VQLAllPhotoViewController::scrollViewWillBeginDragging(ScrollView& scrollView)
{
    VQLGridViewController::scrollViewWillBeginDragging(scrollView);
    // Reports the first drag only; the flag then stays set for this screen.
    if (!sendScrollEventOnce_) {
        VQLEventReporter::sendReport("sliding_all_photo", std::nullopt);
        sendScrollEventOnce_ = true;
    }
}

// ---- the picker -----------------------------------------------------------------------------

void VQLAllPhotoViewController::doneButtonClick()
{
    // Comes before the dismissal because it reads the selection from the live screen.
    createAlbum();
    if (std::shared_ptr<NavigationController> nav = navigationController()) {
        nav->dismissViewController(true, [] {});
    } else {
        dismissViewController(true, [] {});
    }
}

void VQLAllPhotoViewController::createAlbum()
{
    createNewAlbum(createNewAlbumName_);
}

void VQLAllPhotoViewController::createNewAlbum(const std::optional<std::string>& name)
{
    if (!name) {
        return;
    }
    // The selection as it is now: the picker is gone before the album is.
    const PhotoManagerView::PhotoList photos = getSelectedPhotoList();
    const std::string albumName = *name;
    // Both texts are built before leaving the main queue, so the background block carries finished
    // strings.
    const std::string created = replacePlaceholder(allPhotoText("STRING_ALBUM_CREATED"), kNamePlaceholder, albumName);
    const std::string addedTo = replacePlaceholder(allPhotoText("STRING_ADDED_TO"), "%ALBUMNAME%", albumName);
    // Creating and adding both wait for the PC, so neither runs on the main
    // queue; the work needs nothing of the screen, which may be gone.
    fw::dispatch::async(fw::dispatch::globalQueue(), [photos, albumName, created, addedTo] {
        std::shared_ptr<PhotoManagerView> manager = AppViews::photoManager();
        const std::optional<std::string> collectionId = manager->createNewVirtualAlbum(albumName);
        bool added = false;
        if (collectionId) {
            // Reached only with a collection id. If adding fails, the new album is left in place
            // and the second message below is shown.
            added = manager->addPhotos(photos, *collectionId);
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [collectionId, added, created, addedTo] {
            // Only failures produce a toast here; success passes silently.
            if (!collectionId) {
                showAlbumResultToast(fw::substitute("%@ %@", {fw::Value(created), fw::Value(allPhotoText("STRING_FAIL"))}));
            } else if (!added) {
                showAlbumResultToast(fw::substitute("%@ %@", {fw::Value(addedTo), fw::Value(allPhotoText("STRING_FAIL"))}));
            }
        });
    });
}

// ---- the import -----------------------------------------------------------------------------

void VQLAllPhotoViewController::addButtonPressed()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("import_click"), std::nullopt, std::nullopt);
    std::weak_ptr<VQLAllPhotoViewController> weak =
        std::static_pointer_cast<VQLAllPhotoViewController>(shared_from_this());
    AppViews::photoManager()->getCameraRollAlbum([weak](const std::shared_ptr<VQLAlbum>& album) {
        // The album may arrive after the screen has gone, in which case nothing is presented.
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, album] {
            auto screen = weak.lock();
            if (!screen) {
                return;
            }
            std::weak_ptr<VQLImportViewControllerDelegate> delegate =
                std::static_pointer_cast<VQLImportViewControllerDelegate>(screen);
            std::shared_ptr<ViewController> picker = AppViews::contentScreens()->makeImportPhotosScreen(album, delegate);
            if (!picker) {
                return; // the factory logged that the picker is not installed
            }
            auto albums = std::make_shared<VQLImportAlbumsViewController>();
            albums->delegate = delegate;
            auto nav = NavigationController::initWithRootViewController(albums);
            // The albums list is the root and the picker is pushed on top without animation before
            // presenting, so the user lands in the picker and can go back to the albums.
            nav->pushViewController(picker, false);
            screen->presentViewController(nav, true, nullptr);
        });
    });
}
