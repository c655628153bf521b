// The lists of shared albums over the real catalogue and photo facade of a
// fresh application root: the catalogue's share tables are filled by its own
// refreshes from the fake facade's share lists (two sharing accounts, each
// with a "ScrapBook" album), a photo facade whose album-list reads a test
// can hold, the e-mail share recorder, and a factory that records the album
// pages the lists push.
#pragma once

#include <algorithm>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browse_fixture.h"
#include "call_log.h"
#include "catalogue_refresh.h"
#include "fake_app_facade.h"
#include "fw_ui_sheet.h"
#include "manager_views.h"
#include "recording_cast_manager_view.h"
#include "recording_download_manager_view.h"
#include "recording_email_share_manager_view.h"
#include "recording_share_manager_view.h"
#include "recording_viewer_factory.h"
#include "recording_vistrel_manager_view.h"
#include "test_gate.h"
#include "vq_alert_view.h"
#include "vq_file_path_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_cell.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_event_reporter.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"
#include "vql_photo_manager.h"
#include "vql_share_group.h"
#include "vql_share_list_view_controller.h"
#include "vql_toasts.h"

namespace browse_test {

// One shared photo as the facade's share lists hand it over.
struct SharedRow {
    // Different in each seeded row, since the stored name, both addresses and the file name are
    // built from it: 11 gives "stored-11" and "s11.jpg".
    uint64_t compId;
    std::string account;
    // Unique only within an account. Both seeded accounts have a "ScrapBook", so finding one of
    // them takes the account as well.
    std::string albumId;
    std::string albumName;
    // Empty by default, so the shared-with-me rows can leave it out.
    std::vector<std::string> recipients = {};
};

// The metadata is JSON put together from the row's strings without escaping, so an account, id or
// name must hold no quote or backslash. The date and size are the same for each row and cannot
// tell two photos apart.
inline std::shared_ptr<VQPhotoSharingObject> sharingObject(const SharedRow& row)
{
    auto item = std::make_shared<VQPhotoSharingObject>();
    item->compId = row.compId;
    item->name = "stored-" + std::to_string(row.compId);
    item->contentUrl = "http://127.0.0.1/content/" + std::to_string(row.compId);
    item->previewUrl = "http://127.0.0.1/preview/" + std::to_string(row.compId);
    item->metadata = R"({"SharerAccount":")" + row.account + R"(","FileName":"s)" + std::to_string(row.compId) +
                     R"(.jpg","AlbumName":")" + row.albumName + R"(","ShareAlbumId":")" + row.albumId +
                     R"(","Format":"JPG","Date":"2014.03.15.12.30.45","FileSize":"2048"})";
    // A row without recipients leaves the item's field as it was constructed, instead of setting
    // it to an empty list.
    if (!row.recipients.empty()) {
        item->recipients = row.recipients;
    }
    return item;
}

