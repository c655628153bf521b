/*
 * Runs a content list screen: it builds its nibs in code, loads the items on a background thread
 * and feeds them to a collection view. A load starts in runLoadContentThread, which admits one at
 * a time, and has to end through endLoadContent, endFailedLoadContent or endLoadContentWith; these
 * clear the thread, reveal the list and check whether the catalogue has changed meanwhile. The
 * items and the collection pointer are guarded by propertiesMutex_, the thread pointer by
 * loadMutex_. Notification handlers and timers hold the screen weakly, and onMain posts steps to
 * the main queue.
 */
#include "vql_view_controller.h"

#include <algorithm>
#include <atomic>

#include "app_log.h"
#include "browse_support.h"
#include "cast_notifications.h"
#include "fw_bundle.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "vq_buttons.h"
#include "vql_app_delegate.h"
#include "vql_filter_button.h"
#include "vql_loading_activity_alert.h"
#include "vql_small_views.h"

using namespace fw::ui;

namespace {

std::string localized(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

int statusBarOrientation()
{
    // Without an application object the answer is portrait, so callers need no check of their own.
    std::shared_ptr<Application> app = Application::sharedApplication();
    return app ? app->statusBarOrientation() : InterfaceOrientationPortrait;
}

constexpr double kFilterBarHeight = 40;

// The screens' load threads started and not yet at their end.
std::atomic<size_t> g_runningLoadThreads{0};

// The screens' frame: a white root view with a bar along its top over the
// collection view, the collection connected to the owner's outlet.
struct ScreenFrame {
    std::shared_ptr<View> root, bar;
};

ScreenFrame buildScreenFrame(NibConnector& connector, bool grid)
{
    auto root = create<View>();
    root->setFrame(Rect::make(0, 0, 320, 480));
    root->setBackgroundColor(Color::whiteColor());
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    // At a width of 320 the grid puts four cells in a row: 4 * 78 + 3 * 2 = 318 fits, a fifth cell
    // would need 398. A list cell takes the whole 320, and its rows touch because the line spacing
    // is 0.
    layout->setItemSize(grid ? Size{78, 78} : Size{320, 80});
    layout->setMinimumInteritemSpacing(2);
    layout->setMinimumLineSpacing(grid ? 2 : 0);
    auto collection = create<CollectionView>(layout);
    // The collection begins below the bar: y is 40 and the height 480 - 40 = 440. Its mask lets it
    // take up growth in both directions, while the bar only gets wider.
    collection->setFrame(Rect::make(0, kFilterBarHeight, 320, 480 - kFilterBarHeight));
    collection->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    collection->setBackgroundColor(Color::whiteColor());
    root->addSubview(collection);

    auto bar = create<View>();
    bar->setFrame(Rect::make(0, 0, 320, kFilterBarHeight));
    bar->setAutoresizingMask(AutoresizingFlexibleWidth);
    bar->setBackgroundColor(Color::colorWithWhite(0.96, 1));
    root->addSubview(bar);
    connector.connectOutlet("collectionView", collection);
    return {root, bar};
}

// The screens' nibs: the filter bar (date and sort buttons) over the
// collection view, connected to the owner's outlets and actions of those
// names.
std::shared_ptr<View> buildScreenNib(NibConnector& connector, bool grid)
{
    const ScreenFrame frame = buildScreenFrame(connector, grid);
    auto date = create<VQLFilterButton>();
    date->setFrame(Rect::make(0, 0, 160, kFilterBarHeight));
    date->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleRightMargin);
    auto sort = create<VQLFilterButton>();
    sort->setFrame(Rect::make(160, 0, 160, kFilterBarHeight));
    sort->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleLeftMargin);
    frame.bar->addSubview(date);
    frame.bar->addSubview(sort);

    // These strings are the link to the owner: they must match the names passed to registerOutlet
    // and registerAction in construct, letter for letter.
    connector.connectOutlet("filterView", frame.bar);
    connector.connectOutlet("dateFilterButton", date);
    connector.connectOutlet("sortFilterButton", sort);
    connector.connectAction(*date, ControlEvent::touchDown, "dateFilterButtonTouchDown");
    connector.connectAction(*sort, ControlEvent::touchDown, "sortFilterButtonTouchDown");
    return frame.root;
}

