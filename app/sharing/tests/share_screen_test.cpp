// The e-mail share screen's pages and lists, driven by taps and swipes: the
// sections of each page type, recent recipients chosen and taken back, a
// current recipient deleted on the edit page.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fw_json.h"
#include "share_screen_fixture.h"

namespace {

using fw::ui::IndexPath;

// Drives the share screen through the page factories and the window of the base fixture, then
// compares sections, rows, headers and the selected recipients. Tests that need recent recipients
// seed them before the screen is made. After a tap or deletion the driver is advanced before the
// result is read. The last test needs no screen and checks only how sizes are written.
class ShareScreenTest : public ShareScreenFixture {
protected:
    // Recipients shared with before, `count` of them, the first the most
    // frequent.
    static void seedRecentRecipients(int count)
    {
        std::vector<std::pair<std::string, std::string>> contacts;
        for (int i = 0; i < count; ++i) {
            contacts.emplace_back("Name " + std::to_string(i), "r" + std::to_string(i) + "@mail.io");
        }
        seedContacts(contacts);
    }
    // The header label's text of a section of the screen's table.
    static std::string headerText(VQLOrvoShareViewController& screen, size_t section)
    {
        // Asks the controller itself for the header and takes the first label directly under it. A
        // section without a header or a label gives an empty text, so a comparison fails instead
        // of crashing.
        std::shared_ptr<fw::ui::View> header = screen.viewForHeaderInSection(*screen.shareTableView(), section);
        for (const auto& child : header ? header->subviews() : std::vector<std::shared_ptr<fw::ui::View>>{}) {
            if (auto label = std::dynamic_pointer_cast<fw::ui::Label>(child)) {
                return label->text();
            }
        }
        return "";
    }

};

using Sections = std::vector<std::string>;
const std::string kEmail = VQLOrvoShareViewCellSectionTypeEmail;
const std::string kHistory = VQLOrvoShareViewCellSectionTypeHistory;
const std::string kNewAlbum = VQLOrvoShareViewCellSectionTypeNewAlbum;
const std::string kGroup = VQLOrvoShareViewCellSectionTypeSharedGroup;

// Makes a page with no photos, albums or current recipients, so what it lists comes from its type
// and the seeded contacts. Types other than the two named go to the general initializer, which is
// told the type.
std::shared_ptr<VQLOrvoShareViewController> page(int32_t type)
{
    switch (type) {
    case VQLOrvoSharePageTypeShareAlbums:
        return VQLOrvoShareViewController::initShareAlbumPage({});
    case VQLOrvoSharePageTypeCreateAlbum:
        return VQLOrvoShareViewController::initCreateAlbumPage(
            std::make_shared<VQLOrvoShareViewController::AlbumList>());
    default:
        return VQLOrvoShareViewController::initWithRecipientList(std::nullopt, {}, type);
    }
}

TEST_F(ShareScreenTest, EachPageTypeHasItsSections)
{
    struct Case {
        int32_t type;
        int recent;
        Sections sections;
        size_t historyRows;
    };
    // With five recent recipients the photo page, which also lists groups, shows only three of
    // them, while the other two pages show all five. With none the history section is left out
    // altogether, not shown empty.
    const std::vector<Case> cases = {
        {VQLOrvoSharePageTypeSharePhotos, 5, {kEmail, kHistory, kGroup}, 3},
        {VQLOrvoSharePageTypeShareAlbums, 5, {kEmail, kHistory}, 5},
        {VQLOrvoSharePageTypeCreateAlbum, 5, {kNewAlbum, kEmail, kHistory}, 5},
        {VQLOrvoSharePageTypeSharePhotos, 0, {kEmail, kGroup}, 0},
        {VQLOrvoSharePageTypeShareAlbums, 0, {kEmail}, 0},
        {VQLOrvoSharePageTypeCreateAlbum, 0, {kNewAlbum, kEmail}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", recent " + std::to_string(c.recent));
        // Each case starts from an empty contacts database.
        const std::string database = VQLOrvoShareManager::sharedInstance()->databasePath();
        // The path is read before the reset, and the file is removed before seeding asks for the
        // shared manager again. Otherwise the recipients of the previous case would still count,
        // and the cases with 0 recent would show a history section.
        VQLOrvoShareManager::resetForTesting();
        std::filesystem::remove(database);
        seedRecentRecipients(c.recent);
        auto screen = show(page(c.type));
        EXPECT_EQ(screen->tableList(), c.sections);
        auto table = screen->shareTableView();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->numberOfSections(), c.sections.size());
        for (size_t s = 0; s < c.sections.size(); ++s) {
            // Row counts are compared only where a history section exists; its absence is already
            // covered by the comparison of the section list.
            if (c.sections[s] == kHistory) {
                EXPECT_EQ(table->numberOfRows(s), c.historyRows);
            }
        }
        ASSERT_TRUE(screen->shareButtonItem());
        // Nobody has been chosen yet, so there is nothing to share with.
        EXPECT_FALSE(screen->shareButtonItem()->isEnabled());
        if (c.type == VQLOrvoSharePageTypeSharePhotos && c.recent == 5) {
            driver_.snapshotIfEnabled("share_photos_page.png");
        }
    }
}

