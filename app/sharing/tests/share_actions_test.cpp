// The share screen's actions, driven as a user does: Share on the
// share-photos and share-albums pages, the groups handed to the e-mail share
// manager one after another, Cancel on the progress alert, the one result
// toast that closes every page, and Done on the edit page.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "camera_roll_photos.h"
#include "fw_file.h"
#include "recording_download_manager_view.h"
#include "share_run_fakes.h"
#include "share_screen_fixture.h"
#include "vq_alert_view.h"
#include "vql_loading_activity_alert.h"

namespace {

using fw::ui::IndexPath;

constexpr size_t kRunGroupSection = 2;

// A cloud photo, or a cloud video (type 4) with `video`.
VQLPhotoPtr runPhoto(bool video = false)
{
    auto p = std::make_shared<VQLPhoto>();
    p->setFileFormat(std::string(video ? "MOV" : "JPG"));
    p->setFileSize(1 << 20);
    return p;
}

bool isAlertButton(const fw::ui::View& view)
{
    return dynamic_cast<const VQAlertButton*>(&view) != nullptr;
}

class ShareActionsTest : public ShareRunFixture {
protected:
    void SetUp() override
    {
        ShareRunFixture::SetUp();
        VQLLoadingActivityAlert::resetForTesting();
        auto holiday = sharedAlbum("Holiday", "c1", {"a@x.io"});
        auto other = sharedAlbum("Other", "c3", {"b@y.io"});
        catalogue_->setGroups({shareGroup({holiday, other})});
    }
    void TearDown() override
    {
        manager_->gate.open();
        VQLLoadingActivityAlert::resetForTesting();
        ShareRunFixture::TearDown();
    }
    // The page pushed over an opener, as the content screens push it.
    std::shared_ptr<VQLOrvoShareViewController> push(std::shared_ptr<VQLOrvoShareViewController> page)
    {
        opener_ = std::make_shared<fw::ui::ViewController>();
        opener_->view()->setBackgroundColor(fw::ui::Color::whiteColor());
        nav_ = fw::ui::NavigationController::initWithRootViewController(opener_);
        // The result toast shows in the selected tab, as in the application.
        tabs_ = std::make_shared<fw::ui::TabBarController>();
        tabs_->setViewControllers({nav_});
        window_->setRootViewController(tabs_);
        driver_.advance(1.0);
        screen_ = std::move(page);
        nav_->pushViewController(screen_, true);
        driver_.advance(1.0);
        return screen_;
    }
    void typeRecipient(const std::string& address)
    {
        auto field = screen_->contactPickerView()->textField();
        ASSERT_TRUE(driver_.type(field, address));
        ASSERT_TRUE(driver_.pressReturn(field));
        driver_.advance(0.2);
    }
    void tick(size_t row)
    {
        ASSERT_TRUE(driver_.tapRow(screen_->shareTableView(), IndexPath{kRunGroupSection, row}));
        driver_.advance(0.2);
    }
    void tapShare()
    {
        ASSERT_TRUE(screen_->shareButtonItem()->isEnabled());
        ASSERT_TRUE(driver_.tap(screen_->shareButtonItem()));
    }
    // Cancel on the progress alert, its one button (index 0).
    void tapProgressCancel()
    {
        ASSERT_TRUE(loop_.drainUntil([&] { return driver_.alertWindowShowing(text("STRING_SHARING")) != nullptr; }));
        // Past the alert's show animation.
        driver_.advance(1.0);
        auto alert = driver_.alertWindowShowing(text("STRING_SHARING"));
        ASSERT_TRUE(alert);
        driver_.snapshotIfEnabled("share_progress_alert.png");
        const auto buttons = driver_.findAll(alert, {.type = isAlertButton});
        ASSERT_EQ(buttons.size(), 1u);
        ASSERT_TRUE(driver_.tap(buttons[0]));
        driver_.advance(0.2);
        EXPECT_TRUE(screen_->cancelShare());
    }
    // Until the page is gone and its toast is up.
    bool waitForClose()
    {
        const bool closed = loop_.drainUntil([&] { return driver_.topViewController() == opener_; });
        driver_.advance(1.0);
        return closed;
    }
    static std::string toast(const char* prefix, const char* suffix)
    {
        return "message = " + text(prefix) + " " + text(suffix);
    }
    // How many result toasts the log holds since the case began, whatever
    // their text.
    size_t resultToasts() const { return allResultToasts() - toastsBefore_; }
    void beginCase()
    {
        toastsBefore_ = allResultToasts();
        logBefore_ = app_log::textForTesting().size();
    }
    static size_t allResultToasts()
    {
        const std::string log = app_log::textForTesting();
        size_t count = 0;
        for (const char* prefix : {"STRING_SHARED", "STRING_EDIT"}) {
            const std::string line = "message = " + text(prefix) + " ";
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
                ++count;
            }
        }
        return count;
    }
    // Since the case began.
    bool logHas(const std::string& line) const
    {
        const std::string log = app_log::textForTesting();
        return log.find(line, logBefore_) != std::string::npos;
    }

