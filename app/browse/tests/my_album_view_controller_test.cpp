// The Albums tab: albums by name, the create and rename dialogs' duplicate
// check, the More sheet, the delete confirmation with and without the
// albums' photos, the download marks and the first-drag report, driven
// through the tab's controls.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_app_facade.h"
#include "fw_ui_alert.h"
#include "fw_ui_sheet.h"
#include "fw_ui_text_input.h"
#include "grid_fixture.h"
#include "recording_share_manager_view.h"
#include "vql_browse_content_screens.h"
#include "vql_my_album_view_controller.h"
#include "vql_no_cloud_pc_info_panel.h"
#include "vql_loading_activity_alert.h"
#include "vql_toasts.h"

namespace browse_test {
namespace {

// Drives the albums tab against an in-memory catalogue whose album list, photos per album and
// delete answer the tests set. A test fills that catalogue, shows a new tab through showTab, works
// its controls through driver_, and then compares what is on show with the calls and reports that
// were recorded. Answers that come later are awaited with settleLoads or drainUntil before they
// are checked. Where a test shows a new tab per case the fixture itself lives on, so recorded
// calls, alerts or the keyboard are reset between cases when they would disturb the next one. An
// album's id is "id-" plus its name, and photosOf is keyed by that id.
std::shared_ptr<VQLAlbum> namedAlbum(const std::string& name, int32_t photos)
{
    auto a = std::make_shared<VQLAlbum>();
    a->collectionID = "id-" + name;
    a->setAlbumName(name);
    a->photoCount = photos;
    a->itemCount = photos;
    return a;
}

// The catalogue's album list in its name order, each album's photos, and
// the album delete's answer.
struct AlbumsPhotoManager : GridPhotoManager {
    using GridPhotoManager::GridPhotoManager;
    // Answers before it returns: the completion runs inside the call, with a sorted list of its
    // own, so the order in which a test filled albums stays as it was.
    void getAllAlbumsSortBy(int32_t sortValue, bool, const std::optional<std::string>&,
                            const std::optional<std::string>&, const AlbumListCallback& completion) override
    {
        record("getAllAlbumsSortBy", {fw::Value(sortValue)});
        bool finished = true;
        // A failed read hands over a null list, not an empty one, so the tab can tell "could not
        // be read" from "no albums". The call is recorded above this return, so a failed read
        // counts as a call too.
        if (albumListUnreadable()) {
            completion(&finished, nullptr);
            return;
        }
        AlbumList sorted = fresh(albums);
        std::sort(sorted.begin(), sorted.end(), [sortValue](const auto& a, const auto& b) {
            // Sort value 3 lists from Z to A and any other value from A to Z: Attic, Beach, Trip
            // become Trip, Beach, Attic. Both comparisons are strict, as std::sort requires, and
            // compare characters by value, so capitals come before small letters.
            return sortValue == 3 ? a->albumName() > b->albumName() : a->albumName() < b->albumName();
        });
        completion(&finished, &sorted);
    }
    // An album without an entry in photosOf answers an empty list, not a missing one, so tests
    // need to fill in only the albums whose photos matter.
    std::optional<PhotoList> getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        auto it = photosOf.find(album->collectionID.value_or(""));
        return it == photosOf.end() ? PhotoList{} : it->second;
    }
    using GridPhotoManager::getPhotosInAlbum;
    // The base runs first so that the call is recorded for the tests to count, and done is left as
    // the base leaves it. Its own answer is dropped in favour of deleteAnswer, which lets a case
    // refuse the deletion.
    bool deleteVirtualAlbum(const AlbumList& list, int32_t* done) override
    {
        GridPhotoManager::deleteVirtualAlbum(list, done);
        return deleteAnswer.load();
    }
    std::map<std::string, PhotoList> photosOf;
    // Atomic, so that a deletion running on another thread may read it while the test thread sets
    // it.
    std::atomic<bool> deleteAnswer{true};
};

class AlbumsTabTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        // Comes after the base's set-up, so that the albums double is the photo manager in place
        // when a tab is made.
        AppViews::installPhotoManager(albums_);
        // showTab gets its tab from the installed content screens, so they have to be in place
        // before it runs.
        VQLBrowseContentScreens::install();
    }
    // The albums are put into the catalogue before the tab exists, so its first load already finds
    // them. Calling it again replaces both the list and tab_, which is how the looping tests start
    // a case afresh. A failed ASSERT leaves only this helper; the calling test goes on.
    void showTab(std::vector<std::shared_ptr<VQLAlbum>> albums)
    {
        albums_->albums = std::move(albums);
        tab_ = std::dynamic_pointer_cast<VQLMyAlbumViewController>(AppViews::contentScreens()->makeMyAlbumScreen());
        ASSERT_TRUE(tab_);
        show(tab_);
    }
    // Reads the names in the tab's own order, without sorting them, so a comparison checks the
    // order too. Every item has to hold an album, or std::get throws.
    std::vector<std::string> names()
    {
        std::vector<std::string> listed;
        for (const ContentItem& item : tab_->dataSource()) {
            listed.push_back(std::get<std::shared_ptr<VQLAlbum>>(item)->albumName().value_or(""));
        }
        return listed;
    }
    // Call it while the tab is outside selection mode, since the first tap is there to enter it.
    // The rows come after that, because a tap outside the mode opens the album instead of marking
    // it. With no rows it enters the mode and marks nothing.
    void select(std::initializer_list<size_t> rows)
    {
        ASSERT_TRUE(driver_.tap(tab_->navigationItem()->rightBarButtonItems().at(0)));
        ASSERT_TRUE(tab_->isSelectedMode);
        for (size_t row : rows) {
            ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(row, 0)));
        }
    }
    // Types the name into the open name dialog and taps its OK (index 1).
    void answerName(const std::string& name)
    {
        // The dialog may still be on its way when this is called; settling first lets nameAlert be
        // there to read.
        driver_.settle();
        ASSERT_TRUE(tab_->nameAlert());
        ASSERT_TRUE(driver_.type(tab_->nameAlert()->textFieldAtIndex(0), name));
        ASSERT_TRUE(driver_.tapAlertButtonAtIndex(1));
        driver_.advance(1.0);
    }
    std::vector<std::string> alertTitles()
    {
        std::vector<std::string> titles;
        for (const auto& alert : driver_.visibleAlerts()) {
            titles.push_back(alert->title());
        }
        return titles;
    }
    // The toast refers to its label weakly, so a toast whose label is gone reads like no toast at
    // all. The marker text lets a table of cases name "no toast" as an expected value.
    std::string toastText()
    {
        auto toast = tab_->popupToast();
        auto label = toast ? toast->label.lock() : nullptr;
        return label ? label->text() : "<no toast>";
    }
    // Tells the check box from the alert's other buttons by its left edge at x = 30. Null means
    // that the question has no box, which the delete test expects for empty albums.
    static std::shared_ptr<fw::ui::Button> checkBox(const std::shared_ptr<VQAlertView>& alert)
    {
        for (const auto& view : alert->subviews()) {
            if (auto button = std::dynamic_pointer_cast<fw::ui::Button>(view); button && button->frame().origin.x == 30) {
                return button;
            }
        }
        return nullptr;
    }
    std::shared_ptr<VQLCell> cellAt(size_t row)
    {
        // Null when the collection view has no cell for the row or when the cell is of another
        // class, so assert it before use where that can happen.
        return std::dynamic_pointer_cast<VQLCell>(tab_->collectionView()->cellForItem(fw::ui::IndexPath::forItem(row, 0)));
    }

    // Built with the fixture itself, before SetUp installs it, over the catalogue that the base
    // class has already constructed.
    std::shared_ptr<AlbumsPhotoManager> albums_ = std::make_shared<AlbumsPhotoManager>(catalogue_);
    std::shared_ptr<VQLMyAlbumViewController> tab_;
};

