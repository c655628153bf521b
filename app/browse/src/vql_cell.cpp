/*
 * Builds and drives one collection cell class in two shapes, a grid thumbnail (type 0) and a list
 * row (type 1). Two builder functions, registered as nibs, create the views, add them to the
 * content view, which keeps them alive, and store them in outlets that are locked before use and
 * may be empty. Source, status and progress are held in the cell; setStatus looks the first two up
 * in kStateTable to pick the visible marks, so the source has to be set before the status. A
 * recycled cell keeps its old marks until the setters run again.
 */
#include "vql_cell.h"

#include <array>

#include "app_log.h"
#include "browse_support.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "shell_functions.h"
#include "vql_frames.h"
#include "vql_photo.h"
#include "vql_small_views.h"

using namespace fw::ui;

namespace {

constexpr double kGridSide = 100;
constexpr double kListHeight = 80;
constexpr double kListWidth = 320;
constexpr double kSelectColumnWidth = 40;
constexpr double kMarkSide = 30;

Color highlightColour()
{
    return Color::colorWithRed(1.0, 0.369, 0.122, 1.0);
}

// What a grid cell shows for its source and download status. A cell of a
// source the table does not name, or a cloud status outside it, is left
// as it is (`keep`).
enum class Mark : uint8_t { hide, show, keep };
struct StateRow {
    int32_t source; // 1 cloud, 3 shared; -1 every other source
    int32_t status; // -1 any
    Mark mask, download, downloading, disconnect;
    bool clearRing; // the downloading button's three images are cleared
};
// At most one of the download, downloading and disconnect marks is shown per row, which matters
// because the three buttons share one corner of the thumbnail. A row for a new source has to stand
// before the -1 row, and unless stateRow's exclusion names that source too, a status its rows lack
// falls through to the -1 row.
constexpr std::array<StateRow, 8> kStateTable{{
    {3, -1, Mark::hide, Mark::hide, Mark::hide, Mark::hide, false},
    {4, -1, Mark::hide, Mark::hide, Mark::hide, Mark::hide, false},
    {1, 0, Mark::hide, Mark::show, Mark::hide, Mark::hide, false},
    {1, 1, Mark::show, Mark::hide, Mark::show, Mark::hide, true},
    {1, 2, Mark::show, Mark::hide, Mark::show, Mark::hide, false},
    {1, 3, Mark::hide, Mark::hide, Mark::hide, Mark::hide, false},
    {1, 4, Mark::hide, Mark::hide, Mark::hide, Mark::show, false},
    {-1, -1, Mark::hide, Mark::hide, Mark::hide, Mark::hide, false},
}};

// Source 1 with status 2 passes the rows for sources 3 and 4 and for status 0 and 1, then stops at
// the row showing mask and ring. Source 0 ends at the -1 row. Source 1 with status 7 gets null,
// and setStatus then leaves the marks as they were.
const StateRow* stateRow(int32_t source, int32_t status)
{
    for (const StateRow& row : kStateTable) {
        if (row.source == -1 && source != 1 && source != 3 && source != 4) {
            return &row;
        }
        if (row.source == source && (row.status == -1 || row.status == status)) {
            return &row;
        }
    }
    return nullptr; // a cloud item of a status the table does not know
}

void applyMark(const std::shared_ptr<View>& view, Mark layer)
{
    if (view && layer != Mark::keep) {
        view->setHidden(layer == Mark::hide);
    }
}

// The frames of the ring, one per tenth of the progress.
constexpr std::array<const char*, 11> kRingFrames{
    nullptr,
    "ico_photo_playing_01",
    "ico_photo_playing_07",
    "ico_photo_playing_12",
    "ico_photo_playing_16",
    "ico_photo_playing_20",
    "ico_photo_playing_23",
    "ico_photo_playing_27",
    "ico_photo_playing_30",
    "ico_photo_playing_33",
    "ico_photo_playing_36",
};

std::optional<std::string> badgeImage(int32_t cellType)
{
    switch (cellType) {
    case 0:
        return "ico_photo_video";
    case 2:
        return "ico_photo_multiangles";
    case 3:
        return "ico_photo_freefocus";
    case 4:
        return "ico_photo_sound";
    default:
        return std::nullopt;
    }
}

// The flexible left and top margins hold the button at its distance from the lower right corner
// when the cell is resized.
std::shared_ptr<Button> markButton(const Rect& frame, const char* image)
{
    auto button = create<Button>();
    button->setFrame(frame);
    button->setImage(imageNamed(image), ControlState::normal);
    button->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleTopMargin);
    return button;
}