// The shared lists' nib: the two-segment control in the bar in place of the
// filter buttons, and the select-all button the screen puts in the
// navigation bar in selection mode, connected to the owner's outlets and
// actions of those names.
std::shared_ptr<View> buildSharedScreenNib(NibConnector& connector)
{
    const ScreenFrame frame = buildScreenFrame(connector, false);
    auto segment = create<SegmentedControl>(std::vector<std::string>{"0", "1"});
    // The control is centred in the bar: 40 + 240 + 40 = 320 across and 6 + 28 + 6 = 40 down. With
    // both side margins flexible and the width fixed, it stays centred when the bar widens.
    segment->setFrame(Rect::make(40, 6, 240, kFilterBarHeight - 12));
    segment->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);
    segment->setSelectedSegmentIndex(0);
    frame.bar->addSubview(segment);
    auto selectAll = create<Button>();
    selectAll->setFrame(Rect::make(0, 0, 30, 30));

    // This nib connects no filterView, dateFilterButton or sortFilterButton, so code shared by all
    // the screens must cope with those outlets being empty.
    connector.connectOutlet("sharedSegment", segment);
    connector.connectOutlet("selectAllButton", selectAll);
    connector.connectAction(*segment, ControlEvent::valueChanged, "clickSharedSegment");
    connector.connectAction(*selectAll, ControlEvent::touchDown, "selectAllTouchDown");
    return frame.root;
}

void registerScreenNibs()
{
    // Runs for every screen that is constructed, and relies on registerNibOnce to make the repeats
    // harmless. The list and add-album nibs get the same builder under two names.
    browse::registerNibOnce(VQLViewController::kGridNib, [](NibConnector& c) { return buildScreenNib(c, true); });
    browse::registerNibOnce(VQLViewController::kSharedNib, [](NibConnector& c) { return buildSharedScreenNib(c); });
    for (const char* name : {VQLViewController::kListNib, VQLViewController::kAddAlbumNib}) {
        browse::registerNibOnce(name, [](NibConnector& c) { return buildScreenNib(c, false); });
    }
    // The create-album cell the list screens put first on a tablet.
    browse::registerNibOnce(VQLViewController::kCreateAlbumNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto cell = create<CollectionViewCell>();
        cell->setFrame(Rect::make(0, 0, 192, 232));
        auto plus = create<ImageView>(imageNamed("img_photo_default"));
        // Centred across the cell, 46 + 100 + 46 = 192, but not down it: 232 - 146 = 86 points
        // stay free under the image. The tag lets other code find this image view inside the cell.
        plus->setFrame(Rect::make(46, 46, 100, 100));
        plus->setTag(VQLViewController::kCreateAlbumArtworkTag);
        cell->contentView()->setFrame(cell->bounds());
        cell->contentView()->addSubview(plus);
        return cell;
    });
    VQLCell::registerNibs();
}

} // namespace

// ---- construction -------------------------------------------------------------------------

void VQLViewController::construct(const char* nibName, const char* cellIdentifier)
{
    // The screen must already be owned by a shared_ptr when construct runs, since
    // shared_from_this() is used below; calling it from a constructor would throw.
    registerScreenNibs();
    cellIdentifier_ = cellIdentifier;
    // A view of another type fails the cast and leaves the outlet null, which is why users of
    // collectionView() test it before use.
    registerOutlet("collectionView", [this](std::shared_ptr<View> view) {
        setCollectionView(std::dynamic_pointer_cast<CollectionView>(view));
    });
    registerOutlet("filterView", [this](std::shared_ptr<View> view) { filterView = view; });
    registerOutlet("dateFilterButton", [this](std::shared_ptr<View> view) {
        dateFilterButton = std::dynamic_pointer_cast<VQLFilterButton>(view);
    });
    registerOutlet("sortFilterButton", [this](std::shared_ptr<View> view) {
        sortFilterButton = std::dynamic_pointer_cast<VQLFilterButton>(view);
    });
    // The buttons hold the screen weakly.
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    registerAction("dateFilterButtonTouchDown", [weak](Control&) {
        if (auto screen = weak.lock()) {
            screen->dateFilterButtonTouchDown();
        }
    });
    registerAction("sortFilterButtonTouchDown", [weak](Control&) {
        if (auto screen = weak.lock()) {
            screen->sortFilterButtonTouchDown();
        }
    });
    // Comes last, so that the cell identifier, the outlets and the actions are all in place before
    // the nib can be loaded.
    initWithNibName(std::string(nibName), fw::Bundle::mainBundle());
}

