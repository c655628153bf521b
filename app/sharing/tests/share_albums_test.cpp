// The share screen's shared albums, driven by taps: the user's named albums
// after the create row, an album created on the create page shown ticked
// and ticked and unticked by identity, the copy menu, the catalogue's
// refresh loading on one thread at a time, and the framed background.
#include <gtest/gtest.h>

#include <thread>

#include "call_log.h"
#include "fw_graphics.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text_input.h"
#include "share_run_fakes.h"
#include "share_screen_fixture.h"

namespace {

using fw::ui::IndexPath;

constexpr size_t kGroupSection = 2;

class ShareAlbumsTest : public ShareRunFixture {
protected:
    void SetUp() override
    {
        ShareRunFixture::SetUp();
        catalogue_->setGroups({shareGroup({sharedAlbum("Holiday", "c1", {"a@x.io", "zed@z.io"}),
                                           sharedAlbum("", "c2", {"a@x.io"})}),
                               shareGroup({sharedAlbum("Other", "c3", {"b@y.io"})})});
    }
    void TearDown() override
    {
        catalogue_->gate.open();
        ShareRunFixture::TearDown();
    }
    // The share-photos page pushed over an opener, as the content screens
    // push it.
    std::shared_ptr<VQLOrvoShareViewController> showSharePhotos()
    {
        auto opener = std::make_shared<fw::ui::ViewController>();
        nav_ = fw::ui::NavigationController::initWithRootViewController(opener);
        window_->setRootViewController(nav_);
        driver_.advance(1.0);
        screen_ = VQLOrvoShareViewController::initWithRecipientList(
            std::nullopt, {std::make_shared<VQLPhoto>()}, VQLOrvoSharePageTypeSharePhotos);
        nav_->pushViewController(screen_, true);
        driver_.advance(1.0);
        return screen_;
    }
    std::shared_ptr<fw::ui::TableView> table() const { return screen_->shareTableView(); }
    std::shared_ptr<VQLShareAlbumCell> albumCell(size_t row) const
    {
        return std::dynamic_pointer_cast<VQLShareAlbumCell>(table()->cellForRow(IndexPath{kGroupSection, row}));
    }
    std::vector<std::optional<std::string>> rowNames() const
    {
        std::vector<std::optional<std::string>> names;
        for (const auto& album : screen_->groupAlbumList()) {
            names.push_back(album->albumName());
        }
        return names;
    }

    std::shared_ptr<VQLOrvoShareViewController> screen_;
};

// An album created on the create page comes back ticked after the create
// row, in the colour of albums not shared yet, titled with the recipients'
// names; it ticks and unticks by identity, never twice in the list.
TEST_F(ShareAlbumsTest, CreatedAlbumComesBackTickedAndTicksByIdentity)
{
    showSharePhotos();
    EXPECT_EQ(rowNames(), (std::vector<std::optional<std::string>>{std::nullopt, "Holiday", "Other"}));
    ASSERT_TRUE(driver_.tapRow(table(), IndexPath{kGroupSection, 0}));
    driver_.advance(1.0);
    auto create = std::dynamic_pointer_cast<VQLOrvoShareViewController>(driver_.topViewController());
    ASSERT_TRUE(create);
    ASSERT_EQ(create->type(), VQLOrvoSharePageTypeCreateAlbum);
    EXPECT_EQ(create->createAlbumList(), screen_->createAlbumList());
    ASSERT_TRUE(driver_.type(create->albumNameTextField(), "Trip"));
    auto field = create->contactPickerView()->textField();
    for (const char* address : {"a@x.io", "b@y.io"}) {
        ASSERT_TRUE(driver_.type(field, address));
        ASSERT_TRUE(driver_.pressReturn(field));
    }
    ASSERT_TRUE(create->shareButtonItem()->isEnabled());
    ASSERT_TRUE(driver_.tap(create->shareButtonItem()));
    driver_.advance(1.0);

    ASSERT_EQ(driver_.topViewController(), screen_);
    EXPECT_EQ(rowNames(), (std::vector<std::optional<std::string>>{std::nullopt, "Trip", "Holiday", "Other"}));
    auto trip = albumCell(1);
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->detailLabel->text(), "Trip");
    EXPECT_EQ(trip->titleLabel->text(), "Ann, Bob");
    const fw::ui::Color unshared = fw::ui::Color::colorWithRed(88 / 255.0, 86 / 255.0, 214 / 255.0, 1);
    EXPECT_EQ(trip->titleLabel->textColor(), unshared);
    EXPECT_EQ(trip->detailLabel->textColor(), unshared);
    EXPECT_TRUE(trip->isBeSelected());
    EXPECT_TRUE(trip->selectionButton->isSelected());
    EXPECT_EQ(screen_->accessoryTypeForRowWithIndexPath(*table(), IndexPath{kGroupSection, 1}),
              fw::ui::TableViewCellAccessoryType::checkmark);
    // A shared album keeps its own colours; an unknown address shows as is.
    auto holiday = albumCell(2);
    ASSERT_TRUE(holiday);
    EXPECT_EQ(holiday->titleLabel->text(), "Ann, zed@z.io");
    EXPECT_EQ(holiday->detailLabel->textColor(), fw::ui::Color::colorWithRed(152 / 255.0, 152 / 255.0, 152 / 255.0, 1));
    EXPECT_TRUE(screen_->shareButtonItem()->isEnabled());
    EXPECT_TRUE(manager_->shares().empty());
    driver_.snapshotIfEnabled("share_photos_albums.png");