// The process's photo facade, whose shared-album list reads wait at the
// gate (open unless a test closes it).
class HeldPhotoManager : public VQLPhotoManager {
public:
    // Waits at the gate on the calling thread, then lets the real read run with a wrapped
    // completion that can slip in an extra group. The finished flag is passed through untouched,
    // so the screen can still stop or drop a load as usual.
    void getAllSWMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) override
    {
        withMeLists.pass();
        VQLPhotoManager::getAllSWMAlbumsSortBy(sortValue, [this, completion](bool* finished, ShareGroupList* groups) {
            // The insertion point is one past the first group, which exists only if the list isn't
            // empty; a null list is passed on as it is. With ann's and bob's groups, the empty one
            // becomes section 1 and bob moves to section 2.
            if (groups && emptyGroupBetween && !groups->empty()) {
                // A group without albums, as a catalogue of another build
                // may hand over.
                auto empty = std::make_shared<VQLShareGroup>();
                empty->shareAccount = std::string("nobody@example.com");
                groups->insert(groups->begin() + 1, empty);
            }
            completion(finished, groups);
        });
        // Counted after the base read has returned, so a test that waits for this number knows
        // that the read is over, not merely begun.
        ++withMeAnswered;
    }
    // Posters: none cached; the album of the poster's id gets it, from a
    // worker thread, when the test answers the held requests.
    std::optional<fw::ui::Image> getCachedThumbnailByAlbum(const std::shared_ptr<VQLAlbum>&) override
    {
        return std::nullopt;
    }
    void getThumbnailByAlbum(const std::shared_ptr<VQLAlbum>& album, const AlbumPosterBlock& completion) override
    {
        // Requests and answers can come from different threads, so the list is touched only under
        // this lock.
        std::lock_guard<std::mutex> lock(postersMutex_);
        // The request is kept as a function holding both the album and its completion, so they
        // live until the answer. On answering, the album whose id matches gets the image and the
        // others get null; an album without an id never matches.
        heldPosters_.push_back([album, completion](const std::string& id, std::shared_ptr<fw::ui::Image> image) {
            completion(album, album->collectionID == id ? image : nullptr);
        });
    }
    // Answers each request held so far, and returns when the last completion has run.
    void answerPosters(const std::string& id, std::shared_ptr<fw::ui::Image> image)
    {
        std::vector<std::function<void(const std::string&, std::shared_ptr<fw::ui::Image>)>> answers;
        {
            std::lock_guard<std::mutex> lock(postersMutex_);
            // The list is taken over under the lock but answered outside it. A completion that
            // asks for another poster would otherwise lock the same mutex twice and hang; as it
            // is, the new request lands in the emptied list and waits for the next call.
            answers.swap(heldPosters_);
        }
        // The completions run one after another off the test's thread, as a real poster load may
        // deliver them. The references captured stay valid because the thread is joined before
        // this method returns.
        std::thread worker([&] {
            for (auto& answer : answers) {
                answer(id, image);
            }
        });
        worker.join();
    }
    void refreshSWMPage() override { ++withMeRefreshes; }
    void refreshSBMPage() override { ++byMeRefreshes; }
    void getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) override
    {
        // Held like the other list but by its own gate, and passed on without an extra group or a
        // count.
        byMeLists.pass();
        VQLPhotoManager::getAllSBMAlbumsSortBy(sortValue, completion);
    }
    // Two gates, so a test can hold one list while the other loads. A closed gate blocks the
    // thread that reads, so it has to be opened before the loads are waited for.
    app_testing::Gate withMeLists, byMeLists;
    // The shared-with-me reads that returned (their completion ran).
    std::atomic<int> withMeAnswered{0};
    // Looked at when the groups come back, so it must be set before the load that should show the
    // extra group. It is atomic because the read may run on another thread.
    std::atomic<bool> emptyGroupBetween{false};
    // The refreshes asked for, not passed on.
    std::atomic<int> withMeRefreshes{0}, byMeRefreshes{0};

private:
    // Guards heldPosters_ and nothing else.
    std::mutex postersMutex_;
    std::vector<std::function<void(const std::string&, std::shared_ptr<fw::ui::Image>)>> heldPosters_;
};

