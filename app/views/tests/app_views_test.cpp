/*
 * Checks what AppViews answers for its view slots while they are empty and after a manager is
 * installed. With an empty slot the calls still land on something that returns a default or a
 * failure and logs the member's name one time; with a filled slot they reach the installed object.
 * Slots and log are shared by the whole process, so the fixture resets both around each test, and
 * the log counts hold only from that fresh start. One test uses the recorded engine manager
 * settings to see which URLs get the local service headers, and the last arms a global object
 * whose destructor calls the views during process exit.
 */
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_log.h"
#include "app_views.h"
#include "fake_app_engine_manager.h"
#include "fw_testing.h"
#include "recording_download_manager_view.h"
#include "shell_functions.h"
#include "test_support.h"

namespace {

// Counts the places where the part starts in the text. The search resumes one character after each
// match, so overlapping matches count too: "aa" is found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A static object whose destructor reaches the views, as a viewer still open
// when the process ends does. Statics end after main returns in the reverse
// order they were made, and this file's are made before the library's, so it
// ends after every static of the views' own.
struct ReachesViewsUntilExit {
    // Stays false in an ordinary run, so the destructor then does nothing when the test program
    // ends. The exit test sets it inside its child process only.
    bool armed = false;
    // An owning reference: members are destroyed after the destructor body, so the recorder is
    // still alive when the body reads its count.
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads;
    ~ReachesViewsUntilExit()
    {
        if (!armed) {
            return;
        }
        std::shared_ptr<CastManagerView> cast = AppViews::castManager();
        if (!cast) {
            // _Exit ends the process at once with a code of its own, since calling std::exit again
            // while exit is already running is undefined. Codes 3, 4 and 5 tell which check
            // failed, and each replaces the 0 the test expects.
            std::_Exit(3);
        }
        // The stand-in still answers, and says what is missing.
        if (cast->connectStatus() || cast->castStatus() != 0) {
            std::_Exit(4);
        }
        // The installed view is still the one answered.
        AppViews::downloadManager()->resumeDownload();
        // The exit test's own body calls only cleanAllData on the recorder, so a count of 1 can
        // come only from the call just above.
        if (downloads->count("resumeDownload") != 1) {
            std::_Exit(5);
        }
    }
};
ReachesViewsUntilExit g_reachesViewsUntilExit;

class AppViewsTest : public ::testing::Test {
protected:
    // The tests expect a count of exactly 1 for a log line, so neither text nor installed views
    // may carry over from an earlier test.
    void SetUp() override
    {
        app_log::resetForTesting();
        AppViews::resetForTesting();
    }
    void TearDown() override
    {
        // The views go first and the log last, so anything logged while the views are reset is
        // cleared as well.
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    // Made before SetUp and destroyed after TearDown, so it lasts through both resets.
    fw::testing::TempAppRoot root_;
};

TEST_F(AppViewsTest, UninstalledViewsAnswerDefaultsAndSayOnceWhatIsMissing)
{
    // The second round makes the same calls again. Answers must stay the same, while the log must
    // not grow: a line written per call would give a count of 2 below.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(VQLGetNetworkStatus(), 0);
        EXPECT_FALSE(VQLCanUseMobileNetwork());
        EXPECT_EQ(VQLGetCloudPCConnectionStatus(), 1);
        EXPECT_FALSE(VQLIsSystem6OrLater());
        // These two return nothing, so the log check at the end is the only evidence of their
        // answer.
        AppViews::downloadManager()->resumeDownload();
        AppViews::downloadManager()->removeAllCache(true);
        EXPECT_EQ(AppViews::facade()->getMediaServer(), nullptr);
        // Signed out: nobody, user 0.
        EXPECT_FALSE(AppViews::facade()->isLoggedIn());
        EXPECT_EQ(AppViews::facade()->getUserId(), 0u);
        fw::ErrorPtr error = AppViews::facade()->sendEventWithEventType("appEventTracking", "launch_ap", std::nullopt);
        // An assertion that stops the test, because the error is dereferenced on the next line.
        ASSERT_TRUE(error);
        EXPECT_LT(error->code(), 0);
        EXPECT_FALSE(AppViews::engineManager()->getLocalHostUrl());
    }
    const std::string log = app_log::textForTesting();
    for (const char* member :
         {"AppShellView::networkStatus", "AppShellView::canUseMobileNetwork", "AppShellView::cloudPCConnectionStatus",
          "AppShellView::osVersion", "DownloadManagerView::resumeDownload", "DownloadManagerView::removeAllCache",
          "AppFacadePort::getMediaServer", "AppFacadePort::isLoggedIn", "AppFacadePort::getUserId",
          "AppFacadePort::sendEventWithEventType", "AppEngineManagerPort::getLocalHostUrl"}) {
        EXPECT_EQ(occurrences(log, std::string(member) + ": called before its manager is installed"), 1u)
            << member << "\n"
            << log;
    }
}

// A screen asking the photo facade or the catalogue before they are installed
// gets the last call of a failed read, never a wait without end.
TEST_F(AppViewsTest, UninstalledPhotoListsEndAsFailedReads)
{
    std::vector<std::pair<bool, bool>> batches; // photos given, stop
    AppViews::photoManager()->getAllPhotosSortBy(
        0, false, [&](PhotoManagerView::PhotoList* photos, int32_t position, bool* stop) {
            EXPECT_EQ(position, 2147483647);
            batches.emplace_back(photos != nullptr, *stop);
        });
    AppViews::cloudPhotoManager()->getAllPhotosIsOfflineOnly(
        false, std::nullopt, PhotoOrder::AllNewest, [&](CloudPhotoManagerView::PhotoList* photos, int32_t, bool* stop) {
            batches.emplace_back(photos != nullptr, *stop);
        });
    // The comparison follows the calls directly, so both callbacks must have run before the calls
    // returned. Two entries mean one answer per list: no photos, with stop set to true.
    EXPECT_EQ(batches, (std::vector<std::pair<bool, bool>>{{false, true}, {false, true}}));
    // Starts empty so that three outcomes stay apart: no callback leaves it empty, a callback with
    // other values gives false, and the expected one gives true.
    std::optional<bool> finished;
    AppViews::photoManager()->getPhotosInLocalAlbum(
        nullptr, [&](bool* done, PhotoManagerView::PhotoList* photos) { finished = *done && photos == nullptr; });
    EXPECT_EQ(finished, true);
    EXPECT_FALSE(AppViews::photoManager()->downloadPhotos({}));
    EXPECT_NE(
        app_log::textForTesting().find("PhotoManagerView::getAllPhotosSortBy: called before its manager is installed"),
        std::string::npos);
}

TEST_F(AppViewsTest, AnInstalledViewIsAnsweredUntilTheSlotIsEmptiedAgain)
{
    auto downloads = std::make_shared<app_testing::RecordingDownloadManagerView>();
    AppViews::installDownloadManager(downloads);
    AppViews::downloadManager()->setDownloadPriorityQueue(-4, 2);
    ASSERT_EQ(downloads->calls().size(), 1u);
    EXPECT_EQ(downloads->calls()[0].arguments, (std::vector<fw::Value>{fw::Value(-4), fw::Value(2)}));

    // A null manager empties the slot. The test's own pointer keeps the recorder alive, so its
    // calls can still be read.
    AppViews::installDownloadManager(nullptr);
    AppViews::downloadManager()->cleanAllData();
    // Still the one call from before: cleanAllData did not reach the removed recorder.
    EXPECT_EQ(downloads->calls().size(), 1u);
    EXPECT_NE(
        app_log::textForTesting().find("DownloadManagerView::cleanAllData: called before its manager is installed"),
        std::string::npos);
}

TEST_F(AppViewsTest, LocalServiceHeadersGoOnlyToTheLocalService)
{
    auto manager = std::make_shared<app_testing::FakeAppEngineManager>();
    AppViews::installEngineManager(manager);
    manager->setLocalHostUrl(fw::URL::fromString("http://127.0.0.1:4711"));
    manager->setLocalHttpHeaders({{"X-zaz-local", "credential"}, {"X-ccd-ticket", "ticket"}});

    struct Case {
        const char* url;
        bool carries;
    };
    // Only the first URL agrees with the local host URL in scheme, host and port. The others
    // differ in port (4712), scheme (https), host name (localhost, though it usually names the
    // same machine), a port left out, and a foreign host on the same port.
    const Case cases[] = {
        {"http://127.0.0.1:4711/thumbnail?id=7", true},   {"http://127.0.0.1:4712/thumbnail?id=7", false},
        {"https://127.0.0.1:4711/thumbnail?id=7", false}, {"http://localhost:4711/thumbnail?id=7", false},
        {"http://127.0.0.1/thumbnail?id=7", false},       {"http://example.com:4711/thumbnail?id=7", false},
    };
    for (const Case& c : cases) {
        std::optional<fw::URL> url = fw::URL::fromString(c.url);
        ASSERT_TRUE(url) << c.url;
        std::optional<fw::URLRequest> request = localServiceRequest(*url);
        ASSERT_EQ(request.has_value(), c.carries) << c.url;
        if (request) {
            EXPECT_EQ(request->url, *url);
            // Asked for in lower case though it was set as "X-zaz-local", so the lookup has to
            // ignore case.
            EXPECT_EQ(request->valueForHTTPHeaderField("x-zaz-local"), "credential");
            EXPECT_EQ(request->valueForHTTPHeaderField("X-ccd-ticket"), "ticket");
        }
    }

    // Without a local host URL there is nothing to match, so even the address accepted above gets
    // no request.
    manager->setLocalHostUrl(std::nullopt); // no port known yet
    EXPECT_FALSE(localServiceRequest(*fw::URL::fromString("http://127.0.0.1:4711/thumbnail")));
}

TEST_F(AppViewsTest, TheLibraryWrapperTheUtilitiesAndTheAlertsSayTheyAreMissing)
{
    // Shared by both asset callbacks. Unlike the photo lists, these calls are expected to return
    // without running their callbacks at all.
    bool called = false;
    for (int round = 0; round < 2; ++round) {
        AppViews::assetsManager()->enumAllAssetsCameraRoll([&](bool, std::shared_ptr<VQLAlbum>) { called = true; });
        AppViews::assetsManager()->getAssetByURL(*fw::URL::fromString("assets-library://asset/asset.JPG?id=1"),
                                                 [&](fw::assets::AssetPtr) { called = true; });
        EXPECT_FALSE(AppViews::photoHandler()->hasCellular());
        EXPECT_FALSE(AppViews::photoHandler()->getAlbumCountStringFromAlbum(nullptr));
        AppViews::appShell()->showAlertView(std::string("title"), std::nullopt, std::string("OK"), {});
        AppViews::appShell()->showNoFreeSpace();
        AppViews::appShell()->presentCameraPicker(nullptr, nullptr);
    }
    EXPECT_FALSE(called);
    const std::string log = app_log::textForTesting();
    for (const char* member :
         {"AssetsManagerView::enumAllAssetsCameraRoll", "AssetsManagerView::getAssetByURL",
          "PhotoHandlerView::hasCellular", "PhotoHandlerView::getAlbumCountStringFromAlbum",
          "AppShellView::showAlertView", "AppShellView::showNoFreeSpace", "AppShellView::presentCameraPicker"}) {
        EXPECT_EQ(occurrences(log, std::string(member) + ": called before its manager is installed"), 1u)
            << member << "\n"
            << log;
    }
}

// Until the share screens and the facade's share reads are built, a
// deletion of shared photos and a shared list still answer once, as a
// failure, so a caller waiting for every answer is not left waiting.
TEST_F(AppViewsTest, SharedDeletionsAndListsAnswerOnceUntilBuilt)
{
    // Collects both kinds of answer in order: the count given to the deletion callback, and -1 as
    // this test's own mark for a list callback.
    std::vector<int32_t> removed;
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(AppViews::emailShareManager()->photoSharingDeleteFileList(
            {}, std::vector<std::string>{"r@x.org"}, [&](int32_t count) { removed.push_back(count); }));
        // Begins at 7 so that the 0 checked afterwards proves the call wrote to it.
        int32_t done = 7;
        EXPECT_FALSE(AppViews::photoManager()->deleteVirtualAlbum({}, &done));
        EXPECT_EQ(done, 0);
        AppViews::photoManager()->getAllSWMAlbumsSortBy(0,
                                                        [&](bool* finished, PhotoManagerView::ShareGroupList* groups) {
                                                            EXPECT_TRUE(*finished);
                                                            EXPECT_EQ(groups, nullptr);
                                                            removed.push_back(-1);
                                                        });
    }
    // Each round adds 0 and then -1. The callbacks answer again in the second round, although the
    // log line is written only in the first.
    EXPECT_EQ(removed, (std::vector<int32_t>{0, -1, 0, -1}));
    const std::string log = app_log::textForTesting();
    for (const char* member : {"EmailShareManagerView::photoSharingDeleteFileList",
                               "PhotoManagerView::deleteVirtualAlbum", "PhotoManagerView::getAllSWMAlbumsSortBy"}) {
        EXPECT_EQ(occurrences(log, std::string(member) + ": called before its manager is installed"), 1u)
            << member << "\n"
            << log;
    }
}

// The process ends while something that outlives the views' own statics
// still asks them: it finds the installed view or the stand-in, never a
// destroyed one (ASan reports a stand-in already gone).
TEST_F(AppViewsTest, AStaticStillFindsTheViewsAtExit)
{
    EXPECT_EXIT(
        {
            g_reachesViewsUntilExit.downloads = std::make_shared<app_testing::RecordingDownloadManagerView>();
            AppViews::installDownloadManager(g_reachesViewsUntilExit.downloads);
            AppViews::castManager()->castStatus();
            AppViews::downloadManager()->cleanAllData();
            g_reachesViewsUntilExit.armed = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