void VQLViewController::initWithGridView()
{
    construct(kGridNib, VQLCell::kGridCellNib);
}

void VQLViewController::initWithListView()
{
    construct(kListNib, VQLCell::kListCellNib);
}

void VQLViewController::initWithSharedView()
{
    construct(kSharedNib, VQLCell::kListCellNib);
}

void VQLViewController::initAddAlbumWithListView(std::vector<ContentItem> items)
{
    // The items and the picker flag are set before construct, so they are already there for
    // whatever the nib's initialization sets off.
    addAlbumItems = std::move(items);
    addAlbumPicker_ = true;
    construct(kAddAlbumNib, VQLCell::kListCellNib);
}

VQLViewController::~VQLViewController()
{
    VQLLOG("VQLViewController dealloc");
    auto center = fw::NotificationCenter::defaultCenter();
    // This ends the registrations made with the screen as observer. The orientation observer was
    // added by name, without an observer object, and has to be removed through its own token.
    center->removeObserver(this);
    if (orientationObserver_) {
        center->removeObserver(orientationObserver_);
    }
}

// ---- properties -----------------------------------------------------------------------------

std::shared_ptr<CollectionView> VQLViewController::collectionView() const
{
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    return collectionView_;
}

void VQLViewController::setCollectionView(std::shared_ptr<CollectionView> view)
{
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    collectionView_ = std::move(view);
}

std::vector<ContentItem> VQLViewController::dataSource() const
{
    // Hands out a copy, so the caller can walk the list while a load replaces it. To read one item
    // or the count, itemAt and itemCount avoid copying the whole vector.
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    return dataSource_;
}

std::optional<ContentItem> VQLViewController::itemAt(size_t index) const
{
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    // The range check and the read happen under one lock. With three items, index 2 gives the last
    // one and index 3 gives nullopt, so an index that went stale after the list shrank is
    // harmless.
    return index < dataSource_.size() ? std::optional<ContentItem>(dataSource_[index]) : std::nullopt;
}

size_t VQLViewController::itemCount() const
{
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    return dataSource_.size();
}

void VQLViewController::setDataSource(std::vector<ContentItem> items)
{
    // The mode is read once, so that carrySelection and selectionCarriedOver run as a pair even if
    // the mode changes in between. carrySelection has to come first, because the items are moved
    // away below.
    const bool selecting = isSelectedMode;
    if (selecting) {
        carrySelection(items);
    }
    {
        // The lock covers the swap alone. selectionCarriedOver runs after its release, so it may
        // call itemAt or dataSource, which take the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(propertiesMutex_);
        dataSource_ = std::move(items);
    }
    if (selecting) {
        selectionCarriedOver();
    }
}

std::shared_ptr<fw::Thread> VQLViewController::getContentThread() const
{
    std::lock_guard<std::mutex> lock(loadMutex_);
    return getContentThread_;
}

bool VQLViewController::isLoading() const
{
    // True from the start of a load until finishLoad clears the pointer. It says nothing about
    // whether the thread itself has returned yet.
    return getContentThread() != nullptr;
}

void VQLViewController::onMain(std::function<void(VQLViewController&)> step)
{
    // The step is queued even when the caller is already on the main thread, so it has not run
    // when onMain returns. If the screen is destroyed before its turn, the step is dropped.
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, step = std::move(step)] {
        if (auto screen = weak.lock()) {
            step(*screen);
        }
    });
}

// ---- life cycle -----------------------------------------------------------------------------