// A History row toggles its recipient: chosen (blue, a bubble), then taken
// out again (black, no bubble).
TEST_F(ShareScreenTest, HistoryRowTogglesItsRecipient)
{
    seedRecentRecipients(2);
    auto screen = show(page(VQLOrvoSharePageTypeShareAlbums));
    auto table = screen->shareTableView();
    const IndexPath row{1, 1};
    ASSERT_TRUE(driver_.tapRow(table, row));
    driver_.advance(0.5);
    // The choice of a recent recipient is reported, without the address.
    ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", 1));
    const auto reports = facade_->calls("sendEventWithEventType");
    // Exactly one report, and an assertion, because the next lines index into it.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].arguments[1].stringValue(), "orvo_share_contact");
    EXPECT_EQ(fw::JSON::write(reports[0].arguments[2]).value_or("").find("r1@mail.io"), std::string::npos);
    EXPECT_EQ(screen->selectedCount(), 1);
    EXPECT_EQ(screen->contactPickerView()->contactKeys(), std::vector<std::string>{"r1@mail.io"});
    auto cell = table->cellForRow(row);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "Name 1");
    EXPECT_EQ(cell->textLabel()->textColor(), fw::ui::Color::colorWithRed(0, 122 / 255.0, 1, 1));
    driver_.snapshotIfEnabled("share_history_chosen.png");

    ASSERT_TRUE(driver_.tapRow(table, row));
    driver_.advance(0.5);
    EXPECT_EQ(screen->selectedCount(), 0);
    EXPECT_TRUE(screen->contactPickerView()->contactKeys().empty());
    // Fetched anew, since the table may have replaced the row's cell when the choice changed.
    cell = table->cellForRow(row);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->textColor(), fw::ui::Color::blackColor());
}

// A tap off every row puts the keyboard away.
TEST_F(ShareScreenTest, TapOffTheRowsEndsEditing)
{
    // No contacts are seeded, so the table holds just the e-mail section and leaves room below it
    // for the tap.
    auto screen = show(page(VQLOrvoSharePageTypeShareAlbums));
    auto field = screen->contactPickerView()->textField();
    ASSERT_TRUE(driver_.tap(field));
    // Without this check the last expectation would also hold for a field that never took the
    // keyboard.
    ASSERT_TRUE(field->isFirstResponder());
    ASSERT_TRUE(driver_.tapAt(screen->shareTableView(), fw::ui::Point{100, 350}));
    driver_.advance(0.5);
    EXPECT_FALSE(field->isFirstResponder());
}

// Deletes the middle one of three, so the rows left show both that the right recipient went and
// that its neighbours kept their order. The count in the header has to follow from 3 to 2.
TEST_F(ShareScreenTest, EditPageDeletesACurrentRecipient)
{
    auto screen = show(VQLOrvoShareViewController::initWithRecipientList(
        std::vector<std::string>{"a@mail.io", "b@mail.io", "c@mail.io"}, {}, VQLOrvoSharePageTypeEditShareList));
    auto table = screen->shareTableView();
    // The entry section, then the current recipients.
    EXPECT_EQ(table->numberOfSections(), 2u);
    EXPECT_EQ(table->numberOfRows(1), 3u);
    EXPECT_EQ(headerText(*screen, 1), fw::substitute(text("STRING_CURRENT_RECIPIENTS_COUNT"), {fw::Value(3u)}));
    driver_.snapshotIfEnabled("share_edit_list.png");

    ASSERT_TRUE(driver_.deleteRow(table, IndexPath{1, 1}));
    driver_.advance(0.5);
    EXPECT_EQ(table->numberOfRows(1), 2u);
    EXPECT_EQ(headerText(*screen, 1), fw::substitute(text("STRING_CURRENT_RECIPIENTS_COUNT"), {fw::Value(2u)}));
    // The entry row (no text), then the recipients left.
    EXPECT_EQ(driver_.visibleRowTexts(table), (std::vector<std::string>{"", "a@mail.io", "c@mail.io"}));
}