// The wiring both nibs share: the selection button's touch-down and the
// download button's touch-up reach the cell, which the buttons hold weakly.
void connectActions(const std::shared_ptr<VQLCell>& cell)
{
    // Outlets that are still empty are skipped silently, so the builders have to assign both
    // buttons before calling this.
    if (auto selection = cell->selectionButton.lock()) {
        selection->addTarget(cell, [](VQLCell& c, Control&) { c.selectionButtonTouchDown(); }, ControlEvent::touchDown);
    }
    if (auto download = cell->downloadButton.lock()) {
        download->addTarget(cell, [](VQLCell& c, Control&) { c.downloadButtonTouchUpInside(); },
                            ControlEvent::touchUpInside);
    }
}

std::shared_ptr<View> buildGridCell()
{
    auto cell = create<VQLCell>();
    cell->setType(0);
    cell->setFrame(Rect::make(0, 0, kGridSide, kGridSide));
    // The content view follows the cell only at its next layout; the nib's
    // views are placed in it at the nib's size.
    auto content = cell->contentView();
    content->setFrame(cell->bounds());
    const unsigned fill = AutoresizingFlexibleWidth | AutoresizingFlexibleHeight;

    auto image = create<ImageView>(imageNamed(browse::kDefaultThumbnail));
    image->setFrame(Rect::make(0, 0, kGridSide, kGridSide));
    image->setAutoresizingMask(fill);
    image->setContentMode(ContentMode::scaleAspectFill);
    image->setClipsToBounds(true);
    auto mask = create<ImageView>();
    mask->setFrame(Rect::make(0, 0, kGridSide, kGridSide));
    mask->setAutoresizingMask(fill);
    mask->setBackgroundColor(Color::blackColor().withAlpha(0.5));
    mask->setHidden(true);
    auto badge = create<ImageView>(imageNamed("ico_photo_video"));
    badge->setFrame(Rect::make(4, kGridSide - 24, 20, 20));
    badge->setAutoresizingMask(AutoresizingFlexibleTopMargin);
    badge->setHidden(true);
    auto shared = create<ImageView>(imageNamed("ico_orvo_shared"));
    shared->setFrame(Rect::make(4, 4, 20, 20));
    shared->setHidden(true);
    const Rect corner = Rect::make(kGridSide - kMarkSide - 2, kGridSide - kMarkSide - 2, kMarkSide, kMarkSide);
    auto download = markButton(corner, "ico_photo_download");
    download->setHidden(true);
    auto downloading = markButton(corner, "ico_photo_playing_01");
    // markButton needs an image name, so the picture is taken off again here; the ring stays blank
    // until updateBtnProgress picks a frame.
    downloading->setImage(std::nullopt, ControlState::normal);
    downloading->setHidden(true);
    auto progress = markButton(corner, "ico_photo_playing_01");
    progress->setHidden(true);
    auto disconnect = markButton(corner, "ico_photo_disconnect");
    disconnect->setHidden(true);
    auto highlight = create<VQLHightLightView>();
    highlight->setFrame(Rect::make(0, 0, kGridSide, kGridSide));
    highlight->setAutoresizingMask(fill);
    // Once shown, the overlay covers the whole cell and would otherwise take the touches meant for
    // the views under it.
    highlight->setUserInteractionEnabled(false);
    highlight->setHidden(true);
    // The selection mark covers the whole thumbnail, so a tap anywhere on it
    // selects in selection mode.
    auto selection = create<Button>();
    selection->setFrame(Rect::make(0, 0, kGridSide, kGridSide));
    selection->setAutoresizingMask(fill);
    selection->setHidden(true);

    // Later subviews lie on top, so the selection button comes last to receive taps ahead of the
    // corner buttons.
    for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{
             image, mask, badge, shared, download, downloading, progress, disconnect, highlight, selection}) {
        content->addSubview(v);
    }
    cell->imageViewOutlet = image;
    cell->maskView = mask;
    cell->indicator = badge;
    cell->orvoSharedIcon = shared;
    cell->downloadButton = download;
    cell->downloadingButton = downloading;
    cell->progressButton = progress;
    cell->disconnectButton = disconnect;
    cell->highLightView = highlight;
    cell->selectionButton = selection;
    connectActions(cell);
    return cell;
}