void VQLViewController::viewDidLoad()
{
    VQLBaseViewController::viewDidLoad();
    // Followed for the screen's whole life, ended by the destructor.
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    // Kept apart from observers_, which removeObserver empties on every disappearance; this way a
    // rotation is noticed while the screen is covered too.
    orientationObserver_ = fw::NotificationCenter::defaultCenter()->addObserverForName(
        DeviceOrientationDidChangeNotification, nullptr, [weak](const fw::Notification&) {
            if (auto screen = weak.lock()) {
                screen->onMain([](VQLViewController& s) { s.orientationChanged(); });
            }
        });
    if (auto collection = collectionView()) {
        collection->registerNib(cellIdentifier_, cellIdentifier_);
        collection->registerNib(kCreateAlbumNib, kCreateAlbumIdentifier);
        auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
        collection->setDelegate(std::static_pointer_cast<CollectionViewDelegate>(self));
        collection->setDataSource(std::static_pointer_cast<CollectionViewDataSource>(self));
        collection->setAlwaysBounceVertical(true);
        collection->setShowsVerticalScrollIndicator(true);
        // Hidden until finishLoad shows it, so an empty list is not seen while the first load is
        // under way.
        collection->setHidden(true);
    }
    addRefreshViewController();
    initSortFilter();
    initDateFilter();
    if (Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad) {
        // Created on a tablet only; elsewhere detailView is not set here, and its users have to
        // check for null. It lies over the bar and the collection, hidden at first.
        detailView = create<View>();
        detailView->setFrame(Screen::main().bounds());
        detailView->setHidden(true);
        detailView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        detailView->setBackgroundColor(Color::blackColor().withAlpha(0.5));
        view()->addSubview(detailView);
    }
}

void VQLViewController::appearanceSteps()
{
    const int orientation = statusBarOrientation();
    checkIfHasCloudPC(orientation);
    updateNavigationItem();
    showPhotoColorToNavigationBar();
    updateFilterButton();
    addObserver();
    // Each appearance starts outside selection mode, whatever mode the screen was left in.
    setIsSelectedMode(false);
}

void VQLViewController::viewWillAppear(bool animated)
{
    VQLBaseViewController::viewWillAppear(animated);
    // On the main thread the steps are finished when this returns. From another thread they are
    // queued, and an override that continues after the base call cannot count on their results.
    if (fw::isMainThread()) {
        appearanceSteps();
    } else {
        onMain([](VQLViewController& s) { s.appearanceSteps(); });
    }
}

void VQLViewController::viewDidAppear(bool animated)
{
    VQLBaseViewController::viewDidAppear(animated);
    // After a failed read the list is loaded again unconditionally; otherwise only if the
    // catalogue has changed since the last refresh time. This also catches changes announced while
    // the screen was away and its observers were removed.
    if (readFailed_.load()) {
        runLoadContentThread();
    } else {
        checkIfNeedReloadContent();
    }
    updateCollectionLayout(statusBarOrientation());
}

void VQLViewController::viewWillDisappear(bool animated)
{
    // Stops the notifications before the screen goes away. Work already queued by onMain still
    // runs as long as the screen exists.
    removeObserver();
    VQLBaseViewController::viewWillDisappear(animated);
    closePopover();
    hidePopup();
}

void VQLViewController::willRotateToInterfaceOrientation(int orientation, double duration)
{
    VQLBaseViewController::willRotateToInterfaceOrientation(orientation, duration);
    VQLLOG("willRotateToInterfaceOrientation!!!");
    updateCollectionLayout(orientation);
}

void VQLViewController::willAnimateRotationToInterfaceOrientation(int orientation, double duration)
{
    VQLBaseViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
    // Selection mode has the tab bar hidden and its own tool bar in place, so both are set up
    // again for the new orientation.
    if (isSelectedMode) {
        if (std::shared_ptr<TabBarController> tabs = tabBarController()) {
            setTabbarHidden(*tabs, true, false);
        }
        updateToolBar();
        checkIfHasCloudPC(statusBarOrientation());
    }
    // The bottom bar and strip keep to the view's new width.
    layoutBottomViews();
}

void VQLViewController::viewWillTransitionToSize(const Size& size)
{
    VQLBaseViewController::viewWillTransitionToSize(size);
    const int orientation = statusBarOrientation();
    VQLLOG("willRotateToInterfaceOrientation!!!");
    updateCollectionLayout(orientation);
    // A size change is passed through the same steps as a rotation, so both paths lay out the
    // collection, the tool bar and the bottom views alike. The status bar orientation stands in
    // for the target orientation, which this callback is not given.
    willAnimateRotationToInterfaceOrientation(orientation, RotationDuration);
}

void VQLViewController::didRotateFromInterfaceOrientation(int fromOrientation)
{
    VQLBaseViewController::didRotateFromInterfaceOrientation(fromOrientation);
    VQLLOG("didRotateFromInterfaceOrientation");
}

void VQLViewController::updateCollectionLayout(int /*orientation*/)
{
    if (auto collection = collectionView()) {
        // Only marks the layout as out of date; the orientation passed in plays no part, and the
        // positions are worked out anew from the collection's current size.
        collection->collectionViewLayout()->invalidateLayout();
    }
}

