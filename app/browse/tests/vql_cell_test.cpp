// The content screens' cell as a user sees it: the progress ring, the
// download marks by source and status, the media badge, the selection
// column of list rows and the highlight; taps reach the selection and
// download buttons through a collection view on screen.
#include <memory>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "fw_ui_collection.h"
#include "vql_browse_content_screens.h"
#include "vql_cell.h"
#include "vql_frames.h"

namespace browse_test {
namespace {

using fw::ui::ControlState;
using fw::ui::imageNamed;

bool visible(const std::weak_ptr<fw::ui::Button>& b)
{
    auto button = b.lock();
    return button && !button->isHidden();
}

std::shared_ptr<VQLCell> gridCell(int32_t source)
{
    auto cell = VQLCell::fromNib(VQLCell::kGridCellNib);
    EXPECT_TRUE(cell);
    cell->setSourceType(source);
    return cell;
}

using CellTest = BrowseTest;

// The ring shows the frame of each full tenth below 100, nothing below 10,
// and never during an upload.
TEST_F(CellTest, ProgressRingShowsTheFrameOfEachTenth)
{
    struct Case {
        int32_t progress;
        int32_t uploadStatus;
        std::optional<std::string> image;
    };
    const std::vector<Case> cases{
        {9, 0, std::nullopt},
        {10, 0, "ico_photo_playing_01"},
        {95, 0, "ico_photo_playing_33"},
        {55, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        auto cell = gridCell(1);
        cell->setStatus(2);
        cell->setUploadStatus(c.uploadStatus);
        cell->setProgress(c.progress);
        auto ring = cell->downloadingButton.lock();
        ASSERT_TRUE(ring);
        const std::optional<fw::ui::Image> expected = c.image ? imageNamed(*c.image) : std::nullopt;
        for (ControlState state : {ControlState::normal, ControlState::highlighted, ControlState::selected}) {
            EXPECT_EQ(ring->imageForState(state), expected);
        }
    }
}

// A reused cell whose item reports the same percentage draws nothing new;
// frame 10 is never reached through a progress update.
TEST_F(CellTest, SameProgressAgainAndFullProgressLeaveTheRing)
{
    auto cell = gridCell(1);
    cell->setStatus(2);
    cell->setProgress(42);
    auto ring = cell->downloadingButton.lock();
    ring->setImage(std::nullopt, ControlState::normal);
    cell->setProgress(42);
    EXPECT_EQ(ring->imageForState(ControlState::normal), std::nullopt);
    cell->setProgress(100);
    EXPECT_EQ(ring->imageForState(ControlState::normal), std::nullopt);
}

// The marks by source and status: a shared item never shows a download,
// downloading or disconnect mark, a list cell never a download button.
TEST_F(CellTest, DownloadMarksFollowSourceAndStatus)
{
    struct Marks {
        bool mask, download, downloading, disconnect;
    };
    auto marks = [](const VQLCell& c) {
        return Marks{c.maskView.lock() && !c.maskView.lock()->isHidden(), visible(c.downloadButton),
                     visible(c.downloadingButton), visible(c.disconnectButton)};
    };
    const std::vector<std::pair<int32_t, Marks>> cloud{
        {0, {false, true, false, false}}, {1, {true, false, true, false}}, {2, {true, false, true, false}},
        {3, {false, false, false, false}}, {4, {false, false, false, true}},
    };
    for (const auto& [status, expected] : cloud) {
        SCOPED_TRACE(status);
        auto cell = gridCell(1);
        cell->setStatus(status);
        Marks m = marks(*cell);
        EXPECT_EQ(m.mask, expected.mask);
        EXPECT_EQ(m.download, expected.download);
        EXPECT_EQ(m.downloading, expected.downloading);
        EXPECT_EQ(m.disconnect, expected.disconnect);
    }
    for (int32_t source : {0, 2, 3, 4}) {
        for (int32_t status = 0; status <= 4; ++status) {
            SCOPED_TRACE(std::to_string(source) + "/" + std::to_string(status));
            auto cell = gridCell(1);
            cell->setStatus(0); // a reused cell that showed a cloud item
            cell->setSourceType(source);
            cell->setStatus(status);
            Marks m = marks(*cell);
            EXPECT_FALSE(m.download || m.downloading || m.disconnect || m.mask);
        }
    }
    auto row = VQLCell::fromNib(VQLCell::kListCellNib);
    ASSERT_TRUE(row);
    row->setSourceType(1);
    row->setStatus(0);
    EXPECT_FALSE(visible(row->downloadButton));
}

// A status the table does not know leaves the cloud item's marks as they are.
TEST_F(CellTest, UnknownCloudStatusKeepsTheMarks)
{
    auto cell = gridCell(1);
    cell->setStatus(0);
    cell->setStatus(7);
    EXPECT_TRUE(visible(cell->downloadButton));
    EXPECT_EQ(cell->status(), 7);
}

// A photo hides the badge and keeps its last picture for a later item.
TEST_F(CellTest, BadgeHidesForPhotosAndKeepsItsLastImage)
{
    auto cell = gridCell(1);
    auto badge = cell->indicator.lock();
    ASSERT_TRUE(badge);
    cell->setCellType(3);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->image(), imageNamed("ico_photo_freefocus"));
    cell->setCellType(1);
    EXPECT_TRUE(badge->isHidden());
    EXPECT_EQ(badge->image(), imageNamed("ico_photo_freefocus"));
    cell->setCellType(0);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->image(), imageNamed("ico_photo_video"));
    cell->setCellType(9);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->image(), imageNamed("ico_photo_video"));
}