// The browse screens, with the shared albums' pages recorded and answered
// by plain pages titled with the album's id.
class PageRecorder final : public ContentScreenFactory, public app_testing::CallLog {
public:
    // Takes the factory that answers for the other screens. Everything but the two album pages
    // goes straight through to it.
    explicit PageRecorder(std::shared_ptr<ContentScreenFactory> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<fw::ui::ViewController> makeAllPhotoScreen() override { return inner_->makeAllPhotoScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeMyAlbumScreen() override { return inner_->makeMyAlbumScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeSharedScreen() override { return inner_->makeSharedScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeSettingScreen() override { return inner_->makeSettingScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeImportPhotosScreen(
        const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate> delegate) override
    {
        return inner_->makeImportPhotosScreen(album, std::move(delegate));
    }
    std::shared_ptr<fw::ui::CollectionViewCell> dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection,
                                                                const fw::ui::IndexPath& indexPath) override
    {
        return inner_->dequeueListCell(collection, indexPath);
    }
    // The real album page is never built, so a test of a list ends at the push and doesn't depend
    // on how the page loads.
    std::shared_ptr<fw::ui::ViewController> makeSWMDetail(const std::shared_ptr<VQLAlbum>& album) override
    {
        return page("makeSWMDetail", album);
    }
    std::shared_ptr<fw::ui::ViewController> makeSBMDetail(const std::shared_ptr<VQLAlbum>& album) override
    {
        return page("makeSBMDetail", album);
    }

private:
    // Logs the call under the factory method's name, with the album's id and account, and returns
    // an empty page. The account is needed to tell ann's "ScrapBook" from bob's.
    std::shared_ptr<fw::ui::ViewController> page(const char* name, const std::shared_ptr<VQLAlbum>& album)
    {
        // A missing album is logged as "null" and an album without an id as an empty string, so
        // the two cases stay apart in the log.
        const std::string id = album ? album->collectionID.value_or("") : "null";
        const std::string account = album ? album->shareAccount.value_or("") : "";
        record(name, {fw::Value(id), fw::Value(account)});
        auto screen = std::make_shared<fw::ui::ViewController>();
        // The title lets a test recognise the pushed page from the navigation alone, without
        // reading the log.
        screen->navigationItem()->setTitle(id);
        return screen;
    }
    std::shared_ptr<ContentScreenFactory> inner_;
};

// SetUp() leaves the share tables filled but shows no screen. A test passes its list to show()
// first, because the helpers for taps, rows, loads and toasts all read screen_.
class SharedListsTest : public BrowseTest {
protected:
    // Shared with me: ann's "Beach" and "ScrapBook"; bob's "ScrapBook",
    // "Trip", "Yard" and "Zoo" (the catalogue's order).
    static std::vector<SharedRow> withMeRows()
    {
        // Eight photos make six albums: 11 and 12 share one, and so do 22 and 23. The rows are
        // deliberately not in the order shown, with Yard's 25 ahead of Zoo's 24, so the order on
        // screen has to come from the catalogue.
        return {
            {11, "ann@example.com", "ScrapBook", ""},       {12, "ann@example.com", "ScrapBook", ""},
            {13, "ann@example.com", "ab", "Beach"},         {21, "bob@example.com", "ScrapBook", ""},
            {22, "bob@example.com", "bt", "Trip"},          {23, "bob@example.com", "bt", "Trip"},
            {25, "bob@example.com", "by", "Yard"},          {24, "bob@example.com", "bz", "Zoo"},
        };
    }
    // Shared by me: ann's "ScrapBook" and "Party", bob's "Picnic".
    static std::vector<SharedRow> byMeRows()
    {
        // Three albums of one photo each. "Party" has two recipients and the others one, and a@x
        // receives from two albums.
        return {
            {31, "ann@example.com", "ScrapBook", "", {"a@x"}},
            {32, "ann@example.com", "sp", "Party", {"a@x", "b@y"}},
            {41, "bob@example.com", "sq", "Picnic", {"c@z"}},
        };
    }

    // Order matters here: process-wide state is reset first, the fakes are installed next, and the
    // seed comes last because its refreshes read from the installed facade.
    void SetUp() override
    {
        BrowseTest::SetUp();
        VQFilePathManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQLPhotoManager::resetForTesting();
        fw::UserDefaults::resetForTesting();
        facade_->setMediaServer(std::make_shared<VQDevice>());
        AppViews::installFacade(facade_);
        AppViews::installDownloadManager(downloads_);
        AppViews::installCastManager(cast_);
        AppViews::installShareManager(share_);
        AppViews::installEmailShareManager(email_);
        AppViews::installViewers(viewers_);
        AppViews::installVistrelManager(backup_);
        VQLCloudPhotoManager2::installAppView();
        // The subclass is installed as the photo manager itself, so the lists' reads go through
        // its gates.
        AppViews::installPhotoManager(photos_);
        VQLBrowseContentScreens::install();
        // Wraps the factory the line before has installed. Taken earlier, contentScreens() would
        // not yet give the browse screens to pass calls on to.
        pages_ = std::make_shared<PageRecorder>(AppViews::contentScreens());
        AppViews::installContentScreens(pages_);
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        // The network and the PC are set up as reachable before the seed starts its refreshes; a
        // test that wants them away changes these afterwards.
        shell_->networkStatus_ = 3;
        shell_->canUseMobileNetwork_ = true;
        shell_->cloudPCConnectionStatus_ = 2;
        // The user's own albums and photos are empty, so what the lists show comes from the seeded
        // shares.
        facade_->setPhotoAlbums(AppFacadePort::MediaList{});
        facade_->setPhotos(AppFacadePort::MediaList{});
        facade_->setVistrelPhotos(AppFacadePort::PhotoList{});
        seed(withMeRows(), byMeRows());
    }
    void TearDown() override
    {
        // The gates open before anything is waited for: a read still held at one would keep its
        // screen loading, and the drain below could not succeed.
        photos_->withMeLists.open();
        photos_->byMeLists.open();
        // Null when the test never called show().
        if (screen_) {
            loop_.drainUntil([&] { return !screen_->isLoading(); });
        }
        driver_.advance(1.0);
        // An empty block on the global queue, followed by a settle, gives work still queued the
        // chance to run while the views exist.
        fw::dispatch::async(fw::dispatch::globalQueue(), [] {});
        driver_.settle();
        // The views are released before the managers are reset, since a screen may still use them
        // while it goes.
        screen_.reset();
        nav_.reset();
        tabs_.reset();
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQFilePathManager::resetForTesting();
        BrowseTest::TearDown();
    }

    static std::shared_ptr<VQLCloudPhotoManager2> catalogue() { return VQLCloudPhotoManager2::sharedInstance(); }

    // The share tables hold the rows, by the catalogue's own refreshes.
    void seed(const std::vector<SharedRow>& withMe, const std::vector<SharedRow>& byMe)
    {
        // "mine" are the shares by the user and "theirs" the shares with the user.
        AppFacadePort::SharingList mine, theirs;
        for (const SharedRow& row : withMe) {
            theirs.push_back(sharingObject(row));
        }
        for (const SharedRow& row : byMe) {
            mine.push_back(sharingObject(row));
        }
        // Each list is given to the facade before its refresh, which takes in whatever the facade
        // holds at that moment. A test that seeds again passes the complete lists, not just the
        // rows that changed.
        facade_->setSharedWithMe(theirs);
        refresh(&VQLCloudPhotoManager2::refreshShareWithMe);
        facade_->setSharedByMe(mine);
        refresh(&VQLCloudPhotoManager2::refreshShareByMe);
    }
    // Takes the refresh as a member pointer, so both share tables go through the same wait. A
    // fatal failure inside it ends this helper before the clock moves on.
    void refresh(void (VQLCloudPhotoManager2::*starter)())
    {
        ASSERT_NO_FATAL_FAILURE(runCatalogueRefresh(starter));
        // Each refresh stamps its own second.
        driver_.advance(1.0);
    }

    // The screen as the first tab's root, shown and loaded.
    void show(std::shared_ptr<VQLShareListViewController> screen)
    {
        screen_ = std::move(screen);
        nav_ = fw::ui::NavigationController::initWithRootViewController(screen_);
        tabs_ = std::make_shared<fw::ui::TabBarController>();
        tabs_->setViewControllers({nav_});
        window_->setRootViewController(tabs_);
        // The screen first gets the chance to appear and start its load; only then is there a load
        // for settleLoads() to wait for.
        driver_.settle();
        settleLoads();
    }
    // Also for use after a step that starts a reload. The last settle lets the loaded groups reach
    // the collection view before anything is tapped.
    void settleLoads()
    {
        ASSERT_TRUE(loop_.drainUntil([&] { return !screen_->isLoading(); }));
        driver_.settle();
    }
    // Selection mode through the navigation bar's select button.
    void enterSelectionMode()
    {
        auto items = screen_->navigationItem()->rightBarButtonItems();
        ASSERT_FALSE(items.empty());
        // Checking the title keeps the tap from landing on a different action when the first
        // button isn't Select.
        ASSERT_EQ(items[0]->title().value_or(""), text("STRING_SELECT"));
        ASSERT_TRUE(driver_.tap(items[0]));
        ASSERT_TRUE(screen_->isSelectedMode);
    }
    void tapRow(size_t section, size_t item)
    {
        // The section comes first in this helper's arguments but second in forItem(). A failed tap
        // prints the position and the window's contents.
        ASSERT_TRUE(driver_.tapItem(screen_->collectionView(), fw::ui::IndexPath::forItem(item, section)))
            << section << "," << item << "\n" << driver_.windowTree();
    }
    // The row of the album of that id (and account, when given).
    fw::ui::IndexPath rowOf(const std::string& id, const std::string& account = "")
    {
        // Searches the groups the screen holds now, so the position fits the rows on show. With
        // the seeded shares, bob's "ScrapBook" is item 0 of section 1; without an account the
        // search stops at ann's, item 1 of section 0, because her group comes first.
        const auto groups = screen_->groups();
        for (size_t s = 0; s < groups.size(); ++s) {
            for (size_t i = 0; i < groups[s]->albums.size(); ++i) {
                const auto& album = groups[s]->albums[i];
                if (album->collectionID == id && (account.empty() || album->shareAccount == account)) {
                    return fw::ui::IndexPath::forItem(i, s);
                }
            }
        }
        // This failure doesn't end the test: a default index path is returned and the caller goes
        // on with it.
        ADD_FAILURE() << "no album " << id << " " << account;
        return {};
    }
    void tapAlbum(const std::string& id, const std::string& account = "")
    {
        // The position is looked up at each tap, since a reload or an extra group can move an
        // album to another section.
        const fw::ui::IndexPath at = rowOf(id, account);
        tapRow(at.section, at.item());
    }
    // The tool bar's button of the item, tapped.
    void tapTool(const std::shared_ptr<fw::ui::BarButtonItem>& item)
    {
        ASSERT_TRUE(item);
        // A disabled button is reported as such, instead of as a tap that had no effect.
        ASSERT_TRUE(item->isEnabled());
        // Tool-bar items are tapped through their custom view, and the time then advanced lets a
        // sheet they open finish its transition.
        ASSERT_TRUE(driver_.tap(item->customView()));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
    }
    std::vector<std::string> sheetButtons()
    {
        std::vector<std::string> titles;
        auto sheets = driver_.visibleSheets();
        // The emptiness test comes first in the condition, so back() is never called without a
        // sheet; the result is then an empty list. With several sheets, the last one is read.
        for (int64_t i = 0; !sheets.empty() && i < sheets.back()->numberOfButtons(); ++i) {
            titles.push_back(sheets.back()->buttonTitleAtIndex(i).value_or(""));
        }
        return titles;
    }
    // The open sheet's button of that title, chosen.
    void choose(const std::string& title)
    {
        const std::vector<std::string> titles = sheetButtons();
        // The title is turned into an index, and with equal titles the first one is chosen. If it
        // is missing, the failure prints the titles that are there.
        auto it = std::find(titles.begin(), titles.end(), title);
        ASSERT_NE(it, titles.end()) << title << " in " << ::testing::PrintToString(titles);
        ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(static_cast<size_t>(it - titles.begin())));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
    }
    std::vector<std::string> alertTitles()
    {
        std::vector<std::string> titles;
        for (const auto& alert : driver_.visibleAlerts()) {
            titles.push_back(alert->title());
        }
        return titles;
    }
    std::string toastText()
    {
        auto toast = screen_->popupToast();
        // The toast holds its label weakly, so the label may be gone while the toast is still
        // there. Either one missing gives "<no toast>", which cannot be mistaken for a toast with
        // empty text.
        auto label = toast ? toast->label.lock() : nullptr;
        return label ? label->text() : "<no toast>";
    }
    // The text of the key with n filled in, for comparing with titles and toasts that carry a
    // count.
    static std::string counted(const char* key, int64_t n) { return fw::substitute(text(key), {fw::Value(n)}); }
    std::vector<std::string> reports()
    {
        // Reports are queued, so they are waited for before the sent events are read; otherwise
        // the latest could be missing. The names come back in the order the facade lists them.
        EXPECT_TRUE(VQLEventReporter::waitForQueuedReportsForTesting());
        std::vector<std::string> names;
        for (const auto& event : facade_->sentEvents()) {
            names.push_back(event.action);
        }
        return names;
    }
    // The collection ids the e-mail share recorder got in its calls of that
    // name.
    std::vector<std::vector<std::string>> removals(const std::string& name)
    {
        // One inner list per call, so the outer size is the number of calls. A call whose first
        // argument isn't an array still counts, with an empty list.
        std::vector<std::vector<std::string>> all;
        for (const auto& call : email_->calls(name)) {
            std::vector<std::string> ids;
            if (const fw::Array* listed = call.arguments.at(0).asArray()) {
                for (const fw::Value& id : *listed) {
                    ids.push_back(id.asString().value_or(""));
                }
            }
            all.push_back(ids);
        }
        return all;
    }

    // Each test gets its own fakes, because the framework builds a new fixture object per test.
    // They exist before SetUp(), which only installs them.
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<app_testing::RecordingCastManagerView> cast_ =
        std::make_shared<app_testing::RecordingCastManagerView>();
    std::shared_ptr<app_testing::RecordingShareManagerView> share_ =
        std::make_shared<app_testing::RecordingShareManagerView>();
    std::shared_ptr<app_testing::RecordingEmailShareManagerView> email_ =
        std::make_shared<app_testing::RecordingEmailShareManagerView>();
    std::shared_ptr<app_testing::RecordingViewerFactory> viewers_ =
        std::make_shared<app_testing::RecordingViewerFactory>();
    std::shared_ptr<app_testing::RecordingVistrelManagerView> backup_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
    // Kept under its own type, so that tests can reach the gates, the counters and
    // answerPosters().
    std::shared_ptr<HeldPhotoManager> photos_ = std::make_shared<HeldPhotoManager>();
    // Null until SetUp() has a factory for it to wrap.
    std::shared_ptr<PageRecorder> pages_;
    std::shared_ptr<VQLShareListViewController> screen_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
    std::shared_ptr<fw::ui::TabBarController> tabs_;
};

} // namespace browse_test