// ---- data source and delegate ---------------------------------------------------------------

size_t VQLViewController::numberOfItemsInSection(CollectionView&, size_t)
{
    const size_t count = itemCount();
    // The empty view is brought up to date here because each reload of the collection asks for the
    // count, so no separate call is needed after the data changes.
    checkIfNeedShowNoItem();
    return count;
}

std::shared_ptr<CollectionViewCell> VQLViewController::cellForItemAtIndexPath(CollectionView& collection,
                                                                              const IndexPath& indexPath)
{
    auto cell = std::dynamic_pointer_cast<VQLCell>(collection.dequeueReusableCell(cellIdentifier_, indexPath));
    // A collection view must get a cell for every index path it asks about, so a failed cast is
    // answered with a blank cell and not with null.
    if (!cell) {
        return create<CollectionViewCell>();
    }
    // The list may have been replaced since the count was given. An item that no longer exists is
    // shown as not selected.
    const std::optional<ContentItem> item = itemAt(indexPath.item());
    const bool selected = item && isItemSelected(*item);
    browse::showSelection(*cell, collection, indexPath, isSelectedMode, selected);
    cell->delegate = std::static_pointer_cast<VQLViewController>(shared_from_this());
    return cell;
}

void VQLViewController::didSelectItemAtIndexPath(CollectionView&, const IndexPath& indexPath)
{
    // Selecting and deselecting run the same step, so selectItemInSelectMode has to work out from
    // the screen's own selection which of the two it is. Outside selection mode the tap is not
    // handled here.
    if (isSelectedMode) {
        selectItemInSelectMode(indexPath);
    }
}

void VQLViewController::didDeselectItemAtIndexPath(CollectionView&, const IndexPath& indexPath)
{
    if (isSelectedMode) {
        selectItemInSelectMode(indexPath);
    }
}

// ---- pull-to-refresh ------------------------------------------------------------------------

void VQLViewController::addRefreshViewController()
{
    auto collection = collectionView();
    if (!collection) {
        return;
    }
    refreshControl = create<RefreshControl>();
    refreshControl->setAttributedTitle(AttributedString(localized("STRING_PULL_DOWN_TO_REFRESH")));
    const Rect f = collection->frame();
    refreshControl->setFrame(Rect::make(f.maxX(), f.maxY() - 100, f.width(), 100));
    refreshControl->addTarget(
        std::static_pointer_cast<VQLViewController>(shared_from_this()),
        [](VQLViewController& s, Control&) { s.RefreshViewControlEventValueChanged(); }, ControlEvent::valueChanged);
    // Index 0 puts the control behind the collection's other subviews, so the cells cover it until
    // the list is pulled down.
    collection->insertSubview(refreshControl, 0);
}

void VQLViewController::RefreshViewControlEventValueChanged()
{
    getNetworkStatus();
    // A pull also repeats a failed read of the list. That load and the catalogue refresh below are
    // separate: the refresh is requested whether or not a load is started.
    if (readFailed_.load()) {
        runLoadContentThread();
    }
    refreshContent();
    // The screen may be gone when the time is up: the step holds it weakly.
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    // The spinner stops after a fixed time and does not wait for the refresh or the load to
    // finish.
    fw::dispatch::after(kEndRefreshingSeconds, fw::dispatch::mainQueue(), [weak] {
        if (auto screen = weak.lock()) {
            screen->endRefreshing();
        }
    });
}

void VQLViewController::endRefreshing()
{
    if (refreshControl) {
        refreshControl->endRefreshing();
    }
}

void VQLViewController::refreshContent()
{
    // Screens for which refreshesCatalogue() is false still show the pull-to-refresh control, but
    // pulling it asks for no new photo pages.
    if (refreshesCatalogue()) {
        AppViews::photoManager()->refreshAllPhotoPage();
    }
}

// ---- the load cycle -------------------------------------------------------------------------