TEST_F(AlbumsTabTest, ListsAlbumsByNameAndOpensOne)
{
    showTab({namedAlbum("Beach", 2), namedAlbum("Trip", 1), namedAlbum("Attic", 0)});
    EXPECT_EQ(names(), (std::vector<std::string>{"Attic", "Beach", "Trip"}));
    EXPECT_EQ(tab_->navigationItem()->title(), text("STRING_ALBUMS"));
    EXPECT_EQ(tab_->navigationItem()->leftBarButtonItem(), tab_->leftButtonItem);
    EXPECT_TRUE(tab_->leftButtonItem->isEnabled());
    snapshot("albums_tab.png");
    // The sort menu's "Z to A".
    ASSERT_TRUE(driver_.tap(tab_->sortFilterButton.lock()));
    driver_.advance(0.5);
    // Row 1 is the menu's second entry. The choice leads to a new load, so the names are compared
    // only after settleLoads.
    ASSERT_TRUE(driver_.tapRow(tab_->sortMenu()->uiTableView(), fw::ui::IndexPath::forRow(1, 0)));
    driver_.advance(0.5);
    settleLoads();
    EXPECT_EQ(tab_->sortFilter, 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"Trip", "Beach", "Attic"}));
    // Rows are 74 high on a phone, and a tap opens the album's page.
    ASSERT_TRUE(cellAt(0));
    EXPECT_EQ(cellAt(0)->frame().height(), VQLMyAlbumViewController::kPhoneRowHeight);
    // After the turned order row 0 is Trip. The navigation stack then holds two pages, the tab and
    // the album's page.
    ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    driver_.advance(1.0);
    const std::vector<std::string> sent = reports();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "album_view"), 1) << ::testing::PrintToString(sent);
    ASSERT_EQ(nav_->viewControllers().size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<VQLViewController>(nav_->topViewController())->screenClassName(),
              "VQLMyAlbumsDetailViewController");
}