std::shared_ptr<View> buildListCell()
{
    auto cell = create<VQLCell>();
    cell->setType(1);
    cell->setFrame(Rect::make(0, 0, kListWidth, kListHeight));
    cell->setBackgroundColor(Color::whiteColor());
    // The content view follows the cell only at its next layout; the nib's
    // views are placed in it at the nib's size.
    auto content = cell->contentView();
    content->setFrame(cell->bounds());

    auto column = create<View>();
    // The column waits at kHiddenSelectColumnX until setIsSelectMode moves it to x = 0; the
    // selection button is its child and moves with it.
    column->setFrame(Rect::make(VQLCell::kHiddenSelectColumnX, 0, kSelectColumnWidth, kListHeight));
    auto selection = create<Button>();
    selection->setFrame(Rect::make(0, 0, kSelectColumnWidth, kListHeight));
    selection->setHidden(true);
    column->addSubview(selection);
    auto image = create<ImageView>(imageNamed(browse::kDefaultThumbnail));
    image->setFrame(Rect::make(10, 5, 70, 70));
    image->setContentMode(ContentMode::scaleAspectFill);
    image->setClipsToBounds(true);
    auto shared = create<ImageView>(imageNamed("ico_orvo_shared"));
    shared->setFrame(Rect::make(12, 53, 20, 20));
    shared->setHidden(true);
    auto title = create<Label>();
    title->setFrame(Rect::make(92, 14, 190, 24));
    title->setFont(Font::boldSystemFont(16));
    title->setTextColor(Color::blackColor());
    title->setAutoresizingMask(AutoresizingFlexibleWidth);
    auto subTitle = create<Label>();
    subTitle->setFrame(Rect::make(92, 42, 190, 20));
    subTitle->setFont(Font::systemFont(13));
    subTitle->setTextColor(Color::colorWithRed(0.502, 0.502, 0.502, 1.0));
    subTitle->setAutoresizingMask(AutoresizingFlexibleWidth);
    auto arrow = create<ImageView>(imageNamed("ic_arrow"));
    arrow->setFrame(Rect::make(kListWidth - 28, (kListHeight - 16) / 2, 10, 16));
    arrow->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    auto download = markButton(Rect::make(kListWidth - 70, 25, kMarkSide, kMarkSide), "ico_photo_download");
    download->setHidden(true);
    auto highlight = create<VQLHightLightView>();
    highlight->setFrame(Rect::make(0, 0, kListWidth, kListHeight));
    highlight->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    highlight->setUserInteractionEnabled(false);
    highlight->setHidden(true);

    for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{
             column, image, shared, title, subTitle, arrow, download, highlight}) {
        content->addSubview(v);
    }
    // The list shape has no mask, badge, ring, progress or disconnect view, so those outlets stay
    // empty and code using them has to test the lock.
    cell->selectModeViewOnList = column;
    cell->selectionButton = selection;
    cell->imageViewOutlet = image;
    cell->orvoSharedIcon = shared;
    cell->titleLabel = title;
    cell->subTitleLabel = subTitle;
    cell->arrowImageView = arrow;
    cell->downloadButton = download;
    cell->highLightView = highlight;
    connectActions(cell);
    return cell;
}

bool onTablet()
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
}

} // namespace