void VQLViewController::runLoadContentThread()
{
    // Held from the test to the start, so two callers cannot both find no thread and start two
    // loads. A load that ends at once waits in finishLoad for this lock, so it cannot clear the
    // pointer before start() has returned.
    std::lock_guard<std::mutex> lock(loadMutex_);
    if (getContentThread_) {
        return; // the reload rule at the end of the running load catches up
    }
    VQLLOG("call Thread To GetPhoto");
    onMain([](VQLViewController& s) { s.showLoadDataView(); });
    // The load thread keeps the screen alive until its load step returns.
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    // The screen owns the thread, the thread its closure and the closure the screen, a cycle that
    // keeps all three alive during the load. The lambda is mutable so that self can be moved out
    // to letGoOnMain once loadContent returns. A loadContent that never leads to finishLoad would
    // leave the pointer set and block every later load.
    getContentThread_ = std::make_shared<fw::Thread>(
        [self]() mutable {
            self->loadContent();
            browse::letGoOnMain(std::move(self));
            --g_runningLoadThreads;
        },
        "content.load");
    // Counted before the start because the thread lowers the count itself. Counted afterwards, a
    // very short load could lower it first and wrap the unsigned value from 0 to its maximum. If
    // the start fails, the branch below takes the count back.
    ++g_runningLoadThreads;
    if (!getContentThread_->start()) {
        // No load runs: the screen stops showing one, and the next reload
        // (a refresh, the catalogue's notice) tries again.
        --g_runningLoadThreads;
        getContentThread_.reset();
        VQLLOG("could not start the content load");
        onMain([](VQLViewController& s) { s.dismissLoadDataView(); });
    }
}

size_t VQLViewController::runningLoadThreadsForTesting()
{
    return g_runningLoadThreads.load();
}

void VQLViewController::endLoadContent()
{
    readFailed_.store(false);
    finishLoad();
}

void VQLViewController::endFailedLoadContent()
{
    VQLLOG("the catalogue read failed: the list on show stays until the next load");
    // The flag stays set until a load succeeds; viewDidAppear and pull-to-refresh read it to force
    // another attempt.
    readFailed_.store(true);
    finishLoad();
}

void VQLViewController::endLoadContentWith(bool read, std::vector<ContentItem> items)
{
    if (!read) {
        // The items passed along with a failed read are discarded, so the data source and the
        // selection stay as they were.
        endFailedLoadContent();
        return;
    }
    // The order matters: the new items are stored, then the collection rereads them, and only then
    // does endLoadContent reveal the list, which therefore never appears with the old content.
    setDataSource(std::move(items));
    reloadCollectionView();
    endLoadContent();
}

void VQLViewController::finishLoad()
{
    {
        // Released before the reload check below, which may call runLoadContentThread and lock the
        // same mutex again; holding it here would deadlock.
        std::lock_guard<std::mutex> lock(loadMutex_);
        getContentThread_.reset();
    }
    // None of the view calls from here on goes through onMain, so they run on whichever thread
    // ended the load.
    dismissLoadDataView();
    if (auto collection = collectionView()) {
        collection->setHidden(false);
    }
    updateNavigationItem();
    // Requests that came in during the load were turned away by runLoadContentThread. With the
    // pointer now cleared, this check can start the load that makes up for them.
    checkIfNeedReloadContent();
}

void VQLViewController::checkIfNeedReloadContent()
{
    const double since = refreshTime();
    // The question is limited to this screen's syncFeature(), so changes to other kinds of content
    // do not cause a load here.
    const bool needReload = AppViews::cloudPhotoManager()->hasUpdateSince(since, syncFeature());
    VQLLOG("self.refreshTime:%f needReload=%d", since, needReload ? 1 : 0);
    if (needReload) {
        runLoadContentThread();
    }
}

void VQLViewController::reloadContent()
{
    // The navigation item is read on the main thread only; from other threads the log line falls
    // back to navigationTitle.
    auto item = fw::isMainThread() ? navigationItem() : nullptr;
    VQLLOG("reloadContent %s", item && item->title() ? item->title()->c_str() : navigationTitle.c_str());
    runLoadContentThread();
}

void VQLViewController::reloadCollectionView()
{
    if (auto collection = collectionView()) {
        collection->reloadData();
    }
}

// ---- indicators, empty view, waiting alert, guide -----------------------------------------