// The catalogue changed and the reload of its notice could not read it: the
// albums on show stay, none shown as gone, and the tab stays due for a load,
// so coming back to it or pulling it down lists the change although no
// further change came.
TEST_F(AlbumsTabTest, AReadThatFailedKeepsTheAlbumsAndTheTabDueForALoad)
{
    struct Case {
        const char* name;
        bool pull; // else back to the tab from a page over it
    } cases[] = {{"back to the tab", false}, {"pull to refresh", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showTab({namedAlbum("Beach", 2), namedAlbum("City", 1)});
        const std::vector<std::string> before = names();
        ASSERT_EQ(before.size(), 2u);
        albums_->albums.push_back(namedAlbum("Alps", 3));
        // Lets exactly one read fail. The notice's reload uses it up, so the zero checked below
        // proves that the tab did try to read, and the next load can succeed.
        albums_->unreadableAlbumLists = 1;
        catalogueRefreshed();
        EXPECT_EQ(albums_->unreadableAlbumLists.load(), 0) << "the notice did not reload";
        EXPECT_EQ(names(), before);
        snapshot(std::string("albums_after_a_failed_read_") + (c.pull ? "pull" : "back") + ".png");
        if (c.pull) {
            ASSERT_TRUE(driver_.pullToRefresh(tab_->collectionView()));
        } else {
            // Covers the tab with an empty page, so that the swipe back makes it appear again
            // without any new catalogue notice.
            nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
            driver_.settle();
            ASSERT_TRUE(driver_.swipeBack(nav_));
            driver_.advance(1.0);
        }
        settleLoads();
        std::vector<std::string> after = names();
        // Sorted here so that the check is about which albums are listed, whatever order the tab
        // shows them in.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, (std::vector<std::string>{"Alps", "Beach", "City"}));
        driver_.advance(5);
    }
}

TEST_F(AlbumsTabTest, NewAndRenamedNamesMustNotEqualAListedName)
{
    struct Case {
        const char* name;
        bool rename;
        bool refused;
    } cases[] = {
        {"trip", false, false}, // differs in letter case only
        {"", false, false},     // the tab checks nothing else
        {"Trip", false, true},
        {"Trip", true, true},   // the album's own name
        {"Winter", true, false},
    };
    // Two cases traced: renaming Trip to "Winter" gives one renameVirtualAlbum call, no alert and
    // no picker, while renaming it to "Trip" gives the alert and no call. Creating "trip" gives
    // neither alert nor call, but opens the picker.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.rename ? " (rename)" : " (create)"));
        // The doubles outlive a case, so without clearing them the call counts below would add up
        // over the cases.
        photos_->clear();
        albums_->clear();
        // A closed name dialog leaves its field's keyboard up.
        fw::ui::Keyboard::shared().resetForTesting();
        showTab({namedAlbum("Trip", 1)});
        if (c.rename) {
            select({0});
            ASSERT_TRUE(driver_.tap(tab_->moreButtonItem->customView()));
            driver_.advance(fw::ui::kSheetTransitionSeconds);
            ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(0)); // rename
            driver_.advance(fw::ui::kSheetTransitionSeconds);
        } else {
            ASSERT_TRUE(driver_.tap(tab_->createButton()));
        }
        answerName(c.name);
        if (c.rename && !c.refused) {
            // An accepted rename ends selection mode once it is through, so that is the sign to
            // wait for. A refused one is not waited for, as it makes no rename call.
            ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isSelectedMode; }));
            driver_.settle();
        }
        if (c.refused) {
            EXPECT_EQ(alertTitles(), (std::vector<std::string>{VQLMyAlbumViewController::kAlbumExistTitle}));
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        } else {
            EXPECT_TRUE(alertTitles().empty());
        }
        EXPECT_EQ(albums_->calls("renameVirtualAlbum").size(), c.rename && !c.refused ? 1u : 0u);
        // A new name opens the photo picker for it, presented modally.
        auto presented = std::dynamic_pointer_cast<fw::ui::NavigationController>(nav_->presentedViewController());
        EXPECT_EQ(presented != nullptr, !c.rename && !c.refused);
        if (presented) {
            EXPECT_EQ(std::dynamic_pointer_cast<VQLViewController>(presented->topViewController())->screenClassName(),
                      "VQLAllPhotoViewController");
            // The picker has to go before the next case, which shows its tab in the same
            // navigation controller.
            nav_->dismissViewController(false, nullptr);
            driver_.settle();
        }
        // Confirming a name creates no album yet; up to here the name has only led to the picker.
        EXPECT_EQ(albums_->calls("createNewVirtualAlbum").size(), 0u);
        driver_.advance(5);
    }
}