    std::shared_ptr<fw::ui::ViewController> opener_;
    std::shared_ptr<fw::ui::TabBarController> tabs_;
    std::shared_ptr<VQLOrvoShareViewController> screen_;
    size_t toastsBefore_ = 0;
    size_t logBefore_ = 0;
};

// Typed recipients form one new album with the empty name; the cloud video
// stays behind; the page closes with the submit toast.
TEST_F(ShareActionsTest, TypedRecipientsShareTheirPhotosAsOneNewAlbum)
{
    push(VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {runPhoto(), runPhoto(true), runPhoto()},
                                                           VQLOrvoSharePageTypeSharePhotos));
    typeRecipient("ann@mail.io");
    typeRecipient("bob@mail.io");
    tapShare();
    ASSERT_TRUE(waitForClose());
    const auto shares = manager_->shares();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].photos, 2u);
    EXPECT_EQ(shares[0].emails, (std::vector<std::string>{"ann@mail.io", "bob@mail.io"}));
    EXPECT_TRUE(shares[0].createAlbum);
    EXPECT_EQ(shares[0].albumName, std::optional<std::string>(""));
    EXPECT_EQ(shares[0].albumId, std::nullopt);
    EXPECT_TRUE(logHas(toast("STRING_SHARED", "STRING_SUBMIT")));
    EXPECT_EQ(resultToasts(), 1u);
    EXPECT_FALSE(logHas("cannot show toast"));
    driver_.snapshotIfEnabled("share_result_toast.png");
    // The recipients are remembered for next time, and never logged.
    const auto stored = VQLOrvoShareManager::sharedInstance()->getContactsFromDatabase();
    EXPECT_NE(std::find(stored.begin(), stored.end(), std::string("ann@mail.io")), stored.end());
    EXPECT_FALSE(logHas("ann@mail.io"));
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
}

// Ticked albums go first, in the order they were ticked (an existing album
// is shared into, a created one is made), then the typed recipients.
TEST_F(ShareActionsTest, GroupsGoInOrderWithTheirOwnAlbumSettings)
{
    push(VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {runPhoto()}, VQLOrvoSharePageTypeSharePhotos));
    tick(1);
    ASSERT_TRUE(driver_.tapRow(screen_->shareTableView(), IndexPath{kRunGroupSection, 0}));
    driver_.advance(1.0);
    auto create = std::dynamic_pointer_cast<VQLOrvoShareViewController>(driver_.topViewController());
    ASSERT_TRUE(create);
    ASSERT_TRUE(driver_.type(create->albumNameTextField(), "Trip"));
    ASSERT_TRUE(driver_.type(create->contactPickerView()->textField(), "b@y.io"));
    ASSERT_TRUE(driver_.pressReturn(create->contactPickerView()->textField()));
    ASSERT_TRUE(driver_.tap(create->shareButtonItem()));
    driver_.advance(1.0);
    ASSERT_EQ(driver_.topViewController(), screen_);
    typeRecipient("cy@mail.io");
    tapShare();
    ASSERT_TRUE(waitForClose());
    const auto shares = manager_->shares();
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[0].albumName, std::optional<std::string>("Holiday"));
    EXPECT_FALSE(shares[0].createAlbum);
    EXPECT_EQ(shares[0].albumId, std::optional<std::string>("c1"));
    EXPECT_EQ(shares[0].emails, std::vector<std::string>{"a@x.io"});
    EXPECT_EQ(shares[1].albumName, std::optional<std::string>("Trip"));
    EXPECT_TRUE(shares[1].createAlbum);
    EXPECT_EQ(shares[1].albumId, std::nullopt);
    EXPECT_EQ(shares[1].emails, std::vector<std::string>{"b@y.io"});
    EXPECT_EQ(shares[2].albumName, std::optional<std::string>(""));
    EXPECT_TRUE(shares[2].createAlbum);
    EXPECT_EQ(shares[2].emails, std::vector<std::string>{"cy@mail.io"});
    EXPECT_TRUE(logHas(toast("STRING_SHARED", "STRING_SUBMIT")));
    EXPECT_EQ(resultToasts(), 1u);
}