void VQLViewController::showLoadDataView()
{
    // Removes any earlier indicator first, so repeated calls leave one on screen and not a stack
    // of them.
    dismissLoadDataView();
    auto collection = collectionView();
    auto parent = collection ? collection->superview() : nullptr;
    if (!parent) {
        return;
    }
    indicator_ = VQLIndicator::init();
    const Size size = indicator_->frame().size;
    const Point centre = collection->center();
    indicator_->setFrame(Rect::make(centre.x - size.width / 2, centre.y - size.height / 2, size.width, size.height));
    // Added beside the collection, not inside it: the collection is hidden during the first load
    // and would hide the indicator as well. That is also why the centre is taken from the
    // collection's frame in the parent.
    parent->addSubview(indicator_);
    indicator_->startAnimating();
}

void VQLViewController::dismissLoadDataView()
{
    if (indicator_) {
        indicator_->removeFromSuperview();
        indicator_.reset();
    }
}

void VQLViewController::showWaitingView()
{
    VQLLoadingActivityAlert::dismiss();
    VQLLoadingActivityAlert::showLoadingAlert(localized("STRING_WAITING"));
}

void VQLViewController::dismissWaitingView()
{
    VQLLoadingActivityAlert::dismiss();
}

void VQLViewController::showNoItemView()
{
    // An empty view already on show is kept and only gets new texts, since the storage assignment
    // may have changed since it was made.
    if (noItemView_) {
        updateNoItemViewContent();
        return;
    }
    auto collection = collectionView();
    if (!collection) {
        return;
    }
    noItemView_ =
        VQLNoItemView::initWithFrame(Rect::make(0, 0, collection->frame().width(), collection->frame().height()));
    // The collection may not be laid out yet when its first count asks for
    // the view: it follows the collection's size.
    noItemView_->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
    updateNoItemViewContent();
    collection->addSubview(noItemView_);
}

void VQLViewController::updateNoItemViewContent()
{
    if (!noItemView_) {
        return;
    }
    const char* assignFirst =
        "STRING_YOU_HAVE_TO_ASSIGN_YOUR_PERSONAL_CLOUD_STORAGE_FIRST_TO_VIEW_CONTENTS_AND_ADD_FILES_TO_LIBRARY";
    // Having a media server counts as having storage assigned. On the photos tab, for example, the
    // text is then the hint to take a first photo, and without a server it is the request to
    // assign storage first.
    const bool pcAssigned = AppViews::facade()->getMediaServer() != nullptr;
    const char* title = nullptr;
    const char* text = nullptr;
    switch (emptyContentKind()) {
    case EmptyContentKind::photosTab:
        title = "STRING_NO_PHOTOS";
        text = pcAssigned ? "STRING_TAKE_YOUR_FIRST_PHOTO_FOR_AUTO_BACKUP" : assignFirst;
        break;
    case EmptyContentKind::albumsTab:
        title = "STRING_NO_ALBUMS";
        text = pcAssigned ? nullptr : assignFirst;
        break;
    case EmptyContentKind::photoPage:
    case EmptyContentKind::sharedTab:
        title = "STRING_NO_PHOTOS";
        break;
    case EmptyContentKind::other:
        break;
    }
    if (auto label = noItemView_->noItemsTitle.lock()) {
        // A missing title or text is written as an empty string and not skipped, because the view
        // is reused and would otherwise keep the previous message.
        label->setText(title ? localized(title) : std::string());
    }
    if (auto label = noItemView_->noItemsContent.lock()) {
        label->setText(text ? localized(text) : std::string());
    }
    // The message's lines follow its text.
    noItemView_->setNeedsLayout();
}

void VQLViewController::dismissNoItemView()
{
    if (noItemView_) {
        noItemView_->removeFromSuperview();
        noItemView_.reset();
    }
}

void VQLViewController::showUserGuideView()
{
    auto delegate = std::dynamic_pointer_cast<VQLAppDelegate>(VQLGetAppDelegate());
    if (delegate) {
        // Set before the guide is loaded, so it stays set even if loading fails and no guide
        // appears.
        delegate->setIsShowInitialPage(true);
    }
    if (userGuide_) {
        userGuide_->removeFromSuperview();
    }
    userGuide_ = VQLUserGuideView::init();
    if (!userGuide_) {
        return;
    }
    // Needed for the button to have an effect: the guide reports the press to its delegate and
    // does not close by itself.
    userGuide_->delegate = std::static_pointer_cast<VQLViewController>(shared_from_this());
    std::shared_ptr<Application> app = Application::sharedApplication();
    std::shared_ptr<Window> key = app ? app->keyWindow() : nullptr;
    std::shared_ptr<ViewController> root = key ? key->rootViewController() : nullptr;
    if (root) {
        // The root view covers the whole window, so the guide also lies over the navigation and
        // tab bars. Without a key window or a root controller it covers this screen's view only.
        root->view()->addSubview(userGuide_);
    } else {
        view()->addSubview(userGuide_);
    }
}