// The tab's own name dialog keeps OK off for a name the PC's album
// program refuses, in create and in rename.
TEST_F(AlbumsTabTest, ANameTheAlbumProgramRefusesCannotBeConfirmed)
{
    showTab({namedAlbum("Trip", 1)});
    for (const char* name : {"Trip -- 2015", "Mum's \"best\""}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(driver_.tap(tab_->createButton()));
        driver_.settle();
        ASSERT_TRUE(tab_->nameAlert());
        ASSERT_TRUE(driver_.type(tab_->nameAlert()->textFieldAtIndex(0), name));
        // Index 1 is OK. Since it cannot be tapped, the dialog is closed through index 0 before
        // the next name is tried.
        EXPECT_FALSE(tab_->nameAlert()->isButtonEnabledAtIndex(1));
        ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        driver_.advance(1.0);
        fw::ui::Keyboard::shared().resetForTesting();
    }
    select({0});
    ASSERT_TRUE(driver_.tap(tab_->moreButtonItem->customView()));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(0)); // rename
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    ASSERT_TRUE(tab_->nameAlert());
    // The third kind of refused name is one of 300 letters, tried through rename to show that both
    // dialogs apply the check.
    ASSERT_TRUE(driver_.type(tab_->nameAlert()->textFieldAtIndex(0), std::string(300, 'a')));
    EXPECT_FALSE(tab_->nameAlert()->isButtonEnabledAtIndex(1));
    // A sum of zero means that neither call was made, since counts cannot cancel each other out.
    EXPECT_EQ(calls("createNewVirtualAlbum") + calls("renameVirtualAlbum"), 0u);
}