// Leaving selection mode moves a list row's selection column 40 points left,
// out of sight; its other measures stay.
TEST_F(CellTest, SelectionColumnOfAListRowSlidesOutOfSight)
{
    auto row = VQLCell::fromNib(VQLCell::kListCellNib);
    ASSERT_TRUE(row);
    auto column = row->selectModeViewOnList.lock();
    ASSERT_TRUE(column);
    const fw::ui::Rect before = column->frame();
    row->setIsSelectMode(true);
    EXPECT_EQ(column->frame().origin.x, 0.0);
    row->setIsSelectMode(false);
    EXPECT_EQ(column->frame().origin.x, -40.0);
    EXPECT_EQ(column->frame().origin.y, before.origin.y);
    EXPECT_EQ(column->frame().size, before.size);
    EXPECT_TRUE(row->selectionButton.lock()->isHidden());
}

// A phone list row turns white with the white arrow while touched and paints
// its bounds in the highlight colour; released it goes back.
TEST_F(CellTest, HighlightedPhoneListRowTurnsWhiteOnTheHighlightColour)
{
    auto row = VQLCell::fromNib(VQLCell::kListCellNib);
    ASSERT_TRUE(row);
    row->setHighlighted(true);
    EXPECT_EQ(row->title()->textColor(), fw::ui::Color::whiteColor());
    EXPECT_EQ(row->arrowImageView.lock()->image(), imageNamed("ic_arrow_white"));
    EXPECT_FALSE(row->highLightView.lock()->isHidden());
    EXPECT_FALSE(row->highLightView.lock()->showCornerRadius());
    const fw::cg::Bitmap lit = drawn(*row);
    const fw::cg::Rgba p = lit.pixelAt(5, 5);
    EXPECT_EQ(p.red, 255);
    EXPECT_NEAR(p.green, 94, 1);
    EXPECT_NEAR(p.blue, 31, 1);

    row->setHighlighted(false);
    EXPECT_EQ(row->title()->textColor(), fw::ui::Color::blackColor());
    EXPECT_EQ(row->subTitle()->textColor(), fw::ui::Color::colorWithRed(0.502, 0.502, 0.502, 1.0));
    EXPECT_EQ(row->arrowImageView.lock()->image(), imageNamed("ic_arrow"));
    EXPECT_TRUE(row->highLightView.lock()->isHidden());
    EXPECT_EQ(drawn(*row).pixelAt(5, 5).alpha, 0);
}

// On a tablet a list row gets the rounded highlight frame and no fill.
TEST_F(CellTest, TabletListRowHighlightsWithRoundedFrameOnly)
{
    useScreen({768, 1024}, true);
    auto row = VQLCell::fromNib(VQLCell::kListCellNib);
    row->setHighlighted(true);
    EXPECT_TRUE(row->highLightView.lock()->showCornerRadius());
    EXPECT_EQ(row->title()->textColor(), fw::ui::Color::blackColor());
    EXPECT_EQ(drawn(*row).pixelAt(5, 5).alpha, 0);
}