void VQLViewController::dismissUserGuideView()
{
    if (userGuide_) {
        userGuide_->removeFromSuperview();
        userGuide_.reset();
    }
    if (auto delegate = std::dynamic_pointer_cast<VQLAppDelegate>(VQLGetAppDelegate())) {
        delegate->setIsAppFirstRun(3);
    } else {
        VQLLOG("no application delegate to store the seen guide");
    }
    // Done whether or not a guide was on show or a delegate was there to record it.
    reloadCollectionView();
}

// ---- observers ------------------------------------------------------------------------------

void VQLViewController::addObserver()
{
    // One registration per notification, however often the screen appears.
    removeObserver();
    auto center = fw::NotificationCenter::defaultCenter();
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    auto follow = [&](const char* name, std::function<void(VQLViewController&, const fw::Notification&)> handler) {
        // The token goes into observers_ for removeObserver, and the screen is passed as observer
        // so that the destructor can end the registration too. The closure holds the screen
        // weakly; a strong reference would keep it alive for as long as it is registered.
        observers_.push_back(center->addObserver(this, name, nullptr, [weak, handler](const fw::Notification& n) {
            if (auto screen = weak.lock()) {
                handler(*screen, n);
            }
        }));
    };
    follow(QXNotificationOnComplete, [](VQLViewController& s, const fw::Notification& n) { s.onDownloadComplete(n); });
    follow(QXNotificationOnProgressUpdate,
           [](VQLViewController& s, const fw::Notification& n) { s.onProgressUpdate(n); });
    follow(VQLNotificationRefreshComplete,
           [](VQLViewController& s, const fw::Notification& n) { s.handleRefreshComplete(n); });
    follow(VQLNotificationCloudPCStatusChange,
           [](VQLViewController& s, const fw::Notification&) { s.handleCloudPCStatusChange(); });
    follow(VQLNotificationNetworkStatusChange,
           [](VQLViewController& s, const fw::Notification&) { s.handleNetworkStatusChange(); });
    for (const char* name : {VQLNotificationCastConnectStatusChange, VQLNotificationCastConnectedDeviceChanged}) {
        follow(name, [](VQLViewController& s, const fw::Notification&) { s.handleCastConnectStatusChange(); });
    }
    follow(VQLNotificationCastStreamStatusChanged,
           [](VQLViewController& s, const fw::Notification&) { s.handleCastStreamStatusChange(); });
}

void VQLViewController::removeObserver()
{
    auto center = fw::NotificationCenter::defaultCenter();
    for (const fw::ObserverToken& token : observers_) {
        center->removeObserver(token);
    }
    // Emptied so that a second call, such as the one at the top of addObserver, finds nothing left
    // to remove.
    observers_.clear();
}

void VQLViewController::handleCloudPCStatusChange()
{
    onMain([](VQLViewController& s) {
        // The status is read when the step runs, not when the notice arrives, so after two quick
        // changes both steps show the latest state. It is stored before the calls below, which
        // refresh the screen for the new state.
        s.cloudPCConnectionState.store(VQLGetCloudPCConnectionStatus());
        VQLLOG("cloud pc connection status = %d", s.cloudPCConnectionState.load());
        s.checkIfHasCloudPC(statusBarOrientation());
        s.reloadCollectionView();
        s.updateToolBarStatusInSelectMode();
    });
}

void VQLViewController::handleNetworkStatusChange()
{
    onMain([](VQLViewController& s) {
        // Reloading makes the collection ask for its visible cells again, so they are drawn for
        // the new network state.
        s.reloadCollectionView();
        s.updateToolBarStatusInSelectMode();
    });
}

void VQLViewController::handleCastConnectStatusChange()
{
    onMain([](VQLViewController& s) {
        s.updateNavigationItem();
        s.updatePlayToIndicatorView();
    });
}

void VQLViewController::handleCastStreamStatusChange()
{
    // A change in the stream refreshes the same two things as a change in the connection: the
    // navigation item and the play-to indicator.
    handleCastConnectStatusChange();
}