TEST_F(AlbumsTabTest, MoreSheetOffersRenameOnlyWithThePCAndTheNetwork)
{
    struct Case {
        int32_t pcStatus;
        std::vector<std::string> buttons;
    } cases[] = {
        {2, {text("STRING_RENAME"), text("STRING_DETAIL_TITLE"), text("STRING_CANCEL")}},
        {1, {text("STRING_DETAIL_TITLE"), text("STRING_CANCEL")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pcStatus);
        // Set before the tab is made, so that the tab starts out with this connection state.
        // Status 2 enables create, delete and rename; status 1 leaves More with the details alone.
        shell_->cloudPCConnectionStatus_ = c.pcStatus;
        showTab({namedAlbum("Trip", 1), namedAlbum("Zoo", 1)});
        EXPECT_EQ(tab_->leftButtonItem->isEnabled(), c.pcStatus == 2);
        select({0});
        EXPECT_TRUE(tab_->moreButtonItem->isEnabled());
        EXPECT_EQ(tab_->deleteButtonItem->isEnabled(), c.pcStatus == 2);
        ASSERT_TRUE(driver_.tap(tab_->moreButtonItem->customView()));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
        auto sheets = driver_.visibleSheets();
        ASSERT_EQ(sheets.size(), 1u);
        std::vector<std::string> titles;
        // Reads the sheet by index with Cancel included, so the comparison covers the order of the
        // buttons as well as which ones there are.
        for (int64_t i = 0; i < sheets[0]->numberOfButtons(); ++i) {
            titles.push_back(sheets[0]->buttonTitleAtIndex(i).value_or(""));
        }
        EXPECT_EQ(titles, c.buttons);
        // Cancel is the last button, at index 2 with rename on offer and at index 1 without it.
        ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(titles.size() - 1));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
        // Two albums selected: no More.
        ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(1, 0)));
        EXPECT_FALSE(tab_->moreButtonItem->isEnabled());
        // Leaves selection mode before the next case shows another tab.
        tab_->cancelSelectionMode();
        driver_.settle();
    }
}

// Each case runs from marking the albums to the toast. The photo question depends on the albums'
// counts, while the alert and the toast depend on what the catalogue lets through.
TEST_F(AlbumsTabTest, DeleteAsksAboutPhotosOnlyWhenAnAlbumHoldsSome)
{
    struct Case {
        const char* name;
        std::vector<size_t> photos; // per album
        bool withPhotos;
        bool albumsDeleted;
        std::optional<std::string> failAt;
        std::vector<std::string> alerts;
        std::string toast;
    };
    const std::string problem = text("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE");
    // In "1 of 2 deleted" the album holds p0 and p1 and the deletion fails at p1: one photo is
    // gone, so the toast counts 1 and the problem alert appears beside it. Failing at p0 leaves a
    // count of 0, which is still shown. A refused album shows the alert and no toast.
    const std::vector<Case> cases = {
        {"empty albums", {0, 0}, false, true, std::nullopt, {}, "2 items deleted"},
        {"an album refused", {0, 0}, false, false, std::nullopt, {problem}, "<no toast>"},
        {"with photos, 1 of 2 deleted", {2}, true, true, "p1", {problem}, "1 item deleted"},
        {"with photos, none deleted", {2}, true, true, "p0", {problem}, "0 item deleted"},
        {"with photos, all deleted", {2}, true, true, std::nullopt, {}, "2 items deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds of alert are kept in shared state that outlives a tab, so leftovers of one
        // case would be counted in the next.
        fw::ui::AlertRegistry::shared().resetForTesting();
        VQAlertView::resetForTesting();
        albums_->clear();
        catalogue_->clear();
        // Set after the clear so that this case's failing photo stands; an empty value means that
        // no photo fails.
        catalogue_->failDeletesAt(c.failAt);
        albums_->deleteAnswer = c.albumsDeleted;
        std::vector<std::shared_ptr<VQLAlbum>> list;
        for (size_t i = 0; i < c.photos.size(); ++i) {
            auto album = namedAlbum("A" + std::to_string(i), static_cast<int32_t>(c.photos[i]));
            PhotoManagerView::PhotoList photos;
            for (size_t p = 0; p < c.photos[i]; ++p) {
                photos.push_back(gridPhoto("p" + std::to_string(p)));
            }
            albums_->photosOf[*album->collectionID] = photos;
            list.push_back(album);
        }
        showTab(list);
        select({});
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(i, 0)));
        }
        ASSERT_TRUE(tab_->deleteButtonItem->isEnabled());
        ASSERT_TRUE(driver_.tap(tab_->deleteButtonItem->customView()));
        driver_.advance(1.0);
        EXPECT_TRUE(driver_.visibleSheets().empty()); // the tab's own question, not the base's sheet
        auto confirm = tab_->confirmAlert();
        ASSERT_TRUE(confirm);
        std::shared_ptr<fw::ui::Button> box = checkBox(confirm);
        EXPECT_EQ(box != nullptr, c.withPhotos);
        if (box) {
            snapshot("albums_delete_confirm.png");
            ASSERT_TRUE(driver_.tap(box));
            EXPECT_TRUE(box->isSelected());
            EXPECT_TRUE(tab_->isDeletePhotosOfAlbum());
        }
        ASSERT_TRUE(tapFamilyAlertButton(text("STRING_OK")));
        // Compares two yes-or-no values: whether an alert is up and whether the case expects one.
        // With no alert expected this can hold before the toast is there, hence the second wait.
        ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isSelectedMode && !alertTitles().empty() == !c.alerts.empty(); }));
        // A case without a toast skips this wait, which would otherwise run for something that
        // never comes.
        ASSERT_TRUE(loop_.drainUntil([&] { return c.toast == "<no toast>" || tab_->popupToast() != nullptr; }));
        driver_.settle();
        EXPECT_EQ(alertTitles(), c.alerts);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(albums_->calls("deleteVirtualAlbum").size(), 1u);
        // The photos of the albums go to the catalogue in one call, and only when the box was
        // there to be ticked; empty albums never reach it.
        EXPECT_EQ(catalogue_->count("deletePhotos"), c.withPhotos ? 1u : 0u);
        const std::vector<std::string> sent = reports();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "album_delete"), 1);
        // A new facade starts with no reports, so the count of "album_delete" is 1 in every case
        // instead of growing.
        facade_ = std::make_shared<app_testing::FakeAppFacade>();
        AppViews::installFacade(facade_);
        for (size_t i = 0; i < c.alerts.size(); ++i) {
            ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        }
        driver_.advance(5);
    }
}