    // Tap: unticked; tap: ticked again, one entry; check box: unticked.
    ASSERT_TRUE(driver_.tapRow(table(), IndexPath{kGroupSection, 1}));
    driver_.advance(0.5);
    EXPECT_TRUE(screen_->selectedGroupArray().empty());
    EXPECT_FALSE(albumCell(1)->isBeSelected());
    EXPECT_FALSE(screen_->shareButtonItem()->isEnabled());
    ASSERT_TRUE(driver_.tapRow(table(), IndexPath{kGroupSection, 1}));
    driver_.advance(0.5);
    EXPECT_EQ(screen_->selectedGroupArray().size(), 1u);
    EXPECT_EQ(screen_->groupAlbumList().size(), 4u);
    ASSERT_TRUE(driver_.tap(albumCell(1)->selectionButton));
    driver_.advance(0.5);
    EXPECT_TRUE(screen_->selectedGroupArray().empty());
    EXPECT_FALSE(albumCell(1)->isBeSelected());
    // A shared album ticks by its collection id.
    ASSERT_TRUE(driver_.tapRow(table(), IndexPath{kGroupSection, 2}));
    driver_.advance(0.5);
    EXPECT_TRUE(albumCell(2)->isBeSelected());
    EXPECT_FALSE(albumCell(1)->isBeSelected());
}

TEST(ShareAlbumIdentity, SameShareAlbum)
{
    const VQLAlbumPtr created = sharedAlbum("Trip", std::nullopt, {});
    const VQLAlbumPtr emptyId = sharedAlbum("Trip", std::string(), {});
    const VQLAlbumPtr shared = sharedAlbum("Holiday", "c1", {});
    const VQLAlbumPtr again = sharedAlbum("Holiday again", "c1", {});
    struct Case {
        VQLAlbumPtr a;
        VQLAlbumPtr b;
        bool same;
    };
    const std::vector<Case> cases = {
        {created, created, true},  {created, sharedAlbum("Trip", std::nullopt, {}), false},
        {emptyId, emptyId, true},  {emptyId, sharedAlbum("Trip", std::string(), {}), false},
        {shared, again, true},     {shared, created, false},
        {shared, sharedAlbum("Holiday", "c2", {}), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VQLOrvoShareViewController::sameShareAlbum(cases[i].a, cases[i].b), cases[i].same);
        EXPECT_EQ(VQLOrvoShareViewController::sameShareAlbum(cases[i].b, cases[i].a), cases[i].same);
    }
}

// Copy on an album row puts its recipients on the pasteboard; the create
// row has no menu, and copy is the only action.
TEST_F(ShareAlbumsTest, CopyPutsTheAlbumsRecipientsOnThePasteboard)
{
    showSharePhotos();
    fw::ui::Pasteboard::general().resetForTesting();
    EXPECT_FALSE(screen_->shouldShowMenuForRowAtIndexPath(*table(), IndexPath{kGroupSection, 0}));
    EXPECT_TRUE(screen_->shouldShowMenuForRowAtIndexPath(*table(), IndexPath{kGroupSection, 1}));
    EXPECT_FALSE(screen_->shouldShowMenuForRowAtIndexPath(*table(), IndexPath{0, 0}));
    EXPECT_TRUE(screen_->canPerformAction(*table(), "copy:", IndexPath{kGroupSection, 1}));
    EXPECT_FALSE(screen_->canPerformAction(*table(), "paste:", IndexPath{kGroupSection, 1}));
    EXPECT_FALSE(screen_->canPerformAction(*table(), "copy:", IndexPath{kGroupSection, 0}));
    auto cell = albumCell(1);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->canBecomeFirstResponder());
    EXPECT_FALSE(cell->canPerformAction("cut:"));
    ASSERT_TRUE(cell->canPerformAction("copy:"));
    cell->copy();
    EXPECT_EQ(fw::ui::Pasteboard::general().string(), std::optional<std::string>("a@x.io,zed@z.io"));
}