// In debug mode a grid cell of a local item is outlined, a cloud item not.
TEST_F(CellTest, DebugOutlineMarksLocalItemsOnly)
{
    shell_->debugFlag_ = true;
    for (auto [source, colour] : {std::pair{0, fw::ui::Color::blueColor()}, std::pair{2, fw::ui::Color::redColor()}}) {
        auto cell = gridCell(source);
        drawn(*cell);
        EXPECT_EQ(cell->layer()->shadowOpacity(), 0.5);
        EXPECT_EQ(cell->layer()->shadowColor(), colour);
        EXPECT_TRUE(cell->layer()->shadowPath().has_value());
    }
    auto cloud = gridCell(1);
    drawn(*cloud);
    EXPECT_EQ(cloud->layer()->shadowOpacity(), 0.0);
    shell_->debugFlag_ = false;
    auto plain = gridCell(0);
    drawn(*plain);
    EXPECT_EQ(plain->layer()->shadowOpacity(), 0.0);
}

// The photo data source reaches the cell through its thumbnail view.
TEST_F(CellTest, DataSourceViewDrivesBadgeStatusAndPicture)
{
    auto cell = gridCell(1);
    PhotoThumbnailView& view = *cell;
    view.showVideoIcon();
    EXPECT_EQ(cell->indicator.lock()->image(), imageNamed("ico_photo_video"));
    view.showMPOIcon();
    EXPECT_EQ(cell->indicator.lock()->image(), imageNamed("ico_photo_multiangles"));
    view.hideVideoIcon();
    EXPECT_TRUE(cell->indicator.lock()->isHidden());
    view.setStatusButtonHidden(false);
    view.setStatusButtonEnabled(false);
    EXPECT_FALSE(cell->downloadButton.lock()->isEnabled());
    auto picture = imageNamed("ic_selectphoto");
    view.setDispalyThumbnail(picture);
    EXPECT_EQ(cell->imageView()->image(), picture);
    view.setImageViewContentMode(1);
    EXPECT_EQ(cell->imageView()->contentMode(), fw::ui::ContentMode::scaleAspectFit);
    view.resetDefaultImage();
    EXPECT_EQ(cell->imageView()->image(), imageNamed("img_photo_default"));
}

// ---- on screen --------------------------------------------------------------------------

struct RecordingCellDelegate : VQLCellDelegate {
    uint32_t optionalMethods() const override { return answers ? 1u : 0u; }
    void clickSaveToCloudPC(VQLCell& cell) override { pressed.push_back(cell.tag()); }
    bool answers = true;
    std::vector<int64_t> pressed;
};

// A grid page of cloud items with the cells of the content screens, and a
// list page of albums.
class CellPage : public fw::ui::ViewController,
                 public fw::ui::CollectionViewDataSource,
                 public fw::ui::CollectionViewDelegateFlowLayout {
public:
    explicit CellPage(bool list) : list_(list) {}
    void viewDidLoad() override
    {
        auto layout = std::make_shared<fw::ui::CollectionViewFlowLayout>();
        layout->setItemSize(list_ ? fw::ui::Size{375, 80} : fw::ui::Size{90, 90});
        layout->setMinimumInteritemSpacing(2);
        layout->setMinimumLineSpacing(list_ ? 0 : 2);
        collection = fw::ui::create<fw::ui::CollectionView>(layout);
        collection->setFrame(view()->bounds());
        collection->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
        collection->setBackgroundColor(fw::ui::Color::whiteColor());
        view()->addSubview(collection);
        collection->setDataSource(std::dynamic_pointer_cast<CollectionViewDataSource>(shared_from_this()));
        collection->setDelegate(std::dynamic_pointer_cast<CollectionViewDelegate>(shared_from_this()));
    }
    size_t numberOfItemsInSection(fw::ui::CollectionView&, size_t) override { return 8; }
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& c,
                                                                       const fw::ui::IndexPath& indexPath) override
    {
        auto cell = VQLCell::dequeue(c, list_ ? VQLCell::kListCellNib : VQLCell::kGridCellNib, indexPath);
        const auto item = static_cast<int32_t>(indexPath.item());
        cell->setTag(item);
        cell->delegate = delegate;
        cell->setIsSelectMode(selectMode);
        cell->setIsSelected(false);
        if (list_) {
            cell->title()->setText("Album " + std::to_string(item));
            cell->subTitle()->setText(std::to_string(item * 3) + " photos");
            return cell;
        }
        cell->setSourceType(item < 6 ? 1 : 3);
        cell->setCellType(item % 5);
        cell->setStatus(item % 5);
        cell->setProgress(item * 15);
        return cell;
    }
    std::shared_ptr<VQLCell> cellAt(size_t item)
    {
        return std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(fw::ui::IndexPath::forItem(item, 0)));
    }

    std::shared_ptr<fw::ui::CollectionView> collection;
    std::weak_ptr<VQLCellDelegate> delegate;
    bool selectMode = false;