TEST_F(AlbumsTabTest, DownloadMarksTheAlbumsAtOnceAndDragReportsOnce)
{
    auto first = namedAlbum("A", 2);
    auto second = namedAlbum("B", 1);
    albums_->photosOf["id-A"] = {gridPhoto("a0"), gridPhoto("a1")};
    albums_->photosOf["id-B"] = {gridPhoto("b0")};
    showTab({first, second});
    EXPECT_EQ(cellAt(0)->status(), 0);
    EXPECT_EQ(cellAt(1)->status(), 0);
    select({0, 1});
    // Called directly, not through a button, as the marks are what is tested here.
    tab_->download();
    driver_.settle();
    EXPECT_FALSE(tab_->isSelectedMode);
    const auto queued = albums_->calls("downloadPhotos");
    // Both albums go out in a single request, not in one per album.
    ASSERT_EQ(queued.size(), 1u);
    // No photo has been reported as arrived at this point, so the change from 0 to 3 comes from
    // the request alone.
    EXPECT_EQ(cellAt(0)->status(), 3);
    EXPECT_EQ(cellAt(1)->status(), 3);

    ASSERT_TRUE(driver_.drag(tab_->collectionView(), -40));
    // The second drag goes the other way and must add no report: two drags, one
    // "sliding_my_album".
    ASSERT_TRUE(driver_.drag(tab_->collectionView(), 40));
    driver_.settle();
    const std::vector<std::string> sent = reports();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "sliding_my_album"), 1);
}

// The share menu's "other applications" over an album whose photos live
// only on the PC: the share waits until every listed photo arrived, found by
// its object id among the listed ones (the tab's list holds albums).
// A reload in selection mode lists new objects for the same albums: the
// mark stays, the More button still sees one album, and a tap lets it go.
TEST_F(AlbumsTabTest, TheSelectionOutlastsAReload)
{
    showTab({namedAlbum("Beach", 1), namedAlbum("Zoo", 2)});
    select({0});
    catalogueRefreshed();
    EXPECT_TRUE(markedAt(0));
    EXPECT_EQ(tab_->navigationItem()->title().value_or(""), "1 item selected");
    EXPECT_TRUE(tab_->moreButtonItem->isEnabled());
    ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    // The tapped row now holds another object than the one marked before the reload. The selection
    // empties only if the two are matched as the same album, not by pointer.
    EXPECT_TRUE(tab_->selectedArray.empty());
    EXPECT_FALSE(markedAt(0));
}