// The catalogue's refresh for shared-by-me albums loads them on a thread of
// their own, one at a time; a refresh during a load is caught by the
// re-check at its end; other features change nothing.
TEST_F(ShareAlbumsTest, RefreshLoadsOnOneThreadAtATime)
{
    showSharePhotos();
    const size_t setupLoads = catalogue_->count("getAllSBMAlbumsSortBy");
    EXPECT_EQ(setupLoads, 1u);
    const auto post = [](int32_t feature) {
        std::thread([feature] {
            fw::Dictionary info;
            info[VQLOrvoShareViewController::kSyncFeatureKey] = fw::Value(feature);
            fw::NotificationCenter::defaultCenter()->postNotificationName(
                VQLOrvoShareViewController::kRefreshCompleteNotification, nullptr, info);
        }).join();
    };
    post(82);
    driver_.advance(0.5);
    EXPECT_EQ(catalogue_->count("getAllSBMAlbumsSortBy"), setupLoads);
    EXPECT_FALSE(screen_->isLoadingContent());

    catalogue_->gate.close();
    catalogue_->setGroups({shareGroup({sharedAlbum("New", "c9", {"b@y.io"})})});
    post(81);
    ASSERT_TRUE(catalogue_->gate.waitForWaiter());
    EXPECT_TRUE(screen_->isLoadingContent());
    post(81);
    // The catalogue has changed again since the load began.
    cloud_->updates = 1;
    EXPECT_EQ(catalogue_->count("getAllSBMAlbumsSortBy"), setupLoads + 1);
    catalogue_->gate.open();
    ASSERT_TRUE(loop_.drainUntil([&] {
        return catalogue_->count("getAllSBMAlbumsSortBy") == setupLoads + 2 && !screen_->isLoadingContent();
    }));
    driver_.advance(0.5);
    EXPECT_EQ(catalogue_->count("getAllSBMAlbumsSortBy"), setupLoads + 2);
    EXPECT_EQ(rowNames(), (std::vector<std::optional<std::string>>{std::nullopt, "New"}));
    EXPECT_TRUE(fw::ui::takeListProgrammingErrors().empty());
}

// A screen that goes while its load thread asks the catalogue is never
// reached by the answer.
TEST_F(ShareAlbumsTest, ScreenGoneWhileItsLoadRunsIsNotReached)
{
    showSharePhotos();
    catalogue_->gate.close();
    std::thread([] {
        fw::Dictionary info;
        info[VQLOrvoShareViewController::kSyncFeatureKey] = fw::Value(81);
        fw::NotificationCenter::defaultCenter()->postNotificationName(
            VQLOrvoShareViewController::kRefreshCompleteNotification, nullptr, info);
    }).join();
    ASSERT_TRUE(catalogue_->gate.waitForWaiter());
    std::weak_ptr<VQLOrvoShareViewController> weak = screen_;
    nav_->popViewController(false);
    driver_.advance(1.0);
    screen_.reset();
    ASSERT_TRUE(weak.expired());
    catalogue_->gate.open();
    driver_.advance(1.0);
    EXPECT_TRUE(weak.expired());
}

TEST(ShareAlbumBackground, DrawsAFilledRoundedFrame)
{
    auto background = fw::ui::create<CustomCellBackground>();
    fw::cg::RecordingContext context;
    {
        fw::ui::ContextScope scope(context);
        background->drawRect(fw::ui::Rect::make(0, 0, 100, 40));
    }
    using Call = fw::cg::RecordingContext::Call;
    std::vector<Call> kinds;
    std::optional<fw::ui::Color> stroke;
    std::optional<fw::ui::Color> fill;
    std::optional<double> width;
    for (const auto& entry : context.entries()) {
        kinds.push_back(entry.kind);
        if (entry.kind == Call::setStrokeColor) {
            stroke = entry.args.color;
        } else if (entry.kind == Call::setFillColor) {
            fill = entry.args.color;
        } else if (entry.kind == Call::setLineWidth) {
            width = entry.args.numbers.at(0);
        }
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), Call::saveGState);
    EXPECT_EQ(kinds.back(), Call::restoreGState);
    const auto stroked = std::find(kinds.begin(), kinds.end(), Call::strokePath);
    const auto filled = std::find(kinds.begin(), kinds.end(), Call::fillPath);
    ASSERT_NE(stroked, kinds.end());
    ASSERT_NE(filled, kinds.end());
    EXPECT_LT(stroked, filled);
    EXPECT_EQ(width, std::optional<double>(5));
    EXPECT_EQ(stroke, std::optional<fw::ui::Color>(fw::ui::Color::blackColor()));
    EXPECT_EQ(fill, std::optional<fw::ui::Color>(fw::ui::Color::colorWithRed(135 / 255.0, 206 / 255.0, 235 / 255.0, 1)));
}

} // namespace