// A failure or a Cancel in the first of two groups ends the run there: the
// second group never starts and one result toast tells which.
TEST_F(ShareActionsTest, FailureOrCancelInTheFirstGroupEndsTheRun)
{
    struct Case {
        const char* name;
        bool cancel;
        const char* suffix;
    };
    for (const Case& c : {Case{"failure", false, "STRING_FAIL"}, Case{"cancel", true, "STRING_CANCEL"}}) {
        SCOPED_TRACE(c.name);
        beginCase();
        manager_ = std::make_shared<ScriptedShareManager>();
        AppViews::installEmailShareManager(manager_);
        if (c.cancel) {
            manager_->onThreads = true;
            manager_->gate.close();
        } else {
            manager_->failAt = std::make_pair(size_t(0), size_t(1));
        }
        push(VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {runPhoto(), runPhoto()},
                                                               VQLOrvoSharePageTypeSharePhotos));
        tick(1);
        tick(2);
        tapShare();
        if (c.cancel) {
            ASSERT_TRUE(loop_.drainUntil([&] { return manager_->gate.hasWaiter(); }));
            tapProgressCancel();
            manager_->gate.open();
        }
        ASSERT_TRUE(waitForClose());
        driver_.advance(2.0);
        EXPECT_EQ(manager_->shares().size(), 1u);
        EXPECT_TRUE(logHas(toast("STRING_SHARED", c.suffix)));
        EXPECT_EQ(resultToasts(), 1u);
        EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
    }
}

// A run with nothing to send ends at once, Failed, instead of waiting for
// reports that never come: a ticked album whose photos are all cloud
// videos; a share-albums page without albums.
TEST_F(ShareActionsTest, RunWithNothingToSendEndsFailedAtOnce)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<VQLOrvoShareViewController>()> page;
        bool tickAlbum;
    };
    const std::vector<Case> cases = {
        {"only cloud videos",
         [] {
             return VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {runPhoto(true), runPhoto(true)},
                                                                      VQLOrvoSharePageTypeSharePhotos);
         },
         true},
        {"no album", [] { return VQLOrvoShareViewController::initShareAlbumPage({}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beginCase();
        push(c.page());
        if (c.tickAlbum) {
            tick(1);
        } else {
            typeRecipient("ann@mail.io");
        }
        tapShare();
        ASSERT_TRUE(waitForClose());
        EXPECT_TRUE(manager_->shares().empty());
        EXPECT_TRUE(logHas(toast("STRING_SHARED", "STRING_FAIL")));
        EXPECT_EQ(resultToasts(), 1u);
        EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
    }
}

// Every album of a share-albums page becomes a new album of its own name,
// with its own photos, for the chosen recipients.
TEST_F(ShareActionsTest, ShareAlbumsPageSharesEachAlbumWithItsOwnPhotos)
{
    auto first = sharedAlbum("First", "s1", {});
    first->photos = {runPhoto(), runPhoto(true), runPhoto()};
    auto second = sharedAlbum("Second", "s2", {});
    second->photos = {runPhoto()};
    push(VQLOrvoShareViewController::initShareAlbumPage({first, second}));
    typeRecipient("ann@mail.io");
    tapShare();
    ASSERT_TRUE(waitForClose());
    const auto shares = manager_->shares();
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].albumName, std::optional<std::string>("First"));
    EXPECT_EQ(shares[0].photos, 2u);
    EXPECT_EQ(shares[1].albumName, std::optional<std::string>("Second"));
    EXPECT_EQ(shares[1].photos, 1u);
    for (const auto& share : shares) {
        EXPECT_TRUE(share.createAlbum);
        EXPECT_EQ(share.emails, std::vector<std::string>{"ann@mail.io"});
    }
    EXPECT_TRUE(logHas(toast("STRING_SHARED", "STRING_SUBMIT")));
}