namespace browse {

// There are three results: false for a frame outside 0 to 10, with name untouched; true without a
// name for frame 0, meaning a blank ring; true with a name for the rest. Frame 4 gives
// ico_photo_playing_16.
bool ringFrameImage(int32_t frame, std::optional<std::string>& name)
{
    if (frame < 0 || frame >= static_cast<int32_t>(kRingFrames.size())) {
        return false;
    }
    name = kRingFrames[static_cast<size_t>(frame)] ? std::optional<std::string>(kRingFrames[static_cast<size_t>(frame)])
                                                   : std::nullopt;
    return true;
}

} // namespace browse

void VQLCell::registerNibs()
{
    browse::registerNibOnce(kGridCellNib, [](NibConnector&) { return buildGridCell(); });
    browse::registerNibOnce(kListCellNib, [](NibConnector&) { return buildListCell(); });
}

std::shared_ptr<VQLCell> VQLCell::fromNib(const std::string& nibName)
{
    registerNibs();
    return std::dynamic_pointer_cast<VQLCell>(browse::loadNib(nibName));
}

// The nib name doubles as the reuse identifier, which keeps grid and list cells in separate reuse
// pools. The collection has to know the nib before the dequeue, hence the registration on each
// call. The cast yields null if another cell class comes back.
std::shared_ptr<VQLCell> VQLCell::dequeue(CollectionView& collection, const std::string& nibName,
                                          const IndexPath& indexPath)
{
    registerNibs();
    collection.registerNib(nibName, nibName);
    return std::dynamic_pointer_cast<VQLCell>(collection.dequeueReusableCell(nibName, indexPath));
}

// ---- selection --------------------------------------------------------------------------

void VQLCell::setIsSelectMode(bool mode)
{
    // Leaving the mode keeps isSelected_ as it is; a caller that wants the selection cleared calls
    // setIsSelected(false) as well.
    isSelectMode_ = mode;
    if (auto selection = selectionButton.lock()) {
        selection->setHidden(!mode);
    }
    // In the list row the selection button covers just the left column, so the download button
    // would still react to taps during selection if it were not switched off.
    if (auto download = downloadButton.lock()) {
        download->setUserInteractionEnabled(!mode);
        download->setEnabled(!mode);
    }
    if (auto column = selectModeViewOnList.lock()) {
        Rect frame = column->frame();
        frame.origin.x = mode ? 0.0 : kHiddenSelectColumnX;
        column->setFrame(frame);
    }
    setNeedsLayout();
}

// Flag and button change together here; writing isSelected_ directly would leave the mark out of
// step. layoutSubviews gives the button an image for the selected state alone, so an unselected
// cell shows no mark.
void VQLCell::setIsSelected(bool selected)
{
    isSelected_ = selected;
    if (auto selection = selectionButton.lock()) {
        selection->setSelected(selected);
        selection->setNeedsLayout();
    }
}

void VQLCell::selectionButtonTouchDown()
{
    setIsSelected(!isSelected_);
}

// Bit 0 of optionalMethods() announces that the listener handles clickSaveToCloudPC: a mask of 3
// leads to the call, a mask of 2 does not. A delegate that no longer exists is skipped.
void VQLCell::downloadButtonTouchUpInside()
{
    auto listener = delegate.lock();
    if (listener && (listener->optionalMethods() & 1u) != 0) {
        listener->clickSaveToCloudPC(*this);
    }
}

// ---- highlight --------------------------------------------------------------------------