// Without a PC the bar stands on the bottom edge across the whole width on
// the tab's first visit, and again after each turn, sized for it.
TEST_F(AlbumsTabTest, TheNoPCBarKeepsToTheBottomEdgeFromTheFirstVisit)
{
    // Taken away before the tab is made, so that the very first layout already has to place the
    // bar.
    facade_->setMediaServer(nullptr);
    showTab({namedAlbum("Beach", 1)});
    struct Turn {
        int orientation;
        double height; // the minimum text height of the orientation + 32
    };
    // Portrait comes twice so that the way back is checked too. The heights are 54 + 32 = 86
    // upright and 36 + 32 = 68 on the side.
    for (const Turn& turn : {Turn{fw::ui::InterfaceOrientationPortrait, 86},
                             Turn{fw::ui::InterfaceOrientationLandscapeRight, 68},
                             Turn{fw::ui::InterfaceOrientationPortrait, 86}}) {
        SCOPED_TRACE(turn.orientation);
        ASSERT_TRUE(driver_.rotate(turn.orientation));
        auto bar = tab_->noCloudPCInfoBar();
        ASSERT_TRUE(bar);
        const fw::ui::Rect view = tab_->view()->bounds();
        // Without this a view of no width would pass the width comparison below with 0 equal to 0.
        EXPECT_GT(view.width(), 0);
        EXPECT_EQ(bar->frame().minX(), 0);
        EXPECT_EQ(bar->frame().width(), view.width()) << driver_.windowTree();
        EXPECT_EQ(bar->frame().height(), turn.height);
        EXPECT_EQ(bar->frame().maxY(), view.height());
    }
    snapshot("albums_tab_no_pc.png");
}

TEST_F(AlbumsTabTest, AlbumShareWaitsForEveryListedPhoto)
{
    auto share = std::make_shared<app_testing::RecordingShareManagerView>();
    AppViews::installShareManager(share);
    // The waiting view is shared state, so it is reset before the test and again at its end.
    VQLLoadingActivityAlert::resetForTesting();
    auto photo = [](const std::string& id) {
        auto p = gridPhoto(id);
        // Status 0 makes the photo one that the share has to download first.
        p->setDownloadStatus(0);
        return p;
    };
    albums_->photosOf["id-A"] = {photo("s0"), photo("s1")};
    showTab({namedAlbum("A", 2)});
    select({0});
    ASSERT_TRUE(tab_->shareBarButtonItem->isEnabled());
    ASSERT_TRUE(driver_.tap(tab_->shareBarButtonItem->customView()));
    driver_.advance(fw::ui::kSheetTransitionSeconds);
    ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(1));
    driver_.advance(0.5);
    // Also guards the wait below, since all_of over an empty list is true at once.
    ASSERT_EQ(tab_->shareItemNeedDownloadArray.size(), 2u);
    // The share queues the downloads on a worker, which marks the photos
    // waiting: an arrival posted before that would be overwritten by it.
    ASSERT_TRUE(loop_.drainUntil([&] {
        return std::all_of(tab_->shareItemNeedDownloadArray.begin(), tab_->shareItemNeedDownloadArray.end(),
                           [](const ContentItem& item) {
                               return std::get<std::shared_ptr<VQLPhoto>>(item)->downloadStatus() == 1;
                           });
    })) << "the share never queued the downloads of its photos";
    // Posts the arrival from a worker, so the tab has to cope with a notice from another thread.
    // The join makes sure that the notice is out before settle runs what it left for the main
    // loop.
    auto arrive = [&](const std::string& id) {
        fw::Dictionary info{{"objectId", fw::Value(id)}, {"filePath", fw::Value("/downloads/" + id + ".jpg")}};
        std::thread worker([info] {
            fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnComplete, nullptr, info);
        });
        worker.join();
        driver_.settle();
    };
    // The second photo arrives first; with one of two there, nothing may be shared yet.
    arrive("s1");
    EXPECT_EQ(share->count("shareItems"), 0u);
    // An id that is not listed must not count. If the share merely counted arrivals, this one
    // would be the second and set it off without s0.
    arrive("elsewhere");
    EXPECT_EQ(share->count("shareItems"), 0u);
    arrive("s0");
    // The last listed photo sets off the share, and exactly once.
    EXPECT_EQ(share->count("shareItems"), 1u);
    EXPECT_EQ(tab_->shareToType, 2u);
    VQLLoadingActivityAlert::resetForTesting();
}

} // namespace
} // namespace browse_test