// Reports from the manager's threads while the main thread lays the page
// out: views change on the main queue only, and the run ends once.
TEST_F(ShareActionsTest, ReportsFromSeveralThreadsChangeViewsOnTheMainQueueOnly)
{
    manager_->onThreads = true;
    push(VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {runPhoto(), runPhoto(), runPhoto()},
                                                           VQLOrvoSharePageTypeSharePhotos));
    tick(1);
    tick(2);
    typeRecipient("ann@mail.io");
    tapShare();
    ASSERT_TRUE(loop_.drainUntil([&] {
        screen_->view()->setNeedsLayout();
        screen_->view()->layoutIfNeeded();
        return driver_.topViewController() == opener_;
    }));
    driver_.advance(1.0);
    EXPECT_EQ(manager_->shares().size(), 3u);
    EXPECT_EQ(resultToasts(), 1u);
    EXPECT_TRUE(fw::ui::takeListProgrammingErrors().empty());
}

// Done on the edit page: added recipients get the photos, removed ones
// lose them; the page reports a failure of either step.
TEST_F(ShareActionsTest, DoneSharesWithAddedAndUnsharesForRemovedRecipients)
{
    struct Case {
        const char* name;
        bool removeSecond;
        std::optional<std::string> add;
        bool addFails;
        std::optional<int32_t> unshared;
        std::vector<std::vector<std::string>> storedShares;
        size_t unshares;
        const char* suffix;
    };
    const std::vector<Case> cases = {
        {"delete one, add one", true, "new@mail.io", false, std::nullopt, {{"new@mail.io"}}, 1, "STRING_SUBMIT"},
        {"delete only", true, std::nullopt, false, std::nullopt, {{}}, 1, "STRING_SUBMIT"},
        {"add fails", true, "new@mail.io", true, std::nullopt, {{"new@mail.io"}}, 1, "STRING_FAIL"},
        {"unshare 1 of 2", true, std::nullopt, false, 1, {{}}, 1, "STRING_FAIL"},
        {"add only, fails", false, "new@mail.io", true, std::nullopt, {{"new@mail.io"}}, 0, "STRING_FAIL"},
        {"add a current recipient", false, "a@x.io", false, std::nullopt, {}, 0, "STRING_FAIL"},
        {"nothing changed", false, std::nullopt, false, std::nullopt, {}, 0, "STRING_FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beginCase();
        manager_ = std::make_shared<ScriptedShareManager>();
        manager_->storedShareFails = c.addFails;
        manager_->unshared = c.unshared;
        AppViews::installEmailShareManager(manager_);
        push(VQLOrvoShareViewController::initWithRecipientList(std::vector<std::string>{"a@x.io", "b@y.io"},
                                                               {runPhoto(), runPhoto()}, VQLOrvoSharePageTypeEditShareList));
        if (c.removeSecond) {
            ASSERT_TRUE(driver_.deleteRow(screen_->shareTableView(), IndexPath{1, 1}));
            driver_.advance(0.5);
        }
        if (c.add) {
            // Typed and left in the picker: Done takes it in.
            ASSERT_TRUE(driver_.type(screen_->contactPickerView()->textField(), *c.add));
        }
        auto done = screen_->navigationItem()->rightBarButtonItem();
        ASSERT_TRUE(done);
        ASSERT_TRUE(driver_.tap(done));
        ASSERT_TRUE(waitForClose());
        EXPECT_EQ(manager_->storedShares(), c.storedShares);
        const auto unshares = manager_->unshares();
        ASSERT_EQ(unshares.size(), c.unshares);
        if (!unshares.empty()) {
            EXPECT_EQ(unshares[0].recipients, std::vector<std::string>{"b@y.io"});
            EXPECT_EQ(unshares[0].photos, 2u);
        }
        EXPECT_TRUE(logHas(toast("STRING_EDIT", c.suffix)));
        EXPECT_EQ(resultToasts(), 1u);
        EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
        EXPECT_FALSE(logHas("new@mail.io"));
    }
}

// With the application's manager behind the page, a run that fails or is
// cancelled from the progress alert leaves no copy of a camera-roll photo.
TEST_F(ShareActionsTest, RunsEndedFromTheScreenLeaveNoCopyBehind)
{
    fw::testing::PhotoLibraryFixture library(root_);
    // The library answers on a worker, as the platform's does.
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault));
    library.addJpeg("IMG_1.JPG", {40, 30, "", 0});
    library.addJpeg("IMG_2.JPG", {40, 30, "", 0});
    std::map<std::string, VQLPhotoPtr> roll = cameraRollPhotos(library);
    ASSERT_EQ(roll.size(), 2u);
    VQLOrvoShareManager::installAppView();
    AppViews::installDownloadManager(std::make_shared<app_testing::RecordingDownloadManagerView>());
    const std::string folder = fw::FileManager::temporaryDirectory() + "/share";
    const auto folderEmpty = [&folder] {
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    };
    TestGate stored;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        beginCase();
        if (cancel) {
            facade_->setEditError("photoSharingShareFileByCompId", "ann@mail.io", nullptr);
            stored.close();
            facade_->setOnShareCall([&stored](const std::string& call) {
                if (call == "photoSharingStoreFile") {
                    stored.pass();
                }
            });
        } else {
            facade_->setEditError("photoSharingShareFileByCompId", "ann@mail.io",
                                  fw::Error::make("YubErrorDomain", -50000, fw::Dictionary{}));
        }
        push(VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {roll["IMG_1.JPG"], roll["IMG_2.JPG"]},
                                                               VQLOrvoSharePageTypeSharePhotos));
        typeRecipient("ann@mail.io");
        tapShare();
        if (cancel) {
            ASSERT_TRUE(loop_.drainUntil([&] { return stored.hasWaiter(); }));
            tapProgressCancel();
            stored.open();
        }
        ASSERT_TRUE(waitForClose());
        EXPECT_TRUE(loop_.drainUntil(folderEmpty));
        EXPECT_TRUE(logHas(toast("STRING_SHARED", cancel ? "STRING_CANCEL" : "STRING_FAIL")));
        EXPECT_EQ(resultToasts(), 1u);
        facade_->setOnShareCall(nullptr);
    }
}

// Cancel is the progress alert's own button: another alert with the same
// title and button texts cancels nothing.
TEST_F(ShareActionsTest, OnlyTheProgressAlertsCancelButtonCancels)
{
    push(VQLOrvoShareViewController::initShareAlbumPage({}));
    auto lookalike = VQAlertView::initWithTitle(text("STRING_SHARING"), std::string("\n\n"),
                                                std::weak_ptr<VQAlertViewDelegate>(), text("STRING_CANCEL"), {});
    screen_->alertViewClickedButtonAtIndex(*lookalike, 0);
    EXPECT_FALSE(screen_->cancelShare());
}

TEST_F(ShareActionsTest, RecipientsAsTextNameKnownContacts)
{
    push(VQLOrvoShareViewController::initShareAlbumPage({}));
    using List = std::optional<std::vector<std::string>>;
    EXPECT_EQ(screen_->getRecipientContacts(List{{"a@x.io", "zed@z.io"}}), std::optional<std::string>("Ann, zed@z.io"));
    EXPECT_EQ(screen_->getRecipientContacts(List{std::vector<std::string>{}}), std::optional<std::string>(""));
    EXPECT_EQ(screen_->getRecipientContacts(std::nullopt), std::nullopt);
}

} // namespace