void VQLCell::setHighlighted(bool highlighted)
{
    // The base class is told first, since drawRect asks isHighlighted() on the next redraw. A list
    // row on a tablet then gets the overlay with rounded corners and keeps its text colours, a
    // list row elsewhere gets white text and a white arrow over the colour drawRect fills in, and
    // a grid cell shows its overlay.
    CollectionViewCell::setHighlighted(highlighted);
    auto frame = highLightView.lock();
    if (highlighted) {
        if (frame) {
            frame->setHidden(false);
            frame->setShowCornerRadius(type_ == 1 && onTablet());
        }
        if (type_ == 1 && onTablet()) {
            if (frame) {
                frame->setNeedsDisplay();
            }
            setNeedsDisplay();
            return;
        }
        if (type_ == 1) {
            if (auto t = titleLabel.lock()) {
                t->setTextColor(Color::whiteColor());
            }
            if (auto s = subTitleLabel.lock()) {
                s->setTextColor(Color::whiteColor());
            }
            if (auto arrow = arrowImageView.lock()) {
                arrow->setImage(imageNamed("ic_arrow_white"));
            }
        } else if (frame) {
            frame->setNeedsDisplay();
        }
        setNeedsDisplay();
        return;
    }
    // Undoing is the same for both shapes and devices, as a missing label is skipped. The colours
    // repeat those in buildListCell and have to be changed in both places.
    if (auto t = titleLabel.lock()) {
        t->setTextColor(Color::blackColor());
    }
    if (auto s = subTitleLabel.lock()) {
        s->setTextColor(Color::colorWithRed(0.502, 0.502, 0.502, 1.0));
    }
    if (auto arrow = arrowImageView.lock()) {
        arrow->setImage(imageNamed("ic_arrow"));
    }
    if (frame) {
        frame->setHidden(true);
    }
    setNeedsDisplay();
}

void VQLCell::drawRect(const Rect& rect)
{
    CollectionViewCell::drawRect(rect);
    if (isHighlighted() && !onTablet()) {
        if (auto* context = currentContext()) {
            context->setFillColor(highlightColour());
            context->fillRect(bounds());
        }
    }
    if (!VQLGetDebugFlag() || type_ != 0) {
        return;
    }
    // The debug outline tells camera-roll (blue) and other local items
    // (red) apart from cloud items, which get none.
    auto l = layer();
    // A recycled cell may still carry the outline of a local item; zero opacity removes it.
    if (sourceType_ == 1) {
        l->setShadowOpacity(0);
        return;
    }
    l->setShadowColor(sourceType_ == 0 ? Color::blueColor() : Color::redColor());
    l->setMasksToBounds(false);
    l->setCornerRadius(2.0);
    l->setShadowOffset(Size{1.0, 1.0});
    l->setShadowRadius(2.0);
    l->setShadowOpacity(0.5);
    fw::cg::Path outline;
    outline.addRect(bounds());
    l->setShadowPath(outline);
}

// ---- badge, state, ring -----------------------------------------------------------------

void VQLCell::setCellType(int32_t type)
{
    cellType_ = type;
    auto badge = indicator.lock();
    if (!badge) {
        return;
    }
    badge->setHidden(type == 1);
    badge->setBackgroundColor(Color::clearColor());
    // A photo keeps the badge's last image for a later item of another kind.
    if (std::optional<std::string> name = badgeImage(type)) {
        badge->setImage(imageNamed(*name));
    }
    badge->setNeedsDisplay();
}

// A list row just stores the value and redraws. In a grid cell the row found for sourceType_ and
// status sets all four marks together: a cloud item going from status 0 to 2 loses its download
// button and gains mask and ring.
void VQLCell::setStatus(int32_t status)
{
    status_ = status;
    if (type_ == 1) {
        setNeedsDisplay();
        return;
    }
    if (const StateRow* row = stateRow(sourceType_, status)) {
        applyMark(maskView.lock(), row->mask);
        applyMark(downloadButton.lock(), row->download);
        auto ring = downloadingButton.lock();
        applyMark(ring, row->downloading);
        applyMark(disconnectButton.lock(), row->disconnect);
        // A shared item's hidden button and a cloud item's shown one take
        // touches again after selection mode.
        auto download = downloadButton.lock();
        // This restores touch handling alone. The enabled flag, which setIsSelectMode(true) also
        // clears, comes back through setIsSelectMode(false) or setStatusButtonEnabled(true).
        if (download && (row->download == Mark::show || row->source == 3 || row->source == 4)) {
            download->setUserInteractionEnabled(true);
        }
        // Status 1 wipes the frame left from an earlier download, so the ring begins blank.
        if (row->clearRing) {
            setRingImage(std::nullopt);
        }
    }
    setNeedsDisplay();
}