// The catalogue posts its refresh from its own threads; the table changes
// on the main queue only (the lists report any call off it, and the driver
// fails the test on it).
TEST_F(ShareScreenTest, RefreshFromAWorkerThreadTouchesNoViewOffTheMainThread)
{
    seedRecentRecipients(1);
    auto screen = show(page(VQLOrvoSharePageTypeSharePhotos));
    std::thread poster([] {
        fw::NotificationCenter::defaultCenter()->postNotificationName(
            VQLOrvoShareViewController::kRefreshCompleteNotification);
    });
    // Joined before anything is checked, so the post has been delivered. The main thread is
    // blocked meanwhile: an observer that waited here for the main queue would hang the test.
    poster.join();
    // Read before the driver advances, so an error found here comes from the worker's post and not
    // from the later update on the main queue.
    EXPECT_TRUE(fw::ui::takeListProgrammingErrors().empty());
    driver_.advance(0.5);
    // The single seeded recipient is still listed once after the refresh.
    EXPECT_EQ(screen->shareTableView()->numberOfRows(1), 1u);

}

// The content screens and the viewer reach the pages through the installed
// e-mail share view.
TEST_F(ShareScreenTest, InstalledViewMakesTheSharePages)
{
    // Puts the real share manager behind the installed view, so the pages below come from its own
    // factories.
    VQLOrvoShareManager::installAppView();
    const auto view = AppViews::emailShareManager();
    const std::vector<std::shared_ptr<VQLPhoto>> photos = {std::make_shared<VQLPhoto>(),
                                                           std::make_shared<VQLPhoto>()};
    // Three albums against two photos: the number in the header tells which list reached the page.
    const std::vector<std::shared_ptr<VQLAlbum>> albums = {std::make_shared<VQLAlbum>(), std::make_shared<VQLAlbum>(),
                                                           std::make_shared<VQLAlbum>()};
    struct Case {
        const char* name;
        std::shared_ptr<fw::ui::ViewController> page;
        int32_t type;
        std::string title;
        std::string firstHeader;
    };
    const std::vector<Case> cases = {
        {"share photos", view->makeShareScreen(std::nullopt, photos, VQLOrvoSharePageTypeSharePhotos),
         VQLOrvoSharePageTypeSharePhotos, text("STRING_ORVO_SHARE"),
         fw::substitute(text("STRING_SHARE_ITEM_WITH"), {fw::Value(2u)})},
        {"edit share list",
         view->makeShareScreen(std::vector<std::string>{"a@mail.io", "b@mail.io"}, photos,
                               VQLOrvoSharePageTypeEditShareList),
         VQLOrvoSharePageTypeEditShareList, text("STRING_EDIT_SHARE_LIST"), text("STRING_ADD_NEW_RECIPIENTS")},
        {"share albums", view->makeShareAlbumScreen(albums), VQLOrvoSharePageTypeShareAlbums, text("STRING_ORVO_SHARE"),
         fw::substitute(text("STRING_SHARE_ITEM_WITH"), {fw::Value(3u)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view hands out plain view controllers; the cast proves the page is the share screen
        // and gives access to its type and table.
        auto screen = std::dynamic_pointer_cast<VQLOrvoShareViewController>(c.page);
        ASSERT_TRUE(screen);
        show(screen);
        EXPECT_EQ(screen->type(), c.type);
        EXPECT_EQ(screen->navigationItem()->title(), std::optional<std::string>(c.title));
        EXPECT_EQ(headerText(*screen, 0), c.firstHeader);
        if (c.type == VQLOrvoSharePageTypeEditShareList) {
            EXPECT_EQ(driver_.visibleRowTexts(screen->shareTableView()),
                      (std::vector<std::string>{"", "a@mail.io", "b@mail.io"}));
        }
    }
}

TEST_F(ShareScreenTest, TopSpaceFollowsTheSystemVersion)
{
    // One version on each side of the change: 6.1 gives no space and 8.0 gives 20. Where between
    // them the switch lies is not pinned down here.
    for (const auto& [version, space] : std::vector<std::pair<float, double>>{{6.1f, 0}, {8.0f, 20}}) {
        SCOPED_TRACE(version);
        // The application's one version test reads the delegate's version.
        shell_->osVersion_ = version;
        auto screen = show(page(VQLOrvoSharePageTypeShareAlbums));
        EXPECT_EQ(screen->scrollViewTopSpace(), space);
    }
}

// A value moves to the next unit only when it is above 1024: 1024 stays in bytes, while 1025 /
// 1024 = 1.001 is written as 1.0 KB. Scaled values carry a leading space that the byte form lacks,
// and the comparison is exact.
TEST(ShareScreenSizes, TransformedValue)
{
    EXPECT_EQ(VQLOrvoShareViewController::transformedValue(1024), "1024.0 bytes");
    EXPECT_EQ(VQLOrvoShareViewController::transformedValue(1025), " 1.0 KB");
    EXPECT_EQ(VQLOrvoShareViewController::transformedValue(1536), " 1.5 KB");
    // Three divisions by 1024 bring 3 * 2^30 down to 3.0. The ull suffix matters, as the product
    // does not fit a 32-bit int.
    EXPECT_EQ(VQLOrvoShareViewController::transformedValue(3ull << 30), " 3.0 GB");
}

} // namespace