private:
    bool list_;
};

class CellOnScreenTest : public BrowseTest {
protected:
    std::shared_ptr<CellPage> show(bool list)
    {
        auto page = std::make_shared<CellPage>(list);
        page->delegate = delegate_;
        root_->presentViewController(page, false, nullptr);
        driver_.settle();
        return page;
    }
    std::shared_ptr<RecordingCellDelegate> delegate_ = std::make_shared<RecordingCellDelegate>();
};

// Tapping the download mark of a cloud item tells the screen which cell it
// was; a screen that does not listen is not called.
TEST_F(CellOnScreenTest, DownloadButtonTellsTheScreenTheCell)
{
    auto page = show(false);
    snapshot("cell_grid.png");
    auto cell = page->cellAt(5); // cloud, status 0
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver_.tap(cell->downloadButton.lock()));
    EXPECT_EQ(delegate_->pressed, std::vector<int64_t>{5});
    delegate_->answers = false;
    ASSERT_TRUE(driver_.tap(cell->downloadButton.lock()));
    EXPECT_EQ(delegate_->pressed, std::vector<int64_t>{5});
}

// In selection mode a touch on the thumbnail flips its mark, and the download
// mark takes no touch.
TEST_F(CellOnScreenTest, SelectionModeTapFlipsTheMarkAndDownloadIsOff)
{
    auto page = std::make_shared<CellPage>(false);
    page->selectMode = true;
    page->delegate = delegate_;
    root_->presentViewController(page, false, nullptr);
    driver_.settle();
    auto cell = page->cellAt(0);
    ASSERT_TRUE(cell);
    auto selection = cell->selectionButton.lock();
    ASSERT_TRUE(driver_.tap(selection));
    EXPECT_TRUE(cell->isSelected());
    EXPECT_TRUE(selection->isSelected());
    EXPECT_EQ(selection->imageForState(ControlState::selected), imageNamed("ic_selectphoto"));
    EXPECT_EQ(selection->imageForState(ControlState::normal), std::nullopt);
    driver_.settle();
    snapshot("cell_grid_selected.png");
    EXPECT_FALSE(cell->downloadButton.lock()->isEnabled());
    ASSERT_TRUE(driver_.tap(selection));
    EXPECT_FALSE(cell->isSelected());
    EXPECT_TRUE(delegate_->pressed.empty());
}

TEST_F(CellOnScreenTest, ListRowsShowTitleSubtitleAndArrow)
{
    auto page = show(true);
    snapshot("cell_list.png");
    auto row = page->cellAt(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title()->text(), "Album 1");
    EXPECT_FALSE(row->arrowImageView.lock()->isHidden());
    EXPECT_EQ(row->selectModeViewOnList.lock()->frame().origin.x, -40.0);
}

// The album lists of the first run dequeue their rows through the screen
// factory: once the browse screens are installed, the rows are this cell.
TEST_F(CellOnScreenTest, FactoryDequeuesTheListCell)
{
    VQLBrowseContentScreens::install();
    auto collection = fw::ui::create<fw::ui::CollectionView>(std::make_shared<fw::ui::CollectionViewFlowLayout>());
    auto cell = AppViews::contentScreens()->dequeueListCell(collection, fw::ui::IndexPath::forItem(0, 0));
    auto row = std::dynamic_pointer_cast<VQLCell>(cell);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->type(), 1);
    auto list = std::dynamic_pointer_cast<ListCell>(cell);
    ASSERT_TRUE(list && list->title() && list->subTitle() && list->imageView());
}

} // namespace
} // namespace browse_test