// An unchanged value returns early and redraws nothing. A new value is stored, but reaches the
// ring only below 100 and with status_ at 2: progress 45 gives frame 45 / 10 = 4. During an upload
// updateBtnProgress is called too and returns at once.
void VQLCell::setProgress(int32_t progress)
{
    if (progress == progress_) {
        return;
    }
    progress_ = progress;
    if ((status_ == 2 && progress < 100) || (uploadStatus_ == 1 && progress < 100)) {
        updateBtnProgress();
    }
}

void VQLCell::updateBtnProgress()
{
    if (uploadStatus_ == 1) {
        return; // an upload shows no ring
    }
    std::optional<std::string> name;
    // Progress 0 to 9 clears the ring and 10 to 19 shows the first frame. For a frame out of
    // range, such as 12 from a progress of 120, the present image stays.
    if (browse::ringFrameImage(progress_ / 10, name)) {
        setRingImage(name ? imageNamed(*name) : std::nullopt);
    }
    if (auto ring = downloadingButton.lock()) {
        ring->setNeedsDisplay();
    }
}

// The three states get the same image so that a pressed or selected ring does not show an older
// frame.
void VQLCell::setRingImage(const std::optional<Image>& image)
{
    if (auto ring = downloadingButton.lock()) {
        for (ControlState state : {ControlState::normal, ControlState::highlighted, ControlState::selected}) {
            ring->setImage(image, state);
        }
    }
}

// The disconnect button, the type badge and the shared mark are left as they are.
void VQLCell::hideAllIcon()
{
    for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{
             downloadButton.lock(), downloadingButton.lock(), maskView.lock()}) {
        if (v) {
            v->setHidden(true);
        }
    }
}

// The builders give the selection button no image, so its mark can appear only after a layout
// pass. The last setNeedsLayout goes to the button and not to the cell, so this pass does not
// request itself again.
void VQLCell::layoutSubviews()
{
    CollectionViewCell::layoutSubviews();
    if (auto selection = selectionButton.lock()) {
        selection->setContentMode(ContentMode::center);
        selection->setImage(std::nullopt, ControlState::normal);
        selection->setImage(imageNamed("ic_selectphoto"), ControlState::selected);
        selection->setNeedsLayout();
    }
}

// ---- the photo data source's view -------------------------------------------------------

void VQLCell::setStatusButtonEnabled(bool enabled)
{
    if (auto download = downloadButton.lock()) {
        download->setEnabled(enabled);
    }
}

void VQLCell::setStatusButtonHidden(bool hidden)
{
    if (auto download = downloadButton.lock()) {
        download->setHidden(hidden);
    }
}

void VQLCell::setPhoto(const std::shared_ptr<VQLPhoto>& /*photo*/)
{
    // The cell keeps no item: the screen sets the source and media type
    // itself, and the status comes through setDownloadStatus.
}

// A null photo leaves the cell unchanged. Progress goes first, so setProgress judges it by the
// status of the previous call; if a cloud photo has since moved to status 1, setStatus clears the
// ring afterwards.
void VQLCell::setDownloadStatus(const std::shared_ptr<VQLPhoto>& photo)
{
    if (!photo) {
        return;
    }
    setProgress(photo->downloadProgress());
    setStatus(photo->downloadStatus());
}

void VQLCell::resetDefaultImage()
{
    if (auto image = imageViewOutlet.lock()) {
        image->setImage(imageNamed(browse::kDefaultThumbnail));
    }
}

// An empty image is passed on as it is; the default thumbnail comes back through
// resetDefaultImage.
void VQLCell::setDispalyThumbnail(const std::optional<Image>& image)
{
    if (auto view = imageViewOutlet.lock()) {
        view->setImage(image);
    }
}

void VQLCell::setImageViewContentMode(int32_t mode)
{
    if (auto view = imageViewOutlet.lock()) {
        view->setContentMode(mode == 1 ? ContentMode::scaleAspectFit : ContentMode::scaleAspectFill);
    }
}
